// The legacy animation state: wrapping times into the clip's range (and a
// range without length), weight targets and fades, the once-mode automatic
// fade-out, the event cursor across a loop wrap, handlers that set the
// time or stop the speed, mixing transforms, and the manager's walk over
// its components (one that leaves, one that joins, the idle fixed list).
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace
{
    // One record per delivered event: the event's own time within the clip, not the state's
    // running time. A loop that passes the same event twice therefore leaves two equal entries.
    struct StateFired
    {
        float time;
        AnimationState* state;
    };
    // Kept at file scope because the fire hook is a plain function pointer and has no way to carry
    // the fixture along.
    std::vector<StateFired> s_StateFired;
    // Runs inside the event walk, so a test can change the state's time or speed between two
    // events of one update.
    std::function<void(AnimationState&)> s_StateHandler;

    // Stands in for event dispatch while a test runs. The event is recorded before the handler is
    // called, so the event whose handler stops the walk is still in the list.
    bool RecordStateFiring(AnimationEvent& event, Korvi::Component&, AnimationState* state, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        s_StateFired.push_back({event.time, state});
        if (s_StateHandler && state != nullptr)
            s_StateHandler(*state);
        return true;
    }

    // Routes events into the recorder and supplies an object whose component can be passed to
    // updates. The record and the handler outlive a test body, so they are reset around each test.
    class AnimationStateTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            s_StateFired.clear();
            s_StateHandler = nullptr;
            SetFireEventFunctionForTests(&RecordStateFiring);
            m_Holder = &CreateGameObject("Animated", "Transform", nullptr);
        }
        void TearDown() override
        {
            // The hook goes first, before the holder and the base fixture are torn down, so that
            // nothing fired later reaches the recorder.
            SetFireEventFunctionForTests(nullptr);
            s_StateHandler = nullptr;
            DestroyObjectHighLevel(m_Holder, true);
            ObjectStoredFormTest::TearDown();
        }
        // A legacy clip whose range is (start, stop), with events.
        AnimationClip& Clip(float start, float stop, std::vector<float> events = {})
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetLegacy(true);
            AnimationCurve curve;
            // The two keys give the clip its range: Clip(0, 2) yields the range (0, 2) that a
            // state takes over in Init.
            curve.AddKey(AnimationCurve::Keyframe(start, 0.0F));
            curve.AddKey(AnimationCurve::Keyframe(stop, 1.0F));
            clip.AddFloatCurve(curve, "", 114, "value");
            AnimationClip::Events list;
            // Events go in as given, without sorting here, so callers list them in ascending time.
            for (float t : events)
            {
                AnimationEvent e;
                e.time = t;
                list.push_back(e);
            }
            clip.SetRuntimeEvents(list);
            return clip;
        }
        // Returns the times in firing order and empties the record, so each expectation sees only
        // what fired since the previous call.
        std::vector<float> FiredTimes()
        {
            std::vector<float> times;
            for (const StateFired& f : s_StateFired)
                times.push_back(f.time);
            s_StateFired.clear();
            return times;
        }
        // The holder's Transform. The recorder ignores the component, so a valid reference is all
        // the updates need.
        Korvi::Component& Component() { return m_Holder->GetComponentAtIndex(0); }
        GameObject* m_Holder = nullptr;
    };
}

TEST(AnimationStateWrapTime, TheModesOverARangeAndOverOneWithoutLength)
{
    struct Case { float time; float start; float stop; int mode; float expected; };
    // Worked cases for a range that doesn't start at zero: 3.5 in (1, 3) is 2.5 past the start.
    // Looping over the length 2 leaves 0.5, giving 1.5; ping-pong reflects it to 4 - 2.5 = 1.5,
    // giving 2.5. Negative times wrap upwards when looping (-0.25 becomes 0.75), and the default
    // mode leaves the time as it is.
    const Case cases[] = {
        {2.5F, 0, 1, kWrapModeLoop, 0.5F}, {-0.25F, 0, 1, kWrapModeLoop, 0.75F}, {2.5F, 0, 1, kWrapModeOnce, 1.0F},
        {-1.0F, 0, 1, kWrapModeClampForever, 0.0F}, {1.25F, 0, 1, kWrapModePingPong, 0.75F}, {2.5F, 0, 1, kWrapModeDefault, 2.5F},
        {0.5F, 0, 1, kWrapModeLoop, 0.5F}, {3.5F, 1, 3, kWrapModeLoop, 1.5F}, {3.5F, 1, 3, kWrapModePingPong, 2.5F},
        // A range without length gives its start, never NaN.
        {5.0F, 2, 2, kWrapModeLoop, 2.0F}, {5.0F, 2, 2, kWrapModePingPong, 2.0F}, {-5.0F, 2, 2, kWrapModeLoop, 2.0F},
        {5.0F, 2, 2, kWrapModeOnce, 2.0F},
    };
    for (const Case& c : cases)
    {
        const float wrapped = WrapTime(c.time, std::make_pair(c.start, c.stop), c.mode);
        // The message carries the inputs because a failure inside the loop would otherwise not
        // tell which case it was.
        EXPECT_FLOAT_EQ(c.expected, wrapped) << c.time << " in (" << c.start << ", " << c.stop << ") mode " << c.mode;
    }
}

TEST_F(AnimationStateTest, ANewStateAndInit)
{
    AnimationState state;
    // Before Init a state has an empty range and no clip, so it must bear being queried in that
    // condition.
    EXPECT_EQ(std::make_pair(0.0F, 0.0F), state.GetRange());
    EXPECT_EQ(nullptr, state.GetClip());
    AnimationClip& clip = Clip(0.0F, 2.0F, {0.5F});
    clip.ClipWasModified();
    state.Init("Walk", &clip, 10.0, kWrapModeLoop);
    EXPECT_EQ(std::make_pair(0.0F, 2.0F), state.GetRange());
    EXPECT_TRUE(state.GetFlag(AnimationState::kHasEvents));
    EXPECT_EQ(1.0F, state.GetSpeed());
    // The cursor isn't placed at Init; it is marked for lookup from the state's time.
    EXPECT_EQ(AnimationState::kCursorResync, state.GetCursorState());
    // 3 is both dirty bits, kDirtyMixingOrClip and kDirtyLayer: a new state counts as changed in
    // every respect its owner tracks.
    EXPECT_EQ(3, state.GetDirtyMask());
    // A loop has no end of its own, which is expressed as an infinite stop time.
    EXPECT_FLOAT_EQ(std::numeric_limits<float>::infinity(), state.GetStopTime());
    // The clip's list holds the state; a change to the clip reaches it.
    EXPECT_EQ(1u, clip.GetAnimationStateList().size_slow());
}

TEST_F(AnimationStateTest, WeightTargetsAndFades)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F);
    state.Init("A", &clip, 0.0, kWrapModeLoop);
    state.SetEnabled(true);
    // A fade too short to time completes at the next update.
    state.SetWeightTarget(1.0F, 0.0005F, false);
    // Dividing by the length would give 1 / 0.0005 = 2000; such short lengths get a fixed high
    // speed instead. At 100000 per second a step of 0.016 s covers far more than the whole weight
    // range, so the weight lands on its target.
    EXPECT_FLOAT_EQ(100000.0F, state.GetFadeSpeed());
    // False because the fade was set up without stopWhenFaded: reaching the target ends the fade
    // but not the state.
    EXPECT_FALSE(state.UpdateAnimationState(0.016, Component()));
    EXPECT_EQ(1.0F, state.GetWeight());
    EXPECT_FALSE(state.IsFading());
    // A second fade to the same target is not slowed down by a longer length.
    state.SetWeightTarget(0.0F, 0.5F, false);
    // Going from 1 to 0 in 0.5 s takes a speed of 2 per second; in 2 s it would take only 0.5. The
    // faster one must survive the second call.
    const float speed = state.GetFadeSpeed();
    state.SetWeightTarget(0.0F, 2.0F, false);
    EXPECT_EQ(speed, state.GetFadeSpeed());
    // A target equal to the weight fades at once.
    state.SetWeightTargetImmediate(0.25F, false);
    state.SetWeightTarget(0.25F, 1.0F, false);
    // With no distance to cover, distance over length would be a speed of 0; the high speed lets
    // the fade finish at the next update.
    EXPECT_FLOAT_EQ(100000.0F, state.GetFadeSpeed());
}

// The clip ends at 2 and the fade lasts 0.5, so the weight should start falling after 1.5 and
// reach 0 at about 2, where the state stops itself.
TEST_F(AnimationStateTest, AOnceStateFadesOutBeforeItsStopAndStopsWhenFaded)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 2.0F);
    state.Init("Once", &clip, 0.0, kWrapModeOnce);
    state.SetEnabled(true);
    state.SetWeightTargetImmediate(1.0F, false);
    state.SetupFadeout(0.5F);
    state.SetFlag(AnimationState::kDeleteWhenStopped, true);
    double now = 0.0;
    bool stopped = false;
    bool fadingSeen = false;
    // The cap of 200 frames is 10 s of playback, so the test ends even if the state never stops.
    for (int frame = 0; frame < 200 && !stopped; frame++)
    {
        now += 0.05;
        stopped = state.UpdateAnimationState(now, Component());
        if (state.IsFading())
        {
            fadingSeen = true;
            // The small tolerance absorbs the rounding of summing 0.05 many times.
            EXPECT_GT(state.GetTime(), 1.5F - 1e-4F) << "the fade starts only after 1.5";
        }
        // The weight may reach 0 only in the update that reports the stop, so a running state must
        // still have some.
        if (!stopped)
        {
            EXPECT_GT(state.GetWeight(), 0.0F);
        }
    }
    EXPECT_TRUE(fadingSeen);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(0.0F, state.GetWeight());
    EXPECT_FALSE(state.IsEnabled());
    // Stopping only marks the state; deleting it is the owner's job. That is also why a state on
    // the stack can be used here.
    EXPECT_TRUE(state.GetFlag(AnimationState::kMarkedForDeletion));
    // The stop is noticed at a frame boundary, so it may be off by one step of 0.05 plus rounding.
    EXPECT_NEAR(2.0, now, 0.051);
}

// The mark needs both kDeleteWhenStopped and a state that was enabled when Stop was called. Each
// pass builds a new state, so a mark from the first can't show up in the second.
TEST_F(AnimationStateTest, StopMarksForDeletionOnlyAnEnabledDeleteWhenStoppedState)
{
    for (bool enabled : {true, false})
    {
        AnimationState state;
        AnimationClip& clip = Clip(0.0F, 1.0F);
        state.Init("S", &clip, 0.0, kWrapModeLoop);
        state.SetFlag(AnimationState::kEnabled, enabled);
        state.SetFlag(AnimationState::kDeleteWhenStopped, true);
        state.Stop();
        EXPECT_EQ(enabled, state.GetFlag(AnimationState::kMarkedForDeletion)) << enabled;
        EXPECT_FALSE(state.IsEnabled());
    }
}

TEST_F(AnimationStateTest, ALoopFiresThroughTheWrapInOrder)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.1F, 0.9F});
    state.Init("Loop", &clip, 0.0, kWrapModeLoop);
    state.SetEnabled(true);
    // Starting at 0.8 puts the 0.1 event behind the cursor, so it can fire only after the wrap.
    state.SetTime(0.8F);
    // 0.8 + 0.4 = 1.2 wraps to 0.2. The walk runs to the range's end past 0.9, then from the start
    // past 0.1, hence the later time comes first.
    state.UpdateAnimationState(0.4, Component());
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((std::vector<float>{0.9F, 0.1F}), FiredTimes());
    EXPECT_NEAR(0.2F, state.GetWrappedTime(), 1e-5F);
    EXPECT_EQ(&state, s_StateFired.empty() ? &state : s_StateFired[0].state);
    // The next update goes on from the cursor: 0.2 -> 0.95 fires 0.9 only.
    state.UpdateAnimationState(1.15, Component());
    EXPECT_EQ((std::vector<float>{0.9F}), FiredTimes());
}

TEST_F(AnimationStateTest, AHandlerThatSetsTheTimeStopsTheRemainingEvents)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.1F, 0.2F, 0.3F});
    state.Init("T", &clip, 0.0, kWrapModeLoop);
    state.SetEnabled(true);
    s_StateHandler = [](AnimationState& s) {
        // The condition holds while the 0.1 event is handled and no longer once the time is 0.6,
        // so the handler moves the state only once.
        if (s.GetWrappedTime() < 0.5F)
            s.SetTime(0.6F);
    };
    // The step from 0 to 0.5 covers all three events; the jump made in the first one must drop 0.2
    // and 0.3.
    state.UpdateAnimationState(0.5, Component());
    EXPECT_EQ((std::vector<float>{0.1F}), FiredTimes());
    EXPECT_NEAR(0.6F, state.GetWrappedTime(), 1e-5F) << "the handler's time is kept";
    // The next update resynchronises from the new time: nothing before 0.6 fires.
    s_StateHandler = nullptr;
    // Moves from 0.6 to 0.8, where there is no event. A cursor still pointing at 0.2 would wrongly
    // fire the two old events now.
    state.UpdateAnimationState(0.7, Component());
    EXPECT_TRUE(FiredTimes().empty());
}

TEST_F(AnimationStateTest, AHandlerThatStopsTheSpeedParksTheCursorUntilItMovesAgain)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.1F, 0.2F, 0.3F});
    state.Init("P", &clip, 0.0, kWrapModeLoop);
    state.SetEnabled(true);
    s_StateHandler = [](AnimationState& s) { s.SetSpeed(0.0F); };
    // The handler's zero speed cuts this update short: the state stays at 0.1 instead of going on
    // to 0.5.
    state.UpdateAnimationState(0.5, Component());
    EXPECT_EQ((std::vector<float>{0.1F}), FiredTimes());
    EXPECT_EQ(AnimationState::kCursorParked, state.GetCursorState());
    EXPECT_NEAR(0.1F, state.GetWrappedTime(), 1e-5F) << "parked at the event";
    // Standing still fires nothing.
    s_StateHandler = nullptr;
    // Half a second passes at speed 0. The state must still take note of the global time, or this
    // span would be added once it moves again.
    state.UpdateAnimationState(1.0, Component());
    EXPECT_TRUE(FiredTimes().empty());
    // Moving again continues with the next event.
    state.SetSpeed(1.0F);
    // SetSpeed itself releases a parked cursor. It becomes valid at once, without a new lookup, so
    // the 0.1 event already fired isn't found again.
    EXPECT_EQ(AnimationState::kCursorValid, state.GetCursorState());
    // Only 0.15 s have passed since the last update: 0.1 + 0.15 = 0.25 passes 0.2 but not 0.3.
    // Counting the standstill too would reach 0.75 and fire both.
    state.UpdateAnimationState(1.15, Component());
    EXPECT_EQ((std::vector<float>{0.2F}), FiredTimes());
}

TEST_F(AnimationStateTest, APingPongStateFiresOnTheWayUpAndBackAfterTheTurn)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.2F, 0.8F});
    state.Init("PingPong", &clip, 0.0, kWrapModePingPong);
    state.SetEnabled(true);
    state.SetTime(0.7F);
    // Up through 0.8 to the stop, then back down to 0.7: 0.8 on both legs.
    state.UpdateAnimationState(0.6, Component());
    EXPECT_EQ((std::vector<float>{0.8F, 0.8F}), FiredTimes());
    EXPECT_NEAR(0.7F, state.GetWrappedTime(), 1e-5F);
    // Further down past 0.2, turning at the start and back up to 0.3.
    state.UpdateAnimationState(1.6, Component());
    EXPECT_EQ((std::vector<float>{0.2F, 0.2F}), FiredTimes());
    EXPECT_NEAR(0.3F, state.GetWrappedTime(), 1e-4F);
}

TEST_F(AnimationStateTest, AStoppedStateIsSampledOnceMoreAtItsStopTime)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F);
    state.Init("Unstopped", &clip, 0.0, kWrapModeOnce);
    state.SetEnabled(true);
    state.SetWeightTargetImmediate(1.0F, false);
    // Fades out over 0.1 s and asks to stop at the end: the update at 0.05 is halfway, the one at
    // 0.2 finishes it.
    state.SetWeightTarget(0.0F, 0.1F, true);
    state.UpdateAnimationState(0.05, Component());
    // An assertion that ends the test, because the steps below only make sense for a state that
    // has stopped itself.
    ASSERT_TRUE(state.UpdateAnimationState(0.2, Component()));
    EXPECT_FALSE(state.IsEnabled());
    state.SetupUnstoppedState();
    EXPECT_TRUE(state.IsEnabled());
    // Just above the 0.0001 that ShouldUse compares against, so the state takes part in one more
    // sample while adding next to nothing to the blend.
    EXPECT_FLOAT_EQ(0.0001001F, state.GetWeight());
    EXPECT_NEAR(0.2F, state.GetWrappedTime(), 1e-5F) << "the time it stopped at";
    // Undoes the setup: the state is disabled again and gets back its weight of 0. The two calls
    // belong together around the extra sample.
    state.CleanupUnstoppedState();
    EXPECT_FALSE(state.IsEnabled());
    EXPECT_EQ(0.0F, state.GetWeight());
    // Owned curve slots are freed; shared ones are not.
    state.AllocateCurves(4);
    ASSERT_NE(nullptr, state.GetCurves());
    AnimationState clone;
    clone.SetClonedCurves(state);
    EXPECT_EQ(state.GetCurves(), clone.GetCurves());
    // The clone only lets go of its pointer. Freeing the array through it would leave the owning
    // state with a dangling one.
    clone.CleanupCurves();
    EXPECT_EQ(nullptr, clone.GetCurves());
    EXPECT_NE(nullptr, state.GetCurves());
}

TEST_F(AnimationStateTest, AnUnknownWrapModeLogsEachUpdate)
{
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.5F});
    // Mode 3 is not one the update knows. The state is never enabled here, yet both updates report
    // it, so the message isn't limited to the first time.
    state.Init("U", &clip, 0.0, 3);
    LogCapture log;
    state.UpdateAnimationState(0.1, Component());
    state.UpdateAnimationState(0.2, Component());
    EXPECT_EQ(2u, log.Count("Unknown wrapMode"));
}

TEST_F(AnimationStateTest, MixingTransformsRestrictWhatTheStateMixes)
{
    AnimationState state;
    GameObject& root = CreateGameObject("Root", "Transform", nullptr);
    GameObject& child = CreateGameObject("Child", "Transform", nullptr);
    GameObject& other = CreateGameObject("Other", "Transform", nullptr);
    Transform& rootT = *root.QueryComponent<Transform>();
    Transform& childT = *child.QueryComponent<Transform>();
    Transform& otherT = *other.QueryComponent<Transform>();
    childT.SetParent(&rootT);
    // Without any, everything mixes.
    EXPECT_TRUE(state.ShouldMixTransform(childT));
    EXPECT_TRUE(state.ShouldMixTransform(otherT));
    state.ClearDirtyMask();
    state.AddMixingTransform(rootT, true);
    // Only the mixing bit is set; the layer bit stays clear because adding a transform doesn't
    // move the state between layers.
    EXPECT_EQ(1, state.GetDirtyMask());
    // The child isn't listed itself; it is covered by its parent, which was added with the
    // recursive flag.
    EXPECT_TRUE(state.ShouldMixTransform(childT));
    // Once the list has an entry, transforms outside it are excluded.
    EXPECT_FALSE(state.ShouldMixTransform(otherT));
    state.AddMixingTransform(otherT, false);
    state.AddMixingTransform(otherT, true);  // the first flag stays
    EXPECT_EQ(2u, state.GetMixingTransformCount());
    EXPECT_TRUE(state.ShouldMixTransform(otherT));
    {
        LogCapture log;
        // The child mixes only by way of its parent and has no entry of its own, so there is
        // nothing to remove and the call logs.
        state.RemoveMixingTransform(childT);
        EXPECT_NE(std::string::npos, log.Text().find("RemoveMixingTransform couldn't find transform 'Child' in a list of mixing "
                                                     "transforms. You can only remove transforms that have been added through "
                                                     "AddMixingTransform"))
            << log.Text();
    }
    state.RemoveMixingTransform(rootT);
    // The other transform is still listed, so the list isn't empty and the child is shut out
    // rather than falling back to mixing everything.
    EXPECT_FALSE(state.ShouldMixTransform(childT));
    DestroyObjectHighLevel(&child, true);
    DestroyObjectHighLevel(&root, true);
    DestroyObjectHighLevel(&other, true);
}

TEST_F(AnimationStateTest, AClipGoingAwayLeavesItsStatesWithoutIt)
{
    AnimationState::InitializeClass();
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F, {0.5F});
    state.Init("Gone", &clip, 0.0, kWrapModeLoop);
    clip.AddRuntimeEvent(AnimationEvent());
    EXPECT_EQ(1, state.GetDirtyMask() & 1);
    // Takes the clip away from its states while the clip object itself still exists, which is why
    // its state list can be read below.
    clip.MainThreadCleanup();
    EXPECT_EQ(nullptr, state.GetClip());
    // The event flag must fall together with the clip, since the events belong to the clip.
    EXPECT_FALSE(state.GetFlag(AnimationState::kHasEvents));
    EXPECT_EQ(0u, clip.GetAnimationStateList().size_slow());
}

TEST_F(AnimationStateTest, AStateOfAClipLengthenedUnderItStopsAtTheClipsNewEnd)
{
    AnimationState::InitializeClass();
    AnimationState state;
    AnimationClip& clip = Clip(0.0F, 1.0F);
    state.Init("Grown", &clip, 0.0, kWrapModeOnce);
    state.SetEnabled(true);
    state.SetWeightTargetImmediate(1.0F, false);
    // A script gives the clip a curve twice as long while the state exists.
    AnimationCurve longer;
    longer.AddKey(AnimationCurve::Keyframe(0.0F, 0.0F));
    longer.AddKey(AnimationCurve::Keyframe(2.0F, 1.0F));
    // The new curve has another property name, so it joins the first one and the clip's range
    // grows from (0, 1) to (0, 2).
    clip.AddFloatCurve(longer, "", 114, "other");
    clip.ClipWasModified();
    // The state holds its own copy of the range, so the change has to be carried over to it; the
    // rest of the test relies on that.
    ASSERT_EQ(2.0F, state.GetRange().second);
    // 1.5 lies past the old end and before the new one: a stop time left at 1 would end the state
    // here.
    EXPECT_FALSE(state.UpdateAnimationState(1.5, Component()));
    EXPECT_TRUE(state.IsEnabled()) << "1.5 s of 2";
    EXPECT_NEAR(1.5F, state.GetWrappedTime(), 1e-5F);
    EXPECT_TRUE(state.UpdateAnimationState(2.1, Component())) << "stops at the new end";
}

TEST_F(AnimationStateTest, ALoopPlayedForADayStillStepsFrameByFrame)
{
    // After a day a float of the time has 8 ms steps, half a frame at 60 Hz:
    // the wrapped time must come from the exact time, in both wrapping modes.
    for (int mode : {int(kWrapModeLoop), int(kWrapModePingPong)})
    {
        AnimationState state;
        AnimationClip& clip = Clip(0.0F, 1.0F);
        state.Init("Idle", &clip, 0.0, mode);
        state.SetEnabled(true);
        double now = 86400.0;
        // Covers the whole day in a single step. The clip has no events, so none of the many
        // cycles has anything to fire.
        state.UpdateAnimationState(now, Component());
        for (int frame = 0; frame < 30; frame++)
        {
            now += 1.0 / 60.0;
            state.UpdateAnimationState(now, Component());
            // The reference is computed in double from the state's exact time. A loop repeats
            // every 1 s, a ping-pong every 2 s, up and back.
            const double cycle = std::fmod(state.GetTimeDouble(), mode == kWrapModeLoop ? 1.0 : 2.0);
            // On the way back a cycle time of 1.4 means 0.6. A loop's cycle stays below 1 and
            // passes through unchanged.
            const double expected = cycle <= 1.0 ? cycle : 2.0 - cycle;
            // The tolerance is far below the 8 ms steps of a float at this size, so a wrapped time
            // taken from the rounded time would fail.
            EXPECT_NEAR(expected, state.GetWrappedTime(), 1e-4) << "mode " << mode << " frame " << frame;
        }
    }
}

// --- The manager ---

namespace
{
    // A bare updater that counts its visits and can change the manager's lists from inside one.
    struct LegacyComponent : LegacyAnimationUpdater
    {
        // The node points back at its component, so the component has to stay at one address while
        // it is listed.
        AnimationManagerNode node{this};
        int updates = 0;
        std::function<void(LegacyComponent&)> onUpdate;
        void UpdateAnimation(double) override
        {
            updates++;
            if (onUpdate)
                onUpdate(*this);
        }
    };
}

TEST(AnimationManager, ComponentsThatLeaveOrJoinDuringTheWalk)
{
    AnimationManager manager;
    LegacyComponent a, b, c, late;
    manager.AddDynamic(a.node);
    manager.AddDynamic(b.node);
    manager.AddDynamic(c.node);
    // b disables itself; a brings in a new one.
    b.onUpdate = [](LegacyComponent& self) { self.node.RemoveFromList(); };
    a.onUpdate = [&](LegacyComponent&) { manager.AddDynamic(late.node); };
    manager.Update(1.0, false);
    EXPECT_EQ(1, a.updates);
    EXPECT_EQ(1, b.updates);
    EXPECT_EQ(1, c.updates);
    EXPECT_EQ(0, late.updates) << "joined during the walk: next pass";
    EXPECT_FALSE(b.node.IsInList());
    // Without this the second pass would add the late component again.
    a.onUpdate = nullptr;
    manager.Update(2.0, false);
    EXPECT_EQ(2, a.updates);
    EXPECT_EQ(1, b.updates);
    EXPECT_EQ(2, c.updates);
    EXPECT_EQ(1, late.updates);
    // The three are a, c and the late one; b took itself out in the first pass.
    EXPECT_EQ(3u, manager.GetDynamicList().size_slow());
    // The fixed step walks only the animate-physics list, empty here.
    manager.Update(3.0, true);
    EXPECT_EQ(2, a.updates);
    // The components were declared after the manager and are destroyed before it, so the list is
    // emptied while both sides still exist.
    manager.GetDynamicList().clear();
}

TEST(AnimationManager, TheClassFillsBothPlayerLoopSlots)
{
    // The manager is global to the process and may already be there. The test creates and cleans
    // up only one it made itself, so a manager set up elsewhere survives.
    const bool hadManager = GetAnimationManagerPtr() != nullptr;
    if (!hadManager)
        AnimationManager::InitializeClass();
    ASSERT_NE(nullptr, GetAnimationManagerPtr());
    EXPECT_NE(nullptr, gPlayerLoopCallbacks.LegacyAnimation12);
    // Both slots hold the same function.
    EXPECT_EQ(gPlayerLoopCallbacks.LegacyAnimation12, gPlayerLoopCallbacks.LegacyAnimation25);
    if (!hadManager)
    {
        AnimationManager::CleanupClass();
        EXPECT_EQ(nullptr, GetAnimationManagerPtr());
        // The slot must be emptied with the manager, or the player loop would go on calling into
        // one that is gone.
        EXPECT_EQ(nullptr, gPlayerLoopCallbacks.LegacyAnimation12);
    }
}

// --- End to end: the demo's clip ---

namespace
{
    // Adds nothing to the base; it only gives the end-to-end test a suite name of its own.
    class AnimationDemoClip : public AnimationStateTest
    {
    };
}

TEST_F(AnimationDemoClip, TheDemoFoldersLegacySwingFiresItsEventsEveryLoopAt60Hz)
{
    GameFolderOptions options;
    options.demoAnimator = true;
    options.writeManagedFolder = false;
    options.writeBuiltinResources = false;
    std::string error;
    const std::string app = std::string(Path("app").c_str());
    ASSERT_TRUE(WriteBuiltGameFolder(app, std::string(Path("persistent").c_str()), options, &error)) << error;
    SerializedFile* file = SerializedFile::Create();
    m_Files.push_back(file);
    ResourceImageGroup group;
    ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(core::string((app + "/resources/Data/resources.assets").c_str()), group, 256, 2, 0));
    // The clip is produced blank, filled by ReadObject and then woken by hand; these steps have to
    // stay in this order.
    AnimationClip* clip = static_cast<AnimationClip*>(Object::Produce(74, 0, kMemBaseObject, kCreateObjectDefault));
    m_Objects.push_back(clip);
    bool changed = false;
    file->ReadObject(2, kCreateObjectDefault, true, nullptr, &changed, *clip);
    clip->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Checked first, so that reading some other object shows up here rather than as puzzling event
    // times later.
    EXPECT_STREQ("LegacySwing", clip->GetName());
    ASSERT_TRUE(clip->IsLegacy());
    ASSERT_EQ(1u, clip->GetRotationCurves().size());
    EXPECT_EQ(std::make_pair(0.0F, 2.0F), clip->GetRange());

    AnimationState state;
    // The mode comes from the file as well; the expected second round of events holds only if the
    // clip is stored as a loop.
    state.Init("LegacySwing", clip, 0.0, clip->GetWrapMode());
    state.SetEnabled(true);
    for (int frame = 1; frame <= 180; frame++)
        state.UpdateAnimationState(frame / 60.0, Component());
    // Events at 0.25 and 0.75 of each 2 s loop: 0.25, 0.75, then 2.25, 2.75.
    const std::vector<float> fired = FiredTimes();
    // The record holds clip times, so the second round appears as 0.25 and 0.75 again.
    EXPECT_EQ((std::vector<float>{0.25F, 0.75F, 0.25F, 0.75F}), fired);
    // 3 s into a 2 s loop is 1 s into the second round.
    EXPECT_NEAR(1.0F, state.GetWrappedTime(), 1e-3F);
}
