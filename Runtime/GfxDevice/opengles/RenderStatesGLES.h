#pragma once
// Render state objects of the GLES device: each distinct description becomes
// one immutable object with its GL values translated, kept for the device's
// life; applying one is an address comparison followed by GL calls for the
// fields that differ from the current object.
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/Math/Color.h"

class ApiGLES;

namespace gles
{
    const DeviceBlendStateGLES* CreateBlendState(DeviceStateGLES& state, const GfxBlendState& description);
    const DeviceDepthStateGLES* CreateDepthState(DeviceStateGLES& state, GfxDepthState description);
    const DeviceStencilStateGLES* CreateStencilState(DeviceStateGLES& state, const GfxStencilState& description);
    const DeviceRasterState* CreateRasterState(DeviceStateGLES& state, const GfxRasterState& description);

    // Each takes a base object (null: the current one) and answers the object
    // equal to it but for the one change; the base itself when nothing changes.
    const DeviceBlendStateGLES* UpdateColorMask(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, uint32_t mask);
    const DeviceDepthStateGLES* UpdateDepthTest(DeviceStateGLES& state, const DeviceDepthStateGLES* depth, bool write);
    const DeviceStencilStateGLES* UpdateStencilMask(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, uint8_t writeMask);
    const DeviceRasterState* AddForceCullMode(DeviceStateGLES& state, const DeviceRasterState* raster, CullMode cullMode);
    // Depth bias becomes the truncated sum; slope the sum of the slopes.
    const DeviceRasterState* AddDepthBias(DeviceStateGLES& state, const DeviceRasterState* raster, float bias, float slope);

    // The apply steps; colourSurfaceNoWrite replaces the object with its
    // no-colour-write form (a target flagged not to take colour).
    void ApplyBlendState(DeviceStateGLES& state, const DeviceBlendStateGLES* blend, bool colourSurfaceNoWrite);
    void ApplyDepthState(DeviceStateGLES& state, const DeviceDepthStateGLES* depth);
    void ApplyStencilState(DeviceStateGLES& state, const DeviceStencilStateGLES* stencil, int reference);
    void ApplyRasterState(DeviceStateGLES& state, const DeviceRasterState* raster, float globalBias, float globalSlope, int forcedCull);

    // Makes the default objects (no depth, no colour write) and resets the record.
    void InitCommonState(DeviceStateGLES& state);
    // The defaults of an invalidated device, made current through the wrapper.
    void InvalidatePipelineStates(DeviceStateGLES& state);

    // Clears with masks opened for what is cleared.
    void ClearCurrentFramebuffer(ApiGLES* api, bool color, bool depth, bool stencil, const ColorRGBAf& colour, float depthValue, int stencilValue);
}
