// Camera rendering: one culled camera into its target (Render and its
// steps), the depth textures it needs, its clears and its sky. The render
// loops reach the clear, sky and set-up steps through the hooks installed
// at the end of this file.
#include <algorithm>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/GraphicsSettings.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/SharedLightData.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Camera/Shadows.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/GfxDevice/GPUSection.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Each marker serves twice: PROFILER_AUTO takes the object itself for the profiler sample, and
    // AutoGfxEventMainThread takes its name for the matching GPU event.
    const ProfilerInformation kDrawingMarker("Drawing");
    const ProfilerInformation kUpdateDepthTextureMarker("UpdateDepthTexture");
    const ProfilerInformation kUpdateDepthNormalsTextureMarker("UpdateDepthNormalsTexture");
    const ProfilerInformation kClearMarker("Clear");

    // The camera events raised here.
    enum CameraEvent
    {
        // The values equal the kRenderCameraEvent ones, so a CameraEvent converts straight to the
        // int that Camera::RaiseRenderEvent expects.
        kCameraEventBeforeDepthTexture = kRenderCameraEventBeforeDepthTexture,
        kCameraEventAfterDepthTexture = kRenderCameraEventAfterDepthTexture,
        kCameraEventBeforeDepthNormalsTexture = kRenderCameraEventBeforeDepthNormalsTexture,
        kCameraEventAfterDepthNormalsTexture = kRenderCameraEventAfterDepthNormalsTexture,
        kCameraEventBeforeSkybox = kRenderCameraEventBeforeSkybox,
        kCameraEventAfterSkybox = kRenderCameraEventAfterSkybox,
        kCameraEventAfterEverything = kRenderCameraEventAfterEverything
    };

    // ClearCameraTarget also uses this mask inverted, to strip depth and stencil from a
    // colour-only clear.
    const uint32_t kClearDepthStencil = kGfxClearDepth | kGfxClearStencil;
    // Point filtering for the depth textures.
    const int kDepthTextureFilterMode = 0;

    // A light counts if it is directional, has a shadow type set and has shadows in the current
    // view; one such light is enough. UpdateDepthTextures uses the answer to decide whether the
    // forward path needs a depth texture.
    bool HasShadowedDirectionalLight(const ActiveLights& lights)
    {
        for (const ActiveLight& light : lights.lights)
            if (light.lightType == kLightDirectional && light.shadowType != 0 && light.hasShadowsInView)
                return true;
        return false;
    }

    // The built-in render-texture type that names the camera's current target.
    enum { kBuiltinRenderTextureCurrentTarget = 2 };
    // Render-texture formats of the depth textures.
    enum { kDepthTextureFormat = 1, kDepthNormalsTextureFormat = 0 };
    // The renderer types (OpenGL ES 2, ES 3, OpenGL core) that lose the
    // bound target when a depth texture is drawn.
    const GfxDeviceRenderer kRebindTargetRenderers[] = { kGfxRendererOpenGLES20, kGfxRendererOpenGLES3x, kGfxRendererOpenGLCore };

    const char* const kHDRWarningAntiAliasing =
        "HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported. This camera will render without HDR buffers. "
        "Disable Antialiasing in the Quality settings if you want to use HDR.";
    const char* const kHDRWarningFormat = "HDR RenderTexture format is not supported on this platform. This camera will render without HDR buffers.";
    const char* const kHDRWarningMixedMRT =
        "HDR in combination with Deferred Shading Rendering Path requires mixed bit depth MRTs, which are not available on this platform. "
        "This camera will render without HDR buffers.";

    const char* const kRecursiveRenderWarning =
        "Attempting to render from a camera that is currently rendering. Create a copy of the camera (Camera.CopyFrom) if you wish to do this.";

    // Shader property names and keywords shared by all cameras. They are unusable until
    // GetCameraShaderNames has filled them in, so reach them through that function.
    struct CameraShaderNames
    {
        Prismel::FastPropertyName cameraDepthTexture, lastCameraDepthTexture;
        Prismel::FastPropertyName cameraDepthNormalsTexture, lastCameraDepthNormalsTexture;
        ShaderKeyword softParticles, hdr, colorSpaceGamma;
    };

    // Registered on first use: the keyword registry gives the built-in
    // keywords their fixed ids first.
    const CameraShaderNames& GetCameraShaderNames()
    {
        // Constructing the struct registers nothing; the Init and Create calls below do, and
        // s_Made limits them to the first call. Later calls return the same filled object.
        static CameraShaderNames s_Names;
        static bool s_Made = false;
        if (!s_Made)
        {
            s_Made = true;
            s_Names.cameraDepthTexture.Init("_CameraDepthTexture");
            s_Names.lastCameraDepthTexture.Init("_LastCameraDepthTexture");
            s_Names.cameraDepthNormalsTexture.Init("_CameraDepthNormalsTexture");
            s_Names.lastCameraDepthNormalsTexture.Init("_LastCameraDepthNormalsTexture");
            s_Names.softParticles = keywords::Create("SOFTPARTICLES_ON");
            s_Names.hdr = keywords::Create("KORVI_HDR_ON");
            s_Names.colorSpaceGamma = keywords::Create("KORVI_COLORSPACE_GAMMA");
        }
        return s_Names;
    }

    // Events raised through here run with the shared pass context, whatever context was handed to
    // Render.
    void RaiseCameraEvent(Camera& camera, CameraEvent event)
    {
        camera.RaiseRenderEvent(event, *g_SharedPassContext);
    }

    // Without quality settings the result is 0, which the callers' tests (> 1, >= 2) treat like 1:
    // no multisampling.
    int GetQualityAntiAliasing()
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        return quality != nullptr ? quality->GetCurrent().antiAliasing : 0;
    }

    bool IsLinearColorSpace()
    {
        return GetActiveColorSpace() == kLinearColorSpace;
    }

    // Both the pre-pass and the deferred path count. For the callers this means drawing into a
    // render texture, one sample per pixel and a depth texture in every case.
    bool IsDeferredPath(int path)
    {
        return path == Camera::kRenderPathPrePass || path == Camera::kRenderPathDeferred;
    }

    // Multisampled render textures in use: the device has them, the quality
    // level asks for at least 2 samples and the device does not resolve on its own.
    bool MultisampledTargetsInUse()
    {
        // With a quality level of 4 on a device that has multisampling and no automatic resolve
        // this is true; a level of 0 or 1 makes it false on any device.
        const GraphicsCaps& caps = GetGraphicsCaps();
        return caps.hasMultiSample && GetQualityAntiAliasing() >= 2 && !caps.hasMultiSampleAutoResolve;
    }

    // The pointer is looked up again from the instance ID on each call rather than kept, so
    // callers must be ready for null.
    RenderTexture* ResolveTexture(const PPtr<RenderTexture>& texture)
    {
        return dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(texture.GetInstanceID()));
    }

    // The slot is taken by reference and set to null even when the pool is gone, so a second call
    // on the same slot does nothing and no stale pointer stays behind.
    void ReleaseTemporary(RenderTexture*& texture)
    {
        if (texture != nullptr)
            if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
                pool->ReleaseTempBuffer(texture);
        texture = nullptr;
    }

    // A new screen-sized temporary texture in slot (the previous one goes
    // back first), named, point-filtered, active and cleared; false without one.
    bool BeginCameraDepthTexture(RenderTexture*& slot, DepthBufferFormat depthFormat, RenderTextureFormat colorFormat, const char* name,
                                 const ColorRGBAf& clearColor)
    {
        // The old texture goes back before a new one is asked for; otherwise overwriting the slot
        // would lose the only pointer the camera has to it.
        ReleaseTemporary(slot);
        RenderBufferManager* pool = GetRenderBufferManagerPtr();
        slot = pool != nullptr ? pool->GetTempBuffer(-1, -1, depthFormat, colorFormat, 0, kRTReadWriteDefault) : nullptr;
        if (slot == nullptr)
            return false;
        slot->SetName(name);
        slot->SetFilterMode(kDepthTextureFilterMode);
        // The texture has to be active before the clear, because the clear acts on whatever target
        // is bound. Depth is set to 1 and stencil to 0.
        RenderTexture::SetActive(slot);
        GetGfxDevice().Clear(kGfxClearAll, clearColor, 1.0f, 0);
        return true;
    }

    // Takes one snapshot of the view matrix, projection matrix and position, so that all set-up
    // for a pass works from the same values even if the camera changes later.
    void ExtractCameraRenderingParams(const Camera& camera, CameraRenderingParams& params)
    {
        params.matView = camera.GetWorldToCameraMatrix();
        params.matProj = camera.GetProjectionMatrix();
        params.worldPosition = CameraWorldPosition(camera);
    }

    // std::find returns the end of the array when the renderer is not listed, so comparing with
    // the end turns the search into a yes or no.
    bool RebindsTargetAfterDepthTextures(GfxDeviceRenderer renderer)
    {
        return std::find(std::begin(kRebindTargetRenderers), std::end(kRebindTargetRenderers), renderer) != std::end(kRebindTargetRenderers);
    }
}

// The clear routine every camera clear goes through: scissored to the
// camera's pixels, the flags turned into the device's clear mask.
void ClearCameraTarget(int clearFlags, const ColorRGBAf& color, bool hasSkyboxMaterial, bool colorOnly, const RectInt& rect)
{
    uint32_t mask = 0;
    // With kClearSkybox, a material and a GPU that is not tiled, only depth and stencil are
    // cleared, since the sky will paint the colour. Without a material nothing would paint it, so
    // the colour is cleared too. Flags not named here get a full clear.
    switch (clearFlags)
    {
    case Camera::kClearDepthOnly:
        mask = kClearDepthStencil;
        break;
    case Camera::kClearNothing:
        return;
    case Camera::kClearSkybox:
        // A tiled GPU wants a full clear even where the sky covers the colour.
        mask = hasSkyboxMaterial && !GetGraphicsCaps().hasTiledGPU ? kClearDepthStencil : static_cast<uint32_t>(kGfxClearAll);
        break;
    default:
        mask = kGfxClearAll;
        break;
    }
    // Taking depth and stencil away can leave nothing: kClearDepthOnly together with colorOnly
    // gives a mask of 0, and the test below then returns before any device state is touched.
    if (colorOnly)
        mask &= ~kClearDepthStencil;
    if (mask == 0)
        return;
    PROFILER_AUTO(kClearMarker, nullptr);
    AutoGfxEventMainThread gpuEvent(kClearMarker.name);
    GfxDevice& device = GetGfxDevice();
    // The scissor keeps the clear inside the camera's rectangle, so cameras sharing one target do
    // not wipe each other's areas. It is switched off again afterwards, or later draws would be
    // cut to the same rectangle.
    device.SetScissorRect(rect);
    GraphicsHelper::Clear(mask, color, 1.0f, 0, *g_SharedPassContext);
    device.DisableScissor();
}

// ---------------------------------------------------------------- queries

bool Camera::CalculateUsingHDR() const
{
    // An empty warning list is not enough by itself: the list is also empty when HDR was not
    // requested, so m_HDR has to be tested as well.
    return GetHDRWarnings().empty() && m_State.m_HDR;
}

// Collects each reason why requested HDR cannot be used; more than one can apply at once. The
// pointers refer to string constants, so the caller must not free them. An empty list means either
// that HDR was not requested or that nothing stands in its way.
std::vector<const char*> Camera::GetHDRWarnings() const
{
    std::vector<const char*> warnings;
    if (!m_State.m_HDR)
        return warnings;
    const int path = CalculateRenderingPath();
    // Only the non-deferred paths conflict with multisampling here, because
    // CalculateAntiAliasingForRT gives the deferred ones a single sample anyway.
    if (!IsDeferredPath(path) && GetQualityAntiAliasing() > 1)
        warnings.push_back(kHDRWarningAntiAliasing);
    // IsGfxDevice is asked first so that the query also works before a device exists; a missing
    // device is reported as an unsupported format.
    const GfxDevice* device = IsGfxDevice() ? &GetGfxDevice() : nullptr;
    if (device == nullptr || !GetGraphicsCaps().SupportsRenderTextureFormat(device->GetDefaultHDRRTFormat()))
        warnings.push_back(kHDRWarningFormat);
    // No device of this player has mixed bit-depth render targets.
    if (path == kRenderPathDeferred)
        warnings.push_back(kHDRWarningMixedMRT);
    return warnings;
}

// The filters belong to the render loop, so the reference is good only as long as m_RenderLoop is,
// and m_RenderLoop must not be null.
ImageFilters& Camera::GetImageFilters()
{
    return GetRenderLoopImageFilters(*m_RenderLoop);
}

// Decides whether the camera draws into an intermediate texture instead of straight into its
// target. SetupRender feeds the answer to both the image filters and GetUsesScreenForCompositing.
bool Camera::CalculateNeedsToRenderIntoRT() const
{
    if (IsDeferredPath(CalculateRenderingPath()))
        return true;
    // The filters scripts attached to this camera (RenderManager::AddImageFilter).
    const ImageFilters& filters = GetRenderLoopImageFilters(*m_RenderLoop);
    // Without multisampled targets, filters that run after the opaque objects force an
    // intermediate texture, while final filters alone do not.
    if (!MultisampledTargetsInUse())
        return !filters.GetOpaqueFilters().empty();
    // With multisampled targets either kind of filter is reason enough, but only on devices that
    // can hold a resolved surface beside the multisampled one.
    return GetGraphicsCaps().hasMultiSampleResolvedSurface && (!filters.GetOpaqueFilters().empty() || !filters.GetFinalFilters().empty());
}

// Returns a sample count of 1 where multisampling does not apply. For a camera without a target
// texture and a quality level of 4, on a device with resolved surfaces and no automatic resolve,
// the result is 4; with a level of 0 it is 1.
int Camera::CalculateAntiAliasingForRT() const
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.hasMultiSample || IsDeferredPath(CalculateRenderingPath()))
        return 1;
    // The camera's own target texture takes precedence: its sample count is used and the quality
    // level is ignored.
    if (RenderTexture* target = ResolveTexture(m_State.m_TargetTexture))
        return target->GetAntiAliasing();
    if (!caps.hasMultiSampleResolvedSurface)
        return 1;
    const int quality = GetQualityAntiAliasing();
    return quality > 1 && !caps.hasMultiSampleAutoResolve ? quality : 1;
}

// True means that the camera draws directly onto the screen. SetupRender then asks the filters for
// no target and falls back to the camera's own.
bool Camera::GetUsesScreenForCompositing(bool needsRenderTexture) const
{
    if (needsRenderTexture || HasTargetTexture())
        return false;
    // An invalid first colour handle stands for the back buffer, as in ApplyRenderTexture. A valid
    // one that names another surface means the camera is not drawing to the screen.
    const RenderSurfaceHandle first = m_State.targetColorBuffers[0];
    if (first.IsValid() && IsGfxDevice() && first.object != GetGfxDevice().GetBackBufferColorSurface().object)
        return false;
    // With kClearDepthOnly or kClearNothing the camera builds on the colours already on the
    // screen, so it has to draw there rather than into a separate texture that lacks them.
    return MultisampledTargetsInUse() || m_State.m_ClearFlags == kClearDepthOnly || m_State.m_ClearFlags == kClearNothing;
}

// A near plane that is tilted by the projection rules shadows out, even where the settings would
// allow them. ShouldUseShadows is told whether the vertex path is in use.
bool Camera::CalculateCanDoShadows() const
{
    const bool oblique = HasObliqueNearPlane(GetProjectionMatrix());
    return ShouldUseShadows(CalculateRenderingPath() == kRenderPathVertex) && !oblique;
}

Rectf Camera::GetRenderRectangle() const
{
    RenderTexture* target = m_CurrentTargetTexture;
    // A current target that is neither the camera's own texture nor the source of its first colour
    // buffer is an intermediate one, and the camera fills it from corner to corner: a 640 by 360
    // texture gives (0, 0, 640, 360). In the other cases the camera's own rectangle applies.
    if (target != nullptr && target != ResolveTexture(m_State.m_TargetTexture) && target != m_State.targetBuffersOriginatedFrom[0])
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    return GetCameraRect(false);
}

// The current target can be null when the camera draws to the back buffer. Other types are looked
// up among the render loop's temporary buffers.
RenderTexture* Camera::GetBuiltinRenderTexture(int type)
{
    if (type == kBuiltinRenderTextureCurrentTarget)
        return m_CurrentTargetTexture;
    return GetRenderLoopTempBuffer(m_RenderLoop, type);
}

// Created on first use and then kept by the camera. CleanupAfterRendering empties the cache but
// does not destroy it, so references stay usable between renders.
ShadowMapCache& Camera::GetShadowMapCache()
{
    if (m_ShadowMapCache == nullptr)
        m_ShadowMapCache = CreateShadowMapCache();
    return *m_ShadowMapCache;
}

// ---------------------------------------------------------------- render

void Camera::Render(CullResults& results, ShaderPassContext& passContext, int renderFlags)
{
    // Null parameters make the full version read the matrices itself, after the pre-render scripts
    // have run.
    Render(results, passContext, nullptr, renderFlags);
}

void Camera::Render(CullResults& results, ShaderPassContext& passContext, const CameraRenderingParams* params, int renderFlags)
{
    // This return and the next come before any state is changed, so neither needs the cleanup at
    // the end.
    if (!IsValidToRender() || !results.isValid)
        return;
    // Scripts run in the middle of a render and may call Render on the same camera again. A nested
    // run would overwrite the current target and the depth texture slots the outer one still uses,
    // so it is refused with a warning.
    if (m_IsRendering)
    {
        DebugStringToFile(kRecursiveRenderWarning, 0, __FILE__, __LINE__, kScriptingWarning, GetInstanceID());
        return;
    }
    GfxDevice& device = GetGfxDevice();
    // A render requested outside a frame opens one; inside a frame BeginFrame must not be called a
    // second time.
    if (!device.IsInsideFrame())
        device.BeginFrame();
    m_IsRendering = true;
    GetRenderManager().SetCurrentCamera(this);

    RenderCallbacks::Get().beforeCameraRender.Invoke(*this);

    // Explicit shader replacement leaves out the script callbacks: these here, the post-render
    // ones in DoRender and the GUI layer further down.
    if ((renderFlags & kRenderFlagExplicitShaderReplace) == 0)
    {
        RendererScene& scene = GetRendererScene();
        // The cull results already exist at this point, so the set of renderers is locked while
        // scripts run. The lock covers both callbacks and has to be lifted after them.
        scene.SetPreventAddRemoveRenderer(true);
        SendMessage(kPreRender);
        RaiseCameraScriptEvent(*this, kCameraScriptPreRender);
        scene.SetPreventAddRemoveRenderer(false);
    }

    SharedRendererScene* shared = results.GetOrCreateSharedRendererScene();
    CameraRenderingParams extracted;
    // The matrices are read after the pre-render callbacks, so a script that moves the camera
    // there still affects this frame. The local stays alive to the end of the function, which
    // keeps the pointer valid.
    if (params == nullptr)
    {
        ExtractCameraRenderingParams(*this, extracted);
        params = &extracted;
    }
    const bool singlePassStereo = (renderFlags & kRenderFlagSinglePassStereo) != 0;
    // The depth textures come before the main set-up because each of them binds its own target and
    // calls SetupRender for itself. The call that follows puts the camera's target back for the
    // main pass.
    UpdateDepthTextures(results, *shared, singlePassStereo);
    // Preparing the image filters is requested here and not by the depth passes, which call
    // SetupRender with flags of 0.
    SetupRender(passContext, *params, renderFlags | kRenderFlagPrepareImageFilters);
    DoRender(results, *shared, renderFlags, nullptr, nullptr);

    // Worked out once and kept, so both blocks below agree even if a callback between them enables
    // or disables the camera.
    const bool postRender = (renderFlags & kRenderFlagStandalone) != 0 || GetEnabled();
    if (postRender)
    {
        BeginSinglePassStereo(singlePassStereo);
        // Halos, flares and the render-object callbacks are left out when the scene was drawn with
        // a replacement shader.
        if (results.shaderReplaceData.replacementShader == nullptr)
            DoRenderPostLayers(results, passContext, singlePassStereo);
        RenderImageFilters(*m_RenderLoop, ResolveTexture(m_State.m_TargetTexture), false);
        EndSinglePassStereo(singlePassStereo);
    }

    // The filters have finished with the intermediate target, so the current target goes back to
    // the camera's own before the GUI layer and the last event run.
    m_CurrentTargetTexture = ResolveTexture(m_State.m_TargetTexture);
    // Lowered before the GUI layer and the last event, so a Render call on this camera from there
    // is accepted again.
    m_IsRendering = false;

    if (postRender)
    {
        if ((renderFlags & kRenderFlagExplicitShaderReplace) == 0)
            DoRenderGUILayer();
        RaiseCameraEvent(*this, kCameraEventAfterEverything);
    }

    // The fence is synced before the cleanup, which still walks the active lights in these
    // results.
    SyncFenceCullResults(results);
    CleanupAfterRendering(&results);
}

// Draws the scene with the target and matrices already in place, so SetupRender has to come first.
// A custom function takes the place of the standard render loop, while the loop context, the
// stereo section and the post-render callbacks stay the same.
void Camera::DoRender(CullResults& results, const SharedRendererScene& scene, int renderFlags, CustomRenderFunction* function,
                      RenderNodeQueue* queue)
{
    if (!IsValidToRender())
        return;
    PROFILER_AUTO(kDrawingMarker, this);
    AutoGfxEventMainThread gpuEvent(kDrawingMarker.name);
    const bool singlePassStereo = (renderFlags & kRenderFlagSinglePassStereo) != 0;
    InitializeRenderLoopContext(this, scene, m_RenderLoop);
    BeginSinglePassStereo(singlePassStereo);
    // Without a queue of its own the custom function gets the scene's. The cast is needed because
    // the scene is const here while the function takes a queue it may change.
    if (function != nullptr)
        function(*this, *m_RenderLoop, queue != nullptr ? *queue : const_cast<RenderNodeQueue&>(scene.queue));
    else
        DoRenderLoop(*m_RenderLoop, static_cast<::RenderingPath>(results.sceneCullParameters.renderPath), results, GetShadowMapCache(), false);
    if ((renderFlags & kRenderFlagExplicitShaderReplace) == 0)
    {
        SendMessage(kPostRender);
        RaiseCameraScriptEvent(*this, kCameraScriptPostRender);
    }
    EndSinglePassStereo(singlePassStereo);
    // Resets the backface mode, so that a setting left by the last objects drawn does not reach
    // whatever is rendered next.
    GetGfxDevice().SetBackfaceMode(false);
    Shader::HandleShadersWithErrors();
}

// For callers without ready-made parameters: the depth passes and the render loops' set-up hook.
// The matrices are read at the time of the call.
void Camera::SetupRender(ShaderPassContext& passContext, int renderFlags)
{
    CameraRenderingParams params;
    ExtractCameraRenderingParams(*this, params);
    SetupRender(passContext, params, renderFlags);
}

void Camera::SetupRender(ShaderPassContext& passContext, const CameraRenderingParams& params, int renderFlags)
{
    const CameraShaderNames& names = GetCameraShaderNames();
    // The result is stored in the state because the filters below must be prepared with the same
    // answer as the keyword.
    m_State.usingHDR = CalculateUsingHDR();
    // Both keywords are set in either direction. The pass context is shared between cameras, so
    // one that is not disabled here would carry over from the camera before.
    if (m_State.usingHDR)
        passContext.keywords.Enable(names.hdr);
    else
        passContext.keywords.Disable(names.hdr);
    if (!IsLinearColorSpace())
        passContext.keywords.Enable(names.colorSpaceGamma);
    else
        passContext.keywords.Disable(names.colorSpaceGamma);

    const bool needsRenderTexture = CalculateNeedsToRenderIntoRT();
    ImageFilters& filters = GetImageFilters();
    if ((renderFlags & kRenderFlagPrepareImageFilters) != 0)
        filters.Prepare(needsRenderTexture, m_State.usingHDR, CalculateAntiAliasingForRT());
    // Null means that no target has been chosen yet; the fallback below relies on it whenever the
    // screen is used or the filters have no target to offer.
    m_CurrentTargetTexture = nullptr;
    if (!GetUsesScreenForCompositing(needsRenderTexture))
    {
        if ((renderFlags & kRenderFlagSetRenderTargetFinal) != 0)
            m_CurrentTargetTexture = filters.GetTargetFinal();
        else
        {
            m_CurrentTargetTexture = filters.GetTargetBeforeOpaque();
            // A target whose contents survive the clear starts from what
            // the camera's own target texture holds.
            RenderTexture* own = ResolveTexture(m_State.m_TargetTexture);
            // For example, a camera with its own target texture, kClearDepthOnly and an opaque
            // filter draws into an intermediate texture. Without the copy, the old picture would
            // be missing behind the new objects.
            if (m_CurrentTargetTexture != nullptr && own != nullptr &&
                (m_State.m_ClearFlags == kClearDepthOnly || m_State.m_ClearFlags == kClearNothing) &&
                (renderFlags & kRenderFlagDontCopyTargetTexture) == 0)
                ImageFilters::Blit(passContext, own, m_CurrentTargetTexture);
        }
    }
    if (m_CurrentTargetTexture == nullptr)
        m_CurrentTargetTexture = ResolveTexture(m_State.m_TargetTexture);

    GfxDevice& device = GetGfxDevice();
    // Without this flag the bound target and viewport stay as they are. The depth passes depend on
    // that, since they have just made their own texture active.
    if ((renderFlags & kRenderFlagSetRenderTarget) != 0)
    {
        // The texture must exist on the device before ApplyRenderTexture asks it for its surfaces.
        EnsureRenderTextureIsCreated(m_CurrentTargetTexture);
        // This has to come before the viewport: it can replace m_CurrentTargetTexture, which
        // GetRenderRectangle reads, and it tells the device not to set a viewport of its own.
        const bool backBuffer = ApplyRenderTexture();
        device.SetViewport(RectfToRectInt(backBuffer ? GetCameraRect(false) : GetRenderRectangle()));
    }
    SetWorldViewAndProjection(device, nullptr, &params.matView, &params.matProj);
    SetCameraShaderProps(*this, params);
    if (const BillboardBatchManager* billboards = BillboardBatchManager::Get())
    {
        const QualitySettings* quality = GetQualitySettingsPtr();
        billboards->SetBillboardShaderProps(passContext.keywords, device.GetBuiltinParamValues(),
                                            quality != nullptr && quality->GetCurrent().billboardsFaceCameraPosition, params.matView,
                                            params.worldPosition);
    }
}

// Binds the current target and returns true if its first colour surface is the back buffer. A
// chosen texture gives one colour and one depth surface; otherwise the buffers set on the camera
// are bound, which may be several.
bool Camera::ApplyRenderTexture()
{
    RenderSurfaceHandle colors[kMaxColorBuffers];
    RenderSurfaceHandle depth;
    RenderTexture* textures[kMaxColorBuffers] = {};
    int count = 1;
    if (m_CurrentTargetTexture != nullptr)
    {
        colors[0] = m_CurrentTargetTexture->GetColorSurfaceHandle();
        depth = m_CurrentTargetTexture->GetDepthSurfaceHandle();
        textures[0] = m_CurrentTargetTexture;
    }
    else
    {
        count = m_State.targetColorBufferCount;
        for (int i = 0; i < count; i++)
        {
            colors[i] = m_State.targetColorBuffers[i];
            textures[i] = m_State.targetBuffersOriginatedFrom[i];
        }
        depth = m_State.targetDepthBuffer;
        // The texture behind the first buffer becomes the current target, so that later queries
        // see what is really bound. It is null when the buffer does not come from a texture.
        m_CurrentTargetTexture = textures[0];
    }
    GfxDevice& device = GetGfxDevice();
    // Colour and depth fall back to the back buffer separately, so a camera may combine its own
    // colour surface with the screen's depth.
    if (!colors[0].IsValid())
        colors[0] = device.GetBackBufferColorSurface();
    if (!depth.IsValid())
        depth = device.GetBackBufferDepthSurface();
    RenderTexture::SetActive(count, colors, depth, textures, 0, -1, 0, RenderTexture::kFlagDontSetViewport);
    return colors[0].object == device.GetBackBufferColorSurface().object;
}

// Halos and flares are drawn before the render-object callbacks, so whatever scripts draw there
// lands on top of them.
void Camera::DoRenderPostLayers(CullResults& results, ShaderPassContext& passContext, bool singlePassStereo)
{
    (void)singlePassStereo;
    RenderHaloAndLensFlare(&results, passContext);
    GetRenderManager().InvokeOnRenderObjectCallbacks();
}

// Halos need nothing on the camera, but flares are drawn only if its game object carries an
// enabled FlareLayer.
void Camera::RenderHaloAndLensFlare(const CullResults* results, ShaderPassContext& passContext)
{
    const Matrix4x4f& view = GetWorldToCameraMatrixRef();
    if (HaloManager* halos = GetHaloManager())
        halos->RenderHalos(results, passContext, view);
    GameObject* gameObject = GetGameObjectPtr();
    FlareLayer* flareLayer = gameObject != nullptr ? gameObject->QueryComponent<FlareLayer>() : nullptr;
    if (flareLayer != nullptr && flareLayer->GetEnabled())
        GetFlareManager().RenderFlares(view);
}

void Camera::DoRenderGUILayer()
{
    GameObject* gameObject = GetGameObjectPtr();
    GUILayer* layer = gameObject != nullptr ? gameObject->QueryComponent<GUILayer>() : nullptr;
    if (layer != nullptr && layer->GetEnabled())
        layer->RenderGUILayer();
}

// First half of raising an event: the command buffers are flattened into the queue.
// InvokeRenderEventCB must then be given the same event and queue.
void Camera::PrepareRenderEventCB(int event, ShaderPassContext& passContext, RenderNodeQueue& queue)
{
    m_RenderEvents->FlattenCommandBuffers(event, passContext, queue, kProfilerBlocksForRenderCameraEvents, GetInstanceID());
}

void Camera::InvokeRenderEventCB(int event, ShaderPassContext& passContext, RenderNodeQueue& queue)
{
    m_RenderEvents->ExecuteCommandBuffers(event, passContext, queue, kProfilerBlocksForRenderCameraEvents, GetInstanceID());
}

void Camera::RaiseRenderEvent(int event, ShaderPassContext& passContext)
{
    // Most of the work is avoided for events without command buffers: no queue is built for them.
    if (m_RenderEvents->GetCommandBuffers(event).empty())
        return;
    // One queue serves both calls and must outlive the second; its temporary memory is gone when
    // the function returns.
    RenderNodeQueue queue(kMemTempAlloc);
    PrepareRenderEventCB(event, passContext, queue);
    InvokeRenderEventCB(event, passContext, queue);
}

// The results may be null, in which case the lights' render events are left alone and only the
// camera's own data is cleaned up.
void Camera::CleanupAfterRendering(CullResults* results)
{
    if (results != nullptr)
        for (const ActiveLight& light : results->activeLights.lights)
            if (light.light != nullptr)
                light.light->GetLightData().GetRenderEvents().Cleanup();
    m_RenderEvents->Cleanup();
    CleanupAfterRenderLoop(*m_RenderLoop);
    CleanupDepthTextures();
    // Stereo cameras keep their cached shadow maps past this point; for the others the cache is
    // emptied after every render.
    if (!GetStereoEnabled() && m_ShadowMapCache != nullptr)
        ClearShadowMapCache(m_ShadowMapCache);
}

// ---------------------------------------------------------------- depth textures

void Camera::UpdateDepthTextures(CullResults& results, const SharedRendererScene& scene, bool singlePassStereo)
{
    const CameraShaderNames& names = GetCameraShaderNames();
    ShaderPassContext& passContext = *g_SharedPassContext;
    // Switched off first, so that each early return leaves the keyword off unless this camera has
    // turned it on itself.
    passContext.keywords.Disable(names.softParticles);
    const QualitySettings* quality = GetQualitySettingsPtr();
    const bool softParticles = !GetOrthographic() && quality != nullptr && quality->GetCurrent().softParticles;
    const int path = CalculateRenderingPath();
    const bool deferred = IsDeferredPath(path);
    // No device of this player renders depth in a deferred pass.
    const bool deferredDepth = false;

    // The bits are added and removed on a local copy; the mode that was requested on the camera
    // stays as it was set.
    uint32_t mode = m_State.depthTextureMode;
    // On the deferred paths the keyword does not wait for the checks below, which can return
    // before the second place that enables it.
    if (softParticles && deferred)
        passContext.keywords.Enable(names.softParticles);
    if (deferred && !deferredDepth)
        mode |= kDepthTexDepthBit;
    if (!deferred)
    {
        const GraphicsSettings* graphics = GetGraphicsSettingsPtr();
        const bool cascades = graphics != nullptr &&
                              const_cast<GraphicsSettings*>(graphics)->GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps;
        const bool screenSpaceShadows = graphics != nullptr &&
                                        graphics->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Mode != kBuiltinShaderModeDisabled;
        // Screen-space shadows are worked out from the camera's depth, so a forward camera that
        // requested no texture still gets one here. A mode of 0 becomes kDepthTexDepthBit when one
        // directional light has shadows in view and every other condition holds.
        if (cascades && results.shaderReplaceData.replacementShader == nullptr && screenSpaceShadows &&
            HasShadowedDirectionalLight(results.activeLights) && CalculateCanDoShadows())
            mode |= kDepthTexDepthBit;
    }
    if (deferred && deferredDepth)
        mode &= ~kDepthTexDepthBit;
    // The separate depth and normals texture is not drawn on the deferred paths, even if a script
    // asked for it.
    if (deferred)
        mode &= ~kDepthTexDepthNormalsBit;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if ((mode & (kDepthTexDepthBit | kDepthTexDepthNormalsBit)) == 0 || !caps.supportsDepthTexture || !caps.supportsRenderTextures ||
        !IsValidToRender())
        return;
    // On the forward path soft particles use a depth texture but do not cause one to be made: the
    // keyword goes on only if something else has set the depth bit.
    if (softParticles && (mode & kDepthTexDepthBit) != 0)
        passContext.keywords.Enable(names.softParticles);
    bool rendered = false;
    if ((mode & kDepthTexDepthBit) != 0)
    {
        RenderDepthTexture(results, scene, passContext, singlePassStereo);
        rendered = true;
    }
    if ((mode & kDepthTexDepthNormalsBit) != 0)
    {
        RenderDepthNormalsTexture(results, scene, passContext, singlePassStereo);
        rendered = true;
    }
    // On the listed renderers the camera's target is bound again after the depth passes;
    // m_CurrentTargetTexture was last set by the SetupRender call inside them.
    if (rendered && RebindsTargetAfterDepthTextures(GetGfxDevice().GetRenderer()))
        RenderTexture::SetActive(m_CurrentTargetTexture);
}

void Camera::RenderDepthTexture(CullResults& results, const SharedRendererScene& scene, ShaderPassContext& passContext,
                                bool singlePassStereo)
{
    PROFILER_AUTO(kUpdateDepthTextureMarker, this);
    AutoGfxEventMainThread gpuEvent(kUpdateDepthTextureMarker.name);
    AutoGPUSection section(kGPUSectionDepthTextures);
    // White matches the cleared depth of 1, so pixels that no object covers read as being at the
    // far plane.
    if (!BeginCameraDepthTexture(m_DepthTexture, RenderTexture::kDepth24, kDepthTextureFormat, "Camera DepthTexture", ColorRGBAf(1, 1, 1, 1)))
        return;
    // Flags of 0 give the matrices and shader values without binding the camera's target, so the
    // depth texture made active just above stays bound.
    SetupRender(passContext, 0);
    BeginSinglePassStereo(singlePassStereo);
    // The occlusion mesh goes before the scene, because it can only save work on things drawn
    // after it.
    if (IVRDevice* vr = GetIVRDevice())
        vr->RenderOcclusionMesh();
    RaiseCameraEvent(*this, kCameraEventBeforeDepthTexture);
    RenderSceneDepthPass(scene, results.shaderReplaceData, false, passContext);
    EndSinglePassStereo(singlePassStereo);
    GetGfxDevice().SetBackfaceMode(false);
    const CameraShaderNames& names = GetCameraShaderNames();
    // Both names get the new texture before the event below, so command buffers attached to it can
    // already sample the finished depth.
    passContext.properties.SetTexture(names.cameraDepthTexture, m_DepthTexture);
    passContext.properties.SetTexture(names.lastCameraDepthTexture, m_DepthTexture);
    RaiseCameraEvent(*this, kCameraEventAfterDepthTexture);
}

void Camera::RenderDepthNormalsTexture(CullResults& results, const SharedRendererScene& scene, ShaderPassContext& passContext,
                                       bool singlePassStereo)
{
    (void)results;
    (void)singlePassStereo;
    PROFILER_AUTO(kUpdateDepthNormalsTextureMarker, this);
    AutoGfxEventMainThread gpuEvent(kUpdateDepthNormalsTextureMarker.name);
    AutoGPUSection section(kGPUSectionDepthTextures);
    const GraphicsSettings* graphics = GetGraphicsSettingsPtr();
    Shader* shader = graphics != nullptr ? dynamic_pptr_cast<Shader*>(InstanceIDToObject(
                                                graphics->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader.GetInstanceID()))
                                         : nullptr;
    // Checked before a texture is taken from the pool, so a missing shader costs nothing and
    // leaves the shader properties unchanged.
    if (shader == nullptr)
        return;
    const PlayerSettings* player = GetPlayerSettingsPtr();
    // The project setting can lower this pass to 16 bits of depth; without player settings it gets
    // 24, as RenderDepthTexture does.
    const DepthBufferFormat depth = player != nullptr && player->uiUse16BitDepthBuffer ? RenderTexture::kDepth16 : RenderTexture::kDepth24;
    if (!BeginCameraDepthTexture(m_DepthNormalsTexture, depth, kDepthNormalsTextureFormat, "Camera DepthNormalsTexture",
                                 ColorRGBAf(0.5f, 0.5f, 1, 1)))
        return;
    SetupRender(passContext, 0);
    RaiseCameraEvent(*this, kCameraEventBeforeDepthNormalsTexture);
    // Each object is drawn with the subshader whose RenderType tag matches its own; objects
    // without a match are left out of the texture.
    RenderSceneShaderReplacement(scene, shader, "RenderType", passContext);
    const CameraShaderNames& names = GetCameraShaderNames();
    passContext.properties.SetTexture(names.cameraDepthNormalsTexture, m_DepthNormalsTexture);
    passContext.properties.SetTexture(names.lastCameraDepthNormalsTexture, m_DepthNormalsTexture);
    RaiseCameraEvent(*this, kCameraEventAfterDepthNormalsTexture);
}

// Called at the end of a render, because the main pass and the filters may sample these textures
// until then. The slots become null, so calling it again is harmless.
void Camera::CleanupDepthTextures()
{
    ReleaseTemporary(m_DepthTexture);
    ReleaseTemporary(m_DepthNormalsTexture);
}

// ---------------------------------------------------------------- clears and the sky

Material* Camera::GetSkyboxMaterial() const
{
    // An enabled Skybox component with a material wins. If the component is missing, disabled or
    // has no material, the scene's render settings decide, and the result can still be null.
    const GameObject* gameObject = GetGameObjectPtr();
    if (gameObject != nullptr)
        if (const Skybox* skybox = gameObject->QueryComponent<Skybox>())
            if (skybox->GetEnabled())
                if (Material* material = skybox->GetMaterial())
                    return material;
    const RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? dynamic_pptr_cast<Material*>(InstanceIDToObject(settings->GetSkyboxMaterial().GetInstanceID())) : nullptr;
}

void Camera::Clear()
{
    ClearCameraTarget(static_cast<int>(m_State.m_ClearFlags), m_State.m_BackGroundColor, GetSkyboxMaterial() != nullptr, false,
                      RectfToRectInt(GetRenderRectangle()));
    // The sky follows the clear, which would otherwise wipe it out. RenderSkybox checks for itself
    // whether this camera shows a sky, so the call needs no condition.
    RenderSkybox();
}

// For callers that draw the sky at a later point. colorOnly leaves depth and stencil as they are.
void Camera::ClearNoSkybox(bool colorOnly)
{
    const bool hasSkybox = GetSkyboxMaterial() != nullptr;
    ColorRGBAf color = m_State.m_BackGroundColor;
    // Where a sky will follow, the colour is cleared to transparent black instead of the
    // background. Otherwise the background is converted in linear colour space: a channel of 0.5
    // becomes about 0.21.
    if (m_State.m_ClearFlags == kClearSkybox && hasSkybox)
        color = ColorRGBAf(0, 0, 0, 0);
    else if (IsLinearColorSpace())
        color = GammaToLinearSpace(color);
    ClearCameraTarget(static_cast<int>(m_State.m_ClearFlags), color, hasSkybox, colorOnly, RectfToRectInt(GetRenderRectangle()));
}

void Camera::RenderSkybox()
{
    if (m_State.m_ClearFlags != kClearSkybox)
        return;
    Material* material = GetSkyboxMaterial();
    if (material == nullptr)
        return;
    // Both events are raised only when a sky is really drawn; with other clear flags or no
    // material, command buffers attached to them do not run.
    RaiseCameraEvent(*this, kCameraEventBeforeSkybox);
    Skybox::RenderSkybox(material, *this);
    RaiseCameraEvent(*this, kCameraEventAfterSkybox);
}

// Draws the camera's sky into whatever target is bound. Unlike Camera::RenderSkybox it ignores the
// clear flags and raises no events.
void ClearWithSkybox(bool clearDepth, Camera* camera)
{
    if (camera == nullptr)
        return;
    Material* material = camera->GetSkyboxMaterial();
    if (material == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f projection;
    camera->GetSkyboxProjectionMatrix(camera->GetNear(), projection);
    const Matrix4x4f view = camera->GetWorldToCameraMatrix();
    // These matrices replace the current ones and are not put back, so a caller that goes on
    // drawing the scene has to set its own again.
    SetWorldViewAndProjection(device, nullptr, &view, &projection);
    SetClippingPlaneShaderProps(device);
    // The clear comes before the sky is drawn and sets no scissor, so it is not limited to the
    // camera's rectangle.
    if (clearDepth)
        GraphicsHelper::Clear(kClearDepthStencil, ColorRGBAf(0, 0, 0, 0), 1.0f, 0, *g_SharedPassContext);
    Skybox::RenderSkybox(material, *camera);
}

// ---------------------------------------------------------------- the loops' hooks

namespace
{
    void StepRenderSkybox(Camera& camera) { camera.RenderSkybox(); }
    // Passing false means that depth and stencil are cleared along with the colour, as far as the
    // clear flags allow.
    void StepClearNoSkybox(Camera& camera) { camera.ClearNoSkybox(false); }
    bool StepCalculateCanDoShadows(Camera& camera) { return camera.CalculateCanDoShadows(); }
    void StepSetupRender(Camera& camera, ShaderPassContext& passContext, int renderFlags) { camera.SetupRender(passContext, renderFlags); }
    bool StepCalculateNeedsToRenderIntoRT(Camera& camera) { return camera.CalculateNeedsToRenderIntoRT(); }
    bool StepGetUsesScreenForCompositing(Camera& camera, bool needsRT) { return camera.GetUsesScreenForCompositing(needsRT); }
    // Does both halves of an event with the queue supplied by the loop, where
    // Camera::RaiseRenderEvent would build a temporary one.
    void StepRaiseCameraEvent(Camera& camera, int event, RenderNodeQueue& queue)
    {
        camera.PrepareRenderEventCB(event, *g_SharedPassContext, queue);
        camera.InvokeRenderEventCB(event, *g_SharedPassContext, queue);
    }
    // The pointer comes by value, so the caller's copy is not reset as it is in ReleaseTemporary
    // and must not be used afterwards. Without a pool nothing happens.
    void StepReleaseTempBuffer(RenderTexture* texture)
    {
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->ReleaseTempBuffer(texture);
    }
}

// Has to run before a render loop uses the hooks. A new hook needs a field in
// RenderLoopCameraSteps, a Step function above and an assignment here.
void InstallCameraRenderLoopSteps()
{
    RenderLoopCameraSteps steps;
    steps.renderSkybox = &StepRenderSkybox;
    steps.clearNoSkybox = &StepClearNoSkybox;
    steps.calculateCanDoShadows = &StepCalculateCanDoShadows;
    steps.setupRender = &StepSetupRender;
    steps.calculateNeedsToRenderIntoRT = &StepCalculateNeedsToRenderIntoRT;
    steps.getUsesScreenForCompositing = &StepGetUsesScreenForCompositing;
    steps.raiseCameraEvent = &StepRaiseCameraEvent;
    steps.releaseTempBuffer = &StepReleaseTempBuffer;
    SetRenderLoopCameraSteps(steps);
}
