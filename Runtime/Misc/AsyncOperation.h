#pragma once
// The base of every operation a script can start and wait for: one lifetime
// rule (the thread-safe reference count), the queries scripts see and the
// completion hook that resumes the one coroutine waiting on it.
//
// The count may change on any thread, and the last Release destroys the
// operation on that thread. The coroutine fields are main-thread only: a
// waiter registers with SetCoroutineCallback (after checking
// HasCoroutineCallback), the owner calls InvokeCoroutine right after marking
// the operation done, or CleanupCoroutine when it abandons it.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/CallObjectState.h"
#include "Runtime/Threads/ThreadSharedObject.h"


class AsyncOperation : public ThreadSharedObject
{
public:
    typedef CallObjectState CoroutineCallback(Object* target, void* userData);
    typedef CallObjectState CoroutineCleanup(void* userData);

    AsyncOperation() : m_Continuation(nullptr), m_Cleanup(nullptr), m_UserData(nullptr) {}

    virtual bool IsDone() = 0;
    virtual float GetProgress() = 0;
    virtual int GetPriority() { return 0; }
    virtual void SetPriority(int priority) { (void)priority; }
    virtual bool GetAllowSceneActivation() { return true; }
    virtual void SetAllowSceneActivation(bool allow) { (void)allow; }

    // Stores the waiter; a null target stores instance ID 0.
    void SetCoroutineCallback(CoroutineCallback* continuation, Object* target, void* userData, CoroutineCleanup* cleanup);
    bool HasCoroutineCallback() const { return m_Continuation != nullptr; }
    // Runs the continuation when its target still exists, then the cleanup
    // (even when the target is gone), then forgets both. Nothing when none is set.
    void InvokeCoroutine();
    // Runs only the cleanup and forgets the waiter.
    void CleanupCoroutine();

protected:
    ~AsyncOperation() override {}

private:
    CoroutineCallback* m_Continuation;
    CoroutineCleanup* m_Cleanup;
    void* m_UserData;
    PPtr<Object> m_Target;
};
