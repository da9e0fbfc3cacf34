/*
 * Lets one coroutine at a time wait on an asynchronous operation through the operation's callback
 * slot. The caller has already taken the coroutine's reference for the wait, and
 * CleanupFromOperation gives it back. The operation itself is held through m_AsyncOperation until
 * the coroutine is torn down or waits on another one.
 */
#include "Runtime/Mono/CoroutineAsyncOperation.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    CallObjectState ContinueFromOperation(Object* target, void* coroutine)
    {
        return Coroutine::ContinueCoroutine(target, coroutine) != 0 ? kCallObjectStateFinished : kCallObjectStateNone;
    }

    CallObjectState CleanupFromOperation(void* coroutine)
    {
        Coroutine::CleanupCoroutine(coroutine);
        return kCallObjectStateFinished;
    }
}

bool CoroutineWaitForAsyncOperation(Coroutine& coroutine, AsyncOperation* operation)
{
    if (operation == nullptr || operation->IsDone())
        return false;
    if (operation->HasCoroutineCallback())
    {
        ErrorString("This asynchronous operation is already being yielded from another coroutine. An asynchronous operation can only be yielded once.");
        return false;
    }
    operation->SetCoroutineCallback(&ContinueFromOperation, coroutine.m_Behaviour, &coroutine, &CleanupFromOperation);
    // An operation from an earlier wait is still held here after it finished, since resuming does
    // not clear the field.
    if (coroutine.m_AsyncOperation != nullptr)
        coroutine.m_AsyncOperation->Release();
    coroutine.m_AsyncOperation = operation;
    operation->AddRef();
    return true;
}

void CoroutineReleaseAsyncOperation(Coroutine& coroutine)
{
    AsyncOperation* operation = coroutine.m_AsyncOperation;
    coroutine.m_AsyncOperation = nullptr;
    if (operation == nullptr)
        return;
    // Forgotten without its cleanup: the coroutine is already going away.
    operation->SetCoroutineCallback(nullptr, nullptr, nullptr, nullptr);
    operation->Release();
}
