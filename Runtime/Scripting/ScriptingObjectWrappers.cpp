/*
 * Links native objects with the script objects that wrap them, and fills script arrays and lists
 * with those wrappers. The link has two halves: the object caches its wrapper, and the wrapper
 * holds the native pointer. ScriptingWrapperFor returns the cached wrapper or makes one from the
 * nearest class in the class ID table, and ConnectScriptingWrapperToObject sets both halves under
 * the object creation lock. The array and list functions and FindObjectsOfType get their elements
 * through it, while tracked references keep a separate link through a GC handle.
 */
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingCollectionWriters.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ManagedLayout.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Objects with this hide flag are found only when hidden ones are asked for.
}

// The array must have room for startIndex plus all the objects, as the first loop doesn't compare
// with the length. Elements past the objects are cleared: with length 5, startIndex 1 and two
// objects, 1 and 2 are filled, 3 and 4 become null, and element 0 is untouched. The result is 2,
// the number of objects, which includes those whose wrapper is null.
int FillScriptingArrayFromKorviObjects(ScriptingArrayPtr array, const std::vector<Object*>& objects, int startIndex)
{
    const uintptr_t length = mono_array_length(array);
    uintptr_t index = static_cast<uintptr_t>(startIndex);
    for (Object* object : objects)
        mono_array_setref(array, index++, Scripting::ScriptingWrapperFor(object));
    for (; index < length; index++)
        mono_array_setref(array, index, nullptr);
    return static_cast<int>(objects.size());
}

// Limits a count to what the array can hold: for an array of 4, a count of 10 gives 4 and a count
// of 3 gives 3. A null array or a count of zero or less gives 0, so the cast to unsigned below
// never sees a negative number.
int ScriptingArrayWriteCount(ScriptingArrayPtr array, int count)
{
    if (array == nullptr || count <= 0)
        return 0;
    const uintptr_t length = mono_array_length(array);
    return static_cast<uintptr_t>(count) < length ? count : static_cast<int>(length);
}

void SetScriptingArrayKorviObjectElement(ScriptingArrayPtr array, int index, Object* object)
{
    MonoClass* elementClass = mono_class_get_element_class(mono_object_get_class(reinterpret_cast<MonoObject*>(array)));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(object);
    // mono_array_setref does no type check of its own, so a wrapper that isn't an instance of the
    // element class is replaced by null rather than stored in an array that must not hold it.
    if (wrapper != nullptr && mono_object_isinst(reinterpret_cast<MonoObject*>(wrapper), elementClass) == nullptr)
        wrapper = nullptr;
    mono_array_setref(array, static_cast<uintptr_t>(index), wrapper);
}

void FillScriptingListFromKorviObjects(ScriptingObjectPtr list, const std::vector<Object*>& objects, ScriptingClassPtr elementClass)
{
    ScriptingArrayPtr items = PrepareScriptingListItems(list, elementClass, static_cast<int>(objects.size()));
    if (items == nullptr)
        return;
    // The items array may be longer than the list's count; the fill also clears the rest, so old
    // elements there don't keep script objects alive. The count is set afterwards, when the
    // elements it covers are in place.
    FillScriptingArrayFromKorviObjects(items, objects, 0);
    SetScriptingListCount(list, static_cast<int>(objects.size()));
}

ScriptingArrayPtr CreateScriptingArrayFromKorviObjects(const std::vector<Object*>& objects, int classID)
{
    // The element class may be that of an ancestor, when the class ID has no script class of its
    // own. The objects aren't checked against it, so they must be of that native class or derived
    // from it.
    ScriptingClassPtr klass = Scripting::ScriptingWrapperClassForClassID(classID);
    if (klass == nullptr)
        return nullptr;
    ScriptingArrayPtr array = scripting_array_new(klass, sizeof(ScriptingObjectPtr), objects.size());
    FillScriptingArrayFromKorviObjects(array, objects, 0);
    return array;
}

ScriptingArrayPtr NewScriptingStringArray(size_t length)
{
    return scripting_array_new(mono_get_string_class(), sizeof(ScriptingObjectPtr), length);
}

void SetScriptingStringArrayElement(ScriptingArrayPtr array, int index, const char* text)
{
    SetScriptingArrayObjectElement(array, index, reinterpret_cast<ScriptingObjectPtr>(scripting_string_new(text)));
}

TrackedReferenceBase::~TrackedReferenceBase()
{
    if (m_MonoObjectReference == 0)
        return;
    // The script object can outlive this one. Its first field, just after the object header, holds
    // the pointer back here and is cleared so that it doesn't point at freed memory.
    if (ScriptingObjectPtr target = scripting_gchandle_get_target(m_MonoObjectReference))
        memset(reinterpret_cast<char*>(target) + GetManagedLayout().objectHeaderSize, 0, sizeof(void*));
    scripting_gchandle_free(m_MonoObjectReference);
    m_MonoObjectReference = 0;
}

namespace Scripting
{
    ScriptingObjectPtr GetComponentObjectToScriptingObject(Object* component, Object*, int)
    {
        return ScriptingWrapperFor(component);
    }

    // Looks up exactly this class ID, without the walk to the superclasses that
    // ScriptingWrapperClassForClassID makes, so null can also mean that the class merely has no
    // entry of its own.
    ScriptingClassPtr ClassIDToScriptingType(int classID)
    {
        ScriptingManager* manager = GetScriptingManagerPtr();
        if (manager == nullptr || classID < 0 || static_cast<size_t>(classID) >= manager->GetClassIDTableSize())
            return nullptr;
        return manager->ClassIDToScriptingClass(classID);
    }

    ScriptingObjectPtr TrackedReferenceBaseToScriptingObjectImpl(TrackedReferenceBase* reference, ScriptingClassPtr klass)
    {
        if (reference == nullptr)
            return nullptr;
        if (reference->m_MonoObjectReference != 0)
        {
            // While the handle still has a target, that same object is returned, so repeated calls
            // give one script object per reference. Once the target is gone, the stale handle is
            // freed and a new object is made below.
            if (ScriptingObjectPtr target = scripting_gchandle_get_target(reference->m_MonoObjectReference))
                return target;
            scripting_gchandle_free(reference->m_MonoObjectReference);
            reference->m_MonoObjectReference = 0;
        }
        ScriptingObjectPtr object = scripting_object_new(klass);
        if (object == nullptr)
            return nullptr;
        reference->m_MonoObjectReference = scripting_gchandle_new(object);
        // The first field is a native pointer, not a managed reference: no barrier.
        void* address = reference;
        memcpy(reinterpret_cast<char*>(object) + GetManagedLayout().objectHeaderSize, &address, sizeof(address));
        return object;
    }

    ScriptingClassPtr ScriptingWrapperClassForClassID(int classID)
    {
        ScriptingManager* manager = GetScriptingManagerPtr();
        if (manager == nullptr)
            return nullptr;
        // Climbs the native class hierarchy until a class ID has a script class, so an object of a
        // class unknown to scripts is wrapped as its nearest known ancestor. IDs beyond the table
        // are skipped and the climb goes on. ID 0 is looked up too, but its superclass isn't asked
        // for.
        for (int current = classID; current >= 0; current = Object::GetSuperClassID(current))
        {
            if (static_cast<size_t>(current) < manager->GetClassIDTableSize())
                if (ScriptingClassPtr klass = manager->ClassIDToScriptingClass(current))
                    return klass;
            if (current == 0)
                break;
        }
        return nullptr;
    }

    ScriptingObjectPtr InstantiateScriptingWrapperForClassID(int classID)
    {
        ScriptingClassPtr klass = ScriptingWrapperClassForClassID(classID);
        return klass != nullptr ? scripting_object_new(klass) : nullptr;
    }

    // Two threads may each have made a wrapper for the same object. The lock lets the first one
    // connect; the second gets that wrapper back, and its own stays unconnected for the collector.
    // Callers must therefore use the returned wrapper, not the one they passed in.
    ScriptingObjectPtr ConnectScriptingWrapperToObject(ScriptingObjectPtr wrapper, Object* object)
    {
        LockObjectCreation();
        ScriptingObjectPtr connected = object->GetCachedScriptingObject();
        if (connected == nullptr)
        {
            // The native pointer goes in first, so the wrapper already leads back to the object
            // when the object begins to hand it out.
            SetCachedPtrOnScriptingWrapper(wrapper, object);
            object->SetCachedScriptingObject(wrapper);
            connected = wrapper;
        }
        UnlockObjectCreation();
        return connected;
    }

    ScriptingObjectPtr ScriptingWrapperFor(Object* object)
    {
        if (object == nullptr)
            return nullptr;
        if (ScriptingObjectPtr cached = object->GetCachedScriptingObject())
            return cached;
        // The wrapper of a script component is its own managed instance, of the user's class.
        // Without an instance the answer is null, since an object made from the native class ID
        // would not be of that class.
        if (object->GetClassID() == kScriptComponentClassID)
            return nullptr;
        ScriptingObjectPtr wrapper = InstantiateScriptingWrapperForClassID(object->GetClassID());
        if (wrapper == nullptr)
            return nullptr;
        return ConnectScriptingWrapperToObject(wrapper, object);
    }

    ScriptingObjectPtr GetScriptingWrapperForInstanceID(int instanceID)
    {
        if (instanceID == 0)
            return nullptr;
        PPtr<Object> reference(instanceID);
        return ScriptingWrapperFor(reference);
    }

    int GetInstanceIDFor(ScriptingObjectPtr wrapper)
    {
        Object* object = static_cast<Object*>(GetCachedPtrFromScriptingWrapper(wrapper));
        return object != nullptr ? object->GetInstanceID() : 0;
    }

    // Climbs from the script class to the first ancestor whose name is a native class of the same
    // kind, script or not. The kind matters because names may collide: a user script called
    // Transform matches the native Transform by name, but one is a script and the other isn't, so
    // the climb goes on to the script base class.
    int GetClassIDFromScriptingClass(ScriptingClassPtr klass)
    {
        MonoManager* manager = GetMonoManagerPtr();
        if (manager == nullptr || klass == nullptr)
            return -1;
        ScriptingClassPtr engineObject = manager->GetBuiltinMonoClass("Object", true);
        ScriptingClassPtr script = manager->GetBuiltinMonoClass("DozuZerorarod", true);
        ScriptingClassPtr scriptable = manager->GetBuiltinMonoClass("ScriptableObject", true);
        for (ScriptingClassPtr current = klass; current != nullptr; current = scripting_class_get_parent(current))
        {
            // Outside the engine's Object hierarchy a matching name would mean nothing, so the
            // search ends here.
            if (engineObject == nullptr || !scripting_class_has_parent(current, engineObject))
                return -1;
            const char* name = scripting_class_get_name(current);
            // Natively a scriptable object is a DozuZerorarod, so the engine's own
            // ScriptableObject is looked up under that name; the namespace test keeps a user class
            // of the same name out.
            if (strcmp(name, "ScriptableObject") == 0 && strcmp(scripting_class_get_namespace(current), "KorviEngine") == 0)
                name = "DozuZerorarod";
            const int classID = Object::StringToClassID(name);
            const bool managedIsScript = (script != nullptr && scripting_class_has_parent(current, script)) ||
                                         (scriptable != nullptr && scripting_class_has_parent(current, scriptable));
            if (classID >= 0 && Object::IsDerivedFromClassID(classID, kScriptComponentClassID) == managedIsScript)
                return classID;
        }
        return -1;
    }

    ScriptingArrayPtr CreateScriptingArrayFromScriptingObjects(ScriptingObjectPtr* objects, int count, ScriptingClassPtr klass)
    {
        MonoArray* array = mono_array_new(mono_domain_get(), klass, static_cast<uintptr_t>(count));
        for (int i = 0; i < count; i++)
            mono_array_setref(array, i, objects[i]);
        return array;
    }

    // Scene objects count while their game object is active; a scriptable
    // object has none and always counts.
    static bool IsActiveInScene(Object& object)
    {
        if (GameObject* gameObject = dynamic_pptr_cast<GameObject*>(&object))
            return gameObject->IsActive();
        // Comes before the component test because a DozuZerorarod is also a Component, and a
        // scriptable object would otherwise be judged by a game object it doesn't have.
        if (DozuZerorarod* script = dynamic_pptr_cast<DozuZerorarod*>(&object))
            if (script->GetScriptType() == kScriptTypeScriptableObjectDerived)
                return true;
        if (Korvi::Component* component = dynamic_pptr_cast<Korvi::Component*>(&object))
            return component->IsActive();
        return true;
    }

    ScriptingArrayPtr FindObjectsOfType(ScriptingObjectPtr systemType, FindMode mode)
    {
        ScriptingClassPtr klass = scripting_class_from_systemtypeinstance(systemType);
        if (klass == nullptr)
        {
            ErrorString("FindAllObjectsOfType: Invalid Type");
            return nullptr;
        }
        // The class ID only narrows the search to a native class. User script classes share the
        // script component's ID, so the loop below still has to compare each wrapper's class with
        // klass.
        const int classID = GetClassIDFromScriptingClass(klass);
        if (classID < 0)
        {
            ErrorStringMsg("FindAllObjectsOfType: The type has to be derived from KorviEngine.Object. Type is %s.", scripting_class_get_name(klass));
            return nullptr;
        }
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::FindObjectsOfType(classID, objects, true);
        // Every wrapper is held by its object's pinned handle, so the moving
        // collector leaves these pointers valid while the array is made.
        std::vector<ScriptingObjectPtr> kept;
        for (Object* object : objects)
        {
            if (mode != kFindAllIncludingHidden && (object->GetHideFlags() & kHideFlagDontSave) != 0)
                continue;
            // Only this mode looks at persistence and activity; the others also return assets and
            // inactive objects.
            if (mode == kFindActiveInScene && (object->IsPersistent() || !IsActiveInScene(*object)))
                continue;
            ScriptingObjectPtr wrapper = ScriptingWrapperFor(object);
            // Drops script components without an instance, whose wrapper is null, and scripts of
            // other classes, so each kept element fits the array's element class.
            if (wrapper != nullptr && scripting_class_is_subclass_of(scripting_object_get_class(wrapper), klass))
                kept.push_back(wrapper);
        }
        return CreateScriptingArrayFromScriptingObjects(kept.data(), static_cast<int>(kept.size()), klass);
    }
}
