// The legacy Animation component on clips made in code: playing, cross-
// fades, queued plays, stopping by name, the layer and weight rules of the
// blend, additive states, quaternion sign flips, culling by visibility, the
// stored form, the messages, and a rebind after a bound target dies.
#include <gtest/gtest.h>
#include <utility>
#include <cmath>
#include <functional>
#include <string>
#include <vector>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Interfaces/IAnimationStateNetworkProvider.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoLegacyAnimation.h"

using namespace KorviEngine::Animation;

namespace
{
    // Gives the two slopes that face each other the slope of the straight line between the keys,
    // so the cubic between them collapses to that line and the tests can predict heights by
    // proportion. From 0 at 0 s to 1 at 2 s the slope is 0.5, so the value at 0.5 s is 0.25.
    AnimationCurveVec3 Line(float t0, const Vector3f& v0, float t1, const Vector3f& v1)
    {
        AnimationCurveVec3 curve;
        AnimationCurveVec3::Keyframe a(t0, v0), b(t1, v1);
        // Divides by the time between the keys, so t1 must differ from t0. Equal values give a
        // slope of zero, which is how the tests make clips that hold one constant height.
        const Vector3f slope = (v1 - v0) / (t1 - t0);
        a.outSlope = slope;
        b.inSlope = slope;
        curve.AddKey(a);
        curve.AddKey(b);
        return curve;
    }

    // Holds one object with an Animation and a child "Arm", so a clip can drive the root through
    // the empty path or the child through the path "Arm". The tests pass clock times to
    // UpdateAnimation themselves, so no result depends on real time.
    class LegacyAnimationTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            // The base fixture is set up before the first object is created, and TearDown goes the
            // other way round: the objects are destroyed first, then the base is taken down.
            ObjectStoredFormTest::SetUp();
            m_Go = &CreateGameObject("Beacon", "Transform", "Animation", nullptr);
            m_Child = &CreateGameObject("Arm", "Transform", nullptr);
            m_Child->GetComponentTransform().SetParent(&m_Go->GetComponentTransform(), Transform::kLocalPositionStays);
            m_Animation = m_Go->QueryComponent<Animation>();
        }
        void TearDown() override
        {
            // Destroying the root takes the child with it, so m_Child needs no call of its own. A
            // test that swaps the child must hang the new one under the same root, or it would
            // outlive the test.
            DestroyObjectHighLevel(m_Go, true);
            ObjectStoredFormTest::TearDown();
        }
        // Two playing states of layer 0: "short" (1 s) half way, "long" (3 s) at its start.
        std::pair<AnimationState*, AnimationState*> TwoLayerStatesApart()
        {
            AnimationClip& shortClip = MoveClip("short", 0.0F, 1.0F, 1.0F);
            AnimationClip& longClip = MoveClip("long", 0.0F, 1.0F, 3.0F);
            Attach({&shortClip, &longClip});
            // The states are looked up after Attach because they are made from the attached clips.
            // The references hold as long as the states live, so callers must not replace the
            // clips while they use them.
            AnimationState& s = *m_Animation->GetState("short");
            AnimationState& l = *m_Animation->GetState("long");
            for (AnimationState* state : {&s, &l})
            {
                state->SetEnabled(true);
                state->SetWeight(1.0F);
            }
            // In fractions of their own lengths the states now stand at 0.5 and 0, so a
            // synchronising step has something to correct. The equal weights set above make both
            // count the same in the shared time.
            s.SetTime(0.5F);
            l.SetTime(0.0F);
            return {&s, &l};
        }
        // The two states played in step on synchronised layer 0 for 0.3 s, then
        // `leave`, then 0.3 s more: "short"'s time in step and at the end.
        std::pair<float, float> ShortTimesAroundLeavingTheSync(const std::function<void(AnimationState& shortState)>& leave)
        {
            AnimationState& s = *TwoLayerStatesApart().first;
            m_Animation->SyncLayer(0, true);
            // The first update only gives the component its starting clock time. The next one, at
            // 0.3, is the first to move the states forward.
            m_Animation->UpdateAnimation(0.0);
            m_Animation->UpdateAnimation(0.3);
            const float synced = s.GetTime();
            // Runs between two updates, after the time in step was read, so the difference between
            // the two returned values is exactly what the state did in the 0.3 s after `leave`.
            leave(s);
            m_Animation->UpdateAnimation(0.6);
            return {synced, s.GetTime()};
        }
        // A legacy clip moving the root's position from `from` to `to` over length seconds.
        AnimationClip& MoveClip(const char* name, float from, float to, float length = 2.0F, const char* path = "")
        {
            AnimationClip& clip = Make<AnimationClip>();
            clip.SetName(name);
            // The component refuses a clip that is not marked legacy: AddClip logs an error and
            // leaves it out of the list. A test that wants that refusal clears the mark again
            // afterwards.
            clip.SetLegacy(true);
            clip.AddPositionCurve(Line(0.0F, Vector3f(0, from, 0), length, Vector3f(0, to, 0)), path);
            // Comes after the curve has been added. Clips built by hand further down follow the
            // same order: curves first, then this call.
            clip.ClipWasModified();
            return clip;
        }
        // MoveClip with one event.
        AnimationClip& MoveClipWithEvent(const char* name, float from, float to, float eventTime)
        {
            AnimationClip& clip = MoveClip(name, from, to);
            // Only the time is filled in. The tests that use such a clip install their own fire
            // function, so the event needs no function name or receiver. With a time of 0.25, an
            // update that takes the state from 0 to 0.5 passes it.
            AnimationClip::Events events(1);
            events[0].time = eventTime;
            clip.SetRuntimeEvents(events);
            return clip;
        }
        // Replaces the component's whole clip list and makes the first entry the default clip, the
        // one Play() without a name starts. The vector must not be empty, since clips[0] is read
        // without a check, and its order matters for the default clip only.
        void Attach(std::vector<AnimationClip*> clips)
        {
            Animation::Animations list;
            for (AnimationClip* c : clips)
                list.push_back(PPtr<AnimationClip>(c));
            m_Animation->SetClips(list);
            m_Animation->SetClip(PPtr<AnimationClip>(clips[0]));
        }
        // Local y of the root, the one value that MoveClip animates when its path is empty. A clip
        // on "Arm" does not show here and has to be read from m_Child.
        float Height() const { return m_Go->GetComponentTransform().GetLocalPosition().y; }

        GameObject* m_Go = nullptr;
        GameObject* m_Child = nullptr;
        Animation* m_Animation = nullptr;
    };
}

TEST_F(LegacyAnimationTest, PlayingTheDefaultClipWritesItsCurveIntoTheTransform)
{
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    ASSERT_TRUE(m_Animation->Play());
    AnimationState* state = m_Animation->GetState("up");
    ASSERT_NE(nullptr, state);
    EXPECT_TRUE(state->IsEnabled());
    EXPECT_FLOAT_EQ(1.0F, state->GetWeight());
    // UpdateAnimation takes a point on the clock, not a step. This call marks the start; the next
    // one at 0.5 puts the 2 s clip a quarter of the way along, at 0.25, and the one at 1.5 puts it
    // at 0.75 rather than adding another 1.5 s.
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.5);
    EXPECT_NEAR(0.25F, Height(), 1e-4F);
    m_Animation->UpdateAnimation(1.5);
    EXPECT_NEAR(0.75F, Height(), 1e-4F);
    // The clip has a single curve, on the root's position, so one transform is bound and it must
    // be the root's own.
    ASSERT_EQ(1u, m_Animation->GetCachedTransforms().size());
    EXPECT_EQ(&m_Go->GetComponentTransform(), m_Animation->GetCachedTransforms()[0]);
}

TEST_F(LegacyAnimationTest, MessagesNameTheStateAndComeFromTheComponentsSource)
{
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    LogCapture log;
    m_Animation->CrossFade("missing", 0.3F, 0);
    EXPECT_EQ(1u, log.Count("The animation state missing could not be played because it couldn't be found!\n"
                            "Please attach an animation clip with the name 'missing' or call this function only for existing animations."));
    // This state is built on a clip that is attached, yet it is still refused. What counts is
    // whether the state itself belongs to the component, not whether its clip does.
    AnimationState foreign;
    foreign.Init("stray", &up, 0.0, 0);
    m_Animation->Blend(&foreign, 1.0F, 0.0F);
    EXPECT_EQ(1u, log.Count("The animation state stray could not be played because it is not attached to the animation component!\n"
                            "You have to provide an animation state that is attached to the same animation component."));
    EXPECT_EQ(nullptr, m_Animation->QueueCrossFade(&foreign, 0.1F, 0, 0));
    // The count runs over the whole capture and matches part of a message, so it includes the one
    // from Blend above: one from Blend and one from QueueCrossFade make 2.
    EXPECT_EQ(2u, log.Count("could not be played because it is not attached"));

    // SetClip changes the default clip without adding it to the list. Play() looks for the default
    // among the attached clips, finds none and returns false, although "up" is still attached and
    // could be played by name.
    m_Animation->SetClip(PPtr<AnimationClip>(&MoveClip("unlisted", 0.0F, 1.0F)));
    EXPECT_FALSE(m_Animation->Play());
    EXPECT_EQ(1u, log.Count("Default clip could not be found in attached animations list."));

    AnimationClip& modern = MoveClip("modern", 0.0F, 1.0F);
    modern.SetLegacy(false);
    m_Animation->AddClip(modern);
    EXPECT_EQ(1u, log.Count("The AnimationClip 'modern' used by the Animation component 'Beacon' must be marked as Legacy."));
    EXPECT_EQ(nullptr, m_Animation->GetClipWithNameSerialized("modern"));
}

TEST_F(LegacyAnimationTest, CrossFadesStopOrFadeTheOtherStatesOfTheLayer)
{
    AnimationClip& a = MoveClip("a", 0.0F, 1.0F);
    AnimationClip& b = MoveClip("b", 2.0F, 2.0F);
    AnimationClip& c = MoveClip("c", 5.0F, 5.0F);
    Attach({&a, &b, &c});
    m_Animation->Play("a", 0);
    // The layer has to change before "c" is played. On layer 0, playing "c" would itself stop "a",
    // and the check after the cross-fade would then pass without the cross-fade having done
    // anything.
    m_Animation->GetState("c")->SetLayer(1);
    m_Animation->Play("c", 0);
    m_Animation->CrossFade("b", 0.0F, 0);
    EXPECT_FALSE(m_Animation->GetState("a")->IsEnabled()) << "no fade: stopped at once";
    EXPECT_FLOAT_EQ(0.0F, m_Animation->GetState("a")->GetWeight());
    EXPECT_TRUE(m_Animation->GetState("c")->IsEnabled()) << "another layer is left alone";

    // With a fade length above zero the other state of the layer is not stopped at once. It stays
    // enabled with its target weight at 0 and is switched off by the update in which the fade has
    // run out, here 0.5 s against a fade of 0.3 s.
    m_Animation->CrossFade("a", 0.3F, 0);
    EXPECT_TRUE(m_Animation->GetState("b")->IsEnabled());
    EXPECT_FLOAT_EQ(0.0F, m_Animation->GetState("b")->GetWeightTarget());
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.5);
    EXPECT_FALSE(m_Animation->GetState("b")->IsEnabled()) << "faded out, then stopped";

    m_Animation->CrossFade("b", 0.0F, Animation::kStopAll);
    EXPECT_FALSE(m_Animation->GetState("c")->IsEnabled()) << "mode 4 reaches every layer";
}

TEST_F(LegacyAnimationTest, QueuedPlaysStartWhenTheFadeCoversWhatIsLeftAndNeverBehindALoop)
{
    AnimationClip& first = MoveClip("first", 0.0F, 1.0F);
    AnimationClip& next = MoveClip("next", 3.0F, 3.0F);
    Attach({&first, &next});
    m_Animation->Play("first", 0);
    m_Animation->UpdateAnimation(0.0);
    // Returns a separate state made for this queue entry, not the "next" state itself. It stays
    // disabled until the queue releases it, so the caller can set it up beforehand.
    AnimationState* clone = m_Animation->QueueCrossFade("next", 0.3F, Animation::kCompleteOthers, 0);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ("next - Queued Clone", std::string(clone->GetName().c_str()));
    EXPECT_TRUE(m_Animation->IsPlaying("first"));
    // The decision compares the time left in the playing state with the fade length. "first" lasts
    // 2 s: at 1.6 there are 0.4 s left, more than 0.3, so the entry waits; at 1.8 there are 0.2 s
    // left and it is released.
    m_Animation->UpdateAnimation(1.6);
    EXPECT_EQ(1u, m_Animation->GetQueuedCount()) << "0.4 s left is more than the fade";
    EXPECT_FALSE(clone->IsEnabled());
    m_Animation->UpdateAnimation(1.8);
    EXPECT_EQ(0u, m_Animation->GetQueuedCount()) << "0.2 s left: the fade of 0.3 starts now";
    EXPECT_TRUE(clone->IsEnabled());
    EXPECT_TRUE(m_Animation->IsPlaying("next")) << "a clone plays under its source's name";

    // Stop(name) stops the clone and drops queue entries of that name.
    m_Animation->QueueCrossFade("next", 0.3F, Animation::kCompleteOthers, 0);
    m_Animation->Stop("next");
    EXPECT_EQ(0u, m_Animation->GetQueuedCount());
    EXPECT_FALSE(m_Animation->IsPlaying("next"));
    // Taken before the update because stopping only disables a clone. The state itself stays in
    // the list until the next update removes it, which leaves the two states made from the
    // attached clips.
    const size_t withClones = m_Animation->GetStates().size();
    m_Animation->UpdateAnimation(1.9);
    EXPECT_EQ(2u, m_Animation->GetStates().size()) << "stopped clones go in the next update (" << withClones << " before)";

    // Behind a looping state the queue never starts.
    m_Animation->GetState("first")->SetWrapMode(kWrapModeLoop);
    m_Animation->Play("first", 0);
    m_Animation->QueueCrossFade("next", 0.3F, Animation::kCompleteOthers, 0);
    // Runs the clock from 2.0 to 6.5, more than two full turns of the 2 s loop. A looping state
    // has no end to count down to, so the time left never falls below the fade and the entry stays
    // queued.
    for (int i = 0; i < 10; i++)
        m_Animation->UpdateAnimation(2.0 + i * 0.5);
    EXPECT_EQ(1u, m_Animation->GetQueuedCount());
}

TEST_F(LegacyAnimationTest, PlayingTheDefaultClipPlaysItsOwnStateWhileAQueuedCloneOfItWaits)
{
    // The clone "up - Queued Clone" sorts before "up": the default clip's
    // state is still "up" itself.
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    AnimationClip& other = MoveClip("other", 3.0F, 3.0F);
    Attach({&up, &other});
    m_Animation->Play("other", 0);
    // The clone is waiting when Play() is called. Since it plays the same clip, taking the first
    // state in sort order that has the default clip would pick the clone.
    AnimationState* clone = m_Animation->QueueCrossFade("up", 0.3F, Animation::kCompleteOthers, 0);
    ASSERT_NE(nullptr, clone);
    m_Animation->UpdateAnimation(0.0);
    AnimationState* own = m_Animation->GetState("up");
    // Looking up by name and looking up by clip must agree on the state that belongs to the clip
    // itself, even while a clone with that clip is in the list.
    EXPECT_EQ(own, m_Animation->GetState(&up));
    ASSERT_TRUE(m_Animation->Play());
    EXPECT_TRUE(own->IsEnabled());
    EXPECT_FALSE(m_Animation->GetState("other")->IsEnabled());
}

TEST_F(LegacyAnimationTest, AQueuedPlayBehindAStatePlayedBackwardsWaitsForItsStart)
{
    // "first" (2 s) plays from its end down to its start: what is left of it
    // is its time, not its end less its time.
    AnimationClip& first = MoveClip("first", 0.0F, 1.0F);
    AnimationClip& next = MoveClip("next", 3.0F, 3.0F);
    Attach({&first, &next});
    AnimationState& back = *m_Animation->GetState("first");
    // With a negative speed the state has to start from its end. Left at time 0 it would have
    // nothing left to play, and the queue would not have to wait.
    back.SetSpeed(-1.0F);
    back.SetTime(2.0F);
    m_Animation->Play("first", 0);
    m_Animation->UpdateAnimation(0.0);
    AnimationState* clone = m_Animation->QueueCrossFade("next", 0.3F, Animation::kCompleteOthers, 0);
    ASSERT_NE(nullptr, clone);
    // The time left is 1.9 s, 0.4 s and 0.2 s at the three steps, against a fade of 0.3 s. The
    // first step catches the wrong formula: the clip's end less its time would be 0.1 s there and
    // would release the entry at once.
    const struct { double time; size_t queued; } steps[] = {{0.1, 1u}, {1.6, 1u}, {1.8, 0u}};
    for (const auto& step : steps)
    {
        m_Animation->UpdateAnimation(step.time);
        EXPECT_EQ(step.queued, m_Animation->GetQueuedCount()) << "at " << step.time << " s, " << back.GetTime() << " s left";
    }
    EXPECT_TRUE(clone->IsEnabled());
}

TEST_F(LegacyAnimationTest, TheComponentsWrapModeReachesEveryStateWhateverItsClipSays)
{
    // "once" has a wrap mode of its own, "plain" takes the component's; a
    // script setting the component's wrap mode sets it on both.
    AnimationClip& once = MoveClip("once", 0.0F, 1.0F);
    // Set before the clip is attached, because a new state copies the wrap mode from its clip when
    // it is made.
    once.SetWrapMode(kWrapModeOnce);
    AnimationClip& plain = MoveClip("plain", 0.0F, 1.0F);
    Attach({&once, &plain});
    EXPECT_EQ(kWrapModeOnce, m_Animation->GetState("once")->GetWrapMode()) << "a new state takes its clip's";
    m_Animation->SetWrapMode(kWrapModeLoop);
    for (const char* name : {"once", "plain"})
        EXPECT_EQ(kWrapModeLoop, m_Animation->GetState(name)->GetWrapMode()) << name;
    m_Animation->Play("once", 0);
    m_Animation->UpdateAnimation(0.0);
    // The clock has passed the 2 s length, so a state that plays once would have stopped. The loop
    // folds 2.5 s back to 0.5 s, and 0.5 of 2 s on a curve from 0 to 1 gives 0.25.
    m_Animation->UpdateAnimation(2.5);
    EXPECT_TRUE(m_Animation->IsPlaying("once")) << "looping, it does not stop at its end";
    EXPECT_NEAR(0.25F, Height(), 1e-4F) << "2.5 s of a 2 s loop is 0.5 s in";
}

TEST_F(LegacyAnimationTest, LayerWeightsFollowTheTable)
{
    // Each clip holds its own constant height, so the written height is the
    // weighted sum and tells the weights.
    AnimationClip& low = MoveClip("low", 0.0F, 0.0F);
    AnimationClip& high = MoveClip("high", 10.0F, 10.0F);
    Attach({&low, &high});
    AnimationState& l = *m_Animation->GetState("low");
    AnimationState& h = *m_Animation->GetState("high");
    struct Case { int layerLow, layerHigh; float weightLow, weightHigh; bool lowOn, highOn; float height; };
    // Higher layers take their weight first and the layer below gets what remains. In the second
    // row 0.7 of 10 plus 0.3 of 0 makes 7; in the third nothing remains for the lower layer; in
    // the last the two share one layer and 10 and 0 average to 5.
    const Case cases[] = {
        {0, 0, 0.3F, 0.0F, false, true, 10.0F},   // (high alone at 0.3: full weight)
        {0, 1, 1.0F, 0.7F, true, true, 7.0F},     // 0.7 over 1: 0.7 / 0.3
        {0, 1, 1.0F, 1.0F, true, true, 10.0F},    // a layer at 1 hides the one below
        {0, 0, 1.0F, 1.0F, true, true, 5.0F},     // two at 1 share
    };
    // The same two states are used for each row, so layer, enabled flag and weight are set anew
    // each time. A row that left one out would inherit it from the row before.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.height);
        l.SetLayer(c.layerLow);
        h.SetLayer(c.layerHigh);
        l.SetEnabled(c.lowOn);
        h.SetEnabled(c.highOn);
        l.SetWeight(c.weightLow);
        // A row in which "high" plays alone gets the weight 0.3 here whatever its table entry
        // says. Weights that sum to less than 1 are scaled up, so a single state at 0.3 still
        // writes its full 10.
        h.SetWeight(c.highOn && !c.lowOn ? 0.3F : c.weightHigh);
        // Sample writes the pose for the present times and weights without moving the clock, so no
        // update is needed and nothing can fade between the set-up and the check.
        m_Animation->Sample();
        EXPECT_NEAR(c.height, Height(), 1e-4F);
    }
}

TEST_F(LegacyAnimationTest, ManyStatesTakeTheGenericPathWithTheSameWeights)
{
    std::vector<AnimationClip*> clips;
    // The numbers start at 100 so that the names have equal length and sort as text in the same
    // order as the numbers.
    for (int i = 0; i < 33; i++)
        clips.push_back(&MoveClip(("s" + std::to_string(100 + i)).c_str(), float(i), float(i)));
    Attach(clips);
    ASSERT_NE(nullptr, m_Animation->GetState("s100"));
    ASSERT_EQ(33u, m_Animation->GetStates().size());
    for (AnimationState* s : m_Animation->GetStates())
    {
        s->SetEnabled(true);
        s->SetWeight(1.0F);
    }
    m_Animation->Sample();
    // A count of 0 marks the path that works without a per-curve mask of states. The blend must
    // come out the same on it: 33 equal weights give the sum 528 divided by 33, which is 16.
    EXPECT_EQ(0, m_Animation->GetBoundStateCount()) << "33 blending states do not fit the mask";
    EXPECT_NEAR(16.0F, Height(), 1e-3F) << "the mean of 0..32";
}

TEST_F(LegacyAnimationTest, AdditiveStatesAddTheirChangeFromTheFirstKeyAndOppositeQuaternionsAgree)
{
    AnimationClip& base = MoveClip("base", 1.0F, 1.0F);
    AnimationClip& still = MoveClip("still", 4.0F, 4.0F);
    AnimationClip& lift = MoveClip("lift", 0.0F, 2.0F);
    Attach({&base, &still, &lift});
    m_Animation->Play("base", 0);
    AnimationState& s = *m_Animation->GetState("still");
    // Blend mode 1 makes the state additive: it adds its weight times the curve's change since the
    // first key. "still" holds 4 throughout, so the change is 0 and the height stays at the 1
    // written by "base", not 1 plus half of 4.
    s.SetBlendMode(1);
    s.SetLayer(1);
    s.SetEnabled(true);
    s.SetWeight(0.5F);
    m_Animation->Sample();
    EXPECT_NEAR(1.0F, Height(), 1e-5F) << "a curve equal to its first key adds nothing";
    AnimationState& a = *m_Animation->GetState("lift");
    a.SetBlendMode(1);
    a.SetLayer(1);
    a.SetEnabled(true);
    a.SetWeight(0.5F);
    // Half-way through its 2 s, "lift" stands at 1, which is a change of 1 from its first key. At
    // weight 0.5 it adds 0.5 to the base, giving 1.5. "still" goes on playing beside it and adds
    // 0.
    a.SetTime(1.0F);
    // The first update only sets the clock, so the time of 1 s set above is kept and the Sample
    // that follows reads the curve there.
    m_Animation->UpdateAnimation(0.0);
    m_Animation->Sample();
    EXPECT_NEAR(1.0F + 0.5F * 1.0F, Height(), 1e-4F);

    // q and -q are one rotation: blended, they give it back (not zero).
    AnimationClip& turnA = Make<AnimationClip>();
    turnA.SetName("turnA");
    turnA.SetLegacy(true);
    AnimationClip& turnB = Make<AnimationClip>();
    turnB.SetName("turnB");
    turnB.SetLegacy(true);
    // A turn of 45 degrees about y: the components are the sine and cosine of half the angle, 22.5
    // degrees. A real turn is needed here, so that a result of no rotation would not pass by
    // chance.
    const Quaternionf q = NormalizeSafe(Quaternionf(0.0F, 0.38268343F, 0.0F, 0.92387953F));
    AnimationCurveQuat ca, cb;
    ca.AddKey(AnimationCurveQuat::Keyframe(0.0F, q));
    ca.AddKey(AnimationCurveQuat::Keyframe(1.0F, q));
    // The same rotation with each component negated. Added with equal weights, the two curves
    // would cancel to zero, so the blend has to flip one to the other's side before it sums them.
    cb.AddKey(AnimationCurveQuat::Keyframe(0.0F, q * -1.0F));
    cb.AddKey(AnimationCurveQuat::Keyframe(1.0F, q * -1.0F));
    turnA.AddQuaternionCurve(ca, "Arm");
    turnB.AddQuaternionCurve(cb, "Arm");
    turnA.ClipWasModified();
    turnB.ClipWasModified();
    m_Animation->Stop();
    m_Animation->AddClip(turnA);
    m_Animation->AddClip(turnB);
    m_Animation->Blend("turnA", 1.0F, 0.0F);
    m_Animation->Blend("turnB", 1.0F, 0.0F);
    // No update runs between Blend and Sample, so the weights are set directly instead of being
    // left to a fade.
    m_Animation->GetState("turnA")->SetWeight(1.0F);
    m_Animation->GetState("turnB")->SetWeight(1.0F);
    m_Animation->Sample();
    const Quaternionf r = m_Child->GetComponentTransform().GetLocalRotation();
    // The dot product of two unit quaternions is 1 or -1 when they stand for the same rotation,
    // hence the absolute value.
    EXPECT_NEAR(1.0F, std::fabs(Dot(r, q)), 1e-4F);
}

TEST_F(LegacyAnimationTest, ADestroyedTargetDropsEveryBindingAndTheNextSampleRebinds)
{
    AnimationClip& arm = MoveClip("arm", 2.0F, 2.0F, 2.0F, "Arm");
    Attach({&arm});
    m_Animation->Play("arm", 0);
    m_Animation->Sample();
    EXPECT_NEAR(2.0F, m_Child->GetComponentTransform().GetLocalPosition().y, 1e-5F);
    // The arm goes; a new one of the same name takes its place.
    DestroyObjectHighLevel(m_Child, true);
    // The fixture's pointer must be replaced, since the old object is gone. The new arm has never
    // been given a height, so the 2 read from it below can only come from a binding made after the
    // old target died.
    m_Child = &CreateGameObject("Arm", "Transform", nullptr);
    m_Child->GetComponentTransform().SetParent(&m_Go->GetComponentTransform(), Transform::kLocalPositionStays);
    m_Animation->Sample();
    EXPECT_NEAR(2.0F, m_Child->GetComponentTransform().GetLocalPosition().y, 1e-5F) << "bound again to the new arm";
}

TEST_F(LegacyAnimationTest, AddClipUnderAnotherNameCopiesAndASecondOfThatNameReplacesIt)
{
    AnimationClip& run = MoveClip("run", 0.0F, 1.0F);
    AnimationClip& jog = MoveClip("jog", 0.0F, 3.0F);
    Attach({&run});
    m_Animation->GetState("run");
    // Adding a clip under a name other than its own makes a copy that carries the new name, and
    // "run" keeps its entry, which makes two clips. The copy belongs to the test, which destroys
    // it at the end.
    m_Animation->AddClip(run, "walk");
    AnimationClip* walk = m_Animation->GetClipWithNameSerialized("walk");
    ASSERT_NE(nullptr, walk);
    EXPECT_NE(&run, walk) << "a copy under the new name";
    EXPECT_EQ(2, m_Animation->GetClipCount());
    // "jog" is copied as well, and the copy takes the place of the first "walk" in the list. The
    // first copy is only dropped from the list, not destroyed, so the pointer `walk` can still be
    // passed to the clean-up below.
    m_Animation->AddClip(jog, "walk");
    EXPECT_EQ(2, m_Animation->GetClipCount()) << "replaced, not appended";
    AnimationClip* replaced = m_Animation->GetClipWithNameSerialized("walk");
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(replaced, m_Animation->GetState("walk")->GetClip());
    m_Animation->Play("walk", 0);
    m_Animation->UpdateAnimation(0.0);
    // One second into the 2 s clip, "jog" (0 to 3) stands at 1.5 where "run" (0 to 1) would stand
    // at 0.5, so the height tells which clip the state plays.
    m_Animation->UpdateAnimation(1.0);
    EXPECT_NEAR(1.5F, Height(), 1e-4F) << "the walk state plays the second clip";
    DestroySingleObject(walk);
    DestroySingleObject(replaced);
}

TEST_F(LegacyAnimationTest, SyncedLayersShareNormalisedTime)
{
    const std::pair<AnimationState*, AnimationState*> states = TwoLayerStatesApart();
    AnimationState& s = *states.first;
    AnimationState& l = *states.second;
    // The shared position is the mean of the two fractions, weighted by the states: 0.5 and 0 at
    // equal weights give 0.25. Each state then gets that fraction of its own length, 0.25 of 1 s
    // and 0.25 of 3 s.
    m_Animation->SyncLayerTime(0);
    EXPECT_NEAR(0.25F, s.GetTime(), 1e-5F);
    EXPECT_NEAR(0.75F, l.GetTime(), 1e-5F) << "both at a quarter of their lengths";
}

TEST_F(LegacyAnimationTest, AStateLeavingASyncedLayerPlaysAtItsOwnSpeedAgain)
{
    // In step, "short" (1 s) runs at 2/3 and "long" (3 s) at 2; moved to a
    // layer nobody synchronises, "short" runs at its own speed of 1 again.
    const std::pair<float, float> times = ShortTimesAroundLeavingTheSync([](AnimationState& s) { s.SetLayer(1); });
    EXPECT_NEAR(times.first + 0.3F, times.second, 1e-4F) << "0.3 s at speed 1";
}

TEST_F(LegacyAnimationTest, AStateOfALayerNoLongerSyncedPlaysAtItsOwnSpeedAgain)
{
    // The layer stops being synchronised while it is the only one that was:
    // "short" goes on at its own speed of 1, not the 2/3 the layer gave it.
    const std::pair<float, float> times = ShortTimesAroundLeavingTheSync([this](AnimationState&) { m_Animation->SyncLayer(0, false); });
    EXPECT_NEAR(times.first + 0.3F, times.second, 1e-4F) << "0.3 s at speed 1";
}

TEST_F(LegacyAnimationTest, AScriptsSyncLayerKeepsTheLayersStatesInStepAtEachUpdate)
{
    const std::pair<AnimationState*, AnimationState*> states = TwoLayerStatesApart();
    AnimationState& s = *states.first;
    AnimationState& l = *states.second;
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(m_Animation);
    ASSERT_NE(nullptr, wrapper);
    // The script makes the SyncLayer call; nothing on the native side of this test switches
    // synchronising on. The states therefore agree below only if the managed call reached the
    // component.
    EXPECT_EQ("synced", MonoTest::Describe("SyncLayerProbe", wrapper));
    // No time has passed at the first update, yet it already brings the layer into step. Before it
    // the fractions were 0.5 and 0.
    m_Animation->UpdateAnimation(0.0);
    EXPECT_NEAR(s.GetTime() / 1.0F, l.GetTime() / 3.0F, 1e-4F) << "one normalised time for the layer";
}

TEST_F(LegacyAnimationTest, AScriptHoldsAQueuedStateAsOneManagedObjectThatLetsGoWhenTheStateIsDeleted)
{
    AnimationClip& shortClip = MoveClip("short", 0.0F, 1.0F, 1.0F);
    AnimationClip& longClip = MoveClip("long", 0.0F, 1.0F, 3.0F);
    Attach({&shortClip, &longClip});
    ASSERT_TRUE(m_Animation->Play("short", Animation::kStopAll));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(m_Animation);
    ASSERT_NE(nullptr, wrapper);
    // Opened before the probe runs so that it also catches the message the script causes by asking
    // for a state that does not exist.
    LogCapture log;
    EXPECT_EQ("long - Queued Clone; layer 1; by name short, same object True; missing True, none True",
              MonoTest::Describe("QueuedStateProbe", wrapper));
    EXPECT_EQ(1u, log.Count("The animation state missing could not be played because it couldn't be found!")) << log.Text();
    AnimationState* clone = m_Animation->GetState("long - Queued Clone");
    ASSERT_NE(nullptr, clone);
    // No native line of this test puts the clone on a layer, so the 1 was written through the
    // managed object and reached the real state.
    EXPECT_EQ(1, clone->GetLayer());
    EXPECT_NE(0u, clone->m_MonoObjectReference) << "the state keeps its managed object";
    // Nothing else plays on layer 1, so the queue lets it go at once, beside "short" on layer 0.
    m_Animation->UpdateAnimation(0.1);
    EXPECT_TRUE(clone->IsEnabled());
    EXPECT_TRUE(m_Animation->GetState("short")->IsEnabled());
    // Stopped, the clone is deleted; the script's object stays and raises instead of reading it.
    m_Animation->Stop();
    m_Animation->UpdateAnimation(0.2);
    EXPECT_EQ(nullptr, m_Animation->GetState("long - Queued Clone"));
    EXPECT_EQ("gone, raised GetRef", MonoTest::Describe("DeletedStateProbe", wrapper));
}

TEST_F(LegacyAnimationTest, CullingByRenderersStoresTwoAndThreeAsOne)
{
    for (int type : {2, 3})
    {
        // The value is folded when it is set, so what GetCullingType returns may differ from what
        // was passed in. The 0 set after the loop shows that the setting can be turned back.
        m_Animation->SetCullingType(type);
        EXPECT_EQ(1, m_Animation->GetCullingType());
    }
    m_Animation->SetCullingType(0);
    EXPECT_EQ(0, m_Animation->GetCullingType());
}

TEST_F(LegacyAnimationTest, TheStoredFormReadsBackWithItsFallbacks)
{
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    m_Animation->SetWrapMode(kWrapModeLoop);
    m_Animation->SetPlayAutomatically(false);
    m_Animation->SetAnimatePhysics(true);
    m_Animation->SetCullingType(1);
    Animation& read = RoundTrip(*m_Animation, true);
    EXPECT_EQ(kWrapModeLoop, read.GetWrapMode());
    EXPECT_FALSE(read.GetPlayAutomatically());
    EXPECT_TRUE(read.GetAnimatePhysics());
    EXPECT_EQ(1, read.GetCullingType());
    // The count covers the entries of the stored list, not clips that could be found. An entry
    // whose clip cannot be resolved after reading still takes up its place.
    EXPECT_EQ(1, read.GetClipCount()) << "the list keeps its entry (the clip itself lives in another file)";
}

TEST_F(LegacyAnimationTest, AStateWithoutTheCurveBetweenTwoLayersLeavesTheNextInTheUpperLayersGroup)
{
    // Sorted: "c" (layer 2), then layer 1 by name descending: "b", "a". "b"
    // plays but has no curve on the root, so for the root's curve the group
    // counter sees layer 1 twice in a row and keeps "a" in layer 2's group:
    // 0.5 and 1 share one normalisation (1/3 and 2/3), where separate layers
    // would give 0.5 and 0.5. Stored content relies on this.
    AnimationClip& c = MoveClip("c", 10.0F, 10.0F);
    AnimationClip& b = MoveClip("b", 4.0F, 4.0F, 2.0F, "Arm");
    AnimationClip& a = MoveClip("a", 0.0F, 0.0F);
    Attach({&a, &b, &c});
    const struct { const char* name; int layer; float weight; } setup[] = {{"c", 2, 0.5F}, {"b", 1, 1.0F}, {"a", 1, 1.0F}};
    for (const auto& s : setup)
    {
        AnimationState& state = *m_Animation->GetState(s.name);
        state.SetLayer(s.layer);
        state.SetEnabled(true);
        state.SetWeight(s.weight);
    }
    m_Animation->Sample();
    // "b" counts as a bound state because it drives the arm, although it has no part in the root's
    // curve. That difference between being bound and having this curve is what the grouping below
    // depends on.
    EXPECT_EQ(3, m_Animation->GetBoundStateCount());
    // With "c" and "a" in one group the height is (0.5 * 10 + 1 * 0) / 1.5, or 10/3. With separate
    // layers it would be 0.5 * 10 + 0.5 * 0, which is 5.
    EXPECT_NEAR(10.0F / 3.0F, Height(), 1e-4F);
    EXPECT_NEAR(4.0F, m_Child->GetComponentTransform().GetLocalPosition().y, 1e-5F) << "the arm has one state: full weight";
}

namespace
{
    // The fire function is a plain function pointer that cannot carry data, so the component it
    // works on is passed through this variable. While it is null, the handler does nothing.
    Animation* s_RemovingFrom = nullptr;
    bool RemoveClipsFromEvent(AnimationEvent&, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        if (s_RemovingFrom != nullptr)
        {
            // Removes the very state whose event is being fired and then starts another, all while
            // the update is still walking the states. The walk must not touch the removed state
            // again after the handler returns.
            s_RemovingFrom->RemoveClip("a");
            s_RemovingFrom->CrossFade("b", 0.0F, 0);
        }
        return true;
    }
}

TEST_F(LegacyAnimationTest, AnEventHandlerThatRemovesTheStateBeingAdvancedLeavesTheWalkSound)
{
    AnimationClip& a = MoveClipWithEvent("a", 0.0F, 1.0F, 0.25F);
    AnimationClip& b = MoveClip("b", 0.0F, 1.0F);
    Attach({&a, &b});
    m_Animation->Play("a", 0);
    SetFireEventFunctionForTests(&RemoveClipsFromEvent);
    s_RemovingFrom = m_Animation;
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.5);
    // The pointer and the fire function outlive the test, so both are cleared before the first
    // ASSERT below. A failing ASSERT leaves the test at once and would otherwise leave them set
    // for the next test.
    s_RemovingFrom = nullptr;
    SetFireEventFunctionForTests(nullptr);
    // The state of the removed clip is gone once the update has returned, so only "b" is left.
    ASSERT_EQ(1u, m_Animation->GetStates().size());
    EXPECT_EQ("b", std::string(m_Animation->GetStates()[0]->GetName().c_str()));
    EXPECT_TRUE(m_Animation->IsPlaying("b"));
    m_Animation->UpdateAnimation(1.0);
    EXPECT_GT(Height(), 0.0F) << "rebound to what is left";
}

namespace
{
    // Passes the component to the handler below, which replays a state that the running update may
    // already have stopped.
    Animation* s_ReplayingOn = nullptr;
    bool ReplayFromEvent(AnimationEvent&, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        if (s_ReplayingOn != nullptr)
            s_ReplayingOn->Play("z", 0);
        return true;
    }
}

TEST_F(LegacyAnimationTest, AStatePlayedAgainByAnEventInTheUpdateItStoppedInKeepsPlaying)
{
    // Sorted "z", "y": "z" fades out and stops first in the update, then an
    // event of "y" plays "z" again (which stops "y").
    AnimationClip& z = MoveClip("z", 0.0F, 1.0F);
    AnimationClip& y = MoveClipWithEvent("y", 5.0F, 5.0F, 0.25F);
    Attach({&z, &y});
    m_Animation->Play("z", 0);
    m_Animation->UpdateAnimation(0.0);
    m_Animation->CrossFade("y", 0.3F, 0);
    SetFireEventFunctionForTests(&ReplayFromEvent);
    s_ReplayingOn = m_Animation;
    // One step of 0.35 s does two things: it outlasts the 0.3 s fade, which stops "z", and it
    // passes the event of "y" at 0.25. If the update stopped its finished states only after the
    // events had fired, it would undo the handler's Play.
    m_Animation->UpdateAnimation(0.35);
    s_ReplayingOn = nullptr;
    SetFireEventFunctionForTests(nullptr);
    // The test means something only if "z" is handled before "y". States of one layer are sorted
    // by name descending, and this check fails first if that order changes.
    ASSERT_EQ("z", std::string(m_Animation->GetStates()[0]->GetName().c_str()));
    EXPECT_TRUE(m_Animation->GetState("z")->IsEnabled()) << "played again by the handler";
    EXPECT_FLOAT_EQ(1.0F, m_Animation->GetState("z")->GetWeight());
    EXPECT_FALSE(m_Animation->GetState("y")->IsEnabled());
}

namespace
{
    // The handler needs two things, the component and the clip to add, and both reach it through
    // variables because its signature is fixed.
    Animation* s_ReplacingOn = nullptr;
    AnimationClip* s_Replacement = nullptr;
    bool ReplaceAndPlayFromEvent(AnimationEvent&, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        if (s_ReplacingOn != nullptr)
        {
            // The new clip has the name of one already attached, so it replaces that one and two
            // states called "b" can exist for a moment. The Play that follows must find the new
            // one, not the one waiting to be deleted.
            s_ReplacingOn->AddClip(*s_Replacement);
            s_ReplacingOn->Play("b", 0);
        }
        return true;
    }
}

TEST_F(LegacyAnimationTest, AClipReplacedByAnEventHandlerPlaysWhenTheHandlerPlaysItsName)
{
    // The handler replaces the clip named "b" (its old state waits to be
    // deleted until the walk is done) and plays "b": the new state plays.
    AnimationClip& a = MoveClipWithEvent("a", 0.0F, 1.0F, 0.25F);
    AnimationClip& b = MoveClip("b", 0.0F, 1.0F);
    // Differs from the clip above in its end height and its identity, not in its name. The check
    // on GetClip below can thus tell which of the two is playing.
    AnimationClip& c = MoveClip("b", 0.0F, 3.0F);
    Attach({&a, &b});
    m_Animation->Play("a", 0);
    SetFireEventFunctionForTests(&ReplaceAndPlayFromEvent);
    s_ReplacingOn = m_Animation;
    s_Replacement = &c;
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.5);
    s_ReplacingOn = nullptr;
    s_Replacement = nullptr;
    SetFireEventFunctionForTests(nullptr);
    // The states of "a" and of the new "b". The old "b" must be gone by the time the update has
    // returned, or there would be three.
    ASSERT_EQ(2u, m_Animation->GetStates().size());
    AnimationState* played = m_Animation->GetState("b");
    ASSERT_NE(nullptr, played);
    EXPECT_EQ(&c, played->GetClip()) << "the replacing clip's state";
    EXPECT_TRUE(m_Animation->IsPlaying("b"));
    EXPECT_FALSE(m_Animation->IsPlaying("a")) << "stopped by the play";
}

namespace
{
    // Points at the list the current row collects into. That list is a local of the loop body, so
    // the pointer has to be cleared before the row ends.
    std::vector<float>* s_FiredTimes = nullptr;
    bool RecordFiredTime(AnimationEvent& event, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        if (s_FiredTimes != nullptr)
            s_FiredTimes->push_back(event.time);
        return true;
    }
}

TEST_F(LegacyAnimationTest, EventsAddedOrSetWhileAStatePlaysFireOnceEachAndOnlyAhead)
{
    // The state is at 0.5 with its event at 0.25 fired; the script then
    // changes the clip's events. Only events ahead of 0.5 fire, each once.
    struct Case
    {
        const char* what;
        std::vector<float> added;
        bool replace;
        std::vector<float> firedAfter;
    };
    const Case cases[] = {
        {"one added behind", {0.1F}, false, {}},
        {"one added behind and one ahead", {0.1F, 0.6F}, false, {0.6F}},
        {"the list set with the fired one, one behind and one ahead", {0.1F, 0.25F, 0.65F}, true, {0.65F}},
    };
    int made = 0;
    for (const Case& c : cases)
    {
        // The component keeps the clips of earlier rows, so each row needs a name of its own: a0,
        // a1, a2. Reusing one would replace the clip instead of starting with a fresh state.
        const std::string name = "a" + std::to_string(made++);
        AnimationClip& a = MoveClipWithEvent(name.c_str(), 0.0F, 1.0F, 0.25F);
        m_Animation->AddClip(a);
        std::vector<float> fired;
        s_FiredTimes = &fired;
        SetFireEventFunctionForTests(&RecordFiredTime);
        m_Animation->Play(name.c_str(), 0);
        m_Animation->UpdateAnimation(0.0);
        m_Animation->UpdateAnimation(0.5);
        EXPECT_EQ(std::vector<float>{0.25F}, fired) << c.what;
        fired.clear();
        // A copy of the clip's list, still holding the fired event at 0.25 unless the row clears
        // it. Added events go at the end, so the second row passes 0.25, 0.1, 0.6, which is not in
        // time order.
        AnimationClip::Events events = a.GetEvents();
        if (c.replace)
            events.clear();
        for (float t : c.added)
        {
            AnimationEvent e;
            e.time = t;
            events.push_back(e);
        }
        // Two ways in are covered: a single added event goes through AddRuntimeEvent, while
        // several events, or a new list, replace the whole list. After a replacement the position
        // reached in the old list no longer fits and must be found again from the state's time.
        if (c.replace || c.added.size() > 1)
            a.SetRuntimeEvents(events);
        else
            a.AddRuntimeEvent(events.back());
        m_Animation->UpdateAnimation(0.7);
        // A second step after the new event has been passed. It would record the event twice if
        // the state did not remember having fired it.
        m_Animation->UpdateAnimation(0.9);
        EXPECT_EQ(c.firedAfter, fired) << c.what;
        s_FiredTimes = nullptr;
        SetFireEventFunctionForTests(nullptr);
    }
}

TEST_F(LegacyAnimationTest, AStateStoppedDuringItsFadeOutAtTheEndAndEnabledAgainStopsAtItsEndOnceMore)
{
    AnimationClip& a = MoveClip("a", 0.0F, 1.0F);
    Attach({&a});
    m_Animation->CrossFade("a", 0.5F, 0);
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(1.5);
    // The clip is 2 s long and was started with a fade of 0.5 s, so its fade-out begins 0.5 s
    // before the end, at 1.5. At 1.55 the state is in the middle of it.
    m_Animation->UpdateAnimation(1.55);
    AnimationState& state = *m_Animation->GetState("a");
    ASSERT_TRUE(state.IsFading()) << "fading out over the clip's last half second";
    m_Animation->Stop("a");
    // A script plays it again through the state itself.
    state.SetEnabled(true);
    state.SetWeight(1.0F);
    m_Animation->UpdateAnimation(1.0);
    EXPECT_TRUE(state.IsEnabled()) << "half-way, playing";
    m_Animation->UpdateAnimation(4.0);
    EXPECT_FALSE(state.IsEnabled()) << "faded out and stopped at its end again";
    EXPECT_FALSE(m_Animation->IsPlaying());
}

TEST_F(LegacyAnimationTest, TheNetworkProviderBuildsStatesAndNeverReachesPastThem)
{
    IAnimationStateNetworkProvider* provider = GetIAnimationStateNetworkProvider();
    ASSERT_NE(nullptr, provider) << "installed with the animation manager";
    EXPECT_EQ(0, provider->GetNetworkAnimationStateCount(*m_Animation)) << "no clips, no states";

    AnimationClip& a = MoveClip("a", 0.0F, 1.0F);
    AnimationClip& b = MoveClip("b", 0.0F, 1.0F);
    Attach({&a, &b});
    EXPECT_EQ(2, provider->GetNetworkAnimationStateCount(*m_Animation)) << "built on the first call";

    AnimationState& first = *m_Animation->GetStates()[0];
    first.SetTime(0.75F);
    // A peer names more records than there are states: only two are touched.
    AnimationStateForNetwork records[3] = {{false, 0.4F, 0.75F}, {true, 0.6F, 1.25F}, {true, 9.0F, 9.0F}};
    provider->SetNetworkAnimationState(*m_Animation, records, 3);
    EXPECT_FALSE(first.IsEnabled());
    // Stopping a state by name ends its play, whereas a record that disables one must leave it at
    // the time the peer sent, here 0.75.
    EXPECT_FLOAT_EQ(0.75F, first.GetTime()) << "disabling keeps the time";
    EXPECT_FLOAT_EQ(0.4F, first.GetWeight()) << "the weight at once, no fade";
    AnimationState& second = *m_Animation->GetStates()[1];
    EXPECT_TRUE(second.IsEnabled());
    EXPECT_FLOAT_EQ(0.6F, second.GetWeight());
    EXPECT_FLOAT_EQ(1.25F, second.GetTime());

    // The -1 values are marks: a record that still holds them after the call was not written.
    AnimationStateForNetwork out[3] = {{false, -1.0F, -1.0F}, {false, -1.0F, -1.0F}, {false, -1.0F, -1.0F}};
    provider->GetNetworkAnimationState(*m_Animation, out, 3);
    EXPECT_TRUE(out[1].enabled);
    EXPECT_FLOAT_EQ(1.25F, out[1].time);
    EXPECT_FLOAT_EQ(-1.0F, out[2].weight) << "the record past the states is left alone";
    // A count below zero means no records at all, so the call has to return without writing.
    provider->GetNetworkAnimationState(*m_Animation, out, -5);
}

TEST_F(LegacyAnimationTest, CullingByRenderersLeavesTheManagerWhileUnseenAndCatchesUpOnReturn)
{
    // The flag is shared by the whole process, so its old value is kept and put back at the end
    // for the tests that follow.
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    GameObject& body = CreateGameObject("Body", "Transform", "MeshRenderer", nullptr);
    // The renderer has to be below the animated object before play starts, since the component
    // gathers the renderers under it and bases its visibility on them.
    body.GetComponentTransform().SetParent(&m_Go->GetComponentTransform(), Transform::kLocalPositionStays);
    Renderer& renderer = *body.QueryComponent<Renderer>();
    AnimationClip& up = MoveClip("up", 3.0F, 3.0F);
    Attach({&up});
    m_Animation->SetCullingType(1);
    m_Animation->Play("up", 0);
    ASSERT_EQ(1u, m_Animation->GetContainedRenderers().size());
    EXPECT_FALSE(m_Animation->IsInManagerList()) << "nothing of it is seen";

    // The test calls the visibility notices itself, so no camera or drawn frame is involved.
    renderer.RendererBecameVisible();
    EXPECT_TRUE(m_Animation->IsInManagerList());
    // The test has made no UpdateAnimation call, so the 3 can only have been written inside the
    // notice. Otherwise the object would show its old pose in the frame in which it comes into
    // view.
    EXPECT_NEAR(3.0F, Height(), 1e-5F) << "updated in the same call, no stale pose";

    renderer.RendererBecameInvisible();
    EXPECT_FALSE(m_Animation->IsInManagerList());
    // The renderer is still unseen here. Changing the type alone must put the component back into
    // the manager's list and drop the renderers it was watching.
    m_Animation->SetCullingType(0);
    EXPECT_TRUE(m_Animation->IsInManagerList()) << "always animating again";
    EXPECT_TRUE(m_Animation->GetContainedRenderers().empty());
    SetIsWorldPlaying(wasPlaying);
}

namespace
{
    // The stored form as older files hold it: version 1 with the visibility
    // flag and no culling type, or today's with any culling value.
    struct StoredAnimation
    {
        int version = 3;
        bool onlyIfVisible = false;
        int32_t cullingType = 0;
        int32_t wrapMode = 2;
        // The order of the fields and the Align calls fix the layout, so both must match what the
        // component reads. Version 1 has a third flag between the wrap mode and the other two and
        // no culling type; from version 2 on the culling type follows the aligned flags.
        template<class T> void Transfer(T& transfer)
        {
            transfer.SetVersion(version);
            PPtr<Object> gameObject;
            transfer.Transfer(gameObject, "m_GameObject");
            uint8_t enabled = 1;
            // One byte, followed by Align so that the next field starts on a four-byte boundary.
            // The same holds for the run of flags further down.
            transfer.Transfer(enabled, "m_Enabled");
            transfer.Align();
            PPtr<Object> clip;
            transfer.Transfer(clip, "m_Animation");
            std::vector<PPtr<Object> > clips;
            transfer.Transfer(clips, "m_Animations");
            transfer.Transfer(wrapMode, "m_WrapMode");
            if (version < 2)
                transfer.Transfer(onlyIfVisible, "m_AnimateOnlyIfVisible");
            bool play = true, physics = false;
            transfer.Transfer(play, "m_PlayAutomatically");
            transfer.Transfer(physics, "m_AnimatePhysics");
            transfer.Align();
            if (version >= 2)
                transfer.Transfer(cullingType, "m_CullingType");
        }
    };
}

TEST_F(LegacyAnimationTest, StoredCullingValuesReadAsTheTwoKnownTypes)
{
    // In a version 1 row `stored` is never written, since that layout has no such field; the
    // result comes from the flag alone. In the version 3 rows it is the flag that is left out.
    struct Case { int version; bool onlyIfVisible; int32_t stored; int want; };
    const Case cases[] = {
        {1, true, 0, 1},   // the old flag decides ...
        {1, false, 0, 0},
        {3, false, 2, 1},  // 2 and 3 are stored as 1
        {3, false, 3, 1},
        {3, false, 1, 1},
        {3, false, 77, 0},  // unknown values animate always
        {3, false, -4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " stored " << c.stored);
        StoredAnimation old;
        old.version = c.version;
        old.onlyIfVisible = c.onlyIfVisible;
        old.cullingType = c.stored;
        SerializedFileWriter writer;
        writer.AddValue(1, Animation::GetClassIDStatic(), old, "Animation");
        Animation& read = ReadBack<Animation>(writer.Build());
        EXPECT_EQ(c.want, read.GetCullingType());
        // Each row stores the wrap mode 2. Reading it back shows that the fields before the
        // culling data were found in their places in both layouts.
        EXPECT_EQ(2, read.GetWrapMode());
    }
}

TEST_F(LegacyAnimationTest, TransformWritesFollowTheTransformWhenItsHierarchyStorageMoves)
{
    AnimationClip& arm = MoveClip("arm", 0.0F, 2.0F, 2.0F, "Arm");
    Attach({&arm});
    // The curve runs from 0 to 2 over 2 s, so the arm's height in this test equals the clock time:
    // 0.5 at 0.5 s and 1.5 at 1.5 s.
    m_Animation->Play("arm", 0);
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.5);
    EXPECT_NEAR(0.5F, m_Child->GetComponentTransform().GetLocalPosition().y, 1e-4F);
    // Many new children grow the hierarchy's storage, which then moves.
    std::vector<GameObject*> extra;
    for (int i = 0; i < 40; i++)
    {
        extra.push_back(&CreateGameObject("Extra", "Transform", nullptr));
        extra.back()->GetComponentTransform().SetParent(&m_Child->GetComponentTransform(), Transform::kLocalPositionStays);
    }
    // The binding was made before the storage moved. A write through an address kept from then
    // would miss the arm, so the target's place has to be looked up again.
    m_Animation->UpdateAnimation(1.5);
    EXPECT_NEAR(1.5F, m_Child->GetComponentTransform().GetLocalPosition().y, 1e-4F);
    // The world position is worked out from the hierarchy's storage. The root has not been moved,
    // so it must equal the local height.
    EXPECT_NEAR(1.5F, m_Child->GetComponentTransform().GetPosition().y, 1e-4F) << "the hierarchy itself holds the value";
}

TEST_F(LegacyAnimationTest, EachMessageComesFromItsLineOfTheComponentsSource)
{
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    AnimationState foreign;
    foreign.Init("stray", &up, 0.0, 0);
    AnimationClip& modern = MoveClip("modern", 0.0F, 1.0F);
    modern.SetLegacy(false);
    // `line` is the line number reported along with the message, as a fixed value. It belongs to
    // the text of the component's source, so these numbers are not to be adjusted when code in the
    // tests moves.
    struct Case { const char* what; int line; std::function<void()> call; };
    // The rows run in order on one component. The Play() row changes the default clip, which the
    // rows after it do not use, and the last clip is refused, so no row alters the outcome of
    // another.
    const Case cases[] = {
        {"Blend(name)", 415, [&] { m_Animation->Blend("missing", 1.0F, 0.1F); }},
        {"CrossFade(name)", 423, [&] { m_Animation->CrossFade("missing", 0.1F, 0); }},
        {"QueueCrossFade(name)", 432, [&] { m_Animation->QueueCrossFade("missing", 0.1F, 0, 0); }},
        {"Blend(state)", 456, [&] { m_Animation->Blend(&foreign, 1.0F, 0.1F); }},
        {"CrossFade(state)", 518, [&] { m_Animation->CrossFade(&foreign, 0.1F, 0, true); }},
        {"QueueCrossFade(state)", 526, [&] { m_Animation->QueueCrossFade(&foreign, 0.1F, 0, 0); }},
        {"Play() of an unlisted default clip", 402, [&] {
             m_Animation->SetClip(PPtr<AnimationClip>(&MoveClip("unlisted", 0.0F, 1.0F)));
             m_Animation->Play();
         }},
        {"AddClip of a clip not marked legacy", 1983, [&] { m_Animation->AddClip(modern); }},
    };
    for (const Case& c : cases)
    {
        // A new sink for each row, so that exactly one entry is expected each time and an extra
        // message fails the row that caused it.
        MonoTest::LogSink sink;
        c.call();
        ASSERT_EQ(1u, sink.Entries().size()) << c.what << ": " << sink.Text();
        EXPECT_EQ("Runtime/Animation/Animation", sink.Entries()[0].file) << c.what;
        EXPECT_EQ(c.line, sink.Entries()[0].line) << c.what;
    }
}

TEST_F(LegacyAnimationTest, AwakeFromLoadPlaysTheDefaultClipForLoadsActivationsAndCreationOnly)
{
    const bool wasPlaying = IsWorldPlaying();
    SetIsWorldPlaying(true);
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    struct Case { int mode; bool playAutomatically; bool plays; };
    // The first three rows differ in the mode alone and play. The default mode does not, so an
    // ordinary awake does not restart the clip, and the last row shows that a load plays nothing
    // when automatic play is off.
    const Case cases[] = {
        {kDidLoadFromDisk, true, true},
        {kInstantiateOrCreateFromCodeAwakeFromLoad, true, true},
        {kActivateAwakeFromLoad, true, true},
        {kDefaultAwakeFromLoad, true, false},
        {kDidLoadFromDisk, false, false},
    };
    for (const Case& c : cases)
    {
        // Stops what the row before started; a state still playing from it would look like a
        // success of this one.
        m_Animation->Stop();
        m_Animation->SetPlayAutomatically(c.playAutomatically);
        m_Animation->AwakeFromLoad(AwakeFromLoadMode(c.mode));
        EXPECT_EQ(c.plays, m_Animation->IsPlaying("up")) << "mode " << c.mode << " automatic " << c.playAutomatically;
    }
    // Not while the world stands still (the tools' edit mode).
    SetIsWorldPlaying(false);
    m_Animation->Stop();
    m_Animation->SetPlayAutomatically(true);
    // Same mode and same setting as the first row of the table, so the world flag is the one thing
    // that can make the result differ.
    m_Animation->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(m_Animation->IsPlaying("up"));
    SetIsWorldPlaying(wasPlaying);
}

TEST_F(LegacyAnimationTest, AddingASubClipByFramesCopiesThatRangeUnderTheNewName)
{
    // 0 -> 2 over 2 s: at the clip's 60 frames a second, frames 30 .. 90 are 0.5 .. 1.5 s.
    AnimationClip& walk = MoveClip("walk", 0.0F, 2.0F, 2.0F);
    ASSERT_EQ(60.0F, walk.GetSampleRate());
    Attach({&walk});
    // The frame numbers are divided by the clip's sample rate: 30 / 60 is 0.5 s and 90 / 60 is 1.5
    // s. Since "walk" rises by 1 each second, the copy should run from height 0.5 to 1.5.
    m_Animation->AddClip(walk, "middle", 30, 90, false);
    AnimationClip* middle = m_Animation->GetClipWithNameSerialized("middle");
    ASSERT_NE(nullptr, middle);
    EXPECT_NE(&walk, middle) << "a copy";
    EXPECT_STREQ("middle", middle->GetName());
    EXPECT_EQ(2, m_Animation->GetClipCount());
    EXPECT_NEAR(2.0F, walk.GetRange().second - walk.GetRange().first, 1e-5F) << "the source keeps its range";
    EXPECT_NEAR(1.0F, middle->GetRange().second - middle->GetRange().first, 1e-4F);
    m_Animation->Play("middle", Animation::kStopAll);
    // Both updates give the same clock time, so no time passes and the height read afterwards is
    // the copy's very first value.
    m_Animation->UpdateAnimation(0.0);
    m_Animation->UpdateAnimation(0.0);
    EXPECT_NEAR(0.5F, Height(), 1e-3F) << "starts where frame 30 was";
    m_Animation->UpdateAnimation(1.0);
    EXPECT_NEAR(1.5F, Height(), 1e-3F);

    // With a loop frame the copy is one frame longer and ends where it began.
    m_Animation->AddClip(walk, "looped", 30, 90, true);
    AnimationClip* looped = m_Animation->GetClipWithNameSerialized("looped");
    ASSERT_NE(nullptr, looped);
    // The range of 60 frames is 1 s, and the extra loop frame adds 1/60 s, about 1.0167 s in
    // total. That last frame repeats the first key's value, so a loop comes round without a jump.
    EXPECT_NEAR(1.0F + 1.0F / 60.0F, looped->GetRange().second - looped->GetRange().first, 1e-4F);
    ASSERT_EQ(1u, looped->GetPositionCurves().size());
    const AnimationCurveVec3& curve = looped->GetPositionCurves()[0].curve;
    EXPECT_NEAR(curve.GetKey(0).value.y, curve.GetKey(curve.GetKeyCount() - 1).value.y, 1e-5F);
}

// Writes the seeds of fuzz/LegacyAnimationFuzzer: today's stored component,
// versions 1 and 3 with their own trees, and an override controller's pairs
// (run with KORVI_FUZZ_SEED_DIR=fuzz --gtest_also_run_disabled_tests).
TEST_F(LegacyAnimationTest, DISABLED_WriteFuzzSeeds)
{
    // The DISABLED_ prefix keeps this out of normal runs, since it writes files instead of
    // checking anything.
    const char* target = "LegacyAnimationFuzzer";
    AnimationClip& up = MoveClip("up", 0.0F, 1.0F);
    Attach({&up});
    m_Animation->SetCullingType(Animation::kCulling_BasedOnRenderers);
    WriteFuzzSeedForTests(target, "v3", 0, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(*m_Animation));
    WriteFuzzSeedForTests(target, "v3-safe-swapped", 3, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(*m_Animation));
    // The same settings give two different layouts: version 1 stores the visibility flag, version
    // 3 stores the unknown culling value 77. The seeds thus cover both branches of the reading
    // code.
    for (int version : {1, 3})
    {
        StoredAnimation old;
        old.version = version;
        old.onlyIfVisible = true;
        old.cullingType = 77;
        WriteFuzzSeedWithTreeForTests(target, "v" + std::to_string(version) + "-own-tree", 0x80, old, "Animation");
    }
    AnimatorOverrideController& controller = Make<AnimatorOverrideController>();
    controller.SetName("Seed");
    // The second pair has no original clip, so the seeds also contain a null reference as the
    // first half of a pair.
    controller.SetClips({{PPtr<AnimationClip>(&up), PPtr<AnimationClip>(&up)}, {PPtr<AnimationClip>(), PPtr<AnimationClip>(&up)}});
    WriteFuzzSeedForTests(target, "override", 4, dynamic_array<uint8_t>(kMemTempAlloc), StoredBytesForTests(controller));
    WriteFuzzSeedForTests(target, "override-own-tree", 0x84, TreeBlobForTests(controller), StoredBytesForTests(controller));
}

TEST_F(LegacyAnimationTest, TheDemosBobClipAt30FramesASecondPutsTheTransformWhereItsKeysSay)
{
    // The test owns both clips and destroys them at the end. "glow" is never attached; only its
    // curves and its intensity function are checked.
    AnimationClip* bob = MakeDemoBobClip();
    AnimationClip* glow = MakeDemoGlowClip();
    m_Animation->AddClip(*bob);
    // The default clip must also be in the list, or Play() refuses it, so AddClip comes with
    // SetClip.
    m_Animation->SetClip(PPtr<AnimationClip>(bob));
    ASSERT_TRUE(m_Animation->Play(Animation::kStopAll));
    const AnimationCurveVec3& position = bob->GetPositionCurves()[0].curve;
    const AnimationCurveVec3& euler = bob->GetEulerCurves()[0].curve;
    Transform& transform = m_Go->GetComponentTransform();
    // Two turns of the looping clip, one frame at a time.
    for (int frame = 0; frame <= 2 * 60; frame++)
    {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const float t = float(frame) / 30.0F;
        m_Animation->UpdateAnimation(double(t));
        // Folds the clock time into one turn of the clip, as the loop does, so the curve can be
        // evaluated directly and compared with the pose the component wrote.
        const float local = std::fmod(t, kDemoBobLength);
        const Vector3f want = position.Evaluate(local);
        const Vector3f got = transform.GetLocalPosition();
        EXPECT_NEAR(want.x, got.x, 1e-4F);
        EXPECT_NEAR(want.y, got.y, 1e-4F);
        EXPECT_NEAR(want.z, got.z, 1e-4F);
        // A second, independent check: the demo's own height function takes the unfolded time and
        // leaves out the resting position, which is therefore subtracted from the height read.
        EXPECT_NEAR(DemoBobHeightAt(t), got.y - kDemoBeaconPosition.y, 1e-4F);
        // The factor is pi / 180: the clip's Euler keys are in degrees and the conversion takes
        // radians.
        const Quaternionf turn = EulerToQuaternion(euler.Evaluate(local) * 0.017453292F);
        const Quaternionf q = transform.GetLocalRotation();
        EXPECT_NEAR(1.0F, std::fabs(Dot(turn, q)), 1e-4F) << "the same rotation, either sign";
    }
    // The glow clip's curve names the light's intensity, ping-ponging between its ends.
    ASSERT_EQ(1u, glow->GetFloatCurves().size());
    EXPECT_EQ("m_Intensity", std::string(glow->GetFloatCurves()[0].attribute.c_str()));
    EXPECT_EQ(108, glow->GetFloatCurves()[0].classID);
    EXPECT_EQ(kDemoBeaconLampName, std::string(glow->GetFloatCurves()[0].path.c_str())) << "the Beacon's child lamp";
    EXPECT_NEAR(kDemoGlowFrom, DemoGlowIntensityAt(0.0F), 1e-6F);
    EXPECT_NEAR(kDemoGlowTo, DemoGlowIntensityAt(kDemoGlowLength), 1e-6F);
    // At one and a half lengths the ping-pong is half-way back from its far end, so the value is
    // the mean of the two ends. A plain loop would also be half-way there; the check above, at
    // exactly one length, is the one that tells them apart.
    EXPECT_NEAR(0.5F * (kDemoGlowFrom + kDemoGlowTo), DemoGlowIntensityAt(1.5F * kDemoGlowLength), 1e-6F);
    // The clip is stopped and taken off the component before it is destroyed, so neither a state
    // nor the clip list still refers to it.
    m_Animation->Stop();
    m_Animation->RemoveClip(*bob);
    DestroySingleObject(bob);
    DestroySingleObject(glow);
}
