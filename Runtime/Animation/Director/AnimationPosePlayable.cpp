/*
 * Keeps its own copy of an animation node state and writes that copy to the output at each
 * evaluation. Allocation creates the copy, a pending request fills it during pre-processing, and
 * processing replays it, so the three have to run in that order.
 */
#include "Runtime/Animation/Director/AnimationPosePlayable.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

// The stored state is also freed here: a tree destroyed without a
// deallocation pass must not leave it behind.
AnimationPosePlayable::~AnimationPosePlayable() { DestroyNodeState(); }

void AnimationPosePlayable::DestroyNodeState()
{
    anivora::animation::DestroyAnimationNodeState(m_NodeState, m_CoreAllocator);
    // Cleared because the destructor comes through here again after a deallocation pass.
    m_NodeState = nullptr;
}

void AnimationPosePlayable::AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant)
{
    // A repeated allocation must not create a second state, which would lose the pointer to the
    // first.
    if (!m_Allocated && constant.m_ValueLayout != nullptr)
        m_NodeState = anivora::animation::CreateAnimationNodeState(*constant.m_ValueLayout, constant.m_HasRootMotion, constant.m_IsHuman,
                                                                   constant.m_LayersAffectMassCenter, m_CoreAllocator);
    m_Allocated = true;
}

void AnimationPosePlayable::DeallocateResources()
{
    if (m_Allocated)
        DestroyNodeState();
    AnimationPlayable::DeallocateResources();
}

void AnimationPosePlayable::PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant,
                                                anivora::animation::AnimationNodeState* nodeState)
{
    // The request stays pending until both states exist, so one made too early is not lost.
    if (m_CaptureRequested && nodeState != nullptr && m_NodeState != nullptr)
    {
        // The capture takes the full body; the input's mask is applied only on replay.
        anivora::animation::CopyAnimationNodeState(nodeState, m_NodeState, constant.m_HasRootMotion, constant.m_IsHuman,
                                                   anivora::human::FullBodyMask());
        m_CaptureRequested = false;
    }
    AnimationPlayable::PreProcessAnimation(constant, nodeState);
}

void AnimationPosePlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                             AnimationPlayableEvaluationOutput& output)
{
    if (m_NodeState == nullptr || output.m_NodeState == nullptr)
        return;
    anivora::animation::CopyAnimationNodeState(m_NodeState, output.m_NodeState, constant.m_HasRootMotion, constant.m_IsHuman,
                                               input.m_HumanPoseMask);
    if (constant.m_IsHuman)
        output.m_FootIK = m_FootIK;
}
