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

struct Quaternionf;
struct Vector3f;

namespace ObjectBindings
{
    ScriptingStringPtr GetName(Object& self, ScriptingExceptionRecord& exception);
    // Reads the object without raising: "null" for a missing or destroyed one.
    ScriptingStringPtr ToString(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord& exception);
    void Destroy(ScriptingObjectOfType<Object> object, float delay, ScriptingExceptionRecord& exception);
    void DestroyImmediate(ScriptingObjectOfType<Object> object, bool allowDestroyingAssets, ScriptingExceptionRecord& exception);
    void DontDestroyOnLoad(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_CloneSingle(ScriptingObjectOfType<Object> data, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Internal_CloneSingleWithParent(ScriptingObjectOfType<Object> data, ScriptingObjectOfType<Transform> parent,
                                                      bool worldPositionStays, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr InstantiateSingle(ScriptingObjectOfType<Object> data, Vector3f& position, Quaternionf& rotation,
                                         ScriptingExceptionRecord& exception);
    ScriptingObjectPtr InstantiateSingleWithParent(ScriptingObjectOfType<Object> data, ScriptingObjectOfType<Transform> parent,
                                                   Vector3f& position, Quaternionf& rotation, ScriptingExceptionRecord& exception);
    void EnsureRunningOnMainThread(ScriptingExceptionRecord& exception);
    // Any thread: the ID table under the creation lock, then (unlocked) the
    // persistent manager, which may still load the object from its file.
    bool DoesObjectWithInstanceIDExist(int instanceID, ScriptingExceptionRecord& exception);
}

// The tag number of a script's tag name; a null or unknown name records the
// script's exception ("Tag: tag name is null.", "Tag: <name> is not defined.").
bool ExtractTagOrRecord(ICallString tagName, uint32_t& tag, ScriptingExceptionRecord& exception);

namespace ComponentBindings
{
    ScriptingObjectPtr GetTransform(Korvi::Component& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetGameObject(Korvi::Component& self, ScriptingExceptionRecord& exception);
    void SendMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void BroadcastMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    void SendMessageUpwards(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int options, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetComponent(Korvi::Component& self, ICallString type, ScriptingExceptionRecord& exception);
    // Stores the first component of the type, or null, into the pointer-sized
    // slot just below the address (the managed helper's result field). A
    // missing receiver or game object stores null and records the null reference.
    void GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception);
    void GetComponentsForListInternal(Korvi::Component& self, ScriptingObjectPtr type, ScriptingObjectPtr resultList,
                                      ScriptingExceptionRecord& exception);
    bool CompareTag(Korvi::Component& self, ICallString tag, ScriptingExceptionRecord& exception);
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
    // Marks nothing in a player; a null or destroyed object records the null reference.
    void SetDirty(ScriptingObjectOfType<DozuZerorarod> self, ScriptingExceptionRecord& exception);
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
