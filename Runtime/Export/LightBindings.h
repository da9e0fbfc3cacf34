#pragma once
// The hand-written bodies of KorviEngine.Light's native calls (rows of
// artifacts/generated/common/runtime/KorviEngineLightBindings.table): the
// setters that check their value before the light is unwrapped, the ones
// that store and recompute, the flare, the command buffers of the light's
// events and the light query. Each records its exception and returns; the
// thunk raises it. Main thread only (the thunks check).
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Graphics/RenderingCommandBuffer.h"
#include "Runtime/Scripting/ScriptingBindingFrame.h"

namespace LightBindings
{
    // The light's own shared data for a direct write: unshared first, so
    // render and shadow jobs that hold the old record keep it unchanged.
    SharedLightData& WriteLightData(Light& self);

    void SetShadows(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception);
    void SetShadowStrength(ScriptingObjectPtr self, float value, ScriptingExceptionRecord& exception);
    void SetShadowResolution(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception);
    void SetRenderMode(ScriptingObjectPtr self, int value, ScriptingExceptionRecord& exception);
    // The flare of a script object, or null for anything that is not a
    // live Flare (reflection can put any engine object in a Flare field).
    Flare* UnwrapFlare(ScriptingObjectPtr value);
    // Only a Flare is taken; anything else sets none.
    void SetFlare(Light& self, ScriptingObjectPtr value, ScriptingExceptionRecord& exception);

    void AddCommandBuffer(Light& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    void RemoveCommandBuffer(Light& self, int evt, ScriptingObjectWithIntPtrField<RenderingCommandBuffer> buffer, ScriptingExceptionRecord& exception);
    void RemoveCommandBuffers(Light& self, int evt, ScriptingExceptionRecord& exception);
    void RemoveAllCommandBuffers(Light& self);
    ScriptingArrayPtr GetCommandBuffers(Light& self, int evt, ScriptingExceptionRecord& exception);

    ScriptingArrayPtr GetLights(LightType type, int layer, ScriptingExceptionRecord& exception);
}
