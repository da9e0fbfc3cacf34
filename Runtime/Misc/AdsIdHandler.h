#pragma once
// Requests for the device's advertising identifier. Waiters (script
// delegates and native listeners) are answered with (identifier, tracking
// enabled, error); a fetched identifier is kept for kCacheSeconds and
// answers new waiters at once.
//
// This platform has no identifier source: a request without a valid cached
// identifier answers false, and every waiter is called back once with an
// empty identifier and the error text, so that none stays registered
// waiting for an answer that never comes.
//
// Threads: requests and script callbacks on the main thread; the state and
// the listener list are guarded by the lock.
#include <string>
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

class IAdsIdListener
{
public:
    virtual ~IAdsIdListener() {}
    virtual void OnAdsIdReceived(const std::string& identifier, bool trackingEnabled, const std::string& error) = 0;
};

class AdsIdHandler
{
public:
    enum State { kStateIdle = 0, kStateFinished = 1, kStateFetching = 3 };
    static const float kCacheSeconds;   // 120

    AdsIdHandler();
    ~AdsIdHandler();

    bool RequestAdsIdAsync(ScriptingObjectPtr delegate);
    bool RequestAdsIdAsync(IAdsIdListener& listener);
    bool FetchCachedAdsId();
    bool IsCachedAdsIdExpired();
    bool FetchAdsId();
    void FetchAsyncAdsId();
    void HandleAdsIdAsyncStatus(bool available);
    void ScheduleJobToFetchAsyncAdsId();
    void ExecuteAsyncFetchAdsIdJob();
    void InvokeAllDelegateAndListeners();
    void InvokeAllAdsIdDelegate();
    void InvokeAllAdsIdListeners();

    // The platform's entry points for a result.
    void SetCachedAdsId(const std::string& identifier, bool trackingEnabled);
    void SetStateError(const std::string& message);

    int GetState();
    // The clock the cache is timed by (seconds since start-up; tests set it).
    void SetClock(double (*clock)()) { m_Clock = clock; }

private:
    static void ExecuteAsyncFetchAdsIdJobStatic(void* self);
    static void InvokeAllAdsIdDelegateStatic(void* self);
    // This platform: every waiter hears once that there is no identifier.
    void AnswerWaitersWithError();

    std::string m_AdvertisingIdentifier;
    bool m_TrackingEnabled;
    std::string m_Error;
    float m_CacheTime;
    bool m_Cached;
    bool m_FetchScheduled;
    int m_State;
    std::vector<ScriptingGCHandle> m_Delegates;
    std::vector<IAdsIdListener*> m_Listeners;
    Mutex m_Lock;
    double (*m_Clock)();
};

AdsIdHandler& GetAdsIdHandler();
