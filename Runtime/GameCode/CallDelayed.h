#pragma once
// The delayed-call manager: runs functions bound to an object at a later
// time, at the points of the frame their mode bits allow (the player loop
// calls Update with the mask of the point it has reached). Calls are kept
// in due-time order, equal times in the order queued. A call whose object
// no longer exists is dropped and its cleanup run; instance ID 0 is never
// called.
//
// Calls may queue, cancel (themselves included) or run anything while a
// pass runs: the pass keeps its position valid, and a call queued during a
// pass waits for the next one. A pass stops at the first call not yet due.
//
// Global game manager 98 in manager-context slot 8. Main thread only.
#include <set>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/GameCode/CallObjectState.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/MemoryPoolAllocator.h"

class DelayedCallManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(DelayedCallManager, GlobalGameManager, 98, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef CallObjectState DelayedCall(Object* object, void* userData);
    typedef CallObjectState CleanupUserData(void* userData);
    typedef bool ShouldCancelCall(void* userData, void* matchData);

    enum DelayedCallMode
    {
        kDelayedCallFixedStep = 0x1,
        kDelayedCallFrame = 0x2,
        kDelayedCallAfterInput = 0x4,
        kDelayedCallNextFrame = 0x8,
        kDelayedCallAfterLoad = 0x10,
        kDelayedCallEndOfFrame = 0x20,
        kDelayedCallOnClear = 0x40
    };

    struct Callback
    {
        double time;
        int frame;
        float repeatRate;
        bool repeat;
        void* userData;
        DelayedCall* call;
        CleanupUserData* cleanup;
        PPtr<Object> object;
        int mode;
        int timeStamp;

        bool operator<(const Callback& other) const { return time < other.time; }
    };
    // Insertion of an equal key goes after the equal ones: FIFO among equal times.
    typedef std::multiset<Callback, std::less<Callback>, memory_pool<Callback> > Container;

    DelayedCallManager(const MemLabelId& label, ObjectCreationMode mode);
    ~DelayedCallManager() override;
    void MainThreadCleanup() override;

    virtual void Update(int modeMask);

    void CallDelayed(DelayedCall* call, PPtr<Object> object, float delay, void* userData, float repeatRate,
                     CleanupUserData* cleanup, int mode);
    void CancelCallDelayed(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match, void* matchData);
    void CancelCallDelayed2(PPtr<Object> object, DelayedCall* callA, DelayedCall* callB);
    void CancelAllCallDelayed(PPtr<Object> object);
    bool HasDelayedCall(PPtr<Object> object, DelayedCall* call, ShouldCancelCall* match, void* matchData);
    void ClearAll();

    void Remove(const Callback& callback, Container::iterator position);
    void RemoveNoCleanup(const Callback& callback, Container::iterator position);

    size_t GetQueuedCallCount() const { return m_CallObjects.size(); }

private:
    Container m_CallObjects;
    Container::iterator m_NextIterator;
    int m_TimeStamp;
};

DelayedCallManager& GetDelayedCallManager();

// The calls on the manager of the manager context.
void CallDelayed(DelayedCallManager::DelayedCall* call, PPtr<Object> object, float delay = -1.0f, void* userData = nullptr,
                 float repeatRate = 0.0f, DelayedCallManager::CleanupUserData* cleanup = nullptr,
                 int mode = DelayedCallManager::kDelayedCallFrame | DelayedCallManager::kDelayedCallFixedStep);
void CancelCallDelayed(PPtr<Object> object, DelayedCallManager::DelayedCall* call,
                       DelayedCallManager::ShouldCancelCall* match = nullptr, void* matchData = nullptr);
void CancelCallDelayed2(PPtr<Object> object, DelayedCallManager::DelayedCall* callA, DelayedCallManager::DelayedCall* callB);
void CancelAllCallDelayed(PPtr<Object> object);
bool HasDelayedCall(PPtr<Object> object, DelayedCallManager::DelayedCall* call,
                    DelayedCallManager::ShouldCancelCall* match = nullptr, void* matchData = nullptr);
