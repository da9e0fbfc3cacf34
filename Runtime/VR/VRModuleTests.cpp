// The VR module and device with the test plug-in: which device is created
// from the build's list and "vrmode", how registrations replace each other,
// the interface's identifier, the events of a frame in order, disconnection
// and reconnection, the scale rules, focus and quit, and the render-thread
// event path through the graphics device.
#include <cstring>
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/VR/VREyeTextureManager.h"
#include "Runtime/VR/VRGfxHelpers.h"
#include "Runtime/VR/VRPlayerHooks.h"
#include "Runtime/VR/VRTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
    // The zeroed struct leaves every callback that is not set here null, so a definition made by
    // this helper has Initialize at most and no connection query or other hook.
    KorviVRDeviceDefinition VRTestDefinition(const char* name, KorviVRInitializeFunc initialize)
    {
        KorviVRDeviceDefinition d;
        memset(&d, 0, sizeof(d));
        // Copying one byte less than the field keeps the zero from the memset at its end: a name
        // too long for the 64-byte field is cut to 63 characters and is still terminated.
        strncpy(d.deviceName, name, sizeof(d.deviceName) - 1);
        strncpy(d.deviceDescription, name, sizeof(d.deviceDescription) - 1);
        d.Initialize = initialize;
        return d;
    }
    bool VRTestInitializeOK(KorviVRDeviceSpecificConfiguration*) { return true; }

    // Turns engine strings into standard ones, so a whole list can be compared with a literal in
    // one expectation and printed when it differs.
    std::vector<std::string> VRNames(const VRDeviceNames& names)
    {
        std::vector<std::string> out;
        for (const core::string& n : names)
            out.push_back(n.c_str());
        return out;
    }

    // Plays one frame the way the player loop does, through the callback slots the device has
    // filled. It must not run after the device is destroyed, because the slots are null then and
    // calling them would crash.
    void VRRunFrame(VRDevice& device)
    {
        gPlayerLoopCallbacks.VR13();
        gPlayerLoopCallbacks.VR31();
        gPlayerLoopCallbacks.VRFrameStarted45();
        device.SetStereoRenderTarget(nullptr, 0, 0);
        // The values 7 and 8 passed to EndEye are markers: they come back as the arguments of the
        // two "g1" events, which shows that each eye's end reaches the device and in which order.
        device.EndEye(nullptr, 7);
        device.SetStereoRenderTarget(nullptr, 1, 0);
        device.EndEye(nullptr, 8);
        gPlayerLoopCallbacks.VRFrameComplete46();
        gPlayerLoopCallbacks.VRFrameAfterPresent47();
    }

    // The pause hook is a plain function pointer and carries no context, so the requests are kept
    // at file scope. They outlive a test, so a test that reads them clears them first.
    std::vector<bool> s_VRPauseRequests;
    void VRRecordPause(bool pause) { s_VRPauseRequests.push_back(pause); }
}

TEST(VRInterface, TheIdentifierWordsInMemoryOrder)
{
    // Two 64-bit halves seen as four 32-bit words depend on byte order. On a little-endian machine
    // the low word of a half comes first, so the high half 0x3C1FEEFF22F14E65 gives 0x22F14E65 and
    // then 0x3C1FEEFF.
    const uint64_t halves[2] = { kKorviVRInterfaceGUIDHigh, kKorviVRInterfaceGUIDLow };
    uint32_t words[4];
    // A byte copy reads the halves as smaller integers without breaking the aliasing rules, as a
    // pointer cast would.
    memcpy(words, halves, sizeof(words));
    EXPECT_EQ(words[0], 0x22F14E65u);
    EXPECT_EQ(words[1], 0x3C1FEEFFu);
    EXPECT_EQ(words[2], 0x19682DF3u);
    EXPECT_EQ(words[3], 0x80CCBA4Fu);
    KorviVRInterface* vr = GetKorviVRInterface();
    ASSERT_NE(vr, nullptr) << "registered at start-up";
    EXPECT_EQ(vr->RegisterDevice, &RegisterVRDevice);
}

TEST_F(VRTest, TheDeviceChosenFromTheBuildListAndVrmode)
{
    // One row holds the inputs, the build's list and the argument, and three results: the names in
    // the order they are tried, the device that exists afterwards and the name the module reports.
    struct Case
    {
        std::vector<const char*> build;
        const char* vrmode;                    // null: no argument
        std::vector<std::string> tried;
        const char* device;                    // "" none
        const char* current;
    };
    // With build list "c" and argument "b,a" the names tried are b, a, c; none has a definition,
    // so the module ends at "None". "testhmd" is tried as the build spells it, but the device
    // takes its name from the definition, "TestHMD". An empty argument adds no entry. "Missing" is
    // passed over for the next name, while "None" ends the search even with "TestHMD" behind it.
    const Case cases[] = {
        { {}, nullptr, {"None"}, "", "None" },
        { {"None"}, nullptr, {"None"}, "", "None" },
        { {"TestHMD"}, nullptr, {"TestHMD"}, "TestHMD", "TestHMD" },
        { {"testhmd"}, nullptr, {"testhmd"}, "TestHMD", "TestHMD" },
        { {"c"}, "b,a", {"b", "a", "c"}, "", "None" },
        { {"TestHMD"}, "", {"TestHMD"}, "TestHMD", "TestHMD" },
        { {"TestBroken", "TestHMD"}, nullptr, {"TestBroken", "TestHMD"}, "TestHMD", "TestHMD" },
        { {"Missing", "TestNoQuery", "TestHMD"}, nullptr, {"Missing", "TestNoQuery", "TestHMD"}, "TestNoQuery", "TestNoQuery" },
        { {"None", "TestHMD"}, nullptr, {"None", "TestHMD"}, "", "None" },
        { {"TestHMD", "None"}, "None", {"None", "TestHMD", "None"}, "", "None" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("build ") + (c.build.empty() ? "-" : c.build[0]) + " vrmode " + (c.vrmode ? c.vrmode : "-"));
        // Registration filters by the build's list of that moment, so definitions accepted for the
        // previous row would not match this one. The registry is emptied and filled again after
        // the new list is set.
        ClearRegisteredVRDevices();
        const char* argv[] = { "player", "-vrmode", c.vrmode };
        // An argument count of 1 hides the switch and the null behind it in the rows without an
        // argument.
        SetupArgv(c.vrmode != nullptr ? 3 : 1, argv);
        EnableDevices(c.build);
        RegisterBuiltinVRDevices();
        VRDeviceNames names;
        VRModule::GetEnabledVRDevices(names);
        EXPECT_EQ(VRNames(names), c.tried);
        Module().CreateVRModule(names, true);
        EXPECT_STREQ(Device() != nullptr ? Device()->GetDeviceName() : "", c.device);
        // Without a device both sides are null, so this also checks that a failed search publishes
        // nothing.
        EXPECT_EQ(GetIVRDevice(), static_cast<IVRDevice*>(Device()));
        EXPECT_STREQ(Module().GetCurrentDeviceName(), c.current);
        // Destroying the device in each row lets the next one start without it and checks that the
        // published pointer is withdrawn.
        Module().DestroyVRDevice();
        EXPECT_EQ(GetIVRDevice(), nullptr);
    }
}

TEST_F(VRTest, AFailedInitializeIsTriedOnceAndTheNextNameWins)
{
    EnableDevices({"TestBroken", "TestHMD"});
    VRDeviceNames names;
    VRModule::GetEnabledVRDevices(names);
    // The capture has to exist before the creation, since the success line is logged during it.
    LogCapture log;
    Module().CreateVRModule(names, true);
    ASSERT_NE(Device(), nullptr);
    EXPECT_STREQ(Device()->GetDeviceName(), "TestHMD");
    // Each comparison adds 0 or 1, so the sum counts the Initialize calls made for the broken
    // device, which the test plug-in records as type 1. A retry before moving on to the next name
    // would make it 2.
    int brokenInits = 0;
    for (int i = 0; i < Control().callCount; i++)
        brokenInits += Control().calls[i].kind == kKorviVRTestCallInitialize && Control().calls[i].type == 1;
    EXPECT_EQ(brokenInits, 1);
    EXPECT_NE(log.Text().find("[VRDevice] Successfully created device TestHMD."), std::string::npos);
}

TEST_F(VRTest, RegistrationsOfANameReplaceEachOtherAndUnlistedNamesAreIgnored)
{
    EnableDevices({"X", "Y"}, false);
    KorviVRInterface& vr = *GetKorviVRInterface();
    // The list goes from X to X, Y. Registering "x" then removes X, since case is ignored, and
    // appends itself, giving Y, x. "Z" changes nothing.
    vr.RegisterDevice(VRTestDefinition("X", nullptr));
    vr.RegisterDevice(VRTestDefinition("Y", nullptr));
    vr.RegisterDevice(VRTestDefinition("x", &VRTestInitializeOK));
    vr.RegisterDevice(VRTestDefinition("Z", &VRTestInitializeOK));
    const VRDeviceDefinitions& devices = GetRegisteredVRDevices();
    ASSERT_EQ(devices.size(), 2u) << "Z is not enabled in the build";
    EXPECT_STREQ(devices[0].deviceName, "Y");
    EXPECT_STREQ(devices[1].deviceName, "x") << "the latest registration wins and moves to the end";
    // The lookup returns a pointer into the registry's vector, so it holds only until the next
    // registration or clear.
    EXPECT_EQ(GetVRDeviceDefinition("X"), &devices[1]);
    // A name that merely begins with a registered one must not match: the lengths have to be
    // equal.
    EXPECT_EQ(GetVRDeviceDefinition("Xx"), nullptr);
    EXPECT_TRUE(VRDeviceNamesEqual("HMD", "hmd"));
    EXPECT_FALSE(VRDeviceNamesEqual("HMD", "HMD2"));
}

TEST_F(VRTest, TheBuiltInNoneIsSkippedWhenRunningUnitTests)
{
    EnableDevices({"None"}, false);
    const char* argv[] = { "player", "-runNativeTests" };
    SetupArgv(2, argv);
    RegisterBuiltinVRDevices();
    EXPECT_TRUE(GetRegisteredVRDevices().empty());
    // The same array with a count of 1 drops the switch, so the second registration runs as in a
    // normal player.
    SetupArgv(1, argv);
    RegisterBuiltinVRDevices();
    ASSERT_EQ(GetRegisteredVRDevices().size(), 1u);
    EXPECT_STREQ(GetRegisteredVRDevices()[0].deviceDescription, "None");
}

TEST_F(VRTest, TheTestDisplaysConfigureThemselves)
{
    EnableDevices({"stereo", "split"}, false);
    EXPECT_STREQ(RegisterVRDeviceStereoDisplay(), "stereo");
    EXPECT_STREQ(RegisterVRDeviceDebug(), "split");
    // The fill constructor makes a list of one name. Creating the next device destroys this one,
    // so Device() is asked again after each creation and no pointer is kept across them.
    Module().CreateVRModule(VRDeviceNames(1, "stereo"), true);
    ASSERT_NE(Device(), nullptr);
    EXPECT_TRUE(Device()->GetStereoscopicBackbuffer());
    EXPECT_TRUE(Device()->GetConfiguration().negateEyeOffset);
    Module().CreateVRModule(VRDeviceNames(1, "split"), true);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->GetConfiguration().eyeTextures.stageCount, 1u);
    EXPECT_EQ(Device()->GetConfiguration().blitMode, kKorviVRBlitModeBothEyes);
}

TEST_F(VRTest, TheModuleHooksCreateTheDeviceBeforeGraphicsAndStartItWithTheFirstScene)
{
    EnableDevices({"TestHMD"});
    // The hooks split the work in two: this one creates the device without initialising it, and
    // the first scene's hook initialises it and starts rendering.
    GlobalCallbacks::Get().beforeInitializeEngineGraphics.Invoke();
    ASSERT_NE(Device(), nullptr);
    EXPECT_FALSE(Module().GetInitialized()) << "uninitialised while the graphics device is made";
    GlobalCallbacks::Get().playerLoadFirstScenePreAwake.Invoke();
    EXPECT_TRUE(Module().GetInitialized());
    EXPECT_TRUE(Device()->GetEnabled());
    EXPECT_EQ(gPlayerLoopCallbacks.InitializationVREarlyUpdate != nullptr, true);
    EXPECT_NE(gPlayerLoopCallbacks.VRFrameStarted45, nullptr);
    // Quitting and leaving play mode are separate steps: after the first the device still exists
    // but is disabled, and only the second destroys it.
    GlobalCallbacks::Get().playerQuit.Invoke();
    EXPECT_FALSE(Device()->GetEnabled()) << "quitting releases the device's graphics resources";
    GlobalCallbacks::Get().exitPlayMode.Invoke();
    EXPECT_EQ(Device(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.VRFrameStarted45, nullptr) << "the destroyed device clears its slots";
}

TEST_F(VRTest, AFrameSendsItsEventsInOrder)
{
    VRDevice& device = StartDevice("TestHMD");
    // StartDevice leaves the start-up events pending. Taking them here also empties the record, so
    // the next list holds the frame alone.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"g4:0", "e8:0"}));
    ASSERT_TRUE(device.GetActive());
    // Event arguments are integers, so a float travels as its bit pattern; the expected text is
    // that pattern in decimal.
    const std::string scaleBits = std::to_string(0x3F800000u);   // 1.0f
    VRRunFrame(device);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
        "e1:0", "e0:0", "g0:0", "e2:0",
        "e3:" + scaleBits, "e4:0", "g7:" + scaleBits, "g8:0", "g1:7", "g1:8",
        "g2:0", "e6:0", "g3:0", "e7:0"}));
    VRRunFrame(device);
    const std::vector<std::string> second = TakeEvents();
    // The second frame must have the 14 entries of the first; the indices below rely on that.
    // Entry 1 is the "e0" event and entry 5 the "e4" event.
    ASSERT_EQ(second.size(), 14u);
    EXPECT_EQ(second[1], "e0:1") << "frame count advances after present";
    EXPECT_EQ(second[5], "e4:1") << "the first eye comes once per frame";
    // Fifteen events make thirty brackets: one "g4" from the start and seven "g" events in each of
    // the two frames (g0, g7, g8, g1 twice, g2, g3).
    EXPECT_EQ(m_Gfx.m_PluginBrackets.size(), 2u * 15u) << "every render-thread event runs between the plug-in render brackets";
}

TEST_F(VRTest, GpuSyncModesWaitAfterRenderingOrOnTheNextFrame)
{
    VRDevice& device = StartTestHMD();
    // The accessor is read-only, so the cast is what lets the test switch modes on a running
    // device. The device looks at the mode in each call, so no restart is needed between the two
    // halves.
    KorviVRDeviceSpecificConfiguration& configuration = const_cast<KorviVRDeviceSpecificConfiguration&>(device.GetConfiguration());
    configuration.gpuSyncMode = 2;
    m_Gfx.m_Waited.clear();
    device.PostPresent();
    // The fence number is saved now because later calls may insert newer fences, and the wait has
    // to be on this one.
    const unsigned int kept = m_Gfx.m_LastFence;
    EXPECT_TRUE(m_Gfx.m_Waited.empty()) << "mode 2 keeps the fence of the present";
    device.BeforeRendering();
    EXPECT_EQ(m_Gfx.m_Waited, (std::vector<unsigned int>{kept})) << "and waits on it before the next rendering";
    device.BeforeRendering();
    EXPECT_EQ(m_Gfx.m_Waited.size(), 1u) << "once";
    configuration.gpuSyncMode = 1;
    m_Gfx.m_Waited.clear();
    device.AfterRendering();
    EXPECT_EQ(m_Gfx.m_Waited, (std::vector<unsigned int>{m_Gfx.m_LastFence})) << "mode 1 waits right after rendering";
}

TEST_F(VRTest, DisconnectStopsRenderingAndReconnectReloadsTheSameDevice)
{
    VRDevice& first = StartTestHMD();
    ASSERT_TRUE(first.GetEnabled());
    Control().connected = false;
    Module().EarlyUpdate();
    // Losing the connection disables the device but does not destroy it; the object has to remain
    // so that it can notice the reconnection.
    EXPECT_EQ(Device(), &first);
    EXPECT_FALSE(first.GetEnabled());
    EXPECT_STREQ(first.GetDeviceModel(), "") << "a disconnected device has no model";
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"g5:0", "e9:0"}));
    // A further update while still disconnected must not ask for a reload; only the connection
    // coming back does.
    Module().EarlyUpdate();
    EXPECT_FALSE(Module().GetReloadRequested());
    Control().connected = true;
    m_Gfx.SetRenderer(kGfxRendererNull);
    Module().EarlyUpdate();
    EXPECT_TRUE(Module().GetReloadRequested()) << "the reconnected device asks for a reload, held on the null renderer";
    EXPECT_EQ(Device(), &first);
    // The request stays pending until a real renderer is present, and the next early update then
    // carries it out. The reload destroys the old device, so the reference taken at the start must
    // not be used from here on.
    m_Gfx.SetRenderer(kGfxRendererOpenGLES3x);
    Module().EarlyUpdate();
    EXPECT_FALSE(Module().GetReloadRequested());
    ASSERT_NE(Device(), nullptr);
    EXPECT_STREQ(Device()->GetDeviceName(), "TestHMD");
    EXPECT_TRUE(Device()->GetEnabled()) << "the reload starts rendering";
    EXPECT_STREQ(Device()->GetDeviceModel(), "Test HMD rev 2");
}

TEST_F(VRTest, ADeviceWithoutAConnectionQueryStaysInert)
{
    VRDevice& device = StartDevice("TestNoQuery");
    // Without a query the device counts as disconnected. It is created and can be called, but it
    // is never enabled and its calls send no events.
    EXPECT_FALSE(device.GetDeviceConnected());
    EXPECT_FALSE(device.GetEnabled());
    // Drops whatever creation sent, so that an empty record below speaks for the frame and the
    // calls after it.
    TakeEvents();
    VRRunFrame(device);
    device.Recenter();
    device.SetShowDeviceView(false);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(device.GetEyeTextureWidth(), GetScreenManager().GetWidth()) << "no eye textures: the screen's size";
    EXPECT_EQ(device.GetLocalRotation(0).w, 1.0f);
    EXPECT_EQ(device.GetStereoSeparation(), VRDevice::kDefaultStereoSeparation);
}

TEST_F(VRTest, RenderViewportScaleIsClampedAndRefusedWhileEyesRender)
{
    VRDevice& device = StartTestHMD();
    device.SetRenderViewportScale(1.5f);
    EXPECT_EQ(device.GetRenderViewportScale(), 1.0f);
    device.SetRenderViewportScale(-0.5f);
    EXPECT_EQ(device.GetRenderViewportScale(), 0.0f);
    device.SetRenderViewportScale(0.5f);
    // The step is about 0.0000005, half the threshold, so the stored value stays exactly 0.5 and
    // an exact comparison is possible.
    device.SetRenderViewportScale(0.5000005f);
    EXPECT_EQ(device.GetRenderViewportScale(), 0.5f) << "a change below 0.000001 is ignored";
    // Setting an eye's target marks the cameras as rendering, and AfterRendering ends that state.
    // Between the two the scale is refused and keeps its value.
    device.SetStereoRenderTarget(nullptr, 0, 0);
    {
        LogCapture log;
        device.SetRenderViewportScale(0.25f);
        EXPECT_NE(log.Text().find("Cannot change renderViewportScale while cameras are rendering!"), std::string::npos);
    }
    EXPECT_EQ(device.GetRenderViewportScale(), 0.5f);
    device.AfterRendering();
    device.SetRenderViewportScale(0.25f);
    EXPECT_EQ(device.GetRenderViewportScale(), 0.25f);
}

TEST_F(VRTest, ARenderScaleTooLargeForMemoryIsRevertedWithAWarning)
{
    VRDevice& device = StartTestHMD();
    ASSERT_NE(device.GetEyeTextureManager(), nullptr);
    TakeEvents();
    {
        LogCapture log;
        device.SetRenderScale(1000.0f);
        EXPECT_NE(log.Text().find("The Requested Render Scale: 1000.000000, is too large. Not enough memory to allocate Eye "
                                  "Textures. VRSettings.renderScale reverted to 1.000000."), std::string::npos) << log.Text();
    }
    EXPECT_EQ(device.GetRenderScale(), 1.0f);
    device.SetRenderScale(1.5f);
    EXPECT_EQ(device.GetRenderScale(), 1.5f);
    // Only the accepted change reaches the device: 0x3FC00000 is 1.5f. The refused 1000 left no
    // event behind.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"e10:" + std::to_string(0x3FC00000u)}));
    device.Update();
    ASSERT_NE(device.GetEyeTextureManager(), nullptr);
    // The setter does not resize the textures itself; Update does. 768 is 512 at scale 1 times
    // 1.5.
    EXPECT_EQ(device.GetEyeTextureManager()->GetEyeTextureWidth(), 768) << "recreated at the new scale on the next update";
}

TEST_F(VRTest, AQuitRequestOfTheDeviceEndsThePlayer)
{
    // The input manager is global to the engine, so the test puts in its own and keeps the old
    // pointer to give back.
    Object* saved = GetManagerPtrFromContext(ManagerContext::kInputManager);
    InputManager* input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kInputManager, input);
    input->CancelQuitApplication();
    StartTestHMD();
    Module().VRMainLoopProcess();
    EXPECT_FALSE(input->ShouldQuit());
    Control().shouldQuit = true;
    GlobalCallbacks::Get().whilePaused.Invoke();
    EXPECT_TRUE(input->ShouldQuit()) << "handled while paused too";
    // The old manager goes back before the temporary one is destroyed, so the context never points
    // at a dead object.
    SetManagerPtrInContext(ManagerContext::kInputManager, saved);
    DestroySingleObject(input);
}

TEST_F(VRTest, LosingFocusPausesThePlayerUntilItComesBack)
{
    const VRPlayerHooks saved = GetVRPlayerHooks();
    VRPlayerHooks hooks;
    hooks.setPlayerPause = &VRRecordPause;
    SetVRPlayerHooks(hooks);
    s_VRPauseRequests.clear();
    VRDevice& device = StartTestHMD();
    Control().lostFocus = true;
    device.ProcessFocus();
    // The second call finds the focus still lost and must not pause again: the recorded list has a
    // single true.
    device.ProcessFocus();
    EXPECT_FALSE(device.CanSetPlayerPauseValue(false)) << "a resume is refused while the device keeps focus";
    EXPECT_TRUE(device.CanSetPlayerPauseValue(true));
    Control().lostFocus = false;
    device.ProcessFocus();
    EXPECT_EQ(s_VRPauseRequests, (std::vector<bool>{true, false}));
    int focusLost = 0;
    for (int i = 0; i < Control().callCount; i++)
        focusLost += Control().calls[i].kind == kKorviVRTestCallFocusLost;
    EXPECT_EQ(focusLost, 1) << "the device is told while it holds the player paused";
    // The hooks are shared by the whole process, so the saved set is put back for the tests that
    // follow.
    SetVRPlayerHooks(saved);
}

TEST_F(VRTest, RunningInTheBackgroundDropsStereoInsteadOfPausing)
{
    // This setting decides what lost focus does: with it the device gives up stereo and its eye
    // textures and the player keeps running, and both return with the focus.
    m_PlayerSettings->runInBackground = true;
    s_VRPauseRequests.clear();
    VRDevice& device = StartTestHMD();
    ASSERT_NE(device.GetEyeTextureManager(), nullptr);
    Control().lostFocus = true;
    device.ProcessFocus();
    EXPECT_FALSE(device.GetStereoRenderingEnabled());
    EXPECT_EQ(device.GetEyeTextureManager(), nullptr);
    Control().lostFocus = false;
    device.ProcessFocus();
    EXPECT_TRUE(device.GetStereoRenderingEnabled());
    EXPECT_NE(device.GetEyeTextureManager(), nullptr);
    EXPECT_TRUE(s_VRPauseRequests.empty());
}

TEST_F(VRTest, FallbackMatricesOffsetTheEyesByHalfTheSeparation)
{
    // The numbers are chosen for easy results: half of the separation 0.2 is 0.1, and half of 90
    // degrees has a tangent of 1.
    VRTestCamera camera;
    camera.fieldOfView = 90.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.separation = 0.2f;
    EnableDevices({"stereo"}, false);
    RegisterVRDeviceStereoDisplay();
    Module().CreateVRModule(VRDeviceNames(1, "stereo"), true);
    VRDevice& device = *Device();
    EXPECT_NEAR(device.GetViewMatrix(camera, 0).Get(0, 3), 0.1f, 1e-6f) << "negated offset: the left eye moves right";
    EXPECT_NEAR(device.GetViewMatrix(camera, 1).Get(0, 3), -0.1f, 1e-6f);
    Matrix4x4f view, projection;
    float separation = 0.0f;
    // One view has to cover both eyes for culling. Moving it back by 0.1 / 1 lets a single
    // 90-degree frustum contain both eye frustums, and that shows as -0.1 in the view's z
    // translation.
    device.GetCullingParameters(camera, view, projection, separation);
    EXPECT_EQ(separation, 0.2f);
    EXPECT_NEAR(view.Get(2, 3), -0.1f, 1e-6f) << "moved back by separation / 2 / tan(45 degrees)";
    Rectf rect;
    EXPECT_FALSE(device.GetViewportForEye(1, rect)) << "only in double-wide single-pass mode";

    device.StartRenderingToDevice();
    ASSERT_TRUE(device.GetActive());
    device.SetStereoRenderTarget(&camera, 1, 0);
    EXPECT_EQ(camera.viewport, Rectf(0, 0, 1, 1));
    EXPECT_EQ(camera.target, nullptr) << "without eye-texture stages the camera keeps its target";
}

TEST_F(VRTest, TheGraphicsDeviceDeliversRenderThreadEventsToTheDevice)
{
    StartTestHMD();
    // Starting the device already sent bracketed events; they are dropped so that only the pair
    // around the pause event is left.
    m_Gfx.m_PluginBrackets.clear();
    GetGfxDevice().SendVRDeviceEvent(kKorviVRGfxEventPause, 1u);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"g6:1"}));
    EXPECT_EQ(m_Gfx.m_PluginBrackets, (std::vector<std::string>{"before", "after"}));
}

TEST_F(VRTest, TheOcclusionMeshIsDrawnPerIndexAndNotAtAllWhenEmpty)
{
    const float vertices[] = { 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    // Two triangles share vertices 1 and 2. The count passed is that of the indices, so four
    // vertices give six drawn ones.
    const uint32_t indices[] = { 0, 1, 2, 2, 1, 3 };
    VRGfxHelpers::RenderOcclusionMesh(vertices, indices, 0);
    EXPECT_EQ(m_Gfx.m_ImmediateBegins, 0) << "a zero-count mesh draws nothing";
    VRGfxHelpers::RenderOcclusionMesh(vertices, indices, 6);
    EXPECT_EQ(m_Gfx.m_ImmediateBegins, 1);
    EXPECT_EQ(m_Gfx.m_ImmediateEnds, 1);
    EXPECT_EQ(m_Gfx.m_ImmediateType, kPrimitiveTriangles);
    ASSERT_EQ(m_Gfx.m_ImmediateVertices.size(), 6u);
    // The last index is 3, whose pair of floats is (1, 1). The mesh has no depth of its own, so z
    // is the constant the helper gives each vertex.
    EXPECT_EQ(m_Gfx.m_ImmediateVertices[5].x, 1.0f);
    EXPECT_EQ(m_Gfx.m_ImmediateVertices[5].y, 1.0f);
    EXPECT_EQ(m_Gfx.m_ImmediateVertices[5].z, 0.1f);
}

TEST_F(VRTest, TheDeviceTakesLandscapeAndGivesTheOrientationBack)
{
    ScreenManager& screen = GetScreenManager();
    screen.RequestOrientation(1);
    EnableDevices({"TestHMD"});
    Module().CreateVRModule(VRDeviceNames(1, "TestHMD"), true);
    EXPECT_EQ(screen.GetRequestedOrientation(), 3);
    Module().DestroyVRDevice();
    EXPECT_EQ(screen.GetRequestedOrientation(), 1) << "the orientation requested before the device";
    // The screen manager outlives the test, so the request is set back to 0 for the tests after
    // it.
    screen.RequestOrientation(0);
}

// Cameras draw the eyes of a double-wide texture one after the other; the
// copies to the device, the blit to the screen and the occlusion mesh read
// each eye at the viewport single-pass rendering gives it, so the camera's
// eye must lie there too, also at a render viewport scale below 1.
TEST_F(VRTest, TheRightEyeOfADoubleWideTextureIsDrawnWhereItIsRead)
{
    // Double-wide textures need both the project setting and the graphics capability, and both
    // must be set before the device starts and chooses its layout. The layout check below guards
    // this setup.
    m_PlayerSettings->singlePassStereoRendering = true;
    GetGraphicsCaps().singlePassStereoSupport = 1;
    VRDevice& device = StartTestHMD();
    ASSERT_TRUE(device.GetActive());
    device.BeforeRendering();
    ASSERT_NE(device.GetEyeTextureManager(), nullptr);
    ASSERT_EQ(device.GetEyeTextureManager()->GetKorviTextureFormat(), kKorviVREyeTextureLayoutDoubleWide);
    const float kScales[] = { 1.0f, 0.5f };
    for (float scale : kScales)
    {
        SCOPED_TRACE(scale);
        // The previous pass left the eyes rendering, and a scale change is refused in that state,
        // so rendering is ended first.
        device.AfterRendering();
        device.SetRenderViewportScale(scale);
        VRTestCamera camera;
        for (int eye = 0; eye < 2; eye++)
        {
            device.SetStereoRenderTarget(&camera, eye, 0);
            Rectf read;
            ASSERT_TRUE(device.GetViewportForEye(eye, read));
            EXPECT_EQ(camera.viewport, read) << "eye " << eye;
        }
        // The camera still holds the right eye's viewport from the loop. At scale 0.5 it is (0.25,
        // 0, 0.25, 0.5): the right eye begins at the middle of the used area, not at the middle of
        // the texture.
        EXPECT_EQ(camera.viewport, Rectf(0.5f * scale, 0.0f, 0.5f * scale, scale));
    }
}
