#pragma once
// AnimatorController (class 91): the authored controller asset. Its
// animation-core controller constant (layers, state machines, states,
// transitions, blend trees, the parameter layout with its defaults) and the
// binding set built for it live in the controller's own chained allocator
// and are released only together, by resetting it. Beside them: the clips
// the constant's leaves index, the texts of the hashed names, and the state
// machine behaviours with the table of which states they belong to.
//
// A constant whose indices do not hold up (checked after every read and
// after SetControllerAsset: layers, state machines, motion sets, default
// states, transitions, blend-tree children, value indices and every leaf's
// clip against the clip list) is kept as stored, so that writing gives the
// same bytes back, but GetAsset answers null: animators then see a
// controller without run-time data.
//
// Changes reach the users as "OnDidModifyAnimatorController"; a change of
// one of its clips reaches the controller through its clip links. Main
// thread, except the stored form may be read on the loading thread.
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/Scripting/ScriptingTypes.h"

class AnimatorController : public RuntimeAnimatorController
{
    REGISTER_DERIVED_CLASS(AnimatorController, RuntimeAnimatorController, 91, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 5 };

    AnimatorController(const MemLabelId& label, ObjectCreationMode mode);
    ~AnimatorController() override;

    // The clip-change handlers.
    static void InitializeClass();
    static void CleanupClass() {}

    // Null when there is no constant or it failed its check.
    anivora::animation::ControllerConstant* GetAsset(bool checkedOut = true) override;
    KorviEngine::Animation::AnimationSetBindings* GetAnimationSetBindings() override { return m_AnimationSetBindings; }
    AnimationClipVector GetAnimationClips() const override { return m_AnimationClips; }
    KorviStr StringFromID(uint32_t id) const override;
    StateMachineBehaviourVector const& GetBehaviours() const override { return m_StateMachineBehaviours; }
    StateMachineBehaviourVectorDescription const& GetStateMachineBehaviourVectorDescription() const override
    {
        return m_StateMachineBehaviourVectorDescription;
    }
    bool HasMultiThreadedStateMachine() const override { return m_MultiThreadedStateMachine; }
    AnimationClipVector GetAnimationClipsToRegister() const override { return m_AnimationClips; }

    // The behaviours whose script class is klass or derives from it, in list
    // order; empty (with an error) when klass is no StateMachineBehaviour.
    StateMachineBehaviourVector GetBehaviours(ScriptingClassPtr klass);

    // Tells the users that the controller changed; the flag changes nothing.
    void InvalidateAnimatorController(bool rebuildDependencies);
    void OnInvalidateAnimatorController() { InvalidateAnimatorController(false); }
    void OnInvalidateAnimatorControllerAndRebuildDependencies() { InvalidateAnimatorController(true); }

    // Forgets the constant, the bindings, the names, clips and behaviours;
    // the stored size stays.
    void ClearAsset();

    uint32_t GetControllerSize() const { return m_ControllerSize; }
    const TOSVector& GetTOS() const { return m_TOS; }

    // For the build writer and tests: the allocator a constant is built in,
    // and installing one built there (size: its bytes, to reserve on load).
    // The constant is checked against the clip list as it is then.
    anivora::memory::ChainedAllocator& GetControllerAllocator() { return m_Allocator; }
    void SetControllerAsset(anivora::animation::ControllerConstant* controller, uint32_t size);
    void SetTOS(const TOSVector& tos) { m_TOS = tos; }
    void SetAnimationClips(const AnimationClipVector& clips) { m_AnimationClips = clips; }
    void SetBehaviours(const StateMachineBehaviourVector& behaviours, const StateMachineBehaviourVectorDescription& description)
    {
        m_StateMachineBehaviours = behaviours;
        m_StateMachineBehaviourVectorDescription = description;
    }
    void SetMultiThreadedStateMachine(bool multiThreaded) { m_MultiThreadedStateMachine = multiThreaded; }

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override {}
    void MainThreadCleanup() override;

private:
    // One pass over the constant's indices: sets m_Valid.
    void Validate();

    AnimationClipVector m_AnimationClips;
    anivora::memory::ChainedAllocator m_Allocator;
    anivora::animation::ControllerConstant* m_Controller;
    uint32_t m_ControllerSize;
    bool m_Valid;
    KorviEngine::Animation::AnimationSetBindings* m_AnimationSetBindings;
    TOSVector m_TOS;
    bool m_MultiThreadedStateMachine;
    StateMachineBehaviourVectorDescription m_StateMachineBehaviourVectorDescription;
    StateMachineBehaviourVector m_StateMachineBehaviours;
};

void RegisterClass_AnimatorController();
