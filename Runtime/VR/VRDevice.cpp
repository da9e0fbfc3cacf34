/*
 * Drives a head-mounted display through the callback table its definition fills in, and ties it to
 * the player loop, the graphics device, audio and cameras. Initialize fills the configuration and
 * claims the loop slots; StartRenderingToDevice and StopRenderingToDevice then switch output on
 * and off and own the eye textures. Within a frame, BeforeRendering samples poses,
 * SetStereoRenderTarget and EndEye bracket an eye, AfterRendering hands the textures to the
 * device, and PostPresent closes the frame by advancing m_FrameCount. Main-thread news reaches the
 * device through SendEventCallback, while news for the render thread is queued and comes back in
 * through SendVRDeviceEvent. EarlyUpdate and ProcessFocus stop, restart, pause or reload this
 * cycle when the headset or the focus is lost or regained.
 */
#include "Runtime/VR/VRDevice.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VR/VREyeTextureManager.h"
#include "Runtime/VR/VRGfxHelpers.h"
#include "Runtime/VR/VRInput.h"
#include "Runtime/VR/VRPlayerHooks.h"
#include "Runtime/VR/VRSplashScreen.h"

const float VRDevice::kDefaultStereoSeparation = 0.064f;

namespace
{
    // Smallest change of a render or viewport scale that counts; smaller ones are dropped, so
    // setting the same value again does not rebuild the textures.
    const float kVRScaleEpsilon = 0.000001f;
    // Values compared with gpuSyncMode: 1 makes AfterRendering wait for the GPU at once, 2 makes
    // PostPresent leave a fence that the next BeforeRendering waits on. Other values do neither.
    const int kVRGpuSyncAfterRendering = 1;
    const int kVRGpuSyncAfterPresent = 2;
    const int kVRLandscapeLeft = 3;
    const double kVRFocusLostSleepSeconds = 0.1;
    const ColorRGBAf kVRSplashBackground(0.3019608f, 0.3019608f, 0.3019608f, 1.0f);

    const ProfilerInformation kVRMarkerWaitForGPU("VR.WaitForGPU");
    const ProfilerInformation kVRMarkerUpdateInput("VR.UpdateInput");
    const ProfilerInformation kVRMarkerSetRenderTarget("VR.SetRenderTarget");
    const ProfilerInformation kVRMarkerDeviceSDK("VR.DeviceSDK");
    const ProfilerInformation kVRMarkerCheckForDevice("VR.CheckForDevice");

    // Copied in by SetVRPlayerHooks and shared by every device; ProcessFocus tests setPlayerPause
    // for null before it calls it.
    VRPlayerHooks s_VRPlayerHooks;

    // Gives the bit pattern of a float, not its rounded value, so that it fits the integer
    // argument of an event: 1.0f becomes 0x3F800000. memcpy is used because reading through a cast
    // pointer would break the aliasing rules.
    uint32_t VRFloatBits(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // The driver's 16-byte identifier, zeros when it names none; kept as it
    // was without a query.
    void VRRememberAudioDriver(KorviVRGetAudioDriverFunc query, uint8_t (&last)[16])
    {
        if (query == nullptr)
            return;
        const uint8_t* id = query();
        if (id != nullptr)
            memcpy(last, id, sizeof(last));
        else
            memset(last, 0, sizeof(last));
    }

    // The player-loop slots a device fills: each forwards to the current device.
    void VRSlotFixedUpdate() { if (IVRDevice* d = GetIVRDevice()) d->FixedUpdate(); }
    void VRSlotUpdate() { if (IVRDevice* d = GetIVRDevice()) d->Update(); }
    void VRSlotBeforeRendering() { if (IVRDevice* d = GetIVRDevice()) d->BeforeRendering(); }
    void VRSlotAfterRendering() { if (IVRDevice* d = GetIVRDevice()) d->AfterRendering(); }
    void VRSlotPostPresent() { if (IVRDevice* d = GetIVRDevice()) d->PostPresent(); }

    // Empties a slot only if it still holds our function, so a callback installed there by
    // somebody else survives the destruction of the device.
    template<typename Slot>
    void VRClearSlot(Slot& slot, Slot ours)
    {
        if (slot == ours)
            slot = nullptr;
    }
}

void SetVRPlayerHooks(const VRPlayerHooks& hooks)
{
    s_VRPlayerHooks = hooks;
}

const VRPlayerHooks& GetVRPlayerHooks()
{
    return s_VRPlayerHooks;
}

VRDevice::VRDevice(const KorviVRDeviceDefinition& definition)
    : m_Definition(definition)
    , m_Name(VRDefinitionName(definition))
{
    // The callbacks in the configuration are tested for null before use, so a zeroed table makes a
    // device whose Initialize has not run ignore its events.
    memset(&m_Configuration, 0, sizeof(m_Configuration));
    memset(m_Model, 0, sizeof(m_Model));
}

// Tears down in dependency order: the loop slots go first so that no frame callback is left
// pointing here, rendering stops next, and the input, the textures and the saved global state go
// once the GPU has finished.
VRDevice::~VRDevice()
{
    // The audio output goes back to the system's default driver.
    if (IAudio* audio = GetIAudio())
        if (!audio->IsAudioDisabled() && m_Definition.GetAudioOutputDriver != nullptr)
            audio->SetActiveOutputDriver(nullptr);
    VRClearSlot(gPlayerLoopCallbacks.VR13, &VRSlotFixedUpdate);
    VRClearSlot(gPlayerLoopCallbacks.VR31, &VRSlotUpdate);
    VRClearSlot(gPlayerLoopCallbacks.VRFrameStarted45, &VRSlotBeforeRendering);
    VRClearSlot(gPlayerLoopCallbacks.VRFrameComplete46, &VRSlotAfterRendering);
    VRClearSlot(gPlayerLoopCallbacks.VRFrameAfterPresent47, &VRSlotPostPresent);
    if (m_SplashScreen != nullptr)
        KORVI_DELETE(m_SplashScreen, kMemVR);
    StopRenderingToDevice();
    // Eye-sized temporaries are of no use without the device.
    if (RenderBufferManager* renderBuffers = GetRenderBufferManagerPtr())
        renderBuffers->GarbageCollect(0);
    if (IsGfxDevice())
    {
        // Queued ahead of the wait below, so that the device's render-thread callback is passed
        // before the objects it may use are deleted.
        if (m_Configuration.OnGfxThreadEvent != nullptr)
            QueueGfxThreadEvent(kKorviVRGfxEventDeviceDestroyed, 0);
        WaitForGPU();
    }
    if (m_Input != nullptr)
        KORVI_DELETE(m_Input, kMemVR);
    // Normally StopRenderingToDevice has already deleted the manager; this catches one whose
    // ReleaseEyeTextures returned false and which was therefore kept.
    if (m_EyeTextureManager != nullptr)
        KORVI_DELETE(m_EyeTextureManager, kMemVR);
    SendEventCallback(kKorviVREventDeviceDestroyed, 0u);
    m_SavedGlobalState.RestoreGlobalState();
}

bool VRDevice::QueryDeviceConnected()
{
    PROFILER_AUTO(kVRMarkerCheckForDevice, nullptr);
    return m_Definition.GetDeviceConnected != nullptr && m_Definition.GetDeviceConnected();
}

// Copies only as many bytes as the configuration's field holds. The byte after them in m_Model is
// left alone and stays zero from the constructor or Initialize, which keeps the name terminated
// even when it fills the field.
void VRDevice::RefreshDeviceModel()
{
    if (m_Configuration.UpdateDeviceInfo == nullptr)
        return;
    m_Configuration.UpdateDeviceInfo(m_Configuration.deviceModel);
    memcpy(m_Model, m_Configuration.deviceModel, sizeof(m_Configuration.deviceModel));
}

// Inserts a fence behind the work sent so far and blocks the CPU until it is passed. Callers use
// it before they free textures or tell the device of a change, so that the GPU is no longer busy
// with the old state.
void VRDevice::WaitForGPU()
{
    if (!IsGfxDevice())
        return;
    PROFILER_AUTO(kVRMarkerWaitForGPU, nullptr);
    GfxDevice& device = GetGfxDevice();
    device.WaitOnCPUFence(device.InsertCPUFence());
}

void VRDevice::QueueGfxThreadEvent(int type, uint32_t value)
{
    if (IsGfxDevice())
        GetGfxDevice().SendVRDeviceEvent(static_cast<unsigned int>(type), static_cast<unsigned int>(value));
}

uint64_t VRDevice::GetAdapterId()
{
    return m_Definition.GetAdapterId != nullptr ? m_Definition.GetAdapterId() : 0;
}

void VRDevice::CleanupGfxResources()
{
    if (m_Enabled)
        StopRenderingToDevice();
}

// Matches an engine surface to its eye and stage through the texture manager and lets the device
// make its own resources for it. False means that the surface is not an eye texture, that the
// device has no such callback, or that the callback failed.
bool VRDevice::CreateEyeTextureResources(void* nativeDevice, RenderSurfaceBase* surface, bool* createdOut, void** nativeOut)
{
    if (m_EyeTextureManager == nullptr)
        return false;
    int eye = 0;
    int stage = 0;
    bool direct = false;
    if (!m_EyeTextureManager->SetRenderSurface(surface, eye, stage, direct))
        return false;
    // Written before the callback is looked up, so the caller learns whether the surface is a
    // direct one even when the device creates nothing.
    if (createdOut != nullptr)
        *createdOut = !direct;
    if (m_Configuration.CreateEyeTextureResources == nullptr)
        return false;
    void* nativeTexture = IsGfxDevice() ? GetGfxDevice().GetNativeTexturePointer(surface->textureID) : nullptr;
    return m_Configuration.CreateEyeTextureResources(eye, stage, m_EyeTextureManager->GetDeviceTextureFormat(), nativeDevice,
        nativeTexture, surface->width, surface->height, (surface->flags & 4u) != 0 ? 1 : 0, 0, nativeOut);
}

void VRDevice::ReleaseEyeTextureResources(void*, RenderSurfaceBase* surface)
{
    int eye = 0;
    int stage = 0;
    if (m_EyeTextureManager == nullptr || !m_EyeTextureManager->HasRenderSurface(surface, eye, stage))
        return;
    // The device lets go first; once the manager forgets the surface, its eye and stage can no
    // longer be found.
    if (m_Configuration.ReleaseEyeTextureResources != nullptr)
        m_Configuration.ReleaseEyeTextureResources(eye, stage);
    m_EyeTextureManager->ForgetRenderSurface(surface);
}

void VRDevice::BeforeRendering()
{
    if (!GetActive())
        return;
    // Set when focus is lost or the mirror view is switched: the eye textures then no longer cover
    // the back buffer, so it is cleared to black once to remove the last picture.
    if (m_ClearBackBufferPending && IsGfxDevice())
    {
        GetGfxDevice().Clear(kGfxClearAll, ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f), 1.0f, 0);
        m_ClearBackBufferPending = false;
    }
    QueueGfxThreadEvent(kKorviVRGfxEventBeforeRendering, m_FrameCount);
    // Waits for the fence PostPresent left in the previous frame. The CPU can thus work on while
    // the GPU finishes, but does not get more than that one frame ahead. Zero means that no fence
    // is pending.
    if (m_Configuration.gpuSyncMode == kVRGpuSyncAfterPresent && m_GPUFence != 0)
    {
        PROFILER_AUTO(kVRMarkerWaitForGPU, nullptr);
        if (IsGfxDevice())
            GetGfxDevice().WaitOnCPUFence(m_GPUFence);
        m_GPUFence = 0;
    }
    SendEventCallback(kKorviVREventBeforeRendering, m_FrameCount);
    if (m_EyeTextureManager != nullptr)
        m_EyeTextureManager->UpdateFrameCount(m_FrameCount);
    // Poses were already sampled in Update; taking them again this late puts fresher head
    // positions into the cameras about to be drawn.
    UpdateInputAndCameraTransforms();
}

void VRDevice::Update()
{
    if (!GetActive())
        return;
    // A changed render scale is applied here, between frames, instead of in SetRenderScale. While
    // stereo is off for lost focus the request stays pending, as there are no textures to replace.
    if (m_RecreateEyeTextures && m_StereoRenderingEnabled)
    {
        ReleaseEyeTextures();
        const bool created = CreateEyeTextures();
        m_RecreateEyeTextures = false;
        if (!created)
        {
            // Without eye textures there is nothing to show the device, so rendering is switched
            // off and the rest of this update is skipped.
            StopRenderingToDevice();
            return;
        }
    }
    PROFILER_AUTO(kVRMarkerUpdateInput, nullptr);
    SendEventCallback(kKorviVREventUpdate, m_FrameCount);
    UpdateInputAndCameraTransforms();
    if (HasAudioConfigurationChanged())
        OnAudioConfigurationChanged();
}

void VRDevice::FixedUpdate()
{
    if (GetActive())
        SendEventCallback(kKorviVREventFixedUpdate, 0u);
}

// The caller must have checked that GetOcclusionMesh is set. The locals start as null and 0, so a
// device that writes nothing yields an empty mesh.
void VRDevice::DrawOcclusionMesh(int eye)
{
    const float* vertices = nullptr;
    const uint32_t* indices = nullptr;
    int count = 0;
    m_Configuration.GetOcclusionMesh(eye, &vertices, &indices, &count);
    VRGfxHelpers::RenderOcclusionMesh(vertices, indices, count);
}

void VRDevice::RenderOcclusionMesh()
{
    // m_ActiveEye is -1 between EndEye and the next SetStereoRenderTarget, when there is no eye to
    // mask.
    if (!GetActive() || m_ActiveEye < 0)
        return;
    if (m_Configuration.PrepareEye != nullptr)
        m_Configuration.PrepareEye(m_ActiveEye);
    if (m_Configuration.GetOcclusionMesh == nullptr || !IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    const int kDoubleWideSinglePass = 1;
    if (GetSinglePassStereo() == kDoubleWideSinglePass)
    {
        // The mesh is drawn once per eye with ordinary draws, so single-pass mode is turned off on
        // the device and restored afterwards. GetViewportForEye still answers, because it looks at
        // the player settings and not at this device state.
        device.SetSinglePassStereo(0);
        const float width = static_cast<float>(device.GetActiveRenderSurfaceWidth());
        const float height = static_cast<float>(device.GetActiveRenderSurfaceHeight());
        for (int eye = 0; eye < 2; eye++)
        {
            // The normalized rectangle is turned into pixels. On a 2000 by 1000 surface at
            // viewport scale 0.5, eye 1 has x 0.25, width 0.25 and height 0.5, which gives a
            // viewport at 500, 0 of 500 by 500.
            Rectf rect;
            if (GetViewportForEye(eye, rect))
                device.SetViewport(RectInt(static_cast<int>(rect.x * width), static_cast<int>(rect.y * height),
                    static_cast<int>(rect.width * width), static_cast<int>(rect.height * height)));
            DrawOcclusionMesh(eye);
        }
        device.SetSinglePassStereo(kDoubleWideSinglePass);
    }
    else
        DrawOcclusionMesh(m_ActiveEye);
}

void VRDevice::AfterRendering()
{
    if (!GetActive())
        return;
    if (m_EyeTextureManager != nullptr && IsGfxDevice())
    {
        GfxDevice& device = GetGfxDevice();
        device.BeginProfileEvent("VR.Blit");
        // The copy is issued before the after-rendering events, so the device's textures hold this
        // frame when it is told that rendering is over.
        m_EyeTextureManager->FlushToDeviceTexture(m_RenderViewportScale);
        device.EndProfileEvent();
    }
    QueueGfxThreadEvent(kKorviVRGfxEventAfterRendering, m_FrameCount);
    if (m_Configuration.gpuSyncMode == kVRGpuSyncAfterRendering)
        WaitForGPU();
    SendEventCallback(kKorviVREventAfterRendering, m_FrameCount);
    // Reopens the frame: the viewport scale may change again, and the next SetStereoRenderTarget
    // sends the first-eye events.
    m_StartOfFramePending = true;
}

void VRDevice::PostPresent()
{
    if (!GetActive())
        return;
    QueueGfxThreadEvent(kKorviVRGfxEventAfterPresent, m_FrameCount);
    SendEventCallback(kKorviVREventAfterPresent, m_FrameCount);
    if (m_Configuration.gpuSyncMode == kVRGpuSyncAfterPresent && IsGfxDevice())
        m_GPUFence = GetGfxDevice().InsertCPUFence();
    // Advanced last, so the events from BeforeRendering to this point carry the same number for
    // one frame.
    m_FrameCount++;
}

void VRDevice::SetPause(bool pause)
{
    if (!GetActive())
        return;
    // Checked only on resume. A failure is logged, and the pause event is still queued.
    if (!pause && IsGfxDevice() && !GetGfxDevice().HandleInvalidState())
        LogString("Could not recreate Oculus VR window because GfxDevice is in an invalid state (device lost)");
    QueueGfxThreadEvent(kKorviVRGfxEventPause, pause ? 1u : 0u);
}

void VRDevice::PreCull(IVRCamera&, bool flag)
{
    if (GetActive())
        SendEventCallback(kKorviVREventPreCull, flag ? 1u : 0u);
}

void VRDevice::SetStereoRenderTarget(IVRCamera* camera, int eye, int singlePassStereo)
{
    if (!GetActive())
        return;
    PROFILER_AUTO(kVRMarkerSetRenderTarget, nullptr);
    // Runs for the first eye of a frame only. The viewport scale is announced before the first-eye
    // event, on both the main and the render thread, and from here until AfterRendering
    // SetRenderViewportScale refuses changes.
    if (m_StartOfFramePending)
    {
        SendEventCallback(kKorviVREventRenderViewportScale, m_RenderViewportScale);
        SendEventCallback(kKorviVREventFirstEye, m_FrameCount);
        QueueGfxThreadEvent(kKorviVRGfxEventRenderViewportScale, VRFloatBits(m_RenderViewportScale));
        QueueGfxThreadEvent(kKorviVRGfxEventFirstEye, m_FrameCount);
        m_StartOfFramePending = false;
    }
    m_ActiveEye = eye;
    if (IsGfxDevice())
        GetGfxDevice().SetStereoActiveEye(eye);
    // A device with eye texture stages gets the camera redirected to the eye's texture; one
    // without stages can instead use a stereo back buffer, where the eye is chosen on the graphics
    // device.
    if (camera != nullptr && m_Configuration.eyeTextures.stageCount >= 1)
        camera->SetVRTargetTexture(m_EyeTextureManager != nullptr ? m_EyeTextureManager->GetKorviRenderTexture(eye) : nullptr);
    else if (m_Definition.stereoscopicBackbuffer && IsGfxDevice())
        GetGfxDevice().SetStereoTarget(eye);
    if (camera == nullptr)
        return;
    const float scale = m_RenderViewportScale;
    Rectf rect(0.0f, 0.0f, scale, scale);
    // In a double-wide texture drawn one eye at a time, each eye takes its own half of the scaled
    // area: at scale 0.8, eye 0 covers x 0 to 0.4 and eye 1 covers 0.4 to 0.8, both 0.8 high.
    if (m_EyeTextureManager != nullptr && m_EyeTextureManager->GetKorviTextureFormat() == kKorviVREyeTextureLayoutDoubleWide
        && singlePassStereo != 1)
    {
        // The eyes are packed at the viewport scale, as single-pass rendering
        // draws them and as the copies to the device and the screen read them.
        rect.x = eye * scale * 0.5f;
        rect.width = scale * 0.5f;
    }
    camera->SetNormalizedViewportRect(rect);
}

void VRDevice::EndEye(IVRCamera*, int value)
{
    if (!GetActive())
        return;
    // Marks that no eye is being drawn, which makes RenderOcclusionMesh do nothing. The graphics
    // device has no such state here and goes back to eye 0.
    m_ActiveEye = -1;
    if (IsGfxDevice())
        GetGfxDevice().SetStereoActiveEye(0);
    QueueGfxThreadEvent(kKorviVRGfxEventEndOfEye, static_cast<uint32_t>(value));
}

void VRDevice::PostRender(IVRCamera& camera)
{
    if (!GetActive())
        return;
    // Only the left eye was drawn, so its picture is copied to the right one, and the right eye is
    // then ended with value 1.
    if (camera.GetMonoscopicLeftEye())
    {
        if (m_EyeTextureManager != nullptr && IsGfxDevice())
        {
            GfxDevice& device = GetGfxDevice();
            device.BeginProfileEvent("VR.Blit");
            m_EyeTextureManager->BlitLeftToRightForMonoscopic();
            device.EndProfileEvent();
        }
        EndEye(&camera, 1);
    }
    if (m_ShowDeviceView && m_Configuration.blitMode != kKorviVRBlitModeNone && m_EyeTextureManager != nullptr)
    {
        // The device may restrict the mirror to a part of the picture; otherwise the whole of it
        // is shown.
        const Rectf rect = m_Configuration.useBlitRect
                               ? Rectf(m_Configuration.blitRect[0], m_Configuration.blitRect[1], m_Configuration.blitRect[2], m_Configuration.blitRect[3])
                               : Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        m_EyeTextureManager->BlitToFramebuffer(m_Configuration.blitMode, rect, m_RenderViewportScale);
    }
}

// Tracked poses win when the device has input. Without it the camera's own matrix is shifted
// sideways by half the separation.
Matrix4x4f VRDevice::GetViewMatrix(IVRCamera& camera, int eye)
{
    PROFILER_AUTO(kVRMarkerUpdateInput, nullptr);
    if (m_Input != nullptr)
        return m_Input->GetWorldToCameraMatrix(eye == 0 ? kVRLeftEyeNodeName : kVRRightEyeNodeName, camera.GetVRTransform());
    Matrix4x4f view = camera.GetWorldToCameraMatrix();
    // Eye 0 gives a factor of -1 and eye 1 gives +1, so a separation of 0.064 yields -0.032 and
    // +0.032; negateEyeOffset swaps the signs.
    float offset = (2.0f * eye - 1.0f) * 0.5f * camera.GetStereoSeparation();
    if (m_Configuration.negateEyeOffset)
        offset = -offset;
    view.Get(0, 3) += offset;
    return view;
}

Matrix4x4f VRDevice::GetProjectionMatrix(IVRCamera& camera, int eye)
{
    PROFILER_AUTO(kVRMarkerUpdateInput, nullptr);
    Matrix4x4f projection;
    // A device that has no callback, or whose callback returns false, falls through to a symmetric
    // projection from the camera's field of view.
    if (m_Configuration.GetProjectionMatrix != nullptr
        && m_Configuration.GetProjectionMatrix(eye, camera.GetNear(), camera.GetFar(), projection.GetPtr()))
        return projection;
    projection.SetPerspective(camera.GetFieldOfView(), camera.GetAspect(), camera.GetNear(), camera.GetFar());
    return projection;
}

void VRDevice::GetCullingParameters(IVRCamera& camera, Matrix4x4f& view, Matrix4x4f& projection, float& separation)
{
    PROFILER_AUTO(kVRMarkerUpdateInput, nullptr);
    if (m_Input != nullptr)
    {
        view = m_Input->GetWorldToCameraMatrix(kVRCenterEyeNodeName, camera.GetVRTransform());
        separation = m_Input->GetEyeSeparation();
    }
    else
    {
        view = camera.GetWorldToCameraMatrix();
        separation = camera.GetStereoSeparation();
    }
    // Moving the eye back by a makes one frustum that holds both eyes'.
    const float a = separation * 0.5f / std::tan(Deg2Rad(camera.GetFieldOfView()) * 0.5f);
    view.Get(2, 3) -= a;
    const int kVRCombinedFrustum = 2;
    if (m_Configuration.GetProjectionMatrix != nullptr
        && m_Configuration.GetProjectionMatrix(kVRCombinedFrustum, camera.GetNear(), camera.GetFar(), projection.GetPtr()))
        return;
    // Near and far grow by the same a, so that both planes stay where they were in the world
    // although the eye has moved back.
    projection.SetPerspective(camera.GetFieldOfView(), camera.GetAspect(), camera.GetNear() + a, camera.GetFar() + a);
}

bool VRDevice::GetViewportForEye(int eye, Rectf& rect)
{
    // Only double-wide single pass packs both eyes into one target; otherwise rect is left
    // untouched and false is returned. At scale 0.5, eye 1 gets x 0.25, width 0.25 and height 0.5.
    if (GetSinglePassStereo() != 1)
        return false;
    const float scale = m_RenderViewportScale;
    rect = Rectf(eye * scale * 0.5f, 0.0f, scale * 0.5f, scale);
    return true;
}

float VRDevice::GetStereoSeparation()
{
    return m_Input != nullptr ? m_Input->GetEyeSeparation() : kDefaultStereoSeparation;
}

int VRDevice::GetEyeTextureWidth()
{
    if (m_EyeTextureManager != nullptr)
        return m_EyeTextureManager->GetEyeTextureWidth();
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetWidth() : 0;
}

int VRDevice::GetEyeTextureHeight()
{
    if (m_EyeTextureManager != nullptr)
        return m_EyeTextureManager->GetEyeTextureHeight();
    const ScreenManager* screen = GetScreenManagerPtr();
    return screen != nullptr ? screen->GetHeight() : 0;
}

void VRDevice::InsertCameraReferenceTransform(IVRCamera& camera)
{
    // Registering a camera twice keeps one entry. The list does not own the cameras, and
    // UpdateInputAndCameraTransforms dereferences them, so a camera must be removed before it is
    // destroyed.
    if (std::find(m_Cameras.begin(), m_Cameras.end(), &camera) == m_Cameras.end())
        m_Cameras.push_back(&camera);
    if (m_Input != nullptr)
        m_Input->InsertReferenceTransform(camera.GetVRTransform());
}

void VRDevice::RemoveCameraReferenceTransform(IVRCamera& camera)
{
    std::vector<IVRCamera*>::iterator it = std::find(m_Cameras.begin(), m_Cameras.end(), &camera);
    if (it != m_Cameras.end())
        m_Cameras.erase(it);
    if (m_Input != nullptr)
        m_Input->RemoveReferenceTransform(camera.GetVRTransform());
}

// The receiving end of QueueGfxThreadEvent. The calls around the body let the graphics device
// prepare for foreign rendering code and recover from it, since the callback may change graphics
// state.
void VRDevice::SendVRDeviceEvent(unsigned int type, unsigned int value)
{
    GfxDevice* device = IsGfxDevice() ? &GetRealGfxDevice() : nullptr;
    if (device != nullptr)
        device->BeforePluginRender();
    {
        // The engine's own part of a render-thread event: its GPU wait marker.
        PROFILER_AUTO(kVRMarkerWaitForGPU, nullptr);
    }
    if (m_Configuration.OnGfxThreadEvent != nullptr)
    {
        PROFILER_AUTO(kVRMarkerDeviceSDK, nullptr);
        m_Configuration.OnGfxThreadEvent(static_cast<int>(type), value);
    }
    if (device != nullptr)
        device->AfterPluginRender();
}

bool VRDevice::GetShowVRSplashScreen()
{
    return VRSplashScreen::GetSettingsImage() != nullptr;
}

void VRDevice::CreateVRSplashScreen()
{
    if (m_SplashScreen != nullptr)
        return;
    // The device takes ownership of what the factory returns and frees it with kMemVR, so the
    // factory must allocate under that label.
    if (m_SplashScreenFactory != nullptr)
        m_SplashScreen = m_SplashScreenFactory();
    else
        m_SplashScreen = KORVI_NEW(VRSplashScreen, kMemVR)(true, VRSplashScreen::kDefaultDuration, kVRSplashBackground,
            VRSplashScreen::kTagAlongMode, 1.0f, Vector3f(0.0f, 0.0f, 0.0f));
}

void VRDevice::UpdateVRSplashScreen()
{
    // Update returning false means the splash screen is finished, and it is deleted at once.
    if (m_SplashScreen != nullptr && !m_SplashScreen->Update(m_SplashUpdateCallback))
        KORVI_DELETE(m_SplashScreen, kMemVR);
}

bool VRDevice::GetOverrideApplicationPause()
{
    return m_Enabled && m_Configuration.GetApplicationHasLostFocus != nullptr;
}

// Refuses just one case: ending a pause that this device began while the headset still reports
// lost focus. Pausing is not refused, nor is ending a pause begun elsewhere.
bool VRDevice::CanSetPlayerPauseValue(bool pause)
{
    return !(GetOverrideApplicationPause() && m_DidPauseApplication && !pause && m_Configuration.GetApplicationHasLostFocus());
}

bool VRDevice::SetCompositorLayer(void* texture, const Vector3f& position, const Vector3f& scale)
{
    if (!GetActive() || m_Configuration.SetCompositorLayer == nullptr)
        return false;
    const float p[3] = { position.x, position.y, position.z };
    const float s[3] = { scale.x, scale.y, scale.z };
    return m_Configuration.SetCompositorLayer(texture, p, s);
}

void VRDevice::ResetCompositorLayer()
{
    if (GetActive() && m_Configuration.ResetCompositorLayer != nullptr)
        m_Configuration.ResetCompositorLayer();
}

// Returns false before any slot, audio driver or global state is touched, so a failed start leaves
// nothing of these to undo.
bool VRDevice::Initialize()
{
    if (m_Definition.Initialize == nullptr)
        return false;
    // A device made again (a reload) starts from a clean configuration.
    if (m_Input != nullptr)
        KORVI_DELETE(m_Input, kMemVR);
    memset(&m_Configuration, 0, sizeof(m_Configuration));
    if (!m_Definition.Initialize(&m_Configuration))
        return false;
    memcpy(m_Model, m_Configuration.deviceModel, sizeof(m_Configuration.deviceModel));
    // m_Model is longer than the configuration's field, so the terminator goes right behind the
    // copied bytes and does not cut a name that fills the field.
    m_Model[sizeof(m_Configuration.deviceModel)] = '\0';
    if (m_Configuration.hasTrackingInput)
        m_Input = KORVI_NEW(VRInput, kMemVR)(m_Configuration);
    gPlayerLoopCallbacks.VR13 = &VRSlotFixedUpdate;
    gPlayerLoopCallbacks.VR31 = &VRSlotUpdate;
    gPlayerLoopCallbacks.VRFrameStarted45 = &VRSlotBeforeRendering;
    gPlayerLoopCallbacks.VRFrameComplete46 = &VRSlotAfterRendering;
    gPlayerLoopCallbacks.VRFrameAfterPresent47 = &VRSlotPostPresent;
    OnAudioConfigurationChanged();
    m_SavedGlobalState.SaveGlobalState();
    if (ScreenManager* screen = GetScreenManagerPtr())
        screen->RequestOrientation(kVRLandscapeLeft);
    return true;
}

void VRDevice::StartRenderingToDevice()
{
    if (m_Input != nullptr)
        m_Input->ResetAllReferenceTransforms();
    // The connection, mirror, scales and frame count are reset even when the method then returns
    // because rendering already runs or no device is connected.
    m_DeviceConnected = QueryDeviceConnected();
    m_ShowDeviceView = true;
    SetRenderScale(1.0f);
    SetRenderViewportScale(1.0f);
    m_FrameCount = 0;
    if (m_Enabled || !m_DeviceConnected)
        return;
    // The render thread is told first and waited for, so its side has handled the start before the
    // main-thread callback hears of it.
    QueueGfxThreadEvent(kKorviVRGfxEventRenderingStarted, 0);
    WaitForGPU();
    RefreshDeviceModel();
    SendEventCallback(kKorviVREventRenderingStarted, 0u);
    // Set before the textures are made: if that fails, StopRenderingToDevice sees an enabled
    // device and sends the stop events that match the start just sent.
    m_Enabled = true;
    if (!CreateEyeTextures())
        StopRenderingToDevice();
}

void VRDevice::StopRenderingToDevice()
{
    if (m_Input != nullptr)
        m_Input->ResetAllReferenceTransforms();
    // The textures go while the device still counts as rendering; the stop events follow, and only
    // if rendering was on, so calling this twice sends them once.
    ReleaseEyeTextures();
    if (IsGfxDevice() && m_Enabled)
    {
        QueueGfxThreadEvent(kKorviVRGfxEventRenderingStopped, 0);
        WaitForGPU();
        SendEventCallback(kKorviVREventRenderingStopped, 0u);
    }
    m_Enabled = false;
    // Forgets a stereo switch-off made for lost focus, so that the next start does not begin with
    // texture rebuilding blocked.
    m_StereoRenderingEnabled = true;
}

void VRDevice::SetEnabled(bool enabled)
{
    if (enabled == m_Enabled)
        return;
    if (enabled)
        StartRenderingToDevice();
    else
        StopRenderingToDevice();
}

// Literal values passed here need the u suffix: a plain 0 converts equally well to uint32_t and to
// float, and the call would be ambiguous between the two overloads.
void VRDevice::SendEventCallback(int type, uint32_t value)
{
    if (m_Configuration.OnEvent != nullptr)
    {
        PROFILER_AUTO(kVRMarkerDeviceSDK, nullptr);
        m_Configuration.OnEvent(type, value);
    }
}

void VRDevice::SendEventCallback(int type, float value)
{
    SendEventCallback(type, VRFloatBits(value));
}

void VRDevice::EarlyUpdate()
{
    if (m_Configuration.HandleReconnection != nullptr && m_Configuration.HandleReconnection(m_DeviceConnected))
    {
        StopRenderingToDevice();
        StartRenderingToDevice();
    }
    // Read after the possible restart above, which polls the connection itself, so the comparison
    // covers only what changed since then.
    const bool wasConnected = m_DeviceConnected;
    m_DeviceConnected = QueryDeviceConnected();
    if (wasConnected != m_DeviceConnected)
    {
        if (!m_DeviceConnected)
            memset(m_Model, 0, sizeof(m_Model));
        else
            RefreshDeviceModel();
    }
    // Losing the headset while rendering sets m_ReloadOnReconnect, and a later poll that finds it
    // connected asks for a reload under the same name with rendering started. A device that was
    // not rendering is not reloaded.
    if (m_DeviceConnected && m_ReloadOnReconnect)
    {
        RequestReloadVRDevice(VRDeviceNames(1, m_Name), true);
        m_ReloadOnReconnect = false;
    }
    else if (!m_DeviceConnected && m_Enabled)
    {
        StopRenderingToDevice();
        m_ReloadOnReconnect = true;
    }
}

void VRDevice::ProcessFocus()
{
    if (!GetOverrideApplicationPause())
        return;
    const bool lostFocus = m_Configuration.GetApplicationHasLostFocus();
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    // A player that runs in the background is not paused. Only its stereo output stops: the eye
    // textures are freed on loss and made again on return, and m_StereoRenderingEnabled ensures
    // that each happens once per change.
    if (settings != nullptr && settings->runInBackground)
    {
        if (lostFocus && m_StereoRenderingEnabled)
        {
            m_StereoRenderingEnabled = false;
            m_ClearBackBufferPending = true;
            ReleaseEyeTextures();
        }
        else if (!lostFocus && !m_StereoRenderingEnabled)
        {
            CreateEyeTextures();
            m_StereoRenderingEnabled = true;
        }
        return;
    }
    // The first pass without focus pauses the player; later ones call OnFocusLost or sleep for 0.1
    // seconds, which keeps the idle loop from spinning. The flag records that the pause is ours,
    // so a pause begun elsewhere is not ended here.
    if (lostFocus && !m_DidPauseApplication)
    {
        m_DidPauseApplication = true;
        if (s_VRPlayerHooks.setPlayerPause != nullptr)
            s_VRPlayerHooks.setPlayerPause(true);
    }
    else if (m_DidPauseApplication)
    {
        if (lostFocus)
        {
            if (m_Configuration.OnFocusLost != nullptr)
                m_Configuration.OnFocusLost(this);
            else
                Thread::Sleep(kVRFocusLostSleepSeconds);
        }
        else
        {
            // Cleared before the hook runs, so that CanSetPlayerPauseValue no longer has a reason
            // to refuse the resume.
            m_DidPauseApplication = false;
            if (s_VRPlayerHooks.setPlayerPause != nullptr)
                s_VRPlayerHooks.setPlayerPause(false);
        }
    }
}

bool VRDevice::ShouldQuit()
{
    return m_Enabled && m_Configuration.ShouldQuit != nullptr && m_Configuration.ShouldQuit();
}

void VRDevice::SetRenderScale(float scale)
{
    // Written as a negated comparison so that NaN, for which the comparison is false, is dropped
    // as well.
    if (!(std::fabs(scale - m_RenderScale) > kVRScaleEpsilon))
        return;
    // An estimate below 1 means that the textures would not fit; the old scale is then kept. The
    // check needs a manager, so a scale set before the textures exist is taken without it.
    if (m_EyeTextureManager != nullptr && m_EyeTextureManager->EstimateEyeTextureMemorySize(scale) < 1)
    {
        WarningStringMsg("The Requested Render Scale: %f, is too large. Not enough memory to allocate Eye Textures. "
                         "VRSettings.renderScale reverted to %f.", scale, m_RenderScale);
        return;
    }
    m_RenderScale = scale;
    if (GetActive())
    {
        SendEventCallback(kKorviVREventRenderScale, scale);
        // Only noted here; Update replaces the textures, so that they do not vanish in the middle
        // of a frame.
        m_RecreateEyeTextures = true;
    }
}

void VRDevice::SetRenderViewportScale(float scale)
{
    // Between the first eye and AfterRendering the device has already been told the scale, and a
    // change would make the eyes, the copies and the device disagree.
    if (!m_StartOfFramePending)
    {
        ErrorString("Cannot change renderViewportScale while cameras are rendering!");
        return;
    }
    // Only NaN differs from itself; it is dropped here because clamping could not be relied on to
    // remove it. Other values are clamped, so 1.5 becomes 1.
    if (!(scale == scale))
        return;
    scale = Clamp01(scale);
    if (std::fabs(scale - m_RenderViewportScale) > kVRScaleEpsilon)
        m_RenderViewportScale = scale;
}

void VRDevice::SetShowDeviceView(bool show)
{
    if (show == m_ShowDeviceView)
        return;
    m_ShowDeviceView = show;
    m_ClearBackBufferPending = true;
    if (GetActive())
        SendEventCallback(kKorviVREventShowDeviceView, show ? 1u : 0u);
}

void VRDevice::Recenter()
{
    if (GetActive())
        SendEventCallback(kKorviVREventRecenter, 0u);
}

const char* VRDevice::VRNodeToTrackedNodeNameDeprecated(int node)
{
    switch (node)
    {
        case 0: return kVRLeftEyeNodeName;
        case 1: return kVRRightEyeNodeName;
        case 2:
        case 3: return kVRCenterEyeNodeName;
        default: return "";
    }
}

Vector3f VRDevice::GetLocalPosition(int node)
{
    if (m_Input == nullptr || !GetActive())
        return Vector3f(0.0f, 0.0f, 0.0f);
    return m_Input->GetLocalPosition(VRNodeToTrackedNodeNameDeprecated(node), nullptr);
}

Quaternionf VRDevice::GetLocalRotation(int node)
{
    if (m_Input == nullptr || !GetActive())
        return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    return m_Input->GetLocalRotation(VRNodeToTrackedNodeNameDeprecated(node), nullptr);
}

// Gives 0 when the player does not ask for single pass, otherwise the mode the graphics hardware
// supports. CreateEyeTextures uses the result as an index into its layouts.
int VRDevice::GetSinglePassStereo()
{
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    if (settings == nullptr || !settings->singlePassStereoRendering)
        return 0;
    return GetGraphicsCaps().singlePassStereoSupport;
}

bool VRDevice::CreateEyeTextures()
{
    // A device without stages needs no eye textures, which counts as success; returning false
    // would make the callers stop rendering.
    if (m_Configuration.eyeTextures.stageCount == 0)
        return true;
    if (m_EyeTextureManager == nullptr)
        m_EyeTextureManager = KORVI_NEW(VREyeTextureManager, kMemVR)();
    const int kLayouts[3] = { kKorviVREyeTextureLayoutSeparate, kKorviVREyeTextureLayoutDoubleWide, kKorviVREyeTextureLayoutArray };
    const int singlePass = GetSinglePassStereo();
    // Mode 0 gives separate textures, 1 a double-wide one and 2 an array; a mode outside 0 to 2
    // falls back to separate ones instead of reading past the table.
    const int layout = singlePass >= 0 && singlePass < 3 ? kLayouts[singlePass] : kKorviVREyeTextureLayoutSeparate;
    const PlayerSettings* settings = GetPlayerSettingsPtr();
    const bool linear = settings != nullptr && settings->GetDesiredColorSpace() == kLinearColorSpace;
    // No quality levels are kept on this player: one sample, as the
    // deferred paths need anyway.
    const int antiAliasing = 1;
    m_EyeTextureManager->SetKorviTextureFormat(layout, linear, antiAliasing);
    m_EyeTextureManager->SetDeviceTextureFormat(m_Configuration.eyeTextures);
    const bool ok = m_EyeTextureManager->CreateEyeTextures(m_RenderScale);
    WaitForGPU();
    return ok;
}

void VRDevice::ReleaseEyeTextures()
{
    // The manager is deleted only when it reports true, and only after the GPU is done with the
    // textures. The next CreateEyeTextures then makes a new one.
    if (m_EyeTextureManager != nullptr && m_EyeTextureManager->ReleaseEyeTextures())
    {
        WaitForGPU();
        KORVI_DELETE(m_EyeTextureManager, kMemVR);
    }
}

void VRDevice::UpdateInputAndCameraTransforms()
{
    if (m_Input == nullptr)
        return;
    // The input is sampled once, so the cameras in this pass share the same head pose.
    m_Input->Update();
    for (IVRCamera* camera : m_Cameras)
    {
        if (!camera->IsEnabledAndRendersToHMD())
            continue;
        Transform* transform = camera->GetVRTransform();
        if (transform == nullptr)
            continue;
        // Starting and stopping reset the reference transforms, so the camera's is registered
        // again before the position and rotation are asked for with it.
        m_Input->InsertReferenceTransform(transform);
        transform->SetLocalPosition(m_Input->GetLocalPosition(kVRCenterEyeNodeName, transform));
        transform->SetLocalRotation(m_Input->GetLocalRotation(kVRCenterEyeNodeName, transform));
    }
}

void VRDevice::OnAudioConfigurationChanged()
{
    IAudio* audio = GetIAudio();
    if (audio == nullptr)
        return;
    // The device's drivers are remembered, so a later change of them is seen.
    VRRememberAudioDriver(m_Definition.GetAudioOutputDriver, m_LastAudioOutput);
    VRRememberAudioDriver(m_Definition.GetAudioInputDriver, m_LastAudioInput);
    // Tested after the identifiers are stored, so they stay current even while audio is disabled
    // and no driver can be switched.
    if (audio->IsAudioDisabled())
        return;
    if (m_Definition.GetAudioOutputDriver != nullptr && !audio->SetActiveOutputDriver(m_LastAudioOutput))
        WarningString("VR: the audio output could not be moved to the device's audio driver.");
    if (m_Definition.GetAudioInputDriver != nullptr)
        audio->SetDefaultMicrophoneDriver(m_LastAudioInput);
}

bool VRDevice::HasAudioConfigurationChanged()
{
    // Needs both queries; a device that supplies just one is not watched for changes.
    if (m_Definition.GetAudioOutputDriver == nullptr || m_Definition.GetAudioInputDriver == nullptr)
        return false;
    const uint8_t* output = m_Definition.GetAudioOutputDriver();
    const uint8_t* input = m_Definition.GetAudioInputDriver();
    // A null answer does not count as a change. OnAudioConfigurationChanged stores zeros for it,
    // and comparing against those would otherwise report a change on each update.
    return (output != nullptr && memcmp(output, m_LastAudioOutput, sizeof(m_LastAudioOutput)) != 0)
        || (input != nullptr && memcmp(input, m_LastAudioInput, sizeof(m_LastAudioInput)) != 0);
}

void VRDevice::InitializePoses()
{
    if (m_Input != nullptr)
        m_Input->ResetAllReferenceTransforms();
}

void VRDevice::RequestReloadVRDevice(const VRDeviceNames& names, bool startRendering)
{
    if (VRModule::s_Instance != nullptr)
        VRModule::s_Instance->RequestReload(names, startRendering);
}
