// The controller playable on controllers made with the core's constructors
// (two states A and B over two curve clips; an exit-time or a trigger
// transition; a second layer, additive or synchronised): the graph it
// builds, the frame (triggers consumed, layer weights, the first-evaluation
// flag, playback), the parameter results and texts, the layer and state
// queries, the jumps, the recorder hooks, and a cross-fade evaluated by the
// tree against the core's own sampling of both clips.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimationLayerMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationPosePlayable.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::animation;
using namespace anivora::statemachine;

namespace
{
    using namespace controller_test;

    // The playable's calls take signed ids, while the core keeps unsigned CRC-32 values. The cast
    // keeps the bits, so a test that compares with a core field casts back, as in
    // uint32_t(Hash("Base.A")) against m_StateID.
    int Hash(const char* name) { return static_cast<int>(crc32(name)); }

    // Stands for an allocator that has run out: Allocate answers null whatever the size.
    // Deallocate does nothing, as no block is ever handed out. The using line keeps the base's
    // other Deallocate overloads visible, which the override below would otherwise hide.
    struct FailingAllocator : memory::Allocator
    {
        using memory::Allocator::Deallocate;
        void* Allocate(size_t, size_t) override { return nullptr; }
        void Deallocate(void*) override {}
    };

    class AnimatorControllerPlayableTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            ResetDirectorManagerForTests();
        }
        void TearDown() override
        {
            // Playables go first, before the director manager is reset and before the base fixture
            // tears down, so none is left holding a controller or clip during those steps. Moving
            // this loop below the base call would break that order.
            for (AnimatorControllerPlayable* p : m_Playables)
                delete p;
            ResetDirectorManagerForTests();
            ObjectStoredFormTest::TearDown();
        }

        // Makes a clip whose one curve follows f, a function of the time in seconds, over the
        // given duration. The clip comes from Make, so the caller gets a reference and has nothing
        // to free.
        AnimationClip& CurveClip(const char* name, float (*f)(float), float duration)
        {
            AnimationClip& clip = Make<AnimationClip>();
            MakeCurveClip(clip, name, f, duration);
            return clip;
        }

        // The two curves cover separate ranges over their one second, 0 to 10 for A and 100 down
        // to 80 for B, so playing the wrong clip or using a wrong weight gives a clearly different
        // number. At 0.5 s they read 5 and 90, and an even blend of those is 47.5.
        static float CurveA(float t) { return 10.0F * t; }
        static float CurveB(float t) { return 100.0F - 20.0F * t; }

        AnimatorController& Controller(Layers layers = kOneLayer, TransitionKind kind = kExitTime, float transitionDuration = 0.25F,
                                       float clipDuration = 1.0F)
        {
            m_ClipA = &CurveClip("A", &CurveA, clipDuration);
            m_ClipB = &CurveClip("B", &CurveB, clipDuration);
            AnimatorController& controller = Make<AnimatorController>();
            controller_test::BuildTwoStateController(controller, *m_ClipA, *m_ClipB, layers, kind, transitionDuration);
            return controller;
        }

        // The playable enters the owning list before it gets its controller, so it is deleted at
        // the end even when the controller is refused. The returned reference stays valid when the
        // list grows, because the list moves pointers and not the playables themselves.
        AnimatorControllerPlayable& Playable(RuntimeAnimatorController* controller)
        {
            m_Playables.push_back(new AnimatorControllerPlayable());
            m_Playables.back()->SetAnimatorController(controller);
            return *m_Playables.back();
        }

        // Answers null for a controller without bindings, so callers check the result before they
        // read the value layout through it.
        static const AnimationSet* SetOf(AnimatorController& controller)
        {
            return controller.GetAnimationSetBindings() != nullptr ? controller.GetAnimationSetBindings()->animationSet : nullptr;
        }

        // What an owner evaluates the tree with: the set's defaults and a node state, on allocator.
        static AnimationPlayableEvaluationConstant TreeEvaluation(const AnimationSet& set, test::CountingAllocator& allocator, ValueArray*& defaults,
                                                                  AnimationNodeState*& state)
        {
            // Both outputs belong to the caller, who destroys them with the same allocator. The
            // returned constant refers to defaults, so the defaults have to outlive the last
            // evaluation that uses it.
            defaults = CreateValueArray(set.m_ValueLayout, allocator);
            state = CreateAnimationNodeState(*set.m_ValueLayout, false, false, true, allocator);
            return ConstantForSet(set, defaults);
        }

        // A row of a side-by-side table: the controller and what scripts do.
        template<class Action>
        struct SideBySideCase
        {
            const char* name;
            Layers layers;
            TransitionKind kind;
            // The action type is a parameter because each test that uses the table declares its
            // own local enum of script actions.
            Action action;
        };

        // Two playables of one controller evaluated into node states of their
        // own, for tests that run a shortcut beside the whole path.
        struct SideBySide
        {
            // Rig 0 takes the shortcut under test and rig 1 is made to do the whole work. The
            // fixture owns both, so they outlive this struct and are deleted in TearDown.
            AnimatorControllerPlayable* rigs[2];
            test::CountingAllocator allocator;
            ValueArray* defaults = nullptr;
            AnimationNodeState* states[2] = {nullptr, nullptr};
            AnimationPlayableEvaluationConstant constant;

            SideBySide(AnimatorControllerPlayableTest& test, AnimatorController& controller, const AnimationSet& set)
                : rigs{&test.Playable(&controller), &test.Playable(&controller)}
            {
                // TreeEvaluation makes the shared defaults and the first node state, and the
                // second state is made alike from the same layout. Both rigs read one constant but
                // write into separate states, so SameFrame compares two independent results.
                constant = TreeEvaluation(set, allocator, defaults, states[0]);
                states[1] = CreateAnimationNodeState(*set.m_ValueLayout, false, false, true, allocator);
                for (AnimatorControllerPlayable* rig : rigs)
                    rig->SetPlayState(kPlayStatePlaying);
            }
            ~SideBySide()
            {
                // The reverse of the order of creation. The allocator is a member, so it is still
                // alive while this body runs and can take the blocks back.
                DestroyAnimationNodeState(states[1], allocator);
                DestroyAnimationNodeState(states[0], allocator);
                DestroyValueArray(defaults, allocator);
            }
            void PrepareAndEvaluate(int r, const FrameData& frame)
            {
                // The order matters: PrepareFrame advances the state machines and sets clips,
                // times and weights, and EvaluateTree then computes values from them. Swapped, the
                // states would show the frame before.
                rigs[r]->PrepareFrame(frame, nullptr);
                EvaluateTree(*rigs[r], constant, states[r]);
            }
            // The same values and mask bit for bit, the same layers in transition.
            ::testing::AssertionResult SameFrame(int layers) const
            {
                // Bits are compared and not values within a tolerance, since a shortcut that
                // merely comes close to the whole path counts as wrong. The mask has its own
                // check, so a value that is equal but was written in just one rig is found too.
                if (!SameValueBits(*states[0]->m_Values, *states[1]->m_Values))
                    return ::testing::AssertionFailure() << "values differ";
                if (!SameValueBits(*states[0]->m_ValuesMask, *states[1]->m_ValuesMask))
                    return ::testing::AssertionFailure() << "masks differ";
                for (int layer = 0; layer < layers; layer++)
                    if (rigs[0]->IsInTransition(layer) != rigs[1]->IsInTransition(layer))
                        return ::testing::AssertionFailure() << "layer " << layer << " in transition in one only";
                return ::testing::AssertionSuccess();
            }
        };

        // Steps the fixture's clock and gives the frame a new id. The first Frame(0.1) has id 1
        // and runs from 0.0 to 0.1, the next has id 2 and runs from 0.1 to 0.2. Frame(0.0) gives a
        // new id with equal times. Two playables that must see the same frame have to share one
        // result, because a second call moves the clock on.
        FrameData Frame(double dt)
        {
            FrameData frame;
            frame.frameId = ++m_FrameId;
            frame.previousTime.time = m_Time;
            m_Time += dt;
            frame.currentTime.time = m_Time;
            return frame;
        }

        AnimationClip* m_ClipA = nullptr;
        AnimationClip* m_ClipB = nullptr;
        // Owning raw pointers, deleted in TearDown.
        std::vector<AnimatorControllerPlayable*> m_Playables;
        uint32_t m_FrameId = 0;
        double m_Time = 0.0;
    };
}

// Walks the graph from the top down: the playable has one input, the layer mixer, which has an
// input per layer. Each layer's mixer holds the current state at port 0, the next state at port 1
// and a pose at port 2. Later tests cast nodes by these ports, so a change of this shape reaches
// them as well.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableBuildsOneStateMachineMixerPerLayer)
{
    AnimatorController& controller = Controller(kTwoLayersAdditive);
    ASSERT_NE(nullptr, controller.GetAsset());
    AnimatorControllerPlayable& playable = Playable(&controller);
    ASSERT_TRUE(playable.IsInitialized());
    EXPECT_EQ(3u, playable.GetPermissionFlags());
    EXPECT_STREQ("AnimatorControllerPlayable", playable.GetPlayableClassName());
    ASSERT_EQ(1, playable.Playable::GetInputCount());
    AnimationLayerMixerPlayable* layers = playable.GetLayerMixer();
    ASSERT_NE(nullptr, layers);
    EXPECT_EQ(7u, layers->GetPermissionFlags());
    ASSERT_EQ(2, layers->Playable::GetInputCount());
    for (int l = 0; l < 2; l++)
    {
        AnimationMixerPlayable* machine = playable.GetStateMachineMixer(l);
        ASSERT_NE(nullptr, machine);
        EXPECT_EQ(machine, layers->GetNextCompatibleDescendant(l));
        ASSERT_EQ(3, machine->Playable::GetInputCount());
        // No transition has begun yet, so the current state's branch carries the full weight and
        // the next one none.
        EXPECT_EQ(1.0F, machine->Playable::GetInputWeight(0));
        EXPECT_EQ(0.0F, machine->Playable::GetInputWeight(1));
        EXPECT_NE(nullptr, dynamic_cast<AnimationPosePlayable*>(machine->GetNextCompatibleDescendant(2)));
        for (int branch = 0; branch < 2; branch++)
        {
            AnimationPlayable* mixer = machine->GetNextCompatibleDescendant(branch);
            ASSERT_NE(nullptr, dynamic_cast<AnimationMixerPlayable*>(mixer));
            // One clip playable per leaf of the largest tree (1), then the pose.
            ASSERT_EQ(2, mixer->Playable::GetInputCount());
            AnimationClipPlayable* clip = dynamic_cast<AnimationClipPlayable*>(mixer->GetNextCompatibleDescendant(0));
            ASSERT_NE(nullptr, clip);
            EXPECT_EQ(kPlayStatePaused, clip->GetPlayState());
            EXPECT_EQ(7u, clip->GetPermissionFlags());
            EXPECT_NE(nullptr, dynamic_cast<AnimationPosePlayable*>(mixer->GetNextCompatibleDescendant(1)));
        }
    }
    // The same runtime data again rebuilds nothing.
    playable.ClearBindings();
    EXPECT_EQ(layers, playable.GetLayerMixer());
}

// Covers two ways to have no runtime data: a controller that never got an asset, and one whose
// asset is refused. In both the playable stays without inputs, and its calls answer with fixed
// values.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableWithoutRuntimeDataWarnsAndAnswersNeutrally)
{
    AnimatorController& empty = Make<AnimatorController>();
    empty.SetName("Broken");
    LogCapture log;
    AnimatorControllerPlayable& playable = Playable(&empty);
    EXPECT_NE(std::string::npos, log.Text().find("The Animator Controller (Broken) you have used is not valid. Animations will not play"));
    EXPECT_FALSE(playable.IsInitialized());
    EXPECT_EQ(0, playable.Playable::GetInputCount());
    // Starts at 3 so that the 0 read below proves the failed call wrote to its output and did not
    // just leave it alone.
    float f = 3.0F;
    EXPECT_EQ(kAnimatorNotInitialized, playable.GetFloat(Hash("Speed"), f));
    EXPECT_EQ(0.0F, f);
    EXPECT_EQ(kAnimatorNotInitialized, playable.SetBool(Hash("Flag"), true));
    EXPECT_EQ(0, playable.GetLayerCount());
    // Without data, layer 0 still reports full weight while a higher index reports 0.
    EXPECT_EQ(1.0F, playable.GetLayerWeight(0));
    EXPECT_EQ(0.0F, playable.GetLayerWeight(3));
    EXPECT_FALSE(playable.IsInTransition(0));
    AnimatorStateInfo info;
    EXPECT_FALSE(playable.GetAnimatorStateInfo(0, 0, info));
    EXPECT_TRUE(playable.GetParameters().empty());
    // Nothing is checked after these two calls. They have to return without reaching for the
    // missing state machines, even though the frame is forced.
    playable.GotoState(0, Hash("B"), 0.0F, 0.0F, 0.0F);
    playable.PrepareFrame(Frame(0.1), nullptr, true);
    // A controller whose layer names a state machine it does not have never
    // gets runtime data: the same, and no table is written.
    AnimatorController& good = Controller();
    ControllerConstant* constant = good.GetAsset();
    ASSERT_NE(nullptr, constant);
    // The index is changed in place, inside the constant that the good controller uses. Index 5 is
    // past the end of a one-layer controller's state machines, and the same constant is then given
    // to a second controller, which must refuse it.
    constant->m_LayerArray[0]->m_StateMachineIndex = 5;
    AnimatorController& bad = Make<AnimatorController>();
    bad.SetName("BadIndex");
    bad.SetControllerAsset(constant, 0);
    AnimatorControllerPlayable& refused = Playable(&bad);
    EXPECT_FALSE(refused.IsInitialized());
    EXPECT_EQ(0, refused.Playable::GetInputCount());
    // Puts the borrowed constant back as it was, because the good controller still holds it and
    // lives until teardown.
    constant->m_LayerArray[0]->m_StateMachineIndex = 0;
}

// Checks the result codes together with the outputs. A failed read writes a neutral value, so
// callers never see a stale one: reading "Flag" as a float turns f from 1 to 0, and reading an
// unknown bool turns b from true to false.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableParametersAnswerWithTheirResultBits)
{
    AnimatorController& controller = Controller();
    AnimatorControllerPlayable& playable = Playable(&controller);
    ASSERT_TRUE(playable.IsInitialized());
    float f = 0.0F;
    int i = 0;
    bool b = true;
    EXPECT_EQ(kGetSetSuccess, playable.GetFloat(Hash("Speed"), f));
    EXPECT_EQ(1.0F, f);
    EXPECT_EQ(kGetSetSuccess, playable.GetInteger(Hash("Count"), i));
    EXPECT_EQ(4, i);
    EXPECT_EQ(kParameterMismatchFailure, playable.GetFloat(Hash("Flag"), f));
    EXPECT_EQ(0.0F, f);
    EXPECT_EQ(kParameterDoesNotExist, playable.GetBool(Hash("Nothing"), b));
    EXPECT_FALSE(b);
    EXPECT_EQ(kGetSetSuccess, playable.GetBool(Hash("Go"), b)) << "a trigger reads as a bool";
    // SetTrigger on a bool sets it; SetBool works on a trigger.
    EXPECT_EQ(kGetSetSuccess, playable.SetTrigger(Hash("Flag")));
    EXPECT_EQ(kGetSetSuccess, playable.GetBool(Hash("Flag"), b));
    EXPECT_TRUE(b);
    // The trigger is set through the bool call and then reset, so no trigger is left pending for
    // the checks that follow.
    EXPECT_EQ(kGetSetSuccess, playable.SetBool(Hash("Go"), true));
    EXPECT_EQ(kGetSetSuccess, playable.ResetTrigger(Hash("Go")));
    // The integer setter refuses a float parameter and does not convert the value.
    EXPECT_EQ(kParameterMismatchFailure, playable.SetInteger(Hash("Speed"), 3));
    EXPECT_EQ(kGetSetSuccess, playable.SetInteger(Hash("Count"), 9));
    EXPECT_EQ(kGetSetSuccess, playable.GetInteger(Hash("Count"), i));
    EXPECT_EQ(9, i);
    // "Value" is what the clips' curve drives.
    EXPECT_EQ(kParameterIsControlledByCurve, playable.ParameterControlledByCurve(Hash("Value")));
    EXPECT_EQ(kGetSetSuccess, playable.ParameterControlledByCurve(Hash("Speed")));
    // A curve owns this parameter, so the write is refused with a code of its own and the read
    // below still gives 0, not 5. Reading it is allowed.
    EXPECT_EQ(kParameterIsControlledByCurve, playable.SetFloat(Hash("Value"), 5.0F));
    EXPECT_EQ(kGetSetSuccess, playable.GetFloat(Hash("Value"), f));
    EXPECT_EQ(0.0F, f) << "unchanged";
    EXPECT_TRUE(playable.HasParameter(Hash("Count")));
    EXPECT_FALSE(playable.HasParameter(Hash("Nothing")));
    EXPECT_EQ("Count", std::string(playable.ResolveHash(Hash("Count")).c_str()));

    const std::vector<AnimatorControllerParameter> parameters = playable.GetParameters();
    // The list keeps the order in which the controller declares its parameters, which is why
    // "Speed" is looked for at 0 and "Count" at 3.
    ASSERT_EQ(5u, parameters.size());
    EXPECT_STREQ("Speed", parameters[0].GetName());
    EXPECT_EQ(1.0F, parameters[0].GetDefaultFloat());
    EXPECT_EQ(4, parameters[3].GetDefaultInt());

    struct Case
    {
        int result;
        const char* expected;
    } cases[] = {
        {kParameterMismatchFailure, "Parameter type 'Speed' does not match."},
        {kParameterDoesNotExist, "Parameter 'Speed' does not exist."},
        {kAnimatorNotInitialized, "Animator has not been initialized."},
        {kParameterIsControlledByCurve, "Parameter 'Speed' is controlled by a curve."},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row, so a text logged for an earlier row cannot satisfy the
        // search of a later one.
        LogCapture log;
        playable.ValidateParameterString(c.result, "Speed");
        EXPECT_NE(std::string::npos, log.Text().find(c.expected)) << c.expected;
    }
    LogCapture log;
    // With just an id there is no name to print, so the text falls back to the word Hash and the
    // number.
    playable.ValidateParameterID(kParameterDoesNotExist, 77);
    EXPECT_NE(std::string::npos, log.Text().find("Parameter 'Hash 77' does not exist."));
    // Success must log nothing, so this capture is compared with the empty string and not searched
    // for a fragment.
    LogCapture quiet;
    playable.ValidateParameterString(kGetSetSuccess, "Speed");
    EXPECT_EQ("", quiet.Text());
}

TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableConsumesTriggersAndStartsTheTransition)
{
    AnimatorController& controller = Controller(kOneLayer, kTrigger);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    playable.PrepareFrame(Frame(0.0), nullptr);
    EXPECT_EQ(0, playable.GetMemory().memory->m_FirstEval) << "no time advance yet";
    playable.PrepareFrame(Frame(0.1), nullptr);
    EXPECT_EQ(1, playable.GetMemory().memory->m_FirstEval);
    playable.ClearFirstEvaluationFlag();
    EXPECT_EQ(2, playable.GetMemory().memory->m_FirstEval);
    EXPECT_FALSE(playable.IsInTransition(0));
    AnimatorStateInfo info;
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 0, info));
    EXPECT_EQ(Hash("A"), info.m_Name);
    EXPECT_EQ(Hash("Base.A"), info.m_FullPath);
    EXPECT_FALSE(playable.GetAnimatorStateInfo(0, 1, info)) << "no next state outside a transition";
    EXPECT_EQ("Base.A", std::string(playable.GetAnimatorStateName(0, true).c_str()));

    ASSERT_EQ(kGetSetSuccess, playable.SetTrigger(Hash("Go")));
    playable.PrepareFrame(Frame(0.1), nullptr);
    bool go = true;
    EXPECT_EQ(kGetSetSuccess, playable.GetBool(Hash("Go"), go));
    EXPECT_FALSE(go) << "the transition consumed the trigger";
    EXPECT_TRUE(playable.IsInTransition(0));
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 1, info));
    EXPECT_EQ(Hash("B"), info.m_Name);
    AnimatorTransitionInfo transition;
    ASSERT_TRUE(playable.GetAnimatorTransitionInfo(0, transition));
    EXPECT_EQ(Hash("A -> B"), transition.m_FullPath);
    EXPECT_EQ(11, transition.m_Name);
    EXPECT_EQ(12, transition.m_UserName);
    EXPECT_FALSE(transition.m_AnyState);

    // Set again during the transition, where nothing can consume it, the
    // trigger stays set: a frame resets only what its own transitions consumed.
    ASSERT_EQ(kGetSetSuccess, playable.SetTrigger(Hash("Go")));
    playable.PrepareFrame(Frame(0.0), nullptr);
    go = false;
    EXPECT_EQ(kGetSetSuccess, playable.GetBool(Hash("Go"), go));
    EXPECT_TRUE(go) << "nothing consumed the trigger set again";
    ASSERT_EQ(kGetSetSuccess, playable.ResetTrigger(Hash("Go")));

    // Both branches play their clip: current weighted by input 0, next by the rest.
    playable.PrepareFrame(Frame(0.1), nullptr);
    dynamic_array<AnimatorClipInfo> current(kMemTempAlloc);
    dynamic_array<AnimatorClipInfo> next(kMemTempAlloc);
    ASSERT_TRUE(playable.GetAnimatorClipInfo(0, true, current));
    ASSERT_TRUE(playable.GetAnimatorClipInfo(0, false, next));
    ASSERT_EQ(1u, current.size());
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(m_ClipA->GetInstanceID(), current[0].m_ClipInstanceID);
    EXPECT_EQ(m_ClipB->GetInstanceID(), next[0].m_ClipInstanceID);
    EXPECT_NEAR(1.0F, current[0].m_Weight + next[0].m_Weight, 1e-5);
    EXPECT_GT(next[0].m_Weight, 0.0F);

    // Paused, the playable prepares nothing; in playback only a forced frame does.
    const float before = playable.GetMemory().memory->m_StateMachineMemory[0]->m_TransitionTime;
    playable.SetPlayState(kPlayStatePaused);
    playable.PrepareFrame(Frame(0.1), nullptr);
    EXPECT_EQ(before, playable.GetMemory().memory->m_StateMachineMemory[0]->m_TransitionTime);
}

// Keeps the weight a script stores apart from the weight the mixer uses. The stored number reads
// back unchanged for both layers, but on the mixer layer 0 stays at 1 and layer 1 is scaled by the
// state machine's own factor.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableLayerWeightsAndLookups)
{
    AnimatorController& controller = Controller(kTwoLayersAdditive, kTrigger);
    AnimatorControllerPlayable& playable = Playable(&controller);
    EXPECT_EQ(2, playable.GetLayerCount());
    EXPECT_EQ("Upper", std::string(playable.GetLayerName(1).c_str()));
    EXPECT_EQ(1, playable.GetLayerIndex("Upper"));
    EXPECT_EQ(-1, playable.GetLayerIndex("Nothing"));
    {
        // Both log checks share one capture: the first bad index comes from the validation call,
        // the second from the name look-up, which also answers with an empty name.
        LogCapture log;
        EXPECT_FALSE(playable.ValidateLayerIndex(2));
        EXPECT_EQ("", std::string(playable.GetLayerName(-1).c_str()));
        EXPECT_NE(std::string::npos, log.Text().find("Invalid Layer Index '2'"));
        EXPECT_NE(std::string::npos, log.Text().find("Invalid Layer Index '-1'"));
    }
    playable.SetLayerWeight(0, 0.25F);
    playable.SetLayerWeight(1, 0.5F);
    EXPECT_EQ(0.25F, playable.GetLayerWeight(0)) << "stored as written";
    // The stored weights do not matter to the mixer until the graph is updated, so the ports are
    // read after this call.
    playable.UpdateGraph(0.1F);
    AnimationLayerMixerPlayable* layers = playable.GetLayerMixer();
    EXPECT_EQ(1.0F, layers->Playable::GetInputWeight(0)) << "layer 0 always mixes at full weight";
    const float autoWeight = playable.GetMemory().memory->m_StateMachineMemory[1]->m_MotionSetAutoWeightArray[0];
    // Layer 1 mixes at its stored weight times the state machine's automatic weight. With 0.5
    // stored and a factor of 1 the port gets 0.5, with a factor of 0 the layer adds nothing.
    EXPECT_FLOAT_EQ(0.5F * autoWeight, layers->Playable::GetInputWeight(1));
    EXPECT_FALSE(layers->GetParameters(0)->additive);
    EXPECT_TRUE(layers->GetParameters(1)->additive);
    // A state is found by its full path and by its short name alike, within the given layer.
    EXPECT_TRUE(playable.HasState(1, Hash("Upper.B")));
    EXPECT_TRUE(playable.HasState(1, Hash("B")));
    EXPECT_FALSE(playable.HasState(1, Hash("Base.Q")));
}

// The layer's stored hash is overwritten with that of 127 letters. The 128-letter name is cut to
// 127 before it is hashed, so both names find layer 0. The 126-letter name is hashed whole, gives
// another hash and is not found.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableLayerIndexHashesTheFirst127Characters)
{
    AnimatorController& controller = Controller();
    AnimatorControllerPlayable& playable = Playable(&controller);
    const std::string name(128, 'x');
    playable.GetMemory().constant->m_LayerArray[0]->m_Binding = crc32(name.substr(0, 127).c_str());
    EXPECT_EQ(0, playable.GetLayerIndex(name.c_str()));
    EXPECT_EQ(0, playable.GetLayerIndex(name.substr(0, 127).c_str()));
    EXPECT_EQ(-1, playable.GetLayerIndex(name.substr(0, 126).c_str()));
}

TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableGotoStateValidatesAndWritesTheRequest)
{
    AnimatorController& controller = Controller(kTwoLayersSynced);
    AnimatorControllerPlayable& playable = Playable(&controller);
    const GotoStateRequest& request = playable.GetMemory().input->m_GotoStateInfos[0];
    const StateMachineMemory& machine = *playable.GetMemory().memory->m_StateMachineMemory[0];
    {
        LogCapture log;
        playable.GotoState(-1, Hash("Nowhere"), 0.0F, 0.0F, 0.0F);
        EXPECT_NE(std::string::npos, log.Text().find("Animator.GotoState: State could not be found"));
        EXPECT_NE(std::string::npos, log.Text().find("Invalid Layer Index '-1'"));
    }
    {
        LogCapture log;
        playable.GotoState(1, Hash("B"), 0.0F, 0.0F, 0.0F);
        EXPECT_NE(std::string::npos, log.Text().find("Calling Animator.GotoState on Synchronize layer"));
    }
    EXPECT_FALSE(machine.m_ActiveGotoState);
    // No time given, to the current state: nothing.
    playable.GotoState(0, Hash("A"), -INFINITY, 0.0F, 0.0F);
    EXPECT_FALSE(machine.m_ActiveGotoState);
    EXPECT_EQ(0u, request.m_StateID);
    // With a time it restarts it; layer -1 finds the layer owning the state.
    playable.GotoState(-1, Hash("Base.A"), 0.5F, 0.1F, 0.2F);
    EXPECT_TRUE(machine.m_ActiveGotoState);
    EXPECT_EQ(uint32_t(Hash("Base.A")), request.m_StateID);
    EXPECT_EQ(0.5F, request.m_NormalizedTimeOffset);
    EXPECT_EQ(0.1F, request.m_TransitionDuration);
    EXPECT_EQ(0.2F, request.m_TransitionTime);
    EXPECT_FALSE(request.m_FixedDuration);
    playable.GotoStateInFixedTime(0, Hash("B"), -INFINITY, 0.0F, 0.0F);
    EXPECT_EQ(0.0F, request.m_TimeOffset) << "no time: 0";
    EXPECT_TRUE(request.m_FixedDuration);
    // A normalised-time jump is one again, whatever the last jump was.
    playable.GotoState(0, Hash("A"), 0.0F, 0.0F, 0.0F);
    EXPECT_FALSE(request.m_FixedDuration);
    EXPECT_EQ(0.0F, request.m_TimeOffset);
    EXPECT_EQ(uint32_t(Hash("A")), request.m_StateID);
}

// An override controller put in mid-transition (the graph is built again,
// its clip playables new and unbound) leaves both states playing their clips,
// through the transition and after it.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableGraphBuiltAgainMidTransitionBindsBothStates)
{
    AnimatorController& controller = Controller(kOneLayer, kTrigger);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    playable.PrepareFrame(Frame(0.1), nullptr);
    ASSERT_EQ(kGetSetSuccess, playable.SetTrigger(Hash("Go")));
    playable.PrepareFrame(Frame(0.1), nullptr);
    playable.PrepareFrame(Frame(0.05), nullptr);
    ASSERT_TRUE(playable.IsInTransition(0));
    playable.SetOverrideController(&controller);
    const auto clipsOf = [&playable](bool current) {
        dynamic_array<AnimatorClipInfo> clips(kMemTempAlloc);
        playable.GetAnimatorClipInfo(0, current, clips);
        std::vector<int> ids;
        for (const AnimatorClipInfo& info : clips)
            if (info.m_Weight > 0.0F)
                ids.push_back(info.m_ClipInstanceID);
        return ids;
    };
    playable.PrepareFrame(Frame(0.05), nullptr);
    ASSERT_TRUE(playable.IsInTransition(0));
    EXPECT_EQ(std::vector<int>{m_ClipA->GetInstanceID()}, clipsOf(true));
    EXPECT_EQ(std::vector<int>{m_ClipB->GetInstanceID()}, clipsOf(false)) << "the next state's clip bound again";
    for (int f = 0; f < 10 && playable.IsInTransition(0); f++)
        playable.PrepareFrame(Frame(0.05), nullptr);
    ASSERT_FALSE(playable.IsInTransition(0));
    playable.PrepareFrame(Frame(0.05), nullptr);
    EXPECT_EQ(std::vector<int>{m_ClipB->GetInstanceID()}, clipsOf(true)) << "and still once it is the current state";
}

// A state cross-faded into itself is the current and the next state at once:
// each query reads its own times, and the state left is the exit state.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableStateGoingToItselfAnswersCurrentNextAndExitApart)
{
    AnimatorController& controller = Controller(kOneLayer, kTrigger);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    for (int f = 0; f < 3; f++)
        playable.PrepareFrame(Frame(0.1), nullptr);
    playable.GotoState(0, Hash("A"), 0.0F, 0.5F, 0.0F);
    playable.PrepareFrame(Frame(0.1), nullptr);
    playable.PrepareFrame(Frame(0.1), nullptr);
    ASSERT_TRUE(playable.IsInTransition(0));
    AnimatorStateInfo current, next, exit;
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 0, current));
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 1, next));
    EXPECT_EQ(Hash("A"), current.m_Name);
    EXPECT_EQ(Hash("A"), next.m_Name);
    EXPECT_NEAR(0.5F, current.m_NormalizedTime, 1e-5);
    EXPECT_NEAR(0.1F, next.m_NormalizedTime, 1e-5) << "the next state's own time";
    for (int f = 0; f < 6 && playable.IsInTransition(0); f++)
        playable.PrepareFrame(Frame(0.1), nullptr);
    ASSERT_FALSE(playable.IsInTransition(0));
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 0, current));
    ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 2, exit));
    EXPECT_EQ(Hash("A"), exit.m_Name);
    EXPECT_LT(current.m_NormalizedTime, 1.0F);
    EXPECT_EQ(1.0F, exit.m_NormalizedTime) << "the state left, not the one playing";
}

// Play or CrossFade after PlayInFixedTime or CrossFadeInFixedTime: the
// duration counts in the current state's lengths and the start is the given
// normalised time, not the seconds the earlier jump left in the request. The
// clips last 2 s, so lengths and seconds differ.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableGotoStateAfterAFixedTimeJumpIsNormalisedAgain)
{
    struct Row
    {
        const char* name;
        bool sameFrame;  // the fixed-time jump is overridden before any frame takes it
    };
    const Row rows[] = {{"after a fixed-time jump played", false}, {"over a fixed-time jump not yet played", true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AnimatorController& controller = Controller(kOneLayer, kTrigger, 0.25F, 2.0F);
        AnimatorControllerPlayable& playable = Playable(&controller);
        playable.SetPlayState(kPlayStatePlaying);
        playable.PrepareFrame(Frame(0.1), nullptr);
        playable.GotoStateInFixedTime(0, Hash("B"), 1.0F, 0.0F, 0.0F);
        AnimatorStateInfo info;
        if (!row.sameFrame)
        {
            playable.PrepareFrame(Frame(0.1), nullptr);
            playable.PrepareFrame(Frame(0.1), nullptr);
            ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 0, info));
            ASSERT_EQ(Hash("B"), info.m_Name);
            ASSERT_FALSE(playable.IsInTransition(0));
        }
        const char* target = row.sameFrame ? "B" : "A";
        playable.GotoState(0, Hash(target), 0.25F, 0.5F, 0.0F);
        playable.PrepareFrame(Frame(0.1), nullptr);
        ASSERT_TRUE(playable.IsInTransition(0));
        ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 1, info));
        EXPECT_EQ(Hash(target), info.m_Name);
        EXPECT_NEAR(0.25F, info.m_NormalizedTime, 1e-5) << "starts at the normalised time given";
        playable.PrepareFrame(Frame(0.1), nullptr);
        AnimatorTransitionInfo transition;
        ASSERT_TRUE(playable.GetAnimatorTransitionInfo(0, transition));
        EXPECT_NEAR(0.1F, transition.m_NormalizedTime, 1e-5) << "0.1 s of half a 2 s state";
        ASSERT_TRUE(playable.GetAnimatorStateInfo(0, 1, info));
        EXPECT_NEAR(0.3F, info.m_NormalizedTime, 1e-5);
    }
}

// Playback replaces the state machines' memory with a copy. The test checks that values survive
// the move, that recorded memory takes over, and that a copy that fails leaves the old memory in
// use.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableRecorderHooksKeepTheLiveMemoryWhenACopyFails)
{
    AnimatorController& controller = Controller(kOneLayer, kTrigger);
    AnimatorControllerPlayable& playable = Playable(&controller);
    // Set before the move, so that the 7 read afterwards shows the values came along and were not
    // reset to the default of 4.
    ASSERT_EQ(kGetSetSuccess, playable.SetInteger(Hash("Count"), 7));
    playable.PrepareForPlayback(playable.GetCoreAllocator());
    EXPECT_NE(0u, playable.GetMemory().memoryBlockSize);
    int count = 0;
    EXPECT_EQ(kGetSetSuccess, playable.GetInteger(Hash("Count"), count));
    EXPECT_EQ(7, count) << "the block carries the values";

    // A recorded memory plays back; the state machines then wait for a forced frame.
    AnimatorControllerPlayable& recorder = Playable(&controller);
    ASSERT_EQ(kGetSetSuccess, recorder.SetInteger(Hash("Count"), 11));
    // The recorder's memory is copied and stays the recorder's own. It is used as a source again
    // further down, so it must not be taken over here.
    playable.SetRecorderData(*recorder.GetMemory().memory, playable.GetCoreAllocator());
    EXPECT_TRUE(playable.GetMemory().memory->m_InPlayback);
    EXPECT_EQ(kGetSetSuccess, playable.GetInteger(Hash("Count"), count));
    EXPECT_EQ(11, count);
    // A parameter can still be written in playback. The unforced frame neither consumes the
    // trigger nor starts anything, so it is still pending when the forced frame acts on it.
    playable.SetTrigger(Hash("Go"));
    playable.SetPlayState(kPlayStatePlaying);
    playable.PrepareFrame(Frame(0.1), nullptr);
    EXPECT_FALSE(playable.IsInTransition(0)) << "in playback";
    playable.PrepareFrame(Frame(0.1), nullptr, true);
    EXPECT_TRUE(playable.IsInTransition(0)) << "forced";

    // A memory that cannot be copied (its records missing) leaves the live one.
    AnimatorControllerPlayable& fresh = Playable(&controller);
    // Kept to compare addresses: after each failed copy the playable must still point at this very
    // block. The block size of 0 at the end shows that no playback block was recorded either.
    ControllerMemory* live = fresh.GetMemory().memory;
    FailingAllocator failing;
    fresh.SetRecorderData(*recorder.GetMemory().memory, failing);
    EXPECT_EQ(live, fresh.GetMemory().memory);
    fresh.PrepareForPlayback(failing);
    EXPECT_EQ(live, fresh.GetMemory().memory);
    EXPECT_EQ(0u, fresh.GetMemory().memoryBlockSize);
}

// Plays from A to B through the exit-time transition and works out each frame's value a second
// way. The clips are sampled one by one with the core and blended by the weights read from the
// mixer's ports, so a fault in the tree cannot hide in the expected number.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableCrossFadeMatchesTheClipsBlendedByTheTransitionWeight)
{
    AnimatorController& controller = Controller(kOneLayer, kExitTime, 0.25F);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    const AnimationSet* set = SetOf(controller);
    ASSERT_NE(nullptr, set);
    test::CountingAllocator allocator;
    ValueArray* defaults = nullptr;
    AnimationNodeState* state = nullptr;
    const AnimationPlayableEvaluationConstant constant = TreeEvaluation(*set, allocator, defaults, state);
    // Finds where "Value" sits in the set's layout. The entry's m_Index then gives its place among
    // the float values, which is where the evaluated node state is read below.
    const int32_t value = FindValueIndex(set->m_ValueLayout, crc32("Value"));
    ASSERT_GE(value, 0);
    const uint32_t slot = set->m_ValueLayout->m_ValueArray[value].m_Index;

    // The core's own sampling of one clip at a time.
    ClipMemory* memoryA = CreateClipMemory(m_ClipA->GetRuntimeAsset()->m_Clip.Get(), allocator);
    // Each clip has a sampling memory of its own, while one output buffer serves both. That works
    // because the lambda returns the number by value before the next sample overwrites the buffer.
    ClipMemory* memoryB = CreateClipMemory(m_ClipB->GetRuntimeAsset()->m_Clip.Get(), allocator);
    ClipOutput* sampled = CreateClipOutput(m_ClipA->GetRuntimeAsset()->m_Clip.Get(), allocator);
    auto sample = [&](AnimationClip* clip, ClipMemory* memory, float seconds) {
        const ClipMuscleConstant& muscle = *clip->GetRuntimeAsset();
        float normalized = 0.0F, cycle = 0.0F;
        ClipInput input;
        // The core wants a normalised time, so the seconds are divided by the clip's length first.
        // These clips last 1 s, so 0.4 s becomes 0.4, but the division keeps the helper right for
        // other lengths.
        input.m_Time = ComputeClipTime(seconds / (muscle.m_StopTime - muscle.m_StartTime), muscle.m_StartTime, muscle.m_StopTime,
                                       muscle.m_CycleOffset, muscle.m_LoopTime, 1.0F, normalized, cycle, false);
        EvaluateClip(muscle.m_Clip.Get(), &input, memory, sampled);
        return sampled->m_Values[0];
    };

    // The director's frame prepares the graph from the root down.
    PlayableController director;
    uint64_t hash = 0;
    int transitionFrames = 0;
    bool transitionDone = false;
    uint64_t allocationsAfterFirstFrame = 0;
    float previousWeight = 0.0F;
    for (int frame = 0; frame < 120; frame++)
    {
        // Time has to advance before the frame is prepared, since the frame is made from the
        // controller's current clock.
        director.Tick(1.0F / 60.0F);
        director.PrepareFrame(&playable, hash);
        EvaluateTree(playable, constant, state);
        // The nodes made their scratch, and the clip playables room for
        // any clip of the set, on the first frame: binding the clips of the
        // transition later allocates nothing.
        const uint64_t sampleAllocations = memory::AnivoraAllocator::GetAllocationCount();
        // The stored count is refreshed every frame, so each check covers just the allocations
        // since the last one, including those of the test's own sampling. Frame 0 is left out
        // because that is where the nodes make their room.
        if (frame > 0)
            EXPECT_EQ(allocationsAfterFirstFrame, sampleAllocations) << "frame " << frame;
        allocationsAfterFirstFrame = sampleAllocations;

        const StateMachineMemory& machine = *playable.GetMemory().memory->m_StateMachineMemory[0];
        AnimationMixerPlayable* mixer = playable.GetStateMachineMixer(0);
        AnimationPlayable* current = mixer->GetNextCompatibleDescendant(0);
        AnimationPlayable* next = mixer->GetNextCompatibleDescendant(1);
        // Relies on port 0 of a state's mixer being its clip playable, as the graph test above
        // checks. The casts are static, so another node at that port would not be noticed here.
        AnimationClipPlayable* currentClip = static_cast<AnimationClipPlayable*>(current->GetNextCompatibleDescendant(0));
        AnimationClipPlayable* nextClip = static_cast<AnimationClipPlayable*>(next->GetNextCompatibleDescendant(0));
        if (machine.m_InTransition)
        {
            transitionFrames++;
            // The next state's share grows by the frame's part of the fixed 0.25 s.
            const float w = std::min(std::max(machine.m_TransitionTime, 0.0F), 1.0F);
            // The weight must not fall from one frame to the next; the small slack covers
            // rounding. It is checked in transitions alone, because the weight has no meaning for
            // the next branch outside one.
            EXPECT_GE(w + 1e-6F, previousWeight) << "frame " << frame;
            previousWeight = w;
            EXPECT_NEAR(w, mixer->Playable::GetInputWeight(1), 1e-5) << frame;
            // Both are fatal checks, so the sampling below never blends clips that the transition
            // does not have.
            ASSERT_EQ(m_ClipA, currentClip->GetClip()) << frame;
            ASSERT_EQ(m_ClipB, nextClip->GetClip()) << frame;
        }
        else
            transitionDone = transitionDone || transitionFrames > 0;
        // Whatever branch plays, the tree's value is the clips sampled alone, blended by the port weights.
        float expected = 0.0F;
        float total = 0.0F;
        for (AnimationClipPlayable* clip : {currentClip, nextClip})
        {
            const float w = mixer->Playable::GetInputWeight(clip == currentClip ? 0 : 1);
            // Outside a transition one branch has no weight or no clip. Skipping it keeps a null
            // clip away from the sampler, and the negated comparison also skips a weight that is
            // not a number.
            if (!(w > 0.0F) || clip->GetClip() == nullptr)
                continue;
            // Away from the blend just one clip may play: A until the transition has ended, B from
            // then on.
            if (!machine.m_InTransition)
                EXPECT_EQ(transitionDone ? m_ClipB : m_ClipA, clip->GetClip()) << frame;
            // The memory is chosen by clip and not by branch, because B moves from the next branch
            // to the current one when the transition ends. As an example, A at 0.8 s with weight
            // 0.6 and B at 0.1 s with weight 0.4 give 0.6 * 8 + 0.4 * 98 = 44.
            expected += w * sample(clip->GetClip(), clip->GetClip() == m_ClipA ? memoryA : memoryB, float(clip->GetTime()));
            total += w;
        }
        // If a branch were skipped by mistake, the weights would not add up to 1. This stops the
        // test there, before a value that is too small is compared.
        ASSERT_NEAR(1.0F, total, 1e-5) << frame;
        EXPECT_NEAR(expected, state->m_Values->m_FloatValues[slot], 1e-4) << "frame " << frame;
    }
    // 0.25 s at 60 Hz: 15 frames, give or take the one the transition starts in.
    EXPECT_GE(transitionFrames, 14);
    EXPECT_LE(transitionFrames, 16);
    EXPECT_TRUE(transitionDone);

    DestroyClipOutput(sampled, allocator);
    DestroyClipMemory(memoryB, allocator);
    DestroyClipMemory(memoryA, allocator);
    DestroyAnimationNodeState(state, allocator);
    DestroyValueArray(defaults, allocator);
    // Shows that the tree's evaluation left nothing behind in this allocator, beyond what the test
    // made and has now destroyed.
    EXPECT_EQ(0, allocator.live);
}

// Two layers (the second additive with its own state machine) kept in
// transitions by a trigger every 20 frames and jumps back every 40: each
// transition binds new clips to the clip playables of both layers, which
// allocates nothing once the first frame made the graph's room.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableTransitionsOfTwoLayersAllocateNothingAfterTheFirstFrame)
{
    AnimatorController& controller = Controller(kTwoLayersAdditive, kTrigger, 0.25F);
    const AnimationSet* set = SetOf(controller);
    ASSERT_NE(nullptr, set);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    test::CountingAllocator allocator;
    ValueArray* defaults = nullptr;
    AnimationNodeState* state = nullptr;
    const AnimationPlayableEvaluationConstant constant = TreeEvaluation(*set, allocator, defaults, state);
    int transitions[2] = {0, 0};
    bool wasInTransition[2] = {false, false};
    uint64_t allocations = 0;
    for (int f = 0; f < 200; f++)
    {
        // The trigger comes at frames 0, 20, 40 and so on, and the jump back to A at 39, 79, 119,
        // 159 and 199. A fresh round with A current and the trigger set therefore starts at 0, 40,
        // 80, 120 and 160, and the test asks for four transitions on each layer.
        if (f % 20 == 0)
            playable.SetTrigger(Hash("Go"));
        if (f % 40 == 39)
            for (int layer = 0; layer < 2; layer++)
                playable.GotoState(layer, Hash("A"), 0.0F, 0.0F, 0.0F);
        // Read after the script calls, so that just the preparing and evaluating of the frame are
        // counted. Frame 0 is left out of the sum because it makes the graph's room.
        const uint64_t before = memory::AnivoraAllocator::GetAllocationCount();
        playable.PrepareFrame(Frame(1.0 / 60.0), nullptr);
        EvaluateTree(playable, constant, state);
        if (f > 0)
            allocations += memory::AnivoraAllocator::GetAllocationCount() - before;
        for (int layer = 0; layer < 2; layer++)
        {
            const bool inTransition = playable.IsInTransition(layer);
            // Counts starts and not frames: a layer adds one when it is in transition now and was
            // not a frame ago.
            transitions[layer] += inTransition && !wasInTransition[layer] ? 1 : 0;
            wasInTransition[layer] = inTransition;
        }
    }
    EXPECT_GE(transitions[0], 4) << "the run kept the layers changing states";
    EXPECT_GE(transitions[1], 4);
    EXPECT_EQ(0u, allocations);
    DestroyAnimationNodeState(state, allocator);
    DestroyValueArray(defaults, allocator);
}

// Gives two playables one controller with two behaviours. The first behaviour must be copied for
// each playable, the second used by both as it is, and cleaning up one playable must leave the
// other's list working.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableClonesBehavioursUnlessShared)
{
    // The script classes are looked up by name further down, so the scripting side and the message
    // table are set up first.
    MonoTest::Manager();
    RegisterStateMachineBehaviourMessages();
    AnimatorController& controller = Controller();
    // Clones find their class through the script asset, as loaded behaviours do.
    MonoScript* ownScript = CreateMonoScriptFromScriptingType(MonoTest::TestClass("EnterThree"));
    MonoScript* sharedScript = CreateMonoScriptFromScriptingType(MonoTest::TestClass("SharedBehaviour"));
    ASSERT_TRUE(ownScript != nullptr && sharedScript != nullptr);
    // The scripts were not made with Make, so they are added to the fixture's object list by hand.
    m_Objects.push_back(ownScript);
    m_Objects.push_back(sharedScript);
    DozuZerorarod& own = Make<DozuZerorarod>();
    own.SetScript(ownScript);
    DozuZerorarod& shared = Make<DozuZerorarod>();
    shared.SetScript(sharedScript);
    StateMachineBehaviourVector behaviours(kMemDynamicArray);
    behaviours.push_back(PPtr<DozuZerorarod>(&own));
    behaviours.push_back(PPtr<DozuZerorarod>(&shared));
    StateMachineBehaviourVectorDescription description;
    // Ties both behaviours to state "Base.B" on layer 0. The range covers the two entries of the
    // index list, and these pick entries 0 and 1 of the behaviours, so own comes first and shared
    // second. The checks below rely on that order.
    description.m_StateMachineBehaviourRanges.push_back(std::make_pair(StateKey{crc32("Base.B"), 0}, StateRange{0, 2}));
    description.m_StateMachineBehaviourIndices.push_back(0);
    description.m_StateMachineBehaviourIndices.push_back(1);
    controller.SetBehaviours(behaviours, description);

    AnimatorControllerPlayable& first = Playable(&controller);
    AnimatorControllerPlayable& second = Playable(&controller);
    // Read before the set-up, because the set-up itself must change it. Code that is walking the
    // list can compare the number to learn that the list was rebuilt.
    const uint32_t generation = first.GetStateMachineBehaviourGeneration();
    first.SetupStateMachineBehaviours(nullptr);
    second.SetupStateMachineBehaviours(nullptr);
    EXPECT_NE(generation, first.GetStateMachineBehaviourGeneration()) << "a rebuilt list tells running walks";
    ASSERT_EQ(2u, first.GetStateMachineBehaviours().size());
    DozuZerorarod* clone = first.GetStateMachineBehaviours()[0];
    ASSERT_NE(nullptr, clone);
    EXPECT_NE(&own, clone);
    EXPECT_EQ(61, clone->GetHideFlags());
    EXPECT_NE(clone, static_cast<DozuZerorarod*>(second.GetStateMachineBehaviours()[0])) << "one clone per animator";
    EXPECT_EQ(&shared, static_cast<DozuZerorarod*>(first.GetStateMachineBehaviours()[1]));
    EXPECT_EQ(&shared, static_cast<DozuZerorarod*>(second.GetStateMachineBehaviours()[1]));
    EXPECT_EQ(&shared, first.GetBehaviour(MonoTest::TestClass("SharedBehaviour")));
    // One match and not two: the playable lists its own clone, not the original nor the other
    // playable's clone.
    EXPECT_EQ(1u, first.GetBehaviours(MonoTest::TestClass("EnterThree")).size());

    // The id is taken while the clone still exists. After the clean-up the pointer is dead, but
    // the id can still be looked up and must find nothing.
    const int cloneID = clone->GetInstanceID();
    first.CleanupStateMachineBehaviours();
    EXPECT_TRUE(first.GetStateMachineBehaviours().empty());
    EXPECT_EQ(nullptr, Object::IDToPointer(cloneID)) << "the clone is destroyed";
    EXPECT_EQ(&shared, static_cast<DozuZerorarod*>(second.GetStateMachineBehaviours()[1])) << "the shared one lives on";
    EXPECT_NE(nullptr, Object::IDToPointer(shared.GetInstanceID()));
    second.CleanupStateMachineBehaviours();
}

namespace
{

    // Used as replacement data for a clip. It bends from 3 at the start to -4 at 1 s, with 1.25 at
    // half a second, so it cannot be mistaken for the straight lines of the other two curves.
    float CurveC(float t) { return 3.0F - 7.0F * t * t; }
}

// Two playables on one controller, evaluated side by side: the first skips
// the allocation walks that would find every node as it left it, the
// second forgets its walk before every frame and so visits every node each
// time. Over a table of controllers and script actions (exit-time and
// trigger transitions, two layers synchronised or additive, jumps that cut
// into a running transition, a speed parameter changed every frame, a
// clip's curves replaced mid-run, the graph taken down and built again)
// both write the same bits every frame, and the first skips most walks.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableSkippedAllocationWalksEvaluateAsWholeWalks)
{
    enum Action { kNothing, kTriggers, kJumpsIntoTransitions, kSpeedFromScript, kClipReplaced, kRebuilt };
    const SideBySideCase<Action> cases[] = {
        {"one layer, exit time", kOneLayer, kExitTime, kNothing},
        {"one layer, triggers and jumps back", kOneLayer, kTrigger, kTriggers},
        {"synced layer, exit time, jumps into the blend", kTwoLayersSynced, kExitTime, kJumpsIntoTransitions},
        {"additive layer, triggers and jumps back", kTwoLayersAdditive, kTrigger, kTriggers},
        {"additive layer, jumps into the blend", kTwoLayersAdditive, kTrigger, kJumpsIntoTransitions},
        {"synced layer, speed from a script", kTwoLayersSynced, kExitTime, kSpeedFromScript},
        {"one layer, a clip's curves replaced", kOneLayer, kExitTime, kClipReplaced},
        {"additive layer, triggers, the graph taken down and rebuilt", kTwoLayersAdditive, kTrigger, kRebuilt},
    };
    for (const SideBySideCase<Action>& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimatorController& controller = Controller(c.layers, c.kind, 0.25F);
        const AnimationSet* set = SetOf(controller);
        ASSERT_NE(nullptr, set);
        // New rigs and node states for each row, so nothing remembered in one row can help or harm
        // the next.
        SideBySide run(*this, controller, *set);
        AnimatorControllerPlayable* const* rigs = run.rigs;
        const AnimationPlayableEvaluationConstant& constant = run.constant;
        const int layers = c.layers == kOneLayer ? 1 : 2;
        int skipped = 0;
        int transitions = 0;
        const int frames = 240;
        for (int f = 0; f < frames; f++)
        {
            // Made once, outside the loop over the rigs, so that both get the same id and times.
            const FrameData frame = Frame(1.0 / 60.0);
            for (int r = 0; r < 2; r++)
            {
                AnimatorControllerPlayable& rig = *rigs[r];
                const bool triggers = c.action == kTriggers || c.action == kRebuilt;
                // Triggers fall on frames 3, 28, 53, 78 and so on, jumps back to A on 40, 90, 140
                // and so on. The two never share a frame, so the rigs go through blends and
                // settled stretches in turn.
                if (triggers && f % 25 == 3)
                    rig.SetTrigger(Hash("Go"));
                if (triggers && f % 50 == 40)
                    for (int layer = 0; layer < layers; layer++)
                        rig.GotoState(layer, Hash("A"), 0.0F, 0.0F, 0.0F);
                if (c.action == kJumpsIntoTransitions && f % 30 == 10)
                {
                    rig.SetTrigger(Hash("Go"));
                    rig.GotoState(0, Hash("A"), 0.3F, 0.2F, 0.0F);
                }
                // Comes four frames, about 0.067 s, after the jump to A above, which is early
                // enough to cut into that blend.
                if (c.action == kJumpsIntoTransitions && f % 30 == 14)
                    rig.GotoState(0, Hash("B"), 0.1F, 0.3F, 0.0F);
                // Swings between 0.1 and 1.9, so the speed never reaches 0 or turns negative while
                // it changes every frame.
                if (c.action == kSpeedFromScript)
                    rig.SetFloat(Hash("Speed"), 1.0F + 0.9F * std::sin(0.1F * float(f)));
                if (c.action == kRebuilt && f == 100)
                {
                    // Takes the nodes' resources down, then sets the same controller once more to
                    // build the graph. The play state is set again as well, because a paused
                    // playable prepares nothing and the row would stop moving.
                    rig.DeallocateResourcesRecursive();
                    rig.SetAnimatorController(&controller);
                    rig.SetPlayState(kPlayStatePlaying);
                }
                // Asked after the script actions and before the frame, because that is when the
                // walk would use its note. Rig 1 drops its note at the same point, so it can never
                // skip.
                if (r == 1)
                    rig.ForgetAllocationWalk();
                else if (rig.AllocationWalkHoldsFor(constant))
                    skipped++;
                run.PrepareAndEvaluate(r, frame);
            }
            // Done after both rigs have evaluated frame 30, so both first see the new curve on
            // frame 31. Inside the loop over the rigs, the second one would get it a frame early
            // and the results would differ.
            if (c.action == kClipReplaced && f == 30)
            {
                // Both playables hold the clip: its new data reaches both.
                test::MuscleClip m = test::MakeMuscleClip(m_ClipA->GetClipAllocator(), {0}, [](int32_t, float t) { return CurveC(t); }, 1.0F, 60.0F);
                m_ClipA->SetRuntimeAsset(m.constant, 4096);
            }
            transitions += rigs[0]->IsInTransition(0) ? 1 : 0;
            // Stops at the first frame that differs, as later frames would differ from the same
            // cause.
            ASSERT_TRUE(run.SameFrame(layers)) << "frame " << f;
        }
        EXPECT_GT(transitions, 0) << "the run went through transitions";
        // Guards the comparison itself. If the first rig did not skip either, the two would agree
        // without testing anything, so more than 120 of the 240 walks have to be skipped.
        EXPECT_GT(skipped, frames / 2) << "most walks were skipped";
    }
}

// Pre-processing walks only the pose playables of a list made after a
// whole walk while no connection has changed since, the state machine's
// look-ups through a mixer's inputs read what the mixer found at its ports
// while no connection has changed, and a state machine looks its state
// mixers up once for the stretch of its frame that swaps no port (again
// after a finished transition's swap), and the controller hands its state
// machines their mixers only after the mixer table was made again or a
// connection changed. Two playables of one
// controller run side by side, the second walking the whole graph and
// finding every input through the ports every time, its state
// machines asking for their state mixers at each use and being handed
// their mixers every frame, over interrupted transitions (the blend freezes into a pose that
// captures the layer's last result) and jumps, and graph changes made on both between frames: a pose
// replaced by a new one, a pose disconnected and destroyed and another
// connected later, inputs swapped, weights set, a clip playable
// disconnected and destroyed, the graph taken down and built again. Both
// write the same bits and give every clip playable the same messages every
// frame and leave no rebuild flag raised, and the first mostly takes the
// short walk.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableShortGraphWalksDoWhatTheWholeWalksDo)
{
    enum Action { kNothing, kPoseReplaced, kPoseRemovedThenAdded, kSwapped, kWeightsSet, kClipDestroyed, kRebuilt };
    const SideBySideCase<Action> cases[] = {
        {"additive layer, interrupted blends", kTwoLayersAdditive, kEveryKind, kNothing},
        {"synced layer, poses replaced", kTwoLayersSynced, kEveryKind, kPoseReplaced},
        {"additive layer, poses replaced", kTwoLayersAdditive, kEveryKind, kPoseReplaced},
        {"additive layer, a pose removed, another added later", kTwoLayersAdditive, kEveryKind, kPoseRemovedThenAdded},
        {"one layer, state mixers swapped", kOneLayer, kEveryKind, kSwapped},
        {"additive layer, weights set", kTwoLayersAdditive, kEveryKind, kWeightsSet},
        {"additive layer, a clip playable destroyed", kTwoLayersAdditive, kEveryKind, kClipDestroyed},
        {"additive layer, the graph taken down and rebuilt", kTwoLayersAdditive, kEveryKind, kRebuilt},
    };
    for (const SideBySideCase<Action>& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimatorController& controller = Controller(c.layers, c.kind, 0.25F);
        const AnimationSet* set = SetOf(controller);
        ASSERT_NE(nullptr, set);
        SideBySide run(*this, controller, *set);
        AnimatorControllerPlayable* const* rigs = run.rigs;
        const int layers = c.layers == kOneLayer ? 1 : 2;
        const auto machineMixer = [](AnimatorControllerPlayable& rig, int layer) {
            AnimationLayerMixerPlayable* mixers = rig.GetLayerMixer();
            return mixers != nullptr ? mixers->GetNextCompatibleDescendant(layer) : nullptr;
        };
        const auto newPose = [](AnimatorControllerPlayable& rig) {
            void* block = rig.GetCoreAllocator().Allocate(sizeof(AnimationPosePlayable), 8);
            return new (block) AnimationPosePlayable();
        };
        const auto dropInput = [](AnimatorControllerPlayable& rig, AnimationPlayable& owner, int port) {
            ::Playable* input = owner.DisconnectPort(port);
            if (input != nullptr)
                static_cast<AnimationPlayable*>(input)->Destroy(rig.GetCoreAllocator());
        };
        // A finished interrupted transition moves the pose to another port.
        const auto posePort = [](AnimationPlayable& mixer) {
            for (int port = 0; port < mixer.Playable::GetInputCount(); port++)
                if (dynamic_cast<AnimationPosePlayable*>(mixer.GetNextCompatibleDescendant(port)) != nullptr)
                    return port;
            return -1;
        };
        // Each clip playable's fields as the state machine left them, in walk order.
        const auto clipFields = [](AnimationPlayable& root) {
            std::vector<float> fields;
            std::function<void(AnimationPlayable&)> walk = [&](AnimationPlayable& node) {
                if (auto* clip = dynamic_cast<AnimationClipPlayable*>(&node))
                    fields.insert(fields.end(), {float(clip->GetStateMachineMessage()), float(clip->GetTime()), clip->GetTimeScale(),
                                                 clip->GetSpeed(), clip->GetCycleOffset(), clip->GetMirror() ? 1.0F : 0.0F});
                for (int i = 0; i < node.Playable::GetInputCount(); i++)
                    if (AnimationPlayable* input = node.GetNextCompatibleDescendant(i))
                        walk(*input);
            };
            walk(root);
            return fields;
        };
        int captures = 0;
        const int frames = 240;
        for (int f = 0; f < frames; f++)
        {
            const FrameData frame = Frame(1.0 / 60.0);
            for (int r = 0; r < 2; r++)
            {
                AnimatorControllerPlayable& rig = *rigs[r];
                // Into B on Go, interrupted by the flag's transition from A
                // (the blend freezes into a pose), back to A later.
                if (f % 40 == 5)
                {
                    rig.SetBool(Hash("Flag"), false);
                    rig.SetFloat(Hash("Speed"), 1.0F);
                    for (int layer = 0; layer < layers; layer++)
                        rig.GotoState(layer, Hash("A"), 0.0F, 0.0F, 0.0F);
                }
                if (f % 40 == 10)
                {
                    rig.SetInteger(Hash("Count"), 5);
                    rig.SetTrigger(Hash("Go"));
                }
                if (f % 40 == 13)
                {
                    rig.SetBool(Hash("Flag"), true);
                    rig.SetFloat(Hash("Speed"), 2.0F);
                }
                if (f % 80 == 30)
                    rig.GotoState(0, Hash("B"), 0.1F, 0.3F, 0.0F);
                for (int layer = 0; layer < layers; layer++)
                {
                    AnimationPlayable* mixer = machineMixer(rig, layer);
                    ASSERT_NE(nullptr, mixer);
                    const int pose = posePort(*mixer);
                    if (((c.action == kPoseReplaced && f % 40 == 12) || (c.action == kPoseRemovedThenAdded && f == 12)) && pose >= 0)
                        dropInput(rig, *mixer, pose);
                    if (c.action == kPoseReplaced && f % 40 == 12 && pose >= 0)
                        ASSERT_TRUE(AnimationPlayable::ConnectNoTopologyChange(newPose(rig), mixer, -1, pose));
                    // Connected as a script would: the mixer is marked for rebinding.
                    if (c.action == kPoseRemovedThenAdded && f == 100)
                        for (int port = 0; port < mixer->Playable::GetInputCount(); port++)
                            if (mixer->GetNextCompatibleDescendant(port) == nullptr)
                                ASSERT_TRUE(::Playable::Connect(newPose(rig), mixer, -1, port));
                    if (c.action == kSwapped && f % 40 == 25)
                        static_cast<AnimationMixerPlayable*>(mixer)->SwapInputs(0, 1);
                    if (c.action == kWeightsSet && f % 7 == 3)
                        mixer->SetInputWeight(f % 3, 0.25F * float(f % 5));
                    if (c.action == kClipDestroyed && f == 40)
                        if (AnimationPlayable* state = mixer->GetNextCompatibleDescendant(pose == 0 ? 1 : 0))
                            dropInput(rig, *state, 0);
                }
                if (c.action == kRebuilt && f == 100)
                {
                    rig.DeallocateResourcesRecursive();
                    rig.SetAnimatorController(&controller);
                    rig.SetPlayState(kPlayStatePlaying);
                }
                if (r == 1)
                {
                    rig.ForgetPreProcessList();
                    rig.ForgetGraphWiring();
                }
                AnimationMixerPlayable::HoldInputNodesForTests(r == 0);
                anivora::statemachine::HoldStateMixersForTests(r == 0);
                // An animator's frame: the state machines run, poses capture, the tree evaluates.
                rig.PrepareFrame(frame, nullptr);
                anivora::statemachine::HoldStateMixersForTests(true);
                for (int layer = 0; layer < layers && r == 0; layer++)
                    if (AnimationPlayable* mixer = machineMixer(rig, layer))
                        for (int port = 0; port < mixer->Playable::GetInputCount(); port++)
                            if (auto* pose = dynamic_cast<AnimationPosePlayable*>(mixer->GetNextCompatibleDescendant(port)))
                                captures += pose->IsCaptureRequested() ? 1 : 0;
                rig.PreProcessAnimation(run.constant, nullptr);
                EvaluateTree(rig, run.constant, run.states[r]);
                AnimationMixerPlayable::HoldInputNodesForTests(true);
                ASSERT_FALSE(rig.ComputeNeedsBindingRebuilded()) << "frame " << f << " playable " << r;
            }
            ASSERT_TRUE(run.SameFrame(layers)) << "frame " << f;
            const std::vector<float> a = clipFields(*rigs[0]);
            const std::vector<float> b = clipFields(*rigs[1]);
            ASSERT_EQ(a.size(), b.size()) << "frame " << f;
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "frame " << f;
        }
        EXPECT_GT(captures, 0) << "poses captured";
        EXPECT_GT(rigs[0]->GetShortPreProcessCount(), uint32_t(frames / 2)) << "most walks were short";
        EXPECT_EQ(0U, rigs[1]->GetShortPreProcessCount());
        EXPECT_GT(rigs[0]->GetKeptWiringCount(), uint32_t(frames / 2)) << "most frames kept the wiring";
        EXPECT_EQ(0U, rigs[1]->GetKeptWiringCount());
    }
}

// A state machine skips its transition scan in a state none of whose
// transitions (its own and the any-state ones) can fire under the values it
// last scanned with. Two playables of one controller run side by side, the
// second forgetting every frame what it found, so it scans every frame:
// over controllers with conditions on every parameter kind, exit times,
// triggers, an any-state transition, interruptions, two layers synchronised
// or additive, jumps (into running transitions too) and parameters written
// from scripts between frames, both write the same bits and report the same
// states and transitions every frame, and the first skips scans. The exit-time
// rows wait in states whose transitions pass their conditions and fire at exit
// times below, at and above 1 (into the state itself too), in a looping and a
// non-looping state, at speeds from scripts (negative and 0 among them), with
// frames of 0, frames of sixteenths and eighths that land exactly on the exit
// times, and times set by jumps just before, at and past them.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableSkippedTransitionScansDecideAsWholeScans)
{
    enum Action { kNothing, kTriggers, kScripts, kScriptsAndJumps, kAnyStateAtExitTime, kExitSixtieths, kExitLanding, kExitJumps };
    const SideBySideCase<Action> cases[] = {
        {"one layer, exit time", kOneLayer, kExitTime, kNothing},
        {"one layer, triggers and jumps back", kOneLayer, kTrigger, kTriggers},
        {"one layer, every kind, parameters from scripts", kOneLayer, kEveryKind, kScripts},
        {"one layer, every kind, from any state at its exit time", kOneLayer, kEveryKind, kAnyStateAtExitTime},
        {"synced layer, every kind, parameters and jumps", kTwoLayersSynced, kEveryKind, kScriptsAndJumps},
        {"additive layer, every kind, parameters from scripts", kTwoLayersAdditive, kEveryKind, kScripts},
        {"additive layer, every kind, parameters and jumps", kTwoLayersAdditive, kEveryKind, kScriptsAndJumps},
        {"additive layer, triggers and jumps back", kTwoLayersAdditive, kTrigger, kTriggers},
        {"one layer, exit times, sixtieths and frames of 0", kOneLayer, kExitTimes, kExitSixtieths},
        {"one layer, exit times, steps landing on them", kOneLayer, kExitTimes, kExitLanding},
        {"one layer, exit times, times set by jumps", kOneLayer, kExitTimes, kExitJumps},
        {"additive layer, exit times, steps landing on them", kTwoLayersAdditive, kExitTimes, kExitLanding},
        {"synced layer, exit times, times set by jumps", kTwoLayersSynced, kExitTimes, kExitJumps},
    };
    const int counts[] = {4, 7, 4, 9, 4, -1, 4, 7};
    // Count values opening each exit-time transition in turn (4 none), speeds
    // of binary fractions (so that landing steps stay exact) and the
    // normalised times the jumps set.
    const int exitCounts[] = {4, 1, 5, 2, 3, 5, 4, 6, 7, 5, 2, 1};
    const float exitSpeeds[] = {1.0F, 0.5F, -1.0F, 0.0F, 2.0F, 1.0F, -0.5F, 0.25F, 1.0F};
    const float jumpTimes[] = {0.75F, 0.7499999F, 1.5F, 0.25F, 0.5F, 0.0F, 0.625F, 2.25F, 0.375F, 1.0F};
    for (const SideBySideCase<Action>& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimatorController& controller = Controller(c.layers, c.kind, 0.25F);
        const AnimationSet* set = SetOf(controller);
        ASSERT_NE(nullptr, set);
        SideBySide run(*this, controller, *set);
        AnimatorControllerPlayable* const* rigs = run.rigs;
        const int layers = c.layers == kOneLayer ? 1 : 2;
        const uint32_t machines = c.layers == kTwoLayersAdditive ? 2 : 1;
        int transitions = 0;
        const int frames = 400;
        for (int f = 0; f < frames; f++)
        {
            const bool exitRow = c.action == kExitSixtieths || c.action == kExitLanding || c.action == kExitJumps;
            const double step = c.action == kExitLanding ? (f % 5 == 0 ? 0.125 : 0.0625) : 1.0 / 60.0;
            const FrameData frame = Frame(f % 90 == 50 || (exitRow && f % 41 == 17) ? 0.0 : step);
            for (int r = 0; r < 2; r++)
            {
                AnimatorControllerPlayable& rig = *rigs[r];
                if (c.action == kTriggers && f % 25 == 3)
                    rig.SetTrigger(Hash("Go"));
                if ((c.action == kTriggers || c.action == kScriptsAndJumps) && f % 50 == 40)
                    for (int layer = 0; layer < layers; layer++)
                        rig.GotoState(layer, Hash("A"), 0.0F, 0.0F, 0.0F);
                if (c.action == kScripts || c.action == kScriptsAndJumps)
                {
                    if (f % 37 == 5)
                        rig.SetBool(Hash("Flag"), true);
                    if (f % 37 == 21)
                        rig.SetBool(Hash("Flag"), false);
                    if (f % 7 == 0)
                        rig.SetFloat(Hash("Speed"), 1.0F + 0.9F * std::sin(0.13F * float(f)));
                    if (f % 9 == 0)
                    {
                        float value = 0.0F;
                        rig.GetFloat(Hash("Speed"), value);
                        rig.SetFloat(Hash("Speed"), value);  // the same value written again
                    }
                    if (f % 23 == 0)
                        rig.SetInteger(Hash("Count"), counts[(f / 23) % 8]);
                    if (f % 29 == 11)
                        rig.SetTrigger(Hash("Go"));
                }
                if (c.action == kAnyStateAtExitTime)
                {
                    // Into B on Go, where only the any-state transition can
                    // fire, and not before B's time reaches its exit time.
                    if (f == 10)
                    {
                        rig.SetBool(Hash("Flag"), true);
                        rig.SetInteger(Hash("Count"), -1);
                    }
                    if (f == 12)
                        rig.SetTrigger(Hash("Go"));
                    if (f == 200)
                        rig.SetBool(Hash("Flag"), false);
                }
                if (exitRow)
                {
                    if (f % 31 == 0)
                        rig.SetInteger(Hash("Count"), exitCounts[(f / 31) % 12]);
                    if (f % 43 == 7)
                        rig.SetBool(Hash("Flag"), true);
                    if (f % 43 == 30)
                        rig.SetBool(Hash("Flag"), false);
                    if (f % 17 == 0)
                        rig.SetFloat(Hash("Speed"), exitSpeeds[(f / 17) % 9]);
                    if (c.action == kExitJumps && f % 23 == 9)
                        for (int layer = 0; layer < (c.layers == kTwoLayersSynced ? 1 : layers); layer++)
                            rig.GotoState(layer, Hash((f / 23) % 2 == 0 ? "A" : "B"), jumpTimes[(f / 23) % 10], 0.0F, 0.0F);
                    if (c.action == kExitJumps && f % 67 == 30)
                        rig.GotoStateInFixedTime(0, Hash("A"), 0.7F, 0.1F, 0.0F);
                }
                if (c.action == kScriptsAndJumps && f % 60 == 17)
                    rig.GotoState(0, Hash("B"), 0.1F, 0.2F, 0.0F);
                if (c.action == kScriptsAndJumps && f % 60 == 19)
                    rig.GotoState(0, Hash("A"), 0.3F, 0.25F, 0.0F);
                if (r == 1)
                {
                    rig.ForgetQuietStates();
                    rig.ForgetGraphWiring();
                }
                run.PrepareAndEvaluate(r, frame);
            }
            ASSERT_TRUE(run.SameFrame(layers)) << "frame " << f;
            for (int layer = 0; layer < layers; layer++)
            {
                transitions += rigs[0]->IsInTransition(layer) ? 1 : 0;
                for (int which = 0; which < 2; which++)
                {
                    AnimatorStateInfo a;
                    AnimatorStateInfo b;
                    ASSERT_EQ(rigs[0]->GetAnimatorStateInfo(layer, which, a), rigs[1]->GetAnimatorStateInfo(layer, which, b));
                    ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(a))) << "frame " << f << " layer " << layer << " state " << which;
                }
                AnimatorTransitionInfo a;
                AnimatorTransitionInfo b;
                ASSERT_EQ(rigs[0]->GetAnimatorTransitionInfo(layer, a), rigs[1]->GetAnimatorTransitionInfo(layer, b));
                const int32_t fa[] = {a.m_FullPath, a.m_UserName, a.m_Name, a.m_AnyState ? 1 : 0, a.m_TransitionType};
                const int32_t fb[] = {b.m_FullPath, b.m_UserName, b.m_Name, b.m_AnyState ? 1 : 0, b.m_TransitionType};
                ASSERT_EQ(0, std::memcmp(fa, fb, sizeof(fa))) << "frame " << f << " layer " << layer;
                ASSERT_EQ(0, std::memcmp(&a.m_NormalizedTime, &b.m_NormalizedTime, sizeof(float))) << "frame " << f << " layer " << layer;
            }
            for (const char* name : {"Flag", "Go"})
            {
                bool a = false;
                bool b = true;
                rigs[0]->GetBool(Hash(name), a);
                rigs[1]->GetBool(Hash(name), b);
                ASSERT_EQ(a, b) << "frame " << f << " " << name;
            }
        }
        EXPECT_GT(transitions, 0) << "the run went through transitions";
        uint32_t quiet = 0;
        for (uint32_t m = 0; m < machines; m++)
        {
            quiet += rigs[0]->GetSkippedTransitionScans(m);
            EXPECT_EQ(0U, rigs[1]->GetSkippedTransitionScans(m));
        }
        // (B of the exit-time controller has no transitions: quiet from its
        // entry on; B with Count below 0 waits for its exit time: quiet
        // between its crossings.)
        EXPECT_GT(quiet, uint32_t(frames / 20)) << "scans were skipped";
    }
}

// Each thing that can change what an allocation walk does makes the next
// walk whole: a connection, a deallocated node, a clip bound to a clip
// playable, a clip's data replaced or modified, a reservation setting, and
// a constant that differs in any field the walk reads.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableAllocationWalkIsRedoneAfterEachChangeItDependsOn)
{
    AnimatorController& controller = Controller(kTwoLayersAdditive, kTrigger, 0.25F);
    const AnimationSet* set = SetOf(controller);
    ASSERT_NE(nullptr, set);
    AnimatorControllerPlayable& playable = Playable(&controller);
    playable.SetPlayState(kPlayStatePlaying);
    test::CountingAllocator allocator;
    ValueArray* defaults = nullptr;
    AnimationNodeState* state = nullptr;
    const AnimationPlayableEvaluationConstant constant = TreeEvaluation(*set, allocator, defaults, state);
    // Made from the same layout as the first defaults, so the contents match and just the address
    // differs. Used below, it shows that the walk's note depends on which array it was given.
    ValueArray* otherDefaults = CreateValueArray(set->m_ValueLayout, allocator);
    // A clip of no controller here: its users have nothing to rebuild.
    AnimationClip& other = CurveClip("C", &CurveA, 1.0F);
    AnimationMixerPlayable* mixer = playable.GetStateMachineMixer(0);
    ASSERT_NE(nullptr, mixer);
    // Taken once and used by the changes below. The pointers stay valid because the changes
    // rebind, swap and deallocate resources but do not destroy these nodes.
    AnimationMixerPlayable* current = static_cast<AnimationMixerPlayable*>(mixer->GetNextCompatibleDescendant(0));
    ASSERT_NE(nullptr, current);
    AnimationClipPlayable* clipPlayable = static_cast<AnimationClipPlayable*>(current->GetNextCompatibleDescendant(0));
    ASSERT_NE(nullptr, clipPlayable);

    struct Change
    {
        const char* name;
        std::function<void()> apply;
        // The constant the next walk is asked with.
        AnimationPlayableEvaluationConstant with;
    };
    // This helper and the two after it each copy the base constant and alter one field, so a walk
    // that is redone can be blamed on that field alone.
    auto withDefaults = [&](const ValueArray* values) {
        AnimationPlayableEvaluationConstant c = constant;
        c.m_DefaultValues = values;
        return c;
    };
    auto withStride = [&]() {
        AnimationPlayableEvaluationConstant c = constant;
        c.m_IntegerTableStride++;
        return c;
    };
    auto withMassCenter = [&]() {
        AnimationPlayableEvaluationConstant c = constant;
        c.m_LayersAffectMassCenter = !c.m_LayersAffectMassCenter;
        return c;
    };
    // The order counts. Rebinding and swapping come in pairs, so the second entry of a pair undoes
    // the first and the later ones start from the graph as it was built. The entries that change
    // just the constant have an empty action.
    const Change changes[] = {
        {"nothing (the walk holds)", [] {}, constant},
        {"another clip bound", [&] { clipPlayable->SetClip(m_ClipB); }, constant},
        {"the clip bound back", [&] { clipPlayable->SetClip(m_ClipA); }, constant},
        {"inputs swapped", [&] { mixer->SwapInputs(0, 1); }, constant},
        {"inputs swapped back", [&] { mixer->SwapInputs(0, 1); }, constant},
        {"a node deallocated", [&] { clipPlayable->DeallocateResources(); }, constant},
        {"a clip's data replaced",
         [&] {
             test::MuscleClip m = test::MakeMuscleClip(m_ClipB->GetClipAllocator(), {0}, [](int32_t, float t) { return CurveC(t); }, 1.0F, 60.0F);
             m_ClipB->SetRuntimeAsset(m.constant, 4096);
         },
         constant},
        {"a clip modified", [&] { other.ClipWasModified(false); }, constant},
        {"a reservation set", [&] { clipPlayable->ReserveForAnyClip(true); }, constant},
        {"other defaults", [] {}, withDefaults(otherDefaults)},
        {"another integer stride", [] {}, withStride()},
        {"the mass centre flag", [] {}, withMassCenter()},
    };
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        // Every round first prepares and evaluates with the base constant, which makes the walk's
        // note current. Without it, a note left by the round before for another constant would
        // make the check below fail.
        playable.PrepareFrame(Frame(1.0 / 60.0), nullptr);
        EvaluateTree(playable, constant, state);
        ASSERT_TRUE(playable.AllocationWalkHoldsFor(constant));
        change.apply();
        // The first entry is the control, told by its address: after doing nothing the walk must
        // still hold. Without it, a walk that is redone every time would pass the other rows.
        const bool unchanged = &change == &changes[0];
        EXPECT_EQ(unchanged, playable.AllocationWalkHoldsFor(change.with));
        // The whole walk leaves the note current again.
        playable.AnimationPlayableAllocateRecursive(change.with);
        // The note now belongs to the constant of this change. Where that constant differs from
        // the base one, the evaluation at the top of the next round makes the note anew.
        EXPECT_TRUE(playable.AllocationWalkHoldsFor(change.with));
    }
    DestroyValueArray(otherDefaults, allocator);
    DestroyAnimationNodeState(state, allocator);
    DestroyValueArray(defaults, allocator);
}

// The event walk a controller playable skips while no clip of its graph has
// events reports what the whole walk reports, frame by frame: over clips
// without events, one clip with events from the start, events given to the
// other clip mid-run and taken away again, through transitions on one and
// two layers.
TEST_F(AnimatorControllerPlayableTest, AnimatorControllerPlayableSkippedEventWalksReportWhatTheWholeWalkReports)
{
    enum Events { kNone, kOnA, kOnBLater };
    struct Case
    {
        const char* name;
        Layers layers;
        Events events;
    };
    const Case cases[] = {
        {"one layer, no events", kOneLayer, kNone},
        {"one layer, events on A", kOneLayer, kOnA},
        {"additive layer, events given to B mid-run and taken away", kTwoLayersAdditive, kOnBLater},
        {"synced layer, events on A", kTwoLayersSynced, kOnA},
    };
    // One event at the given time. At normal speed and 60 frames a second, 0.5 s comes 30 frames
    // into the clip and 0.25 s comes 15 frames into it.
    auto eventsAt = [](float time) {
        AnimationClip::Events events(1);
        events[0].time = time;
        events[0].functionName = "OnStep";
        return events;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AnimatorController& controller = Controller(c.layers, kTrigger, 0.25F);
        // Given before the playable is made, so that its graph has events from the start. The
        // additive row instead adds them to B at frame 60, when the playable may already have
        // found none to walk for.
        if (c.events == kOnA)
            m_ClipA->SetRuntimeEvents(eventsAt(0.5F));
        const AnimationSet* set = SetOf(controller);
        ASSERT_NE(nullptr, set);
        AnimatorControllerPlayable& playable = Playable(&controller);
        playable.SetPlayState(kPlayStatePlaying);
        int reported = 0;
        for (int f = 0; f < 180; f++)
        {
            // Each round of 40 frames goes to B at 5 and is sent back to A at 30 with a short
            // blend, so both clips play in turn and also overlap.
            if (f % 40 == 5)
                playable.SetTrigger(Hash("Go"));
            if (f % 40 == 30)
                playable.GotoState(0, Hash("A"), 0.0F, 0.1F, 0.0F);
            if (c.events == kOnBLater && f == 60)
                m_ClipB->SetRuntimeEvents(eventsAt(0.25F));
            // An empty list takes the events away again at frame 140, and the two reports must
            // still agree over the 40 frames that remain.
            if (c.events == kOnBLater && f == 140)
                m_ClipB->SetRuntimeEvents(AnimationClip::Events());
            playable.PrepareFrame(Frame(1.0 / 60.0), nullptr);
            dynamic_array<AnimationClipEventInfo> got(kMemTempAlloc);
            dynamic_array<AnimationClipEventInfo> whole(kMemTempAlloc);
            // The first call is the playable's own, which may skip the walk. The second names the
            // base class, which bypasses the override and walks the whole graph. Both look at the
            // same prepared frame and fill lists of their own.
            playable.PrepareAnimationEvents(1.0F, got);
            playable.AnimationPlayable::PrepareAnimationEvents(1.0F, whole);
            // Fatal, because the loop below indexes both lists by the length of one.
            ASSERT_EQ(whole.size(), got.size()) << "frame " << f;
            for (size_t e = 0; e < got.size(); e++)
            {
                EXPECT_EQ(whole[e].m_Clip, got[e].m_Clip);
                EXPECT_EQ(whole[e].m_Time, got[e].m_Time);
                EXPECT_EQ(whole[e].m_PreviousTime, got[e].m_PreviousTime);
                EXPECT_EQ(whole[e].m_Weight, got[e].m_Weight);
                EXPECT_EQ(whole[e].m_Speed, got[e].m_Speed);
            }
            reported += int(got.size());
        }
        // Works both ways: the row without events must report none, and the others must report at
        // least one. Otherwise two empty lists on every frame would pass as agreement.
        EXPECT_EQ(c.events != kNone, reported > 0) << "the walks had events to report";
    }
}
