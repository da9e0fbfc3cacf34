#pragma once
// Runs one animator controller inside the animation playable tree. It owns
// the controller's per-instance data of the animation core (input, memory,
// workspace), builds the node tree the core's state machines drive (a
// layer mixer over one state-machine mixer per layer, each over a
// current-state and a next-state mixer of clip and pose playables), updates
// the state machines and the layer weights each frame, copies curve-driven
// parameters back, instantiates the controller's state machine behaviours,
// and answers the script-facing parameter, layer and state queries.
//
// The tree is built only when the controller, its runtime data or the
// override controller changes; the state machines then only re-target
// clips, times and port weights, so a frame creates and destroys no node.
// Nodes are made in this playable's core allocator. Main thread, except
// evaluation (the owner's animation job).
#include <cstdint>
#include <vector>
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/Animation/Director/StateMachineBehaviourPlayer.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/anivora/animation/Controller.h"

class AnimationMixerPlayable;
class AnimationLayerMixerPlayable;
class AnimationPosePlayable;
class DozuZerorarod;

// Result bits of the parameter operations, combined.
enum GetSetValueResult
{
    kGetSetSuccess = 1,
    kParameterMismatchFailure = 2,
    kParameterDoesNotExist = 4,
    kAnimatorNotInitialized = 8,
    kParameterIsControlledByCurve = 16
};

class AnimatorControllerPlayable : public AnimationPlayable, public IStateMachineBehaviourSender
{
public:
    struct Memory
    {
        virtual ~Memory() {}
        anivora::animation::ControllerConstant* constant = nullptr;
        anivora::animation::ControllerInput* input = nullptr;
        anivora::animation::ControllerMemory* memory = nullptr;
        anivora::animation::ControllerWorkspace* workspace = nullptr;
        uint32_t memoryBlockSize = 0;  // 0: built normally, else one copied block
    };

    AnimatorControllerPlayable();
    ~AnimatorControllerPlayable() override;

    ScriptingClassPtr GetType() const override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    const char* GetPlayableClassName() const override { return "AnimatorControllerPlayable"; }
    bool IsMultithreadable() const override { return m_Multithreadable; }
    Object* GetAsset() const override;

    void SetAnimatorController(RuntimeAnimatorController* controller);
    RuntimeAnimatorController* GetAnimatorController() const { return m_Controller; }
    void SetOverrideController(RuntimeAnimatorController* overrideController);
    void RebuildMemory();
    void ClearMemory();
    void ClearPlayable();
    void SyncControllerConstant();
    void GenerateGraph();
    void SetPlayState(PlayState state) override;
    void PrepareFrame(const FrameData& frame, Playable* parent) override;
    void PrepareFrame(const FrameData& frame, Playable* parent, bool force);
    void UpdateGraph(float deltaTime);
    void ClearFirstEvaluationFlag();
    void PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState* nodeState) override;
    // Skips the walk while no clip of the graph has events (looked for again
    // whenever the allocation epoch moves: clips bound, edited or given events).
    void PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events) override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;
    void DeallocateResources() override;
    void Destroy(anivora::memory::Allocator& allocator) override;
    using AnimationPlayable::Destroy;

    void SetupStateMachineBehaviours(Object* owner) override;
    void CleanupStateMachineBehaviours() override;
    DozuZerorarod* GetBehaviour(ScriptingClassPtr klass) const;
    StateMachineBehaviourVector GetBehaviours(ScriptingClassPtr klass) const;
    void CollectAnimatorControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables) override;
    void AddObjectUser(void* userList) override;
    void GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips) override;
    void ClearBindings() override;

    // Recorder support: play back a recorded memory, or turn the live one into one block.
    void SetRecorderData(const anivora::animation::ControllerMemory& memory, anivora::memory::Allocator& allocator);
    void PrepareForPlayback(anivora::memory::Allocator& allocator);

    // IStateMachineBehaviourSender.
    bool IsInitialized() const override { return m_Memory.memory != nullptr; }
    bool HasStateMachineBehaviour() const override { return !m_Behaviours.empty(); }
    const StateMachineBehaviourVector& GetStateMachineBehaviours() const override { return m_Behaviours; }
    const StateMachineBehaviourVectorDescription* GetStateMachineBehaviourVectorDescription() const override;
    uint32_t GetStateMachineBehaviourGeneration() const override { return m_BehaviourGeneration; }

    StateMachineBehaviourPlayer& GetBehaviourPlayer() { return m_Player; }
    const Memory& GetMemory() const { return m_Memory; }
    // The table entry of the layer; no range check (callers validate the layer).
    AnimationMixerPlayable* GetStateMachineMixer(int layer) const;
    AnimationLayerMixerPlayable* GetLayerMixer() const;

    // Parameters (ids are hashed names).
    int GetFloat(int id, float& out) const;
    int GetInteger(int id, int& out) const;
    int GetBool(int id, bool& out) const;
    int SetFloat(int id, float value);
    int SetInteger(int id, int value);
    int SetBool(int id, bool value);
    int SetTrigger(int id) { return SetBool(id, true); }
    int ResetTrigger(int id) { return SetBool(id, false); }
    bool HasParameter(int id) const;
    int ParameterControlledByCurve(int id) const;
    void ValidateParameterString(int result, const char* name) const;
    void ValidateParameterID(int result, int id) const;
    std::vector<AnimatorControllerParameter> GetParameters() const;
    KorviStr ResolveHash(int id) const;

    // Layers.
    int GetLayerCount() const;
    bool ValidateLayerIndex(int index) const;
    KorviStr GetLayerName(int index) const;
    int GetLayerIndex(const char* name) const;
    float GetLayerWeight(int index) const;
    void SetLayerWeight(int index, float weight);
    bool IsInTransition(int index) const;

    // States.
    bool HasState(int layer, int id) const;
    bool GetAnimatorStateInfo(int layer, int which, AnimatorStateInfo& out) const;
    // which (0 current, 1 next, 2 exit) names the memory fields the times come
    // from when the caller knows the state's role: a state going to itself is
    // current and next at once. -1 finds them by the index.
    bool GetAnimatorStateInfoFromStateIndex(int layer, uint32_t stateIndex, AnimatorStateInfo& out, int which = -1) const;
    KorviStr GetAnimatorStateName(int layer, bool current) const;
    bool GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& out) const;
    bool GetAnimatorClipInfo(int layer, bool current, dynamic_array<AnimatorClipInfo>& clips) const;
    // Whether the next allocation walk with constant would find nothing to
    // do and be skipped; forgetting the last walk makes the next visit every node.
    bool AllocationWalkHoldsFor(const AnimationPlayableEvaluationConstant& constant) const { return AllocationWalkIsCurrent(constant); }
    void ForgetAllocationWalk() { m_Walked = false; }
    // Tests: the next pre-processing walks the whole graph; how many frames
    // walked only the pose playables of a list that still held.
    void ForgetPreProcessList() { m_PreProcessListHeld = false; }
    uint32_t GetShortPreProcessCount() const { return m_ShortPreProcessCount; }
    // Tests: the next frame hands the state machines their mixers and value
    // layout again; how many frames found them handed already.
    void ForgetGraphWiring() { m_GraphWired = false; }
    uint32_t GetKeptWiringCount() const { return m_KeptWiringCount; }
    // Tests: every state machine scans its transitions on the next frame;
    // how many frames a machine skipped its scan in a state known quiet.
    void ForgetQuietStates()
    {
        if (m_Memory.workspace != nullptr)
            anivora::animation::ForgetQuietStates(*m_Memory.workspace);
    }
    uint32_t GetSkippedTransitionScans(uint32_t stateMachine) const
    {
        const anivora::animation::ControllerWorkspace* workspace = m_Memory.workspace;
        return workspace != nullptr && stateMachine < workspace->m_StateMachineCount
                   ? workspace->m_StateMachineWorkspace[stateMachine]->m_SkippedScanCount
                   : 0;
    }
    bool ValidateGoToState(int& layer, int& state) const;
    void GotoState(int layer, int state, float normalizedTime, float transitionDuration, float transitionTime);
    void GotoStateInFixedTime(int layer, int state, float fixedTime, float transitionDuration, float transitionTime);

protected:
    // The graph is this playable's own (locked for scripts): its walks are remembered.
    bool AllocationWalkIsCurrent(const AnimationPlayableEvaluationConstant& constant) const override;
    void NoteAllocationWalked(const AnimationPlayableEvaluationConstant& constant) override;

private:
    struct MixerTableEntry
    {
        anivora::statemachine::AnimationGraphNode** mixers = nullptr;
        uint32_t count = 0;
    };
    class OverrideList;

    int FindParameter(int id, uint32_t& type, uint32_t& index) const;
    int FindParameterSlot(int id, bool (*accepts)(uint32_t), bool forWrite, uint32_t& slot) const;
    bool IsCurveDriven(uint32_t layoutIndex) const;
    const anivora::statemachine::StateMachineConstant* LayerMachine(int layer) const;
    anivora::statemachine::StateMachineMemory* LayerMachineMemory(int layer) const;
    int ControllerInstanceID() const;
    void ReleaseControllerMemory();

    RuntimeAnimatorController* m_Controller = nullptr;
    Memory m_Memory;
    StateMachineBehaviourVector m_Behaviours{kMemDynamicArray};
    StateMachineBehaviourPlayer m_Player;
    MixerTableEntry* m_MixerTable = nullptr;
    uint32_t m_MixerTableCount = 0;
    bool m_Multithreadable = true;
    uint32_t m_BehaviourGeneration = 0;
    OverrideList* m_Overrides = nullptr;
    // Where a block-copied controller memory came from (it goes back there).
    anivora::memory::Allocator* m_BlockAllocator = nullptr;
    // The layer mixer GenerateGraph made (compared, never read through, until
    // found again at input 0).
    AnimationLayerMixerPlayable* m_LayerMixer = nullptr;
    // The last whole allocation walk: the epoch it ended at and its constant.
    bool m_Walked = false;
    uint32_t m_WalkedEpoch = 0;
    AnimationPlayableEvaluationConstant m_WalkedConstant;
    // What pre-processing does once every node's rebuild flag is clear: the
    // layers with an input and, in walk order, each pose playable below them
    // with its layer (a pose may capture that layer's previous result). Made
    // after a whole walk over a graph of only mixers, clips and poses, held
    // while the connection epoch stays: it moves on every connection made
    // (the only thing that raises a rebuild flag), every port emptied and
    // every playable destroyed.
    struct PreProcessPose
    {
        AnimationPosePlayable* pose;
        int layer;
    };
    bool BuildPreProcessList(AnimationLayerMixerPlayable& layers);
    bool AppendPreProcessNodes(AnimationPlayable& node, int layer, int depth);
    bool m_PreProcessListHeld = false;
    uint32_t m_PreProcessConnectionEpoch = 0;
    AnimationLayerMixerPlayable* m_PreProcessLayerMixer = nullptr;
    dynamic_array<int> m_PreProcessLayers{kMemAnimation};
    dynamic_array<PreProcessPose> m_PreProcessPoses{kMemAnimation};
    uint32_t m_ShortPreProcessCount = 0;
    // The state machines' workspaces and outputs hold what the mixer table
    // and the constant gave them: true from the frame that handed it over
    // until the table is made again or a connection changes.
    bool m_GraphWired = false;
    uint32_t m_WiredConnectionEpoch = 0;
    uint32_t m_KeptWiringCount = 0;
    // Whether some clip of the graph has events, as found at an epoch.
    bool m_EventsKnown = false;
    bool m_GraphHasEvents = false;
    uint32_t m_EventsEpoch = 0;
};
