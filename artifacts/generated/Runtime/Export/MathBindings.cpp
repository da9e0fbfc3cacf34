// The native calls of the math area's script classes: AnimationCurve, whose
// value is a native curve that the managed instance points to.
#include "artifacts/generated/common/runtime/CoreBindingExports.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"

void ExportMathBindings()
{
    ScriptingNativeValue::Register<AnimationCurve>("KorviEngine.AnimationCurve");
}
