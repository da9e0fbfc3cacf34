// The animation playable tree's base: walks that step through other
// playables to the next animation node, the evaluation frame (defaults
// into unwritten values, motion velocities back from displacements, zero
// for a zero delta), the rebuild flag of connections, and recursive
// destruction, children before parents, through the owner's allocator.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimationLayerMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/Animation/Director/AnimationPosePlayable.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

using namespace anivora;
using namespace anivora::animation;

namespace
{
    std::vector<std::string>& Events()
    {
        // One log shared by the probe nodes of all graphs in a test, so it records their relative
        // order. The fixture empties it before each test.
        static std::vector<std::string> s_Events;
        return s_Events;
    }

    // Writes its float value 0 as its number when evaluated, and logs.
    class ProbeNode : public AnimationPlayable
    {
    public:
        // A value of 0 makes the node silent: it logs its evaluation but writes nothing.
        explicit ProbeNode(const std::string& name, float value = 0.0F) : m_Name(name), m_Value(value) {}
        ~ProbeNode() override { Events().push_back("destroy:" + m_Name); }
        void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                              AnimationPlayableEvaluationOutput& output) override
        {
            // Logged before the children are reached, so the log lists a parent ahead of its
            // descendants.
            Events().push_back("process:" + m_Name);
            // The value is tested first, so a silent node never touches m_NodeState and can be
            // evaluated with an output that has none.
            if (m_Value != 0.0F && output.m_NodeState->m_Values->m_FloatCount > 0)
            {
                output.m_NodeState->m_Values->m_FloatValues[0] = m_Value;
                // Unless the value is marked, the end of the evaluation would replace it with the
                // default.
                output.m_NodeState->m_ValuesMask->m_FloatValues[0] = true;
            }
            // Children run after this node's own write, so a child that writes value 0 into the
            // same output replaces it.
            AnimationPlayable::ProcessAnimation(constant, input, output);
        }
        std::string m_Name;
        float m_Value;
    };

    template<class T, class... Args>
    T* Make(memory::Allocator& allocator, Args&&... args)
    {
        // Placement new into the allocator's memory: such a node has to go back through Destroy or
        // DestroyRecursive with that same allocator, never through delete. Arguments are passed on
        // as lvalues.
        return new (allocator.Allocate(sizeof(T), alignof(T))) T(args...);
    }

    struct AnimationPlayableTree : ::testing::Test
    {
        // Counts live allocations; a test that expects live to be 0 at its end checks that nothing
        // it made was left behind or freed elsewhere.
        test::CountingAllocator allocator;
        void SetUp() override
        {
            // The director manager is reset both before and after a test, so state left by one
            // cannot reach the next.
            ResetDirectorManagerForTests();
            Events().clear();
        }
        void TearDown() override { ResetDirectorManagerForTests(); }
    };
}

TEST_F(AnimationPlayableTree, AnimationPlayableWalksStepThroughOtherPlayablesToTheNextAnimationNode)
{
    // The probes are made through the allocator because DestroyRecursive frees them; the recording
    // playables live on the stack and must not be reached by it.
    ProbeNode* root = Make<ProbeNode>(allocator, "root");
    ProbeNode* leaf = Make<ProbeNode>(allocator, "leaf");
    RecordingPlayable other("other");
    RecordingPlayable otherAgain("other2");
    RecordingPlayable deadEnd("dead");
    // root <- other <- other2 <- leaf, and root <- dead <- (nothing).
    ASSERT_TRUE(Playable::Connect(&otherAgain, &other, -1, -1));
    ASSERT_TRUE(Playable::Connect(leaf, &otherAgain, -1, -1));
    // A port of -1 takes the next new input: other lands on port 0 and deadEnd on port 1.
    ASSERT_TRUE(Playable::Connect(&other, root, -1, -1));
    ASSERT_TRUE(Playable::Connect(&deadEnd, root, -1, -1));
    // Port 0 is reached through two other playables, port 1 ends in one without inputs, and ports
    // 2 and -1 lie outside the range on either side.
    EXPECT_EQ(leaf, root->GetNextCompatibleDescendant(0));
    EXPECT_EQ(nullptr, root->GetNextCompatibleDescendant(1));
    EXPECT_EQ(nullptr, root->GetNextCompatibleDescendant(2));
    EXPECT_EQ(nullptr, root->GetNextCompatibleDescendant(-1));
    EXPECT_EQ(kDirectorPlayerTypeAnimation, root->GetPlayerType());
    EXPECT_STREQ("AnimationPlayable", leaf->GetPlayableClassName());

    AnimationPlayableEvaluationConstant constant;
    AnimationPlayableEvaluationInput input;
    // The output has no node state. That works here because both probes have value 0 and so write
    // nothing.
    AnimationPlayableEvaluationOutput output;
    root->ProcessAnimation(constant, input, output);
    EXPECT_EQ((std::vector<std::string>{"process:root", "process:leaf"}), Events());

    // A plain connection asks for a binding rebuild; the no-topology-change
    // forms and the pre-process clear it.
    EXPECT_TRUE(root->NeedsBindingRebuild());
    EXPECT_TRUE(root->ComputeNeedsBindingRebuilded());
    // The base passes the node state on without reading it, so null is enough for this tree.
    root->PreProcessAnimation(constant, nullptr);
    EXPECT_FALSE(root->ComputeNeedsBindingRebuilded());
    ProbeNode* second = Make<ProbeNode>(allocator, "second");
    // second becomes port 2. The connection itself raises root's flag, so the check below shows
    // that it was lowered again afterwards.
    EXPECT_TRUE(AnimationPlayable::ConnectNoTopologyChange(second, root, -1, -1));
    EXPECT_FALSE(root->NeedsBindingRebuild());
    // A newly connected input starts at weight 1 without being asked.
    EXPECT_EQ(1.0F, root->GetInputWeight(2));

    root->AnimationPlayableAllocateRecursive(constant);
    // leaf sits behind two other playables, so its flag shows that the allocation walk steps
    // through them too.
    EXPECT_TRUE(leaf->IsAllocated() && second->IsAllocated());

    Events().clear();
    // The other playables are transparent: they are not destroyed here.
    AnimationPlayable::DisconnectNoTopologyChange(root, 1);
    root->DestroyRecursive(allocator);
    // Children are destroyed in port order, then the parent. Port 1 was cut just before, and it
    // led to no animation node anyway.
    EXPECT_EQ((std::vector<std::string>{"destroy:leaf", "destroy:second", "destroy:root"}), Events());
    EXPECT_EQ(0, allocator.live);
}

TEST_F(AnimationPlayableTree, AnimationPlayableEvaluationFillsDefaultsAndTurnsDisplacementsIntoVelocities)
{
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 2, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    // The two defaults differ, so a value filled from the wrong index would show.
    defaults->m_FloatValues[0] = 7.0F;
    defaults->m_FloatValues[1] = 8.0F;
    AnimationNodeState* state = CreateAnimationNodeState(*layout, true, false, true, allocator);
    ASSERT_NE(nullptr, state);
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    constant.m_DefaultValues = defaults;
    // Root motion alone, without a human avatar, is enough to have the motion cleared at the start
    // and converted at the end.
    constant.m_HasRootMotion = true;
    AvatarInput avatar;
    AnimationPlayableEvaluationInput input;
    input.m_AvatarInput = &avatar;
    AnimationPlayableEvaluationOutput output;
    output.m_NodeState = state;

    struct Case
    {
        const char* what;
        bool withNode;  // a node writes value 0 = 3 and moves (1, 2, 3) per frame
        float delta;
        bool linearBlending;
        float value0, velocityX;
    };
    // The node's x displacement is 1. Over 0.5 it becomes 1 / 0.5 = 2, with linear blending it
    // stays 1, and with a zero delta it becomes 0.
    const Case cases[] = {
        {"an empty graph gives the defaults", false, 0.5F, false, 7.0F, 0.0F},
        {"a displacement becomes a velocity", true, 0.5F, false, 3.0F, 2.0F},
        {"velocities blended as velocities stay", true, 0.5F, true, 3.0F, 1.0F},
        {"a zero delta gives zero velocities", true, 0.0F, false, 3.0F, 0.0F},
    };
    for (const Case& c : cases)
    {
        // The graph counts as empty when its single probe has value 0 and so leaves the mask
        // alone.
        ProbeNode* root = Make<ProbeNode>(allocator, "root", c.withNode ? 3.0F : 0.0F);
        avatar.m_DeltaTime = c.delta;
        avatar.m_LinearVelocityBlending = c.linearBlending;
        // -1 is neither a default nor a written value, so one that nobody filled in would show.
        state->m_Values->m_FloatValues[0] = -1.0F;
        state->m_Values->m_FloatValues[1] = -1.0F;
        AnimationPlayableEvaluateBegin(constant, input, output);
        root->ProcessAnimation(constant, input, output);
        // The test plays the part of a node that moves. It has to write after the begin call,
        // which clears the motion, and before the end call, which converts it.
        if (c.withNode)
        {
            // The fourth lane holds a 9 that the checks leave out; the first three carry the
            // motion.
            state->m_MotionOutput->m_Velocity = math::float4(1.0F, 2.0F, 3.0F, 9.0F);
            state->m_MotionOutput->m_AngularVelocity = math::float4(0.5F, 0.0F, 0.0F, 9.0F);
        }
        AnimationPlayableEvaluateEnd(constant, input, output);
        EXPECT_EQ(c.value0, state->m_Values->m_FloatValues[0]) << c.what;
        // No row writes value 1, so it takes its default of 8 whether or not value 0 was written.
        EXPECT_EQ(8.0F, state->m_Values->m_FloatValues[1]) << c.what;
        // The mask is left inverted: it marks the values that took defaults.
        EXPECT_EQ(!c.withNode, state->m_ValuesMask->m_FloatValues[0]) << c.what;
        EXPECT_TRUE(state->m_ValuesMask->m_FloatValues[1]) << c.what;
        EXPECT_EQ(c.velocityX, state->m_MotionOutput->m_Velocity[0]) << c.what;
        // The delta is copied into the motion even when the velocities are left as they are.
        EXPECT_EQ(c.delta, state->m_MotionOutput->m_DeltaTime) << c.what;
        if (c.delta == 0.0F)
        {
            // All three lanes are checked, y and z included, because a division by the zero delta
            // would give infinities for displacements 2 and 3.
            for (int lane = 0; lane < 3; lane++)
            {
                EXPECT_EQ(0.0F, state->m_MotionOutput->m_Velocity[lane]) << c.what;
                EXPECT_EQ(0.0F, state->m_MotionOutput->m_AngularVelocity[lane]) << c.what;
            }
        }
        root->DestroyRecursive(allocator);
    }
    // The state and the defaults were made from the layout, so the layout is destroyed last.
    DestroyAnimationNodeState(state, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST_F(AnimationPlayableTree, AMixerPassesOneFullInputThroughAndBlendsEverythingElseWithTheDefaults)
{
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 1, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    // The default differs from both inputs' values, so its share in a blend can be seen.
    defaults->m_FloatValues[0] = 7.0F;
    AnimationNodeState* state = CreateAnimationNodeState(*layout, false, false, true, allocator);
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    constant.m_DefaultValues = defaults;
    AnimationPlayableEvaluationInput input;
    AnimationPlayableEvaluationOutput output;
    output.m_NodeState = state;

    struct Case
    {
        const char* what;
        float weightA, weightB;  // A writes 3, B writes 100
        float expected;
        bool written;
    };
    // A total weight below 1 is filled up with the default: 0.999 * 3 + 0.001 * 7 = 3.004. Two
    // halves give 1.5 + 50 = 51.5. With nothing active the output keeps its earlier -1.
    const Case cases[] = {
        {"weight 1 passes through", 1.0F, 0.0F, 3.0F, true},
        {"weight 0.999 blends with the defaults", 0.999F, 0.0F, 0.999F * 3.0F + 0.001F * 7.0F, true},
        {"two inputs blend", 0.5F, 0.5F, 51.5F, true},
        {"no active input writes nothing", 0.0F, 0.0F, -1.0F, false},
    };
    for (const Case& c : cases)
    {
        AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(allocator);
        ProbeNode* a = Make<ProbeNode>(allocator, "a", 3.0F);
        ProbeNode* b = Make<ProbeNode>(allocator, "b", 100.0F);
        AnimationPlayable::ConnectNoTopologyChange(a, mixer, -1, -1);
        AnimationPlayable::ConnectNoTopologyChange(b, mixer, -1, -1);
        // Both inputs start at weight 1 from the connection, so both are set for each row.
        mixer->SetInputWeight(0, c.weightA);
        mixer->SetInputWeight(1, c.weightB);
        mixer->SetInputWeight(1, -2.0F);  // refused: stays as set
        Events().clear();
        // A value no input or default has, with an empty mask: the last row shows that a mixer
        // without active inputs leaves both as they were.
        state->m_Values->m_FloatValues[0] = -1.0F;
        SetValueMask(state->m_ValuesMask, false);
        // No allocation walk comes first; the mixer makes its scratch during the first blend that
        // needs it.
        mixer->ProcessAnimation(constant, input, output);
        EXPECT_NEAR(c.expected, state->m_Values->m_FloatValues[0], 1e-5F) << c.what;
        EXPECT_EQ(c.written, state->m_ValuesMask->m_FloatValues[0]) << c.what;
        // An input of weight 0 is never evaluated.
        const bool evaluatedB = std::find(Events().begin(), Events().end(), "process:b") != Events().end();
        EXPECT_EQ(c.weightB > 0.0F, evaluatedB) << c.what;
        mixer->DestroyRecursive(allocator);
    }
    DestroyAnimationNodeState(state, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST_F(AnimationPlayableTree, APosePlayableReplaysTheStateItCapturedOnRequestOnly)
{
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 1, allocator);
    // previous stands for the pose handed to the pre-process, out for what the evaluation writes.
    // Keeping them apart shows that the pose goes through the playable's own storage.
    AnimationNodeState* previous = CreateAnimationNodeState(*layout, false, false, true, allocator);
    AnimationNodeState* out = CreateAnimationNodeState(*layout, false, false, true, allocator);
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    AnimationPlayableEvaluationInput input;
    AnimationPlayableEvaluationOutput output;
    output.m_NodeState = out;
    AnimationPosePlayable* pose = Make<AnimationPosePlayable>(allocator);
    // Gives the playable its storage; the deallocation near the end takes it away again.
    pose->AnimationPlayableAllocateRecursive(constant);

    previous->m_Values->m_FloatValues[0] = 4.0F;
    // The mask is captured along with the values, which is why the replay is later expected to
    // mark this value.
    previous->m_ValuesMask->m_FloatValues[0] = true;
    pose->PreProcessAnimation(constant, previous);  // no request: nothing captured
    pose->ProcessAnimation(constant, input, output);
    // Without a capture the evaluation gives 0 and marks nothing, although previous already holds
    // 4.
    EXPECT_EQ(0.0F, out->m_Values->m_FloatValues[0]);
    EXPECT_FALSE(out->m_ValuesMask->m_FloatValues[0]);

    pose->RequestCapture();
    pose->PreProcessAnimation(constant, previous);
    // A request serves one pre-process and is then used up, so the next frame does not capture by
    // accident.
    EXPECT_FALSE(pose->IsCaptureRequested());
    previous->m_Values->m_FloatValues[0] = 5.0F;  // later frames do not reach the stored pose
    pose->PreProcessAnimation(constant, previous);
    pose->ProcessAnimation(constant, input, output);
    // Still the captured 4: the pre-process that saw 5 had no request to act on.
    EXPECT_EQ(4.0F, out->m_Values->m_FloatValues[0]);
    EXPECT_TRUE(out->m_ValuesMask->m_FloatValues[0]);

    // Deallocated and allocated again, the stored pose starts over.
    pose->DeallocateResourcesRecursive();
    EXPECT_FALSE(pose->IsAllocated());
    pose->AnimationPlayableAllocateRecursive(constant);
    pose->ProcessAnimation(constant, input, output);
    // The 4 captured earlier went with the old storage, and allocating again does not bring it
    // back.
    EXPECT_EQ(0.0F, out->m_Values->m_FloatValues[0]);
    pose->DestroyRecursive(allocator);
    DestroyAnimationNodeState(out, allocator);
    DestroyAnimationNodeState(previous, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST_F(AnimationPlayableTree, ALayerMixerStacksOverrideLayersSkipsWeightZeroAndMasksOneLayer)
{
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 2, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    defaults->m_FloatValues[0] = 7.0F;
    defaults->m_FloatValues[1] = 8.0F;
    // A new mask starts with nothing set, so marking index 0 restricts a layer to the first value.
    ValueArrayMask* onlyFirst = CreateValueArrayMask(layout, allocator);
    onlyFirst->m_FloatValues[0] = true;
    AnimationNodeState* out = CreateAnimationNodeState(*layout, false, false, true, allocator);
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    constant.m_DefaultValues = defaults;
    AnimationPlayableEvaluationInput input;
    AnimationPlayableEvaluationOutput output;
    output.m_NodeState = out;

    {
        AnimationLayerMixerPlayable* mixer = Make<AnimationLayerMixerPlayable>(allocator);
        ProbeNode* base = Make<ProbeNode>(allocator, "base", 3.0F);
        ProbeNode* top = Make<ProbeNode>(allocator, "top", 100.0F);
        AnimationPlayable::ConnectNoTopologyChange(base, mixer, -1, -1);
        AnimationPlayable::ConnectNoTopologyChange(top, mixer, -1, -1);
        // Each connected input has its layer parameters; an index past the last input gives null.
        ASSERT_NE(nullptr, mixer->GetParameters(1));
        EXPECT_EQ(nullptr, mixer->GetParameters(2));
        mixer->SetInputWeight(1, 0.0F);
        // The stored node states are made by this walk, one per layer, so it has to come before
        // they are looked at.
        mixer->AnimationPlayableAllocateRecursive(constant);
        ASSERT_EQ(2u, mixer->GetMemory().nodeStates.size());
        // Stored states start from the defaults.
        EXPECT_EQ(7.0F, mixer->GetMemory().nodeStates[1]->m_Values->m_FloatValues[0]);

        Events().clear();
        mixer->ProcessAnimation(constant, input, output);
        EXPECT_EQ(3.0F, out->m_Values->m_FloatValues[0]);
        EXPECT_TRUE(out->m_ValuesMask->m_FloatValues[0]);
        EXPECT_FALSE(out->m_ValuesMask->m_FloatValues[1]);  // no layer wrote it
        // The top layer has weight 0 and is not evaluated at all, so its probe leaves no trace in
        // the log.
        EXPECT_EQ((std::vector<std::string>{"process:base"}), Events());
        EXPECT_EQ(7.0F, mixer->GetMemory().nodeStates[1]->m_Values->m_FloatValues[0]);  // untouched

        mixer->SetInputWeight(1, 0.5F);
        mixer->ProcessAnimation(constant, input, output);
        // The top layer moves the base halfway towards its own value: 3 + 0.5 * (100 - 3) = 51.5.
        EXPECT_NEAR(51.5F, out->m_Values->m_FloatValues[0], 1e-5F);
        // Masked off, the top layer does not count for the value.
        mixer->GetParameters(1)->valueMask = CreateValueArrayMask(layout, allocator);
        // The new mask allows no value, so the base's 3 comes through although the top layer still
        // has weight 0.5.
        mixer->ProcessAnimation(constant, input, output);
        EXPECT_EQ(3.0F, out->m_Values->m_FloatValues[0]);
        // The mixer does not free its layer masks, so the pointer is saved before the mixer and
        // its parameters are gone. The cast is needed because the parameters hold it as const.
        ValueArrayMask* none = const_cast<ValueArrayMask*>(mixer->GetParameters(1)->valueMask);
        mixer->DestroyRecursive(allocator);
        DestroyValueArrayMask(none, allocator);
    }
    {
        // One layer: full strength whatever its weight, restricted by its mask.
        AnimationLayerMixerPlayable* mixer = Make<AnimationLayerMixerPlayable>(allocator);
        ProbeNode* only = Make<ProbeNode>(allocator, "only", 3.0F);
        AnimationPlayable::ConnectNoTopologyChange(only, mixer, -1, -1);
        // If the weight counted for a single layer, the result would lie between the default 7 and
        // the layer's 3; the check expects exactly 3.
        mixer->SetInputWeight(0, 0.2F);
        mixer->GetParameters(0)->valueMask = onlyFirst;
        mixer->AnimationPlayableAllocateRecursive(constant);
        // Everything is marked beforehand, so the false expected at index 1 has to come from the
        // mixer clearing it.
        SetValueMask(out->m_ValuesMask, true);
        mixer->ProcessAnimation(constant, input, output);
        EXPECT_EQ(3.0F, out->m_Values->m_FloatValues[0]);
        EXPECT_TRUE(out->m_ValuesMask->m_FloatValues[0]);
        EXPECT_FALSE(out->m_ValuesMask->m_FloatValues[1]);
        EXPECT_EQ(3.0F, mixer->GetMemory().nodeStates[0]->m_Values->m_FloatValues[0]);  // kept for the next frame
        mixer->DestroyRecursive(allocator);
    }
    DestroyAnimationNodeState(out, allocator);
    // Shared by address with the mixer above, so it is destroyed after that mixer is gone.
    DestroyValueArrayMask(onlyFirst, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}

namespace
{
    // Writes the given human pose (and nothing else) when evaluated.
    class PoseNode : public AnimationPlayable
    {
    public:
        explicit PoseNode(const human::HumanPose& pose) : m_Pose(pose) {}
        void ProcessAnimation(const AnimationPlayableEvaluationConstant&, const AnimationPlayableEvaluationInput&,
                              AnimationPlayableEvaluationOutput& output) override
        {
            // The pose pointer is null for a state made without human data, and the node then does
            // nothing.
            if (output.m_NodeState->m_HumanPose != nullptr)
                *output.m_NodeState->m_HumanPose = m_Pose;
        }
        human::HumanPose m_Pose;
    };
}

// A hand the avatar does not have takes nothing from the layers, whatever
// the layer's mask says; the hand it has blends as the mask asks.
TEST_F(AnimationPlayableTree, AnimationPlayableLayerMixerClearsTheHandBitsOfHandsTheAvatarLacks)
{
    test::HumanAvatar humanoid;
    // A reference into the avatar the constant points to, so the hand flags changed per case are
    // seen by the evaluation.
    human::Human& human = *humanoid.avatar->m_Human;
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 1, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    constant.m_DefaultValues = defaults;
    constant.m_AvatarConstant = humanoid.avatar;
    constant.m_IsHuman = true;
    // Both layers write this same pose, so a hand that is blended keeps the pose's value whatever
    // the weights are.
    const human::HumanPose bent = test::BentPose();
    struct Case
    {
        bool left, right;  // the avatar's hands
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const Case& c : cases)
    {
        human.m_HasLeftHand = c.left;
        human.m_HasRightHand = c.right;
        // The mixer and its nodes are locals here, so they are unlinked by hand at the end of the
        // loop and DestroyRecursive must not be used on them.
        AnimationLayerMixerPlayable layers;
        layers.SetKeepNodeStates(false);
        PoseNode first(bent), second(bent);
        AnimationPlayable::ConnectNoTopologyChange(&first, &layers, -1, -1);
        AnimationPlayable::ConnectNoTopologyChange(&second, &layers, -1, -1);
        AnimationNodeState* out = CreateAnimationNodeState(*layout, true, true, true, allocator);
        AnimationPlayableEvaluationInput input;
        // The mask asks for the full body, hands included, so a hand left at 0 is due to the
        // avatar and not to the mask.
        input.m_HumanPoseMask = human::FullBodyMask();
        AnimationPlayableEvaluationOutput output;
        output.m_NodeState = out;
        layers.ProcessAnimation(constant, input, output);
        const int finger = 3;  // a DoF BentPose sets in both hands
        // If the pose held 0 here, the checks for a missing hand would pass without proving
        // anything.
        ASSERT_NE(0.0F, bent.m_LeftHandPose.m_DoFArray[finger]);
        ASSERT_NE(0.0F, bent.m_RightHandPose.m_DoFArray[finger]);
        EXPECT_NEAR(c.left ? bent.m_LeftHandPose.m_DoFArray[finger] : 0.0F, out->m_HumanPose->m_LeftHandPose.m_DoFArray[finger], 1e-5)
            << c.left << c.right;
        EXPECT_NEAR(c.right ? bent.m_RightHandPose.m_DoFArray[finger] : 0.0F, out->m_HumanPose->m_RightHandPose.m_DoFArray[finger], 1e-5)
            << c.left << c.right;
        EXPECT_NEAR(bent.m_DoFArray[5], out->m_HumanPose->m_DoFArray[5], 1e-5) << "the body blends either way";
        // Unlinked from the last port down while all three objects still exist; the locals are
        // then destroyed in reverse order of declaration.
        Playable::Disconnect(&layers, 1);
        Playable::Disconnect(&layers, 0);
        DestroyAnimationNodeState(out, allocator);
    }
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
}

// A mixer answers the state machine's per-frame loops from its own ports:
// the messages, the answer and the weights are those of the loops the
// graph-node side runs with one call per input and question, over ports
// holding clip playables, a pose playable, an empty port, a clip behind
// another kind of playable and a nested mixer, for a table of weights and
// every message.
TEST_F(AnimationPlayableTree, AMixersStateMachineLoopsGiveWhatTheOneCallPerInputLoopsGive)
{
    using anivora::statemachine::AnimationGraphNode;
    // The ports become: 0 and 1 clips, 2 the pose, 3 empty, 4 a clip behind another playable, 5
    // the nested mixer.
    AnimationMixerPlayable* mixer = Make<AnimationMixerPlayable>(allocator);
    AnimationClipPlayable* clips[3] = {Make<AnimationClipPlayable>(allocator), Make<AnimationClipPlayable>(allocator),
                                       Make<AnimationClipPlayable>(allocator)};
    AnimationPosePlayable* pose = Make<AnimationPosePlayable>(allocator);
    AnimationMixerPlayable* nested = Make<AnimationMixerPlayable>(allocator);
    RecordingPlayable between("between");
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(clips[0], mixer, -1, -1));
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(clips[1], mixer, -1, -1));
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(pose, mixer, -1, -1));
    // A null source still adds a port, so the weight of a port with nothing behind it can be
    // tested.
    ASSERT_TRUE(Playable::Connect(nullptr, mixer, -1, -1));  // an empty port
    ASSERT_TRUE(Playable::Connect(clips[2], &between, -1, -1));
    ASSERT_TRUE(Playable::Connect(&between, mixer, -1, -1));
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(nested, mixer, -1, -1));
    // Six ports are more than the four a mixer holds, so the first sweep has the mixer read its
    // ports directly.
    ASSERT_EQ(6, mixer->Playable::GetInputCount());

    // The rows include all zeros, weights above 1, a positive weight as small as 1e-38, and rows
    // where the single weighted port is the empty one, the nested mixer or the clip behind another
    // playable.
    const float rows[][6] = {
        {1.0F, 0.0F, 0.0F, 1.0F, 0.5F, 0.0F}, {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}, {0.25F, 0.75F, 1.0F, 0.0F, 0.0F, 2.0F},
        {0.0F, 1e-38F, 0.0F, 0.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 0.0F, 3.0F, 0.0F, 0.0F}, {0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.5F},
        {0.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F},
    };
    const uint32_t messages[] = {anivora::statemachine::kStateMachineMessageNone, 25u, 28u, 26u};
    // A marker outside the messages in the table, so a clip that got no message differs from one
    // that got any of them.
    const uint32_t kUnset = 0xDEADu;
    auto weights = [&] {
        std::vector<float> w;
        for (int i = 0; i < mixer->Playable::GetInputCount(); i++)
            w.push_back(mixer->Playable::GetInputWeight(i));
        return w;
    };
    // A row has six weights; in the four-port sweep its last two name ports the mixer does not
    // have.
    auto setWeights = [&](const float* row) {
        for (int i = 0; i < 6; i++)
            mixer->Playable::SetInputWeight(i, row[i]);
    };
    // The one-call-per-input loops find each input through the ports; the
    // mixer's own answer from the nodes it holds (up to four ports) or the ports.
    auto sweep = [&] {
    for (const float* row : rows)
        for (uint32_t message : messages)
        {
            SCOPED_TRACE(testing::Message() << mixer->Playable::GetInputCount() << " ports, message " << message << ", weights " << row[0]
                                            << " " << row[1] << " " << row[2] << " " << row[3] << " " << row[4] << " " << row[5]);
            setWeights(row);
            uint32_t expected[3];
            // Both rounds start from the marker. Otherwise a message left by the first would hide
            // a clip the mixer's own loop missed.
            for (AnimationClipPlayable* clip : clips)
                clip->GetClipFields()->m_Message = kUnset;
            // Switches the holding off for all mixers, since the flag is static, so the reference
            // loop looks up its inputs through the ports.
            AnimationMixerPlayable::HoldInputNodesForTests(false);
            // The qualified name bypasses the mixer's override and runs the graph-node base's
            // loop, which serves as the reference.
            mixer->AnimationGraphNode::SetMessageOnInputs(message);
            AnimationMixerPlayable::HoldInputNodesForTests(true);
            for (int c = 0; c < 3; c++)
                expected[c] = clips[c]->GetClipFields()->m_Message;
            for (AnimationClipPlayable* clip : clips)
                clip->GetClipFields()->m_Message = kUnset;
            mixer->SetMessageOnInputs(message);
            for (int c = 0; c < 3; c++)
                EXPECT_EQ(expected[c], clips[c]->GetClipFields()->m_Message) << "clip " << c;

            EXPECT_EQ(mixer->AnimationGraphNode::HasWeightedInput(), mixer->HasWeightedInput());

            mixer->AnimationGraphNode::ClearInputWeights();
            const std::vector<float> cleared = weights();
            // The reference call has just changed the weights, so the row is set again to give the
            // mixer's own version the same start.
            setWeights(row);
            mixer->ClearInputWeights();
            EXPECT_EQ(cleared, weights());
            for (int i = 0; i < mixer->Playable::GetInputCount(); i++)
            {
                // Asked once through the ports and once with holding allowed. The pointers must
                // agree for empty ports too, where both sides have to give the same answer.
                AnimationMixerPlayable::HoldInputNodesForTests(false);
                AnimationGraphNode* expectedInput = mixer->GetInput(i);
                AnimationMixerPlayable::HoldInputNodesForTests(true);
                EXPECT_EQ(expectedInput, mixer->GetInput(i)) << "port " << i;
            }
        }
    };
    sweep();
    // The rows reach both answers and every message rule.
    setWeights(rows[1]);
    // Row 1 is all zeros, so this is the false answer; row 4 below has its single weight on the
    // empty port.
    EXPECT_FALSE(mixer->HasWeightedInput());
    setWeights(rows[4]);
    EXPECT_TRUE(mixer->HasWeightedInput()) << "an empty port's weight counts";

    // Four ports: a clip, a pose, an empty port and a clip behind another kind.
    mixer->ClearInputs();
    // The cleared inputs stay alive. clips[2] is still connected to between, so linking between
    // again brings it back.
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(clips[1], mixer, -1, -1));
    ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(pose, mixer, -1, -1));
    ASSERT_TRUE(Playable::Connect(nullptr, mixer, -1, -1));
    ASSERT_TRUE(Playable::Connect(&between, mixer, -1, -1));
    // Four is the most ports a mixer holds nodes for, so this sweep takes the held path that the
    // six-port one could not.
    ASSERT_EQ(4, mixer->Playable::GetInputCount());
    sweep();

    // Cuts off between and clips[2] behind it, which the recursive destruction would otherwise
    // reach and free ahead of the separate call below.
    AnimationPlayable::DisconnectNoTopologyChange(mixer, 3);
    mixer->DestroyRecursive(allocator);
    // clips[0] and nested lost their parent when the inputs were cleared, so the mixer's
    // destruction did not reach them.
    clips[0]->DestroyRecursive(allocator);
    nested->DestroyRecursive(allocator);
    clips[2]->DestroyRecursive(allocator);
    EXPECT_EQ(0, allocator.live);
}

namespace
{
    // Writes the floats its pattern names (base + an eighth of the index)
    // and logs its evaluations and the weights its events are asked at.
    class ValueNode : public AnimationPlayable
    {
    public:
        // Bit i of the pattern writes float i. Base 3 with pattern 0x0F gives 3, 3.125, 3.25 and
        // 3.375 in floats 0 to 3 and leaves the others unmarked.
        ValueNode(const std::string& name, float base, uint32_t pattern) : m_Name(name), m_Base(base), m_Pattern(pattern) {}
        void ProcessAnimation(const AnimationPlayableEvaluationConstant&, const AnimationPlayableEvaluationInput& input,
                              AnimationPlayableEvaluationOutput& output) override
        {
            // The plus sign records an additive evaluation, so a layer evaluated in the wrong mode
            // changes the log.
            Events().push_back("process:" + m_Name + (input.m_Additive ? "+" : ""));
            ValueArray& values = *output.m_NodeState->m_Values;
            ValueArrayMask& mask = *output.m_NodeState->m_ValuesMask;
            // Clears what an earlier node marked in the same state, so the mask afterwards shows
            // this node's pattern alone.
            SetValueMask(&mask, false);
            for (uint32_t i = 0; i < values.m_FloatCount; i++)
                if ((m_Pattern >> i) & 1u)
                {
                    values.m_FloatValues[i] = m_Base + 0.125F * float(i);
                    mask.m_FloatValues[i] = true;
                }
        }
        void PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>&) override
        {
            char bits[32];
            // The hexadecimal form writes the weight exactly, so two weights that differ in their
            // last bit give different log lines.
            std::snprintf(bits, sizeof(bits), "%a", double(weight));
            Events().push_back("events:" + m_Name + ":" + bits);
        }
        std::string m_Name;
        float m_Base;
        uint32_t m_Pattern;
    };

    // A layer mixer over a mixer of four ports (one through another kind of
    // playable, one a nested mixer), a mixer of five ports and a plain node.
    struct HeldWalkGraph
    {
        memory::Allocator* allocator = nullptr;
        AnimationLayerMixerPlayable* layers = nullptr;
        AnimationMixerPlayable* m0 = nullptr;
        AnimationMixerPlayable* m1 = nullptr;
        AnimationMixerPlayable* m2 = nullptr;
        // Owns the other playables, which DestroyRecursive steps through without freeing.
        std::vector<std::unique_ptr<RecordingPlayable> > between;
        // Numbers the nodes in order of creation. Each base is three times that number, so a
        // node's values tell which node wrote them.
        int made = 0;

        ValueNode* Node(const char* name, uint32_t pattern)
        {
            made++;
            return Make<ValueNode>(*allocator, std::string(name), float(made) * 3.0F, pattern);
        }
        void Connect(AnimationPlayable* source, AnimationPlayable* to, int port = -1)
        {
            // A fatal failure leaves just this helper, not the test that called it.
            ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(source, to, -1, port));
        }
        void Build(memory::Allocator& a, const ValueArrayMask* layerMask)
        {
            allocator = &a;
            // Counting starts over, so a rebuilt graph gets the same bases as the first build.
            made = 0;
            layers = Make<AnimationLayerMixerPlayable>(a);
            m0 = Make<AnimationMixerPlayable>(a);
            m1 = Make<AnimationMixerPlayable>(a);
            m2 = Make<AnimationMixerPlayable>(a);
            Connect(Node("a", 0x0Fu), m0);
            Connect(Node("b", 0xF0u), m0);
            between.emplace_back(new RecordingPlayable("between"));
            // c reaches m0 through another kind of playable, so the mixer has to find it as a
            // compatible descendant.
            ASSERT_TRUE(Playable::Connect(Node("c", 0x3Cu), between.back().get(), -1, -1));
            ASSERT_TRUE(Playable::Connect(between.back().get(), m0, -1, -1));
            Connect(m1, m0);
            Connect(Node("d", 0xFFu), m1);
            Connect(Node("e", 0x81u), m1);
            // made is read before Node raises it. f is asked for at 5, so 0x55 shifts to 0xAA and
            // it writes the odd floats; g at 6 gets the even ones, and so on in turn.
            for (const char* name : {"f", "g", "h", "i", "j"})
                Connect(Node(name, 0x55u << (made % 2)), m2);
            // The layers in order are m0, m2 and k. m2 has five inputs, more than a mixer holds,
            // so it reads its ports in both graphs.
            Connect(m0, layers);
            Connect(m2, layers);
            Connect(Node("k", 0xAAu), layers);
            layers->GetParameters(1)->additive = true;
            // The mask is borrowed from the test, which must keep it until the graph is destroyed.
            layers->GetParameters(2)->valueMask = layerMask;
            // These add up to 2.1, so the blend is also compared with a total above 1.
            const float weights[] = {0.5F, 0.25F, 0.75F, 0.5F, 0.1F};
            for (int i = 0; i < 5; i++)
                m2->SetInputWeight(i, weights[i]);
            layers->SetInputWeight(1, 0.5F);
            layers->SetInputWeight(2, 0.25F);
        }
        // Empties the port and destroys what fed it (another kind of
        // playable is stepped through and kept).
        void Drop(AnimationPlayable* owner, int port)
        {
            // Looked up before the port is emptied, since afterwards the node could no longer be
            // found through it.
            AnimationPlayable* input = owner->GetNextCompatibleDescendant(port);
            Playable* at = owner->DisconnectPort(port);
            // Cuts the kept playable from its own input, which is about to be destroyed; otherwise
            // it would go on pointing at freed memory.
            if (at != nullptr && at->GetPlayerType() != kDirectorPlayerTypeAnimation)
                static_cast<Playable*>(at)->DisconnectPort(0);
            if (input != nullptr)
                input->DestroyRecursive(*allocator);
        }
        void Destroy()
        {
            // The layers go first: c is found through the playable in between, which therefore has
            // to outlive the walk.
            layers->DestroyRecursive(*allocator);
            between.clear();
        }
    };
}

// The mixers evaluate and walk their events through the inputs they hold
// since the last connection change; the same graph, changed between frames,
// evaluated through the ports gives the same values, masks, order of
// evaluation and event weights.
TEST_F(AnimationPlayableTree, MixersReadingTheirHeldInputsEvaluateAsTheirPortWalksDo)
{
    // Eight floats, one for each bit of the nodes' patterns.
    ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeFloat, 8, allocator);
    ValueArray* defaults = CreateValueArray(layout, allocator);
    // The defaults run from -1 to -8 while the nodes write positive values, so a default in the
    // wrong place stands out.
    for (uint32_t i = 0; i < 8; i++)
        defaults->m_FloatValues[i] = -1.0F - float(i);
    // Used on the layer of k, whose pattern 0xAA writes floats 1, 3, 5 and 7; the mask lets 1 and
    // 3 through.
    ValueArrayMask* firstHalf = CreateValueArrayMask(layout, allocator);
    for (uint32_t i = 0; i < 4; i++)
        firstHalf->m_FloatValues[i] = true;
    AnimationPlayableEvaluationConstant constant;
    constant.m_ValueLayout = layout;
    constant.m_DefaultValues = defaults;

    using Change = std::function<void(HeldWalkGraph&)>;
    struct Step
    {
        const char* what;
        Change change;
    };
    // Each step works on the graph the one before it left, so their order matters and a new step
    // has to fit the ports that exist by then.
    const Step steps[] = {
        {"unchanged", [](HeldWalkGraph&) {}},
        {"weights set", [](HeldWalkGraph& g) {
             const float w[] = {0.5F, 0.25F, 0.25F, 1.0F};
             for (int i = 0; i < 4; i++)
                 g.m0->SetInputWeight(i, w[i]);
             g.m1->SetInputWeight(1, 0.0F);
             g.layers->SetInputWeight(1, 1.0F);
         }},
        {"inputs swapped", [](HeldWalkGraph& g) { g.m0->SwapInputs(0, 3); }},
        {"one full input", [](HeldWalkGraph& g) {
             for (int i = 0; i < 3; i++)
                 g.m0->SetInputWeight(i, 0.0F);
             // Port 1 of m1 went to 0 two steps earlier, so m1 now has a single input at exactly
             // 1, the case that is evaluated without a blend.
             g.m1->SetInputWeight(0, 1.0F);
         }},
        {"swapped back", [](HeldWalkGraph& g) { g.m0->SwapInputs(3, 0); }},
        {"an input destroyed and another connected", [](HeldWalkGraph& g) {
             // The new node may get the memory just freed, so an equal address does not prove an
             // unchanged input. The connection epoch moves in either case.
             g.Drop(g.m0, 1);
             g.Connect(g.Node("b2", 0x18u), g.m0, 1);
             g.m0->SetInputWeight(1, 0.5F);
         }},
        {"an input destroyed, its port left empty", [](HeldWalkGraph& g) { g.Drop(g.m2, 2); }},
        {"the input behind another kind destroyed", [](HeldWalkGraph& g) {
             g.Drop(g.m0, 2);
             // Port 2 is empty now but has a weight, so both ways of reading must treat a weighted
             // port without a node alike.
             g.m0->SetInputWeight(2, 0.75F);
         }},
        {"more layers than are held", [](HeldWalkGraph& g) {
             for (int i = 0; i < 7; i++)
             {
                 // Brings the layers from three to ten inputs. Each new one writes a single float,
                 // and the first gets weight 0 and so is skipped.
                 g.Connect(g.Node("layer", 1u << i), g.layers);
                 g.layers->SetInputWeight(g.layers->GetInputCount() - 1, 0.125F * float(i));
             }
         }},
        {"a layer destroyed", [](HeldWalkGraph& g) { g.Drop(g.layers, 1); }},
        {"the layers cleared and one connected", [](HeldWalkGraph& g) {
             AnimationPlayable* m0 = g.m0;
             // Drops all layers but m0 on port 0. Clearing the inputs then unlinks m0 without
             // destroying it, and it comes back as the only layer.
             for (int i = g.layers->GetInputCount() - 1; i >= 0; i--)
                 if (i != 0)
                     g.Drop(g.layers, i);
             g.layers->ClearInputs();
             g.Connect(m0, g.layers);
         }},
        {"a second layer again", [](HeldWalkGraph& g) {
             g.Connect(g.Node("again", 0x33u), g.layers);
             g.layers->SetInputWeight(1, 0.5F);
         }},
        {"no input weighted", [](HeldWalkGraph& g) {
             // With all weights at 0 the mixer has nothing to evaluate, so its layer writes no
             // value.
             for (int i = 0; i < g.m0->GetInputCount(); i++)
                 g.m0->SetInputWeight(i, 0.0F);
         }},
        {"the mixer's inputs cleared and new ones connected", [](HeldWalkGraph& g) {
             // This also destroys m1 and the nodes below it, so g.m1 must not be used until the
             // graph has been rebuilt.
             for (int i = g.m0->GetInputCount() - 1; i >= 0; i--)
                 g.Drop(g.m0, i);
             g.m0->ClearInputs();
             g.Connect(g.Node("n0", 0x0Cu), g.m0);
             g.Connect(g.Node("n1", 0xC0u), g.m0);
             g.m0->SetInputWeight(0, 0.5F);
         }},
        {"the graph rebuilt", [&](HeldWalkGraph& g) {
             // Every pointer in the struct is replaced here, m1 among them, which the next step
             // relies on.
             g.Destroy();
             g.Build(allocator, firstHalf);
         }},
        {"a nested mixer's input swapped for a new one", [](HeldWalkGraph& g) {
             // The change is made one level below m0, whose own ports stay as they are; the new
             // node goes into the same port of m1.
             g.Drop(g.m1, 0);
             g.Connect(g.Node("d2", 0x7Eu), g.m1, 0);
             g.m0->SetInputWeight(3, 0.5F);
         }},
    };

    // Graph 0 reads its held inputs, graph 1 walks its ports.
    HeldWalkGraph graphs[2];
    AnimationNodeState* out[2] = {CreateAnimationNodeState(*layout, false, false, true, allocator),
                                  CreateAnimationNodeState(*layout, false, false, true, allocator)};
    // Both graphs are built by the same code, so names, bases, patterns and weights match and a
    // difference can come only from how the inputs are read.
    for (HeldWalkGraph& g : graphs)
        g.Build(allocator, firstHalf);
    int frames = 0;
    for (const Step& step : steps)
    {
        for (HeldWalkGraph& g : graphs)
            step.change(g);
        // Two frames: the first after the change, the second on what is held.
        for (int f = 0; f < 2; f++, frames++)
        {
            SCOPED_TRACE(testing::Message() << step.what << ", frame " << f);
            std::vector<std::string> log[2];
            for (int r = 0; r < 2; r++)
            {
                // The flag is static and covers the entire round: allocation, evaluation and
                // events of graph r.
                AnimationPlayable::HoldInputNodesForTests(r == 0);
                Events().clear();
                AnimationPlayableEvaluationInput input;
                AnimationPlayableEvaluationOutput output;
                output.m_NodeState = out[r];
                // Walked again in each frame, because the step may have added layers or nodes that
                // still need their storage.
                graphs[r].layers->AnimationPlayableAllocateRecursive(constant);
                graphs[r].layers->ProcessAnimation(constant, input, output);
                // The value nodes log their event weights and add nothing to this array.
                dynamic_array<AnimationClipEventInfo> events(kMemTempAlloc);
                graphs[r].layers->PrepareAnimationEvents(1.0F, events);
                // m0 is asked directly as well, at 0.5, so its own event walk is compared even
                // apart from the layers above it.
                graphs[r].m0->PrepareAnimationEvents(0.5F, events);
                // Copied out, because the next round empties the shared log.
                log[r] = Events();
            }
            AnimationPlayable::HoldInputNodesForTests(true);
            // Compared bit by bit without a tolerance: the same operations in the same order have
            // to give identical floats.
            EXPECT_TRUE(SameValueBits(*out[1]->m_Values, *out[0]->m_Values));
            EXPECT_TRUE(SameValueBits(*out[1]->m_ValuesMask, *out[0]->m_ValuesMask));
            EXPECT_EQ(log[1], log[0]);
        }
    }
    // Sixteen steps of two frames each. A step added or removed has to change this number too.
    EXPECT_EQ(32, frames);
    // Both graphs go before firstHalf, which their layer parameters still point to.
    for (HeldWalkGraph& g : graphs)
        g.Destroy();
    for (AnimationNodeState* s : out)
        DestroyAnimationNodeState(s, allocator);
    DestroyValueArrayMask(firstHalf, allocator);
    DestroyValueArray(defaults, allocator);
    DestroyValueArrayConstant(layout, allocator);
    EXPECT_EQ(0, allocator.live);
}
