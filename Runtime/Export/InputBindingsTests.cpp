// Input from C#, over the real runtime: the key-code range (0 is no key,
// -1 and 570 are refused, 569 is the last), mouse buttons as key codes
// 323..329 with negative and too-high buttons refused, unknown key names
// named in the message, the pointer, the text-input state, touches and
// acceleration events that are never there, joystick names and the TV's
// sensor and location answers. A fresh input manager is put into the
// manager context for each test.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Input/DeviceInput.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/VirtualJoystickManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Testing/LogCapture.h"

namespace
{
    // Swaps a manager of its own into the context, so a test can set state on m_Input directly and
    // then see what a script reads through the bindings, or the other way round.
    class InputBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Called for its effect, the result being dropped: the managed runtime must be up
            // before any script method can be called.
            MonoTest::Manager();
            // Remembered before it is replaced, so that TearDown can put back exactly what was
            // there, be it a manager or null.
            m_Previous = GetManagerPtrFromContext(ManagerContext::kInputManager);
            m_Input = static_cast<InputManager*>(Object::Produce(InputManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            m_Input->Reset();
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Input);
        }
        void TearDown() override
        {
            // The old manager goes back before m_Input is destroyed, so the context never holds a
            // pointer to a destroyed object.
            SetManagerPtrInContext(ManagerContext::kInputManager, m_Previous);
            DestroySingleObject(m_Input);
        }
        // Numbers are passed as the address of a variable and strings as the managed object
        // itself. The variables must therefore live until the call returns. An exception thrown by
        // the script comes back as text, which lets the tests compare it like any other answer.
        static std::string CallString(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("InputScripts", method, std::move(args));
        }

        Object* m_Previous = nullptr;
        InputManager* m_Input = nullptr;
    };
}

TEST_F(InputBindingsTest, KeyCodesAreCheckedByRangeBeforeTheyAreRead)
{
    // An ordinary key, the last valid code, and 329, which is mouse button 6 (323 + 6). The keys
    // and buttons left alone must read as up.
    m_Input->SetKeyState(275, true);
    m_Input->SetKeyState(569, true);
    m_Input->SetKeyState(329, true);
    // Covers both sides of each limit: 569 and 570 for keys, 6 and 7 for buttons, and 0 and -1 for
    // both.
    const struct
    {
        const char* method;
        int value;
        const char* expected;
    } cases[] = {
        {"Key", 275, "down"},
        {"Key", 276, "up"},
        {"Key", 569, "down"},
        {"Key", 0, "up"},
        {"Key", -1, "ArgumentException: Invalid KeyCode enum."},
        {"Key", 570, "ArgumentException: Invalid KeyCode enum."},
        {"MouseButton", 6, "down"},
        {"MouseButton", 0, "up"},
        {"MouseButton", 7, "ArgumentException: Invalid mouse button index."},
        {"MouseButton", -1, "ArgumentException: Invalid mouse button index."},
    };
    for (const auto& c : cases)
    {
        // A copy is needed because the table is const while the argument list takes plain void
        // pointers.
        int value = c.value;
        EXPECT_EQ(c.expected, CallString(c.method, {&value})) << c.method << " " << c.value;
    }
}

TEST_F(InputBindingsTest, KeysByNameAndThePointer)
{
    // The name "right" has to resolve to this same code 275 for the script to see it down.
    m_Input->SetKeyState(275, true);
    EXPECT_EQ("down", CallString("KeyNamed", {mono_string_new(mono_domain_get(), "right")}));
    EXPECT_EQ("ArgumentException: Input Key named: sideways is unknown", CallString("KeyNamed", {mono_string_new(mono_domain_get(), "sideways")}));
    EXPECT_EQ("(0.0, 0.0, 0.0) True 0", CallString("Pointer", {}));
}

TEST_F(InputBindingsTest, TouchesAndAccelerationEventsAreNeverThere)
{
    // Index 0 is the telling case: it would be valid as soon as a single touch or event existed,
    // so its refusal shows that the count is 0.
    const struct
    {
        const char* method;
        int index;
    } cases[] = {{"Touch", 0}, {"Touch", -1}, {"Touch", 1}, {"AccelerationEvent", 0}, {"AccelerationEvent", -1}};
    for (const auto& c : cases)
    {
        int index = c.index;
        EXPECT_EQ("ArgumentException: Index out of bounds.", CallString(c.method, {&index})) << c.method << " " << c.index;
    }
    EXPECT_EQ("0 0", CallString("Touches", {}));
    // The setters are taken and ignored: the TV has no such device.
    EXPECT_EQ("False False False False False False Unknown (0.0, 0.0, 0.0) True", CallString("Device", {}));
}

TEST_F(InputBindingsTest, TextInputStateIsTheInputManagersAndRoundTrips)
{
    // Both flags start as true and must be false at the end, so the last two checks can pass only
    // if the script's setters reached the manager. The composition string and the selected state
    // go the other way, from the manager to the script.
    m_Input->SetIMEIsSelected(true);
    m_Input->SetCompositionString("ka");
    m_Input->SetEatKeyPressOnTextFieldFocus(true);
    m_Input->SetSimulateMouseWithTouches(true);
    EXPECT_EQ("(3.0, 4.0) Off False False True [ka]", CallString("TextInputRoundTrip", {}));
    // The script prints this mode as Off, and the manager holds it as the number 2.
    EXPECT_EQ(2, m_Input->GetIMECompositionMode());
    EXPECT_EQ(3.0F, m_Input->GetCompositionCursorPos().x);
    EXPECT_FALSE(m_Input->GetEatKeyPressOnTextFieldFocus());
    EXPECT_FALSE(m_Input->GetSimulateMouseWithTouches());
}

namespace
{
    void TwoPlatformPads(std::vector<std::string>& names)
    {
        names.push_back("Pad A");
        names.push_back("Pad B");
    }
    // A connected motion remote that keeps what scripts set.
    struct FakeRemote
    {
        // Static because the sensor table holds plain function pointers, with no object that could
        // carry the state.
        static bool s_Enabled;
        static float s_Interval;
        static bool Available() { return true; }
        static bool Enabled() { return s_Enabled; }
        // The first argument is ignored: there is only one remote.
        static void SetEnabled(int, bool on) { s_Enabled = on; }
        static float Interval() { return s_Interval; }
        static void SetInterval(float seconds) { s_Interval = seconds; }
        static Quaternionf Attitude() { return Quaternionf(0.0F, 0.0F, 0.0F, 1.0F); }
        static Vector3f Rate() { return Vector3f(1.0F, 2.0F, 3.0F); }
        static Vector3f Gravity() { return Vector3f(0.0F, -9.8F, 0.0F); }
        static Vector3f Zero() { return Vector3f(0.0F, 0.0F, 0.0F); }
    };
    bool FakeRemote::s_Enabled = false;
    float FakeRemote::s_Interval = 0.0F;
    // The entries are matched by position. Several share a signature, such as Rate, Gravity and
    // Zero, so swapping them would still compile and give scripts the wrong reading.
    const SensorFunctions kFakeRemote = {
        &FakeRemote::Available, &FakeRemote::Enabled, &FakeRemote::SetEnabled, &FakeRemote::Interval, &FakeRemote::SetInterval,
        &FakeRemote::Attitude, &FakeRemote::Rate, &FakeRemote::Rate, &FakeRemote::Gravity, &FakeRemote::Zero, &FakeRemote::Zero,
    };
}

TEST_F(InputBindingsTest, JoystickNamesListThePlatformsFirstAndTheVirtualOnesLast)
{
    GetVirtualJoystickManager().SetPhysicalJoystickNamesFunction(&TwoPlatformPads);
    ConnectVirtualJoystick("Input Test Virtual Pad");
    const std::string names = CallString("JoystickNames", {});
    // Taken out before the checks, because a failing ASSERT leaves the test at once and the fake
    // pads would stay for later tests.
    GetVirtualJoystickManager().SetPhysicalJoystickNamesFunction(nullptr);
    // Only the start and the end of the list are compared, so other virtual joysticks may stand in
    // between.
    EXPECT_EQ(0u, names.find("Pad A,Pad B,")) << names;
    const std::string last = ",Input Test Virtual Pad";
    // Without this guard a shorter list would make the subtraction below wrap round, and substr
    // would throw.
    ASSERT_GE(names.size(), last.size());
    EXPECT_EQ(last, names.substr(names.size() - last.size())) << names;
}

TEST_F(InputBindingsTest, TheGyroscopeIsAtRestWithoutTheMotionRemoteAndReadsItWhenThere)
{
    bool enable = false;
    float interval = 0.0F;
    // Run before the fake is installed: it shows the values at rest, with the identity rotation as
    // attitude.
    EXPECT_EQ("False False 0 (0.0, 0.0, 0.0, 1.0) (0.0, 0.0, 0.0) (0.0, 0.0, 0.0)", CallString("Gyro", {&enable, &interval}));
    SetSensorFunctions(&kFakeRemote);
    enable = true;
    interval = 0.5F;
    const std::string connected = CallString("Gyro", {&enable, &interval});
    // The fake is removed before the result is compared, so later tests do not find it connected.
    SetSensorFunctions(nullptr);
    EXPECT_EQ("True True 0.5 (0.0, 0.0, 0.0, 1.0) (1.0, 2.0, 3.0) (0.0, -9.8, 0.0)", connected);
}

TEST_F(InputBindingsTest, TheLastLocationWhileStoppedSaysSoAndStillReturnsTheRecord)
{
    // Has to exist before the script call, or the console line would be written before anyone
    // listens.
    LogCapture capture;
    EXPECT_EQ("Stopped True 0 0 False 0 (0.0, 0.0, 0.0) 0", CallString("Location", {}));
    EXPECT_NE(std::string::npos,
              capture.Text().find("Location service updates are not enabled. Check LocationService.status before querying last location.\n"))
        << capture.Text();
}
