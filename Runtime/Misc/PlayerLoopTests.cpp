// The player loop: which slots run and in which order over several frames
// (with the fixed steps the time manager hands out), the recursion guard,
// presenting in both present modes, a lost device, the frame-rate table and
// the pause state machine; cameras drawn each frame and again, with the
// GUI, in every pass of a super-sized screenshot.
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/EngineTestSupport.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Interfaces/IAudio.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Testing/LogCapture.h"

namespace
{
    // Each test starts from a reset loop, a playing world, a newly installed time manager on a
    // hand-moved clock that reads 10 s, and slots that record their numbers. There is no graphics
    // device until a test makes one.
    class PlayerLoopTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ResetPlayerLoopState();
            SetIsWorldPlaying(true);
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            clock.now = 10.0;
            // The manual clock goes in before ResetTime, so that any time the reset reads is the
            // test's own and not the machine's.
            time->SetClock(clock.Get());
            time->ResetTime(true);
            InstallRecordingPlayerLoopSlots();
        }
        void TearDown() override
        {
            ClearPlayerLoopSlots();
            RemoveManager(ManagerContext::kTimeManager);
            RemoveManager(ManagerContext::kBuildSettings);
            // Several tests never make a device and the audio test destroys its own, hence the
            // check. A test that installs a device from its stack has to take it out with
            // SetGfxDevice(nullptr) before this point, or the destroy would reach an object it
            // does not own.
            if (IsGfxDevice())
                DestroyGfxDevice();
            SetIsWorldPlaying(false);
            ResetPlayerLoopState();
        }

        // Runs one frame after moving the clock; returns the slots it called.
        std::vector<int> Frame(double seconds)
        {
            clock.now += seconds;
            // Cleared right before the call, so the list holds one frame only. The return is by
            // value: a list that a test keeps is not disturbed by the next Frame.
            RecordedPlayerLoopSlots().clear();
            PlayerLoop(false, true, nullptr);
            return RecordedPlayerLoopSlots();
        }

        ManualClock clock;
        TimeManager* time = nullptr;
    };

    int Count(const std::vector<int>& calls, int slot) { return static_cast<int>(std::count(calls.begin(), calls.end(), slot)); }
}

TEST_F(PlayerLoopTest, SlotsRunInTheFrameOrder)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    Frame(0.0);
    const std::vector<int> calls = Frame(0.0);  // exactly one fixed step
    // Slot numbers in the order of the calls, which is not numeric: 1 comes before 0, 48 between 5
    // and 6, 45 after 28. Of the 49 slots 46 appear, each once; besides the two named below, slot
    // 7 is absent because time is running.
    const std::vector<int> expected = {1, 0, 2, 3, 4, 5, 48, 6, 31, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                       23, 24, 25, 26, 27, 28, 45, 32, 30, 39, 40, 33, 34, 35, 36, 38, 41, 42, 43, 44, 46, 47};
    EXPECT_EQ(calls, expected);
    // Slots 29 and 37 are never called by the loop.
    EXPECT_EQ(Count(calls, 29) + Count(calls, 37), 0);
}

TEST_F(PlayerLoopTest, FixedStepsCallSlotTenOncePerFrameAndSlotNinePerStep)
{
    struct Case { double seconds; int steps; };
    // After the reset: a step at fixed time 0; then 0.02 after the nominal
    // frame; then 0.07 s of real time holds three steps of 0.02.
    const Case cases[] = {{0.0, 1}, {0.0, 1}, {0.07, 3}, {0.001, 0}, {0.05, 3}};
    // The rows build on each other and cannot be reordered. After the third row game time is 0.09
    // and the last step was at 0.08. Adding 0.001 gives 0.091, short of the next step at 0.10, so
    // none runs; adding 0.05 gives 0.141, which takes in the steps at 0.10, 0.12 and 0.14.
    for (const Case& c : cases)
    {
        const std::vector<int> calls = Frame(c.seconds);
        EXPECT_EQ(Count(calls, 9), c.steps) << c.seconds;
        EXPECT_EQ(Count(calls, 10), c.steps > 0 ? 1 : 0) << c.seconds;
        EXPECT_EQ(Count(calls, 16), c.steps) << c.seconds;
        // Slot 1 lies outside the fixed steps, so it shows that a frame without a step still ran.
        EXPECT_EQ(Count(calls, 1), 1);
    }
}

TEST_F(PlayerLoopTest, SlotSevenRunsOnlyWhileTimeIsStopped)
{
    // The last row is not zero and still counts as stopped, so the loop must treat a scale just
    // above 0 like 0. The 0.5 row shows that slow motion is not enough.
    const std::pair<float, int> cases[] = {{0.0f, 1}, {0.5f, 0}, {1.0f, 0}, {0.0000005f, 1}};
    for (const std::pair<float, int>& c : cases)
    {
        time->SetTimeScale(c.first);
        EXPECT_EQ(Count(Frame(0.016), 7), c.second) << c.first;
    }
}

TEST_F(PlayerLoopTest, WorkGatedOnTheWorldPlayingStopsWhenItDoesNot)
{
    SetIsWorldPlaying(false);
    Frame(0.0);
    const std::vector<int> calls = Frame(0.0);
    // Two groups: slots that wait for a playing world, and slots that run regardless. The second
    // group holds 1 and 47, the first and the last slot of a frame, so the frame is thinned out
    // and not cut short.
    for (int slot : {9, 10, 17, 18, 24, 25, 26, 27})
        EXPECT_EQ(Count(calls, slot), 0) << slot;
    for (int slot : {1, 8, 19, 20, 22, 28, 47})
        EXPECT_EQ(Count(calls, slot), 1) << slot;
}

namespace
{
    void CallPlayerLoopAgain() { PlayerLoop(false, true, nullptr); }
}

TEST_F(PlayerLoopTest, ACallFromInsideTheLoopIsRefusedWithTheMessage)
{
    // Going in through a slot makes the second call arrive while the outer frame is still under
    // way. Overwriting the slot also removes its recorder, so this slot leaves no entry in the
    // list.
    gPlayerLoopCallbacks.Director22 = &CallPlayerLoopAgain;
    LogCapture log;
    const std::vector<int> calls = Frame(0.0);
    EXPECT_NE(log.Text().find("An abnormal situation has occurred: the PlayerLoop internal function has been called recursively. "
                              "Please contact Customer Support with a sample project so that we can reproduce the problem and troubleshoot it."),
              std::string::npos);
    // One call each for the first and the last slot: the refused call ran nothing, and the outer
    // frame still went on to its end and cleared the inside-the-loop state.
    EXPECT_EQ(Count(calls, 1), 1);
    EXPECT_EQ(Count(calls, 47), 1);
    EXPECT_FALSE(IsInsidePlayerLoop());
}

TEST_F(PlayerLoopTest, PresentModeZeroPresentsAFrameAtTheStartOfTheNextLoop)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    GfxDeviceNull& device = *GetNullGfxDevice();
    device.SetPresentMode(kPresentBeforeUpdate);
    Frame(0.0);  // the first frame is presented right away, once
    EXPECT_EQ(device.GetPresentCount(), 1);
    device.ClearCalls();
    // The texture upload's time slice comes first (with the quality level's
    // 2 ms and 4 MB); after the off-screen cameras the back buffer is made
    // active with the screen's viewport (none here); the GUI pass draws with
    // sRGB writes off and restores the setting.
    Frame(0.0);
    // No PresentFrame here: the first frame was already shown, and this one's picture waits for
    // the next loop. The second SetSRGBWrite is the restore; it also says false because that was
    // the value before the GUI pass.
    EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{"AsyncResourceUpload(2,4,0)", "BeginFrame", "SetRenderTargets(ptr)",
                                     "SetViewport(0,0,0,0)", "SetSRGBWrite(false)",
                                     "SetSRGBWrite(false)", "EndFrame"}));
    device.ClearCalls();
    Frame(0.0);
    // Now the picture left over from the frame before is presented, after the upload slice and
    // before BeginFrame opens the new frame.
    EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{"AsyncResourceUpload(2,4,0)", "PresentFrame", "BeginFrame",
                                     "SetRenderTargets(ptr)", "SetViewport(0,0,0,0)", "SetSRGBWrite(false)", "SetSRGBWrite(false)",
                                     "EndFrame"}));
}

TEST_F(PlayerLoopTest, PresentModeOnePresentsRightAfterDrawing)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    GfxDeviceNull& device = *GetNullGfxDevice();
    device.SetPresentMode(kPresentAfterDraw);
    // All three rounds expect the same list, the first included: in this mode no picture is
    // carried over to a later loop, so there is no special first frame.
    for (int i = 0; i < 3; i++)
    {
        device.ClearCalls();
        Frame(0.0);
        EXPECT_EQ(device.GetCalls(), (std::vector<std::string>{"AsyncResourceUpload(2,4,0)", "BeginFrame", "SetRenderTargets(ptr)",
                                     "SetViewport(0,0,0,0)", "SetSRGBWrite(false)",
                                         "SetSRGBWrite(false)", "EndFrame", "PresentFrame"}));
    }
}

TEST_F(PlayerLoopTest, EachFrameEndsTheDynamicChunksOfItsFrameAndSwapsTheDeviceBuffers)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    GfxDeviceNull& device = *GetNullGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle handle;
    ASSERT_TRUE(vbo.GetChunk(12, 3, 0, kPrimitiveTriangles, &handle));
    vbo.ReleaseChunk(handle, 3, 0);
    // Both numbers are read as baselines, since their absolute values depend on what ran earlier;
    // the frame index is static and shared by the whole process.
    const uint32_t frame = DynamicVBO::GetFrameIndex();
    const int swaps = vbo.GetSwapCount();
    Frame(0.0);
    EXPECT_EQ(DynamicVBO::GetFrameIndex(), frame + 1);
    EXPECT_FALSE(vbo.IsHandleValid(handle)) << "last frame's chunk expired";
    EXPECT_EQ(vbo.GetSwapCount(), swaps + 1);
    // The swap notes the frame number in 16 bits, hence the cast: after frame 65535 the expected
    // value is 0. It is the new index, so the index has already advanced when the swap takes
    // place.
    EXPECT_EQ(vbo.GetLastSwapFrame(), static_cast<uint16_t>(frame + 1));
}

TEST_F(PlayerLoopTest, EachRenderedFrameCollectsTemporaryBuffersUnusedForFifteenFrames)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    // Has to be asked before the Init call. A manager that was already in place is kept at the
    // end; only one first made here is cleaned up.
    const bool ownManager = GetRenderBufferManagerPtr() == nullptr;
    InitRenderBufferManager();
    RenderBufferManager& pool = GetRenderBufferManager();
    RenderTexture* rt = pool.GetTempBuffer(8, 8, 0, 0, RenderBufferManager::kRBCreatedLazily, 0, 0, 1);
    ASSERT_NE(rt, nullptr);
    // The ID outlives the texture. Once the pool has destroyed it, the pointer must not be
    // touched, while looking up the ID simply gives null.
    const int id = rt->GetInstanceID();
    pool.ReleaseTempBuffer(rt);
    // The buffer is released before frame 1, so frames 1 to 15 must still find it and the 16th
    // must not: it has to be unused for more than 15 frames. The ASSERT stops at the first frame
    // that loses it early.
    for (int frame = 1; frame <= 15; frame++)
    {
        Frame(0.0);
        ASSERT_NE(InstanceIDToObject(id), nullptr) << "frame " << frame;
    }
    Frame(0.0);
    EXPECT_EQ(InstanceIDToObject(id), nullptr) << "gone in the 16th frame";
    pool.Cleanup();
    if (ownManager)
        CleanupRenderBufferManager();
}

TEST_F(PlayerLoopTest, ALostDeviceSkipsTheFramesRendering)
{
    ASSERT_TRUE(InitializeGfxDevice(0));
    GfxDeviceNull& device = *GetNullGfxDevice();
    // The second argument decides whether the device recovers when the loop deals with the loss:
    // false here, true further down.
    device.SetLost(true, false);
    LogCapture log;
    const std::vector<int> calls = Frame(0.0);
    EXPECT_NE(log.Text().find("Skipped rendering frame because GfxDevice is in invalid state (device lost)"), std::string::npos);
    // Counts cannot be negative, so a sum of 0 means that none of the three drawing slots ran.
    // Slot 46 still runs, which shows that only the rendering is left out of the frame.
    EXPECT_EQ(Count(calls, 43) + Count(calls, 44) + Count(calls, 34), 0);
    EXPECT_EQ(Count(calls, 46), 1);
    // A device that recovers renders again.
    device.SetLost(true, true);
    const std::vector<int> next = Frame(0.0);
    EXPECT_EQ(Count(next, 43), 1);
}

TEST_F(PlayerLoopTest, ActualTargetFrameRateTable)
{
    // With a sync count above 0 the target no longer matters: 50 / 2 = 25 and 60 / 3 = 20,
    // whatever the first column says. A refresh rate of 0 is taken as 60, and 4000 / 1 is cut to
    // 1000. With a count of 0, targets of 0 and -1 both give -1.
    struct Case { int target; int vSync; int refresh; float expected; };
    const Case cases[] = {
        {2000, 0, 60, 1000.0f}, {-1, 0, 60, -1.0f}, {0, 0, 60, -1.0f}, {30, 0, 60, 30.0f},
        {30, 2, 50, 25.0f}, {30, 1, 0, 60.0f}, {-1, 3, 60, 20.0f}, {30, 1, 4000, 1000.0f}};
    for (const Case& c : cases)
    {
        // A new screen manager for each row, so that no row sees the refresh rate of the one
        // before it.
        InitScreenManager();
        SetTargetFrameRate(c.target);
        GetScreenManager().SetResolutionImmediate(1280, 720, true, c.refresh);
        EXPECT_EQ(GetActualTargetFrameRate(c.vSync), c.expected) << c.target << " " << c.vSync << " " << c.refresh;
        ReleaseScreenManager();
    }
}

TEST_F(PlayerLoopTest, TheLoopWaitsForTheTargetFrameRate)
{
    SetTargetFrameRate(2000);  // capped to 1000 frames a second
    Frame(0.0);
    Frame(0.0002);
    // One sleep over both frames, so the first frame did not wait.
    EXPECT_EQ(clock.sleeps, 1);
    // At 1000 frames a second a frame lasts 0.001 s. Of that 0.0002 s have gone by and the loop
    // leaves 0.0001 s unslept, so it sleeps 0.0007 s.
    EXPECT_NEAR(clock.slept, 0.001 - 0.0001 - 0.0002, 1e-9);
}

namespace
{
    // Kept at file level because the callback is registered as a plain function, which has no way
    // to reach the test object.
    std::vector<int> s_PauseNotifications;
    void RecordPause(bool paused) { s_PauseNotifications.push_back(paused ? 1 : 0); }
}

TEST_F(PlayerLoopTest, PauseStateMachine)
{
    GlobalCallbacks::Get().didChangePlayerPause.Register(&RecordPause);
    s_PauseNotifications.clear();

    // Without build settings nothing changes.
    SetPlayerPause(kPlayerPaused, true);
    EXPECT_EQ(GetPlayerPause(), kPlayerRunning);
    InstallManager<BuildSettings>(ManagerContext::kBuildSettings);

    // The last column is the whole history up to that step, not what the step added. The rows
    // share one state and run in this order.
    struct Step { PlayerPause request; PlayerPause state; std::vector<int> notifications; };
    const Step steps[] = {
        {kPlayerPausing, kPlayerPausing, {}},   // pausing is not announced
        {kPlayerPaused, kPlayerPaused, {1}},
        {kPlayerPausing, kPlayerPaused, {1}},   // paused never goes back to pausing
        {kPlayerPaused, kPlayerPaused, {1}},    // no change
        {kPlayerRunning, kPlayerRunning, {1, 0}},
    };
    for (const Step& step : steps)
    {
        SetPlayerPause(step.request, true);
        EXPECT_EQ(GetPlayerPause(), step.state) << step.request;
        EXPECT_EQ(s_PauseNotifications, step.notifications) << step.request;
    }

    // A pause makes the next frame a nominal step.
    Frame(0.0);
    Frame(0.0);
    // Both calls pass notify as false, which is why the list still has its two entries at the end.
    // The effect on time does not depend on that flag.
    SetPlayerPause(kPlayerPaused, false);
    SetPlayerPause(kPlayerRunning, false);
    const double before = time->GetCurTime();
    // Five seconds pass on the clock and game time moves by 0.02 only, so a long pause does not
    // turn into one huge step.
    Frame(5.0);
    EXPECT_NEAR(time->GetCurTime() - before, 0.02, 1e-7);
    EXPECT_EQ(s_PauseNotifications.size(), 2u);
    GlobalCallbacks::Get().didChangePlayerPause.Unregister(&RecordPause);
}

namespace
{
    std::vector<std::string> s_Sent;
    // Reads the data as a bool, so it suits only messages that carry one, as the pause and focus
    // messages do.
    void RecordSent(const MessageIdentifier& message, MessageData& data)
    {
        s_Sent.push_back(std::string(message.messageName) + (data.GetBool() ? " true" : " false"));
    }
}

TEST_F(PlayerLoopTest, InitialStateAndFocusReachEveryObjectOnlyWithBuildSettings)
{
    SetSendMessageToEveryoneObserver(&RecordSent);
    s_Sent.clear();
    SetPlayerFocus(false);
    EXPECT_TRUE(s_Sent.empty());

    InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    PlayerInitState();
    SetPlayerFocus(false);
    SetPlayerPause(kPlayerPaused, true);
    // The first two entries come from PlayerInitState, which announces both states at once; the
    // focus call and the pause call add one each.
    EXPECT_EQ(s_Sent, (std::vector<std::string>{"OnApplicationPause false", "OnApplicationFocus true", "OnApplicationFocus false",
                                                "OnApplicationPause true"}));
    // The observer is global and would go on recording in later tests.
    SetSendMessageToEveryoneObserver(nullptr);
}

namespace
{
    class PlayerLoopTestScreen : public HeadlessScreenManager
    {
    public:
        // The viewport test relies on this size and expects RectInt(0, 0, 16, 8).
        PlayerLoopTestScreen() { HeadlessScreenManager::SetResolutionImmediate(16, 8, false, 0); }
    };
    class PlayerLoopReadbackDevice : public GfxDeviceNull
    {
    public:
        // Reports success with an all-zero picture, so a screenshot can be written without a real
        // back buffer to read. The buffer must hold width * height * 4 bytes; the cast makes the
        // product a size_t before it can overflow an int.
        bool CaptureScreenshot(int, int, int width, int height, uint8_t* rgba32) override
        {
            memset(rgba32, 0, static_cast<size_t>(width) * height * 4);
            return true;
        }
    };
    int g_PlayerLoopCameraDraws = 0;
    void CountPlayerLoopCameraDraw(const Camera&) { g_PlayerLoopCameraDraws++; }
    // The sRGB-write state at each GUI drawing.
    std::vector<bool> g_PlayerLoopGUISRGB;
    // Reads the state at the moment of drawing. Asking after the frame would be too late, because
    // the loop restores the old value.
    void RecordPlayerLoopGUI(int) { g_PlayerLoopGUISRGB.push_back(GetGfxDevice().GetSRGBWrite()); }
}

TEST_F(PlayerLoopTest, AFrameDrawsTheCamerasAndASuperSizedScreenshotDrawsTheWholeFrameOncePerPass)
{
    PlayerLoopReadbackDevice device;
    SetGfxDevice(&device);
    ReleaseScreenManager();
    // The creator has to be set after the old screen manager is released and before
    // InitScreenManager, which then builds the 16 by 8 screen.
    SetScreenManagerCreator([]() -> ScreenManager* { return new PlayerLoopTestScreen(); });
    InitScreenManager();
    ASSERT_TRUE(StartEngineClassesOnce());
    // As the player's graphics start-up does.
    SetScreenshotFrameRenderer(&PlayerRenderScreenshotPass);
    ShaderPassContextInitialize();
    RenderCallbacks::Get().beforeCameraRender.Register(&CountPlayerLoopCameraDraw);
    // Takes the place of the slot's recorder, so slot 44 is missing from the returned list and the
    // loop over slots below ends at 43.
    gPlayerLoopCallbacks.RenderGUI44 = &RecordPlayerLoopGUI;
    g_PlayerLoopCameraDraws = 0;
    g_PlayerLoopGUISRGB.clear();
    // Starting with sRGB writes on gives the final check something to find: in gamma space it
    // passes only if the frame has turned them off.
    GetGfxDevice().SetSRGBWrite(true);
    {
        GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
        Frame(0.0);
        EXPECT_EQ(1, g_PlayerLoopCameraDraws);

        // The process ID keeps test programs that run at the same time from sharing one file.
        const std::string path = "/tmp/korvi-player-loop-shot-" + std::to_string(getpid()) + ".png";
        // A super size of 2 means 2 by 2 passes. The request is only queued here; the next frame
        // draws those 4 passes after its own drawing.
        const unsigned ticket = QueueScreenshot(path, 2);
        g_PlayerLoopCameraDraws = 0;
        const std::vector<int> calls = Frame(0.0);
        EXPECT_EQ(kScreenshotWritten, ScreenshotStateForTicket(ticket));
        // Removed before the remaining checks, which do not need the file.
        unlink(path.c_str());
        EXPECT_EQ(1 + 4, g_PlayerLoopCameraDraws) << "the frame, then four passes";
        for (int slot : {39, 40, 41, 42, 43})
            EXPECT_EQ(1 + 4, Count(calls, slot)) << slot;
        // This list was not cleared between the frames, unlike the camera count: one drawing from
        // the first frame, one from the second and four from its passes make six.
        EXPECT_EQ(std::vector<bool>(1 + 1 + 4, false), g_PlayerLoopGUISRGB) << "the GUI draws without sRGB writes";
        EXPECT_EQ(GetActiveColorSpace() == kLinearColorSpace, GetGfxDevice().GetSRGBWrite())
            << "the GUI gives back what the cameras' loop set (sRGB writes exactly in linear space)";
        // The camera goes first, while the shader pass context, the screen and the device it draws
        // with are still there.
        DestroyObjectHighLevel(&cameraObject);
    }
    RenderCallbacks::Get().beforeCameraRender.Unregister(&CountPlayerLoopCameraDraw);
    ShaderPassContextCleanup();
    SetScreenshotFrameRenderer(nullptr);
    ReleaseScreenManager();
    SetScreenManagerCreator(nullptr);
    SetGfxDevice(nullptr);
}

// The off-screen cameras leave their render texture bound; the frame hands
// the on-screen pass the back buffer with the screen's viewport and an
// unflipped projection, not what the last texture left.
TEST_F(PlayerLoopTest, AfterTheOffscreenCamerasTheBackBufferIsActiveWithTheScreensViewport)
{
    GfxDeviceNull device;
    SetGfxDevice(&device);
    ReleaseScreenManager();
    SetScreenManagerCreator([]() -> ScreenManager* { return new PlayerLoopTestScreen(); });
    InitScreenManager();
    ASSERT_TRUE(StartEngineClassesOnce());
    ShaderPassContextInitialize();
    // The capabilities are global. The whole struct is copied before the fields below are changed
    // and put back before the teardown, or later tests would run with this test's render-texture
    // support.
    const GraphicsCaps savedCaps = GetGraphicsCaps();
    GetGraphicsCaps().supportsRenderTextures = true;
    GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
    GetGraphicsCaps().npotRT = 1;
    RenderCallbacks::Get().beforeCameraRender.Register(&CountPlayerLoopCameraDraw);
    g_PlayerLoopCameraDraws = 0;
    {
        RenderTexture* target = static_cast<RenderTexture*>(
            Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        // The size is filled in before AwakeFromLoad, as it would be for an object read from a
        // file. 64 by 32 differs from the 16 by 8 screen, so a viewport left over from the texture
        // would be noticed.
        target->SetWidth(64);
        target->SetHeight(32);
        target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
        Camera* camera = cameraObject.QueryComponent<Camera>();
        ASSERT_NE(camera, nullptr);
        camera->SetTargetTexture(PPtr<RenderTexture>(target));
        Frame(0.0);
        // The single draw is the off-screen camera's. No on-screen camera follows that could set
        // the target and viewport itself, so the checks below see what the frame set up.
        EXPECT_EQ(1, g_PlayerLoopCameraDraws);
        ASSERT_TRUE(target->IsCreated()) << "the camera drew into its texture";
        EXPECT_EQ(device.GetBackBufferColorSurface().object, device.GetActiveRenderColorSurface(0).object);
        EXPECT_EQ(device.GetBackBufferDepthSurface().object, device.GetActiveRenderDepthSurface().object);
        EXPECT_EQ(nullptr, RenderTexture::GetActive());
        EXPECT_EQ(RectInt(0, 0, 16, 8), device.GetViewport()) << "the screen's, not the texture's";
        // The camera is destroyed before the texture it points to.
        DestroyObjectHighLevel(&cameraObject);
        DestroySingleObject(target);
    }
    RenderCallbacks::Get().beforeCameraRender.Unregister(&CountPlayerLoopCameraDraw);
    GetGraphicsCaps() = savedCaps;
    ShaderPassContextCleanup();
    ReleaseScreenManager();
    SetScreenManagerCreator(nullptr);
    SetGfxDevice(nullptr);
}

namespace
{
    // An audio module that records its two updates among the slots (as
    // -1 for the fixed update and -2 for the frame update).
    class RecordingAudio final : public IAudio
    {
    public:
        void SetListenerPause(bool) override {}
        // Only the application's pause is recorded; the listener's pause above is ignored, so the
        // two cannot be mixed up in a test.
        void SetApplicationPause(bool pause) override { pauses.push_back(pause); }
        // Negative numbers cannot clash with the slots, which run from 0 to 48, so both kinds of
        // entry share one list and their order can be compared.
        void FixedUpdate() override { RecordedPlayerLoopSlots().push_back(-1); }
        void Update() override { RecordedPlayerLoopSlots().push_back(-2); }
        // From here on the overrides are stubs that do nothing or answer null, false or 0, except
        // that IsAudioDisabled says true.
        void StopVideoTextures() override {}
        void UpdateVideoTextures() override {}
        void PauseVideoTextures() override {}
        void SuspendVideoTextures() override {}
        void ResumeVideoTextures() override {}
        AudioClip* CreateAudioClipFromWWW(WWW&, bool, bool, int) override { return nullptr; }
        bool IsFormatSupportedByPlatform(const char*) override { return false; }
        FMOD::DSP* GetOrCreateDSPFromCustomFilter(AudioCustomFilter*) override { return nullptr; }
        AudioCustomFilter* CreateAudioCustomFilter(DozuZerorarod*) override { return nullptr; }
        void DeleteAudioCustomFilter(AudioCustomFilter*) override {}
        FMOD::DSP* GetDSPFromAudioCustomFilter(AudioCustomFilter*) override { return nullptr; }
        void SetBypassOnDSP(FMOD::DSP*, bool) override {}
        void GetProfilerStats(AudioStats&) override {}
        void CaptureFrame(AudioProfilerInfoArray&, dynamic_array<char>&) override {}
        void AudioManagerAwakeFromLoad(AwakeFromLoadMode) override {}
        bool SetActiveOutputDriver(void*) override { return false; }
        void SetDefaultMicrophoneDriver(void*) override {}
        int GetNumDevices() override { return 0; }
        bool IsAudioDisabled() override { return true; }
        std::vector<bool> pauses;
    };
}

TEST_F(PlayerLoopTest, AudioUpdatesInTheFixedStepBeforeScriptsAndInTheFrameAfterTheCanvases)
{
    // The recording module lives on the stack, so the previous one is remembered and put back
    // before the test returns.
    IAudio* previous = GetIAudio();
    RecordingAudio audio;
    SetIAudio(&audio);
    ASSERT_TRUE(InitializeGfxDevice(0));
    Frame(0.0);
    const std::vector<int> calls = Frame(0.0);  // exactly one fixed step
    // Position of the first entry with this number, or the list's length when there is none. The
    // two counts below establish that the audio entries exist before their places are compared.
    const auto at = [&](int slot) { return std::find(calls.begin(), calls.end(), slot) - calls.begin(); };
    EXPECT_EQ(Count(calls, -1), 1);
    EXPECT_EQ(Count(calls, -2), 1);
    EXPECT_EQ(at(-1), at(10) + 1) << "right after the first fixed step's physics reset, before the fixed behaviours";
    EXPECT_LT(at(-1), at(11));
    EXPECT_EQ(at(-2), at(40) + 1) << "after the canvases";
    EXPECT_LT(at(-2), at(33));

    // Not playing: no fixed update, the frame update still runs.
    SetIsWorldPlaying(false);
    // 0.02 s is a whole fixed step, so the missing fixed update comes from the world not playing
    // and not from too little time.
    const std::vector<int> idle = Frame(0.02);
    EXPECT_EQ(Count(idle, -1), 0);
    EXPECT_EQ(Count(idle, -2), 1);
    SetIsWorldPlaying(true);
    DestroyGfxDevice();
    SetIAudio(previous);
}

TEST_F(PlayerLoopTest, ThePlayersPauseChangesReachAudioAsTheApplicationPause)
{
    IAudio* previous = GetIAudio();
    RecordingAudio audio;
    SetIAudio(&audio);
    // Without build settings SetPlayerPause changes nothing, and audio would hear nothing.
    InstallManager<BuildSettings>(ManagerContext::kBuildSettings);
    SetPlayerPause(kPlayerPausing, true);
    SetPlayerPause(kPlayerPaused, true);
    SetPlayerPause(kPlayerRunning, true);
    SetIAudio(previous);
    // Audio hears all three changes, so true comes twice. The pause callbacks differ: they are not
    // told about pausing.
    EXPECT_EQ(audio.pauses, (std::vector<bool>{true, true, false})) << "pausing already pauses audio";
}
