/*
 * Runs one pass of the engine's frame and owns the state that survives between passes: pause,
 * recursion guard and present bookkeeping. PlayerLoop calls managers and module callback slots in
 * a fixed order: pacing, input, fixed steps, updates, late updates, canvases, rendering,
 * end-of-frame cleanup. PlayerRender draws a frame and marks it as awaiting present; depending on
 * the device's present mode, that frame is shown right after drawing or at the start of the next
 * pass. Pause and focus changes arrive outside this order and are forwarded to audio, time,
 * scripts and the VR device. The state is one unlocked static object, so everything here belongs
 * to a single thread.
 */
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include "PlatformDependent/WebSupport/WebScripting.h"
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include <chrono>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/GameCode/DelayedCallPasses.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Interfaces/IVRDevice.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Argv.h"
#include "Runtime/Utilities/LogAssert.h"

// Steps of the frame whose subsystems are not built in this player yet (the
// frame debugger, the player connection and profiler frames, networking, the
// host message queue) join the frame at their place below; audio joins
// through its module's slots.

namespace
{
    // Upper bound for any computed rate, and also the pace PlayerLoop uses when no limit is set.
    const int kMaxTargetFrameRate = 1000;
    // Used only for a positive vsync count when the screen manager is absent or reports a rate of
    // zero or less.
    const int kDefaultRefreshRate = 60;
    // Tolerance on both sides of zero: a scale of 0.0000005 or -0.0000005 counts as stopped, 0.001
    // does not.
    const float kTimeScaleStopped = 1e-6f;
    const double kSceneLoadingSleep = 0.01;

    const ProfilerInformation kWaitForTargetFPS("WaitForTargetFPS");
    const ProfilerInformation kDevicePresent("Device.Present");
    const ProfilerInformation kPresentAndSync("Graphics.PresentAndSync");
    const ProfilerInformation kPlayerEndOfFrame("PlayerEndOfFrame");
    const ProfilerInformation kBehaviourUpdate("BehaviourUpdate");

    // The initial values below double as the reset state, because ResetPlayerLoopState assigns a
    // freshly constructed object.
    struct PlayerLoopState
    {
        bool insidePlayerLoop = false;
        bool worldPlayingThisFrame = false;
        bool needToPerformRendering = true;
        // Sampled after the fixed steps and before the queued GUI events, then compared at the end
        // of the pass to detect a text field that took the input in between.
        bool textFieldInputAtStart = false;
        // True from the end of drawing until PresentFrame. A resolution change also clears it,
        // which drops the pending present.
        bool frameAwaitingPresent = false;
        // Lets a present-before-update device show one frame directly after drawing. It starts
        // true for the first frame and is set again after a resolution change; PresentAfterDraw
        // clears it each time it runs.
        bool presentAfterDrawRequested = true;
        PlayerPause pause = kPlayerRunning;
        IHookEvent* hook = nullptr;
        // Null when nobody listens; otherwise called with true before the present and false after
        // it.
        PresentCallback* presentCallback = nullptr;
    };
    PlayerLoopState s_LoopState;

    // Turning run-in-background on resumes a paused player.
    struct RunInBackgroundResume
    {
        // Registered during static initialisation, before any frame runs. The call passes through
        // SetPlayerPause, so it does nothing when the player is already running or there are no
        // build settings.
        RunInBackgroundResume() { SetRunInBackgroundResumeFunction([] { SetPlayerPause(kPlayerRunning, true); }); }
    } s_RunInBackgroundResume;

    // Clears the recursion guard on every way out of the frame.
    struct PlayerLoopGuard
    {
        PlayerLoopGuard() { s_LoopState.insidePlayerLoop = true; }
        ~PlayerLoopGuard() { s_LoopState.insidePlayerLoop = false; }
    };

    // A null slot means no callback is registered for that place, and the step is skipped.
    inline void CallSlot(PlayerLoopCallbacks::Callback slot)
    {
        if (slot != nullptr)
            slot();
    }

    int CurrentVSyncCount()
    {
        // The quality settings own the count; without them it is 0.
        return 0;
    }
}

bool IsInsidePlayerLoop() { return s_LoopState.insidePlayerLoop; }
bool IsWorldPlayingThisFrame() { return s_LoopState.worldPlayingThisFrame; }
bool NeedToPerformRendering() { return s_LoopState.needToPerformRendering; }
void SetNeedToPerformRendering(bool perform) { s_LoopState.needToPerformRendering = perform; }
PlayerPause GetPlayerPause() { return s_LoopState.pause; }
// Changes only the stored value: audio, time, cursor, scripts and VR hear nothing, unlike
// SetPlayerPause.
void SetPlayerPauseDirectly(PlayerPause pause) { s_LoopState.pause = pause; }
void SetPresentCallback(PresentCallback* callback) { s_LoopState.presentCallback = callback; }

// Drops the present callback and the hook as well as the flags. Call it between frames, since it
// also clears the recursion guard.
void ResetPlayerLoopState()
{
    s_LoopState = PlayerLoopState();
    ResetPlayerLoopSettings();
}

// With vsync the rate is the refresh rate divided by the count: 60 Hz and a count of 2 give 30.
// With a count of 0 or less the requested target is used: 5000 is cut to 1000, and a target of 0
// or -1 comes back as -1.
float GetActualTargetFrameRate(int vSyncCount)
{
    float rate;
    if (vSyncCount <= 0)
    {
        rate = static_cast<float>(GetTargetFrameRate());
    }
    else
    {
        ScreenManager* screen = GetScreenManagerPtr();
        int refresh = screen != nullptr ? screen->GetRefreshRate() : 0;
        if (refresh <= 0)
            refresh = kDefaultRefreshRate;
        rate = static_cast<float>(refresh) / static_cast<float>(vSyncCount);
    }
    // Every non-positive rate becomes -1, so callers need only test the sign to recognise "no
    // limit".
    if (rate <= 0.0f)
        return -1.0f;
    if (rate > kMaxTargetFrameRate)
        return static_cast<float>(kMaxTargetFrameRate);
    return rate;
}

float GetActualTargetFrameRate()
{
    return GetActualTargetFrameRate(CurrentVSyncCount());
}

void PlayerSendFrameStarted(bool flag)
{
    if (flag)
        CallSlot(gPlayerLoopCallbacks.VRFrameStarted45);
}

// The end-of-frame delayed calls run whatever the flag says; the flag controls only the VR slot
// that follows them.
void PlayerSendFrameComplete(bool flag)
{
    PROFILER_AUTO(kPlayerEndOfFrame, nullptr);
    UpdateDelayedCallsIfLoaded(kDelayedCallPassEndOfFrame);
    if (flag)
        CallSlot(gPlayerLoopCallbacks.VRFrameComplete46);
}

void PlayerSendFramePostPresent(bool flag)
{
    if (flag)
        CallSlot(gPlayerLoopCallbacks.VRFrameAfterPresent47);
}

// Updating and emitting geometry are separate because PlayerLoop runs other work between them,
// such as skinning and the update manager. The screenshot pass runs them back to back.
void PlayerUpdateCanvases()
{
    CallSlot(gPlayerLoopCallbacks.CanvasUpdate39);
    CallSlot(gPlayerLoopCallbacks.CanvasUpdate40);
}

void PlayerEmitCanvasGeometry()
{
    CallSlot(gPlayerLoopCallbacks.CanvasGeometry41);
    CallSlot(gPlayerLoopCallbacks.CanvasGeometry42);
}

void PlayerRenderCanvasOverlays(int display)
{
    if (gPlayerLoopCallbacks.RenderCanvasOverlays43 != nullptr)
        gPlayerLoopCallbacks.RenderCanvasOverlays43(display);
}

void PlayerRenderKorviGUI(int display)
{
    if (gPlayerLoopCallbacks.RenderGUI44 != nullptr)
        gPlayerLoopCallbacks.RenderGUI44(display);
}

namespace
{
    // The GUI draws without sRGB writes; the device's state is restored after.
    void PlayerRenderKorviGUIWithoutSRGBWrite(GfxDevice& device)
    {
        const bool sRGBWrite = device.GetSRGBWrite();
        device.SetSRGBWrite(false);
        PlayerRenderKorviGUI(0);
        device.SetSRGBWrite(sRGBWrite);
    }
}

// Draws the cameras, the GUI and the overlays of display 0 once more. It does not begin, end or
// present a device frame, so the caller is responsible for that.
void PlayerRenderScreenshotPass()
{
    PlayerUpdateCanvases();
    PlayerEmitCanvasGeometry();
    if (RenderManager* manager = GetRenderManagerPtr())
        manager->RenderCameras(0, nullptr);
    PlayerRenderKorviGUIWithoutSRGBWrite(GetGfxDevice());
    PlayerRenderCanvasOverlays(0);
}

void PlayerCleanupCachedData()
{
    if (RenderBufferManager* renderBuffers = GetRenderBufferManagerPtr())
        renderBuffers->GarbageCollect(RenderBufferManager::kDefaultMaxAgeFrames);
    CallSlot(gPlayerLoopCallbacks.FontCacheGarbageCollection48);
}

// Clearing the awaiting flag here stops the next pass from presenting the same frame a second
// time.
void PresentFrame()
{
    PROFILER_AUTO(kDevicePresent, nullptr);
    GfxDevice& device = GetGfxDevice();
    device.SetInvertProjectionMatrix(false);
    device.PresentFrame();
    s_LoopState.frameAwaitingPresent = false;
}

void PresentAndSync()
{
    PROFILER_AUTO(kPresentAndSync, nullptr);
    if (s_LoopState.presentCallback != nullptr)
        s_LoopState.presentCallback(true);
    PresentFrame();
    if (s_LoopState.presentCallback != nullptr)
        s_LoopState.presentCallback(false);
}

// A present-after-draw device presents on every call. A present-before-update device presents here
// only while the request flag is set: frame 1 is shown at once, and frame 2 waits until the next
// PlayerLoop pass. In any other mode nothing is presented here.
void PresentAfterDraw(GfxPresentMode mode)
{
    if (mode == kPresentAfterDraw || (mode == kPresentBeforeUpdate && s_LoopState.presentAfterDrawRequested))
        PresentAndSync();
    s_LoopState.presentAfterDrawRequested = false;
}

// Needs an existing device. With present false the device frame is left open, so the caller can
// run end-of-frame work before calling EndFrame and presenting.
void PlayerRender(bool present)
{
    GfxDevice& device = GetGfxDevice();
    // Recovery is retried until the device is valid or gives up. Giving up returns before
    // BeginFrame and leaves frameAwaitingPresent unchanged, so callers cannot assume that a frame
    // is open afterwards.
    while (!device.IsValidState())
    {
        if (!device.HandleInvalidState())
        {
            DebugStringToFile("Skipped rendering frame because GfxDevice is in invalid state (device lost)", 0, __FILE__, 953, kLog);
            return;
        }
    }
    // Something earlier in the pass may already have opened the frame, and it must not be begun
    // twice.
    if (!device.IsInsideFrame())
        device.BeginFrame();
    // The frame debugger records the off-screen cameras' events and the
    // game view's as one frame (the client device's brackets).
    device.BeginGameViewRenderingOffscreen();
    RenderManager* manager = GetRenderManagerPtr();
    if (manager != nullptr)
    {
        manager->RenderOffscreenCameras();
        // The on-screen cameras draw into the back buffer, whatever an
        // off-screen camera left active: a multisampled texture it drew
        // into is resolved, and the screen's viewport and an unflipped
        // projection come back with it.
        RenderTexture::SetBackbufferActive();
    }
    device.EndGameViewRenderingOffscreen();
    device.BeginGameViewRendering();
    if (manager != nullptr)
        manager->RenderCameras(0, nullptr);
    PlayerRenderCanvasOverlays(0);

    ScreenManager* screen = GetScreenManagerPtr();
    // A stereoscopic screen gets the GUI drawn twice, both times for display 0.
    const int guiPasses = screen != nullptr && screen->IsStereoscopic() ? 2 : 1;
    for (int pass = 0; pass < guiPasses; pass++)
        PlayerRenderKorviGUIWithoutSRGBWrite(device);
    device.EndGameViewRendering();

    // The async job frame is ended here only for a pure threaded device; for the others PlayerLoop
    // has already ended it before the particle update.
    device.EndGeometryJobFrame();
    if (device.IsPureThreaded())
        device.EndAsyncJobFrame();
    // Set before the optional present, because PresentFrame clears it again.
    s_LoopState.frameAwaitingPresent = true;
    if (present)
    {
        device.EndFrame();
        PresentFrame();
    }
}

// One pass of the loop frozen by the frame debugger: the same frame again,
// rendered and ended, without game time moving.
void PlayerRenderFrozenFrame()
{
    if (!IsGfxDevice())
        return;
    GfxDevice& device = GetGfxDevice();
    PlayerRender(false);
    PlayerSendFrameComplete(true);
    device.EndFrame();
    PresentAfterDraw(device.GetPresentMode());
    GetRendererScene().ClearIntermediateRenderers();
}

// Simulation steps run even when performRendering is false or there is no device; only the drawing
// steps are skipped. The hook may be null and is otherwise updated twice per pass, on either side
// of the web messages and the update manager.
void PlayerLoop(bool unused, bool performRendering, IHookEvent* hook)
{
    // Returns before the recursion guard and the per-frame state are touched, so queries such as
    // IsWorldPlayingThisFrame keep the answer of the last full pass.
    if (FrameDebugger::IsLocalEnabled())
    {
        FrameDebugger::PlayerLoop();
        return;
    }
    (void)unused;
    // 1. The recursion guard.
    if (s_LoopState.insidePlayerLoop)
    {
        DebugStringToFile("An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. "
                          "Please contact Customer Support with a sample project so that we can reproduce the problem and troubleshoot it.",
                          0, __FILE__, 1903, kError);
        return;
    }
    // Constructed only after the recursion test. If a nested call created one, its destructor
    // would clear the flag while the outer frame was still running.
    PlayerLoopGuard guard;
    PlayerLoopCallbacks& slots = gPlayerLoopCallbacks;

    // 2. The profiler's frame: a device that presents before the update
    // closes the previous frame here, one that presents after drawing at the
    // end of this pass (before its statistics are reset).
    const bool presentsAfterDraw = IsGfxDevice() && GetGfxDevice().GetPresentMode() == kPresentAfterDraw;
    if (!presentsAfterDraw)
        KorviProfiler::RecordPreviousFrame(kModePlaying);
    KorviProfiler::StartNewFrame(kModePlaying);
    gpu_time_sample();

    // 3.
    s_LoopState.needToPerformRendering = performRendering;
    s_LoopState.hook = hook;
    s_LoopState.worldPlayingThisFrame = IsWorldPlaying();
    // One answer serves the whole pass: if play stops or starts halfway through, the steps below
    // keep their choice until the next pass.
    const bool playing = s_LoopState.worldPlayingThisFrame;
    const bool rendering = performRendering;
    // Invisible-renderer notices and cache cleanup depend on rendering alone; skinning and drawing
    // also need a device.
    const bool renderingOnDevice = rendering && IsGfxDevice();

    TimeManager* time = GetTimeManagerPtr();
    InputManager* input = GetInputManagerPtr();

    // The development tools' messages and connections, once per pass.
    if (PlayerConnection* tools = PlayerConnection::Get())
        tools->Poll();

    // 4. Wait for the target frame rate unless the device's swap interval does it.
    const int vSync = CurrentVSyncCount();
    IVRDevice* vr = GetIVRDevice();
    // The wait is done in software when there is no vsync or the count exceeds what the device
    // supports. CurrentVSyncCount answers 0, so it happens whenever a time manager exists and VR
    // has not disabled it.
    if (time != nullptr && (vr == nullptr || !vr->GetDisableVSync()) && (vSync == 0 || vSync > GetGraphicsCaps().maxVSyncCount))
    {
        PROFILER_AUTO(kWaitForTargetFPS, nullptr);
        float rate = GetActualTargetFrameRate(vSync);
        // No limit arrives as -1 and becomes 1000, so Sync is always given a positive rate.
        if (rate < 0.0f)
            rate = static_cast<float>(kMaxTargetFrameRate);
        time->Sync(rate, vSync > 0);
    }

    // 5. Motion vectors need last frame's view-projection of every camera.
    if (RenderManager* cameras = GetRenderManagerPtr())
        if (cameras->AreCamerasUsingMotionVectors())
            cameras->UpdatePreviousFrameMatrices();

    // 6.
    if (time != nullptr)
        time->Update();
    if (AsyncUploadManager* uploads = GetAsyncUploadManagerPtr())
        uploads->TimeSlicedUpdate();
    // Culling groups a script's finalizer gave up are destroyed here, on the
    // main thread, even in a frame that culls no camera.
    if (CullingGroupManager* cullingGroups = CullingGroupManager::Get())
        cullingGroups->DisposeQueuedGroups();
    // So are the compute buffers their finalizers released.
    ComputeBuffer::DestroyReleasedBuffers();

    // 7.
    CallSlot(slots.NoModule1);
    CallSlot(slots.NoModule0);
    CallSlot(slots.InitializationVREarlyUpdate);

    // 9.
    CallSlot(slots.NoModule3);
    CallSlot(slots.NoModule4);
    CallSlot(slots.NoModule5);

    // 10.
    GetBackgroundJobQueue()->ExecuteMainThreadJobs();

    // 11 (whether the mouse lies inside the window) joins with the input
    // manager's mouse state. 12, 13.
    ScreenManager* screen = GetScreenManagerPtr();
    if (!IsBatchmode())
    {
        // Shows the frame drawn in the previous pass. The flag is already false if that frame was
        // presented directly after drawing or dropped by a resolution change.
        if (IsGfxDevice() && GetGfxDevice().GetPresentMode() == kPresentBeforeUpdate && s_LoopState.frameAwaitingPresent)
            PresentAndSync();
    }
    if (IsGfxDevice() && GetGfxDevice().GetPresentMode() == kPresentBeforeUpdate)
        GetGfxDevice().ResetFrameStats();

    // 16: renderers no camera saw last frame hear of it before this frame's updates.
    if (rendering)
    {
        GetRendererScene().NotifyInvisible();
        PlayerCleanupCachedData();
    }

    // 17 to 20.
    CallSlot(slots.CanvasUI6);
    if (playing && input != nullptr)
        input->ProcessInput();
    CallSlot(slots.VR31);
    UpdateDelayedCallsIfLoaded(kDelayedCallPassAfterInput);
    // Asked once per pass, so if the behaviour managers come into being during this frame, they
    // get their first update in the next one.
    const bool behaviours = BehaviourManagersExist();
    if (time != nullptr && time->GetTimeScale() <= kTimeScaleStopped && time->GetTimeScale() >= -kTimeScaleStopped)
        CallSlot(slots.Physics7);
    CallSlot(slots.Director8);
    // Downloads whose archive has fully arrived become ready this frame.
    KorviWebStream::UpdateAllKorviWebStreams();
    // Finished loading operations are integrated within the frame's budget.
    if (PreloadManager* preload = GetPreloadManagerPtr())
        preload->UpdatePreloading();

    // 21. The fixed steps.
    if (time != nullptr)
    {
        bool firstFixedStep = true;
        // The body runs once for each true answer, so zero, one or several times per frame.
        // StepFixedTime is evaluated first and is therefore still called once when the world is
        // not playing.
        while (time->StepFixedTime() && playing)
        {
            CallSlot(slots.Director9);
            // This slot runs in the first fixed step only, while the slots below run in each step.
            if (firstFixedStep)
                CallSlot(slots.Physics10);
            firstFixedStep = false;
            if (IAudio* audio = GetIAudio())
                audio->FixedUpdate();
            if (behaviours)
                GetFixedBehaviourManager().Update();
            CallSlot(slots.Director11);
            CallSlot(slots.LegacyAnimation12);
            CallSlot(slots.VR13);
            CallSlot(slots.Physics14);
            CallSlot(slots.Physics2D15);
            CallSlot(slots.Director16);
            UpdateDelayedCallsIfLoaded(kDelayedCallPassFixedStep);
        }
    }

    // 22, 23.
    if (playing)
    {
        // Runs once per playing frame after the loop above, even if no fixed step was due.
        CallSlot(slots.Physics17);
        CallSlot(slots.Physics2D18);
    }
    s_LoopState.textFieldInputAtStart = input != nullptr && input->GetTextFieldInput();
    CallSlot(slots.IMGUIQueuedEvents19);

    // 24: mouse events to scripts (OnMouseDown and the rest, found by a
    // raycast of the pointer into the scene's colliders) are not built, so
    // the slot stays empty.
    // 25 to 28.
    CallSlot(slots.Navigation20);
    CallSlot(slots.TreeWind21);
    {
        PROFILER_AUTO(kBehaviourUpdate, nullptr);
        if (behaviours)
            GetBehaviourManager().Update();
        CallSlot(slots.Director22);
    }
    UpdateDelayedCallsIfLoaded(kDelayedCallPassFrame);
    CallSlot(slots.Navigation23);
    if (playing)
    {
        CallSlot(slots.Director24);
        CallSlot(slots.LegacyAnimation25);
        CallSlot(slots.Director26);
    }

    // 29, 30, 31.
    if (playing)
    {
        if (NetworkManager* network = GetNetworkManagerPtr())
            network->NetworkUpdate();
        if (MasterServerInterface* masterServer = GetMasterServerInterfacePtr())
            masterServer->NetworkUpdate();
    }
    if (playing)
        CallSlot(slots.ZNETTransportUpdate27);
    // Must match the split in PlayerRender: each device type ends its async job frame in one of
    // the two places, not both.
    if (IsGfxDevice() && !GetGfxDevice().IsPureThreaded())
        GetGfxDevice().EndAsyncJobFrame();
    // Opens the particle update that ParticlesEndUpdateAll35 closes further down; late behaviours,
    // canvases and audio run in between.
    CallSlot(slots.ParticlesBeginUpdateAll28);
    // 32.
    if (behaviours)
        GetLateBehaviourManager().Update();

    // 33 to 38.
    PlayerSendFrameStarted(true);
    CallSlot(slots.Director32);
    // The same pass as after the regular behaviours, run a second time now that the late
    // behaviours are done.
    UpdateDelayedCallsIfLoaded(kDelayedCallPassFrame);
    CallSlot(slots.CanvasUI30);
    // Placed after the late behaviours and delayed calls, so the canvas changes they make are
    // included in this frame.
    PlayerUpdateCanvases();
    if (IAudio* audio = GetIAudio())
        audio->Update();
    CallSlot(slots.LegacyParticles33);
    if (renderingOnDevice && GetGfxDevice().IsValidState())
        CallSlot(slots.Physics34);
    CallSlot(slots.ParticlesEndUpdateAll35);
    RenderManager::UpdateAllRenderers();
    CallSlot(slots.NoModule36);

    // 39, 40, 41, 42.
    if (hook != nullptr)
        hook->Update();
    if (renderingOnDevice && GetGfxDevice().IsValidState())
        SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRegular);
    WebScripting::Get().ProcessSendMessages();
    if (behaviours)
        GetUpdateManager().Update();
    if (hook != nullptr)
        hook->Update();
    CallSlot(slots.NoModule38);
    PlayerEmitCanvasGeometry();

    // 43. Render, present.
    if (renderingOnDevice)
    {
        // Batch mode draws and presents nothing, yet the end-of-frame calls and the screenshot
        // step below still run.
        if (IsBatchmode())
        {
            // The render manager's batch-mode update.
        }
        else
        {
            PlayerRender(false);
        }
        // Comes before EndFrame, so delayed calls and the screenshot step work while the drawn
        // frame is still open and not yet presented.
        PlayerSendFrameComplete(true);
        UpdateCaptureScreenshot();
        if (!IsBatchmode())
        {
            GfxDevice& device = GetGfxDevice();
            const GfxPresentMode mode = device.GetPresentMode();
            // No frame is open when PlayerRender gave up on a lost device.
            if (device.IsInsideFrame())
                device.EndFrame();
            PresentAfterDraw(mode);
        }
    }

    // 44. The frame's one-frame renderers have been drawn by every camera.
    GetRendererScene().ClearIntermediateRenderers();

    // 45, 46.
    PlayerSendFramePostPresent(true);
    if (screen != nullptr && screen->SetRequestedResolution())
    {
        if (RenderManager* cameras = GetRenderManagerPtr())
            cameras->OnWindowSizeHasChanged();
        // The pending frame was drawn at the old size, so it is not presented in the next pass.
        // The next frame drawn is shown directly after drawing instead.
        s_LoopState.frameAwaitingPresent = false;
        s_LoopState.presentAfterDrawRequested = true;
    }

    // 47, 48.
    Shader::HandleShadersWithErrors();
    if (input != nullptr)
    {
        input->InputEndFrame();
        // True only in the pass where a text field gains the input, so the axes are not reset on
        // every frame while typing continues.
        if (input->GetTextFieldInput() && !s_LoopState.textFieldInputAtStart)
            input->ResetInputAxes();
    }
    GetGUIEventManager().ClearEvents();

    // 50. Last frame's dynamic chunks expire; the device rewinds its dynamic buffers.
    // (A device whose dynamic buffer was never used has nothing to swap.)
    DynamicVBO::NextFrame();
    if (IsGfxDevice() && GetGfxDevice().GetDynamicVBOIfCreated() != nullptr)
        GetGfxDevice().SwapDynamicVBOBuffers(DynamicVBO::GetFrameIndex());

    // 51.
    if (presentsAfterDraw)
        KorviProfiler::RecordPreviousFrame(kModePlaying);
    if (IsGfxDevice() && GetGfxDevice().GetPresentMode() == kPresentAfterDraw)
        GetGfxDevice().ResetFrameStats();
}

// Going from running to pausing silences audio but leaves time running and sends no message.
// Reaching paused also stops time, frees the cursor and tells scripts and VR. Going back from
// pausing to running sends a "not paused" message even though no "paused" one came before it.
void SetPlayerPause(PlayerPause pause, bool notify)
{
    // Ignores repeated values and a step back from paused to pausing; leaving paused is possible
    // only towards running.
    if (pause == s_LoopState.pause || (s_LoopState.pause == kPlayerPaused && pause == kPlayerPausing) || GetBuildSettingsPtr() == nullptr)
        return;
    IVRDevice* vr = GetIVRDevice();
    // The VR device can refuse, and it is asked before anything changes so that a refusal leaves
    // no half-applied pause.
    if (vr != nullptr && !vr->CanSetPlayerPauseValue(pause != kPlayerRunning))
        return;
    const bool paused = pause == kPlayerPaused;
    if (IAudio* audio = GetIAudio())
        audio->SetApplicationPause(pause != kPlayerRunning);
    if (TimeManager* time = GetTimeManagerPtr())
        time->SetPause(paused);
    if (ScreenManager* screen = GetScreenManagerPtr())
    {
        // Only pausing touches the cursor; nothing here restores it on resume.
        if (paused)
        {
            screen->SetCursorInsideWindow(false);
            screen->SetAllowCursorLock(false);
        }
    }
    // Stored before the callbacks, so a handler that reads the pause sees the new value, and one
    // that requests the same value again returns at once.
    s_LoopState.pause = pause;
    if (notify && pause != kPlayerPausing)
    {
        GlobalCallbacks::Get().didChangePlayerPause.Invoke(paused);
        MessageData data;
        data.SetBool(paused);
        SendMessageToEveryone(kPlayerPause, data);
    }
    // VR is told even when notify is false; only the intermediate pausing state is withheld.
    if (vr != nullptr && pause != kPlayerPausing)
        vr->SetPause(paused);
}

void SetPlayerFocus(bool focus)
{
    if (GetBuildSettingsPtr() == nullptr)
        return;
    MessageData data;
    data.SetBool(focus);
    SendMessageToEveryone(kPlayerFocus, data);
}

// Sends the current pause and focus to every object without changing either. With no screen
// manager the player counts as focused.
void PlayerInitState()
{
    MessageData data;
    data.SetBool(s_LoopState.pause == kPlayerPaused);
    SendMessageToEveryone(kPlayerPause, data);
    ScreenManager* screen = GetScreenManagerPtr();
    SetPlayerFocus(screen == nullptr || screen->GetIsFocused());
}

// Missing player settings answer false before the VR override is considered; after that, the
// override wins over the setting.
bool GetPlayerShouldRunInBackground()
{
    if (GetPlayerSettingsPtr() == nullptr)
        return false;
    if (IVRDevice* vr = GetIVRDevice())
        if (vr->GetOverrideApplicationPause())
            return true;
    return GetPlayerSettingsRunInBackground();
}

void SceneLoadingLoop()
{
    Thread::Sleep(kSceneLoadingSleep);
}

// Wall-clock nanoseconds: the value can jump when the system time is adjusted, so it is not suited
// to measuring intervals.
uint64_t GetTimestamp()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count());
}
