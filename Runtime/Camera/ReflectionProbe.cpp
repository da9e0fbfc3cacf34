/*
 * Keeps the settings of a reflection probe and turns setting changes and explicit requests into
 * render jobs queued with the manager. Loaded settings are marked dirty on awakening, and
 * registration with the manager is what lets the probe refresh by itself. A render is requested by
 * ScheduleRender and ends in UseRendererResult, which copies the picture into a caller's target or
 * into the probe's own realtime texture; GetTexture then picks the texture to sample by mode. The
 * pending flag, the last render ID and the finished frame tie a request to its result. Removal
 * from the manager gives up both the realtime texture and the lent renderer.
 */
#include "Runtime/Camera/ReflectionProbe.h"
#include <cmath>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/ImagePixels.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // CheckConsistency applies these limits: a near plane of 0 becomes 0.01, and the far plane
    // must lie at least 0.00001 beyond the near one.
    const float kMinNearClip = 0.01f;
    const float kMinClipRange = 0.00001f;
    const int kMinResolution = 2;

    // Render IDs are frame counts; without a time manager (tools, some
    // tests) every render belongs to frame 0.
    int CurrentFrameCount()
    {
        const TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetFrameCount() : 0;
    }
}

// The initialisers cover the run-time state, and Reset fills in the stored settings. The finished
// frame starts at -9999, below the "no render" ID of -1, so IsFinishedRendering(-1) is false until
// a render has been presented.
ReflectionProbe::ReflectionProbe(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_SlotIndex(-1), m_Dirty(true), m_RenderPending(false), m_RealtimeTextureValid(false),
      m_LastRenderID(kNoRenderID), m_FinishedFrame(kNeverFinished), m_RealtimeTexture(nullptr), m_RealtimeTextureID(0),
      m_CachedRenderer(nullptr)
{
    Reset();
}

ReflectionProbe::~ReflectionProbe()
{
    // Safe to call after ClearRenderTextures has already run, because the destroy helper clears
    // its fields. The lent renderer is returned on removal from the manager, not here.
    DestroyRealtimeTexture();
}

// Restores the stored settings to their defaults and forgets the last render ID. The slot index,
// the realtime texture and a lent renderer are left as they are, since they belong to the running
// state and not to the settings.
void ReflectionProbe::Reset()
{
    Super::Reset();
    m_Type = kTypeCube;
    m_Mode = kModeBaked;
    m_RefreshMode = kRefreshOnAwake;
    m_TimeSlicingMode = kTimeSlicingAllFacesAtOnce;
    m_Resolution = 128;
    m_UpdateFrequency = 0;
    m_Importance = 1;
    m_BoxSize = Vector3f(10.0f, 10.0f, 10.0f);
    m_BoxOffset = Vector3f(0.0f, 0.0f, 0.0f);
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_ShadowDistance = 100.0f;
    m_ClearFlags = Camera::kClearSkybox;
    m_BackGroundColor = ColorRGBAf(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);
    m_CullingMask = 0xFFFFFFFFu;
    m_IntensityMultiplier = 1.0f;
    m_BlendDistance = 1.0f;
    m_HDR = true;
    m_BoxProjection = false;
    m_RenderDynamicObjects = false;
    m_UseOcclusionCulling = true;
    m_CustomBakedTexture = PPtr<Texture>();
    m_BakedTexture = PPtr<Texture>();
    m_LastRenderID = kNoRenderID;
}

// One template serves reading and writing, so the names and the order below are the stored format.
// Changing either affects data that already exists.
template<class TransferFunction>
void ReflectionProbe::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The version has to be declared before the end of the function, where data of version 1 has
    // its intensity converted.
    transfer.SetVersion(kSerializeVersion);
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_RefreshMode, "m_RefreshMode");
    transfer.Transfer(m_TimeSlicingMode, "m_TimeSlicingMode");
    transfer.Transfer(m_Resolution, "m_Resolution");
    transfer.Transfer(m_UpdateFrequency, "m_UpdateFrequency");
    transfer.Transfer(m_BoxSize, "m_BoxSize");
    transfer.Transfer(m_BoxOffset, "m_BoxOffset");
    transfer.Transfer(m_NearClip, "m_NearClip");
    transfer.Transfer(m_FarClip, "m_FarClip");
    transfer.Transfer(m_ShadowDistance, "m_ShadowDistance");
    transfer.Transfer(m_ClearFlags, "m_ClearFlags");
    transfer.Transfer(m_BackGroundColor, "m_BackGroundColor");
    // The camera's mask field: a first-version mask with layer 5 also gains 16-31.
    CameraCullingMaskField cullingMask{m_CullingMask};
    transfer.Transfer(cullingMask, "m_CullingMask");
    transfer.Transfer(m_IntensityMultiplier, "m_IntensityMultiplier");
    transfer.Transfer(m_BlendDistance, "m_BlendDistance");
    transfer.Transfer(m_HDR, "m_HDR");
    transfer.Transfer(m_BoxProjection, "m_BoxProjection");
    transfer.Transfer(m_RenderDynamicObjects, "m_RenderDynamicObjects");
    transfer.Transfer(m_UseOcclusionCulling, "m_UseOcclusionCulling");
    transfer.Transfer(m_Importance, "m_Importance");
    // Four flags and a 16-bit importance come just before, six bytes in a packed stream, so
    // padding is needed before the texture references.
    transfer.Align();
    transfer.Transfer(m_CustomBakedTexture, "m_CustomBakedTexture");
    transfer.Transfer(m_BakedTexture, "m_BakedTexture");
    // Older data kept the intensity in linear space.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
        m_IntensityMultiplier = LinearToGammaSpace(m_IntensityMultiplier);
}

IMPLEMENT_OBJECT_SERIALIZE(ReflectionProbe)

void ReflectionProbe::CheckConsistency()
{
    Super::CheckConsistency();
    // Written so that NaN is repaired too.
    if (!(m_NearClip >= kMinNearClip))
        m_NearClip = kMinNearClip;
    // This follows the near plane's repair because its limit is built from the repaired value.
    // With both planes stored as 0, near becomes 0.01 and far becomes 0.01001.
    if (!(m_FarClip >= m_NearClip + kMinClipRange))
        m_FarClip = m_NearClip + kMinClipRange;
    if (m_Resolution < kMinResolution)
        m_Resolution = kMinResolution;
    if (!(m_ShadowDistance >= 0.0f))
        m_ShadowDistance = 0.0f;
    // Integers have no NaN, so a plain comparison is enough here and for the importance.
    if (m_UpdateFrequency < 0)
        m_UpdateFrequency = 0;
    if (m_Importance < 0)
        m_Importance = 0;
    if (!(m_IntensityMultiplier >= 0.0f))
        m_IntensityMultiplier = 0.0f;
    if (!(m_BlendDistance >= 0.0f))
        m_BlendDistance = 0.0f;
}

// Marks the probe dirty after a load and decides whether it needs a picture at once. Outside play
// mode a full refresh is queued whatever the probe's mode; while playing, just a realtime probe
// set to refresh on awake gets one here. Probes that refresh every frame are queued through
// AddToManager instead.
void ReflectionProbe::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SetProbeDirty();
    if (!IsWorldPlaying() || (m_Mode == kModeRealtime && m_RefreshMode == kRefreshOnAwake))
        ScheduleFullRefresh();
    if (m_Mode == kModeRealtime && m_HDR && IsGfxDevice() &&
        !GetGraphicsCaps().SupportsRenderTextureFormat(GetGfxDevice().GetDefaultHDRRTFormat()))
    {
        DebugStringToFile("HDR Render Texture not supported, disabling HDR on reflection probe.", 0, __FILE__, __LINE__,
                          kLogModeWarning, GetInstanceID());
        // The stored setting itself is switched off, so a later write through Transfer saves it as
        // off too.
        m_HDR = false;
    }
}

void ReflectionProbe::AddToManager()
{
    // Registration comes first: ShouldAutoRefresh asks the manager whether this probe is active,
    // so the check on the next line would find nothing to refresh if the order were swapped.
    GetReflectionProbes().AddProbe(PPtr<ReflectionProbe>(this));
    SetProbeDirtyAndCheckRefresh();
}

// After this a realtime probe holds no result, so GetTexture answers with the black cube until
// another render has been presented.
void ReflectionProbe::RemoveFromManager()
{
    GetReflectionProbes().RemoveProbe(PPtr<ReflectionProbe>(this));
    ClearRenderTextures();
}

// --- setters

void ReflectionProbe::SetMode(Mode mode)
{
    // Setting the same value again must not mark the probe dirty or queue another render. The
    // other setters that refresh start with the same test.
    if (m_Mode == mode)
        return;
    m_Mode = mode;
    SetProbeDirtyAndCheckRefresh();
}

void ReflectionProbe::SetRefreshMode(RefreshMode mode)
{
    if (m_RefreshMode == mode)
        return;
    m_RefreshMode = mode;
    SetProbeDirtyAndCheckRefresh();
}

// Neither marks the probe dirty nor queues anything. Jobs already queued keep their slicing,
// because ScheduleRender takes the slicing as an argument.
void ReflectionProbe::SetTimeSlicingMode(TimeSlicingMode mode)
{
    if (m_TimeSlicingMode != mode)
        m_TimeSlicingMode = mode;
}

// Queues no render. A realtime texture already held is kept, because UseRendererResult allocates
// one just when there is none.
void ReflectionProbe::SetResolution(int resolution)
{
    if (m_Resolution != resolution)
        m_Resolution = resolution;
}

void ReflectionProbe::SetBakedTexture(PPtr<Texture> texture)
{
    if (m_BakedTexture == texture)
        return;
    m_BakedTexture = texture;
    SetProbeDirtyAndCheckRefresh();
    // The manager is told as well, so that its entry for this slot follows the new texture. The
    // pointer is tested because the setter may run while no manager exists.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->UpdateProbe(*this, m_SlotIndex);
}

void ReflectionProbe::SetCustomBakedTexture(PPtr<Texture> texture)
{
    if (m_CustomBakedTexture == texture)
        return;
    m_CustomBakedTexture = texture;
    SetProbeDirtyAndCheckRefresh();
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->UpdateProbe(*this, m_SlotIndex);
}

// --- refresh

bool ReflectionProbe::ShouldAutoRefresh() const
{
    // All three conditions must hold: realtime mode with refresh every frame, an existing manager,
    // and this probe being active in it. A null manager is an ordinary "no", not an error.
    const ReflectionProbes* probes = GetReflectionProbesPtr();
    return ConfiguredToAutoRefresh() && probes != nullptr && probes->IsActiveProbe(this);
}

void ReflectionProbe::SetProbeDirtyAndCheckRefresh()
{
    // The dirty mark is set even when no refresh follows, so the change is still recorded for a
    // probe that is not refreshed automatically.
    SetProbeDirty();
    if (ShouldAutoRefresh())
        ScheduleFullRefresh();
}

void ReflectionProbe::ScheduleFullRefresh()
{
    // Without a manager the request is dropped silently, and the dirty mark set by the callers
    // remains.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->Schedule(ReflectionProbeJob::kFullRefresh, this, kAllFacesMask);
}

// Replaces whatever render was under way with a new one, cut into jobs by the slicing mode. The
// blur jobs follow the face jobs because they work on the rendered faces, and presenting comes
// last.
int ReflectionProbe::ScheduleRender(TimeSlicingMode mode, PPtr<RenderTexture> target, bool force)
{
    ReflectionProbes& probes = GetReflectionProbes();
    if (!probes.IsActiveProbe(this))
        DebugStringToFile("Attempting to update a disabled Reflection Probe. Action will be ignored.", 0, __FILE__, __LINE__,
                          kLogModeWarning, GetInstanceID());
    // A caller that asks again during a render gets the ID of that render and can wait on it; its
    // new target is not taken over. Force skips this and starts afresh.
    if (m_RenderPending && !force)
        return m_LastRenderID;
    m_TargetTexture = target;
    // Cleared first, since the unsliced branch below leaves it false: such a render does not hold
    // back a later request.
    m_RenderPending = false;
    // A renderer still lent for the abandoned render goes back to the pool:
    // forgetting it would keep its two textures and its slot forever.
    if (m_CachedRenderer != nullptr)
        ReleaseCachedRenderer();
    SetProbeDirty();
    if (mode == kTimeSlicingNone)
        ScheduleFullRefresh();
    else if (mode == kTimeSlicingIndividualFaces)
    {
        // One job for each face, with masks 1, 2, 4, 8, 16 and 32. With the two blur jobs after
        // the loop this makes the eight that GetTimeSlicedJobCountPerProbe reports.
        for (int face = 0; face < 6; ++face)
            probes.Schedule(ReflectionProbeJob::kRenderFaces, this, 1 << face);
        probes.Schedule(ReflectionProbeJob::kBlurFaces, this, kAllFacesMask);
        probes.Schedule(ReflectionProbeJob::kBlurRemainingAndPresent, this, kAllFacesMask);
        m_RenderPending = true;
    }
    else
    {
        probes.Schedule(ReflectionProbeJob::kRenderFaces, this, kAllFacesMask);
        probes.Schedule(ReflectionProbeJob::kBlurFaces, this, kAllFacesMask);
        probes.Schedule(ReflectionProbeJob::kBlurRemainingAndPresent, this, kAllFacesMask);
        m_RenderPending = true;
    }
    // The ID is the frame of the request. A render requested in frame 100 and presented in frame
    // 108 makes IsFinishedRendering(100) true, because 108 >= 100.
    m_LastRenderID = CurrentFrameCount();
    return m_LastRenderID;
}

// --- textures

Texture* ReflectionProbe::GetTexture() const
{
    switch (m_Mode)
    {
        case kModeBaked:
            // Looked up by instance ID on each call, so no raw pointer to a texture owned
            // elsewhere is kept.
            return dynamic_pptr_cast<Texture*>(InstanceIDToObject(m_BakedTexture.GetInstanceID()));
        case kModeCustom:
            return dynamic_pptr_cast<Texture*>(InstanceIDToObject(m_CustomBakedTexture.GetInstanceID()));
        case kModeRealtime:
            // The realtime texture is handed out just when it exists, has received a result, and
            // its ID still leads to the same object. The last test catches a texture destroyed
            // from outside, whose pointer would dangle.
            if (m_RealtimeTexture != nullptr && m_RealtimeTextureValid && InstanceIDToObject(m_RealtimeTextureID) == m_RealtimeTexture)
                return m_RealtimeTexture;
            return builtintex::GetBlackCube();
        default:
            // The mode is read from data as a plain integer that CheckConsistency does not limit,
            // so an unlisted value can get this far.
            ErrorStringMsg("Unknown probe mode: %d", m_Mode);
            return nullptr;
    }
}

Vector4f ReflectionProbe::CalculateHDRDecodeValues() const
{
    // Going through GetTexture keeps the decode values matched to the texture that is actually
    // sampled, including the black cube.
    return CalculateReflectionDecodeValues(GetTexture(), m_IntensityMultiplier);
}

// --- the box

Vector3f ReflectionProbe::GetPosition() const
{
    return GetGameObject().GetComponentTransform().GetPosition();
}

Vector3f ReflectionProbe::GetGlobalCenter() const
{
    // The offset is added along the world axes: position (1, 2, 3) with offset (0, 1, 0) gives
    // centre (1, 3, 3).
    return GetPosition() + m_BoxOffset;
}

Vector3f ReflectionProbe::GetGlobalExtents() const
{
    // The absolute value keeps a negative size from turning the box inside out: a size of (-10, 4,
    // 6) gives extents (5, 2, 3).
    return Vector3f(std::fabs(m_BoxSize.x * 0.5f), std::fabs(m_BoxSize.y * 0.5f), std::fabs(m_BoxSize.z * 0.5f));
}

// --- renderers and results

ProbeRenderer* ReflectionProbe::GetCachedRenderer()
{
    if (m_CachedRenderer == nullptr)
        m_CachedRenderer = GetReflectionProbes().AcquireRenderer(this);
    return m_CachedRenderer;
}

void ReflectionProbe::ReleaseCachedRenderer()
{
    if (m_CachedRenderer == nullptr)
        return;
    // If the manager is already gone, there is no pool to return to and the pointer is simply
    // dropped.
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->ReleaseRenderer(m_CachedRenderer);
    m_CachedRenderer = nullptr;
}

void ReflectionProbe::CheckAndReleaseCachedRenderer()
{
    // A renderer already marked free must not be released a second time; in that case the pointer
    // is left as it is.
    if (m_CachedRenderer != nullptr && !m_CachedRenderer->IsFree())
        ReleaseCachedRenderer();
}

void ReflectionProbe::UseRendererResult(ProbeRenderer* renderer)
{
    // The target is resolved now, not when the render was requested. If it was destroyed in the
    // meantime, or none was given, the result goes to the realtime texture.
    RenderTexture* target = dynamic_pptr_cast<RenderTexture*>(InstanceIDToObject(m_TargetTexture.GetInstanceID()));
    RenderTexture* rendered = renderer != nullptr ? renderer->GetFirstTexture() : nullptr;
    if (target != nullptr)
    {
        // Blending a texture with itself at weight 1 is a plain copy, which the blend pass does
        // face by face and level by level.
        if (rendered != nullptr)
            CubemapGPUBlend(rendered, rendered, 1.0f, target);
        // The result now lives in the caller's target, so the probe's own older picture is
        // dropped.
        DestroyRealtimeTexture();
    }
    else
    {
        if (m_RealtimeTexture == nullptr)
        {
            // Allocated for the first result and reused by later ones, until
            // DestroyRealtimeTexture drops it.
            m_RealtimeTexture = ReflectionProbes::AllocateRenderTexture(*this, ReflectionProbes::IsSmoothnessSupported());
            m_RealtimeTextureID = m_RealtimeTexture != nullptr ? m_RealtimeTexture->GetInstanceID() : 0;
        }
        if (rendered != nullptr && m_RealtimeTexture != nullptr)
            CubemapGPUBlend(rendered, rendered, 1.0f, m_RealtimeTexture);
        m_RealtimeTextureValid = true;
    }
    // Reached also when there was nothing to copy, so that a caller waiting on the render ID is
    // not left waiting.
    m_RenderPending = false;
    m_FinishedFrame = CurrentFrameCount();
}

void ReflectionProbe::DestroyRealtimeTexture()
{
    // The ID is checked before the pointer is used, since the object may already be gone. Clearing
    // all three fields afterwards makes repeated calls harmless.
    if (m_RealtimeTexture != nullptr && InstanceIDToObject(m_RealtimeTextureID) == m_RealtimeTexture)
        DestroySingleObject(m_RealtimeTexture);
    m_RealtimeTexture = nullptr;
    m_RealtimeTextureID = 0;
    m_RealtimeTextureValid = false;
}

void ReflectionProbe::ClearRenderTextures()
{
    DestroyRealtimeTexture();
    // The renderer goes back to the pool before it is forgotten, or it would
    // stay marked in use with its two textures for the rest of the run.
    if (m_CachedRenderer != nullptr)
        ReleaseCachedRenderer();
    // This comes after the realtime texture is destroyed, so GetTexture returns the black cube in
    // realtime mode and the manager's slot no longer refers to the destroyed texture. Baked and
    // custom probes hand over their own texture again.
    if (m_SlotIndex != -1)
        if (ReflectionProbes* probes = GetReflectionProbesPtr())
            probes->ForceProbeToUseTexture(*this, GetTexture());
}

void RegisterClass_ReflectionProbe()
{
    // The component's own hooks have nothing to do; the manager lives as long as the class.
    RegisterInitializeClassCallback(ReflectionProbe::GetClassIDStatic(), &ReflectionProbe::RegisterClass, &ReflectionProbes::InitializeClass,
                                    nullptr, &ReflectionProbes::CleanupClass);
}
