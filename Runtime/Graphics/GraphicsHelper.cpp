/*
 * Clears and binds render targets, draws immediate-mode quads over the unit square and packs a
 * pass's shader values into one byte buffer. The functions keep no state of their own: what they
 * change lives in the device, in the surfaces' pending actions or in the caller's arrays. A clear
 * goes straight to the device or through a pass of the screen-clear shader, while target binding
 * gathers everything in a local setup and hands it over in one call. PrepareShaderParameterBuffer
 * works in two passes, first appending values and then resolving pointers.
 */
#include "Runtime/Graphics/GraphicsHelper.h"
#include <algorithm>
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxRenderTargetSetup.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/SubProgram.h"

namespace GraphicsHelper
{
namespace
{
    // The screen-clear shader has one pass per combination of the colour,
    // depth and stencil bits.
    const int kClearPassCount = 8;
}

void Clear(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil, ShaderPassContext& passContext)
{
    (void)passContext;
    GetGfxDevice().Clear(clearFlags, color, depth, stencil);
}

void ClearByDrawingQuad(uint32_t clearFlags, const ColorRGBAf& color, float depth, uint32_t stencil, ShaderPassContext& passContext)
{
    (void)depth;
    (void)stencil;
    // The shader, its runtime form, the sub-shader index and the pass count are checked before any
    // device state is touched, so an early return leaves matrices and wireframe as they were.
    Shader* shader = Shader::GetScreenClearShader();
    if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
        return;
    Prismel::IntShader& runtime = *shader->GetRuntimeShader();
    const int subShaderIndex = shader->GetActiveSubShaderIndex();
    if (subShaderIndex < 0 || subShaderIndex >= runtime.GetSubShaderCount())
        return;
    Prismel::SubShader& subShader = runtime.GetSubShader(subShaderIndex);
    // The mask below yields 0 to 7, so exactly eight passes make each possible index valid.
    if (subShader.GetValidPassCount() != kClearPassCount)
        return;
    GfxDevice& device = GetGfxDevice();
    // Has to be constructed before the ortho matrix is loaded: it holds the caller's matrices and
    // puts them back when it goes out of scope.
    DeviceMVPMatricesState savedMatrices;
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    // Higher flag bits are dropped: flags 3 pick pass 3, and flags 9 pick pass 1.
    const int passIndex = int(clearFlags & 7);
    // Applied before ImmediateBegin because the channel assignments it returns are what the quad
    // is drawn with.
    const ChannelAssigns* channels =
        subShader.GetPass(passIndex)->ApplyPass(0, runtime.GetDefaultProperties(), passContext, shader, passIndex, nullptr, nullptr);
    // In wireframe mode the quad would cover its edges instead of the whole target, so the mode is
    // switched off for the draw and put back after it.
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);
    device.ImmediateBegin(kPrimitiveQuads, channels);
    device.ImmediateColor(color.r, color.g, color.b, color.a);
    device.ImmediateVertex(0.0f, 0.0f, -100.0f);
    device.ImmediateVertex(0.0f, 1.0f, -100.0f);
    device.ImmediateVertex(1.0f, 1.0f, -100.0f);
    device.ImmediateVertex(1.0f, 0.0f, -100.0f);
    device.ImmediateEnd();
    device.SetWireframe(wireframe);
}

void DrawQuad(GfxDevice& device, const ChannelAssigns* channels, bool flipV, const Rectf& uvRect)
{
    const float x = uvRect.x, y = uvRect.y, w = uvRect.width, h = uvRect.height;
    // With y 0.2 and h 0.5, bottom is 0.2 and top 0.7; flipped, bottom is 0.7 and top 0.2. The
    // positions stay the same.
    const float bottom = flipV ? y + h : y;
    const float top = flipV ? y : y + h;
    device.ImmediateBegin(kPrimitiveQuads, channels);
    device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
    // A coordinate is set ahead of its vertex, since a vertex takes the current one. The corners
    // run bottom left, top left, top right, bottom right.
    device.ImmediateTexCoordAll(x, bottom, 0.0f);
    device.ImmediateVertex(0.0f, 0.0f, 0.1f);
    device.ImmediateTexCoordAll(x, top, 0.0f);
    device.ImmediateVertex(0.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(x + w, top, 0.0f);
    device.ImmediateVertex(1.0f, 1.0f, 0.1f);
    device.ImmediateTexCoordAll(x + w, bottom, 0.0f);
    device.ImmediateVertex(1.0f, 0.0f, 0.1f);
    device.ImmediateEnd();
}

void SetRenderTargets(GfxDevice& device, int colorCount, const RenderSurfaceHandle* colorSurfaces, RenderSurfaceHandle depthSurface,
    int mipLevel, int cubemapFace, int depthSlice, uint32_t flags)
{
    GfxRenderTargetSetup setup;
    // More than the setup holds would write past its arrays.
    const int count = std::max(0, std::min(colorCount, int(GfxRenderTargetSetup::kMaxColorSurfaces)));
    for (int i = 0; i < count; i++)
    {
        RenderSurfaceBase* surface = colorSurfaces[i].object;
        // A null surface still occupies its slot and counts towards colorCount; its actions stay
        // as the setup was constructed.
        setup.color[i] = surface;
        if (surface == nullptr)
            continue;
        setup.colorLoadAction[i] = surface->loadAction;
        setup.colorStoreAction[i] = surface->storeAction;
        // Reset once copied, so the actions apply to one binding. A surface listed twice hands
        // them over in its first slot, and the second reads zeros.
        surface->loadAction = 0;
        surface->storeAction = 0;
    }
    setup.colorCount = count;
    setup.depth = depthSurface.object;
    if (setup.depth != nullptr)
    {
        setup.depthLoadAction = setup.depth->loadAction;
        setup.depthStoreAction = setup.depth->storeAction;
        setup.depth->loadAction = 0;
        setup.depth->storeAction = 0;
    }
    setup.mipLevel = mipLevel;
    setup.cubemapFace = cubemapFace;
    setup.depthSlice = depthSlice;
    setup.flags = flags;
    device.SetRenderTargets(setup);
}

void PrepareShaderParameterBuffer(dynamic_array<uint8_t>& buffer, GpuProgram* programs[kShaderTypeCount],
    const GpuProgramParameters* params[kShaderTypeCount], const uint8_t* values[kShaderTypeCount], const SubPrograms& subPrograms,
    const ShaderPropertySheet* local, const ShaderPropertySheet* global)
{
    size_t offsets[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        programs[stage] = nullptr;
        params[stage] = nullptr;
        values[stage] = nullptr;
        const Prismel::SubProgram* sub = subPrograms.programs[stage];
        if (sub == nullptr || sub->GetGpuProgram() == nullptr || sub->GetParams() == nullptr)
            continue;
        // Taken before PrepareValues appends. If buffer already holds 16 bytes and the first
        // present stage adds 32, the offsets are 16 and 48; earlier content is kept.
        offsets[stage] = buffer.size();
        sub->GetParams()->PrepareValues(local, global, buffer);
        programs[stage] = sub->GetGpuProgram();
        params[stage] = sub->GetParams();
    }
    for (int stage = 0; stage < kShaderTypeCount; stage++)
        if (programs[stage] != nullptr)
            values[stage] = buffer.data() + offsets[stage];
}
}
