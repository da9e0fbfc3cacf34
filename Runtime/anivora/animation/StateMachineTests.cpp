// State machine transitions: conditions by mode and parameter kind, exit
// points across loops, transition lists with self transitions and
// triggers, the hand-over request, selectors with their messages and a
// player that disables itself, the queries, validation and stored forms.
#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/ControllerFixture.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Testing/LogCapture.h"

using namespace anivora;
using namespace anivora::statemachine;

namespace anivora_state_machine_tests
{
    // One recorded call. RecordingPlayer keeps these in the order they came, so a test can tell
    // which selector reported first as well as what was sent.
    struct Message
    {
        uint32_t fullPathID;
        int32_t layer;
        uint32_t message;
    };

    // Records behaviour messages; a callback may disable or replace the sender.
    struct RecordingPlayer final : StateMachineBehaviourPlayer
    {
        // IsSenderEnabled answers from this field each time it is asked, so a callback that clears
        // it during a selector walk takes effect in the middle of that walk.
        bool enabled = true;
        bool hasBehaviours = true;
        // MachineFixture copies this value into its StateMachineInput when it is built. Raising it
        // afterwards leaves the copy behind, which is how a test plays a sender that was replaced.
        uint32_t generation = 7;
        std::vector<Message> messages;
        // Empty unless a test sets it; the check before the call matters because calling an empty
        // std::function throws.
        std::function<void()> onMessage;
        bool IsSenderEnabled() const override { return enabled; }
        bool HasStateMachineBehaviour() const override { return hasBehaviours; }
        void FireStateMachineBehaviour(uint32_t fullPathID, int32_t layerIndex, uint32_t message) override
        {
            // The message is stored before the callback runs, so one that disables or replaces the
            // sender is still in the list.
            messages.push_back({fullPathID, layerIndex, message});
            if (onMessage)
                onMessage();
        }
        uint32_t GetSenderGeneration() const override { return generation; }
    };

    // Parameters, records made through the constructors (all given back at
    // the end) and the per-frame records of one evaluation.
    struct MachineFixture
    {
        // Declared ahead of the members that use it: parameters is built with this allocator, and
        // members are destroyed in reverse order, so the allocator outlives it.
        test::CountingAllocator allocator;
        // Names and kinds pair up by position: Speed is a float, Count an int, Run a bool, Jump
        // and Other triggers. The two lists must stay the same length and order.
        test::ParameterLayout parameters{allocator,
                                         {"Speed", "Count", "Run", "Jump", "Other"},
                                         {kValueTypeFloat, kValueTypeInt, kValueTypeBool, kValueTypeTrigger, kValueTypeTrigger}};
        // These lists own the raw records, and their order is creation order. Tests rely on that
        // when they write f.transitions[3] or f.states[0], so making a record earlier in a test
        // shifts the indices after it.
        std::vector<ConditionConstant*> conditions;
        std::vector<TransitionConstant*> transitions;
        std::vector<SelectorTransitionConstant*> selectorTransitions;
        std::vector<SelectorStateConstant*> selectors;
        std::vector<StateConstant*> states;
        StateMachineConstant* machine = nullptr;
        StateMachineMemory* memory = nullptr;
        StateMachineOutput* output = nullptr;
        // Indexed by the parameter's m_Index in the layout, not by its place in the name list. An
        // m_Index above 2 would write past the end, so adding parameters may mean enlarging it.
        bool triggerReset[3] = {false, false, false};
        StateMachineWorkspace workspace;
        StateMachineInput input;
        GotoStateRequest request;
        RecordingPlayer player;

        MachineFixture()
        {
            // The pointers set here aim at members of this same object, so a fixture has to stay
            // where it was built; a copy would go on using the first one's trigger flags, request
            // and player.
            workspace.m_ValuesConstant = parameters.layout;
            workspace.m_TriggerResetArray = triggerReset;
            input.m_Values = parameters.values;
            input.m_GotoStateInfo = &request;
            input.m_BehaviourPlayer = &player;
            input.m_BehaviourGeneration = player.generation;
            // A value other than zero, so the check on a message's layer shows that it came from
            // the input and is not a default.
            input.m_LayerIndex = 3;
        }
        // The name becomes a crc32 without any check against the layout, so an unknown name such
        // as "Missing" still makes a condition. The fixture keeps ownership; the returned pointer
        // stays valid when the list grows because the list holds pointers, not records.
        ConditionConstant* Condition(uint32_t mode, const char* parameter, float threshold = 0.0F)
        {
            conditions.push_back(CreateConditionConstant(mode, crc32(parameter), threshold, allocator));
            return conditions.back();
        }
        // The destination is a state index, or kSelectorStateEncoding plus a selector index. It
        // may name a state that has not been added yet, since nothing here resolves it. The fixed
        // duration 0.25 and offset 0.1 are what the hand-over test expects back, and exitTime
        // counts for nothing unless hasExitTime is set.
        TransitionConstant* Transition(std::vector<ConditionConstant*> list, uint32_t destination, bool hasExitTime = false, float exitTime = 0.9F,
                                       bool toSelf = false)
        {
            transitions.push_back(CreateTransitionConstant(list.data(), uint32_t(list.size()), destination, 0.25F, 0.1F, exitTime, hasExitTime, false,
                                                           kInterruptNone, true, toSelf, 0, 0, 0, allocator));
            return transitions.back();
        }
        // Each pair is a list of conditions and a destination, and their order matters because the
        // first one that passes is taken. The selector's index is the number of earlier calls, so
        // the second call makes the one reached through kSelectorStateEncoding + 1.
        SelectorStateConstant* Selector(std::vector<std::pair<std::vector<ConditionConstant*>, uint32_t> > list, uint32_t fullPathID, bool entry)
        {
            // Holds this selector's transitions alone, while selectorTransitions gathers those of
            // all selectors for the destructor. Passing the shared list instead would give a
            // second selector the first one's transitions too.
            std::vector<SelectorTransitionConstant*> made;
            for (auto& t : list)
            {
                made.push_back(CreateSelectorTransitionConstant(t.first.data(), uint32_t(t.first.size()), t.second, allocator));
                selectorTransitions.push_back(made.back());
            }
            selectors.push_back(CreateSelectorStateConstant(made.data(), uint32_t(made.size()), fullPathID, entry, allocator));
            return selectors.back();
        }
        // The state's index is the number of earlier calls. It gets three hashes: for "Walk" those
        // of "Walk", "Base.Walk" and "Layer/Base.Walk", and GetStateIndex is expected to find a
        // state by any of them.
        StateConstant* State(const char* name, std::vector<TransitionConstant*> list)
        {
            const uint32_t id = crc32(name);
            const std::string path = std::string("Base.") + name;
            states.push_back(CreateStateConstant(list.data(), uint32_t(list.size()), 1.0F, true, true, nullptr, 1, id, crc32(path.c_str()),
                                                 crc32(("Layer/" + path).c_str()), 0, true, false, allocator));
            return states.back();
        }
        // Call once, after every state and selector has been added, because the machine is built
        // from the lists as they stand now. Memory and output are made from the machine, so it
        // comes first. A second call would overwrite the three pointers and leak what they held.
        void Finish(std::vector<TransitionConstant*> anyState = {}, uint32_t defaultState = 0)
        {
            machine = CreateStateMachineConstant(states.data(), uint32_t(states.size()), defaultState, anyState.data(), uint32_t(anyState.size()),
                                                 selectors.data(), uint32_t(selectors.size()), 1, allocator);
            memory = CreateStateMachineMemory(machine, allocator);
            output = CreateStateMachineOutput(machine, 0, allocator);
            // Two seconds lets a test tell seconds from normalised time: 0.1 past an exit point
            // must come out as 0.2.
            memory->m_CurrentStateDuration = 2.0F;
        }
        // Evaluates the current state's list between two normalised times.
        bool Run(float previous, float current)
        {
            // The transition input, output and memory are new on every call, while the machine
            // memory, output, workspace and goto request belong to the fixture. What a fired
            // transition writes there stays for the checks and for the next call.
            TransitionInput transitionInput;
            transitionInput.m_Values = parameters.values;
            transitionInput.m_PreviousTime = previous;
            transitionInput.m_CurrentTime = current;
            TransitionOutput transitionOutput;
            TransitionMemory transitionMemory;
            transitionMemory.m_ValuesConstant = parameters.layout;
            // The list comes from the current state in memory, and the same index goes in as the
            // source state, which later shows up as m_TransitionSourceStateIndex.
            const StateConstant& state = *machine->m_StateConstantArray[memory->m_CurrentStateIndex];
            return EvaluateTransitions(state.m_TransitionConstantArray.Get(), state.m_TransitionConstantCount, transitionInput, transitionOutput,
                                       transitionMemory, machine, &input, output, memory, &workspace, int32_t(memory->m_CurrentStateIndex));
        }
        // Takes things down in the reverse of how they were built, from the machine to the
        // conditions, and also runs when a failed ASSERT leaves a test early. A test that skips
        // Finish, as the condition test does, passes null for the output, memory and machine, so
        // those three functions have to accept it.
        ~MachineFixture()
        {
            DestroyStateMachineOutput(output, allocator);
            DestroyStateMachineMemory(memory, allocator);
            DestroyStateMachineConstant(machine, allocator);
            // The machine's release above leaves its states, selectors and transitions alone, so
            // each record is given back here through the list that owns it. Using
            // DestroyStateMachineConstantAndRecords on this machine would release them twice.
            for (StateConstant* s : states)
                DestroyStateConstant(s, allocator);
            for (SelectorStateConstant* s : selectors)
                DestroySelectorStateConstant(s, allocator);
            for (SelectorTransitionConstant* t : selectorTransitions)
                DestroySelectorTransitionConstant(t, allocator);
            for (TransitionConstant* t : transitions)
                DestroyTransitionConstant(t, allocator);
            for (ConditionConstant* c : conditions)
                DestroyConditionConstant(c, allocator);
        }
    };

TEST(AnivoraStateMachine, ConditionsByModeAndParameterKind)
{
    MachineFixture f;
    f.parameters.SetFloat("Speed", 0.5F);
    f.parameters.SetBool("Run", true);
    f.parameters.SetBool("Jump", false);
    struct Case
    {
        uint32_t mode;
        const char* parameter;
        float threshold;
        // Written into Count before every case, including those that read another parameter.
        int32_t count;
        bool holds;
    };
    // Comparisons are strict: Speed at 0.5 is not above 0.5. An int meets the threshold unrounded,
    // so against 2.5 a Count of 3 is above and 2 is below. The last case shows that a missing
    // parameter is not read as zero, since 0 would be above -1e9. Mode 9 stands for a mode the
    // evaluator does not know.
    const Case cases[] = {
        {kConditionIsSet, "Run", 0, 0, true},       {kConditionIsClear, "Run", 0, 0, false},
        {kConditionIsSet, "Jump", 0, 0, false},     {kConditionIsClear, "Jump", 0, 0, true},
        {kConditionIsSet, "Speed", 0, 0, false},    // a float is no bool
        {kConditionAbove, "Speed", 0.4F, 0, true},  {kConditionAbove, "Speed", 0.5F, 0, false},
        {kConditionBelow, "Speed", 0.6F, 0, true},  {kConditionEqual, "Speed", 0.5F, 0, false},  // equality is for ints
        {kConditionAbove, "Count", 2.5F, 3, true},  {kConditionAbove, "Count", 2.5F, 2, false},
        {kConditionBelow, "Count", 2.5F, 2, true},  {kConditionEqual, "Count", 2.0F, 2, true},
        {kConditionUnequal, "Count", 2.0F, 2, false}, {kConditionUnequal, "Count", 2.0F, 5, true},
        {kConditionAbove, "Run", -1.0F, 0, false},  // a bool is no number
        {kConditionExitTime, "Speed", 0, 0, false}, {9, "Speed", 0, 0, false},
        {kConditionIsSet, "Missing", 0, 0, false},  {kConditionAbove, "Missing", -1e9F, 0, false},
    };
    for (const Case& c : cases)
    {
        f.parameters.SetInt("Count", c.count);
        ConditionConstant* condition = f.Condition(c.mode, c.parameter, c.threshold);
        EXPECT_EQ(c.holds, EvaluateCondition(condition, f.parameters.layout, f.parameters.values))
            << "mode " << c.mode << " on " << c.parameter << " threshold " << c.threshold << " count " << c.count;
    }
    // The constructor keeps the parameter and threshold only where the mode reads them.
    EXPECT_EQ(0u, f.Condition(kConditionExitTime, "Speed", 3.0F)->m_EventID);
    EXPECT_EQ(0.0F, f.Condition(kConditionIsSet, "Run", 3.0F)->m_EventThreshold);
    EXPECT_EQ(3.0F, f.Condition(kConditionEqual, "Count", 3.0F)->m_EventThreshold);
}

TEST(AnivoraStateMachine, ExitPointsFireOncePerLoopAndOnceBeyondOne)
{
    MachineFixture f;
    // An exit time below 1 comes round in every loop, at 0.75, 1.75, 2.75 and so on, while one of
    // 1.5 is a single point on the running time and does not return at 2.5.
    TransitionConstant* loop = f.Transition({}, 1, true, 0.75F);
    TransitionConstant* once = f.Transition({}, 1, true, 1.5F);
    TransitionConstant* never = f.Transition({}, 1, false);
    struct Case
    {
        TransitionConstant* transition;
        float previous, current;
        bool fires;
        // How far the frame ran beyond the exit point, in normalised time; zero where nothing
        // fires.
        float past;
    };
    // The exit point belongs to the frame that ends on it: 0.6 to 0.75 fires with nothing past it,
    // and 1.75 to 1.8 does not fire. Two frames that meet on the point therefore fire it once.
    // From 0.9 to 1.8 the point reached is 1.75, which leaves 0.05.
    const Case cases[] = {
        {loop, 0.7F, 0.8F, true, 0.05F},  {loop, 0.8F, 1.1F, false, 0},   {loop, 0.9F, 1.8F, true, 0.05F},  // across the loop boundary
        {loop, 1.7F, 1.8F, true, 0.05F},  {loop, 1.75F, 1.8F, false, 0},  {loop, 0.6F, 0.75F, true, 0.0F},
        {once, 1.4F, 1.6F, true, 0.1F},   {once, 2.4F, 2.6F, false, 0},   {once, 0.4F, 0.6F, false, 0},
        {never, 0.0F, 10.0F, false, 0},
    };
    TransitionMemory memory;
    memory.m_ValuesConstant = f.parameters.layout;
    for (const Case& c : cases)
    {
        TransitionInput input;
        input.m_Values = f.parameters.values;
        input.m_PreviousTime = c.previous;
        input.m_CurrentTime = c.current;
        TransitionOutput output;
        EvaluateTransition(c.transition, &input, &output, &memory, &f.workspace);
        EXPECT_EQ(c.fires, output.m_DoTransition) << c.transition->m_ExitTime << ": " << c.previous << " -> " << c.current;
        EXPECT_NEAR(c.past, output.m_TransitionStartTime, 1e-5F) << c.previous << " -> " << c.current;
    }
    // Played frame by frame to 6.5: the loop's exit point comes six times.
    for (const auto& expected : {std::make_pair(loop, 6), std::make_pair(once, 1)})
    {
        int fired = 0;
        // Fifty frames of 0.13 end at 6.5. The looping exit passes 0.75, 1.75, 2.75, 3.75, 4.75
        // and 5.75 and stops short of 6.75, which makes six.
        for (int frame = 0; frame < 50; frame++)
        {
            TransitionInput input;
            input.m_Values = f.parameters.values;
            // Both times are computed from the frame number instead of being added up, so one
            // frame's end is exactly the next one's start. A rounding gap or overlap there could
            // lose or repeat an exit point.
            input.m_PreviousTime = 0.13F * float(frame);
            input.m_CurrentTime = 0.13F * float(frame + 1);
            TransitionOutput output;
            EvaluateTransition(expected.first, &input, &output, &memory, &f.workspace);
            fired += output.m_DoTransition ? 1 : 0;
        }
        EXPECT_EQ(expected.second, fired) << expected.first->m_ExitTime;
    }
}

TEST(AnivoraStateMachine, AFiredTransitionStartsAndHandsItsOffsetOver)
{
    MachineFixture f;
    f.State("Idle", {f.Transition({f.Condition(kConditionIsSet, "Run")}, 1)});
    f.State("Walk", {});
    f.Finish();
    // A marker: it must survive the run in which nothing fires, and be replaced by 0 once a
    // transition starts.
    f.request.m_StateID = 99;
    EXPECT_FALSE(f.Run(0.1F, 0.2F));
    EXPECT_FALSE(f.memory->m_InTransition);
    EXPECT_EQ(99u, f.request.m_StateID);

    f.parameters.SetBool("Run", true);
    ASSERT_TRUE(f.Run(0.2F, 0.3F));
    EXPECT_TRUE(f.memory->m_InTransition);
    EXPECT_EQ(1u, f.memory->m_NextStateIndex);
    EXPECT_EQ(0, f.memory->m_TransitionSourceStateIndex);
    EXPECT_EQ(0, f.memory->m_TransitionIndex);
    // The duration here and the offset below are the constants that MachineFixture::Transition
    // gives every transition.
    EXPECT_EQ(0.25F, f.memory->m_TransitionDuration);
    EXPECT_EQ(0.1F, f.memory->m_TransitionOffset);
    EXPECT_EQ(0.3F, f.memory->m_TransitionStartTime) << "no exit time: the source's time";
    EXPECT_EQ(uint32_t(kTransitionTypeNormal), f.memory->m_TransitionType);
    EXPECT_EQ(25u, f.output->m_NextStateMessage);
    EXPECT_TRUE(f.memory->m_ActiveGotoState);
    EXPECT_EQ(0u, f.request.m_StateID);
    EXPECT_EQ(0.1F, f.request.m_NormalizedTimeOffset);
    EXPECT_EQ(0.0F, f.request.m_TimeOffset);

    // With an exit time: the time past it, in seconds of the current state; none when that is infinite.
    for (float duration : {2.0F, std::numeric_limits<float>::infinity()})
    {
        MachineFixture g;
        g.State("Idle", {g.Transition({}, 1, true, 0.5F)});
        g.State("Walk", {});
        g.Finish();
        // Must come after Finish, which sets the duration to 2 itself.
        g.memory->m_CurrentStateDuration = duration;
        ASSERT_TRUE(g.Run(0.4F, 0.6F));
        // With an exit time the transition starts at the exit point, 0.5, and not at the frame's
        // end of 0.6.
        EXPECT_EQ(0.5F, g.memory->m_TransitionStartTime);
        // The frame ran 0.1 past the exit point, and 0.1 of a two second state is 0.2 seconds. An
        // infinite duration has to give 0, or the next state would be handed an infinite offset.
        EXPECT_NEAR(std::isinf(duration) ? 0.0F : 0.2F, g.request.m_TimeOffset, 1e-5F) << duration;
    }
}

TEST(AnivoraStateMachine, SelfTransitionsAndTriggers)
{
    // The state's transition leads back to index 0, the state itself. The exit point at 0.5 is
    // crossed in both rounds, so the flag alone decides whether it fires.
    for (bool toSelf : {false, true})
    {
        MachineFixture f;
        f.State("Idle", {f.Transition({}, 0, true, 0.5F, toSelf)});
        f.Finish();
        EXPECT_EQ(toSelf, f.Run(0.4F, 0.6F)) << toSelf;
    }
    // The first list entry waits for Run; the second fires on Other. Only
    // the fired one's triggers are marked for reset.
    MachineFixture f;
    // Jump is set while Run is not, so the first entry fails although one of its conditions holds.
    // That makes Jump the case to watch: its trigger must not be used up by a transition that did
    // not start.
    f.State("Idle", {f.Transition({f.Condition(kConditionIsSet, "Jump"), f.Condition(kConditionIsSet, "Run")}, 1),
                     f.Transition({f.Condition(kConditionIsSet, "Other")}, 2)});
    f.State("Jump", {});
    f.State("Other", {});
    f.Finish();
    f.parameters.SetBool("Jump", true);
    f.parameters.SetBool("Other", true);
    ASSERT_TRUE(f.Run(0.1F, 0.2F));
    EXPECT_EQ(2u, f.memory->m_NextStateIndex);
    EXPECT_EQ(1, f.memory->m_TransitionIndex);
    // The reset flags go by m_Index, so the parameter's place in the layout is looked up first and
    // translated.
    const uint32_t jump = f.parameters.layout->m_ValueArray[f.parameters.Index("Jump")].m_Index;
    const uint32_t other = f.parameters.layout->m_ValueArray[f.parameters.Index("Other")].m_Index;
    EXPECT_FALSE(f.triggerReset[jump]);
    EXPECT_TRUE(f.triggerReset[other]);
}

TEST(AnivoraStateMachine, SelectorsResolveDestinationsAndTellTheBehaviours)
{
    struct Case
    {
        const char* name;
        bool run;
        bool hasBehaviours;
        uint32_t state;
        uint32_t type;
        size_t messages;
    };
    // The third case differs from the first in hasBehaviours alone: the destination and the type
    // bits stay the same and just the messages fall away. The type carries both the entry and the
    // exit bit because the path runs through one selector of each kind.
    const Case cases[] = {
        {"first passing selector transition", true, true, 2, kTransitionTypeNormal | kTransitionTypeEntry | kTransitionTypeExit, 2},
        {"the unconditional one", false, true, 1, kTransitionTypeNormal | kTransitionTypeEntry | kTransitionTypeExit, 2},
        {"no behaviours: no messages", true, false, 2, kTransitionTypeNormal | kTransitionTypeEntry | kTransitionTypeExit, 0},
    };
    for (const Case& c : cases)
    {
        MachineFixture f;
        // 30001 (exit, path 11) leads to 30000 (entry, path 10), which picks Run ? 2 : 1.
        f.Selector({{{f.Condition(kConditionIsSet, "Run")}, 2}, {{}, 1}}, 10, true);
        f.Selector({{{}, kSelectorStateEncoding}}, 11, false);
        f.State("Idle", {f.Transition({}, kSelectorStateEncoding + 1, true, 0.5F)});
        f.State("A", {});
        f.State("B", {});
        f.Finish();
        f.player.hasBehaviours = c.hasBehaviours;
        f.parameters.SetBool("Run", c.run);
        ASSERT_TRUE(f.Run(0.4F, 0.6F)) << c.name;
        EXPECT_EQ(c.state, f.memory->m_NextStateIndex) << c.name;
        EXPECT_EQ(c.type, f.memory->m_TransitionType) << c.name;
        ASSERT_EQ(c.messages, f.player.messages.size()) << c.name;
        // In the case without behaviours the list is empty and indexing it would run out of
        // bounds.
        if (c.messages == 2)
        {
            // Messages follow the path through the selectors: the exit selector with path 11 is
            // left first, then the entry selector with path 10. The layer is the 3 set in the
            // fixture's input.
            EXPECT_EQ(64u, f.player.messages[0].message);
            EXPECT_EQ(11u, f.player.messages[0].fullPathID);
            EXPECT_EQ(3, f.player.messages[0].layer);
            EXPECT_EQ(32u, f.player.messages[1].message);
            EXPECT_EQ(10u, f.player.messages[1].fullPathID);
        }
    }
}

TEST(AnivoraStateMachine, SelectorsYieldTheFirstStateWhenNothingPassesOrTheSenderGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(RecordingPlayer&)> onMessage;
        bool cycle;
    };
    // A null callback means the sender stays as it is. All four cases end in state 0, for
    // different reasons: no condition holds, the sender went away during the walk, or the walk
    // would never reach a state.
    const Case cases[] = {
        {"no passing transition", nullptr, false},
        {"the sender disabled by a behaviour", [](RecordingPlayer& p) { p.enabled = false; }, false},
        {"the sender replaced by a behaviour", [](RecordingPlayer& p) { p.generation++; }, false},
        {"selectors leading into each other", nullptr, true},
    };
    for (const Case& c : cases)
    {
        MachineFixture f;
        if (c.cycle)
        {
            // Selector 0 leads to selector 1 and back without conditions, so following the
            // destinations alone would never end. The evaluation has to give up and return the
            // first state.
            f.Selector({{{}, kSelectorStateEncoding + 1}}, 10, true);
            f.Selector({{{}, kSelectorStateEncoding}}, 11, false);
        }
        else
            f.Selector({{{f.Condition(kConditionIsSet, "Run")}, 2}}, 10, true);
        f.State("Idle", {});
        f.State("A", {});
        f.State("B", {});
        f.Finish();
        // Run is set in the two sender cases, so the transition to state 2 passes there. A result
        // of 0 can then come from nothing but the lost sender.
        f.parameters.SetBool("Run", c.onMessage != nullptr);
        if (c.onMessage)
            f.player.onMessage = [&]() { c.onMessage(f.player); };
        EXPECT_EQ(0u, EvaluateSelectors(f.machine, f.parameters.layout, f.parameters.values, kSelectorStateEncoding, &f.input, f.memory, &f.workspace))
            << c.name;
        // A replaced sender counts as disabled too: its generation is now 8 while the input still
        // holds 7, although IsSenderEnabled returns true.
        EXPECT_EQ(c.onMessage != nullptr, IsDisabled(&f.input)) << c.name;
    }
    // A plain destination passes through; no player means never disabled.
    MachineFixture g;
    g.State("Idle", {});
    g.Finish();
    g.input.m_BehaviourPlayer = nullptr;
    EXPECT_FALSE(IsDisabled(&g.input));
    EXPECT_EQ(0u, EvaluateSelectors(g.machine, g.parameters.layout, g.parameters.values, 0, &g.input, g.memory, &g.workspace));
}

TEST(AnivoraStateMachine, LookupsAndInterruptionSources)
{
    MachineFixture f;
    f.State("Idle", {f.Transition({}, 1)});
    f.State("Walk", {f.Transition({}, 0), f.Transition({}, 0)});
    // Fixes the creation order the checks below use: transitions[0] is Idle's, 1 and 2 are Walk's,
    // and 3 is the one from any state. The machine starts in Walk, state 1.
    f.Finish({f.Transition({}, 1)}, 1);
    EXPECT_EQ(1, GetStateIndex(f.machine, crc32("Walk")));
    EXPECT_EQ(1, GetStateIndex(f.machine, crc32("Base.Walk")));
    EXPECT_EQ(0, GetStateIndex(f.machine, crc32("Layer/Base.Idle")));
    EXPECT_EQ(-1, GetStateIndex(f.machine, crc32("Run")));

    EXPECT_EQ(1u, f.memory->m_CurrentStateIndex) << "starts in the default state";
    EXPECT_EQ(-1, f.memory->m_TransitionIndex);
    EXPECT_EQ(-1, f.memory->m_TransitionSourceStateIndex);
    EXPECT_EQ(1u, f.memory->m_TransitionType);
    ASSERT_EQ(1u, f.memory->m_MotionSetCount);
    EXPECT_EQ(0.0F, f.memory->m_MotionSetAutoWeightArray[0]);
    EXPECT_EQ(128u, f.output->m_CurrentStateMessage);
    EXPECT_EQ(128u, f.output->m_NextStateMessage);

    // The source index and the transition index work as a pair. A transition index of -1 means
    // none is running; with index 0 and source -1 the any-state list is read, giving
    // transitions[3]; source 1 with index 1 gives Walk's second, transitions[2].
    EXPECT_EQ(nullptr, GetTransitionConstant(f.machine, f.memory));
    f.memory->m_TransitionIndex = 0;
    EXPECT_EQ(f.transitions[3], GetTransitionConstant(f.machine, f.memory)) << "from any state";
    EXPECT_TRUE(IsCurrentTransitionAnyState(f.memory));
    f.memory->m_TransitionSourceStateIndex = 1;
    f.memory->m_TransitionIndex = 1;
    EXPECT_EQ(f.transitions[2], GetTransitionConstant(f.machine, f.memory));
    f.memory->m_TransitionIndex = 2;
    EXPECT_EQ(nullptr, GetTransitionConstant(f.machine, f.memory)) << "past the list";
    f.memory->m_NextStateIndex = 0;
    EXPECT_EQ(2u, GetTransitionCount(kSourceCurrentState, f.machine, f.memory));
    EXPECT_EQ(1u, GetTransitionCount(kSourceNextState, f.machine, f.memory));
    EXPECT_EQ(1u, GetTransitionCount(kSourceAnyState, f.machine, f.memory));
    EXPECT_EQ(f.machine->m_StateConstantArray[0]->m_TransitionConstantArray.Get(), GetTransitionArray(kSourceNextState, f.machine, f.memory));
    EXPECT_EQ(-1, GetTransitionSourceStateIndex(kSourceAnyState, f.memory));
    EXPECT_EQ(1, GetTransitionSourceStateIndex(kSourceCurrentState, f.memory));

    struct Case
    {
        int32_t interruption;
        std::vector<TransitionSource> order;
    };
    // Every mode that allows an interruption asks the any-state list first, and the mode then
    // decides which state's list follows. An unknown mode such as 17 behaves like kInterruptNone
    // and offers no source.
    const Case cases[] = {{kInterruptNone, {}},
                          {kInterruptBySource, {kSourceAnyState, kSourceCurrentState}},
                          {kInterruptByDestination, {kSourceAnyState, kSourceNextState}},
                          {kInterruptBySourceThenDestination, {kSourceAnyState, kSourceCurrentState, kSourceNextState}},
                          {kInterruptByDestinationThenSource, {kSourceAnyState, kSourceNextState, kSourceCurrentState}},
                          {17, {}}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(int32_t(c.order.size()), GetTransitionInterruptionSourceCount(c.interruption)) << c.interruption;
        for (size_t j = 0; j < c.order.size(); j++)
        {
            EXPECT_EQ(c.order[j], GetTransitionSource(c.interruption, int32_t(j))) << c.interruption;
            // The two lookups must undo each other: position to source above, source back to
            // position here. A source the mode does not consult gives -1, as checked after the
            // loop.
            EXPECT_EQ(int32_t(j), GetTransitionSourceIndex(c.interruption, c.order[j])) << c.interruption;
        }
    }
    EXPECT_EQ(-1, GetTransitionSourceIndex(kInterruptBySource, kSourceNextState));
}

TEST(AnivoraStateMachine, StateSpeedAndEffectiveDuration)
{
    struct Case
    {
        const char* name;
        float stateSpeed;
        const char* parameter;  // null: the state names none
        float value;
        float controllerSpeed;
        float speed, modifier;
    };
    // The state's own speed counts by magnitude: -2 at controller speed 1.5 gives 3. The parameter
    // keeps its sign, so -0.5 plays backward at -0.5. A parameter that is missing or not a float
    // leaves the modifier at 1.
    const Case cases[] = {
        {"no parameter", -2.0F, nullptr, 0, 1.5F, 3.0F, 1.0F},
        {"parameter", 2.0F, "Speed", 0.5F, 2.0F, 2.0F, 0.5F},
        {"backward", 1.0F, "Speed", -0.5F, 1.0F, -0.5F, -0.5F},
        {"missing parameter", 1.0F, "Absent", 9.0F, 1.0F, 1.0F, 1.0F},
        {"an int is no speed", 1.0F, "Count", 9.0F, 1.0F, 1.0F, 1.0F},
        {"paused", 1.0F, "Speed", 0.0F, 1.0F, 0.0F, 0.0F},
    };
    for (const Case& c : cases)
    {
        MachineFixture f;
        StateConstant* state = f.State("Idle", {});
        f.Finish();
        state->m_Speed = c.stateSpeed;
        // An id of 0 means that the state names no speed parameter.
        state->m_SpeedParamID = c.parameter != nullptr ? crc32(c.parameter) : 0;
        f.parameters.SetFloat("Speed", c.value);
        f.parameters.SetInt("Count", 9);
        f.input.m_Speed = c.controllerSpeed;
        // The speed is the same both times; the flag picks which of the two modifier fields in
        // memory is written.
        for (bool isCurrent : {true, false})
        {
            EXPECT_FLOAT_EQ(c.speed, ComputeStateSpeed(f.parameters.layout, *state, f.input, *f.memory, isCurrent)) << c.name;
            EXPECT_EQ(c.modifier, isCurrent ? f.memory->m_CurrentStateSpeedModifier : f.memory->m_NextStateSpeedModifier) << c.name;
        }
        // The interrupted state was the next one, so its base duration becomes the current
        // state's, adjusted for speed. In the first case 3 seconds at speed 3 give 1; in the
        // paused case both sides are infinite and still compare equal.
        f.memory->m_NextStateBaseDuration = 3.0F;
        EvaluateInterruptedStateDuration(f.parameters.layout, *state, f.input, *f.memory);
        EXPECT_EQ(EffectiveStateDuration(3.0F, c.speed), f.memory->m_CurrentStateDuration) << c.name;
    }
    EXPECT_EQ(2.0F, EffectiveStateDuration(4.0F, -2.0F));
    EXPECT_TRUE(std::isinf(EffectiveStateDuration(4.0F, 0.0F)));
    EXPECT_EQ(0.5F, GetMirrorOffset(true));
    EXPECT_EQ(0.0F, GetMirrorOffset(false));
}

TEST(AnivoraStateMachine, DurationAcrossMotionSets)
{
    // d_i w_i times (1 - w_k) of every later set with a tree, worked out by hand.
    const float d[] = {2.0F, 4.0F, 8.0F, 100.0F};
    const float w[] = {1.0F, 0.5F, 0.25F, 0.9F};
    const bool all[] = {true, true, true, true};
    const bool gap[] = {true, false, true, false};
    // With all four sets the terms are 0.075, 0.15, 0.2 and 90, together 90.425: the last set's
    // weight of 0.9 leaves a tenth of everything before it. With the gaps, 0.5 and 0.9 neither add
    // nor damp, which gives 1.5 + 2 = 3.5.
    EXPECT_FLOAT_EQ(2.0F * 1.0F * 0.5F * 0.75F * 0.1F + 4.0F * 0.5F * 0.75F * 0.1F + 8.0F * 0.25F * 0.1F + 100.0F * 0.9F,
                    CombineMotionSetDurations(d, all, w, 4));
    EXPECT_FLOAT_EQ(2.0F * 1.0F * 0.75F + 8.0F * 0.25F, CombineMotionSetDurations(d, gap, w, 4)) << "sets without a tree take no part";
    EXPECT_FLOAT_EQ(2.0F, CombineMotionSetDurations(d, all, w, 1)) << "one set: its own duration at timing weight 1";
}

TEST(AnivoraStateMachine, ValidationRefusesUnresolvableIndices)
{
    struct Case
    {
        const char* name;
        // Changes one field of a machine that is already built and valid, so a refusal can be put
        // down to that field.
        std::function<void(MachineFixture&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"sound", [](MachineFixture&) {}, nullptr},
        {"destination past the states", [](MachineFixture& f) { f.transitions[0]->m_DestinationState = 2; }, "a transition leads nowhere"},
        {"selector past the selectors", [](MachineFixture& f) { f.transitions[0]->m_DestinationState = kSelectorStateEncoding + 1; },
         "a transition leads nowhere"},
        {"selector transition nowhere", [](MachineFixture& f) { f.selectorTransitions[0]->m_Destination = 5; }, "a selector transition leads nowhere"},
        {"default state", [](MachineFixture& f) { f.machine->m_DefaultState = 2; }, "its default state does not exist"},
        {"interruption source", [](MachineFixture& f) { f.transitions[0]->m_InterruptionSource = 5; }, "a transition leads nowhere"},
        {"blend tree index", [](MachineFixture& f) { f.states[0]->m_BlendTreeConstantIndexArray[0] = 0; }, "names a blend tree it does not have"},
        {"missing state", [](MachineFixture& f) { f.machine->m_StateConstantArray[1].Set(nullptr); }, "a state or selector is missing"},
        // A stored count with nothing behind it would size every instance record.
        {"motion sets no state has", [](MachineFixture& f) { f.machine->m_MotionSetCount = 0x40000000; }, "counts motion sets no state has"},
    };
    for (const Case& c : cases)
    {
        // A new fixture for each case, since the damage stays in the records.
        MachineFixture f;
        f.Selector({{{}, 1}}, 10, true);
        // Idle leads to selector 0 and that leads to Walk, so the undamaged machine has both kinds
        // of destination resolved.
        f.State("Idle", {f.Transition({}, kSelectorStateEncoding)});
        f.State("Walk", {});
        f.Finish();
        // Even the case that clears a state pointer leaks nothing, because the fixture releases
        // states through its own list and not through the machine.
        c.damage(f);
        LogCapture log;
        EXPECT_EQ(c.message == nullptr, ValidateStateMachineConstant(*f.machine, "controller")) << c.name;
        if (c.message != nullptr)
        {
            // Exactly one: the reason has to be logged, and not once more for every record that
            // repeats it.
            EXPECT_EQ(1u, log.Count(c.message)) << c.name << ": " << log.Text();
        }
    }
}

TEST(AnivoraStateMachine, StoredFormsReadBack)
{
    MachineFixture f;
    f.Selector({{{f.Condition(kConditionIsSet, "Run")}, 1}}, 10, true);
    f.State("Idle", {f.Transition({f.Condition(kConditionAbove, "Speed", 0.5F)}, kSelectorStateEncoding, true, 0.6F)});
    f.State("Walk", {});
    f.Finish({f.Transition({}, 1)}, 1);
    // Three ways back: readers 0 and 1 go through bytes written with the template flag off and on,
    // and reader 2 uses the type-checked read.
    for (int reader = 0; reader < 3; reader++)
    {
        // Taken before the copy is constructed. The fixture's own records are alive as well, so
        // the count at the end is compared with this one and not with zero.
        const int live = f.allocator.live;
        StateMachineConstant* back = f.allocator.Construct<StateMachineConstant>();
        bool read = false;
        if (reader == 2)
            read = test::ReadTypeChecked(*f.machine, *back, f.allocator);
        else
        {
            // The bytes are gone at the end of this block, so the checks below work on a copy that
            // can no longer lean on them.
            dynamic_array<uint8_t> bytes = reader == 0 ? WriteToBytes<false>(*f.machine) : WriteToBytes<true>(*f.machine);
            read = reader == 0 ? test::ReadStreamed<false>(bytes, *back, f.allocator) : test::ReadStreamed<true>(bytes, *back, f.allocator);
        }
        ASSERT_TRUE(read) << reader;
        EXPECT_TRUE(ValidateStateMachineConstant(*back, "read"));
        EXPECT_EQ(1u, back->m_DefaultState);
        ASSERT_EQ(2u, back->m_StateConstantCount);
        const StateConstant& idle = *back->m_StateConstantArray[0];
        EXPECT_EQ(crc32("Base.Idle"), idle.m_PathID);
        ASSERT_EQ(1u, idle.m_TransitionConstantCount);
        const TransitionConstant& t = *idle.m_TransitionConstantArray[0];
        // The encoded selector index comes back as the number that was stored; reading does not
        // resolve it to a state.
        EXPECT_EQ(uint32_t(kSelectorStateEncoding), t.m_DestinationState);
        EXPECT_EQ(0.6F, t.m_ExitTime);
        EXPECT_TRUE(t.m_HasExitTime);
        ASSERT_EQ(1u, t.m_ConditionConstantCount);
        EXPECT_EQ(0.5F, t.m_ConditionConstantArray[0]->m_EventThreshold);
        EXPECT_EQ(10u, back->m_SelectorStateConstantArray[0]->m_FullPathID);
        EXPECT_TRUE(back->m_SelectorStateConstantArray[0]->m_IsEntry);

        // The records under the copy were made by the reader and are in none of the fixture's
        // lists, so they have to go together with the machine.
        DestroyStateMachineConstantAndRecords(back, f.allocator);
        EXPECT_EQ(live, f.allocator.live) << "every record read is given back";
    }
    EXPECT_NE(std::string::npos, test::DescribeTree(*f.states[0]).find("m_PathID unsigned int"));

}
}
