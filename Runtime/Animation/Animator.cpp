// The animator's members, registration, queries and settings, its
// building and rebinding and its stored form. The frame passes are in
// AnimatorPipeline.cpp.
#include "Runtime/Animation/Animator.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationMarkers.h"
#include "Runtime/Animation/AnimationUtility.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/AnimatorOverrideController.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AnimationSet.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/human/HumanMeasures.h"

using namespace anivora;
using namespace anivora::animation;
using namespace KorviEngine::Animation;

namespace
{
    // Copies a transform into the four-wide vectors of trsX. The quaternion fills its four
    // components; translation and scale have no fourth value, so that slot is set to 0 instead of
    // keeping whatever the memory held.
    void StoreTransform(math::trsX& x, const Vector3f& p, const Quaternionf& q, const Vector3f& s)
    {
        x.t.v[0] = p.x, x.t.v[1] = p.y, x.t.v[2] = p.z, x.t.v[3] = 0.0F;
        x.q.v[0] = q.x, x.q.v[1] = q.y, x.q.v[2] = q.z, x.q.v[3] = q.w;
        x.s.v[0] = s.x, x.s.v[1] = s.y, x.s.v[2] = s.z, x.s.v[3] = 0.0F;
    }

    // An out-of-range mode becomes 0, not the nearest bound: with highest 2, both 7 and -1 give 0,
    // while 2 passes unchanged. The setters and the stored form share this rule.
    int ClampMode(int mode, int highest) { return mode < 0 || mode > highest ? 0 : mode; }
}

// --- data sets

void Animator::AvatarDataSet::Reset(memory::Allocator& allocator)
{
    // The constant is destroyed here when this set created it. One taken from an Avatar asset is
    // borrowed, and destroying it would pull it from under the asset.
    if (ownsConstant && constant != nullptr)
        DestroyAvatarConstant(constant, allocator);
    if (input != nullptr)
        DestroyAvatarInput(input, allocator);
    // The buffers that AllocateAvatarOuputForBindings attached to the output go before the output
    // itself; afterwards nothing would point at them.
    if (output != nullptr)
    {
        DeallocateAvatarOuputForBindings(output, allocator);
        DestroyAvatarOutput(output, allocator);
    }
    // blobSize tells how the memory was obtained: nonzero means one block, returned with a single
    // Deallocate; zero means the result of CreateAvatarMemory, which needs its matching destroy
    // function. SetupAvatarDataSet stores 0.
    if (memory != nullptr)
    {
        if (blobSize != 0)
            allocator.Deallocate(memory);
        else
            DestroyAvatarMemory(memory, allocator);
    }
    if (workspace != nullptr)
        DestroyAvatarWorkspace(workspace, allocator);
    if (bindings != nullptr)
        DestroyAvatarBindingConstant(bindings, allocator);
    *this = AvatarDataSet();
}

// Destroys the generic bindings first, then the clip set they were created from, and the latter if
// ownsSet says the animator made it. A set handed out by the controller stays with the controller.
// The closing assignment nulls the pointers, so a second Reset finds nothing to free.
void Animator::BindingsDataSet::Reset(memory::Allocator& allocator)
{
    if (generic != nullptr)
        DestroyAnimatorGenericBindings(generic, allocator);
    if (ownsSet && set != nullptr)
        DestroyAnimationSetBindings(set, allocator);
    *this = BindingsDataSet();
}

// --- construction and registration

Animator::Animator(const MemLabelId& label, ObjectCreationMode mode)
    : DirectorPlayer(label, mode),
      m_Visible(false),
      m_CullingMode(kCullAlwaysAnimate),
      m_UpdateMode(kUpdateNormal),
      m_PassFlags(0),
      m_Allocator(kMemAnimation),
      m_AvatarUser(this),
      m_ObjectUsers(this),
      m_DeltaPosition(Vector3f::zero),
      m_DeltaRotation(Quaternionf::identity()),
      m_Velocity(Vector3f::zero),
      m_AngularVelocity(Vector3f::zero),
      m_PivotPosition(Vector3f::zero),
      m_TargetPosition(Vector3f::zero),
      m_TargetRotation(Quaternionf::identity()),
      m_MatchStartTime(-1.0F),
      m_MatchStateID(-1),
      m_MatchPosition(Vector3f::zero),
      m_MatchRotation(Quaternionf::identity()),
      m_MatchInterrupt(false),
      m_ApplyRootMotion(false),
      m_LinearVelocityBlending(false),
      m_Speed(1.0F),
      m_LogWarnings(true),
      m_FireEvents(true),
      m_AllowConstantClipSamplingOptimization(true),
      m_HasTransformHierarchy(true),
      m_ContainedRenderers(kMemDynamicArray),
      m_AnimatedRenderers(kMemDynamicArray),
      m_PendingEvents(kMemTempJobAlloc),
      m_ControllerPlayableCache(kMemAnimation),
      m_ClipCache(kMemDynamicArray),
      m_OwnControllerPlayable(nullptr),
      m_BoundPlayable(nullptr),
      m_RecorderMode(kRecorderOffline),
      m_PlaybackDeltaTime(0.0F),
      m_PlaybackTime(0.0F),
      m_AvatarPlayback(kMemAnimation)
{
}

// The avatar and binding sets are released earlier, in MainThreadCleanup. That method also resets
// the sampling set, in which case this Reset meets null pointers and does nothing.
Animator::~Animator() { m_SamplingDataSet.Reset(m_Allocator); }

// A message whose payload is not an integer counts as flags 0, for which TransformChanged copies
// nothing.
void Animator::OnTransformChangedMessage(void* receiver, int, MessageData& data)
{
    static_cast<Animator*>(receiver)->TransformChanged(data.type == kMessageParameterInt ? data.GetInt() : 0);
}

// Shared by the controller, motion and avatar messages. It tears down without rebuilding: Prepare
// calls CreateObject when it next finds the animator uninitialised, so several changes in a row do
// not each cost a rebuild.
void Animator::OnAssetChangedMessage(void* receiver, int, MessageData&)
{
    Animator& self = *static_cast<Animator*>(receiver);
    // The sampled set borrows the avatar's constant and binds the clip: it
    // must not outlive a change of either.
    self.m_SamplingDataSet.Reset(self.m_Allocator);
    self.ClearObject();
}

// A new renderer has no visibility callback yet, so the whole list is collected again. Components
// of other types are ignored.
void Animator::OnAddComponentMessage(void* receiver, int, MessageData& data)
{
    Object* component = data.GetData<Object>();
    if (component != nullptr && dynamic_cast<Renderer*>(component) != nullptr)
        static_cast<Animator*>(receiver)->InitializeVisibilityCulling();
}

void Animator::InitializeClass()
{
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kTransformChanged, &Animator::OnTransformChangedMessage, kMessageParameterInt);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyAnimatorController, &Animator::OnAssetChangedMessage, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyMotion, &Animator::OnAssetChangedMessage, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidDeleteMotion, &Animator::OnAssetChangedMessage, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidModifyAvatar, &Animator::OnAssetChangedMessage, 0);
    GameObject::RegisterMessageHandler(GetClassIDStatic(), kDidAddComponent, &Animator::OnAddComponentMessage, 2);
    // The check keeps a repeated class initialisation from registering the callback twice, since
    // CleanupClass unregisters it once.
    if (!GlobalCallbacks::Get().scriptDomainReloaded.IsRegistered(&Animator::ClearBindingsOnDomainReload))
        GlobalCallbacks::Get().scriptDomainReloaded.Register(&Animator::ClearBindingsOnDomainReload);
}

void Animator::CleanupClass() { GlobalCallbacks::Get().scriptDomainReloaded.Unregister(&Animator::ClearBindingsOnDomainReload); }

// Static, because the callback has no receiver: it looks up the live animators and clears the
// bindings of each. The avatar data set is left in place, unlike in ClearObject.
void Animator::ClearBindingsOnDomainReload()
{
    dynamic_array<Object*> animators(kMemTempAlloc);
    Object::FindObjectsOfType(GetClassIDStatic(), animators);
    for (Object* object : animators)
        static_cast<Animator*>(object)->ClearBindings();
}

void RegisterClass_Animator()
{
    RegisterInitializeClassCallback(Animator::GetClassIDStatic(), &Animator::RegisterClass, &Animator::InitializeClass, nullptr,
                                    &Animator::CleanupClass);
}

// --- stored form

template<class TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kClassVersion);
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_ControllerReference, "m_ControllerReference");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", kMetaNotAnimatable);
    transfer.Transfer(m_LinearVelocityBlending, "m_LinearVelocityBlending", kMetaNotAnimatable);
    // Data of version 2 or lower carries a bool in place of the mode, so the value read above is
    // overwritten: true gives kUpdateAnimatePhysics, false gives kUpdateNormal. It must stay
    // before the alignment to keep the stored layout.
    if (transfer.IsReading() && transfer.IsVersionSmallerOrEqual(2))
    {
        bool animatePhysics = false;
        transfer.Transfer(animatePhysics, "m_AnimatePhysics");
        m_UpdateMode = animatePhysics ? kUpdateAnimatePhysics : kUpdateNormal;
    }
    // The bools above can end off the alignment boundary. Both Align calls are part of the stored
    // layout, so moving a field across one changes how existing data is read.
    transfer.Align();
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", kMetaNotAnimatable);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization", kMetaNotAnimatable);
    transfer.Align();
    if (transfer.IsReading())
    {
        // Stored data is outside input: unknown modes act as the defaults.
        m_CullingMode = ClampMode(m_CullingMode, kCullCompletely);
        ForgetCulledIdle();
        m_UpdateMode = ClampMode(m_UpdateMode, kUpdateUnscaledTime);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(Animator)

// --- queries

Avatar* Animator::GetAvatar() const { return m_Avatar; }
bool Animator::IsHuman() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsHuman();
}
bool Animator::HasRootMotion() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->HasRootMotion();
}
bool Animator::IsOptimizable() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsValid();
}
float Animator::GetHumanScale() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr ? avatar->GetHumanScale() : 1.0F;
}
// The human data is dereferenced after IsHuman has confirmed it; a missing or non-human avatar
// gives 0. The bool passed to HumanGetFootHeight picks the left foot here and the right one in the
// next method.
float Animator::GetLeftFeetBottomHeight() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsHuman() ? human::HumanGetFootHeight(avatar->GetAsset()->m_Human.Get(), true) : 0.0F;
}
float Animator::GetRightFeetBottomHeight() const
{
    Avatar* avatar = m_Avatar;
    return avatar != nullptr && avatar->IsHuman() ? human::HumanGetFootHeight(avatar->GetAsset()->m_Human.Get(), false) : 0.0F;
}
RuntimeAnimatorController* Animator::GetRuntimeAnimatorController() const { return m_ControllerReference; }
AnimatorController* Animator::GetAnimatorController() const { return dynamic_pptr_cast<AnimatorController*>(m_ControllerReference); }
AnimatorOverrideController* Animator::GetAnimatorOverrideController() const
{
    return dynamic_pptr_cast<AnimatorOverrideController*>(m_ControllerReference);
}
// Needs both a controller reference and the playable built for it. The reference is tested by its
// ID and is not resolved, so this alone does not prove that the controller can be loaded.
bool Animator::HasAnimatorController() const { return m_ControllerReference.GetInstanceID() != 0 && m_OwnControllerPlayable != nullptr; }

// Looks at the controllers already in the cache and does not fill it, so an empty cache answers
// true.
bool Animator::HasOnlySingleLayeredController() const
{
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        if (playable->GetLayerCount() > 1)
            return false;
    return true;
}

bool Animator::SupportsOnAnimatorMove() const
{
    GameObject* go = GetGameObjectPtr();
    return go != nullptr && (go->GetSupportedMessages() & 0x40) != 0;
}

// Finds the transform the skeleton is bound from. Without an avatar, without a skeleton, or when
// no transform matches, the animator's own transform is used, so callers get a valid reference in
// each case. The search walks the hierarchy, which makes this costlier than a plain getter.
Transform& Animator::GetAvatarRoot()
{
    Transform& own = GetGameObject().GetComponentTransform();
    Avatar* avatar = m_Avatar;
    const AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
    if (constant == nullptr || constant->m_AvatarSkeleton.IsNull())
        return own;
    Transform* root = FindAvatarRoot(*constant->m_AvatarSkeleton, constant->m_SkeletonNameIDArray.Get(), own, m_HasTransformHierarchy);
    return root != nullptr ? *root : own;
}

// Keeps the avatar's stored world transform in step with the game object after SetupAvatarDataSet
// has written it once. Bit 1 refreshes the position, bit 2 the rotation and bit 8 the scale: flags
// 3 updates position and rotation and leaves the scale as it was. Before the avatar set exists
// there is nothing to update, as the build reads the full transform itself.
void Animator::TransformChanged(int flags)
{
    if (!m_AvatarDataSet.initialized || m_AvatarDataSet.memory == nullptr)
        return;
    Transform& t = GetGameObject().GetComponentTransform();
    math::trsX& x = m_AvatarDataSet.memory->m_AvatarX;
    if ((flags & 1) != 0)
    {
        const Vector3f p = t.GetPosition();
        x.t.v[0] = p.x, x.t.v[1] = p.y, x.t.v[2] = p.z;
    }
    if ((flags & 2) != 0)
    {
        const Quaternionf q = t.GetRotation();
        x.q.v[0] = q.x, x.q.v[1] = q.y, x.q.v[2] = q.z, x.q.v[3] = q.w;
    }
    if ((flags & 8) != 0)
    {
        const Vector3f s = t.GetWorldScaleLossy();
        x.s.v[0] = s.x, x.s.v[1] = s.y, x.s.v[2] = s.z;
    }
}

// Builds the animator on demand and reports whether it can be evaluated. False is a normal answer,
// for example when the game object is inactive and CreateObject returns at once.
bool Animator::Prepare()
{
    if (!IsInitialized())
        CreateObject();
    // The speed is copied into the controller's input on each call, so a changed m_Speed takes
    // effect here and a freshly built input does not run with a value of its own.
    if (m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->GetMemory().input != nullptr)
        m_OwnControllerPlayable->GetMemory().input->m_Speed = m_Speed;
    return IsInitialized();
}

// --- settings

void Animator::SetCullingMode(int mode)
{
    mode = ClampMode(mode, kCullCompletely);
    if (mode == m_CullingMode)
        return;
    m_CullingMode = mode;
    ForgetCulledIdle();
    // The renderers are collected before the play state is synchronised, because
    // SyncPlayStateToCulling reads the m_Visible that this call computes for the new mode.
    InitializeVisibilityCulling();
    SyncPlayStateToCulling();
}

void Animator::SetUpdateMode(int mode)
{
    mode = ClampMode(mode, kUpdateUnscaledTime);
    if (mode == m_UpdateMode)
        return;
    m_UpdateMode = mode;
    OnUpdateModeChanged();
}

// GetTimeUpdateMode and SetPrepareStage depend on the mode, so a running playable is stopped and
// started again under the new one. The base class Play is called directly to restart the same
// playable without going through SetPlayable. An animator outside the manager has nothing to
// restart.
void Animator::OnUpdateModeChanged()
{
    if (!IsAddedToManager() || m_BoundPlayable == nullptr)
        return;
    AnimationPlayable* bound = m_BoundPlayable;
    Stop();
    DirectorPlayer::Play(bound, nullptr);
}

void Animator::SetHasTransformHierarchy(bool value)
{
    if (value == m_HasTransformHierarchy)
        return;
    // The flag decides which kind of avatar output and which bindings get created, so what was
    // built under the old value is dropped. The next Prepare builds the new form.
    m_HasTransformHierarchy = value;
    ClearObject();
}

// Physics mode also reports game time here; it differs from normal mode in the stage chosen by
// SetPrepareStage.
DirectorUpdateMode Animator::GetTimeUpdateMode()
{
    return m_UpdateMode == kUpdateUnscaledTime ? kDirectorUpdateModeUnscaledGameTime : kDirectorUpdateModeGameTime;
}

// Unscaled time shares the pre-late-update stage with normal mode; animated physics moves to the
// fixed update. Without a controller the call does nothing.
void Animator::SetPrepareStage()
{
    if (GetController() != nullptr)
        GetController()->SetPrepareStage(m_UpdateMode == kUpdateAnimatePhysics ? kDirectorStageFixedUpdate
                                                                                               : kDirectorStagePreLateUpdate);
}

void Animator::Reset()
{
    Super::Reset();
    m_CullingMode = kCullAlwaysAnimate;
    ForgetCulledIdle();
    m_ApplyRootMotion = false;
    m_UpdateMode = kUpdateNormal;
    m_HasTransformHierarchy = true;
}

// --- building

void Animator::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Rebind();
}

// ClearObject must see the old m_BoundPlayable to clean it up, so the pointer is changed
// afterwards. From then on the animator is bound to its own controller's playable, or to none; a
// playable bound through Play is let go.
void Animator::Rebind()
{
    ClearObject();
    m_BoundPlayable = m_OwnControllerPlayable;
    CreateObject();
    InitializeVisibilityCulling();
}

// The steps depend on each other: bindings need an initialised avatar set, playable memory needs
// the evaluation constant that the bindings fill in, and the renderer list is read from the
// finished bindings. An inactive game object is left unbuilt.
void Animator::CreateObject()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !go->IsActive())
        return;
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.Initialize"), this);
    ClearObject();
    InitializeAvatar();
    CreateBindings();
    CreatePlayableMemory();
    CollectAnimatedRenderers();
}

// Undoes CreateObject but keeps the playables themselves and the controller reference, so the
// animator can be built again. It also runs on an animator that was never built, since the resets
// check their pointers.
void Animator::ClearObject()
{
    // Skinned renderers holding skeleton indices hear it first.
    InvokeEvent(kAnimatorClearBindingEvent);
    ForgetCulledIdle();
    m_AvatarDataSet.Reset(m_Allocator);
    ClearBindings();
    ClearPlayableMemory();
    if (m_BoundPlayable != nullptr)
        m_BoundPlayable->CleanupStateMachineBehaviours();
    if (!IsAddedToManager())
        Stop();
    m_ObjectUsers.Clear();
    m_AvatarUser.Clear();
}

// The evaluation constant holds pointers into the binding set, so it is blanked together with it;
// otherwise it would point at freed layouts and default values.
void Animator::ClearBindings()
{
    m_ClipCache.clear();
    ForgetCulledIdle();
    m_BindingsDataSet.Reset(m_Allocator);
    m_EvaluationConstant = AnimationPlayableEvaluationConstant();
}

// The own playable loses its resources and its controller but is not deleted; CreatePlayableMemory
// gives it the controller again. The cache of controller playables is emptied so that it is
// collected anew from the next graph.
void Animator::ClearPlayableMemory()
{
    if (m_OwnControllerPlayable != nullptr)
    {
        m_OwnControllerPlayable->DeallocateResources();
        m_OwnControllerPlayable->SetAnimatorController(nullptr);
    }
    if (m_BoundPlayable != nullptr)
        m_BoundPlayable->ClearBindings();
    m_ControllerPlayableCache.clear();
}

void Animator::InitializeAvatar()
{
    Avatar* avatar = m_Avatar;
    const AvatarConstant* constant = avatar != nullptr ? avatar->GetAsset() : nullptr;
    // The old registration is dropped before joining the user list of the current avatar, so the
    // animator listens to one avatar at a time.
    m_AvatarUser.Clear();
    if (avatar != nullptr)
        avatar->GetUserList().AddUser(m_AvatarUser);
    SetupAvatarDataSet(constant, m_AvatarDataSet, false);
}

// Fills a set with everything one evaluation needs and returns false with the set emptied if a
// piece cannot be created. Both the animator's own set and the sampling set can be built here;
// forSampling forces the hierarchy form of output and bindings whatever m_HasTransformHierarchy
// says.
bool Animator::SetupAvatarDataSet(const AvatarConstant* constant, AvatarDataSet& set, bool forSampling)
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.SetupAvatarDataSet"), this);
    set.Reset(m_Allocator);
    set.constant = const_cast<AvatarConstant*>(constant);
    // Without an avatar an empty constant with an identity transform stands in, so that generic
    // clips can still be evaluated. This set created it and must therefore free it.
    if (set.constant == nullptr)
    {
        set.ownsConstant = true;
        set.constant = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, math::trsIdentity(), m_Allocator);
    }
    set.blobSize = 0;
    if (set.constant != nullptr)
    {
        set.memory = CreateAvatarMemory(set.constant, m_Allocator);
        set.input = CreateAvatarInput(set.constant, m_Allocator);
        set.workspace = CreateAvatarWorkspace(set.constant, m_Allocator);
        // The output gets room for root motion when the animator applies it itself or the game
        // object handles the move message. m_ApplyRootMotion is thus sampled at build time.
        set.output = CreateAvatarOutput(set.constant, forSampling || m_HasTransformHierarchy, m_ApplyRootMotion || SupportsOnAnimatorMove(),
                                        m_Allocator);
        Transform& root = GetAvatarRoot();
        set.bindings = m_HasTransformHierarchy || forSampling ? CreateAvatarBindingConstant(root, set.constant, m_Allocator)
                                                              : CreateAvatarBindingConstantOpt(root, set.constant, m_Allocator);
    }
    // A failed creation leaves the set uninitialised and empty: nothing
    // half-built is ever evaluated.
    if (set.constant == nullptr || set.memory == nullptr || set.input == nullptr || set.workspace == nullptr || set.output == nullptr ||
        set.bindings == nullptr)
    {
        set.Reset(m_Allocator);
        return false;
    }
    // The world transform is stored in full here; later changes arrive piecewise through
    // TransformChanged, which does nothing until initialized is set below.
    Transform& own = GetGameObject().GetComponentTransform();
    StoreTransform(set.memory->m_AvatarX, own.GetPosition(), own.GetRotation(), own.GetWorldScaleLossy());
    set.initialized = true;
    return true;
}

// Collects the clips from the playable bound from outside if there is one, else from the
// controller. References that do not resolve are left out, so positions in the cache need not
// match those in the source list.
void Animator::SetupAnimationClipsCache()
{
    m_ClipCache.clear();
    if (m_BoundPlayable != nullptr && m_BoundPlayable != m_OwnControllerPlayable)
    {
        dynamic_array<PPtr<AnimationClip> > clips(kMemTempAlloc);
        m_BoundPlayable->GetAnimationClips(clips);
        for (const PPtr<AnimationClip>& c : clips)
            if (AnimationClip* clip = c)
                m_ClipCache.push_back(clip);
        return;
    }
    RuntimeAnimatorController* controller = m_ControllerReference;
    if (controller == nullptr)
        return;
    for (const PPtr<AnimationClip>& c : controller->GetAnimationClips())
        if (AnimationClip* clip = c)
            m_ClipCache.push_back(clip);
}

// An empty cache means not collected yet, so an animator without clips repeats the collection on
// each call. The returned reference is to the member and changes with the next ClearBindings.
const dynamic_array<AnimationClip*>& Animator::GetAnimationClips()
{
    if (m_ClipCache.empty())
        SetupAnimationClipsCache();
    return m_ClipCache;
}

// Gets the clip set, builds the generic bindings on top of it and publishes the result as the
// evaluation constant. The set comes from the controller, which keeps it, or is made here from the
// clips of the bound playable. With neither source there is nothing to bind and the method
// returns.
void Animator::CreateBindings()
{
    SetupAnimationClipsCache();
    RuntimeAnimatorController* controller = m_ControllerReference;
    const ControllerConstant* controllerConstant = nullptr;
    AnimationSetBindings* set = nullptr;
    bool ownsSet = false;
    if (controller != nullptr)
    {
        controllerConstant = controller->GetAsset(true);
        m_ObjectUsers.Clear();
        controller->GetUserList().AddUser(m_ObjectUsers);
        // This set belongs to the controller, so ownsSet stays false and neither the failure paths
        // below nor BindingsDataSet::Reset destroy it.
        set = controller->GetAnimationSetBindings();
    }
    else if (m_BoundPlayable != nullptr)
    {
        // Registers with the playable and with each clip, so that a change to one of them reaches
        // this animator. The previous registrations are cleared first.
        m_ObjectUsers.Clear();
        m_BoundPlayable->AddObjectUser(&m_ObjectUsers);
        dynamic_array<const AnimationBindingClip*> clips(kMemTempAlloc);
        for (AnimationClip* clip : m_ClipCache)
        {
            clip->AddObjectUser(m_ObjectUsers);
            clips.push_back(clip);
        }
        set = CreateAnimationSetBindings(clips.data(), uint32_t(clips.size()), m_Allocator);
        ownsSet = set != nullptr;
    }
    else
        return;
    // Until SetupBindingsDataSet has succeeded no data set refers to a set made here, so each
    // early exit has to destroy it by hand.
    if (set == nullptr || !m_AvatarDataSet.initialized)
    {
        if (ownsSet)
            DestroyAnimationSetBindings(set, m_Allocator);
        return;
    }
    ForgetCulledIdle();
    m_BindingsDataSet.Reset(m_Allocator);
    // The output belongs to the avatar set and outlives the bindings. Its value buffers were sized
    // for the old layout and are released before SetupBindingsDataSet allocates new ones.
    DeallocateAvatarOuputForBindings(m_AvatarDataSet.output, m_Allocator);
    if (!SetupBindingsDataSet(controllerConstant, *set, m_BindingsDataSet, m_AvatarDataSet, false))
    {
        if (ownsSet)
            DestroyAnimationSetBindings(set, m_Allocator);
        return;
    }
    // Ownership moves to the data set after success. Set any earlier, a failure would leave two
    // places ready to destroy the same set.
    m_BindingsDataSet.ownsSet = ownsSet;
    SetupPlayableConstant();
}

// Creates the generic bindings and the output buffers that match their value layout. The avatar
// set must be initialised, as its constant and output are used unchecked. On failure it releases
// what it created, leaves bindings untouched, and the set remains the caller's.
bool Animator::SetupBindingsDataSet(const ControllerConstant* controller, AnimationSetBindings& set, BindingsDataSet& bindings,
                                    AvatarDataSet& avatarSet, bool forSampling)
{
    PROFILER_AUTO(KORVI_ANIMATOR_MARKER("Animator.SetupControllerDataSet"), this);
    Transform& root = GetAvatarRoot();
    const AvatarConstant* avatar = avatarSet.constant;
    // Sampling binds through the hierarchy whatever the animator's mode:
    // its avatar set is built for one.
    AnimatorGenericBindingConstant* generic =
        m_HasTransformHierarchy || forSampling
            ? CreateAnimatorGenericBindings(set, root, avatar, controller, m_AllowConstantClipSamplingOptimization && !forSampling, m_Allocator,
                                            this)
            : CreateAnimatorGenericBindingsOpt(set, root, avatar, controller, *avatarSet.bindings, m_AllowConstantClipSamplingOptimization,
                                               m_Allocator, this);
    if (generic == nullptr || generic->controllerBindingConstant == nullptr)
    {
        if (generic != nullptr)
            DestroyAnimatorGenericBindings(generic, m_Allocator);
        return false;
    }
    // One reason is enough to allocate motion output: the animator applies root motion, the avatar
    // is human, it has a root motion bone, or a clip in the set carries root motion. An index of
    // -1 means no such bone.
    const bool withMotion = m_ApplyRootMotion || avatar->isHuman() || avatar->m_RootMotionBoneIndex != -1 ||
                            (set.animationSet != nullptr && set.animationSet->m_HasRootMotion);
    const ValueArrayConstant* layout = generic->controllerBindingConstant->m_ValueLayout;
    if (!AllocateAvatarOuputForBindings(avatarSet.output, withMotion, layout, m_Allocator))
    {
        DeallocateAvatarOuputForBindings(avatarSet.output, m_Allocator);
        DestroyAnimatorGenericBindings(generic, m_Allocator);
        return false;
    }
    // Starts the output from the defaults, so a value that no clip writes is defined from the
    // first frame on.
    ValueArrayCopy(generic->controllerBindingConstant->m_DefaultValues, avatarSet.output->m_Values);
    bindings.generic = generic;
    bindings.set = &set;
    return true;
}

// Collects what the playables need into one constant. Its pointers are borrowed from the avatar
// and binding data sets, so it must be filled again after either is rebuilt. Without usable
// bindings the pointers become null and the clip count 0.
void Animator::SetupPlayableConstant()
{
    AnimationPlayableEvaluationConstant& c = m_EvaluationConstant;
    const AnimatorGenericBindingConstant* generic = m_BindingsDataSet.generic;
    if (generic == nullptr || generic->controllerBindingConstant == nullptr || m_BindingsDataSet.set == nullptr)
    {
        c.m_ValueLayout = nullptr;
        c.m_DefaultValues = nullptr;
        c.m_AvatarConstant = nullptr;
        c.m_SkeletonTQSMap = nullptr;
        c.m_ClipBindings = nullptr;
        c.m_ClipBindingCount = 0;
        return;
    }
    const ControllerBindingConstant& binding = *generic->controllerBindingConstant;
    const AnimationSet* set = m_BindingsDataSet.set->animationSet;
    c.m_ValueLayout = binding.m_ValueLayout;
    c.m_DefaultValues = binding.m_DefaultValues;
    c.m_AvatarConstant = m_AvatarDataSet.constant;
    c.m_SkeletonTQSMap = binding.m_SkeletonTQSMap;
    c.m_ClipBindings = set != nullptr ? set->m_ClipEntries : nullptr;
    c.m_ClipBindingCount = set != nullptr ? set->m_ClipCount : 0;
    c.m_GravityWeightIndex = set != nullptr ? set->m_GravityWeightIndex : -1;
    // The stride is signed in the set and unsigned here. A missing set or a stride of 0 or less
    // gives 0, where a plain cast would turn -1 into 4294967295.
    c.m_IntegerTableStride = set != nullptr && set->m_IntegerTableStride > 0 ? uint32_t(set->m_IntegerTableStride) : 0u;
    c.m_UseBoundCurveCount = generic->allowConstantClipSamplingOptimization;
    c.m_IsHuman = m_AvatarDataSet.constant != nullptr && m_AvatarDataSet.constant->isHuman();
    // This flag covers non-human avatars, human ones being marked by m_IsHuman. The motion output
    // exists if SetupBindingsDataSet found a reason to allocate it.
    c.m_HasRootMotion = !c.m_IsHuman && m_AvatarDataSet.output != nullptr && m_AvatarDataSet.output->m_MotionOutput != nullptr;
    c.m_LayersAffectMassCenter = m_AvatarDataSet.input != nullptr && m_AvatarDataSet.input->m_LayersAffectMassCenter;
}

// A controller takes precedence: its own playable is created on first use, bound, and started if
// the animator is in the manager. Without one, the playable bound from outside is kept. In both
// cases the state machine behaviours are set up before memory is allocated through the graph.
void Animator::CreatePlayableMemory()
{
    RuntimeAnimatorController* controller = m_ControllerReference;
    if (controller != nullptr)
    {
        if (m_OwnControllerPlayable == nullptr)
            m_OwnControllerPlayable = new AnimatorControllerPlayable();
        m_OwnControllerPlayable->SetAnimatorController(controller);
        m_BoundPlayable = m_OwnControllerPlayable;
        m_BoundPlayable->SetupStateMachineBehaviours(this);
        if (IsAddedToManager())
            DirectorPlayer::Play(m_OwnControllerPlayable, nullptr);
    }
    else if (m_BoundPlayable != nullptr)
        m_BoundPlayable->SetupStateMachineBehaviours(this);
    // Filled again here because the allocation below passes the constant down the graph, and
    // CreateBindings may have returned before filling it.
    SetupPlayableConstant();
    if (m_BoundPlayable != nullptr && IsInitialized())
        m_BoundPlayable->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
    PrepareAnimatorControllerPlayableCache();
}

// The cache is filled when empty, so a change of graph shows up after ClearPlayableMemory has
// emptied it. The parameter methods call this first and treat entry 0 as the main controller.
void Animator::PrepareAnimatorControllerPlayableCache()
{
    if (m_BoundPlayable != nullptr && m_ControllerPlayableCache.empty())
        m_BoundPlayable->CollectAnimatorControllerPlayables(m_ControllerPlayableCache);
}

void Animator::DestroyOwnControllerPlayable()
{
    if (m_OwnControllerPlayable == nullptr)
        return;
    // Queued jobs may still name this playable as their root, so they are removed before it is
    // deleted.
    GetDirectorManager().RemoveJobsOfRoot(m_OwnControllerPlayable);
    if (m_BoundPlayable == m_OwnControllerPlayable)
        m_BoundPlayable = nullptr;
    AnimatorControllerPlayable* playable = m_OwnControllerPlayable;
    // Both members are cleared before the playable is taken apart, so code reached from its
    // cleanup cannot find it through this animator.
    m_OwnControllerPlayable = nullptr;
    playable->DeallocateResourcesRecursive();
    delete playable;
}

// Starts the own controller's playable if it is the bound one; one bound from outside is not
// started here. Memory is allocated afterwards, since the playable may have been bound while the
// animator was out of the manager.
void Animator::AddToManager()
{
    if (IsAddedToManager() && m_OwnControllerPlayable != nullptr && m_BoundPlayable == m_OwnControllerPlayable)
        DirectorPlayer::Play(m_OwnControllerPlayable, nullptr);
    if (m_BoundPlayable != nullptr && IsInitialized())
        m_BoundPlayable->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
}

void Animator::RemoveFromManager()
{
    if (!IsAddedToManager())
        Stop();
}

void Animator::Deactivate(DeactivateOperation operation)
{
    // The custom properties written by renderer curves are removed as well, so the renderers do
    // not keep the last animated values while the animator is inactive.
    Super::Deactivate(operation);
    ClearRelatedPropertyBlocks();
    ClearObject();
    ClearContainedRenderers();
}

void Animator::MainThreadCleanup()
{
    ForgetCulledIdle();
    m_AvatarUser.Clear();
    m_ObjectUsers.Clear();
    // The renderers must not call back into a freed animator.
    ClearContainedRenderers();
    // The order matters: ClearObject still uses the bound playable, Stop ends playback, and after
    // that the own playable can be deleted. The base class cleanup comes last because these steps
    // rely on it.
    ClearObject();
    Stop();
    DestroyOwnControllerPlayable();
    m_AvatarDataSet.Reset(m_Allocator);
    m_SamplingDataSet.Reset(m_Allocator);
    Super::MainThreadCleanup();
}

// Compares instance IDs, so setting the current avatar again costs nothing. The sampling set
// borrows the avatar's constant and has to go before the rebuild.
void Animator::SetAvatar(Avatar* avatar)
{
    const int id = avatar != nullptr ? avatar->GetInstanceID() : 0;
    if (id == m_Avatar.GetInstanceID())
        return;
    m_Avatar = PPtr<Avatar>(id);
    m_SamplingDataSet.Reset(m_Allocator);
    Rebind();
}

// Switches the controller, with a short path for overrides. Going from controller A to an override
// of A keeps the playable and exchanges the clips; going to an override of B, or to a plain
// controller, rebuilds everything through Rebind. Null clears the controller and also takes the
// full path.
void Animator::SetRuntimeAnimatorController(RuntimeAnimatorController* controller)
{
    const int id = controller != nullptr ? controller->GetInstanceID() : 0;
    if (id == m_ControllerReference.GetInstanceID())
        return;
    bool rebind = true;
    AnimatorOverrideController* overrideController = dynamic_pptr_cast<AnimatorOverrideController*>(controller);
    if (overrideController != nullptr)
    {
        // An override without a base controller is refused before any member changes, so the
        // current controller carries on.
        if (overrideController->GetAsset(true) == nullptr)
        {
            ErrorStringMsg("Could not set Runtime Animator Controller. The controller %s is an AnimatorOverrideController with no "
                           "AnimatorController to override.",
                           controller->GetName());
            return;
        }
        // The short path needs the same effective controller on both sides, an avatar constant and
        // an existing own playable. If one of them is missing there is nothing to keep and rebind
        // stays true.
        RuntimeAnimatorController* current = m_ControllerReference;
        rebind = current == nullptr ||
                 AnimatorOverrideController::GetEffectiveController(overrideController) !=
                     AnimatorOverrideController::GetEffectiveController(current) ||
                 m_AvatarDataSet.constant == nullptr || m_OwnControllerPlayable == nullptr;
    }
    // Assigned before either path, since CreateBindings and CreatePlayableMemory read the
    // controller from this member and not from the argument.
    m_ControllerReference = PPtr<RuntimeAnimatorController>(id);
    m_SamplingDataSet.Reset(m_Allocator);
    if (rebind)
    {
        Rebind();
        return;
    }
    // Same base controller: only the clips differ, the playable stays.
    m_ObjectUsers.Clear();
    m_OwnControllerPlayable->SetOverrideController(overrideController);
    ForgetCulledIdle();
    m_BindingsDataSet.Reset(m_Allocator);
    CreateBindings();
    if (m_BoundPlayable != nullptr && IsInitialized())
        m_BoundPlayable->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
}

// Swaps the bound playable without building anything. The old binding is cleared while
// m_BoundPlayable still names it. An outside playable is not deleted here; the animator's own one
// is.
void Animator::SetPlayable(AnimationPlayable* playable)
{
    if (playable == m_BoundPlayable)
        return;
    ClearObject();
    if (m_BoundPlayable != nullptr && m_BoundPlayable == m_OwnControllerPlayable)
    {
        // The reference has to go along with the own playable. If it stayed, CreatePlayableMemory
        // would find a controller and bind that again over the playable just set.
        m_ControllerReference = PPtr<RuntimeAnimatorController>();
        DestroyOwnControllerPlayable();
    }
    m_BoundPlayable = playable;
}

// Starts the given root but binds the animation node found below it, as evaluation needs an
// AnimationPlayable. If the walk along input 0 runs out of nodes, null is bound.
void Animator::Play(Playable* root, ScriptingObjectPtr playerData)
{
    DirectorPlayer::Play(root, playerData);
    Playable* animation = root;
    // Step through other playables to the first animation node on input 0.
    while (animation != nullptr && animation->GetPlayerType() != kDirectorPlayerTypeAnimation)
        animation = animation->GetInputConnection(0);
    SetPlayable(dynamic_cast<AnimationPlayable*>(animation));
}

void Animator::PostProcessTopologyChangeMultithreaded(const FrameData&, Playable*, int)
{
    // With no bound playable there is nothing to prepare. An own playable without a controller has
    // been through ClearPlayableMemory and waits for CreateObject.
    if ((m_OwnControllerPlayable != nullptr && m_OwnControllerPlayable->GetAnimatorController() == nullptr) || m_BoundPlayable == nullptr)
        return;
    if (!IsInitialized())
    {
        WriteDefaultValuesNoDirty();
        CreateObject();
    }
    if (m_BoundPlayable != nullptr && m_BoundPlayable->ComputeNeedsBindingRebuilded())
    {
        // The defaults are written while the old bindings still exist. A property that the new
        // graph no longer animates would otherwise keep its last animated value, with no binding
        // left to reset it.
        WriteDefaultValuesNoDirty();
        ClearBindings();
        ClearPlayableMemory();
        CreateBindings();
        CreatePlayableMemory();
    }
    if (m_BoundPlayable != nullptr && IsInitialized())
        m_BoundPlayable->AnimationPlayableAllocateRecursive(m_EvaluationConstant);
}

// Needs the current bindings and output and returns quietly without them, as on an animator that
// was never built. Floats and object references are taken from the output's values, transforms
// from the default values of the binding.
void Animator::WriteDefaultValuesNoDirty()
{
    const AnimatorGenericBindingConstant* generic = m_BindingsDataSet.generic;
    if (generic == nullptr || m_AvatarDataSet.output == nullptr || m_AvatarDataSet.output->m_Values == nullptr)
        return;
    SetGenericFloatPropertyValues(*generic, *m_AvatarDataSet.output->m_Values);
    SetGenericPPtrPropertyValues(*generic, *m_AvatarDataSet.output->m_Values);
    if (generic->controllerBindingConstant != nullptr && generic->controllerBindingConstant->m_DefaultValues != nullptr)
        SetGenericTransformPropertyValues(*generic, *generic->controllerBindingConstant->m_DefaultValues, nullptr);
}

// --- culling

namespace
{
    enum { kAnimatorRendererVisible = 0, kAnimatorRendererInvisible = 1, kAnimatorRendererDestroyed = 2 };
    // The bind type of a renderer property-block curve.
    enum { kRendererPropertyBindType = 22 };
}

// Clears the old list first, so a renderer does not end up with the callback twice. When the
// animator always animates, no callbacks are needed and it counts as visible. In the other modes
// the current state is scanned once and then followed through events; with no renderers below it
// the animator counts as invisible.
void Animator::InitializeVisibilityCulling()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || !go->IsActive())
        return;
    ClearContainedRenderers();
    ForgetCulledIdle();
    if (m_CullingMode == kCullAlwaysAnimate)
    {
        m_Visible = true;
        return;
    }
    RecomputeContainedRenderersRecurse(go->GetComponentTransform());
    m_Visible = IsAnyRendererVisible();
}

// Covers the transform and its whole subtree. Each callback is registered with this animator as
// user data, and ClearContainedRenderers must remove it with the same pair.
void Animator::RecomputeContainedRenderersRecurse(Transform& transform)
{
    if (GameObject* go = transform.GetGameObjectPtr())
        if (Renderer* renderer = go->QueryComponent<Renderer>())
        {
            m_ContainedRenderers.push_back(PPtr<Renderer>(renderer));
            renderer->AddEvent(&Animator::AnimatorVisibilityCallback, this);
        }
    for (int i = 0; i < transform.GetChildrenCount(); i++)
        RecomputeContainedRenderersRecurse(transform.GetChild(i));
}

// Works from instance IDs, because a renderer may have been destroyed since it was collected; an
// ID that no longer gives a renderer is skipped.
void Animator::ClearContainedRenderers()
{
    for (const PPtr<Renderer>& r : m_ContainedRenderers)
        if (Renderer* renderer = dynamic_pptr_cast<Renderer*>(Object::IDToPointer(r.GetInstanceID())))
            renderer->RemoveEvent(&Animator::AnimatorVisibilityCallback, this);
    m_ContainedRenderers.clear();
}

void Animator::RemoveContainedRenderer(Renderer* renderer)
{
    const int id = renderer != nullptr ? renderer->GetInstanceID() : 0;
    for (size_t i = 0; i < m_ContainedRenderers.size(); i++)
        if (m_ContainedRenderers[i].GetInstanceID() == id)
        {
            // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves
            // C, B. Nothing here depends on the order.
            m_ContainedRenderers[i] = m_ContainedRenderers.back();
            m_ContainedRenderers.pop_back();
            return;
        }
}

bool Animator::IsAnyRendererVisible() const
{
    for (const PPtr<Renderer>& r : m_ContainedRenderers)
        if (Renderer* renderer = dynamic_pptr_cast<Renderer*>(Object::IDToPointer(r.GetInstanceID())))
            if (renderer->IsInScene() && renderer->IsVisibleInScene())
                return true;
    return false;
}

// One visible renderer is enough, so that event needs no search. When one turns invisible the
// others have to be checked: with two on screen, hiding one leaves the animator visible. A
// destroyed renderer leaves the list before the check, so it cannot be counted.
void Animator::AnimatorVisibilityCallback(void* userData, void* sender, int event)
{
    Animator& self = *static_cast<Animator*>(userData);
    if (event == kAnimatorRendererVisible)
        self.SetVisibleRenderers(true);
    else if (event == kAnimatorRendererInvisible)
        self.SetVisibleRenderers(self.IsAnyRendererVisible());
    else if (event == kAnimatorRendererDestroyed)
    {
        Renderer* renderer = dynamic_cast<Renderer*>(static_cast<Object*>(sender));
        if (renderer != nullptr)
            renderer->RemoveEvent(&Animator::AnimatorVisibilityCallback, userData);
        self.RemoveContainedRenderer(renderer);
        self.SetVisibleRenderers(self.IsAnyRendererVisible());
    }
}

// Records the visibility and, on the change from invisible to visible during play, evaluates the
// animator at once instead of showing a stale pose until the next frame. If visibility is lost or
// unchanged, the play state alone is updated.
void Animator::SetVisibleRenderers(bool visible)
{
    const bool becomingVisible = visible && !m_Visible;
    m_Visible = visible;
    ForgetCulledIdle();
    if (!IsWorldPlaying())
        return;
    if (!becomingVisible)
    {
        SyncPlayStateToCulling();
        return;
    }
    TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? float(time->GetDeltaTime()) : 0.0F;
    if (GetController() == nullptr || delta == 0.0F)
        return;
    if (Prepare())
    {
        // Catch up at once: a completely culled animator missed its first
        // passes too, a transform-culled one only its writes.
        const bool firstPass = m_CullingMode == kCullCompletely || m_AvatarDataSet.memory->m_FirstEval;
        // firstPass is worked out above because this line overwrites the flag it reads. Together
        // with the next line it makes the evaluation start afresh and not reuse the skeleton pose
        // from before culling.
        m_AvatarDataSet.memory->m_FirstEval = true;
        m_AvatarDataSet.memory->m_SkeletonPoseOutputReady = false;
        if (m_OwnControllerPlayable != nullptr)
        {
            // The controller advances by the frame's delta before its job is evaluated. The job
            // list holds this animator alone, so the catch-up does not touch others.
            GetController()->Tick(delta);
            dynamic_array<DirectorJob> jobs(kMemTempAlloc);
            jobs.push_back(DirectorJob{GetController(), this, 0, m_OwnControllerPlayable, 0});
            UpdateAvatars(jobs, firstPass, true, true);
        }
    }
    SyncPlayStateToCulling();
}

// Pauses the playable in one case: the mode is kCullCompletely and no renderer is visible. In the
// other modes it keeps playing while invisible, so its time goes on.
void Animator::SyncPlayStateToCulling()
{
    if (m_BoundPlayable == nullptr)
        return;
    m_BoundPlayable->SetPlayState(m_Visible || m_CullingMode != kCullCompletely ? kPlayStatePlaying : kPlayStatePaused);
}

void Animator::CollectAnimatedRenderers()
{
    m_AnimatedRenderers.clear();
    const AnimatorGenericBindingConstant* generic = m_BindingsDataSet.generic;
    if (generic == nullptr)
        return;
    Object* previous = nullptr;
    for (uint32_t i = 0; i < generic->genericBindingCount; i++)
    {
        const BoundCurve& curve = generic->genericBindings[i];
        if (curve.bindType != kRendererPropertyBindType || curve.targetObject == nullptr)
            continue;
        // Compares with the previous target alone, which removes repeats from neighbouring curves:
        // targets A, A, B, A give A, B, A. A renderer listed twice is simply cleared twice.
        if (curve.targetObject != previous)
            m_AnimatedRenderers.push_back(PPtr<Renderer>(curve.targetObject->GetInstanceID()));
        previous = curve.targetObject;
    }
}

void Animator::ClearRelatedPropertyBlocks()
{
    for (const PPtr<Renderer>& r : m_AnimatedRenderers)
        if (Renderer* renderer = dynamic_pptr_cast<Renderer*>(Object::IDToPointer(r.GetInstanceID())))
            renderer->ClearCustomProperties();
    m_AnimatedRenderers.clear();
}

// --- script-facing parameters and layers

uint32_t Animator::StringToCRC32(const char* utf8) { return utf8 == nullptr ? 0u : anivora::crc32(utf8); }

// The result is zeroed first, so out is defined on the failure paths too. With several controllers
// in the graph the first one answers; GetInteger and GetBool follow the same pattern.
int Animator::GetFloat(int id, float& out)
{
    out = 0.0F;
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? kAnimatorNoPlayable : m_ControllerPlayableCache[0]->GetFloat(id, out);
}

int Animator::GetInteger(int id, int& out)
{
    out = 0;
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? kAnimatorNoPlayable : m_ControllerPlayableCache[0]->GetInteger(id, out);
}

int Animator::GetBool(int id, bool& out)
{
    out = false;
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? kAnimatorNoPlayable : m_ControllerPlayableCache[0]->GetBool(id, out);
}

// Writes to each controller in the graph, whereas GetFloat reads the first. The result codes are
// combined with OR, so 0 means that none of them returned a nonzero code.
int Animator::SetFloat(int id, float value)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    int result = 0;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        result |= playable->SetFloat(id, value);
    return result;
}

// Moves the parameter part of the way to value and stores the result through SetFloat, so it has
// to be called repeatedly to arrive. A dampTime of 0 or less sets the value directly.
int Animator::SetFloatDamp(int id, float value, float dampTime, float deltaTime)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    if (dampTime > 0.0F)
    {
        // Starts at the target, so with no controller to read from damping begins where it should
        // end. With several controllers each read replaces the one before, and the last supplies
        // the starting point.
        float current = value;
        for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
            playable->GetFloat(id, current);
        anivora::dynamics::ScalDamp damp;
        damp.m_DampTime = dampTime;
        damp.m_Value = current;
        damp.Evaluate(value, deltaTime);
        value = damp.m_Value;
    }
    return SetFloat(id, value);
}

int Animator::SetInteger(int id, int value)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    int result = 0;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        result |= playable->SetInteger(id, value);
    return result;
}

int Animator::SetBool(int id, bool value)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    int result = 0;
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        result |= playable->SetBool(id, value);
    return result;
}

// Goes to the first controller, not to each one as SetBool does. ResetTrigger addresses the same
// controller, so the two act as a pair.
int Animator::SetTrigger(int id)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? kAnimatorNoPlayable : m_ControllerPlayableCache[0]->SetTrigger(id);
}

int Animator::ResetTrigger(int id)
{
    if (m_BoundPlayable == nullptr)
        return kAnimatorNoPlayable;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? kAnimatorNoPlayable : m_ControllerPlayableCache[0]->ResetTrigger(id);
}

int Animator::GetLayerCount()
{
    if (m_BoundPlayable == nullptr)
        return 0;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? 0 : m_ControllerPlayableCache[0]->GetLayerCount();
}

// -1 marks the absence of a controller, which keeps it apart from a layer whose weight is 0.
float Animator::GetLayerWeight(int index)
{
    if (m_BoundPlayable == nullptr)
        return -1.0F;
    PrepareAnimatorControllerPlayableCache();
    return m_ControllerPlayableCache.empty() ? -1.0F : m_ControllerPlayableCache[0]->GetLayerWeight(index);
}

// Reaches each controller in the graph, while GetLayerWeight asks the first. The index is passed
// on unchecked.
void Animator::SetLayerWeight(int index, float weight)
{
    if (m_BoundPlayable == nullptr)
        return;
    PrepareAnimatorControllerPlayableCache();
    for (AnimatorControllerPlayable* playable : m_ControllerPlayableCache)
        playable->SetLayerWeight(index, weight);
}

bool Animator::IsInTransition(int layer)
{
    if (m_BoundPlayable == nullptr)
        return false;
    PrepareAnimatorControllerPlayableCache();
    return !m_ControllerPlayableCache.empty() && m_ControllerPlayableCache[0]->IsInTransition(layer);
}
