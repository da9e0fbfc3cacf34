// The controller records read through the streamed or the type-checked
// reader in either byte order, then validated; what validation accepts is
// used: blend trees are evaluated over parameters named after the ones they
// read, state machines run their transition lists and selectors for ten
// frames and then ten whole frames on a fake graph, controllers make their
// instance records and run their machines,
// controller memories are checked against a controller, and avatars make
// their instance records. The first byte picks the record (bits 0-2: blend
// tree, blend tree node, state, state machine, controller, controller
// memory, avatar, avatar of version 1), the reader (bit 3: typed) and
// the byte order (bit 4); the rest is the record's bytes. Nothing may read
// or write outside the data, and everything read is given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/animation/StateMachineGraphFixture.h"
#include "fuzz/FuzzAnivoraRecords.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace anivora;
    using namespace anivora::animation;
    using namespace anivora::statemachine;
    using fuzz_anivora::Read;

    // Stands in for the scripts on a state machine. It counts the messages fired and reports its
    // sender as disabled once there are 50, so a sender that goes off in the middle of a run is
    // covered too.
    struct CountingPlayer final : StateMachineBehaviourPlayer
    {
        uint32_t messages = 0;
        // The 50th message takes the count from 49 to 50 and turns this false; the count is not
        // reset, so it stays false for the player's lifetime.
        bool IsSenderEnabled() const override { return messages < 50; }
        bool HasStateMachineBehaviour() const override { return true; }
        void FireStateMachineBehaviour(uint32_t, int32_t, uint32_t) override { messages++; }
        // Equals the m_BehaviourGeneration of 1 that both run functions put in their input, so the
        // two agree for the whole run.
        uint32_t GetSenderGeneration() const override { return 1; }
    };

    // Builds a value array that holds one float for each id the tree reads, then evaluates the
    // tree at five levels of those floats. A refused tree just returns; it stays the caller's to
    // destroy in either case.
    void UseBlendTree(const BlendTreeConstant& tree, memory::Allocator& allocator)
    {
        if (!ValidateBlendTreeConstant(tree, "fuzz"))
            return;
        // The result is dropped: the call is here to run the count over an accepted tree.
        GetMaxBlendCount(tree);
        dynamic_array<int> ids(kMemTempAlloc);
        GetAllBlendValue(&tree, ids);
        dynamic_array<uint32_t> types(kMemTempAlloc);
        // The list of types sets the size of the layout, so it must be as long as the id list. A
        // tree that reads no parameters gives a layout of zero values.
        types.resize_initialized(ids.size(), uint32_t(kValueTypeFloat));
        ValueArrayConstant* layout = CreateValueArrayConstant(types.data(), uint32_t(types.size()), allocator);
        ValueArray* values = CreateValueArray(layout, allocator);
        AnimationSet* set = CreateAnimationSet(0, 0, 0, allocator);
        BlendTreeOutput* output = CreateBlendTreeOutput(tree.m_NodeCount, allocator);
        BlendTreeWorkspace* workspace = CreateBlendTreeWorkspace(tree.m_NodeCount, allocator);
        // The tree has passed validation by now, so a failed creation counts as an error and not
        // as bad input.
        if (layout == nullptr || values == nullptr || set == nullptr || output == nullptr || workspace == nullptr)
            abort();
        // The layout was created from types alone. Slot i gets the i-th id here, before the first
        // evaluation, so that the tree's parameters can be found by id.
        for (size_t i = 0; i < ids.size(); i++)
            layout->m_ValueArray[i].m_ID = uint32_t(ids[i]);
        BlendTreeInput input;
        input.m_ValuesConstant = layout;
        input.m_Values = values;
        // Levels below zero, at zero, between 0 and 1, at 1 and well above it, to reach both ends
        // of a blend range and its inside.
        for (float v : {-2.0F, 0.0F, 0.3F, 1.0F, 7.5F})
        {
            // Size grows with the slot and the sign alternates, so parameters differ from each
            // other: at v = -2 the first three are -2, 4 and -6. At v = 0 they all coincide.
            for (uint32_t i = 0; i < values->m_FloatCount; i++)
                values->m_FloatValues[i] = v * float(i + 1) * (i % 2 == 0 ? 1.0F : -1.0F);
            // Output, workspace and set are reused for all five levels, so each evaluation after
            // the first starts from what the previous one left in them.
            EvaluateBlendTree(tree, input, *output, *workspace, *set);
        }
        // Reverse order of creation: the value array was made from the layout, so the layout goes
        // last.
        DestroyBlendTreeWorkspace(workspace, allocator);
        DestroyBlendTreeOutput(output, allocator);
        DestroyAnimationSet(set, allocator);
        DestroyValueArray(values, allocator);
        DestroyValueArrayConstant(layout, allocator);
    }

    // Ten whole frames of a sound machine on a fake graph, a jump request to
    // its first state in the fifth; the frames allocate nothing.
    void EvaluateFrames(const StateMachineConstant& machine, StateMachineMemory& memory, const ValueArrayConstant* layout, const ValueArray* values,
                        bool* triggers, memory::Allocator& allocator)
    {
        // One node count sizes both the output and the fake graph, which keeps the two in step
        // when the graph is attached.
        const uint32_t nodes = GetMaxBlendTreeNodeCount(machine);
        StateMachineOutput* output = CreateStateMachineOutput(&machine, nodes, allocator);
        AnimationSet* set = CreateAnimationSet(0, 0, 0, allocator);
        if (output == nullptr || set == nullptr)
            abort();
        test::FakeStateMachineGraph graph(machine.m_MotionSetCount, nodes);
        // Must come before the first evaluation. The graph is a local that lives to the end of the
        // function, so it is still there when the output is destroyed.
        graph.Attach(*output);
        // One weight per motion set, the first 1 and the others 0.5: three sets get 1, 0.5, 0.5.
        // With no sets the vector is empty, hence the check before writing element 0.
        std::vector<float> timing(machine.m_MotionSetCount, 0.5F);
        if (!timing.empty())
            timing[0] = 1.0F;
        // A new player, so messages fired in the caller's loop do not count towards the 50 allowed
        // here.
        CountingPlayer player;
        GotoStateRequest request;
        StateMachineInput input;
        input.m_DeltaTime = 0.1F;
        input.m_AnimationSet = set;
        input.m_Values = values;
        input.m_MotionSetTimingWeightArray = timing.data();
        input.m_BehaviourPlayer = &player;
        input.m_BehaviourGeneration = 1;
        // The input keeps the address of the request, so what is written to the request in a later
        // frame is seen without setting this again.
        input.m_GotoStateInfo = &request;
        input.m_FirstEval = 1;
        StateMachineWorkspace workspace;
        workspace.m_ValuesConstant = layout;
        workspace.m_TriggerResetArray = triggers;
        // The sender is asked again before each frame, so a machine that fires many messages can
        // stop early, even before the jump.
        for (int frame = 0; frame < 10 && !IsDisabled(&input); frame++)
        {
            // Frames count from 0, so 4 is the fifth. The state count guards the access to element
            // 0 below.
            if (frame == 4 && machine.m_StateConstantCount > 0)
            {
                request.m_StateID = machine.m_StateConstantArray[0]->m_NameID;
                request.m_TransitionDuration = 0.2F;
                // The request is split: the target and duration sit in the input's request, the
                // flag in the machine's memory. All three are set before the evaluation of this
                // frame.
                memory.m_ActiveGotoState = true;
            }
            EvaluateStateMachine(machine, input, *output, memory, workspace);
            // Set after the evaluation, so the first frame alone sees 1 and the later ones see 2.
            input.m_FirstEval = 2;
        }
        DestroyAnimationSet(set, allocator);
        DestroyStateMachineOutput(output, allocator);
    }

    // Ten frames of the transition lists and selectors of a sound machine.
    void RunStateMachine(const StateMachineConstant& machine, StateMachineMemory& memory, const ValueArrayConstant* layout, const ValueArray* values,
                         bool* triggers, memory::Allocator& allocator)
    {
        // Without states there is nothing to start from. This return also skips the whole frames,
        // which are reached only from the end of this function.
        if (machine.m_StateConstantCount == 0)
            return;
        CountingPlayer player;
        GotoStateRequest request;
        StateMachineInput input;
        input.m_Values = values;
        input.m_BehaviourPlayer = &player;
        input.m_BehaviourGeneration = 1;
        input.m_GotoStateInfo = &request;
        StateMachineOutput output;
        StateMachineWorkspace workspace;
        workspace.m_ValuesConstant = layout;
        workspace.m_TriggerResetArray = triggers;
        for (int frame = 0; frame < 10 && !IsDisabled(&input); frame++)
        {
            TransitionInput transitionInput;
            transitionInput.m_Values = values;
            // Each frame starts where the last one ended. Frame 3 runs from 0.9 to 1.2 and so
            // passes 1; ten frames cover 0 to 3.
            transitionInput.m_PreviousTime = 0.3F * float(frame);
            transitionInput.m_CurrentTime = 0.3F * float(frame + 1);
            // Output and transition memory are new in each frame but shared by the three sources
            // within it.
            TransitionOutput transitionOutput;
            TransitionMemory transitionMemory;
            transitionMemory.m_ValuesConstant = layout;
            // The sources share the machine's memory, so a change made by one is seen by those
            // after it; the order is part of the behaviour.
            for (TransitionSource source : {kSourceAnyState, kSourceCurrentState, kSourceNextState})
            {
                // A source may have no list. The count is then passed as 0 without asking for it.
                const OffsetPtr<TransitionConstant>* list = GetTransitionArray(source, &machine, &memory);
                EvaluateTransitions(list, list == nullptr ? 0 : GetTransitionCount(source, &machine, &memory), transitionInput, transitionOutput,
                                    transitionMemory, &machine, &input, &output, &memory, &workspace,
                                    GetTransitionSourceStateIndex(source, &memory));
            }
            // Result dropped; the lookup runs on whatever indices the three sources just left in
            // the memory.
            GetTransitionConstant(&machine, &memory);
            // Selectors are addressed by an offset, not by a plain index: the third one is passed
            // as kSelectorStateEncoding + 2.
            for (uint32_t s = 0; s < machine.m_SelectorStateConstantCount; s++)
                EvaluateSelectors(&machine, layout, values, kSelectorStateEncoding + s, &input, &memory, &workspace);
            // Completes a transition at once instead of playing it out. If state 0 started one to
            // state 2, the next frame begins in state 2 with its own transition list; otherwise
            // the remaining frames would stay inside the first transition.
            if (memory.m_InTransition)
            {
                memory.m_CurrentStateIndex = memory.m_NextStateIndex;
                memory.m_InTransition = false;
            }
        }
        // The same memory is handed on, so the whole frames begin in the state this loop ended in.
        // They are tried even if the loop stopped early, as they use their own player.
        EvaluateFrames(machine, memory, layout, values, triggers, allocator);
    }

    void UseStateMachine(const StateMachineConstant& machine, memory::Allocator& allocator)
    {
        if (!ValidateStateMachineConstant(machine, "fuzz"))
            return;
        // Made only after validation, since creation works from the machine's own counts and
        // arrays.
        StateMachineMemory* memory = CreateStateMachineMemory(&machine, allocator);
        ValueArrayConstant* layout = CreateValueArrayConstant(kValueTypeTrigger, 4, allocator);
        ValueArray* values = CreateValueArray(layout, allocator);
        if (memory == nullptr || layout == nullptr || values == nullptr)
            abort();
        // One flag for each of the four trigger values in the layout; the two sizes have to change
        // together.
        bool triggers[4] = {};
        RunStateMachine(machine, *memory, layout, values, triggers, allocator);
        DestroyValueArray(values, allocator);
        DestroyValueArrayConstant(layout, allocator);
        DestroyStateMachineMemory(memory, allocator);
    }

    void UseController(const ControllerConstant& controller, memory::Allocator& allocator)
    {
        if (!ValidateControllerConstant(controller, "fuzz"))
            return;
        ControllerMemory* memory = CreateControllerMemory(&controller, allocator);
        ControllerInput* input = CreateControllerInput(&controller, allocator);
        ControllerWorkspace* workspace = CreateControllerWorkspace(&controller, allocator);
        if (memory == nullptr || input == nullptr || workspace == nullptr)
            abort();
        // This memory was just made from the same controller, so a refusal means that creation and
        // validation disagree. In UseControllerMemory a refusal is an ordinary outcome.
        if (!ValidateControllerMemory(*memory, controller))
            abort();
        // Machine m runs on memory m, but all machines share one value array and one trigger
        // array. Nothing here clears the flags between machines.
        for (uint32_t m = 0; m < controller.m_StateMachineCount; m++)
            RunStateMachine(*controller.m_StateMachineArray[m], *memory->m_StateMachineMemory[m], controller.m_Values.Get(), memory->m_Values.Get(),
                            workspace->m_TriggerResetArray, allocator);
        DestroyControllerWorkspace(workspace, allocator);
        DestroyControllerInput(input, allocator);
        DestroyControllerMemory(memory, allocator);
    }

    void UseAvatar(const AvatarConstant& avatar, memory::Allocator& allocator)
    {
        // Skeletons, poses, the human and the maps.
        if (avatar.m_AvatarSkeleton.IsNull() || !ValidateAvatarConstant(avatar, "fuzz"))
            return;
        // Creation and destruction are the whole use here; no pose is evaluated. The two outputs
        // differ only in the first flag, so both of its layouts are made.
        AvatarWorkspace* workspace = CreateAvatarWorkspace(&avatar, allocator);
        AvatarOutput* output = CreateAvatarOutput(&avatar, false, false, allocator);
        AvatarOutput* hierarchy = CreateAvatarOutput(&avatar, true, false, allocator);
        if (workspace == nullptr || output == nullptr || hierarchy == nullptr)
            abort();
        DestroyAvatarOutput(hierarchy, allocator);
        DestroyAvatarOutput(output, allocator);
        DestroyAvatarWorkspace(workspace, allocator);
    }

    // The reverse of UseController: the memory comes from the input and the controller is a known
    // one, made here. The run writes to the machine memory inside the record, which the caller
    // destroys afterwards.
    void UseControllerMemory(const ControllerMemory& memory, memory::Allocator& allocator)
    {
        ControllerConstant* controller = CreateSingleClipControllerConstant(1, nullptr, allocator);
        if (controller == nullptr)
            abort();
        // Element 0 of the memory is touched only once it is known to fit the controller. The null
        // trigger array makes this the one run without trigger flags.
        if (ValidateControllerMemory(memory, *controller))
            RunStateMachine(*controller->m_StateMachineArray[0], *memory.m_StateMachineMemory[0], controller->m_Values.Get(), memory.m_Values.Get(),
                            nullptr, allocator);
        // The controller belongs to this function and is given back whether or not the memory was
        // accepted.
        DestroyControllerConstantAndRecords(controller, allocator);
    }
}

// Each case constructs an empty record, reads into it, uses it and destroys it. The Use functions
// leave the record alone when they refuse it, so the destroy call must follow on every path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    fuzz_anivora::RecordInput input;
    if (!fuzz_anivora::DecodeRecordInput(data, size, input))
        return 0;
    const int record = input.record;
    const bool typed = input.typed;
    const bool swap = input.swap;
    dynamic_array<uint8_t>& bytes = input.bytes;
    // Reading, use and destruction all go through this one allocator; a record has to be given
    // back to the allocator it came from.
    memory::AnivoraAllocator allocator(kMemAnimation);
    switch (record)
    {
        case 0:
        {
            BlendTreeConstant* tree = allocator.Construct<BlendTreeConstant>();
            Read(*tree, bytes, typed, swap, allocator);
            UseBlendTree(*tree, allocator);
            DestroyBlendTreeConstant(tree, allocator);
            break;
        }
        case 1:
        {
            BlendTreeNodeConstant* node = allocator.Construct<BlendTreeNodeConstant>();
            Read(*node, bytes, typed, swap, allocator);
            // A node alone is a tree when it has no children.
            BlendTreeConstant* tree = CreateBlendTreeConstant(&node, 1, allocator);
            if (tree == nullptr)
                abort();
            UseBlendTree(*tree, allocator);
            // The node now belongs to the tree, so only the tree is destroyed.
            DestroyBlendTreeConstant(tree, allocator);
            break;
        }
        case 2:
        {
            StateConstant* state = allocator.Construct<StateConstant>();
            Read(*state, bytes, typed, swap, allocator);
            // Wraps the state in a machine of one state with no other lists. The last count comes
            // from the state itself, so it agrees with that state's own index list.
            StateMachineConstant* machine = CreateStateMachineConstant(&state, 1, 0, nullptr, 0, nullptr, 0, state->m_BlendTreeConstantIndexCount,
                                                                       allocator);
            if (machine == nullptr)
                abort();
            UseStateMachine(*machine, allocator);
            DestroyStateMachineConstantAndRecords(machine, allocator);
            break;
        }
        case 3:
        {
            StateMachineConstant* machine = allocator.Construct<StateMachineConstant>();
            Read(*machine, bytes, typed, swap, allocator);
            UseStateMachine(*machine, allocator);
            DestroyStateMachineConstantAndRecords(machine, allocator);
            break;
        }
        case 4:
        {
            ControllerConstant* controller = allocator.Construct<ControllerConstant>();
            Read(*controller, bytes, typed, swap, allocator);
            UseController(*controller, allocator);
            DestroyControllerConstantAndRecords(controller, allocator);
            break;
        }
        case 6:
        case 7:
        {
            AvatarConstant* avatar = allocator.Construct<AvatarConstant>(8);
            // Both avatar records share this path; they differ only in the last argument, 1 for
            // record 7 and 0 for record 6.
            Read(*avatar, bytes, typed, swap, allocator, record == 7 ? 1 : 0);
            UseAvatar(*avatar, allocator);
            DestroyAvatarConstantAndRecords(avatar, allocator);
            break;
        }
        // Cases 0 to 4, 6 and 7 are taken above, so of the eight values three bits can hold, 5
        // arrives here: the controller memory.
        default:
        {
            ControllerMemory* memory = allocator.Construct<ControllerMemory>();
            Read(*memory, bytes, typed, swap, allocator);
            UseControllerMemory(*memory, allocator);
            DestroyControllerMemory(memory, allocator);
            break;
        }
    }
    // A refused record ends here just like an accepted one; failures are reported by abort, not by
    // the return value.
    return 0;
}
