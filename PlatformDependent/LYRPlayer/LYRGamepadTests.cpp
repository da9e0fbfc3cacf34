// The TV's gamepads over the stand-in client library, which the tests script
// from their own threads: pads plugged and unplugged, events, axis ranges
// and read errors. Covered: the calibration of an axis range, the engine key
// and joystick numbering, the frame hand-over through the TV input layer
// (after the touch pad's joystick and in the game-pad pointer mode), a pad
// unplugged or unreadable in the middle of a read (its buttons are let go
// and its reader stops instead of asking again), and a missing library or a
// library path that is not absolute.
#include <gtest/gtest.h>
#include "Testing/EngineTestSupport.h"
#include <chrono>
#include <functional>
#include <thread>
#include "External/PimClientGamepad/PimClientGamepadStandIn.h"
#include "External/Zorbex/ZorbexStandIn.h"
#include "PlatformDependent/LYRPlayer/LYRGamepad.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/VirtualJoystickManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/TestRuntime.h"
#include "Testing/WaitUntil.h"

namespace
{
    using namespace PimGamepad;

    class LYRGamepadTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            PimGamepadStandIn_Reset();
            SetGamepadLibraryPath(KORVI_GAMEPAD_STANDIN_PATH);
            input = InstallManager<InputManager>(ManagerContext::kInputManager);
        }
        void TearDown() override
        {
            RemoveManager(ManagerContext::kInputManager);
            PimGamepadStandIn_Reset();
        }

        // Runs frames until the key has the state (the reader hands events
        // over on its own thread).
        bool FrameUntilKey(LYRGamepad& pads, int firstJoystick, int key, bool down)
        {
            return WaitUntil([&] {
                input->InputEndFrame();
                pads.Update(firstJoystick);
                return input->GetKey(key) == down;
            });
        }

        InputManager* input = nullptr;
    };
}

TEST_F(LYRGamepadTest, AxisRangesCalibrateToMinusOneToOne)
{
    struct Case { int lo, hi; bool valid; float scale, offset; };
    const Case kCases[] = {
        {-32768, 32767, true, 2.0f / 65535.0f, 0.0f},
        {-32768, 32768, true, 2.0f / 65536.0f, 0.0f},
        {0, 255, true, 2.0f / 255.0f, 1.0f},
        // The offset is a whole number: 0 until one side is more than twice the other.
        {-100, 200, true, 2.0f / 300.0f, 0.0f},
        {-100, 400, true, 2.0f / 500.0f, 0.0f},
        {-1000, 0, true, 2.0f / 1000.0f, -1.0f},
        {0, 0, false, 1.0f, 0.0f},
    };
    for (const Case& c : kCases)
    {
        float scale = 1.0f, offset = 0.0f;
        EXPECT_EQ(LYRGamepad::GamepadThread::Calibrate(c.lo, c.hi, scale, offset), c.valid) << c.lo << ".." << c.hi;
        EXPECT_EQ(scale, c.scale) << c.lo << ".." << c.hi;
        EXPECT_EQ(offset, c.offset) << c.lo << ".." << c.hi;
    }
}

TEST_F(LYRGamepadTest, ButtonsAndAxesReachTheEngineKeysAndJoysticksOfTheirPad)
{
    PimGamepadStandIn_Plug(0, "Pad Zero");
    PimGamepadStandIn_SetAxisRange(0, 3, -32768, 32767);
    PimGamepadStandIn_Plug(1, "Pad One");
    LYRGamepad pads;
    ASSERT_TRUE(pads.HasManager());
    EXPECT_EQ(PimGamepadStandIn_GetCallbackCount(), 1);
    pads.Update(1);
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 2);
    std::vector<std::string> names;
    pads.GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Pad Zero", "Pad One"}));

    // Device button code 6 is engine button 10: joystick 1's key 360 and the any-joystick key 340.
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 6, 1);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 360, true));
    EXPECT_TRUE(input->GetKey(340));
    EXPECT_TRUE(input->GetKeyDown(360));
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 6, 0);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 360, false));
    EXPECT_FALSE(input->GetKey(340));

    // Pad 1 is joystick 2; device code 0 is engine button 0: key 370.
    PimGamepadStandIn_QueueEvent(1, kGamepadEventButton, 0, 5);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 370, true));
    EXPECT_TRUE(input->GetKey(330));

    // Device axis code 3 is engine axis 5, calibrated; pad 0 is joystick 1, and joystick 0 follows.
    PimGamepadStandIn_QueueEvent(0, kGamepadEventAxis, 3, 32767);
    ASSERT_TRUE(WaitUntil([&] { pads.Update(1); return input->GetJoystickPosition(1, 5) != 0.0f; }));
    EXPECT_EQ(input->GetJoystickPosition(1, 5), 32767.0f * (2.0f / 65535.0f));
    EXPECT_EQ(input->GetJoystickPosition(0, 5), input->GetJoystickPosition(1, 5));
    // Without a range, the raw value.
    PimGamepadStandIn_QueueEvent(1, kGamepadEventAxis, 16, -3);
    ASSERT_TRUE(WaitUntil([&] { pads.Update(1); return input->GetJoystickPosition(2, 6) != 0.0f; }));
    EXPECT_EQ(input->GetJoystickPosition(2, 6), -3.0f);

    // Codes outside the maps change nothing and do not stop the reader.
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 20, 1);
    PimGamepadStandIn_QueueEvent(0, kGamepadEventAxis, 28, 1);
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 1, 1);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 351, true));
}

TEST_F(LYRGamepadTest, TheInputLayerHandsPadsOverEveryFrameAfterTheTouchPadJoystick)
{
    ZorbexStandIn_Reset();
    const int kinds[] = {3, 7};
    ZorbexStandIn_SetSupportedEvents(kinds, 2);
    InitScreenManager();
    GetScreenManager().SetResolutionImmediate(1280, 720, true, 0);
    TimeManager* time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
    time->SetDeltaTimeHack(1.0f / 60.0f);
    PimGamepadStandIn_Plug(0, "Pad Zero");
    PimGamepadStandIn_SetAxisRange(0, 0, -32768, 32767);
    InputInit();
    auto frame = [&] {
        input->InputEndFrame();
        InputProcess();
        input->ProcessInput();
    };
    frame();
    std::vector<std::string> names;
    GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Pad Zero"}));
    // Virtual joysticks are numbered after the pad.
    EXPECT_EQ(ConnectVirtualJoystick("Gamepad Test Stick"), 1);

    // With the touch pad as joystick 1, the first pad is joystick 2.
    ASSERT_TRUE(LYRInput::SetTouchPadMode(LYRInput::kTouchPadJoystick));
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { frame(); return input->GetKey(370); }));
    names.clear();
    GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"TelvoraTV Touchpad", "Pad Zero"}));

    // In the game-pad pointer mode the pad's stick drives the default
    // "Horizontal" axis, which moves the pointer, and its first button
    // (joystick 2's key 370 here) is the left mouse button.
    LYRInput::SetGamePadMode(LYRInput::kGamePadPointer);
    const int mouse0 = InputManager::StringToKey("mouse 0");
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { frame(); return !input->GetKey(370); }));
    EXPECT_FALSE(input->GetKey(mouse0));
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 0, 1);
    ASSERT_TRUE(WaitUntil([&] { frame(); return input->GetKey(mouse0); }));
    PimGamepadStandIn_QueueEvent(0, kGamepadEventAxis, 0, 32767);
    ASSERT_TRUE(WaitUntil([&] { frame(); return input->GetJoystickPosition(2, 0) > 0.99f; }));
    const float before = GetPlatformPointerPosition().x;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    frame();
    EXPECT_GT(input->GetAxis("Horizontal"), 0.99f);
    EXPECT_GT(GetPlatformPointerPosition().x, before);

    LYRInput::SetGamePadMode(LYRInput::kGamePadOff);
    LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
    InputShutdown();
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 0);
    EXPECT_EQ(PimGamepadStandIn_GetCallbackCount(), 0);
    EXPECT_FALSE(PimGamepadStandIn_IsCreated());
    GetGUIEventManager().ClearEvents();
    RemoveManager(ManagerContext::kTimeManager);
    ReleaseScreenManager();
}

TEST_F(LYRGamepadTest, APadUnpluggedMidReadLetsGoOfItsButtonsAndIsNotReadAgain)
{
    PimGamepadStandIn_Plug(0, "Pad Zero");
    PimGamepadStandIn_SetAxisRange(0, 1, -32768, 32767);
    LYRGamepad pads;
    pads.Update(1);
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 2, 1);
    PimGamepadStandIn_QueueEvent(0, kGamepadEventAxis, 1, -32768);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 352, true));
    ASSERT_TRUE(WaitUntil([&] { pads.Update(1); return input->GetJoystickPosition(1, 1) != 0.0f; }));

    // The reader is waiting inside a read when the pad goes, from another thread.
    std::thread([] { PimGamepadStandIn_Unplug(0); }).join();
    ASSERT_TRUE(FrameUntilKey(pads, 1, 352, false));
    EXPECT_FALSE(input->GetKey(332));
    EXPECT_EQ(input->GetJoystickPosition(1, 1), 0.0f);
    EXPECT_EQ(input->GetJoystickPosition(0, 1), 0.0f);
    std::vector<std::string> names;
    pads.GetJoystickNames(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 0);

    // No reader asks the gone pad again.
    const int reads = PimGamepadStandIn_GetReadCount(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pads.Update(1);
    EXPECT_EQ(PimGamepadStandIn_GetReadCount(0), reads);

    // Plugged in again, it is picked up at the next frame.
    PimGamepadStandIn_Plug(0, "Pad Again");
    pads.Update(1);
    names.clear();
    pads.GetJoystickNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Pad Again"}));
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 2, 1);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 352, true));
}

TEST_F(LYRGamepadTest, AReadErrorMarksThePadDisconnectedInsteadOfReadingAgain)
{
    PimGamepadStandIn_Plug(0, "Pad Zero");
    LYRGamepad pads;
    pads.Update(1);
    PimGamepadStandIn_QueueEvent(0, kGamepadEventButton, 0, 1);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 350, true));

    PimGamepadStandIn_FailReads(0);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 350, false));
    std::vector<std::string> names;
    pads.GetJoystickNames(names);
    EXPECT_TRUE(names.empty());
    const int reads = PimGamepadStandIn_GetReadCount(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(PimGamepadStandIn_GetReadCount(0), reads);

    // A rescan opens the pad again (it is still plugged); its reads still
    // fail, so it is read once more and marked disconnected again.
    pads.Scan();
    pads.Update(1);
    ASSERT_TRUE(WaitUntil([&] {
        names.clear();
        pads.GetJoystickNames(names);
        return PimGamepadStandIn_GetReadCount(0) > reads && names.empty();
    }));
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 1);
}

TEST_F(LYRGamepadTest, StoppingAllReadersReleasesTheDevicesAndTheirButtons)
{
    PimGamepadStandIn_Plug(2, "Pad Two");
    LYRGamepad pads;
    pads.Update(1);
    PimGamepadStandIn_QueueEvent(2, kGamepadEventButton, 19, 1);
    ASSERT_TRUE(FrameUntilKey(pads, 1, 330 + 20 * 3 + 19, true));
    pads.ResetAll();
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 0);
    input->InputEndFrame();
    pads.Update(1);
    EXPECT_FALSE(input->GetKey(330 + 20 * 3 + 19));
    EXPECT_FALSE(input->GetKey(349));
}

TEST_F(LYRGamepadTest, WithoutTheLibraryOrWithARelativePathThereAreNoPads)
{
    // The library handle is process-wide: this runs where nothing opened it yet.
    const char* const kFreshVariable = "KORVI_GAMEPAD_TEST_FRESH_PROCESS";
    if (getenv(kFreshVariable) == nullptr)
    {
        EXPECT_EQ(RunCurrentTestInFreshProcess(kFreshVariable, "1"), 0);
        return;
    }
    PimGamepadStandIn_Plug(0, "Pad Zero");

    // The library is loaded in this process already: a bare name would find it.
    SetGamepadLibraryPath("libPimClientGamepad.so");
    EXPECT_FALSE(Gamepad_Create());
    EXPECT_EQ(Gamepad_GetManager(), nullptr);
    Gamepad_Destroy();

    SetGamepadLibraryPath("/nonexistent/libPimClientGamepad.so");
    {
        LYRGamepad pads;
        EXPECT_FALSE(pads.HasManager());
        pads.Update(1);
        std::vector<std::string> names;
        pads.GetJoystickNames(names);
        EXPECT_TRUE(names.empty());
    }
    EXPECT_EQ(PimGamepadStandIn_GetOpenDeviceCount(), 0);

    // The library's own creation failing closes it again.
    SetGamepadLibraryPath(KORVI_GAMEPAD_STANDIN_PATH);
    PimGamepadStandIn_SetCreateResult(false);
    EXPECT_FALSE(Gamepad_Create());
    EXPECT_EQ(Gamepad_GetManager(), nullptr);
    PimGamepadStandIn_SetCreateResult(true);
    EXPECT_TRUE(Gamepad_Create());
    EXPECT_NE(Gamepad_GetManager(), nullptr);
    Gamepad_Destroy();
    EXPECT_EQ(Gamepad_GetManager(), nullptr);
}
