// The playable and director-player calls of the script API over the real
// managed runtime: the handle and argument checks in their order for every
// kind of bad handle (never made, null, deleted), connections, weights and
// their refusals, script playables that get their handle before their
// constructor runs, casts, and the permission flags.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    // One full text for each kind of bad handle. The tests compare them whole, exception type
    // included, so a change of wording in the checks must be repeated here.
    const char kNeverMade[] = "InvalidOperationException: This playable is invalid. To create a valid playable, please use the Create method for your playable type";
    const char kNull[] = "NullReferenceException: This playable is null. Call IsValid() on playables to verify that they are valid before calling methods on them.";
    const char kDeleted[] = "InvalidOperationException: This playable is invalid. It may have been deleted.";

    // Calls go through the managed PlayableScripts class, which returns results and caught
    // exceptions as text. Pointers in the argument list are to the caller's own variables, so
    // those must outlive the call.
    class PlayableBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override { MonoTest::Manager(); }
        // Playables that a test scheduled are released here, so they do not count as pending in
        // the next test.
        void TearDown() override { DirectorManager::DestroyPendingPlayables(); }
        static std::string Call(const char* method, std::vector<void*> args = {})
        {
            return ScriptApiTest::CallScriptString("PlayableScripts", method, std::move(args));
        }
        static Playable& Make() { return *KORVI_NEW(Playable, kMemDirector)(kDirectorPlayerTypeScript); }
    };
}

// The same script sequence runs on three bad handles and one live one, which shows that the
// failures come from the handle and not from the calls.
TEST_F(PlayableBindingsTest, EveryHandleCallChecksTheHandleInOrderAndChangesNothingWhenItFails)
{
    Playable& live = Make();
    // This copy keeps the version from before the destruction, which is what makes it stale once
    // the playable has been released.
    HPlayable deleted = Make().Handle();
    deleted.node->target->ScheduleForDestruction();
    DirectorManager::DestroyPendingPlayables();
    struct Case { const char* what; HPlayable handle; const char* raised; };
    const Case cases[] = {
        {"never made", HPlayable(), kNeverMade},
        {"null", HPlayable::Null, kNull},
        {"deleted", deleted, kDeleted},
    };
    // Each case is copied because the script call takes a pointer to a handle it may write to.
    for (Case c : cases)
    {
        EXPECT_EQ("False", Call("Valid", {&c.handle})) << c.what;
        const std::string raised(c.raised);
        // Every call raises; GetInput writes the null handle first.
        std::string expected;
        // Builds nine copies of the message joined by bars, with no bar before the first, to match
        // one result per call.
        for (int i = 0; i < 9; i++)
            expected += (i ? "|" : "") + raised;
        EXPECT_EQ(expected, Call("Calls", {&c.handle})) << c.what;
    }
    HPlayable handle = live.Handle();
    EXPECT_EQ("True", Call("Valid", {&handle}));
    EXPECT_EQ("0", Call("Time", {&handle}));
    // The live one went through all calls: duration set, destroyed at the end.
    // Playing from the start; connecting into a port that does not exist fails.
    EXPECT_EQ("True|Playing|ok|0|10|ok|False|ok|ok", Call("Calls", {&handle}));
    // The duration is read after the script destroyed the playable: the handles are already
    // invalid, but the object exists until the pending playables are released.
    EXPECT_EQ(2.0, live.GetDuration());
    EXPECT_EQ("False", Call("Valid", {&handle})) << "every copy of a destroyed handle is invalid at once";
    EXPECT_EQ(kDeleted, Call("Time", {&handle}));
    // Taken after the script's destroy and before the release, so the drop by one belongs to this
    // playable's ports and shows that scheduling alone does not free them.
    const int before = DirectorManager::m_ConnectionPool.NumInFlightConnections();
    DirectorManager::DestroyPendingPlayables();
    EXPECT_EQ(before - 1, DirectorManager::m_ConnectionPool.NumInFlightConnections()) << "released with its ports";
}

// One script builds the graph and reports it as a single line. The two inputs keep their weights
// 0.25 and 0.75, and the two reads that match no slot give -1 without an exception. The closing
// ArgumentException comes from the check on a handle argument, which has its own wording.
TEST_F(PlayableBindingsTest, ConnectionsAndWeightsFollowTheSlotsAndIgnoreWhatIsOutOfRange)
{
    HPlayable mixer = Make().Handle(), a = Make().Handle(), b = Make().Handle();
    EXPECT_EQ("True True False inputs=2 outputs=1 weights=0.25,0.75,-1,-1 past=True,10 first=True out=True emptied=True "
              "ArgumentException: The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method",
              Call("Graph", {&mixer, &a, &b}));
}

TEST_F(PlayableBindingsTest, DisconnectEmptiesTheSlotAndDestroysAnInputThatAsksForIt)
{
    Playable& mixer = Make();
    Playable& input = Make();
    // The destination index of -1 names no slot; on this new mixer the input ends up in slot 0,
    // which the rest of the test uses.
    ASSERT_TRUE(Playable::Connect(&input, &mixer, 0, -1));
    Playable::SetPlayableDeleteOnDisconnect(&input, true);
    HPlayable handle = mixer.Handle();
    const HPlayable inputHandle = input.Handle();
    {
        LogCapture capture;
        // The mixer has one input, so index 1 is just past the end. The call logs a message and
        // still returns "ok", and the connected input must survive.
        int index = 1;
        EXPECT_EQ("ok", Call("Disconnect", {&handle, &index}));
        EXPECT_NE(std::string::npos, capture.Text().find("Attempt to disconnect invalid input (1)")) << capture.Text();
        EXPECT_TRUE(inputHandle.IsValid());
    }
    int index = 0;
    EXPECT_EQ("ok", Call("Disconnect", {&handle, &index}));
    EXPECT_EQ(nullptr, mixer.GetInputConnection(0));
    // Disconnecting only schedules the input, so its handle turns invalid at the release below. A
    // script Destroy differs: it raises the version at once.
    EXPECT_TRUE(input.IsScheduledForDestruction());
    DirectorManager::DestroyPendingPlayables();
    EXPECT_FALSE(inputHandle.IsValid()) << "released at the next stage";
}

// The weight and the connection are set up before the flags, so the checks after the script call
// compare against values that a call slipping past a flag would have changed.
TEST_F(PlayableBindingsTest, PermissionFlagsRefuseWithTheirMessages)
{
    Playable& playable = Make();
    Playable& input = Make();
    ASSERT_TRUE(Playable::Connect(&input, &playable, 0, -1));
    playable.SetInputWeight(0, 0.5f);
    playable.SetPermissionFlags(Playable::kCannotChangeInputs | Playable::kCannotSetWeights | Playable::kCannotDestroy);
    HPlayable handle = playable.Handle();
    LogCapture capture;
    // Refused calls read "ok" because they log instead of raising. The fourth field is now 1
    // input, and the fifth is the version of the handle in slot 0, where the playable without
    // inputs printed 10 for the null handle.
    EXPECT_EQ("False|Playing|ok|1|" + std::to_string(input.Handle().version) + "|ok|False|ok|ok", Call("Calls", {&handle}));
    EXPECT_TRUE(handle.IsValid()) << "not destroyed";
    EXPECT_EQ(0.5f, playable.GetInputWeight(0));
    EXPECT_EQ(&input, playable.GetInputConnection(0)) << "inputs unchanged";
    // A script result of "ok" cannot show a refusal, so the log must hold one message for each of
    // the three flags.
    for (const char* text : {"Cannot change weights on playables where canSetWeights is false.", "Cannot destroy playables where canDestroy is false.",
                             "Cannot change inputs on playables where canChangeInputs is false."})
        EXPECT_NE(std::string::npos, capture.Text().find(text)) << text;
    // The delete-on-disconnect flag is set through the checked call.
    EXPECT_TRUE(playable.GetDeleteOnDisconnect());
}

TEST_F(PlayableBindingsTest, ScriptPlayablesGetTheirHandleBeforeTheirConstructorAndCastOnlyToRelatedTypes)
{
    EXPECT_EQ("True GenericMixerPlayable", Call("Mixer"));
    const std::string seen = Call("Script");
    // Only the start of the text is compared, as the wording after the last exception name is left
    // open. The leading "True ProbePlayable" part covers the script-made playable, and the
    // InvalidCastException the unrelated type.
    EXPECT_EQ(0u, seen.find("True ProbePlayable ScriptPlayable InvalidCastException: Invalid cast between unrelated Playable types stale=True,True False "
                            "NullReferenceException"))
        << seen;
}

// Both calls pass a null player, so the handle alone decides which exception appears. The stale
// one hides the missing player; with a live one the missing player is reported.
TEST_F(PlayableBindingsTest, PlayingChecksTheHandleBeforeTheReceiver)
{
    HPlayable stale = HPlayable();
    EXPECT_EQ("InvalidOperationException: the Playable you are attempting to play is invalid", Call("Player", {nullptr, &stale}));
    HPlayable live = Make().Handle();
    EXPECT_EQ(0u, Call("Player", {nullptr, &live}).find("NullReferenceException"));
}
