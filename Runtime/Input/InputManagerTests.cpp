// The input manager through its own entry points: key state within and across
// frames, the axis step of each kind (keys with snap and gravity at 60 frames
// a second, mouse, joystick dead zone and inversion), the choice among axes of
// one name, the joystick merge, the key-name table, and the stored form with
// the upgrade of managers stored before the GUI axes.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    // One frame of a 60 Hz display. The key axis tests rest on it: their step of 0.05 a frame
    // equals a rate of 3 a second times 1/60.
    const float kFrame = 1.0f / 60.0f;

    // Gives each test a new pair of managers, with the frame's delta time pinned to kFrame so that
    // axis steps come out the same on any machine. The tests feed state through the setters and
    // read it back by name or index.
    class InputManagerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            time = InstallManager<TimeManager>(ManagerContext::kTimeManager);
            input = InstallManager<InputManager>(ManagerContext::kInputManager);
            time->SetDeltaTimeHack(kFrame);
        }
        void TearDown() override
        {
            // Taken down in the reverse order of SetUp, so the time manager is still there while
            // the input manager goes.
            RemoveManager(ManagerContext::kInputManager);
            RemoveManager(ManagerContext::kTimeManager);
        }
        // One whole frame: axes are stepped, then the per-frame state is closed. What a test reads
        // after this call is therefore the state between frames: axis values and held keys remain,
        // while the down and up marks of the frame are gone. Tests that need those marks read them
        // before InputEndFrame.
        void Frame()
        {
            input->ProcessInput();
            input->InputEndFrame();
        }
        int Key(const char* name) { return InputManager::StringToKey(name); }
        // Indexes the manager's own list, so writes change the live axis. There is no bounds
        // check, and a reference must not be kept across a resize of the list.
        InputAxis& Axis(size_t index) { return input->GetAxes()[index]; }

        TimeManager* time = nullptr;
        InputManager* input = nullptr;
    };
}

TEST_F(InputManagerTest, AKeyDownAndUpInOneFrameCountsAsPressedAndReleased)
{
    const int space = Key("space");
    input->SetKeyState(space, true);
    input->SetKeyState(space, false);
    // The key is already up again, yet it still reads as held until the frame ends. Without that,
    // a tap shorter than a frame would be missed by code that polls once a frame.
    EXPECT_TRUE(input->GetKey(space));
    EXPECT_TRUE(input->GetButtonDown("Jump"));
    EXPECT_TRUE(input->GetButtonUp("Jump"));
    EXPECT_TRUE(input->GetAnyKeyThisFrame());
    input->InputEndFrame();
    EXPECT_FALSE(input->GetKey(space));
    EXPECT_FALSE(input->GetAnyKey());

    // A held key is reported down once and held afterwards.
    input->SetKeyState(space, true);
    // A second down without an up between them, as a key repeat would send, must not count as a
    // new press.
    input->SetKeyState(space, true);
    Frame();
    EXPECT_TRUE(input->GetKey(space));
    EXPECT_TRUE(input->GetButton("Jump"));
    EXPECT_FALSE(input->GetButtonDown("Jump"));
    EXPECT_TRUE(input->GetAnyKey());
    EXPECT_FALSE(input->GetAnyKeyThisFrame());
    // Codes outside the table are ignored.
    input->SetKeyState(-1, true);
    // The two nearest codes on either side of the table, -1 and the count itself, catch an
    // off-by-one in the range check.
    input->SetKeyState(kKeyCodeCount, true);
    EXPECT_FALSE(input->GetKey(kKeyCodeCount));
}

TEST_F(InputManagerTest, KeyAxisRisesFallsAndSnapsAtSixtyFramesASecond)
{
    const int right = Key("right");
    const int left = Key("left");
    input->SetKeyState(right, true);
    // The value climbs by 0.05 a frame: 0.05 after the first, 0.35 after the seventh, 1 after the
    // twentieth. The raw value has no ramp and reads 1 from the first frame.
    for (int frame = 1; frame <= 20; frame++)
    {
        Frame();
        EXPECT_NEAR(input->GetAxis("Horizontal"), std::fmin(1.0f, 0.05f * frame), 1e-5) << frame;
        EXPECT_EQ(input->GetAxisRaw("Horizontal"), 1.0f);
    }
    // A frame past the top shows that the value is clamped; the comparison is exact because a
    // clamp gives 1 itself, not a sum of rounded steps.
    Frame();
    EXPECT_EQ(input->GetAxis("Horizontal"), 1.0f);

    input->SetKeyState(right, false);
    // Gravity pulls back at the same rate as the rise: 1 - 0.05 = 0.95. The raw value drops to 0
    // at once.
    Frame();
    EXPECT_NEAR(input->GetAxis("Horizontal"), 0.95f, 1e-5);
    EXPECT_EQ(input->GetAxisRaw("Horizontal"), 0.0f);

    // The opposite key with a positive value jumps to 0 first.
    input->SetKeyState(left, true);
    // Snap costs one frame at exactly 0: the value goes 0.95, 0, -0.05, instead of walking down
    // through 0.90 and 0.85.
    Frame();
    EXPECT_EQ(input->GetAxis("Horizontal"), 0.0f);
    Frame();
    EXPECT_NEAR(input->GetAxis("Horizontal"), -0.05f, 1e-5);
    EXPECT_EQ(input->GetAxisRaw("Horizontal"), -1.0f);

    // Both keys: the value stays; gravity never crosses zero.
    input->SetKeyState(right, true);
    Frame();
    EXPECT_NEAR(input->GetAxis("Horizontal"), -0.05f, 1e-5);
    input->SetKeyState(right, false);
    input->SetKeyState(left, false);
    // The first frame takes -0.05 back to 0. The second would show an overshoot to 0.05 if gravity
    // did not stop at zero.
    Frame();
    Frame();
    EXPECT_EQ(input->GetAxis("Horizontal"), 0.0f);
}

TEST_F(InputManagerTest, AxisStepOfEachKindFollowsItsSettings)
{
    // One row sets up an axis, the device state it reads, and the two results expected. In the
    // rows, type 1 reads the mouse and type 2 a joystick. The vertical scroll column stands before
    // the horizontal one, the reverse of SetScrollDelta's arguments.
    struct Case
    {
        const char* what;
        int type;
        int axis;
        float sensitivity;
        float dead;
        bool invert;
        float mouseX, scrollVertical, scrollHorizontal, stick;
        float value, raw;
    };
    // The travel left beyond the dead zone is stretched back to the full range: (0.5 - 0.19) /
    // 0.81 is about 0.383, with the sign turned by the inversion.
    const float kInvertedHalf = -(0.5f - 0.19f) / (1.0f - 0.19f);
    // Mouse values are scaled but not clamped: 12 * 0.1 = 1.2. Stick values lose the dead zone
    // first, so 0.595 gives 0.405 / 0.81 = 0.5, and are clamped after the sensitivity, so 0.383 *
    // 3 = 1.15 becomes 1. The raw column keeps the device's reading before dead zone and
    // sensitivity, but after inversion.
    const Case kCases[] = {
        {"mouse X scaled", 1, 0, 0.1f, 0.0f, false, 12.0f, 0, 0, 0, 1.2f, 12.0f},
        {"vertical scroll", 1, 2, 0.1f, 0.0f, false, 0, 3.0f, 0, 0, 0.3f, 3.0f},
        {"horizontal scroll", 1, 3, 0.1f, 0.0f, false, 0, 0, -2.0f, 0, -0.2f, -2.0f},
        {"stick inside the dead zone", 2, 0, 1.0f, 0.19f, false, 0, 0, 0, 0.1f, 0.0f, 0.1f},
        {"stick past the dead zone", 2, 0, 1.0f, 0.19f, false, 0, 0, 0, 0.595f, 0.5f, 0.595f},
        {"stick negative", 2, 0, 1.0f, 0.19f, false, 0, 0, 0, -0.595f, -0.5f, -0.595f},
        {"stick over one", 2, 0, 3.0f, 0.19f, false, 0, 0, 0, 0.5f, 1.0f, 0.5f},
        {"stick inverted", 2, 0, 1.0f, 0.19f, true, 0, 0, 0, 0.5f, kInvertedHalf, -0.5f},
        // A dead zone over the whole travel: a stick (or a pad) at its end
        // gives the end, not 0 / 0.
        {"stick at its end, dead zone one", 2, 0, 1.0f, 1.0f, false, 0, 0, 0, 1.0f, 1.0f, 1.0f},
        {"stick at its other end, dead zone one", 2, 0, 1.0f, 1.0f, false, 0, 0, 0, -1.0f, -1.0f, -1.0f},
        {"stick short of its end, dead zone one", 2, 0, 1.0f, 1.0f, false, 0, 0, 0, 0.99f, 0.0f, 0.99f},
    };
    for (const Case& c : kCases)
    {
        // A new axis for each row, outside the manager's list, so no value carries over from the
        // row before. The manager serves here as the source of device state alone.
        InputAxis axis("Probe");
        axis.m_Type = c.type;
        axis.m_Axis = c.axis;
        axis.m_Sensitivity = c.sensitivity;
        axis.m_Dead = c.dead;
        axis.m_Invert = c.invert;
        input->SetMouseDelta(c.mouseX, 0.0f);
        input->SetScrollDelta(c.scrollHorizontal, c.scrollVertical);
        // Writing row 0 works here because the axis is updated directly; ProcessInput would
        // rebuild that row from the other joysticks and lose the value.
        input->SetJoystickPosition(0, 0, c.stick);
        // Twice, so an inverted axis shows that last frame's sign is undone.
        axis.Update(*input, kFrame);
        axis.Update(*input, kFrame);
        EXPECT_NEAR(axis.GetValue(), c.value, 1e-5) << c.what;
        EXPECT_NEAR(axis.GetValueRaw(), c.raw, 1e-5) << c.what;
    }
}

TEST_F(InputManagerTest, DefaultJoystickVerticalIsInvertedAndTheLargestMagnitudeWins)
{
    // Joystick 1 reaches the axis through the merged row 0. The manager's raw value equals the
    // processed one, about -0.383, where the axis's own GetValueRaw in the table test gives the
    // plain reading.
    input->SetJoystickPosition(1, 1, 0.5f);
    Frame();
    const float expected = -(0.5f - 0.19f) / (1.0f - 0.19f);
    EXPECT_NEAR(input->GetAxis("Vertical"), expected, 1e-5);
    EXPECT_NEAR(input->GetAxisRaw("Vertical"), expected, 1e-5);

    // Keyboard axis at 0.4, joystick axis at -0.7.
    Axis(0).m_Sensitivity = 0.4f / kFrame;
    // The dead zone worked backwards: 0.7 * 0.81 + 0.19 = 0.757, which the axis turns back into
    // (0.757 - 0.19) / 0.81 = 0.7.
    input->SetJoystickPosition(1, 0, -(0.7f * (1.0f - 0.19f) + 0.19f));
    input->SetKeyState(Key("d"), true);
    Frame();
    EXPECT_NEAR(Axis(0).GetValue(), 0.4f, 1e-5);
    // Axes 0 and 9 share this name. The winner is picked by magnitude and returned with its sign,
    // so -0.7 beats 0.4; the two are not added.
    EXPECT_NEAR(input->GetAxis("Horizontal"), -0.7f, 1e-5);
    EXPECT_EQ(input->GetAxis("No Such Axis"), 0.0f);
    EXPECT_FALSE(input->HasAxisOrButton("No Such Axis"));
    EXPECT_TRUE(input->HasAxisOrButton("Submit"));
}

TEST_F(InputManagerTest, JoystickMergeKeepsTheGreatestMagnitudeAndTheFirstOnATie)
{
    // On axis 3 the rows hold 0.4, -0.6 and 0.6. The last two tie in magnitude, and the lower
    // joystick, 5, keeps the place, so the merged value is -0.6.
    input->SetJoystickPosition(2, 3, 0.4f);
    input->SetJoystickPosition(5, 3, -0.6f);
    input->SetJoystickPosition(7, 3, 0.6f);
    // Joystick 11 and axis 27 are the last valid indices; 12 and 28 are refused below.
    input->SetJoystickPosition(11, 27, 0.25f);
    input->SetJoystickPosition(0, 4, 0.9f);  // row 0 is rebuilt every frame
    input->ProcessInput();
    EXPECT_EQ(input->GetJoystickPosition(0, 3), -0.6f);
    EXPECT_EQ(input->GetJoystickPosition(0, 27), 0.25f);
    EXPECT_EQ(input->GetJoystickPosition(0, 4), 0.0f);
    // Out of range: reads 0, writes nothing.
    input->SetJoystickPosition(12, 0, 1.0f);
    input->SetJoystickPosition(1, 28, 1.0f);
    EXPECT_EQ(input->GetJoystickPosition(12, 0), 0.0f);
    EXPECT_EQ(input->GetJoystickPosition(1, 28), 0.0f);
    EXPECT_EQ(input->GetJoystickPosition(-1, 0), 0.0f);
}

TEST_F(InputManagerTest, ResetInputAxesClearsValuesKeysAndJoysticks)
{
    input->SetKeyState(Key("up"), true);
    input->SetJoystickPosition(3, 0, 1.0f);
    input->SetMouseDelta(4.0f, 5.0f);
    input->ProcessInput();
    // An assertion, because the zeros checked after the reset would mean nothing if the axis had
    // not moved first.
    ASSERT_NE(input->GetAxis("Vertical"), 0.0f);
    input->ResetInputAxes();
    EXPECT_EQ(input->GetAxis("Vertical"), 0.0f);
    EXPECT_EQ(input->GetAxis("Horizontal"), 0.0f);
    EXPECT_FALSE(input->GetAnyKey());
    EXPECT_EQ(input->GetJoystickPosition(3, 0), 0.0f);
    EXPECT_EQ(input->GetMouseDelta(0), 0.0f);
}

TEST(InputManagerKeys, NamesAndCodesRoundTrip)
{
    // The pairs sit mostly at the edges of the blocks of codes, where a shifted table shows first.
    // Joystick buttons follow a formula: 20 codes a joystick from 350, so joystick 2 button 5 is
    // 350 + 20 + 5 = 375, and joystick 11 button 19 is 350 + 200 + 19 = 569. Codes from 330 stand
    // for a button on any joystick.
    struct Case { int code; const char* name; };
    const Case kCases[] = {
        {8, "backspace"}, {13, "return"}, {27, "escape"}, {32, "space"}, {33, "!"}, {34, "\""}, {64, "@"}, {91, "["},
        {92, "\\"}, {97, "a"}, {122, "z"}, {127, "delete"}, {160, "world 0"}, {255, "world 95"}, {256, "[0]"},
        {266, "[.]"}, {271, "enter"}, {272, "equals"}, {273, "up"}, {276, "left"}, {281, "page down"}, {282, "f1"},
        {296, "f15"}, {300, "numlock"}, {306, "left ctrl"}, {313, "alt gr"}, {322, "undo"}, {323, "mouse 0"},
        {329, "mouse 6"}, {330, "joystick button 0"}, {349, "joystick button 19"}, {350, "joystick 1 button 0"},
        {375, "joystick 2 button 5"}, {569, "joystick 11 button 19"},
    };
    for (const Case& c : kCases)
    {
        EXPECT_EQ(InputManager::KeyToString(c.code), c.name) << c.code;
        EXPECT_EQ(InputManager::StringToKey(c.name), c.code) << c.name;
    }
    // Counting the names over the whole table catches a lost or stray one between the sampled
    // codes: 92 codes must have none.
    int named = 0;
    for (int code = 0; code < kKeyCodeCount; code++)
        named += InputManager::KeyToString(code).empty() ? 0 : 1;
    EXPECT_EQ(named, kKeyCodeCount - 92);
    // 65 and 90 are the ASCII capitals A and Z: letter keys carry the lower-case codes, 97 to 122.
    for (int unnamed : {0, 37, 65, 90, 128, 159, 297, 299})
        EXPECT_EQ(InputManager::KeyToString(unnamed), "") << unnamed;
    EXPECT_EQ(InputManager::KeyToString(570), "");
    EXPECT_EQ(InputManager::KeyToString(-1), "");
    // 0 is the answer for no key. It cannot be mistaken for a real one, since code 0 has no name.
    EXPECT_EQ(InputManager::StringToKey(""), 0);
    EXPECT_EQ(InputManager::StringToKey("no such key"), 0);
    EXPECT_EQ(InputManager::GetJoystickButtonName(2, 5), "joystick 2 button 5");
    EXPECT_EQ(InputManager::GetJoystickButtonName(0, 3), "joystick button 3");
    EXPECT_EQ(InputManager::JoystickButtonToKey(2, 5), 375);

    // Return arrives as 13 or 3 and is folded into a line feed; delete (127) is folded into
    // backspace. Other characters pass unchanged.
    for (int c : {3, 13})
        EXPECT_EQ(InputManager::NormalizeInputCharacter(c), 10);
    for (int c : {8, 127})
        EXPECT_EQ(InputManager::NormalizeInputCharacter(c), 8);
    EXPECT_EQ(InputManager::NormalizeInputCharacter('a'), 'a');
}

TEST_F(InputManagerTest, DefaultAxesAndDescriptiveNames)
{
    // The order matters as well as the set: the tests address axes by index. Repeated names are
    // intended, the first nine entries being keyboard and mouse and the next six their joystick
    // twins.
    const char* const kNames[] = {"Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump", "Mouse X", "Mouse Y",
                                  "Mouse ScrollWheel", "Horizontal", "Vertical", "Fire1", "Fire2", "Fire3", "Jump",
                                  "Submit", "Submit", "Cancel"};
    ASSERT_EQ(input->GetAxes().size(), 18u);
    for (size_t i = 0; i < 18; i++)
        EXPECT_EQ(std::string(Axis(i).GetName()), kNames[i]) << i;
    EXPECT_EQ(Axis(2).m_AltPositiveKey, Key("mouse 0"));
    EXPECT_EQ(Axis(15).m_AltPositiveKey, Key("joystick button 0"));
    EXPECT_TRUE(Axis(10).m_Invert);
    EXPECT_FALSE(Axis(9).m_Invert);

    // The flag asks for the negative side. Without descriptive names the axis name is used with a
    // sign. A descriptive name replaces the axis name but keeps the sign, until a negative name
    // tells the two sides apart.
    EXPECT_EQ(Axis(0).GetDescriptiveName(false), "Horizontal (+)");
    EXPECT_EQ(Axis(0).GetDescriptiveName(true), "Horizontal (-)");
    EXPECT_EQ(Axis(5).GetDescriptiveName(false), "Jump");
    Axis(0).m_DescriptiveName = "Steer";
    EXPECT_EQ(Axis(0).GetDescriptiveName(false), "Steer (+)");
    EXPECT_EQ(Axis(0).GetDescriptiveName(true), "Steer (-)");
    Axis(0).m_DescriptiveNegativeName = "Left";
    EXPECT_EQ(Axis(0).GetDescriptiveName(false), "Steer");
    EXPECT_EQ(Axis(0).GetDescriptiveName(true), "Left");

    int key = 0;
    EXPECT_FALSE(input->ConfigureButton(&key));
    // A button code of any joystick does not say which one was pressed, so it is not accepted as a
    // binding. It stays down while the button of joystick 3 is added, and the specific code, 350 +
    // 40 + 1 = 391, must still be the one reported.
    input->SetKeyState(kAnyJoystickButtonKeyBase + 2, true);
    EXPECT_FALSE(input->ConfigureButton(&key));
    input->SetKeyState(Key("joystick 3 button 1"), true);
    ASSERT_TRUE(input->ConfigureButton(&key));
    EXPECT_EQ(key, Key("joystick 3 button 1"));

    EXPECT_FALSE(input->GetEnableIMEComposition());
    input->SetTextFieldInput(true);
    EXPECT_TRUE(input->GetEnableIMEComposition());
    // The text field flag is still set here: an explicit mode overrides it.
    input->SetIMECompositionMode(InputManager::kIMEOff);
    EXPECT_FALSE(input->GetEnableIMEComposition());
}

namespace
{
    // The manager as a stored root.
    struct StoredInputManager
    {
        static const char* GetTypeString() { return "InputManager"; }
        // Passes straight through, so the manager's fields sit directly under the stored root with
        // no level between.
        template<class TransferFunction> void Transfer(TransferFunction& transfer) { manager->Transfer(transfer); }
        // Borrowed, not owned; it must outlive the transfer.
        InputManager* manager;
    };

    // The manager's bytes and tree, the tree's root marked with a version.
    void StoreManager(InputManager& input, int16_t version, dynamic_array<uint8_t>& bytes, TypeTree& tree)
    {
        StoredInputManager stored{&input};
        WriteValueAndTree(stored, "InputManager", 0, bytes, tree);
        // The version is stamped after writing, so the bytes are the same for every version and
        // the tree alone tells an old manager from a new one.
        tree.GetMutableNode(tree.Root()).m_Version = version;
    }

    // Reads by way of the stored tree, not by the current layout, which is how the version on its
    // root reaches the manager. The cache has to be set on the bytes before the transfer and
    // closed after it.
    void ReadManagerSafely(InputManager& input, dynamic_array<uint8_t>& bytes, TypeTree& tree)
    {
        MemoryCacheReader cacher(bytes);
        SafeBinaryRead reader;
        CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
        cache.InitRead(cacher, 0, bytes.size());
        StoredInputManager stored{&input};
        reader.Transfer(stored, "Base");
        cache.End();
    }
}

TEST_F(InputManagerTest, StoredAxesRoundTripAndOldManagersGetTheGUIAxes)
{
    // Leaves Horizontal untouched as a check on stored defaults, and turns the second axis into
    // one with its own name, key, type and joystick.
    input->GetAxes().resize(2);
    Axis(1).SetName("Throttle");
    Axis(1).m_PositiveKey = Key("joystick 2 button 5");
    Axis(1).m_Type = InputAxis::kJoystickAxis;
    Axis(1).m_Axis = 6;
    Axis(1).m_JoyNum = 2;
    Axis(1).m_Invert = true;

    // Both versions start from the same two axes. Version 1 gains three more behind them, 2 + 3 =
    // 5, with Cancel last at index 4; version 2 stays at two.
    for (int16_t version : {1, 2})
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        TypeTree tree(kMemTempAlloc);
        StoreManager(*input, version, bytes, tree);
        InputManager* loaded = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
        // Emptied first, so the axes counted below can come only from the read and not from the
        // object's creation.
        loaded->GetAxes().clear();
        ReadManagerSafely(*loaded, bytes, tree);
        const std::vector<InputAxis>& axes = loaded->GetAxes();
        ASSERT_EQ(axes.size(), version == 1 ? 5u : 2u) << version;
        EXPECT_EQ(std::string(axes[0].GetName()), "Horizontal");
        EXPECT_EQ(axes[0].m_AltNegativeKey, Key("a"));
        EXPECT_TRUE(axes[0].m_Snap);
        EXPECT_EQ(std::string(axes[1].GetName()), "Throttle");
        EXPECT_EQ(axes[1].m_PositiveKey, 375);
        EXPECT_EQ(axes[1].m_Type, InputAxis::kJoystickAxis);
        EXPECT_EQ(axes[1].m_Axis, 6);
        EXPECT_EQ(axes[1].m_JoyNum, 2);
        EXPECT_TRUE(axes[1].m_Invert);
        // Lookups by name go through the hash, recomputed on reading.
        EXPECT_TRUE(loaded->HasAxisOrButton("Throttle"));
        if (version == 1)
        {
            EXPECT_EQ(std::string(axes[4].GetName()), "Cancel");
        }
        DestroySingleObject(loaded);
    }

}
