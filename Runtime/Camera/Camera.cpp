/*
 * Holds a camera's settings and turns them into view, projection and clip matrices, a pixel
 * viewport, and conversions between screen, viewport and world points. Setters store a value and
 * mark what depends on it as dirty; the const getters rebuild the dirty matrices on the next read,
 * inside mutable state. An implicit flag per matrix tells whether it is derived from the settings
 * or was given by a caller and must be left alone. Point conversions go through PreparePointQuery,
 * which refreshes the viewport and both inverses first. Changes of target or depth register the
 * camera with the render manager again.
 */
#include "Runtime/Camera/Camera.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/RenderEventsContext.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Interfaces/VRDeviceChangeCount.h"
#include "Runtime/Math/MatrixKernels.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ColorRGBAf kDefaultBackgroundColor(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    // Lower bound for a perspective near plane. At a near distance of zero the perspective matrix
    // loses its depth information and can no longer be inverted.
    const float kMinPerspectiveNear = 0.01f;
    const float kMinClipRange = 0.01f;

    // A device may be present without being active. Callers that need eye textures or a running
    // headset use this, while the matrix and override getters ask GetIVRDevice directly.
    IVRDevice* GetActiveVRDevice()
    {
        IVRDevice* vr = GetIVRDevice();
        return vr != nullptr && vr->GetActive() ? vr : nullptr;
    }

    // An empty handle counts as width 0, and the next function does the same for height, so size
    // comparisons in SetTargetBuffersScript need no separate null test.
    int RenderSurfaceWidth(RenderSurfaceHandle surface) { return surface.object != nullptr ? surface.object->width : 0; }
    int RenderSurfaceHeight(RenderSurfaceHandle surface) { return surface.object != nullptr ? surface.object->height : 0; }
}

Camera::CopiableState::CopiableState()
{
    // Matrices start as identity so that a getter that finds nothing to compute still returns a
    // usable matrix, for example a stereo matrix read while stereo is off.
    for (Matrix4x4f* m : {&worldToCameraMatrix, &projectionMatrix, &worldToClipMatrix, &skyboxProjectionMatrix, &cullingMatrix,
                          &stereoViewMatrices[0], &stereoViewMatrices[1], &stereoProjectionMatrices[0], &stereoProjectionMatrices[1],
                          &stereoWorldToClipMatrices[0], &stereoWorldToClipMatrices[1]})
        m->SetIdentity();
    for (int i = 0; i < kMaxColorBuffers; i++)
        targetBuffersOriginatedFrom[i] = nullptr;
    // The values from here down to the call of Reset are not touched by Reset itself, so masks,
    // implicit flags and stereo settings survive a later component reset and need their first
    // value here.
    m_CullingMask = 0xFFFFFFFFu;
    eventMask = 0xFFFFFFFFu;
    for (float& distance : layerCullDistances)
        distance = 0.0f;
    implicitWorldToCameraMatrix = implicitProjectionMatrix = implicitSkyboxProjectionMatrix = true;
    implicitStereoViewMatrices = implicitStereoProjectionMatrices = implicitCullingMatrix = true;
    implicitAspect = implicitFieldOfView = true;
    m_OcclusionCulling = true;
    layerCullSpherical = false;
    m_StereoSeparation = 0.022f;
    m_StereoConvergence = 10.0f;
    cameraType = 1;
    m_StereoMirrorMode = false;
    Reset();
}

// Returns the settings to their defaults but leaves the implicit flags as they are. A matrix set
// explicitly therefore stays in force, and the dirty flags raised below affect just the matrices
// that are still derived.
void Camera::CopiableState::Reset()
{
    m_FieldOfView = 60.0f;
    m_TargetTexture = PPtr<RenderTexture>();
    for (int i = 0; i < kMaxColorBuffers; i++)
    {
        targetColorBuffers[i] = RenderSurfaceHandle();
        targetBuffersOriginatedFrom[i] = nullptr;
    }
    targetColorBufferCount = 1;
    targetDepthBuffer = RenderSurfaceHandle();
    m_TargetDisplay = 0;
    m_TargetEye = kTargetEyeBoth;
    replacementShader = PPtr<Shader>();
    replacementTag.clear();
    m_ClearFlags = kClearSkybox;
    m_BackGroundColor = kDefaultBackgroundColor;
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_Depth = 0.0f;
    // Velocity and last position go back to zero together; AddToManager later replaces the
    // position with the real one before velocity is measured.
    velocity = Vector3f::zero;
    lastPosition = Vector3f::zero;
    m_OrthographicSize = 5.0f;
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_RenderingPath = kRenderPathUsePlayerSettings;
    m_Aspect = 1.0f;
    opaqueSortMode = 0;
    transparencySortMode = 0;
    depthTextureMode = 0;
    // Forces each implicit matrix to be remade from the new defaults on its next read.
    dirtyWorldToCameraMatrix = dirtyProjectionMatrix = dirtyWorldToClipMatrix = dirtySkyboxProjectionMatrix = true;
    m_Orthographic = false;
    m_HDR = false;
    usingHDR = false;
    clearStencilAfterLightingPass = false;
}

Camera::Camera(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_IsRendering(false), m_IsRenderingStereo(false), m_IsCulling(false),
      m_NonJitteredProjectionSet(false)
{
    // The three helper objects made here are owned by the camera through raw pointers and are
    // released in the destructor.
    m_RenderLoop = CreateRenderLoop(*this);
    m_IntermediateRenderers = KORVI_NEW(IntermediateRenderers, label)(label);
    m_RenderEvents = KORVI_NEW(RenderEventsContext, label)(kRenderCameraEventCount);
    m_PreviousViewProjectionMatrix.SetIdentity();
    m_NonJitteredProjectionMatrix.SetIdentity();
}

Camera::~Camera()
{
    // The destructor may run on the deletion thread: the render manager is
    // left in MainThreadCleanup, and a stale entry is skipped on resolve.
    DeleteRenderLoop(m_RenderLoop);
    KORVI_DELETE(m_IntermediateRenderers, GetMemoryLabel());
    // A camera destroyed without its main-thread clean-up still lets go of its buffers.
    m_RenderEvents->RemoveAllCommandBuffers();
    KORVI_DELETE(m_RenderEvents, GetMemoryLabel());
    if (m_ShadowMapCache != nullptr)
        DestroyShadowMapCache(m_ShadowMapCache);
}

// The same function reads and writes, so the order of the calls and the name strings together are
// the stored format. Reordering or renaming a field changes what existing data loads into.
template<class TransferFunction>
void Camera::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    CopiableState& s = m_State;
    transfer.Transfer(s.m_ClearFlags, "m_ClearFlags");
    transfer.Transfer(s.m_BackGroundColor, "m_BackGroundColor");
    transfer.Transfer(s.m_NormalizedViewPortRect, "m_NormalizedViewPortRect");
    transfer.Transfer(s.m_NearClip, "near clip plane");
    transfer.Transfer(s.m_FarClip, "far clip plane");
    transfer.Transfer(s.m_FieldOfView, "field of view", 2048);
    transfer.Transfer(s.m_Orthographic, "orthographic");
    // Pads the stream after the bool so that the float after it starts aligned. Reader and writer
    // both pass here and so stay in step.
    transfer.Align();
    transfer.Transfer(s.m_OrthographicSize, "orthographic size");
    transfer.Transfer(s.m_Depth, "m_Depth");
    CameraCullingMaskField cullingMask{s.m_CullingMask};
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(s.m_RenderingPath, "m_RenderingPath");
    transfer.Transfer(s.m_TargetTexture, "m_TargetTexture");
    transfer.Transfer(s.m_TargetDisplay, "m_TargetDisplay");
    transfer.Transfer(s.m_TargetEye, "m_TargetEye");
    transfer.Transfer(s.m_HDR, "m_HDR");
    transfer.Transfer(s.m_OcclusionCulling, "m_OcclusionCulling");
    transfer.Align();
    transfer.Transfer(s.m_StereoConvergence, "m_StereoConvergence");
    transfer.Transfer(s.m_StereoSeparation, "m_StereoSeparation");
    transfer.Transfer(s.m_StereoMirrorMode, "m_StereoMirrorMode");
    // Loaded values can change the viewport rectangle and the clip planes, so prepared point data
    // is dropped. The matrix dirty flags are raised separately in CheckConsistency and
    // AwakeFromLoad.
    if (transfer.IsReading())
        InvalidatePointQueries();
}

IMPLEMENT_OBJECT_SERIALIZE(Camera)

void Camera::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &Camera::TransformChanged, kMessageParameterInt);
    // Lets data stored under the older spelling of the key load into the field that Transfer names
    // "orthographic".
    RegisterAllowNameConversion(GetClassStringStatic(), "is ortho graphic", "orthographic");
    InstallCameraRenderLoopSteps();
}

// Message handler called when the transform moves. Just the view and the view-projection product
// depend on the transform, so the projection stays cached. With an explicit view matrix the view
// flag has no effect, because the getter also tests the implicit flag.
void Camera::TransformChanged(void* receiver, int, MessageData&)
{
    Camera* camera = static_cast<Camera*>(receiver);
    camera->m_State.dirtyWorldToCameraMatrix = true;
    camera->m_State.dirtyWorldToClipMatrix = true;
    camera->InvalidatePointQueries();
}

void Camera::Reset()
{
    Super::Reset();
    m_State.Reset();
    InvalidatePointQueries();
}

// Repairs loaded values in an order that matters: the near plane first, then the far plane
// measured from it. A perspective camera with near 0.001 and far 0.005 ends with near 0.01 and far
// 0.02. An orthographic camera may keep a near plane at or below zero.
void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    CopiableState& s = m_State;
    s.m_RenderingPath = std::clamp<int32_t>(s.m_RenderingPath, kRenderPathUsePlayerSettings, kRenderPathDeferred);
    if (!s.m_Orthographic && s.m_NearClip < kMinPerspectiveNear)
        s.m_NearClip = kMinPerspectiveNear;
    if (s.m_FarClip < s.m_NearClip + kMinClipRange)
        s.m_FarClip = s.m_NearClip + kMinClipRange;
    // A repaired clip range must reach the projection made from it.
    MarkProjectionDirty();
}

void Camera::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A camera that is already registered is taken out and added again, as SetDepth does, so that
    // the manager handles it with its new values. This is skipped for a load from disk.
    if ((mode & kDidLoadFromDisk) == 0 && IsRegisteredWithRenderManager())
    {
        GetRenderManager().RemoveCamera(*this);
        GetRenderManager().AddCamera(*this);
    }
    // An instantiated camera, or one created from code, may sit beside scripts that were enabled
    // before it existed. Their image effect callbacks are added here; disabled scripts are passed
    // over.
    if ((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0 && GetGameObjectPtr() != nullptr)
    {
        GameObject& gameObject = GetGameObject();
        for (int i = 0; i < gameObject.GetComponentCount(); i++)
        {
            DozuZerorarod* script = dynamic_pptr_cast<DozuZerorarod*>(&gameObject.GetComponentAtIndex(i));
            if (script != nullptr && script->GetEnabled())
                script->AddImageEffectCallbacksToManagers();
        }
    }
    if (IVRDevice* vr = GetIVRDevice())
        if (GetStereoEnabled())
            vr->InsertCameraReferenceTransform(*this);
    // The loaded settings may differ from those the cached matrices were built with, so all four
    // derived matrices are marked. The aspect is recomputed last, from the loaded viewport and
    // target.
    m_State.dirtyWorldToCameraMatrix = m_State.dirtyProjectionMatrix = true;
    m_State.dirtyWorldToClipMatrix = m_State.dirtySkyboxProjectionMatrix = true;
    InvalidatePointQueries();
    WindowSizeHasChanged();
}

// The aspect is settled first because the projection depends on it. Last position and previous
// view-projection are then taken from the present pose, so the first frame shows no velocity or
// motion from an earlier place.
void Camera::AddToManager()
{
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->AddCamera(*this);
    WindowSizeHasChanged();
    m_State.lastPosition = GetCameraPosition();
    m_State.velocity = Vector3f::zero;
    UpdatePreviousViewProjectionMatrix();
}

// Drops the queued renderers from startIndex onward; an index of 0 empties the list.
void Camera::ClearIntermediateRenderers(size_t startIndex)
{
    m_IntermediateRenderers->Clear(startIndex);
}

// The render manager may already be gone, so its pointer is tested, while the intermediate
// renderers are cleared in either case.
void Camera::RemoveFromManager()
{
    ClearIntermediateRenderers(0);
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RemoveCamera(*this);
}

// Does the part of destruction that touches other objects and managers, which must happen on the
// main thread. The destructor then has just the camera's own helper objects to free.
void Camera::MainThreadCleanup()
{
    m_RenderEvents->RemoveAllCommandBuffers();
    // The target texture's storage goes with its camera (a later use
    // creates it again), and so do the leftovers of the last render. The
    // per-camera LOD data joins here with the LOD group managers.
    if (RenderTexture* target = dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(m_State.m_TargetTexture.GetInstanceID())))
        target->Release();
    CleanupAfterRendering(nullptr);
    dynamic_array<LODGroupManager*> lodManagers(kMemTempAlloc);
    LODGroupManager::CollectAllLODGroupManagers(this, lodManagers, false);
    for (LODGroupManager* lodManager : lodManagers)
        if (lodManager != nullptr)
            lodManager->DestroyCameraLODData(this);
    // The camera may have been removed already when it was disabled, so membership is checked
    // before removal.
    if (RenderManager* manager = GetRenderManagerPtr())
        if (manager->HasCamera(this))
            manager->RemoveCamera(*this);
    if (IVRDevice* vr = GetIVRDevice())
        vr->RemoveCameraReferenceTransform(*this);
    Super::MainThreadCleanup();
}

bool Camera::IsRegisteredWithRenderManager() const
{
    const RenderManager* manager = GetRenderManagerPtr();
    return manager != nullptr && IsAddedToManager();
}

// World position of the transform, or the origin when the camera has no game object or no
// transform.
Vector3f Camera::GetCameraPosition() const
{
    const GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f::zero;
}

// --- setters

void Camera::MarkProjectionDirty()
{
    // The view matrix is left out because no projection setting feeds it. The cached clip-to-world
    // inverse is invalidated later, when GetWorldToClipMatrix remakes the product.
    m_State.dirtyProjectionMatrix = m_State.dirtySkyboxProjectionMatrix = m_State.dirtyWorldToClipMatrix = true;
    InvalidatePointQueries();
}

// While the field of view is implicit, a device may override it for a camera of type 1 during
// stereo play. The device's value is written into the stored field, so code that reads
// m_FieldOfView directly, such as IsValidToRender, sees it too.
float Camera::GetFov() const
{
    IVRDevice* vr = GetIVRDevice();
    if (m_State.implicitFieldOfView && vr != nullptr && vr->GetOverrideFieldOfView() && GetStereoEnabled() && IsWorldPlaying() &&
        m_State.cameraType == 1)
        m_State.m_FieldOfView = vr->GetFieldOfView();
    return m_State.m_FieldOfView;
}

// Clearing the implicit flag stops GetFov from replacing the caller's value with the device's.
// ResetFieldOfView gives that control back.
void Camera::SetFov(float degrees)
{
    m_State.m_FieldOfView = degrees;
    m_State.implicitFieldOfView = false;
    MarkProjectionDirty();
}

void Camera::ResetFieldOfView()
{
    m_State.m_FieldOfView = 60.0f;
    m_State.implicitFieldOfView = true;
    MarkProjectionDirty();
}

void Camera::SetNear(float distance) { m_State.m_NearClip = distance; MarkProjectionDirty(); }
void Camera::SetFar(float distance) { m_State.m_FarClip = distance; MarkProjectionDirty(); }
void Camera::SetOrthographicSize(float size) { m_State.m_OrthographicSize = size; MarkProjectionDirty(); }
void Camera::SetOrthographic(bool orthographic) { m_State.m_Orthographic = orthographic; MarkProjectionDirty(); }

// Same override conditions as GetFov, but the device's aspect is returned without being stored, so
// m_Aspect keeps the value taken from the target.
float Camera::GetAspect() const
{
    IVRDevice* vr = GetIVRDevice();
    if (m_State.implicitAspect && vr != nullptr && vr->GetOverrideAspect() && GetStereoEnabled() && IsWorldPlaying() &&
        m_State.cameraType == 1)
        return vr->GetAspect();
    return m_State.m_Aspect;
}

void Camera::SetAspect(float aspect)
{
    m_State.m_Aspect = aspect;
    m_State.implicitAspect = false;
    MarkProjectionDirty();
}

// Derives the aspect from the camera's pixel rectangle: 1920 by 1080 gives about 1.78, and the
// left half of that screen gives about 0.89. An empty rectangle has height 0 and falls back to 1
// instead of dividing by zero.
void Camera::ResetAspect()
{
    const Rectf rect = GetCameraRect(true);
    m_State.m_Aspect = rect.height != 0.0f ? rect.width / rect.height : 1.0f;
    m_State.implicitAspect = true;
    MarkProjectionDirty();
}

// Recomputes the aspect after anything that may alter the pixel rectangle. An aspect set through
// SetAspect is kept until ResetAspect is called.
void Camera::WindowSizeHasChanged()
{
    if (m_State.implicitAspect)
        ResetAspect();
}

// The rectangle is stored before the aspect is recomputed, since ResetAspect reads it through
// GetCameraRect.
void Camera::SetNormalizedViewportRect(const Rectf& rect)
{
    m_State.m_NormalizedViewPortRect = rect;
    InvalidatePointQueries();
    WindowSizeHasChanged();
}

// Converts pixels to fractions of the target. On an 800 by 600 target, the rectangle (200, 150,
// 400, 300) becomes (0.25, 0.25, 0.5, 0.5).
void Camera::SetScreenViewportRect(const Rectf& pixels)
{
    const Rectf target = GetTargetRect();
    // A target without area would mean dividing by zero. The empty rectangle stored instead makes
    // IsValidToRender return false.
    if (target.width <= 0.0f || target.height <= 0.0f)
    {
        SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 0.0f, 0.0f));
        return;
    }
    SetNormalizedViewportRect(Rectf((pixels.x - target.x) / target.width, (pixels.y - target.y) / target.height,
                                    pixels.width / target.width, pixels.height / target.height));
}

void Camera::SetTargetDisplay(int display)
{
    m_State.m_TargetDisplay = display;
    WindowSizeHasChanged();
}

void Camera::SetDepth(float depth)
{
    m_State.m_Depth = depth;
    // A registered camera leaves the manager and joins again so that the new depth is taken into
    // account. This also clears its intermediate renderers and restarts its velocity, as
    // RemoveFromManager and AddToManager do.
    if (IsActive() && GetEnabled() && IsAddedToManager())
    {
        RemoveFromManager();
        AddToManager();
    }
}

void Camera::SetDepthTextureMode(uint32_t mode)
{
    // Motion vectors cannot be had without the depth texture, so the missing bit is added with a
    // warning. Asking for motion vectors alone therefore stores both bits.
    if ((mode & kDepthTexMotionVectorsBit) != 0 && (mode & kDepthTexDepthBit) == 0)
    {
        DebugStringToFile("Motion vectors require depth texture. Adding this flag to depthTexureMode", 0, __FILE__, __LINE__,
                          kScriptingWarning, GetInstanceID());
        mode |= kDepthTexDepthBit;
    }
    m_State.depthTextureMode = mode;
}

void Camera::SetStereoTargetEye(int mask)
{
    // An unchanged mask returns early, so the device is not asked to insert or remove the camera's
    // reference transform again.
    if (m_State.m_TargetEye == mask)
        return;
    m_State.m_TargetEye = mask;
    if (IVRDevice* vr = GetIVRDevice())
    {
        if (mask == kTargetEyeNone)
            vr->RemoveCameraReferenceTransform(*this);
        else
            vr->InsertCameraReferenceTransform(*this);
    }
}

void Camera::SetReplacementShader(PPtr<Shader> shader, const KorviStr& tag)
{
    m_State.replacementShader = shader;
    m_State.replacementTag = tag;
}

void Camera::ResetReplacementShader()
{
    m_State.replacementShader = PPtr<Shader>();
    m_State.replacementTag.clear();
}

// Copies the stored fields, implicit flags included, so that a caller can change them for one
// render and hand them back to SetTemporarySettings.
void Camera::GetTemporarySettings(CameraTemporarySettings& settings) const
{
    settings.renderingPath = m_State.m_RenderingPath;
    settings.fieldOfView = m_State.m_FieldOfView;
    settings.aspect = m_State.m_Aspect;
    settings.implicitAspect = m_State.implicitAspect;
    settings.implicitFieldOfView = m_State.implicitFieldOfView;
}

// Writes the fields directly instead of calling SetFov and SetAspect, because those would clear
// the implicit flags that are being restored. One MarkProjectionDirty at the end covers all of
// them.
void Camera::SetTemporarySettings(const CameraTemporarySettings& settings)
{
    m_State.m_RenderingPath = settings.renderingPath;
    m_State.m_FieldOfView = settings.fieldOfView;
    m_State.m_Aspect = settings.aspect;
    m_State.implicitAspect = settings.implicitAspect;
    m_State.implicitFieldOfView = settings.implicitFieldOfView;
    MarkProjectionDirty();
}

// Shadows beyond the far plane would not be seen: with a far plane of 100 and a quality setting of
// 150 the result is 100.
float Camera::CalculateShadowDistance() const
{
    return std::min(m_State.m_FarClip, QualitySettings::GetShadowDistanceForRendering());
}

// --- matrices

const Matrix4x4f& Camera::GetWorldToCameraMatrixRef() const
{
    CopiableState& s = m_State;
    if (s.dirtyWorldToCameraMatrix && s.implicitWorldToCameraMatrix)
    {
        const GameObject* gameObject = GetGameObjectPtr();
        const Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
        // The transform's scale is left out so that a scaled object does not distort the view. The
        // Z flip is needed because a transform faces along +Z while camera space looks down -Z.
        s.worldToCameraMatrix = transform != nullptr ? MultiplyMatrices(CameraFlipZMatrix(), transform->GetWorldToLocalMatrixNoScale()) : CameraFlipZMatrix();
        s.dirtyWorldToCameraMatrix = false;
        // The cached inverse belongs to the old matrix and must go at the same moment, or
        // GetCameraToWorldMatrix would keep returning it.
        m_CameraToWorld.Invalidate();
        InvalidatePointQueries();
    }
    return s.worldToCameraMatrix;
}

Matrix4x4f Camera::GetWorldToCameraMatrix() const
{
    return GetWorldToCameraMatrixRef();
}

// Inverts on the first request and then returns the stored result. It does not compare the matrix
// passed in, so whoever changes that matrix must call Invalidate.
const Matrix4x4f& Camera::CachedInverse::Get(const Matrix4x4f& matrix)
{
    if (!valid)
    {
        Matrix4x4f::Invert_Full(matrix, inverse);
        valid = true;
    }
    return inverse;
}

const Matrix4x4f& Camera::GetCameraToWorldMatrix() const
{
    // The argument is evaluated before Get runs. A refresh of the view matrix therefore
    // invalidates the inverse in time for Get to notice.
    return m_CameraToWorld.Get(GetWorldToCameraMatrixRef());
}

void Camera::GetImplicitProjectionMatrix(float nearPlane, Matrix4x4f& out) const
{
    GetImplicitProjectionMatrix(nearPlane, m_State.m_FarClip, GetFov(), GetAspect(), out);
}

// In the orthographic case the half height is the orthographic size and the half width is that
// size times the camera's own aspect: size 5 at aspect 2 spans 20 by 10 units. The fov and aspect
// arguments count for perspective alone.
void Camera::GetImplicitProjectionMatrix(float nearPlane, float farPlane, float fov, float aspect, Matrix4x4f& out) const
{
    if (m_State.m_Orthographic)
    {
        const float size = m_State.m_OrthographicSize;
        const float storedAspect = GetAspect();
        out.SetOrtho(-size * storedAspect, size * storedAspect, -size, size, nearPlane, farPlane);
    }
    else
    {
        out.SetPerspective(fov, aspect, nearPlane, farPlane);
    }
}

// An explicit matrix is returned untouched even when the dirty flag is set, because both flags
// must hold for a rebuild.
const Matrix4x4f& Camera::GetProjectionMatrix() const
{
    CopiableState& s = m_State;
    if (s.dirtyProjectionMatrix && s.implicitProjectionMatrix)
    {
        GetImplicitProjectionMatrix(s.m_NearClip, s.projectionMatrix);
        s.dirtyProjectionMatrix = false;
    }
    return s.projectionMatrix;
}

// The cached matrix keeps the camera's own near plane. The requested near plane is applied to the
// output copy, so calls with different values do not disturb each other.
void Camera::GetSkyboxProjectionMatrix(float nearPlane, Matrix4x4f& out) const
{
    CopiableState& s = m_State;
    if (s.dirtySkyboxProjectionMatrix && s.implicitSkyboxProjectionMatrix)
    {
        GetImplicitProjectionMatrix(s.m_NearClip, s.skyboxProjectionMatrix);
        s.dirtySkyboxProjectionMatrix = false;
    }
    out = s.skyboxProjectionMatrix;
    out.AdjustDepthRange(s.m_NearClip, nearPlane, s.m_FarClip);
}

const Matrix4x4f& Camera::GetWorldToClipMatrix() const
{
    CopiableState& s = m_State;
    // The inputs refresh themselves; their dirtiness also dirties the product.
    if (s.dirtyWorldToClipMatrix || (s.dirtyProjectionMatrix && s.implicitProjectionMatrix) ||
        (s.dirtyWorldToCameraMatrix && s.implicitWorldToCameraMatrix))
    {
        s.worldToClipMatrix = MultiplyMatrices(GetProjectionMatrix(), GetWorldToCameraMatrixRef());
        s.dirtyWorldToClipMatrix = false;
        m_ClipToWorld.Invalidate();
        InvalidatePointQueries();
    }
    return s.worldToClipMatrix;
}

void Camera::GetClipToWorldMatrix(Matrix4x4f& out) const
{
    out = m_ClipToWorld.Get(GetWorldToClipMatrix());
}

// Culling follows the camera's view and projection until SetCullingMatrix supplies a matrix of its
// own.
Matrix4x4f Camera::GetCullingMatrix() const
{
    if (m_State.implicitCullingMatrix)
        return GetWorldToClipMatrix();
    return m_State.cullingMatrix;
}

// A matrix given through SetNonJitteredProjectionMatrix applies until
// UpdatePreviousViewProjectionMatrix next clears its flag; after that the ordinary projection is
// returned.
Matrix4x4f Camera::GetNonJitteredProjectionMatrix() const
{
    return m_NonJitteredProjectionSet ? m_NonJitteredProjectionMatrix : GetProjectionMatrix();
}

namespace
{
    // A matrix whose upper-left 3x3 has off-diagonal terms (sheared or
    // oblique) does not reveal its planes; the stored ones are reported.
    bool HasOffDiagonal3x3(const Matrix4x4f& m)
    {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                if (r != c && m.Get(r, c) != 0.0f)
                    return true;
        return false;
    }

    float LengthXYZ(float x, float y, float z) { return std::sqrt(x * x + y * y + z * z); }
}

// For an explicit projection the near plane is read back from the matrix as the sum of its fourth
// and third rows, with the plane offset divided by the length of the normal. With near 1 and far 3
// the rows hold z terms -1 and -2 and w terms 0 and -3, giving 3 / 3 = 1.
float Camera::GetProjectionNear() const
{
    if (m_State.implicitProjectionMatrix)
        return m_State.m_NearClip;
    const Matrix4x4f& m = m_State.projectionMatrix;
    if (HasOffDiagonal3x3(m))
        return m_State.m_NearClip;
    const float length = LengthXYZ(m.Get(3, 0) + m.Get(2, 0), m.Get(3, 1) + m.Get(2, 1), m.Get(3, 2) + m.Get(2, 2));
    return -(m.Get(3, 3) + m.Get(2, 3)) / length;
}

// Same method as GetProjectionNear, using the fourth row minus the third. For near 1 and far 3 the
// z term is -1 + 2 = 1 and the w term is 0 + 3 = 3, so the result is 3.
float Camera::GetProjectionFar() const
{
    if (m_State.implicitProjectionMatrix)
        return m_State.m_FarClip;
    const Matrix4x4f& m = m_State.projectionMatrix;
    if (HasOffDiagonal3x3(m))
        return m_State.m_FarClip;
    const float length = LengthXYZ(m.Get(3, 0) - m.Get(2, 0), m.Get(3, 1) - m.Get(2, 1), m.Get(3, 2) - m.Get(2, 2));
    return (m.Get(3, 3) - m.Get(2, 3)) / length;
}

// Records the present view-projection for comparison with the next frame, so it has to run after
// the frame's last use of the old value. It also ends the life of a non-jittered projection set
// for that frame.
void Camera::UpdatePreviousViewProjectionMatrix()
{
    // Taken as a copy because the device conversion below rewrites it in place, and the camera's
    // cached projection must stay in its own convention. Without a graphics device the unconverted
    // matrix is used.
    Matrix4x4f projection = GetProjectionMatrix();
    if (IsGfxDevice())
    {
        const GfxDevice& device = GetGfxDevice();
        device.CalculateDeviceProjectionMatrix(projection, GetGraphicsCaps().usesOpenGLDepthRange, device.GetInvertProjectionMatrix());
    }
    m_PreviousViewProjectionMatrix = MultiplyMatrices(projection, GetWorldToCameraMatrixRef());
    m_NonJitteredProjectionSet = false;
}

// The dirty flag of the view matrix need not be cleared, since the cleared implicit flag already
// keeps the getter from rebuilding it. The inverse and the product still depend on the new matrix
// and are invalidated here.
void Camera::SetWorldToCameraMatrix(const Matrix4x4f& matrix)
{
    m_State.worldToCameraMatrix = matrix;
    m_State.implicitWorldToCameraMatrix = false;
    m_CameraToWorld.Invalidate();
    m_State.dirtyWorldToClipMatrix = true;
    InvalidatePointQueries();
}

// Both flags are needed: the implicit one permits a rebuild and the dirty one requests it. Without
// the second, the explicit matrix would remain in use until the transform next moved.
void Camera::ResetWorldToCameraMatrix()
{
    m_State.implicitWorldToCameraMatrix = true;
    m_State.dirtyWorldToCameraMatrix = true;
    m_State.dirtyWorldToClipMatrix = true;
    InvalidatePointQueries();
}

void Camera::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_State.projectionMatrix = matrix;
    m_State.implicitProjectionMatrix = false;
    m_State.dirtyWorldToClipMatrix = true;
    InvalidatePointQueries();
    // An ordinary matrix also becomes the skybox projection. One with an oblique near plane does
    // not, because its tilted depth would carry over to the sky; the skybox then keeps the
    // projection it had.
    if (!HasObliqueNearPlane(matrix))
    {
        m_State.skyboxProjectionMatrix = matrix;
        m_State.implicitSkyboxProjectionMatrix = false;
    }
}

bool Camera::HasObliqueNearPlane(const Matrix4x4f& projection)
{
    // An oblique near plane tilts the depth row.
    return projection.Get(2, 0) != 0.0f || projection.Get(2, 1) != 0.0f;
}

// Makes the skybox projection implicit again as well, since SetProjectionMatrix may have replaced
// both.
void Camera::ResetProjectionMatrix()
{
    m_State.implicitProjectionMatrix = true;
    m_State.implicitSkyboxProjectionMatrix = true;
    MarkProjectionDirty();
}

void Camera::SetCullingMatrix(const Matrix4x4f& matrix)
{
    m_State.cullingMatrix = matrix;
    m_State.implicitCullingMatrix = false;
}

void Camera::ResetCullingMatrix()
{
    m_State.implicitCullingMatrix = true;
}

void Camera::SetNonJitteredProjectionMatrix(const Matrix4x4f& matrix)
{
    m_NonJitteredProjectionMatrix = matrix;
    m_NonJitteredProjectionSet = true;
}

// Explicit stereo view matrices also switch off the device's separation, so that the camera's
// stored value is reported.
float Camera::GetStereoSeparation() const
{
    IVRDevice* vr = GetIVRDevice();
    if (m_State.implicitStereoViewMatrices && vr != nullptr && vr->GetOverrideStereoSeparation())
        return vr->GetStereoSeparation();
    return m_State.m_StereoSeparation;
}

bool Camera::GetStereoEnabled() const
{
    // A camera that draws into a texture counts as mono, except during a stereo render, when the
    // target is the eye texture handed over through SetVRTargetTexture.
    if (HasTargetTexture() && !m_IsRenderingStereo)
        return false;
    const ScreenManager* screen = GetScreenManagerPtr();
    if (screen != nullptr && screen->IsStereoscopic())
        return true;
    // A stereoscopic screen has already returned true above, so the target eye mask matters just
    // for an active device.
    return GetActiveVRDevice() != nullptr && m_State.m_TargetEye != kTargetEyeNone;
}

// Any eye value other than the right one uses slot 0, mono included. While the matrices are
// implicit and stereo is on, the device is asked on each call and the slot is overwritten;
// otherwise the last stored matrix is returned.
const Matrix4x4f& Camera::GetStereoViewMatrix(int eye) const
{
    eye = eye == kStereoEyeRight ? 1 : 0;
    if (m_State.implicitStereoViewMatrices && GetStereoEnabled())
        if (IVRDevice* vr = GetIVRDevice())
            m_State.stereoViewMatrices[eye] = vr->GetViewMatrix(const_cast<Camera&>(*this), eye);
    return m_State.stereoViewMatrices[eye];
}

const Matrix4x4f& Camera::GetStereoProjectionMatrix(int eye) const
{
    eye = eye == kStereoEyeRight ? 1 : 0;
    if (m_State.implicitStereoProjectionMatrices && GetStereoEnabled())
        if (IVRDevice* vr = GetIVRDevice())
            m_State.stereoProjectionMatrices[eye] = vr->GetProjectionMatrix(const_cast<Camera&>(*this), eye);
    return m_State.stereoProjectionMatrices[eye];
}

// Multiplied afresh on each call, since the device may report a new head pose at any time. The
// result lives in the eye's slot, so a later call for the same eye overwrites what the reference
// shows.
const Matrix4x4f& Camera::GetStereoWorldToClipMatrix(int eye) const
{
    const int slot = eye == kStereoEyeRight ? 1 : 0;
    m_State.stereoWorldToClipMatrices[slot] = MultiplyMatrices(GetStereoProjectionMatrix(eye), GetStereoViewMatrix(eye));
    return m_State.stereoWorldToClipMatrices[slot];
}

void Camera::GetStereoSkyboxProjectionMatrix(int eye, float nearPlane, Matrix4x4f& out) const
{
    out = GetStereoProjectionMatrix(eye);
    out.AdjustDepthRange(m_State.m_NearClip, nearPlane, m_State.m_FarClip);
}

// Setting one eye turns off the device's matrices for both, because they share a single implicit
// flag. Set both eyes, or the other one keeps its last stored matrix.
void Camera::SetStereoViewMatrix(int eye, const Matrix4x4f& matrix)
{
    m_State.stereoViewMatrices[eye == kStereoEyeRight ? 1 : 0] = matrix;
    m_State.implicitStereoViewMatrices = false;
}

void Camera::SetStereoProjectionMatrix(int eye, const Matrix4x4f& matrix)
{
    m_State.stereoProjectionMatrices[eye == kStereoEyeRight ? 1 : 0] = matrix;
    m_State.implicitStereoProjectionMatrices = false;
}

void Camera::ResetStereoViewMatrices() { m_State.implicitStereoViewMatrices = true; }
void Camera::ResetStereoProjectionMatrices() { m_State.implicitStereoProjectionMatrices = true; }

bool Camera::IsValidToRender() const
{
    const Rectf& v = m_State.m_NormalizedViewPortRect;
    if (v.width <= 0.00001f || v.height <= 0.00001f)
        return false;
    // Rejects a viewport that lies wholly outside the target. One at x = -0.5 with width 0.5 ends
    // exactly at 0 and is refused; with width 0.6 a strip remains and it passes.
    if (v.x >= 1.0f || v.x + v.width <= 0.0f || v.y >= 1.0f || v.y + v.height <= 0.0f)
        return false;
    if (m_State.m_NearClip >= m_State.m_FarClip)
        return false;
    // The absolute value lets a negative size through, which flips the image, while a size near
    // zero would collapse the projection. The near plane needs to be positive for perspective
    // alone.
    if (m_State.m_Orthographic)
        return std::fabs(m_State.m_OrthographicSize) >= 1e-6f;
    return m_State.m_NearClip > 0.0f && std::fabs(m_State.m_FieldOfView) >= 1e-6f;
}

// --- rectangles and conversions

Camera::TargetSize Camera::GetTargetSize() const
{
    // The target texture's size first (the rectangle the camera renders into), then
    // the explicit colour buffer's when one is set, else the screen's.
    if (m_State.m_TargetTexture.GetInstanceID() != 0)
        if (const RenderTexture* texture = dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(m_State.m_TargetTexture.GetInstanceID())))
            return TargetSize{texture->GetWidth(), texture->GetHeight()};
    const RenderSurfaceHandle color = m_State.targetColorBuffers[0];
    // Clearing the target texture stores the back buffer's surface in slot 0. That surface stands
    // for the screen, so it is passed over here and the device or screen size below decides.
    if (color.IsValid() && (!IsGfxDevice() || color.object != GetGfxDevice().GetBackBufferColorSurface().object))
        return TargetSize{RenderSurfaceWidth(color), RenderSurfaceHeight(color)};
    // Only an active device has an eye texture; asking it first spares the
    // stereo test (a target-texture lookup) on every query without one.
    if (IVRDevice* vr = GetActiveVRDevice())
        if (GetStereoEnabled())
            return TargetSize{vr->GetEyeTextureWidth(), vr->GetEyeTextureHeight()};
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? TargetSize{screen->GetWidth(), screen->GetHeight()} : TargetSize{0, 0};
}

Rectf Camera::GetTargetRect() const
{
    const TargetSize size = GetTargetSize();
    return Rectf(0.0f, 0.0f, static_cast<float>(size.width), static_cast<float>(size.height));
}

namespace
{
    // The normalized rectangle v in target t, clamped to t.
    Rectf CameraRectInTarget(const Rectf& t, const Rectf& v)
    {
        // On an 800 by 600 target, a normalized x of -0.25 with width 0.5 gives x = -200 and right
        // = 200. Clamping the left edge to 0 leaves a width of 200, not 400.
        const float x = t.x + t.width * v.x;
        const float y = t.y + t.height * v.y;
        const float right = std::min(x + t.width * v.width, t.x + t.width);
        const float top = std::min(y + t.height * v.height, t.y + t.height);
        const float clampedX = std::max(x, t.x);
        const float clampedY = std::max(y, t.y);
        // The lower limit of zero keeps a rectangle that lies wholly outside the target from
        // getting a negative size.
        return Rectf(clampedX, clampedY, std::max(right - clampedX, 0.0f), std::max(top - clampedY, 0.0f));
    }
}

Rectf Camera::GetCameraRect(bool) const
{
    return CameraRectInTarget(GetTargetRect(), m_State.m_NormalizedViewPortRect);
}

namespace
{
    // Bitwise: a rectangle stored again unchanged is the same; one that
    // only compares equal (0 and -0) is made again, which gives the same.
    bool SameRect(const Rectf& a, const Rectf& b) { return memcmp(&a, &b, sizeof(Rectf)) == 0; }
}

RectInt Camera::GetScreenViewportRectInt() const
{
    // Without a target texture, colour buffer or VR device the target is the screen (see
    // GetTargetSize), whose size changes only with its change count.
    const CachedViewport& cache = m_ScreenViewport;
    // The cached pixels are reused if they came from the screen, no target or colour buffer has
    // been set since, and neither the counts nor the normalized rectangle have changed. A render
    // texture target goes to the refresh each time, because no count here tracks its size.
    if (cache.valid && cache.fromScreen && m_State.m_TargetTexture.GetInstanceID() == 0 && cache.screenSizeCount == ScreenManager::GetSizeChangeCount() &&
        cache.vrDeviceCount == GetVRDeviceChangeCount() && !m_State.targetColorBuffers[0].IsValid() &&
        SameRect(cache.normalized, m_State.m_NormalizedViewPortRect))
        return cache.pixels;
    return RefreshScreenViewport();
}

// Kept out of line: the fast path above stays small enough to inline into
// the per-point conversions.
__attribute__((noinline)) RectInt Camera::RefreshScreenViewport() const
{
    const Rectf& normalized = m_State.m_NormalizedViewPortRect;
    CachedViewport& cache = m_ScreenViewport;
    // Both counts are read before the size. If the size changes in between, the stored count is
    // already out of date and the next call refreshes again.
    const uint32_t screenSizeCount = ScreenManager::GetSizeChangeCount();
    const uint32_t vrDeviceCount = GetVRDeviceChangeCount();
    const TargetSize target = GetTargetSize();
    cache.fromScreen = m_State.m_TargetTexture.GetInstanceID() == 0 && !m_State.targetColorBuffers[0].IsValid() && GetIVRDevice() == nullptr;
    cache.screenSizeCount = screenSizeCount;
    cache.vrDeviceCount = vrDeviceCount;
    // The fields above are updated on each refresh, but the rounding to whole pixels is repeated
    // just when the target size or the normalized rectangle really differs.
    if (!cache.valid || cache.target.width != target.width || cache.target.height != target.height || !SameRect(cache.normalized, normalized))
    {
        const Rectf targetRect(0.0f, 0.0f, static_cast<float>(target.width), static_cast<float>(target.height));
        cache.pixels = RectfToRectInt(CameraRectInTarget(targetRect, normalized));
        cache.target = target;
        cache.normalized = normalized;
        cache.valid = true;
    }
    return cache.pixels;
}

// One flag and two counts per point; everything else is the refresh's.
inline RectInt Camera::PreparePointQuery() const
{
    const PointQueryState& q = m_PointQueries;
    if (__builtin_expect(q.current && q.screenSizeCount == ScreenManager::GetSizeChangeCount() &&
                         q.vrDeviceCount == GetVRDeviceChangeCount(), 1))
        return q.viewport;
    return RefreshPointQueries();
}

// Out of line so that the check above stays small enough to inline into
// the per-point conversions.
__attribute__((noinline)) RectInt Camera::RefreshPointQueries() const
{
    PointQueryState& q = m_PointQueries;
    q.screenSizeCount = ScreenManager::GetSizeChangeCount();
    q.vrDeviceCount = GetVRDeviceChangeCount();
    // The viewport comes first because this call also updates m_ScreenViewport.fromScreen, which
    // is read at the end.
    q.viewport = GetScreenViewportRectInt();
    m_CameraToWorld.Get(GetWorldToCameraMatrixRef());
    m_ClipToWorld.Get(GetWorldToClipMatrix());
    // Set last: the refreshes above clear it when they remake a matrix.
    q.current = m_ScreenViewport.fromScreen;
    return q.viewport;
}

// Scales by the unrounded pixel rectangle and passes z through as a depth. With a rectangle at
// (100, 0) of 800 by 600, the point (0.5, 0.5, 3) becomes (500, 300, 3).
Vector3f Camera::ViewportToScreenPoint(const Vector3f& v) const
{
    const Rectf r = GetCameraRect(true);
    return Vector3f(r.x + v.x * r.width, r.y + v.y * r.height, v.z);
}

Vector3f Camera::ScreenToViewportPoint(const Vector3f& p) const
{
    const Rectf r = GetCameraRect(true);
    return Vector3f((p.x - r.x) / r.width, (p.y - r.y) / r.height, p.z);
}

// Here p.z is a distance from the camera, not a depth buffer value. Callers that pass no success
// pointer get no sign of a failed unprojection.
Vector3f Camera::ScreenToWorldPoint(const Vector3f& p, bool* success) const
{
    const RectInt viewport = PreparePointQuery();
    const Matrix4x4f& cameraToWorld = m_CameraToWorld.inverse;
    const Matrix4x4f& clipToWorld = m_ClipToWorld.inverse;
    Vector3f out;
    const bool ok = CameraUnProject(p, cameraToWorld, clipToWorld, viewport, out);
    if (success != nullptr)
        *success = ok;
    return out;
}

Vector3f Camera::ViewportToWorldPoint(const Vector3f& v) const
{
    return ScreenToWorldPoint(ViewportToScreenPoint(v));
}

Vector3f Camera::WorldToScreenPoint(const Vector3f& world, bool* success) const
{
    const RectInt viewport = PreparePointQuery();
    const Matrix4x4f& cameraToWorld = m_CameraToWorld.inverse;
    // Read straight from the state without its getter, which is correct just because
    // PreparePointQuery has refreshed it.
    const Matrix4x4f& worldToClip = m_State.worldToClipMatrix;
    Vector3f out;
    const bool ok = CameraProject(world, cameraToWorld, worldToClip, viewport, out);
    if (success != nullptr)
        *success = ok;
    return out;
}

Vector3f Camera::WorldToViewportPoint(const Vector3f& world) const
{
    return ScreenToViewportPoint(WorldToScreenPoint(world));
}

Vector3f Camera::ViewportToCameraPoint(const Vector3f& v) const
{
    Matrix4x4f inverse;
    Matrix4x4f::Invert_Full(GetProjectionMatrix(), inverse);
    const float c = (v.z - m_State.m_NearClip) / m_State.m_FarClip;
    Vector3f out;
    // Viewport coordinates run from 0 to 1 and clip space from -1 to 1, so 0.5 maps to 0, the
    // centre of the view.
    inverse.PerspectiveMultiplyPoint3(Vector3f(2.0f * v.x - 1.0f, 2.0f * v.y - 1.0f, 2.0f * c - 1.0f), out);
    out.z = v.z;
    return out;
}

// Builds the ray from one unprojected point on the near plane and, for perspective, a second one
// farther out. If either fails, the ray starts at the camera's position and points along world +Z,
// so callers still get a unit direction.
void Camera::ScreenPointToRay(const Vector2f& screen, Vector3f& origin, Vector3f& direction) const
{
    const RectInt viewport = PreparePointQuery();
    const Matrix4x4f& cameraToWorld = m_CameraToWorld.inverse;
    const Matrix4x4f& clipToWorld = m_ClipToWorld.inverse;
    Vector3f nearPoint;
    if (!CameraUnProject(Vector3f(screen.x, screen.y, m_State.m_NearClip), cameraToWorld, clipToWorld, viewport, nearPoint))
    {
        origin = Vector3f(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
        direction = Vector3f(0.0f, 0.0f, 1.0f);
        return;
    }
    origin = nearPoint;
    if (m_State.m_Orthographic)
    {
        // Orthographic rays are all parallel, so the direction is the camera's forward axis. That
        // is the negated third column of camera-to-world, because the camera looks down -Z.
        direction = Normalize(Vector3f(-cameraToWorld.Get(0, 2), -cameraToWorld.Get(1, 2), -cameraToWorld.Get(2, 2)));
        return;
    }
    Vector3f farPoint;
    // The second point lies 1000 units beyond the near plane. It depends on the near plane alone,
    // so a very small or very large far plane does not affect the precision of the direction.
    if (!CameraUnProject(Vector3f(screen.x, screen.y, m_State.m_NearClip + 1000.0f), cameraToWorld, clipToWorld, viewport, farPoint))
    {
        origin = Vector3f(cameraToWorld.Get(0, 3), cameraToWorld.Get(1, 3), cameraToWorld.Get(2, 3));
        direction = Vector3f(0.0f, 0.0f, 1.0f);
        return;
    }
    direction = Normalize(farPoint - nearPoint);
}

void Camera::ViewportPointToRay(const Vector2f& viewport, Vector3f& origin, Vector3f& direction) const
{
    const Vector3f screen = ViewportToScreenPoint(Vector3f(viewport.x, viewport.y, 0.0f));
    ScreenPointToRay(Vector2f(screen.x, screen.y), origin, direction);
}

// Unprojects the two lower corners of the camera's rectangle at the near distance and measures the
// gap, which is the width of the near plane in world units.
float Camera::CalculateNearPlaneWorldSpaceLength() const
{
    const Rectf r = GetCameraRect(true);
    return Magnitude(ScreenToWorldPoint(Vector3f(r.x, r.y, m_State.m_NearClip)) -
                     ScreenToWorldPoint(Vector3f(r.x + r.width, r.y, m_State.m_NearClip)));
}

float Camera::CalculateFarPlaneWorldSpaceLength() const
{
    const Rectf r = GetCameraRect(true);
    return Magnitude(ScreenToWorldPoint(Vector3f(r.x, r.y, m_State.m_FarClip)) -
                     ScreenToWorldPoint(Vector3f(r.x + r.width, r.y, m_State.m_FarClip)));
}

// Yields four camera-space vectors whose z equals the given distance, in the order bottom left,
// top left, top right, bottom right. The rectangle is in viewport units from 0 to 1. The mono eye
// uses the camera's own projection, other eyes use the stereo one.
void Camera::CalculateViewportRayVectors(const Rectf& r, float distance, int eye, Vector3f out[4]) const
{
    Matrix4x4f inverse;
    Matrix4x4f::Invert_Full(eye == kStereoEyeMono ? GetProjectionMatrix() : GetStereoProjectionMatrix(eye), inverse);
    const Vector2f corners[4] = {Vector2f(r.x, r.y), Vector2f(r.x, r.y + r.height), Vector2f(r.x + r.width, r.y + r.height),
                                 Vector2f(r.x + r.width, r.y)};
    for (int i = 0; i < 4; i++)
    {
        Vector3f p;
        inverse.PerspectiveMultiplyPoint3(Vector3f(2.0f * corners[i].x - 1.0f, 2.0f * corners[i].y - 1.0f, 0.95f), p);
        // Camera space looks down -Z, so the sign is turned to make depth positive. A point (1,
        // 0.5, -2) with distance 10 is then scaled by 5 to (5, 2.5, 10). A z of 0 is left unscaled
        // to avoid a division by zero.
        p.z = -p.z;
        out[i] = p.z != 0.0f ? p * (distance / p.z) : p;
    }
}

// --- targets

// The device hands each eye its texture before the eye renders; the camera
// draws into it as its target, and the stereo render sets the target back
// to none after the last eye.
void Camera::SetVRTargetTexture(RenderTexture* texture)
{
    SetTargetTexture(PPtr<RenderTexture>(texture));
}

// True for a target texture that still resolves or for buffers taken from a texture. Looking at
// slot 0 is enough for script buffers, since SetTargetBuffersScript refuses to mix texture and
// screen sources.
bool Camera::HasTargetTexture() const
{
    return PPtrResolves(m_State.m_TargetTexture) || m_State.targetBuffersOriginatedFrom[0] != nullptr;
}

void Camera::SetTargetTexture(PPtr<RenderTexture> texture)
{
    // Only the screen's surfaces are set here (the back buffer stands for
    // it); a target render texture's own surfaces are not taken.
    RenderSurfaceHandle color, depth;
    if (texture.IsNull() && IsGfxDevice())
    {
        color = GetGfxDevice().GetBackBufferColorSurface();
        depth = GetGfxDevice().GetBackBufferDepthSurface();
    }
    RenderTexture* const textures[1] = {nullptr};
    SetTargetTextureBuffers(texture, 1, &color, depth, textures);
}

bool Camera::SetTargetBuffers(int count, const RenderSurfaceHandle* colors, RenderSurfaceHandle depth, RenderTexture* const* textures)
{
    return SetTargetTextureBuffers(PPtr<RenderTexture>(), count, colors, depth, textures);
}

namespace
{
    bool CheckTargetColorBufferCount(int count, const Camera* camera)
    {
        if (count >= 1 && count <= Camera::kMaxColorBuffers)
            return true;
        ErrorStringObject("Camera.SetTargetBuffers needs between 1 and 8 color buffers.", camera);
        return false;
    }
}

// Checks everything before changing any state, so after a false return the camera still has its
// former targets.
bool Camera::SetTargetBuffersScript(int count, const ScriptRenderBuffer* colors, const ScriptRenderBuffer& depth)
{
    // The count comes from a script and indexes fixed arrays of 8.
    if (!CheckTargetColorBufferCount(count, this))
        return false;
    RenderSurfaceHandle colorHandles[kMaxColorBuffers];
    RenderTexture* textures[kMaxColorBuffers] = {};
    RenderSurfaceBase* backBufferColor = IsGfxDevice() ? GetGfxDevice().GetBackBufferColorSurface().object : nullptr;
    RenderSurfaceBase* backBufferDepth = IsGfxDevice() ? GetGfxDevice().GetBackBufferDepthSurface().object : nullptr;
    // The first colour buffer decides the kind. If it comes from a texture, the other colour
    // buffers and the depth buffer must too, and the same holds for the screen.
    const bool firstFromTexture = colors[0].texture != nullptr;
    for (int i = 0; i < count; i++)
    {
        if ((colors[i].texture != nullptr) != firstFromTexture)
        {
            ErrorStringObject("You're trying to mix color buffers from RenderTexture and from screen.", this);
            return false;
        }
        // A script buffer without a surface stands for the screen, so the back buffer's surface
        // takes its place.
        colorHandles[i] = RenderSurfaceHandle(colors[i].surface != nullptr ? colors[i].surface : backBufferColor);
        textures[i] = colors[i].texture;
    }
    if ((depth.texture != nullptr) != firstFromTexture)
    {
        ErrorStringObject("You're trying to mix color and depth buffers from RenderTexture and from screen.", this);
        return false;
    }
    const RenderSurfaceHandle depthHandle(depth.surface != nullptr ? depth.surface : backBufferDepth);
    const int width = RenderSurfaceWidth(colorHandles[0]), height = RenderSurfaceHeight(colorHandles[0]);
    for (int i = 1; i < count; i++)
        if (RenderSurfaceWidth(colorHandles[i]) != width || RenderSurfaceHeight(colorHandles[i]) != height)
        {
            ErrorStringObject("Camera.SetTargetBuffers can only accept RenderBuffers with same size.", this);
            return false;
        }
    if (RenderSurfaceWidth(depthHandle) != width || RenderSurfaceHeight(depthHandle) != height)
    {
        ErrorStringObject("Camera.SetTargetBuffers can only accept RenderBuffers with same size.", this);
        return false;
    }
    return SetTargetTextureBuffers(PPtr<RenderTexture>(), count, colorHandles, depthHandle, textures);
}

// All target changes end up here. The new target is stored first, then what depends on it is
// recomputed, and last the camera is registered again with the manager.
bool Camera::SetTargetTextureBuffers(PPtr<RenderTexture> texture, int count, const RenderSurfaceHandle* colors,
                                     RenderSurfaceHandle depth, RenderTexture* const* textures)
{
    // A count outside 1..8 would copy past the fixed arrays of 8.
    if (!CheckTargetColorBufferCount(count, this))
        return false;
    CopiableState& s = m_State;
    if (texture == s.m_TargetTexture)
    {
        // The same texture set again needs no work. A null texture on both sides says nothing
        // about explicit buffers, so these are compared by surface before the call is treated as a
        // repeat.
        if (!texture.IsNull())
            return true;
        bool same = count == s.targetColorBufferCount && depth.object == s.targetDepthBuffer.object;
        for (int i = 0; same && i < count; i++)
            same = colors[i].object == s.targetColorBuffers[i].object;
        if (same)
            return true;
    }
    RenderManager* manager = GetRenderManagerPtr();
    // Both values must be read now: the fields are about to be overwritten, and taking the camera
    // out of the manager may change which one is current.
    const bool wasCurrent = manager != nullptr && manager->GetCurrentCamera() == this;
    const bool hadTextureTarget = HasTargetTexture();

    s.m_TargetTexture = texture;
    for (int i = 0; i < kMaxColorBuffers; i++)
    {
        // Slots from count upward are emptied, so that no surface of an earlier, larger set stays
        // referenced.
        s.targetColorBuffers[i] = i < count ? colors[i] : RenderSurfaceHandle();
        s.targetBuffersOriginatedFrom[i] = i < count && textures != nullptr ? textures[i] : nullptr;
    }
    s.targetColorBufferCount = count;
    s.targetDepthBuffer = depth;
    InvalidatePointQueries();
    // Must follow the assignments above, because an implicit aspect is derived from the size of
    // the new target.
    WindowSizeHasChanged();

    if (manager != nullptr && manager->HasCamera(this))
    {
        manager->RemoveCamera(*this);
        manager->AddCamera(*this);
        // The camera becomes current again just when it moved from one texture target to another,
        // as happens between the eyes of a stereo render.
        if (wasCurrent && hadTextureTarget && HasTargetTexture())
            manager->SetCurrentCamera(this);
    }
    return true;
}

// Falls back to the screen when the destroyed texture was this camera's target. Other textures are
// ignored, so the call can be made for any camera.
void Camera::OnRenderTextureDestroyed(PPtr<RenderTexture> texture)
{
    if (texture.IsNull() || texture != m_State.m_TargetTexture)
        return;
    SetTargetTexture(PPtr<RenderTexture>());
    ErrorStringObject("Releasing render texture that is set as Camera.targetTexture!", this);
}

void Camera::OnRenderSurfaceDestroyed(RenderSurfaceHandle surface, PPtr<RenderTexture> texture)
{
    CopiableState& s = m_State;
    // A surface matches by pointer, whether it is the depth buffer or one of the colour buffers in
    // use; a texture matches by reference. If neither applies, the camera is left untouched.
    bool isTarget = !texture.IsNull() && texture == s.m_TargetTexture;
    bool isBuffer = surface.IsValid() && surface.object == s.targetDepthBuffer.object;
    for (int i = 0; i < s.targetColorBufferCount; i++)
        isBuffer = isBuffer || (surface.IsValid() && surface.object == s.targetColorBuffers[i].object);
    if (!isTarget && !isBuffer)
        return;
    s.targetColorBuffers[0] = RenderSurfaceHandle();
    s.targetDepthBuffer = RenderSurfaceHandle();
    s.targetColorBufferCount = 1;
    InvalidatePointQueries();
    if (s.m_TargetTexture.IsNull() && isBuffer)
        ErrorStringObject("Releasing render texture whose render buffer is set as Camera's target buffer with Camera.SetTargetBuffers!",
                          this);
}

// --- per frame

void Camera::UpdateVelocity()
{
    const Vector3f position = GetCameraPosition();
    const TimeManager* time = GetTimeManagerPtr();
    m_State.velocity = (position - m_State.lastPosition) * (time != nullptr ? time->GetInvDeltaTime() : 0.0f);
    m_State.lastPosition = position;
}

// Position and rotation are copied in world space but scale in local space, so the two cameras may
// have different parents. The transform part is skipped if either side lacks one, while the camera
// state is copied regardless.
void Camera::CopyFrom(const Camera& other)
{
    const GameObject* otherObject = other.GetGameObjectPtr();
    GameObject* ownObject = GetGameObjectPtr();
    if (otherObject != nullptr && ownObject != nullptr)
    {
        const Transform* from = otherObject->QueryComponentTransform();
        Transform* to = ownObject->QueryComponentTransform();
        if (from != nullptr && to != nullptr)
        {
            to->SetLocalScale(from->GetLocalScale());
            to->SetPosition(from->GetPosition());
            to->SetRotation(NormalizeSafe(from->GetRotation()));
        }
        ownObject->SetLayer(otherObject->GetLayer());
    }
    m_State = other.m_State;
    // The inverses are kept outside the copied state and still belong to the old matrices. The
    // copied dirty flags may be clear, in which case no getter would invalidate them.
    m_CameraToWorld.Invalidate();
    m_ClipToWorld.Invalidate();
    InvalidatePointQueries();
}

// --- IVRCamera

Transform* Camera::GetVRTransform()
{
    GameObject* gameObject = GetGameObjectPtr();
    return gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
}

// Used by the device side to pick cameras: the component must be enabled, its object active, and
// stereo on for it.
bool Camera::IsEnabledAndRendersToHMD() const
{
    return GetEnabled() && IsActive() && GetStereoEnabled();
}

void RegisterClass_Camera()
{
    RegisterInitializeClassCallback(Camera::GetClassIDStatic(), &Camera::RegisterClass, &Camera::InitializeClass, nullptr,
                                    &Camera::CleanupClass);
}

namespace
{
    CameraScriptEventHook s_CameraScriptEventHook = nullptr;
}

// There is one hook for all cameras. The previous one is returned so that the caller can put it
// back or call it from its own; passing null turns the events off.
CameraScriptEventHook SetCameraScriptEventHook(CameraScriptEventHook hook)
{
    const CameraScriptEventHook previous = s_CameraScriptEventHook;
    s_CameraScriptEventHook = hook;
    return previous;
}

// Calls the hook directly on the caller's thread and does nothing when none is set.
void RaiseCameraScriptEvent(Camera& camera, CameraScriptEvent event)
{
    if (s_CameraScriptEventHook != nullptr)
        s_CameraScriptEventHook(camera, event);
}
