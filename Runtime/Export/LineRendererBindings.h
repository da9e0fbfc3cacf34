#pragma once
// The hand-written bodies of KorviEngine.LineRenderer's native calls (rows
// of the graphics table, artifacts/generated/common/runtime/
// GraphicsBindings.table): widths and colours of the ribbon, and the points,
// whose changes the line renderer itself checks and logs. Main thread (the
// thunks check).
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace LineRendererBindings
{
    // Stored as they are (no clamp); the bounds are marked changed.
    void SetWidth(LineRenderer& self, float start, float end, ScriptingExceptionRecord& exception);
    // Each channel clamped to 0..1 and rounded to a byte; bounds untouched.
    void SetColors(LineRenderer& self, ColorRGBAf& start, ColorRGBAf& end, ScriptingExceptionRecord& exception);
    // A null array raises ArgumentException "positions is null"; the point
    // count stays (more positions than points are logged and cut).
    void SetPositions(LineRenderer& self, ScriptingArrayPtr positions, ScriptingExceptionRecord& exception);
}
