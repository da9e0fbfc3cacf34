#pragma once
// Animator (class 95): the component that animates its game object from an
// avatar and a controller, or from an animation playable a script binds to
// it. It owns its per-instance animation-core data (the avatar data set,
// the curve-binding data set and its own controller playable) and fills the
// evaluation constant the playable tree reads. The director calls it each
// frame through two stage callbacks: the first pass evaluates the tree,
// fires animation events, state machine behaviours and OnAnimatorMove; the
// second retargets humanoids, runs IK with OnAnimatorIK and writes the
// values into the scene.
//
// Everything it builds is built lazily (Prepare) and torn down by
// ClearObject whenever what it was built from changes. Script callbacks may
// destroy, disable or rebind the animator: every step of a pass re-checks
// IsInitialized, and immediate destruction is disabled while callbacks run.
// Main thread only; the "jobs" run inline.
#include <cstdint>
#include <vector>
#include "Runtime/Animation/AnimatorControllerParameter.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Animation/AvatarPlayback.h"
#include "Runtime/Animation/Director/AnimationPlayable.h"
#include "Runtime/Animation/Director/AnimatorInfo.h"
#include "Runtime/Animation/RuntimeAnimatorController.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Misc/UserList.h"
#include "Runtime/anivora/skeleton/Skeleton.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/dynamic_array.h"

class AnimationClip;
class AnimatorController;
class AnimatorControllerPlayable;
class AnimatorOverrideController;
class Avatar;
struct MessageData;
class Renderer;
class RuntimeAnimatorController;
class Transform;
namespace anivora
{
namespace animation
{
    struct BlendTreeNodeConstant;
    struct BlendTreeWorkspace;
    struct ClipMuscleConstant;
    struct ControllerMemory;
}
}

class Animator : public DirectorPlayer
{
    REGISTER_DERIVED_CLASS(Animator, DirectorPlayer, 95, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 3 };
    enum UpdateMode { kUpdateNormal = 0, kUpdateAnimatePhysics = 1, kUpdateUnscaledTime = 2 };
    enum CullingMode { kCullAlwaysAnimate = 0, kCullUpdateTransforms = 1, kCullCompletely = 2 };
    // Bits of the pass flags while a script callback of a pass runs.
    enum { kOnAnimatorMovePass = 2, kOnAnimatorIKPass = 4, kAnimationEventsPass = 8 };

    struct AvatarDataSet
    {
        anivora::animation::AvatarConstant* constant = nullptr;
        anivora::animation::AvatarInput* input = nullptr;
        anivora::animation::AvatarOutput* output = nullptr;
        anivora::animation::AvatarMemory* memory = nullptr;
        anivora::animation::AvatarWorkspace* workspace = nullptr;
        KorviEngine::Animation::AvatarBindingConstant* bindings = nullptr;
        uint32_t blobSize = 0;  // not 0: the memory is one raw block
        bool ownsConstant = false;
        bool initialized = false;
        // Destroys what it holds, the owned constant first, and zeroes itself.
        void Reset(anivora::memory::Allocator& allocator);
    };

    struct BindingsDataSet
    {
        KorviEngine::Animation::AnimatorGenericBindingConstant* generic = nullptr;
        KorviEngine::Animation::AnimationSetBindings* set = nullptr;  // borrowed, or owned when ownsSet
        bool ownsSet = false;
        void Reset(anivora::memory::Allocator& allocator);
    };

    // What Sample builds for the one clip it samples, kept until the next
    // Sample (or until the avatar or controller changes) so that sampled
    // parameters and muscles can be read back: its own avatar and binding
    // sets, the single-clip controller, that controller's memory (whose
    // values hold the sampled parameters) and, owned by the binding set, the
    // clip's binding set.
    struct AutoAnivoraDataSet
    {
        AvatarDataSet avatar;
        BindingsDataSet bindings;
        anivora::animation::ControllerConstant* controller = nullptr;
        anivora::animation::ControllerMemory* controllerMemory = nullptr;
        void Reset(anivora::memory::Allocator& allocator);
    };

    // Sets one pass bit for its lifetime.
    class ScopedAnimatorPass
    {
    public:
        ScopedAnimatorPass(Animator& animator, int bit) : m_Animator(animator), m_Bit(bit) { m_Animator.m_PassFlags |= bit; }
        ~ScopedAnimatorPass() { m_Animator.m_PassFlags &= ~m_Bit; }
        ScopedAnimatorPass(const ScopedAnimatorPass&) = delete;
        ScopedAnimatorPass& operator=(const ScopedAnimatorPass&) = delete;

    private:
        Animator& m_Animator;
        int m_Bit;
    };

    Animator(const MemLabelId& label, ObjectCreationMode mode);
    ~Animator() override;

    static void InitializeClass();
    static void CleanupClass();
    // After a script domain reload the bindings may hold the old domain's
    // objects: every animator drops them and rebinds when next prepared.
    static void ClearBindingsOnDomainReload();

    // Lifecycle.
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Director hooks.
    void GetStages(dynamic_array<StageDesc>& stages) override;
    void PostProcessTopologyChangeMultithreaded(const FrameData& frameData, Playable* root, int port) override;
    DirectorUpdateMode GetTimeUpdateMode() override;
    void Play(Playable* root, ScriptingObjectPtr playerData) override;
    void SetPrepareStage() override;
    using DirectorPlayer::Play;

    // Building and rebinding.
    void Rebind();
    void CreateObject();
    void ClearObject();
    void ClearBindings();
    // Inline: every pass of a frame asks it of every animator, several times.
    bool IsInitialized() const { return m_AvatarDataSet.initialized && m_BindingsDataSet.generic != nullptr; }
    // Builds when needed; answers IsInitialized.
    bool Prepare();
    void SetAvatar(Avatar* avatar);
    void SetRuntimeAnimatorController(RuntimeAnimatorController* controller);
    void SetPlayable(AnimationPlayable* playable);
    AnimationPlayable* GetPlayable() const { return m_BoundPlayable; }
    void WriteDefaultValuesNoDirty();
    const dynamic_array<AnimationClip*>& GetAnimationClips();

    // Frame pipeline.
    // The job's player when it is an animator, else null.
    static Animator* FromDirectorPlayer(DirectorPlayer* player);
    static void BatchedFKPass(const dynamic_array<DirectorJob>& jobs);
    static void BatchedIKPass(const dynamic_array<DirectorJob>& jobs);
    static void UpdateAvatars(const dynamic_array<DirectorJob>& jobs, bool firstPass, bool secondPass, bool manual);
    // The script's manual update: evaluates and writes even when disabled.
    void UpdateWithDelta(float deltaTime);
    bool IsInIKPass() const { return (m_PassFlags & kOnAnimatorIKPass) != 0; }
    int GetPassFlags() const { return m_PassFlags; }
    // Whether a state machine behaviour was called.
    // layer -1 reaches the states of every layer; an IK pass names its own.
    bool FireBehaviours(uint32_t messages, int layer = -1);
    // An optimized animator's exposed transforms from the global pose, each
    // relative to node 0, without change notifications (the scene is told
    // later, on the main thread); the scale only where the bindings animate it.
    static void SetExposedSkeletonTransforms(const KorviEngine::Animation::AnimatorGenericBindingConstant& generic,
                                             const anivora::skeleton::SkeletonPoseT<math::affineX>& global,
                                             const KorviEngine::Animation::AvatarBindingConstant& avatar);

    // Queries.
    Transform& GetAvatarRoot();
    Avatar* GetAvatar() const;
    bool IsHuman() const;
    bool HasRootMotion() const;
    bool IsOptimizable() const;
    float GetHumanScale() const;
    float GetLeftFeetBottomHeight() const;
    float GetRightFeetBottomHeight() const;
    RuntimeAnimatorController* GetRuntimeAnimatorController() const;
    AnimatorController* GetAnimatorController() const;
    AnimatorOverrideController* GetAnimatorOverrideController() const;
    bool HasAnimatorController() const;
    AnimatorControllerPlayable* GetControllerPlayable() const { return m_OwnControllerPlayable; }
    bool HasOnlySingleLayeredController() const;
    const dynamic_array<AnimatorControllerPlayable*>& GetControllerPlayableCache() const { return m_ControllerPlayableCache; }
    bool SupportsOnAnimatorMove() const;
    const AvatarDataSet& GetAvatarDataSet() const { return m_AvatarDataSet; }
    const BindingsDataSet& GetBindingsDataSet() const { return m_BindingsDataSet; }
    const AnimationPlayableEvaluationConstant& GetEvaluationConstant() const { return m_EvaluationConstant; }
    bool IsVisible() const { return m_Visible; }

    // Culling by the renderers below the animator.
    void InitializeVisibilityCulling();
    void ClearContainedRenderers();
    void RemoveContainedRenderer(Renderer* renderer);
    bool IsAnyRendererVisible() const;
    // Renderer events: 0 became visible, 1 became invisible, 2 destroyed.
    static void AnimatorVisibilityCallback(void* animator, void* sender, int event);
    void SetVisibleRenderers(bool visible);
    void SyncPlayStateToCulling();
    // The passes remember completely culled animators they found idle and
    // skip them without reading them; anything that may change that (the
    // visibility, the culling mode, the data sets, the bound playable,
    // destruction) takes the animator off that list.
    void ForgetCulledIdle();
    static bool IsCulledIdle(const Animator* animator);
    void CollectAnimatedRenderers();
    void ClearRelatedPropertyBlocks();
    const dynamic_array<PPtr<Renderer> >& GetContainedRenderers() const { return m_ContainedRenderers; }
    const dynamic_array<PPtr<Renderer> >& GetAnimatedRenderers() const { return m_AnimatedRenderers; }
    const UserListNode& GetAvatarUser() const { return m_AvatarUser; }
    const UserList& GetObjectUsers() const { return m_ObjectUsers; }

    // The message handler: world position (1), rotation (2), scale (8) into the avatar memory.
    void TransformChanged(int flags);

    // Settings.
    int GetCullingMode() const { return m_CullingMode; }
    void SetCullingMode(int mode);
    int GetUpdateMode() const { return m_UpdateMode; }
    void SetUpdateMode(int mode);
    bool GetApplyRootMotion() const { return m_ApplyRootMotion; }
    void SetApplyRootMotion(bool value) { m_ApplyRootMotion = value; }
    bool GetLinearVelocityBlending() const { return m_LinearVelocityBlending; }
    void SetLinearVelocityBlending(bool value) { m_LinearVelocityBlending = value; }
    bool GetHasTransformHierarchy() const { return m_HasTransformHierarchy; }
    void SetHasTransformHierarchy(bool value);
    bool GetAllowConstantClipSamplingOptimization() const { return m_AllowConstantClipSamplingOptimization; }
    void SetAllowConstantClipSamplingOptimization(bool value) { m_AllowConstantClipSamplingOptimization = value; }
    float GetSpeed() const { return m_Speed; }
    // Negative only while the recorder is on (record mode: auto playback).
    void SetSpeed(float speed);
    bool GetFireEvents() const { return m_FireEvents; }
    void SetFireEvents(bool value) { m_FireEvents = value; }
    bool GetLogWarnings() const { return m_LogWarnings; }
    void SetLogWarnings(bool value) { m_LogWarnings = value; }
    PPtr<Avatar> GetAvatarReference() const { return m_Avatar; }
    // The stored references alone, building nothing (for writers of stored objects).
    void SetStoredReferences(PPtr<Avatar> avatar, PPtr<RuntimeAnimatorController> controller)
    {
        m_Avatar = avatar;
        m_ControllerReference = controller;
    }
    PPtr<RuntimeAnimatorController> GetControllerReference() const { return m_ControllerReference; }

    // Root-motion results of the last first pass.
    const Vector3f& GetDeltaPosition() const { return m_DeltaPosition; }
    const Quaternionf& GetDeltaRotation() const { return m_DeltaRotation; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    const Vector3f& GetAngularVelocity() const { return m_AngularVelocity; }
    const Vector3f& GetPivotPosition() const { return m_PivotPosition; }
    const Vector3f& GetTargetPosition() const { return m_TargetPosition; }
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    Vector3f GetAvatarPosition() const;
    Quaternionf GetAvatarRotation() const;
    Vector3f GetAvatarScale() const;
    // Generic avatars have no body: identity.
    Quaternionf GetBodyRotation() const;
    float GetGravityWeight() const;
    // Only during OnAnimatorMove: moves the object by the root motion (or lets a body do it).
    void ApplyBuiltinRootMotion();

    // Target matching.
    struct MatchTargetWeightMask
    {
        Vector3f positionXYZWeight = Vector3f::one;
        float rotationWeight = 0.0F;
    };
    void SetTarget(int targetIndex, float targetNormalizedTime);
    void MatchTarget(const Vector3f& position, const Quaternionf& rotation, int targetIndex, const MatchTargetWeightMask& mask, float start,
                     float end);
    void InterruptMatchTarget(bool completeMatch);
    // Whether layer 0 plays the state the running match was started in.
    bool IsInMatchTargetState() const;
    bool ShouldInterruptMatchTarget() const;
    bool IsMatchingTarget() const { return m_MatchStartTime >= 0.0F; }
    float GetMatchStartTime() const { return m_MatchStartTime; }
    const Quaternionf& GetMatchRotation() const { return m_MatchRotation; }

    // The global pose of the avatar skeleton and node's global rotation: the
    // output's own pose when the write step made it this frame, else one
    // built from the default pose in temporary memory (free it with
    // FreeGlobalSpaceSkeletonPose). Null without an avatar skeleton.
    const anivora::skeleton::SkeletonPoseT<math::affineX>* GetGlobalSpaceSkeletonPose(int node, Quaternionf& rotation);
    void FreeGlobalSpaceSkeletonPose(const anivora::skeleton::SkeletonPoseT<math::affineX>* pose);
    JobFence& GetJobFence() { return m_JobFence; }

    // Parameters by hashed name, over the controller playables under the
    // bound playable (result bits; 64: no playable or none of them).
    enum { kAnimatorNoPlayable = 64 };
    static uint32_t StringToCRC32(const char* utf8);
    int GetFloat(int id, float& out);
    // sampled: the value the last Sample gave the parameter (8: nothing
    // sampled, 4: the sampled controller has no such parameter).
    int GetFloat(int id, float& out, bool sampled);
    int GetInteger(int id, int& out);
    int GetBool(int id, bool& out);
    int SetFloat(int id, float value);
    int SetFloatDamp(int id, float value, float dampTime, float deltaTime);
    int SetInteger(int id, int value);
    int SetBool(int id, bool value);
    int SetTrigger(int id);
    int ResetTrigger(int id);
    int GetLayerCount();
    float GetLayerWeight(int index);
    void SetLayerWeight(int index, float weight);
    bool IsInTransition(int layer);

    // The recorder: record mode stores a frame per second pass; playback
    // mode restores the recorded state at the playback time instead of
    // evaluating the controller.
    enum RecorderMode { kRecorderOffline = 0, kRecorderPlayback = 1, kRecorderRecord = 2 };
    void StartRecording(int frameCount);
    void StopRecording();
    void StartPlayback();
    void StopPlayback();
    int GetRecorderMode() const { return m_RecorderMode; }
    float GetRecorderStartTime() const { return m_AvatarPlayback.StartTime(); }
    float GetRecorderStopTime() const { return m_AvatarPlayback.StopTime(); }
    bool IsAutoPlayingBack() const { return m_RecorderMode == kRecorderRecord && m_Speed < 0.0F; }
    bool IsPlayingBack() const { return m_RecorderMode == kRecorderPlayback || IsAutoPlayingBack(); }
    void SetPlaybackTime(float time);
    float GetPlaybackTime() const;
    float GetPendingPlaybackDelta() const { return m_PlaybackDeltaTime; }
    const AvatarPlayback& GetAvatarPlayback() const { return m_AvatarPlayback; }
    // Turns the avatar and controller memories into single blocks, so that
    // recorded frames can be copied over them in place.
    void PrepareForPlayback();
    void Record(float deltaTime);

    // Hashing of a script string given as UTF-16 code units: ASCII text
    // hashes as its bytes, anything else as its UTF-8 form; null gives 0.
    static uint32_t ScriptingStringToCRC32(const uint16_t* chars, size_t length)
    {
        if (chars == nullptr)
            return 0;
        uint32_t crc = CRCBegin();
        return CRCFeedASCIIUnits(crc, chars, length) ? CRCDone(crc) : UTF8StringToCRC32(chars, length);
    }
    // The same for text that is not all ASCII, through its UTF-8 bytes.
    static uint32_t UTF8StringToCRC32(const uint16_t* chars, size_t length);
    // What a failed parameter call reports (result bits as the parameter
    // operations give them), named or as "Hash <id>", through the warning
    // hook; silent in this player.
    void ValidateParameterString(int result, const char* name) const;
    void ValidateParameterID(int result, int id) const;
    void WarningStringIfLoggingActive(const char* text) const;

    // Guards of the script operations (their warnings reach no log).
    bool ValidateHasPlayable() const { return m_BoundPlayable != nullptr; }
    bool ValidateHasAnimatorController() const { return HasAnimatorController(); }
    static bool ValidateGoalIndex(int index) { return index >= 0 && index <= 3; }
    static bool ValidateTargetIndex(int index) { return index >= 0 && index <= 5; }

    // Parameters, layers, states and transitions of the first controller
    // playable; the neutral answer without one.
    bool HasParameter(int id);
    int ParameterControlledByCurve(int id);
    std::vector<AnimatorControllerParameter> GetParameters();
    KorviStr GetLayerName(int index);
    int GetLayerIndex(const char* name);
    bool HasState(int layer, int id);
    bool GetAnimatorStateInfo(int layer, int which, AnimatorStateInfo& out);
    bool GetAnimatorTransitionInfo(int layer, AnimatorTransitionInfo& out);
    bool GetAnimatorClipInfo(int layer, bool current, dynamic_array<AnimatorClipInfo>& clips);
    KorviStr GetAnimatorStateName(int layer, bool current);
    // Jumps on every controller playable (Play, CrossFade and their fixed-time forms).
    void GotoState(int layer, int id, float normalizedTime, float transitionDuration, float transitionTime);
    void GotoStateInFixedTime(int layer, int id, float fixedTime, float transitionDuration, float transitionTime);
    KorviStr ResolveHash(int id) const;
    // Behaviours of a class over the controller playables, in their order.
    DozuZerorarod* GetBehaviour(ScriptingClassPtr klass);
    StateMachineBehaviourVector GetBehaviours(ScriptingClassPtr klass);
    const StateMachineBehaviourVector* GetStateMachineBehaviours() const;

    // Humanoid IK goals (0 to 3), hints and look-at: read by the IK step.
    // Without a humanoid avatar, setters do nothing and getters answer zero.
    Vector3f GetGoalPosition(int goal) const;
    void SetGoalPosition(int goal, const Vector3f& position);
    Quaternionf GetGoalRotation(int goal) const;
    void SetGoalRotation(int goal, const Quaternionf& rotation);
    float GetGoalWeightPosition(int goal) const;
    void SetGoalWeightPosition(int goal, float weight);
    float GetGoalWeightRotation(int goal) const;
    void SetGoalWeightRotation(int goal, float weight);
    Vector3f GetHintPosition(int goal) const;
    void SetHintPosition(int goal, const Vector3f& position);
    float GetHintWeightPosition(int goal) const;
    void SetHintWeightPosition(int goal, float weight);
    void SetLookAtPosition(const Vector3f& position);
    void SetLookAtClampWeight(float weight);
    void SetLookAtBodyWeight(float weight);
    void SetLookAtHeadWeight(float weight);
    void SetLookAtEyesWeight(float weight);

    // Human bones: the transform driving a bone (none when unmapped).
    Transform* GetBoneTransform(int humanBone);
    void SetBoneLocalRotation(int humanBone, const Quaternionf& rotation);
    bool IsBoneTransform(const Transform* transform) const;

    // Clip statistics over the controller's clips, and memory use.
    core::string GetStats();
    core::string GetPerformanceHints();

    // The humanoid body, the avatar root and the feet settings of the built
    // avatar data set (neutral without one).
    Vector3f GetBodyPosition() const;
    void SetBodyPosition(const Vector3f& position);
    void SetBodyRotation(const Quaternionf& rotation);
    void SetAvatarPosition(const Vector3f& position);
    void SetAvatarRotation(const Quaternionf& rotation);
    float GetPivotWeight() const;
    bool GetStabilizeFeet() const;
    void SetStabilizeFeet(bool value);
    float GetFeetPivotActive() const;
    void SetFeetPivotActive(float value);
    bool GetLayersAffectMassCenter() const;
    void SetLayersAffectMassCenter(bool value);
    // Whether a clip it plays has root or motion curves.
    bool IsRootTranslationOrRotationControllerByCurves();

    // Samples clip at time on the animator's bindings; false when it cannot.
    bool Sample(AnimationClip& clip, float time);
    const AutoAnivoraDataSet& GetSamplingDataSet() const { return m_SamplingDataSet; }
    // The last Sample's value of a muscle (by its name's hash) on a humanoid;
    // whether the muscle exists.
    bool GetMuscleValue(int muscleId, float& out);
    // The root node of the blend tree a state of layer plays for the layer's
    // motion set, and the state machine's blend-tree workspace; false when
    // no state of that identifier (full path, path or name) has one.
    bool GetRootBlendTreeConstantAndWorkspace(int layer, int stateId, const anivora::animation::BlendTreeNodeConstant*& node,
                                              anivora::animation::BlendTreeWorkspace*& workspace);

private:
    static void OnTransformChangedMessage(void* receiver, int messageIndex, MessageData& data);
    static void OnAssetChangedMessage(void* receiver, int messageIndex, MessageData& data);
    static void OnAddComponentMessage(void* receiver, int messageIndex, MessageData& data);
    void RecomputeContainedRenderersRecurse(Transform& transform);

    void InitializeAvatar();
    bool SetupAvatarDataSet(const anivora::animation::AvatarConstant* constant, AvatarDataSet& set, bool forSampling);
    void CreateBindings();
    bool SetupBindingsDataSet(const anivora::animation::ControllerConstant* controller, KorviEngine::Animation::AnimationSetBindings& set,
                              BindingsDataSet& bindings, AvatarDataSet& avatarSet, bool forSampling);
    // Sample's humanoid half: the pose the clip gives (or the neutral pose
    // without one) retargeted and written onto the bones.
    bool SampleHumanPose(const anivora::animation::ClipMuscleConstant* muscle, const float* clipValues);
    void CreatePlayableMemory();
    void ClearPlayableMemory();
    void DestroyOwnControllerPlayable();
    void SetupPlayableConstant();
    void SetupAnimationClipsCache();
    void PrepareAnimatorControllerPlayableCache();
    void OnUpdateModeChanged();
    float DeltaFor(float frameDelta, float unscaledDelta) const;

    // Per-animator steps of the passes.
    void InitStep(float deltaTime);
    // The job forms of the steps, over an Animator*.
    static void ProcessAnimationsJob(void* animator);
    static void RetargeterJob(void* animator);
    static void IKJob(void* animator);
    static void WriteJob(void* animator);
    void EvaluateController(float deltaTime);
    void ProcessAnimationsStep();
    void ComputeRootMotionResults();
    // Bends this evaluation's root motion so that the matched target
    // reaches the match position and rotation by the window's end.
    void TargetMatch();
    void PrepareAnimationEvents();
    void FireAnimationEvents();
    void ApplyOnAnimatorMove();
    void ApplyOnAnimatorIK(int layer);
    void RetargetStep();
    void IKStep();
    void WriteStep();
    void DirtySceneObjects(float frameDelta);
    void SetPlaybackTimeInternal(float time);
    void SyncControllerPlaybackFlag();

    AnimationPlayableEvaluationConstant m_EvaluationConstant;
    bool m_Visible;
    int m_CullingMode;
    int m_UpdateMode;
    int m_PassFlags;
    PPtr<Avatar> m_Avatar;
    PPtr<RuntimeAnimatorController> m_ControllerReference;
    anivora::memory::AnivoraAllocator m_Allocator;
    AvatarDataSet m_AvatarDataSet;
    BindingsDataSet m_BindingsDataSet;
    JobFence m_JobFence;
    AutoAnivoraDataSet m_SamplingDataSet;
    // Links into the avatar's users, and into the controller's or the
    // bound clips' users: a change or destruction of any of them reaches
    // this animator as a message and clears it.
    UserListNode m_AvatarUser;
    UserList m_ObjectUsers;
    Vector3f m_DeltaPosition;
    Quaternionf m_DeltaRotation;
    Vector3f m_Velocity;
    Vector3f m_AngularVelocity;
    Vector3f m_PivotPosition;
    Vector3f m_TargetPosition;
    Quaternionf m_TargetRotation;
    float m_MatchStartTime;
    int32_t m_MatchStateID;
    Vector3f m_MatchPosition;
    Quaternionf m_MatchRotation;
    MatchTargetWeightMask m_MatchWeightMask;
    bool m_MatchInterrupt;
    bool m_ApplyRootMotion;
    bool m_LinearVelocityBlending;
    float m_Speed;
    bool m_LogWarnings;
    bool m_FireEvents;
    bool m_AllowConstantClipSamplingOptimization;
    bool m_HasTransformHierarchy;
    dynamic_array<PPtr<Renderer> > m_ContainedRenderers;
    dynamic_array<PPtr<Renderer> > m_AnimatedRenderers;
    dynamic_array<AnimationClipEventInfo> m_PendingEvents;
    dynamic_array<AnimatorControllerPlayable*> m_ControllerPlayableCache;
    dynamic_array<AnimationClip*> m_ClipCache;
    AnimatorControllerPlayable* m_OwnControllerPlayable;
    AnimationPlayable* m_BoundPlayable;
    int m_RecorderMode;
    float m_PlaybackDeltaTime;
    float m_PlaybackTime;
    AvatarPlayback m_AvatarPlayback;
};

void RegisterClass_Animator();
