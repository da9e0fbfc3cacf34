/*
 * Runs an animator controller as a node of the animation graph. Setting a controller builds its
 * input, memory and workspace in m_Memory, then GenerateGraph builds the mixers, clips and poses
 * that play it. Each advancing PrepareFrame evaluates the state machines through UpdateGraph,
 * which hands them the mixers of m_MixerTable and copies the resulting layer weights to the layer
 * mixer; PreProcessAnimation and ProcessAnimation then work on that graph. Parameter writes, layer
 * weights and state jumps only change m_Memory, so they take effect at the next evaluation. Calls
 * that read m_Memory test IsInitialized first, because a missing or refused controller leaves it
 * empty.
 */
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include <algorithm>
#include <cstring>
#include <new>
#include <typeinfo>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/Animation/Director/AnimationClipPlayable.h"
#include "Runtime/Animation/Director/AnimationLayerMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/Director/AnimationPosePlayable.h"
#include "Runtime/GameCode/CloneObject.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CopyBlob.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/memory/InPlaceAllocator.h"

using namespace anivora;
using namespace anivora::animation;
using namespace anivora::statemachine;

Playable* AnimatorControllerPlayableAsPlayable(AnimatorControllerPlayable* playable) { return playable; }

// The override controller's clip pairs as the core asks for them.
class AnimatorControllerPlayable::OverrideList final : public ClipOverrideList
{
public:
    // Keeps a reference to the owner, not to its controller, so a later controller change is seen
    // here without building a new list.
    explicit OverrideList(const AnimatorControllerPlayable& owner) : m_Owner(owner) {}
    // Looks the clip up by pointer identity among the current controller's pairs. Null is the
    // answer for no controller, no pair list and no match alike.
    const ClipSource* GetOverride(const ClipSource* clip) const override
    {
        const AnimationClipOverrideVector* pairs =
            m_Owner.m_Controller != nullptr ? m_Owner.m_Controller->GetAnimationClipOverrideVector() : nullptr;
        if (pairs == nullptr || clip == nullptr)
            return nullptr;
        for (const AnimationClipOverride& pair : *pairs)
        {
            AnimationClip* original = pair.m_OriginalClip;
            // Entries whose original clip is gone are passed over; they must not match a null
            // clip, which was refused above.
            if (original == nullptr || static_cast<const ClipSource*>(original) != clip)
                continue;
            AnimationClip* replacement = pair.m_OverrideClip;
            // The first matching pair decides. If its replacement is empty, the caller gets the
            // same null as for a clip that has no pair.
            return replacement;
        }
        return nullptr;
    }

private:
    const AnimatorControllerPlayable& m_Owner;
};

namespace
{
    // Constructs a node in place in a block from the given allocator, or returns null when the
    // allocation fails. Such nodes must go back through Destroy or DestroyRecursive with the same
    // allocator, not through delete.
    template<class T>
    T* MakeNode(memory::Allocator& allocator)
    {
        void* block = allocator.Allocate(sizeof(T), 8);
        return block != nullptr ? new (block) T() : nullptr;
    }

    // Tells whether the script class lets one behaviour instance serve several animators. Without
    // a class or a cache the answer is false, so the behaviour counts as belonging to one
    // animator.
    bool SharedBetweenAnimators(DozuZerorarod& behaviour)
    {
        ScriptingClassPtr klass = behaviour.GetClass();
        if (klass == nullptr)
            return false;
        MonoScriptCache* cache = FindOrCreateMonoScriptCache(klass, kScriptTypeScriptableObjectDerived, &behaviour);
        // The flag is read before Release, since the cache may not outlive the reference given up
        // there.
        const bool shared = cache != nullptr && cache->isSharedBetweenAnimators;
        if (cache != nullptr)
            cache->Release();
        return shared;
    }

    // A class counts as deriving from itself here. A null class on either side gives false before
    // the scripting call is reached.
    bool DerivesFromClass(DozuZerorarod& behaviour, ScriptingClassPtr klass)
    {
        ScriptingClassPtr own = behaviour.GetClass();
        return own != nullptr && klass != nullptr && (own == klass || scripting_class_is_subclass_of(own, klass));
    }
}

AnimatorControllerPlayable::AnimatorControllerPlayable() : m_Player(this)
{
    m_Player.SetControllerPlayable(this);
    SetPermissionFlags(3);
    m_RemembersAllocationWalk = true;
    // Made once and kept until the destructor: the list holds no clips itself, so controller
    // changes need not touch it.
    m_Overrides = new OverrideList(*this);
}

AnimatorControllerPlayable::~AnimatorControllerPlayable()
{
    // Runs while m_CoreAllocator and the other members still exist, because the controller memory
    // and the mixer table have to be returned through them.
    ClearMemory();
    delete m_Overrides;
}

// Null while the table of animation scripting classes is not available.
ScriptingClassPtr AnimatorControllerPlayable::GetType() const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    return classes != nullptr ? classes->animatorControllerPlayable : nullptr;
}

bool AnimatorControllerPlayable::DerivesFrom(ScriptingClassPtr klass) const
{
    const AnimationScriptingClasses* classes = GetAnimationScriptingClassesPtr();
    if (klass != nullptr && classes != nullptr && klass == classes->animatorControllerPlayable)
        return true;
    return AnimationPlayable::DerivesFrom(klass);
}

Object* AnimatorControllerPlayable::GetAsset() const { return m_Controller; }

// The same pointer is ignored, even if the asset behind it was rebuilt; SyncControllerConstant
// catches that case. Any other value, null included, drops the old memory and with it the
// parameter values and state positions.
void AnimatorControllerPlayable::SetAnimatorController(RuntimeAnimatorController* controller)
{
    if (controller == m_Controller)
        return;
    m_Controller = controller;
    // RebuildMemory reads m_Controller, so the new pointer has to be stored first.
    RebuildMemory();
    m_Multithreadable = controller != nullptr && controller->HasMultiThreadedStateMachine();
}

// Swaps the controller but keeps m_Memory, so parameters and current states survive while the
// graph is built afresh. If the new controller has a different constant, the next
// SyncControllerConstant rebuilds the memory as well.
void AnimatorControllerPlayable::SetOverrideController(RuntimeAnimatorController* overrideController)
{
    m_Controller = overrideController;
    GenerateGraph();
}

// Replaces the runtime data by a fresh set for the current controller. With no controller it just
// ends up empty and silent; a controller without a constant is reported.
void AnimatorControllerPlayable::RebuildMemory()
{
    ClearMemory();
    // The behaviour generation moves here, at setup and at cleanup, so a holder of an older number
    // can tell that its view of the behaviours is out of date.
    m_BehaviourGeneration++;
    ControllerConstant* constant = m_Controller != nullptr ? m_Controller->GetAsset() : nullptr;
    if (m_Controller != nullptr && constant != nullptr)
    {
        m_Memory.constant = constant;
        m_Memory.input = CreateControllerInput(constant, m_CoreAllocator);
        m_Memory.memory = CreateControllerMemory(constant, m_CoreAllocator);
        m_Memory.workspace = CreateControllerWorkspace(constant, m_CoreAllocator);
        // Zero marks memory that CreateControllerMemory built; a nonzero size marks a single
        // copied block. ReleaseControllerMemory picks the way to free it from this value.
        m_Memory.memoryBlockSize = 0;
        // The three parts are useful only together, so if one is missing the others are given back
        // and the playable stays uninitialised.
        if (m_Memory.input == nullptr || m_Memory.memory == nullptr || m_Memory.workspace == nullptr)
            ClearMemory();
    }
    else if (m_Controller != nullptr)
        KORVI_LOG_FORMATTED(kScriptingWarning, m_Controller->GetInstanceID(),
                            "The Animator Controller (%s) you have used is not valid. Animations will not play", m_Controller->GetName());
    // Called even when nothing was created, because GenerateGraph also tears down the nodes of the
    // previous controller.
    GenerateGraph();
}

// Frees the controller memory the way it was made: a block from CopyBlob goes back in one piece to
// the allocator that supplied it, while memory from CreateControllerMemory is destroyed through
// m_CoreAllocator. That block allocator must therefore outlive the block.
void AnimatorControllerPlayable::ReleaseControllerMemory()
{
    if (m_Memory.memory == nullptr)
        return;
    if (m_Memory.memoryBlockSize != 0 && m_BlockAllocator != nullptr)
        m_BlockAllocator->Deallocate(m_Memory.memory);
    else
        DestroyControllerMemory(m_Memory.memory, m_CoreAllocator);
    m_Memory.memory = nullptr;
    m_Memory.memoryBlockSize = 0;
}

// Returns the runtime data and the mixer table and nulls the pointers, so a second call finds
// nothing left to free. The connected nodes stay; GenerateGraph removes those.
void AnimatorControllerPlayable::ClearMemory()
{
    DestroyControllerInput(m_Memory.input, m_CoreAllocator);
    DestroyControllerWorkspace(m_Memory.workspace, m_CoreAllocator);
    ReleaseControllerMemory();
    m_Memory.input = nullptr;
    m_Memory.workspace = nullptr;
    m_Memory.constant = nullptr;
    ClearPlayable();
}

// Frees the table that maps state machines to their mixers, not the mixers themselves, which
// belong to the graph. Clearing m_GraphWired makes the next UpdateGraph hand the new table to the
// workspace.
void AnimatorControllerPlayable::ClearPlayable()
{
    for (uint32_t i = 0; m_MixerTable != nullptr && i < m_MixerTableCount; i++)
        m_CoreAllocator.Deallocate(m_MixerTable[i].mixers);
    if (m_MixerTable != nullptr)
        m_CoreAllocator.Deallocate(m_MixerTable);
    m_MixerTable = nullptr;
    m_MixerTableCount = 0;
    m_GraphWired = false;
}

// A controller asset can get a new constant while its own pointer stays the same. Comparing the
// constants finds that and rebuilds before the memory is used with a layout it was not made for.
void AnimatorControllerPlayable::SyncControllerConstant()
{
    if (m_Controller != nullptr && m_Controller->GetAsset() != m_Memory.constant)
        RebuildMemory();
}

// The pointer refers into the controller, so it is good only as long as that controller is.
const StateMachineBehaviourVectorDescription* AnimatorControllerPlayable::GetStateMachineBehaviourVectorDescription() const
{
    return m_Controller != nullptr ? &m_Controller->GetStateMachineBehaviourVectorDescription() : nullptr;
}

// Finds the layer mixer from the live connection instead of relying on m_LayerMixer, which may no
// longer be connected. The pointer comparison spares the cast in the usual case; if another node
// sits at input 0, the cast yields it only when it is a layer mixer, otherwise null.
AnimationLayerMixerPlayable* AnimatorControllerPlayable::GetLayerMixer() const
{
    AnimationPlayable* first = GetNextCompatibleDescendant(0);
    if (first != nullptr && first == m_LayerMixer)
        return m_LayerMixer;
    return dynamic_cast<AnimationLayerMixerPlayable*>(first);
}

// True when repeating the allocation walk would change nothing: one was recorded, resources are
// still allocated, the epoch has not moved and the constant is equivalent.
bool AnimatorControllerPlayable::AllocationWalkIsCurrent(const AnimationPlayableEvaluationConstant& constant) const
{
    return m_Walked && m_Allocated && m_WalkedEpoch == GetAllocationEpoch() && SameAllocationConstant(m_WalkedConstant, constant);
}

void AnimatorControllerPlayable::NoteAllocationWalked(const AnimationPlayableEvaluationConstant& constant)
{
    m_Walked = true;
    m_WalkedEpoch = GetAllocationEpoch();
    m_WalkedConstant = constant;
}

// Does no checking of its own: the memory, the table and both indices must have been tested, as
// GetAnimatorClipInfo does. The cast holds because GenerateGraph stores nothing but
// AnimationMixerPlayable nodes in the table. The result can still be null for a slot that was
// never filled.
AnimationMixerPlayable* AnimatorControllerPlayable::GetStateMachineMixer(int layer) const
{
    const ControllerConstant* constant = m_Memory.constant;
    const LayerConstant& l = *constant->m_LayerArray[layer];
    return static_cast<AnimationMixerPlayable*>(m_MixerTable[l.m_StateMachineIndex].mixers[l.m_StateMachineMotionSetIndex]);
}

// Destroys the old subgraph and builds a new one from the constant: a layer mixer on top, under it
// one state machine mixer per layer, and under that a current branch, a next branch and a pose.
// The mixer table is filled along the way so that the state machines can reach their mixers.
void AnimatorControllerPlayable::GenerateGraph()
{
    // The table points at nodes destroyed just below, so it goes first.
    ClearPlayable();
    m_LayerMixer = nullptr;
    // Going from the last port down keeps the indices still to be visited valid even if a
    // disconnect shortens the list.
    for (int i = GetInputCount() - 1; i >= 0; i--)
    {
        AnimationPlayable* input = GetNextCompatibleDescendant(i);
        if (!IsPlayable(GetInputConnection(i)) || input == nullptr)
            continue;
        // The link is cut before the node is destroyed, so this playable never holds a connection
        // to a dead input.
        DisconnectNoTopologyChange(this, i);
        input->DeallocateResourcesRecursive();
        input->DestroyRecursive(m_CoreAllocator);
    }
    const ControllerConstant* constant = m_Memory.constant;
    if (m_Controller == nullptr || constant == nullptr || m_Memory.memory == nullptr)
        return;
    // Indices that do not hold up make "no runtime data": refused before any table write.
    if (!ValidateControllerConstant(*constant, m_Controller->GetName()))
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, m_Controller->GetInstanceID(),
                            "The Animator Controller (%s) you have used is not valid. Animations will not play", m_Controller->GetName());
        ClearMemory();
        return;
    }

    AnimationLayerMixerPlayable* layers = MakeNode<AnimationLayerMixerPlayable>(m_CoreAllocator);
    if (layers == nullptr)
        return;
    layers->SetPermissionFlags(7);
    // Disconnecting may leave the port in place. In that case the mixer takes port 0 again, where
    // GetLayerMixer looks for it; with no port at all, a new one is added.
    ConnectNoTopologyChange(layers, this, -1, GetInputCount() == 0 ? -1 : 0);
    m_LayerMixer = layers;

    // One row per state machine and, in it, one slot per motion set. Two layers that share machine
    // 0 with motion sets 0 and 1 land in mixers[0] and mixers[1] of row 0.
    m_MixerTable = m_CoreAllocator.ConstructArray<MixerTableEntry>(constant->m_StateMachineCount, MixerTableEntry(), alignof(MixerTableEntry));
    if (m_MixerTable == nullptr)
        return;
    m_MixerTableCount = constant->m_StateMachineCount;
    for (uint32_t s = 0; s < m_MixerTableCount; s++)
    {
        const uint32_t sets = constant->m_StateMachineArray[s]->m_MotionSetCount;
        m_MixerTable[s].mixers = sets > 0 ? m_CoreAllocator.ConstructArray<AnimationGraphNode*>(sets, nullptr, alignof(AnimationGraphNode*)) : nullptr;
        // A failed allocation gives a count of 0, so the later checks against count refuse the row
        // instead of reading through null.
        m_MixerTable[s].count = m_MixerTable[s].mixers != nullptr ? sets : 0;
    }

    for (uint32_t l = 0; l < constant->m_LayerCount; l++)
    {
        const LayerConstant& layer = *constant->m_LayerArray[l];
        const StateMachineConstant& machine = *constant->m_StateMachineArray[layer.m_StateMachineIndex];
        // The clip playables are new and bind no clip: the next frame starts
        // the current state and, in a transition, the next state on them again.
        if (StateMachineMemory* machineMemory = m_Memory.memory->m_StateMachineMemory[layer.m_StateMachineIndex].Get())
        {
            machineMemory->m_InInterruptedTransition = false;
            machineMemory->m_ResetPlayableGraph = true;
        }
        // Both branches get this many clip ports, enough for the machine's largest blend tree.
        // With 3, a branch has clips on ports 0 to 2 and a pose on port 3, and the layer uses 6
        // clip playables.
        const uint32_t clips = GetMaxBlendTreeNodeCount(machine);
        AnimationMixerPlayable* stateMachineMixer = MakeNode<AnimationMixerPlayable>(m_CoreAllocator);
        AnimationMixerPlayable* current = MakeNode<AnimationMixerPlayable>(m_CoreAllocator);
        AnimationMixerPlayable* next = MakeNode<AnimationMixerPlayable>(m_CoreAllocator);
        AnimationPosePlayable* pose = MakeNode<AnimationPosePlayable>(m_CoreAllocator);
        if (stateMachineMixer == nullptr || current == nullptr || next == nullptr || pose == nullptr)
        {
            // None of the four is connected yet, so a later teardown of the graph could not reach
            // them. Those that were made are destroyed here.
            for (AnimationPlayable* made : {static_cast<AnimationPlayable*>(stateMachineMixer), static_cast<AnimationPlayable*>(current),
                                            static_cast<AnimationPlayable*>(next), static_cast<AnimationPlayable*>(pose)})
                if (made != nullptr)
                    made->Destroy(m_CoreAllocator);
            return;
        }
        for (AnimationPlayable* node : {static_cast<AnimationPlayable*>(stateMachineMixer), static_cast<AnimationPlayable*>(current),
                                        static_cast<AnimationPlayable*>(next), static_cast<AnimationPlayable*>(pose)})
            node->SetPermissionFlags(7);
        ConnectNoTopologyChange(stateMachineMixer, layers, -1, -1);
        layers->SetInputWeight(int(l), 1.0F);
        // The order of these three connections fixes the ports: 0 is the current state, 1 the next
        // state, 2 the pose. GetAnimatorClipInfo depends on 0 and 1.
        ConnectNoTopologyChange(current, stateMachineMixer, -1, -1);
        ConnectNoTopologyChange(next, stateMachineMixer, -1, -1);
        ConnectNoTopologyChange(pose, stateMachineMixer, -1, -1);
        // The current branch starts with the full weight, so the layer shows one state until an
        // evaluation sets other weights.
        stateMachineMixer->SetInputWeight(0, 1.0F);
        stateMachineMixer->SetInputWeight(1, 0.0F);
        stateMachineMixer->SetInputWeight(2, 0.0F);
        for (uint32_t c = 0; c < clips; c++)
        {
            // Current and next are built alike, so that either can play whatever state the machine
            // puts on it.
            for (AnimationMixerPlayable* branch : {current, next})
            {
                AnimationClipPlayable* clip = MakeNode<AnimationClipPlayable>(m_CoreAllocator);
                if (clip == nullptr)
                    continue;
                clip->SetPermissionFlags(7);
                // The clips start paused, as they have nothing bound to play yet.
                clip->Playable::SetPlayState(kPlayStatePaused);
                // The state machine binds each port to clip after clip: room for any of them, once.
                clip->ReserveForAnyClip(layer.m_LayerBlendingMode == kLayerBlendingModeAdditive);
                ConnectNoTopologyChange(clip, branch, -1, -1);
                // The connection was appended, so the new input is the last one. Zero keeps it out
                // of the blend until a state machine gives it weight.
                branch->SetInputWeight(branch->Playable::GetInputCount() - 1, 0.0F);
            }
        }
        // The pose comes after the clips, which makes it the last port of the branch;
        // GetAnimatorClipInfo leaves that port out for this reason.
        for (AnimationMixerPlayable* branch : {current, next})
        {
            AnimationPosePlayable* last = MakeNode<AnimationPosePlayable>(m_CoreAllocator);
            if (last == nullptr)
                continue;
            last->SetPermissionFlags(7);
            ConnectNoTopologyChange(last, branch, -1, -1);
            branch->SetInputWeight(branch->Playable::GetInputCount() - 1, 0.0F);
        }
        // The connections made above raised the rebuild flag on this mixer, and it is cleared now
        // that they are complete.
        stateMachineMixer->ClearNeedsBindingRebuild();
        MixerTableEntry& entry = m_MixerTable[layer.m_StateMachineIndex];
        // The mixer is connected under its layer either way; the bounds check only guards the
        // write into a row that may have no slots.
        if (layer.m_StateMachineMotionSetIndex < entry.count)
            entry.mixers[layer.m_StateMachineMotionSetIndex] = stateMachineMixer;
    }
}

void AnimatorControllerPlayable::SetPlayState(PlayState state) { Playable::ApplyPlayState(state); }

// The entry point for ordinary frames: a playable that is not playing leaves its state machines
// where they are.
void AnimatorControllerPlayable::PrepareFrame(const FrameData& frame, Playable* parent)
{
    if (GetPlayState() == kPlayStatePlaying)
        PrepareFrame(frame, parent, false);
}

// Brings the memory in line with the asset, then advances the state machines by the frame's time
// step. It does not look at the play state, which the overload above has tested.
void AnimatorControllerPlayable::PrepareFrame(const FrameData& frame, Playable*, bool force)
{
    if (!IsInitialized() || GetNextCompatibleDescendant(0) == nullptr)
        return;
    PROFILER_AUTO(gAnimatorControllerPlayablePrepareFrameMarker, 0);
    SyncControllerConstant();
    // The sync may have rebuilt the memory and failed, so the earlier check no longer counts.
    if (!IsInitialized())
        return;
    // Memory taken from a recording is to be shown, not advanced, so it stands still unless the
    // caller forces the step.
    if (force || !m_Memory.memory->m_InPlayback)
    {
        const float delta = static_cast<float>(frame.currentTime.time - frame.previousTime.time);
        // m_FirstEval goes from 0 to 1 on the first frame whose time really moves; a frame with a
        // delta of 0 leaves it at 0. ClearFirstEvaluationFlag later takes it from 1 to 2, and from
        // there this line no longer matches.
        if (m_Memory.memory->m_FirstEval == 0 && delta != 0.0F)
            m_Memory.memory->m_FirstEval = 1;
        UpdateGraph(delta);
    }
}

// Evaluates the state machines and passes their result to the layer mixer. Without the complete
// memory set and a mixer table it does nothing.
void AnimatorControllerPlayable::UpdateGraph(float deltaTime)
{
    const ControllerConstant* constant = m_Memory.constant;
    if (!IsInitialized() || constant == nullptr || m_Memory.workspace == nullptr || m_Memory.input == nullptr || m_MixerTable == nullptr)
        return;
    ControllerWorkspace& workspace = *m_Memory.workspace;
    // Only a new table (which a new workspace or constant comes with) changes
    // what is handed over; a moved connection counter hands it over again all
    // the same, in case a mixer went with the connection.
    const uint32_t connectionEpoch = Playable::GetConnectionEpoch();
    if (m_GraphWired && m_WiredConnectionEpoch == connectionEpoch)
        m_KeptWiringCount++;
    else
    {
        for (uint32_t s = 0; s < workspace.m_StateMachineCount && s < m_MixerTableCount; s++)
        {
            if (StateMachineWorkspace* machineWorkspace = workspace.m_StateMachineWorkspace[s])
            {
                // The machine workspaces read the parameter layout and the shared trigger reset
                // array through pointers, so these have to be handed over again after a rebuild.
                machineWorkspace->m_ValuesConstant = constant->m_Values.Get();
                machineWorkspace->m_TriggerResetArray = workspace.m_TriggerResetArray;
            }
            if (StateMachineOutput* output = workspace.m_StateMachineOutput[s])
                for (uint32_t m = 0; m < output->m_MotionSetCount && m < m_MixerTable[s].count; m++)
                    output->m_StateMachineMixers[m] = m_MixerTable[s].mixers[m];
        }
        m_GraphWired = true;
        m_WiredConnectionEpoch = connectionEpoch;
    }
    KorviEngine::Animation::AnimationSetBindings* bindings = m_Controller != nullptr ? m_Controller->GetAnimationSetBindings() : nullptr;
    const AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    // Temporary memory for this evaluation alone; nothing taken from it may be kept after the
    // function returns.
    memory::AnivoraAllocator scratch(kMemTempAlloc);
    if (!EvaluateControllerStateMachines(*constant, *m_Memory.input, *m_Memory.memory, workspace, deltaTime, set, &m_Player, m_Overrides,
                                         &scratch))
        return;
    // Looked up after the evaluation instead of before it, so that a mixer or memory that went
    // away in the meantime is not used.
    AnimationLayerMixerPlayable* layers = GetLayerMixer();
    if (layers == nullptr || !IsInitialized())
        return;
    for (uint32_t l = 0; l < constant->m_LayerCount; l++)
    {
        // The stored layer weight is not used as it is: GetLayerMixWeight derives the one for
        // mixing. It is set every time because SetLayerWeight changes only the memory.
        layers->SetInputWeight(int(l), GetLayerMixWeight(*constant, *m_Memory.memory, l));
        if (AnimationLayerMixerPlayable::LayerParameters* parameters = layers->GetParameters(int(l)))
            parameters->additive = constant->m_LayerArray[l]->m_LayerBlendingMode == kLayerBlendingModeAdditive;
    }
}

// Collecting events walks the graph, so a graph without events skips the walk. The answer is
// remembered for one allocation epoch; a change that brings in events has to move the epoch, or
// they would not be noticed.
void AnimatorControllerPlayable::PrepareAnimationEvents(float weight, dynamic_array<AnimationClipEventInfo>& events)
{
    const uint32_t epoch = GetAllocationEpoch();
    if (!m_EventsKnown || m_EventsEpoch != epoch)
    {
        m_GraphHasEvents = AnyAnimationEventsBelow();
        m_EventsKnown = true;
        m_EventsEpoch = epoch;
    }
    if (m_GraphHasEvents)
        AnimationPlayable::PrepareAnimationEvents(weight, events);
}

// Ends the first evaluation, but only if it has begun: 1 becomes 2, while 0 stays 0, so a frame
// without time does not use it up.
void AnimatorControllerPlayable::ClearFirstEvaluationFlag()
{
    if (IsInitialized() && m_Memory.memory->m_FirstEval == 1)
        m_Memory.memory->m_FirstEval = 2;
}

// Prepares the layers for processing: rebuild flags are cleared, poses may capture the node state
// their layer had, and each connected layer gets its body mask. A full walk records what it found,
// so later calls can take a shorter path while the connections stay the same.
void AnimatorControllerPlayable::PreProcessAnimation(const AnimationPlayableEvaluationConstant& constant, AnimationNodeState*)
{
    AnimationLayerMixerPlayable* layers = GetLayerMixer();
    if (!IsInitialized() || layers == nullptr)
        return;
    m_NeedsBindingRebuild = false;
    layers->ClearNeedsBindingRebuild();
    const AnimationLayerMixerPlayable::Memory& stored = layers->GetMemory();
    // The mixer may hold fewer node states than it has inputs; such a layer gets null as its
    // state.
    const auto layerState = [&stored](int i) { return size_t(i) < stored.nodeStates.size() ? stored.nodeStates[size_t(i)] : nullptr; };
    // The mask is a pointer into the controller constant and is set again on both paths, so it
    // does not go on pointing into a constant that has been replaced.
    const auto setHumanMask = [this, layers](int i) {
        AnimationLayerMixerPlayable::LayerParameters* parameters = layers->GetParameters(i);
        if (parameters != nullptr && uint32_t(i) < m_Memory.constant->m_LayerCount)
            parameters->humanMask = &m_Memory.constant->m_LayerArray[i]->m_BodyMask;
    };
    // The whole walk visits every node to clear a rebuild flag that only a
    // connection raises and lets the poses capture; while the list holds the
    // flags are all clear, so only the poses asked to capture are visited.
    if (m_PreProcessListHeld && m_PreProcessLayerMixer == layers && m_PreProcessConnectionEpoch == Playable::GetConnectionEpoch())
    {
        m_ShortPreProcessCount++;
        // The request is tested now and not when the list was built, since a state machine can
        // raise it in any frame.
        for (const PreProcessPose& p : m_PreProcessPoses)
            if (p.pose->IsCaptureRequested())
                p.pose->PreProcessAnimation(constant, layerState(p.layer));
        for (int i : m_PreProcessLayers)
            setHumanMask(i);
        return;
    }
    for (int i = 0; i < layers->Playable::GetInputCount(); i++)
    {
        AnimationPlayable* input = layers->GetNextCompatibleDescendant(i);
        if (input == nullptr)
            continue;
        input->PreProcessAnimation(constant, layerState(i));
        setHumanMask(i);
    }
    // The list is built after the full walk, which has cleared the flags the short path assumes to
    // be clear. Mixer and connection counter are stored with it as the terms under which it holds.
    m_PreProcessListHeld = BuildPreProcessList(*layers);
    m_PreProcessLayerMixer = layers;
    m_PreProcessConnectionEpoch = Playable::GetConnectionEpoch();
}

// Records the connected layers and the poses below them. When it returns false the lists may be
// half filled; the caller stores that result in m_PreProcessListHeld, so they are not used.
bool AnimatorControllerPlayable::BuildPreProcessList(AnimationLayerMixerPlayable& layers)
{
    m_PreProcessLayers.resize_uninitialized(0);
    m_PreProcessPoses.resize_uninitialized(0);
    for (int i = 0; i < layers.Playable::GetInputCount(); i++)
        if (AnimationPlayable* input = layers.GetNextCompatibleDescendant(i))
        {
            m_PreProcessLayers.push_back(i);
            if (!AppendPreProcessNodes(*input, i, 0))
                return false;
        }
    return true;
}

// Collects the poses below a node, together with the layer whose state they would capture. False
// means the whole graph has to keep the full walk, not just this branch.
bool AnimatorControllerPlayable::AppendPreProcessNodes(AnimationPlayable& node, int layer, int depth)
{
    // Only kinds whose pre-processing is known to be the flag and the walk
    // (a pose's capture besides): any other node keeps the whole walk.
    const std::type_info& kind = typeid(node);
    if (kind == typeid(AnimationPosePlayable))
        m_PreProcessPoses.push_back(PreProcessPose{static_cast<AnimationPosePlayable*>(&node), layer});
    else if (kind != typeid(AnimationMixerPlayable) && kind != typeid(AnimationClipPlayable))
        return false;
    // A controller's graph is a few levels deep; a deeper chain is not its own.
    if (depth > 16)
        return false;
    // The layer's own mixer is depth 0, its branches are depth 1 and the clips depth 2, far below
    // the limit. The limit also ends the recursion should the nodes ever form a loop.
    for (int i = 0; i < node.Playable::GetInputCount(); i++)
        if (AnimationPlayable* input = node.GetNextCompatibleDescendant(i))
            if (!AppendPreProcessNodes(*input, layer, depth + 1))
                return false;
    return true;
}

// Lets the graph below produce its output, then matches that output with the controller's
// parameters for the curves tied to them.
void AnimatorControllerPlayable::ProcessAnimation(const AnimationPlayableEvaluationConstant& constant, const AnimationPlayableEvaluationInput& input,
                                                  AnimationPlayableEvaluationOutput& output)
{
    // Has to come first, because the copy below needs node values that are finished for this
    // frame.
    AnimationPlayable::ProcessAnimation(constant, input, output);
    if (!IsInitialized() || output.m_NodeState == nullptr || m_Controller == nullptr)
        return;
    KorviEngine::Animation::AnimationSetBindings* bindings = m_Controller->GetAnimationSetBindings();
    const AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    if (set == nullptr || set->m_ParameterValueIndex == nullptr || constant.m_ValueLayout == nullptr)
        return;
    // Pairs the two layouts through m_ParameterValueIndex, the table in which IsCurveDriven takes
    // -1 as not driven by a curve.
    ValueArrayCopy(constant.m_ValueLayout, output.m_NodeState->m_Values, m_Memory.constant->m_Values.Get(), m_Memory.memory->m_Values.Get(),
                   set->m_ParameterValueIndex);
}

// Letting go of the controller also destroys the subgraph and the controller memory. This is done
// only if resources were allocated, so a playable that never got that far keeps its controller.
void AnimatorControllerPlayable::DeallocateResources()
{
    if (m_Allocated)
        SetAnimatorController(nullptr);
    AnimationPlayable::DeallocateResources();
}

void AnimatorControllerPlayable::Destroy(memory::Allocator& allocator)
{
    // The table came from m_CoreAllocator, not from the allocator passed in, so it is returned
    // before the base class destroys the node.
    ClearPlayable();
    AnimationPlayable::Destroy(allocator);
}

// Fills m_Behaviours from the controller, with a clone for each behaviour that may not be shared.
// It does nothing if behaviours are already there, so CleanupStateMachineBehaviours has to run
// before a new setup can take effect.
void AnimatorControllerPlayable::SetupStateMachineBehaviours(Object* owner)
{
    if (!IsInitialized() || !m_Behaviours.empty() || m_Controller == nullptr)
        return;
    const StateMachineBehaviourVector& source = m_Controller->GetBehaviours();
    m_Behaviours.reserve(source.size());
    m_Player.SetOwner(owner);
    m_Player.SetControllerPlayable(this);
    m_BehaviourGeneration++;
    for (const PPtr<DozuZerorarod>& reference : source)
    {
        DozuZerorarod* behaviour = reference;
        if (behaviour != nullptr && behaviour->GetClass() != nullptr && !SharedBetweenAnimators(*behaviour))
        {
            Object* clone = CloneObject(*behaviour);
            DozuZerorarod* copy = dynamic_cast<DozuZerorarod*>(clone);
            if (copy != nullptr)
                copy->SetHideFlags(61);
            // An entry is added even when cloning failed and copy is null. This keeps positions
            // equal to those in the controller's vector: entry 2 here always answers to entry 2
            // there.
            m_Behaviours.push_back(PPtr<DozuZerorarod>(copy));
        }
        else
            m_Behaviours.push_back(reference);
    }
    AnimationPlayable::SetupStateMachineBehaviours(owner);
}

// Destroys the behaviours this playable holds, except the shared ones, which are the controller's
// own objects and may be in use by other animators.
void AnimatorControllerPlayable::CleanupStateMachineBehaviours()
{
    m_BehaviourGeneration++;
    StateMachineBehaviourVector behaviours(kMemDynamicArray);
    // The member is emptied before the first object is destroyed, so code that runs during the
    // destruction finds no behaviour that is about to go.
    behaviours.swap(m_Behaviours);
    for (const PPtr<DozuZerorarod>& reference : behaviours)
    {
        DozuZerorarod* behaviour = reference;
        if (behaviour != nullptr && !SharedBetweenAnimators(*behaviour))
            DestroyObjectHighLevel(behaviour);
    }
}

// Returns the first match in the controller's order. An empty reference is passed over, and a null
// class matches nothing.
DozuZerorarod* AnimatorControllerPlayable::GetBehaviour(ScriptingClassPtr klass) const
{
    for (const PPtr<DozuZerorarod>& reference : m_Behaviours)
    {
        DozuZerorarod* behaviour = reference;
        if (behaviour != nullptr && DerivesFromClass(*behaviour, klass))
            return behaviour;
    }
    return nullptr;
}

// Returns a new list of references; the behaviours stay owned by this playable or its controller,
// so the list may outlast them.
StateMachineBehaviourVector AnimatorControllerPlayable::GetBehaviours(ScriptingClassPtr klass) const
{
    StateMachineBehaviourVector found(kMemDynamicArray);
    for (const PPtr<DozuZerorarod>& reference : m_Behaviours)
    {
        DozuZerorarod* behaviour = reference;
        if (behaviour != nullptr && DerivesFromClass(*behaviour, klass))
            found.push_back(reference);
    }
    return found;
}

void AnimatorControllerPlayable::CollectAnimatorControllerPlayables(dynamic_array<AnimatorControllerPlayable*>& playables)
{
    // This playable is added before the base class adds its share, so a controller precedes the
    // ones found through it.
    playables.push_back(this);
    AnimationPlayable::CollectAnimatorControllerPlayables(playables);
}

// Registers with the controller's user list, so that changes to the controller can reach the owner
// of the given list. The void pointer must really be a UserList.
void AnimatorControllerPlayable::AddObjectUser(void* userList)
{
    if (userList != nullptr && m_Controller != nullptr)
        static_cast<UserList*>(userList)->AddUser(m_Controller->GetUserList());
    AnimationPlayable::AddObjectUser(userList);
}

// Appends to what the caller already has in the array and does not remove duplicates.
void AnimatorControllerPlayable::GetAnimationClips(dynamic_array<PPtr<AnimationClip> >& clips)
{
    if (!IsInitialized() || m_Controller == nullptr)
        return;
    const AnimationClipVector controllerClips = m_Controller->GetAnimationClips();
    for (const PPtr<AnimationClip>& clip : controllerClips)
        clips.push_back(clip);
}

void AnimatorControllerPlayable::ClearBindings()
{
    // The constant is brought up to date first, so the bindings made after this belong to the
    // present asset.
    SyncControllerConstant();
    AnimationPlayable::ClearBindings();
}

// Replaces the live memory by a copy of recorded memory and holds it for playback. The existing
// block is reused if there is one, and a new one is allocated only when that gives no copy.
void AnimatorControllerPlayable::SetRecorderData(const ControllerMemory& memory, memory::Allocator& allocator)
{
    uint32_t size = 0;
    ControllerMemory* copy = nullptr;
    if (m_Memory.memory != nullptr && m_Memory.memoryBlockSize != 0)
    {
        memory::InPlaceAllocator inPlace(m_Memory.memory, m_Memory.memoryBlockSize);
        // A copy that succeeds here leaves memoryBlockSize alone, because that is the capacity of
        // the block and not the size of its present content. A block of 4096 bytes that now holds
        // 3000 can still take 4096 next time.
        copy = CopyBlob(memory, inPlace, size);
    }
    if (copy == nullptr)
    {
        // Copied aside first: a failed copy keeps the live memory.
        ControllerMemory* fresh = CopyBlob(memory, allocator, size);
        if (fresh == nullptr)
            return;
        // Needs the old memoryBlockSize and m_BlockAllocator to free the old memory, so both are
        // overwritten only afterwards.
        ReleaseControllerMemory();
        copy = fresh;
        m_Memory.memoryBlockSize = size;
        m_BlockAllocator = &allocator;
    }
    m_Memory.memory = copy;
    // Set on the copy, since the recording itself is const. From here on PrepareFrame leaves this
    // memory as it is unless it is forced.
    m_Memory.memory->m_InPlayback = true;
}

// Turns memory built piece by piece into a single block, which SetRecorderData can then overwrite
// in place frame after frame. Memory that is already a block is left alone, and the playback flag
// is not touched.
void AnimatorControllerPlayable::PrepareForPlayback(memory::Allocator& allocator)
{
    if (m_Memory.memory == nullptr || m_Memory.memoryBlockSize != 0)
        return;
    uint32_t size = 0;
    ControllerMemory* copy = CopyBlob(*m_Memory.memory, allocator, size);
    if (copy == nullptr)
        return;  // the live memory stays
    // This memory was still in the form CreateControllerMemory made, as the size test above
    // ensured, so this is the right way to free it.
    DestroyControllerMemory(m_Memory.memory, m_CoreAllocator);
    m_Memory.memory = copy;
    m_Memory.memoryBlockSize = size;
    m_BlockAllocator = &allocator;
}

// --- parameters ---

int AnimatorControllerPlayable::ControllerInstanceID() const { return m_Controller != nullptr ? m_Controller->GetInstanceID() : 0; }

// Finds a parameter by its hashed name. The index returned is the position in the parameter
// layout, not in an array of values; type and index are written only on success.
int AnimatorControllerPlayable::FindParameter(int id, uint32_t& type, uint32_t& index) const
{
    if (!IsInitialized() || m_Memory.constant == nullptr)
        return kAnimatorNotInitialized;
    const ValueArrayConstant* layout = m_Memory.constant->m_Values.Get();
    // The ID comes in as a signed int but is compared as unsigned, with the same bits: -1 looks
    // for 4294967295.
    const int32_t found = FindValueIndex(layout, static_cast<uint32_t>(id));
    if (found < 0)
        return kParameterDoesNotExist;
    type = layout->m_ValueArray[found].m_Type;
    index = static_cast<uint32_t>(found);
    return kGetSetSuccess;
}

// Takes a layout index as FindParameter returns it, not a slot. Without an animation set or its
// table, no parameter counts as driven.
bool AnimatorControllerPlayable::IsCurveDriven(uint32_t layoutIndex) const
{
    KorviEngine::Animation::AnimationSetBindings* bindings = m_Controller != nullptr ? m_Controller->GetAnimationSetBindings() : nullptr;
    const AnimationSet* set = bindings != nullptr ? bindings->animationSet : nullptr;
    return set != nullptr && set->m_ParameterValueIndex != nullptr && layoutIndex < set->m_ParameterCount &&
           set->m_ParameterValueIndex[layoutIndex] != -1;
}

namespace
{
    // Triggers keep their value among the bools, so both types pass here. GetBool and SetBool
    // therefore work on triggers too.
    bool IsBoolType(uint32_t type) { return type == kValueTypeBool || type == kValueTypeTrigger; }
}

// The parameter's slot in its kind's array when the ID names one whose type
// the caller accepts; writes also refuse curve-driven parameters.
int AnimatorControllerPlayable::FindParameterSlot(int id, bool (*accepts)(uint32_t), bool forWrite, uint32_t& slot) const
{
    uint32_t type = 0, index = 0;
    const int result = FindParameter(id, type, index);
    if (result != kGetSetSuccess)
        return result;
    // Tested before the type, so writing to a curve-driven parameter of the wrong type reports the
    // curve, while reading the same parameter reports the mismatch.
    if (forWrite && IsCurveDriven(index))
        return kParameterIsControlledByCurve;
    if (!accepts(type))
        return kParameterMismatchFailure;
    // Layout position and slot differ: in a layout of float, int, float, the last one has index 2
    // but would be slot 1 of the floats.
    slot = m_Memory.constant->m_Values->m_ValueArray[index].m_Index;
    return kGetSetSuccess;
}

namespace
{
    bool IsFloatType(uint32_t type) { return type == kValueTypeFloat; }
    bool IsIntType(uint32_t type) { return type == kValueTypeInt; }

    // Passes the lookup result through unchanged. If the slot lies outside the array, out keeps
    // the default its caller gave it.
    template<class T, class V>
    int ReadSlot(int result, const T* values, uint32_t count, uint32_t slot, V& out)
    {
        if (result == kGetSetSuccess && values != nullptr && slot < count)
            out = values[slot];
        return result;
    }

    // The counterpart of ReadSlot: a slot outside the array is not written, and the result still
    // passes through as it came.
    template<class T, class V>
    int WriteSlot(int result, T* values, uint32_t count, uint32_t slot, V value)
    {
        if (result == kGetSetSuccess && values != nullptr && slot < count)
            values[slot] = value;
        return result;
    }
}

int AnimatorControllerPlayable::GetFloat(int id, float& out) const
{
    // Set before the lookup, so callers that ignore the result code read 0 for a parameter that is
    // missing or of another type.
    out = 0.0F;
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsFloatType, false, slot);
    // The result is tested before the arguments are formed, because they go through
    // m_Memory.memory, which can be null when the lookup failed.
    return result == kGetSetSuccess ? ReadSlot(result, m_Memory.memory->m_Values->m_FloatValues.Get(), m_Memory.memory->m_Values->m_FloatCount, slot, out)
                                    : result;
}

int AnimatorControllerPlayable::GetInteger(int id, int& out) const
{
    out = 0;
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsIntType, false, slot);
    return result == kGetSetSuccess ? ReadSlot(result, m_Memory.memory->m_Values->m_IntValues.Get(), m_Memory.memory->m_Values->m_IntCount, slot, out)
                                    : result;
}

int AnimatorControllerPlayable::GetBool(int id, bool& out) const
{
    out = false;
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsBoolType, false, slot);
    return result == kGetSetSuccess ? ReadSlot(result, m_Memory.memory->m_Values->m_BoolValues.Get(), m_Memory.memory->m_Values->m_BoolCount, slot, out)
                                    : result;
}

// The value becomes visible to GetFloat at once, but transitions react to it only at the next
// evaluation.
int AnimatorControllerPlayable::SetFloat(int id, float value)
{
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsFloatType, true, slot);
    return result == kGetSetSuccess ? WriteSlot(result, m_Memory.memory->m_Values->m_FloatValues.Get(), m_Memory.memory->m_Values->m_FloatCount, slot, value)
                                    : result;
}

int AnimatorControllerPlayable::SetInteger(int id, int value)
{
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsIntType, true, slot);
    return result == kGetSetSuccess ? WriteSlot(result, m_Memory.memory->m_Values->m_IntValues.Get(), m_Memory.memory->m_Values->m_IntCount, slot, value)
                                    : result;
}

int AnimatorControllerPlayable::SetBool(int id, bool value)
{
    uint32_t slot = 0;
    const int result = FindParameterSlot(id, &IsBoolType, true, slot);
    return result == kGetSetSuccess ? WriteSlot(result, m_Memory.memory->m_Values->m_BoolValues.Get(), m_Memory.memory->m_Values->m_BoolCount, slot, value)
                                    : result;
}

bool AnimatorControllerPlayable::HasParameter(int id) const
{
    uint32_t type = 0, index = 0;
    return FindParameter(id, type, index) == kGetSetSuccess;
}

// Answers with a result code, not a yes or no: kGetSetSuccess means the parameter exists and is
// free to be written, and lookup failures come back as they are.
int AnimatorControllerPlayable::ParameterControlledByCurve(int id) const
{
    uint32_t type = 0, index = 0;
    const int result = FindParameter(id, type, index);
    if (result != kGetSetSuccess)
        return result;
    return IsCurveDriven(index) ? kParameterIsControlledByCurve : kGetSetSuccess;
}

// Turns a result code into warnings. Each condition is tested as a bit, so a combined result would
// log one line for each bit that is set.
void AnimatorControllerPlayable::ValidateParameterString(int result, const char* name) const
{
    const int instance = ControllerInstanceID();
    if (result & kParameterMismatchFailure)
        KORVI_LOG_FORMATTED(kScriptingWarning, instance, "Parameter type '%s' does not match.", name);
    if (result & kParameterDoesNotExist)
        KORVI_LOG_FORMATTED(kScriptingWarning, instance, "Parameter '%s' does not exist.", name);
    if (result & kAnimatorNotInitialized)
        KORVI_LOG_FORMATTED(kScriptingWarning, instance, "Animator has not been initialized.");
    if (result & kParameterIsControlledByCurve)
        KORVI_LOG_FORMATTED(kScriptingWarning, instance, "Parameter '%s' is controlled by a curve.", name);
}

void AnimatorControllerPlayable::ValidateParameterID(int result, int id) const
{
    char name[32];
    // The longest text is "Hash -2147483648", 16 characters and the terminator, so 32 bytes are
    // enough.
    snprintf(name, sizeof(name), "Hash %d", id);
    ValidateParameterString(result, name);
}

// Describes the parameters in layout order with the defaults from the constant, not with their
// current values. The list is empty when no controller is running.
std::vector<AnimatorControllerParameter> AnimatorControllerPlayable::GetParameters() const
{
    std::vector<AnimatorControllerParameter> parameters;
    if (!IsInitialized())
        return parameters;
    const ValueArrayConstant* layout = m_Memory.constant->m_Values.Get();
    const ValueArray* defaults = m_Memory.constant->m_DefaultValues.Get();
    for (uint32_t i = 0; layout != nullptr && i < layout->m_Count; i++)
    {
        const ValueConstant& value = layout->m_ValueArray[i];
        AnimatorControllerParameter parameter;
        parameter.SetName(ResolveHash(static_cast<int>(value.m_ID)).c_str());
        parameter.SetType(static_cast<AnimatorControllerParameterType>(value.m_Type));
        // The slot is checked against the array of its own type. A trigger matches none of the
        // three branches and so keeps the default of a new AnimatorControllerParameter.
        if (defaults != nullptr && value.m_Type == kValueTypeFloat && value.m_Index < defaults->m_FloatCount)
            parameter.SetDefaultFloat(defaults->m_FloatValues[value.m_Index]);
        else if (defaults != nullptr && value.m_Type == kValueTypeInt && value.m_Index < defaults->m_IntCount)
            parameter.SetDefaultInt(defaults->m_IntValues[value.m_Index]);
        else if (defaults != nullptr && value.m_Type == kValueTypeBool && value.m_Index < defaults->m_BoolCount)
            parameter.SetDefaultBool(defaults->m_BoolValues[value.m_Index]);
        parameters.push_back(parameter);
    }
    return parameters;
}

KorviStr AnimatorControllerPlayable::ResolveHash(int id) const
{
    return m_Controller != nullptr ? m_Controller->StringFromID(static_cast<uint32_t>(id)) : KorviStr();
}

// --- layers ---

int AnimatorControllerPlayable::GetLayerCount() const { return IsInitialized() ? static_cast<int>(m_Memory.constant->m_LayerCount) : 0; }

// An uninitialised playable fails without a warning; an index out of range is logged. Callers can
// return straight away without reporting it again.
bool AnimatorControllerPlayable::ValidateLayerIndex(int index) const
{
    if (!IsInitialized())
        return false;
    if (index >= 0 && index < GetLayerCount())
        return true;
    KORVI_LOG_FORMATTED(kScriptingWarning, ControllerInstanceID(), "Invalid Layer Index '%d'", index);
    return false;
}

KorviStr AnimatorControllerPlayable::GetLayerName(int index) const
{
    if (!ValidateLayerIndex(index))
        return KorviStr();
    return m_Controller->StringFromID(m_Memory.constant->m_LayerArray[index]->m_Binding);
}

// Compares hashes and returns the first layer that matches, or -1 without a warning.
int AnimatorControllerPlayable::GetLayerIndex(const char* name) const
{
    if (!IsInitialized() || name == nullptr)
        return -1;
    // At most 127 characters go into the hash, so two longer names that agree in the first 127
    // find the same layer.
    const uint32_t hash = crc32(name, std::min<size_t>(std::strlen(name), 127));
    for (uint32_t l = 0; l < m_Memory.constant->m_LayerCount; l++)
        if (m_Memory.constant->m_LayerArray[l]->m_Binding == hash)
            return static_cast<int>(l);
    return -1;
}

float AnimatorControllerPlayable::GetLayerWeight(int index) const
{
    // When no weight can be read, layer 0 answers 1 and the others 0, as a base layer at full
    // strength would.
    if (!ValidateLayerIndex(index) || uint32_t(index) >= m_Memory.memory->m_LayerCount)
        return index == 0 ? 1.0F : 0.0F;
    return m_Memory.memory->m_LayerWeights[index];
}

void AnimatorControllerPlayable::SetLayerWeight(int index, float weight)
{
    if (ValidateLayerIndex(index) && uint32_t(index) < m_Memory.memory->m_LayerCount)
        m_Memory.memory->m_LayerWeights[index] = weight;
}

// The layer must have been validated, as it is not checked here. A layer without a machine, with
// index -1, becomes 4294967295 as unsigned, fails the comparison and gives null.
const StateMachineConstant* AnimatorControllerPlayable::LayerMachine(int layer) const
{
    const uint32_t machine = m_Memory.constant->m_LayerArray[layer]->m_StateMachineIndex;
    return machine < m_Memory.constant->m_StateMachineCount ? m_Memory.constant->m_StateMachineArray[machine].Get() : nullptr;
}

// Layers that share a state machine get the same memory, so a change made through one of them
// shows in the others as well.
StateMachineMemory* AnimatorControllerPlayable::LayerMachineMemory(int layer) const
{
    const uint32_t machine = m_Memory.constant->m_LayerArray[layer]->m_StateMachineIndex;
    return machine < m_Memory.memory->m_StateMachineCount ? m_Memory.memory->m_StateMachineMemory[machine].Get() : nullptr;
}

bool AnimatorControllerPlayable::IsInTransition(int index) const
{
    if (!ValidateLayerIndex(index))
        return false;
    const StateMachineMemory* memory = LayerMachineMemory(index);
    return memory != nullptr && memory->m_InTransition;
}

// --- states ---

bool AnimatorControllerPlayable::HasState(int layer, int id) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const StateMachineConstant* machine = LayerMachine(layer);
    for (uint32_t s = 0; machine != nullptr && s < machine->m_StateConstantCount; s++)
    {
        const StateConstant& state = *machine->m_StateConstantArray[s];
        // The caller may have hashed the full path, the path or the bare name; a match with one of
        // the three is enough.
        const uint32_t want = static_cast<uint32_t>(id);
        if (state.m_FullPathID == want || state.m_PathID == want || state.m_NameID == want)
            return true;
    }
    return false;
}

// Reads the current state for which 0, the next for 1 and the exit state for 2, and leaves out
// untouched when there is none.
bool AnimatorControllerPlayable::GetAnimatorStateInfo(int layer, int which, AnimatorStateInfo& out) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const StateMachineMemory* memory = LayerMachineMemory(layer);
    if (memory == nullptr)
        return false;
    // Stands for no state. It lies beyond every state count, so the range check in
    // GetAnimatorStateInfoFromStateIndex turns it into false, as for a next state asked for
    // outside a transition.
    uint32_t index = UINT32_MAX;
    if (which == 0)
        index = memory->m_CurrentStateIndex;
    else if (which == 1 && memory->m_InTransition)
        index = memory->m_NextStateIndex;
    else if (which == 2)
        index = memory->m_ExitStateIndex;
    return GetAnimatorStateInfoFromStateIndex(layer, index, out, which);
}

bool AnimatorControllerPlayable::GetAnimatorStateInfoFromStateIndex(int layer, uint32_t stateIndex, AnimatorStateInfo& out, int which) const
{
    if (!IsInitialized() || layer < 0 || layer >= GetLayerCount())
        return false;
    const StateMachineConstant* machine = LayerMachine(layer);
    const StateMachineMemory* memory = LayerMachineMemory(layer);
    if (machine == nullptr || memory == nullptr || stateIndex >= machine->m_StateConstantCount)
        return false;
    const StateConstant& state = *machine->m_StateConstantArray[stateIndex];
    out.m_Name = static_cast<int32_t>(state.m_NameID);
    out.m_Path = static_cast<int32_t>(state.m_PathID);
    out.m_FullPath = static_cast<int32_t>(state.m_FullPathID);
    out.m_Speed = state.m_Speed;
    out.m_Tag = static_cast<int32_t>(state.m_TagID);
    out.m_Loop = state.m_Loop ? 1 : 0;
    // A caller who knows only the state index may pass a value outside 0 to 2; the role is then
    // found by comparison. Current wins over next when both are the same state, and whatever
    // matches neither is treated as the exit state.
    if (which < 0 || which > 2)
        which = stateIndex == memory->m_CurrentStateIndex ? 0 : stateIndex == memory->m_NextStateIndex ? 1 : 2;
    if (which == 0)
    {
        out.m_NormalizedTime = memory->m_CurrentStatePreviousTime;
        out.m_Length = memory->m_CurrentStateDuration;
        out.m_SpeedMultiplier = memory->m_CurrentStateSpeedModifier;
    }
    else if (which == 1)
    {
        out.m_NormalizedTime = memory->m_NextStatePreviousTime;
        out.m_Length = memory->m_NextStateDuration;
        out.m_SpeedMultiplier = memory->m_NextStateSpeedModifier;
    }
    else
    {
        // No running time is read for an exit state; it is reported as played to its end.
        out.m_NormalizedTime = 1.0F;
        out.m_Length = memory->m_ExitStateDuration;
        out.m_SpeedMultiplier = memory->m_ExitStateSpeedModifier;
    }
    return true;
}

// Gives the current state's path, or the next state's during a transition. Outside a transition
// the next state has no name and the result is empty.
KorviStr AnimatorControllerPlayable::GetAnimatorStateName(int layer, bool current) const
{
    if (!ValidateLayerIndex(layer))
        return KorviStr();
    const StateMachineConstant* machine = LayerMachine(layer);
    const StateMachineMemory* memory = LayerMachineMemory(layer);
    if (machine == nullptr || memory == nullptr)
        return KorviStr();
    uint32_t index = UINT32_MAX;
    if (current)
        index = memory->m_CurrentStateIndex;
    else if (memory->m_InTransition)
        index = memory->m_NextStateIndex;
    if (index >= machine->m_StateConstantCount)
        return KorviStr();
    return m_Controller->StringFromID(machine->m_StateConstantArray[index]->m_PathID);
}

bool AnimatorControllerPlayable::GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& out) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const StateMachineConstant* machine = LayerMachine(layer);
    const StateMachineMemory* memory = LayerMachineMemory(layer);
    if (machine == nullptr || memory == nullptr || !memory->m_InTransition)
        return false;
    out = AnimatorTransitionInfo();
    out.m_NormalizedTime = memory->m_TransitionTime;
    // A transition can be running without a constant to describe it. Then only its time is known,
    // the IDs keep their defaults and it is reported as coming from any state.
    if (const TransitionConstant* transition = GetTransitionConstant(machine, memory))
    {
        out.m_FullPath = static_cast<int32_t>(transition->m_FullPathID);
        out.m_UserName = static_cast<int32_t>(transition->m_UserID);
        out.m_Name = static_cast<int32_t>(transition->m_ID);
        out.m_AnyState = IsCurrentTransitionAnyState(memory);
        out.m_TransitionType = static_cast<int32_t>(memory->m_TransitionType);
    }
    else
        out.m_AnyState = true;
    return true;
}

// Lists the clips that have weight in one branch of the layer's mixer, scaled by the weight of
// that branch. The results are appended to clips; false means there was nothing to read from,
// while true can still add no clip.
bool AnimatorControllerPlayable::GetAnimatorClipInfo(int layer, bool current, dynamic_array<AnimatorClipInfo>& clips) const
{
    if (!ValidateLayerIndex(layer))
        return false;
    const StateMachineMemory* memory = LayerMachineMemory(layer);
    if (memory == nullptr || (current && memory->m_InInterruptedTransition))
        return false;
    const LayerConstant& l = *m_Memory.constant->m_LayerArray[layer];
    const StateMachineOutput* output = l.m_StateMachineIndex < m_Memory.workspace->m_StateMachineCount
                                           ? m_Memory.workspace->m_StateMachineOutput[l.m_StateMachineIndex]
                                           : nullptr;
    int branch = current ? 0 : 1;
    // This changes the branch only for the current state, from 0 to 1; a request for the next
    // state is at 1 already.
    if (output != nullptr && output->m_Interrupted)
        branch |= 1;
    if (m_MixerTable == nullptr || l.m_StateMachineIndex >= m_MixerTableCount || l.m_StateMachineMotionSetIndex >= m_MixerTable[l.m_StateMachineIndex].count)
        return false;
    AnimationMixerPlayable* mixer = GetStateMachineMixer(layer);
    if (mixer == nullptr || branch >= mixer->Playable::GetInputCount())
        return false;
    AnimationPlayable* branchMixer = mixer->GetNextCompatibleDescendant(branch);
    if (branchMixer == nullptr)
        return false;
    // Both branch weights are derived from input 0, so they add up to 1. With w0 at 0.25 the next
    // branch counts 0.75, and a clip weighing 0.5 in it is reported as 0.375.
    const float w0 = mixer->Playable::GetInputWeight(0);
    const float factor = branch == 0 ? w0 : 1.0F - w0;
    const int inputs = branchMixer->Playable::GetInputCount();
    clips.reserve(clips.size() + size_t(inputs > 0 ? inputs : 0));
    // Stops before the last input, which is the pose that GenerateGraph put behind the clips.
    for (int i = 0; i + 1 < inputs; i++)
    {
        AnimationPlayable* input = branchMixer->GetNextCompatibleDescendant(i);
        AnimationClip* clip = input != nullptr ? dynamic_cast<AnimationClip*>(input->GetAsset()) : nullptr;
        const float w = branchMixer->Playable::GetInputWeight(i);
        // Ports without a clip or without weight are left over from larger blend trees or not in
        // use, and are not reported.
        if (clip == nullptr || w == 0.0F)
            continue;
        AnimatorClipInfo info;
        info.m_ClipInstanceID = clip->GetInstanceID();
        info.m_Weight = factor * w;
        clips.push_back(info);
    }
    return true;
}

// Checks the target of a jump and, for layer -1, writes the layer it chose back to the caller. Of
// the cases refused after the layer check, a layer with no machine at all is the one that gives no
// warning.
bool AnimatorControllerPlayable::ValidateGoToState(int& layer, int& state) const
{
    if (!IsInitialized())
        return false;
    if (layer == -1)
    {
        // State 0 is not searched for; it simply takes layer 0.
        if (state == 0)
            layer = 0;
        else
        {
            for (uint32_t l = 0; l < m_Memory.constant->m_LayerCount && layer == -1; l++)
            {
                const LayerConstant& candidate = *m_Memory.constant->m_LayerArray[l];
                // Layers with another motion set follow a machine that a different layer drives.
                // They are passed over here because the check at the end would refuse them.
                if (candidate.m_StateMachineMotionSetIndex != 0 || candidate.m_StateMachineIndex >= m_Memory.constant->m_StateMachineCount)
                    continue;
                // Finding a state sets layer, which ends the loop, so the lowest matching layer
                // wins.
                if (GetStateIndex(m_Memory.constant->m_StateMachineArray[candidate.m_StateMachineIndex].Get(), static_cast<uint32_t>(state)) >= 0)
                    layer = static_cast<int>(l);
            }
            if (layer == -1)
                KORVI_LOG_FORMATTED(kScriptingWarning, ControllerInstanceID(), "Animator.GotoState: State could not be found");
        }
    }
    // A search that found nothing still has -1 here and is refused as an invalid layer.
    if (!ValidateLayerIndex(layer))
        return false;
    const LayerConstant& l = *m_Memory.constant->m_LayerArray[layer];
    if (static_cast<int32_t>(l.m_StateMachineIndex) == -1)
        return false;
    if (l.m_StateMachineIndex >= m_Memory.constant->m_StateMachineCount)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, ControllerInstanceID(), "Animator.GotoState: Cannot find statemachine");
        return false;
    }
    if (l.m_StateMachineMotionSetIndex != 0)
    {
        KORVI_LOG_FORMATTED(kScriptingWarning, ControllerInstanceID(), "Calling Animator.GotoState on Synchronize layer");
        return false;
    }
    return true;
}

// Leaves a request for a jump to a state, with start and duration in normalised time. Nothing
// moves until the next evaluation reads the input, and a second request for the same layer before
// that replaces the first.
void AnimatorControllerPlayable::GotoState(int layer, int state, float normalizedTime, float transitionDuration, float transitionTime)
{
    if (!ValidateGoToState(layer, state) || m_Memory.input == nullptr || uint32_t(layer) >= m_Memory.input->m_LayerCount)
        return;
    StateMachineMemory* memory = LayerMachineMemory(layer);
    if (memory == nullptr)
        return;
    // Only negative infinity is below the lowest finite float, so it serves as the mark for no
    // start time given. The jump is then dropped if the layer is already in that state and
    // otherwise starts at 0; an explicit 0 always restarts the state.
    if (normalizedTime < -3.4028235e38F)
    {
        const StateMachineConstant* machine = LayerMachine(layer);
        if (machine != nullptr && memory->m_CurrentStateIndex < machine->m_StateConstantCount)
        {
            const StateConstant& currentState = *machine->m_StateConstantArray[memory->m_CurrentStateIndex];
            const uint32_t want = static_cast<uint32_t>(state);
            if (currentState.m_FullPathID == want || currentState.m_PathID == want || currentState.m_NameID == want)
                return;
        }
        normalizedTime = 0.0F;
    }
    // Raised in the state machine's memory, while the details go into the input entry of the
    // layer.
    memory->m_ActiveGotoState = true;
    GotoStateRequest& request = m_Memory.input->m_GotoStateInfos[layer];
    request.m_StateID = static_cast<uint32_t>(state);
    request.m_NormalizedTimeOffset = normalizedTime;
    // A normalised jump: what an earlier fixed-time jump left in the request
    // would count its duration in seconds and move its start.
    request.m_TimeOffset = 0.0F;
    request.m_FixedDuration = false;
    request.m_TransitionDuration = transitionDuration;
    request.m_TransitionTime = transitionTime;
}

// The same request with start and duration in seconds.
void AnimatorControllerPlayable::GotoStateInFixedTime(int layer, int state, float fixedTime, float transitionDuration, float transitionTime)
{
    if (!ValidateGoToState(layer, state) || m_Memory.input == nullptr || uint32_t(layer) >= m_Memory.input->m_LayerCount)
        return;
    StateMachineMemory* memory = LayerMachineMemory(layer);
    if (memory == nullptr)
        return;
    // Negative infinity again means no start time, but here it just becomes 0: a jump to the state
    // already playing is not dropped, unlike in GotoState.
    if (fixedTime < -3.4028235e38F)
        fixedTime = 0.0F;
    memory->m_ActiveGotoState = true;
    GotoStateRequest& request = m_Memory.input->m_GotoStateInfos[layer];
    request.m_StateID = static_cast<uint32_t>(state);
    // Cleared so that the offset of an earlier normalised jump does not add to this one. A start
    // of 0.5 gives a time offset of 0.5 and a normalised offset of 0.
    request.m_NormalizedTimeOffset = 0.0F;
    request.m_TimeOffset = fixedTime;
    request.m_FixedDuration = true;
    request.m_TransitionDuration = transitionDuration;
    request.m_TransitionTime = transitionTime;
}
