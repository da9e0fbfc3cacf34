#pragma once
// The hand-written bodies of KorviEngine.LODGroup's native calls (rows of
// artifacts/generated/common/runtime/LODBindings.table): the levels of a
// group read into and replaced from the script's LOD records, and the
// cross-fade duration of every group. An LOD record (height, fade width,
// then the renderer array) holds a reference, so it is read and written
// through the runtime's own field offsets, and the renderer array is stored
// into a record of a heap array through the collector's write barrier.
// Main thread (the thunks check).
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace LODBindings
{
    enum { kMaxScriptLODs = 8 };

    // A new LOD array, one record per level; a renderer that no longer
    // resolves reads back as null.
    ScriptingArrayPtr GetLODs(LODGroup& self, ScriptingExceptionRecord& exception);
    // At most eight levels (more are logged and cut); heights and fade
    // widths clamped to [0, 1]; a height not below the one before is logged
    // and changes nothing. A null array raises ArgumentNullException.
    void SetLODs(LODGroup& self, ScriptingArrayPtr lods, ScriptingExceptionRecord& exception);
    // Not above 0 raises ArgumentException "Duration must be positive.".
    void SetCrossFadeAnimationDuration(float duration, ScriptingExceptionRecord& exception);
    // 0 while no LOD group manager exists.
    float GetCrossFadeAnimationDuration();
}
