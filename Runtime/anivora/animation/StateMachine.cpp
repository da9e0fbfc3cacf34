/*
 * Advances an animation state machine by one frame, and also builds, frees and checks the constant
 * records it runs on. The constants hold the states, transitions and selectors. StateMachineMemory
 * carries the current and next state from frame to frame, StateMachineOutput holds the graph
 * mixers whose weights and clip fields are written, and the workspace holds the parameter layout,
 * the trigger marks and a record of states known to be waiting. A frame evaluates the current
 * state, takes a jump request, looks for a transition to start, then evaluates the next state and
 * blends the two. A transition that completes leaves the mixer ports as they are, and the
 * following frame swaps them before it evaluates anything. Calls to behaviours can disable the
 * sender, so IsDisabled is asked again after them before more work is done.
 */
#include "Runtime/anivora/animation/StateMachine.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/AnimationSet.h"

namespace anivora
{
namespace statemachine
{
    namespace
    {
        // The entry's m_Index is a position in the value array of its own kind (bool, int or
        // float), not in the layout, so a caller has to check m_Type and then the matching count
        // before reading. Null means that the layout has no such id.
        const ValueConstant* FindParameter(const ValueArrayConstant* layout, uint32_t id)
        {
            const int32_t index = FindValueIndex(layout, id);
            return index < 0 ? nullptr : &layout->m_ValueArray[index];
        }

        // Triggers are stored beside the bools in m_BoolValues, so both kinds are read and
        // range-checked the same way. They differ in ResetTriggerConditions, which marks triggers
        // and leaves bools alone.
        bool IsBoolKind(uint32_t type) { return type == kValueTypeBool || type == kValueTypeTrigger; }

        // Stops at the first condition that fails. An empty list holds, which lets a selector
        // transition without conditions act as the default way out; EvaluateTransition treats an
        // empty list the other way.
        bool ConditionsHold(const OffsetPtr<OffsetPtr<ConditionConstant> >& conditions, uint32_t count, const ValueArrayConstant* layout,
                            const ValueArray* values)
        {
            for (uint32_t i = 0; i < count; i++)
                if (!EvaluateCondition(conditions[i].Get(), layout, values))
                    return false;
            return true;
        }

        // The index is 64 bits wide so that both an unsigned 32-bit index and the -1 that means
        // "none" arrive unchanged. Anything outside the array gives null, and an entry can itself
        // be null, so callers test the result.
        template<class T>
        const T* Element(const OffsetPtr<OffsetPtr<T> >& array, uint32_t count, int64_t index)
        {
            return index < 0 || index >= int64_t(count) || array.IsNull() ? nullptr : array[size_t(index)].Get();
        }

        // Takes the -1 that GetTransitionSourceStateIndex gives for the any-state list and answers
        // null for it, so callers need no test of their own before asking.
        const StateConstant* State(const StateMachineConstant* machine, int64_t index)
        {
            return Element(machine->m_StateConstantArray, machine->m_StateConstantCount, index);
        }

        // Whether the source's normalised time, going from previous to
        // current, reaches exit time e this frame, and how far past it
        // (start). The transition scan and the quiet state's check both ask
        // this, so that the two decide with the same operations.
        inline bool ExitTimeReached(float e, float previous, float current, float& start)
        {
            // An exit time above 1 is compared with the unwrapped time and so is met in one
            // particular loop. With e 2.5, a step from 2.4 to 2.6 reaches it with start 0.1.
            if (e > 1.0F)
            {
                // Open at the previous time and closed at the current one: a step that lands on e
                // reports it, and the next step, which begins at e, does not report it again. A
                // step that stands still or runs backwards reaches nothing.
                if (previous < e && e <= current)
                {
                    start = current - e;
                    return true;
                }
                return false;
            }
            // The exit point comes round once a loop.
            const float p = std::trunc(previous);
            // The exit time is tried in the loop where the step began and in the loop where it
            // ended. Example within one loop: e 0.9 and a step from 3.85 to 3.95 give p 3, 0.85 <
            // 0.9 <= 0.95, and start 0.05.
            const float c = std::trunc(current);
            if (previous - p < e && e <= current - p)
            {
                start = current - p - e;
                return true;
            }
            // A step over a whole number may meet an early exit point in the new loop. With e 0.1
            // and a step from 1.95 to 2.15, the test against loop 1 fails, then loop 2 gives -0.05
            // < 0.1 <= 0.15 and start 0.05.
            if (p != c && previous - c < e && e <= current - c)
            {
                start = current - c - e;
                return true;
            }
            return false;
        }
    }

    // Turns the clip identifiers in a state's blend trees into indices, which StartState then uses
    // on the animation set's clip entries. An identifier found at place 2 of an entry whose
    // m_IndexOffset is 10 becomes 12; one found in no entry stays as it is. Run it once per state,
    // since a second pass would look up the new indices as if they were identifiers.
    void RemapLeafClipIDs(StateConstant& state, const LeafInfoTable& table)
    {
        for (uint32_t t = 0; t < state.m_BlendTreeConstantCount; t++)
        {
            animation::BlendTreeConstant* tree = state.m_BlendTreeConstantArray[t].Get();
            if (tree == nullptr)
                continue;
            for (uint32_t n = 0; n < tree->m_NodeCount; n++)
            {
                animation::BlendTreeNodeConstant* node = tree->m_NodeArray[n].Get();
                if (node == nullptr)
                    continue;
                // Comparing with the identifier as read keeps an index just written from matching
                // a later entry by accident. The search does not stop at a match, so if several
                // entries list the identifier, the last one decides.
                const uint32_t asRead = node->m_ClipID;
                for (uint32_t e = 0; e < table.m_Count; e++)
                {
                    const LeafInfoConstant& entry = table.m_Array[e];
                    for (uint32_t l = 0; l < entry.m_IDCount; l++)
                        if (entry.m_IDArray[l] == asRead)
                            node->m_ClipID = entry.m_IndexOffset + l;
                }
            }
        }
    }

    // Lets data that names the field m_ID be read into m_PathID.
    void StateConstant::InitializeClass() { RegisterAllowNameConversion("StateConstant", "m_ID", "m_PathID"); }

    // --- constants ---

    ConditionConstant* CreateConditionConstant(uint32_t mode, uint32_t eventID, float threshold, memory::Allocator& allocator)
    {
        ConditionConstant* condition = allocator.Construct<ConditionConstant>(4);
        if (condition == nullptr)
            return nullptr;
        condition->m_ConditionMode = mode;
        // The first test is a range over the enum, so it depends on the modes from kConditionIsSet
        // to kConditionBelow staying next to each other. A mode outside both groups keeps the
        // constructed parameter id and threshold, whatever the caller passed.
        const bool hasParameter = (mode >= kConditionIsSet && mode <= kConditionBelow) || mode == kConditionEqual || mode == kConditionUnequal;
        const bool hasThreshold = mode == kConditionAbove || mode == kConditionBelow || mode == kConditionEqual || mode == kConditionUnequal;
        if (hasParameter)
            condition->m_EventID = eventID;
        if (hasThreshold)
            condition->m_EventThreshold = threshold;
        return condition;
    }

    void DestroyConditionConstant(ConditionConstant* condition, memory::Allocator& allocator) { DestroyRecord(condition, allocator); }

    // Links the given condition records without taking them over: DestroyTransitionConstant frees
    // the pointer array and the transition but not the conditions. Returns null if an allocation
    // fails, with the transition record given back. The destination may be a state index or an
    // encoded selector.
    TransitionConstant* CreateTransitionConstant(ConditionConstant** conditions, uint32_t conditionCount, uint32_t destination, float duration,
                                                 float offset, float exitTime, bool hasExitTime, bool hasFixedDuration,
                                                 int32_t interruptionSource, bool orderedInterruption, bool canTransitionToSelf,
                                                 uint32_t fullPathID, uint32_t id, uint32_t userID, memory::Allocator& allocator)
    {
        TransitionConstant* transition = allocator.Construct<TransitionConstant>(4);
        if (transition == nullptr)
            return nullptr;
        if (!AllocateLinkedPointerArray(transition->m_ConditionConstantArray, transition->m_ConditionConstantCount, conditions, conditionCount,
                                        allocator))
        {
            DestroyRecord(transition, allocator);
            return nullptr;
        }
        transition->m_DestinationState = destination;
        transition->m_TransitionDuration = duration;
        transition->m_TransitionOffset = offset;
        transition->m_ExitTime = exitTime;
        transition->m_HasExitTime = hasExitTime;
        transition->m_HasFixedDuration = hasFixedDuration;
        transition->m_InterruptionSource = interruptionSource;
        transition->m_OrderedInterruption = orderedInterruption;
        transition->m_CanTransitionToSelf = canTransitionToSelf;
        transition->m_FullPathID = fullPathID;
        transition->m_ID = id;
        transition->m_UserID = userID;
        return transition;
    }

    // The conditions outlive this call. A caller that wants them gone must destroy them first,
    // while the array that lists them still exists, as DestroyTransitions does.
    void DestroyTransitionConstant(TransitionConstant* transition, memory::Allocator& allocator)
    {
        if (transition == nullptr)
            return;
        allocator.Deallocate(transition->m_ConditionConstantArray);
        DestroyRecord(transition, allocator);
    }

    // A selector transition holds just conditions and a destination. Timing comes from the
    // ordinary transition that led to the selector, so none is stored here.
    SelectorTransitionConstant* CreateSelectorTransitionConstant(ConditionConstant** conditions, uint32_t conditionCount, uint32_t destination,
                                                                 memory::Allocator& allocator)
    {
        SelectorTransitionConstant* transition = allocator.Construct<SelectorTransitionConstant>(4);
        if (transition == nullptr)
            return nullptr;
        if (!AllocateLinkedPointerArray(transition->m_ConditionConstantArray, transition->m_ConditionConstantCount, conditions, conditionCount,
                                        allocator))
        {
            DestroyRecord(transition, allocator);
            return nullptr;
        }
        transition->m_Destination = destination;
        return transition;
    }

    void DestroySelectorTransitionConstant(SelectorTransitionConstant* transition, memory::Allocator& allocator)
    {
        if (transition == nullptr)
            return;
        allocator.Deallocate(transition->m_ConditionConstantArray);
        DestroyRecord(transition, allocator);
    }

    // isEntry chooses what a walk through the selector reports: the entry or exit bit in the
    // transition type, and the state-machine enter or exit message to behaviours.
    SelectorStateConstant* CreateSelectorStateConstant(SelectorTransitionConstant** transitions, uint32_t count, uint32_t fullPathID, bool isEntry,
                                                       memory::Allocator& allocator)
    {
        SelectorStateConstant* selector = allocator.Construct<SelectorStateConstant>(4);
        if (selector == nullptr)
            return nullptr;
        if (!AllocateLinkedPointerArray(selector->m_TransitionConstantArray, selector->m_TransitionConstantCount, transitions, count, allocator))
        {
            DestroyRecord(selector, allocator);
            return nullptr;
        }
        selector->m_FullPathID = fullPathID;
        selector->m_IsEntry = isEntry;
        return selector;
    }

    // Frees the pointer array and the selector; the selector transitions it lists remain their
    // owner's to free.
    void DestroySelectorStateConstant(SelectorStateConstant* selector, memory::Allocator& allocator)
    {
        if (selector == nullptr)
            return;
        allocator.Deallocate(selector->m_TransitionConstantArray);
        DestroyRecord(selector, allocator);
    }

    // blendTrees holds one tree per motion set and may be null or have null entries. A tree used
    // by several sets is linked once, so trees {A, null, A, B} give the tree array {A, B} and the
    // index array {0, -1, 0, 1}.
    StateConstant* CreateStateConstant(TransitionConstant** transitions, uint32_t transitionCount, float speed, bool ikOnFeet,
                                       bool writeDefaultValues, animation::BlendTreeConstant** blendTrees, uint32_t motionSetCount,
                                       uint32_t nameID, uint32_t pathID, uint32_t fullPathID, uint32_t tagID, bool loop, bool mirror,
                                       memory::Allocator& allocator)
    {
        StateConstant* state = allocator.Construct<StateConstant>(4);
        if (state == nullptr)
            return nullptr;
        // Each distinct tree once; every motion set names its tree's entry.
        animation::BlendTreeConstant* distinct[64];
        uint32_t distinctCount = 0;
        // 64 is the size of the local list of distinct trees, so a larger motion set count is
        // refused before anything is written to it. The index array starts at -1, which is how a
        // set without a tree is stored.
        bool made = motionSetCount <= 64 &&
                    AllocateLinkedPointerArray(state->m_TransitionConstantArray, state->m_TransitionConstantCount, transitions, transitionCount,
                                               allocator) &&
                    AllocateLinkedArray(state->m_BlendTreeConstantIndexArray, motionSetCount, int32_t(-1), 4, allocator);
        if (made)
        {
            // The count is stored once the array behind it exists, since readers such as
            // GetBlendTreeConstant use it as the array's length.
            state->m_BlendTreeConstantIndexCount = motionSetCount;
            for (uint32_t m = 0; m < motionSetCount; m++)
            {
                if (blendTrees == nullptr || blendTrees[m] == nullptr)
                    continue;
                // A linear search by address: two equal trees at different addresses are kept as
                // two entries.
                uint32_t entry = 0;
                while (entry < distinctCount && distinct[entry] != blendTrees[m])
                    entry++;
                if (entry == distinctCount)
                    distinct[distinctCount++] = blendTrees[m];
                state->m_BlendTreeConstantIndexArray[m] = int32_t(entry);
            }
            made = AllocateLinkedPointerArray(state->m_BlendTreeConstantArray, state->m_BlendTreeConstantCount, distinct, distinctCount, allocator);
        }
        if (!made)
        {
            // A half-built state goes through the normal destroy, which gives back the arrays
            // already made along with the record.
            DestroyStateConstant(state, allocator);
            return nullptr;
        }
        state->m_Speed = speed;
        state->m_IKOnFeet = ikOnFeet;
        state->m_WriteDefaultValues = writeDefaultValues;
        state->m_NameID = nameID;
        state->m_PathID = pathID;
        state->m_FullPathID = fullPathID;
        state->m_TagID = tagID;
        state->m_Loop = loop;
        state->m_Mirror = mirror;
        return state;
    }

    // Frees the state's own arrays. The transitions and blend trees they point to are left, as
    // they were linked and not copied.
    void DestroyStateConstant(StateConstant* state, memory::Allocator& allocator)
    {
        if (state == nullptr)
            return;
        allocator.Deallocate(state->m_TransitionConstantArray);
        allocator.Deallocate(state->m_BlendTreeConstantIndexArray);
        allocator.Deallocate(state->m_BlendTreeConstantArray);
        DestroyRecord(state, allocator);
    }

    // Stores the indices and counts as given. ValidateStateMachineConstant is what checks that the
    // default state and the destinations exist, and that motionSetCount equals the index count of
    // each state.
    StateMachineConstant* CreateStateMachineConstant(StateConstant** states, uint32_t stateCount, uint32_t defaultState,
                                                     TransitionConstant** anyStateTransitions, uint32_t anyStateCount,
                                                     SelectorStateConstant** selectors, uint32_t selectorCount, uint32_t motionSetCount,
                                                     memory::Allocator& allocator)
    {
        StateMachineConstant* machine = allocator.Construct<StateMachineConstant>(4);
        if (machine == nullptr)
            return nullptr;
        const bool made =
            AllocateLinkedPointerArray(machine->m_StateConstantArray, machine->m_StateConstantCount, states, stateCount, allocator) &&
            AllocateLinkedPointerArray(machine->m_AnyStateTransitionConstantArray, machine->m_AnyStateTransitionConstantCount, anyStateTransitions,
                                       anyStateCount, allocator) &&
            AllocateLinkedPointerArray(machine->m_SelectorStateConstantArray, machine->m_SelectorStateConstantCount, selectors, selectorCount,
                                       allocator);
        if (!made)
        {
            DestroyStateMachineConstant(machine, allocator);
            return nullptr;
        }
        machine->m_DefaultState = defaultState;
        machine->m_MotionSetCount = motionSetCount;
        return machine;
    }

    // Frees the machine and its three pointer arrays but none of the records in them;
    // DestroyStateMachineConstantAndRecords frees those as well.
    void DestroyStateMachineConstant(StateMachineConstant* machine, memory::Allocator& allocator)
    {
        if (machine == nullptr)
            return;
        allocator.Deallocate(machine->m_StateConstantArray);
        allocator.Deallocate(machine->m_AnyStateTransitionConstantArray);
        allocator.Deallocate(machine->m_SelectorStateConstantArray);
        DestroyRecord(machine, allocator);
    }

    namespace
    {
        // Destroys the records and leaves the array that lists them, which the owning transition's
        // destroy frees next. A count without an array is taken as empty.
        void DestroyConditions(OffsetPtr<OffsetPtr<ConditionConstant> >& conditions, uint32_t count, memory::Allocator& allocator)
        {
            for (uint32_t i = 0; i < count && !conditions.IsNull(); i++)
                DestroyConditionConstant(conditions[i].Get(), allocator);
        }

        void DestroyTransitions(OffsetPtr<OffsetPtr<TransitionConstant> >& transitions, uint32_t count, memory::Allocator& allocator)
        {
            for (uint32_t i = 0; i < count && !transitions.IsNull(); i++)
                if (TransitionConstant* transition = transitions[i].Get())
                {
                    // The conditions go first because DestroyTransitionConstant frees the array
                    // through which they are reached.
                    DestroyConditions(transition->m_ConditionConstantArray, transition->m_ConditionConstantCount, allocator);
                    DestroyTransitionConstant(transition, allocator);
                }
        }
    }

    // Frees the whole tree of records from the leaves up, each owner after what it lists. A record
    // must therefore be listed in one place only: a transition or blend tree shared between two
    // states would be freed twice. Within one state this holds for trees, because
    // CreateStateConstant links each tree once.
    void DestroyStateMachineConstantAndRecords(StateMachineConstant* machine, memory::Allocator& allocator)
    {
        if (machine == nullptr)
            return;
        for (uint32_t s = 0; s < machine->m_StateConstantCount && !machine->m_StateConstantArray.IsNull(); s++)
        {
            StateConstant* state = machine->m_StateConstantArray[s].Get();
            if (state == nullptr)
                continue;
            DestroyTransitions(state->m_TransitionConstantArray, state->m_TransitionConstantCount, allocator);
            for (uint32_t t = 0; t < state->m_BlendTreeConstantCount && !state->m_BlendTreeConstantArray.IsNull(); t++)
                animation::DestroyBlendTreeConstant(state->m_BlendTreeConstantArray[t].Get(), allocator);
            DestroyStateConstant(state, allocator);
        }
        DestroyTransitions(machine->m_AnyStateTransitionConstantArray, machine->m_AnyStateTransitionConstantCount, allocator);
        for (uint32_t s = 0; s < machine->m_SelectorStateConstantCount && !machine->m_SelectorStateConstantArray.IsNull(); s++)
        {
            SelectorStateConstant* selector = machine->m_SelectorStateConstantArray[s].Get();
            if (selector == nullptr)
                continue;
            for (uint32_t t = 0; t < selector->m_TransitionConstantCount && !selector->m_TransitionConstantArray.IsNull(); t++)
                if (SelectorTransitionConstant* transition = selector->m_TransitionConstantArray[t].Get())
                {
                    DestroyConditions(transition->m_ConditionConstantArray, transition->m_ConditionConstantCount, allocator);
                    DestroySelectorTransitionConstant(transition, allocator);
                }
            DestroySelectorStateConstant(selector, allocator);
        }
        DestroyStateMachineConstant(machine, allocator);
    }

    // --- instance records ---

    StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant* machine, memory::Allocator& allocator)
    {
        StateMachineMemory* memory = allocator.Construct<StateMachineMemory>(4);
        // Without a machine the result is a memory with its constructed values and no motion sets.
        // A failed allocation takes the same way out and returns null.
        if (memory == nullptr || machine == nullptr)
            return memory;
        if (!AllocateLinkedArray(memory->m_MotionSetAutoWeightArray, machine->m_MotionSetCount, 0.0F, 4, allocator))
        {
            DestroyRecord(memory, allocator);
            return nullptr;
        }
        memory->m_MotionSetCount = machine->m_MotionSetCount;
        // A new instance begins in the default state, outside a transition. Its clips are set by
        // the first evaluation, which finds nothing weighted in the mixer and calls StartState.
        memory->m_CurrentStateIndex = machine->m_DefaultState;
        return memory;
    }

    void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator)
    {
        if (memory == nullptr)
            return;
        allocator.Deallocate(memory->m_MotionSetAutoWeightArray);
        DestroyRecord(memory, allocator);
    }

    // maxNodeCount must cover the largest tree the machine may evaluate, the figure
    // GetMaxBlendTreeNodeCount gives. One blend tree output and one workspace serve all states and
    // motion sets, because DoBlendTreeEvaluation uses up the leaves of one tree before it
    // evaluates the next.
    StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant* machine, uint32_t maxNodeCount, memory::Allocator& allocator)
    {
        StateMachineOutput* output = allocator.Construct<StateMachineOutput>(alignof(StateMachineOutput));
        if (output == nullptr)
            return nullptr;
        const uint32_t motionSets = machine != nullptr ? machine->m_MotionSetCount : 0;
        bool made = true;
        if (motionSets > 0)
        {
            // The mixer pointers start null and are to be filled by whoever builds the graph.
            // Until then MachineMixer gives null and the frame passes over that motion set.
            output->m_StateMachineMixers = allocator.ConstructArray<AnimationGraphNode*>(motionSets, nullptr, alignof(AnimationGraphNode*));
            // Two places per motion set for the lookups of HoldStateMixers: the current state's
            // mixer at 2 * set and the next state's at 2 * set + 1.
            output->m_StateMixers = allocator.ConstructArray<AnimationGraphNode*>(2 * motionSets, nullptr, alignof(AnimationGraphNode*));
            made = output->m_StateMachineMixers != nullptr && output->m_StateMixers != nullptr;
            output->m_MotionSetCount = made ? motionSets : 0;
        }
        // With no nodes both blend tree records stay null. DoBlendTreeEvaluation then clears the
        // input weights and evaluates no tree.
        if (made && maxNodeCount > 0)
        {
            output->m_BlendTreeOutput = animation::CreateBlendTreeOutput(maxNodeCount, allocator);
            output->m_BlendTreeWorkspace = animation::CreateBlendTreeWorkspace(maxNodeCount, allocator);
            made = output->m_BlendTreeOutput != nullptr && output->m_BlendTreeWorkspace != nullptr;
        }
        if (!made)
        {
            DestroyStateMachineOutput(output, allocator);
            return nullptr;
        }
        return output;
    }

    // The mixer arrays hold pointers to graph nodes, and just the arrays are freed: the nodes are
    // not destroyed here.
    void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator)
    {
        if (output == nullptr)
            return;
        animation::DestroyBlendTreeOutput(output->m_BlendTreeOutput, allocator);
        animation::DestroyBlendTreeWorkspace(output->m_BlendTreeWorkspace, allocator);
        allocator.Deallocate(static_cast<void*>(output->m_StateMachineMixers));
        allocator.Deallocate(static_cast<void*>(output->m_StateMixers));
        DestroyRecord(output, allocator);
    }

    // --- transitions ---

    bool EvaluateCondition(const ConditionConstant* condition, const ValueArrayConstant* layout, const ValueArray* values)
    {
        // Whatever can't be evaluated counts as not holding: a missing condition, an unknown
        // parameter, a kind that does not fit the mode, an index past the value array or a mode
        // not listed below. A damaged condition can thus block a transition but not fire it.
        if (condition == nullptr || values == nullptr)
            return false;
        const ValueConstant* parameter = FindParameter(layout, condition->m_EventID);
        if (parameter == nullptr)
            return false;
        const uint32_t mode = condition->m_ConditionMode;
        const float threshold = condition->m_EventThreshold;
        const uint32_t index = parameter->m_Index;
        if (mode == kConditionIsSet || mode == kConditionIsClear)
        {
            if (!IsBoolKind(parameter->m_Type) || index >= values->m_BoolCount)
                return false;
            // Compares the value with the wanted one: a false value under kConditionIsClear gives
            // false == false, so the condition holds.
            return values->m_BoolValues[index] == (mode == kConditionIsSet);
        }
        float value;
        // An int parameter takes all four comparisons, made in float because the threshold is one.
        // A float parameter takes just above and below; asking it for equal or unequal fails.
        if (parameter->m_Type == kValueTypeInt && index < values->m_IntCount)
            value = float(values->m_IntValues[index]);
        else if (parameter->m_Type == kValueTypeFloat && index < values->m_FloatCount && (mode == kConditionAbove || mode == kConditionBelow))
            value = values->m_FloatValues[index];
        else
            return false;
        switch (mode)
        {
            // Both order tests are strict, so a value equal to the threshold is neither above nor
            // below it.
            case kConditionAbove: return value > threshold;
            case kConditionBelow: return value < threshold;
            case kConditionEqual: return value == threshold;
            case kConditionUnequal: return value != threshold;
            default: return false;
        }
    }

    // Decides one transition without changing the machine. With an exit time, the time must be
    // reached and the conditions must all hold; without one, the conditions alone decide. The
    // workspace parameter is not used.
    void EvaluateTransition(const TransitionConstant* transition, const TransitionInput* input, TransitionOutput* output,
                            const TransitionMemory* memory, StateMachineWorkspace*)
    {
        // A transition with neither conditions nor an exit time stays off; otherwise it would fire
        // on every frame.
        output->m_DoTransition = transition->m_ConditionConstantCount > 0;
        output->m_TransitionStartTime = 0.0F;
        if (transition->m_HasExitTime)
            output->m_DoTransition =
                ExitTimeReached(transition->m_ExitTime, input->m_PreviousTime, input->m_CurrentTime, output->m_TransitionStartTime);
        // The start time may already hold an overshoot when a condition then fails. It has a
        // meaning only together with m_DoTransition, and the next call resets it to 0.
        for (uint32_t i = 0; output->m_DoTransition && i < transition->m_ConditionConstantCount; i++)
            output->m_DoTransition = EvaluateCondition(transition->m_ConditionConstantArray[i].Get(), memory->m_ValuesConstant, input->m_Values);
    }

    // Marks the triggers that a fired transition used up. The values themselves are not changed
    // here, so a trigger still reads as set for the rest of the evaluation, and whoever owns the
    // workspace has to apply the marks. A trigger tested with kConditionIsClear is not used up.
    void ResetTriggerConditions(const OffsetPtr<ConditionConstant>* conditions, uint32_t count, const ValueArrayConstant* layout,
                                StateMachineWorkspace* workspace)
    {
        if (workspace == nullptr || workspace->m_TriggerResetArray == nullptr)
            return;
        for (uint32_t i = 0; i < count; i++)
        {
            const ConditionConstant* condition = conditions[i].Get();
            if (condition == nullptr || condition->m_ConditionMode != kConditionIsSet)
                continue;
            const ValueConstant* parameter = FindParameter(layout, condition->m_EventID);
            // No range check is made here. The conditions have just passed EvaluateCondition, so
            // the index is below m_BoolCount, and the reset array must have at least that many
            // places.
            if (parameter != nullptr && parameter->m_Type == kValueTypeTrigger)
                workspace->m_TriggerResetArray[parameter->m_Index] = true;
        }
    }

    // Starts the first transition of the list that passes, so the order of the list is the
    // priority. True means that the scan has ended, either because a transition started or because
    // a behaviour disabled the sender on the way; the caller tells the two apart with IsDisabled.
    bool EvaluateTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count, TransitionInput& input, TransitionOutput& output,
                             TransitionMemory& transitionMemory, const StateMachineConstant* machine, const StateMachineInput* smInput,
                             StateMachineOutput* smOutput, StateMachineMemory* smMemory, StateMachineWorkspace* workspace,
                             int32_t sourceStateIndex, int32_t runningIndex)
    {
        for (uint32_t i = 0; i < count; i++)
        {
            // The running transition, found in its own list, is no interruption of itself.
            if (int32_t(i) == runningIndex)
                continue;
            const TransitionConstant* transition = transitions[i].Get();
            transitionMemory.m_InTransition = smMemory->m_InTransition;
            EvaluateTransition(transition, &input, &output, &transitionMemory, workspace);
            if (!output.m_DoTransition)
                continue;
            // A transition back into the current state needs leave to do so, but just outside a
            // running transition. The destination compared is the stored one, before any selector
            // is followed.
            if (transition->m_DestinationState == smMemory->m_CurrentStateIndex && !transition->m_CanTransitionToSelf && !smMemory->m_InTransition)
                continue;
            ResetTriggerConditions(transition->m_ConditionConstantArray.Get(), transition->m_ConditionConstantCount, transitionMemory.m_ValuesConstant,
                                   workspace);
            // The type is set to normal before EvaluateSelectors runs, because the walk adds its
            // entry and exit bits to it. Setting it afterwards would lose them.
            smMemory->m_InTransition = true;
            smMemory->m_TransitionType = kTransitionTypeNormal;
            smMemory->m_NextStateIndex = EvaluateSelectors(machine, transitionMemory.m_ValuesConstant, input.m_Values, transition->m_DestinationState,
                                                           smInput, smMemory, workspace);
            // A behaviour called in the selector walk has disabled the sender. The remaining
            // fields are left unset, and EvaluateStateMachine returns without using them.
            if (IsDisabled(smInput))
                return true;
            smMemory->m_TransitionSourceStateIndex = sourceStateIndex;
            smMemory->m_TransitionDuration = transition->m_TransitionDuration;
            smMemory->m_TransitionTime = 0.0F;
            smMemory->m_FixedTransition = transition->m_HasFixedDuration;
            smMemory->m_TransitionOffset = transition->m_TransitionOffset;
            // With an exit time the transition counts from the exit point itself, even if the
            // frame went past it; the distance past it is carried separately in
            // m_TransitionStartTime of the output.
            smMemory->m_TransitionStartTime = transition->m_HasExitTime ? transition->m_ExitTime : input.m_CurrentTime;
            smMemory->m_TransitionIndex = int32_t(i);
            // Together with the state id 0 below, this flag tells EvaluateState to start the next
            // state at the offset in the request. A nonzero id would be read as a jump to a named
            // state.
            smMemory->m_ActiveGotoState = true;
            if (GotoStateRequest* request = smInput->m_GotoStateInfo)
            {
                // Handed over to the next state's start: its time offset.
                const float duration = smMemory->m_CurrentStateDuration;
                request->m_StateID = 0;
                request->m_NormalizedTimeOffset = transition->m_TransitionOffset;
                // The overshoot is a fraction of the source state's duration and is handed on in
                // seconds: 0.05 past the exit point of a 2 s state gives 0.1 s. A paused source
                // has an infinite duration, and 0 times infinity would be NaN, so it hands on 0.
                request->m_TimeOffset = std::isinf(duration) ? 0.0F : output.m_TransitionStartTime * duration;
            }
            smOutput->m_NextStateMessage = kOnStateEnter | kOnStateMove | kOnStateIK;
            return true;
        }
        return false;
    }

    // A selector transition without conditions passes whenever it is reached, so any listed after
    // it are not tried.
    bool EvaluateSelectorTransition(const SelectorTransitionConstant* transition, const ValueArrayConstant* layout, const ValueArray* values)
    {
        return transition != nullptr && ConditionsHold(transition->m_ConditionConstantArray, transition->m_ConditionConstantCount, layout, values);
    }

    // Follows a destination through selectors until it names a state. It ends at state 0 if a
    // selector does not exist, if none of a selector's transitions passes, if the walk is too long
    // or if the sender has been disabled. Values at or above kSelectorStateEncoding name
    // selectors; smaller ones are state indices and come back unchanged.
    uint32_t EvaluateSelectors(const StateMachineConstant* machine, const ValueArrayConstant* layout, const ValueArray* values,
                               uint32_t destination, const StateMachineInput* input, StateMachineMemory* memory, StateMachineWorkspace* workspace)
    {
        // Selectors may lead into each other; a stored cycle would never end.
        for (uint32_t visited = 0; destination >= kSelectorStateEncoding; visited++)
        {
            const SelectorStateConstant* selector =
                Element(machine->m_SelectorStateConstantArray, machine->m_SelectorStateConstantCount, int64_t(destination) - kSelectorStateEncoding);
            // A walk without a cycle enters each selector at most once, so more steps than there
            // are selectors means that it is going round.
            if (selector == nullptr || visited > machine->m_SelectorStateConstantCount || IsDisabled(input))
                return 0;
            // Bits are added and not replaced, so a path that leaves one machine and enters
            // another reports both.
            memory->m_TransitionType |= selector->m_IsEntry ? kTransitionTypeEntry : kTransitionTypeExit;
            StateMachineBehaviourPlayer* player = input != nullptr ? input->m_BehaviourPlayer : nullptr;
            if (player != nullptr && player->HasStateMachineBehaviour())
            {
                // The behaviour is called before the selector's transitions are tested. It may
                // disable the sender, which is why the walk stops right after it instead of
                // reading conditions.
                player->FireStateMachineBehaviour(selector->m_FullPathID, input->m_LayerIndex,
                                                  selector->m_IsEntry ? kOnStateMachineEnter : kOnStateMachineExit);
                if (IsDisabled(input))
                    return 0;
            }
            // The first passing transition wins, as in the ordinary lists.
            const SelectorTransitionConstant* passing = nullptr;
            for (uint32_t i = 0; i < selector->m_TransitionConstantCount && passing == nullptr; i++)
                if (EvaluateSelectorTransition(selector->m_TransitionConstantArray[i].Get(), layout, values))
                    passing = selector->m_TransitionConstantArray[i].Get();
            if (passing == nullptr)
                return 0;
            // Triggers that chose the way through a selector are used up as well, not just those
            // of the transition that led to it.
            ResetTriggerConditions(passing->m_ConditionConstantArray.Get(), passing->m_ConditionConstantCount, layout, workspace);
            destination = passing->m_Destination;
        }
        return IsDisabled(input) ? 0 : destination;
    }

    // --- queries ---

    int32_t GetStateIndex(const StateMachineConstant* machine, uint32_t id)
    {
        // A state answers to its full path, its path or its name. The three are tested together
        // state by state, so the earliest state that matches in any way is returned, even if a
        // later one matches by full path.
        for (uint32_t i = 0; i < machine->m_StateConstantCount; i++)
        {
            const StateConstant* state = State(machine, i);
            if (state != nullptr && (state->m_FullPathID == id || state->m_PathID == id || state->m_NameID == id))
                return int32_t(i);
        }
        return -1;
    }

    // Finds the running transition from the two indices in the memory. m_TransitionIndex is below
    // 0 when none runs and also during a jump request, which has no transition constant; both give
    // null.
    const TransitionConstant* GetTransitionConstant(const StateMachineConstant* machine, const StateMachineMemory* memory)
    {
        if (memory->m_TransitionIndex < 0)
            return nullptr;
        if (memory->m_TransitionSourceStateIndex == -1)
            return Element(machine->m_AnyStateTransitionConstantArray, machine->m_AnyStateTransitionConstantCount, memory->m_TransitionIndex);
        const StateConstant* state = State(machine, memory->m_TransitionSourceStateIndex);
        return state == nullptr ? nullptr : Element(state->m_TransitionConstantArray, state->m_TransitionConstantCount, memory->m_TransitionIndex);
    }

    // A jump and a finished transition also leave -1 here, so the answer speaks of an any-state
    // transition only while m_TransitionIndex names one.
    bool IsCurrentTransitionAnyState(const StateMachineMemory* memory) { return memory->m_TransitionSourceStateIndex == -1; }

    // Without a behaviour player nothing can be disabled. The generation in the input is compared
    // with the sender's present one, so a sender that was disabled and enabled again in between
    // still counts as disabled for this evaluation.
    bool IsDisabled(const StateMachineInput* input)
    {
        const StateMachineBehaviourPlayer* player = input != nullptr ? input->m_BehaviourPlayer : nullptr;
        return player != nullptr && (!player->IsSenderEnabled() || player->GetSenderGeneration() != input->m_BehaviourGeneration);
    }

    namespace
    {
        // One row per interruption source value, listing in order the sources whose transitions
        // may cut in. The any-state list comes first in each row. Places beyond the count given by
        // GetTransitionInterruptionSourceCount are filler, which makes the first row all filler.
        const TransitionSource kSources[5][3] = {
            {kSourceAnyState, kSourceAnyState, kSourceAnyState},
            {kSourceAnyState, kSourceCurrentState, kSourceAnyState},
            {kSourceAnyState, kSourceNextState, kSourceAnyState},
            {kSourceAnyState, kSourceCurrentState, kSourceNextState},
            {kSourceAnyState, kSourceNextState, kSourceCurrentState},
        };
    }

    int32_t GetTransitionInterruptionSourceCount(int32_t interruptionSource)
    {
        // The lengths of the rows in kSources; the two tables have to be changed together. A value
        // outside 0..4 counts as 0, so such a transition can't be interrupted.
        static const int32_t counts[5] = {0, 2, 2, 3, 3};
        return interruptionSource >= 0 && interruptionSource < 5 ? counts[interruptionSource] : 0;
    }

    // An index out of range also answers kSourceAnyState, which looks like a real answer, so
    // callers keep the index below the count.
    TransitionSource GetTransitionSource(int32_t interruptionSource, int32_t index)
    {
        if (index < 0 || index >= GetTransitionInterruptionSourceCount(interruptionSource))
            return kSourceAnyState;
        return kSources[interruptionSource][index];
    }

    // The reverse of GetTransitionSource: for interruption source 4, kSourceCurrentState is at
    // position 2. The result is -1 if the row does not list the source, as with kSourceNextState
    // in row 1.
    int32_t GetTransitionSourceIndex(int32_t interruptionSource, TransitionSource source)
    {
        for (int32_t i = 0; i < GetTransitionInterruptionSourceCount(interruptionSource); i++)
            if (kSources[interruptionSource][i] == source)
                return i;
        return -1;
    }

    // The -1 for the any-state list is the same value that m_TransitionSourceStateIndex stores, so
    // the two can be compared directly.
    int32_t GetTransitionSourceStateIndex(TransitionSource source, const StateMachineMemory* memory)
    {
        switch (source)
        {
            case kSourceCurrentState: return int32_t(memory->m_CurrentStateIndex);
            case kSourceNextState: return int32_t(memory->m_NextStateIndex);
            default: return -1;
        }
    }

    // Its length is what GetTransitionCount gives for the same source and memory. Both look the
    // state up afresh, so a list and count taken before and after m_NextStateIndex changes would
    // not belong together.
    const OffsetPtr<TransitionConstant>* GetTransitionArray(TransitionSource source, const StateMachineConstant* machine,
                                                            const StateMachineMemory* memory)
    {
        if (source == kSourceAnyState)
            return machine->m_AnyStateTransitionConstantArray.Get();
        const StateConstant* state = State(machine, GetTransitionSourceStateIndex(source, memory));
        return state == nullptr ? nullptr : state->m_TransitionConstantArray.Get();
    }

    uint32_t GetTransitionCount(TransitionSource source, const StateMachineConstant* machine, const StateMachineMemory* memory)
    {
        if (source == kSourceAnyState)
            return machine->m_AnyStateTransitionConstantCount;
        const StateConstant* state = State(machine, GetTransitionSourceStateIndex(source, memory));
        return state == nullptr ? 0 : state->m_TransitionConstantCount;
    }

    // Goes through the index array, so motion sets can share a tree. The stored -1 of a set
    // without a tree falls out of range in Element and gives null.
    const animation::BlendTreeConstant* GetBlendTreeConstant(const StateConstant& state, uint32_t motionSet)
    {
        if (motionSet >= state.m_BlendTreeConstantIndexCount || state.m_BlendTreeConstantIndexArray.IsNull())
            return nullptr;
        return Element(state.m_BlendTreeConstantArray, state.m_BlendTreeConstantCount, state.m_BlendTreeConstantIndexArray[motionSet]);
    }

    // Gives the node count that lets one blend tree output serve any state of the machine; 0 if no
    // state has a tree.
    uint32_t GetMaxBlendTreeNodeCount(const StateMachineConstant& machine)
    {
        uint32_t largest = 0;
        for (uint32_t s = 0; s < machine.m_StateConstantCount; s++)
        {
            const StateConstant* state = State(&machine, s);
            for (uint32_t t = 0; state != nullptr && t < state->m_BlendTreeConstantCount; t++)
            {
                const animation::BlendTreeConstant* tree = state->m_BlendTreeConstantArray[t].Get();
                if (tree != nullptr && tree->m_NodeCount > largest)
                    largest = tree->m_NodeCount;
            }
        }
        return largest;
    }

    // --- state timing ---

    float ComputeStateSpeed(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input,
                            StateMachineMemory& memory, bool isCurrent)
    {
        // The modifier stays 1 if the state has no speed parameter (id 0) or if the parameter is
        // unknown, not a float or out of range. It is also stored in the memory for the current or
        // the next state, so asking for a speed has a side effect.
        float parameter = 1.0F;
        if (state.m_SpeedParamID != 0 && input.m_Values != nullptr)
            if (const ValueConstant* entry = FindParameter(layout, state.m_SpeedParamID))
                if (entry->m_Type == kValueTypeFloat && entry->m_Index < input.m_Values->m_FloatCount)
                    parameter = input.m_Values->m_FloatValues[entry->m_Index];
        (isCurrent ? memory.m_CurrentStateSpeedModifier : memory.m_NextStateSpeedModifier) = parameter;
        // The state's own speed enters without its sign, which reaches the clips separately
        // through m_StateSpeed and m_TimeScale. The parameter keeps its sign: a state speed of -2
        // with a parameter of 0.5 gives 1, and a parameter of -0.5 gives -1 and makes the state's
        // time run down.
        return std::fabs(state.m_Speed) * parameter * input.m_Speed;
    }

    // The seconds one pass takes at this speed: 2 s at -0.5 gives 4 s. At speed 0 it is infinite,
    // which callers handle where they multiply by it, and dividing a time by it gives 0.
    float EffectiveStateDuration(float duration, float speed)
    {
        return speed == 0.0F ? std::numeric_limits<float>::infinity() : duration / std::fabs(speed);
    }

    // Takes the place of EvaluateState while the current state is a frozen pose. The speed
    // modifier and duration are refreshed, but the state's time stands still, so its previous and
    // current times are equal and none of its exit times can be reached.
    void EvaluateInterruptedStateDuration(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input,
                                          StateMachineMemory& memory)
    {
        const float speed = ComputeStateSpeed(layout, state, input, memory, true);
        memory.m_CurrentStateDuration = EffectiveStateDuration(memory.m_NextStateBaseDuration, speed);
    }

    // Half a cycle, added to the clips' cycle offset when the state is mirrored.
    float GetMirrorOffset(bool mirror) { return mirror ? 0.5F : 0.0F; }

    // Gives the same sum that DoBlendTreeEvaluation gathers front to back. Durations {2, 4} with
    // weights {1, 0.25} give 4 * 0.25 = 1, then 2 * 1 * 0.75 = 1.5, together 2.5.
    float CombineMotionSetDurations(const float* durations, const bool* hasTree, const float* timingWeights, uint32_t count)
    {
        // From the last set back, the product of (1 - w) of the later sets grows one factor a step.
        float sum = 0.0F;
        float later = 1.0F;
        // Testing before the decrement lets an unsigned index count down to 0 and stop there; a
        // count of 0 does not enter the loop.
        for (uint32_t i = count; i-- > 0;)
        {
            // A set without a tree must leave the later factor alone, or it would scale down the
            // sets before it while adding nothing itself.
            if (!hasTree[i])
                continue;
            sum += durations[i] * timingWeights[i] * later;
            later *= 1.0F - timingWeights[i];
        }
        return sum;
    }


    // --- per-frame evaluation ---

    namespace
    {
        const uint32_t kMessageEnter = kOnStateEnter | kOnStateMove | kOnStateIK;    // 25
        const uint32_t kMessageUpdate = kOnStateUpdate | kOnStateMove | kOnStateIK;  // 28
        const uint32_t kMessageExit = kOnStateExit | kOnStateMove | kOnStateIK;      // 26

        // The output and the memory are created apart and may count motion sets differently. The
        // smaller count keeps indices inside both.
        uint32_t MotionSetCount(const StateMachineOutput& output, const StateMachineMemory& memory)
        {
            return output.m_StateMachineMixers == nullptr ? 0 : std::min(output.m_MotionSetCount, memory.m_MotionSetCount);
        }

        AnimationGraphNode* MachineMixer(const StateMachineOutput& output, uint32_t motionSet)
        {
            return motionSet < output.m_MotionSetCount && output.m_StateMachineMixers != nullptr ? output.m_StateMachineMixers[motionSet] : nullptr;
        }

        // In a state-machine mixer port 0 holds the current state's mixer, port 1 the next
        // state's, and port 2 the pose playable. EndTransition and the freezing of an interrupted
        // blend rely on this order and change it by swapping.
        AnimationGraphNode* FindStateMixer(const StateMachineOutput& output, uint32_t motionSet, bool isCurrent)
        {
            AnimationGraphNode* mixer = MachineMixer(output, motionSet);
            return mixer != nullptr ? mixer->GetInput(isCurrent ? 0 : 1) : nullptr;
        }

        // Prefers the pointers held by HoldStateMixers. These go stale if a port is swapped while
        // they are held, so ReleaseStateMixers has to come before any swap.
        AnimationGraphNode* StateMixer(const StateMachineOutput& output, uint32_t motionSet, bool isCurrent)
        {
            if (motionSet < output.m_StateMixersHeld)
                return output.m_StateMixers[2 * motionSet + (isCurrent ? 0 : 1)];
            return FindStateMixer(output, motionSet, isCurrent);
        }

        // The state mixers of the first count motion sets looked up once,
        // for a stretch of the frame in which no port of a state-machine
        // mixer changes; ReleaseStateMixers ends it.
        bool s_HoldStateMixers = true;

        void HoldStateMixers(StateMachineOutput& output, uint32_t count)
        {
            // Dropping the old hold first means that an early return leaves nothing held, and
            // StateMixer goes to the graph on each call, with the same result.
            output.m_StateMixersHeld = 0;
            if (output.m_StateMixers == nullptr || count > output.m_MotionSetCount || !s_HoldStateMixers)
                return;
            for (uint32_t m = 0; m < count; m++)
            {
                output.m_StateMixers[2 * m] = FindStateMixer(output, m, true);
                output.m_StateMixers[2 * m + 1] = FindStateMixer(output, m, false);
            }
            output.m_StateMixersHeld = count;
        }

        void ReleaseStateMixers(StateMachineOutput& output) { output.m_StateMixersHeld = 0; }

        // Without a weight array each set weighs 1, and a later set with a tree then replaces the
        // duration of the earlier ones entirely.
        float TimingWeight(const StateMachineInput& input, uint32_t motionSet)
        {
            return input.m_MotionSetTimingWeightArray != nullptr ? input.m_MotionSetTimingWeightArray[motionSet] : 1.0F;
        }

        // Fills in a message where none was set: enter on the instance's first evaluation, update
        // otherwise. An enter message already placed by a starting transition is kept.
        uint32_t PromotedMessage(uint32_t message, int32_t firstEval)
        {
            if (message != kStateMachineMessageNone)
                return message;
            return firstEval == 1 ? kMessageEnter : kMessageUpdate;
        }

        // Ignores sets the memory has no place for, so callers can loop over the count of either
        // record.
        void SetMotionSetAutoWeight(StateMachineMemory& memory, uint32_t motionSet, float weight)
        {
            if (motionSet < memory.m_MotionSetCount && !memory.m_MotionSetAutoWeightArray.IsNull())
                memory.m_MotionSetAutoWeightArray[motionSet] = weight;
        }

        // Id 0 means that the state names no parameter. The state's stored value is also used when
        // the parameter is missing, of another kind or out of range. ReadFloat follows the same
        // rule.
        bool ReadBool(const ValueArrayConstant* layout, const ValueArray* values, uint32_t id, bool fallback)
        {
            if (id == 0 || values == nullptr)
                return fallback;
            const ValueConstant* entry = FindParameter(layout, id);
            return entry != nullptr && IsBoolKind(entry->m_Type) && entry->m_Index < values->m_BoolCount ? values->m_BoolValues[entry->m_Index] : fallback;
        }

        float ReadFloat(const ValueArrayConstant* layout, const ValueArray* values, uint32_t id, float fallback)
        {
            if (id == 0 || values == nullptr)
                return fallback;
            const ValueConstant* entry = FindParameter(layout, id);
            return entry != nullptr && entry->m_Type == kValueTypeFloat && entry->m_Index < values->m_FloatCount ? values->m_FloatValues[entry->m_Index]
                                                                                                                  : fallback;
        }
    }

    // A real message goes to weighted inputs, and the others are set to none so that an old
    // message does not linger on a clip that has stopped playing. Clearing with none reaches every
    // clip, whatever its weight. Since weights decide, this has to run after they are set.
    void AnimationGraphNode::SetMessageOnInputs(uint32_t message)
    {
        const int inputs = GetInputCount();
        for (int i = 0; i < inputs; i++)
            if (AnimationGraphNode* input = GetInput(i))
                if (ClipPlayableFields* fields = input->GetClipFields())
                    fields->m_Message =
                        message == kStateMachineMessageNone || GetInputWeight(i) > 0.0F ? message : uint32_t(kStateMachineMessageNone);
    }

    // Looks at all ports, the pose playable's included, so a state that merely holds its last pose
    // counts as active.
    bool AnimationGraphNode::HasWeightedInput() const
    {
        const int inputs = GetInputCount();
        for (int i = 0; i < inputs; i++)
            if (GetInputWeight(i) != 0.0F)
                return true;
        return false;
    }

    void AnimationGraphNode::ClearInputWeights()
    {
        const int inputs = GetInputCount();
        for (int i = 0; i < inputs; i++)
            SetInputWeight(i, 0.0F);
    }

    // Affects all machines, as the switch is one global. With holding off, each lookup goes to the
    // graph, which lets a test compare the two ways.
    void HoldStateMixersForTests(bool hold) { s_HoldStateMixers = hold; }

    void SetMessageOnChildStates(uint32_t message, const StateMachineMemory& memory, StateMachineOutput& output, bool isCurrent)
    {
        const uint32_t sets = MotionSetCount(output, memory);
        for (uint32_t set = 0; set < sets; set++)
            if (AnimationGraphNode* mixer = StateMixer(output, set, isCurrent))
                mixer->SetMessageOnInputs(message);
    }

    int32_t GetActiveChildCount(const StateMachineOutput& output, const StateMachineMemory& memory, uint32_t motionSet, bool isCurrent)
    {
        // The frozen pose stands in for the current state.
        if (isCurrent && memory.m_InInterruptedTransition)
            return 1;
        const AnimationGraphNode* mixer = StateMixer(output, motionSet, isCurrent);
        int32_t count = 0;
        // The loop condition also covers a missing mixer, which counts 0 active children.
        for (int i = 0; mixer != nullptr && i < mixer->GetInputCount(); i++)
            if (mixer->GetInputWeight(i) != 0.0F)
                count++;
        return count;
    }

    namespace
    {
        // GetActiveChildCount(...) > 0, stopping at the first weighted input:
        // the frame only asks whether the state plays anything.
        bool HasActiveChild(const StateMachineOutput& output, const StateMachineMemory& memory, uint32_t motionSet, bool isCurrent)
        {
            // Must give the same answer as GetActiveChildCount for a frozen current state, whose
            // mixer has moved away from port 0.
            if (isCurrent && memory.m_InInterruptedTransition)
                return true;
            const AnimationGraphNode* mixer = StateMixer(output, motionSet, isCurrent);
            return mixer != nullptr && mixer->HasWeightedInput();
        }
    }

    // Puts the state's clips on the mixer inputs without touching weights or times, which
    // EvaluateState sets afterwards. Leaf k of the tree, counted in node order, goes to input k.
    void StartState(const StateMachineConstant& machine, const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory,
                    bool isCurrent)
    {
        const StateConstant* state = State(&machine, isCurrent ? memory.m_CurrentStateIndex : memory.m_NextStateIndex);
        if (state == nullptr)
            return;
        const animation::AnimationSet* set = input.m_AnimationSet;
        for (uint32_t m = 0; m < MotionSetCount(output, memory); m++)
        {
            const animation::BlendTreeConstant* tree = GetBlendTreeConstant(*state, m);
            AnimationGraphNode* mixer = StateMixer(output, m, isCurrent);
            if (tree == nullptr || mixer == nullptr)
                continue;
            const int clipInputs = mixer->GetInputCount() - 1;  // the pose playable is last
            int leaf = 0;
            for (uint32_t n = 0; n < tree->m_NodeCount; n++)
            {
                const animation::BlendTreeNodeConstant* node = tree->m_NodeArray[n].Get();
                if (node == nullptr || !node->IsLeaf())
                    continue;
                // The clip id is used as an index into the set, so RemapLeafClipIDs must have run
                // on the state. An index past the set gives no clip.
                const animation::ClipSource* clip =
                    set != nullptr && node->m_ClipID < set->m_ClipCount ? set->m_ClipEntries[node->m_ClipID].m_Clip : nullptr;
                // Overrides are looked up by the set's own clip; without a replacement the
                // original stays.
                if (clip != nullptr && input.m_ClipOverrides != nullptr)
                    if (const animation::ClipSource* replacement = input.m_ClipOverrides->GetOverride(clip))
                        clip = replacement;
                if (clip != nullptr && leaf < clipInputs)
                    if (AnimationGraphNode* playable = mixer->GetInput(leaf))
                        playable->SetClip(clip);
                // A leaf without a clip still takes a number. Otherwise the later leaves would
                // move down and no longer match the leaf numbers by which DoBlendTreeEvaluation
                // sets weights.
                leaf++;
            }
            // Inputs beyond this tree's leaves may still hold clips of an earlier state with more
            // leaves, so they are emptied.
            for (int i = leaf; i < clipInputs; i++)
                if (AnimationGraphNode* playable = mixer->GetInput(i))
                    playable->SetClip(nullptr);
        }
    }

    // Brings the new current state's mixer to port 0. It runs at the start of the frame after a
    // transition completed, so the completing frame itself still plays with both states in their
    // ports.
    void EndTransition(const StateMachineInput&, StateMachineOutput& output, StateMachineMemory& memory)
    {
        for (uint32_t m = 0; m < MotionSetCount(output, memory); m++)
        {
            AnimationGraphNode* mixer = MachineMixer(output, m);
            if (mixer == nullptr)
                continue;
            if (memory.m_InInterruptedTransition)
            {
                // pose, next, old current -> next, old current, pose
                mixer->SwapInputs(0, 1);
                mixer->SwapInputs(1, 2);
            }
            else
            {
                mixer->SwapInputs(0, 1);
                if (AnimationGraphNode* old = mixer->GetInput(1))
                    for (int i = 0; i < old->GetInputCount() - 1; i++)
                    {
                        // The old state's clip inputs are emptied and unweighted, because its
                        // mixer now waits at port 1 as the place for the next state. Its last
                        // port, the pose playable, is left out.
                        old->SetInputWeight(i, 0.0F);
                        if (AnimationGraphNode* playable = old->GetInput(i))
                            playable->SetClip(nullptr);
                    }
            }
            mixer->SetInputWeight(1, 0.0F);
            mixer->SetInputWeight(2, 0.0F);
        }
        memory.m_CleanAfterTransition = false;
        // Cleared last, since the loop above needs it to choose between the two swap orders.
        memory.m_InInterruptedTransition = false;
    }

    // Evaluates the state's blend trees, writes the leaf weights and clip settings to the mixers,
    // and returns the blended duration before any speed is applied. The result is 0 if no set
    // could be evaluated; EvaluateState deals with that.
    float DoBlendTreeEvaluation(const StateConstant& state, StateMachineOutput& output, const ValueArrayConstant* layout,
                                const StateMachineInput& input, bool isCurrent)
    {
        const bool mirror = ReadBool(layout, input.m_Values, state.m_MirrorParamID, state.m_Mirror);
        // The offset is held within 0..1, whether it comes from the parameter or from the state.
        const float cycleOffset = std::min(1.0F, std::max(0.0F, ReadFloat(layout, input.m_Values, state.m_CycleOffsetParamID, state.m_CycleOffset)));
        animation::BlendTreeInput treeInput;
        treeInput.m_ValuesConstant = layout;
        treeInput.m_Values = input.m_Values;
        // The sum over sets i of d_i w_i times (1 - w_k) of every later set k
        // with a tree, gathered front to back: each set scales what came before.
        float duration = 0.0F;
        for (uint32_t m = 0; m < output.m_MotionSetCount && output.m_StateMachineMixers != nullptr; m++)
        {
            AnimationGraphNode* mixer = StateMixer(output, m, isCurrent);
            if (mixer == nullptr)
                continue;
            const int inputs = mixer->GetInputCount();
            // Done before the checks below, so a set without a tree, or without values to evaluate
            // it, contributes nothing instead of keeping the last frame's weights.
            mixer->ClearInputWeights();
            const animation::BlendTreeConstant* tree = GetBlendTreeConstant(state, m);
            if (tree == nullptr || input.m_AnimationSet == nullptr || output.m_BlendTreeOutput == nullptr || output.m_BlendTreeWorkspace == nullptr ||
                input.m_Values == nullptr)
                continue;
            animation::BlendTreeOutput& leaves = *output.m_BlendTreeOutput;
            animation::EvaluateBlendTree(*tree, treeInput, leaves, *output.m_BlendTreeWorkspace, *input.m_AnimationSet);
            // The first leaf without a clip index ends the list.
            for (uint32_t l = 0; l < leaves.m_Count && leaves.m_Leaves[l].m_ClipIndex != animation::kBlendTreeNoClip; l++)
            {
                const animation::BlendTreeLeafOutput& leaf = leaves.m_Leaves[l];
                // The last input belongs to the pose playable and must not receive a leaf's
                // weight.
                if (leaf.m_LeafNumber < 0 || leaf.m_LeafNumber >= inputs - 1)
                    continue;
                mixer->SetInputWeight(leaf.m_LeafNumber, leaf.m_Weight);
                AnimationGraphNode* playable = mixer->GetInput(leaf.m_LeafNumber);
                ClipPlayableFields* fields = playable != nullptr ? playable->GetClipFields() : nullptr;
                if (fields == nullptr)
                    continue;
                // The signed state speed is applied here, whereas ComputeStateSpeed uses its
                // magnitude.
                fields->m_TimeScale = leaf.m_TimeScale * state.m_Speed;
                // Mirroring twice cancels out: a mirrored leaf in a mirrored state plays
                // unmirrored.
                fields->m_Mirror = mirror != leaf.m_Mirror;
                // The half cycle follows the state's mirroring, not the combined one. A state
                // offset of 0.25, a leaf offset of 0.1 and a mirrored state give 0.85.
                fields->m_CycleOffset = cycleOffset + leaf.m_CycleOffset + GetMirrorOffset(mirror);
                fields->m_NameID = state.m_NameID;
                fields->m_PathID = state.m_PathID;
                fields->m_FullPathID = state.m_FullPathID;
                fields->m_TagID = state.m_TagID;
                fields->m_Loop = state.m_Loop;
            }
            const float weight = TimingWeight(input, m);
            // Two sets of 2 s and 4 s with weights 1 and 0.25 go 0 * 0 + 2 * 1 = 2, then 2 * 0.75
            // + 4 * 0.25 = 2.5.
            duration = duration * (1.0F - weight) + leaves.m_Duration * weight;
        }
        return duration;
    }

    // Advances one state by the frame's time and writes the result to its clips. Times are kept as
    // a fraction of the state's duration, where 1.5 is halfway through the second loop. dynamic is
    // set for the first frame of a jump request.
    void EvaluateState(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input, StateMachineOutput& output,
                       StateMachineMemory& memory, bool isCurrent, bool dynamic)
    {
        float duration = DoBlendTreeEvaluation(state, output, layout, input, isCurrent);
        // A state without motion counts as 1 s long, so the divisions below are defined and its
        // time still advances, which exit times need.
        if (duration == 0.0F)
            duration = 1.0F;
        // Kept before speed is applied, because EvaluateInterruptedStateDuration applies a speed
        // to it later.
        if (!isCurrent)
            memory.m_NextStateBaseDuration = duration;
        const float speed = ComputeStateSpeed(layout, state, input, memory, isCurrent);
        const float effective = EffectiveStateDuration(duration, speed);
        (isCurrent ? memory.m_CurrentStateDuration : memory.m_NextStateDuration) = effective;
        // 0.02 s at speed 1.5 in a 2 s state is a step of 0.015. Dividing by the plain duration,
        // not the effective one, keeps the sign of a backward speed and gives 0 for a paused
        // state.
        const float step = speed * input.m_DeltaTime / duration;
        // A reference, because the new time is stored through it at the end; the local copy can
        // then be changed freely for a start.
        float& previousTime = isCurrent ? memory.m_CurrentStatePreviousTime : memory.m_NextStatePreviousTime;
        float previous = previousTime;
        float time;
        GotoStateRequest* request = input.m_GotoStateInfo;
        // seconds / infinity is 0: a paused state starts at the offset itself.
        if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID == 0)
        {
            // A transition's start: the request holds the overshoot in seconds and the normalised
            // offset. With 0.1 s, an effective duration of 2 s and an offset of 0.25 the state
            // begins at 0.30.
            time = request->m_TimeOffset / effective + request->m_NormalizedTimeOffset;
            memory.m_ActiveGotoState = false;
            // The previous time is set one step back, so the clips see an ordinary step and not a
            // jump from whatever time was stored before.
            previous = time - step;
            request->m_TimeOffset = 0.0F;
        }
        else if (dynamic && request != nullptr)
        {
            // For a jump, step 8 has already put the normalised offset into
            // m_NextStatePreviousTime, so just the seconds are added here; adding
            // m_NormalizedTimeOffset again would count it twice.
            time = request->m_TimeOffset / effective + memory.m_NextStatePreviousTime;
            previous = time - step;
            request->m_TimeOffset = 0.0F;
        }
        else
        {
            time = previous + step;
        }
        const float speedModifier = isCurrent ? memory.m_CurrentStateSpeedModifier : memory.m_NextStateSpeedModifier;
        bool anyWeighted = false;
        for (uint32_t m = 0; m < MotionSetCount(output, memory); m++)
        {
            AnimationGraphNode* mixer = StateMixer(output, m, isCurrent);
            if (mixer == nullptr)
                continue;
            const int inputs = mixer->GetInputCount();
            bool weighted = false;
            // Stops one short of the input count, which leaves out the pose playable and also
            // copes with a mixer without inputs.
            for (int i = 0; i + 1 < inputs; i++)
            {
                AnimationGraphNode* playable = mixer->GetInput(i);
                ClipPlayableFields* fields = playable != nullptr ? playable->GetClipFields() : nullptr;
                if (fields == nullptr || !playable->HasAnimationClip())
                    continue;
                const float weight = mixer->GetInputWeight(i);
                // A clip without weight gets no message, but its times are still written below, so
                // that it is in step if the blend reaches it later.
                if (weight > 0.0F)
                {
                    weighted = true;
                    fields->m_Message = PromotedMessage(fields->m_Message, input.m_FirstEval);
                }
                const float clipLength = playable->GetAverageDuration();
                fields->m_IKOnFeet = state.m_IKOnFeet;
                // All clips of a state share the normalised time and so stay in phase: at 0.5 a 1
                // s clip is at 0.5 s and a 2 s clip at 1 s.
                fields->m_Time = time * clipLength;
                fields->m_PreviousTime = previous * clipLength;
                fields->m_FirstEval = input.m_FirstEval;
                fields->m_WriteDefaultValues = state.m_WriteDefaultValues;
                fields->m_NormalizedTime = time;
                fields->m_EffectiveDuration = effective;
                // The clip keeps a pointer to the memory, not a copy, so the memory must not be
                // moved or freed while the playable may read it.
                fields->m_StateMachineMemory = &memory;
                fields->m_StateSpeed = state.m_Speed;
                fields->m_SpeedModifier = speedModifier;
            }
            if (inputs > 0)
            {
                // Nothing playing: a state that does not write defaults holds the last pose.
                const bool hold = !weighted && !state.m_WriteDefaultValues;
                mixer->SetInputWeight(inputs - 1, hold ? 1.0F : 0.0F);
                if (hold)
                    if (AnimationGraphNode* pose = mixer->GetInput(inputs - 1))
                        pose->SetCaptureRequest(true);
            }
            anyWeighted = anyWeighted || weighted;
        }
        if (anyWeighted)
        {
            uint32_t& message = isCurrent ? output.m_CurrentStateMessage : output.m_NextStateMessage;
            // The state as a whole gets a message if a clip plays in any of its motion sets; a
            // message already set by a starting transition stays.
            message = PromotedMessage(message, input.m_FirstEval);
        }
        previousTime = time;
        // Combined and not assigned, because the current and next states are evaluated in the same
        // frame and either may ask for it.
        output.m_IKOnFeet = output.m_IKOnFeet || state.m_IKOnFeet;
    }

    // Lists the parameters that the any-state and state transitions test, one packed entry per
    // condition, so a parameter used twice appears twice. Conditions of selector transitions are
    // not included. The return value counts all entries, including those past capacity, so a call
    // with a null out gives the size needed.
    uint32_t CollectTransitionParameters(const StateMachineConstant& machine, const ValueArrayConstant* layout, uint32_t* out, uint32_t capacity)
    {
        uint32_t written = 0;
        auto collect = [&](const OffsetPtr<TransitionConstant>* list, uint32_t count) {
            for (uint32_t t = 0; list != nullptr && t < count; t++)
            {
                const TransitionConstant* transition = list[t].Get();
                for (uint32_t c = 0; transition != nullptr && c < transition->m_ConditionConstantCount; c++)
                {
                    const ConditionConstant* condition = transition->m_ConditionConstantArray[c].Get();
                    const ValueConstant* parameter = condition != nullptr ? FindParameter(layout, condition->m_EventID) : nullptr;
                    if (parameter == nullptr)
                        continue;
                    const uint32_t kind = IsBoolKind(parameter->m_Type)             ? kWatchedBool
                                          : parameter->m_Type == kValueTypeInt   ? kWatchedInt
                                          : parameter->m_Type == kValueTypeFloat ? kWatchedFloat
                                                                                 : kWatchedNone;
                    // The index shares a word with the kind, and one at or above
                    // kWatchedIndexLimit would run into the kind's bits. Such parameters are left
                    // out and not counted.
                    if (kind == kWatchedNone || parameter->m_Index >= kWatchedIndexLimit)
                        continue;
                    if (out != nullptr && written < capacity)
                        out[written] = (kind << kWatchedKindShift) | parameter->m_Index;
                    written++;
                }
            }
        };
        collect(machine.m_AnyStateTransitionConstantArray.Get(), machine.m_AnyStateTransitionConstantCount);
        for (uint32_t s = 0; s < machine.m_StateConstantCount; s++)
            if (const StateConstant* state = State(&machine, s))
                collect(state->m_TransitionConstantArray.Get(), state->m_TransitionConstantCount);
        return written;
    }

    namespace
    {
        // Whether no transition of the list can fire in the state while the
        // values stay these, except at an exit time: each has a condition the
        // values fail, or neither conditions nor an exit time, or leads back
        // into the state without leave to (the scan passes over it outside a
        // transition), or else has an exit time, which joins exits. False
        // when one can fire at any time (its conditions pass and it has no
        // exit time) or exits would outgrow the workspace's list.
        bool TransitionsWaitForExitTimes(const OffsetPtr<TransitionConstant>* list, uint32_t count, const ValueArrayConstant* layout,
                                         const ValueArray* values, uint32_t currentState, StateMachineWorkspace& workspace)
        {
            // A count without a list can't be judged, so the state is not called quiet and the
            // full scan keeps running.
            if (count > 0 && list == nullptr)
                return false;
            for (uint32_t i = 0; i < count; i++)
            {
                const TransitionConstant* transition = list[i].Get();
                if (transition == nullptr)
                    return false;
                // The first part repeats EvaluateTransition's rule for an empty transition, the
                // second the self-transition rule of EvaluateTransitions. If either rule changes
                // there, it must change here, or a quiet state would miss a transition.
                bool blocked = (transition->m_ConditionConstantCount == 0 && !transition->m_HasExitTime) ||
                               (transition->m_DestinationState == currentState && !transition->m_CanTransitionToSelf);
                for (uint32_t c = 0; !blocked && c < transition->m_ConditionConstantCount; c++)
                    blocked = !EvaluateCondition(transition->m_ConditionConstantArray[c].Get(), layout, values);
                if (blocked)
                    continue;
                // Here the conditions already pass. Without an exit time the transition could fire
                // at once; with a full list its exit time could not be watched. Either way the
                // state must be scanned each frame.
                if (!transition->m_HasExitTime || workspace.m_QuietExitTimeCount >= StateMachineWorkspace::kQuietExitTimeCapacity)
                    return false;
                // The list grows over two calls, one for the any-state transitions and one for the
                // state's own, so the caller resets the count before the first.
                workspace.m_QuietExitTimes[workspace.m_QuietExitTimeCount++] = transition->m_ExitTime;
            }
            return true;
        }

        // Whether the step from previous to current reaches an exit time the
        // quiet state waits for.
        bool QuietExitTimeReached(const StateMachineWorkspace& workspace, float previous, float current)
        {
            float start = 0.0F;
            for (uint32_t i = 0; i < workspace.m_QuietExitTimeCount; i++)
                if (ExitTimeReached(workspace.m_QuietExitTimes[i], previous, current, start))
                    return true;
            return false;
        }
    }

    void EvaluateStateMachine(const StateMachineConstant& machine, const StateMachineInput& input, StateMachineOutput& output,
                              StateMachineMemory& memory, StateMachineWorkspace& workspace)
    {
        const ValueArrayConstant* layout = workspace.m_ValuesConstant;
        // Machines without mixers have 0 motion sets here; their states still keep time and take
        // transitions.
        const uint32_t motionSets = MotionSetCount(output, memory);
        // 1. The flags are this frame's: a state without IK must not keep an earlier frame's.
        output.m_Interrupted = false;
        output.m_IKOnFeet = false;
        const StateConstant* current = State(&machine, memory.m_CurrentStateIndex);
        if (machine.m_StateConstantCount == 0 || current == nullptr)
        {
            // Runs over the memory's own count, as the weights must be cleared even for sets that
            // have no mixer. The frame ends here, since there is no state to play.
            for (uint32_t m = 0; m < memory.m_MotionSetCount; m++)
                SetMotionSetAutoWeight(memory, m, 0.0F);
            return;
        }
        // Taken before anything can start, because m_InTransition alone could not later tell a
        // fresh transition from one that cuts into another.
        const bool wasInTransition = memory.m_InTransition;
        // 2. Up to step 7 nothing calls a behaviour and only the end of a
        // transition swaps ports: the state mixers are looked up once.
        output.m_CurrentStateMessage = kStateMachineMessageNone;
        output.m_NextStateMessage = kStateMachineMessageNone;
        HoldStateMixers(output, motionSets);
        SetMessageOnChildStates(kStateMachineMessageNone, memory, output, true);
        SetMessageOnChildStates(kStateMachineMessageNone, memory, output, false);
        // 3.
        if (memory.m_CleanAfterTransition)
        {
            // EndTransition changes which mixers stand at ports 0 and 1, so the held pointers are
            // dropped before it and looked up again after it.
            ReleaseStateMixers(output);
            EndTransition(input, output, memory);
            HoldStateMixers(output, motionSets);
        }
        // 4.
        if (!HasActiveChild(output, memory, 0, true) || memory.m_ResetPlayableGraph)
            StartState(machine, input, output, memory, true);
        // 5.
        for (uint32_t m = 0; m < motionSets; m++)
            if (AnimationGraphNode* mixer = MachineMixer(output, m))
            {
                // The weights start out as if only the current state played. Step 12 replaces them
                // if a transition is running, and the pose port is left alone.
                mixer->SetInputWeight(0, 1.0F);
                mixer->SetInputWeight(1, 0.0F);
            }
        // 6.
        const float currentPreviousTime = memory.m_CurrentStatePreviousTime;
        if (!memory.m_InInterruptedTransition)
            EvaluateState(layout, *current, input, output, memory, true, false);
        else
            EvaluateInterruptedStateDuration(layout, *current, input, memory);
        // 7.
        for (uint32_t m = 0; m < motionSets; m++)
            SetMotionSetAutoWeight(memory, m, HasActiveChild(output, memory, m, true) ? 1.0F : 0.0F);
        // Behaviours may be called and ports swapped from here on, so lookups go to the graph
        // again.
        ReleaseStateMixers(output);
        // 8. A jump request naming a state.
        bool started = false;
        GotoStateRequest* request = input.m_GotoStateInfo;
        if (memory.m_ActiveGotoState && request != nullptr && request->m_StateID != 0)
        {
            // The request may name the state by full path, path or name.
            const int32_t target = GetStateIndex(&machine, request->m_StateID);
            if (target >= 0)
            {
                memory.m_ActiveGotoState = false;
                // -1 in both indices says that no transition constant is running, so
                // GetTransitionConstant gives null and the timing comes from the request's fields
                // in the memory.
                memory.m_TransitionIndex = -1;
                memory.m_TransitionSourceStateIndex = -1;
                memory.m_InTransition = true;
                // While this is set the scan in step 10 is barred, so a jump can't be interrupted
                // by a transition, just by another jump.
                memory.m_InDynamicTransition = true;
                memory.m_TransitionDuration = request->m_TransitionDuration;
                memory.m_TransitionTime = request->m_TransitionTime;
                memory.m_FixedTransition = request->m_FixedDuration;
                memory.m_NextStateIndex = uint32_t(target);
                memory.m_TransitionOffset = request->m_NormalizedTimeOffset;
                memory.m_TransitionStartTime = currentPreviousTime;
                // Holds the normalised part of the start; EvaluateState adds the request's seconds
                // to it in this same frame.
                memory.m_NextStatePreviousTime = request->m_NormalizedTimeOffset + request->m_TransitionTime;
                output.m_Interrupted = wasInTransition;
                output.m_NextStateMessage = kMessageEnter;
                started = true;
            }
        }
        // 9. Transitions are decided only where behaviours can hear of them.
        if (input.m_BehaviourPlayer == nullptr)
            return;
        // A state found unable to leave under these same values: the scan
        // below would fire nothing, and with nothing fired outside a
        // transition the frame ends after it.
        const bool scanFromState = !memory.m_InTransition && !memory.m_InDynamicTransition;
        // Version 0 turns the shortcut off. Otherwise the values and the state must be those
        // recorded when the state was found quiet, and the step must reach none of its waiting
        // exit times. The record holds no mark of the machine it was made for, so a workspace has
        // to stay with one machine.
        if (scanFromState && input.m_ValuesVersion != 0 && workspace.m_QuietValuesVersion == input.m_ValuesVersion &&
            workspace.m_QuietStateIndex == int32_t(memory.m_CurrentStateIndex) &&
            !QuietExitTimeReached(workspace, currentPreviousTime, memory.m_CurrentStatePreviousTime))
        {
            workspace.m_SkippedScanCount++;
            return;
        }
        const TransitionConstant* running = memory.m_InTransition ? GetTransitionConstant(&machine, &memory) : nullptr;
        // Outside a transition two lists are scanned: any-state, then the current state's. During
        // one, the running transition's interruption source decides, and with none the count is 0
        // and nothing can cut in.
        const int32_t sourceCount = running != nullptr ? GetTransitionInterruptionSourceCount(running->m_InterruptionSource) : 2;
        // Works out from which list the running transition came. A source state that is neither
        // any-state nor the current one was the next state of a blend that has since been
        // interrupted.
        const TransitionSource runningSource = memory.m_TransitionSourceStateIndex == -1 ? kSourceAnyState
                                               : memory.m_TransitionSourceStateIndex == int32_t(memory.m_CurrentStateIndex) ? kSourceCurrentState
                                                                                                                             : kSourceNextState;
        const int32_t runningPosition = running != nullptr ? GetTransitionSourceIndex(running->m_InterruptionSource, runningSource) : 0;
        const int32_t runningIndex = memory.m_TransitionIndex;
        const float sourceDelta = input.m_DeltaTime * input.m_Speed;
        float overshoot = 0.0F;
        // 10.
        for (int32_t j = 0; !memory.m_InDynamicTransition && j < sourceCount && !started; j++)
        {
            const TransitionSource source = running != nullptr ? GetTransitionSource(running->m_InterruptionSource, j)
                                                               : (j == 0 ? kSourceAnyState : kSourceCurrentState);
            const OffsetPtr<TransitionConstant>* list = GetTransitionArray(source, &machine, &memory);
            uint32_t count = list != nullptr ? GetTransitionCount(source, &machine, &memory) : 0;
            // Ordered interruption: only what comes before the running
            // transition in its own list may cut in (a source the running
            // transition does not list limits nothing).
            if (running != nullptr && wasInTransition && running->m_OrderedInterruption && runningPosition >= 0)
            {
                // Example: interruption source 3 and a running transition at index 2 of the
                // current state's list give position 1. The whole any-state list may cut in, of
                // the current state's list just entries 0 and 1, and nothing from the next state's
                // list. A transition that came from a next state is not cut this way, because
                // m_NextStateIndex has moved on and its index belongs to another list.
                if (j > runningPosition)
                    count = 0;
                else if (j == runningPosition && runningSource != kSourceNextState && runningIndex >= 0)
                    count = std::min(count, uint32_t(runningIndex));
            }
            TransitionInput transitionInput;
            transitionInput.m_Values = input.m_Values;
            if (source == kSourceNextState)
            {
                // The next state has not been advanced yet this frame, so its stored time is taken
                // as the current one and the step before it is worked out backwards. A paused
                // state, with its infinite duration, gets a step of 0.
                transitionInput.m_CurrentTime = memory.m_NextStatePreviousTime;
                const float nextDuration = memory.m_NextStateDuration;
                transitionInput.m_PreviousTime =
                    transitionInput.m_CurrentTime - (nextDuration != 0.0F && !std::isinf(nextDuration) ? sourceDelta / nextDuration : 0.0F);
            }
            else
            {
                // Step 6 has already moved the current state's time on, so the time saved before
                // it gives the start of the step.
                transitionInput.m_CurrentTime = memory.m_CurrentStatePreviousTime;
                transitionInput.m_PreviousTime = currentPreviousTime;
            }
            TransitionOutput transitionOutput;
            TransitionMemory transitionMemory;
            transitionMemory.m_ValuesConstant = layout;
            transitionMemory.m_InTransition = memory.m_InTransition;
            // While a transition runs, its own list holds it: whatever the
            // order rule lets cut in, it does not start itself again.
            const int32_t sourceState = GetTransitionSourceStateIndex(source, &memory);
            // The running transition is skipped by index, but just when the list scanned is the
            // one it came from; in another list the same index is a different transition.
            const int32_t self = running != nullptr && wasInTransition && sourceState == memory.m_TransitionSourceStateIndex ? runningIndex : -1;
            started = EvaluateTransitions(list, count, transitionInput, transitionOutput, transitionMemory, &machine, &input, &output, &memory,
                                          &workspace, sourceState, self);
            // The selector walk may have called a behaviour that disabled the sender, so the frame
            // ends here.
            if (IsDisabled(&input))
                return;
            // Only a transition that started carries its time past the exit point.
            if (started)
            {
                overshoot = transitionOutput.m_TransitionStartTime;
                output.m_Interrupted = wasInTransition;
            }
        }
        if (scanFromState && input.m_ValuesVersion != 0)
        {
            // Recorded after a full scan from a resting state. The exit times are gathered anew
            // each time, as they depend on which conditions pass under the present values.
            workspace.m_QuietExitTimeCount = 0;
            const uint32_t state = memory.m_CurrentStateIndex;
            const bool quiet = !started && !memory.m_InTransition &&
                               TransitionsWaitForExitTimes(machine.m_AnyStateTransitionConstantArray.Get(), machine.m_AnyStateTransitionConstantCount,
                                                           layout, input.m_Values, state, workspace) &&
                               TransitionsWaitForExitTimes(current->m_TransitionConstantArray.Get(), current->m_TransitionConstantCount, layout,
                                                           input.m_Values, state, workspace);
            // -1 matches no current state, so storing the version below is harmless when the state
            // is not quiet.
            workspace.m_QuietStateIndex = quiet ? int32_t(state) : -1;
            workspace.m_QuietValuesVersion = input.m_ValuesVersion;
        }
        // 11. An interrupted blend freezes into the pose playable.
        if (output.m_Interrupted)
        {
            // On the first interruption the pose playable moves from port 2 to port 0 and stands
            // in for the current state. On a later one it is there already, and swapping again
            // would bring the old current state back; it is just asked to capture anew.
            const bool freezeNow = !memory.m_InInterruptedTransition;
            for (uint32_t m = 0; m < motionSets; m++)
            {
                AnimationGraphNode* mixer = MachineMixer(output, m);
                if (mixer == nullptr)
                    continue;
                if (freezeNow)
                {
                    // The frozen pose has no state behind it, so it takes over the foot IK setting
                    // gathered so far this frame.
                    if (AnimationGraphNode* pose = mixer->GetInput(2))
                        pose->SetIKOnFeet(output.m_IKOnFeet);
                    mixer->SwapInputs(0, 2);
                }
                if (AnimationGraphNode* frozen = mixer->GetInput(0))
                    frozen->SetCaptureRequest(true);
            }
            // From here on the current state counts as active whatever its mixer holds, and
            // following frames refresh its duration without advancing it. EndTransition reads the
            // flag to restore the ports.
            memory.m_InInterruptedTransition = true;
        }
        // 12.
        if (!memory.m_InTransition)
            return;
        const StateConstant* next = State(&machine, memory.m_NextStateIndex);
        if (next == nullptr)
            return;
        // The clips of the next state are set once, when its transition starts, or again after the
        // graph was reset.
        if (started || memory.m_ResetPlayableGraph)
            StartState(machine, input, output, memory, false);
        const TransitionConstant* transition = GetTransitionConstant(&machine, &memory);
        const bool fixed = memory.m_FixedTransition || (transition != nullptr && transition->m_HasFixedDuration);
        const float currentDuration = memory.m_CurrentStateDuration;
        // The transition duration is in seconds if fixed, otherwise a fraction of the current
        // state's duration. For a duration of 0.25, a 0.02 s frame and a 2 s current state, the
        // fixed blend moves by 0.02 / 0.25 = 0.08 and the other by 0.01 / 0.25 = 0.04.
        float unit = fixed ? 1.0F : currentDuration;
        if (unit == 0.0F)
            unit = 1.0F;
        // In the frame it starts, a transition has not used the frame's time; it moves on by the
        // overshoot past the exit point alone.
        const float step = started ? 0.0F : sourceDelta / unit;
        // The overshoot is a fraction of the source's duration. A fixed transition counts in
        // seconds, so 0.05 of a 2 s state becomes 0.1. An infinite duration must not be multiplied
        // in.
        if (fixed)
            overshoot *= std::isinf(currentDuration) ? 1.0F : currentDuration;
        // A duration of 0 adds 1 and so completes in this frame, without dividing by it.
        memory.m_TransitionTime += memory.m_TransitionDuration == 0.0F ? 1.0F : (step + overshoot) / memory.m_TransitionDuration;
        // Just the blend weight is held to 0..1; m_TransitionTime may go past 1, and the end test
        // below uses it as it is.
        const float w = std::min(1.0F, std::max(0.0F, memory.m_TransitionTime));
        EvaluateState(layout, *next, input, output, memory, false, memory.m_InDynamicTransition && started);
        output.m_IKOnFeet = output.m_IKOnFeet || next->m_IKOnFeet;
        // Comes after EvaluateState for two reasons: messages go to weighted inputs, so the
        // weights must be set, and EvaluateState would have given these clips an update message,
        // which enter now replaces.
        if (started)
            SetMessageOnChildStates(kMessageEnter, memory, output, false);
        for (uint32_t m = 0; m < motionSets; m++)
        {
            AnimationGraphNode* mixer = MachineMixer(output, m);
            if (mixer == nullptr)
                continue;
            const bool c = HasActiveChild(output, memory, m, true);
            const bool x = HasActiveChild(output, memory, m, false);
            // If both sides play, or neither, the blend is made between the ports. If one side
            // plays alone, it gets its port's full weight and the fade goes to the motion set's
            // auto weight instead: at w 0.25 a lone current state gives 0.75 and a lone next state
            // 0.25.
            if (c == x)
            {
                mixer->SetInputWeight(0, 1.0F - w);
                mixer->SetInputWeight(1, w);
            }
            else if (c)
            {
                mixer->SetInputWeight(0, 1.0F);
                mixer->SetInputWeight(1, 0.0F);
                SetMotionSetAutoWeight(memory, m, 1.0F - w);
            }
            else
            {
                mixer->SetInputWeight(0, 0.0F);
                mixer->SetInputWeight(1, 1.0F);
                SetMotionSetAutoWeight(memory, m, w);
            }
        }
        if (memory.m_TransitionTime >= 1.0F)
        {
            // The exit fields are filled first, because the current state's fields are overwritten
            // just below.
            memory.m_ExitStateIndex = memory.m_CurrentStateIndex;
            memory.m_ExitStateDuration = memory.m_CurrentStateDuration;
            memory.m_ExitStateSpeedModifier = memory.m_CurrentStateSpeedModifier;
            output.m_CurrentStateMessage = kMessageExit;
            // The ports have not been swapped yet, so the leaving state is still reached as the
            // current one. This has to stay that way until the message is out.
            SetMessageOnChildStates(kMessageExit, memory, output, true);
            memory.m_CurrentStateIndex = memory.m_NextStateIndex;
            // The next state's time carries over unchanged, so it plays on without a jump in the
            // following frame.
            memory.m_CurrentStatePreviousTime = memory.m_NextStatePreviousTime;
            memory.m_CurrentStateDuration = memory.m_NextStateDuration;
            memory.m_CurrentStateSpeedModifier = memory.m_NextStateSpeedModifier;
            memory.m_InTransition = false;
            memory.m_InDynamicTransition = false;
            memory.m_TransitionTime = 0.0F;
            memory.m_TransitionOffset = 0.0F;
            memory.m_TransitionIndex = -1;
            memory.m_TransitionSourceStateIndex = -1;
            // The swap of ports is left to the next frame, so this frame still plays the blend
            // just set up. m_InInterruptedTransition is kept until then, because EndTransition
            // needs it.
            memory.m_CleanAfterTransition = true;
        }
    }

    // --- validation ---

    namespace
    {
        // A null array is fine for a count of 0. Once this has passed, the entries can be
        // dereferenced, so callers run it before they look inside.
        template<class T>
        bool AllPresent(const OffsetPtr<OffsetPtr<T> >& array, uint32_t count)
        {
            if (count > 0 && array.IsNull())
                return false;
            for (uint32_t i = 0; i < count; i++)
                if (array[i].IsNull())
                    return false;
            return true;
        }

        // Accepts a state index or an encoded selector. The comparison with kSelectorStateEncoding
        // comes before the subtraction, which would otherwise wrap round for small values.
        bool DestinationKnown(uint32_t destination, const StateMachineConstant& machine)
        {
            return destination < machine.m_StateConstantCount ||
                   (destination >= kSelectorStateEncoding && destination - kSelectorStateEncoding < machine.m_SelectorStateConstantCount);
        }

        // Condition modes and parameter ids are not checked here: EvaluateCondition answers false
        // for those it does not know.
        bool TransitionsSound(const OffsetPtr<OffsetPtr<TransitionConstant> >& array, uint32_t count, const StateMachineConstant& machine)
        {
            if (!AllPresent(array, count))
                return false;
            for (uint32_t i = 0; i < count; i++)
            {
                const TransitionConstant& t = *array[i];
                if (!DestinationKnown(t.m_DestinationState, machine) || !AllPresent(t.m_ConditionConstantArray, t.m_ConditionConstantCount) ||
                    t.m_InterruptionSource < kInterruptNone || t.m_InterruptionSource > kInterruptByDestinationThenSource)
                    return false;
            }
            return true;
        }
    }

    bool ValidateStateMachineConstant(const StateMachineConstant& machine, const char* owner)
    {
        // Keeps the first fault found. The loops below stop as soon as it is set, which also
        // prevents them from following pointers that were found missing.
        const char* fault = nullptr;
        // Presence is tested before anything else, because the loops further down dereference each
        // state and selector.
        if (!AllPresent(machine.m_StateConstantArray, machine.m_StateConstantCount) ||
            !AllPresent(machine.m_SelectorStateConstantArray, machine.m_SelectorStateConstantCount))
            fault = "a state or selector is missing";
        else if (machine.m_StateConstantCount > 0 && machine.m_DefaultState >= machine.m_StateConstantCount)
            fault = "its default state does not exist";
        else if (machine.m_StateConstantCount == 0 && machine.m_MotionSetCount > 1)
            fault = "it counts motion sets no state has";
        else if (!TransitionsSound(machine.m_AnyStateTransitionConstantArray, machine.m_AnyStateTransitionConstantCount, machine))
            fault = "a transition leads nowhere";
        for (uint32_t s = 0; fault == nullptr && s < machine.m_StateConstantCount; s++)
        {
            const StateConstant& state = *machine.m_StateConstantArray[s];
            if (!TransitionsSound(state.m_TransitionConstantArray, state.m_TransitionConstantCount, machine))
                fault = "a transition leads nowhere";
            else if (!AllPresent(state.m_BlendTreeConstantArray, state.m_BlendTreeConstantCount) ||
                     (state.m_BlendTreeConstantIndexCount > 0 && state.m_BlendTreeConstantIndexArray.IsNull()))
                fault = "a state's motion is missing";
            // The instance records hold one entry per motion set: only a
            // count the states' own arrays back is believed.
            else if (state.m_BlendTreeConstantIndexCount != machine.m_MotionSetCount)
                fault = "it counts motion sets no state has";
            for (uint32_t m = 0; fault == nullptr && m < state.m_BlendTreeConstantIndexCount; m++)
            {
                // -1 is valid and means that the set has no tree; anything below it, or at or past
                // the tree count, is refused.
                const int32_t index = state.m_BlendTreeConstantIndexArray[m];
                if (index < -1 || index >= int32_t(state.m_BlendTreeConstantCount))
                    fault = "a state names a blend tree it does not have";
            }
            // A bad blend tree ends the check at once, so the message at the end is not written
            // for it.
            for (uint32_t t = 0; fault == nullptr && t < state.m_BlendTreeConstantCount; t++)
                if (!animation::ValidateBlendTreeConstant(*state.m_BlendTreeConstantArray[t], owner))
                    return false;
        }
        // Selectors are checked after the states, with the same destination rule. Cycles between
        // them are not refused here; EvaluateSelectors bounds its walk for that.
        for (uint32_t s = 0; fault == nullptr && s < machine.m_SelectorStateConstantCount; s++)
        {
            const SelectorStateConstant& selector = *machine.m_SelectorStateConstantArray[s];
            if (!AllPresent(selector.m_TransitionConstantArray, selector.m_TransitionConstantCount))
                fault = "a selector transition is missing";
            for (uint32_t t = 0; fault == nullptr && t < selector.m_TransitionConstantCount; t++)
            {
                const SelectorTransitionConstant& transition = *selector.m_TransitionConstantArray[t];
                if (!DestinationKnown(transition.m_Destination, machine) ||
                    !AllPresent(transition.m_ConditionConstantArray, transition.m_ConditionConstantCount))
                    fault = "a selector transition leads nowhere";
            }
        }
        if (fault != nullptr)
            ErrorStringMsg("The state machine of '%s' is damaged: %s", owner, fault);
        return fault == nullptr;
    }

    // Checks a memory against the machine it is to run with. The motion set counts must be equal
    // and the weight array present. The state indices must exist unless the machine has no states,
    // and the source state may also be -1. m_TransitionIndex is not tested, because
    // GetTransitionConstant answers null for an index out of range.
    bool ValidateStateMachineMemory(const StateMachineMemory& memory, const StateMachineConstant& machine)
    {
        const uint32_t states = machine.m_StateConstantCount;
        const bool inRange = states == 0 || (memory.m_CurrentStateIndex < states && memory.m_NextStateIndex < states && memory.m_ExitStateIndex < states);
        return memory.m_MotionSetCount == machine.m_MotionSetCount && (memory.m_MotionSetCount == 0 || !memory.m_MotionSetAutoWeightArray.IsNull()) &&
               inRange && memory.m_TransitionSourceStateIndex >= -1 && memory.m_TransitionSourceStateIndex < int32_t(states);
    }
}
}
