/*
 * Plays a single animation clip as a node of the animation graph. AnimationPlayableAllocate finds
 * the clip in the evaluation constant's bindings and carves its sampling memory and output from
 * one reusable block. PrepareFrame or SetTime then moves the time pair in m_Fields,
 * ProcessAnimation samples the clip into the node's values, mask, motion and human pose, and
 * PrepareAnimationEvents reports the span between the two times. Until a clip has been bound,
 * ProcessAnimation produces only defaults and cleared motion. The free functions at the end take
 * root motion out of a generic avatar's bone chain, for the sampled values and for the loop's
 * start and stop values alike.
 */
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"

using namespace anivora;
using namespace anivora::animation;

AnimationClipPlayable::AnimationClipPlayable()
{
    m_Fields.m_WriteDefaultValues = true;
    m_Fields.m_Message = statemachine::kStateMachineMessageNone;
    SetPermissionFlags(1);
}

AnimationClipPlayable::~AnimationClipPlayable() { FreeMemory(); }

void AnimationClipPlayable::FreeMemory()
{
    // The clip memory and output live in the block.
    m_CoreAllocator.Deallocate(m_Memory.block);
    // The arrays have to go before m_Memory is reset, because the reset drops the only pointers to
    // them.
    DestroyDeltas();
    m_Memory = Memory();
}

// Clearing deltasFor makes the next FillDeltas sample again. deltasLayout may stay behind, because
// EnsureDeltas looks at deltas[0] before it compares layouts.
void AnimationClipPlayable::DestroyDeltas()
{
    for (ValueArray*& values : m_Memory.deltas)
    {
        DestroyValueArray(values, m_CoreAllocator);
        values = nullptr;
    }
    DestroyValueArrayMask(m_Memory.deltasMask, m_CoreAllocator);
    m_Memory.deltasMask = nullptr;
    m_Memory.deltasFor = nullptr;
}

// Creates three arrays whose order matters to ProcessAnimation: 0 holds the start values, 1 the
// stop values and 2 the reference values. Existing arrays are destroyed first, so pointers taken
// from m_Memory.deltas before this call are no longer valid.
void AnimationClipPlayable::MakeDeltas(const ValueArrayConstant* layout)
{
    DestroyDeltas();
    for (ValueArray*& values : m_Memory.deltas)
        values = CreateValueArray(layout, m_CoreAllocator);
    m_Memory.deltasMask = CreateValueArrayMask(layout, m_CoreAllocator);
    m_Memory.deltasLayout = layout;
}

// Samples the start, stop and reference values only when something they depend on has changed: the
// clip, its bindings, the allocation epoch or the bits of the mask. Code that alters the arrays
// elsewhere must set deltasFor to null, or the altered values are reused as if freshly sampled.
void AnimationClipPlayable::FillDeltas(const ClipMuscleConstant& clip, const ValueArrayMask& mask)
{
    ValueArrayMask* filled = m_Memory.deltasMask;
    const uint32_t epoch = GetAllocationEpoch();
    if (filled != nullptr && m_Memory.deltasFor == &clip && m_Memory.deltasBindings == m_Memory.bindings && m_Memory.deltasEpoch == epoch &&
        SameValueBits(*filled, mask))
        return;
    DeltasFromClip(clip, *m_Memory.bindings, mask, *m_Memory.deltas[0], *m_Memory.deltas[1], *m_Memory.deltas[2]);
    // Without a mask of our own there is nothing to compare with next time, so the values are
    // sampled on every call.
    if (filled == nullptr)
        return;
    // Keeps a copy and not a pointer, since the caller's mask can hold other bits by the next
    // frame.
    CopyValueMask(filled, &mask);
    m_Memory.deltasFor = &clip;
    m_Memory.deltasBindings = m_Memory.bindings;
    m_Memory.deltasEpoch = epoch;
}

// The block only grows, and its contents are not carried over. With a 4096-byte block, a request
// for 3000 returns at once, while one for 5000 frees the block and allocates a new one. When that
// allocation fails the old block is already gone, so blockSize becomes 0 and the answer is false.
bool AnimationClipPlayable::EnsureBlock(size_t size)
{
    if (size <= m_Memory.blockSize)
        return true;
    // Only while no clip is carved from the old block.
    m_CoreAllocator.Deallocate(m_Memory.block);
    m_Memory.block = size != 0 ? m_CoreAllocator.Allocate(size, 16) : nullptr;
    m_Memory.blockSize = m_Memory.block != nullptr ? size : 0;
    return m_Memory.block != nullptr;
}

// Layouts are compared by address, so an equal layout at another address still leads to new
// arrays.
void AnimationClipPlayable::EnsureDeltas(const ValueArrayConstant* layout)
{
    if (m_Memory.deltas[0] != nullptr && m_Memory.deltasLayout == layout)
        return;
    MakeDeltas(layout);
}

// Forgets the bound clip but keeps the block and the deltas, so that the next clip can reuse them.
// Clearing m_Allocated is what lets AnimationPlayableAllocate bind again.
void AnimationClipPlayable::UnbindClipMemory()
{
    m_Memory.runtimeData = nullptr;
    m_Memory.bindings = nullptr;
    m_Memory.clipMemory = nullptr;
    m_Memory.clipOutput = nullptr;
    m_Allocated = false;
}

// Sizes the block ahead of time for whichever clip of the set needs most, so that a later change
// of clip within the set fits without a new allocation. The work is skipped while the bindings'
// address and count are the same as at the last call.
void AnimationClipPlayable::Reserve(const AnimationPlayableEvaluationConstant& constant)
{
    if (constant.m_ClipBindings == nullptr ||
        (constant.m_ClipBindings == m_Memory.reservedFor && constant.m_ClipBindingCount == m_Memory.reservedCount))
        return;
    size_t largest = 0;
    bool loopBlend = false;
    for (uint32_t i = 0; i < constant.m_ClipBindingCount; i++)
    {
        const ClipSource* source = constant.m_ClipBindings[i].m_Clip;
        const ClipMuscleConstant* runtime = source != nullptr ? source->GetRuntimeAsset() : nullptr;
        const Clip* clip = runtime != nullptr ? runtime->m_Clip.Get() : nullptr;
        if (clip == nullptr)
            continue;
        // The maximum is enough, not the sum, because one clip at a time is carved from the block.
        // Needs of 2000, 6000 and 3500 bytes reserve 6000.
        largest = std::max(largest, ClipMemoryAndOutputSize(*clip));
        // Start and stop values are needed for clips that both loop and blend the loop; a single
        // such clip in the set is reason enough to make the arrays now.
        loopBlend = loopBlend || (runtime->m_LoopTime && runtime->m_LoopBlend);
    }
    if (largest > m_Memory.blockSize)
    {
        // A clip carved from the old block is carved again from the new one.
        UnbindClipMemory();
        EnsureBlock(largest);
    }
    if ((loopBlend || m_ReserveDeltas) && constant.m_ValueLayout != nullptr)
        EnsureDeltas(constant.m_ValueLayout);
    m_Memory.reservedFor = constant.m_ClipBindings;
    m_Memory.reservedCount = constant.m_ClipBindingCount;
}

// Points the node at a clip's bindings and carves its memory from the block. Expects that nothing
// is carved at the moment, since EnsureBlock may free the block. If the clip has no curve data or
// the block can't be had, clipMemory stays null and ProcessAnimation falls back to defaults.
void AnimationClipPlayable::BindClipMemory(const AnimationSetClip& entry, const ClipMuscleConstant& runtime,
                                           const AnimationPlayableEvaluationConstant& constant)
{
    const Clip* clip = runtime.m_Clip.Get();
    m_Memory.bindings = &entry.m_Bindings;
    m_Memory.runtimeData = &runtime;
    // The deltas of the clip bound before start over as new ones would.
    if (m_Memory.deltas[0] != nullptr && m_Memory.deltasLayout != constant.m_ValueLayout)
        DestroyDeltas();
    if (runtime.m_LoopTime && runtime.m_LoopBlend && constant.m_ValueLayout != nullptr)
        EnsureDeltas(constant.m_ValueLayout);
    for (ValueArray* values : m_Memory.deltas)
        if (values != nullptr)
            ResetValueArray(*values);
    // The arrays were just reset, so the remembered key must go too; otherwise FillDeltas could
    // take the reset values for sampled ones. The kept motion belongs to the earlier binding and
    // is dropped for the same reason.
    m_Memory.deltasFor = nullptr;
    m_Memory.keptMotion.clip = nullptr;
    if (clip == nullptr || !EnsureBlock(ClipMemoryAndOutputSize(*clip)))
        return;
    // The count is either the number of curves the binding uses or all curves of the clip, as the
    // evaluation constant asks.
    const int32_t count = constant.m_UseBoundCurveCount ? static_cast<int32_t>(entry.m_UsedCurveCount) : static_cast<int32_t>(GetClipCurveCount(*clip));
    memory::InPlaceAllocator carve(m_Memory.block, m_Memory.blockSize);
    m_Memory.clipMemory = CreateClipMemory(clip, count, carve);
    m_Memory.clipOutput = m_Memory.clipMemory != nullptr ? CreateClipOutput(clip, carve) : nullptr;
    // Memory and output are kept both or neither, so a test of clipMemory also answers for the
    // output.
    if (m_Memory.clipOutput == nullptr)
        m_Memory.clipMemory = nullptr;
}

ScriptingClassPtr AnimationClipPlayable::GetType() const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    return classes != nullptr ? classes->animationClipPlayable : nullptr;
}

bool AnimationClipPlayable::DerivesFrom(ScriptingClassPtr klass) const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (klass != nullptr && classes != nullptr && klass == classes->animationClipPlayable)
        return true;
    return AnimationPlayable::DerivesFrom(klass);
}

// The duration is taken from the clip on every call, even when the clip is the same, but only a
// different clip is noted as a changed allocation input. The base class is named explicitly
// because this class's own SetDuration ignores its value and warns.
void AnimationClipPlayable::SetClip(AnimationClip* clip)
{
    if (clip != m_Clip)
        NoteAllocationInputsChanged();
    m_Clip = clip;
    Playable::SetDuration(clip != nullptr ? clip->GetLength() : 0.0);
}

void AnimationClipPlayable::SetDuration(double)
{
    WarningString("Cannot set duration on AnimationClipPlayable, the duration is inherited from its AnimationClip");
}

// The old time becomes the previous one, so a jump counts as a played span for motion and events:
// from 0.5, SetTime(2.0) leaves 0.5 and 2.0. A second call with the same value closes the span to
// zero. The time is narrowed to float.
void AnimationClipPlayable::SetTime(double time)
{
    m_Fields.m_PreviousTime = m_Fields.m_Time;
    m_Fields.m_Time = static_cast<float>(time);
}

bool AnimationClipPlayable::ApplyTime(double time)
{
    SetTime(time);
    return true;
}

double AnimationClipPlayable::GetTime() const { return static_cast<double>(m_Fields.m_Time); }

Object* AnimationClipPlayable::GetAsset() const { return m_Clip; }

// The call has a lasting effect: from here on PrepareAnimationEvents treats the node as entered
// even while m_EnterState is 0.
statemachine::ClipPlayableFields* AnimationClipPlayable::GetClipFields()
{
    // Only the state machine asks: its clips take their times from it.
    m_DrivenByStateMachine = true;
    return &m_Fields;
}

// A source that is not an AnimationClip casts to null and so clears the clip and sets the duration
// to 0.
void AnimationClipPlayable::SetClip(const ClipSource* clip)
{
    // The core hands back the clips of its animation set, which are ours.
    AnimationClip* object = clip != nullptr ? dynamic_cast<AnimationClip*>(const_cast<ClipSource*>(clip)) : nullptr;
    SetClip(object);
}

bool AnimationClipPlayable::HasAnimationClip() const { return m_Clip != nullptr && m_Clip->GetRuntimeAsset() != nullptr; }

// Measured on the runtime clip as stop minus start time; 0 while there is no clip or no runtime
// data for it.
float AnimationClipPlayable::GetAverageDuration() const
{
    const ClipMuscleConstant* clip = m_Clip != nullptr ? m_Clip->GetRuntimeAsset() : nullptr;
    return clip != nullptr ? clip->m_StopTime - clip->m_StartTime : 0.0F;
}

AnimatorStateInfo AnimationClipPlayable::GetStateInfo() const
{
    AnimatorStateInfo info;
    info.m_Name = static_cast<int32_t>(m_Fields.m_NameID);
    info.m_Path = static_cast<int32_t>(m_Fields.m_PathID);
    info.m_FullPath = static_cast<int32_t>(m_Fields.m_FullPathID);
    info.m_NormalizedTime = m_Fields.m_NormalizedTime;
    info.m_Length = m_Fields.m_EffectiveDuration;
    info.m_Speed = m_Fields.m_StateSpeed;
    info.m_SpeedMultiplier = m_Fields.m_SpeedModifier;
    info.m_Tag = static_cast<int32_t>(m_Fields.m_TagID);
    info.m_Loop = m_Fields.m_Loop ? 1 : 0;
    return info;
}

// Advances the time at most once per frame id, so a node reached by several paths in one frame
// does not run too fast. With a time scale of 2, a frame of 0.02 s moves the clip by 0.04 s.
void AnimationClipPlayable::PrepareFrame(const FrameData& frame, Playable* parent)
{
    Playable::PrepareFrame(frame, parent);
    if (GetPlayState() == kPlayStatePaused || frame.frameId == m_LastFrameId)
        return;
    m_LastFrameId = frame.frameId;
    const float delta = static_cast<float>(frame.currentTime.time - frame.previousTime.time);
    m_Fields.m_PreviousTime = m_Fields.m_Time;
    m_Fields.m_Time += delta * m_Fields.m_TimeScale;
    m_Fields.m_Message = statemachine::kStateMachineMessageNone;
    // m_EnterState goes from 0 to 1 on the first frame that has a time step and to 2 on the next
    // prepared frame, so the enter message lasts one frame. The step is tested before scaling, so
    // a clip with a time scale of 0 enters as well.
    if (m_EnterState == 1)
        m_EnterState = 2;
    else if (m_EnterState == 0 && delta != 0.0F)
    {
        m_Fields.m_Message = statemachine::kOnStateEnter;
        m_EnterState = 1;
    }
}

// Binds the clip when the runtime data differs from what is bound, and is cheap to call again
// otherwise. A clip that no binding names leaves runtimeData null; that differs from the clip's
// runtime data, so the next call searches again.
void AnimationClipPlayable::AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant)
{
    // Reserving comes first because it may unbind the current clip to replace the block; the code
    // below then binds it again in the same call.
    if (m_ReserveForAnyClip)
        Reserve(constant);
    const ClipMuscleConstant* runtime = m_Clip != nullptr ? m_Clip->GetRuntimeAsset() : nullptr;
    if (runtime != m_Memory.runtimeData || (m_Clip == nullptr && m_Memory.clipMemory != nullptr))
        UnbindClipMemory();
    if (!m_Allocated && runtime != nullptr)
    {
        const ClipSource* source = m_Clip;
        for (uint32_t i = 0; constant.m_ClipBindings != nullptr && i < constant.m_ClipBindingCount; i++)
        {
            const AnimationSetClip& entry = constant.m_ClipBindings[i];
            if (entry.m_Clip != source)
                continue;
            BindClipMemory(entry, *runtime, constant);
            break;
        }
    }
    m_Allocated = true;
}

void AnimationClipPlayable::DeallocateResources()
{
    // Also the kept block and deltas of a node whose clip is unbound.
    FreeMemory();
    AnimationPlayable::DeallocateResources();
}

void AnimationClipPlayable::GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips)
{
    if (m_Clip != nullptr)
        clips.push_back(PPtr<AnimationClip>(m_Clip));
    AnimationPlayable::GetAnimationClips(clips);
}

namespace
{
    const ValueArray* InputDefaults(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input)
    {
        return input.m_DefaultValuesOverride != nullptr ? input.m_DefaultValuesOverride : constant.m_DefaultValues;
    }

    void ResetGoals(human::HumanPose& pose)
    {
        for (human::HumanGoal& goal : pose.m_GoalArray)
            goal.m_X = math::trsIdentity();
    }
}

// The order of steps matters. Sampled values and mask come first, the deltas are filled from that
// mask, root motion then shifts values and deltas together, and the additive subtraction and the
// loop correction work on the shifted result.
void AnimationClipPlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                             AnimationPlayableEvaluationOutput& output)
{
    AnimationNodeState* node = output.m_NodeState;
    if (node == nullptr)
        return;
    // Foot IK can only be switched on here; a request already present in the output is kept.
    output.m_FootIK = output.m_FootIK || m_ApplyFootIK || m_Fields.m_IKOnFeet;
    const bool writeDefaults = m_Fields.m_WriteDefaultValues;
    const ClipMuscleConstant* clip = m_Memory.runtimeData;
    if (clip == nullptr || m_Memory.clipMemory == nullptr || m_Memory.bindings == nullptr || clip->m_Clip.IsNull())
    {
        const ValueArray* defaults = InputDefaults(constant, input);
        // Without a usable clip, a state that writes defaults marks no value as written. One that
        // does not write defaults marks all of them and copies the defaults in, the input's
        // override first.
        SetValueMask(node->m_ValuesMask, !writeDefaults);
        if (!writeDefaults && defaults != nullptr && node->m_Values != nullptr)
            ValueArrayCopy(defaults, node->m_Values);
        if ((constant.m_HasRootMotion || constant.m_IsHuman) && node->m_MotionOutput != nullptr)
            MotionOutputClear(node->m_MotionOutput);
        if (constant.m_IsHuman && node->m_HumanPose != nullptr)
            human::HumanPoseClear(*node->m_HumanPose);
        if (constant.m_IsHuman && node->m_HumanPoseBase != nullptr)
            human::HumanPoseClear(*node->m_HumanPoseBase);
        return;
    }

    memory::AnivoraAllocator scratch(kMemTempAlloc);
    const AvatarInput* avatarInput = input.m_AvatarInput;
    const float length = clip->m_StopTime - clip->m_StartTime;
    ClipMuscleInput muscle;
    // Times become fractions of the clip's length: a clip from 1 to 3 s at time 5 gives 2.5. A
    // clip of zero length gives 0, which avoids the division.
    muscle.m_Time = length != 0.0F ? m_Fields.m_Time / length : 0.0F;
    muscle.m_PreviousTime = length != 0.0F ? m_Fields.m_PreviousTime / length : 0.0F;
    muscle.m_TargetIndex = std::min(std::max(avatarInput != nullptr ? avatarInput->m_TargetIndex : 0, 0), 5);
    muscle.m_TargetTime = avatarInput != nullptr ? avatarInput->m_TargetTime : 1.0F;
    muscle.m_Speed = m_Fields.m_StateSpeed;
    muscle.m_Mirror = m_Fields.m_Mirror;
    muscle.m_CycleOffset = m_Fields.m_CycleOffset;

    float cycleNormalized = 0.0F;
    float cycle = 0.0F;
    ClipInput clipInput;
    clipInput.m_Time = ComputeClipTime(muscle.m_Time, clip->m_StartTime, clip->m_StopTime, clip->m_CycleOffset + m_Fields.m_CycleOffset,
                                       clip->m_LoopTime, m_Fields.m_StateSpeed, cycleNormalized, cycle, muscle.m_Time < 0.0F);

    MotionOutput* motion = node->m_MotionOutput;
    if (motion != nullptr && constant.m_IsHuman)
        EvaluateClipMusclePrevTime(*clip, muscle, *motion, *m_Memory.clipMemory);
    else if (motion != nullptr && constant.m_HasRootMotion)
    {
        // An edited clip moves the allocation epoch on: its curves may differ at the same time.
        const uint32_t epoch = GetAllocationEpoch();
        if (m_Memory.keptMotionEpoch != epoch)
        {
            m_Memory.keptMotion.clip = nullptr;
            m_Memory.keptMotionEpoch = epoch;
        }
        EvaluateClipRootMotionDeltaX(*clip, muscle, *motion, *m_Memory.clipMemory, &m_Memory.keptMotion);
    }

    const Clip* curves = clip->m_Clip.Get();
    ClipOutput* sampled = m_Memory.clipOutput;
    if (sampled == nullptr)
        return;
    EvaluateClip(curves, &clipInput, m_Memory.clipMemory, sampled);

    // The override counts only for a state that does not write defaults; with write defaults on,
    // the constant's values are passed even if an override is present.
    const ValueArray* defaults = !writeDefaults && input.m_DefaultValuesOverride != nullptr ? input.m_DefaultValuesOverride : constant.m_DefaultValues;
    if (defaults != nullptr && node->m_Values != nullptr && node->m_ValuesMask != nullptr)
        ValuesFromClip(*defaults, *clip, *sampled, *m_Memory.bindings, static_cast<int>(constant.m_IntegerTableStride), *node->m_Values,
                       *node->m_ValuesMask, !writeDefaults);

    const bool loopBlend = clip->m_LoopTime && clip->m_LoopBlend;
    const bool additive = input.m_Additive;
    if ((loopBlend || additive) && constant.m_ValueLayout != nullptr && node->m_ValuesMask != nullptr &&
        (m_Memory.deltas[0] == nullptr || m_Memory.deltasLayout != constant.m_ValueLayout))
    {
        // Made once (an additive input is known only here): later frames reuse them.
        MakeDeltas(constant.m_ValueLayout);
    }
    // The three pointers stay null unless loop blending or additive use needs them, so a frame
    // with neither can't pick up arrays left from an earlier one.
    ValueArray* start = loopBlend || additive ? m_Memory.deltas[0] : nullptr;
    ValueArray* stop = loopBlend || additive ? m_Memory.deltas[1] : nullptr;
    ValueArray* reference = loopBlend || additive ? m_Memory.deltas[2] : nullptr;
    // Has to follow ValuesFromClip, which receives the same mask and settles which values count
    // this frame.
    if (start != nullptr && stop != nullptr && reference != nullptr && node->m_ValuesMask != nullptr)
        FillDeltas(*clip, *node->m_ValuesMask);

    if ((constant.m_HasRootMotion || constant.m_IsHuman) && motion != nullptr)
    {
        const AvatarConstant* avatar = constant.m_AvatarConstant;
        if (!constant.m_IsHuman)
        {
            if (avatar != nullptr && avatar->m_RootMotionBoneIndex != -1 && !avatar->m_RootMotionSkeleton.IsNull() && node->m_Values != nullptr)
            {
                if (!additive)
                {
                    // Both poses are working space for ComputeRootMotion and go back to the
                    // scratch allocator below, in reverse order of creation.
                    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(avatar->m_RootMotionSkeleton.Get(), scratch);
                    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(avatar->m_RootMotionSkeleton.Get(), scratch);
                    if (pose != nullptr && global != nullptr)
                        ComputeRootMotion(*avatar, constant.m_SkeletonTQSMap, *motion, *node->m_Values, start, stop, *pose, *global, loopBlend);
                    // It moves the root bone's deltas: the next frame fills them again.
                    m_Memory.deltasFor = nullptr;
                    skeleton::DestroySkeletonPose(global, scratch);
                    skeleton::DestroySkeletonPose(pose, scratch);
                }
                else
                    MotionOutputClear(motion);
            }
        }
        else if (node->m_HumanPose != nullptr)
        {
            EvaluateClipMuscle(*clip, muscle, sampled->m_Values, *motion, *node->m_HumanPose, *m_Memory.clipMemory);
            if (additive)
            {
                human::HumanPose referencePose;
                // The clip's own reference pose is preferred; a clip without one is measured
                // against the pose built from its value deltas.
                if (clip->m_ValueArrayReferencePoseCount > 0 && !clip->m_ValueArrayReferencePose.IsNull())
                    GetHumanPose(*clip, clip->m_ValueArrayReferencePose.Get(), referencePose);
                else if (!clip->m_ValueArrayDelta.IsNull())
                    GetHumanPose(*clip, clip->m_ValueArrayDelta.Get(), referencePose);
                if (clip->m_Mirror)
                {
                    // The copy keeps source and destination of the mirroring apart.
                    const human::HumanPose unmirrored = referencePose;
                    human::HumanPoseMirror(referencePose, unmirrored);
                }
                // The motion is folded into the root before the subtraction, because the motion
                // output is cleared just after and an additive pose would otherwise lose that
                // movement.
                node->m_HumanPose->m_RootX = math::Compose(motion->m_MotionX, node->m_HumanPose->m_RootX);
                human::HumanPoseSub(*node->m_HumanPose, *node->m_HumanPose, referencePose);
                ResetGoals(*node->m_HumanPose);
                MotionOutputClear(motion);
            }
            if (node->m_HumanPoseBase != nullptr)
                human::HumanPoseCopy(*node->m_HumanPoseBase, *node->m_HumanPose, false);
        }

        const bool hasRootBone = constant.m_AvatarConstant != nullptr && constant.m_AvatarConstant->m_RootMotionBoneIndex != -1;
        // A gravity weight written by the clip wins: with index 3, five floats, mask bit 3 set and
        // a value of 0.25, the weight is 0.25. Otherwise a human or an avatar with a root bone
        // takes 1 or 0 from m_LoopBlendPositionY, and the rest take 1. This runs after the
        // additive branches, so the weight is set again after they clear the motion.
        if (constant.m_GravityWeightIndex >= 0 && node->m_ValuesMask != nullptr &&
            static_cast<uint32_t>(constant.m_GravityWeightIndex) < node->m_ValuesMask->m_FloatCount &&
            node->m_ValuesMask->m_FloatValues[constant.m_GravityWeightIndex])
            motion->m_GravityWeight = node->m_Values->m_FloatValues[constant.m_GravityWeightIndex];
        else if (constant.m_IsHuman || hasRootBone)
            motion->m_GravityWeight = clip->m_LoopBlendPositionY ? 1.0F : 0.0F;
        else
            motion->m_GravityWeight = 1.0F;
        // Unless linear velocity blending is on, velocities are turned into the movement of this
        // frame: 2 units per second over 0.02 s becomes 0.04. The factor 1 leaves the fourth
        // component alone.
        if (avatarInput == nullptr || !avatarInput->m_LinearVelocityBlending)
        {
            const math::_float4 dt = math::float4(motion->m_DeltaTime, motion->m_DeltaTime, motion->m_DeltaTime, 1.0F);
            motion->m_Velocity = math::_float4(motion->m_Velocity) * dt;
            motion->m_AngularVelocity = math::_float4(motion->m_AngularVelocity) * dt;
        }
    }

    if (additive && reference != nullptr && node->m_Values != nullptr)
        ValueArraySub(*reference, *node->m_Values, node->m_ValuesMask);
    // Comes last so that start, stop and current values all have the root motion taken out
    // already; mixing shifted and unshifted values would put the root movement back into the
    // correction.
    if (loopBlend && start != nullptr && stop != nullptr && node->m_Values != nullptr && node->m_ValuesMask != nullptr)
        ValueArrayLoop(*start, *stop, *node->m_Values, cycleNormalized, *node->m_ValuesMask);

}

bool AnimationClipPlayable::HasAnimationEvents() const { return m_Clip != nullptr && !m_Clip->GetEvents().empty(); }

// Adds one entry for this clip, then lets the base class add its own. An entry is made at zero
// weight too if the state is entered or left this frame, so that events on the edge of a short
// state are not lost.
void AnimationClipPlayable::PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events)
{
    const uint32_t message = m_Fields.m_Message;
    const bool enterOrExit = (message & (statemachine::kOnStateEnter | statemachine::kOnStateExit)) != 0 &&
                             message != statemachine::kStateMachineMessageNone;
    const ClipMuscleConstant* clip = m_Clip != nullptr ? m_Clip->GetRuntimeAsset() : nullptr;
    // A clip the state machine drives has entered once it is bound; a free one once its time moved.
    const bool entered = m_EnterState != 0 || m_DrivenByStateMachine;
    if (entered && clip != nullptr && !m_Clip->GetEvents().empty() && (weight > 0.0F || enterOrExit))
    {
        AnimationClipEventInfo info;
        info.m_Clip = m_Clip;
        info.m_StateInfo = GetStateInfo();
        info.m_ClipInstanceID = m_Clip->GetInstanceID();
        info.m_Weight = weight;
        info.m_Speed = m_Fields.m_StateSpeed * info.m_StateInfo.m_SpeedMultiplier;
        float length = clip->m_StopTime - clip->m_StartTime;
        // A length of 1 stands in for zero so that the divisions below stay finite.
        if (length == 0.0F)
            length = 1.0F;
        float normalized = 0.0F;
        float cycle = 0.0F;
        float previousCycle = 0.0F;
        const float offset = clip->m_CycleOffset + m_Fields.m_CycleOffset;
        const float current = m_Fields.m_Time / length;
        const float previous = m_Fields.m_PreviousTime / length;
        // Both times are wrapped into the clip separately. With a looping clip from 0 to 2 s,
        // times 1.9 and 2.1 wrap to 1.9 and 0.1, one cycle apart; adding one length gives back the
        // unbroken span 1.9 to 2.1.
        info.m_Time = ComputeClipTime(current, clip->m_StartTime, clip->m_StopTime, offset, clip->m_LoopTime, m_Fields.m_StateSpeed, normalized,
                                      cycle, current < 0.0F);
        info.m_PreviousTime = ComputeClipTime(previous, clip->m_StartTime, clip->m_StopTime, offset, clip->m_LoopTime, m_Fields.m_StateSpeed,
                                              normalized, previousCycle, previous < 0.0F);
        // Over a cycle boundary the clip time goes on the way the clip plays:
        // with the time, or against it where a negative state speed mirrors
        // the clip time (the state's time runs forward by the speed's size).
        if (cycle != previousCycle)
            info.m_Time += (std::signbit(m_Fields.m_StateSpeed) ? previousCycle - cycle : cycle - previousCycle) * length;

        const bool enter = message != statemachine::kStateMachineMessageNone && (message & statemachine::kOnStateEnter) != 0;
        const bool exit = message != statemachine::kStateMachineMessageNone && (message & statemachine::kOnStateExit) != 0;
        // On entry the span is widened a little at its beginning, against the direction of play,
        // so that an event exactly at the first time lies inside the span and not on its edge. The
        // direction follows the state speed times its multiplier.
        if (enter && info.m_Speed >= 0.0F)
            info.m_PreviousTime -= 1e-6F;
        else if (enter)
            info.m_PreviousTime += 1e-6F;
        else if (exit && clip->m_LoopTime && m_Fields.m_StateMachineMemory != nullptr)
        {
            const statemachine::StateMachineMemory& layer = *m_Fields.m_StateMachineMemory;
            float exitCycle = 0.0F;
            // For a looping clip left through a transition, events past the transition's end are
            // cut off. With a 2 s clip starting at 0, a transition from 0.75 lasting a fraction
            // 0.25 ends at 1.5 + 0.5 = 2.0, so a span of 1.9 to 2.1 is cut to 1.9 to 2.0.
            float exitTime = ComputeClipTime(layer.m_TransitionStartTime, clip->m_StartTime, clip->m_StopTime, offset, true,
                                             m_Fields.m_StateSpeed, normalized, exitCycle, layer.m_TransitionStartTime < 0.0F);
            // A wrapped time of 0 in a later cycle means the end of the clip, not its beginning.
            if (exitTime == 0.0F && exitCycle != 0.0F)
                exitTime += length;
            // A fixed transition gives its duration in seconds, any other as a fraction of the
            // clip's length.
            exitTime += layer.m_FixedTransition ? layer.m_TransitionDuration : layer.m_TransitionDuration * length;
            if (info.m_Time >= exitTime)
            {
                info.m_Time = exitTime;
                // Keeps the previous time from lying beyond the shortened end.
                if (info.m_PreviousTime > exitTime)
                    info.m_PreviousTime = exitTime;
            }
        }
        events.push_back(info);
    }
    AnimationPlayable::PrepareAnimationEvents(weight, events);
}

// Rewrites the bone chain in values so that it hangs from motion while its last bone keeps its
// global place. Take node 0 at x = 5, node 1 a further 0.5 along, no rotation, and motion at x =
// 4: node 1 stays at 5.5 globally, its local x becomes 1.5 and node 0 becomes identity. pose and
// globalPose are working space and are overwritten.
void AdjustPoseForMotion(const AvatarConstant& avatar, const SkeletonTQSMap* map, const math::trsX& motion, ValueArray& values,
                         skeleton::SkeletonPose& pose, skeleton::SkeletonPose& globalPose)
{
    const skeleton::Skeleton* bones = avatar.m_RootMotionSkeleton.Get();
    const skeleton::SkeletonPose* defaults = avatar.m_RootMotionSkeletonPose.Get();
    const int32_t* remap = avatar.m_RootMotionSkeletonIndexArray.Get();
    // Every index used below is bounded by the bone count, so a pose or index array shorter than
    // that leaves values untouched.
    if (bones == nullptr || defaults == nullptr || remap == nullptr || bones->m_Count <= 0 || pose.m_Count < uint32_t(bones->m_Count) ||
        globalPose.m_Count < uint32_t(bones->m_Count) || avatar.m_RootMotionSkeletonIndexCount < uint32_t(bones->m_Count))
        return;
    const int32_t last = bones->m_Count - 1;
    SkeletonPoseFromValueRecursive(*bones, *defaults, values, map, remap, pose, last, -1);
    skeleton::SkeletonPoseComputeGlobal(bones, &pose, &globalPose);
    globalPose.m_X[0] = motion;
    // Bones between the root and the last one follow the moved root, which needs at least one such
    // bone. With last = 3, nodes 1 and 2 are recomputed and node 3 keeps its old global placement
    // for the next step.
    if (avatar.m_RootMotionBoneIndex > 0 && last > 1)
        skeleton::SkeletonPoseComputeGlobal(bones, &pose, &globalPose, last - 1, 0);
    // Only the last bone gets a new local placement, taken against its moved parent; this absorbs
    // the difference between the old root and motion.
    skeleton::SkeletonPoseComputeLocal(bones, &globalPose, &pose, last, last - 1);
    // The motion travels separately in the motion output, so leaving it in the root as well would
    // apply it twice.
    pose.m_X[0] = math::trsIdentity();
    ValueFromSkeletonPoseRecursive(*bones, pose, map, remap, values, last, -1);
}

// Each set of values is shifted by the motion at its own time: start values by the start motion,
// stop values by the stop motion, current values by the current one. The same two poses serve all
// the calls in turn, since no result is read from them afterwards.
void ComputeRootMotion(const AvatarConstant& avatar, const SkeletonTQSMap* map, const MotionOutput& motion, ValueArray& values, ValueArray* start,
                       ValueArray* stop, skeleton::SkeletonPose& pose, skeleton::SkeletonPose& globalPose, bool loopBlend)
{
    if (loopBlend && start != nullptr && stop != nullptr)
    {
        AdjustPoseForMotion(avatar, map, motion.m_MotionStartX, *start, pose, globalPose);
        AdjustPoseForMotion(avatar, map, motion.m_MotionStopX, *stop, pose, globalPose);
    }
    AdjustPoseForMotion(avatar, map, motion.m_MotionX, values, pose, globalPose);
}
