#include "artifacts/generated/Runtime/Scripting/ScriptComponentBindings.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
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

void ExportScriptComponentBindings()
{
    scripting_add_internal_call("KorviEngine.Component::get_transform", reinterpret_cast<const void*>(&Component_Get_Custom_PropTransform));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_get_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_get_position));
    scripting_add_internal_call("KorviEngine.Transform::INTERNAL_set_position", reinterpret_cast<const void*>(&Transform_CUSTOM_INTERNAL_set_position));
    scripting_add_internal_call("KorviEngine.Debug::Internal_Log", reinterpret_cast<const void*>(&Debug_CUSTOM_Internal_Log));
}
