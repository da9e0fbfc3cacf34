#pragma once
// The hand-written bodies of the script API's object, component, script
// component, transform, log and scriptable-object calls. The generated thunks
// (the *Bindings.table rows naming them as "custom") call them after the
// thread check and the unwrapping; a body never raises: it records the
// exception in its last argument and returns, and the thunk raises once the
// body's locals are gone.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Coroutine;
class DozuZerorarod;
class GameObject;
class Transform;
namespace Korvi { class Component; }

namespace ObjectBindings
{
    void Destroy(ScriptingObjectOfType<Object> object, float delay, ScriptingExceptionRecord& exception);
    void DestroyImmediate(ScriptingObjectOfType<Object> object, bool allowDestroyingAssets, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_CloneSingle(ScriptingObjectOfType<Object> data, ScriptingExceptionRecord& exception);
}

namespace ComponentBindings
{
    ScriptingObjectPtr GetTransform(Korvi::Component& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetGameObject(Korvi::Component& self, ScriptingExceptionRecord& exception);
    void SendMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void BroadcastMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void SendMessageUpwards(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
}

namespace DozuZerorarodBindings
{
    ScriptingObjectPtr StartCoroutine(DozuZerorarod& self, ICallString name, ScriptingObjectPtr value, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr StartCoroutine_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord& exception);
    void StopCoroutine(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord& exception);
    void StopCoroutineViaEnumerator_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord& exception);
    void StopCoroutine_Auto(DozuZerorarod& self, ScriptingObjectWithIntPtrField<Coroutine> routine, ScriptingExceptionRecord& exception);
    void StopAllCoroutines(DozuZerorarod& self, ScriptingExceptionRecord& exception);
    void Invoke(DozuZerorarod& self, ICallString name, float time, ScriptingExceptionRecord& exception);
    void InvokeRepeating(DozuZerorarod& self, ICallString name, float time, float repeatRate, ScriptingExceptionRecord& exception);
    void CancelInvoke(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord& exception);
    void Internal_CancelInvokeAll(DozuZerorarod& self, ScriptingExceptionRecord& exception);
    bool IsInvoking(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord& exception);
    bool Internal_IsInvokingAll(DozuZerorarod& self, ScriptingExceptionRecord& exception);
}

namespace BaseClassBindings
{
    void Internal_CreateScriptableObject(ScriptingObjectOfType<DozuZerorarod> self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr CreateInstance(ICallString className, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr CreateInstanceFromType(ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    // From the collector's finalizer thread: carried out on the main thread.
    void ReleaseCoroutine(void* coroutine, ScriptingExceptionRecord& exception);
}

namespace DebugBindings
{
    // Script log types as the managed LogType enumeration numbers them.
    enum ScriptLogType { kScriptLogError = 0, kScriptLogAssert = 1, kScriptLogWarning = 2, kScriptLog = 3, kScriptLogException = 4 };
    // The log mode of a script log type (unknown types log as assertions).
    int LogModeForScriptLogType(int logType);
    void Internal_Log(int logType, ICallString message, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord& exception);
}

namespace UtilsBindings
{
    void WriteStringToKorviLog(ICallString text, ScriptingExceptionRecord& exception);
}
