#pragma once
// The engine behind the script API's component queries (GetComponent,
// GetComponents, GetComponentInChildren, GetComponentInParent and the
// by-name form): which components of a game object, or of its hierarchy,
// match a managed type.
//
// A type matches by kind: a wrapper class of a native class (the class or a
// subclass; exactly the class when it is sealed), a script class (script
// components whose script class is it or derives from it), or an interface
// (components whose managed class implements it).
//
// Main thread only. The result list of a search is written through the
// runtime's write barrier.
#include "Runtime/Scripting/ScriptingTypes.h"

class GameObject;

struct ScriptingGetComponentsArgs
{
    GameObject* gameObject = nullptr;
    // A System.Type object; null raises ArgumentException.
    ScriptingObjectPtr type = nullptr;
    // A managed List<T> that receives the results instead of a new array.
    ScriptingObjectPtr resultList = nullptr;
    bool searchHierarchy = false;
    bool firstOnly = false;
    bool includeInactive = false;
    // 0: the game object and its descendants; 1: it and its ancestors.
    int direction = 0;
    // The result array's element class: the searched class, else Component.
    bool typedResultArray = false;
};

// firstOnly: the first match's wrapper or null. Otherwise a new array of the
// matches, or null after filling resultList.
ScriptingObjectPtr ScriptingGetComponentsOfTypeFromGameObject(const ScriptingGetComponentsArgs& args);
ScriptingObjectPtr ScriptingGetComponentsOfTypeFromGameObjectFastPath(GameObject& gameObject, ScriptingObjectPtr type);

namespace Scripting
{
    // A native component class name, or a script class name (a runtime
    // script's, else a script component's full class name); the first match.
    ScriptingObjectPtr GetScriptingWrapperOfComponentOfGameObject(GameObject& gameObject, const char* typeName);
}
