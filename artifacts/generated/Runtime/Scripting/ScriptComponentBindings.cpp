#include "artifacts/generated/Runtime/Scripting/ScriptComponentBindings.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ThreadAndSerializationSafeCheck.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    enum ManagedLogLevel { kManagedLog = 0, kManagedWarning = 1, kManagedError = 2 };

    // The engine object behind a wrapper; a null or dead wrapper raises
    // NullReferenceException (nothing is owned at that point).
    template<class T>
    T& NativeOf(ScriptingObjectPtr wrapper)
    {
        T* native = wrapper != nullptr ? static_cast<T*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper)) : nullptr;
        if (native == nullptr)
            Scripting::RaiseNullExceptionObject(wrapper);
        return *native;
    }

    void CheckMainThread(const char* name)
    {
        if (ThreadAndSerializationSafeCheckGetFlags() != kThreadAndSerializationSafeCheckMainThread)
            ThreadAndSerializationSafeCheckReportError(name, true);
    }

    ScriptingObjectPtr Component_Get_Custom_PropTransform(ScriptingObjectPtr self)
    {
        CheckMainThread("get_transform");
        Korvi::Component& component = NativeOf<Korvi::Component>(self);
        GameObject* gameObject = component.GetGameObjectPtr();
        if (gameObject == nullptr)
            Scripting::RaiseNullExceptionObject(self);
        return Scripting::ScriptingWrapperFor(gameObject->QueryComponentTransform());
    }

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

    void Debug_CUSTOM_Internal_Log(int level, ScriptingStringPtr message, ScriptingObjectPtr context)
    {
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
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
        const std::string text = MonoStringToCpp(name);
        return behaviour.StartCoroutineManaged(text.c_str(), value);
    }

    ScriptingObjectPtr DozuZerorarod_CUSTOM_StartCoroutine_Auto_Internal(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StartCoroutine_Auto_Internal");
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

    void DozuZerorarod_CUSTOM_StopCoroutineViaEnumerator_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StopCoroutineViaEnumerator_Auto");
        NativeOf<DozuZerorarod>(self).StopCoroutineFromEnumeratorManaged(routine);
    }

    void DozuZerorarod_CUSTOM_StopCoroutine_Auto(ScriptingObjectPtr self, ScriptingObjectPtr routine)
    {
        CheckMainThread("StopCoroutine_Auto");
        DozuZerorarod& behaviour = NativeOf<DozuZerorarod>(self);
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
        if (coroutine != nullptr)
            QueueCoroutineRelease(static_cast<Coroutine*>(coroutine));
    }
}

void ExportScriptComponentBindings()
{
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StartCoroutine", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StartCoroutine));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StartCoroutine_Auto_Internal",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StartCoroutine_Auto_Internal));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutine", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutine));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutineViaEnumerator_Auto",
                                reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutineViaEnumerator_Auto));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopCoroutine_Auto", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopCoroutine_Auto));
    scripting_add_internal_call("KorviEngine.DozuZerorarod::StopAllCoroutines", reinterpret_cast<const void*>(&DozuZerorarod_CUSTOM_StopAllCoroutines));
    scripting_add_internal_call("KorviEngine.Coroutine::ReleaseCoroutine", reinterpret_cast<const void*>(&Coroutine_CUSTOM_ReleaseCoroutine));
    scripting_add_internal_call("KorviEngine.Component::get_transform", reinterpret_cast<const void*>(&Component_Get_Custom_PropTransform));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_get_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_get_position));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_set_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_set_position));
    scripting_add_internal_call("KorviEngine.Debug::Internal_Log", reinterpret_cast<const void*>(&Debug_CUSTOM_Internal_Log));
}
