// The clip playable: its duration follows the clip, its own time advances
// once per frame only while playing, the enter message waits for time to
// move, evaluation writes the sampled curve into its bound value and
// handles the unbound ones as writeDefaultValues asks, and the event
// records of a frame (an event at the start fires on entering; a clip of
// length 0 counts as length 1).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationPlayableBindings.h"
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/StreamedClipBuilder.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/MotionOutputTestSupport.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;

namespace
{
    class AnimationClipPlayableTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            ResetDirectorManagerForTests();
            m_Layout = CreateValueArrayConstant(kValueTypeFloat, 2, m_Allocator);
            m_Defaults = CreateValueArray(m_Layout, m_Allocator);
            m_Defaults->m_FloatValues[0] = 7.0F;
            m_Defaults->m_FloatValues[1] = 8.0F;
            m_Carried = CreateValueArray(m_Layout, m_Allocator);
            m_Carried->m_FloatValues[0] = -1.0F;
            m_Carried->m_FloatValues[1] = -2.0F;
            m_State = CreateAnimationNodeState(*m_Layout, false, false, true, m_Allocator);
            m_FloatIndex = CreateBindingIndexArray(2, m_Allocator);
            m_FloatIndex[0] = 0;  // value 0 from curve 0; value 1 unbound
        }
        void TearDown() override
        {
            for (AnimationClipPlayable* p : m_Playables)
                delete p;
            DestroyAnimationNodeState(m_State, m_Allocator);
            m_Allocator.Deallocate(m_FloatIndex);
            DestroyValueArray(m_Carried, m_Allocator);
            DestroyValueArray(m_Defaults, m_Allocator);
            DestroyValueArrayConstant(m_Layout, m_Allocator);
            ResetDirectorManagerForTests();
            ObjectStoredFormTest::TearDown();
        }
        // value(t) = 10 t over duration seconds.
        AnimationClip& Clip(float duration = 1.0F)
        {
            AnimationClip& clip = Make<AnimationClip>();
            test::MuscleClip m = test::MakeMuscleClip(clip.GetClipAllocator(), {0}, [](int32_t, float t) { return 10.0F * t; }, duration);
            clip.SetRuntimeAsset(m.constant, 4096);
            return clip;
        }
        // A looping 1 s clip, value(t) = t, with events at 0.1 and 0.8.
        AnimationClip& LoopWithTwoEvents()
        {
            AnimationClip& clip = Make<AnimationClip>();
            test::MuscleClip m = test::MakeMuscleClip(clip.GetClipAllocator(), {0}, [](int32_t, float t) { return t; }, 1.0F, 30.0F, true);
            clip.SetRuntimeAsset(m.constant, 4096);
            AnimationClip::Events events(2);
            events[0].time = 0.1F;
            events[1].time = 0.8F;
            clip.SetRuntimeEvents(events);
            return clip;
        }
        AnimationClipPlayable& Playable(AnimationClip* clip)
        {
            m_Playables.push_back(new AnimationClipPlayable());
            m_Playables.back()->SetClip(clip);
            return *m_Playables.back();
        }
        AnimationPlayableEvaluationConstant Constant(AnimationClip* bound)
        {
            m_Entry.m_Clip = bound;
            m_Entry.m_UsedCurveCount = 1;
            m_Entry.m_Bindings.m_FloatIndex = m_FloatIndex;
            AnimationPlayableEvaluationConstant constant;
            constant.m_ValueLayout = m_Layout;
            constant.m_DefaultValues = m_Defaults;
            constant.m_ClipBindings = &m_Entry;
            constant.m_ClipBindingCount = bound != nullptr ? 1 : 0;
            return constant;
        }
        void Evaluate(AnimationClipPlayable& playable, const AnimationPlayableEvaluationConstant& constant, bool carried, bool additive = false)
        {
            AnimationPlayableEvaluationInput input;
            input.m_DefaultValuesOverride = carried ? m_Carried : nullptr;
            input.m_Additive = additive;
            AnimationPlayableEvaluationOutput output;
            output.m_NodeState = m_State;
            SetValueMask(m_State->m_ValuesMask, false);
            m_State->m_Values->m_FloatValues[0] = 0.0F;
            m_State->m_Values->m_FloatValues[1] = 0.0F;
            playable.AnimationPlayableAllocate(constant);
            playable.ProcessAnimation(constant, input, output);
        }

        test::CountingAllocator m_Allocator;
        ValueArrayConstant* m_Layout = nullptr;
        ValueArray* m_Defaults = nullptr;
        ValueArray* m_Carried = nullptr;
        AnimationNodeState* m_State = nullptr;
        int16_t* m_FloatIndex = nullptr;
        AnimationSetClip m_Entry;
        std::vector<AnimationClipPlayable*> m_Playables;
    };

    FrameData Frame(uint32_t id, double previous, double current)
    {
        FrameData frame;
        frame.frameId = id;
        frame.previousTime.time = previous;
        frame.currentTime.time = current;
        return frame;
    }
}

TEST_F(AnimationClipPlayableTest, AnimationClipPlayableDurationFollowsTheClipAndTimeMovesThePreviousTime)
{
    AnimationClip& clip = Clip(2.0F);
    AnimationClipPlayable& playable = Playable(&clip);
    EXPECT_EQ(1u, playable.GetPermissionFlags()) << "inputs locked";
    EXPECT_DOUBLE_EQ(2.0, playable.GetDuration());
    {
        LogCapture log;
        playable.SetDuration(5.0);
        EXPECT_NE(std::string::npos,
                  log.Text().find("Cannot set duration on AnimationClipPlayable, the duration is inherited from its AnimationClip"));
    }
    EXPECT_DOUBLE_EQ(2.0, playable.GetDuration());
    playable.SetTime(0.5);
    playable.SetTime(0.75);
    EXPECT_FLOAT_EQ(0.75F, float(playable.GetTime()));
    EXPECT_FLOAT_EQ(0.5F, playable.GetPreviousTime());
    EXPECT_EQ(&clip, playable.GetAsset());
    playable.SetClip(static_cast<AnimationClip*>(nullptr));
    EXPECT_DOUBLE_EQ(0.0, playable.GetDuration());
}

TEST_F(AnimationClipPlayableTest, SettingTheTimeOfAGraphSetsTheTimeOfItsClips)
{
    // A script rewinds or seeks a graph through its root: the time reaches
    // every clip below, as if set on each.
    AnimationClip& clip = Clip(2.0F);
    AnimationClipPlayable& first = Playable(&clip);
    AnimationClipPlayable& second = Playable(&clip);
    std::unique_ptr<AnimationMixerPlayable> mixer(new AnimationMixerPlayable());
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(&first, mixer.get(), -1, -1));
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(&second, mixer.get(), -1, -1));
    first.SetTime(0.75);
    for (double time : {1.5, 0.0})
    {
        mixer->SetTime(time);
        for (AnimationClipPlayable* p : {&first, &second})
            EXPECT_FLOAT_EQ(float(time), float(p->GetTime())) << time;
    }
    EXPECT_FLOAT_EQ(1.5F, first.GetPreviousTime()) << "the time before moves to the previous time";
}

TEST_F(AnimationClipPlayableTest, AScriptsSpeedPlaysAFreeStandingClipAtThatRateAndDirection)
{
    // value(t) = 10 t over 2 s, two frames of 0.25 s. A negative speed plays
    // from the clip's end down, as a state of negative speed does: its time
    // runs forward by the speed's size and its clip time is mirrored.
    AnimationClip& clip = Clip(2.0F);
    const struct { float speed; float values[2]; } cases[] = {{2.0F, {5.0F, 10.0F}}, {-1.0F, {17.5F, 15.0F}}, {1.0F, {2.5F, 5.0F}}};
    for (const auto& c : cases)
    {
        AnimationClipPlayable& playable = Playable(&clip);
        HPlayable handle = playable.Handle();
        ScriptingExceptionRecord exception;
        AnimationPlayableBindings::SetSpeed(handle, c.speed, exception);
        EXPECT_FLOAT_EQ(c.speed, AnimationPlayableBindings::GetSpeed(handle, exception));
        for (int frame = 0; frame < 2; frame++)
        {
            playable.PrepareFrame(Frame(uint32_t(frame + 1), 0.25 * frame, 0.25 * (frame + 1)), nullptr);
            Evaluate(playable, Constant(&clip), false);
            EXPECT_NEAR(c.values[frame], m_State->m_Values->m_FloatValues[0], 1e-4F) << "speed " << c.speed << " frame " << frame;
        }
    }
}

TEST_F(AnimationClipPlayableTest, AnimationClipPlayableEntersOnlyOnceTimeMovesAndAdvancesOncePerFrame)
{
    AnimationClip& clip = Clip();
    AnimationClipPlayable& playable = Playable(&clip);
    playable.SetTimeScale(2.0F);
    // Frame 0 is a real frame id: the initial one must not swallow it.
    playable.PrepareFrame(Frame(0, 0.0, 0.0), nullptr);
    playable.PrepareFrame(Frame(1, 0.0, 0.0), nullptr);
    EXPECT_EQ(0, playable.GetEnterState());
    EXPECT_EQ(128, playable.GetStateMachineMessage());
    playable.PrepareFrame(Frame(2, 0.0, 0.25), nullptr);
    EXPECT_EQ(1, playable.GetEnterState());
    EXPECT_EQ(1, playable.GetStateMachineMessage()) << "state enter";
    EXPECT_FLOAT_EQ(0.5F, float(playable.GetTime())) << "delta times the time scale";
    playable.PrepareFrame(Frame(2, 0.25, 0.5), nullptr);
    EXPECT_FLOAT_EQ(0.5F, float(playable.GetTime())) << "the same frame id again does nothing";
    playable.PrepareFrame(Frame(3, 0.25, 0.5), nullptr);
    EXPECT_EQ(2, playable.GetEnterState());
    EXPECT_EQ(128, playable.GetStateMachineMessage());
    EXPECT_FLOAT_EQ(1.0F, float(playable.GetTime()));
    playable.SetPlayState(kPlayStatePaused);
    playable.PrepareFrame(Frame(4, 0.5, 0.75), nullptr);
    EXPECT_FLOAT_EQ(1.0F, float(playable.GetTime())) << "paused";
}

TEST_F(AnimationClipPlayableTest, AnimationClipPlayableWritesTheClipAndTreatsUnboundValuesAsWriteDefaultsAsks)
{
    AnimationClip& clip = Clip();
    struct Case
    {
        const char* what;
        bool withClip;     // the clip is in the binding table
        bool writeDefaults;
        bool carried;      // the input carries default values
        bool mask0, mask1;
        float value0, value1;
    } cases[] = {
        {"bound, defaults filled in but left unwritten", true, true, false, true, false, 5.0F, 8.0F},
        {"bound, defaults written", true, false, false, true, true, 5.0F, 8.0F},
        {"bound, carried values written", true, false, true, true, true, 5.0F, -2.0F},
        {"no clip, nothing written", false, true, false, false, false, 0.0F, 0.0F},
        {"no clip, every value written", false, false, false, true, true, 7.0F, 8.0F},
        {"no clip, the carried values", false, false, true, true, true, -1.0F, -2.0F},
    };
    for (const Case& c : cases)
    {
        AnimationClipPlayable& playable = Playable(&clip);
        playable.SetWriteDefaultValues(c.writeDefaults);
        playable.SetTime(0.5);
        Evaluate(playable, Constant(c.withClip ? &clip : nullptr), c.carried);
        EXPECT_EQ(c.mask0, m_State->m_ValuesMask->m_FloatValues[0]) << c.what;
        EXPECT_EQ(c.mask1, m_State->m_ValuesMask->m_FloatValues[1]) << c.what;
        EXPECT_NEAR(c.value0, m_State->m_Values->m_FloatValues[0], 1e-5) << c.what;
        EXPECT_NEAR(c.value1, m_State->m_Values->m_FloatValues[1], 1e-5) << c.what;
        playable.DeallocateResources();
        EXPECT_EQ(nullptr, playable.GetMemory().clipMemory) << c.what;
    }
}

TEST_F(AnimationClipPlayableTest, AnimationClipPlayableAllocationFollowsTheClipsRuntimeData)
{
    AnimationClip& clip = Clip();
    AnimationClip& other = Clip(2.0F);
    AnimationClipPlayable& playable = Playable(&clip);
    const AnimationPlayableEvaluationConstant constant = Constant(&clip);
    playable.AnimationPlayableAllocate(constant);
    ASSERT_NE(nullptr, playable.GetMemory().clipMemory);
    EXPECT_EQ(clip.GetRuntimeAsset(), playable.GetMemory().runtimeData);
    // Another clip not in the table: the old memory goes, nothing new comes.
    playable.SetClip(&other);
    playable.AnimationPlayableAllocate(constant);
    EXPECT_EQ(nullptr, playable.GetMemory().clipMemory);
    EXPECT_EQ(nullptr, playable.GetMemory().runtimeData);
    playable.SetClip(static_cast<AnimationClip*>(nullptr));
    playable.AnimationPlayableAllocate(constant);
    EXPECT_EQ(nullptr, playable.GetMemory().clipMemory);
}

// A node rebound from clip to clip (as a controller's state machine rebinds
// its ports) keeps one block for the clip memory and carves each clip's
// memory from it again: every frame must give what a node made new for
// that clip gives, over dense and streamed clips of different sizes, loop
// blending (whose deltas start over on a new clip), additive inputs and
// both writeDefaultValues; a node told to reserve allocates nothing after
// its first allocation.
TEST_F(AnimationClipPlayableTest, AnimationClipPlayableReboundFromClipToClipEvaluatesAsANewNodeWould)
{
    // A: dense, one curve, no loop. B: streamed, five curves, loop-blended.
    // C: dense, two curves, loop-blended.
    AnimationClip& a = Clip();
    AnimationClip& b = Make<AnimationClip>();
    {
        memory::Allocator& allocator = b.GetClipAllocator();
        anivora::animation::Clip* curves = CreateClipSimple(5, allocator);
        StreamedClipBuilder* builder = CreateStreamedClipBuilder(5, 8);
        for (int c = 0; c < 5; c++)
        {
            AnimationCurveTpl<float> curve;
            curve.AddKey(KeyframeTpl<float>(0.0F, 1.0F + float(c)));
            curve.AddKey(KeyframeTpl<float>(0.7F, -2.0F * float(c)));
            curve.AddKey(KeyframeTpl<float>(2.0F, 3.0F + 0.5F * float(c)));
            AddCurveToStreamedClip(builder, c, curve);
        }
        ASSERT_TRUE(CreateStreamClipConstant(builder, curves->m_StreamedClip, allocator));
        DestroyStreamedClipBuilder(builder);
        ClipMuscleConstant* constant = CreateClipMuscleConstant(curves, allocator);
        constant->m_StartTime = 0.0F;
        constant->m_StopTime = 2.0F;
        constant->m_LoopTime = true;
        constant->m_LoopBlend = true;
        InitClipMuscleDeltaPose(*constant);
        InitClipMuscleDeltaValues(*constant);
        b.SetRuntimeAsset(constant, 4096);
    }
    AnimationClip& c = Make<AnimationClip>();
    {
        test::MuscleClip m = test::MakeMuscleClip(
            c.GetClipAllocator(), {0, 1}, [](int32_t slot, float t) { return slot == 0 ? std::sin(3.0F * t) : 4.0F - t; }, 1.5F, 30.0F, true);
        m.constant->m_LoopBlend = true;
        InitClipMuscleDeltaValues(*m.constant);
        c.SetRuntimeAsset(m.constant, 4096);
    }
    int16_t* indices[3];
    // value 0, value 1 from these curves; C leaves value 1 to what B left in the deltas, were they kept
    const int16_t curveOf[3][2] = {{0, -1}, {3, 1}, {1, -1}};
    AnimationSetClip entries[3];
    AnimationClip* clips[3] = {&a, &b, &c};
    for (int e = 0; e < 3; e++)
    {
        indices[e] = CreateBindingIndexArray(2, m_Allocator);
        indices[e][0] = curveOf[e][0];
        indices[e][1] = curveOf[e][1];
        entries[e].m_Clip = clips[e];
        entries[e].m_UsedCurveCount = GetClipCurveCount(*clips[e]->GetRuntimeAsset()->m_Clip);
        entries[e].m_Bindings.m_FloatIndex = indices[e];
    }
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = m_Layout;
    constant.m_DefaultValues = m_Defaults;
    constant.m_ClipBindings = entries;
    constant.m_ClipBindingCount = 3;

    struct Segment
    {
        AnimationClip* clip;
        int frames;
    };
    const Segment segments[] = {{&a, 3}, {&b, 4}, {&c, 3}, {&a, 2}, {&c, 3}, {&b, 3}, {nullptr, 1}, {&c, 2}, {&b, 2}};
    struct Case
    {
        bool reserve, additive, writeDefaults;
    } cases[] = {{false, false, true}, {false, false, false}, {true, false, true}, {true, false, false}, {true, true, true}, {true, true, false}};
    struct Sample
    {
        float values[2];
        bool mask[2];
    };
    for (const Case& k : cases)
    {
        auto evaluate = [&](AnimationClipPlayable& node, float previous, float time) {
            node.SetWriteDefaultValues(k.writeDefaults);
            node.SetTime(previous);
            node.SetTime(time);
            Evaluate(node, constant, false, k.additive);
            Sample sample;
            for (int v = 0; v < 2; v++)
            {
                sample.values[v] = m_State->m_Values->m_FloatValues[v];
                sample.mask[v] = m_State->m_ValuesMask->m_FloatValues[v];
            }
            return sample;
        };
        // The reference nodes run in passes of their own: making one binds a
        // clip, which moves the allocation epoch, and would make the reused
        // node fill its deltas again on every frame, hiding stale ones.
        std::vector<Sample> fresh, once;
        float time = 0.0F;
        for (const Segment& segment : segments)
        {
            AnimationClipPlayable node;
            node.SetClip(segment.clip);
            for (int f = 0; f < segment.frames; f++, time += 0.37F)
                fresh.push_back(evaluate(node, time, time + 0.37F));
        }
        time = 0.0F;
        for (const Segment& segment : segments)
        {
            for (int f = 0; f < segment.frames; f++, time += 0.37F)
            {
                // A node of one frame keeps nothing from an earlier one.
                AnimationClipPlayable node;
                node.SetClip(segment.clip);
                once.push_back(evaluate(node, time, time + 0.37F));
            }
        }
        AnimationClipPlayable& reused = Playable(&a);
        if (k.reserve)
            reused.ReserveForAnyClip(k.additive);
        uint64_t allocationsAfterFirst = 0;
        time = 0.0F;
        size_t frame = 0;
        for (const Segment& segment : segments)
        {
            reused.SetClip(segment.clip);
            for (int f = 0; f < segment.frames; f++, frame++)
            {
                const float previous = time;
                time += 0.37F;
                const uint64_t before = memory::AnivoraAllocator::GetAllocationCount();
                const Sample got = evaluate(reused, previous, time);
                if (frame != 0)
                    allocationsAfterFirst += memory::AnivoraAllocator::GetAllocationCount() - before;
                for (int v = 0; v < 2; v++)
                {
                    EXPECT_EQ(fresh[frame].values[v], got.values[v]) << "value " << v << " at " << time << " reserve " << k.reserve
                                                                     << " additive " << k.additive << " write defaults " << k.writeDefaults;
                    EXPECT_EQ(fresh[frame].mask[v], got.mask[v]) << "mask " << v << " at " << time;
                    EXPECT_EQ(once[frame].values[v], got.values[v]) << "value " << v << " at " << time << " against a node of one frame";
                    EXPECT_EQ(once[frame].mask[v], got.mask[v]) << "mask " << v << " at " << time << " against a node of one frame";
                }
            }
        }
        if (k.reserve)
            EXPECT_EQ(0u, allocationsAfterFirst) << "additive " << k.additive << " write defaults " << k.writeDefaults;
    }
    for (int16_t* index : indices)
        m_Allocator.Deallocate(index);
}

// A clip edited in place (a key moved, its run-time data kept where it is)
// keeps its address, its bindings and the mask a kept node compares: only
// the allocation epoch its editing call moves tells the node that its loop
// and additive deltas are stale. A node kept over the edits must give what
// a node made new for each frame gives.
TEST_F(AnimationClipPlayableTest, AnimationClipPlayableKeptOverAnInPlaceEditOfItsClipEvaluatesAsANewNodeWould)
{
    struct Case
    {
        const char* what;
        bool loopBlend, additive, reserve;
    } cases[] = {
        {"loop-blended", true, false, false},
        {"loop-blended, reserved", true, false, true},
        {"additive", false, true, false},
        {"additive, reserved", false, true, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        AnimationClip& clip = Make<AnimationClip>();
        test::MuscleClip m = test::MakeMuscleClip(
            clip.GetClipAllocator(), {0}, [](int32_t, float t) { return 1.0F + std::sin(2.0F * t); }, 1.5F, 30.0F, k.loopBlend);
        m.constant->m_LoopBlend = k.loopBlend;
        InitClipMuscleDeltaValues(*m.constant);
        clip.SetRuntimeAsset(m.constant, 4096);
        float& firstKey = m.clip->m_DenseClip.m_SampleArray[0];
        const float original = firstKey;
        // Moves the first key (the clip's start value) and tells the clip, as an editor does.
        auto moveFirstKey = [&](float value) {
            firstKey = value;
            InitClipMuscleDeltaValues(*m.constant);
            clip.ClipWasModified(false);
        };
        const AnimationPlayableEvaluationConstant constant = Constant(&clip);
        const int frames = 9;
        auto edit = [&](int frame) {
            if (frame == 3)
                moveFirstKey(original + 2.5F);
            else if (frame == 6)
                moveFirstKey(original - 4.0F);
        };
        auto evaluate = [&](AnimationClipPlayable& node, int frame) {
            node.SetTime(0.23F * float(frame));
            node.SetTime(0.23F * float(frame + 1));
            Evaluate(node, constant, false, k.additive);
            return m_State->m_Values->m_FloatValues[0];
        };
        // The new nodes run first, in their own pass: binding each moves the
        // epoch, which would make the kept node fill its deltas every frame.
        std::vector<float> want;
        for (int f = 0; f < frames; f++)
        {
            edit(f);
            AnimationClipPlayable once;
            once.SetClip(&clip);
            want.push_back(evaluate(once, f));
        }
        moveFirstKey(original);
        AnimationClipPlayable& kept = Playable(&clip);
        if (k.reserve)
            kept.ReserveForAnyClip(k.additive);
        for (int f = 0; f < frames; f++)
        {
            edit(f);
            const float got = evaluate(kept, f);
            EXPECT_EQ(want[size_t(f)], got) << "frame " << f;
            EXPECT_TRUE(m_State->m_ValuesMask->m_FloatValues[0]) << "frame " << f;
        }
        // The edits change what the node writes, or the check above says nothing.
        moveFirstKey(original);
        AnimationClipPlayable unedited;
        unedited.SetClip(&clip);
        EXPECT_NE(want[size_t(frames - 1)], evaluate(unedited, frames - 1));
    }
}

// The same for a clip whose motion curves give root motion: the node keeps
// its last sample and the clip's start and stop motions, and only the
// allocation epoch tells it that an in-place edit moved them. Over steps
// that cross the loop (where the ends enter the step), a kept node must
// write the motion of nodes made new for each frame, bit for bit.
TEST_F(AnimationClipPlayableTest, AnimationClipPlayableKeptRootMotionOverAnInPlaceEditOfItsClipEvaluatesAsANewNodeWould)
{
    for (const bool reserve : {false, true})
    {
        SCOPED_TRACE(reserve ? "reserved" : "not reserved");
        AnimationClip& clip = Make<AnimationClip>();
        test::MuscleClip m = test::MakeMuscleClip(
            clip.GetClipAllocator(), {kMotionStart, kMotionStart + 1, kMotionStart + 2, kMotionStart + 3, kMotionStart + 4, kMotionStart + 5,
                                      kMotionStart + 6},
            [](int32_t slot, float t) {
                const float turn = 0.4F * t;
                const float values[7] = {2.0F * t, 0.1F * std::sin(4.0F * t), 0.5F * t * t, 0.0F, std::sin(turn), 0.0F, std::cos(turn)};
                return values[slot - kMotionStart];
            },
            1.5F, 30.0F, true);
        clip.SetRuntimeAsset(m.constant, 4096);
        ASSERT_TRUE(HasMotionCurves(*m.constant));
        float* firstFrame = &m.clip->m_DenseClip.m_SampleArray[0];
        const std::vector<float> original(firstFrame, firstFrame + 7);
        // Moves the first frame (the clip's start motion) and tells the clip, as an editor does.
        auto moveStart = [&](float dx, float turn) {
            for (int k = 0; k < 7; k++)
                firstFrame[k] = original[size_t(k)];
            firstFrame[0] += dx;
            firstFrame[4] = std::sin(turn);
            firstFrame[6] = std::cos(turn);
            InitClipMuscleDeltaPose(*m.constant);
            InitClipMuscleDeltaValues(*m.constant);
            clip.ClipWasModified(false);
        };
        AnimationPlayableEvaluationConstant constant = Constant(&clip);
        constant.m_HasRootMotion = true;
        AnimationNodeState* state = CreateAnimationNodeState(*m_Layout, true, false, true, m_Allocator);
        const int frames = 14;
        auto edit = [&](int frame) {
            if (frame == 4)
                moveStart(0.7F, 0.3F);
            else if (frame == 9)
                moveStart(-1.1F, -0.2F);
        };
        auto evaluate = [&](AnimationClipPlayable& node, int frame) {
            node.SetTime(0.23F * float(frame));
            node.SetTime(0.23F * float(frame + 1));
            SetValueMask(state->m_ValuesMask, false);
            MotionOutputClear(state->m_MotionOutput);
            AnimationPlayableEvaluationInput input;
            AnimationPlayableEvaluationOutput output;
            output.m_NodeState = state;
            node.AnimationPlayableAllocate(constant);
            node.ProcessAnimation(constant, input, output);
            return test::MotionStepLanes(*state->m_MotionOutput);
        };
        // The new nodes run first, in their own pass (binding each moves the epoch).
        std::vector<std::vector<float>> want;
        for (int f = 0; f < frames; f++)
        {
            edit(f);
            AnimationClipPlayable once;
            once.SetClip(&clip);
            want.push_back(evaluate(once, f));
        }
        for (int k = 0; k < 7; k++)
            firstFrame[k] = original[size_t(k)];
        moveStart(0.0F, 0.0F);
        AnimationClipPlayable& kept = Playable(&clip);
        if (reserve)
            kept.ReserveForAnyClip(false);
        for (int f = 0; f < frames; f++)
        {
            edit(f);
            const std::vector<float> got = evaluate(kept, f);
            ASSERT_EQ(want[size_t(f)].size(), got.size());
            EXPECT_EQ(0, std::memcmp(want[size_t(f)].data(), got.data(), got.size() * sizeof(float))) << "frame " << f;
        }
        // The edits change the motion written across the loop, or the check above says nothing.
        moveStart(0.0F, 0.0F);
        AnimationClipPlayable unedited;
        unedited.SetClip(&clip);
        EXPECT_NE(want[size_t(frames - 1)], evaluate(unedited, frames - 1));
        DestroyAnimationNodeState(state, m_Allocator);
    }
}

TEST_F(AnimationClipPlayableTest, AnimationClipPlayableEventRecordsMoveTheEnteringFrameBeforeTheStart)
{
    struct Case
    {
        const char* what;
        float duration;
        float time, previous;
        int message;
        float weight;
        bool recorded;
        float expectTime, expectPrevious;
    } cases[] = {
        {"entering forward: an event at 0 is inside", 1.0F, 0.1F, 0.0F, 1, 1.0F, true, 0.1F, -1e-6F},
        {"no message, weight 0: nothing", 1.0F, 0.1F, 0.0F, 128, 0.0F, false, 0.0F, 0.0F},
        {"exit with weight 0 still records", 1.0F, 0.2F, 0.1F, 2, 0.0F, true, 0.2F, 0.1F},
        {"length 0 counts as 1", 0.0F, 0.0F, 0.0F, 128, 1.0F, true, 0.0F, 0.0F},
    };
    for (const Case& c : cases)
    {
        AnimationClip& clip = Clip(c.duration);
        AnimationClip::Events events(1);
        events[0].time = 0.0F;
        events[0].functionName = "OnStart";
        clip.SetRuntimeEvents(events);
        AnimationClipPlayable& playable = Playable(&clip);
        playable.PrepareFrame(Frame(1, 0.0, 0.01), nullptr);  // entered
        playable.SetTime(c.previous);
        playable.SetTime(c.time);
        playable.SetStateMachineMessage(c.message);
        dynamic_array<AnimationClipEventInfo> records(kMemTempAlloc);
        playable.PrepareAnimationEvents(c.weight, records);
        ASSERT_EQ(c.recorded ? 1u : 0u, records.size()) << c.what;
        if (!c.recorded)
            continue;
        EXPECT_EQ(&clip, records[0].m_Clip) << c.what;
        EXPECT_EQ(clip.GetInstanceID(), records[0].m_ClipInstanceID) << c.what;
        EXPECT_NEAR(c.expectTime, records[0].m_Time, 1e-7) << c.what;
        EXPECT_NEAR(c.expectPrevious, records[0].m_PreviousTime, 1e-7) << c.what;
        EXPECT_FLOAT_EQ(c.weight, records[0].m_Weight) << c.what;
    }
    // A clip whose time never moved has not entered: no record.
    AnimationClip& clip = Clip();
    AnimationClip::Events events(1);
    clip.SetRuntimeEvents(events);
    AnimationClipPlayable& idle = Playable(&clip);
    dynamic_array<AnimationClipEventInfo> records(kMemTempAlloc);
    idle.PrepareAnimationEvents(1.0F, records);
    EXPECT_TRUE(records.empty());
}

namespace
{
    std::vector<float> s_ClipFired;
    bool RecordClipFiring(AnimationEvent& event, Korvi::Component&, AnimationState*, AnimatorStateInfo*, AnimatorClipInfo*)
    {
        s_ClipFired.push_back(event.time);
        return true;
    }
    // The playable's one event record spans previous to time, and firing it
    // (backwards when its speed is negative) fires these event times.
    void ExpectOneRecordFiring(AnimationClipPlayable& playable, AnimationClip& clip, GameObject& holder, float previous, float time,
                               const std::vector<float>& fired)
    {
        dynamic_array<AnimationClipEventInfo> records(kMemTempAlloc);
        playable.PrepareAnimationEvents(1.0F, records);
        ASSERT_EQ(1u, records.size());
        EXPECT_NEAR(previous, records[0].m_PreviousTime, 1e-5F);
        EXPECT_NEAR(time, records[0].m_Time, 1e-5F);
        s_ClipFired.clear();
        clip.FireAnimationEvents(records[0].m_PreviousTime, records[0].m_Time, holder.GetComponentAtIndex(0), nullptr, nullptr,
                                 records[0].m_Speed < 0.0F);
        EXPECT_EQ(fired, s_ClipFired);
    }
}

TEST_F(AnimationClipPlayableTest, ALoopPlayedBackwardsFiresItsEventsOnceInEveryCycleBelowZero)
{
    // A speed parameter below 0 runs a state's time down, here from 0.5 by
    // a quarter a frame; the clip (1 s, events at 0.1 and 0.8) is not
    // mirrored. Each frame's record walks down from the previous clip time,
    // past the loop start into the cycle below (-0.25, not 0.75, after 0),
    // and every cycle fires 0.1 and then 0.8 once, the first one below 0 too.
    const struct { float time, previous, current; std::vector<float> fired; } frames[] = {
        {0.25F, 0.5F, 0.25F, {}},        {0.0F, 0.25F, 0.0F, {0.1F}},     {-0.25F, 0.0F, -0.25F, {0.8F}},
        {-0.5F, 0.75F, 0.5F, {}},        {-0.75F, 0.5F, 0.25F, {}},       {-1.0F, 0.25F, 0.0F, {0.1F}},
        {-1.25F, 1.0F, 0.75F, {0.8F}},   {-1.5F, 0.75F, 0.5F, {}},        {-2.0F, 0.5F, 0.0F, {0.1F}},
        {-2.25F, 1.0F, 0.75F, {0.8F}},
    };
    GameObject& holder = CreateGameObject("Holder", "Transform", nullptr);
    SetFireEventFunctionForTests(&RecordClipFiring);
    AnimationClip& clip = LoopWithTwoEvents();
    AnimationClipPlayable& playable = Playable(&clip);
    playable.PrepareFrame(Frame(1, 0.0, 0.01), nullptr);  // entered
    playable.GetClipFields()->m_SpeedModifier = -1.0F;
    playable.SetTime(0.5);
    for (const auto& f : frames)
    {
        playable.SetTime(f.time);
        SCOPED_TRACE(f.time);
        ExpectOneRecordFiring(playable, clip, holder, f.previous, f.current, f.fired);
        EXPECT_LT(playable.GetStateInfo().m_Speed * playable.GetStateInfo().m_SpeedMultiplier, 0.0F);
    }
    SetFireEventFunctionForTests(nullptr);
    DestroyObjectHighLevel(&holder, true);
}

TEST_F(AnimationClipPlayableTest, ALoopingClipsEventRecordCrossesTheLoopInTheDirectionTheClipPlays)
{
    // A state's time runs forward by its speed's size; a negative speed
    // mirrors the clip time. From 0.7 to 1.2 a clip of speed -1 plays from
    // 0.3 down over its start to 0.8 of the cycle before: the record spans
    // 0.3 down to -0.2, and 0.1 and then 0.8 fire. At speed 1 it plays from
    // 0.7 up over its end to 0.2: 0.7 to 1.2, and 0.8 and then 0.1 fire.
    const struct { float speed; float previous, time; std::vector<float> fired; } cases[] = {
        {-1.0F, 0.3F, -0.2F, {0.1F, 0.8F}},
        {1.0F, 0.7F, 1.2F, {0.8F, 0.1F}},
    };
    GameObject& holder = CreateGameObject("Holder", "Transform", nullptr);
    SetFireEventFunctionForTests(&RecordClipFiring);
    for (const auto& c : cases)
    {
        AnimationClip& clip = LoopWithTwoEvents();
        AnimationClipPlayable& playable = Playable(&clip);
        playable.PrepareFrame(Frame(1, 0.0, 0.01), nullptr);  // entered
        playable.SetSpeed(c.speed);
        playable.SetTime(0.7);
        playable.SetTime(1.2);
        SCOPED_TRACE(c.speed);
        ExpectOneRecordFiring(playable, clip, holder, c.previous, c.time, c.fired);
    }
    SetFireEventFunctionForTests(nullptr);
    DestroyObjectHighLevel(&holder, true);
}
