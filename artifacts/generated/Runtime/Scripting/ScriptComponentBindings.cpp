/*
 * Connects managed script methods to engine code through plain functions that the export at the
 * end registers by name. A call typically passes the main-thread check, turns its wrapper into a
 * native object, converts a managed string if it takes one, then hands over to the engine and
 * wraps the result for the script. Failures along the way are raised as managed exceptions, so the
 * order of these steps matters: checks that can raise come before local strings are built. The
 * functions keep no state of their own; lasting effects live in the engine objects they reach.
 */
#include "artifacts/generated/Runtime/Scripting/ScriptComponentBindings.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The numbers are the contract with the managed caller, which sends its level as a plain int.
    // Renumbering here without the managed side would log messages under the wrong severity.
    enum ManagedLogLevel { kManagedLog = 0, kManagedWarning = 1, kManagedError = 2 };

    // The engine object behind a wrapper; a null or dead wrapper raises
    // NullReferenceException (nothing is owned at that point).
    template<class T>
    T& NativeOf(ScriptingObjectPtr wrapper)
    {
        // The cast is unchecked: T has to fit the object the wrapper really holds, which depends
        // on the binding being registered for the right script class. The null test comes first so
        // that a null wrapper is never read.
        T* native = wrapper != nullptr ? static_cast<T*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
        if (native == nullptr)
            Scripting::RaiseNullExceptionObject(wrapper);
        // Reached with a null pointer if the raise above ever returned, so callers rely on it
        // leaving the function and use the reference without a test of their own.
        return *native;
    }

    // Takes the managed method's name, so that the report points to the script call and not to the
    // C++ function. Bindings call it before they touch the engine object.
    void CheckMainThread(const char* name)
    {
        if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
            ThreadAndSerializationSafeCheckReportError(name, true);
    }

    // Goes from the component through its GameObject to the transform, so it has two ways to fail:
    // a dead wrapper, and a live component that has no GameObject.
    ScriptingObjectPtr Component_Get_Custom_PropTransform(ScriptingObjectPtr self)
    {
        CheckMainThread("get_transform");
        Korvi::Component& component = NativeOf<Korvi::Component>(self);
        GameObject* gameObject = component.GetGameObjectPtr();
        // Raised on self, since the component is the object the script used; the missing
        // GameObject has no wrapper to name.
        if (gameObject == nullptr)
            Scripting::RaiseNullExceptionObject(self);
        return Scripting::ScriptingWrapperFor(gameObject->QueryComponentTransform());
    }

    ScriptingObjectPtr Component_Get_Custom_PropGameObject(ScriptingObjectPtr self)
    {
        CheckMainThread("get_gameObject");
        // Unlike the transform getter, this adds no test for a missing GameObject: the pointer
        // goes to ScriptingWrapperFor as it is.
        return Scripting::ScriptingWrapperFor(NativeOf<Korvi::Component>(self).GetGameObjectPtr());
    }

    // Returns the vector through the caller's storage. With a dead wrapper the raise comes before
    // the assignment, so *value keeps its old contents.
    void Transform_CUSTOM_INTERNAL_get_position(ScriptingObjectPtr self, Vector3f* value)
    {
        CheckMainThread("INTERNAL_get_position");
        *value = NativeOf<Transform>(self).GetPosition();
    }

    void Transform_CUSTOM_INTERNAL_set_position(ScriptingObjectPtr self, const Vector3f* value)
    {
        CheckMainThread("INTERNAL_set_position");
        NativeOf<Transform>(self).SetPosition(*value);
    }

    // Has no main-thread check, unlike the bindings around it, and does not resolve the context
    // with NativeOf, so a log call without a context object raises nothing here.
    void Debug_CUSTOM_Internal_Log(int level, ScriptingStringPtr message, ScriptingObjectPtr context)
    {
        // Only 2 and 1 are tested, and whatever remains counts as a plain log: level 2 gives
        // kScriptingError, 1 gives kScriptingWarning, and 0 or an unexpected 7 gives
        // kScriptingLog.
        const int mode = level == kManagedError ? kScriptingError : level == kManagedWarning ? kScriptingWarning : kScriptingLog;
        const std::string text = MonoStringToCpp(message);
        DebugStringToFile(text.c_str(), 0, "", 0, mode, Scripting::GetInstanceIDFor(context));
    }
}

namespace
{
    ScriptingObjectPtr DozuZerorarod_CUSTOM_StartCoroutine(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingObjectPtr value)
    {
        CheckMainThread("StartCoroutine");
        // Resolved before the name is converted, as in the other bindings that take a name: a dead
        // wrapper then raises while no std::string is alive that would need its destructor.
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        const std::string text = MonoStringToCpp(name);
        return behaviour.StartCoroutineManaged(text.c_str(), value);
    }

    // Starts a coroutine from an enumerator object, where StartCoroutine starts one from a method
    // name and an optional value.
    ScriptingObjectPtr DozuZerorarod_CUSTOM_StartCoroutine_Auto_Internal(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StartCoroutine_Auto_Internal");
        // Tested before self is resolved, so a null routine on a dead behaviour reports the
        // argument and not the behaviour.
        if (routine == nullptr)
            Scripting::RaiseArgumentNullException("routine");
        return NativeOf<DozuZerorarod>(self).StartCoroutineManaged2(routine);
    }

    void DozuZerorarod_CUSTOM_StopCoroutine(ScriptingObjectPtr self, ScriptingStringPtr name)
    {
        CheckMainThread("StopCoroutine");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        const std::string text = MonoStringToCpp(name);
        behaviour.StopCoroutine(text.c_str());
    }

    // Identifies the coroutine by the enumerator it runs and passes the managed object straight
    // on; StopCoroutine_Auto below takes the managed Coroutine object instead.
    void DozuZerorarod_CUSTOM_StopCoroutineViaEnumerator_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StopCoroutineViaEnumerator_Auto");
        NativeOf<DozuZerorarod>(self).StopCoroutineFromEnumeratorManaged(routine);
    }

    void DozuZerorarod_CUSTOM_StopCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StopCoroutine_Auto");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        // The managed object is translated to its native Coroutine first, because
        // StopCoroutineManaged works on the native one.
        behaviour.StopCoroutineManaged(CoroutineFromManaged(routine));
    }

    void DozuZerorarod_CUSTOM_StopAllCoroutines(ScriptingObjectPtr self)
    {
        CheckMainThread("StopAllCoroutines");
        NativeOf<DozuZerorarod>(self).StopAllCoroutines();
    }

    // From the collector's finalizer thread: carried out on the main thread.
    void Coroutine_CUSTOM_ReleaseCoroutine(void* coroutine)
    {
        // Takes the raw native pointer, not a wrapper, and skips the main-thread check because it
        // is expected on another thread. Releasing directly here would touch the coroutine while
        // the main thread may be using it, hence the queue. A null pointer means there is nothing
        // to release.
        if (coroutine != nullptr)
            QueueCoroutineRelease(static_cast<Coroutine*>(coroutine));
    }
}

namespace
{
    // The forgiving counterpart of NativeOf: a null wrapper and one whose engine object is gone
    // both come out as nullptr, with no exception. The two destroy bindings use it, which leaves
    // the handling of a missing object to the functions they call.
    Object* ObjectOrNull(ScriptingObjectPtr wrapper)
    {
        return wrapper != nullptr ? static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
    }

    void Object_CUSTOM_Destroy(ScriptingObjectPtr object, float delay)
    {
        CheckMainThread("Destroy");
        Scripting::DestroyObjectFromScripting(ObjectOrNull(object), delay);
    }

    void Object_CUSTOM_DestroyImmediate(ScriptingObjectPtr object, MonoBoolean allowDestroyingAssets)
    {
        CheckMainThread("DestroyImmediate");
        // MonoBoolean is a number on this boundary, so it is compared with 0 to get a C++ bool;
        // results going back are written as 1 or 0 for the same reason.
        Scripting::DestroyObjectFromScriptingImmediate(ObjectOrNull(object), allowDestroyingAssets != 0);
    }

    ScriptingObjectPtr Object_CUSTOM_Internal_CloneSingle(ScriptingObjectPtr data)
    {
        CheckMainThread("Internal_CloneSingle");
        // Cloning needs a real source, so this uses NativeOf and raises for a null or dead one,
        // where Destroy would pass nullptr on. The script receives the wrapper of the copy.
        return Scripting::ScriptingWrapperFor(CloneObject(NativeOf<Object>(data)));
    }

    // Shared by the three message bindings, which are called on a component but delivered through
    // its GameObject. It raises on self both for a dead component and for one without a
    // GameObject, so the callers can use the reference directly.
    GameObject& GameObjectOf(ScriptingObjectPtr self)
    {
        Korvi::Component& component = NativeOf<Korvi::Component>(self);
        GameObject* gameObject = component.GetGameObjectPtr();
        if (gameObject == nullptr)
            Scripting::RaiseNullExceptionObject(self);
        return *gameObject;
    }

    void Component_CUSTOM_SendMessage(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingObjectPtr value, int)
    {
        CheckMainThread("SendMessage");
        GameObject& gameObject = GameObjectOf(self);
        const std::string text = MonoStringToCpp(name);
        Scripting::SendScriptingMessage(gameObject, text.c_str(), value);
    }

    // Differs from SendMessage and SendMessageUpwards only in the engine function that picks the
    // receivers; keep the three in step when changing the shared steps.
    void Component_CUSTOM_BroadcastMessage(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingObjectPtr value, int)
    {
        CheckMainThread("BroadcastMessage");
        GameObject& gameObject = GameObjectOf(self);
        const std::string text = MonoStringToCpp(name);
        Scripting::BroadcastScriptingMessage(gameObject, text.c_str(), value);
    }

    void Component_CUSTOM_SendMessageUpwards(ScriptingObjectPtr self, ScriptingStringPtr name, ScriptingObjectPtr value, int)
    {
        CheckMainThread("SendMessageUpwards");
        GameObject& gameObject = GameObjectOf(self);
        const std::string text = MonoStringToCpp(name);
        Scripting::SendScriptingMessageUpwards(gameObject, text.c_str(), value);
    }

    // Serves both repeating and single invokes; a rate of exactly 0 stands for a single one. Rates
    // such as 0.5 pass, while -1 is refused because it is neither above the minimum nor 0, and NaN
    // is refused because both comparisons are false.
    void DozuZerorarod_CUSTOM_InvokeRepeating(ScriptingObjectPtr self, ScriptingStringPtr name, float time, float repeatRate)
    {
        CheckMainThread("InvokeRepeating");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        // Checked before the name is copied: a refused rate raises with nothing owned.
        if (!(repeatRate > kMinimumInvokeRepeatRate || repeatRate == 0.0f))
            Scripting::RaiseMonoException("Invoke repeat rate has to be larger than 0.00001F)");
        const std::string text = MonoStringToCpp(name);
        // The pointer belongs to the local string and dies when this function returns, so a
        // delayed call has to keep its own copy of the name.
        InvokeDelayed(&behaviour, text.c_str(), time, repeatRate);
    }

    void DozuZerorarod_CUSTOM_Invoke(ScriptingObjectPtr self, ScriptingStringPtr name, float time)
    {
        // Invoke with a time of 2 becomes InvokeRepeating with time 2 and rate 0, which the rate
        // test lets through. The thread check happens there too, so a wrong-thread report names
        // InvokeRepeating.
        DozuZerorarod_CUSTOM_InvokeRepeating(self, name, time, 0.0f);
    }

    void DozuZerorarod_CUSTOM_CancelInvoke(ScriptingObjectPtr self, ScriptingStringPtr name)
    {
        CheckMainThread("CancelInvoke");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        const std::string text = MonoStringToCpp(name);
        CancelInvoke(&behaviour, text.c_str());
    }

    void DozuZerorarod_CUSTOM_Internal_CancelInvokeAll(ScriptingObjectPtr self)
    {
        CheckMainThread("Internal_CancelInvokeAll");
        // The overload without a name covers the behaviour's pending invokes as a whole, where
        // CancelInvoke above is limited to one method name.
        CancelInvoke(&NativeOf<DozuZerorarod>(self));
    }

    MonoBoolean DozuZerorarod_CUSTOM_IsInvoking(ScriptingObjectPtr self, ScriptingStringPtr name)
    {
        CheckMainThread("IsInvoking");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        const std::string text = MonoStringToCpp(name);
        return IsInvoking(&behaviour, text.c_str()) ? 1 : 0;
    }

    // Asks whether the behaviour has any invoke pending, through the overload without a name.
    MonoBoolean DozuZerorarod_CUSTOM_Internal_IsInvokingAll(ScriptingObjectPtr self)
    {
        CheckMainThread("Internal_IsInvokingAll");
        return IsInvoking(&NativeOf<DozuZerorarod>(self)) ? 1 : 0;
    }

    // Passes the wrapper on unresolved: NativeOf would raise here, as the engine object is only
    // about to be created for it.
    void ScriptableObject_CUSTOM_Internal_CreateScriptableObject(ScriptingObjectPtr self)
    {
        Scripting::CreateEngineScriptableObject(self);
    }

    // A static script method, so there is no self to resolve and the class name is the only input.
    ScriptingObjectPtr ScriptableObject_CUSTOM_CreateInstance(ScriptingStringPtr className)
    {
        CheckMainThread("CreateInstance");
        return Scripting::CreateScriptableObject(MonoStringToCpp(className));
    }

    ScriptingObjectPtr ScriptableObject_CUSTOM_CreateInstanceFromType(ScriptingObjectPtr type)
    {
        CheckMainThread("CreateInstanceFromType");
        return Scripting::CreateScriptableObjectWithType(type, true);
    }
}

// Each string must match the managed class and method exactly, since the runtime finds the
// function by that name. The cast to const void* drops the signature, so the compiler cannot
// notice when parameters or return type differ from the managed declaration; change both sides
// together.
void ExportScriptComponentBindings()
{
    scripting_add_internal_call("KorviEngine.Object::Destroy", reinterpret_cast<const void*>(&Object_CUSTOM_Destroy));
    scripting_add_internal_call("KorviEngine.Object::DestroyImmediate", reinterpret_cast<const void*>(&Object_CUSTOM_DestroyImmediate));
    scripting_add_internal_call("KorviEngine.Object::Internal_CloneSingle", reinterpret_cast<const void*>(&Object_CUSTOM_Internal_CloneSingle));
    scripting_add_internal_call("KorviEngine.Component::SendMessage", reinterpret_cast<const void*>(&Component_CUSTOM_SendMessage));
    scripting_add_internal_call("KorviEngine.Component::BroadcastMessage", reinterpret_cast<const void*>(&Component_CUSTOM_BroadcastMessage));
    scripting_add_internal_call("KorviEngine.Component::SendMessageUpwards", reinterpret_cast<const void*>(&Component_CUSTOM_SendMessageUpwards));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::Invoke", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_Invoke));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::InvokeRepeating", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_InvokeRepeating));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::CancelInvoke", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_CancelInvoke));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::Internal_CancelInvokeAll",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_Internal_CancelInvokeAll));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::IsInvoking", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_IsInvoking));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::Internal_IsInvokingAll",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_Internal_IsInvokingAll));
    scripting_add_internal_call("KorviEngine.ScriptableObject::Internal_CreateScriptableObject",
                                reinterpret_cast<const void*>(&ScriptableObject_CUSTOM_Internal_CreateScriptableObject));
    scripting_add_internal_call("KorviEngine.ScriptableObject::CreateInstance", reinterpret_cast<const void*>(&ScriptableObject_CUSTOM_CreateInstance));
    scripting_add_internal_call("KorviEngine.ScriptableObject::CreateInstanceFromType",
                                reinterpret_cast<const void*>(&ScriptableObject_CUSTOM_CreateInstanceFromType));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StartCoroutine", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StartCoroutine));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StartCoroutine_Auto_Internal",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StartCoroutine_Auto_Internal));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutine", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutine));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutineViaEnumerator_Auto",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutineViaEnumerator_Auto));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutine_Auto", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutine_Auto));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopAllCoroutines", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopAllCoroutines));
    scripting_add_internal_call("KorviEngine.Coroutine::ReleaseCoroutine", reinterpret_cast<const void*>(&Coroutine_CUSTOM_ReleaseCoroutine));
    // Property accessors are registered under their compiled names, so the script's transform
    // property appears as get_transform.
    scripting_add_internal_call("KorviEngine.Component::get_transform", reinterpret_cast<const void*>(&Component_Get_Custom_PropTransform));
    scripting_add_internal_call("KorviEngine.Component::get_gameObject", reinterpret_cast<const void*>(&Component_Get_Custom_PropGameObject));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_get_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_get_position));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_set_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_set_position));
    scripting_add_internal_call("KorviEngine.Debug::Internal_Log", reinterpret_cast<const void*>(&Debug_CUSTOM_Internal_Log));
}
