#include "Runtime/Scripting/ScriptingObjectServices.h"
#include <atomic>
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace
{
    CoreScriptingClasses s_CoreClasses;
    // Serialization threads ask for the classes too: the first look-up after
    // an image change fills them once, under the lock.
    std::atomic<ScriptingImagePtr> s_CoreClassesImage{nullptr};
    Mutex s_CoreClassesMutex;

    ScriptingClassPtr EngineClass(ScriptingImagePtr image, const char* name)
    {
        return image != nullptr ? scripting_class_from_name(image, "KorviEngine", name) : nullptr;
    }

    ScriptingMethodMono EngineMethod(ScriptingClassPtr klass, const char* name, int argumentCount)
    {
        return klass != nullptr ? scripting_class_get_method_from_name(klass, name, argumentCount) : ScriptingMethodMono::Null;
    }

    // The classes are looked up again whenever the engine assembly changed
    // (a domain reload loads a new image).
    void FillCoreClasses(ScriptingImagePtr image)
    {
        CoreScriptingClasses c;
        c.vector2 = EngineClass(image, "Vector2");
        c.vector3 = EngineClass(image, "Vector3");
        c.vector4 = EngineClass(image, "Vector4");
        c.rect = EngineClass(image, "Rect");
        c.quaternion = EngineClass(image, "Quaternion");
        c.matrix4x4 = EngineClass(image, "Matrix4x4");
        c.bounds = EngineClass(image, "Bounds");
        c.color = EngineClass(image, "Color");
        c.color32 = EngineClass(image, "Color32");
        c.layerMask = EngineClass(image, "LayerMask");
        c.animationCurve = EngineClass(image, "AnimationCurve");
        c.gradient = EngineClass(image, "Gradient");
        c.rectOffset = EngineClass(image, "RectOffset");
        c.guiStyle = EngineClass(image, "GUIStyle");
        c.engineObject = EngineClass(image, "Object");
        c.dozuZerorarod = EngineClass(image, "DozuZerorarod");
        c.scriptableObject = EngineClass(image, "ScriptableObject");
        c.iSerializationCallbackReceiver = EngineClass(image, "ISerializationCallbackReceiver");
        c.serializeField = EngineClass(image, "SerializeField");
        c.serializePrivateVariables = EngineClass(image, "SerializePrivateVariables");
        c.asyncOperation = EngineClass(image, "AsyncOperation");
        ScriptingClassPtr application = EngineClass(image, "Application");
        ScriptingClassPtr sceneManager = image != nullptr ? scripting_class_from_name(image, "KorviEngine.SceneManagement", "SceneManager") : nullptr;
        c.callLogCallback = EngineMethod(application, "CallLogCallback", 4);
        c.sceneLoaded = EngineMethod(sceneManager, "Internal_SceneLoaded", 2);
        c.sceneUnloaded = EngineMethod(sceneManager, "Internal_SceneUnloaded", 1);
        c.activeSceneChanged = EngineMethod(sceneManager, "Internal_ActiveSceneChanged", 2);
        ScriptingImagePtr corlib = scripting_get_corlib();
        c.multicastDelegate = corlib != nullptr ? scripting_class_from_name(corlib, "System", "MulticastDelegate") : nullptr;
        s_CoreClasses = c;
        s_CoreClassesImage.store(image, std::memory_order_release);
    }
}

const CoreScriptingClasses& GetCoreScriptingClasses()
{
    ScriptingManager* manager = GetScriptingManagerPtr();
    ScriptingImagePtr image = manager != nullptr ? manager->GetCommonClasses().engineImage : nullptr;
    if (image != s_CoreClassesImage.load(std::memory_order_acquire))
    {
        Mutex::AutoLock lock(s_CoreClassesMutex);
        if (image != s_CoreClassesImage.load(std::memory_order_relaxed))
            FillCoreClasses(image);
    }
    return s_CoreClasses;
}

ScriptingObjectPtr TransferPPtrToMonoObject(int instanceID, ScriptingClassPtr klass, void* nullWrapperData, int flags)
{
    (void)nullWrapperData;
    (void)flags;
    if (instanceID == 0)
        return nullptr;
    ScriptingObjectPtr wrapper = Scripting::GetScriptingWrapperForInstanceID(instanceID);
    // A wrapper of another class than the field's is not stored into it.
    if (wrapper != nullptr && klass != nullptr && !scripting_class_is_subclass_of(scripting_object_get_class(wrapper), klass))
        return nullptr;
    return wrapper;
}

void scripting_gc_wbarrier_set_field(ScriptingObjectPtr object, void* fieldAddress, ScriptingObjectPtr value)
{
    mono_gc_wbarrier_set_field(object, fieldAddress, value);
}

bool scripting_field_has_attribute(ScriptingFieldPtr field, ScriptingClassPtr attributeClass)
{
    if (field == nullptr || attributeClass == nullptr)
        return false;
    MonoCustomAttrInfo* attributes = mono_custom_attrs_from_field(mono_field_get_parent(field), field);
    if (attributes == nullptr)
        return false;
    const bool has = mono_custom_attrs_has_attr(attributes, attributeClass) != 0;
    mono_custom_attrs_free(attributes);
    return has;
}
