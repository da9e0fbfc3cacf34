// The TV script class over the real managed runtime and the host stand-in:
// the input modes as the platform layer switches them (the current mode
// answers true without draining input, an unknown mode is refused), the
// language range, the remote's answers and the host's device strings as it
// reports them. Without the platform layer every answer is neutral.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "External/Zorbex/ZorbexStandIn.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "PlatformDependent/LYRPlayer/ReplayKit.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Export/TelvoraTVBindings.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Testing/LogCapture.h"

namespace
{
    // Pointer, gesture and touch-pad events, and the motion remote's sensors.
    enum { kPointer = 3, kGesture = 6, kTouchPad = 7, kAccelerometer = 8, kGyroscope = 9 };

    class TelvoraTVBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            ZorbexStandIn_Reset();
            // Saved before a test can change it; the language is stored outside the fixture and
            // would otherwise leak into later tests.
            m_Language = systeminfo::GetSystemLanguage();
            RegisterTelvoraTVScriptFunctions(true);
        }
        void TearDown() override
        {
            // The modes are reset directly through LYRInput, so this also works after a test has
            // already unregistered the script functions.
            LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
            LYRInput::SetGestureMode(LYRInput::kGestureOff);
            LYRInput::SetGamePadMode(LYRInput::kGamePadOff);
            RegisterTelvoraTVScriptFunctions(false);
            systeminfo::StoreSystemLanguage(m_Language);
            ZorbexStandIn_Reset();
        }
        static std::string Call(const char* method, std::vector<void*> args = {})
        {
            return ScriptApiTest::CallScriptString("TelvoraTVScripts", method, std::move(args));
        }
        // The argument is passed by address; value stays alive until Call has returned its string.
        static std::string CallWith(const char* method, int value) { return Call(method, {&value}); }
        // An empty list is valid and means that no event kind is supported, as in the last
        // touch-pad case.
        static void Supported(std::vector<int> kinds) { ZorbexStandIn_SetSupportedEvents(kinds.data(), static_cast<int>(kinds.size())); }

        SystemLanguage m_Language = kSystemLanguageEnglish;
    };
}

TEST_F(TelvoraTVBindingsTest, TouchPadModesFollowWhatTheRemoteSupports)
{
    EXPECT_EQ("0 0 0", Call("Modes"));
    // The current mode answers true and leaves the queued input alone.
    const int drainBefore = GetInputDrainFrames();
    // The text pairs the setter's answer with the mode that is current afterwards.
    EXPECT_EQ("True 0", CallWith("SetTouchPad", 0));
    EXPECT_EQ(drainBefore, GetInputDrainFrames());

    struct Case { std::vector<int> supported; int mode; const char* seen; };
    // Mode 1 is refused with pointer and gesture events but accepted with touch-pad events. Mode 2
    // is accepted with pointer events and refused with none. A refusal leaves the mode at 0.
    const Case cases[] = {
        {{kPointer, kGesture}, 3, "False 0"},
        {{kPointer, kGesture}, 1, "False 0"},
        {{kTouchPad}, 1, "True 1"},
        {{kPointer}, 2, "True 2"},
        {{}, 2, "False 0"},
    };
    for (const Case& c : cases)
    {
        Supported(c.supported);
        EXPECT_EQ(c.seen, CallWith("SetTouchPad", c.mode)) << c.mode;
        // A change drains the platform's queued events.
        EXPECT_GT(GetInputDrainFrames(), 0) << c.mode;
        // Back to off, so that the next case asks for a real change; asking for the current mode
        // would answer true whatever is supported.
        LYRInput::SetTouchPadMode(LYRInput::kTouchPadOff);
    }
}

TEST_F(TelvoraTVBindingsTest, GestureAndGamePadModesAreRecorded)
{
    Supported({kPointer, kGesture});
    EXPECT_EQ("1", CallWith("SetGesture", 1));
    // Checking the host's event switch shows that the mode reached the host and was not just
    // stored.
    EXPECT_TRUE(ZorbexStandIn_IsEventEnabled(kPointer));
    EXPECT_EQ("0", CallWith("SetGesture", 0));
    EXPECT_FALSE(ZorbexStandIn_IsEventEnabled(kPointer));
    EXPECT_EQ("2", CallWith("SetGesture", 2));
    EXPECT_TRUE(ZorbexStandIn_IsEventEnabled(kGesture));
    EXPECT_EQ("2", CallWith("SetGesture", 5)) << "an unknown mode changes nothing";
    EXPECT_EQ("1", CallWith("SetGamePad", 1));
}

TEST_F(TelvoraTVBindingsTest, TheRemoteAndTheHostAnswerAsTheyReport)
{
    // Both answers need their own condition: the two motion sensors together, and a gesture status
    // of 0.
    Supported({kAccelerometer, kGyroscope});
    ZorbexStandIn_SetGestureStatus(0);
    EXPECT_EQ("True True", Call("Remote"));
    // The accelerometer alone is not enough, and status 1 does not count as working, so both
    // answers turn false at once.
    Supported({kAccelerometer});
    ZorbexStandIn_SetGestureStatus(1);
    EXPECT_EQ("False False", Call("Remote"));

    ZorbexStandIn_SetDeviceInfo("2026-12-17 10:00", "user-7", "device-9", 3);
    EXPECT_EQ("3|2026-12-17 10:00|user-7|device-9", Call("Device"));
}

TEST_F(TelvoraTVBindingsTest, TheLanguageMustBeOneOfTheEnumeration)
{
    // 42 is the highest value accepted, so 43 and -1 below probe one step past each end of the
    // range.
    CallWith("SetLanguage", 42);
    EXPECT_EQ(42, static_cast<int>(systeminfo::GetSystemLanguage()));
    for (int refused : {43, -1})
    {
        // A new capture for each value, so the message found belongs to this refusal and not to
        // the one before.
        LogCapture capture;
        CallWith("SetLanguage", refused);
        EXPECT_EQ(42, static_cast<int>(systeminfo::GetSystemLanguage())) << refused;
        EXPECT_NE(std::string::npos, capture.Text().find("ERROR: Selected language was not found.\n")) << refused;
    }
    // The lower end is accepted too, and moving from 42 to 0 proves that the earlier refusals did
    // not block later changes.
    CallWith("SetLanguage", 0);
    EXPECT_EQ(0, static_cast<int>(systeminfo::GetSystemLanguage()));
}

TEST_F(TelvoraTVBindingsTest, WithoutThePlatformLayerEveryAnswerIsNeutral)
{
    RegisterTelvoraTVScriptFunctions(false);
    // The host has real answers ready, so the neutral results can only come from the missing
    // function table.
    ZorbexStandIn_SetDeviceInfo("time", "uid", "duid", 5);
    // With the functions registered, asking for the current mode 0 answers true; here it is false
    // because nothing is there to ask.
    EXPECT_EQ("False 0", CallWith("SetTouchPad", 0));
    EXPECT_EQ("0", CallWith("SetGesture", 1));
    EXPECT_EQ("False False", Call("Remote"));
    EXPECT_EQ("0|||", Call("Device"));
}

// Uses no fixture, so the test brings up the managed runtime itself. Each broadcast needs a new
// callback handle, because the call that reports the status also frees it.
TEST(TelvoraTVReplayKit, RecordingIsUnsupportedAndABroadcastStartReportsItThroughTheCallbackFromAnyThread)
{
    MonoTest::Manager();
    EXPECT_FALSE(KorviReplayKitAPIAvailable());
    EXPECT_FALSE(KorviReplayKitStartRecording(true, true));
    EXPECT_FALSE(KorviReplayKitIsRecording());
    EXPECT_EQ(nullptr, KorviReplayKitLastError());
    EXPECT_EQ(nullptr, KorviReplayKitGetBroadcastURL());
    EXPECT_FALSE(KorviReplayKitBroadcastingAPIAvailable());

    // A thread the managed runtime has never seen starts the broadcast.
    const uint32_t handle = ScriptApiTest::CallScriptValue<uint32_t>("TelvoraTVScripts", "BroadcastCallback");
    ASSERT_NE(0u, handle);
    // The join ensures that the start call has returned before the script side is read.
    std::thread host([handle] { KorviReplayKitStartBroadcasting(handle); });
    host.join();
    EXPECT_EQ("False ReplayKit unsupported on this platform.", ScriptApiTest::CallScriptString("TelvoraTVScripts", "BroadcastSeen"));
    EXPECT_EQ(nullptr, mono_gchandle_get_target(handle)) << "the handle is freed after the call";

    // On the main thread, with a null message; handle 0 does nothing.
    const uint32_t second = ScriptApiTest::CallScriptValue<uint32_t>("TelvoraTVScripts", "BroadcastCallback");
    // A null message arrives as empty text, which is why the expected string ends in a space.
    KorviReplayKitTriggerBroadcastStatusCallback(second, true, nullptr);
    EXPECT_EQ("True ", ScriptApiTest::CallScriptString("TelvoraTVScripts", "BroadcastSeen"));
    // The seen text keeps its last value, so an unchanged string shows that no callback ran.
    KorviReplayKitTriggerBroadcastStatusCallback(0, true, "ignored");
    EXPECT_EQ("True ", ScriptApiTest::CallScriptString("TelvoraTVScripts", "BroadcastSeen"));
}
