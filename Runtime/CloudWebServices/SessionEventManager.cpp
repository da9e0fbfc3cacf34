/*
 * Gathers queued events into one active container at a time and archives it once it is complete.
 * QueueEvent, FlushEvents and the expiry timer only schedule jobs; the jobs fill, archive and free
 * the containers, sharing the active index, the pending-job count and the timer flag with the
 * calling side. The order is Initialize, Start, then QueueEvent with PlayerLoopHandler once per
 * frame, and Stop before Close. A completed container reaches the listener only while the manager
 * is started or paused.
 */
#include "Runtime/CloudWebServices/SessionEventManager.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/CloudTime.h"

namespace KorviEngine { namespace CloudWebService {

SessionEventManager::SessionEventManager()
    : m_Listener(nullptr), m_State(kStateNone), m_MaxEventsPerContainer(0), m_ExpirySeconds(0), m_Scheduler(nullptr),
      m_ActiveIndex(kNoActiveContainer), m_PendingJobs(0), m_TimerArmed(0), m_TimerId(0), m_SeenTimerId(0), m_TimerStart(0)
{
}

SessionEventManager::~SessionEventManager()
{
}

bool SessionEventManager::Initialize(const KorviStr& basePath, ICloudJobScheduler* scheduler)
{
    // Only a new or closed manager passes. The scheduler is kept as a plain pointer and not owned,
    // so it has to outlive its use here.
    if (m_State != kStateNone)
        return false;
    m_Scheduler = scheduler;
    for (unsigned i = 0; i < kContainerCount; i++)
    {
        m_Containers[i].ResetData();
        m_Containers[i].SetIndex(static_cast<uint16_t>(i));
        m_Containers[i].SetManager(this);
        m_Containers[i].SetBasePath(basePath);
    }
    m_State = kStateStopped;
    return true;
}

bool SessionEventManager::Start(const KorviStr& sessionInfo, int maxEventsPerContainer, int expirySeconds)
{
    if (m_State == kStateNone)
        return false;
    if (m_State == kStateStarted)
        return true;
    m_SessionInfo = sessionInfo;
    m_MaxEventsPerContainer = maxEventsPerContainer;
    m_ExpirySeconds = expirySeconds;
    DisarmTimer();
    // With both ids at 0, PlayerLoopHandler takes the container's id for a new one, even if it
    // timed the same container before the pause, and stamps a fresh start time.
    m_TimerId = 0;
    m_SeenTimerId = 0;
    m_State = kStateStarted;
    // A container still being filled (the manager was paused) keeps its
    // expiry: its timer is armed again, counting from now. Left disarmed, its
    // running flag kept any later event from starting it, so the container
    // was only completed once full.
    const unsigned active = m_ActiveIndex.load();
    if (active != kNoActiveContainer && m_Containers[active].IsTimerRunning())
        StartExpiryTimer(m_Containers[active]);
    return true;
}

bool SessionEventManager::Pause(bool flush)
{
    if (m_State != kStateStarted)
        return false;
    // Paused still counts in IsStartedOrPaused, so the flush job can hand its container to the
    // listener. PlayerLoopHandler ignores the armed timer until Start.
    m_State = kStatePaused;
    if (flush)
        FlushEvents();
    return true;
}

bool SessionEventManager::Stop()
{
    if (!IsStartedOrPaused())
        return false;
    // Changed first, so that no new event gets in and the archiving below writes the container
    // without telling the listener.
    m_State = kStateStopped;
    DisarmTimer();
    ArchivePendingEvents();
    return true;
}

bool SessionEventManager::Close()
{
    if (m_State == kStateNone)
        return false;
    // Nothing is archived here; the active container is written by Stop, which therefore comes
    // first. Initialize is accepted again afterwards.
    m_State = kStateNone;
    return true;
}

bool SessionEventManager::QueueEvent(CloudEventInfo* event)
{
    if (!IsStartedOrPaused() || event == nullptr || m_Scheduler == nullptr)
        return false;
    // Count and reference are taken before scheduling, since the job may run to its end inside
    // ScheduleJob; counted afterwards, its own decrement would take 0 to -1.
    m_PendingJobs.fetch_add(1);
    event->manager = this;
    event->Retain();
    m_Scheduler->ScheduleJob(ProcessEventQueueJobStatic, event);
    return true;
}

bool SessionEventManager::FlushEvents()
{
    if (m_State == kStateNone || m_Scheduler == nullptr)
        return false;
    m_Scheduler->ScheduleJob(ProcessFlushEventsJobStatic, this);
    return true;
}

bool SessionEventManager::GetUnusedSessionContainer(unsigned& index)
{
    for (unsigned i = 0; i < kContainerCount; i++)
        if (!m_Containers[i].IsInUse())
        {
            index = i;
            return true;
        }
    return false;
}

bool SessionEventManager::ActivateContainer()
{
    unsigned index = 0;
    if (!GetUnusedSessionContainer(index))
        return false;
    SessionContainer& container = m_Containers[index];
    container.SetInUse(true);
    container.GetSessionHeader().SetText(m_SessionInfo);
    m_ActiveIndex.store(index);
    return true;
}

void SessionEventManager::ProcessEventQueueJobStatic(void* data)
{
    CloudEventInfo* event = static_cast<CloudEventInfo*>(data);
    SessionEventManager* manager = event->manager;
    manager->ProcessEventQueueJob(event);
    event->Release();
    // Subtracted last, so a running job still counts itself: a value of 1 in ProcessEventQueueJob
    // means no other event is in flight.
    manager->m_PendingJobs.fetch_sub(1);
}

bool SessionEventManager::ProcessEventQueueJob(CloudEventInfo* event)
{
    if (m_ActiveIndex.load() == kNoActiveContainer && !ActivateContainer())
        return false;
    // The first event with a group names the container, even after group-less ones. The groups "",
    // A, A, B put three events in one container and the fourth in the next.
    if (!event->group.empty())
    {
        SessionContainer* active = &m_Containers[m_ActiveIndex.load()];
        if (active->GetGroupHeader().IsEmpty())
            active->GetGroupHeader().SetText(event->group);
        else if (active->GetGroupHeader().GetText() != event->group)
        {
            SessionContainerDoneArchiveIt(*active);
            if (m_ActiveIndex.load() == kNoActiveContainer && !ActivateContainer())
                return false;
            m_Containers[m_ActiveIndex.load()].GetGroupHeader().SetText(event->group);
        }
    }
    SessionContainer& container = m_Containers[m_ActiveIndex.load()];
    container.AddEvent(event);
    // The new event is counted: with a limit of 3, the third gives 3 >= 3. A limit of 0 or less
    // completes a container with each event.
    bool full = static_cast<int>(container.GetEventCount()) >= m_MaxEventsPerContainer;
    // Once stopped, no timer will complete the container, so the last branch does it when the
    // container is full or this is the only pending job.
    if (IsStartedOrPaused())
    {
        if (event->flags & kCloudEventFlagCompleteContainer)
            full = true;
        else if (event->flags & kCloudEventFlagArchiveNow)
        {
            container.Archive();
            // The dispatcher learns which folder is being filled, and leaves it alone.
            if (container.GetEventCount() == 1 && m_Listener != nullptr)
                m_Listener->OnSessionContainerArchived(container);
        }
        if (full)
            SessionContainerDoneArchiveIt(container);
        else if (!container.IsTimerRunning())
            StartExpiryTimer(container);
    }
    else if (full || m_PendingJobs.load() == 1)
        SessionContainerDoneArchiveIt(container);
    return true;
}

void SessionEventManager::SessionContainerDoneArchiveIt(SessionContainer& container)
{
    DisarmTimer();
    ArchiveAndResetSessionContainer(container);
}

void SessionEventManager::ArchiveAndResetSessionContainer(SessionContainer& container)
{
    if (m_ActiveIndex.load() == container.GetIndex())
        m_ActiveIndex.store(kNoActiveContainer);
    // Clearing both flags turns an expiry job that is already scheduled into a no-op.
    container.SetTimerRunning(false);
    container.SetTimerExpired(false);
    if (container.IsDirty())
        container.Archive();
    if (m_Listener != nullptr && IsStartedOrPaused())
        m_Listener->OnSessionContainerArchivedAndReady(container);
    // The dispatcher keeps a container it is sending; it frees it itself.
    if (!container.IsBeingDispatched())
        container.ResetData();
}

void SessionEventManager::StartExpiryTimer(SessionContainer& container)
{
    m_TimerId = container.GetDataId();
    container.SetTimerExpired(false);
    container.SetTimerRunning(true);
    m_TimerArmed.store(1);
}

void SessionEventManager::PlayerLoopHandler()
{
    if (m_State != kStateStarted || m_TimerArmed.load() == 0)
        return;
    const uint32_t now = CloudTimeNow();
    // A new id starts the count at the first frame that sees it, not at the event. Stamped at 100
    // with an expiry of 30, it fires on the first frame at 130 or later. The signed difference
    // stays negative if the clock steps back.
    if (m_TimerId != m_SeenTimerId)
    {
        m_SeenTimerId = m_TimerId;
        m_TimerStart = now;
    }
    if (static_cast<int64_t>(now) - static_cast<int64_t>(m_TimerStart) >= m_ExpirySeconds)
        HandleTimerExpired();
}

void SessionEventManager::HandleTimerExpired()
{
    DisarmTimer();
    const unsigned index = SessionContainer::GetIndexFromDataId(m_SeenTimerId);
    if (index >= kContainerCount)
        return;
    SessionContainer& container = m_Containers[index];
    container.SetTimerExpired(true);
    m_Scheduler->ScheduleJob(OnTimerExpiredPerformArchiveJobStatic, &container);
}

void SessionEventManager::OnTimerExpiredPerformArchiveJobStatic(void* data)
{
    SessionContainer* container = static_cast<SessionContainer*>(data);
    SessionEventManager* manager = container->GetManager();
    // A flush or a full container may have completed this slot since the job was scheduled, and it
    // may be filling again; both clear the expired flag, so nothing is archived early.
    if (container->IsTimerRunning() && container->IsTimerExpired() && manager->IsStartedOrPaused())
        manager->ArchiveAndResetSessionContainer(*container);
}

void SessionEventManager::ProcessFlushEventsJobStatic(void* data)
{
    static_cast<SessionEventManager*>(data)->ProcessFlushEventsJob();
}

void SessionEventManager::ProcessFlushEventsJob()
{
    const unsigned active = m_ActiveIndex.load();
    if (active == kNoActiveContainer)
        return;
    DisarmTimer();
    ArchiveAndResetSessionContainer(m_Containers[active]);
}

void SessionEventManager::ArchivePendingEvents()
{
    const unsigned active = m_ActiveIndex.load();
    // Pending jobs would still add to the active container, so in that case the last of them
    // archives it.
    if (m_PendingJobs.load() == 0 && active != kNoActiveContainer)
        ArchiveAndResetSessionContainer(m_Containers[active]);
}

}} // namespace KorviEngine::CloudWebService
