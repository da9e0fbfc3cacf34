#pragma once
// The native calls of the script class AnimatorUtility
// (artifacts/generated/common/modules/Animation): they hand a game object
// and its exposed names to the hierarchy optimiser. Main thread.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"
#include <vector>

namespace AnimatorUtilityBindings
{
    // The names of a managed string array: none for a null array, "" for a
    // null element.
    std::vector<KorviStr> ExposedNames(ScriptingArrayPtr names);

    void OptimizeTransformHierarchy(ScriptingObjectOfType<GameObject> go, ScriptingArrayPtr exposedTransforms,
                                    ScriptingExceptionRecord& exception);
    void DeoptimizeTransformHierarchy(ScriptingObjectOfType<GameObject> go, ScriptingExceptionRecord& exception);
}
