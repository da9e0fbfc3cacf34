#pragma once
// The hand-written bodies of the script class Transform's calls that do
// more than forward to one Transform operation. Main thread only; a body
// records its exception and returns (the thunk raises it).
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class Transform;
struct Vector3f;

namespace TransformBindings
{
    // Turns +Z toward the target (up as the second axis); a target at the
    // transform's own position changes nothing.
    void LookAt(Transform& self, Vector3f& worldPosition, Vector3f& worldUp, ScriptingExceptionRecord& exception);
    // Makes every child a root, keeping its world pose.
    void DetachChildren(Transform& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr Find(Transform& self, ICallString path, ScriptingExceptionRecord& exception);
    bool IsChildOf(Transform& self, ScriptingObjectOfType<Transform> parent, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetChild(Transform& self, int index, ScriptingExceptionRecord& exception);
    // Never below the transforms the hierarchy holds now (warns when asked to be).
    void SetHierarchyCapacity(Transform& self, int capacity, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetParent(Transform& self, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetRoot(Transform& self, ScriptingExceptionRecord& exception);
}
