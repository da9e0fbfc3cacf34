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

namespace Scripting
{
    ScriptingObjectPtr ScriptingWrapperFor(Object* object);
    // The wrapper connected to the object after the call (an earlier one wins).
    ScriptingObjectPtr ConnectScriptingWrapperToObject(ScriptingObjectPtr wrapper, Object* object);
    // The wrapper class of the class ID or its nearest ancestor that has one.
    ScriptingClassPtr ScriptingWrapperClassForClassID(int classID);
    ScriptingObjectPtr InstantiateScriptingWrapperForClassID(int classID);
    ScriptingObjectPtr GetScriptingWrapperForInstanceID(int instanceID);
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
