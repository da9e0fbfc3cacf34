#pragma once
// AnimationClip (class 74): a keyframed clip in two forms of the same
// animation. The editable curve lists (transform rotation, Euler, position
// and scale curves, float curves of any property, object-reference curves)
// with the events, sample rate, wrap mode and bounds are what the legacy
// animation samples and what scripts edit at run time. The run-time muscle
// clip with its binding constant, read from the stored form into the clip's
// own chained allocator, is what animators and playables evaluate; they get
// it through GetRuntimeAsset, null when there is none (nothing to play).
//
// A muscle clip whose stored indices do not hold up is dropped when read
// (CleanupAnivoraData, one error naming the clip); the curve lists still
// work. Changes go through ClipWasModified: users hear "OnDidModifyMotion",
// the cached range is cleared, and the did-modify callback (the legacy
// states') is told. Main thread, except that the stored form may be read on
// the loading thread before AwakeFromLoad.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>
#include "Runtime/Animation/AnimationClipBindingConstant.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/Motion.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/CompressedAnimationCurve.h"
#include "Runtime/Math/AnimationCurve.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

class AnimationState;

// A packed rotation curve as the clip's list holds it.
struct CompressedCurveRecord : CompressedAnimationCurve
{
    CompressedCurveRecord() {}
};

struct AnimationClipStats
{
    int32_t size;
    int32_t positionCurves;
    int32_t quaternionCurves;
    int32_t eulerCurves;
    int32_t scaleCurves;
    int32_t muscleCurves;
    int32_t genericCurves;
    int32_t pptrCurves;
    int32_t totalCurves;
    int32_t constantCurves;
    int32_t denseCurves;
    int32_t streamCurves;
};

// A clip is also what the binding merge reads of a clip (its muscle clip,
// its curve bindings and its object-reference table).
class AnimationClip : public Motion, public KorviEngine::Animation::AnimationBindingClip
{
    REGISTER_DERIVED_CLASS(AnimationClip, Motion, 74, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kClassVersion = 6 };

    struct QuaternionCurve
    {
        DECLARE_SERIALIZE(QuaternionCurve)
        QuaternionCurve() {}
        core::string path;
        AnimationCurveQuat curve;
        uint32_t hash = 0;  // the path's hash as the legacy binding caches it; not stored
    };
    struct Vector3Curve
    {
        DECLARE_SERIALIZE(Vector3Curve)
        Vector3Curve() {}
        core::string path;
        AnimationCurveVec3 curve;
        uint32_t hash = 0;
    };
    struct FloatCurve
    {
        DECLARE_SERIALIZE(FloatCurve)
        FloatCurve() {}
        core::string path;
        core::string attribute;
        int32_t classID = 0;
        PPtr<MonoScript> script;
        AnimationCurve curve;
        uint32_t hash = 0;
    };
    struct PPtrKeyframe
    {
        DECLARE_SERIALIZE(PPtrKeyframe)
        PPtrKeyframe() {}
        float time = 0.0F;
        PPtr<Object> value;
    };
    struct PPtrCurve
    {
        DECLARE_SERIALIZE(PPtrCurve)
        PPtrCurve() {}
        core::string path;
        core::string attribute;
        int32_t classID = 0;
        PPtr<MonoScript> script;
        dynamic_array<PPtrKeyframe> curve{kMemAnimation};
    };

    typedef std::vector<QuaternionCurve> QuaternionCurves;
    typedef std::vector<Vector3Curve> Vector3Curves;
    typedef std::vector<FloatCurve> FloatCurves;
    typedef std::vector<PPtrCurve> PPtrCurves;
    typedef std::vector<AnimationEvent> Events;
    typedef List<ListNode<AnimationState> > AnimationStateList;
    typedef std::vector<CompressedCurveRecord> CompressedCurves;
    typedef void DidModifyClipCallback(AnimationClip* clip, AnimationStateList& states);

    AnimationClip(const MemLabelId& label, ObjectCreationMode mode);
    ~AnimationClip() override;

    static void InitializeClass();
    static void CleanupClass() {}
    // The one process-wide callback told of every change (null removes it).
    static void SetDidModifyClipCallback(DidModifyClipCallback* callback);
    static DidModifyClipCallback* GetDidModifyClipCallback();

    // Motion
    float GetAverageDuration() override;
    float GetAverageAngularSpeed() override;
    Vector3f GetAverageSpeed() override;
    float GetApparentSpeed() override;
    bool IsHumanMotion() override;
    bool IsLooping() override;
    bool IsLegacy() override { return m_Legacy; }
    std::vector<AnimationClip*> GetAnimationClips() { return std::vector<AnimationClip*>(1, this); }

    void SetLegacy(bool legacy) { m_Legacy = legacy; }
    void SetName(const char* name) override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    // The run-time data, or null when there is none (or its size is 0).
    anivora::animation::ClipMuscleConstant* GetRuntimeAsset();
    const anivora::animation::ClipMuscleConstant* GetRuntimeAsset() const override;
    const KorviEngine::Animation::GenericBinding* GetGenericBindings(uint32_t& count) const override;
    const int32_t* GetPPtrCurveMapping(uint32_t& count) const override;
    const KorviEngine::Animation::AnimationClipBindingConstant& GetBindingConstant() const { return m_ClipBindingConstant; }
    KorviEngine::Animation::AnimationClipBindingConstant& GetBindingConstant() { return m_ClipBindingConstant; }
    anivora::memory::ChainedAllocator& GetClipAllocator() { return m_ClipAllocator; }
    uint32_t GetMuscleClipSize() const { return m_MuscleClipSize; }
    // Whether a muscle clip object exists at all (GetRuntimeAsset also asks for its size).
    bool HasMuscleClipObject() const { return m_MuscleClip != nullptr; }
    // Installs a muscle clip built in GetClipAllocator() (a build writer's, a test's).
    void SetRuntimeAsset(anivora::animation::ClipMuscleConstant* muscleClip, uint32_t size);

    // (start, stop), computed once after each modification: (0, 0) for a clip
    // never modified or loaded, (0, 1) when nothing gives it a time.
    std::pair<float, float> GetRange()
    {
        // Inline: evaluators ask every frame, and only a cleared cache recomputes.
        if (!(m_CachedRange.first > std::numeric_limits<float>::max() && m_CachedRange.second < std::numeric_limits<float>::lowest()))
            return m_CachedRange;
        return RecomputeRange();
    }
    // Non-legacy with a muscle clip: its stop − start; otherwise the range's stop.
    float GetLength();
    void GetStats(AnimationClipStats& stats);

    void ClipWasModified(bool cleanupAnivoraData = false);
    void ClipWasModifiedAndUpdateMuscleRange() { ClipWasModified(true); }
    void ClipWasModifiedAndUpdateClipSettings();
    void CleanupAnivoraData();
    void ClearCachedRange();

    // Curve editing (AnimationClipCurves.cpp).
    void SetCurve(const core::string& path, int classID, const PPtr<MonoScript>& script, const core::string& attribute,
                  const AnimationCurve* curve, bool syncEditorCurves = true, bool updateClip = true);
    bool GetCurve(const core::string& path, int classID, const PPtr<MonoScript>& script, const core::string& attribute,
                  AnimationCurve& out);
    void AddQuaternionCurve(const AnimationCurveQuat& curve, const core::string& path);
    void AddEulerCurve(const AnimationCurveVec3& curve, const core::string& path);
    void AddPositionCurve(const AnimationCurveVec3& curve, const core::string& path);
    void AddScaleCurve(const AnimationCurveVec3& curve, const core::string& path);
    void AddFloatCurve(const AnimationCurve& curve, const core::string& path, int classID, const core::string& attribute);
    void ClearCurves();
    void EnsureQuaternionContinuity();
    void SetSampleRate(float rate);
    float GetSampleRate() const { return m_SampleRate; }
    void CompressCurves(CompressedCurves& out);
    void DecompressCurves(const CompressedCurves& in);

    // Events (AnimationEvent.cpp). A window over more loops than this fires
    // the events of its last ones only (a frame cannot call a script
    // millions of times for a clip a millionth of a second long).
    static constexpr int64_t kMaxEventCyclesPerWindow = int64_t(1) << 16;
    void FireAnimationEvents(float fromTime, float toTime, Korvi::Component& component, AnimatorStateInfo* stateInfo,
                             AnimatorClipInfo* clipInfo, bool reverse);
    void AddRuntimeEvent(const AnimationEvent& event);
    void SetRuntimeEvents(const Events& events);
    const Events& GetEvents() const { return m_Events; }

    QuaternionCurves& GetRotationCurves() { return m_RotationCurves; }
    Vector3Curves& GetEulerCurves() { return m_EulerCurves; }
    Vector3Curves& GetPositionCurves() { return m_PositionCurves; }
    Vector3Curves& GetScaleCurves() { return m_ScaleCurves; }
    FloatCurves& GetFloatCurves() { return m_FloatCurves; }
    PPtrCurves& GetPPtrCurves() { return m_PPtrCurves; }
    AnimationStateList& GetAnimationStateList() { return m_AnimationStates; }

    int GetWrapMode() const { return m_WrapMode; }
    void SetWrapMode(int mode) { m_WrapMode = mode; }
    bool GetCompressed() const { return m_Compressed; }
    void SetCompressed(bool compressed) { m_Compressed = compressed; }
    const AABB& GetBounds() const { return m_Bounds; }
    void SetBounds(const AABB& bounds) { m_Bounds = bounds; }

private:
    template<class TransferFunction>
    void TransferRotationCurves(TransferFunction& transfer);
    template<class TransferFunction>
    void TransferBlobSerialize(TransferFunction& transfer);
    // An old run-time clip's value layout, turned into generic bindings.
    void ConvertOldBindingLayout();
    std::pair<float, float> RecomputeRange();
    // One pass over the indices of a muscle clip just read: false drops it.
    void ValidateRuntimeAssetAfterRead();

    anivora::memory::ChainedAllocator m_ClipAllocator;
    AnimationStateList m_AnimationStates;
    float m_SampleRate;
    bool m_Compressed;
    bool m_UseHighQualityCurve;
    int32_t m_WrapMode;
    QuaternionCurves m_RotationCurves;
    Vector3Curves m_EulerCurves;
    Vector3Curves m_PositionCurves;
    Vector3Curves m_ScaleCurves;
    FloatCurves m_FloatCurves;
    PPtrCurves m_PPtrCurves;
    Events m_Events;
    bool m_Legacy;
    anivora::animation::ClipMuscleConstant* m_MuscleClip;
    uint32_t m_MuscleClipSize;
    KorviEngine::Animation::AnimationClipBindingConstant m_ClipBindingConstant;
    std::pair<float, float> m_CachedRange;
    AABB m_Bounds;
};

// The curve records' stored forms.
namespace AnimationClipStoredForm
{
    // A transform curve record: the curve, then the path it animates.
    template<class Record, class TransferFunction>
    void TransferTransformCurve(Record& record, TransferFunction& transfer)
    {
        transfer.Transfer(record.curve, "curve");
        transfer.Transfer(record.path, "path");
    }

    // A property curve record: the curve, then which property of what it animates.
    template<class Record, class TransferFunction>
    void TransferPropertyCurve(Record& record, TransferFunction& transfer)
    {
        transfer.Transfer(record.curve, "curve");
        transfer.Transfer(record.attribute, "attribute");
        transfer.Transfer(record.path, "path");
        transfer.Transfer(record.classID, "classID");
        transfer.Transfer(record.script, "script");
    }
}

template<class TransferFunction>
void AnimationClip::QuaternionCurve::Transfer(TransferFunction& transfer) { AnimationClipStoredForm::TransferTransformCurve(*this, transfer); }

template<class TransferFunction>
void AnimationClip::Vector3Curve::Transfer(TransferFunction& transfer) { AnimationClipStoredForm::TransferTransformCurve(*this, transfer); }

template<class TransferFunction>
void AnimationClip::FloatCurve::Transfer(TransferFunction& transfer) { AnimationClipStoredForm::TransferPropertyCurve(*this, transfer); }

template<class TransferFunction>
void AnimationClip::PPtrKeyframe::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(time, "time");
    transfer.Transfer(value, "value");
}

template<class TransferFunction>
void AnimationClip::PPtrCurve::Transfer(TransferFunction& transfer) { AnimationClipStoredForm::TransferPropertyCurve(*this, transfer); }

void RegisterClass_AnimationClip();

// Cuts [min(from, to), max(from, to)] of the source's rotation, Euler,
// position, scale and float curves into the destination's lists.
void ClipAnimation(AnimationClip& source, AnimationClip& destination, float from, float to, bool addLoopFrame);
// Assigns the source's rotation, Euler, position, scale and float lists.
void CopyAnimation(AnimationClip& source, AnimationClip& destination);
void EnsureLoopFrameContinuity(AnimationCurveQuat& curve);
