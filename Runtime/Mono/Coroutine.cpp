/*
 * Steps managed enumerators for script components. CreateCoroutine runs the first MoveNext at
 * once, Run does one step, and the yielded object decides who resumes the coroutine: the
 * delayed-call manager, a download, an asynchronous operation or the end of another coroutine.
 * Resumption comes in through ContinueCoroutine, and the reference held for the wait goes back
 * through CleanupCoroutine, which tears the record down at zero. The stop functions first cancel
 * queued continuations, which may free records, and then stop what is still in the owner's list.
 * Releases from the finalizer thread pass through a locked queue that is drained before a
 * coroutine is created or continued.
 */
#include "Runtime/Mono/Coroutine.h"
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/WWWBase.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Mono/CoroutineAsyncOperation.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Mode 10: the after-update pass of a later frame, never the current one.
    const int kNextFrameMode = DelayedCallManager::kDelayedCallFrame | DelayedCallManager::kDelayedCallNextFrame;
    // Level of the message about a second waiter. The coroutine it reports gets no continuation,
    // so it ends when its remaining references are dropped.
    const int kCoroutineErrorMode = kLog;

    Mutex s_ReleasedMutex;
    std::vector<Coroutine*> s_Released;

    // Its address is also the key by which the stops recognise a coroutine's wait, so a delayed or
    // download wait queued with another function would escape them.
    CallObjectState ContinueFromDelayedCall(Object* object, void* userData)
    {
        return Coroutine::ContinueCoroutine(object, userData) != 0 ? kCallObjectStateFinished : kCallObjectStateNone;
    }

    CallObjectState CleanupFromDelayedCall(void* userData)
    {
        Coroutine::CleanupCoroutine(userData);
        return kCallObjectStateFinished;
    }

    // A coroutine's wait on a download is a pending continuation too: the
    // stops that cancel continuations by a predicate on the coroutine cancel
    // these waits by the same predicate.
    struct DownloadWaitMatch
    {
        DelayedCallManager::ShouldCancelCall* predicate;
        void* data;
    };

    bool MatchDownloadWait(void* record, void* matchData)
    {
        const WWWDelayCall* wait = static_cast<const WWWDelayCall*>(record);
        const DownloadWaitMatch* match = static_cast<const DownloadWaitMatch*>(matchData);
        // The continuation is compared first because the predicate casts userData to Coroutine,
        // which is valid just for waits that carry this continuation.
        return wait->continuation == &ContinueFromDelayedCall && match->predicate(wait->userData, match->data);
    }

    // Two passes are needed because a download's wait is queued under WWWDelayCall::Callback with
    // its own record as user data. The cleanups can free coroutines, so a caller must find its
    // coroutine in the list again before touching it.
    void CancelCoroutineContinuations(DozuZerorarod* owner, DelayedCallManager::ShouldCancelCall* predicate, void* data)
    {
        CancelCallDelayed(owner, &ContinueFromDelayedCall, predicate, data);
        DownloadWaitMatch match = {predicate, data};
        CancelCallDelayed(owner, &WWWDelayCall::Callback, &MatchDownloadWait, &match);
    }

    ScriptingClassPtr EngineNamespaceClass(const char* name)
    {
        MonoManager* manager = GetMonoManagerPtr();
        return manager != nullptr ? manager->GetMonoClass(name, kEngineNameSpace) : nullptr;
    }

    // If the engine class can't be found the answer is false, and the yielded object is tried
    // against the later kinds, down to a plain next-frame wait.
    bool Derives(ScriptingClassPtr klass, const char* engineClassName)
    {
        ScriptingClassPtr base = EngineNamespaceClass(engineClassName);
        return base != nullptr && (klass == base || scripting_class_is_subclass_of(klass, base));
    }

    // SetupCoroutine.InvokeMoveNext of the engine assembly now loaded.
    MonoMethod* InvokeMoveNextMethod()
    {
        return GetCoreScriptingClasses().setupCoroutineInvokeMoveNext.method;
    }

    // A missing field gives null, just like a field that holds null. The object itself must not be
    // null, because its class is read first.
    void* NativePointerOf(ScriptingObjectPtr object, const char* fieldName)
    {
        MonoClassField* field = mono_class_get_field_from_name(mono_object_get_class(object), fieldName);
        void* pointer = nullptr;
        if (field != nullptr)
            mono_field_get_value(object, field, &pointer);
        return pointer;
    }
}

Coroutine::Coroutine()
    : m_CoroutineMethod(ScriptingMethodMono::Null), m_MoveNext(ScriptingMethodMono::Null), m_Current(ScriptingMethodMono::Null),
      m_EnumeratorHandle(0), m_Behaviour(nullptr), m_RefCount(1), m_IsReferencedByMono(0), m_DoneRunning(false),
      m_IsIEnumeratorCoroutine(false), m_ContinueWhenFinished(nullptr), m_WaitingFor(nullptr), m_AsyncOperation(nullptr),
      m_WaitsOnAsyncOperation(false)
{
}

Coroutine::~Coroutine()
{
    if (m_EnumeratorHandle != 0)
        scripting_gchandle_free(m_EnumeratorHandle);
}

ScriptingObjectPtr Coroutine::GetEnumerator() const
{
    return scripting_gchandle_get_target(m_EnumeratorHandle);
}

// False means that the enumerator finished, that it threw, or that the engine helper wasn't found.
// The exception tells the throw apart; to Run a missing helper looks like a normal finish.
bool Coroutine::InvokeMoveNext(ScriptingExceptionPtr* exception)
{
    *exception = nullptr;
    MonoMethod* method = InvokeMoveNextMethod();
    if (method == nullptr)
        return false;
    MonoBoolean result = 0;
    void* resultAddress = &result;
    // Mono takes a value-type argument as a pointer to the value. The value here is itself the
    // address of result, hence the extra indirection.
    void* arguments[2] = {GetEnumerator(), &resultAddress};
    mono_runtime_invoke_profiled(method, nullptr, arguments, exception, m_Behaviour != nullptr ? m_Behaviour->GetClass() : nullptr);
    if (*exception != nullptr)
    {
        Scripting::LogException(*exception, m_Behaviour != nullptr ? m_Behaviour->GetInstanceID() : 0);
        return false;
    }
    return result != 0;
}

// A typical count when a queued call resumes the coroutine: 1 held by the call, 2 during the step,
// 1 after the step's own reference is dropped, 2 once the next wait is queued, 1 after the call's
// cleanup. If nothing new is queued, that cleanup reaches zero and tears the coroutine down.
int Coroutine::Run()
{
    m_RefCount++;
    ScriptingExceptionPtr exception = nullptr;
    const bool more = InvokeMoveNext(&exception);
    // Must be read before CleanupCoroutine, which may delete this. When it is true, no member may
    // be touched afterwards.
    const bool lastReference = m_RefCount == 1;
    CleanupCoroutine(this);
    if (lastReference)
        return 0;
    // A throw skips the hand-over below, so a waiter isn't resumed. CleanupCoroutine drops the
    // waiter's reference once this record reaches zero.
    if (exception != nullptr)
        return 1;
    if (more)
    {
        // A stop during the step has cleared the owner; then the yielded value isn't read and
        // nothing is queued.
        if (m_Behaviour != nullptr)
            ProcessCoroutineCurrent();
        return 1;
    }
    if (Coroutine* waiting = m_ContinueWhenFinished)
    {
        // Both ends of the link are cleared before the waiter runs, because its next step may
        // begin a new wait and set them again.
        m_ContinueWhenFinished = nullptr;
        waiting->m_WaitingFor = nullptr;
        if (waiting->m_Behaviour != nullptr)
        {
            // Set before the waiter runs, so that yielding this coroutine again in that step finds
            // it done and goes straight on.
            m_DoneRunning = true;
            waiting->Run();
        }
        CleanupCoroutine(waiting);
    }
    return 1;
}

void Coroutine::ProcessCoroutineCurrent()
{
    ScriptingInvocation invocation(GetEnumerator(), m_Current);
    invocation.logInstanceID = m_Behaviour->GetInstanceID();
    invocation.profilerClass = m_Behaviour->GetClass();
    ScriptingExceptionPtr exception = nullptr;
    ScriptingObjectPtr current = invocation.Invoke(&exception);
    if (exception != nullptr)
        return;
    if (current == nullptr)
        ScheduleContinuation(0.0f, kNextFrameMode);
    else
        HandleIEnumerableCurrentReturnValue(current);
}

void Coroutine::ScheduleContinuation(float delay, int mode)
{
    m_RefCount++;
    CallDelayed(&ContinueFromDelayedCall, m_Behaviour, delay, this, 0.0f, &CleanupFromDelayedCall, mode);
}

// The first matching kind wins. A branch that waits takes one reference, which whoever resumes or
// cancels the coroutine gives back; a branch that takes none leaves the coroutine to end.
void Coroutine::HandleIEnumerableCurrentReturnValue(ScriptingObjectPtr current)
{
    ScriptingClassPtr klass = mono_object_get_class(current);
    MonoManager* manager = GetMonoManagerPtr();
    ScriptingClassPtr enumerator = manager != nullptr ? manager->GetCommonClasses().iEnumerator : nullptr;
    if (Derives(klass, "WaitForSeconds"))
    {
        // The object's first field is its seconds.
        MonoClassField* seconds = mono_class_get_field_from_name(klass, "m_Seconds");
        float delay = 0.0f;
        if (seconds != nullptr)
            mono_field_get_value(current, seconds, &delay);
        // The delay and the next-frame rule both apply. With frames 0.3 s apart, a wait of 0.5 s
        // is still pending after the first frame and runs in the second, at 0.6 s; a wait of 0
        // still takes one frame.
        ScheduleContinuation(delay, kNextFrameMode);
    }
    else if (Derives(klass, "WaitForFixedUpdate"))
        ScheduleContinuation(0.0f, DelayedCallManager::kDelayedCallFixedStep);
    else if (Derives(klass, "WaitForEndOfFrame"))
        ScheduleContinuation(-1.0f, DelayedCallManager::kDelayedCallEndOfFrame);
    else if (enumerator != nullptr && mono_class_is_assignable_from(enumerator, klass))
    {
        m_RefCount++;
        Coroutine* nested = m_Behaviour->CreateCoroutine(current, ScriptingMethodMono::Null);
        // Null means that the nested enumerator ended in its first step or couldn't start. The
        // fallback queues its call directly because the reference for it is already held;
        // ScheduleContinuation would add a second one that nothing gives back.
        if (nested != nullptr)
        {
            nested->m_ContinueWhenFinished = this;
            m_WaitingFor = nested;
            // Lets the Compare functions match the nested coroutine when a stop is aimed at the
            // outer one waiting for it.
            nested->m_IsIEnumeratorCoroutine = true;
            m_IsIEnumeratorCoroutine = true;
        }
        else
            CallDelayed(&ContinueFromDelayedCall, m_Behaviour, 0.0f, this, 0.0f, &CleanupFromDelayedCall, kNextFrameMode);
    }
    else if (Derives(klass, "Coroutine"))
    {
        Coroutine* other = static_cast<Coroutine*>(NativePointerOf(current, "m_Ptr"));
        if (other == nullptr)
            ScheduleContinuation(0.0f, kNextFrameMode);
        else if (other->m_DoneRunning)
        {
            // Runs the next step at once, inside the current one, holding a reference as a queued
            // call would. A result of 0 means that the record is already released and must not be
            // touched.
            m_RefCount++;
            if (ContinueCoroutine(m_Behaviour, this) != 0)
                CleanupCoroutine(this);
        }
        else if (other->m_ContinueWhenFinished != nullptr)
            DebugStringToFile("Another coroutine is already waiting for this coroutine!\nCurrently only one coroutine can wait for another coroutine!",
                              0, __FILE__, __LINE__, kCoroutineErrorMode, m_Behaviour->GetInstanceID());
        else
        {
            m_RefCount++;
            other->m_ContinueWhenFinished = this;
            m_WaitingFor = other;
        }
    }
    else if (Derives(klass, "WWW"))
    {
        // A script object without its native request never resumes the
        // coroutine; the step's own reference then ends it.
        WWWBase* www = static_cast<WWWBase*>(NativePointerOf(current, "m_Ptr"));
        if (www != nullptr)
        {
            m_RefCount++;
            www->CallWhenDone(&ContinueFromDelayedCall, m_Behaviour, this, &CleanupFromDelayedCall);
        }
    }
    else if (Derives(klass, "AsyncOperation"))
    {
        m_RefCount++;
        AsyncOperation* operation = static_cast<AsyncOperation*>(NativePointerOf(current, "m_Ptr"));
        // On false the operation has kept nothing, so the reference just taken passes to the
        // next-frame call.
        if (!CoroutineWaitForAsyncOperation(*this, operation))
            CallDelayed(&ContinueFromDelayedCall, m_Behaviour, 0.0f, this, 0.0f, &CleanupFromDelayedCall, kNextFrameMode);
    }
    else
        ScheduleContinuation(0.0f, kNextFrameMode);
}

int Coroutine::ContinueCoroutine(Object* object, void* userData)
{
    // Records of collected managed coroutines go here too: the running one
    // holds a reference and is never among them.
    ProcessReleasedCoroutines();
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    // Stop clears m_Behaviour, so a continuation left from before a stop is turned away here. The
    // result is 1 because the reference is still held and is the caller's to drop.
    if (object == nullptr || object != static_cast<Object*>(coroutine->m_Behaviour))
    {
        DebugStringToFile("Coroutine continue failure", 0, __FILE__, __LINE__, kError, 0);
        return 1;
    }
    return coroutine->Run();
}

int Coroutine::CleanupCoroutine(void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (--coroutine->m_RefCount > 0)
        return 1;
    coroutine->m_DoneRunning = true;
    // Run clears this link after a normal end, so a waiter found here was waiting on a coroutine
    // that was cut short. It is released without another step, and this can run on through a chain
    // of waiters.
    if (Coroutine* waiting = coroutine->m_ContinueWhenFinished)
    {
        coroutine->m_ContinueWhenFinished = nullptr;
        waiting->m_WaitingFor = nullptr;
        CleanupCoroutine(waiting);
    }
    if (Coroutine* waitedFor = coroutine->m_WaitingFor)
    {
        waitedFor->m_ContinueWhenFinished = nullptr;
        coroutine->m_WaitingFor = nullptr;
    }
    coroutine->RemoveFromList();
    if (coroutine->m_AsyncOperation != nullptr)
        CoroutineReleaseAsyncOperation(*coroutine);
    if (coroutine->m_EnumeratorHandle != 0)
    {
        scripting_gchandle_free(coroutine->m_EnumeratorHandle);
        coroutine->m_EnumeratorHandle = 0;
    }
    // A managed object's m_Ptr may still lead here, and a later yield on it reads m_DoneRunning,
    // so the memory is then left for CleanupCoroutineGC.
    if (coroutine->m_IsReferencedByMono == 0)
        delete coroutine;
    return 1;
}

// The count decides who deletes. At zero the record is already torn down and goes here; above zero
// just the flag is cleared, and the last CleanupCoroutine deletes it.
void Coroutine::CleanupCoroutineGC(void* userData)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (coroutine->m_IsReferencedByMono == 0)
        return;
    if (coroutine->m_RefCount <= 0)
    {
        // A freed coroutine must not stay linked: its owner would walk a
        // dangling node at the next stop.
        if (coroutine->IsInList())
        {
            ErrorString("coroutine->IsInList()");
            coroutine->RemoveFromList();
        }
        coroutine->m_Behaviour = nullptr;
        delete coroutine;
        return;
    }
    coroutine->m_IsReferencedByMono = 0;
}

// Gives back a reference just for waits that the caller's cancellation doesn't reach, those on
// another coroutine or an asynchronous operation. A step now running finds the owner cleared and
// queues nothing more. CleanupCoroutine may delete this, so it comes last in both branches.
void Coroutine::Stop()
{
    RemoveFromList();
    m_Behaviour = nullptr;
    if (Coroutine* waitedFor = m_WaitingFor)
    {
        waitedFor->m_ContinueWhenFinished = nullptr;
        m_WaitingFor = nullptr;
        CleanupCoroutine(this);
    }
    else if (m_AsyncOperation != nullptr && m_WaitsOnAsyncOperation)
        CleanupCoroutine(this);
}

bool Coroutine::CompareCoroutineMethodName(void* userData, void* name)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    return !coroutine->m_CoroutineMethod.IsNull() &&
           strcmp(scripting_method_get_name(coroutine->m_CoroutineMethod), static_cast<const char*>(name)) == 0;
}

bool Coroutine::CompareCoroutineEnumerator(void* userData, void* enumerator)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (coroutine->GetEnumerator() == enumerator)
        return true;
    // Also matches a nested coroutine whose direct waiter runs the given enumerator: ending the
    // nested one releases the waiter as well.
    return coroutine->m_IsIEnumeratorCoroutine && coroutine->m_ContinueWhenFinished != nullptr &&
           coroutine->m_ContinueWhenFinished->GetEnumerator() == enumerator;
}

bool Coroutine::CompareCoroutineDirect(void* userData, void* target)
{
    Coroutine* coroutine = static_cast<Coroutine*>(userData);
    if (coroutine == target)
        return true;
    return coroutine->m_IsIEnumeratorCoroutine && coroutine->m_ContinueWhenFinished == target;
}

Coroutine* CoroutineFromManaged(ScriptingObjectPtr coroutine)
{
    return coroutine != nullptr ? static_cast<Coroutine*>(NativePointerOf(coroutine, "m_Ptr")) : nullptr;
}

void QueueCoroutineRelease(Coroutine* coroutine)
{
    Mutex::AutoLock lock(s_ReleasedMutex);
    s_Released.push_back(coroutine);
}

void ProcessReleasedCoroutines()
{
    std::vector<Coroutine*> released;
    {
        Mutex::AutoLock lock(s_ReleasedMutex);
        if (s_Released.empty())
            return;
        // The swap empties the shared list under the lock. The deletions then run without it, and
        // a release queued meanwhile waits for the next call.
        released.swap(s_Released);
    }
    for (Coroutine* coroutine : released)
        Coroutine::CleanupCoroutineGC(coroutine);
}

// ---------------------------------------------------------------- on the behaviour

Coroutine* DozuZerorarod::CreateCoroutine(ScriptingObjectPtr enumerator, ScriptingMethodMono method)
{
    ProcessReleasedCoroutines();
    MonoManager* manager = GetMonoManagerPtr();
    const CommonScriptingClasses* common = manager != nullptr ? &manager->GetCommonClasses() : nullptr;
    ScriptingMethodMono moveNext = ScriptingMethodMono::Null;
    ScriptingMethodMono current = ScriptingMethodMono::Null;
    if (enumerator != nullptr && common != nullptr && common->iEnumeratorMoveNext.method != nullptr && common->iEnumeratorGetCurrent.method != nullptr)
    {
        moveNext.method = mono_object_get_virtual_method(enumerator, common->iEnumeratorMoveNext.method);
        current.method = mono_object_get_virtual_method(enumerator, common->iEnumeratorGetCurrent.method);
        moveNext.isInstance = current.isInstance = true;
    }
    if (moveNext.IsNull() || current.IsNull())
    {
        const std::string text = method.IsNull() ? std::string("Coroutine couldn't be started!")
                                                 : std::string("Coroutine '") + scripting_method_get_name(method) + "' couldn't be started!";
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kLog, GetInstanceID());
        return nullptr;
    }
    Coroutine* coroutine = new Coroutine();
    coroutine->m_EnumeratorHandle = scripting_gchandle_new(enumerator);
    coroutine->m_CoroutineMethod = method;
    coroutine->m_MoveNext = moveNext;
    coroutine->m_Current = current;
    coroutine->m_Behaviour = this;
    // Listed before the first step, so that a stop called from inside that step finds it.
    m_ActiveCoroutines.push_back(*coroutine);
    coroutine->Run();
    // After the first step the count is 2 if a wait is pending and 1 if just the creation
    // reference is left. Null therefore also reports a coroutine that ran to its end inside this
    // call.
    if (coroutine->m_RefCount <= 1)
    {
        Coroutine::CleanupCoroutine(coroutine);
        return nullptr;
    }
    Coroutine::CleanupCoroutine(coroutine);
    return coroutine;
}

// Goes by the declared return type, which must be exactly the enumerator interface, and not by the
// class of result. A null result still reaches CreateCoroutine, which logs it and returns null.
Coroutine* DozuZerorarod::HandleCoroutineReturnValue(ScriptingMethodMono method, ScriptingObjectPtr result)
{
    MonoManager* manager = GetMonoManagerPtr();
    ScriptingClassPtr enumerator = manager != nullptr ? manager->GetCommonClasses().iEnumerator : nullptr;
    MonoType* returnType = static_cast<MonoType*>(scripting_method_get_returntype(method));
    if (enumerator == nullptr || returnType == nullptr || mono_class_from_mono_type(returnType) != enumerator)
        return nullptr;
    return CreateCoroutine(result, method);
}

Coroutine* DozuZerorarod::StartCoroutine(const char* name, ScriptingObjectPtr argument)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Coroutine '%s' couldn't be started because the the game object '%s' is inactive!", name, GetName());
        return nullptr;
    }
    ScriptingMethodMono method = FindMethod(name);
    if (method.IsNull())
    {
        DebugStringToFile((std::string("Coroutine '") + name + "' couldn't be started!").c_str(), 0, __FILE__, __LINE__, kError, GetInstanceID());
        return nullptr;
    }
    ScriptingExceptionPtr exception = nullptr;
    return InvokeCoroutineChecked(method, argument, &exception);
}

ScriptingObjectPtr DozuZerorarod::CreateManagedCoroutine(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return nullptr;
    MonoClass* klass = GetCoreScriptingClasses().coroutine;
    MonoObject* object = klass != nullptr ? mono_object_new(mono_domain_get(), klass) : nullptr;
    MonoClassField* field = klass != nullptr ? mono_class_get_field_from_name(klass, "m_Ptr") : nullptr;
    if (object == nullptr || field == nullptr)
        return nullptr;
    void* pointer = coroutine;
    mono_field_set_value(object, field, &pointer);
    // Set once the object really points to the record. From here the record outlives a count of
    // zero until that object is released.
    coroutine->m_IsReferencedByMono = 1;
    return object;
}

ScriptingObjectPtr DozuZerorarod::StartCoroutineManaged(const char* name, ScriptingObjectPtr argument)
{
    return CreateManagedCoroutine(StartCoroutine(name, argument));
}

ScriptingObjectPtr DozuZerorarod::StartCoroutineManaged2(ScriptingObjectPtr enumerator)
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr || !gameObject->IsActive())
    {
        KORVI_LOG_FORMATTED(kError, GetInstanceID(), "Coroutine couldn't be started because the the game object '%s' is inactive!", GetName());
        return nullptr;
    }
    return CreateManagedCoroutine(CreateCoroutine(enumerator, ScriptingMethodMono::Null));
}

void DozuZerorarod::StopCoroutine(const char* name)
{
    // Frees the matches that wait on delayed calls or downloads, however many there are. The loop
    // below then stops the first match still listed, such as one that waits on an operation.
    CancelCoroutineContinuations(this, &Coroutine::CompareCoroutineMethodName, const_cast<char*>(name));
    for (List<Coroutine>::iterator i = m_ActiveCoroutines.begin(); i != m_ActiveCoroutines.end(); ++i)
        if (Coroutine::CompareCoroutineMethodName(&*i, const_cast<char*>(name)))
        {
            i->Stop();
            // Stop has unlinked the node under the iterator and may have freed it, so the loop
            // can't go on.
            return;
        }
}

void DozuZerorarod::StopCoroutineFromEnumeratorManaged(ScriptingObjectPtr enumerator)
{
    if (enumerator == nullptr)
        return;
    // Suppose the outer coroutine waits on a nested one that has a delayed call pending. The
    // nested one matches through its waiter, its count goes from 1 to 0, its teardown takes the
    // outer's count from 1 to 0, and the loop below finds neither.
    CancelCoroutineContinuations(this, &Coroutine::CompareCoroutineEnumerator, enumerator);
    for (List<Coroutine>::iterator i = m_ActiveCoroutines.begin(); i != m_ActiveCoroutines.end(); ++i)
        if (i->GetEnumerator() == enumerator)
        {
            i->Stop();
            return;
        }
}

void DozuZerorarod::StopCoroutineManaged(Coroutine* coroutine)
{
    if (coroutine == nullptr)
        return;
    CancelCoroutineContinuations(this, &Coroutine::CompareCoroutineDirect, coroutine);
    // The coroutine may have been freed by the cancellation: stop it only
    // while it is still one of this behaviour's.
    for (List<Coroutine>::iterator i = m_ActiveCoroutines.begin(); i != m_ActiveCoroutines.end(); ++i)
        if (&*i == coroutine)
        {
            coroutine->Stop();
            return;
        }
}

void DozuZerorarod::StopAllCoroutines()
{
    if (m_ActiveCoroutines.empty())
        return;
    if (GetManagerPtrFromContext(ManagerContext::kDelayedCallManager) != nullptr)
    {
        CancelCallDelayed(this, &ContinueFromDelayedCall, nullptr, nullptr);
        CancelCallDelayed(this, &WWWDelayCall::Callback, nullptr, nullptr);
    }
    // Starts from the front each time because one Stop can free other coroutines in the list. It
    // ends because Stop unlinks its coroutine first.
    while (!m_ActiveCoroutines.empty())
        m_ActiveCoroutines.front().Stop();
}
