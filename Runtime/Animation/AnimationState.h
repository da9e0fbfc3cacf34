#pragma once
// The playback state of one clip inside a legacy Animation component: time
// and wrapped time, speed, wrap mode, weight and fading, its cursor over the
// clip's events and the transforms it is restricted to. The component
// creates, plays, samples and deletes states and advances the enabled ones
// with UpdateAnimationState each frame; event handlers called from there may
// change the state's time, speed or weight, which the event walk notices.
// Main thread only.
#include <cstdint>
#include <map>
#include <utility>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Utilities/LinkedList.h"

class AnimationClip;
class Transform;
namespace Korvi { class Component; }

// Wrap modes of clips, legacy states and curve ends are the curves' own
// (kWrapModeDefault, kWrapModeLoop, ...); a legacy state plays "once" where
// a curve clamps.
enum { kWrapModeOnce = kWrapModeClamp };

// t wrapped into range by mode. A range without length gives its start.
float WrapTime(float time, const std::pair<float, float>& range, int wrapMode);

// Scripts hold a state through its tracked reference (the first base, so
// the managed object's pointer is the state's address).
class AnimationState : public TrackedReferenceBase
{
public:
    enum Flags
    {
        kFading = 1 << 0,
        kEnabled = 1 << 1,
        kStopWhenFadedOut = 1 << 2,
        kDeleteWhenStopped = 1 << 3,
        kOwnsCurves = 1 << 4,
        kAutoFadeOutStarted = 1 << 5,
        kMarkedForDeletion = 1 << 6,
        kHasEvents = 1 << 7
    };
    enum CursorState { kCursorValid = 0, kCursorResync = 1, kCursorExhausted = 2, kCursorParked = 3 };
    enum DirtyMask { kDirtyMixingOrClip = 1 << 0, kDirtyLayer = 1 << 1 };

    AnimationState();
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    static void InitializeClass();
    static void CleanupClass();

    void Init(const core::string& name, AnimationClip* clip, double globalTime, int wrapMode, bool isClone = false);
    void SetTime(float time);
    void SetSpeed(float speed);
    void SetWrapMode(int mode);
    void SetEnabled(bool enabled);
    void Stop();

    void SetWeightTarget(float target, float length, bool stopWhenFaded);
    void SetWeightTargetImmediate(float weight, bool stopWhenFaded);
    void SetupFadeout(float length) { m_FadeOutLength = length; }
    bool UpdateBlendingWeight(float deltaTime, bool forceTarget);
    bool UpdateFading(float deltaTime);
    // Advances time, fires events and fades: true when the state stopped
    // itself in this update.
    bool UpdateAnimationState(double globalTime, Korvi::Component& component);
    bool FireEvents(float deltaTime, float endTime, bool forward, Korvi::Component& component, float offsetTime, double baseTime,
                    bool negate);

    void SetupStopTime();
    void SetupUnstoppedState();
    void CleanupUnstoppedState();

    void AllocateCurves(int count);
    void SetClonedCurves(AnimationState& other);
    void CleanupCurves();
    // Per bound curve of the component, the clip curve this state reads for
    // it (its kind follows the curve's bind type), or null.
    const void** GetCurves() { return m_Curves; }

    void AddMixingTransform(Transform& transform, bool recursive);
    void RemoveMixingTransform(Transform& transform);
    bool ShouldMixTransform(Transform& transform);

    // The clip changed (or, with a null clip, goes away) for every state of its list.
    static void DidModifyAnimationClip(AnimationClip* clip, List<ListNode<AnimationState> >& states);

    float GetTime() const { return float(m_Time); }
    double GetTimeDouble() const { return m_Time; }
    float GetWrappedTime() const { return m_WrappedTime; }
    float GetSpeed() const { return m_Speed; }
    // The speed in both copies, leaving the playback direction and stop
    // time as they were (a script's normalised speed is set this way).
    void SetSpeedKeepingDirection(float speed)
    {
        m_Speed = speed;
        m_SyncedSpeed = speed;
    }
    // The clip's length when the state was made (its range's end, as a
    // legacy clip measures it).
    float GetLength() const { return m_Range.second; }
    // The speed a synchronised layer runs the state at (its own speed otherwise).
    void SetSyncedSpeed(float speed) { m_SyncedSpeed = speed; }
    float GetWeight() const { return m_Weight; }
    void SetWeight(float weight) { m_Weight = weight; }
    float GetWeightTarget() const { return m_WeightTarget; }
    float GetFadeSpeed() const { return m_FadeSpeed; }
    int GetWrapMode() const { return m_WrapMode; }
    int GetLayer() const { return m_Layer; }
    void SetLayer(int layer) { m_Layer = layer; m_DirtyMask |= kDirtyLayer; }
    int GetBlendMode() const { return m_BlendMode; }
    void SetBlendMode(int mode) { m_BlendMode = mode; }
    bool IsEnabled() const { return (m_Flags & kEnabled) != 0; }
    // Contributes to a sample: a clip, enabled, and a weight above the use threshold.
    bool ShouldUse() const { return m_Clip != nullptr && IsEnabled() && m_Weight > 0.0001F; }
    bool IsFading() const { return (m_Flags & kFading) != 0; }
    bool GetFlag(Flags flag) const { return (m_Flags & flag) != 0; }
    void SetFlag(Flags flag, bool on) { m_Flags = uint8_t(on ? (m_Flags | flag) : (m_Flags & ~flag)); }
    bool IsClone() const { return (m_Flags2 & 1) != 0; }
    int GetCursorState() const { return (m_Flags2 >> 1) & 3; }
    int GetEventIndex() const { return m_EventIndex; }
    // The clip's events changed under the state: its cursor is found again
    // from the state's time (an index into the old list would name another
    // event, one already fired or one behind).
    void ResyncEventCursor() { SetCursorState(kCursorResync); }
    int GetDirtyMask() const { return m_DirtyMask; }
    void ClearDirtyMask() { m_DirtyMask = 0; }
    std::pair<float, float> GetRange() const { return m_Range; }
    float GetStopTime() const { return m_StopTime; }
    AnimationClip* GetClip() const { return m_Clip; }
    const core::string& GetName() const { return m_Name; }
    void SetName(const core::string& name) { m_Name = name; }
    const core::string& GetParentName() const { return m_ParentName; }
    void SetParentName(const core::string& name) { m_ParentName = name; }
    size_t GetMixingTransformCount() const { return m_MixingTransforms.size(); }

private:
    void SetCursorState(int state) { m_Flags2 = uint8_t((m_Flags2 & ~6) | ((state & 3) << 1)); }
    int LastEventIndex() const;

    const void** m_Curves = nullptr;
    float m_Weight = 0.0F;
    float m_WrappedTime = 0.0F;
    double m_Time = 0.0;
    double m_LastGlobalTime = 0.0;
    int32_t m_Layer = 0;
    float m_Speed = 0.0F;
    float m_SyncedSpeed = 0.0F;
    float m_StopTime = 0.0F;
    float m_FadeOutLength = 0.0F;
    float m_WeightTarget = 0.0F;
    uint8_t m_Flags = 0;
    uint8_t m_Flags2 = 0;
    int32_t m_EventIndex = 0;
    int32_t m_DirtyMask = 0;
    int32_t m_WrapMode = 0;
    int32_t m_BlendMode = 0;
    float m_FadeSpeed = 0.0F;
    float m_StoppedTime = 0.0F;
    float m_SavedWeight = 0.0F;
    std::pair<float, float> m_Range;
    AnimationClip* m_Clip = nullptr;
    ListNode<AnimationState> m_ClipNode;
    core::string m_Name;
    core::string m_ParentName;
    // Ordered by instance ID; the flag says whether descendants are included.
    std::map<PPtr<Transform>, bool> m_MixingTransforms;
};
