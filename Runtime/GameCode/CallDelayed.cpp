/*
 * Queues callbacks on objects and runs them when they fall due. CallDelayed stores an entry with a
 * due time, a frame limit and mode bits; the player loop's passes enter through
 * UpdateDelayedCallsIfLoaded, and Update runs the due entries whose mode matches the pass. Removal
 * and the walks in Update and ClearAll share m_NextIterator, so a callback may cancel other
 * entries during a walk. Entries hold a PPtr, and the object is looked up just before the call.
 */
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/GameCode/DelayedCallPasses.h"
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Input/TimeManager.h"

template<class TransferFunction>
void DelayedCallManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
IMPLEMENT_OBJECT_SERIALIZE(DelayedCallManager)

namespace
{
    // The object of a call, never loading it; null when it is gone.
    Object* FindCallObject(PPtr<Object> object)
    {
        if (!Object::IDTableExists())
            return nullptr;
        return Object::IDToPointer(object.GetInstanceID());
    }
}

DelayedCallManager::DelayedCallManager(const MemLabelId& label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_TimeStamp(0)
{
    // end() means that no walk is running; an entry being erased is never end(), so
    // RemoveNoCleanup then has nothing to adjust.
    m_NextIterator = m_CallObjects.end();
}

DelayedCallManager::~DelayedCallManager()
{
}

void DelayedCallManager::MainThreadCleanup()
{
    ClearAll();
    Super::MainThreadCleanup();
}

void DelayedCallManager::CallDelayed(DelayedCall* call, PPtr<Object> object, float delay, void* userData, float repeatRate,
                                     CleanupUserData* cleanup, int mode)
{
    TimeManager& time = GetTimeManager();
    double baseTime;
    // A call for both passes starts from the earlier clock, so neither pass waits for the other's:
    // with fixed time 1.00, frame time 1.015 and delay 0.5 it falls due at 1.50.
    if ((mode & kDelayedCallFixedStep) != 0 && (mode & kDelayedCallFrame) != 0)
        baseTime = std::min(time.GetFixedTime(), time.GetDynamicClock().currentTime);
    else if ((mode & kDelayedCallFixedStep) != 0)
        baseTime = time.GetFixedTime();
    else if ((mode & kDelayedCallFrame) != 0)
        baseTime = time.GetDynamicClock().currentTime;
    else
        baseTime = time.GetCurTime();

    Callback callback;
    callback.time = baseTime + static_cast<double>(delay);
    // Queued in frame 41, a next-frame call gets 42 and Update holds it back while the frame count
    // is 41; -1 sets no such limit.
    callback.frame = (mode & kDelayedCallNextFrame) != 0 ? time.GetFrameCount() + 1 : -1;
    callback.repeatRate = repeatRate;
    callback.repeat = repeatRate != 0.0f;
    callback.userData = userData;
    callback.call = call;
    callback.cleanup = cleanup;
    callback.object = object;
    callback.mode = mode;
    callback.timeStamp = m_TimeStamp;
    m_CallObjects.insert(callback);
}

void DelayedCallManager::RemoveNoCleanup(const Callback& callback, Container::iterator position)
{
    (void)callback;
    // A walk may be about to visit this entry; stepping on before the erase keeps its next
    // position valid.
    if (position == m_NextIterator)
        ++m_NextIterator;
    m_CallObjects.erase(position);
}

void DelayedCallManager::Remove(const Callback& callback, Container::iterator position)
{
    // The callers pass a reference into the entry being erased, so what the cleanup needs is
    // copied out first.
    CleanupUserData* cleanup = callback.cleanup;
    void* userData = callback.userData;
    RemoveNoCleanup(callback, position);
    if (cleanup != nullptr)
        cleanup(userData);
}

void DelayedCallManager::Update(int modeMask)
{
    TimeManager& time = GetTimeManager();
    const double now = time.GetCurTime();
    const int frame = time.GetFrameCount();
    // Calls queued during this pass carry the new stamp and are skipped below. If the stamp goes
    // from 4 to 5, a zero-delay call queued by a callback is stamped 5 and can first run in the
    // pass stamped 6, so a callback that requeues itself cannot keep the loop going.
    m_TimeStamp++;

    Container::iterator i = m_CallObjects.begin();
    // Stopping at the first entry not yet due relies on the container being sorted by time.
    while (i != m_CallObjects.end() && i->time <= now)
    {
        m_NextIterator = i;
        ++m_NextIterator;

        const Callback& callback = *i;
        if ((callback.mode & modeMask) == 0 || callback.timeStamp == m_TimeStamp || callback.frame > frame)
        {
            i = m_NextIterator;
            continue;
        }

        Object* object = FindCallObject(callback.object);
        if (object == nullptr)
        {
            Remove(callback, i);
            i = m_NextIterator;
            continue;
        }

        Callback copy = callback;
        if (!copy.repeat)
        {
            // The entry leaves the queue before the call, so the callback may cancel its object's
            // calls without touching the entry being run. Cleanup follows only if it returns
            // kCallObjectStateFinished.
            RemoveNoCleanup(callback, i);
            CallObjectState state = copy.call(object, copy.userData);
            if (state == kCallObjectStateFinished && copy.cleanup != nullptr)
                copy.cleanup(copy.userData);
        }
        else
        {
            // Counted from the due time, not from now, so late passes cause no drift: due at 2.0
            // with rate 0.5, the next is 2.5 even if this pass runs at 2.1.
            copy.time += static_cast<double>(copy.repeatRate);
            if ((copy.mode & kDelayedCallNextFrame) != 0)
                copy.frame = frame + 1;
            // Queued before the call, so a callback that cancels itself finds and removes the next
            // occurrence.
            m_CallObjects.insert(copy);
            RemoveNoCleanup(callback, i);
            copy.call(object, copy.userData);
        }
        i = m_NextIterator;
    }
    m_NextIterator = m_CallObjects.end();
}

// A null match cancels all entries of this object and callback; otherwise match decides from the
// user data of each.
void DelayedCallManager::CancelCallDelayed(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match, void* matchData)
{
    Container::iterator i = m_CallObjects.begin();
    while (i != m_CallObjects.end())
    {
        Container::iterator current = i++;
        if (current->call != call || current->object != object)
            continue;
        if (match != nullptr && !match(current->userData, matchData))
            continue;
        Remove(*current, current);
    }
}

void DelayedCallManager::CancelCallDelayed2(PPtr<Object> object, DelayedCall* callA, DelayedCall* callB)
{
    Container::iterator i = m_CallObjects.begin();
    while (i != m_CallObjects.end())
    {
        Container::iterator current = i++;
        if (current->object == object && (current->call == callA || current->call == callB))
            Remove(*current, current);
    }
}

void DelayedCallManager::CancelAllCallDelayed(PPtr<Object> object)
{
    Container::iterator i = m_CallObjects.begin();
    while (i != m_CallObjects.end())
    {
        Container::iterator current = i++;
        if (current->object == object)
            Remove(*current, current);
    }
}

// While Update runs a one-shot call, that call no longer counts here; a repeating one does,
// through its next occurrence.
bool DelayedCallManager::HasDelayedCall(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match, void* matchData)
{
    for (Container::iterator i = m_CallObjects.begin(); i != m_CallObjects.end(); ++i)
    {
        if (i->call != call || i->object != object)
            continue;
        if (match == nullptr || match(i->userData, matchData))
            return true;
    }
    return false;
}

// On-clear calls are performed whether due or not, and cleanup runs whatever they return, unlike
// in Update. A DestroyObjectDelayed with 10 seconds left thus destroys its object now.
void DelayedCallManager::ClearAll()
{
    // The walk keeps its position where Remove can see it: a performed call
    // may cancel other queued calls.
    Container::iterator i = m_CallObjects.begin();
    while (i != m_CallObjects.end())
    {
        m_NextIterator = i;
        ++m_NextIterator;
        const Callback callback = *i;
        if ((callback.mode & kDelayedCallOnClear) != 0)
            if (Object* object = FindCallObject(callback.object))
                callback.call(object, callback.userData);
        if (callback.cleanup != nullptr)
            callback.cleanup(callback.userData);
        i = m_NextIterator;
    }
    m_CallObjects.clear();
    m_NextIterator = m_CallObjects.end();
}

// UpdateDelayedCallsIfLoaded hands its pass to Update as the mode mask without conversion, so the
// two sets of bits must stay equal.
static_assert(int(kDelayedCallPassFixedStep) == int(DelayedCallManager::kDelayedCallFixedStep) &&
                  int(kDelayedCallPassFrame) == int(DelayedCallManager::kDelayedCallFrame) &&
                  int(kDelayedCallPassAfterInput) == int(DelayedCallManager::kDelayedCallAfterInput) &&
                  int(kDelayedCallPassEndOfFrame) == int(DelayedCallManager::kDelayedCallEndOfFrame),
              "the player loop's passes are the manager's mode bits");

void UpdateDelayedCallsIfLoaded(int pass)
{
    Object* manager = GetManagerPtrFromContext(ManagerContext::kDelayedCallManager);
    if (manager != nullptr)
        static_cast<DelayedCallManager*>(manager)->Update(pass);
}

DelayedCallManager& GetDelayedCallManager()
{
    return static_cast<DelayedCallManager&>(GetManagerFromContext(ManagerContext::kDelayedCallManager));
}

void CallDelayed(DelayedCallManager::DelayedCall* call, PPtr<Object> object, float delay, void* userData, float repeatRate,
                 DelayedCallManager::CleanupUserData* cleanup, int mode)
{
    GetDelayedCallManager().CallDelayed(call, object, delay, userData, repeatRate, cleanup, mode);
}

void CancelCallDelayed(PPtr<Object> object, DelayedCallManager::DelayedCall* call, DelayedCallManager::ShouldCancelCall* match,
                       void* matchData)
{
    GetDelayedCallManager().CancelCallDelayed(object, call, match, matchData);
}

void CancelCallDelayed2(PPtr<Object> object, DelayedCallManager::DelayedCall* callA, DelayedCallManager::DelayedCall* callB)
{
    GetDelayedCallManager().CancelCallDelayed2(object, callA, callB);
}

void CancelAllCallDelayed(PPtr<Object> object)
{
    GetDelayedCallManager().CancelAllCallDelayed(object);
}

bool HasDelayedCall(PPtr<Object> object, DelayedCallManager::DelayedCall* call, DelayedCallManager::ShouldCancelCall* match,
                    void* matchData)
{
    return GetDelayedCallManager().HasDelayedCall(object, call, match, matchData);
}

void RegisterClass_DelayedCallManager()
{
    RegisterInitializeClassCallback(DelayedCallManager::GetClassIDStatic(), &DelayedCallManager::RegisterClass, nullptr,
                                    nullptr, nullptr);
}
