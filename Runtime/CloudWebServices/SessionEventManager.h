#pragma once
// The collecting side of the analytics service: events queued by the owner
// go into one of four session containers, grouped by their group key; a
// container is complete when it is full, when an event asks for it, when its
// expiry timer runs out (counted from its first event) or when the manager
// flushes or stops. A completed container is archived to disk and handed to
// the listener (the dispatcher), which may keep it in use until it is sent.
//
// Nothing in the player creates a manager; an owner does: Initialize with a
// base folder and a scheduler, Start, QueueEvent, and PlayerLoopHandler once
// per frame. The counters are atomic because a scheduler may run jobs on
// other threads; with CloudJobScheduler everything runs on the caller's.
#include <atomic>
#include <cstdint>
#include "Runtime/CloudWebServices/CloudEventInfo.h"
#include "Runtime/CloudWebServices/SessionContainer.h"

namespace KorviEngine { namespace CloudWebService {

class ICloudJobScheduler;

class IDataProducerListener
{
public:
    // The container was written to disk with its first event (it is being filled).
    virtual void OnSessionContainerArchived(SessionContainer& container) = 0;
    // The container is complete and archived.
    virtual void OnSessionContainerArchivedAndReady(SessionContainer& container) = 0;
    virtual ~IDataProducerListener() {}
};

class SessionEventManager
{
public:
    enum State { kStateNone = 0, kStateStarted = 1, kStatePaused = 2, kStateStopped = 3 };
    enum { kContainerCount = 4, kNoActiveContainer = 4 };

    SessionEventManager();
    ~SessionEventManager();
    SessionEventManager(const SessionEventManager&) = delete;
    SessionEventManager& operator=(const SessionEventManager&) = delete;

    bool Initialize(const KorviStr& basePath, ICloudJobScheduler* scheduler);
    bool Start(const KorviStr& sessionInfo, int maxEventsPerContainer, int expirySeconds);
    bool Pause(bool flush);
    bool Stop();
    bool Close();

    // Takes one reference of the event while it is processed; false (event
    // not taken) unless started or paused.
    bool QueueEvent(CloudEventInfo* event);
    bool FlushEvents();
    // Once per frame: the expiry timer.
    void PlayerLoopHandler();
    void HandleTimerExpired();

    bool IsStartedOrPaused() const { return m_State == kStateStarted || m_State == kStatePaused; }
    State GetState() const { return m_State; }
    bool GetUnusedSessionContainer(unsigned& index);

    // The owner attaches the dispatcher directly.
    IDataProducerListener* m_Listener;

    SessionContainer& GetContainer(unsigned index) { return m_Containers[index]; }
    unsigned GetActiveIndex() const { return m_ActiveIndex.load(); }
    bool IsTimerArmed() const { return m_TimerArmed.load() != 0; }

    void SessionContainerDoneArchiveIt(SessionContainer& container);
    void ArchiveAndResetSessionContainer(SessionContainer& container);
    void ArchivePendingEvents();

private:
    static void ProcessEventQueueJobStatic(void* event);
    static void ProcessFlushEventsJobStatic(void* manager);
    static void OnTimerExpiredPerformArchiveJobStatic(void* container);
    bool ProcessEventQueueJob(CloudEventInfo* event);
    void ProcessFlushEventsJob();
    // Makes a free container the active one; false when all four are in use.
    bool ActivateContainer();
    void StartExpiryTimer(SessionContainer& container);
    void DisarmTimer() { m_TimerArmed.store(0); }

    State m_State;
    int m_MaxEventsPerContainer;
    int m_ExpirySeconds;
    KorviStr m_SessionInfo;
    ICloudJobScheduler* m_Scheduler;
    SessionContainer m_Containers[kContainerCount];
    std::atomic<unsigned> m_ActiveIndex;
    std::atomic<int> m_PendingJobs;
    std::atomic<int> m_TimerArmed;
    uint64_t m_TimerId;
    uint64_t m_SeenTimerId;
    uint32_t m_TimerStart;
};

}} // namespace KorviEngine::CloudWebService
