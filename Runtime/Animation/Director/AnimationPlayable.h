#pragma once
// The node of the animation playable tree: a playable of the animation
// player type whose evaluation writes one AnimationNodeState of the
// animation core. Walks go through "compatible descendants": an input that
// is not an animation playable is stepped through to its input 0 until an
// animation node (or nothing) is found, so that other playables between
// animation nodes are transparent.
//
// Per-node core data (clip memories, node states) is made through the
// node's own core allocator (label kMemAnimation) on the first
// AnimationPlayableAllocate after construction or DeallocateResources.
// Evaluation runs inside the owner's animation job; connection changes
// happen on the main thread outside it. Nothing here takes a lock.
#include <atomic>
#include <cstdint>
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Misc/AssetReference.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/ValueArray.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/bitset.h"

class AnimationClip;
class AnimatorControllerPlayable;
namespace anivora
{
namespace statemachine
{
    class AnimationGraphNode;
}
}
class NamedObject;
class Object;
template<class T> class PPtr;

// Filled once per frame by the owner; read-only for the nodes.
struct AnimationPlayableEvaluationConstant
{
    const anivora::ValueArrayConstant* m_ValueLayout = nullptr;
    const anivora::ValueArray* m_DefaultValues = nullptr;
    const anivora::animation::AvatarConstant* m_AvatarConstant = nullptr;
    const anivora::animation::SkeletonTQSMap* m_SkeletonTQSMap = nullptr;
    const anivora::animation::AnimationSetClip* m_ClipBindings = nullptr;
    uint32_t m_ClipBindingCount = 0;
    int32_t m_GravityWeightIndex = -1;
    uint32_t m_IntegerTableStride = 0;
    bool m_UseBoundCurveCount = false;
    bool m_HasRootMotion = false;
    bool m_IsHuman = false;
    bool m_LayersAffectMassCenter = false;
};

struct AnimationPlayableEvaluationInput
{
    const anivora::animation::AvatarInput* m_AvatarInput = nullptr;
    bool m_Additive = false;
    anivora::bitset<66> m_HumanPoseMask;
    const anivora::ValueArray* m_DefaultValuesOverride = nullptr;  // null: the constant's defaults
};

struct AnimationPlayableEvaluationOutput
{
    anivora::animation::AnimationNodeState* m_NodeState = nullptr;
    bool m_FootIK = false;  // ORed over the evaluated nodes
};

class AnimationPlayable : public Playable
{
public:
    // Animation nodes are always of the animation player type.
    explicit AnimationPlayable(DirectorPlayerType type = kDirectorPlayerTypeAnimation);
    ~AnimationPlayable() override;

    ScriptingClassPtr GetType() const override;
    bool DerivesFrom(ScriptingClassPtr klass) const override;
    void DeallocateResources() override;
    bool SetInputConnection(Playable* source, int port) override;

    virtual void AnimationPlayableAllocate(const AnimationPlayableEvaluationConstant& constant);
    virtual void ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                  AnimationPlayableEvaluationOutput& output);
    virtual const char* GetPlayableClassName() const;
    virtual void GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips);
    virtual void PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant, anivora::animation::AnimationNodeState* nodeState);
    virtual void PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events);
    // This node plays a clip that has events (a clip playable's answer).
    virtual bool HasAnimationEvents() const { return false; }
    // This node or a compatible descendant has events to report.
    bool AnyAnimationEventsBelow() const;
    virtual void CollectAnimatorControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables);
    virtual void SetupStateMachineBehaviours(Object* owner);
    virtual void CleanupStateMachineBehaviours();
    virtual void ClearBindings();
    virtual void AddObjectUser(void* userList);
    virtual bool ComputeNeedsBindingRebuilded() const;
    virtual Object* GetAsset() const;
    virtual void SetStateMachineMessage(int message);
    // The node's graph-node side for the core's state machines (null for
    // kinds they do not drive): asked several times per clip and frame, so
    // a virtual instead of a cross cast.
    virtual anivora::statemachine::AnimationGraphNode* GetGraphNode() { return nullptr; }
    // Compatible descendants first, then this node.
    virtual void DestroyRecursive(anivora::memory::Allocator& allocator);
    // This node's destructor, its memory back to allocator.
    virtual void Destroy(anivora::memory::Allocator& allocator);
    using Playable::Destroy;

    // This node, then its compatible descendants. A node that remembers its
    // walks (a controller's graph) skips one that would change nothing.
    void AnimationPlayableAllocateRecursive(const AnimationPlayableEvaluationConstant& constant);
    // What an allocation walk does can change only through a connection, a
    // deallocation, a clip bound to a clip playable, a clip's run-time data
    // or a node's reservation settings: each of those calls this, and a tree
    // walked since, for an equal constant, finds every node as it left it.
    static void NoteAllocationInputsChanged() { s_AllocationEpoch.fetch_add(1, std::memory_order_relaxed); }
    static uint32_t GetAllocationEpoch() { return s_AllocationEpoch.load(std::memory_order_relaxed); }
    // Descendants first (depth first, in input order), then this node.
    void DeallocateResourcesRecursive();
    // The first animation playable at or below input index through inputs 0; null when none.
    AnimationPlayable* GetNextCompatibleDescendant(int index) const
    {
        // Inline for the usual port, an animation node itself: every walk of
        // the tree asks here for each input, several times a frame.
        const dynamic_array<PortConnection>& inputs = GetConnections().inputs;
        Playable* p = index >= 0 && size_t(index) < inputs.size() ? inputs[size_t(index)].playable : nullptr;
        if (IsPlayable(p) && p->GetPlayerType() == kDirectorPlayerTypeAnimation)
            return static_cast<AnimationPlayable*>(p);
        return IsPlayable(p) ? FindCompatibleDescendantBelow(p) : nullptr;
    }

    static bool ConnectNoTopologyChange(AnimationPlayable* source, AnimationPlayable* destination, int sourceOutputPort,
                                        int destinationInputPort);
    static void DisconnectNoTopologyChange(AnimationPlayable* node, int inputIndex);

    // Null empties the reference.
    void OwnAsset(NamedObject* object);
    int GetOwnedAssetInstanceID() const { return m_Asset.GetInstanceID(); }

    // Tests: with false, the mixers find every input through their ports
    // instead of reading the nodes they hold since the last connection change.
    static void HoldInputNodesForTests(bool hold) { s_HoldInputNodes = hold; }
    static bool HoldsInputNodes() { return s_HoldInputNodes; }

    bool NeedsBindingRebuild() const { return m_NeedsBindingRebuild; }
    void ClearNeedsBindingRebuild() { m_NeedsBindingRebuild = false; }
    bool IsAllocated() const { return m_Allocated; }
    anivora::memory::AnivoraAllocator& GetCoreAllocator() { return m_CoreAllocator; }

protected:
    // The first animation playable below other, through inputs 0.
    static AnimationPlayable* FindCompatibleDescendantBelow(Playable* other);
    // For a node with m_RemembersAllocationWalk: whether its last whole walk
    // still holds for constant, and the note of a whole walk just made.
    virtual bool AllocationWalkIsCurrent(const AnimationPlayableEvaluationConstant&) const { return false; }
    virtual void NoteAllocationWalked(const AnimationPlayableEvaluationConstant&) {}

    bool m_RemembersAllocationWalk = false;

    bool m_NeedsBindingRebuild = false;
    anivora::memory::AnivoraAllocator m_CoreAllocator;
    bool m_Allocated = false;
    AssetReference m_Asset;

private:
    static std::atomic<uint32_t> s_AllocationEpoch;
    static bool s_HoldInputNodes;
};

// The fields an allocation walk reads, compared one by one.
bool SameAllocationConstant(const AnimationPlayableEvaluationConstant& a, const AnimationPlayableEvaluationConstant& b);

// Frames one evaluation: no value written, cleared motion and poses.
void AnimationPlayableEvaluateBegin(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                    AnimationPlayableEvaluationOutput& output);
// Defaults into every value no node wrote (the mask is left inverted: it
// marks those values), then the motion's delta time and velocities.
void AnimationPlayableEvaluateEnd(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                  AnimationPlayableEvaluationOutput& output);
