// The Ping and PlayerConnection calls of the script API over the real
// managed runtime, with a scripted echo the test releases when it wants:
// the state before and after the answer, a ping destroyed while its thread
// still runs, and hostile addresses that never reach the ping program. The
// address rules and the reply reader are tables.
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Network/Ping.h"
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"

// The refused rows cover a leading dash, which a command-line program would read as an option, and
// spaces, shell characters, line breaks, slashes and the empty string. The IPv6 rows show that
// colons are allowed.
TEST(PingAddress, OnlyAddressLiteralsAndPlainHostNamesReachThePingProgram)
{
    const struct
    {
        const char* address;
        bool safe;
    } cases[] = {
        {"127.0.0.1", true},  {"::1", true},        {"fe80::1", true},     {"example.com", true}, {"my-host.local", true},
        {"-c", false},        {"-f127.0.0.1", false}, {"a b", false},      {"host;reboot", false}, {"", false},
        {"$(id)", false},     {"host\nname", false}, {"a/b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.safe, IsSafePingAddress(c.address)) << c.address;
    // The longest accepted name has 253 characters; 254 is the first length refused.
    EXPECT_TRUE(IsSafePingAddress(std::string(253, 'a')));
    EXPECT_FALSE(IsSafePingAddress(std::string(254, 'a')));
}

// In the third row the 99 after the first equals sign is passed over and 3.9 after the last one is
// cut to 3, not rounded to 4. Likewise 12.7 gives 12 and 0.045 gives 0, which is a real answer. No
// equals sign, no number after it, or a negative number gives -1.
TEST(PingAddress, TheSummaryTimeIsReadInWholeMillisecondsFromTheLastEquals)
{
    const struct
    {
        const char* output;
        int milliseconds;
    } cases[] = {
        {"1 packets transmitted, 1 received, 0% packet loss, time 0ms\nrtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n", 0},
        {"rtt min/avg/max/mdev = 12.7/12.7/12.7/0.000 ms\n", 12},
        {"a = 99\nrtt min/avg/max/mdev = 3.9/4/4/0 ms\n", 3},
        {"1 packets transmitted, 0 received, 100% packet loss\n", -1},
        {" = abc", -1},
        {" = -3/1 ms", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.milliseconds, ParsePingReplyMilliseconds(c.output)) << c.output;
}

namespace
{
    // The echo answers 7 ms once the test opens the gate; it counts its calls.
    std::mutex s_GateMutex;
    std::condition_variable s_GateChanged;
    bool s_GateOpen = false;
    // Counted on entry and again once past the gate, so the two are equal exactly when no echo is
    // waiting inside ScriptedEcho.
    std::atomic<int> s_Calls(0);
    std::atomic<int> s_Returned(0);

    // Stands in for the real ping through SetPinger and blocks its caller until the gate opens.
    // The predicate makes an already open gate pass at once and ignores spurious wakeups.
    int ScriptedEcho(const std::string&)
    {
        s_Calls++;
        std::unique_lock<std::mutex> lock(s_GateMutex);
        s_GateChanged.wait(lock, [] { return s_GateOpen; });
        s_Returned++;
        return 7;
    }

    // Each test starts with a closed gate and zeroed counters, and drives pings through the
    // managed PingScripts class. The gate and counters are shared globals, so no echo may outlive
    // its test.
    class PingBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            MonoTest::Manager();
            s_GateOpen = false;
            s_Calls = 0;
            s_Returned = 0;
            Ping::SetPinger(&ScriptedEcho);
        }
        void TearDown() override
        {
            // The gate opens before the wait below; otherwise an echo still held there could not
            // return and the counters would not meet.
            OpenGate();
            // Every echo has answered before the next test resets the counters.
            EXPECT_TRUE(WaitUntil([] { return s_Returned.load() == s_Calls.load(); }));
            Ping::SetPinger(nullptr);
        }
        static void OpenGate()
        {
            // Changing the flag under the mutex keeps an echo from missing the notification
            // between its check and its sleep.
            std::lock_guard<std::mutex> lock(s_GateMutex);
            s_GateOpen = true;
            s_GateChanged.notify_all();
        }
        static ScriptingObjectPtr Start(const char* address)
        {
            return ScriptApiTest::CallScript("PingScripts", "Start", {mono_string_new(mono_domain_get(), address)});
        }
        static std::string State(ScriptingObjectPtr ping) { return ScriptApiTest::CallScriptString("PingScripts", "State", {ping}); }
        static bool IsDone(ScriptingObjectPtr ping) { return ScriptApiTest::CallScriptValue<MonoBoolean>("PingScripts", "IsDone", {ping}) != 0; }
    };
}

// The closed gate holds the ping in its unfinished state, so "False -1" can be checked without
// racing the answer.
TEST_F(PingBindingsTest, ANewPingIsNotDoneWithTimeMinusOneUntilTheEchoAnswers)
{
    ScriptingObjectPtr ping = Start("127.0.0.1");
    EXPECT_EQ("False -1 127.0.0.1", State(ping));
    // Once the call is counted, the echo is known to have been reached and the later answer must
    // come from it.
    ASSERT_TRUE(WaitUntil([] { return s_Calls.load() == 1; }));
    OpenGate();
    ASSERT_TRUE(WaitUntil([ping] { return IsDone(ping); }));
    EXPECT_EQ("True 7 127.0.0.1", State(ping));
    EXPECT_EQ("ok", ScriptApiTest::CallScriptString("PingScripts", "Destroy", {ping}));
}

// Destroying while the echo is blocked separates the script object's reference from the one the
// thread holds.
TEST_F(PingBindingsTest, ADestroyedPingRaisesGetRefWhileItsThreadStillHoldsIt)
{
    ScriptingObjectPtr ping = Start("localhost");
    ASSERT_TRUE(WaitUntil([] { return s_Calls.load() == 1; }));
    EXPECT_EQ("ok", ScriptApiTest::CallScriptString("PingScripts", "Destroy", {ping}));
    // Done reads False without an exception, while time and address each raise, because they need
    // the Ping that the cleared field no longer gives.
    EXPECT_EQ("False NullReferenceException: GetRef NullReferenceException: GetRef", State(ping));
    // The second destroy finds the pointer field empty and is a quiet no-op.
    EXPECT_EQ("ok", ScriptApiTest::CallScriptString("PingScripts", "Destroy", {ping}));
    // The thread finishes with the ping it kept (the sanitizer sees any use after free).
    OpenGate();
    EXPECT_TRUE(WaitUntil([] { return s_Returned.load() == 1; }));
}

// The gate is open from the start, so an address that did reach the echo would end with time 7 and
// a counted call instead of hanging the test.
TEST_F(PingBindingsTest, AHostileAddressFinishesWithTimeMinusOneWithoutReachingTheEcho)
{
    OpenGate();
    for (const char* address : {"-f 127.0.0.1", "127.0.0.1; reboot", ""})
    {
        ScriptingObjectPtr ping = Start(address);
        // A refused address still ends as done, so a script polling for the end does not wait
        // forever.
        ASSERT_TRUE(WaitUntil([ping] { return IsDone(ping); })) << address;
        EXPECT_EQ(std::string("True -1 ") + address, State(ping));
        ScriptApiTest::CallScriptString("PingScripts", "Destroy", {ping});
    }
    EXPECT_EQ(0, s_Calls.load());
}

TEST(PlayerConnectionBindings, WithoutAnEditorNothingIsConnectedAndAFileGoesToNoOne)
{
    MonoTest::Manager();
    LogCapture capture;
    // The one script call both asks for the connection state and sends the file; the log line
    // checked next shows that the send ran with 3 bytes.
    EXPECT_EQ("False", ScriptApiTest::CallScriptString("PingScripts", "Connection"));
    EXPECT_NE(std::string::npos, capture.Text().find("about to send file over playerconnection log.txt  with length 3")) << capture.Text();
}
