// The per-frame state machine on a fake graph: messages to the clip
// playables, effective durations and speeds, transition steps, interruption
// rules, jump requests, the frozen pose of an interrupted transition, the
// rule that nothing transitions without a behaviour player, and durations
// over motion sets.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/animation/StateMachineGraphFixture.h"

using namespace anivora;
using namespace anivora::statemachine;
using anivora::animation::BlendTreeConstant;
using anivora::animation::BlendTreeNodeConstant;

namespace anivora_state_machine_evaluation_tests
{
    // Plain fields with defaults, so a test changes just the ones it is about. Left alone, they
    // give a fixed 0.25 s transition with no exit time that nothing may interrupt.
    struct TransitionShape
    {
        // Read as seconds when fixed is true, otherwise as a fraction of the current state's
        // effective duration: 0.5 on a state lasting 0.5 s then means 0.25 s.
        float duration = 0.25F;
        bool fixed = true;
        bool hasExitTime = false;
        float exitTime = 0.9F;
        int32_t interruption = kInterruptNone;
        // When true, a transition of the same list may cut in only if it stands before the running
        // one.
        bool ordered = true;
        float offset = 0.0F;
    };

    // Clips of 1, 2 and 4 seconds, parameters, a machine built through the
    // constructors, its instance records and a fake graph; all given back.
    struct Machine
    {
        // Declared first so that it is destroyed last, after the clips and parameters that were
        // built with it.
        test::CountingAllocator allocator;
        test::FakeClipSet clips{allocator, {1.0F, 2.0F, 4.0F}};
        // The two triggers and the bool share the bool value array. The trigger reset marks use
        // the same indices, which is what Frame relies on.
        test::ParameterLayout parameters{allocator,
                                         {"Blend", "Speed", "Go", "Other", "Mirror"},
                                         {kValueTypeFloat, kValueTypeFloat, kValueTypeTrigger, kValueTypeTrigger, kValueTypeBool}};
        // These four lists own what the helpers create. The helpers return bare pointers that a
        // test may pass on or modify but must not destroy.
        std::vector<ConditionConstant*> conditions;
        std::vector<TransitionConstant*> transitions;
        std::vector<StateConstant*> states;
        std::vector<BlendTreeConstant*> trees;
        StateMachineConstant* machine = nullptr;
        StateMachineMemory* memory = nullptr;
        StateMachineOutput* output = nullptr;
        std::unique_ptr<test::FakeStateMachineGraph> graph;
        // Must have room for at least as many entries as the parameters' bool count, since Frame
        // walks it up to that count.
        bool triggerReset[8] = {};
        // The input keeps a raw pointer into this vector, so tests may overwrite its elements but
        // must not resize it.
        std::vector<float> timingWeights;
        StateMachineWorkspace workspace;
        StateMachineInput input;
        GotoStateRequest request;
        test::QuietBehaviourPlayer player;
        uint32_t motionSets;

        // The input and workspace are pointed at members of this same object, so a Machine must
        // stay where it was built. The unique_ptr member already rules out copying.
        explicit Machine(uint32_t sets = 1) : timingWeights(sets, 1.0F), motionSets(sets)
        {
            workspace.m_ValuesConstant = parameters.layout;
            workspace.m_TriggerResetArray = triggerReset;
            input.m_Values = parameters.values;
            input.m_AnimationSet = clips.set;
            input.m_GotoStateInfo = &request;
            input.m_BehaviourPlayer = &player;
            input.m_MotionSetTimingWeightArray = timingWeights.data();
            // An ordinary frame. A test that wants the enter message on the first weighted frame
            // sets 1 instead; 0 and 2 both lead to an update message.
            input.m_FirstEval = 2;
            input.m_DeltaTime = 0.1F;
        }
        BlendTreeConstant* Clip(uint32_t clip)
        {
            trees.push_back(animation::CreateBlendTreeConstant(clip, allocator));
            return trees.back();
        }
        // A 1D tree over "Blend" with thresholds 0, 0.5, 1 and the three clips.
        BlendTreeConstant* Blend1d()
        {
            // Children are indices into the node array, not clip numbers: node 0 is the blending
            // root, so the leaf for clip 0 is node 1, and so on.
            const uint32_t children[3] = {1, 2, 3};
            const float thresholds[3] = {0.0F, 0.5F, 1.0F};
            std::vector<BlendTreeNodeConstant*> nodes{animation::CreateBlendTreeNodeConstant(crc32("Blend"), 3, children, thresholds, allocator)};
            // Leaves are appended in clip order, which makes leaf number and clip number the same
            // for this tree. Tests depend on that when they call CurrentClip(2).
            for (uint32_t c = 0; c < 3; c++)
                nodes.push_back(animation::CreateBlendTreeNodeConstant(c, 1.0F, false, 0.0F, allocator));
            trees.push_back(animation::CreateBlendTreeConstant(nodes.data(), uint32_t(nodes.size()), allocator));
            return trees.back();
        }
        ConditionConstant* Condition(uint32_t mode, const char* parameter, float threshold = 0.0F)
        {
            conditions.push_back(CreateConditionConstant(mode, crc32(parameter), threshold, allocator));
            return conditions.back();
        }
        // The destination is a state index, that is, the position of the State call. It may name a
        // state that is added later, as long as that state exists by the time Finish runs.
        TransitionConstant* Transition(std::vector<ConditionConstant*> list, uint32_t destination, const TransitionShape& shape = TransitionShape())
        {
            transitions.push_back(CreateTransitionConstant(list.data(), uint32_t(list.size()), destination, shape.duration, shape.offset, shape.exitTime,
                                                           shape.hasExitTime, shape.fixed, shape.interruption, shape.ordered, false, 0, 0, 0,
                                                           allocator));
            return transitions.back();
        }
        TransitionConstant* OnTrigger(const char* trigger, uint32_t destination, const TransitionShape& shape = TransitionShape())
        {
            return Transition({Condition(kConditionIsSet, trigger)}, destination, shape);
        }
        // Adds the state at the next index; the first one added becomes the default state. Fields
        // without a parameter here, such as the speed or mirror parameter, are set by tests on the
        // returned constant before the first frame.
        StateConstant* State(const char* name, std::vector<TransitionConstant*> list, std::vector<BlendTreeConstant*> motion, float speed = 1.0F,
                             bool writeDefaults = true)
        {
            // Pads missing motion sets with null, meaning no tree for that set, so a test with two
            // sets may still name one tree.
            motion.resize(motionSets, nullptr);
            // The three identifiers are the name's hash, plus 1 and plus 2, so they differ from
            // one another and a test can tell which one arrived. Jump requests use the plain hash.
            states.push_back(CreateStateConstant(list.data(), uint32_t(list.size()), speed, true, writeDefaults, motion.data(), motionSets, crc32(name),
                                                 crc32(name) + 1, crc32(name) + 2, 0, true, false, allocator));
            return states.back();
        }
        // Call once, after the last State, since the state list is handed over here. Memory,
        // output and graph do not exist before it, so no frame can run earlier.
        void Finish(std::vector<TransitionConstant*> anyState = {})
        {
            machine = CreateStateMachineConstant(states.data(), uint32_t(states.size()), 0, anyState.data(), uint32_t(anyState.size()), nullptr, 0,
                                                 motionSets, allocator);
            ASSERT_TRUE(ValidateStateMachineConstant(*machine, "test"));
            memory = CreateStateMachineMemory(machine, allocator);
            // The largest tree sets the size of both the output and the fake graph. They must
            // agree, because the graph is attached to the output just below.
            const uint32_t nodes = GetMaxBlendTreeNodeCount(*machine);
            output = CreateStateMachineOutput(machine, nodes, allocator);
            graph.reset(new test::FakeStateMachineGraph(motionSets, nodes));
            graph->Attach(*output);
        }
        // One frame, then the consumed triggers are reset as the controller does.
        void Frame()
        {
            // Evaluation marks the triggers it used in triggerReset but leaves their values set,
            // so the loop below has to clear them or the same trigger would fire again next frame.
            EvaluateStateMachine(*machine, input, *output, *memory, workspace);
            for (uint32_t i = 0; i < parameters.values->m_BoolCount; i++)
                if (triggerReset[i])
                {
                    // Value and mark are cleared together. A mark left behind would wipe the
                    // trigger the next time a test sets it.
                    parameters.values->m_BoolValues[i] = false;
                    triggerReset[i] = false;
                }
        }
        void Frames(int count)
        {
            for (int i = 0; i < count; i++)
                Frame();
        }
        // Looks up motion set 0, input 0 at the time of the call. After a rewiring the same call
        // gives another mixer's clip, so fetch it again after a frame instead of keeping the
        // reference.
        test::FakeClipPlayable& CurrentClip(int leaf = 0) { return *graph->Clip(0, 0, leaf); }
        test::FakeClipPlayable& NextClip(int leaf = 0) { return *graph->Clip(0, 1, leaf); }
        // Goes from the outside in: output and memory before the machine they were created from,
        // then states, transitions, conditions and trees, so nothing is destroyed while something
        // still standing was built from it.
        ~Machine()
        {
            DestroyStateMachineOutput(output, allocator);
            DestroyStateMachineMemory(memory, allocator);
            DestroyStateMachineConstant(machine, allocator);
            for (StateConstant* s : states)
                DestroyStateConstant(s, allocator);
            for (TransitionConstant* t : transitions)
                DestroyTransitionConstant(t, allocator);
            for (ConditionConstant* c : conditions)
                DestroyConditionConstant(c, allocator);
            for (BlendTreeConstant* t : trees)
                animation::DestroyBlendTreeConstant(t, allocator);
        }
    };

    // A (clip 0) -> B (clip 1) on "Go"; the other clip inputs stay unweighted.
    void TwoStates(Machine& m, const TransitionShape& shape = TransitionShape())
    {
        // Destination 1 is B, which is added on the next line; the index is fixed by the order of
        // these two calls.
        m.State("A", {m.OnTrigger("Go", 1, shape)}, {m.Clip(0)});
        m.State("B", {}, {m.Clip(1)});
        m.Finish();
    }

    TEST(AnivoraStateMachineEvaluation, ClipPlayablesHearEnterUpdateExitAndNoneAtWeightZero)
    {
        Machine m;
        m.State("A", {m.OnTrigger("Go", 1)}, {m.Blend1d()});
        m.State("B", {}, {m.Clip(2)});
        m.Finish();
        // On the first threshold, so leaf 0 has the full weight and leaves 1 and 2 have none.
        m.parameters.SetFloat("Blend", 0.0F);
        m.input.m_FirstEval = 1;
        m.Frame();
        EXPECT_EQ(25u, m.CurrentClip(0).fields.m_Message);
        EXPECT_EQ(128u, m.CurrentClip(1).fields.m_Message);  // weight 0
        EXPECT_EQ(25u, m.output->m_CurrentStateMessage);
        m.input.m_FirstEval = 2;
        m.Frame();
        EXPECT_EQ(28u, m.CurrentClip(0).fields.m_Message);
        EXPECT_EQ(28u, m.output->m_CurrentStateMessage);
        m.parameters.SetBool("Go", true);
        // The trigger starts the transition within this same frame: B's leaf hears enter (25)
        // while A's leaf goes on with update (28).
        m.Frame();
        EXPECT_TRUE(m.memory->m_InTransition);
        EXPECT_EQ(25u, m.NextClip(0).fields.m_Message);
        EXPECT_EQ(28u, m.CurrentClip(0).fields.m_Message);
        EXPECT_FALSE(m.parameters.GetBool("Go"));  // consumed
        // 0.25 s fixed at 0.1 s a frame: ends in the third frame after the start.
        m.Frames(2);
        // Transition time was 0 in the starting frame, then 0.1 / 0.25 = 0.4 and 0.8. The next
        // step reaches 1.2 and ends it.
        EXPECT_TRUE(m.memory->m_InTransition);
        EXPECT_EQ(28u, m.NextClip(0).fields.m_Message);
        m.Frame();
        EXPECT_FALSE(m.memory->m_InTransition);
        // The memory names B as soon as the transition ends, but the mixers have not moved yet.
        // CurrentClip below is therefore still A's leaf, and the exit message (26) goes to it.
        EXPECT_EQ(1u, m.memory->m_CurrentStateIndex);
        EXPECT_EQ(26u, m.CurrentClip(0).fields.m_Message);
        EXPECT_EQ(26u, m.output->m_CurrentStateMessage);
        // Rewired at the start of the next frame: B's mixer is current, A's clips unbound.
        m.Frame();
        // B entered when the transition began, so taking over the current slot brings it a plain
        // update and no second enter.
        EXPECT_EQ(28u, m.CurrentClip(0).fields.m_Message);
        EXPECT_EQ(m.clips.set->m_ClipEntries[2].m_Clip, m.CurrentClip(0).clip);
        EXPECT_EQ(nullptr, m.NextClip(0).clip);
        EXPECT_EQ(0.0F, m.graph->Machine(0).GetInputWeight(1));
    }

    TEST(AnivoraStateMachineEvaluation, TheFirstWeightedFrameEntersOnlyOnTheFirstEvaluation)
    {
        const struct
        {
            int32_t firstEval;
            uint32_t message;
        } cases[] = {{0, 28}, {1, 25}, {2, 28}};
        // A fresh machine for each case, because the enter message belongs to the first weighted
        // frame and could not be seen again on a used one.
        for (const auto& c : cases)
        {
            Machine m;
            TwoStates(m);
            m.input.m_FirstEval = c.firstEval;
            m.Frame();
            EXPECT_EQ(c.message, m.CurrentClip().fields.m_Message) << c.firstEval;
            EXPECT_EQ(c.firstEval, m.CurrentClip().fields.m_FirstEval);
        }
    }

    TEST(AnivoraStateMachineEvaluation, EffectiveDurationAndNormalisedStepFollowTheSpeeds)
    {
        const float inf = std::numeric_limits<float>::infinity();
        // clip 1 lasts 2 s; one frame of 0.5 s.
        const struct
        {
            // Duration is 2 s divided by the absolute product of the three speeds, and the step is
            // 0.5 s over that duration. State speed -2 gives 1 s and a step of +0.5; parameter
            // -0.5 gives 4 s and a step of -0.125. So the parameter's sign turns time backwards
            // while the state speed's does not show in the step. A zero product gives an infinite
            // duration and no step.
            float stateSpeed, parameter, controllerSpeed, duration, time;
        } cases[] = {
            {1.0F, 1.0F, 1.0F, 2.0F, 0.25F},   {2.0F, 1.0F, 1.0F, 1.0F, 0.5F},    {-2.0F, 1.0F, 1.0F, 1.0F, 0.5F},
            {1.0F, -0.5F, 1.0F, 4.0F, -0.125F}, {1.0F, 1.0F, 0.0F, inf, 0.0F},     {1.0F, 0.0F, 1.0F, inf, 0.0F},
            {1.0F, 2.0F, 0.5F, 2.0F, 0.25F},
        };
        for (const auto& c : cases)
        {
            Machine m;
            StateConstant* state = m.State("A", {}, {m.Clip(1)}, c.stateSpeed);
            // The State helper leaves the speed parameter out, so it is set on the constant
            // directly. Without it the parameter's value would not enter the product.
            state->m_SpeedParamID = crc32("Speed");
            m.Finish();
            m.parameters.SetFloat("Speed", c.parameter);
            m.input.m_Speed = c.controllerSpeed;
            m.input.m_DeltaTime = 0.5F;
            m.Frame();
            const ClipPlayableFields& f = m.CurrentClip().fields;
            EXPECT_EQ(c.duration, f.m_EffectiveDuration) << c.stateSpeed << " " << c.parameter << " " << c.controllerSpeed;
            EXPECT_FLOAT_EQ(c.time, f.m_NormalizedTime);
            EXPECT_FLOAT_EQ(c.time * 2.0F, f.m_Time);  // seconds of the clip
            EXPECT_FLOAT_EQ(c.parameter, f.m_SpeedModifier);
            EXPECT_EQ(c.stateSpeed, f.m_StateSpeed);
            // The memory keeps the same effective duration that the clip playable receives,
            // infinity included.
            EXPECT_EQ(c.duration, m.memory->m_CurrentStateDuration);
        }
    }

    TEST(AnivoraStateMachineEvaluation, TransitionStepsInSecondsWhenFixedElseInCurrentDurations)
    {
        // A's clip lasts 1 s at speed s: its effective duration is 1/s.
        const struct
        {
            bool fixed;
            float speed, duration, timeAfterOneStep;
        } cases[] = {
            {true, 1.0F, 0.5F, 0.2F},   // 0.1 s / 0.5 s
            {true, 2.0F, 0.5F, 0.2F},   // seconds do not care for the state's speed
            {false, 1.0F, 0.5F, 0.2F},  // 0.1 / 1 of the state, over half of it
            {false, 2.0F, 0.5F, 0.4F},  // 0.1 / 0.5 of the state, over half of it
        };
        for (const auto& c : cases)
        {
            Machine m;
            TransitionShape shape;
            shape.fixed = c.fixed;
            shape.duration = c.duration;
            m.State("A", {m.OnTrigger("Go", 1, shape)}, {m.Clip(0)}, c.speed);
            m.State("B", {}, {m.Clip(1)});
            m.Finish();
            // A plays one frame before the trigger is set, so the frame that starts the transition
            // is not also the machine's first.
            m.Frame();
            m.parameters.SetBool("Go", true);
            m.Frame();
            EXPECT_EQ(0.0F, m.memory->m_TransitionTime);  // no step in the starting frame
            m.Frame();
            EXPECT_NEAR(c.timeAfterOneStep, m.memory->m_TransitionTime, 1e-6) << c.fixed << " " << c.speed;
            // The two state inputs take 1 - t and t, so their weights sum to one during the blend.
            EXPECT_NEAR(1.0F - c.timeAfterOneStep, m.graph->Machine(0).GetInputWeight(0), 1e-6);
            EXPECT_NEAR(c.timeAfterOneStep, m.graph->Machine(0).GetInputWeight(1), 1e-6);
        }
    }

    TEST(AnivoraStateMachineEvaluation, AZeroDurationTransitionEndsInItsFirstFrameAndRewiresInTheNext)
    {
        Machine m;
        TransitionShape shape;
        shape.duration = 0.0F;
        TwoStates(m, shape);
        m.Frame();
        // The mixers are remembered by address, because the swap of slots can only be told from
        // which object sits in which input.
        test::FakeMixer* a = m.graph->At(0, 0);
        test::FakeMixer* b = m.graph->At(0, 1);
        m.parameters.SetBool("Go", true);
        m.Frame();
        // Started and finished inside one evaluation: m_InTransition is already false again, and
        // the new state index is the sign that anything happened.
        EXPECT_FALSE(m.memory->m_InTransition);
        EXPECT_EQ(1u, m.memory->m_CurrentStateIndex);
        // Rewiring is put off to the start of the next frame. Until then this flag is set and A's
        // mixer still sits in the current slot.
        EXPECT_TRUE(m.memory->m_CleanAfterTransition);
        EXPECT_EQ(a, m.graph->At(0, 0));
        m.Frame();
        EXPECT_FALSE(m.memory->m_CleanAfterTransition);
        EXPECT_EQ(b, m.graph->At(0, 0));
        EXPECT_EQ(a, m.graph->At(0, 1));
        // These are leaf weights inside the mixers: B's first leaf now carries the state, and A's
        // is cleared before its mixer waits in the next slot.
        EXPECT_EQ(1.0F, b->GetInputWeight(0));
        EXPECT_EQ(0.0F, a->GetInputWeight(0));
        EXPECT_EQ(nullptr, m.NextClip().clip);
    }

    TEST(AnivoraStateMachineEvaluation, ExitTimeOvershootCarriesIntoTheTransition)
    {
        // A's clip lasts 1 s; exit at 0.75 is passed at 0.8: 0.05 s over a 0.5 s transition.
        Machine m;
        TransitionShape shape;
        shape.hasExitTime = true;
        shape.exitTime = 0.75F;
        shape.duration = 0.5F;
        // With an empty condition list the exit time alone decides.
        m.State("A", {m.Transition({}, 1, shape)}, {m.Clip(0)});
        m.State("B", {}, {m.Clip(1)});
        m.Finish();
        // Seven frames bring A to 0.7, just short of 0.75; the eighth takes it to 0.8.
        m.Frames(7);
        EXPECT_FALSE(m.memory->m_InTransition);
        m.Frame();
        EXPECT_TRUE(m.memory->m_InTransition);
        // A triggered transition begins at 0, but this one starts with the time that ran past the
        // exit: 0.8 - 0.75 = 0.05 s, and 0.05 / 0.5 = 0.1. The tolerance allows for rounding over
        // eight added steps.
        EXPECT_NEAR(0.1F, m.memory->m_TransitionTime, 1e-5);
    }

    // A -> B on "Go" (0.5 s fixed) with the given interruption source; the
    // interrupting transition on "Other" leads to C, from the list named.
    struct InterruptCase
    {
        int32_t source;
        bool ordered;
        bool otherFirstInA;  // A's list: Other before Go
        // Has a meaning only when anyStateOther is false, since Other is then in A's list, either
        // before or after Go.
        bool anyStateOther;  // Other from any state instead of A's list
        bool interrupted;
    };

    TEST(AnivoraStateMachineEvaluation, InterruptionSourcesAndOrderDecideWhoMayCutIn)
    {
        // With no interruption source even an any-state transition is refused. By source and
        // ordered, Other cuts in from ahead of Go but not from behind it; unordered, it may stand
        // behind. An any-state transition gets through even when ordered. By destination, A's list
        // has no say, and B's list is empty.
        const InterruptCase cases[] = {
            {kInterruptNone, true, false, true, false},     {kInterruptNone, true, true, false, false},
            {kInterruptBySource, true, true, false, true},  {kInterruptBySource, true, false, false, false},
            {kInterruptBySource, false, false, false, true}, {kInterruptBySource, true, false, true, true},
            {kInterruptByDestination, true, false, false, false},
        };
        for (const InterruptCase& c : cases)
        {
            Machine m;
            TransitionShape shape;
            shape.duration = 0.5F;
            shape.interruption = c.source;
            shape.ordered = c.ordered;
            TransitionConstant* go = m.OnTrigger("Go", 1, shape);
            std::vector<TransitionConstant*> any;
            std::vector<TransitionConstant*> list{go};
            // Uses the default shape; the interruption setting that matters is the one on the
            // running transition, Go.
            TransitionConstant* other = m.OnTrigger("Other", 2);
            if (c.anyStateOther)
                any.push_back(other);
            else if (c.otherFirstInA)
                list.insert(list.begin(), other);
            else
                list.push_back(other);
            m.State("A", list, {m.Clip(0)});
            m.State("B", {}, {m.Clip(1)});
            m.State("C", {}, {m.Clip(2)});
            m.Finish(any);
            m.Frame();
            // Go is set alone first. If both triggers were set together, a list with Other in
            // front could go straight to C, and nothing would be running to interrupt.
            m.parameters.SetBool("Go", true);
            m.Frame();
            ASSERT_TRUE(m.memory->m_InTransition);
            m.parameters.SetBool("Other", true);
            m.Frame();
            const char* label = c.anyStateOther ? "any" : c.otherFirstInA ? "first" : "second";
            // The next state is C (2) after an interruption, otherwise it is still B (1).
            EXPECT_EQ(c.interrupted ? 2u : 1u, m.memory->m_NextStateIndex) << c.source << " " << c.ordered << " " << label;
            EXPECT_EQ(c.interrupted, m.output->m_Interrupted) << c.source << " " << label;
            EXPECT_EQ(c.interrupted, m.memory->m_InInterruptedTransition);
            EXPECT_EQ(!c.interrupted, m.parameters.GetBool("Other"));  // consumed only when taken
        }
    }

    // A running transition whose conditions still hold is not an
    // interruption of itself: with its source allowed to cut in, in any
    // order, it runs to its end instead of starting again every frame.
    TEST(AnivoraStateMachineEvaluation, ARunningTransitionDoesNotInterruptItself)
    {
        // The three settings under which the source's transitions are looked at, so the running
        // transition comes up as a candidate against itself.
        const int32_t sources[] = {kInterruptBySource, kInterruptBySourceThenDestination, kInterruptByDestinationThenSource};
        for (int32_t source : sources)
            for (bool anyState : {false, true})
            {
                Machine m;
                TransitionShape shape;
                shape.duration = 0.25F;
                shape.interruption = source;
                // Unordered, so that list order cannot be what keeps the transition from cutting
                // in on itself.
                shape.ordered = false;
                // Mirror is a bool, not a trigger, so it is not reset when used and the condition
                // still holds on the frames that follow.
                TransitionConstant* toB = m.Transition({m.Condition(kConditionIsSet, "Mirror")}, 1, shape);
                // The transition goes into exactly one list, A's own or the any-state one, and the
                // other stays empty.
                m.State("A", anyState ? std::vector<TransitionConstant*>{} : std::vector<TransitionConstant*>{toB}, {m.Clip(0)});
                m.State("B", {}, {m.Clip(1)});
                m.Finish(anyState ? std::vector<TransitionConstant*>{toB} : std::vector<TransitionConstant*>{});
                m.Frame();
                m.parameters.SetBool("Mirror", true);
                m.Frame();
                ASSERT_TRUE(m.memory->m_InTransition) << source << " " << anyState;
                m.Frame();
                EXPECT_FALSE(m.output->m_Interrupted) << source << " " << anyState;
                // One step since the start: 0.1 / 0.25 = 0.4. A transition that restarted would be
                // back at 0.
                EXPECT_NEAR(0.4F, m.memory->m_TransitionTime, 1e-5) << source << " " << anyState;
                m.Frames(2);
                EXPECT_FALSE(m.memory->m_InTransition) << source << " " << anyState;
                EXPECT_EQ(1u, m.memory->m_CurrentStateIndex) << source << " " << anyState;
            }
    }

    TEST(AnivoraStateMachineEvaluation, AnInterruptedBlendFreezesIntoThePosePlayableUntilTheNewTransitionEnds)
    {
        Machine m;
        TransitionShape shape;
        shape.duration = 0.5F;
        shape.interruption = kInterruptBySource;
        // Other stands before Go because the shape keeps its default ordering, which lets only
        // earlier entries cut in.
        m.State("A", {m.OnTrigger("Other", 2), m.OnTrigger("Go", 1, shape)}, {m.Clip(0)});
        m.State("B", {}, {m.Clip(1)});
        m.State("C", {}, {m.Clip(2)});
        m.Finish();
        m.Frame();
        test::FakeMixer* a = m.graph->At(0, 0);
        test::FakeMixer* b = m.graph->At(0, 1);
        // The machine mixer's third input holds the pose playable while no interrupted transition
        // is running.
        statemachine::AnimationGraphNode* pose = m.graph->Machine(0).GetInput(2);
        m.parameters.SetBool("Go", true);
        // The first frame starts A to B, the second takes it to 0.1 / 0.5 = 0.2, so there is a
        // real mix of both states to freeze.
        m.Frames(2);
        m.parameters.SetBool("Other", true);
        m.Frame();
        ASSERT_TRUE(m.memory->m_InInterruptedTransition);
        // The frozen pose takes the current slot and stands in for the A and B mix, while A's
        // mixer is parked in the pose's old place. B's mixer stays in the next slot and is given
        // C's clip.
        EXPECT_EQ(pose, m.graph->Machine(0).GetInput(0));
        EXPECT_EQ(a, m.graph->At(0, 2));
        EXPECT_TRUE(static_cast<test::FakePosePlayable*>(pose)->capture);
        EXPECT_EQ(b, m.graph->At(0, 1));  // now C's mixer
        EXPECT_EQ(m.clips.set->m_ClipEntries[2].m_Clip, m.NextClip().clip);
        EXPECT_EQ(1, GetActiveChildCount(*m.output, *m.memory, 0, true));
        // 0.25 s fixed (the default) at 0.1 s a frame, then one frame to rewire.
        m.Frames(3);
        // C is already the current state, but the pose is still wired in as input 0 until the next
        // frame.
        EXPECT_EQ(2u, m.memory->m_CurrentStateIndex);
        m.Frame();
        EXPECT_FALSE(m.memory->m_InInterruptedTransition);
        // The three inputs go back to their usual order: C's mixer current, A's mixer free as
        // next, and the pose third with weight 0, ready for another interruption.
        EXPECT_EQ(b, m.graph->At(0, 0));
        EXPECT_EQ(a, m.graph->At(0, 1));
        EXPECT_EQ(pose, m.graph->Machine(0).GetInput(2));
        EXPECT_EQ(0.0F, m.graph->Machine(0).GetInputWeight(2));
    }

    TEST(AnivoraStateMachineEvaluation, AJumpStartsADynamicTransitionThatBlocksEveryList)
    {
        Machine m;
        TwoStates(m);
        m.Frame();
        // Matches the name hash that State gave to B, not one of the two offset identifiers.
        m.request.m_StateID = crc32("B");
        m.request.m_TransitionDuration = 0.5F;
        m.request.m_NormalizedTimeOffset = 0.25F;
        m.request.m_FixedDuration = true;
        // Setting this flag is what makes the request count. Evaluation clears it once the jump
        // has started, so one request gives one jump.
        m.memory->m_ActiveGotoState = true;
        m.Frame();
        EXPECT_FALSE(m.memory->m_ActiveGotoState);
        EXPECT_TRUE(m.memory->m_InDynamicTransition);
        EXPECT_EQ(1u, m.memory->m_NextStateIndex);
        // In the starting frame B sits exactly at the requested offset, with no time step added
        // yet.
        EXPECT_FLOAT_EQ(0.25F, m.NextClip().fields.m_NormalizedTime);
        EXPECT_EQ(25u, m.NextClip().fields.m_Message);
        // A's own transition cannot start while the jump runs.
        m.parameters.SetBool("Go", true);
        m.Frame();
        // The trigger is still set, which shows that A's list did not take it during the jump.
        EXPECT_TRUE(m.parameters.GetBool("Go"));
        EXPECT_NEAR(0.2F, m.memory->m_TransitionTime, 1e-6);
        EXPECT_FLOAT_EQ(0.25F + 0.05F, m.NextClip().fields.m_NormalizedTime);  // 0.1 s of 2 s
    }

    TEST(AnivoraStateMachineEvaluation, AJumpToAnUnknownStateIsIgnoredAndStaysRequested)
    {
        Machine m;
        TwoStates(m);
        m.Frame();
        m.request.m_StateID = crc32("Nowhere");
        m.memory->m_ActiveGotoState = true;
        m.Frames(2);
        // The flag outlives both frames, so an unresolved request is neither dropped nor turned
        // into a transition.
        EXPECT_TRUE(m.memory->m_ActiveGotoState);
        EXPECT_FALSE(m.memory->m_InTransition);
        EXPECT_EQ(0u, m.memory->m_CurrentStateIndex);
        // One frame before the request and two after it, 0.1 each on a 1 s clip: the failed
        // request did not cost A any playing time.
        EXPECT_FLOAT_EQ(0.3F, m.CurrentClip().fields.m_NormalizedTime);
    }

    TEST(AnivoraStateMachineEvaluation, NothingTransitionsWithoutABehaviourPlayer)
    {
        Machine m;
        TwoStates(m);
        m.input.m_BehaviourPlayer = nullptr;
        m.parameters.SetBool("Go", true);
        m.Frames(3);
        EXPECT_FALSE(m.memory->m_InTransition);
        // The trigger is kept while there is no player, and so it starts the transition in the
        // first frame after the player is put back.
        EXPECT_TRUE(m.parameters.GetBool("Go"));
        EXPECT_FLOAT_EQ(0.3F, m.CurrentClip().fields.m_NormalizedTime);  // the state still plays
        m.input.m_BehaviourPlayer = &m.player;
        m.Frame();
        EXPECT_TRUE(m.memory->m_InTransition);
    }

    TEST(AnivoraStateMachineEvaluation, DurationOverMotionSetsWeighsLaterSetsOverEarlierOnes)
    {
        // Set 0 plays the 1 s clip, set 1 the 4 s clip (or nothing).
        const struct
        {
            // Each set with a tree blends over the result so far, starting from 0: d = d * (1 - w)
            // + duration * w. For weights 0.5 and 0.5 that is 0.5, then 0.25 + 2 = 2.25. A set
            // without a tree is passed over and leaves d as it was.
            float w0, w1;
            bool secondHasTree;
            float duration;
        } cases[] = {
            {1.0F, 0.0F, true, 1.0F}, {1.0F, 1.0F, true, 4.0F},  {1.0F, 0.5F, true, 2.5F},
            {0.5F, 0.5F, true, 2.25F}, {1.0F, 0.5F, false, 1.0F}, {0.25F, 0.0F, false, 0.25F},
        };
        for (const auto& c : cases)
        {
            Machine m(2);
            m.State("A", {}, {m.Clip(0), c.secondHasTree ? m.Clip(2) : nullptr});
            m.Finish();
            m.timingWeights[0] = c.w0;
            m.timingWeights[1] = c.w1;
            // Called directly, not through a frame, because the combined duration is its return
            // value.
            const float d = DoBlendTreeEvaluation(*m.states[0], *m.output, m.parameters.layout, m.input, true);
            EXPECT_FLOAT_EQ(c.duration, d) << c.w0 << " " << c.w1 << " " << c.secondHasTree;
            // The 4 s entry is given even when set 1 has no tree; hasTree has to keep it out of
            // the result.
            const float durations[2] = {1.0F, 4.0F};
            const bool hasTree[2] = {true, c.secondHasTree};
            EXPECT_FLOAT_EQ(CombineMotionSetDurations(durations, hasTree, m.timingWeights.data(), 2), d);
        }
    }

    TEST(AnivoraStateMachineEvaluation, AStateWithoutWeightedClipsHoldsThePoseUnlessItWritesDefaults)
    {
        for (bool writeDefaults : {true, false})
        {
            Machine m;
            m.State("A", {}, {m.Clip(0)}, 1.0F, writeDefaults);
            m.Finish();
            m.input.m_AnimationSet = nullptr;  // the tree cannot be evaluated: no clip weighs
            m.Frame();
            test::FakeMixer* a = m.graph->At(0, 0);
            // The state mixer's last input, after the clip leaves, is its own pose playable.
            auto* pose = static_cast<test::FakePosePlayable*>(a->GetInput(a->GetInputCount() - 1));
            // Without default writing the pose takes the full weight and is told to capture, so
            // the last pose is held. With it, the pose stays at 0 and the state contributes
            // nothing.
            EXPECT_EQ(writeDefaults ? 0.0F : 1.0F, a->GetInputWeight(a->GetInputCount() - 1));
            EXPECT_EQ(!writeDefaults, pose->capture);
            // The held pose counts as the state playing.
            EXPECT_EQ(writeDefaults ? 0.0F : 1.0F, m.memory->m_MotionSetAutoWeightArray[0]);
        }
    }

    TEST(AnivoraStateMachineEvaluation, LeavesGetTheirWeightsAndTheStateMirrorAndIdentity)
    {
        Machine m;
        StateConstant* state = m.State("A", {}, {m.Blend1d()});
        // Set on the constant, since the State helper has no parameter for it; the frame then
        // reads the bool by this hash.
        state->m_MirrorParamID = crc32("Mirror");
        state->m_CycleOffset = 0.2F;
        m.Finish();
        // Halfway between thresholds 0.5 and 1, so leaves 1 and 2 share the weight equally and
        // leaf 0 gets none.
        m.parameters.SetFloat("Blend", 0.75F);
        m.parameters.SetBool("Mirror", true);
        m.Frame();
        test::FakeMixer* a = m.graph->At(0, 0);
        EXPECT_FLOAT_EQ(0.0F, a->GetInputWeight(0));
        EXPECT_FLOAT_EQ(0.5F, a->GetInputWeight(1));
        EXPECT_FLOAT_EQ(0.5F, a->GetInputWeight(2));
        const ClipPlayableFields& f = m.CurrentClip(2).fields;
        EXPECT_TRUE(f.m_Mirror);
        // The state's own 0.2 arrives with half a cycle on top, 0.7 in all.
        EXPECT_FLOAT_EQ(0.2F + 0.5F, f.m_CycleOffset);
        EXPECT_EQ(crc32("A"), f.m_NameID);
        EXPECT_EQ(crc32("A") + 2, f.m_FullPathID);
        EXPECT_TRUE(f.m_Loop);
        // 3 s blended (2 and 4 s halves): 0.1 s is 1/30 of the state, 4/30 s of clip 2.
        EXPECT_NEAR(0.1F / 3.0F, f.m_NormalizedTime, 1e-6);
        EXPECT_NEAR(0.4F / 3.0F, f.m_Time, 1e-6);
        EXPECT_EQ(m.memory, f.m_StateMachineMemory);
    }

    TEST(AnivoraStateMachineEvaluation, AMachineWithoutStatesZeroesItsAutoWeights)
    {
        test::CountingAllocator allocator;
        StateMachineConstant* machine = CreateStateMachineConstant(nullptr, 0, 0, nullptr, 0, nullptr, 0, 1, allocator);
        StateMachineMemory* memory = CreateStateMachineMemory(machine, allocator);
        StateMachineOutput* output = CreateStateMachineOutput(machine, 0, allocator);
        // Both values are made stale on purpose, so the checks below prove that evaluation wrote
        // them and did not merely leave them at their defaults.
        memory->m_MotionSetAutoWeightArray[0] = 1.0F;
        output->m_Interrupted = true;
        StateMachineInput input;
        StateMachineWorkspace workspace;
        // Input and workspace are left at their defaults: with no states there is no parameter,
        // clip or behaviour player for the evaluation to need.
        EvaluateStateMachine(*machine, input, *output, *memory, workspace);
        EXPECT_EQ(0.0F, memory->m_MotionSetAutoWeightArray[0]);
        EXPECT_FALSE(output->m_Interrupted);
        DestroyStateMachineOutput(output, allocator);
        DestroyStateMachineMemory(memory, allocator);
        DestroyStateMachineConstant(machine, allocator);
        // Nothing may be left allocated after the three destroy calls.
        EXPECT_EQ(0, allocator.live);
    }

    // An override list with a single entry. Null means no replacement, and the state then binds
    // the leaf's own clip.
    struct OneOverride final : ClipOverrideList
    {
        const animation::ClipSource* from = nullptr;
        const animation::ClipSource* to = nullptr;
        const animation::ClipSource* GetOverride(const animation::ClipSource* clip) const override { return clip == from ? to : nullptr; }
    };

    TEST(AnivoraStateMachineEvaluation, StartingAStateBindsItsLeavesOrTheirOverridesAndUnbindsTheRest)
    {
        Machine m;
        m.State("A", {m.OnTrigger("Go", 1)}, {m.Blend1d()});
        m.State("B", {}, {m.Clip(1)});
        m.Finish();
        OneOverride overrides;
        // Clip 1 is replaced by clip 2, so two leaves of the blend tree end up with the same clip.
        overrides.from = m.clips.set->m_ClipEntries[1].m_Clip;
        overrides.to = m.clips.set->m_ClipEntries[2].m_Clip;
        m.input.m_ClipOverrides = &overrides;
        // The inputs past the leaves held clips of an earlier state.
        for (int i = 0; i < 4; i++)
            m.graph->Clip(0, 1, i)->clip = m.clips.set->m_ClipEntries[0].m_Clip;
        // The largest tree has four nodes, so the fake mixers have four clip inputs; those in the
        // next slot have just been filled with a stale clip.
        m.Frame();
        EXPECT_EQ(m.clips.set->m_ClipEntries[0].m_Clip, m.CurrentClip(0).clip);  // no entry: its own
        EXPECT_EQ(m.clips.set->m_ClipEntries[2].m_Clip, m.CurrentClip(1).clip);  // replaced
        EXPECT_EQ(m.clips.set->m_ClipEntries[2].m_Clip, m.CurrentClip(2).clip);
        m.parameters.SetBool("Go", true);
        m.Frame();
        ASSERT_TRUE(m.memory->m_InTransition);
        EXPECT_EQ(m.clips.set->m_ClipEntries[2].m_Clip, m.NextClip(0).clip);  // B's clip 1, overridden
        // B uses a single leaf, so the other three inputs must lose the clips planted above.
        for (int i = 1; i < 4; i++)
            EXPECT_EQ(nullptr, m.NextClip(i).clip) << i;
    }

    TEST(AnivoraStateMachineEvaluation, ADisabledSenderStopsTheFrameWhereItIs)
    {
        Machine m;
        TwoStates(m);
        m.Frame();
        // The pointer is not null here, so this goes past the missing-player case: the player is
        // present but reports itself disabled.
        test::DisabledBehaviourPlayer disabled;
        m.input.m_BehaviourPlayer = &disabled;
        m.parameters.SetBool("Go", true);
        m.Frame();
        // The state played, then the first list evaluated found the sender
        // gone: nothing after it (the current state's list) runs.
        EXPECT_FLOAT_EQ(0.2F, m.CurrentClip().fields.m_NormalizedTime);
        EXPECT_FALSE(m.memory->m_InTransition);
        // The trigger was not consumed, and B was neither bound nor given weight, so the frame
        // left no half-started transition behind.
        EXPECT_TRUE(m.parameters.GetBool("Go"));
        EXPECT_EQ(nullptr, m.NextClip().clip);
        EXPECT_EQ(0.0F, m.graph->Machine(0).GetInputWeight(1));
        EXPECT_EQ(1.0F, m.graph->Machine(0).GetInputWeight(0));
    }

    // A state whose transitions all wait for exit times skips its scans
    // between them only while it can list them all: with the earliest exit
    // time last in a list one longer than the quiet state's room, it still
    // leaves on the frame, and by the transition, that a scan every frame
    // finds; with one fewer it leaves there too, having skipped frames.
    TEST(AnivoraStateMachineEvaluation, AStateWaitingForMoreExitTimesThanItListsStillLeavesAtTheFirst)
    {
        // Falling order puts the earliest exit time last in the list. A listing that kept only the
        // first entries would miss it.
        const float exits[] = {0.95F, 0.85F, 0.75F, 0.65F, 0.35F};
        for (uint32_t count : {uint32_t(StateMachineWorkspace::kQuietExitTimeCapacity), uint32_t(StateMachineWorkspace::kQuietExitTimeCapacity) + 1})
        {
            SCOPED_TRACE(count);
            // The first machine may skip scans; the second is kept from doing so and serves as the
            // reference.
            Machine machines[2];
            for (Machine& m : machines)
            {
                std::vector<TransitionConstant*> list;
                // Takes the last count entries, so 0.35 is in both runs. The count may not exceed
                // the five exit times, or this unsigned start would wrap.
                for (uint32_t i = 5 - count; i < 5; i++)
                {
                    TransitionShape shape;
                    shape.hasExitTime = true;
                    shape.exitTime = exits[i];
                    list.push_back(m.Transition({}, 1, shape));
                }
                m.State("A", list, {m.Clip(0)});
                m.State("B", {}, {m.Clip(1)});
                m.Finish();
                // The same version on every frame, in keeping with parameters that do not change
                // during the test.
                m.input.m_ValuesVersion = 7;
                m.input.m_DeltaTime = 0.05F;
            }
            uint32_t skippedInA = 0;
            for (int f = 0; f < 30; f++)
            {
                // Read before the frame and only while A is current, so scans skipped later in B
                // are not counted as A's.
                if (machines[0].memory->m_CurrentStateIndex == 0)
                    skippedInA = machines[0].workspace.m_SkippedScanCount;
                // Forgetting the quiet state before each frame makes the reference machine scan
                // its transitions every time.
                machines[1].workspace.m_QuietStateIndex = -1;
                for (Machine& m : machines)
                    m.Frame();
                const StateMachineMemory& a = *machines[0].memory;
                const StateMachineMemory& b = *machines[1].memory;
                ASSERT_EQ(b.m_InTransition, a.m_InTransition) << "frame " << f;
                // The index matters as well as the frame: leaving at the right moment by another
                // entry of the list would also be wrong.
                ASSERT_EQ(b.m_TransitionIndex, a.m_TransitionIndex) << "frame " << f;
                ASSERT_EQ(b.m_CurrentStateIndex, a.m_CurrentStateIndex) << "frame " << f;
            }
            // Two machines that both stayed in A would agree on every frame, so this makes sure a
            // departure was compared. 30 frames of 0.05 s are 1.5 s, well beyond 0.35 s of waiting
            // plus 0.25 s of transition.
            EXPECT_EQ(1u, machines[0].memory->m_CurrentStateIndex) << "it left A";
            if (count > StateMachineWorkspace::kQuietExitTimeCapacity)
                EXPECT_EQ(0u, skippedInA) << "too many to list: A scanned every frame";
            else
                EXPECT_GT(skippedInA, 0u) << "A skipped scans between its exit times";
        }
    }
}
