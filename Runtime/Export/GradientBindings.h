#pragma once
// The hand-written bodies of KorviEngine.Gradient's native calls (rows of
// artifacts/generated/common/runtime/GradientBindings.table). None checks
// the thread: a gradient is touched only through the script object that
// owns it, and its finalizer frees it on the collector's thread. The key
// arrays cross as the script records GradientColorKey (colour, time; 20
// bytes) and GradientAlphaKey (alpha, time; 8 bytes), which have the
// layouts of the gradient's own key records. A refused key array is logged
// and leaves the gradient as it was; nothing is raised.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace GradientBindings
{
    // The time clamped to [0, 1]; each byte of the result over 255.
    void Evaluate(GradientNEW& self, float time, ColorRGBAf& value, ScriptingExceptionRecord& exception);
    // The stored (quantised) keys: colour bytes / 255 with alpha 1, times / 65535.
    ScriptingArrayPtr GetColorKeys(GradientNEW& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAlphaKeys(GradientNEW& self, ScriptingExceptionRecord& exception);
    void SetColorKeys(GradientNEW& self, ScriptingArrayPtr keys, ScriptingExceptionRecord& exception);
    void SetAlphaKeys(GradientNEW& self, ScriptingArrayPtr keys, ScriptingExceptionRecord& exception);
    // Both arrays are checked before either is stored.
    void SetKeys(GradientNEW& self, ScriptingArrayPtr colorKeys, ScriptingArrayPtr alphaKeys, ScriptingExceptionRecord& exception);
}
