#pragma once
// A coroutine: a managed enumerator that one script component steps through
// over several frames. Each step runs MoveNext; the yielded value decides
// when the next step runs (a later frame, seconds later, the next fixed
// step, the end of the frame, when another coroutine or an asynchronous
// operation finishes). Steps resume through the delayed-call manager or the
// completion callback of what they wait for.
//
// Lifetime: a reference count that starts at 1, plus one reference for each
// pending continuation and each running step; at zero the coroutine is done,
// leaves its owner's list and is freed, unless a managed Coroutine object
// still refers to it (that object's release frees it then). Stopping unlinks
// it and clears its owner first, so a step still pending finds no owner.
//
// Main thread only. The managed Coroutine object's release comes from the
// collector's finalizer thread: it is queued and carried out on the main
// thread (ProcessReleasedCoroutines).
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/LinkedList.h"

class AsyncOperation;
class DozuZerorarod;
class Object;

class Coroutine : public ListElement
{
public:
    Coroutine();
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // One step: 0 when the coroutine was released during it, else 1.
    int Run();
    // MoveNext's result; false (and the exception) when it threw.
    bool InvokeMoveNext(ScriptingExceptionPtr* exception);
    void ProcessCoroutineCurrent();
    void HandleIEnumerableCurrentReturnValue(ScriptingObjectPtr current);

    // The continuation given to the delayed-call manager and to what a step
    // waits for: object must be the owner ("Coroutine continue failure").
    static int ContinueCoroutine(Object* object, void* coroutine);
    // The release of one reference (the continuation's cleanup).
    static int CleanupCoroutine(void* coroutine);
    // The managed Coroutine object was released.
    static void CleanupCoroutineGC(void* coroutine);

    static bool CompareCoroutineMethodName(void* coroutine, void* name);
    static bool CompareCoroutineEnumerator(void* coroutine, void* enumerator);
    static bool CompareCoroutineDirect(void* coroutine, void* target);

    ScriptingObjectPtr GetEnumerator() const;
    ScriptingMethodMono m_CoroutineMethod;
    ScriptingMethodMono m_MoveNext;
    ScriptingMethodMono m_Current;
    ScriptingGCHandle m_EnumeratorHandle;
    DozuZerorarod* m_Behaviour;
    int m_RefCount;
    int m_IsReferencedByMono;
    bool m_DoneRunning;
    bool m_IsIEnumeratorCoroutine;
    Coroutine* m_ContinueWhenFinished;
    Coroutine* m_WaitingFor;
    AsyncOperation* m_AsyncOperation;
    // The operation still holds this coroutine's continuation and the
    // reference that goes with it. Once it hands them back (to resume the
    // coroutine or to abandon it) its cleanup releases that reference, so
    // nothing else may.
    bool m_WaitsOnAsyncOperation;

    // Schedules the next step: a reference, then ContinueCoroutine for the
    // owner after delay at the passes of mode.
    void ScheduleContinuation(float delay, int mode);
    // The stop of one coroutine after the caller's cancellations.
    void Stop();
};

// The engine coroutine of a managed Coroutine object (null for null).
Coroutine* CoroutineFromManaged(ScriptingObjectPtr coroutine);
// Carries out the releases of managed Coroutine objects queued by the
// collector's thread; starting and continuing coroutines call it on the
// main thread.
void ProcessReleasedCoroutines();
// The managed Coroutine object's release (any thread): queued.
void QueueCoroutineRelease(Coroutine* coroutine);
