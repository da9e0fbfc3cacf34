// The playable and director-player calls of the script API over the real
// managed runtime: the handle and argument checks in their order for every
// kind of bad handle (never made, null, deleted), connections, weights and
// their refusals, script playables that get their handle before their
// constructor runs, casts, and the permission flags.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Director/DirectorManager.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Testing/LogCapture.h"

namespace
{
    const char kNeverMade[] = "InvalidOperationException: This playable is invalid. To create a valid playable, please use the Create method for your playable type";
    const char kNull[] = "NullReferenceException: This playable is null. Call IsValid() on playables to verify that they are valid before calling methods on them.";
    const char kDeleted[] = "InvalidOperationException: This playable is invalid. It may have been deleted.";

    class PlayableBindingsTest : public testing::Test
    {
    protected:
        void SetUp() override { MonoTest::Manager(); }
        void TearDown() override { GetDirectorManager().ProcessPendingDestructions(); }
        static std::string Call(const char* method, std::vector<void*> args = {})
        {
            return ScriptApiTest::CallScriptString("PlayableScripts", method, std::move(args));
        }
        static Playable& Make() { return GetDirectorManager().CreatePlayable(nullptr); }
    };
}

TEST_F(PlayableBindingsTest, EveryHandleCallChecksTheHandleInOrderAndChangesNothingWhenItFails)
{
    Playable& live = Make();
    HPlayable deleted = Make().Handle();
    deleted.node->playable->ScheduleForDestruction();
    struct Case { const char* what; HPlayable handle; const char* raised; };
    const Case cases[] = {
        {"never made", HPlayable(), kNeverMade},
        {"null", HPlayable::Null(), kNull},
        {"deleted", deleted, kDeleted},
    };
    for (Case c : cases)
    {
        EXPECT_EQ("False", Call("Valid", {&c.handle})) << c.what;
        const std::string raised(c.raised);
        // Every call raises; GetInput writes the null handle first.
        std::string expected;
        for (int i = 0; i < 9; i++)
            expected += (i ? "|" : "") + raised;
        EXPECT_EQ(expected, Call("Calls", {&c.handle})) << c.what;
    }
    HPlayable handle = live.Handle();
    EXPECT_EQ("True", Call("Valid", {&handle}));
    EXPECT_EQ("0", Call("Time", {&handle}));
    // The live one went through all calls: duration set, destroyed at the end.
    EXPECT_EQ("True|Paused|ok|0|10|ok|True|ok|ok", Call("Calls", {&handle}));
    EXPECT_EQ(2.0, live.GetDuration());
    EXPECT_EQ("False", Call("Valid", {&handle})) << "every copy of a destroyed handle is invalid at once";
    EXPECT_EQ(kDeleted, Call("Time", {&handle}));
    const int before = GetDirectorManager().GetPlayableCount();
    GetDirectorManager().ProcessPendingDestructions();
    EXPECT_EQ(before - 2, GetDirectorManager().GetPlayableCount());
}

TEST_F(PlayableBindingsTest, ConnectionsAndWeightsFollowTheSlotsAndIgnoreWhatIsOutOfRange)
{
    HPlayable mixer = Make().Handle(), a = Make().Handle(), b = Make().Handle();
    EXPECT_EQ("True True False inputs=2 outputs=1 weights=0.25,0.75,0,0 past=True,10 first=True out=True emptied=True "
              "ArgumentException: The playable passed as an argument is invalid. To create a valid playable, please use the appropriate Create method",
              Call("Graph", {&mixer, &a, &b}));
}

TEST_F(PlayableBindingsTest, DisconnectEmptiesTheSlotAndDestroysAnInputThatAsksForIt)
{
    Playable& mixer = Make();
    Playable& input = Make();
    ASSERT_TRUE(Playable::Connect(&input, mixer, 0, 0));
    input.SetDeleteOnDisconnect(true);
    HPlayable handle = mixer.Handle();
    const HPlayable inputHandle = input.Handle();
    {
        LogCapture capture;
        int index = 1;
        EXPECT_EQ("ok", Call("Disconnect", {&handle, &index}));
        EXPECT_NE(std::string::npos, capture.Text().find("Attempt to disconnect invalid input (1)")) << capture.Text();
        EXPECT_TRUE(inputHandle.IsValid());
    }
    int index = 0;
    EXPECT_EQ("ok", Call("Disconnect", {&handle, &index}));
    EXPECT_EQ(nullptr, mixer.GetInput(0));
    EXPECT_FALSE(inputHandle.IsValid()) << "scheduled for destruction";
}

TEST_F(PlayableBindingsTest, PermissionFlagsRefuseWithTheirMessages)
{
    Playable& playable = Make();
    Playable& input = Make();
    ASSERT_TRUE(Playable::Connect(&input, playable, 0, 0));
    playable.SetInputWeight(0, 0.5f);
    playable.SetFlags(Playable::kCannotChangeInputs | Playable::kCannotSetWeights | Playable::kCannotDestroy);
    HPlayable handle = playable.Handle();
    LogCapture capture;
    EXPECT_EQ("False|Paused|ok|1|" + std::to_string(input.Handle().version) + "|ok|False|ok|ok", Call("Calls", {&handle}));
    EXPECT_TRUE(handle.IsValid()) << "not destroyed";
    EXPECT_EQ(0.5f, playable.GetInputWeight(0));
    EXPECT_EQ(&input, playable.GetInput(0)) << "inputs unchanged";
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
    EXPECT_EQ(0u, seen.find("True ProbePlayable ScriptPlayable InvalidCastException: Invalid cast between unrelated Playable types stale=True,True False "
                            "NullReferenceException"))
        << seen;
}

TEST_F(PlayableBindingsTest, PlayingChecksTheHandleBeforeTheReceiver)
{
    HPlayable stale = HPlayable();
    EXPECT_EQ("InvalidOperationException: the Playable you are attempting to play is invalid", Call("Player", {nullptr, &stale}));
    HPlayable live = Make().Handle();
    EXPECT_EQ(0u, Call("Player", {nullptr, &live}).find("NullReferenceException"));
}
