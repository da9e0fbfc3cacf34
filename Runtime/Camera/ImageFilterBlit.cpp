// Blits: a full-screen quad drawn with a material into a render texture,
// for image effects, command buffers and scripts.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/SubShader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/Word.h"

namespace
{
    const ProfilerInformation kBlitMarker("Graphics.Blit");
    // The render-texture usage whose data covers only part of its GPU size.
    enum { kTextureUsageModePartialData = 6 };
    // SetActive flag for a multisampled target that must resolve.
    enum { kSetActiveForceResolve = 2 };

    // By instance ID: the material may be destroyed from elsewhere (a scene
    // unload of engine objects, test fixtures); it is then made again.
    int s_BlitCopyMaterialID = 0;

    // The name is built on the first call and then shared by the blits, so its construction does
    // not depend on the order of static initialisation.
    const Prismel::FastPropertyName& MainTexName()
    {
        static const Prismel::FastPropertyName s_Name("_MainTex");
        return s_Name;
    }

    void ReleaseBlitCopyMaterial(void*)
    {
        ImageFilters::CleanupBlitCopyMaterial();
    }
    // Hooks the material's release into the engine's clean-up. There is no initialise step,
    // because the material is made at the first blit that needs it.
    RegisterRuntimeInitializeAndCleanup s_BlitCopyCleanup(nullptr, ReleaseBlitCopyMaterial, 0);

    bool ActiveTargetIsMultisampled()
    {
        const RenderTexture* active = RenderTexture::GetActive(0);
        return active != nullptr && active->GetAntiAliasing() > 1;
    }

    // The part of the quad the source's data covers.
    Rectf SourceRect(const Texture* source)
    {
        Rectf rect(0, 0, 1, 1);
        // The size checks prevent a division by zero; a source that fails a condition uses the
        // full quad.
        if (source != nullptr && source->GetUsageMode() == kTextureUsageModePartialData && source->GetGPUWidth() > 0 && source->GetGPUHeight() > 0)
        {
            // With 960 columns of data in a texture 1920 wide on the GPU, the width is 0.5, and
            // the empty part is not drawn.
            rect.width = float(source->GetDataWidth()) / float(source->GetGPUWidth());
            rect.height = float(source->GetDataHeight()) / float(source->GetGPUHeight());
        }
        return rect;
    }

    // The drawing both material forms share, after their pass checks.
    void BlitPasses(ShaderPassContext& context, Texture* source, RenderTexture* destination, const SharedMaterialData& data, Shader* shader,
                    Prismel::SubShader& subShader, int pass, bool setRT, int cubemapFace, const Vector2f& scale, const Vector2f& offset)
    {
        GfxDevice& device = GetGfxDevice();
        // The target is chosen before the matrices are saved and replaced, so the full-screen
        // projection is loaded with the destination already set.
        ImageFilters::SetupRenderTargetCommon(device, source, destination, setRT, cubemapFace);
        // The source goes into a sheet of its own, so the shared material data, which other users
        // may hold, is not modified.
        ShaderPropertySheet sheet(kMemTempAlloc);
        // Must come before the full-screen matrix is loaded, so that the state it keeps is the
        // caller's.
        DeviceMVPMatricesState savedMatrices;
        LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
        bool flip = false;
        if (source != nullptr)
        {
            // A shader without this property draws the quad without the source; that is not an
            // error.
            if (data.properties.HasProperty(MainTexName()))
            {
                if (scale != Vector2f(1, 1) || offset != Vector2f(0, 0))
                    sheet.SetTextureWithPlacement(MainTexName(), source, scale, offset);
                else
                    sheet.SetTexture(MainTexName(), source);
            }
            // A negative vertical texel size marks a source whose rows run the other way, and the
            // quad is flipped to match.
            flip = source->GetTexelSizeY() < 0.0f;
        }
        const Rectf rect = SourceRect(source);
        // Forms the half-open range of passes to draw: -1 with three valid passes gives 0 to 3,
        // and pass 2 gives 2 to 3. The callers have already checked the number.
        const int first = pass == -1 ? 0 : pass;
        const int end = pass == -1 ? subShader.GetValidPassCount() : pass + 1;
        for (int p = first; p < end; p++)
        {
            Prismel::Pass* shaderPass = subShader.GetPass(p);
            const ChannelAssigns* channels = ApplyMaterialPassAndKeywordsWithCache(data, context, shader, shaderPass, p,
                shaderPass->GetPassType() == Prismel::Pass::kPassNormal, nullptr, nullptr);
            // Follows the pass set-up, so the source is in place when the quad is drawn, and is
            // repeated for each pass.
            device.SetShaderPropertiesCopied(sheet);
            GraphicsHelper::DrawQuad(device, channels, flip, rect);
        }
    }

    // Blits use the first subshader. Null covers a missing shader, a missing runtime shader and an
    // empty subshader list, so callers need one check.
    Prismel::SubShader* FirstSubShader(Shader* shader)
    {
        Prismel::IntShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
        return runtime != nullptr && runtime->GetSubShaderCount() > 0 ? &runtime->GetSubShader(0) : nullptr;
    }
}

void ImageFilters::SetupRenderTargetCommon(GfxDevice& device, Texture* source, RenderTexture* destination, bool setRT, int cubemapFace)
{
    (void)source;
    // Read before SetActive below, which changes the active target that this question is about.
    const bool multisampled = ActiveTargetIsMultisampled();
    // Even with setRT false the target changes when a random-write target is bound or the active
    // one is multisampled; the latter also asks for a resolve.
    if (setRT || device.HasActiveRandomWriteTarget() || multisampled)
        RenderTexture::SetActive(destination, 0, cubemapFace, 0, multisampled ? kSetActiveForceResolve : 0);
}

void ImageFilters::Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination, Material* material, int pass, bool setRT,
                        int cubemapFace, const Vector2f& scale, const Vector2f& offset)
{
    if (material == nullptr)
        return;
    Shader* shader = material->GetShader();
    PROFILER_AUTO(kBlitMarker, shader);
    const int passCount = material->GetPassCount();
    // -1 stands for every pass. With three passes, -1 to 2 is accepted and 3 is reported. The
    // check comes before the shared data is acquired, so this return has nothing to release.
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        ErrorString(Format("Invalid pass number (%d) for Graphics.Blit (Material \"%s\" with %d passes)", pass, material->GetName(), passCount).c_str());
        return;
    }
    Prismel::SubShader* subShader = FirstSubShader(shader);
    SharedMaterialData* data = material->AcquireSharedMaterialData();
    if (subShader != nullptr && data != nullptr)
        BlitPasses(context, source, destination, *data, shader, *subShader, pass, setRT, cubemapFace, scale, offset);
    // Balances the acquire above, also when a missing subshader meant that nothing was drawn.
    if (data != nullptr)
        data->Release();
}

// Takes shared data that the caller holds, so it neither acquires nor releases it and the caller
// must keep it alive during the call.
void ImageFilters::Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination, const SharedMaterialData& data, Shader* shader,
                        int pass, bool setRT, int cubemapFace, const Vector2f& scale, const Vector2f& offset)
{
    PROFILER_AUTO(kBlitMarker, shader);
    Prismel::SubShader* subShader = FirstSubShader(shader);
    // Without a subshader the count is 0, so an explicit pass number is reported as invalid, while
    // -1 passes the check and draws nothing.
    const int passCount = subShader != nullptr ? subShader->GetValidPassCount() : 0;
    if (pass != -1 && (pass < 0 || pass >= passCount))
    {
        ErrorString(Format("Invalid pass number (%d) for Graphics.Blit. Material=%s, npasses=%d", pass,
                           shader != nullptr ? shader->GetName() : "", passCount).c_str());
        return;
    }
    if (subShader != nullptr)
        BlitPasses(context, source, destination, data, shader, *subShader, pass, setRT, cubemapFace, scale, offset);
}

void ImageFilters::Blit(ShaderPassContext& context, Texture* source, RenderTexture* destination)
{
    // Without a source there is no texture to draw, so the pixels are read from the current target
    // into the destination. The area is the current camera's rectangle or, with no camera, the
    // destination's full size.
    if (destination != nullptr && source == nullptr)
    {
        Camera* camera = GetRenderManager().GetCurrentCamera();
        const Rectf rect = camera != nullptr ? camera->GetRenderRectangle()
                                             : Rectf(0, 0, float(destination->GetGPUWidth()), float(destination->GetGPUHeight()));
        const RectInt pixels = RectfToRectInt(rect);
        destination->GrabPixels(pixels.x, pixels.y, pixels.width, pixels.height);
        return;
    }
    // Draws every pass of the copy material with neutral scale and offset. If the material cannot
    // be made, the error has been logged and nothing is drawn.
    if (Material* copy = GetBlitCopyMaterial())
        Blit(context, source, destination, copy, -1, true, -1, Vector2f(1, 1), Vector2f(0, 0));
}

// Draws one quad per pass and gives each vertex several texture coordinates, one per tap, so a
// shader can sample the source at several offsets in one go.
void ImageFilters::BlitMultiTap(ShaderPassContext& context, Texture* source, RenderTexture* destination, Material* material, int offsetCount,
                                const Vector2f* offsets, int cubemapFace)
{
    const int kMaxTaps = 8;
    if (material == nullptr)
        return;
    Shader* shader = material->GetShader();
    PROFILER_AUTO(kBlitMarker, shader);
    Prismel::SubShader* subShader = FirstSubShader(shader);
    SharedMaterialData* data = material->AcquireSharedMaterialData();
    if (subShader == nullptr || data == nullptr)
    {
        // The data may have been acquired although the subshader is missing, so this early return
        // must release it too.
        if (data != nullptr)
            data->Release();
        return;
    }
    GfxDevice& device = GetGfxDevice();
    SetupRenderTargetCommon(device, source, destination, true, cubemapFace);
    ShaderPropertySheet sheet(kMemTempAlloc);
    DeviceMVPMatricesState savedMatrices;
    LoadFullScreenOrthoMatrix(-1.0f, 100.0f, false, device);
    // Without a source the texel size stays 0, so the offsets have no effect and the taps fall on
    // the same point.
    float texelX = 0, texelY = 0;
    if (source != nullptr)
    {
        if (data->properties.HasProperty(MainTexName()))
            sheet.SetTexture(MainTexName(), source);
        // Offsets are given in texels. For a source 256 wide, an offset of 0.5 moves the
        // coordinate by 0.5 / 256, about 0.002. The sign of the texel size carries over, so
        // offsets follow a flipped source.
        texelX = source->GetTexelSizeX();
        texelY = source->GetTexelSizeY();
    }
    // Clamped to 0 through 8: -2 gives 0 and 12 gives 8. The offsets array must hold at least this
    // many entries.
    const int taps = offsetCount < 0 ? 0 : (offsetCount > kMaxTaps ? kMaxTaps : offsetCount);
    // The corners go around the edge of the quad; a crosswise order would make it fold over
    // itself.
    static const float kCorners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int p = 0; p < subShader->GetValidPassCount(); p++)
    {
        Prismel::Pass* shaderPass = subShader->GetPass(p);
        const ChannelAssigns* channels = ApplyMaterialPassAndKeywordsWithCache(*data, context, shader, shaderPass, p,
            shaderPass->GetPassType() == Prismel::Pass::kPassNormal, nullptr, nullptr);
        device.SetShaderPropertiesCopied(sheet);
        device.ImmediateBegin(kPrimitiveQuads, channels);
        device.ImmediateColor(1.0f, 1.0f, 1.0f, 1.0f);
        for (const float* corner : kCorners)
        {
            // Coordinates come before the position, because in immediate mode the vertex call
            // takes the attributes set up to then.
            for (int t = 0; t < taps; t++)
                device.ImmediateTexCoord(t, corner[0] + offsets[t].x * texelX, corner[1] + offsets[t].y * texelY, 0.0f);
            device.ImmediateVertex(corner[0], corner[1], 0.1f);
        }
        device.ImmediateEnd();
    }
    // Released after the last pass, since each pass reads the data.
    data->Release();
}

Material* ImageFilters::GetBlitCopyMaterial()
{
    // An ID of 0 or of a destroyed material finds nothing, and the code below then makes a new
    // one.
    if (Material* existing = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_BlitCopyMaterialID)))
        return existing;
    ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Hidden/BlitCopy") : nullptr;
    if (shader == nullptr)
    {
        ErrorString("Unable to use Blit. Shader is not yet initialized!");
        return nullptr;
    }
    Material* material = Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags);
    // A failed creation stores 0, so the next call tries again.
    s_BlitCopyMaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

void ImageFilters::CleanupBlitCopyMaterial()
{
    if (Material* material = dynamic_pptr_cast<Material*>(InstanceIDToObject(s_BlitCopyMaterialID)))
        DestroySingleObject(material);
    // Reset even if the material was already destroyed elsewhere, so the old ID is not looked up
    // again.
    s_BlitCopyMaterialID = 0;
}

// Writes to the material itself, unlike Blit, which uses a temporary sheet, so the texture stays
// set after the call.
void ImageFilters::SetupMainTexForBlit(Material* material, Texture* texture)
{
    if (material == nullptr || texture == nullptr || !material->HasProperty(MainTexName()))
        return;
    material->SetTexture(MainTexName(), texture);
    // Clears a tiling or offset left on the material, so the texture covers the quad exactly once.
    material->SetTextureScaleAndOffset(MainTexName(), Vector2f(1, 1), Vector2f(0, 0));
}
