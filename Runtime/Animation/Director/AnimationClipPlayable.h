#pragma once
// The leaf of the animation playable tree: samples one AnimationClip at its
// local time into the output node state, with root motion and, for
// humanoids, the muscle pose. A controller's state machines drive it
// through the graph-node interface of the core (they write its fields:
// times, speed, message, state hashes); a free-standing one advances its
// own time in PrepareFrame.
//
// The clip memory and the evaluation's scratch are made on the node's core
// allocator when the evaluation constant's binding table lists the clip,
// so that a frame allocates nothing. They are carved from one block the
// node keeps when its clip changes: a state machine rebinding the node at
// every transition then reuses it. A node told to reserve sizes that block
// for the largest clip of the table on its first allocation, so that no
// later binding allocates.
#include <cstdint>
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/StateMachine.h"

class AnimationClipPlayable : public AnimationPlayable, public anivora::statemachine::AnimationGraphNode
{
public:
    struct Memory
    {
        virtual ~Memory() {}
        const anivora::animation::ClipMuscleConstant* runtimeData = nullptr;
        const anivora::animation::ClipBindings* bindings = nullptr;
        anivora::animation::ClipMemory* clipMemory = nullptr;
        // Scratch of one evaluation, made with the clip memory so that frames allocate nothing.
        anivora::animation::ClipOutput* clipOutput = nullptr;
        anivora::ValueArray* deltas[3] = {nullptr, nullptr, nullptr};  // start, stop, reference
        const anivora::ValueArrayConstant* deltasLayout = nullptr;
        // The deltas depend only on the clip, its bindings and the values it
        // wrote: what they were last filled for (none: fill them again).
        anivora::ValueArrayMask* deltasMask = nullptr;
        const anivora::animation::ClipMuscleConstant* deltasFor = nullptr;
        const anivora::animation::ClipBindings* deltasBindings = nullptr;
        uint32_t deltasEpoch = 0;  // an edited clip moves the allocation epoch on
        // The last frame's root-motion sample, which is usually this frame's previous one.
        anivora::animation::KeptMotionSample keptMotion;
        uint32_t keptMotionEpoch = 0;
        // Where the clip memory and output are carved from; kept across clip changes.
        void* block = nullptr;
        size_t blockSize = 0;
        // The binding table the block was sized for.
        const anivora::animation::AnimationSetClip* reservedFor = nullptr;
        uint32_t reservedCount = 0;
    };

    AnimationClipPlayable();
    ~AnimationClipPlayable() override;

    ScriptingClassPtr GetType() const override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    const char* GetPlayableClassName() const override { return "AnimationClipPlayable"; }

    void SetClip(AnimationClip* clip);
    AnimationClip* GetClip() const { return m_Clip; }
    // For a node whose owner binds many clips in turn (a controller's graph):
    // its first allocation makes room for any clip of the binding table (and
    // the loop and additive deltas when some clip or the layer needs them).
    void ReserveForAnyClip(bool additive)
    {
        NoteAllocationInputsChanged();
        m_ReserveForAnyClip = true;
        m_ReserveDeltas = additive;
    }
    // The duration follows the clip: this only warns.
    void SetDuration(double duration) override;
    void SetTime(double time) override;
    // The time set on a graph above reaches this clip as if set on it.
    bool ApplyTime(double time) override;
    double GetTime() const override;
    void SetStateMachineMessage(int message) override { m_Fields.m_Message = static_cast<uint32_t>(message); }
    int GetStateMachineMessage() const { return static_cast<int>(m_Fields.m_Message); }
    Object* GetAsset() const override;
    void ClearBindings() override { DeallocateResources(); }

    void AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant) override;
    void DeallocateResources() override;
    void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                          AnimationPlayableEvaluationOutput& output) override;
    void PrepareFrame(const FrameData& frame, Playable* parent) override;
    void PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events) override;
    bool HasAnimationEvents() const override;
    void GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips) override;

    // The state that plays the clip, from what its state machine wrote.
    AnimatorStateInfo GetStateInfo() const;

    float GetSpeed() const { return m_Fields.m_StateSpeed; }
    void SetSpeed(float speed) { m_Fields.m_StateSpeed = speed; }
    float GetTimeScale() const { return m_Fields.m_TimeScale; }
    void SetTimeScale(float scale) { m_Fields.m_TimeScale = scale; }
    float GetCycleOffset() const { return m_Fields.m_CycleOffset; }
    void SetCycleOffset(float offset) { m_Fields.m_CycleOffset = offset; }
    bool GetMirror() const { return m_Fields.m_Mirror; }
    void SetMirror(bool mirror) { m_Fields.m_Mirror = mirror; }
    bool GetWriteDefaultValues() const { return m_Fields.m_WriteDefaultValues; }
    void SetWriteDefaultValues(bool write) { m_Fields.m_WriteDefaultValues = write; }
    bool GetApplyFootIK() const { return m_ApplyFootIK; }
    void SetApplyFootIK(bool apply) { m_ApplyFootIK = apply; }
    bool GetRemoveStartOffset() const { return m_RemoveStartOffset; }
    void SetRemoveStartOffset(bool remove) { m_RemoveStartOffset = remove; }
    int GetEnterState() const { return m_EnterState; }
    float GetPreviousTime() const { return m_Fields.m_PreviousTime; }
    const Memory& GetMemory() const { return m_Memory; }

    anivora::statemachine::AnimationGraphNode* GetGraphNode() override { return this; }
    // The graph-node side, for the core's state machines.
    anivora::statemachine::ClipPlayableFields* GetClipFields() override;
    void SetClip(const anivora::animation::ClipSource* clip) override;
    bool HasAnimationClip() const override;
    float GetAverageDuration() const override;

private:
    void FreeMemory();
    // The clip's memory and output out of the kept block; false leaves none.
    void BindClipMemory(const anivora::animation::AnimationSetClip& entry, const anivora::animation::ClipMuscleConstant& runtime,
                        const AnimationPlayableEvaluationConstant& constant);
    void UnbindClipMemory();
    void Reserve(const AnimationPlayableEvaluationConstant& constant);
    bool EnsureBlock(size_t size);
    void EnsureDeltas(const anivora::ValueArrayConstant* layout);
    void MakeDeltas(const anivora::ValueArrayConstant* layout);
    void DestroyDeltas();
    // The start, stop and reference deltas of clip for the values mask marks,
    // filled again only when one of those changed.
    void FillDeltas(const anivora::animation::ClipMuscleConstant& clip, const anivora::ValueArrayMask& mask);

    Memory m_Memory;
    // Time, previous time, speed, cycle offset, mirror, write-defaults,
    // message, the layer's state-machine memory and the state hashes: one
    // record, so that the state machine writes them in place.
    anivora::statemachine::ClipPlayableFields m_Fields;
    int m_EnterState = 0;  // 0 before time first moves, 1 in that frame, 2 after
    bool m_DrivenByStateMachine = false;
    AnimationClip* m_Clip = nullptr;
    bool m_ApplyFootIK = true;
    bool m_RemoveStartOffset = false;
    uint32_t m_LastFrameId = UINT32_MAX;  // no frame has this id
    bool m_ReserveForAnyClip = false;
    bool m_ReserveDeltas = false;
};

// Root motion of a generic avatar: the root-motion skeleton read from values,
// its node 0 moved to motion, the last node's local transform recomputed,
// node 0 reset, written back.
void AdjustPoseForMotion(const anivora::animation::AvatarConstant& avatar, const anivora::animation::SkeletonTQSMap* map,
                         const math::trsX& motion, anivora::ValueArray& values, anivora::skeleton::SkeletonPose& pose,
                         anivora::skeleton::SkeletonPose& globalPose);
// values by the motion's delta; start and stop by its start and stop when loop blending.
void ComputeRootMotion(const anivora::animation::AvatarConstant& avatar, const anivora::animation::SkeletonTQSMap* map,
                       const anivora::animation::MotionOutput& motion, anivora::ValueArray& values, anivora::ValueArray* start,
                       anivora::ValueArray* stop, anivora::skeleton::SkeletonPose& pose, anivora::skeleton::SkeletonPose& globalPose,
                       bool loopBlend);
