/*
 * Answers requests for an advertising identifier from a cache with a time limit, or with an error
 * when there is nothing to give. A request first queues its script delegate or native listener,
 * then consults the cache, and the waiters are called from the queued lists. A separate background
 * job can mark the fetch finished and publish an identifier that is already stored. The lock
 * guards the waiter lists and the state, and it is released before callbacks run.
 */
#include "Runtime/Misc/AdsIdHandler.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"

const float AdsIdHandler::kCacheSeconds = 120.0f;

namespace
{
    const char* const kNoIdentifierSource = "Advertising identifier is not available on this platform";
}

// Built on the first call and kept until the program exits.
AdsIdHandler& GetAdsIdHandler()
{
    static AdsIdHandler s_Handler;
    return s_Handler;
}

AdsIdHandler::AdsIdHandler()
    : m_TrackingEnabled(false), m_CacheTime(0.0f), m_Cached(false), m_FetchScheduled(false), m_State(kStateIdle), m_Clock(GetTimeSinceStartup)
{
}

// Frees the handles of delegates that were never answered. Listeners are not owned, so nothing is
// done for them.
AdsIdHandler::~AdsIdHandler()
{
    Mutex::AutoLock lock(m_Lock);
    for (ScriptingGCHandle handle : m_Delegates)
        scripting_gchandle_free(handle);
}

int AdsIdHandler::GetState()
{
    Mutex::AutoLock lock(m_Lock);
    return m_State;
}

bool AdsIdHandler::RequestAdsIdAsync(ScriptingObjectPtr delegate)
{
    {
        // The fetch job's answer swaps the waiting delegates out from another thread.
        Mutex::AutoLock lock(m_Lock);
        // The handle made here is released by InvokeAllAdsIdDelegate once answered, or else by the
        // destructor.
        m_Delegates.push_back(scripting_gchandle_new(delegate));
    }
    // The waiter is already queued at this point, so both the cached answer and the error answer
    // will find it.
    const bool answered = FetchCachedAdsId();
    if (answered && m_Cached)
        InvokeAllAdsIdDelegate();
    if (GetState() == kStateFinished)
    {
        // Answers everyone still waiting, in both lists, not just this caller.
        AnswerWaitersWithError();
        return false;
    }
    return true;
}

bool AdsIdHandler::RequestAdsIdAsync(IAdsIdListener& listener)
{
    {
        Mutex::AutoLock lock(m_Lock);
        // Only the address is kept, so the listener must stay alive until it has been called.
        m_Listeners.push_back(&listener);
    }
    const bool answered = FetchCachedAdsId();
    if (answered && m_Cached)
        InvokeAllAdsIdListeners();
    if (GetState() == kStateFinished)
    {
        AnswerWaitersWithError();
        return false;
    }
    return true;
}

bool AdsIdHandler::IsCachedAdsIdExpired()
{
    // The limit is exclusive: an identifier cached at 10 s is still valid at 130 s and expires
    // just after. The function also returns true when nothing was cached.
    if (m_Cached && m_Clock() - m_CacheTime > kCacheSeconds)
    {
        // An expired identifier is not handed out again.
        m_Cached = false;
        m_AdvertisingIdentifier.clear();
        m_TrackingEnabled = false;
    }
    return !m_Cached;
}

bool AdsIdHandler::FetchCachedAdsId()
{
    if (IsCachedAdsIdExpired())
        return FetchAdsId();
    return true;
}

bool AdsIdHandler::FetchAdsId()
{
    Mutex::AutoLock lock(m_Lock);
    m_State = kStateFinished;
    // A message set earlier through SetStateError is kept; the default text only fills an empty
    // one.
    if (m_Error.empty())
        m_Error = kNoIdentifierSource;
    return false;
}

void AdsIdHandler::FetchAsyncAdsId()
{
    Mutex::AutoLock lock(m_Lock);
    m_State = kStateFinished;
}

void AdsIdHandler::HandleAdsIdAsyncStatus(bool available)
{
    {
        Mutex::AutoLock lock(m_Lock);
        // The state is set before the job is queued, so the job's later change to finished cannot
        // be overwritten by this one.
        m_State = available ? kStateFetching : kStateIdle;
    }
    if (available)
        ScheduleJobToFetchAsyncAdsId();
}

void AdsIdHandler::ScheduleJobToFetchAsyncAdsId()
{
    m_FetchScheduled = true;
    // The queue receives a bare pointer to this object, which must therefore outlive the job.
    GetBackgroundJobQueue()->ScheduleJob(ExecuteAsyncFetchAdsIdJobStatic, this);
}

void AdsIdHandler::ExecuteAsyncFetchAdsIdJobStatic(void* self) { static_cast<AdsIdHandler*>(self)->ExecuteAsyncFetchAdsIdJob(); }

void AdsIdHandler::ExecuteAsyncFetchAdsIdJob()
{
    m_FetchScheduled = false;
    FetchAsyncAdsId();
    // The fetch step itself stores no identifier, so this publishes one only if it was set
    // beforehand, and restarts its lifetime.
    if (!m_AdvertisingIdentifier.empty())
    {
        m_Cached = true;
        m_CacheTime = static_cast<float>(m_Clock());
        InvokeAllDelegateAndListeners();
    }
    else
        m_Cached = false;
}

void AdsIdHandler::InvokeAllDelegateAndListeners()
{
    // Script delegates are handed to the main thread, whereas native listeners are called right
    // here on the job's thread.
    GetBackgroundJobQueue()->ScheduleMainThreadJob(InvokeAllAdsIdDelegateStatic, this);
    InvokeAllAdsIdListeners();
}

void AdsIdHandler::InvokeAllAdsIdDelegateStatic(void* self) { static_cast<AdsIdHandler*>(self)->InvokeAllAdsIdDelegate(); }

void AdsIdHandler::InvokeAllAdsIdDelegate()
{
    std::vector<ScriptingGCHandle> delegates;
    {
        Mutex::AutoLock lock(m_Lock);
        // Taking the whole list under the lock means a waiter is answered once. A callback that
        // makes a new request adds to the emptied member list, not to the one being walked.
        delegates.swap(m_Delegates);
    }
    for (ScriptingGCHandle handle : delegates)
    {
        // The target may be gone by now; then the call is skipped but the handle is still freed.
        if (ScriptingObjectPtr target = scripting_gchandle_get_target(handle))
        {
            ScriptingInvocation invocation(target, "Invoke");
            // The delegate receives its arguments in this order: identifier, tracking flag, error
            // text.
            invocation.arguments.AddString(m_AdvertisingIdentifier.c_str());
            invocation.arguments.AddBoolean(m_TrackingEnabled);
            invocation.arguments.AddString(m_Error.c_str());
            invocation.logException = true;
            invocation.Invoke();
        }
        scripting_gchandle_free(handle);
    }
}

void AdsIdHandler::InvokeAllAdsIdListeners()
{
    std::vector<IAdsIdListener*> listeners;
    {
        Mutex::AutoLock lock(m_Lock);
        // Swapped out for the same reasons as the delegates; there are no handles to free.
        listeners.swap(m_Listeners);
    }
    for (IAdsIdListener* listener : listeners)
        listener->OnAdsIdReceived(m_AdvertisingIdentifier, m_TrackingEnabled, m_Error);
}

void AdsIdHandler::AnswerWaitersWithError()
{
    InvokeAllAdsIdListeners();
    InvokeAllAdsIdDelegate();
}

void AdsIdHandler::SetCachedAdsId(const std::string& identifier, bool trackingEnabled)
{
    m_AdvertisingIdentifier = identifier;
    m_TrackingEnabled = trackingEnabled;
    m_Error.clear();
    // An empty identifier is stored but does not count as cached, so the next request goes on to
    // the fetch.
    m_Cached = !identifier.empty();
    m_CacheTime = static_cast<float>(m_Clock());
}

// Records the failure without calling anyone; waiters hear of it when a later request answers
// them.
void AdsIdHandler::SetStateError(const std::string& message)
{
    Mutex::AutoLock lock(m_Lock);
    m_State = kStateFinished;
    m_Error = message;
}
