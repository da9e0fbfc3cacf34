#pragma once
// Managed wrappers of engine objects: one wrapper per engine object, made on
// first request, cached on the object (a strong GC handle) and pointing back
// through its native pointer. Connecting happens under the object-creation
// lock, so two threads asking at once end with one wrapper; the first
// connected wins.
//
// Main thread, or the loading thread while it constructs script instances.
// A script component (class 114) never gets a wrapper here: its managed
// instance is made by the component itself.
#include <vector>
#include "Runtime/Scripting/ScriptingTypes.h"

class Object;

// An engine value that scripts hold as a managed object without being an
// engine object (an animation state, say): the handle of its managed object,
// whose first field points back here; 0 while it has none.
struct TrackedReferenceBase
{
    TrackedReferenceBase() = default;
    TrackedReferenceBase(const TrackedReferenceBase&) = delete;
    TrackedReferenceBase& operator=(const TrackedReferenceBase&) = delete;
    // A managed object outliving its engine value keeps no pointer to freed
    // memory: its pointer is cleared (its members then raise, as for any
    // released handle) and the handle freed.
    ~TrackedReferenceBase();

    ScriptingGCHandle m_MonoObjectReference = 0;
};

// Writes the wrappers of the objects from startIndex on, then null into every
// remaining element; the array must hold at least startIndex + count.
// Answers the count of objects.
int FillScriptingArrayFromKorviObjects(ScriptingArrayPtr array, const std::vector<Object*>& objects, int startIndex);
// Fills a managed List<T>: the wrappers of the objects go into its item
// array from index 0 (a new array of the list's element class, or of
// elementClass for a list without an array, stored through the write
// barrier, when the old one is too short), its size becomes their count and
// its version counts the change. The caller makes sure list is a List<T>
// whose T takes the wrappers.
void FillScriptingListFromKorviObjects(ScriptingObjectPtr list, const std::vector<Object*>& objects, ScriptingClassPtr elementClass);
// A new array of the script class of the class ID (or its nearest ancestor
// that has one), one wrapper per object in order; every store goes through
// the collector's write barrier. Null when no script class maps the class ID.
ScriptingArrayPtr CreateScriptingArrayFromKorviObjects(const std::vector<Object*>& objects, int classID);
// The wrappers of objects[0 .. n - 1] into elements 0 .. n - 1 of a
// script's array, n the smaller of count and the array's length (0 for a
// null array); the elements from n on stay as they were. An array of a
// narrower class (C# arrays are covariant) gets null where an object's
// wrapper is not of that class. Answers n.
int ScriptingArrayWriteCount(ScriptingArrayPtr array, int count);
void SetScriptingArrayKorviObjectElement(ScriptingArrayPtr array, int index, Object* object);
template<class T>
int WriteKorviObjectsToScriptingArray(ScriptingArrayPtr array, T* const* objects, int count)
{
    const int n = objects != nullptr ? ScriptingArrayWriteCount(array, count) : 0;
    for (int i = 0; i < n; i++)
        SetScriptingArrayKorviObjectElement(array, i, objects[i]);
    return n;
}
// A new string array, one managed string (UTF-8 converted) per element in
// order; Strings is any container of strings with c_str().
template<class Strings>
ScriptingArrayPtr StringVectorToScripting(const Strings& strings);

ScriptingArrayPtr NewScriptingStringArray(size_t length);
void SetScriptingStringArrayElement(ScriptingArrayPtr array, int index, const char* text);

template<class Strings>
ScriptingArrayPtr StringVectorToScripting(const Strings& strings)
{
    ScriptingArrayPtr array = NewScriptingStringArray(strings.size());
    int index = 0;
    for (const auto& text : strings)
        SetScriptingStringArrayElement(array, index++, text.c_str());
    return array;
}

namespace Scripting
{
    ScriptingObjectPtr ScriptingWrapperFor(Object* object);
    // The wrapper connected to the object after the call (an earlier one wins).
    ScriptingObjectPtr ConnectScriptingWrapperToObject(ScriptingObjectPtr wrapper, Object* object);
    // The wrapper class of the class ID or its nearest ancestor that has one.
    ScriptingClassPtr ScriptingWrapperClassForClassID(int classID);
    ScriptingObjectPtr InstantiateScriptingWrapperForClassID(int classID);
    ScriptingObjectPtr GetScriptingWrapperForInstanceID(int instanceID);
    // The wrapper of a component (or any engine object); the other arguments
    // are the generated bindings' and unused.
    ScriptingObjectPtr GetComponentObjectToScriptingObject(Object* component, Object* gameObject, int classID);
    // The class ID's own managed class, without the walk to its superclasses.
    ScriptingClassPtr ClassIDToScriptingType(int classID);
    // The live managed object of the reference, or a new one of the class
    // (no constructor) held by it; null for a null reference.
    ScriptingObjectPtr TrackedReferenceBaseToScriptingObjectImpl(TrackedReferenceBase* reference, ScriptingClassPtr klass);
    // 0 for null or a wrapper whose object is gone.
    int GetInstanceIDFor(ScriptingObjectPtr wrapper);
    // The native class ID of a managed class ("ScriptableObject" counts as
    // the script component class); -1 when it has none.
    int GetClassIDFromScriptingClass(ScriptingClassPtr klass);
    // Stored through the runtime's array write barrier.
    ScriptingArrayPtr CreateScriptingArrayFromScriptingObjects(ScriptingObjectPtr* objects, int count, ScriptingClassPtr klass);

    enum FindMode
    {
        kFindLoadedAndAssets = 0,
        kFindActiveInScene = 1,
        kFindAllIncludingHidden = 2
    };
    // The wrappers of the loaded objects of the type (a System.Type object).
    // Mode 1 leaves out assets and inactive scene objects (scriptable
    // objects stay).
    ScriptingArrayPtr FindObjectsOfType(ScriptingObjectPtr systemType, FindMode mode);
}
