#pragma once
// State machines of a controller's layers: states with their blend trees
// (one per motion set) and transition lists, transitions from any state,
// and selector states (the entry and exit points of nested machines), with
// the per-instance memory of the current and next state, their times and
// the transition in progress; and the logic that decides transitions:
// conditions on parameters, exit times, list order and trigger consumption.
//
// Ownership: the Create* constructors allocate a record and its arrays of
// offset pointers on the allocator given; the records those arrays point at
// (conditions, transitions, states, selectors, blend trees) are made and
// destroyed by their owners. A machine read or built is used only after
// ValidateStateMachineConstant accepted it. Evaluation allocates nothing and
// locks nothing; one memory is evaluated by one thread at a time.
//
// Behaviour messages go out through StateMachineBehaviourPlayer, whose
// script callbacks may disable or destroy the animator that sends them: every
// walk re-checks the player after each message and stops at once (IsDisabled).
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/BlendTree.h"

namespace anivora
{
namespace animation
{
    struct AnimationSet;
    class ClipSource;
}
namespace statemachine
{
    enum ConditionMode
    {
        kConditionIsSet = 1,
        kConditionIsClear = 2,
        kConditionAbove = 3,
        kConditionBelow = 4,
        kConditionExitTime = 5,  // carries no parameter; never true here
        kConditionEqual = 6,
        kConditionUnequal = 7
    };

    enum TransitionInterruptionSource
    {
        kInterruptNone = 0,
        kInterruptBySource = 1,
        kInterruptByDestination = 2,
        kInterruptBySourceThenDestination = 3,
        kInterruptByDestinationThenSource = 4
    };

    enum TransitionSource
    {
        kSourceAnyState = 0,
        kSourceCurrentState = 1,
        kSourceNextState = 2
    };

    enum StateMachineMessage
    {
        kOnStateEnter = 1,
        kOnStateExit = 2,
        kOnStateUpdate = 4,
        kOnStateMove = 8,
        kOnStateIK = 16,
        kOnStateMachineEnter = 32,
        kOnStateMachineExit = 64,
        kStateMachineMessageNone = 128
    };

    enum { kSelectorStateEncoding = 30000 };
    enum
    {
        kTransitionTypeNormal = 1,
        kTransitionTypeEntry = 2,
        kTransitionTypeExit = 4
    };

    struct ConditionConstant
    {
        DECLARE_SERIALIZE(ConditionConstant)
        uint32_t m_ConditionMode = kConditionIsSet;
        uint32_t m_EventID = 0;
        float m_EventThreshold = 0.0F;
        float m_ExitTime = 0.0F;  // carried, not read
    };

    struct TransitionConstant
    {
        DECLARE_SERIALIZE(TransitionConstant)
        uint32_t m_ConditionConstantCount = 0;
        OffsetPtr<OffsetPtr<ConditionConstant> > m_ConditionConstantArray;
        uint32_t m_DestinationState = 0;  // a state, or kSelectorStateEncoding + a selector
        uint32_t m_FullPathID = 0;
        uint32_t m_ID = 0;
        uint32_t m_UserID = 0;
        float m_TransitionDuration = 0.0F;
        float m_TransitionOffset = 0.0F;
        float m_ExitTime = 0.9F;
        bool m_HasExitTime = false;
        bool m_HasFixedDuration = false;
        int32_t m_InterruptionSource = kInterruptNone;
        bool m_OrderedInterruption = true;
        bool m_CanTransitionToSelf = false;
    };

    struct SelectorTransitionConstant
    {
        DECLARE_SERIALIZE(SelectorTransitionConstant)
        uint32_t m_Destination = 0;
        uint32_t m_ConditionConstantCount = 0;
        OffsetPtr<OffsetPtr<ConditionConstant> > m_ConditionConstantArray;
    };

    struct SelectorStateConstant
    {
        DECLARE_SERIALIZE(SelectorStateConstant)
        uint32_t m_TransitionConstantCount = 0;
        OffsetPtr<OffsetPtr<SelectorTransitionConstant> > m_TransitionConstantArray;
        uint32_t m_FullPathID = 0;
        bool m_IsEntry = false;
    };

    // Old stored states (version 2 and older) kept per motion set the clip
    // identifiers of their leaves; a leaf's clip ID then named a clip, and
    // its index is m_IndexOffset + the position of that ID in m_IDArray.
    struct LeafInfoConstant
    {
        DECLARE_SERIALIZE(LeafInfoConstant)
        uint32_t m_IDCount = 0;
        OffsetPtr<uint32_t> m_IDArray;
        uint32_t m_IndexOffset = 0;
    };
    static_assert(sizeof(LeafInfoConstant) == 12, "the stored leaf-info entry");

    struct StateConstant
    {
        DECLARE_SERIALIZE(StateConstant)
        uint32_t m_TransitionConstantCount = 0;
        OffsetPtr<OffsetPtr<TransitionConstant> > m_TransitionConstantArray;
        uint32_t m_BlendTreeConstantIndexCount = 0;
        OffsetPtr<int32_t> m_BlendTreeConstantIndexArray;  // per motion set, -1 none
        uint32_t m_BlendTreeConstantCount = 0;
        OffsetPtr<OffsetPtr<animation::BlendTreeConstant> > m_BlendTreeConstantArray;
        uint32_t m_NameID = 0;
        uint32_t m_PathID = 0;
        uint32_t m_FullPathID = 0;
        uint32_t m_TagID = 0;
        uint32_t m_SpeedParamID = 0;  // 0: none
        uint32_t m_MirrorParamID = 0;
        uint32_t m_CycleOffsetParamID = 0;
        float m_Speed = 1.0F;
        float m_CycleOffset = 0.0F;
        bool m_IKOnFeet = true;
        bool m_WriteDefaultValues = true;
        bool m_Loop = false;
        bool m_Mirror = false;
        // The stored form's old name of m_PathID.
        static void InitializeClass();
    };

    struct StateMachineConstant
    {
        DECLARE_SERIALIZE(StateMachineConstant)
        uint32_t m_StateConstantCount = 0;
        OffsetPtr<OffsetPtr<StateConstant> > m_StateConstantArray;
        uint32_t m_AnyStateTransitionConstantCount = 0;
        OffsetPtr<OffsetPtr<TransitionConstant> > m_AnyStateTransitionConstantArray;
        uint32_t m_SelectorStateConstantCount = 0;
        OffsetPtr<OffsetPtr<SelectorStateConstant> > m_SelectorStateConstantArray;
        uint32_t m_DefaultState = 0;
        uint32_t m_MotionSetCount = 0;
    };

    struct StateMachineMemory
    {
        DECLARE_SERIALIZE(StateMachineMemory)
        uint32_t m_MotionSetCount = 0;
        OffsetPtr<float> m_MotionSetAutoWeightArray;
        uint32_t m_CurrentStateIndex = 0;
        uint32_t m_NextStateIndex = 0;
        uint32_t m_ExitStateIndex = 0;
        int32_t m_TransitionIndex = -1;
        int32_t m_TransitionSourceStateIndex = -1;  // -1: from any state
        uint32_t m_TransitionType = kTransitionTypeNormal;
        float m_CurrentStatePreviousTime = 0.0F;
        float m_NextStatePreviousTime = 0.0F;
        float m_CurrentStateDuration = 0.0F;
        float m_NextStateDuration = 0.0F;
        float m_NextStateBaseDuration = 0.0F;
        float m_ExitStateDuration = 0.0F;
        float m_CurrentStateSpeedModifier = 0.0F;
        float m_NextStateSpeedModifier = 0.0F;
        float m_ExitStateSpeedModifier = 0.0F;
        float m_TransitionStartTime = 0.0F;
        float m_TransitionTime = 0.0F;
        float m_TransitionDuration = 0.0F;
        float m_TransitionOffset = 0.0F;
        bool m_InInterruptedTransition = false;
        bool m_InTransition = false;
        bool m_InDynamicTransition = false;
        bool m_ActiveGotoState = false;
        bool m_FixedTransition = false;
        bool m_CleanAfterTransition = false;
        bool m_ResetPlayableGraph = false;
    };

    // The 32-bit target's layouts (blob and stored forms follow them).
    static_assert(sizeof(ConditionConstant) == 16, "ConditionConstant layout");
    static_assert(sizeof(TransitionConstant) == 48 && alignof(TransitionConstant) == 4, "TransitionConstant layout");
    static_assert(sizeof(SelectorStateConstant) == 16, "SelectorStateConstant layout");
    static_assert(sizeof(StateConstant) == 64 && alignof(StateConstant) == 4, "StateConstant layout");
    static_assert(sizeof(StateMachineConstant) == 32, "StateMachineConstant layout");
    static_assert(sizeof(StateMachineMemory) == 92 && alignof(StateMachineMemory) == 4, "StateMachineMemory layout");

    // Where behaviour messages go (the animator's behaviours). Its callbacks
    // may disable or destroy the sender; the generation changes whenever the
    // sender is disabled, destroyed or replaced, so that a walk holding it
    // can tell.
    class StateMachineBehaviourPlayer
    {
    public:
        virtual bool IsSenderEnabled() const = 0;
        virtual bool HasStateMachineBehaviour() const = 0;
        virtual void FireStateMachineBehaviour(uint32_t fullPathID, int32_t layerIndex, uint32_t message) = 0;
        virtual uint32_t GetSenderGeneration() const = 0;

    protected:
        ~StateMachineBehaviourPlayer() {}
    };

    struct GotoStateRequest
    {
        uint32_t m_StateID = 0;  // name, path or full-path id; 0 none (or a hand-over)
        float m_NormalizedTimeOffset = 0.0F;
        float m_TransitionDuration = 0.0F;
        float m_TransitionTime = 0.0F;
        float m_TimeOffset = 0.0F;  // seconds
        bool m_FixedDuration = false;
    };

    // The clips a runtime controller plays in place of others: the clip to
    // bind instead of clip, or null when it has no entry for clip or the
    // entry does not resolve (clip itself plays then).
    class ClipOverrideList
    {
    public:
        virtual const animation::ClipSource* GetOverride(const animation::ClipSource* clip) const = 0;

    protected:
        ~ClipOverrideList() {}
    };

    struct StateMachineInput
    {
        float m_DeltaTime = 0.0F;
        const animation::AnimationSet* m_AnimationSet = nullptr;
        float m_Speed = 1.0F;
        const ValueArray* m_Values = nullptr;
        const float* m_MotionSetTimingWeightArray = nullptr;
        GotoStateRequest* m_GotoStateInfo = nullptr;
        int32_t m_FirstEval = 0;
        StateMachineBehaviourPlayer* m_BehaviourPlayer = nullptr;
        uint32_t m_BehaviourGeneration = 0;  // the player's when the frame began
        int32_t m_LayerIndex = 0;
        memory::Allocator* m_Allocator = nullptr;
        const ClipOverrideList* m_ClipOverrides = nullptr;
        // Names the parameter values as they are this frame: the same number
        // means the same values bit for bit. 0: not known, so nothing found
        // on an earlier frame about them is trusted.
        uint32_t m_ValuesVersion = 0;
    };

    // What a state machine hands a clip playable each frame.
    struct ClipPlayableFields
    {
        uint32_t m_Message = kStateMachineMessageNone;
        bool m_IKOnFeet = false;
        float m_Time = 0.0F;  // seconds
        float m_PreviousTime = 0.0F;
        int32_t m_FirstEval = 0;
        bool m_WriteDefaultValues = false;
        float m_NormalizedTime = 0.0F;
        float m_EffectiveDuration = 0.0F;
        const StateMachineMemory* m_StateMachineMemory = nullptr;
        float m_StateSpeed = 1.0F;
        float m_SpeedModifier = 1.0F;
        float m_TimeScale = 1.0F;
        bool m_Mirror = false;
        float m_CycleOffset = 0.0F;
        uint32_t m_NameID = 0;
        uint32_t m_PathID = 0;
        uint32_t m_FullPathID = 0;
        uint32_t m_TagID = 0;
        bool m_Loop = false;
    };

    // A node of the animation graph a state machine drives, as the state
    // machine sees it: the playables themselves live above the core and
    // answer through this. Per motion set a state-machine mixer has three
    // inputs (0 the current state's mixer, 1 the next state's, 2 a pose
    // playable); a state mixer has one clip playable per blend-tree leaf, in
    // leaf order, and a pose playable last. A node answers only what its
    // kind has; the rest reads as absent.
    class AnimationGraphNode
    {
    public:
        // Mixers.
        virtual int GetInputCount() const { return 0; }
        virtual AnimationGraphNode* GetInput(int) const { return nullptr; }
        virtual float GetInputWeight(int) const { return 0.0F; }
        virtual void SetInputWeight(int, float) {}
        // The playables at two inputs trade places (weights stay with the ports).
        virtual void SwapInputs(int, int) {}
        // Clip playables: their fields (null for other kinds), the clip to
        // sample (null unbinds), whether the bound motion is an animation
        // clip, and its length in seconds.
        virtual ClipPlayableFields* GetClipFields() { return nullptr; }
        virtual void SetClip(const animation::ClipSource*) {}
        virtual bool HasAnimationClip() const { return false; }
        virtual float GetAverageDuration() const { return 0.0F; }
        // Pose playables: copy the incoming pose at the next evaluation and replay it.
        virtual void SetCaptureRequest(bool) {}
        virtual void SetIKOnFeet(bool) {}
        // Mixers: the loops the state machine runs over a state's inputs
        // every frame, one call each, so that a mixer can answer from its
        // own ports instead of several calls per input. The defaults run
        // them through the calls above.
        // Each input's clip fields get message where the input's weight is
        // above 0, and none elsewhere; none itself goes to every input.
        virtual void SetMessageOnInputs(uint32_t message);
        // Some input has a weight other than 0.
        virtual bool HasWeightedInput() const;
        // Every input's weight becomes 0.
        virtual void ClearInputWeights();

    protected:
        ~AnimationGraphNode() {}
    };

    struct StateMachineOutput
    {
        bool m_IKOnFeet = false;
        uint32_t m_CurrentStateMessage = kStateMachineMessageNone;
        uint32_t m_NextStateMessage = kStateMachineMessageNone;
        bool m_Interrupted = false;
        // One state-machine mixer per motion set, filled by the graph's owner.
        uint32_t m_MotionSetCount = 0;
        AnimationGraphNode** m_StateMachineMixers = nullptr;
        // Blend-tree records sized for the machine's largest tree.
        animation::BlendTreeOutput* m_BlendTreeOutput = nullptr;
        animation::BlendTreeWorkspace* m_BlendTreeWorkspace = nullptr;
        // The state mixers (current, next) of the first m_StateMixersHeld
        // motion sets, found once at the start of a frame and used while no
        // port of a state-machine mixer can change (no swap, no behaviour
        // called); 0 outside that stretch: every look-up asks the mixers.
        AnimationGraphNode** m_StateMixers = nullptr;  // two per motion set
        uint32_t m_StateMixersHeld = 0;
    };

    struct StateMachineWorkspace
    {
        const ValueArrayConstant* m_ValuesConstant = nullptr;
        bool* m_TriggerResetArray = nullptr;  // per bool value of the layout
        uint32_t m_MaxBlendTreeNodeCount = 0;
        // A state outside any transition none of whose transitions (its own
        // and the any-state ones) can fire while the values stay those of
        // m_QuietValuesVersion, except at the exit times listed: each other
        // one has a condition those values fail or leads back into the state
        // without leave to, so its frames need no scan unless the frame's
        // step crosses a listed exit time. -1: none known.
        enum { kQuietExitTimeCapacity = 4 };
        int32_t m_QuietStateIndex = -1;
        uint32_t m_QuietValuesVersion = 0;
        uint32_t m_QuietExitTimeCount = 0;
        float m_QuietExitTimes[kQuietExitTimeCapacity] = {};
        uint32_t m_SkippedScanCount = 0;  // frames that found their state quiet
    };

    // The parameters the conditions of a machine's state and any-state
    // transitions read, each as its kind shifted by kWatchedKindShift over
    // its index; out takes at most capacity of them (null: only counted).
    // Returns how many there are.
    enum { kWatchedNone = 0, kWatchedBool = 1, kWatchedInt = 2, kWatchedFloat = 3 };
    const uint32_t kWatchedKindShift = 28;
    const uint32_t kWatchedIndexLimit = 1U << kWatchedKindShift;
    uint32_t CollectTransitionParameters(const StateMachineConstant& machine, const ValueArrayConstant* layout, uint32_t* out, uint32_t capacity);

    struct TransitionInput
    {
        const ValueArray* m_Values = nullptr;
        float m_CurrentTime = 0.0F;   // normalised, of the source
        float m_PreviousTime = 0.0F;
    };

    struct TransitionOutput
    {
        bool m_DoTransition = false;
        float m_TransitionStartTime = 0.0F;  // normalised time past the exit point
    };

    struct TransitionMemory
    {
        const ValueArrayConstant* m_ValuesConstant = nullptr;
        bool m_InTransition = false;
    };

    // --- constants ---
    ConditionConstant* CreateConditionConstant(uint32_t mode, uint32_t eventID, float threshold, memory::Allocator& allocator);
    void DestroyConditionConstant(ConditionConstant* condition, memory::Allocator& allocator);
    TransitionConstant* CreateTransitionConstant(ConditionConstant** conditions, uint32_t conditionCount, uint32_t destination, float duration,
                                                 float offset, float exitTime, bool hasExitTime, bool hasFixedDuration,
                                                 int32_t interruptionSource, bool orderedInterruption, bool canTransitionToSelf,
                                                 uint32_t fullPathID, uint32_t id, uint32_t userID, memory::Allocator& allocator);
    void DestroyTransitionConstant(TransitionConstant* transition, memory::Allocator& allocator);
    SelectorTransitionConstant* CreateSelectorTransitionConstant(ConditionConstant** conditions, uint32_t conditionCount, uint32_t destination,
                                                                 memory::Allocator& allocator);
    void DestroySelectorTransitionConstant(SelectorTransitionConstant* transition, memory::Allocator& allocator);
    SelectorStateConstant* CreateSelectorStateConstant(SelectorTransitionConstant** transitions, uint32_t count, uint32_t fullPathID, bool isEntry,
                                                       memory::Allocator& allocator);
    void DestroySelectorStateConstant(SelectorStateConstant* selector, memory::Allocator& allocator);
    // One blend tree per motion set (null: none); the distinct trees are listed once.
    StateConstant* CreateStateConstant(TransitionConstant** transitions, uint32_t transitionCount, float speed, bool ikOnFeet,
                                       bool writeDefaultValues, animation::BlendTreeConstant** blendTrees, uint32_t motionSetCount,
                                       uint32_t nameID, uint32_t pathID, uint32_t fullPathID, uint32_t tagID, bool loop, bool mirror,
                                       memory::Allocator& allocator);
    void DestroyStateConstant(StateConstant* state, memory::Allocator& allocator);
    StateMachineConstant* CreateStateMachineConstant(StateConstant** states, uint32_t stateCount, uint32_t defaultState,
                                                     TransitionConstant** anyStateTransitions, uint32_t anyStateCount,
                                                     SelectorStateConstant** selectors, uint32_t selectorCount, uint32_t motionSetCount,
                                                     memory::Allocator& allocator);
    void DestroyStateMachineConstant(StateMachineConstant* machine, memory::Allocator& allocator);
    // The machine with every record it reaches (states, transitions,
    // conditions, selectors, blend trees), for machines that share none of
    // them: read from a stored form, or built for one clip.
    void DestroyStateMachineConstantAndRecords(StateMachineConstant* machine, memory::Allocator& allocator);

    // --- instance records ---
    StateMachineMemory* CreateStateMachineMemory(const StateMachineConstant* machine, memory::Allocator& allocator);
    void DestroyStateMachineMemory(StateMachineMemory* memory, memory::Allocator& allocator);
    StateMachineOutput* CreateStateMachineOutput(const StateMachineConstant* machine, uint32_t maxNodeCount, memory::Allocator& allocator);
    void DestroyStateMachineOutput(StateMachineOutput* output, memory::Allocator& allocator);

    // --- transitions ---
    bool EvaluateCondition(const ConditionConstant* condition, const ValueArrayConstant* layout, const ValueArray* values);
    void EvaluateTransition(const TransitionConstant* transition, const TransitionInput* input, TransitionOutput* output,
                            const TransitionMemory* memory, StateMachineWorkspace* workspace);
    // True when a transition of the list started. runningIndex, when not -1,
    // is the list's own position of the transition running, passed over.
    bool EvaluateTransitions(const OffsetPtr<TransitionConstant>* transitions, uint32_t count, TransitionInput& input, TransitionOutput& output,
                             TransitionMemory& transitionMemory, const StateMachineConstant* machine, const StateMachineInput* smInput,
                             StateMachineOutput* smOutput, StateMachineMemory* smMemory, StateMachineWorkspace* workspace,
                             int32_t sourceStateIndex, int32_t runningIndex = -1);
    bool EvaluateSelectorTransition(const SelectorTransitionConstant* transition, const ValueArrayConstant* layout, const ValueArray* values);
    // The state a destination resolves to through selectors (0 when a
    // selector has no passing transition or the player became disabled).
    uint32_t EvaluateSelectors(const StateMachineConstant* machine, const ValueArrayConstant* layout, const ValueArray* values,
                               uint32_t destination, const StateMachineInput* input, StateMachineMemory* memory, StateMachineWorkspace* workspace);
    void ResetTriggerConditions(const OffsetPtr<ConditionConstant>* conditions, uint32_t count, const ValueArrayConstant* layout,
                                StateMachineWorkspace* workspace);

    // --- queries ---
    int32_t GetStateIndex(const StateMachineConstant* machine, uint32_t id);
    const TransitionConstant* GetTransitionConstant(const StateMachineConstant* machine, const StateMachineMemory* memory);
    bool IsCurrentTransitionAnyState(const StateMachineMemory* memory);
    // A player exists and its sender is disabled, or it is no longer the
    // sender the frame began with.
    bool IsDisabled(const StateMachineInput* input);
    TransitionSource GetTransitionSource(int32_t interruptionSource, int32_t index);
    int32_t GetTransitionSourceIndex(int32_t interruptionSource, TransitionSource source);
    int32_t GetTransitionInterruptionSourceCount(int32_t interruptionSource);
    int32_t GetTransitionSourceStateIndex(TransitionSource source, const StateMachineMemory* memory);
    const OffsetPtr<TransitionConstant>* GetTransitionArray(TransitionSource source, const StateMachineConstant* machine,
                                                            const StateMachineMemory* memory);
    uint32_t GetTransitionCount(TransitionSource source, const StateMachineConstant* machine, const StateMachineMemory* memory);
    const animation::BlendTreeConstant* GetBlendTreeConstant(const StateConstant& state, uint32_t motionSet);

    // --- state timing ---
    // s = |m_Speed| x the speed parameter (1 when the state names none or the
    // layout lacks it; negative plays backward) x the controller speed; the
    // parameter is kept as the current or next state's speed modifier.
    float ComputeStateSpeed(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input,
                            StateMachineMemory& memory, bool isCurrent);
    // A blended duration d played at speed s: d / |s|, +infinity at speed 0.
    float EffectiveStateDuration(float duration, float speed);
    // During an interrupted transition: the current state's effective
    // duration from the last next-state base duration at the current speed.
    void EvaluateInterruptedStateDuration(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input,
                                          StateMachineMemory& memory);
    float GetMirrorOffset(bool mirror);
    // A state's duration over its motion sets: the sum over sets i with a tree
    // of d_i w_i times (1 - w_k) of every later set k with a tree.
    float CombineMotionSetDurations(const float* durations, const bool* hasTree, const float* timingWeights, uint32_t count);

    // --- per-frame evaluation ---
    // One call per state machine per frame: advances the current state,
    // starts, interrupts, runs and ends transitions (and jump requests),
    // evaluates the states' blend trees and writes weights, clips and clip
    // fields into the graph of the output. Allocates nothing. Stops at once
    // when the behaviour player reports its sender disabled.
    void EvaluateStateMachine(const StateMachineConstant& machine, const StateMachineInput& input, StateMachineOutput& output,
                              StateMachineMemory& memory, StateMachineWorkspace& workspace);
    void EvaluateState(const ValueArrayConstant* layout, const StateConstant& state, const StateMachineInput& input, StateMachineOutput& output,
                       StateMachineMemory& memory, bool isCurrent, bool dynamic);
    // The state's blended duration over its motion sets (seconds).
    float DoBlendTreeEvaluation(const StateConstant& state, StateMachineOutput& output, const ValueArrayConstant* layout,
                                const StateMachineInput& input, bool isCurrent);
    // Binds the clips of the state's leaves (or their overrides) to its
    // mixer's clip playables; inputs past the last leaf are unbound.
    void StartState(const StateMachineConstant& machine, const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory,
                    bool isCurrent);
    // Rewires the graph after a completed transition.
    void EndTransition(const StateMachineInput& input, StateMachineOutput& output, StateMachineMemory& memory);
    void SetMessageOnChildStates(uint32_t message, const StateMachineMemory& memory, StateMachineOutput& output, bool isCurrent);
    // Tests: with false, every look-up of a state mixer asks the state-machine mixer.
    void HoldStateMixersForTests(bool hold);
    int32_t GetActiveChildCount(const StateMachineOutput& output, const StateMachineMemory& memory, uint32_t motionSet, bool isCurrent);

    // After a read or a build: every record present, destinations name a
    // state or a selector, the default state exists, every state has one
    // blend-tree index per motion set, inside the state's trees, and every
    // tree is sound. False with one
    // error naming owner otherwise.
    bool ValidateStateMachineConstant(const StateMachineConstant& machine, const char* owner);
    // A memory read for a machine: counts that fit it.
    bool ValidateStateMachineMemory(const StateMachineMemory& memory, const StateMachineConstant& machine);
    // The largest blend-tree node count of the machine.
    uint32_t GetMaxBlendTreeNodeCount(const StateMachineConstant& machine);

    template<class TransferFunction>
    void ConditionConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ConditionMode, "m_ConditionMode");
        transfer.Transfer(m_EventID, "m_EventID");
        transfer.Transfer(m_EventThreshold, "m_EventThreshold");
        transfer.Transfer(m_ExitTime, "m_ExitTime");
    }

    template<class TransferFunction>
    void TransitionConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_ConditionConstantArray, m_ConditionConstantCount, "m_ConditionConstantArray", transfer);
        transfer.Transfer(m_DestinationState, "m_DestinationState");
        transfer.Transfer(m_FullPathID, "m_FullPathID");
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_UserID, "m_UserID");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(m_ExitTime, "m_ExitTime");
        transfer.Transfer(m_HasExitTime, "m_HasExitTime");
        transfer.Transfer(m_HasFixedDuration, "m_HasFixedDuration");
        transfer.Align();
        transfer.Transfer(m_InterruptionSource, "m_InterruptionSource");
        transfer.Transfer(m_OrderedInterruption, "m_OrderedInterruption");
        transfer.Transfer(m_CanTransitionToSelf, "m_CanTransitionToSelf");
        transfer.Align();
    }

    template<class TransferFunction>
    void SelectorTransitionConstant::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Destination, "m_Destination");
        TransferOffsetPtr(m_ConditionConstantArray, m_ConditionConstantCount, "m_ConditionConstantArray", transfer);
    }

    template<class TransferFunction>
    void SelectorStateConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_TransitionConstantArray, m_TransitionConstantCount, "m_TransitionConstantArray", transfer);
        transfer.Transfer(m_FullPathID, "m_FullPathID");
        transfer.Transfer(m_IsEntry, "m_IsEntry");
        transfer.Align();
    }

    template<class TransferFunction>
    void LeafInfoConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_IDArray, m_IDCount, "m_IDArray", transfer);
        transfer.Transfer(m_IndexOffset, "m_IndexOffset");
    }

    // The table of leaf infos while an old state is converted; it lives in
    // the transfer's allocator (offset pointers reach only within it).
    struct LeafInfoTable
    {
        uint32_t m_Count = 0;
        OffsetPtr<LeafInfoConstant> m_Array;
    };

    // Turns the clip identifiers of every leaf of state into clip indices
    // through the leaf infos: each entry in order, each element l of its
    // list compared with the identifier as read, so the last match wins
    // and an identifier no entry lists stays as it is.
    void RemapLeafClipIDs(StateConstant& state, const LeafInfoTable& table);

    template<class TransferFunction>
    void ConvertLeafInfo(StateConstant& state, TransferFunction& transfer)
    {
        memory::Allocator* allocator = transfer.GetAllocator();
        LeafInfoTable* table = allocator != nullptr ? allocator->template Construct<LeafInfoTable>(4) : nullptr;
        if (table == nullptr)
            return;
        TransferOffsetPtr(table->m_Array, table->m_Count, "m_LeafInfoArray", transfer);
        RemapLeafClipIDs(state, *table);
    }

    template<class TransferFunction>
    void StateConstant::Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        TransferOffsetPtr(m_TransitionConstantArray, m_TransitionConstantCount, "m_TransitionConstantArray", transfer);
        TransferOffsetPtr(m_BlendTreeConstantIndexArray, m_BlendTreeConstantIndexCount, "m_BlendTreeConstantIndexArray", transfer);
        TransferOffsetPtr(m_BlendTreeConstantArray, m_BlendTreeConstantCount, "m_BlendTreeConstantArray", transfer);
        transfer.Transfer(m_NameID, "m_NameID");
        transfer.Transfer(m_PathID, "m_PathID");
        transfer.Transfer(m_FullPathID, "m_FullPathID");
        transfer.Transfer(m_TagID, "m_TagID");
        transfer.Transfer(m_SpeedParamID, "m_SpeedParamID");
        transfer.Transfer(m_MirrorParamID, "m_MirrorParamID");
        transfer.Transfer(m_CycleOffsetParamID, "m_CycleOffsetParamID");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_CycleOffset, "m_CycleOffset");
        // Version 1 had no cycle offset of its own.
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(1))
            m_CycleOffset = 0.0F;
        transfer.Transfer(m_IKOnFeet, "m_IKOnFeet");
        transfer.Transfer(m_WriteDefaultValues, "m_WriteDefaultValues");
        transfer.Transfer(m_Loop, "m_Loop");
        transfer.Transfer(m_Mirror, "m_Mirror");
        transfer.Align();
        if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(2))
            ConvertLeafInfo(*this, transfer);
    }

    template<class TransferFunction>
    void StateMachineConstant::Transfer(TransferFunction& transfer)
    {
        TransferOffsetPtr(m_StateConstantArray, m_StateConstantCount, "m_StateConstantArray", transfer);
        TransferOffsetPtr(m_AnyStateTransitionConstantArray, m_AnyStateTransitionConstantCount, "m_AnyStateTransitionConstantArray", transfer);
        TransferOffsetPtr(m_SelectorStateConstantArray, m_SelectorStateConstantCount, "m_SelectorStateConstantArray", transfer);
        transfer.Transfer(m_DefaultState, "m_DefaultState");
        transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
    }

    template<class TransferFunction>
    void StateMachineMemory::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_MotionSetCount, "m_MotionSetCount");
        TransferOffsetPtrSharingCount(m_MotionSetAutoWeightArray, m_MotionSetCount, "m_MotionSetAutoWeightArray", transfer);
        transfer.Transfer(m_CurrentStateIndex, "m_CurrentStateIndex");
        transfer.Transfer(m_NextStateIndex, "m_NextStateIndex");
        transfer.Transfer(m_ExitStateIndex, "m_ExitStateIndex");
        transfer.Transfer(m_TransitionIndex, "m_TransitionIndex");
        transfer.Transfer(m_TransitionSourceStateIndex, "m_TransitionSourceStateIndex");
        transfer.Transfer(m_TransitionType, "m_TransitionType");
        transfer.Transfer(m_CurrentStatePreviousTime, "m_CurrentStatePreviousTime");
        transfer.Transfer(m_NextStatePreviousTime, "m_NextStatePreviousTime");
        transfer.Transfer(m_CurrentStateDuration, "m_CurrentStateDuration");
        transfer.Transfer(m_NextStateDuration, "m_NextStateDuration");
        transfer.Transfer(m_NextStateBaseDuration, "m_NextStateBaseDuration");
        transfer.Transfer(m_ExitStateDuration, "m_ExitStateDuration");
        transfer.Transfer(m_CurrentStateSpeedModifier, "m_CurrentStateSpeedModifier");
        transfer.Transfer(m_NextStateSpeedModifier, "m_NextStateSpeedModifier");
        transfer.Transfer(m_ExitStateSpeedModifier, "m_ExitStateSpeedModifier");
        transfer.Transfer(m_TransitionStartTime, "m_TransitionStartTime");
        transfer.Transfer(m_TransitionTime, "m_TransitionTime");
        transfer.Transfer(m_TransitionDuration, "m_TransitionDuration");
        transfer.Transfer(m_TransitionOffset, "m_TransitionOffset");
        transfer.Transfer(m_InInterruptedTransition, "m_InInterruptedTransition");
        transfer.Transfer(m_InTransition, "m_InTransition");
        transfer.Transfer(m_InDynamicTransition, "m_InDynamicTransition");
        transfer.Transfer(m_ActiveGotoState, "m_ActiveGotoState");
        transfer.Transfer(m_FixedTransition, "m_FixedTransition");
        transfer.Transfer(m_CleanAfterTransition, "m_CleanAfterTransition");
        transfer.Transfer(m_ResetPlayableGraph, "m_ResetPlayableGraph");
        transfer.Align();
    }
}
}

#define KORVI_STATE_MACHINE_TRAITS(T, minimum)                                 \
    template<>                                                               \
    struct SerializeTraits<T> : SerializeTraits<T, int>                      \
    {                                                                        \
        enum { kIsBasicType = 0, kIsContainer = 0, kMinimumByteSize = minimum }; \
        static bool MightContainPPtr() { return false; }                     \
    };
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::ConditionConstant, 16)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::TransitionConstant, 40)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::SelectorTransitionConstant, 8)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::SelectorStateConstant, 12)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::StateConstant, 60)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::StateMachineConstant, 20)
KORVI_STATE_MACHINE_TRAITS(anivora::statemachine::StateMachineMemory, 88)
#undef KORVI_STATE_MACHINE_TRAITS
