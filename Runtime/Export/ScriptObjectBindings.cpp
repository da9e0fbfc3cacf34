#include "Runtime/Export/ScriptObjectBindings.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Scripting/ScriptingObjectOperations.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ObjectBindings
{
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

    ScriptingObjectPtr GetTransform(Korvi::Component& self, ScriptingExceptionRecord& exception)
    {
        GameObject* gameObject = self.GetGameObjectPtr();
        if (gameObject == nullptr)
        {
            exception.Korvi("The component is not attached to any game object!");
            return nullptr;
        }
        return Scripting::ScriptingWrapperFor(gameObject->QueryComponentTransform());
    }

    ScriptingObjectPtr GetGameObject(Korvi::Component& self, ScriptingExceptionRecord&)
    {
        return Scripting::ScriptingWrapperFor(self.GetGameObjectPtr());
    }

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
}

namespace DozuZerorarodBindings
{
    ScriptingObjectPtr StartCoroutine(DozuZerorarod& self, ICallString name, ScriptingObjectPtr value, ScriptingExceptionRecord&)
    {
        return self.StartCoroutineManaged(name.AsUTF8().c_str(), value);
    }

    ScriptingObjectPtr StartCoroutine_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord& exception)
    {
        if (routine == nullptr)
        {
            exception.ArgumentNull("routine");
            return nullptr;
        }
        return self.StartCoroutineManaged2(routine);
    }

    void StopCoroutine(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord&)
    {
        self.StopCoroutine(name.AsUTF8().c_str());
    }

    void StopCoroutineViaEnumerator_Auto(DozuZerorarod& self, ScriptingObjectPtr routine, ScriptingExceptionRecord&)
    {
        self.StopCoroutineFromEnumeratorManaged(routine);
    }

    void StopCoroutine_Auto(DozuZerorarod& self, ScriptingObjectWithIntPtrField<Coroutine> routine, ScriptingExceptionRecord&)
    {
        self.StopCoroutineManaged(CoroutineFromManaged(routine.GetScriptingObject()));
    }

    void StopAllCoroutines(DozuZerorarod& self, ScriptingExceptionRecord&) { self.StopAllCoroutines(); }

    void InvokeRepeating(DozuZerorarod& self, ICallString name, float time, float repeatRate, ScriptingExceptionRecord& exception)
    {
        if (!(repeatRate > kMinimumInvokeRepeatRate || repeatRate == 0.0f))
        {
            exception.Korvi("Invoke repeat rate has to be larger than 0.00001F)");
            return;
        }
        InvokeDelayed(&self, name.AsUTF8().c_str(), time, repeatRate);
    }

    void Invoke(DozuZerorarod& self, ICallString name, float time, ScriptingExceptionRecord& exception)
    {
        InvokeRepeating(self, name, time, 0.0f, exception);
    }

    void CancelInvoke(DozuZerorarod& self, ICallString name, ScriptingExceptionRecord&)
    {
        ::CancelInvoke(&self, name.AsUTF8().c_str());
    }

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
    const char kDebugBindingsFile[] = "artifacts/generated/common/runtime/KorviEngineDebugBindings.gen";
    const int kDebugBindingsLogLine = 42;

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
        // The context's instance ID is read only where the object registry may be read.
        const int instanceID = Thread::CurrentThreadIsMainThread() ? Scripting::GetInstanceIDFor(context.GetScriptingObject()) : 0;
        const std::string text = message.AsUTF8();
        DebugStringToFile(text.c_str(), 0, kDebugBindingsFile, kDebugBindingsLogLine, LogModeForScriptLogType(logType), instanceID);
    }
}

namespace UtilsBindings
{
    void WriteStringToKorviLog(ICallString text, ScriptingExceptionRecord&)
    {
        mono_korvi_write_to_korvi_log(text.GetScriptingString());
    }
}
