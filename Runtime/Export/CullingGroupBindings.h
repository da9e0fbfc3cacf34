#pragma once
// The hand-written bodies of KorviEngine.CullingGroup's native calls (rows
// of artifacts/generated/common/runtime/CullingGroupBindings.table). The
// script object owns its native group through its pointer field: Init makes
// it (culling label, enabled), Dispose destroys it, and a script object
// finalized without Dispose reaches FinalizerFailure on the collector's
// thread, which only empties the field and hands the group to the culling
// group manager, whose main thread destroys it before it next culls. The
// sphere array stays the script's: the group reads it in place and holds a
// pinned handle on it. Every body but FinalizerFailure runs on the main
// thread (the thunks check).
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace CullingGroupBindings
{
    void Init(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Destroys the group when the field holds one; the field ends null.
    void Dispose(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // Logs that the group was not disposed, empties the field and queues
    // the group for destruction on the main thread.
    void FinalizerFailure(ScriptingObjectPtr self, ScriptingExceptionRecord& exception);
    // The array (null: none) read in place; the sphere count becomes its length.
    void SetBoundingSpheres(CullingGroup& self, ScriptingArrayPtr spheres, ScriptingExceptionRecord& exception);
    // firstIndex below 0 raises IndexOutOfRangeException; with a result
    // array, matching indices go into it and at most its length of spheres
    // are examined.
    int QueryIndices(CullingGroup& self, bool visible, int distanceIndex, int options, ScriptingArrayPtr result, int firstIndex,
                     ScriptingExceptionRecord& exception);
    // An index outside the spheres raises IndexOutOfRangeException.
    bool IsVisible(CullingGroup& self, int index, ScriptingExceptionRecord& exception);
    int GetDistance(CullingGroup& self, int index, ScriptingExceptionRecord& exception);
    void SetBoundingDistances(CullingGroup& self, ScriptingArrayPtr distances, ScriptingExceptionRecord& exception);
}
