#pragma once
// Animation (class 111): the legacy key-frame animation component. A list of
// clips played through named AnimationStates, with cross-fades, layers,
// additive states, queued plays, synchronised layers and culling by the
// visibility of the renderers below it. The animation manager calls
// UpdateAnimation on every component in its lists; the component advances
// its states, starts queued plays and, when anything is to be shown,
// blends the clips' curves into the targets the curve binder bound.
//
// Event handlers run while the states advance and may cross-fade, add or
// remove clips: every walk over the state list goes by index and re-reads
// the size. Main thread only.
#include <climits>
#include <vector>
#include "Runtime/Animation/AnimationBinder.h"
#include "Runtime/Animation/AnimationManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GameCode/Behaviour.h"

class AnimationClip;
class AnimationState;
class Renderer;
class Transform;

class Animation final : public Behaviour, public LegacyAnimationUpdater
{
    REGISTER_DERIVED_CLASS(Animation, Behaviour, 111, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 3 };
    enum CullingType { kCulling_AlwaysAnimate = 0, kCulling_BasedOnRenderers = 1 };
    // Play modes: bit 4 reaches every layer; 1 given to Play queues instead.
    enum { kStopSameLayer = 0, kPlayQueuedDeprecated = 1, kStopAll = 4 };
    enum { kCompleteOthers = 0, kPlayNow = 2 };
    enum DirtyFlags { kRebindDirtyMask = 1 << 0, kLayersDirtyMask = 1 << 1 };
    enum { kMaxBoundStates = 32 };

    struct QueuedAnimation
    {
        int mode;
        float fadeTime;
        AnimationState* state;
    };
    typedef std::vector<AnimationState*> AnimationStates;
    typedef std::vector<PPtr<AnimationClip> > Animations;

    Animation(const MemLabelId& label, ObjectCreationMode mode);
    ~Animation() override;

    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void ThreadedCleanup();
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(DeactivateOperation operation) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Clips.
    void SetClip(PPtr<AnimationClip> clip) { m_Animation = clip; }
    PPtr<AnimationClip> GetClip() const { return m_Animation; }
    void SetClips(const Animations& clips) { m_Animations = clips; }
    const Animations& GetClips() const { return m_Animations; }
    int GetClipCount() const { return int(m_Animations.size()); }
    AnimationClip* GetClipWithNameSerialized(const core::string& name);
    AnimationClip* GetClipLegacyWarning(AnimationClip* clip);
    void AddClip(AnimationClip& clip);
    void AddClip(AnimationClip& clip, const core::string& name, int firstFrame = INT_MIN, int lastFrame = INT_MAX, bool addLoopFrame = false);
    void RemoveClip(AnimationClip& clip);
    void RemoveClip(const core::string& name);

    // States.
    void BuildAnimationStates();
    void ReleaseAnimationStates();
    AnimationState* GetState(const core::string& name);
    AnimationState* GetState(AnimationClip* clip);
    AnimationState* GetState(AnimationState* state);
    AnimationState* CloneAnimation(AnimationState* state);
    const AnimationStates& GetStates() const { return m_AnimationStates; }

    // Playback.
    bool Play(int mode = kStopSameLayer);
    bool Play(AnimationState* state, int mode);
    bool Play(const core::string& name, int mode);
    void CrossFade(const core::string& name, float fadeLength, int mode);
    void CrossFade(AnimationState* state, float fadeLength, int mode, bool stopQueued);
    void Blend(const core::string& name, float targetWeight, float fadeLength);
    void Blend(AnimationState* state, float targetWeight, float fadeLength);
    AnimationState* QueueCrossFade(const core::string& name, float fadeLength, int queueMode, int playMode);
    AnimationState* QueueCrossFade(AnimationState* state, float fadeLength, int queueMode, int playMode);
    void Stop();
    void Stop(AnimationState* state);
    void Stop(const core::string& name);
    void Rewind();
    void Rewind(AnimationState* state);
    void Rewind(const core::string& name);
    bool IsPlaying();
    bool IsPlaying(const core::string& name);
    bool IsPlayingLayer(int layer);
    size_t GetQueuedCount() const { return m_Queued.size(); }

    void SetWrapMode(int mode);
    int GetWrapMode() const { return m_WrapMode; }
    void SetAnimatePhysics(bool animatePhysics);
    bool GetAnimatePhysics() const { return m_AnimatePhysics; }
    void SetPlayAutomatically(bool play) { m_PlayAutomatically = play; }
    bool GetPlayAutomatically() const { return m_PlayAutomatically; }
    void SyncLayer(int layer, bool sync);
    void SyncLayerTime(int layer);

    // Sampling (AnimationSampling.cpp).
    void Sample();
    void SampleDefaultClip(double time);
    void UpdateAnimation(double time) override;

    // Culling.
    void SetCullingType(int type);
    int GetCullingType() const { return m_CullingType; }
    void SetVisibleRenderers(bool visible) { SetVisibleInternal(visible); }
    void SetVisibleBounds(bool visible) { SetVisibleInternal(visible); }
    bool GetVisible() const { return m_Visible; }
    void CheckRendererVisibleState();
    void RecomputeContainedRenderers();
    void RemoveContainedRenderer(Renderer* renderer);
    void ClearContainedRenderers();
    const std::vector<Renderer*>& GetContainedRenderers() const { return m_ContainedRenderers; }
    bool IsInManagerList() const { return m_AnimationManagerNode.IsInList(); }

    // What the sampler keeps (for tests and the network provider).
    const dynamic_array<BoundCurveDeprecated>& GetBoundCurves() const { return m_BoundCurves; }
    int GetBoundStateCount() const { return m_BoundStateCount; }
    int GetDirtyMask() const { return m_DirtyMask; }
    const std::vector<Transform*>& GetCachedTransforms() const { return m_CachedTransforms; }

    void ValidateBoundCurves();
    void CleanupBoundCurves();
    void RebuildStateForEverything();
    void SortAnimationStates();
    bool RebuildBoundStateMask();
    void BlendOptimized();
    void BlendGeneric();
    void BlendAdditive();
    void SendTransformChangedToCachedTransform();
    static void InsertAnimationClipCurveIDs(CurveIDLookup& lookup, AnimationClip* clip);

private:
    void SampleInternal();
    void UpdateQueuedAnimations(bool& needsSample);
    void SetVisibleInternal(bool visible);
    AnimationState* NewState(AnimationClip* clip, const core::string& name);
    void DeleteStateAt(size_t index);
    static void RendererEventCallback(void* userData, void* sender, int eventCode);

    int m_WrapMode = 0;
    bool m_PlayAutomatically = true;
    bool m_AnimatePhysics = false;
    bool m_Visible = false;
    int m_CullingType = kCulling_AlwaysAnimate;
    std::vector<Transform*> m_CachedTransforms;
    int m_CachedTransformChangeMask = 0;
    std::vector<Renderer*> m_ContainedRenderers;
    dynamic_array<BoundCurveDeprecated> m_BoundCurves{kMemAnimation};
    // The instance-ID table's removal count when the bound targets were last known alive.
    uint64_t m_CheckedRemovalCount = ~uint64_t(0);
    AnimationStates m_AnimationStates;
    AnimationState* m_BoundStates[kMaxBoundStates] = {};
    int m_BoundStateCount = 0;
    int m_DirtyMask = 0;
    bool m_InUpdate = false;  // the states are being advanced
    AnimationManagerNode m_AnimationManagerNode;
    std::vector<int> m_SyncLayers;  // ascending, each once
    PPtr<AnimationClip> m_Animation;
    Animations m_Animations;
    std::vector<QueuedAnimation> m_Queued;
};

void RegisterClass_Animation();
