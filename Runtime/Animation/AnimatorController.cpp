/*
 * Reads and writes a controller's constant, checks it, and hands it out only while the check
 * holds. Transfer builds the constant in the controller's chained allocator, reads the clip list
 * after it, and then has Validate set the flag that GetAsset obeys. AwakeFromLoad comes later and
 * builds the binding set in that same allocator, so constant and bindings share one lifetime.
 * Messages from changed or deleted clips are passed on to the users of the controller.
 */
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Controller.h"

using anivora::animation::ControllerConstant;

namespace
{
    // The stored size comes from the file: a larger one than any controller
    // needs is not reserved up front (the chain then grows as read).
    const uint32_t kMaxControllerReservation = 16u << 20;
    // The flag's field is not edited in the authoring tools.
    const int kNotEditableMetaFlags = 1;

    // Every leaf of every blend tree names a clip of the list.
    bool LeavesNameListedClips(const ControllerConstant& controller, uint32_t clipCount)
    {
        // The machine, state and tree pointers are followed without a null check, so this may only
        // run on a constant that ValidateControllerConstant has accepted; Validate keeps that
        // order. Only the tree nodes are tested for null here.
        for (uint32_t m = 0; m < controller.m_StateMachineCount; m++)
        {
            const anivora::statemachine::StateMachineConstant& machine = *controller.m_StateMachineArray[m];
            for (uint32_t s = 0; s < machine.m_StateConstantCount; s++)
            {
                const anivora::statemachine::StateConstant& state = *machine.m_StateConstantArray[s];
                for (uint32_t t = 0; t < state.m_BlendTreeConstantCount; t++)
                {
                    const anivora::animation::BlendTreeConstant& tree = *state.m_BlendTreeConstantArray[t];
                    for (uint32_t n = 0; n < tree.m_NodeCount; n++)
                    {
                        const anivora::animation::BlendTreeNodeConstant* node = tree.m_NodeArray[n].Get();
                        // With 3 listed clips the IDs 0 to 2 pass and 3 fails; with an empty list
                        // a single leaf is enough to refuse the controller. Null and inner nodes
                        // are passed over.
                        if (node != nullptr && node->IsLeaf() && node->m_ClipID >= clipCount)
                            return false;
                    }
                }
            }
        }
        return true;
    }

    // Whether a reader met damaged data (a writer never does).
    template<class TransferFunction>
    auto ReaderFailed(TransferFunction& transfer, int) -> decltype(transfer.GetCachedReader().HasFailed())
    {
        return transfer.GetCachedReader().HasFailed();
    }
    // Chosen for transfer types without GetCachedReader().HasFailed(): the overload above then
    // drops out. Where both fit, the literal 0 passed by the caller is an int and prefers the int
    // overload to this long one.
    template<class TransferFunction>
    bool ReaderFailed(TransferFunction&, long)
    {
        return false;
    }

    void OnDidModifyMotion(void* receiver, int, MessageData&)
    {
        static_cast<AnimatorController*>(receiver)->OnInvalidateAnimatorControllerAndRebuildDependencies();
    }

    void OnDidDeleteMotion(void* receiver, int, MessageData&) { static_cast<AnimatorController*>(receiver)->OnInvalidateAnimatorController(); }
}

AnimatorController::AnimatorController(const MemLabelId& label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode),
      m_AnimationClips(kMemDynamicArray),
      m_Allocator(anivora::memory::ChainedAllocator::kDefaultBlockSize),
      m_Controller(nullptr),
      m_ControllerSize(0),
      m_Valid(false),
      m_AnimationSetBindings(nullptr),
      m_MultiThreadedStateMachine(true),
      m_StateMachineBehaviours(kMemDynamicArray)
{
}

AnimatorController::~AnimatorController()
{
    // Everything of the constant and the bindings goes with the allocator.
    m_AnimationSetBindings = nullptr;
    m_Controller = nullptr;
}

void AnimatorController::InitializeClass()
{
    // The handlers cast the receiver to AnimatorController without a check, which holds because
    // they are registered under this class's ID.
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMotion, &OnDidModifyMotion, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMotion, &OnDidDeleteMotion, 0);
}

ControllerConstant* AnimatorController::GetAsset(bool) { return m_Valid ? m_Controller : nullptr; }

KorviStr AnimatorController::StringFromID(uint32_t id) const { return FindString(m_TOS, id); }

StateMachineBehaviourVector AnimatorController::GetBehaviours(ScriptingClassPtr klass)
{
    StateMachineBehaviourVector found(kMemDynamicArray);
    const CoreScriptingClasses* classes = GetCoreScriptingClassesPtr();
    ScriptingClassPtr base = classes != nullptr ? classes->stateMachineBehaviour : nullptr;
    // The base class itself is accepted and matches every behaviour derived from it. A null class,
    // or core classes not yet available, takes the error path and gives an empty list.
    if (klass == nullptr || base == nullptr || (klass != base && !scripting_class_is_subclass_of(klass, base)))
    {
        ErrorStringObject(Format("'%s' is not a sub class of '%s'", klass != nullptr ? scripting_class_get_name(klass) : "", "StateMachineBehaviour").c_str(),
                          this);
        return found;
    }
    GetAsset(true);
    for (const PPtr<DozuZerorarod>& reference : m_StateMachineBehaviours)
    {
        DozuZerorarod* behaviour = reference;
        if (behaviour == nullptr)
            continue;
        ScriptingClassPtr own = behaviour->GetClass();
        if (own != nullptr && (own == klass || scripting_class_is_subclass_of(own, klass)))
            found.push_back(reference);
    }
    return found;
}

// A modified and a deleted clip both end here, and the users get the same message for either.
void AnimatorController::InvalidateAnimatorController(bool) { NotifyObjectUsers(kDidModifyAnimatorController); }

void AnimatorController::ClearAsset()
{
    m_AnimationSetBindings = nullptr;
    m_Controller = nullptr;
    m_Valid = false;
    m_TOS.clear();
    // The constant and the bindings lie in this memory, so both pointers are cleared before it is
    // released; otherwise they would dangle.
    m_Allocator.Reset();
    m_AnimationClips.clear();
    m_StateMachineBehaviours.clear();
    m_StateMachineBehaviourVectorDescription.Clear();
    m_MultiThreadedStateMachine = true;
}

// The controller must come from this object's allocator, which keeps owning it; a replaced
// constant's memory stays there until the allocator is reset. Install the clips first: a leaf
// naming clip 0 fails against a list that is still empty, and SetAnimationClips does not check
// again. The bindings are dropped because they belong to the former constant, and the next
// AwakeFromLoad builds new ones.
void AnimatorController::SetControllerAsset(ControllerConstant* controller, uint32_t size)
{
    m_AnimationSetBindings = nullptr;
    m_Controller = controller;
    m_ControllerSize = controller != nullptr ? size : 0;
    Validate();
}

void AnimatorController::Validate()
{
    // The records must reach each other (all three readers note a refused
    // link in the allocator), then hold up among themselves and against the
    // clip list.
    m_Valid = false;
    if (m_Controller != nullptr)
    {
        if (m_Allocator.GetRefusedTargets() != 0)
            ErrorStringMsg("The controller '%s' could not be read: its records lie out of each other's reach", GetName());
        else if (anivora::animation::ValidateControllerConstant(*m_Controller, GetName()))
        {
            m_Valid = LeavesNameListedClips(*m_Controller, uint32_t(m_AnimationClips.size()));
            if (!m_Valid)
                ErrorStringMsg("The controller '%s' is damaged: a blend tree names a clip it does not list", GetName());
        }
    }
    // Cleared on every path, so that links refused for this constant are not held against the next
    // one.
    m_Allocator.ClearRefusedTargets();
}

void AnimatorController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ControllerConstant* controller = GetAsset(true);
    // Existing bindings are kept when the object awakes again. A read or SetControllerAsset sets
    // them to null, which is what lets this build them anew.
    if (m_AnimationSetBindings != nullptr || controller == nullptr)
        return;
    RegisterAnimationClips();
    m_AnimationSetBindings = KorviEngine::Animation::CreateAnimationSetBindings(controller, GetAnimationClips(), m_Allocator);
}

void AnimatorController::MainThreadCleanup()
{
    ClearAsset();
    Super::MainThreadCleanup();
}

template<class TransferFunction>
void AnimatorController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    transfer.Align();
    const bool storing = transfer.IsReading() || transfer.IsWriting();
    // The reference pass and the type tree see a throw-away constant (it
    // holds no object references); reading and writing use the controller's.
    anivora::memory::ChainedAllocator scratch;
    anivora::memory::ChainedAllocator& allocator = storing ? m_Allocator : scratch;
    transfer.SetAllocator(&allocator);
    transfer.Transfer(m_ControllerSize, "m_ControllerSize");
    ControllerConstant* controller = storing ? m_Controller : nullptr;
    if (controller == nullptr)
    {
        // Sizes up to and including 16 << 20 = 16777216 bytes are reserved in one piece. A larger
        // stored size is still read, only without the reservation. A constant that already exists
        // is read over in place and reserves nothing.
        if (transfer.IsReading() && m_ControllerSize <= kMaxControllerReservation)
            allocator.Reserve(m_ControllerSize);
        controller = allocator.Construct<ControllerConstant>(4);
        if (storing)
            m_Controller = controller;
    }
    if (controller == nullptr)
    {
        // No memory: the record is read past into scratch memory and dropped.
        ErrorStringMsg("AnimatorController '%s': no memory for its constant (%u bytes)", GetName(), m_ControllerSize);
        transfer.SetAllocator(&scratch);
        controller = scratch.Construct<ControllerConstant>(4);
        m_ControllerSize = 0;
    }
    if (controller != nullptr)
        transfer.Transfer(*controller, "m_Controller");
    // Only a throw-away constant is destroyed here; the kept one equals m_Controller and must
    // outlive the call.
    if (controller != m_Controller && controller != nullptr)
        controller->~ControllerConstant();
    // The scratch allocator ends with this call, so the transfer must not keep pointing at it.
    transfer.SetAllocator(nullptr);
    transfer.Transfer(m_TOS, "m_TOS");
    transfer.Transfer(m_AnimationClips, "m_AnimationClips");
    transfer.Transfer(m_StateMachineBehaviourVectorDescription, "m_StateMachineBehaviourVectorDescription");
    transfer.Transfer(m_StateMachineBehaviours, "m_StateMachineBehaviours");
    transfer.Transfer(m_MultiThreadedStateMachine, "m_MultiThreadedStateMachine", kNotEditableMetaFlags);
    transfer.Align();
    if (transfer.IsReading())
    {
        m_AnimationSetBindings = nullptr;
        // This has to follow the transfer of m_AnimationClips, since the leaves are checked
        // against that list; right after the constant it would still be the list from before the
        // read.
        Validate();
        // Tested after Validate, which sets m_Valid afresh and would undo an earlier refusal. When
        // Validate has already refused the constant, no second error is reported.
        if (ReaderFailed(transfer, 0) && m_Valid)
        {
            // A count the stream cannot hold was refused: what was read is
            // not the stored controller.
            ErrorStringMsg("AnimatorController '%s': its stored data is damaged; it has no run-time data", GetName());
            m_Valid = false;
        }
    }
}

IMPLEMENT_OBJECT_SERIALIZE(AnimatorController)

void RegisterClass_AnimatorController()
{
    // Passing InitializeClass here is what gets the clip-message handlers installed.
    RegisterInitializeClassCallback(AnimatorController::GetClassIDStatic(), &AnimatorController::RegisterClass, &AnimatorController::InitializeClass,
                                    nullptr, nullptr);
}
