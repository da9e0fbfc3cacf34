/*
 * Carries script calls on objects, components, coroutines, delayed invokes, scriptable objects and
 * logging over to the engine. The usual path is to read the native pointer out of the managed
 * wrapper, test what the call is about to dereference, hand over to the engine and wrap a returned
 * object for the script. Recording an exception does not end a body, so a failing path must also
 * return before it reaches the engine call. ExtractTagOrRecord, the two game object helpers and
 * CoroutineCallMayProceed hold the shared tests, and their callers go on only when these succeed.
 * Nothing is remembered between calls here: the file-level data are constants.
 */
#include "Runtime/Export/ScriptObjectBindings.h"
#include "Runtime/Export/DebugDisplayBindings.h"
#include "Runtime/Export/GameObjectBindings.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Scripting/ScriptingComponentQueries.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ObjectBindings
{
    // Takes a reference, so the object must already be known to exist; ToString below takes the
    // wrapper because it has to answer for a missing object too.
    ScriptingStringPtr GetName(Object& self, ScriptingExceptionRecord&) { return scripting_string_new(self.GetName()); }

    ScriptingStringPtr ToString(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord&)
    {
        return scripting_string_new(KorviObjectToString(object.GetPtr()).c_str());
    }

    void DontDestroyOnLoad(ScriptingObjectOfType<Object> object, ScriptingExceptionRecord&)
    {
        // A null or destroyed object is passed over silently: unlike the clone calls, no exception
        // is recorded.
        Object* target = object.GetPtr();
        if (target != nullptr)
            GetSceneManager().DontDestroyOnLoad(*target);
    }

    // Clones record the null reference for a missing original (or parent) and make nothing.
    ScriptingObjectPtr Internal_CloneSingleWithParent(ScriptingObjectOfType<Object> data, ScriptingObjectOfType<Transform> parent,
                                                      bool worldPositionStays, ScriptingExceptionRecord& exception)
    {
        // Both pointers are read once and tested together because both are dereferenced in the
        // CloneObject call. A missing parent is an error here, not a request for a clone at the
        // root; Internal_CloneSingle is the call without a parent.
        Object* original = data.GetPtr();
        Transform* newParent = parent.GetPtr();
        if (original == nullptr || newParent == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(CloneObject(*original, *newParent, worldPositionStays));
    }

    // Same shape as Internal_CloneSingle, but the copy is placed by the given position and
    // rotation. Only the original is tested, since the other two arrive as references.
    ScriptingObjectPtr InstantiateSingle(ScriptingObjectOfType<Object> data, Vector3f& position, Quaternionf& rotation,
                                         ScriptingExceptionRecord& exception)
    {
        Object* original = data.GetPtr();
        if (original == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(InstantiateObject(*original, position, rotation));
    }

    // Combines the two-pointer test of Internal_CloneSingleWithParent with the placement of
    // InstantiateSingle. There is no worldPositionStays choice, because the caller supplies the
    // pose.
    ScriptingObjectPtr InstantiateSingleWithParent(ScriptingObjectOfType<Object> data, ScriptingObjectOfType<Transform> parent,
                                                   Vector3f& position, Quaternionf& rotation, ScriptingExceptionRecord& exception)
    {
        Object* original = data.GetPtr();
        Transform* newParent = parent.GetPtr();
        if (original == nullptr || newParent == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(InstantiateObject(*original, *newParent, position, rotation));
    }

    // Returns nothing, so the recorded exception is the only sign of a wrong thread; on the main
    // thread the call has no effect.
    void EnsureRunningOnMainThread(ScriptingExceptionRecord& exception)
    {
        if (!Thread::CurrentThreadIsMainThread())
            exception.Korvi("EnsureRunningOnMainThread can only be called from the main thread");
    }

    // Answers whether the ID can be resolved, not whether the object is in memory. An ID found in
    // the table gives true without asking the persistent manager; one that is absent there is
    // still true if the manager reports it available.
    bool DoesObjectWithInstanceIDExist(int instanceID, ScriptingExceptionRecord&)
    {
        // ID 0 stands for no object, so it is answered before the lock is taken.
        if (instanceID == 0)
            return false;
        // The lock is held only for the table lookup: the persistent manager takes its own.
        LockObjectCreation();
        // Only the yes or no is kept. Once the lock is released another thread may destroy the
        // object, so the pointer must not be carried past UnlockObjectCreation.
        const bool resident = Object::IDToPointer(instanceID) != nullptr;
        UnlockObjectCreation();
        if (resident)
            return true;
        // With no persistent manager nothing can be loaded, so an ID that is not resident counts
        // as not existing.
        PersistentManager* manager = GetPersistentManagerPtr();
        return manager != nullptr && manager->IsObjectAvailable(instanceID);
    }

    // Makes no null test of its own: the pointer, null included, goes straight to
    // DestroyObjectFromScripting, which has to deal with it. DestroyImmediate does the same.
    void Destroy(ScriptingObjectOfType<Object> object, float delay, ScriptingExceptionRecord&)
    {
        Scripting::DestroyObjectFromScripting(object.GetPtr(), delay);
    }

    void DestroyImmediate(ScriptingObjectOfType<Object> object, bool allowDestroyingAssets, ScriptingExceptionRecord&)
    {
        Scripting::DestroyObjectFromScriptingImmediate(object.GetPtr(), allowDestroyingAssets);
    }

    ScriptingObjectPtr Internal_CloneSingle(ScriptingObjectOfType<Object> data, ScriptingExceptionRecord& exception)
    {
        Object* original = data.GetPtr();
        if (original == nullptr)
        {
            exception.NullObject();
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(CloneObject(*original));
    }
}

// Writes tag only on success, so a caller must not use it after false. CompareTag relies on this
// by leaving as soon as the result is false.
bool ExtractTagOrRecord(ICallString tagName, uint32_t& tag, ScriptingExceptionRecord& exception)
{
    if (tagName.IsNull())
        return exception.Null("Tag: tag name is null.");
    // Kept as a local because it is used twice, for the lookup and for the text of the exception.
    const std::string name = tagName.AsUTF8();
    TagManager* tags = GetTagManagerPtr();
    // A missing tag manager is folded into the lookup's own "not found" value, -1, so both end in
    // the "is not defined" message.
    const int found = tags != nullptr ? tags->StringToTag(name) : -1;
    if (found == -1)
        return exception.Korvi("Tag: %s is not defined.", name.c_str());
    // The cast comes after the -1 test: cast earlier, -1 would turn into 4294967295 and pass for a
    // tag number.
    tag = static_cast<uint32_t>(found);
    return true;
}

namespace ComponentBindings
{
    // The component's game object; a component on none records the null reference.
    static GameObject* GameObjectOrRecord(Korvi::Component& self, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = self.GetGameObjectPtr();
        if (gameObject == nullptr)
            exception.NullObject();
        return gameObject;
    }

    // A component's game object where the call needs one; without one the
    // call raises what get_transform raises.
    static GameObject* AttachedGameObjectOrRecord(Korvi::Component& self, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = self.GetGameObjectPtr();
        if (gameObject == nullptr)
            exception.Korvi("The component is not attached to any game object!");
        return gameObject;
    }

    // The helper has already recorded the exception when it returns null, so the null result here
    // needs no second record.
    ScriptingObjectPtr GetTransform(Korvi::Component& self, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = AttachedGameObjectOrRecord(self, exception);
        return gameObject != nullptr ? Scripting::ScriptingWrapperFor(gameObject->QueryComponentTransform()) : nullptr;
    }

    // An unattached component is no error here: the null pointer goes to ScriptingWrapperFor and
    // nothing is recorded, whereas GetTransform records an exception for the same component.
    ScriptingObjectPtr GetGameObject(Korvi::Component& self, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(self.GetGameObjectPtr());
    }

    // Uses the helper that records the null reference for an unattached component, as do
    // BroadcastMessage and SendMessageUpwards; the query calls below use the one with the "not
    // attached" message.
    void SendMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord& exception)
    {
        if (GameObject* gameObject = GameObjectOrRecord(self, exception))
            Scripting::SendScriptingMessage(*gameObject, name.AsUTF8().c_str(), value);
    }

    void BroadcastMessage(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord& exception)
    {
        if (GameObject* gameObject = GameObjectOrRecord(self, exception))
            Scripting::BroadcastScriptingMessage(*gameObject, name.AsUTF8().c_str(), value);
    }

    void SendMessageUpwards(Korvi::Component& self, ICallString name, ScriptingObjectPtr value, int, ScriptingExceptionRecord& exception)
    {
        if (GameObject* gameObject = GameObjectOrRecord(self, exception))
            Scripting::SendScriptingMessageUpwards(*gameObject, name.AsUTF8().c_str(), value);
    }

    // Null has two meanings: with an exception recorded the component had no game object, without
    // one the lookup by type name gave nothing.
    ScriptingObjectPtr GetComponent(Korvi::Component& self, ICallString type, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = AttachedGameObjectOrRecord(self, exception);
        if (gameObject == nullptr)
            return nullptr;
        return Scripting::GetScriptingWrapperOfComponentOfGameObject(*gameObject, type.AsUTF8().c_str());
    }

    // A null component and a component without a game object both become a null game object, so
    // StoreComponentFastPath handles the two cases in one way.
    void GetComponentFastPath(ScriptingObjectPtr self, ScriptingObjectPtr type, void* address, ScriptingExceptionRecord& exception)
    {
        // Read without raising: a missing receiver also clears the slot first.
        Korvi::Component* component = ScriptingObjectOfType<Korvi::Component>(self).GetPtr();
        GameObjectBindings::StoreComponentFastPath(component != nullptr ? component->GetGameObjectPtr() : nullptr, type, address, exception);
    }

    void GetComponentsForListInternal(Korvi::Component& self, ScriptingObjectPtr type, ScriptingObjectPtr resultList,
                                      ScriptingExceptionRecord& exception)
    {
        // Leaving here means resultList has not been touched; the script gets the exception and
        // its list as it was.
        GameObject* gameObject = AttachedGameObjectOrRecord(self, exception);
        if (gameObject == nullptr)
            return;
        // A component's list query is its game object's own, over the inactive components too.
        GameObjectBindings::GetComponentsInternal(*gameObject, type, false, false, true, false, resultList, exception);
    }

    bool CompareTag(Korvi::Component& self, ICallString tag, ScriptingExceptionRecord& exception)
    {
        // The tag name is resolved before the game object is looked up. An undefined tag on an
        // unattached component therefore reports the tag, not the missing game object.
        uint32_t number = 0;
        if (!ExtractTagOrRecord(tag, number, exception))
            return false;
        GameObject* gameObject = AttachedGameObjectOrRecord(self, exception);
        // Tags are compared as numbers. False is also the answer when the game object is missing,
        // and then the exception is already recorded.
        return gameObject != nullptr && gameObject->GetTag() == number;
    }
}

namespace
{
    // Shared by both start calls; the text below it is shared by the stop calls that take an
    // enumerator or a coroutine.
    const char kCoroutinesStartedOnlyFrom[] = "Coroutines can only be started from a DozuZerorarod";
    const char kCoroutinesStoppedOnlyOn[] = "Coroutines can only be stopped on a DozuZerorarod";

    // The coroutine calls' argument test, then their receiver test: a
    // behaviour being destroyed (instance ID 0) or of a class that is no
    // script component gets no coroutine. False with the exception recorded.
    bool CoroutineCallMayProceed(const DozuZerorarod& self, bool argumentIsNull, const char* receiverMessage,
                                 ScriptingExceptionRecord& exception)
    {
        // The argument is judged first, so a null routine on a behaviour that is being destroyed
        // reports the null argument, not the receiver.
        if (argumentIsNull)
            return exception.Null("(null)");
        // The ID test stands first and short-circuits the class test. The message travels as an
        // argument of "%s", so a percent sign in it would not be read as a format.
        if (self.GetInstanceID() == 0 || !Object::IsDerivedFromClassID(self.GetClassID(), DozuZerorarod::GetClassIDStatic()))
            return exception.Argument("%s", receiverMessage);
        return true;
    }
}

namespace DozuZerorarodBindings
{
    ScriptingObjectPtr StartCoroutine(DozuZerorarod& self, ICallString name, ScriptingObjectPtr value, ScriptingExceptionRecord& exception)
    {
        if (!CoroutineCallMayProceed(self, name.IsNull(), kCoroutinesStartedOnlyFrom, exception))
            return nullptr;
        return self.StartCoroutineManaged(name.AsUTF8().c_str(), value);
    }

    ScriptingObjectPtr StartCoroutine_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord& exception)
    {
        if (!CoroutineCallMayProceed(self, routine == nullptr, kCoroutinesStartedOnlyFrom, exception))
            return nullptr;
        return self.StartCoroutineManaged2(routine);
    }

    void StopCoroutine(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord&)
    {
        self.StopCoroutine(name.AsUTF8().c_str());
    }

    void StopCoroutineViaEnumerator_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord& exception)
    {
        if (CoroutineCallMayProceed(self, routine == nullptr, kCoroutinesStoppedOnlyOn, exception))
            self.StopCoroutineFromEnumeratorManaged(routine);
    }

    // The null test is on the native pointer held in the managed wrapper, not on the wrapper
    // itself, because that pointer is what StopCoroutineManaged receives.
    void StopCoroutine_Auto(DozuZerorarod& self, ScriptingObjectWithIntPtrField<Coroutine> routine, ScriptingExceptionRecord& exception)
    {
        Coroutine* coroutine = routine.GetPtr();
        if (CoroutineCallMayProceed(self, coroutine == nullptr, kCoroutinesStoppedOnlyOn, exception))
            self.StopCoroutineManaged(coroutine);
    }

    void StopAllCoroutines(DozuZerorarod& self, ScriptingExceptionRecord&) { self.StopAllCoroutines(); }

    void InvokeRepeating(DozuZerorarod& self, ICallString name, float time, float repeatRate, ScriptingExceptionRecord& exception)
    {
        // Written as a negated "acceptable" test so that NaN is refused: both comparisons are
        // false for it. A rate of 1 passes, exactly 0 passes through the second half, and -1 is
        // refused. Turning it into "rate <= minimum" would let NaN through.
        if (!(repeatRate > kMinimumInvokeRepeatRate || repeatRate == 0.0f))
        {
            exception.Korvi("Invoke repeat rate has to be larger than 0.00001F)");
            return;
        }
        InvokeDelayed(&self, name.AsUTF8().c_str(), time, repeatRate);
    }

    void Invoke(DozuZerorarod& self, ICallString name, float time, ScriptingExceptionRecord& exception)
    {
        // A rate of 0 is the value the test in InvokeRepeating admits by name, so that exception
        // cannot arise from Invoke.
        InvokeRepeating(self, name, time, 0.0f, exception);
    }

    void CancelInvoke(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord&)
    {
        ::CancelInvoke(&self, name.AsUTF8().c_str());
    }

    // The leading :: selects the engine's global function rather than the binding of the same name
    // in this namespace; the name is left out to address the behaviour as a whole. IsInvoking
    // follows the same pattern.
    void Internal_CancelInvokeAll(DozuZerorarod& self, ScriptingExceptionRecord&) { ::CancelInvoke(&self); }

    bool IsInvoking(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord&)
    {
        return ::IsInvoking(&self, name.AsUTF8().c_str());
    }

    bool Internal_IsInvokingAll(DozuZerorarod& self, ScriptingExceptionRecord&) { return ::IsInvoking(&self); }
}

namespace BaseClassBindings
{
    void Internal_CreateScriptableObject(ScriptingObjectOfType<DozuZerorarod> self, ScriptingExceptionRecord&)
    {
        // The managed object is under construction: it has no engine object yet.
        Scripting::CreateEngineScriptableObject(self.GetScriptingObject());
    }

    ScriptingObjectPtr CreateInstance(ICallString className, ScriptingExceptionRecord&)
    {
        return Scripting::CreateScriptableObject(className.AsUTF8());
    }

    ScriptingObjectPtr CreateInstanceFromType(ScriptingObjectPtr type, ScriptingExceptionRecord&)
    {
        return Scripting::CreateScriptableObjectWithType(type, true);
    }

    void SetDirty(ScriptingObjectOfType<DozuZerorarod> self, ScriptingExceptionRecord& exception)
    {
        if (self.IsNull())
            exception.NullObject();
    }

    // The cast from void* is unchecked, so the caller must pass a pointer that really came from a
    // Coroutine. Null is ignored. The release is queued, not performed here, so the coroutine may
    // outlive this call.
    void ReleaseCoroutine(void* coroutine, ScriptingExceptionRecord&)
    {
        if (coroutine != nullptr)
            QueueCoroutineRelease(static_cast<Coroutine*>(coroutine));
    }
}

namespace DebugBindings
{
    // Script log lines carry no line number worth keeping: their origin is
    // the script's stack trace.
    const int kScriptLogModeFlags = kMayIgnoreLineNumber;
    // This file name and the line below are passed with each Internal_Log message, so they do not
    // tell one script call from another.
    const char kDebugBindingsFile[] = "artifacts/generated/common/runtime/KorviEngineDebugBindings.gen";
    const int kDebugBindingsLogLine = 42;

    // Joins one severity flag with the shared script flags. Type 2 gives kScriptingWarning |
    // kMayIgnoreLineNumber; type 1 has no case of its own and reaches the default together with
    // out-of-range values such as 7.
    int LogModeForScriptLogType(int logType)
    {
        switch (logType)
        {
            case kScriptLogError: return kScriptingError | kScriptLogModeFlags;
            case kScriptLogWarning: return kScriptingWarning | kScriptLogModeFlags;
            case kScriptLog: return kScriptingLog | kScriptLogModeFlags;
            case kScriptLogException: return kScriptingException | kScriptLogModeFlags;
            default: return kScriptingAssertion | kScriptLogModeFlags;
        }
    }

    void Internal_Log(int logType, ICallString message, ScriptingObjectOfType<Object> context, ScriptingExceptionRecord&)
    {
        // The log receives the context as an instance ID, not as a pointer, so the entry does not
        // keep hold of the object itself.
        const int instanceID = LogContextInstanceID(context);
        // Held in a local so that the pointer from c_str() stays valid for the whole
        // DebugStringToFile call.
        const std::string text = message.AsUTF8();
        DebugStringToFile(text.c_str(), 0, kDebugBindingsFile, kDebugBindingsLogLine, LogModeForScriptLogType(logType), instanceID);
    }
}

namespace UtilsBindings
{
    void WriteStringToKorviLog(ICallString text, ScriptingExceptionRecord&)
    {
        // Passes the managed string on as it is, without the UTF-8 conversion, log type or context
        // that Internal_Log adds.
        mono_korvi_write_to_korvi_log(text.GetScriptingString());
    }
}
