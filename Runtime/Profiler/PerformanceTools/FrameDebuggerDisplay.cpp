// After each recorded frame the frame debugger shows the render target the
// selected event drew into over a grey clear of the screen, drawn with the
// built-in display material as one quad in immediate mode.
#include <algorithm>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"

namespace FrameDebugger
{
namespace
{
    // Kept by ID: a material destroyed meanwhile is looked up again.
    int s_DisplayMaterialID = 0;

    // Resolves the cached ID first and loads the built-in material only when that yields no
    // Material. A failed load stores 0 and returns null, so the caller has to check, and the next
    // call goes through the lookup again.
    Material* GetDisplayMaterial()
    {
        Material* material = dynamic_pptr_cast<Material*>(Object::IDToPointer(s_DisplayMaterialID));
        if (material == nullptr)
        {
            material = dynamic_pptr_cast<Material*>(
                GetBuiltinResourceManager().GetResource(Material::GetClassIDStatic(), "PerformanceTools/FrameDebuggerRenderTargetDisplay.mat"));
            s_DisplayMaterialID = material != nullptr ? material->GetInstanceID() : 0;
        }
        return material;
    }

    // Formats for which the caller ignores the chosen display channels. The depth branch of
    // ShowRenderTarget sets format 1, which is in this list, so a depth target is always shown
    // through its first channel.
    bool IsSingleChannelFormat(int format)
    {
        return format == 1 || format == 3 || format == 14 || format == 15 || format == 16 || format == 19;
    }

    // Faces in the order +x, -x, +y, -y, +z, -z, each with four directions in the order of the
    // quad's corners in ShowRenderTarget. Reordering either one would turn or mirror the picture.
    const float kCubeFaceCoords[6][4][3] = {
        {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},     {{-1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, -1, -1}},
        {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}},     {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
    };
}

// Returns false before any device state is changed when there is nothing to show, and true once
// the quad is drawn and the saved states are put back.
bool ShowRenderTarget(const FrameDebuggerData& d)
{
    if (!IsGfxDevice())
        return false;
    GfxDevice& device = GetGfxDevice();
    RenderSurfaceHandle backBuffer = device.GetBackBufferColorSurface();
    const int backBufferID = backBuffer.object != nullptr ? static_cast<int>(backBuffer.object->textureID.m_ID) : 0;
    // Slot 0 decides, whatever displayTarget asks for: with no target there, or with the back
    // buffer itself, the grey clear below must not run.
    if (d.colorTargets[0] == 0 || d.colorTargets[0] == backBufferID)
        return false;
    Material* material = GetDisplayMaterial();
    if (material == nullptr)
        return false;

    int textureID, format, dimension;
    bool srgb;
    // A negative displayTarget asks for depth. Without a depth target it falls to the other
    // branch, where the clamp turns it into color slot 0.
    if (d.displayTarget < 0 && d.depthTarget != 0)
    {
        textureID = d.depthTarget;
        format = 1;
        dimension = 2;
        srgb = false;
    }
    else
    {
        // Clamped to the eight slots, so 9 becomes 7. An empty slot falls back to slot 0, which
        // the check above has shown to be in use.
        int index = std::min(std::max(d.displayTarget, 0), 7);
        if (d.colorTargets[index] == 0)
            index = 0;
        textureID = d.colorTargets[index];
        srgb = d.colorTargetSRGB[index] != 0;
        format = d.targetFormat;
        dimension = d.targetDimension;
    }

    // Read before the first change, because the restore at the end has only these copies to work
    // from.
    const bool wireframe = device.GetWireframe();
    const bool scissor = device.IsScissorEnabled();
    const RectInt scissorRect = device.GetScissorRect();
    const bool srgbWrite = device.GetSRGBWrite();
    const RectInt viewport = device.GetViewport();
    device.SetWireframe(false);
    device.SetScissorRect(viewport);

    ShaderPassContext& context = *g_SharedPassContext;
    GraphicsHelper::Clear(1, ColorRGBAf(0.19215687f, 0.19215687f, 0.19215687f, 1.0f), 1.0f, 0, context);
    if (IsSingleChannelFormat(format))
        material->SetColor(Prismel::FastPropertyName("_Channels"), ColorRGBAf(1, 0, 0, 0));
    else
        material->SetColor(Prismel::FastPropertyName("_Channels"), ColorRGBAf(d.displayChannels[0], d.displayChannels[1], d.displayChannels[2], d.displayChannels[3]));
    material->SetColor(Prismel::FastPropertyName("_Levels"), ColorRGBAf(d.displayLevelMin, d.displayLevelMax, 0, 0));
    // Dimension 4 picks the pass here and the cube directions in the vertex loop; the two choices
    // have to stay in step.
    material->SetPassSlow(dimension == 4 ? 1 : 0, context, 0);

    RenderTexture* active = dynamic_pptr_cast<RenderTexture*>(Object::IDToPointer(d.activeTexture));
    float width = static_cast<float>(active != nullptr ? active->GetWidth() : viewport.width);
    float height = static_cast<float>(active != nullptr ? active->GetHeight() : viewport.height);
    // Shrunk to fit the viewport, never grown.
    if (width > viewport.width && width > 0)
    {
        // A 2000x3000 target in a 1000x500 viewport becomes 1000x1500 here, and the height step
        // then makes it about 333x500.
        const float scale = viewport.width / width;
        width *= scale;
        height *= scale;
    }
    // Works on the size already reduced for the width and can only shrink it further, so the width
    // still fits afterwards.
    if (height > viewport.height && height > 0)
    {
        const float scale = viewport.height / height;
        width *= scale;
        height *= scale;
    }
    device.SetSRGBWrite(GetActiveColorSpace() == 1 && srgb);
    {
        DeviceMVPMatricesState savedMatrices;
        Matrix4x4f projection;
        // One unit is one viewport pixel, which lets the corners below be given directly as the
        // fitted width and height.
        projection.SetOrtho(0, static_cast<float>(viewport.width), 0, static_cast<float>(viewport.height), -1, 100);
        device.SetProjectionMatrix(projection);
        device.SetViewMatrix(Matrix4x4f::identity);
        if (active != nullptr)
            active->SetShadowSamplingMode(1);
        GfxTextureParam texture;
        texture.gpuIndex = 0;
        texture.samplerIndex = 0;
        texture.textureID = TextureID(static_cast<uint32_t>(textureID));
        device.SetTextures(kShaderFragment, 1, &texture);
        device.ImmediateBegin(kPrimitiveQuads, nullptr);
        device.ImmediateColor(0, 1, 0, 1);
        const float corners[4][2] = {{0, 0}, {0, height}, {width, height}, {width, 0}};
        static const float kPlaneCoords[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
        const int face = std::min(std::max(d.targetCubeFace, 0), 5);
        for (int i = 0; i < 4; ++i)
        {
            const float* uv = dimension == 4 ? kCubeFaceCoords[face][i] : kPlaneCoords[i];
            device.ImmediateTexCoordAll(uv[0], uv[1], uv[2]);
            device.ImmediateVertex(corners[i][0], corners[i][1], -100.0f);
        }
        device.ImmediateEnd();
        if (active != nullptr)
            active->SetShadowSamplingMode(0);
    }
    device.SetWireframe(wireframe);
    device.SetSRGBWrite(srgbWrite);
    // The viewport rectangle was set as scissor above, so a device that had scissoring off needs
    // it disabled again, not just its old rectangle.
    if (scissor)
        device.SetScissorRect(scissorRect);
    else
        device.DisableScissor();
    return true;
}
}
