/*
 * Evaluates a stack of animation layers into one node state, taking the ports in ascending order
 * so that later layers are applied over earlier ones. AnimationPlayableAllocate builds one stored
 * state per port, and ProcessAnimation uses them only while their number still matches the ports;
 * otherwise one temporary state serves the layers in turn. Both ProcessAnimation and
 * PrepareAnimationEvents find their children through the array that FindLayers fills, which stays
 * valid for a single connection epoch. The per-layer settings in m_Parameters are resized when an
 * input is connected, so an index there is a port index.
 */
#include "Runtime/Animation/Director/AnimationLayerMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

using namespace anivora;

// Only the count is compared, so states built for another layout or other flags stay in place
// unless they are destroyed first. A changed count rebuilds everything: going from 3 to 4 destroys
// the three old states, and the results they carried, before creating four.
void AnimationLayerMixerPlayable::Memory::CreateNodeStateArray(uint32_t count, const ValueArrayConstant& layout, bool motion, bool human,
                                                               bool layersAffectMassCenter, memory::Allocator& allocator)
{
    if (count == nodeStates.size())
        return;
    DestroyNodeStates(allocator);
    for (uint32_t i = 0; i < count; i++)
        nodeStates.push_back(animation::CreateAnimationNodeState(layout, motion, human, layersAffectMassCenter, allocator));
}

// Needs the allocator that created the states. Clearing the array makes a repeated call harmless,
// since the loop then finds nothing to destroy.
void AnimationLayerMixerPlayable::Memory::DestroyNodeStates(memory::Allocator& allocator)
{
    for (size_t i = 0; i < nodeStates.size(); i++)
        animation::DestroyAnimationNodeState(nodeStates[i], allocator);
    nodeStates.clear();
}

// The states are also freed here: a tree destroyed without a deallocation
// pass must not leave them behind.
AnimationLayerMixerPlayable::~AnimationLayerMixerPlayable() { m_Memory.DestroyNodeStates(m_CoreAllocator); }

// Null while the scripting class table is not available.
ScriptingClassPtr AnimationLayerMixerPlayable::GetType() const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    return classes != nullptr ? classes->animationLayerMixerPlayable : nullptr;
}

bool AnimationLayerMixerPlayable::DerivesFrom(ScriptingClassPtr klass) const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (klass != nullptr && classes != nullptr && klass == classes->animationLayerMixerPlayable)
        return true;
    return AnimationPlayable::DerivesFrom(klass);
}

// The base class connects first because the parameter array is sized from the input count that
// results. A refused connection leaves the parameters untouched.
bool AnimationLayerMixerPlayable::SetInputConnection(Playable* source, int port)
{
    if (!AnimationPlayable::SetInputConnection(source, port))
        return false;
    m_Parameters.resize_initialized(size_t(GetInputCount()), LayerParameters());
    return true;
}

// The pointer leads into m_Parameters, so do not keep it across SetInputConnection, which can move
// the array.
AnimationLayerMixerPlayable::LayerParameters* AnimationLayerMixerPlayable::GetParameters(int index)
{
    return index >= 0 && size_t(index) < m_Parameters.size() ? &m_Parameters[index] : nullptr;
}

const AnimationLayerMixerPlayable::LayerParameters* AnimationLayerMixerPlayable::GetParameters(int index) const
{
    return index >= 0 && size_t(index) < m_Parameters.size() ? &m_Parameters[index] : nullptr;
}

// With the array emptied, ProcessAnimation sees 0 states against its ports and uses a temporary
// state until the next allocation.
void AnimationLayerMixerPlayable::DeallocateResources()
{
    if (m_Allocated)
        m_Memory.DestroyNodeStates(m_CoreAllocator);
    AnimationPlayable::DeallocateResources();
}

void AnimationLayerMixerPlayable::AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant)
{
    if (m_KeepNodeStates && !m_Allocated && constant.m_ValueLayout != nullptr)
    {
        // Motion storage is also requested for a human without root motion, matching the motion
        // flag in ProcessAnimation.
        m_Memory.CreateNodeStateArray(uint32_t(GetInputCount()), *constant.m_ValueLayout, constant.m_HasRootMotion || constant.m_IsHuman,
                                      constant.m_IsHuman, constant.m_LayersAffectMassCenter, m_CoreAllocator);
        // Stored values are handed to children as default overrides, possibly before a layer has
        // first been evaluated, so they start from the defaults.
        for (size_t i = 0; i < m_Memory.nodeStates.size(); i++)
            if (m_Memory.nodeStates[i] != nullptr && constant.m_DefaultValues != nullptr)
                ValueArrayCopy(constant.m_DefaultValues, m_Memory.nodeStates[i]->m_Values);
    }
    m_Allocated = true;
}

// The epoch is read before the look-ups: if a connection changed during them, the array would
// carry the older epoch and HeldLayers would reject it. The held flag is dropped first so that an
// early return leaves no old array in use. Eight ports are held; with nine the result is null and
// callers look up each port themselves.
AnimationPlayable* const* AnimationLayerMixerPlayable::FindLayers() const
{
    const uint32_t epoch = Playable::GetConnectionEpoch();
    const int count = GetInputCount();
    m_LayersHeld = false;
    if (count > kHeldLayers || !HoldsInputNodes())
        return nullptr;
    for (int i = 0; i < count; i++)
        m_Layers[i] = GetNextCompatibleDescendant(i);
    m_LayersHeld = true;
    m_LayersEpoch = epoch;
    return m_Layers;
}

// Weights multiply down the tree: an incoming 0.5 and a port weight of 0.5 give the child 0.25.
// The port weight counts here even for a single layer, unlike in ProcessAnimation.
void AnimationLayerMixerPlayable::PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events)
{
    const dynamic_array<PortConnection>& ports = GetConnections().inputs;
    AnimationPlayable* const* held = HeldLayers();
    for (size_t i = 0; i < ports.size(); i++)
    {
        const float w = weight * ports[i].weight;
        if (!(w > 0.0F))
            continue;
        if (AnimationPlayable* child = held != nullptr ? held[i] : GetNextCompatibleDescendant(int(i)))
            child->PrepareAnimationEvents(w, events);
    }
}

void AnimationLayerMixerPlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant,
                                                   const AnimationPlayableEvaluationInput& input, AnimationPlayableEvaluationOutput& output)
{
    animation::AnimationNodeState* out = output.m_NodeState;
    if (out == nullptr)
        return;
    const dynamic_array<PortConnection>& ports = GetConnections().inputs;
    const size_t count = ports.size();
    AnimationPlayable* const* held = HeldLayers();
    // A port count that differs from the last allocation turns storage off: 3 states against 4
    // ports means the temporary state is used.
    const bool keep = m_KeepNodeStates && m_Memory.nodeStates.size() == count && count > 0;
    const bool motion = constant.m_HasRootMotion || constant.m_IsHuman;
    const bool isHuman = constant.m_IsHuman;
    static const LayerParameters kNoParameters;

    // The child writes directly into the output, so no blending or temporary state is needed, and
    // the masks are applied to its result afterwards.
    if (count == 1)
    {
        const LayerParameters& p = m_Parameters.empty() ? kNoParameters : m_Parameters[0];
        AnimationPlayableEvaluationInput child = input;
        child.m_Additive = p.additive;
        if (p.humanMask != nullptr)
            child.m_HumanPoseMask = *p.humanMask;
        child.m_DefaultValuesOverride = keep && m_Memory.nodeStates[0] != nullptr ? m_Memory.nodeStates[0]->m_Values : nullptr;
        if (AnimationPlayable* layer = held != nullptr ? held[0] : GetNextCompatibleDescendant(0))
            layer->ProcessAnimation(constant, child, output);
        if (p.valueMask != nullptr)
            AndValueMask(out->m_ValuesMask, p.valueMask);
        if (isHuman && out->m_HumanPose != nullptr)
            human::HumanPoseClear(*out->m_HumanPose, child.m_HumanPoseMask);
        // The finished result is stored last, after masking, because the next evaluation passes
        // these values to the child as its default override.
        if (keep && m_Memory.nodeStates[0] != nullptr)
            animation::CopyAnimationNodeState(out, m_Memory.nodeStates[0], constant.m_HasRootMotion, isHuman, child.m_HumanPoseMask);
        return;
    }

    // During the loop a set entry means "not yet written".
    SetValueMask(out->m_ValuesMask, true);
    // Motion and poses are accumulated layer by layer below, so they must start cleared.
    if (motion && out->m_MotionOutput != nullptr)
        animation::MotionOutputClear(out->m_MotionOutput);
    if (isHuman && out->m_HumanPose != nullptr)
        human::HumanPoseClear(*out->m_HumanPose);
    if (isHuman && out->m_HumanPoseBase != nullptr)
        human::HumanPoseClear(*out->m_HumanPoseBase);
    memory::AnivoraAllocator scratch(kMemTempAlloc);
    // Reused by each layer in turn, so a layer must be merged into the output before the next one
    // is evaluated. Without a value layout there is no state, and each layer is skipped.
    animation::AnimationNodeState* temporary =
        !keep && constant.m_ValueLayout != nullptr
            ? animation::CreateAnimationNodeState(*constant.m_ValueLayout, motion, isHuman, constant.m_LayersAffectMassCenter, scratch)
            : nullptr;
    const human::Human* avatarHuman =
        constant.m_AvatarConstant != nullptr && !constant.m_AvatarConstant->m_Human.IsNull() ? constant.m_AvatarConstant->m_Human.Get() : nullptr;

    for (size_t i = 0; i < count; i++)
    {
        // Written as a negated comparison so that a NaN weight is skipped too.
        const float w = ports[i].weight;
        if (!(w > 0.0F))
            continue;
        animation::AnimationNodeState* layerState = keep ? m_Memory.nodeStates[i] : temporary;
        AnimationPlayable* layer = held != nullptr ? held[i] : GetNextCompatibleDescendant(int(i));
        if (layerState == nullptr || layer == nullptr)
            continue;
        const LayerParameters& p = i < m_Parameters.size() ? m_Parameters[i] : kNoParameters;
        AnimationPlayableEvaluationInput child = input;
        child.m_Additive = p.additive;
        if (p.humanMask != nullptr)
            child.m_HumanPoseMask = *p.humanMask;
        child.m_DefaultValuesOverride = keep && m_Memory.nodeStates[0] != nullptr ? m_Memory.nodeStates[0]->m_Values : nullptr;
        AnimationPlayableEvaluationOutput layerOutput;
        layerOutput.m_NodeState = layerState;
        layer->ProcessAnimation(constant, child, layerOutput);
        output.m_FootIK = output.m_FootIK || layerOutput.m_FootIK;
        // Must come before ValueArrayAdd, so that values the layer's mask excludes do not reach
        // the output.
        if (p.valueMask != nullptr)
            AndValueMask(layerState->m_ValuesMask, p.valueMask);
        ValueArrayAdd(constant.m_DefaultValues, layerState->m_Values, layerState->m_ValuesMask, w, p.additive, out->m_Values, out->m_ValuesMask);
        // An additive layer adds no motion, and its additiveRootMotion setting has no effect. On
        // an override layer that setting counts only when the evaluation has root motion.
        if (!p.additive && motion && out->m_MotionOutput != nullptr && layerState->m_MotionOutput != nullptr)
            animation::MotionAddOverrideLayer(out->m_MotionOutput, layerState->m_MotionOutput, w, p.additiveRootMotion && constant.m_HasRootMotion,
                                              isHuman, child.m_HumanPoseMask);
        if (!isHuman || out->m_HumanPose == nullptr || layerState->m_HumanPose == nullptr)
            continue;
        // Without hands on the avatar no hand data blends, whatever the mask says.
        human::HumanPoseMask mask = child.m_HumanPoseMask;
        if (avatarHuman == nullptr || !avatarHuman->m_HasLeftHand)
            mask.set(human::kMaskLeftHand, false);
        if (avatarHuman == nullptr || !avatarHuman->m_HasRightHand)
            mask.set(human::kMaskRightHand, false);
        if (p.additive)
            human::HumanPoseAddAdditiveLayer(*out->m_HumanPose, *layerState->m_HumanPose, w, mask);
        else
            human::HumanPoseAddOverrideLayer(*out->m_HumanPose, *layerState->m_HumanPose, w, mask);
        // The base pose is blended only if bit 0 of the layer's mask is set, and in the same mode
        // as the main pose.
        if (out->m_HumanPoseBase != nullptr && layerState->m_HumanPoseBase != nullptr && mask.test(0))
        {
            if (p.additive)
                human::HumanPoseAddAdditiveLayer(*out->m_HumanPoseBase, *layerState->m_HumanPoseBase, w, mask);
            else
                human::HumanPoseAddOverrideLayer(*out->m_HumanPoseBase, *layerState->m_HumanPoseBase, w, mask);
        }
    }
    animation::DestroyAnimationNodeState(temporary, scratch);
    // Turns "not yet written" into "written": if only the second of three values was written, the
    // mask goes from 1,0,1 to 0,1,0.
    InvertValueMask(out->m_ValuesMask);
}
