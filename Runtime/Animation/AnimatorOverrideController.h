#pragma once
// AnimatorOverrideController (class 221): plays another controller's state
// machines, parameters and layers with some of its clips replaced. It holds
// the base controller and a list of (original, override) pairs; every
// question about the state machines goes to the base, only the clip list
// differs. Overrides are found through the original clip's name, so two
// originals of one name share one override.
//
// Stored data is outside data: the base may be missing or not loaded yet,
// and a file may chain override controllers into a cycle (only the setter
// refuses nesting). Without a base (or its constant) nothing is built and
// the pairs are kept, so a base set later still finds them; the chain walk
// of GetEffectiveController stops on a revisit or after
// kMaxOverrideChainLength controllers and answers null.
//
// The animation set is built lazily on the object's own allocator and
// dropped by every change; the next GetAnimationSetBindings rebuilds it.
// Main thread only.
#include <memory>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"

class AnimatorOverrideController;

PPtr<AnimationClip> return_original(const AnimationClipOverride& pair);
PPtr<AnimationClip> return_override(const AnimationClipOverride& pair);
// The override when it resolves to a clip, else the original.
PPtr<AnimationClip> return_effective(const AnimationClipOverride& pair);

class AnimatorOverrideController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorOverrideController, RuntimeAnimatorController, 221, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    typedef PPtr<AnimationClip> (*ClipSelector)(const AnimationClipOverride& pair);
    enum { kMaxOverrideChainLength = 32 };

    AnimatorOverrideController(const MemLabelId& label, ObjectCreationMode mode);
    ~AnimatorOverrideController() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // Forwarded to the base controller; empty answers without one.
    anivora::animation::ControllerConstant* GetAsset(bool checkedOut = true) override;
    KorviEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override;
    AnimationClipVector GetAnimationClips() const override;
    KorviStr StringFromID(uint32_t id) const override;
    StateMachineBehaviourVector const& GetBehaviours() const override;
    StateMachineBehaviourVectorDescription const& GetStateMachineBehaviourVectorDescription() const override;
    bool HasMultiThreadedStateMachine() const override;
    const AnimationClipOverrideVector* GetAnimationClipOverrideVector() const override { return &m_Clips; }
    AnimationClipVector GetAnimationClipsToRegister() const override { return GetOverrideClips(); }

    // The base controller, as stored.
    PPtr<RuntimeAnimatorController> GetAnimatorController() const { return m_Controller; }
    // Refuses an override controller (logged); the same base again does nothing.
    void SetAnimatorController(RuntimeAnimatorController* controller);

    AnimationClipVector GetOriginalClips() const;
    AnimationClip* GetOriginalClip(const core::string& name) const;
    // One entry per original clip: its pair's override (null allowed) or the original.
    AnimationClipVector GetOverrideClips() const;

    void SetClip(const core::string& name, AnimationClip* clip, bool notify);
    void SetClip(AnimationClip* original, AnimationClip* clip, bool notify);
    AnimationClip* GetClip(const core::string& name, bool effective) const;
    AnimationClip* GetClip(AnimationClip* original, bool effective) const;
    const AnimationClipOverrideVector& GetClips() const { return m_Clips; }
    void SetClips(const AnimationClipOverrideVector& clips) { m_Clips = clips; }

    // selector of the first pair whose original is clip, else fallback.
    PPtr<AnimationClip> FindAnimationClipInMap(const PPtr<AnimationClip>& clip, ClipSelector selector, const PPtr<AnimationClip>& fallback) const;

    // The controller whose constant an animator runs: controller itself, or
    // the base at the end of a chain of override controllers; null for a
    // cycle or a chain longer than kMaxOverrideChainLength (logged once).
    static RuntimeAnimatorController* GetEffectiveController(RuntimeAnimatorController* controller);

    void BuildAsset();
    void ClearAsset() { ClearMemory(); }
    void ManualDirty() { OnInvalidateAnimatorController(); }
    void OnInvalidateAnimatorController();
    // Drops pairs that no longer resolve or whose original the base lacks.
    void PerformOverrideClipListCleanup();
    bool HasAnimationSetBindings() const { return m_AnimationSetBindings != nullptr; }

private:
    class ClipView;
    void ClearMemory();
    void LinkToController();
    static void OnInvalidateMessage(void* receiver, int messageID, MessageData& data);

    PPtr<RuntimeAnimatorController> m_Controller;
    AnimationClipOverrideVector m_Clips;
    KorviEngine::Animation::AnimationSetBindings* m_AnimationSetBindings = nullptr;
    anivora::memory::AnivoraAllocator m_Allocator;
    UserListNode m_AnimatorController;
    // What the set reads of each clip; kept while the set lives, since the
    // set points at them.
    std::vector<std::unique_ptr<ClipView> > m_ClipViews;
    mutable AnimationClipVector m_EffectiveClips;
};

void RegisterClass_AnimatorOverrideController();
