/*
 * Script-facing entry points that turn managed arguments into native ones and then call the global
 * hierarchy functions. Optimizing first copies the exposed names, then unwraps the game object;
 * deoptimizing only unwraps. An object that unwraps to null is reported through the exception
 * record, and the native call is skipped.
 */
#include "Runtime/Animation/AnimatorUtilityBindings.h"
#include "Runtime/Animation/TransformHierarchyOptimization.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"

namespace AnimatorUtilityBindings
{
std::vector<KorviStr> ExposedNames(ScriptingArrayPtr names)
{
    std::vector<KorviStr> list;
    const int count = scripting_array_length_safe(names);
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
    {
        ScriptingObjectPtr name = GetScriptingArrayObjectElement(names, i);
        // A null element still adds an entry, so the list keeps the length and order of the array.
        list.push_back(name == nullptr ? KorviStr()
                                       : KorviStr(scripting_cpp_string_for(reinterpret_cast<ScriptingStringPtr>(name)).c_str()));
    }
    return list;
}

void OptimizeTransformHierarchy(ScriptingObjectOfType<GameObject> go, ScriptingArrayPtr exposedTransforms,
                                ScriptingExceptionRecord& exception)
{
    // The names are copied before the object is unwrapped, as a script sees
    // a null array and a destroyed object in that order.
    const std::vector<KorviStr> names = ExposedNames(exposedTransforms);
    GameObject* gameObject = go.GetPtr();
    // The record is filled and control returns normally, so nothing here throws across the script
    // boundary.
    if (gameObject == nullptr)
    {
        exception.NullObject();
        return;
    }
    ::OptimizeTransformHierarchy(*gameObject, names);
}

void DeoptimizeTransformHierarchy(ScriptingObjectOfType<GameObject> go, ScriptingExceptionRecord& exception)
{
    GameObject* gameObject = go.GetPtr();
    // The native function takes a reference, so a null object has to leave before the dereference
    // below.
    if (gameObject == nullptr)
    {
        exception.NullObject();
        return;
    }
    ::DeoptimizeTransformHierarchy(*gameObject);
}
}
