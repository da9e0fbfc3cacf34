// Renders a camera makes on request: now (a script's render, with or without
// a replacement shader), into the faces of a cube map, and per eye through
// the VR device. Each wraps culling and Camera::Render and puts back the
// global rendering state it disturbs.
#include "Runtime/Camera/CameraStandaloneRender.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The name inside each marker also labels the GPU event, so the CPU and GPU captures show the
    // same text.
    const ProfilerInformation kCameraRenderMarker("Camera.Render");
    const ProfilerInformation kRenderToCubemapMarker("Camera.RenderToCubemap");
    // Compared with the camera type in StandaloneRender, where a match skips the
    // beforeStandaloneCameraRender callback.
    enum { kCameraTypeVR = 4 };
    enum { kCubemapDimension = 4 };
    enum { kTextureFormatRGB24 = 3, kTextureFormatARGB32 = 5 };
    enum { kDepthBuffer24 = 2 };
    enum { kStoredColorSpaceLinear = 1 };
    // SetActive flags: no viewport, no colour restore.
    enum { kCubemapFaceActivateFlags = 12 };

    // Built on the first call and not at program start, so it does not depend on the order in
    // which static objects are initialised across files.
    const Prismel::FastPropertyName& DepthTextureName()
    {
        static const Prismel::FastPropertyName s_Name("_CameraDepthTexture");
        return s_Name;
    }
    const Prismel::FastPropertyName& DepthNormalsTextureName()
    {
        static const Prismel::FastPropertyName s_Name("_CameraDepthNormalsTexture");
        return s_Name;
    }

    // Returns false and leaves out untouched when the sheet lacks the property. StoreRenderState
    // keeps that result beside the value, so an unfilled property is never written back.
    bool ReadTextureProperty(const ShaderPropertySheet& sheet, Prismel::FastPropertyName name, ShaderPropertySheet::TextureProperty& out)
    {
        const int offset = sheet.FindPropertyOffset(name, ShaderPropertySheet::kPropertyTexture);
        if (offset < 0)
            return false;
        out = sheet.GetTextureAt(offset);
        return true;
    }

    // A snapshot of the camera's matrices and position as they are now; RenderStereo takes it once
    // the eye's matrices are in place.
    CameraRenderingParams ExtractParams(const Camera& camera)
    {
        CameraRenderingParams params;
        params.matView = camera.GetWorldToCameraMatrix();
        params.matProj = camera.GetProjectionMatrix();
        params.worldPosition = CameraWorldPosition(camera);
        return params;
    }
}

AutoGfxDeviceBeginEndFrame::AutoGfxDeviceBeginEndFrame()
{
    GfxDevice& device = GetGfxDevice();
    // Inside a frame that is already open nothing is begun and the members keep their initial
    // values, so a nested render cannot end its caller's frame.
    if (!device.IsInsideFrame())
    {
        device.BeginFrame();
        m_Success = device.IsValidState();
        // Set even when the device state turns out invalid, because BeginFrame was called and
        // still needs its EndFrame.
        m_Began = true;
    }
}

AutoGfxDeviceBeginEndFrame::~AutoGfxDeviceBeginEndFrame()
{
    // Covers the early returns. After an explicit End this does nothing, because m_Began is
    // already false.
    End();
}

void AutoGfxDeviceBeginEndFrame::End()
{
    if (!m_Began)
        return;
    GetGfxDevice().EndFrame();
    // Makes a second End harmless, so each BeginFrame here gets one EndFrame.
    m_Began = false;
}

// Call this before changing the current camera, the active target or the device matrices, since it
// records whatever is set at that moment. RestoreRenderState is its counterpart.
void StoreRenderState(CameraRenderOldState& state, ShaderPassContext& passContext)
{
    GfxDevice& device = GetGfxDevice();
    state.viewport = device.GetViewport();
    state.scissorRect = device.GetScissorRect();
    state.scissorEnabled = device.IsScissorEnabled();
    state.sRGBWrite = device.GetSRGBWrite();
    state.worldMatrix = device.GetWorldMatrix();
    state.viewMatrix = device.GetViewMatrix();
    state.projectionMatrix = device.GetProjectionMatrix();
    // Target and camera are held by reference and not by raw pointer, since scripts run during a
    // render and may destroy either; the restore looks them up again by instance ID.
    state.activeRenderTexture = PPtr<RenderTexture>(RenderTexture::GetActive(0));
    state.camera = PPtr<Camera>(GetRenderManager().GetCurrentCamera());
    state.hasDepthTexture = ReadTextureProperty(passContext.properties, DepthTextureName(), state.depthTexture);
    state.hasDepthNormalsTexture = ReadTextureProperty(passContext.properties, DepthNormalsTextureName(), state.depthNormalsTexture);
}

// Order matters: the camera's SetupRender and the target switch come first because they may set
// device state themselves, and the stored values are then written over the result.
void RestoreRenderState(CameraRenderOldState& state, ShaderPassContext& passContext)
{
    Camera* camera = dynamic_pptr_cast<Camera*>(InstanceIDToObject(state.camera.GetInstanceID()));
    GetRenderManager().SetCurrentCamera(camera);
    // Null when no camera was current at the time of the store or when that camera has since been
    // destroyed; the device state below is restored all the same.
    if (camera != nullptr)
        camera->SetupRender(passContext, 0);
    RenderTexture::SetActive(dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(state.activeRenderTexture.GetInstanceID())));
    GfxDevice& device = GetGfxDevice();
    device.SetSRGBWrite(state.sRGBWrite);
    // Has to follow SetActive, which by default sets the viewport for the target it activates.
    device.SetViewport(state.viewport);
    if (state.scissorEnabled)
        device.SetScissorRect(state.scissorRect);
    else
        device.DisableScissor();
    device.SetProjectionMatrix(state.projectionMatrix);
    device.SetViewMatrix(state.viewMatrix);
    device.SetWorldMatrix(state.worldMatrix);
    // Comes after the three matrices so that the clipping plane properties are set against the
    // restored ones.
    SetClippingPlaneShaderProps(device);
    // The flag is false when the sheet had no such property at store time, and then there is no
    // stored value to write.
    if (state.hasDepthTexture)
        passContext.properties.SetTextureProperty(DepthTextureName(), state.depthTexture);
    if (state.hasDepthNormalsTexture)
        passContext.properties.SetTextureProperty(DepthNormalsTextureName(), state.depthNormalsTexture);
}

// Makes this camera current and applies its state and target without culling or drawing. Nothing
// is saved, so the setup stays in force after the call.
void Camera::StandaloneSetup(ShaderPassContext& passContext)
{
    GetRenderManager().SetCurrentCamera(this);
    SetupRender(passContext, kRenderFlagStandalone | kRenderFlagSetRenderTarget);
}

void Camera::StandaloneRender(int renderFlags, Shader* replacementShader, const KorviStr& replacementTag)
{
    PROFILER_AUTO(kCameraRenderMarker, this);
    AutoGfxEventMainThread gpuEvent(kCameraRenderMarker.name);
    // Leaves before any global state is touched, so there is nothing to restore.
    if (g_SharedPassContext == nullptr)
        return;
    ShaderPassContext& passContext = *g_SharedPassContext;
    GetRenderManager().UpdateAllRenderers();
    if (m_State.cameraType != kCameraTypeVR)
        RenderCallbacks::Get().beforeStandaloneCameraRender.Invoke(*this);
    CameraRenderOldState state;
    // A caller that passes kRenderFlagDontRestoreRenderState keeps this camera's state in force
    // afterwards; the store is then skipped together with the restore.
    const bool restore = (renderFlags & kRenderFlagDontRestoreRenderState) == 0;
    if (restore)
        StoreRenderState(state, passContext);
    GetRenderManager().SetCurrentCamera(this);
    WindowSizeHasChanged();
    CullResults results;
    // Culling happens before the frame is begun. The replacement shader and tag go into the cull,
    // so the results already reflect them.
    StandaloneCull(replacementShader, replacementTag, results);
    AutoGfxDeviceBeginEndFrame frame;
    if (frame.GetSuccess())
    {
        UpdateVelocity();
        // kRenderFlagStandalone is added in both cases. A replacement shader also adds
        // kRenderFlagExplicitShaderReplace, which keeps the script messages from being sent.
        const int flags = renderFlags | (replacementShader != nullptr ? kRenderFlagStandalone | kRenderFlagExplicitShaderReplace : kRenderFlagStandalone);
        Render(results, passContext, flags);
        // Must wait until Render has returned, since the culled results may still refer to the
        // intermediate renderers.
        ClearIntermediateRenderers(0);
        // Done while the frame is still open, because the restore makes device calls of its own.
        if (restore)
            RestoreRenderState(state, passContext);
    }
    frame.End();
}

bool Camera::StandaloneRenderToCubemap(Texture* texture, int faceMask, SceneNodeFilter nodeFilter, void* filterUserData)
{
    PROFILER_AUTO(kRenderToCubemapMarker, this);
    AutoGfxEventMainThread gpuEvent(kRenderToCubemapMarker.name);
    // At most one of the two paths applies from here on: a Cubemap is filled by reading pixels
    // back, a cube render texture by a blit into each face.
    Cubemap* cubemap = dynamic_cast<Cubemap*>(texture);
    RenderTexture* renderTexture = dynamic_cast<RenderTexture*>(texture);
    if (cubemap == nullptr && renderTexture == nullptr)
    {
        ErrorStringObject("A valid Cubemap texture or render texture must be provided", this);
        return false;
    }
    RenderTextureFormat format = 0;
    if (renderTexture != nullptr)
    {
        if (renderTexture->GetDimension() != kCubemapDimension)
        {
            ErrorStringObject("Render texture must be a cubemap", this);
            return false;
        }
        format = renderTexture->GetColorFormat();
    }
    else
    {
        // The faces are written into the texture's CPU-side image and uploaded at the end, which
        // needs that image to be present.
        if (!cubemap->IsReadable())
        {
            ErrorString("Unable to render to cubemap, make sure it's marked as'Readable'");
            return false;
        }
        const int textureFormat = cubemap->GetTextureFormat();
        if (textureFormat > 0 && textureFormat != kTextureFormatARGB32 && textureFormat != kTextureFormatRGB24)
        {
            ErrorStringObject("Unsupported cubemap format - needs to be ARGB32 or RGB24", this);
            return false;
        }
        // A Cubemap's own format describes its pixels and is not a render target format, so the
        // temporary buffer takes the device default.
        format = GetGfxDevice().GetDefaultRTFormat();
    }
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Returns false without logging; the errors above are kept for unsuitable textures passed by
    // the caller.
    if (!caps.supportsRenderTextures || !caps.supportsRenderToCubemap || g_SharedPassContext == nullptr)
        return false;
    // From here on each early return ends the frame through the destructor.
    AutoGfxDeviceBeginEndFrame frame;
    if (!frame.GetSuccess())
        return false;
    ShaderPassContext& passContext = *g_SharedPassContext;
    GetRenderManager().UpdateAllRenderers();
    // The width serves for both sides, as the faces of a cube map are square.
    const int size = texture->GetDataWidth();
    RenderBufferManager* pool = GetRenderBufferManagerPtr();
    // Each face is drawn into this one buffer and then copied out. It takes over the anti-aliasing
    // of a target render texture and uses 1 for a Cubemap.
    RenderTexture* temporary = pool != nullptr ? pool->GetTempBuffer(size, size, kDepthBuffer24, format, 0, kRTReadWriteDefault, 0,
                                                                     renderTexture != nullptr ? renderTexture->GetAntiAliasing() : 1)
                                               : nullptr;
    // Checked before any state is stored or any camera setting changed, so this return has nothing
    // to undo.
    if (temporary == nullptr)
    {
        ErrorStringObject("Error while rendering to cubemap - failed to get temporary render texture", this);
        return false;
    }

    CameraRenderOldState state;
    StoreRenderState(state, passContext);
    GetRenderManager().SetCurrentCamera(this);
    // Render draws into the camera's target texture, so the temporary buffer is put there for the
    // length of the loop.
    const PPtr<RenderTexture> savedTarget = m_State.m_TargetTexture;
    m_State.m_TargetTexture = PPtr<RenderTexture>(temporary);
    CameraTemporarySettings saved;
    GetTemporarySettings(saved);
    // Starts as a copy of the saved settings, so only the fields assigned below differ. A 90
    // degree field of view at aspect 1 makes each face cover a sixth of the sphere, and the six
    // meet at their edges.
    CameraTemporarySettings cube = saved;
    cube.fieldOfView = 90.0f;
    cube.aspect = 1.0f;
    cube.implicitAspect = false;
    cube.implicitFieldOfView = false;
    // A path that compares above forward is lowered to forward; lower values pass through
    // unchanged.
    if (cube.renderingPath > kRenderPathForward)
        cube.renderingPath = kRenderPathForward;
    SetTemporarySettings(cube);

    Matrix4x4f translation;
    // Worked out once, before the loop overrides the view matrix, so all faces share one eye
    // point.
    translation.SetTranslate(-CameraWorldPosition(*this));
    GfxDevice& device = GetGfxDevice();
    // The face bases mirror the image.
    device.SetUserBackfaceMode(true);
    if (renderTexture != nullptr)
        renderTexture->DiscardContents();
    for (int face = 0; face < 6; face++)
    {
        // Bit n selects face n: a mask of 5, binary 101, renders faces 0 and 2 and skips the rest.
        if ((faceMask & (1 << face)) == 0)
            continue;
        // Needed on every pass, because the render texture path below leaves a face of the
        // destination active.
        RenderTexture::SetActive(temporary);
        Matrix4x4f basis = Matrix4x4f::identity;
        for (int row = 0; row < 3; row++)
            for (int column = 0; column < 3; column++)
                basis.Get(row, column) = kCubemapOrthoBases[face][row][column];
        // The translation applies first and brings the eye to the origin, then the basis turns the
        // world towards the face. The other order would rotate about the world origin.
        SetWorldToCameraMatrix(MultiplyMatrices(basis, translation));
        // New results for each face, since every face looks along a different frustum. The
        // caller's node filter has to be set again for the same reason.
        CullResults results;
        results.sceneCullParameters.sceneNodeFilter = nodeFilter;
        results.sceneCullParameters.sceneNodeFilterUserData = filterUserData;
        StandaloneCull(nullptr, KorviStr(), results);
        UpdateVelocity();
        Render(results, passContext, kRenderFlagStandalone | kRenderFlagSetRenderTarget);
        ClearIntermediateRenderers(0);
        // Reads from the active target, so this has to come after the face's Render and before
        // another target is activated.
        if (cubemap != nullptr)
            cubemap->ReadPixels(face, 0, 0, size, size, 0, 0, device.GetInvertProjectionMatrix(), false);
        else
        {
            // Selects the face as the destination before the blit; the same face index goes to
            // Blit below.
            RenderTexture::SetActive(renderTexture, 0, face, 0, kCubemapFaceActivateFlags);
            device.IgnoreNextUnresolveOnCurrentRenderTarget();
            // A scale of 1 and an offset of 0 copy the whole buffer onto the face.
            if (Material* copy = ImageFilters::GetBlitCopyMaterial())
                ImageFilters::Blit(passContext, temporary, renderTexture, copy, -1, false, face, Vector2f(1, 1), Vector2f(0, 0));
        }
    }
    // The camera's own view, settings and target come back before RestoreRenderState, which runs
    // SetupRender on the previously current camera. If that is this camera, it would otherwise be
    // set up with the last face's values.
    ResetWorldToCameraMatrix();
    SetTemporarySettings(saved);
    m_State.m_TargetTexture = savedTarget;
    RestoreRenderState(state, passContext);
    device.SetUserBackfaceMode(false);
    // Released only after the restore has made the earlier target active, so the pool does not get
    // back a buffer that is still being drawn to.
    pool->ReleaseTempBuffer(temporary);
    if (cubemap != nullptr)
    {
        cubemap->SetStoredColorSpace(TextureColorSpace(kStoredColorSpaceLinear));
        // One upload after the loop covers all the faces read back above.
        cubemap->UpdateImageData();
    }
    return true;
}

// ---------------------------------------------------------------- stereo

int Camera::GetStereoEyeBegin() const
{
    // Begin and end form a half-open range, with 0 for the left eye and 1 for the right. Both eyes
    // give 0 to 2, left alone 0 to 1, right alone 1 to 2. Mirror mode gives 0 to 1 whatever the
    // target eye is.
    if (m_State.m_StereoMirrorMode)
        return 0;
    return (m_State.m_TargetEye & kTargetEyeLeft) != 0 ? 0 : 1;
}

int Camera::GetStereoEyeEnd() const
{
    // With neither eye bit set this gives 1 while the begin is also 1, so the loops over the eyes
    // run zero times.
    return !m_State.m_StereoMirrorMode && (m_State.m_TargetEye & kTargetEyeRight) != 0 ? 2 : 1;
}

bool Camera::GetStereoSingleCullEnabled() const
{
    // One cull can serve both eyes only if neither the view nor the projection was set by hand and
    // both eyes are drawn. Otherwise the device's combined frustum need not contain what an eye
    // sees.
    if (GetStereoEnabled() && m_State.implicitStereoViewMatrices && m_State.implicitStereoProjectionMatrices && m_State.m_TargetEye == kTargetEyeBoth)
        return true;
    // Mirror mode renders a single eye, so one cull is enough there even when the conditions above
    // fail.
    return m_State.m_StereoMirrorMode;
}

void Camera::SaveMatrixState(MatrixState& state) const
{
    // The implicit flags are saved with the matrices, because putting an override on the camera
    // changes whether a matrix counts as derived or as set by hand. The dirty flags are not saved.
    state.worldToCamera = m_State.worldToCameraMatrix;
    state.projection = m_State.projectionMatrix;
    state.skyboxProjection = m_State.skyboxProjectionMatrix;
    state.implicitWorldToCamera = m_State.implicitWorldToCameraMatrix;
    state.implicitProjection = m_State.implicitProjectionMatrix;
    state.implicitSkyboxProjection = m_State.implicitSkyboxProjectionMatrix;
}

void Camera::RestoreMatrixState(const MatrixState& state)
{
    m_State.worldToCameraMatrix = state.worldToCamera;
    m_State.projectionMatrix = state.projection;
    m_State.skyboxProjectionMatrix = state.skyboxProjection;
    m_State.implicitWorldToCameraMatrix = state.implicitWorldToCamera;
    m_State.implicitProjectionMatrix = state.implicitProjection;
    m_State.implicitSkyboxProjectionMatrix = state.implicitSkyboxProjection;
    // Everything computed from the matrices belongs to the values just replaced, so it is all
    // marked for rebuilding, including the cached inverses and point queries.
    m_State.dirtyWorldToCameraMatrix = true;
    m_State.dirtyProjectionMatrix = true;
    m_State.dirtyWorldToClipMatrix = true;
    m_State.dirtySkyboxProjectionMatrix = true;
    m_CameraToWorld.Invalidate();
    m_ClipToWorld.Invalidate();
    InvalidatePointQueries();
}

// The device derives an eye's matrices from the camera's own view and
// projection; the camera's own come back first so that the second eye is
// not derived from the first eye's.
void Camera::UseStereoEyeMatrices(const MatrixState& own, int eye)
{
    RestoreMatrixState(own);
    // Both matrices are fetched before either is set, so the projection query still sees the
    // camera's own view and not the eye's.
    const Matrix4x4f view = GetStereoViewMatrix(eye);
    const Matrix4x4f projection = GetStereoProjectionMatrix(eye);
    SetWorldToCameraMatrix(view);
    SetProjectionMatrix(projection);
}

void Camera::RenderStereo(int renderFlags)
{
    IVRDevice* vr = GetIVRDevice();
    if (vr == nullptr || g_SharedPassContext == nullptr)
        return;
    ShaderPassContext& passContext = *g_SharedPassContext;
    m_IsRenderingStereo = true;
    MatrixState matrices;
    // Taken before any override. This copy is the base for each eye and is also what the camera
    // gets back at the end.
    SaveMatrixState(matrices);
    const Rectf viewport = m_State.m_NormalizedViewPortRect;
    const int begin = GetStereoEyeBegin();
    const int end = GetStereoEyeEnd();
    const bool singleCull = GetStereoSingleCullEnabled();
    vr->PreCull(*this, singleCull);

    // Indexed by eye when each eye culls for itself, so a right-eye-only camera fills slot 1. A
    // single cull uses slot 0 for every eye.
    CullResults results[2];
    if (singleCull)
    {
        SceneCullingParameters& parameters = results[0].sceneCullParameters;
        // The float the device gives is its own (the eye separation it culls
        // with); the combined frustum is what culling uses.
        Matrix4x4f view, projection;
        float separation = 0.0f;
        vr->GetCullingParameters(*this, view, projection, separation);
        parameters.stereoCombinedView = view;
        parameters.stereoCombinedProj = projection;
        // The combined matrices go onto the camera as well as into the parameters, so that the
        // cull works from the frustum that spans both eyes.
        SetWorldToCameraMatrix(view);
        SetProjectionMatrix(projection);
        Cull(results[0], true);
    }
    else
    {
        m_IsRenderingStereo = false;
        for (int eye = begin; eye < end; eye++)
        {
            // Starts from the saved matrices each time, so the left eye's cull has no influence on
            // the right eye's.
            UseStereoEyeMatrices(matrices, eye);
            Cull(results[eye], false);
        }
    }
    UpdateVelocity();
    for (int eye = begin; eye < end; eye++)
    {
        vr->SetStereoRenderTarget(this, eye, 0);
        // Needed even after per-eye culling, because the cull phase leaves the camera with the
        // combined matrices or those of the last eye.
        UseStereoEyeMatrices(matrices, eye);
        // Taken after the eye's matrices are set; an earlier snapshot would describe the combined
        // frustum or the other eye.
        const CameraRenderingParams params = ExtractParams(*this);
        Render(singleCull ? results[0] : results[eye], passContext, &params, renderFlags);
        vr->EndEye(this, eye);
    }
    // Waits for the last eye: with a single cull, the second eye still draws from the same results
    // as the first.
    ClearIntermediateRenderers(0);
    SetTargetTexture(PPtr<RenderTexture>());
    vr->PostRender(*this);
    // Looked up afresh because the line above and the device's PostRender may both have changed
    // the target; ApplyRenderTexture then works from the current one.
    m_CurrentTargetTexture = dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(m_State.m_TargetTexture.GetInstanceID()));
    ApplyRenderTexture();
    if (m_ShadowMapCache != nullptr)
        ClearShadowMapCache(m_ShadowMapCache);
    // The viewport is not part of MatrixState, so it is put back on its own. The matrices follow,
    // which drops the last eye's overrides and marks the cached values dirty.
    SetNormalizedViewportRect(viewport);
    RestoreMatrixState(matrices);
    m_IsRenderingStereo = false;
}
