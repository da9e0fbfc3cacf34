#pragma once
// The hand-written bodies of KorviEngine.RenderSettings',
// KorviEngine.LightmapSettings' and KorviEngine.LightProbes' native calls
// (rows of artifacts/generated/common/runtime/GraphicsBindings.table). The
// scene's render and lightmap settings change through their own setters;
// LightmapData objects are read and written through the field offsets the
// runtime gives and stored through its write barriers (the collector
// moves objects). Each records its exception and returns; the thunk raises
// it. Main thread only (the thunks check).
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace RenderSettingsBindings
{
    // Every field back to its default, then applied as if made from code.
    void Reset();
}

namespace LightmapSettingsBindings
{
    // The lightmaps mode values the settings know: 0..2.
    enum { kLightmapsModeCount = 3 };

    ScriptingArrayPtr GetLightmaps(ScriptingExceptionRecord& exception);
    // A null array clears the lightmaps; a null element refuses the whole
    // array ("Element %d is null") and the settings keep what they had.
    void SetLightmaps(ScriptingArrayPtr lightmaps, ScriptingExceptionRecord& exception);
    void SetLightmapsMode(int mode, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr GetLightProbes();
    void Reset();
}

namespace LightProbesBindings
{
    // A scene without probe cells answers the ambient probe.
    void GetInterpolatedProbe(Vector3f& position, ScriptingObjectOfType<Renderer> renderer, SphericalHarmonicsL2& probe,
                              ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetPositions(LightProbes& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetBakedProbes(LightProbes& self, ScriptingExceptionRecord& exception);
    void SetBakedProbes(LightProbes& self, ScriptingArrayPtr probes, ScriptingExceptionRecord& exception);
    int GetCellCount(const LightProbes& self);
}
