/*
 * Keeps the one coroutine waiting on an operation and either resumes it or only cleans up after
 * it. Both paths empty the slot before calling out, so the first one to run settles the waiter and
 * later calls do nothing.
 */
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/BaseClasses/BaseObject.h"

void AsyncOperation::SetCoroutineCallback(CoroutineCallback* continuation, Object* target, void* userData, CoroutineCleanup* cleanup)
{
    m_Continuation = continuation;
    // Kept as an ID, so that InvokeCoroutine can tell when the target has been destroyed in the
    // meantime.
    m_Target.SetInstanceID(target != nullptr ? target->GetInstanceID() : 0);
    m_UserData = userData;
    m_Cleanup = cleanup;
}

void AsyncOperation::InvokeCoroutine()
{
    if (m_Continuation == nullptr)
        return;
    CoroutineCallback* continuation = m_Continuation;
    CoroutineCleanup* cleanup = m_Cleanup;
    void* userData = m_UserData;
    // Cleared first: a continuation that yields this operation again must
    // find the slot free, and a second invocation must do nothing.
    m_Continuation = nullptr;
    m_Cleanup = nullptr;
    m_UserData = nullptr;
    Object* target = Object::IDToPointer(m_Target.GetInstanceID());
    if (target != nullptr)
        continuation(target, userData);
    // Uses the local copy, since the field may by now belong to a waiter the continuation
    // registered.
    if (cleanup != nullptr)
        cleanup(userData);
}

void AsyncOperation::CleanupCoroutine()
{
    if (m_Continuation == nullptr)
        return;
    CoroutineCleanup* cleanup = m_Cleanup;
    void* userData = m_UserData;
    m_Continuation = nullptr;
    m_Cleanup = nullptr;
    m_UserData = nullptr;
    if (cleanup != nullptr)
        cleanup(userData);
}
