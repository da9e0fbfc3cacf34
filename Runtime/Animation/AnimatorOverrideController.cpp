/*
 * Stands between an animator and a base controller, passing state machine questions through and
 * swapping in replacement clips. To build the set, the base's clip list is taken, each reference
 * is looked up in the pairs, and the resulting clips are wrapped in views and handed over with the
 * base's constant. The object sits in its base's user list and is linked to its clips, so a
 * message from either drops the set and goes on to its own users. Where a change does both, the
 * drop comes first, so a user asking for the set while being told gets a fresh one.
 */
#include "Runtime/Animation/AnimatorOverrideController.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

using KorviEngine::Animation::AnimationBindingClip;

namespace
{
    // A controller without a base answers every forwarded question empty.
    const StateMachineBehaviourVector& EmptyBehaviours()
    {
        // Callers receive a reference, so the empty vector has to outlive the call; a local one
        // would dangle.
        static const StateMachineBehaviourVector s_Empty(kMemAnimation);
        return s_Empty;
    }
    const StateMachineBehaviourVectorDescription& EmptyBehaviourDescription()
    {
        static const StateMachineBehaviourVectorDescription s_Empty;
        return s_Empty;
    }

    // Null counts as no override controller, which lets SetAnimatorController accept null as a way
    // to detach the base.
    bool IsOverrideController(const Object* object)
    {
        return object != nullptr && object->IsDerivedFrom(AnimatorOverrideController::GetClassIDStatic());
    }
}

template<class TransferFunction>
void AnimationClipOverride::Transfer(TransferFunction& transfer)
{
    // The two names belong to the stored form, so renaming one changes what existing files are
    // matched against.
    transfer.Transfer(m_OriginalClip, "m_OriginalClip");
    transfer.Transfer(m_OverrideClip, "m_OverrideClip");
}

PPtr<AnimationClip> return_original(const AnimationClipOverride& pair) { return pair.m_OriginalClip; }
PPtr<AnimationClip> return_override(const AnimationClipOverride& pair) { return pair.m_OverrideClip; }
PPtr<AnimationClip> return_effective(const AnimationClipOverride& pair)
{
    // The cast resolves the reference, so an override that is set but no longer resolves falls
    // back to the original just as an empty one does.
    return static_cast<AnimationClip*>(pair.m_OverrideClip) != nullptr ? pair.m_OverrideClip : pair.m_OriginalClip;
}

// What the animation set reads of one effective clip. The set keeps
// pointers to it and to its object-reference table, so the view lives as
// long as the set.
class AnimatorOverrideController::ClipView final : public AnimationBindingClip
{
public:
    // The interface hands out plain int32_t values while the clip holds PPtr references, so the
    // IDs are copied once here. A mapping that changes later is seen only after the set and its
    // views are rebuilt.
    explicit ClipView(AnimationClip& clip) : m_Clip(clip)
    {
        for (const PPtr<Object>& reference : clip.GetBindingConstant().pptrCurveMapping)
            m_PPtrCurveMapping.push_back(reference.GetInstanceID());
    }
    const anivora::animation::ClipMuscleConstant* GetRuntimeAsset() const override { return m_Clip.GetRuntimeAsset(); }
    const KorviEngine::Animation::GenericBinding* GetGenericBindings(uint32_t& count) const override
    {
        const auto& bindings = m_Clip.GetBindingConstant().genericBindings;
        count = uint32_t(bindings.size());
        return bindings.data();
    }
    const int32_t* GetPPtrCurveMapping(uint32_t& count) const override
    {
        count = uint32_t(m_PPtrCurveMapping.size());
        return m_PPtrCurveMapping.data();
    }

private:
    AnimationClip& m_Clip;
    std::vector<int32_t> m_PPtrCurveMapping;
};

// The user list node is bound to this object, so that whatever list it joins delivers its messages
// here.
AnimatorOverrideController::AnimatorOverrideController(const MemLabelId& label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Allocator(label), m_AnimatorController(this), m_EffectiveClips(kMemAnimation)
{
}

AnimatorOverrideController::~AnimatorOverrideController()
{
    // The set was made with m_Allocator, so it must be freed here in the body, before the members
    // are destroyed. Clearing the node then keeps the base from sending messages to a dead object.
    ClearMemory();
    m_AnimatorController.Clear();
}

template<class TransferFunction>
void AnimatorOverrideController::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_Clips, "m_Clips");
}

IMPLEMENT_OBJECT_SERIALIZE(AnimatorOverrideController)

void AnimatorOverrideController::InitializeClass()
{
    // All three messages share one handler, because a changed base, a changed clip and a deleted
    // clip equally make the built set stale.
    const ClassIDType classID = GetClassIDStatic();
    GameObject::RegisterMessageHandler(classID, kDidModifyAnimatorController, &OnInvalidateMessage, kMessageParameterNone);
    GameObject::RegisterMessageHandler(classID, kDidModifyMotion, &OnInvalidateMessage, kMessageParameterNone);
    GameObject::RegisterMessageHandler(classID, kDidDeleteMotion, &OnInvalidateMessage, kMessageParameterNone);
}

void AnimatorOverrideController::OnInvalidateMessage(void* receiver, int, MessageData&)
{
    // The cast relies on InitializeClass having registered this handler under this class's own ID.
    static_cast<AnimatorOverrideController*>(receiver)->OnInvalidateAnimatorController();
}

void AnimatorOverrideController::LinkToController()
{
    // Leaving the old list first makes the call repeatable: a second awake ends with one link, to
    // the base stored now, or with none if that does not resolve.
    m_AnimatorController.Clear();
    if (RuntimeAnimatorController* controller = m_Controller)
        controller->GetUserList().AddUser(m_AnimatorController);
}

void AnimatorOverrideController::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    LinkToController();
    NotifyObjectUsers(kDidModifyAnimatorController);
    // A user told just above may already have asked for the set and so had it built; the check
    // avoids building it twice.
    if (m_AnimationSetBindings == nullptr)
        BuildAsset();
}

void AnimatorOverrideController::MainThreadCleanup()
{
    // The node leaves the base's list here already, while the set itself stays until ClearMemory
    // runs.
    m_AnimatorController.Clear();
    Super::MainThreadCleanup();
}

anivora::animation::ControllerConstant* AnimatorOverrideController::GetAsset(bool checkedOut)
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->GetAsset(checkedOut) : nullptr;
}

KorviEngine::Animation::AnimationSetBindings* AnimatorOverrideController::GetAnimationSetBindings()
{
    // A build that fails leaves the pointer null, so each later call tries again and picks up a
    // base that has become available since.
    if (m_AnimationSetBindings == nullptr)
        BuildAsset();
    return m_AnimationSetBindings;
}

KorviStr AnimatorOverrideController::StringFromID(uint32_t id) const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->StringFromID(id) : KorviStr();
}

StateMachineBehaviourVector const& AnimatorOverrideController::GetBehaviours() const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->GetBehaviours() : EmptyBehaviours();
}

StateMachineBehaviourVectorDescription const& AnimatorOverrideController::GetStateMachineBehaviourVectorDescription() const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->GetStateMachineBehaviourVectorDescription() : EmptyBehaviourDescription();
}

bool AnimatorOverrideController::HasMultiThreadedStateMachine() const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr && controller->HasMultiThreadedStateMachine();
}

void AnimatorOverrideController::SetAnimatorController(RuntimeAnimatorController* controller)
{
    // This check runs before anything is changed, so a refused controller leaves the base, the set
    // and the users as they were.
    if (IsOverrideController(controller))
    {
        ErrorStringObject(Format("Cannot nest AnimatorOverrideController '%s' with '%s'.", controller->GetName(), GetName()).c_str(), this);
        return;
    }
    // References are compared, not resolved objects, so the stored base need not be looked up for
    // this.
    if (PPtr<RuntimeAnimatorController>(controller) == m_Controller)
        return;
    // The node has to leave the old base's list before joining the next, or the old base would go
    // on dropping this set.
    m_AnimatorController.Clear();
    m_Controller = controller;
    if (controller != nullptr)
        controller->GetUserList().AddUser(m_AnimatorController);
    // The set goes before the users hear of the change, since one of them may ask for it at once.
    ClearAsset();
    NotifyObjectUsers(kDidModifyAnimatorController);
}

AnimationClipVector AnimatorOverrideController::GetOriginalClips() const
{
    RuntimeAnimatorController* controller = m_Controller;
    return controller != nullptr ? controller->GetAnimationClips() : AnimationClipVector(kMemAnimation);
}

AnimationClip* AnimatorOverrideController::GetOriginalClip(const core::string& name) const
{
    // The first clip of that name in the base's order wins, and references that do not resolve are
    // skipped. The temporary list lives until the loop ends.
    for (const PPtr<AnimationClip>& reference : GetOriginalClips())
    {
        AnimationClip* clip = reference;
        if (clip != nullptr && name == clip->GetName())
            return clip;
    }
    return nullptr;
}

PPtr<AnimationClip> AnimatorOverrideController::FindAnimationClipInMap(const PPtr<AnimationClip>& clip, ClipSelector selector,
                                                                       const PPtr<AnimationClip>& fallback) const
{
    // The fallback is for a missing pair only. With the pair (run, null), return_override yields
    // null and not the fallback.
    for (const AnimationClipOverride& pair : m_Clips)
        if (pair.m_OriginalClip == clip)
            return selector(pair);
    return fallback;
}

AnimationClipVector AnimatorOverrideController::GetOverrideClips() const
{
    AnimationClipVector clips = GetOriginalClips();
    // The element serves as key and fallback while also being the target; this works because the
    // result is returned by value before it is assigned.
    for (PPtr<AnimationClip>& clip : clips)
        clip = FindAnimationClipInMap(clip, &return_override, clip);
    return clips;
}

AnimationClipVector AnimatorOverrideController::GetAnimationClips() const
{
    // Length and order stay those of the base: clips {walk, run} with the pairs (walk, sneak) and
    // (run, null) give {sneak, run}. The member is refilled on every call.
    m_EffectiveClips = GetOriginalClips();
    for (PPtr<AnimationClip>& clip : m_EffectiveClips)
        clip = FindAnimationClipInMap(clip, &return_effective, clip);
    return m_EffectiveClips;
}

void AnimatorOverrideController::SetClip(const core::string& name, AnimationClip* clip, bool notify)
{
    AnimationClip* original = GetOriginalClip(name);
    // An unknown name changes nothing and tells nobody.
    if (original == nullptr)
        return;
    const PPtr<AnimationClip> key(original);
    auto found = std::find_if(m_Clips.begin(), m_Clips.end(), [&](const AnimationClipOverride& pair) { return pair.m_OriginalClip == key; });
    // An existing pair is updated in place, so repeated calls never add a second pair for one
    // original. A null clip is stored as well and means no override.
    if (found != m_Clips.end())
        found->m_OverrideClip = clip;
    else
        m_Clips.push_back(AnimationClipOverride{key, PPtr<AnimationClip>(clip)});
    // The flag decides only whether the set is dropped. When false, a built set goes on with the
    // clips it was made from, though the users are told below.
    if (notify)
        ClearAsset();
    NotifyObjectUsers(kDidModifyAnimatorController);
}

void AnimatorOverrideController::SetClip(AnimationClip* original, AnimationClip* clip, bool notify)
{
    // Only the name is passed on, so a clip outside the base works too if the base has one of the
    // same name.
    if (original != nullptr)
        SetClip(core::string(original->GetName()), clip, notify);
}

AnimationClip* AnimatorOverrideController::GetClip(const core::string& name, bool effective) const
{
    AnimationClip* original = GetOriginalClip(name);
    if (original == nullptr)
        return nullptr;
    // The key doubles as the fallback, so an original without a pair answers itself for either
    // selector.
    const PPtr<AnimationClip> key(original);
    return FindAnimationClipInMap(key, effective ? &return_effective : &return_override, key);
}

AnimationClip* AnimatorOverrideController::GetClip(AnimationClip* original, bool effective) const
{
    return original != nullptr ? GetClip(core::string(original->GetName()), effective) : nullptr;
}

RuntimeAnimatorController* AnimatorOverrideController::GetEffectiveController(RuntimeAnimatorController* controller)
{
    if (!IsOverrideController(controller))
        return controller;
    // A file may chain override controllers into a cycle; the walk keeps
    // the ones it has seen and gives up on a revisit or a long chain.
    const AnimatorOverrideController* seen[kMaxOverrideChainLength];
    int count = 0;
    RuntimeAnimatorController* current = controller;
    while (IsOverrideController(current))
    {
        const AnimatorOverrideController* override = static_cast<AnimatorOverrideController*>(current);
        // The length test comes first and guards the array: on the 33rd override controller count
        // is 32, and the walk stops before writing past the last slot.
        if (count == kMaxOverrideChainLength || std::find(seen, seen + count, override) != seen + count)
        {
            // The flag is shared by all controllers, so after the first report later ones are
            // silent for the rest of the run.
            static bool s_Logged = false;
            if (!s_Logged)
                ErrorStringObject(Format("The override controller '%s' is part of a cycle or a chain of more than %d override controllers; it plays nothing.",
                                         controller->GetName(), int(kMaxOverrideChainLength)).c_str(),
                                  controller);
            s_Logged = true;
            return nullptr;
        }
        seen[count++] = override;
        current = override->m_Controller;
    }
    return current;
}

void AnimatorOverrideController::ClearMemory()
{
    // The set points into the views, so it is destroyed before they are. The null pointer
    // afterwards is what makes GetAnimationSetBindings build again.
    KorviEngine::Animation::DestroyAnimationSetBindings(m_AnimationSetBindings, m_Allocator);
    m_AnimationSetBindings = nullptr;
    m_ClipViews.clear();
}

void AnimatorOverrideController::BuildAsset()
{
    // Frees the set and views of an earlier build, whose pointer would otherwise be overwritten
    // below.
    ClearAsset();
    RuntimeAnimatorController* controller = m_Controller;
    const anivora::animation::ControllerConstant* constant = controller != nullptr ? controller->GetAsset(true) : nullptr;
    // Without a base (not loaded yet, or set later by a script) the pairs are
    // kept: they are what the next base will be played with.
    if (constant == nullptr)
        return;
    // Links the clips to this controller, so that a change to one of them comes back as
    // kDidModifyMotion and drops the set.
    RegisterAnimationClips();
    const AnimationClipVector clips = GetAnimationClips();
    std::vector<const AnimationBindingClip*> views;
    views.reserve(clips.size());
    for (const PPtr<AnimationClip>& reference : clips)
    {
        AnimationClip* clip = reference;
        if (clip == nullptr)
        {
            // A null view keeps the place of a clip that does not resolve, so the views after it
            // keep their index: {walk, missing, run} still gives three.
            views.push_back(nullptr);
            continue;
        }
        // Each view has its own heap allocation, so its address holds when this vector grows.
        m_ClipViews.emplace_back(new ClipView(*clip));
        views.push_back(m_ClipViews.back().get());
    }
    m_AnimationSetBindings = KorviEngine::Animation::CreateAnimationSetBindings(constant, views.data(), uint32_t(views.size()), m_Allocator);
    // No set was made, so nothing needs the views any longer.
    if (m_AnimationSetBindings == nullptr)
        m_ClipViews.clear();
}

void AnimatorOverrideController::OnInvalidateAnimatorController()
{
    ClearAsset();
    NotifyObjectUsers(kDidModifyAnimatorController);
}

void AnimatorOverrideController::PerformOverrideClipListCleanup()
{
    const AnimationClipVector originals = GetOriginalClips();
    // Originals are matched by name as in SetClip, so a pair keyed by another object of a known
    // name stays. Without a base the list is empty and every pair counts as stale.
    auto knownName = [&](const AnimationClip& clip) {
        for (const PPtr<AnimationClip>& reference : originals)
        {
            AnimationClip* original = reference;
            if (original != nullptr && std::strcmp(original->GetName(), clip.GetName()) == 0)
                return true;
        }
        return false;
    };
    // Keys are gathered first and erased in a second pass, because erasing inside the loop over
    // m_Clips would invalidate its iterators.
    std::vector<PPtr<AnimationClip> > stale;
    for (const AnimationClipOverride& pair : m_Clips)
    {
        AnimationClip* original = pair.m_OriginalClip;
        AnimationClip* override = pair.m_OverrideClip;
        if (original == nullptr || override == nullptr || !knownName(*original))
            stale.push_back(pair.m_OriginalClip);
    }
    for (const PPtr<AnimationClip>& key : stale)
    {
        auto found = std::find_if(m_Clips.begin(), m_Clips.end(), [&](const AnimationClipOverride& pair) { return pair.m_OriginalClip == key; });
        if (found != m_Clips.end())
            m_Clips.erase(found);
    }
    // The set survives a clean-up that found nothing, while the users are told in either case.
    if (!stale.empty())
        ClearAsset();
    NotifyObjectUsers(kDidModifyAnimatorController);
}

void RegisterClass_AnimatorOverrideController()
{
    RegisterInitializeClassCallback(AnimatorOverrideController::GetClassIDStatic(), &AnimatorOverrideController::RegisterClass,
                                    &AnimatorOverrideController::InitializeClass, nullptr, &AnimatorOverrideController::CleanupClass);
}
