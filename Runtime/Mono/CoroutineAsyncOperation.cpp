#include "Runtime/Mono/CoroutineAsyncOperation.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The operation hands the continuation back before either call: a stop
    // inside the step it resumes leaves the operation's reference to the
    // cleanup that follows.
    CallObjectState ContinueFromOperation(Object* target, void* coroutine)
    {
        static_cast<Coroutine*>(coroutine)->m_WaitsOnAsyncOperation = false;
        return Coroutine::ContinueCoroutine(target, coroutine) != 0 ? kCallObjectStateFinished : kCallObjectStateNone;
    }

    CallObjectState CleanupFromOperation(void* coroutine)
    {
        static_cast<Coroutine*>(coroutine)->m_WaitsOnAsyncOperation = false;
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
    if (coroutine.m_AsyncOperation != nullptr)
        coroutine.m_AsyncOperation->Release();
    coroutine.m_AsyncOperation = operation;
    coroutine.m_WaitsOnAsyncOperation = true;
    operation->AddRef();
    return true;
}

void CoroutineReleaseAsyncOperation(Coroutine& coroutine)
{
    AsyncOperation* operation = coroutine.m_AsyncOperation;
    const bool waits = coroutine.m_WaitsOnAsyncOperation;
    coroutine.m_AsyncOperation = nullptr;
    coroutine.m_WaitsOnAsyncOperation = false;
    if (operation == nullptr)
        return;
    // Forgotten without its cleanup: the coroutine is already going away.
    // A slot the operation has handed back may hold another waiter by now.
    if (waits)
        operation->SetCoroutineCallback(nullptr, nullptr, nullptr, nullptr);
    operation->Release();
}
