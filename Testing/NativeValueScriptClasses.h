#pragma once
// Programs that run script fields without the script API's full set of
// native calls (tests, the benchmark, the fuzz target) register the calls of
// the engine assembly's curve, gradient, edge-offset and style classes: their
// constructor makes the native value, their finalizer frees it.
#include "artifacts/generated/Modules/IMGUI/IMGUIBindings.h"
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

namespace NativeValueScriptClasses
{
inline void Register()
{
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    ExportMathBindings();
    ExportGradientBindings();
    ExportGUIElementBindings();
    ExportIMGUIBindings();
}
}
