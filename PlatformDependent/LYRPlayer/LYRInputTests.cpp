// The TV input layer over SDL 1.2's real event queue: the tests push the
// remote's keys and the TV's own event types into the queue and run one
// InputProcess per frame against an input manager, a time manager, the
// screen manager and the stand-in host library. Covered: the remote key map,
// the drain after a touch-pad mode change (which keeps keys), the last event
// of each kind winning and their order, the touch pad as joystick 1, the
// two-hand tracker, the GUI mouse events, the game-pad pointer mode and the
// sensor blocks freed through the host library.
#include <gtest/gtest.h>
#include "Testing/EngineTestSupport.h"
#include <cstring>
#include "External/Zorbex/ZorbexStandIn.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/GUIEventManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerTestSupport.h"

namespace
{
    // The screen size behind the expected values: a top-origin y of 200 becomes 720 - 200 = 520,
    // and the middle of the screen is (640, 360).
    const int kWidth = 1280;
    const int kHeight = 720;

    class LYRInputTest : public testing::Test
    {
    protected:
        // The order counts. The supported kinds are set before the mode is chosen and before
        // InputInit. The drain is then run down so that a test's first pointer event is not thrown
        // away, and the GUI queue is emptied last because tests count its events from zero.
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
            ZorbexStandIn_Reset();
            InitScreenManager();
            GetScreenManager().SetResolutionImmediate(kWidth, kHeight, true, 0);
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            input = InstallManager<InputManager>(ManagerContext::kInputManager);
            // A fixed step makes axis movement exact: a gravity of 6 moves an axis by 6 / 60 = 0.1
            // a frame.
            time->SetDeltaTimeHack(1.0f / 60.0f);
            gIsQuelportButtonPushed.store(false);
            SetSupported({3, 7});
            LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
            InputInit();
            DrainFrames();
            GetGUIEventManager().ClearEvents();
        }
        // The input modes, the exit flag and the GUI queue are reached through static functions
        // and globals, not through the fixture, so they are put back here to keep one test from
        // affecting the next.
        void TearDown() override
        {
            LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
            LYRInput::SetGamePadMode(LYRInput::kGamePadOff);
            InputShutdown();
            GetGUIEventManager().ClearEvents();
            RemoveManager(ManagerContext::kInputManager);
            RemoveManager(ManagerContext::kTimeManager);
            ReleaseScreenManager();
            gIsQuelportButtonPushed.store(false);
            SDL_Quit();
        }

        void SetSupported(std::initializer_list<int> kinds)
        {
            std::vector<int> list(kinds);
            ZorbexStandIn_SetSupportedEvents(list.data(), static_cast<int>(list.size()));
        }
        // Copies an event of up to sizeof(SDL_Event) bytes into a zeroed SDL_Event, since the
        // queue takes only that type; a larger size would overrun the local. A failed push ends
        // this helper and marks the test failed, but the test's body carries on.
        void Push(const void* event, size_t size)
        {
            SDL_Event sdl;
            memset(&sdl, 0, sizeof(sdl));
            memcpy(&sdl, event, size);
            ASSERT_EQ(SDL_PushEvent(&sdl), 0);
        }
        // Only the event type tells a press from a release; the key's own state field stays zero.
        void PushKey(int symbol, bool down)
        {
            SDL_Event key;
            memset(&key, 0, sizeof(key));
            key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            key.key.keysym.sym = static_cast<SDLKey>(symbol);
            Push(&key, sizeof(key));
        }
        // Takes SDL's coordinates, with y counted from the top, so a positive dy is a movement
        // down the screen and is expected to come out negative. x and y are stored unsigned and
        // must not be negative.
        void PushMotion(int x, int y, int dx, int dy)
        {
            SDL_Event motion;
            memset(&motion, 0, sizeof(motion));
            motion.type = SDL_MOUSEMOTION;
            motion.motion.x = static_cast<Uint16>(x);
            motion.motion.y = static_cast<Uint16>(y);
            motion.motion.xrel = static_cast<Sint16>(dx);
            motion.motion.yrel = static_cast<Sint16>(dy);
            Push(&motion, sizeof(motion));
        }
        // Pad coordinates run from 0 to 1024 with the centre at 512 in these tests.
        void PushPad(int action, int x, int y)
        {
            LYRTouchPadEvent pad = {};
            pad.type = kLYREventTouchPad;
            pad.action = action;
            pad.x = static_cast<int16_t>(x);
            pad.y = static_cast<int16_t>(y);
            Push(&pad, sizeof(pad));
        }
        // One frame as the frame driver and the player loop run it.
        void Frame()
        {
            // The previous frame is closed first, so what a test reads after Frame() has not yet
            // been through an end of frame. ProcessInput comes last because the axes are computed
            // from what InputProcess has just delivered.
            input->InputEndFrame();
            InputProcess();
            input->ProcessInput();
        }
        void DrainFrames()
        {
            // Ends because InputProcess counts the drain down, ten frames after a mode change.
            // Pointer events already in the queue are lost on the way.
            while (GetInputDrainFrames() > 0)
                Frame();
        }
        bool Key(const char* name) { return input->GetKey(InputManager::StringToKey(name)); }

        // Set anew in SetUp and usable until TearDown removes the managers.
        TimeManager* time = nullptr;
        InputManager* input = nullptr;
    };
}

TEST_F(LYRInputTest, RemoteKeysMapToEngineKeys)
{
    struct Case { int symbol; int touchPadMode; const char* key; };
    // The select keys depend on the touch pad mode: they give "return" in modes 0 and 1, but the
    // left mouse button in mode 2, where the pad is the pointer.
    const Case kCases[] = {
        {kLYRKeyUp, 0, "up"}, {kLYRKeyDown, 0, "down"}, {kLYRKeyRight, 0, "right"}, {kLYRKeyLeft, 0, "left"},
        {kLYRKeySelect, 0, "return"}, {kLYRKeySelectAlternative, 0, "return"}, {kLYRKeySelect, 1, "return"},
        {kLYRKeySelect, 2, "mouse 0"}, {kLYRKeySelectAlternative, 2, "mouse 0"}, {kLYRKeyEscape, 0, "escape"},
    };
    for (const Case& c : kCases)
    {
        LYRInput::SetTouchPadMode(c.touchPadMode);
        // Runs down what the mode change started, so each case begins with no drain pending.
        DrainFrames();
        PushKey(c.symbol, true);
        Frame();
        EXPECT_TRUE(Key(c.key)) << c.symbol << " in mode " << c.touchPadMode;
        PushKey(c.symbol, false);
        Frame();
        EXPECT_FALSE(Key(c.key)) << c.symbol << " in mode " << c.touchPadMode;
        // None of the mapped keys asks the player to quit, escape included.
        EXPECT_FALSE(input->ShouldQuit());
    }
}

// The left arrow is never pressed here, yet its release must clear up and right: a release is not
// matched to the arrow that went down.
TEST_F(LYRInputTest, ReleasingAnyArrowReleasesAllFour)
{
    PushKey(kLYRKeyUp, true);
    PushKey(kLYRKeyRight, true);
    Frame();
    ASSERT_TRUE(Key("up"));
    ASSERT_TRUE(Key("right"));
    PushKey(kLYRKeyLeft, false);
    Frame();
    EXPECT_FALSE(Key("up"));
    EXPECT_FALSE(Key("right"));
    EXPECT_FALSE(Key("left"));
}

TEST_F(LYRInputTest, ExitQuitsAndHomeAlsoAsksForExitCodeOneHundred)
{
    // Only the press counts, so a lone release of the exit key must leave the player running.
    PushKey(kLYRKeyExit, false);
    Frame();
    EXPECT_FALSE(input->ShouldQuit());
    PushKey(kLYRKeyExit, true);
    Frame();
    EXPECT_TRUE(input->ShouldQuit());
    EXPECT_FALSE(gIsQuelportButtonPushed.load());

    // Withdraws the first request so that the next check can only be met by the home key. Exit is
    // tested first because the flag stays set once home has been pressed.
    input->CancelQuitApplication();
    PushKey(kLYRKeyHome, true);
    Frame();
    EXPECT_TRUE(input->ShouldQuit());
    EXPECT_TRUE(gIsQuelportButtonPushed.load());
}

TEST_F(LYRInputTest, ModeChangeDrainsPointerEventsForTenFramesButKeepsKeys)
{
    ASSERT_TRUE(LYRInput::SetTouchPadMode(LYRInput::kTouchPadJoystick));
    EXPECT_TRUE(ZorbexStandIn_IsEventEnabled(7));
    EXPECT_EQ(GetInputDrainFrames(), 10);
    for (int frame = 0; frame < 10; frame++)
    {
        // Alternates press and release, so each drained frame has a key change to show. The pad
        // event beside it would put the axis at 1.0 if it got through.
        const bool press = frame % 2 == 0;
        PushPad(kLYRTouchPadMove, 1024, 1024);
        PushKey(kLYRKeyRight, press);
        Frame();
        EXPECT_EQ(input->GetJoystickPosition(1, 0), 0.0f) << frame;
        EXPECT_EQ(Key("right"), press) << frame;
    }
    PushKey(kLYRKeyExit, true);
    Frame();
    EXPECT_TRUE(input->ShouldQuit());
    // With the drain over, the same pad event counts: (1024 - 512) / 512 = 1.0.
    PushPad(kLYRTouchPadMove, 1024, 1024);
    Frame();
    EXPECT_EQ(input->GetJoystickPosition(1, 0), 1.0f);

    // A mode the remote cannot deliver fails, and drains again.
    SetSupported({3});
    EXPECT_FALSE(LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff + 5));
    EXPECT_EQ(GetInputDrainFrames(), 10);
}

TEST_F(LYRInputTest, TouchPadInJoystickModeDrivesJoystickOne)
{
    ASSERT_TRUE(LYRInput::SetTouchPadMode(LYRInput::kTouchPadJoystick));
    DrainFrames();
    struct Case { int x, y; float axis0, axis1; };
    // Each axis is (value - 512) / 512, so 768 gives 0.5. The pad's y is not flipped: 0 at the top
    // gives -1.
    const Case kCases[] = {{512, 512, 0.0f, 0.0f}, {1024, 0, 1.0f, -1.0f}, {0, 768, -1.0f, 0.5f}};
    for (const Case& c : kCases)
    {
        PushPad(kLYRTouchPadMove, c.x, c.y);
        Frame();
        EXPECT_EQ(input->GetJoystickPosition(1, 0), c.axis0) << c.x;
        EXPECT_EQ(input->GetJoystickPosition(1, 1), c.axis1) << c.y;
    }
    // The merged row feeds the default joystick axes.
    EXPECT_NEAR(input->GetAxis("Horizontal"), -1.0f, 1e-6);

    // The list counts from zero, so names[0] belongs to joystick 1.
    std::vector<std::string> names;
    GetJoystickNames(names);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "TelvoraTV Touchpad");

    // With the finger lifted, an axis of joystick 1 with gravity springs back.
    InputAxis spring("Spring");
    spring.MakeJoystick(0);
    spring.m_JoyNum = 1;
    // At 1/60 second a frame this moves the axis 0.1 towards zero, from the -1.0 of the last case
    // to -0.9.
    spring.m_Gravity = 6.0f;
    input->GetAxes().push_back(spring);
    // The release still reports x = 0, which as a move would hold the axis at -1.0; the -0.9 below
    // shows that it is not taken as a position.
    PushPad(kLYRTouchPadRelease, 0, 512);
    Frame();
    EXPECT_NEAR(input->GetJoystickPosition(1, 0), -0.9f, 1e-5);
}

TEST_F(LYRInputTest, LastMotionOfTheFrameWinsAndIsFlippedToABottomOrigin)
{
    PushMotion(100, 100, 5, 5);
    // Movements are not added up: the frame's delta is this event's 7, not 5 + 7 = 12, and its y
    // of -3 turns into 3.
    PushMotion(300, 200, 7, -3);
    Frame();
    EXPECT_EQ(GetPlatformPointerPosition(), Vector2f(300.0f, kHeight - 200.0f));
    EXPECT_EQ(GetPlatformPointerDelta(), Vector2f(7.0f, 3.0f));
    EXPECT_EQ(input->GetMousePosition(0), 300.0f);
    EXPECT_EQ(input->GetMouseDelta(1), 3.0f);
    EXPECT_NEAR(input->GetAxis("Mouse X"), 0.7f, 1e-6);

    // Positions beyond the screen are held at its edge; the delta is zeroed every frame.
    PushMotion(5000, 5000, 0, 0);
    // x is held at 1280, and y, being 720 - 5000, is held at 0.
    Frame();
    EXPECT_EQ(GetPlatformPointerPosition(), Vector2f(static_cast<float>(kWidth), 0.0f));
    Frame();
    EXPECT_EQ(GetPlatformPointerDelta(), Vector2f(0.0f, 0.0f));

    // A re-centre request moves to the middle with the way back as the motion.
    PushMotion(100, kHeight - 50, 0, 0);
    // Leaves the pointer at (100, 50) from the bottom left, the starting point for the re-centring
    // below.
    Frame();
    SDL_Event user;
    memset(&user, 0, sizeof(user));
    user.type = kLYREventUser;
    user.user.code = kLYRUserCodeCentrePointer;
    Push(&user, sizeof(user));
    // From (100, 50) to (640, 360) the delta is (-540, 310): x is old minus new, while y has the
    // opposite sign.
    Frame();
    EXPECT_EQ(GetPlatformPointerPosition(), Vector2f(kWidth / 2.0f, kHeight / 2.0f));
    EXPECT_EQ(GetPlatformPointerDelta(), Vector2f(100.0f - kWidth / 2, -(50.0f - kHeight / 2)));
}

TEST_F(LYRInputTest, TwoHandTrackerFillsJoystickTwo)
{
    LYRTwoHandEvent hands = {};
    hands.type = kLYREventTwoHand;
    // Positions are scaled around (960, 540), so 480 gives -0.5 and 810 gives 0.5. The first hand
    // fills axes 2 and 3, the second 4 and 5. State 2 presses the first hand's key 370, while
    // state 1 leaves the second hand's key 371 up.
    hands.first = {2, 1920, 0};
    hands.firstValid = 1;
    hands.second = {1, 480, 810};
    hands.secondValid = 1;
    Push(&hands, sizeof(hands));
    Frame();
    EXPECT_EQ(input->GetJoystickPosition(2, 2), 1.0f);
    EXPECT_EQ(input->GetJoystickPosition(2, 3), -1.0f);
    EXPECT_EQ(input->GetJoystickPosition(2, 4), -0.5f);
    EXPECT_EQ(input->GetJoystickPosition(2, 5), 0.5f);
    EXPECT_TRUE(input->GetKey(370));
    EXPECT_FALSE(input->GetKey(371));

    hands.first.state = 0;
    hands.secondValid = 0;
    hands.second.state = 4;
    Push(&hands, sizeof(hands));
    Frame();
    EXPECT_FALSE(input->GetKey(370));
    EXPECT_FALSE(input->GetKey(371));  // an invalid hand changes nothing
}

TEST_F(LYRInputTest, PointerMovesAndButtonsBecomeGUIEvents)
{
    GUIEventManager& events = GetGUIEventManager();
    PushMotion(200, 100, 4, 0);
    // InputProcess is run on its own because it queues the GUI events itself. Their positions keep
    // the top origin, unlike the platform pointer's.
    InputProcess();
    ASSERT_EQ(events.GetEventCount(), 1);
    EXPECT_EQ(events.GetEventAtIndex(0)->type, InputEvent::kMouseMove);
    EXPECT_EQ(events.GetEventAtIndex(0)->mousePosition, Vector2f(200.0f, 100.0f));
    EXPECT_EQ(events.GetEventAtIndex(0)->clickCount, 1);
    events.ClearEvents();

    SDL_Event button;
    memset(&button, 0, sizeof(button));
    button.type = SDL_MOUSEBUTTONDOWN;
    Push(&button, sizeof(button));
    PushMotion(210, 100, 10, 0);
    // The press was pushed first, but the movement is sent first, and already as a drag because
    // the button went down in the same frame.
    InputProcess();
    ASSERT_EQ(events.GetEventCount(), 2);
    EXPECT_EQ(events.GetEventAtIndex(0)->type, InputEvent::kMouseDrag);
    EXPECT_EQ(events.GetEventAtIndex(1)->type, InputEvent::kMouseDown);
    events.ClearEvents();

    button.type = SDL_MOUSEBUTTONUP;
    Push(&button, sizeof(button));
    // Closes the frame of the press, so that the release falls in a later one.
    input->InputEndFrame();
    InputProcess();
    ASSERT_EQ(events.GetEventCount(), 1);
    EXPECT_EQ(events.GetEventAtIndex(0)->type, InputEvent::kMouseUp);
    events.ClearEvents();

    // A release from the engine's input code is followed by one far away.
    GenerateAndSendInputDownUpEvent(0, 1, false);
    ASSERT_EQ(events.GetEventCount(), 2);
    EXPECT_EQ(events.GetEventAtIndex(1)->mousePosition.x, FLT_MAX);
    EXPECT_EQ(events.GetEventAtIndex(1)->button, 1);
}

TEST_F(LYRInputTest, GamePadModeSteersThePointerWithTheAxesAndClicksWithTheFirstButton)
{
    LYRInput::SetGamePadMode(LYRInput::kGamePadPointer);
    // Sets the button straight in the input manager, with no SDL event; InputProcess reads it
    // there and carries both its press and its release over to mouse button 0.
    input->SetKeyState(InputManager::StringToKey("joystick 1 button 0"), true);
    InputProcess();
    EXPECT_TRUE(Key("mouse 0"));
    input->InputEndFrame();
    input->SetKeyState(InputManager::StringToKey("joystick 1 button 0"), false);
    InputProcess();
    EXPECT_FALSE(Key("mouse 0"));
}

TEST_F(LYRInputTest, SensorEventBlocksAreFreedThroughTheHostLibrary)
{
    LYRSensorEvent sensor = {};
    sensor.type = kLYREventSensor;
    sensor.sensor = kLYRSensorAccelerometer;
    // Both blocks come from the host library and travel in the event as pointers, so whoever polls
    // the event has to give them back, each exactly once.
    sensor.data1 = ZorbexStandIn_AllocateUserEvent(3 * sizeof(float));
    sensor.data2 = ZorbexStandIn_AllocateUserEvent(16);
    ASSERT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 2);
    Push(&sensor, sizeof(sensor));
    // Even while pointer events are drained.
    LYRInput::SetTouchPadMode(LYRInput::kTouchPadJoystick);
    Frame();
    EXPECT_EQ(ZorbexStandIn_GetLiveUserEventCount(), 0);
    EXPECT_EQ(ZorbexStandIn_GetFreeCount(), 2);
}

// The type is worked out from the host's current answer, so it changes without another InputInit.
// Adding kind 7 makes a touch pad remote and adding 8 and 9 a motion remote, but 8 alone is still
// a plain one.
TEST_F(LYRInputTest, RemoteTypeFollowsTheSupportedKinds)
{
    SetSupported({3});
    EXPECT_EQ(LYRInput::GetRemoteControllerType(), LYRInput::kRemotePlain);
    SetSupported({3, 7});
    EXPECT_EQ(LYRInput::GetRemoteControllerType(), LYRInput::kRemoteTouchPad);
    SetSupported({3, 7, 8, 9});
    EXPECT_EQ(LYRInput::GetRemoteControllerType(), LYRInput::kRemoteMotion);
    EXPECT_TRUE(LYRInput::GetAirMouseConnected());
    SetSupported({8});
    EXPECT_EQ(LYRInput::GetRemoteControllerType(), LYRInput::kRemotePlain);
}
