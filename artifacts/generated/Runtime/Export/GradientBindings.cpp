// The native calls of the script class Gradient: its value is a native
// GradientNEW that the managed instance points to.
#include "artifacts/generated/common/runtime/CoreBindingExports.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/ScriptingNativeValue.h"

void ExportGradientBindings()
{
    ScriptingNativeValue::Register<GradientNEW>("KorviEngine.Gradient");
}
