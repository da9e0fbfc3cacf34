/*
 * Gives an animation node its default behaviour: most calls are passed to the compatible
 * descendants in input order, so a derived node overrides just what it does differently.
 * Connection changes and deallocations move a static epoch, and a node that remembers its
 * allocation walks compares against it before skipping one. A separate flag per node asks for a
 * binding rebuild, raised by a connection and lowered by the pre-process. An evaluation is framed
 * by two free functions: the begin call empties the value mask, the tree then marks what it
 * writes, and the end call fills the rest, so the three must run in that order on one output.
 */
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

// The argument is ignored. The descendant walks static_cast on the player type alone, so a node of
// another type would break them.
AnimationPlayable::AnimationPlayable(DirectorPlayerType)
    : Playable(static_cast<ScriptingClassPtr>(nullptr), kDirectorPlayerTypeAnimation), m_CoreAllocator(kMemAnimation)
{
}

AnimationPlayable::~AnimationPlayable() {}

ScriptingClassPtr AnimationPlayable::GetType() const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    return classes != nullptr ? classes->animationPlayable : nullptr;
}

bool AnimationPlayable::DerivesFrom(ScriptingClassPtr klass) const
{
    // Without the null test on klass, a null query would match a table entry that is itself null.
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (klass != nullptr && classes != nullptr && klass == classes->animationPlayable)
        return true;
    return Playable::DerivesFrom(klass);
}

std::atomic<uint32_t> AnimationPlayable::s_AllocationEpoch{0};
bool AnimationPlayable::s_HoldInputNodes = true;

// Pointers are compared by address, so contents changed in place behind an equal pointer still
// count as the same constant.
bool SameAllocationConstant(const AnimationPlayableEvaluationConstant& a, const AnimationPlayableEvaluationConstant& b)
{
    return a.m_ValueLayout == b.m_ValueLayout && a.m_DefaultValues == b.m_DefaultValues && a.m_AvatarConstant == b.m_AvatarConstant &&
           a.m_SkeletonTQSMap == b.m_SkeletonTQSMap && a.m_ClipBindings == b.m_ClipBindings && a.m_ClipBindingCount == b.m_ClipBindingCount &&
           a.m_GravityWeightIndex == b.m_GravityWeightIndex && a.m_IntegerTableStride == b.m_IntegerTableStride &&
           a.m_UseBoundCurveCount == b.m_UseBoundCurveCount && a.m_HasRootMotion == b.m_HasRootMotion && a.m_IsHuman == b.m_IsHuman &&
           a.m_LayersAffectMassCenter == b.m_LayersAffectMassCenter;
}

void AnimationPlayable::DeallocateResources()
{
    // Moves the epoch so that an ancestor remembering its last walk does not skip this node, which
    // now needs allocating again.
    NoteAllocationInputsChanged();
    m_Allocated = false;
    Playable::DeallocateResources();
}

bool AnimationPlayable::SetInputConnection(Playable* source, int port)
{
    const bool connected = Playable::SetInputConnection(source, port);
    // Both notes are made whether or not the base accepted the connection. ConnectNoTopologyChange
    // lowers the rebuild flag again afterwards.
    NoteAllocationInputsChanged();
    m_NeedsBindingRebuild = true;
    return connected;
}

AnimationPlayable* AnimationPlayable::FindCompatibleDescendantBelow(Playable* other)
{
    // The search starts one step below other, because the inline caller has already found that
    // other is not an animation node.
    Playable* p = other->GetInputConnection(0);
    // A chain of other playables is bounded by the graph's acyclic walk rule;
    // the step count guards a cycle that slipped past it.
    for (int steps = 0; IsPlayable(p) && steps < 1 << 20; steps++)
    {
        if (p->GetPlayerType() == kDirectorPlayerTypeAnimation)
            return static_cast<AnimationPlayable*>(p);
        p = p->GetInputConnection(0);
    }
    return nullptr;
}

// Runs body on each compatible descendant in input order.
#define FOR_EACH_DESCENDANT(node, body)                                     \
    for (int i_ = 0; i_ < GetInputCount(); i_++)                            \
        if (AnimationPlayable* node = GetNextCompatibleDescendant(i_))      \
        {                                                                   \
            body;                                                           \
        }

void AnimationPlayable::AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant&) { m_Allocated = true; }

void AnimationPlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                         AnimationPlayableEvaluationOutput& output)
{
    // Children share one output and input weights are not applied here; a node that blends has to
    // override this.
    FOR_EACH_DESCENDANT(child, child->ProcessAnimation(constant, input, output))
}

const char* AnimationPlayable::GetPlayableClassName() const { return "AnimationPlayable"; }

void AnimationPlayable::GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips)
{
    FOR_EACH_DESCENDANT(child, child->GetAnimationClips(clips))
}

void AnimationPlayable::PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState* nodeState)
{
    m_NeedsBindingRebuild = false;
    FOR_EACH_DESCENDANT(child, child->PreProcessAnimation(constant, nodeState))
}

void AnimationPlayable::PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events)
{
    // i_ is the macro's loop index. Weights multiply on the way down: a call at 0.5 through an
    // input of 0.25 reaches the child as 0.125.
    FOR_EACH_DESCENDANT(child, child->PrepareAnimationEvents(weight * GetInputWeight(i_), events))
}

bool AnimationPlayable::AnyAnimationEventsBelow() const
{
    if (HasAnimationEvents())
        return true;
    // The macro expands to a plain loop, so this return leaves the whole method at the first child
    // with events.
    FOR_EACH_DESCENDANT(child, if (child->AnyAnimationEventsBelow()) return true;)
    return false;
}

void AnimationPlayable::CollectAnimatorControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables)
{
    FOR_EACH_DESCENDANT(child, child->CollectAnimatorControllerPlayables(playables))
}

void AnimationPlayable::SetupStateMachineBehaviours(Object* owner)
{
    FOR_EACH_DESCENDANT(child, child->SetupStateMachineBehaviours(owner))
}

void AnimationPlayable::CleanupStateMachineBehaviours()
{
    FOR_EACH_DESCENDANT(child, child->CleanupStateMachineBehaviours())
}

void AnimationPlayable::ClearBindings()
{
    FOR_EACH_DESCENDANT(child, child->ClearBindings())
}

void AnimationPlayable::AddObjectUser(void* userList)
{
    FOR_EACH_DESCENDANT(child, child->AddObjectUser(userList))
}

bool AnimationPlayable::ComputeNeedsBindingRebuilded() const
{
    bool needs = m_NeedsBindingRebuild;
    // The child stands left of the ||, so it is asked even when needs is already true.
    FOR_EACH_DESCENDANT(child, needs = child->ComputeNeedsBindingRebuilded() || needs)
    return needs;
}

Object* AnimationPlayable::GetAsset() const { return nullptr; }

void AnimationPlayable::SetStateMachineMessage(int) {}

void AnimationPlayable::DestroyRecursive(anivora::memory::Allocator& allocator)
{
    // Children go first because they are found through this node's ports, which are gone once
    // Destroy has run.
    FOR_EACH_DESCENDANT(child, child->DestroyRecursive(allocator))
    Destroy(allocator);
}

void AnimationPlayable::Destroy(anivora::memory::Allocator& allocator)
{
    // The virtual destructor runs the most derived class's cleanup. The allocator must be the one
    // the node's memory came from, and nothing may touch the node afterwards.
    this->~AnimationPlayable();
    allocator.Deallocate(static_cast<void*>(this));
}

void AnimationPlayable::AnimationPlayableAllocateRecursive(const AnimationPlayableEvaluationConstant& constant)
{
    // A current walk skips the entire subtree, not just this node. The note below is made after
    // the children, so it stands for a finished walk.
    if (m_RemembersAllocationWalk && AllocationWalkIsCurrent(constant))
        return;
    AnimationPlayableAllocate(constant);
    FOR_EACH_DESCENDANT(child, child->AnimationPlayableAllocateRecursive(constant))
    if (m_RemembersAllocationWalk)
        NoteAllocationWalked(constant);
}

void AnimationPlayable::DeallocateResourcesRecursive()
{
    FOR_EACH_DESCENDANT(child, child->DeallocateResourcesRecursive())
    DeallocateResources();
}

#undef FOR_EACH_DESCENDANT

bool AnimationPlayable::ConnectNoTopologyChange(AnimationPlayable* source, AnimationPlayable* destination, int sourceOutputPort,
                                                int destinationInputPort)
{
    // Connecting raises the rebuild flag, so it is lowered after the call. A rebuild already
    // pending on either node is dropped with it.
    const bool connected = Playable::Connect(source, destination, sourceOutputPort, destinationInputPort);
    if (source != nullptr)
        source->m_NeedsBindingRebuild = false;
    if (destination != nullptr)
        destination->m_NeedsBindingRebuild = false;
    return connected;
}

void AnimationPlayable::DisconnectNoTopologyChange(AnimationPlayable* node, int inputIndex)
{
    Playable::Disconnect(node, inputIndex);
    if (node != nullptr)
        node->m_NeedsBindingRebuild = false;
}

void AnimationPlayable::OwnAsset(NamedObject* object)
{
    m_Asset = object != nullptr ? AssetReference(PPtr<Object>(object->GetInstanceID())) : AssetReference();
}

void AnimationPlayableEvaluateBegin(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput&,
                                    AnimationPlayableEvaluationOutput& output)
{
    anivora::animation::AnimationNodeState* state = output.m_NodeState;
    if (state == nullptr)
        return;
    // Clears the marks and leaves the old values in place; they count as unwritten until a node
    // marks them.
    anivora::SetValueMask(state->m_ValuesMask, false);
    // A human avatar without root motion still has its motion output cleared; the poses are
    // cleared for humans alone.
    if (!constant.m_HasRootMotion && !constant.m_IsHuman)
        return;
    if (state->m_MotionOutput != nullptr)
        anivora::animation::MotionOutputClear(state->m_MotionOutput);
    if (!constant.m_IsHuman)
        return;
    if (state->m_HumanPose != nullptr)
        anivora::human::HumanPoseClear(*state->m_HumanPose);
    if (state->m_HumanPoseBase != nullptr)
        anivora::human::HumanPoseClear(*state->m_HumanPoseBase);
}

void AnimationPlayableEvaluateEnd(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                  AnimationPlayableEvaluationOutput& output)
{
    anivora::animation::AnimationNodeState* state = output.m_NodeState;
    if (state == nullptr)
        return;
    // With values 0 written and 1 not, value 1 takes its default and the mask ends as false, true.
    // A new evaluation therefore needs the begin call first.
    anivora::ValueArrayFillUnwritten(constant.m_DefaultValues, state->m_Values, state->m_ValuesMask);
    if (!constant.m_HasRootMotion && !constant.m_IsHuman)
        return;
    anivora::animation::MotionOutput* motion = state->m_MotionOutput;
    if (motion == nullptr || input.m_AvatarInput == nullptr)
        return;
    motion->m_DeltaTime = input.m_AvatarInput->m_DeltaTime;
    // With linear velocity blending the motion already holds velocities, and dividing by the delta
    // would scale them twice.
    if (input.m_AvatarInput->m_LinearVelocityBlending)
        return;
    const float dt = motion->m_DeltaTime;
    // Displacements per frame become velocities: 1 unit over 0.5 gives 2. A zero delta takes the
    // other branch, since dividing by it would give infinities or NaN.
    if (dt != 0.0F)
    {
        const math::_float4 delta = math::float4(dt);
        motion->m_Velocity = math::_float4(motion->m_Velocity) / delta;
        motion->m_AngularVelocity = math::_float4(motion->m_AngularVelocity) / delta;
    }
    else
    {
        motion->m_Velocity = math::float4(0.0F);
        motion->m_AngularVelocity = math::float4(0.0F);
    }
}
