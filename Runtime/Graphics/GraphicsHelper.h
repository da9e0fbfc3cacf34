#pragma once
// Helpers that clear and bind targets, draw a full-screen quad and put a
// pass's programs and values on the device. Main thread (the device's owner).
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
struct ColorRGBAf;
class GfxDevice;
class GpuProgram;
class GpuProgramParameters;
class ShaderPropertySheet;
struct ShaderPassContext;
struct SubPrograms;

namespace GraphicsHelper
{
// The device's own clear.
void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil, ShaderPassContext& passContext);
// Clears colour (and, through the pass, depth and stencil) by drawing a
// full-screen quad with pass (clearFlags & 7) of the screen-clear shader;
// nothing without that shader or when its sub-shader has not 8 passes. The
// depth and stencil values are not used: the pass writes its own.
void ClearByDrawingQuad(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil, ShaderPassContext& passContext);
// One white immediate-mode quad over 0..1 at z 0.1, textured with uvRect
// (x, y, width, height); flipV swaps the vertical coordinates.
void DrawQuad(GfxDevice& device, const ChannelAssigns* channels, bool flipV, const Rectf& uvRect);
// Binds colorCount colour surfaces (at most 8) and the depth surface. Each
// surface's pending load and store actions go into the binding and are
// reset on the surface.
void SetRenderTargets(GfxDevice& device, int colorCount, const RenderSurfaceHandle* colorSurfaces, RenderSurfaceHandle depthSurface,
    int mipLevel, int cubemapFace, int depthSlice, uint32_t flags);

// Per stage: the program, its parameters and a pointer to its prepared
// values in buffer (all null for a stage without a sub-program or program).
// The values of every present stage are appended to buffer; the pointers are
// set after the last stage, so they stay valid however often buffer grew,
// until buffer changes again.
void PrepareShaderParameterBuffer(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kShaderTypeCount],
    const GpuProgramParameters* params[kShaderTypeCount], const uint8_t* values[kShaderTypeCount], const SubPrograms& subPrograms,
    const ShaderPropertySheet* local, const ShaderPropertySheet* global);
}
