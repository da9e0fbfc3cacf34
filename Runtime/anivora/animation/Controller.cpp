/*
 * Builds, evaluates, validates and frees a state machine controller: a constant record that
 * describes its layers, state machines and parameters, and the input, memory and workspace records
 * made to fit it. The constant comes first, since the other three are sized from its counts. Each
 * frame, EvaluateControllerStateMachines runs the machines in order against the parameter values
 * held in the memory, while scratch arrays in the workspace carry timing weights, trigger resets
 * and a version of the watched parameters. The validators check a constant, or a memory against
 * its constant, before such data is indexed. Two small damping filters close the code.
 */
#include "Runtime/anivora/animation/Controller.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/BlendTree.h"

namespace anivora
{
namespace animation
{
    using namespace statemachine;

    void ControllerConstant::InitializeClass()
    {
        // The count and the array are registered as a pair: if only one name were converted, a
        // layer list could be read without its count, or the count without its list.
        RegisterAllowNameConversion("ControllerConstant", "m_HumanLayerCount", "m_LayerCount");
        RegisterAllowNameConversion("ControllerConstant", "m_HumanLayerArray", "m_LayerArray");
    }

    // The controller links to the given records. On failure it gives up its own two pointer arrays
    // and returns null, and the layers, machines and values stay with the caller, who must free
    // them, as CreateSingleClipControllerConstant does. On success they can be reached and freed
    // through the controller.
    ControllerConstant* CreateControllerConstant(uint32_t layerCount, LayerConstant** layers, uint32_t stateMachineCount,
                                                 StateMachineConstant** stateMachines, ValueArrayConstant* values, ValueArray* defaultValues,
                                                 uint32_t, memory::Allocator& allocator)
    {
        ControllerConstant* controller = allocator.Construct<ControllerConstant>(4);
        if (controller == nullptr)
            return nullptr;
        // Linking can fail as well as allocating, so each result is tested. The chain stops at the
        // first failure, leaving later members as they were constructed.
        const bool made = AllocateLinkedPointerArray(controller->m_LayerArray, controller->m_LayerCount, layers, layerCount, allocator) &&
                          AllocateLinkedPointerArray(controller->m_StateMachineArray, controller->m_StateMachineCount, stateMachines,
                                                     stateMachineCount, allocator) &&
                          controller->m_Values.Set(values) && controller->m_DefaultValues.Set(defaultValues);
        if (!made)
        {
            DestroyControllerConstant(controller, allocator);
            return nullptr;
        }
        return controller;
    }

    // Frees the two pointer arrays and the record, but not the layers, machines or values they
    // point at. DestroyControllerConstantAndRecords frees those too and calls this last.
    void DestroyControllerConstant(ControllerConstant* controller, memory::Allocator& allocator)
    {
        if (controller == nullptr)
            return;
        allocator.Deallocate(controller->m_LayerArray);
        allocator.Deallocate(controller->m_StateMachineArray);
        DestroyRecord(controller, allocator);
    }

    // Sets just the two indices, and the other members keep their constructed values, so a caller
    // wanting a particular weight or mask writes it afterwards. The indices are not checked here;
    // ValidateControllerConstant does that once the layer is in a controller.
    LayerConstant* CreateLayerConstant(uint32_t stateMachineIndex, uint32_t motionSetIndex, memory::Allocator& allocator)
    {
        LayerConstant* layer = allocator.Construct<LayerConstant>(4);
        if (layer != nullptr)
        {
            layer->m_StateMachineIndex = stateMachineIndex;
            layer->m_StateMachineMotionSetIndex = motionSetIndex;
        }
        return layer;
    }

    void DestroyLayerConstant(LayerConstant* layer, memory::Allocator& allocator) { DestroyRecord(layer, allocator); }

    // Makes one goto request slot per layer. A null controller, or one without layers, still gives
    // an input, just without slots, so a null result means that an allocation failed.
    ControllerInput* CreateControllerInput(const ControllerConstant* controller, memory::Allocator& allocator)
    {
        ControllerInput* input = allocator.Construct<ControllerInput>(alignof(ControllerInput));
        if (input == nullptr || controller == nullptr || controller->m_LayerCount == 0)
            return input;
        input->m_GotoStateInfos = allocator.ConstructArray<GotoStateRequest>(controller->m_LayerCount, GotoStateRequest(), alignof(GotoStateRequest));
        if (input->m_GotoStateInfos == nullptr)
        {
            DestroyRecord(input, allocator);
            return nullptr;
        }
        // Written only once the array exists, because EvaluateControllerStateMachines compares a
        // layer index with this count before it takes the address of a slot.
        input->m_LayerCount = controller->m_LayerCount;
        return input;
    }

    void DestroyControllerInput(ControllerInput* input, memory::Allocator& allocator)
    {
        if (input == nullptr)
            return;
        allocator.Deallocate(static_cast<void*>(input->m_GotoStateInfos));
        DestroyRecord(input, allocator);
    }

    // Builds the state that lasts between frames: one memory per state machine, one weight per
    // layer and one value array laid out like the controller's parameters. Any failure destroys
    // what was made so far and returns null, while a null controller gives a bare record.
    ControllerMemory* CreateControllerMemory(const ControllerConstant* controller, memory::Allocator& allocator)
    {
        ControllerMemory* memory = allocator.Construct<ControllerMemory>(4);
        if (memory == nullptr || controller == nullptr)
            return memory;
        // No source pointers are passed, so the slots start empty and the loop below fills them
        // one at a time.
        bool made = AllocateLinkedPointerArray<StateMachineMemory>(memory->m_StateMachineMemory, memory->m_StateMachineCount, nullptr,
                                                                   controller->m_StateMachineCount, allocator);
        // The null test is needed besides the result of Set, because a state machine memory that
        // could not be created must count as a failure even if an empty link was stored without
        // complaint.
        for (uint32_t i = 0; made && i < memory->m_StateMachineCount; i++)
            made = memory->m_StateMachineMemory[i].Set(CreateStateMachineMemory(controller->m_StateMachineArray[i].Get(), allocator)) &&
                   !memory->m_StateMachineMemory[i].IsNull();
        made = made && AllocateLinkedArray(memory->m_LayerWeights, controller->m_LayerCount, 0.0F, 4, allocator);
        if (made)
        {
            memory->m_LayerCount = controller->m_LayerCount;
            // Layer weights start from the constant's defaults and are separate from then on:
            // GetLayerMixWeight and the timing weights read the copy in the memory, so changing a
            // weight there leaves the shared constant alone.
            for (uint32_t i = 0; i < memory->m_LayerCount; i++)
                memory->m_LayerWeights[i] = controller->m_LayerArray[i]->m_DefaultWeight;
            ValueArray* values = CreateValueArray(controller->m_Values.Get(), allocator);
            // If the link cannot be made, the new array is not reachable from the memory, and
            // DestroyControllerMemory would miss it. It is therefore freed right here, before the
            // common failure path.
            made = values != nullptr && memory->m_Values.Set(values);
            if (values != nullptr && !made)
                DestroyValueArray(values, allocator);
            if (made && !controller->m_DefaultValues.IsNull())
                ValueArrayCopy(controller->m_DefaultValues.Get(), values);
        }
        if (!made)
        {
            DestroyControllerMemory(memory, allocator);
            return nullptr;
        }
        return memory;
    }

    // Also serves as the cleanup for a half-built memory, hence the test for a missing machine
    // list. The machine memories go before the array that holds their links, and the record itself
    // goes last.
    void DestroyControllerMemory(ControllerMemory* memory, memory::Allocator& allocator)
    {
        if (memory == nullptr)
            return;
        for (uint32_t i = 0; i < memory->m_StateMachineCount && !memory->m_StateMachineMemory.IsNull(); i++)
            DestroyStateMachineMemory(memory->m_StateMachineMemory[i].Get(), allocator);
        allocator.Deallocate(memory->m_StateMachineMemory);
        allocator.Deallocate(memory->m_LayerWeights);
        DestroyValueArray(memory->m_Values.Get(), allocator);
        DestroyRecord(memory, allocator);
    }

    // Makes the scratch data for evaluation in stages, with each count set only after its array
    // exists. That order lets DestroyControllerWorkspace take apart a workspace that failed at any
    // stage.
    ControllerWorkspace* CreateControllerWorkspace(const ControllerConstant* controller, memory::Allocator& allocator)
    {
        ControllerWorkspace* workspace = allocator.Construct<ControllerWorkspace>(alignof(ControllerWorkspace));
        if (workspace == nullptr || controller == nullptr)
            return workspace;
        const uint32_t machines = controller->m_StateMachineCount;
        uint32_t motionSets = 0;
        // One timing weight array serves all machines, because it is refilled before each one is
        // evaluated. It needs the largest motion set count, not the sum: machines with 1, 3 and 2
        // sets need 3 floats.
        for (uint32_t i = 0; i < machines; i++)
            motionSets = controller->m_StateMachineArray[i]->m_MotionSetCount > motionSets ? controller->m_StateMachineArray[i]->m_MotionSetCount
                                                                                          : motionSets;
        // Triggers are stored among the bools, so both kinds count. The size comes from the
        // highest index, not from the number of entries: a bool at index 0 and a trigger at index
        // 4 give 5 flags, and the flag index equals the bool index.
        const uint32_t bools = [&]() {
            uint32_t count = 0;
            const ValueArrayConstant* layout = controller->m_Values.Get();
            for (uint32_t i = 0; layout != nullptr && i < layout->m_Count; i++)
                if (layout->m_ValueArray[i].m_Type == kValueTypeBool || layout->m_ValueArray[i].m_Type == kValueTypeTrigger)
                    count = layout->m_ValueArray[i].m_Index + 1 > count ? layout->m_ValueArray[i].m_Index + 1 : count;
            return count;
        }();
        bool made = true;
        if (machines > 0)
        {
            // The slots start null, so cleanup can tell what was never created. The machine count
            // is set only when both arrays exist, which keeps the loop in
            // DestroyControllerWorkspace from indexing a missing one.
            workspace->m_StateMachineWorkspace =
                allocator.ConstructArray<StateMachineWorkspace*>(machines, nullptr, alignof(StateMachineWorkspace*));
            workspace->m_StateMachineOutput = allocator.ConstructArray<StateMachineOutput*>(machines, nullptr, alignof(StateMachineOutput*));
            made = workspace->m_StateMachineWorkspace != nullptr && workspace->m_StateMachineOutput != nullptr;
            if (made)
                workspace->m_StateMachineCount = machines;
        }
        if (made && bools > 0)
        {
            workspace->m_TriggerResetArray = allocator.ConstructArray<bool>(bools, false, 1);
            made = workspace->m_TriggerResetArray != nullptr;
            workspace->m_TriggerResetCount = made ? bools : 0;
        }
        // This first pass passes no buffer and only counts. The second pass below repeats the
        // calls in the same order and writes the entries.
        uint32_t watched = 0;
        for (uint32_t i = 0; i < machines; i++)
            watched += CollectTransitionParameters(*controller->m_StateMachineArray[i], controller->m_Values.Get(), nullptr, 0);
        if (made && watched > 0)
        {
            workspace->m_WatchedValues = allocator.ConstructArray<uint32_t>(watched, 0U);
            workspace->m_WatchedBits = allocator.ConstructArray<uint32_t>(watched, 0U);
            made = workspace->m_WatchedValues != nullptr && workspace->m_WatchedBits != nullptr;
            // Each machine writes behind the previous one and is told the room left. With 2 and 3
            // entries the total is 5, and the second machine starts at offset 2 with room for 3.
            // Two machines testing the same parameter may each list it, which costs one more
            // comparison per scan.
            for (uint32_t i = 0, at = 0; made && i < machines; i++)
                at += CollectTransitionParameters(*controller->m_StateMachineArray[i], controller->m_Values.Get(), workspace->m_WatchedValues + at,
                                                  watched - at);
            workspace->m_WatchedCount = made ? watched : 0;
        }
        if (made && motionSets > 0)
        {
            workspace->m_MotionSetTimingWeightArray = allocator.ConstructArray<float>(motionSets, 0.0F);
            made = workspace->m_MotionSetTimingWeightArray != nullptr;
            workspace->m_MotionSetCount = made ? motionSets : 0;
        }
        for (uint32_t i = 0; made && i < workspace->m_StateMachineCount; i++)
        {
            const StateMachineConstant* machine = controller->m_StateMachineArray[i].Get();
            const uint32_t nodes = GetMaxBlendTreeNodeCount(*machine);
            // The output is sized for the machine's largest blend tree, and the same node count is
            // stored in the machine workspace below, so the two must keep using one value.
            workspace->m_StateMachineOutput[i] = CreateStateMachineOutput(machine, nodes, allocator);
            StateMachineWorkspace* machineWorkspace = allocator.Construct<StateMachineWorkspace>(alignof(StateMachineWorkspace));
            // Both pointers are stored before either is tested. If one creation fails, the other
            // is already in its slot and is found by the cleanup.
            workspace->m_StateMachineWorkspace[i] = machineWorkspace;
            made = workspace->m_StateMachineOutput[i] != nullptr && machineWorkspace != nullptr;
            if (made)
            {
                machineWorkspace->m_ValuesConstant = controller->m_Values.Get();
                // This array is shared by all machines and owned by the controller workspace,
                // which frees it once. A machine marks a trigger here, and the reset is carried
                // out after the last machine has run.
                machineWorkspace->m_TriggerResetArray = workspace->m_TriggerResetArray;
                machineWorkspace->m_MaxBlendTreeNodeCount = nodes;
            }
        }
        if (!made)
        {
            DestroyControllerWorkspace(workspace, allocator);
            return nullptr;
        }
        return workspace;
    }

    // The outputs and machine workspaces are freed first, because their pointers are read from the
    // two arrays released after the loop.
    void DestroyControllerWorkspace(ControllerWorkspace* workspace, memory::Allocator& allocator)
    {
        if (workspace == nullptr)
            return;
        for (uint32_t i = 0; i < workspace->m_StateMachineCount; i++)
        {
            DestroyStateMachineOutput(workspace->m_StateMachineOutput[i], allocator);
            DestroyRecord(workspace->m_StateMachineWorkspace[i], allocator);
        }
        allocator.Deallocate(static_cast<void*>(workspace->m_StateMachineWorkspace));
        allocator.Deallocate(static_cast<void*>(workspace->m_StateMachineOutput));
        allocator.Deallocate(static_cast<void*>(workspace->m_TriggerResetArray));
        allocator.Deallocate(static_cast<void*>(workspace->m_MotionSetTimingWeightArray));
        allocator.Deallocate(static_cast<void*>(workspace->m_WatchedValues));
        allocator.Deallocate(static_cast<void*>(workspace->m_WatchedBits));
        DestroyRecord(workspace, allocator);
    }

    // Builds a controller of one layer, one machine and one state that plays the given clip. The
    // optional parameters controller supplies a value layout and defaults, which are copied, so
    // the result does not depend on its lifetime. Free the result with
    // DestroyControllerConstantAndRecords.
    ControllerConstant* CreateSingleClipControllerConstant(uint32_t clipNameID, const ControllerConstant* parameters, memory::Allocator& allocator)
    {
        // The pieces are made from the inside out, as each needs the one before. A null piece
        // makes every later one null, so a single test of the layer covers the whole chain.
        BlendTreeConstant* tree = CreateBlendTreeConstant(0U, allocator);
        StateConstant* state = tree == nullptr ? nullptr
                                               : CreateStateConstant(nullptr, 0, 1.0F, true, true, &tree, 1, clipNameID, clipNameID, clipNameID, 0,
                                                                     true, false, allocator);
        StateMachineConstant* machine = state == nullptr ? nullptr : CreateStateMachineConstant(&state, 1, 0, nullptr, 0, nullptr, 0, 1, allocator);
        LayerConstant* layer = machine == nullptr ? nullptr : CreateLayerConstant(0, 0, allocator);
        const ValueArrayConstant* sourceLayout = parameters != nullptr ? parameters->m_Values.Get() : nullptr;
        ValueArrayConstant* layout = nullptr;
        ValueArray* defaults = nullptr;
        bool made = layer != nullptr;
        if (made)
        {
            static_cast<human::HumanPoseMask&>(layer->m_BodyMask) = human::FullBodyMask();
            layer->m_DefaultWeight = 1.0F;
            // Without a source an empty layout is still created, since ValidateControllerConstant
            // rejects a controller whose layout or default values are missing.
            layout = sourceLayout != nullptr ? CreateValueArrayConstantCopy(sourceLayout, sourceLayout->m_Count, allocator)
                                             : CreateValueArrayConstant(nullptr, 0, allocator);
            defaults = layout != nullptr ? CreateValueArray(layout, allocator) : nullptr;
            made = defaults != nullptr;
            if (made && parameters != nullptr && !parameters->m_DefaultValues.IsNull())
                ValueArrayCopy(parameters->m_DefaultValues.Get(), defaults);
        }
        ControllerConstant* controller = made ? CreateControllerConstant(1, &layer, 1, &machine, layout, defaults, 0, allocator) : nullptr;
        if (controller == nullptr)
        {
            // Nothing owns the pieces yet, because a failed CreateControllerConstant releases only
            // its own arrays. Each piece is therefore freed on its own, from the outermost
            // inwards.
            DestroyValueArray(defaults, allocator);
            DestroyValueArrayConstant(layout, allocator);
            DestroyLayerConstant(layer, allocator);
            DestroyStateMachineConstant(machine, allocator);
            DestroyStateConstant(state, allocator);
            DestroyBlendTreeConstant(tree, allocator);
        }
        return controller;
    }

    // Frees the controller and everything it links to, so the records must come from this
    // allocator and each may stand in one slot only; a layer listed twice would be destroyed
    // twice. The controller goes last, because the links are read from it.
    void DestroyControllerConstantAndRecords(ControllerConstant* controller, memory::Allocator& allocator)
    {
        if (controller == nullptr)
            return;
        for (uint32_t m = 0; m < controller->m_StateMachineCount && !controller->m_StateMachineArray.IsNull(); m++)
            DestroyStateMachineConstantAndRecords(controller->m_StateMachineArray[m].Get(), allocator);
        for (uint32_t l = 0; l < controller->m_LayerCount && !controller->m_LayerArray.IsNull(); l++)
            if (LayerConstant* layer = controller->m_LayerArray[l].Get())
            {
                skeleton::DestroySkeletonMask(layer->m_SkeletonMask.Get(), allocator);
                DestroyLayerConstant(layer, allocator);
            }
        DestroyValueArray(controller->m_DefaultValues.Get(), allocator);
        DestroyValueArrayConstant(controller->m_Values.Get(), allocator);
        DestroyControllerConstant(controller, allocator);
    }

    void ClearTriggerResets(ControllerWorkspace& workspace)
    {
        for (uint32_t i = 0; i < workspace.m_TriggerResetCount; i++)
            workspace.m_TriggerResetArray[i] = false;
        // Records that no flag is set, which lets the next evaluation skip this loop.
        workspace.m_TriggerResetsClear = true;
    }

    // Fills the weights that tell a machine how much each motion set counts towards its timing,
    // and returns the first layer using set 0, or -1 if there is none. Suppose layers 0, 1 and 2
    // use sets 0, 1 and 2 of one machine, and layer 1 affects timing at weight 0.5 while layer 2
    // does not: the weights become 1, 0.5 and 0, and the owner is 0.
    int32_t FillMotionSetTimingWeights(const ControllerConstant& controller, const ControllerMemory& memory, uint32_t stateMachineIndex,
                                       float* weights, uint32_t weightCount)
    {
        // (Set 0 first: a machine of one motion set, the usual one, then
        // clears nothing more.)
        if (weightCount > 0)
            weights[0] = 0.0F;
        for (uint32_t i = 1; i < weightCount; i++)
            weights[i] = 0.0F;
        int32_t owner = -1;
        for (uint32_t l = 0; l < controller.m_LayerCount; l++)
        {
            const LayerConstant& layer = *controller.m_LayerArray[l];
            const uint32_t set = layer.m_StateMachineMotionSetIndex;
            // Layers of other machines are passed over, and so are sets beyond the buffer, which
            // keeps the writes below in range.
            if (layer.m_StateMachineIndex != stateMachineIndex || set >= weightCount)
                continue;
            if (set == 0)
            {
                // The first matching layer keeps the ownership, even if later layers also use set
                // 0.
                if (owner < 0)
                    owner = int32_t(l);
                weights[0] = 1.0F;
            }
            else
                weights[set] = layer.m_SyncedLayerAffectsTiming && l < memory.m_LayerCount ? memory.m_LayerWeights[l] : 0.0F;
        }
        return owner;
    }

    // Runs one frame of every machine and then resets the consumed triggers. Returns false as soon
    // as the input counts as disabled after a machine; the remaining machines are then not run and
    // the parameters keep their trigger values.
    bool EvaluateControllerStateMachines(const ControllerConstant& controller, const ControllerInput& input, ControllerMemory& memory,
                                         ControllerWorkspace& workspace, float deltaTime, const AnimationSet* set,
                                         StateMachineBehaviourPlayer* player, const ClipOverrideList* overrides, memory::Allocator* allocator)
    {
        if (!workspace.m_TriggerResetsClear)
            ClearTriggerResets(workspace);
        // Set before any machine runs, because machines may mark flags from here on. If the frame
        // ends early, the flags stay as they are and the next call clears them first.
        workspace.m_TriggerResetsClear = false;
        // The smallest of the three counts is used, so no machine is run without both its memory
        // and its workspace.
        const uint32_t machines = std::min(controller.m_StateMachineCount, std::min(memory.m_StateMachineCount, workspace.m_StateMachineCount));
        // What every machine is given alike. The sender's generation is read
        // once: a machine after which it moved ends the frame. What a
        // behaviour an earlier machine called may have changed is read per machine.
        StateMachineInput machineInput;
        machineInput.m_DeltaTime = deltaTime;
        machineInput.m_AnimationSet = set;
        machineInput.m_BehaviourPlayer = player;
        machineInput.m_BehaviourGeneration = player != nullptr && machines > 0 ? player->GetSenderGeneration() : 0;
        machineInput.m_Allocator = allocator;
        machineInput.m_ClipOverrides = overrides;
        for (uint32_t i = 0; i < machines; i++)
        {
            machineInput.m_Speed = input.m_Speed;
            machineInput.m_FirstEval = memory.m_FirstEval;
            machineInput.m_Values = memory.m_Values.Get();
            // Asked per machine: a behaviour an earlier machine's transition
            // called may have set a parameter.
            machineInput.m_ValuesVersion = NoteControllerValues(workspace, machineInput.m_Values);
            const int32_t owner =
                FillMotionSetTimingWeights(controller, memory, i, workspace.m_MotionSetTimingWeightArray, workspace.m_MotionSetCount);
            machineInput.m_MotionSetTimingWeightArray = workspace.m_MotionSetTimingWeightArray;
            machineInput.m_LayerIndex = owner;
            // A goto request is taken from the layer that owns the machine's motion set 0. The
            // sign is tested before the cast, since -1 as an unsigned number would be a huge
            // index.
            machineInput.m_GotoStateInfo = owner >= 0 && uint32_t(owner) < input.m_LayerCount ? &input.m_GotoStateInfos[owner] : nullptr;
            StateMachineMemory& machineMemory = *memory.m_StateMachineMemory[i];
            EvaluateStateMachine(*controller.m_StateMachineArray[i], machineInput, *workspace.m_StateMachineOutput[i], machineMemory,
                                 *workspace.m_StateMachineWorkspace[i]);
            // Cleared after the evaluation, so the machine sees the request once, and before the
            // disabled test, so an early return does not leave it set for the next frame.
            machineMemory.m_ResetPlayableGraph = false;
            if (IsDisabled(&machineInput))
                return false;
        }
        // Resetting waits until all machines have run, so a trigger marked by machine 0 is not
        // switched off here before machine 1 has been evaluated in the same frame.
        if (ValueArray* values = memory.m_Values.Get())
        {
            // The consumed triggers reset, and their flags cleared with them.
            for (uint32_t i = 0; i < workspace.m_TriggerResetCount; i++)
                if (workspace.m_TriggerResetArray[i])
                {
                    if (i < values->m_BoolCount)
                        values->m_BoolValues[i] = false;
                    workspace.m_TriggerResetArray[i] = false;
                }
            workspace.m_TriggerResetsClear = true;
        }
        return true;
    }

    // Switches off the marked triggers in a given value array but leaves the marks in place. It
    // has to run before the marks are cleared: after a complete evaluation with values there are
    // none left, whereas after one that ended early they are still set.
    void ApplyTriggerResets(const ControllerWorkspace& workspace, ValueArray& values)
    {
        for (uint32_t i = 0; i < workspace.m_TriggerResetCount && i < values.m_BoolCount; i++)
            if (workspace.m_TriggerResetArray[i])
                values.m_BoolValues[i] = false;
    }

    // Returns a number that changes when a watched parameter differs from the last scan, so a
    // reader can compare one number instead of all parameters. Zero means no usable version: the
    // values are missing, or a watched entry does not fit them.
    uint32_t NoteControllerValues(ControllerWorkspace& workspace, const ValueArray* values)
    {
        if (values == nullptr)
            return 0;
        // Version 0 marks a workspace never scanned. Its first complete scan must count as a
        // change, even if all values are zero and equal the initial bits, so that the result
        // becomes 1.
        bool changed = workspace.m_ValuesVersion == 0;
        for (uint32_t i = 0; i < workspace.m_WatchedCount; i++)
        {
            const uint32_t entry = workspace.m_WatchedValues[i];
            // One entry packs two numbers: the low bits are the index within the value array, and
            // the bits from kWatchedKindShift upwards name which array.
            const uint32_t index = entry & (kWatchedIndexLimit - 1);
            uint32_t bits = 0;
            switch (entry >> kWatchedKindShift)
            {
                case kWatchedBool:
                    if (index >= values->m_BoolCount)
                        return 0;
                    bits = values->m_BoolValues[index] ? 1U : 0U;
                    break;
                case kWatchedInt:
                    if (index >= values->m_IntCount)
                        return 0;
                    std::memcpy(&bits, &values->m_IntValues[index], sizeof(bits));
                    break;
                case kWatchedFloat:
                    if (index >= values->m_FloatCount)
                        return 0;
                    // Floats are compared by their bits, not by value. A change from 0.0 to -0.0
                    // therefore counts, while a NaN that stays the same does not raise the version
                    // on every scan.
                    std::memcpy(&bits, &values->m_FloatValues[index], sizeof(bits));
                    break;
                default: return 0;
            }
            if (bits != workspace.m_WatchedBits[i])
            {
                workspace.m_WatchedBits[i] = bits;
                changed = true;
            }
        }
        // Zero is reserved, so a counter that would wrap to 0 goes to 1 instead. However many
        // parameters changed, one scan raises the version by one, for example from 4 to 5.
        if (changed)
            workspace.m_ValuesVersion = workspace.m_ValuesVersion + 1 == 0 ? 1 : workspace.m_ValuesVersion + 1;
        return workspace.m_ValuesVersion;
    }

    void ForgetQuietStates(ControllerWorkspace& workspace)
    {
        // Writes an index that no state can have, so a remembered quiet state matches nothing
        // afterwards.
        for (uint32_t i = 0; i < workspace.m_StateMachineCount; i++)
            if (StateMachineWorkspace* machine = workspace.m_StateMachineWorkspace[i])
                machine->m_QuietStateIndex = -1;
    }

    // Multiplies the layer's own weight by the automatic weight its machine memory holds for the
    // layer's motion set: 0.5 and 0.8 give 0.4. An unknown layer, machine or motion set gives 0.
    float GetLayerMixWeight(const ControllerConstant& controller, const ControllerMemory& memory, uint32_t layerIndex)
    {
        // The base layer has full weight whatever its stored weight says, and this is decided
        // before any range check.
        if (layerIndex == 0)
            return 1.0F;
        if (layerIndex >= controller.m_LayerCount || layerIndex >= memory.m_LayerCount)
            return 0.0F;
        const LayerConstant& layer = *controller.m_LayerArray[layerIndex];
        const StateMachineMemory* machine =
            layer.m_StateMachineIndex < memory.m_StateMachineCount ? memory.m_StateMachineMemory[layer.m_StateMachineIndex].Get() : nullptr;
        const float autoWeight = machine != nullptr && layer.m_StateMachineMotionSetIndex < machine->m_MotionSetCount
                                     ? machine->m_MotionSetAutoWeightArray[layer.m_StateMachineMotionSetIndex]
                                     : 0.0F;
        return memory.m_LayerWeights[layerIndex] * autoWeight;
    }

    namespace
    {
        // A value array as CreateValueArray makes it for the layout: counts that fit.
        bool ValuesFitLayout(const ValueArray& values, const ValueArrayConstant& layout)
        {
            // Holds, per value type, the smallest count that covers the highest index used. Float
            // entries at indices 0 and 3 need 4 floats, so an array with 4 or more passes.
            uint32_t counts[11] = {};
            for (uint32_t i = 0; i < layout.m_Count; i++)
            {
                const ValueConstant& entry = layout.m_ValueArray[i];
                // Triggers live in the bool array, so they are counted as bools. Types outside the
                // table are ignored.
                const uint32_t kind = entry.m_Type == kValueTypeTrigger ? uint32_t(kValueTypeBool) : entry.m_Type;
                if (kind < 11 && entry.m_Index + 1 > counts[kind])
                    counts[kind] = entry.m_Index + 1;
            }
            return values.m_BoolCount >= counts[kValueTypeBool] && values.m_IntCount >= counts[kValueTypeInt] &&
                   values.m_FloatCount >= counts[kValueTypeFloat] && values.m_PositionCount >= counts[kValueTypePosition] &&
                   values.m_QuaternionCount >= counts[kValueTypeQuaternion] && values.m_ScaleCount >= counts[kValueTypeScale];
        }
    }

    // Reports the first fault under the owner's name and returns false. The order of the checks
    // matters, because later ones index what earlier ones have proved present. When a nested
    // validator fails, this returns at once without a message of its own.
    bool ValidateControllerConstant(const ControllerConstant& controller, const char* owner)
    {
        const char* fault = nullptr;
        // A missing list is accepted when its count is 0, since it is then never indexed.
        const bool arrays = (controller.m_LayerCount == 0 || !controller.m_LayerArray.IsNull()) &&
                            (controller.m_StateMachineCount == 0 || !controller.m_StateMachineArray.IsNull());
        if (!arrays)
            fault = "its layer or state machine list is missing";
        for (uint32_t m = 0; fault == nullptr && m < controller.m_StateMachineCount; m++)
        {
            const StateMachineConstant* machine = controller.m_StateMachineArray[m].Get();
            if (machine == nullptr)
                fault = "a state machine is missing";
            else if (!ValidateStateMachineConstant(*machine, owner))
                return false;
        }
        for (uint32_t l = 0; fault == nullptr && l < controller.m_LayerCount; l++)
        {
            const LayerConstant* layer = controller.m_LayerArray[l].Get();
            // The null test and the machine index come first. The motion set test below then reads
            // a machine that the previous loop has shown to exist.
            if (layer == nullptr || layer->m_StateMachineIndex >= controller.m_StateMachineCount)
                fault = "a layer names a state machine it does not have";
            else if (layer->m_StateMachineMotionSetIndex >= controller.m_StateMachineArray[layer->m_StateMachineIndex]->m_MotionSetCount)
                fault = "a layer names a motion set its state machine does not have";
        }
        if (fault == nullptr && (controller.m_Values.IsNull() || controller.m_DefaultValues.IsNull()))
            fault = "its parameters are missing";
        if (fault == nullptr && !ValidateValueArrayConstant(*controller.m_Values, owner))
            return false;
        // Runs after the layout itself has been validated, as the needed counts are worked out
        // from its entries.
        if (fault == nullptr && !ValuesFitLayout(*controller.m_DefaultValues, *controller.m_Values))
            fault = "its default values do not fit its parameters";
        if (fault != nullptr)
            ErrorStringMsg("The controller '%s' is damaged: %s", owner, fault);
        return fault == nullptr;
    }

    // Tells whether a memory still fits a controller, without reporting why not. The controller
    // should have passed ValidateControllerConstant, since its machines are dereferenced here.
    // Machine and layer counts must match exactly, while the value arrays may be larger than
    // needed.
    bool ValidateControllerMemory(const ControllerMemory& memory, const ControllerConstant& controller)
    {
        // The tests are ordered so that both value links are known to be set before
        // ValuesFitLayout follows them.
        if (memory.m_StateMachineCount != controller.m_StateMachineCount || memory.m_LayerCount != controller.m_LayerCount ||
            (memory.m_LayerCount > 0 && memory.m_LayerWeights.IsNull()) || memory.m_Values.IsNull() || controller.m_Values.IsNull() ||
            !ValuesFitLayout(*memory.m_Values, *controller.m_Values))
            return false;
        for (uint32_t i = 0; i < memory.m_StateMachineCount; i++)
        {
            const StateMachineMemory* machineMemory = memory.m_StateMachineMemory.IsNull() ? nullptr : memory.m_StateMachineMemory[i].Get();
            if (machineMemory == nullptr || !ValidateStateMachineMemory(*machineMemory, *controller.m_StateMachineArray[i]))
                return false;
        }
        return true;
    }
}

namespace dynamics
{
    // Moves the value towards the target by the fraction dt / (damp time + dt), which lies between
    // 0 and 1, so a long step approaches the target instead of overshooting. From 0 to a target of
    // 10, with damp time and step both 0.1, the value becomes 5. A step of 0 changes nothing, and
    // a damp time of 0 or less jumps to the target.
    void ScalDamp::Evaluate(float target, float deltaTime)
    {
        // The magnitude is used, so a negative step, as in reversed playback, still moves towards
        // the target.
        const float dt = std::fabs(deltaTime);
        m_Value = m_DampTime > 0.0F ? m_Value + (target - m_Value) * dt / (m_DampTime + dt) : target;
    }

    void VectorDamp::Evaluate(const math::_float4& target, float deltaTime)
    {
        // Written as a negated comparison so that a NaN damp time also takes this branch. It also
        // keeps a zero damp time with a zero step from reaching the reciprocal below.
        if (!(m_DampTime > 0.0F))
        {
            m_Value = target;
            return;
        }
        // Same step as ScalDamp, applied to all four components with one fraction: a damp time of
        // 0.3 and a step of 0.1 cover a quarter of the remaining distance.
        const float dt = std::fabs(deltaTime);
        // The denominator is positive here: the refined estimate is exact enough.
        m_Value = m_Value + (target - m_Value) * math::float4(dt) * math::rcp(math::float4(m_DampTime + dt));
    }
}
}
