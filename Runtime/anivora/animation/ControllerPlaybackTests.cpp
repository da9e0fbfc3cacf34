// A two-layer controller played for 300 frames on fake playables with
// scripted frame times and parameters, checked frame by frame against a
// plain state machine written out here from the rules: layer 0 blends
// three clips by "Blend" in Move, goes to Jump on the trigger "Go" (0.3 s)
// and back at Jump's exit point 0.9 (a fifth of Move); layer 1 loops one
// clip at the speed "Speed".
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Runtime/anivora/animation/StateMachineGraphFixture.h"

using namespace anivora;
using namespace anivora::statemachine;
using namespace anivora::animation;

namespace anivora_controller_playback_tests
{
    // The place in this array is also the clip's index in the animation set, the index the tree
    // leaves name and the key of a ClipPlay. Reordering it means changing all of them.
    const float kLengths[5] = {1.0F, 2.0F, 4.0F, 0.5F, 2.0F};  // Move's three, Jump, layer 1's

    // What the reference expects of one layer: weight and seconds per clip.
    typedef std::map<uint32_t, std::pair<float, float> > ClipPlay;

    // Move's tree in closed form. Its result is the yardstick for the blend tree, so it must keep
    // the same thresholds (0, 0.5, 1) as the nodes built in Controller2.
    struct ReferenceMove
    {
        // The blend is clamped first, then shared linearly between the two nearest thresholds, so
        // the weights sum to 1. A blend of 0.8 gives 0, 0.4 and 0.6; a blend of 1.1 counts as 1
        // and gives clip 2 alone.
        static void Weights(float blend, float w[3])
        {
            const float b = std::min(1.0F, std::max(0.0F, blend));
            w[0] = b < 0.5F ? (0.5F - b) / 0.5F : 0.0F;
            w[1] = b < 0.5F ? b / 0.5F : (1.0F - b) / 0.5F;
            w[2] = b < 0.5F ? 0.0F : (b - 0.5F) / 0.5F;
        }
        // The state lasts the weighted mean of its clips: at blend 0.25 the weights are 0.5, 0.5
        // and 0, so 1 * 0.5 + 2 * 0.5 = 1.5 s. It changes with the blend, frame by frame.
        static float Duration(float blend)
        {
            float w[3];
            Weights(blend, w);
            float d = 0.0F;
            for (int i = 0; i < 3; i++)
                d += kLengths[i] * w[i];
            return d;
        }
    };

    // Layer 0 written from the rules, without the graph.
    struct ReferenceLayer0
    {
        // The same numbers as the states' places in the first machine, which the transitions name
        // as destinations.
        enum { kMove = 0, kJump = 1 };
        int state = kMove;
        // Counted in plays of the state, not seconds, and never wrapped: 1.9 is the second play at
        // nine tenths. The exit test and the seconds expected per clip both rely on this.
        float time = 0.0F;
        bool inTransition = false;
        int next = 0;
        float nextTime = 0.0F;
        float transitionTime = 0.0F;
        // In seconds when fixed is set, else a fraction of the duration of the state being left.
        float transitionDuration = 0.0F;
        bool fixed = false;

        float StateDuration(int s, float blend) const { return s == kMove ? ReferenceMove::Duration(blend) : kLengths[3]; }

        // One step: move the current state on, then either look for a transition to start or
        // advance the running one. Call Expected after it and EndFrame last. The trigger is taken
        // by reference because starting the jump consumes it; in Jump or during a transition it
        // stays pending.
        void Frame(float dt, float blend, bool& go)
        {
            // Uses this frame's blend, so a changed parameter already affects this step: 0.015 s
            // in a 1.5 s Move adds 0.01.
            const float d = StateDuration(state, blend);
            const float previous = time;
            // Must come before the exit test, which needs the time on both sides of the step.
            time += dt / d;
            bool started = false;
            float over = 0.0F;
            if (!inTransition)
            {
                if (state == kMove && go)
                {
                    go = false;
                    started = true;
                    next = kJump;
                    fixed = true;
                    transitionDuration = 0.3F;
                    nextTime = 0.0F;
                }
                else if (state == kJump)
                {
                    // The exit point k + 0.9 crossed in this frame, for some whole k.
                    const float k = std::floor(time - 0.9F);
                    // Open at the start and closed at the end, so a point is met in one frame
                    // only. From 0.88 to 0.92, k is 0 and the point 0.9 lies inside, leaving 0.02
                    // over. From 0.88 to 0.89, k is -1, the point is -0.1 and nothing starts.
                    if (k + 0.9F > previous && k + 0.9F <= time)
                    {
                        started = true;
                        over = time - (k + 0.9F);
                        next = kMove;
                        fixed = false;
                        transitionDuration = 0.2F;
                        // The seconds past the exit point, in Move's time.
                        nextTime = over * d / StateDuration(kMove, blend);
                    }
                }
                if (started)
                {
                    inTransition = true;
                    transitionTime = 0.0F;
                }
            }
            else
            {
                // With 0.015 s, the 0.3 s jump moves on by 0.05, while the return, a fifth of the
                // 0.5 s Jump, moves on by 0.15. The starting frame skips this branch, so the next
                // state's time begins at the overshoot alone.
                const float unit = fixed ? 1.0F : d;
                transitionTime += dt / unit / transitionDuration;
                nextTime += dt / StateDuration(next, blend);
            }
            // The time past the exit point already belongs to the transition: 0.02 over out of 0.2
            // starts it at 0.1. A trigger start has nothing over and begins at 0, so Jump has no
            // weight in that frame.
            if (started)
                transitionTime += (fixed ? over * d : over) / transitionDuration;
        }

        // Must be read before EndFrame: in the finishing frame the clamp gives the next state the
        // full weight, and the old state drops out through Add. The two states share no clip, so
        // neither overwrites the other's entries.
        ClipPlay Expected(float blend) const
        {
            ClipPlay play;
            const float w = inTransition ? std::min(1.0F, transitionTime) : 0.0F;
            Add(play, state, time, 1.0F - w, blend);
            if (inTransition)
                Add(play, next, nextTime, w, blend);
            return play;
        }

        // Clips without weight are left out, as in Played, so that the two maps can be compared by
        // size. Move's clips share one normalised time: at 0.5 they stand at 0.5, 1 and 2 seconds.
        static void Add(ClipPlay& play, int s, float t, float weight, float blend)
        {
            if (weight <= 0.0F)
                return;
            if (s == kJump)
            {
                play[3] = {weight, t * kLengths[3]};
                return;
            }
            float w[3];
            ReferenceMove::Weights(blend, w);
            for (uint32_t i = 0; i < 3; i++)
                if (w[i] > 0.0F)
                    play[i] = {weight * w[i], t * kLengths[i]};
        }

        // Promotes the next state with the time it has already played, so the following frame can
        // start a new transition at once. Any transition time beyond 1 is dropped.
        void EndFrame()
        {
            if (inTransition && transitionTime >= 1.0F)
            {
                state = next;
                time = nextTime;
                inTransition = false;
            }
        }
    };

    // The graph's view: the clips with weight through both mixers.
    ClipPlay Played(test::FakeStateMachineGraph& graph, const AnimationSet& set)
    {
        // A clip's weight is the product of its state's weight in the machine mixer and its own in
        // the state mixer, and the clip is identified by comparing pointers with the set's
        // entries. The loop stops short of each state mixer's last input, which is not compared.
        ClipPlay play;
        test::FakeMixer& machine = graph.Machine(0);
        for (int port = 0; port < 2; port++)
        {
            test::FakeMixer* state = graph.At(0, port);
            if (state == nullptr || machine.GetInputWeight(port) <= 0.0F)
                continue;
            for (int i = 0; i + 1 < state->GetInputCount(); i++)
            {
                const float weight = machine.GetInputWeight(port) * state->GetInputWeight(i);
                auto* clip = static_cast<test::FakeClipPlayable*>(state->GetInput(i));
                if (weight <= 0.0F || clip->clip == nullptr)
                    continue;
                for (uint32_t c = 0; c < set.m_ClipCount; c++)
                    if (set.m_ClipEntries[c].m_Clip == clip->clip)
                        play[c] = {weight, clip->fields.m_Time};
            }
        }
        return play;
    }

    // The allocator is declared first because the clips and parameters are built on it and give
    // their memory back to it; members are destroyed in reverse order, so it outlives them.
    struct Controller2
    {
        test::CountingAllocator allocator;
        test::FakeClipSet clips{allocator, std::vector<float>(kLengths, kLengths + 5)};
        test::ParameterLayout parameters{allocator, {"Blend", "Speed", "Go"}, {kValueTypeFloat, kValueTypeFloat, kValueTypeTrigger}};
        std::vector<ConditionConstant*> conditions;
        std::vector<TransitionConstant*> transitions;
        std::vector<StateConstant*> states;
        std::vector<BlendTreeConstant*> trees;
        std::vector<StateMachineConstant*> machines;
        std::vector<LayerConstant*> layers;
        ControllerConstant* controller = nullptr;
        ControllerInput* input = nullptr;
        ControllerMemory* memory = nullptr;
        ControllerWorkspace* workspace = nullptr;
        std::vector<std::unique_ptr<test::FakeStateMachineGraph> > graphs;
        test::QuietBehaviourPlayer player;

        // Records the state and its tree for the destructor. The vectors hold pointers, so the one
        // returned stays good when they grow.
        StateConstant* State(const char* name, std::vector<TransitionConstant*> list, BlendTreeConstant* tree)
        {
            states.push_back(CreateStateConstant(list.data(), uint32_t(list.size()), 1.0F, true, true, &tree, 1, crc32(name), 0, 0, 0, true, false,
                                                 allocator));
            trees.push_back(tree);
            return states.back();
        }

        Controller2()
        {
            // Places in the nodes vector: node 0 is the "Blend" root and nodes 1 to 3 are the
            // leaves for clips 0 to 2.
            const uint32_t children[3] = {1, 2, 3};
            const float thresholds[3] = {0.0F, 0.5F, 1.0F};
            std::vector<BlendTreeNodeConstant*> nodes{CreateBlendTreeNodeConstant(crc32("Blend"), 3, children, thresholds, allocator)};
            for (uint32_t c = 0; c < 3; c++)
                nodes.push_back(CreateBlendTreeNodeConstant(c, 1.0F, false, 0.0F, allocator));
            conditions.push_back(CreateConditionConstant(kConditionIsSet, crc32("Go"), 0.0F, allocator));
            // The jump waits for the trigger and lasts 0.3 s; the return has no condition, leaves
            // at 0.9 and lasts 0.2 of Jump. ReferenceLayer0::Frame repeats these numbers, so
            // change both together.
            transitions.push_back(CreateTransitionConstant(&conditions[0], 1, 1, 0.3F, 0.0F, 0.9F, false, true, kInterruptNone, true, false, 0, 0, 0,
                                                           allocator));
            transitions.push_back(CreateTransitionConstant(nullptr, 0, 0, 0.2F, 0.0F, 0.9F, true, false, kInterruptNone, true, false, 0, 0, 0,
                                                           allocator));
            StateConstant* move = State("Move", {transitions[0]}, CreateBlendTreeConstant(nodes.data(), uint32_t(nodes.size()), allocator));
            StateConstant* jump = State("Jump", {transitions[1]}, CreateBlendTreeConstant(3, allocator));
            StateConstant* loop = State("Loop", {}, CreateBlendTreeConstant(4, allocator));
            loop->m_SpeedParamID = crc32("Speed");
            StateConstant* first[2] = {move, jump};
            machines.push_back(CreateStateMachineConstant(first, 2, 0, nullptr, 0, nullptr, 0, 1, allocator));
            machines.push_back(CreateStateMachineConstant(&loop, 1, 0, nullptr, 0, nullptr, 0, 1, allocator));
            layers.push_back(CreateLayerConstant(0, 0, allocator));
            layers.push_back(CreateLayerConstant(1, 0, allocator));
            layers[0]->m_DefaultWeight = 1.0F;
            // Set before the memory is created, since the weight the test expects for this layer
            // comes from here.
            layers[1]->m_DefaultWeight = 0.7F;
            controller = CreateControllerConstant(2, layers.data(), 2, machines.data(), parameters.layout, parameters.values, 0, allocator);
            input = CreateControllerInput(controller, allocator);
            memory = CreateControllerMemory(controller, allocator);
            workspace = CreateControllerWorkspace(controller, allocator);
            for (uint32_t i = 0; i < 2; i++)
            {
                // One graph per machine, attached to an output held by the workspace, so the
                // workspace must exist by now.
                graphs.emplace_back(new test::FakeStateMachineGraph(1, GetMaxBlendTreeNodeCount(*machines[i])));
                graphs.back()->Attach(*workspace->m_StateMachineOutput[i]);
            }
        }
        // Writes the instance's values, not the defaults in parameters. The name must be in the
        // layout, because the index found is used unchecked.
        void Set(const char* name, float value) { memory->m_Values->m_FloatValues[parameters.layout->m_ValueArray[parameters.Index(name)].m_Index] = value; }
        bool& Trigger(const char* name) { return memory->m_Values->m_BoolValues[parameters.layout->m_ValueArray[parameters.Index(name)].m_Index]; }

        void Frame(float dt)
        {
            ASSERT_TRUE(EvaluateControllerStateMachines(*controller, *input, *memory, *workspace, dt, clips.set, &player, nullptr, &allocator));
        }

        ~Controller2()
        {
            // Users go before what they use: the graphs before the workspace whose outputs they
            // were attached to, and the controller before the records it only links.
            graphs.clear();
            DestroyControllerWorkspace(workspace, allocator);
            DestroyControllerMemory(memory, allocator);
            DestroyControllerInput(input, allocator);
            DestroyControllerConstant(controller, allocator);
            for (LayerConstant* l : layers)
                DestroyLayerConstant(l, allocator);
            for (StateMachineConstant* m : machines)
                DestroyStateMachineConstant(m, allocator);
            for (StateConstant* s : states)
                DestroyStateConstant(s, allocator);
            for (TransitionConstant* t : transitions)
                DestroyTransitionConstant(t, allocator);
            for (ConditionConstant* c : conditions)
                DestroyConditionConstant(c, allocator);
            for (BlendTreeConstant* t : trees)
                DestroyBlendTreeConstant(t, allocator);
        }
    };

    // Equal sizes, with every expected clip found, mean the same set of clips. A fatal check here
    // leaves only this function, so the test looks at HasFailure itself.
    void ExpectSame(const ClipPlay& expected, const ClipPlay& played, int frame, int layer)
    {
        ASSERT_EQ(expected.size(), played.size()) << "frame " << frame << " layer " << layer;
        for (const auto& e : expected)
        {
            auto p = played.find(e.first);
            ASSERT_TRUE(p != played.end()) << "frame " << frame << " clip " << e.first;
            EXPECT_NEAR(e.second.first, p->second.first, 1e-5) << "weight, frame " << frame << " clip " << e.first;
            EXPECT_NEAR(e.second.second, p->second.second, 1e-5) << "seconds, frame " << frame << " clip " << e.first;
        }
    }

    TEST(AnivoraControllerPlayback, ThreeHundredFramesMatchThePlainStateMachine)
    {
        Controller2 c;
        ASSERT_TRUE(ValidateControllerConstant(*c.controller, "playback"));
        ReferenceLayer0 layer0;
        float layer1Time = 0.0F;
        bool go = false;
        // Three frames make 0.05 s, so the jump takes about 18 frames. The pulse at 96 falls
        // inside the transition begun at 95 and waits until Move is back, near frame 129; those at
        // 150 and 151 both fall in Jump and merge into one pending trigger.
        const int pulses[] = {30, 95, 96, 150, 151, 230};
        int transitionsSeen = 0, exitsSeen = 0;
        const int live = c.allocator.live;
        for (int frame = 0; frame < 300; frame++)
        {
            const float dt = frame % 3 == 0 ? 0.02F : 0.015F;
            // Swings from -0.1 to 1.1, past both outer thresholds, so the clamping is tested too.
            const float blend = 0.5F + 0.6F * std::sin(float(frame) * 0.05F);
            const float speed = 1.0F + 0.5F * std::sin(float(frame) * 0.03F);
            if (std::find(std::begin(pulses), std::end(pulses), frame) != std::end(pulses))
            {
                // The reference keeps its own copy of the trigger; comparing the two after each
                // frame shows a trigger consumed too early or too late.
                go = true;
                c.Trigger("Go") = true;
            }
            c.Set("Blend", blend);
            c.Set("Speed", speed);
            c.Frame(dt);

            const bool wasIn = layer0.inTransition;
            layer0.Frame(dt, blend, go);
            transitionsSeen += !wasIn && layer0.inTransition && layer0.next == ReferenceLayer0::kJump;
            exitsSeen += !wasIn && layer0.inTransition && layer0.next == ReferenceLayer0::kMove;
            ExpectSame(layer0.Expected(blend), Played(*c.graphs[0], *c.clips.set), frame, 0);
            layer0.EndFrame();
            EXPECT_EQ(go, c.Trigger("Go")) << frame;

            layer1Time += speed * dt / kLengths[4];
            ClipPlay loop;
            // The weight is 1, not 0.7: the layer's weight stays outside the machine's mixers and
            // shows only in GetLayerMixWeight. The seconds add up to the sum of speed * dt.
            loop[4] = {1.0F, layer1Time * kLengths[4]};
            ExpectSame(loop, Played(*c.graphs[1], *c.clips.set), frame, 1);
            EXPECT_FLOAT_EQ(0.7F, GetLayerMixWeight(*c.controller, *c.memory, 1));
            ASSERT_EQ(live, c.allocator.live) << "a frame allocated";
            if (HasFailure())
                return;
        }
        // The script reaches every rule: a pending trigger, both transitions, loops of Jump.
        EXPECT_GE(transitionsSeen, 3);
        // Without these counts the comparison could pass on a run that hardly left Move.
        EXPECT_GE(exitsSeen, 3);
    }

    // The trigger is raised so that the last check has meaning: consumed triggers are reset only
    // after all machines have run, so a frame stopped early must leave it set.
    TEST(AnivoraControllerPlayback, ADisabledSenderStopsTheFrameBeforeTheNextMachine)
    {
        Controller2 c;
        test::DisabledBehaviourPlayer disabled;
        c.Trigger("Go") = true;
        EXPECT_FALSE(EvaluateControllerStateMachines(*c.controller, *c.input, *c.memory, *c.workspace, 0.1F, c.clips.set, &disabled, nullptr,
                                                     &c.allocator));
        EXPECT_NE(nullptr, c.graphs[0]->Clip(0, 0, 0)->clip);  // the first machine played its state
        EXPECT_EQ(nullptr, c.graphs[1]->Clip(0, 0, 0)->clip);  // the second never ran
        EXPECT_TRUE(c.Trigger("Go"));
    }
}
