/*
 * Turns animation curves into a runtime muscle clip. Each added curve is sorted into a streamed,
 * dense or constant store beside its binding; PrepareClipBuilder then counts keys and values and
 * finds the muscle curves, and BuildMuscleClip uses those counts to allocate and fill the clip.
 * Patching comes last: it copies the clip settings in, derives data from them and can sample a
 * reference clip for an additive pose. The builder keeps only pointers to the curves, so they must
 * stay alive and unchanged until the clip is built.
 */
#include "Runtime/Animation/AnivoraClipBuilder.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/GenericBinding.h"
#include "Runtime/Animation/StreamedClipBuilder.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"

using KorviEngine::Animation::GenericBinding;

namespace
{
    const float kConstantEpsilon = 1e-6F;
    // Dense sampling may not skip keys: keys closer than a sample apart,
    // less this slack, keep the curve streamed.
    const float kDenseKeySlack = 0.0005F;
    const int kAverageSpeedSamples = 20;

    bool IsFinite(float f) { return std::isfinite(f); }

    bool SameValue(float a, float b) { return CompareApproximately(a, b, kConstantEpsilon); }
    bool SameValue(const Vector3f& a, const Vector3f& b) { return CompareApproximately(a, b, kConstantEpsilon); }
    bool SameValue(const Quaternionf& a, const Quaternionf& b) { return CompareApproximately(a, b, kConstantEpsilon); }

    // Checks each coordinate, so one infinite slope component is enough to reject the whole vector
    // or quaternion.
    template<class T>
    bool AllFinite(const T& v)
    {
        for (int c = 0; c < TToArray::CoordinateCount<T>(); c++)
            if (!IsFinite(TToArray::Index(v, c)))
                return false;
        return true;
    }

    // The store a curve goes to, -1 when it is not accepted.
    template<class T>
    int ChoosePart(const AnimationCurveTpl<T>& curve, float sampleRate, bool streamedOnly)
    {
        // A curve without keys or with an unbounded time range has no place in any store, and the
        // callers pass the -1 on.
        const int n = curve.GetKeyCount();
        if (n == 0)
            return -1;
        const std::pair<float, float> range = curve.GetRange();
        if (!IsFinite(range.first) || !IsFinite(range.second))
            return -1;
        const T zero = ZeroValue<T>();
        const T& first = curve.GetKey(0).value;
        // Equal values are not enough: a slope that is not zero would move the curve between its
        // keys. Two keys of value 2 with flat slopes are constant, but the same keys with an out
        // slope of 1 are not.
        bool constant = true;
        for (int i = 0; i < n && constant; i++)
        {
            const KeyframeTpl<T>& k = curve.GetKey(i);
            constant = SameValue(k.value, first) && SameValue(k.inSlope, zero) && SameValue(k.outSlope, zero);
        }
        // This test comes before streamedOnly, so a constant curve goes to the constant store even
        // when the caller asks for streaming.
        if (constant)
            return AnivoraClipBuilder::kConstant;
        if (streamedOnly)
            return AnivoraClipBuilder::kStreamed;
        // At 60 samples a second the step is about 0.01667. Keys 0.0165 apart fall short by
        // 0.00017, which is within the slack, and stay dense; keys 0.016 apart fall short by
        // 0.00067 and make the curve streamed.
        const float step = 1.0F / sampleRate;
        for (int i = 0; i < n; i++)
        {
            const KeyframeTpl<T>& k = curve.GetKey(i);
            // An infinite slope marks a stepped key, a jump that interpolating between regular
            // samples would smear.
            if (!AllFinite(k.inSlope) || !AllFinite(k.outSlope))
                return AnivoraClipBuilder::kStreamed;
            if (i > 0 && std::fabs(k.time - curve.GetKey(i - 1).time) - step < -kDenseKeySlack)
                return AnivoraClipBuilder::kStreamed;
        }
        return AnivoraClipBuilder::kDense;
    }

    // Shared by the four transform kinds, which differ in bind type and in the list the member
    // pointer selects. It stores the address of the curve, not a copy, and returns the chosen
    // store or -1 with the builder unchanged.
    template<class T>
    int AddTransformCurve(const AnimationCurveTpl<T>& curve, const char* path, AnivoraClipBuilder& builder, bool streamedOnly,
                          int bindType, dynamic_array<const AnimationCurveTpl<T>*> AnivoraClipBuilder::Curves::*list)
    {
        const int part = ChoosePart(curve, builder.sampleRate, streamedOnly);
        if (part < 0)
            return -1;
        AnivoraClipBuilder::Curves& curves = builder.curves[part];
        (curves.*list).push_back(&curve);
        GenericBinding binding;
        KorviEngine::Animation::CreateTransformBinding(path, bindType, binding);
        // The rotation order travels in the custom type, since three angles alone do not say in
        // which order they apply.
        if (bindType == KorviEngine::Animation::kBindTypeEuler)
            binding.customType = uint8_t(KorviEngine::Animation::kEulerCustomTypeBase + curve.GetRotationOrder());
        // Bindings are one flat list for all kinds, while curves are kept per kind. The two line
        // up only if callers add positions, rotations, eulers, scales, generic curves and object
        // references in that order.
        curves.bindings.push_back(binding);
        return part;
    }

    template<class List>
    uint32_t KeysOf(const List& list)
    {
        uint32_t keys = 0;
        for (size_t i = 0; i < list.size(); i++)
            keys += uint32_t(list[i]->GetKeyCount());
        return keys;
    }

    // Counts floats, not curves: two positions and one rotation give 3 * 2 + 4 = 10 values, where
    // TransformCurveCount gives 3. Value indices use this count and binding indices the other, so
    // they must not be swapped.
    uint32_t TransformValueCount(const AnivoraClipBuilder::Curves& c)
    {
        return uint32_t(3 * (c.positionCurves.size() + c.eulerCurves.size() + c.scaleCurves.size()) + 4 * c.rotationCurves.size());
    }

    uint32_t TransformCurveCount(const AnivoraClipBuilder::Curves& c)
    {
        return uint32_t(c.positionCurves.size() + c.rotationCurves.size() + c.eulerCurves.size() + c.scaleCurves.size());
    }

    // Places every curve of one store at its value index.
    struct PartWriter
    {
        int part;
        StreamedClipBuilder* streamed;
        anivora::animation::Clip& clip;

        // The index is relative to the store being written, not to the whole clip. For a constant
        // curve the first key is enough, as ChoosePart found all keys equal to it.
        template<class T>
        void Place(const AnimationCurveTpl<T>& curve, int index)
        {
            if (part == AnivoraClipBuilder::kStreamed)
                AddCurveToStreamedClip(streamed, index, curve);
            else if (part == AnivoraClipBuilder::kDense)
                AddCurveToDenseClip(clip.m_DenseClip, index, curve);
            else if (!clip.m_ConstantClip.data.IsNull())
            {
                const T& value = curve.GetKey(0).value;
                for (int c = 0; c < TToArray::CoordinateCount<T>(); c++)
                    clip.m_ConstantClip.data[index + c] = TToArray::Index(value, c);
            }
        }

        // Advances the shared index by the width of the type, so the next list starts right after
        // this one: two positions from index 0 take 0 to 2 and 3 to 5 and leave the index at 6.
        template<class T>
        void PlaceAll(const dynamic_array<const AnimationCurveTpl<T>*>& list, int& index)
        {
            for (size_t i = 0; i < list.size(); i++)
            {
                Place(*list[i], index);
                index += TToArray::CoordinateCount<T>();
            }
        }
    };
}

// A quaternion and its negation are the same rotation, so either a small difference or a small sum
// counts as equal. For (0, 0, 0, 1) and (0, 0, 0, -1) the difference is 4 but the sum is 0, and
// they match. Squared lengths are compared with the squared epsilon, which saves the root.
bool CompareApproximately(const Quaternionf& a, const Quaternionf& b, float epsilon)
{
    float difference = 0.0F;
    float sum = 0.0F;
    for (int i = 0; i < 4; i++)
    {
        difference += (a[i] - b[i]) * (a[i] - b[i]);
        sum += (a[i] + b[i]) * (a[i] + b[i]);
    }
    return difference <= epsilon * epsilon || sum <= epsilon * epsilon;
}

// The time range starts out empty, with start above stop. None of the add functions here widen it,
// so the caller has to set both times before BuildMuscleClip hands them to the dense clip.
AnivoraClipBuilder::AnivoraClipBuilder()
    : startTime(std::numeric_limits<float>::infinity()), stopTime(-std::numeric_limits<float>::infinity())
{
    // A slot of -1 means that no curve drives this muscle value; PrepareClipBuilder overwrites
    // only the slots it finds a curve for.
    for (int32_t& slot : muscleIndexArray)
        slot = -1;
}

// As with the other add functions that return an int, the result is the store the curve went to,
// or -1 if it was not accepted.
int AddPositionCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                                  bool streamedOnly)
{
    return AddTransformCurve(curve, path, builder, streamedOnly, KorviEngine::Animation::kBindTypePosition,
                             &AnivoraClipBuilder::Curves::positionCurves);
}

int AddScaleCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                               bool streamedOnly)
{
    return AddTransformCurve(curve, path, builder, streamedOnly, KorviEngine::Animation::kBindTypeScale,
                             &AnivoraClipBuilder::Curves::scaleCurves);
}

int AddEulerCurveToClipBuilder(const AnimationCurveTpl<Vector3f>& curve, const char* path, AnivoraClipBuilder& builder,
                               bool streamedOnly)
{
    return AddTransformCurve(curve, path, builder, streamedOnly, KorviEngine::Animation::kBindTypeEuler,
                             &AnivoraClipBuilder::Curves::eulerCurves);
}

int AddRotationCurveToClipBuilder(const AnimationCurveTpl<Quaternionf>& curve, const char* path, AnivoraClipBuilder& builder,
                                  bool streamedOnly)
{
    return AddTransformCurve(curve, path, builder, streamedOnly, KorviEngine::Animation::kBindTypeRotation,
                             &AnivoraClipBuilder::Curves::rotationCurves);
}

int AddGenericCurveToClipBuilder(const AnimationCurveTpl<float>& curve, const GenericBinding& binding, AnivoraClipBuilder& builder,
                                 bool streamedOnly)
{
    // Transform values need the typed lists, whose widths and order set the value layout, so they
    // are turned away here.
    if (binding.classID == KorviEngine::Animation::kTransformBindingClassID)
    {
        WarningString("Cannot bind generic curve on Transform component, only position, rotation and scale curve are supported.");
        return -1;
    }
    const int part = ChoosePart(curve, builder.sampleRate, streamedOnly);
    if (part < 0)
        return -1;
    builder.curves[part].genericCurves.push_back(&curve);
    builder.curves[part].bindings.push_back(binding);
    return part;
}

// Object references cannot be interpolated or sampled, so they go to the streamed store without a
// ChoosePart test. The key array is kept by address and must outlive the build; empty arrays and
// transform bindings are dropped silently.
void AddPPtrCurveToClipBuilder(const dynamic_array<AnimationClip::PPtrKeyframe>& keys, const GenericBinding& binding,
                               AnivoraClipBuilder& builder)
{
    if (keys.empty() || binding.classID == KorviEngine::Animation::kTransformBindingClassID)
        return;
    builder.curves[AnivoraClipBuilder::kStreamed].pptrCurves.push_back(&keys);
    builder.curves[AnivoraClipBuilder::kStreamed].bindings.push_back(binding);
}

// Must run after the last curve is added and before BuildMuscleClip, which allocates from the
// counts set here. Returns false when there is nothing to build, unless the builder allows an
// empty clip.
bool PrepareClipBuilder(AnivoraClipBuilder& builder)
{
    uint32_t offset = 0;
    builder.totalBindingCount = 0;
    for (AnivoraClipBuilder::Curves& c : builder.curves)
    {
        uint32_t pptrKeys = 0;
        for (size_t i = 0; i < c.pptrCurves.size(); i++)
            pptrKeys += uint32_t(c.pptrCurves[i]->size());
        // Keys are counted per component, as each component is a curve of its own in the streamed
        // data: a position curve with 5 keys adds 15, a rotation curve with 5 keys adds 20.
        c.keyCount = 3 * (KeysOf(c.positionCurves) + KeysOf(c.eulerCurves) + KeysOf(c.scaleCurves)) + 4 * KeysOf(c.rotationCurves) +
            KeysOf(c.genericCurves) + pptrKeys;
        c.curveCount = TransformValueCount(c) + uint32_t(c.genericCurves.size() + c.pptrCurves.size());
        const uint32_t transformCurves = TransformCurveCount(c);
        // Generic curves follow the transform curves in both numberings, but at different
        // distances. After one position and one rotation, the first generic curve has binding 2
        // and value index 7, plus the values of the stores before this one.
        for (uint32_t g = 0; g < c.genericCurves.size(); g++)
        {
            // Bindings past the list come from adding kinds out of order: they name no muscle.
            if (transformCurves + g >= c.bindings.size())
                break;
            const GenericBinding& binding = c.bindings[transformCurves + g];
            // The attribute is used directly as an array index, so the range test has to come
            // before the write.
            if (KorviEngine::Animation::IsMuscleBinding(binding) && binding.attribute < uint32_t(anivora::animation::kMuscleCurveCount))
                builder.muscleIndexArray[binding.attribute] = int32_t(offset + TransformValueCount(c) + g);
        }
        // The offset moves on only after the muscle lookup, because this store's values start at
        // the old offset.
        offset += c.curveCount;
        builder.totalBindingCount += uint32_t(c.bindings.size());
    }
    builder.totalCurveCount = offset;
    return builder.totalCurveCount > 0 || builder.buildEmpty;
}

// Returns null if any allocation step fails, and the clip made so far is then destroyed. The
// bindings are already refilled by that time, so on null the caller must not use them.
anivora::animation::ClipMuscleConstant* BuildMuscleClip(const AnivoraClipBuilder& builder,
                                                         KorviEngine::Animation::AnimationClipBindingConstant& bindings,
                                                         anivora::memory::Allocator& allocator)
{
    using namespace anivora::animation;
    bindings.genericBindings.clear();
    bindings.pptrCurveMapping.clear();
    bindings.genericBindings.reserve(builder.totalBindingCount);
    // Keeps the store order and the order within each store, the same walk PrepareClipBuilder used
    // for its value offsets, so bindings and values stay in step.
    for (const AnivoraClipBuilder::Curves& c : builder.curves)
        for (size_t i = 0; i < c.bindings.size(); i++)
            bindings.genericBindings.push_back(c.bindings[i]);

    const AnivoraClipBuilder::Curves& streamedCurves = builder.curves[AnivoraClipBuilder::kStreamed];
    const AnivoraClipBuilder::Curves& denseCurves = builder.curves[AnivoraClipBuilder::kDense];
    const AnivoraClipBuilder::Curves& constantCurves = builder.curves[AnivoraClipBuilder::kConstant];
    // The total is the sum of the three stores' curve counts, so PrepareClipBuilder must have set
    // it.
    Clip* clip = CreateClipSimple(builder.totalCurveCount, allocator);
    if (clip == nullptr)
        return nullptr;
    StreamedClipBuilder* streamed = CreateStreamedClipBuilder(streamedCurves.curveCount, streamedCurves.keyCount);
    bool made = CreateConstantClip(clip->m_ConstantClip, constantCurves.curveCount, allocator);
    if (made)
        made = CreateDenseClip(clip->m_DenseClip, denseCurves.curveCount, builder.startTime, builder.stopTime, builder.sampleRate,
                               allocator);

    // Once a step has failed, made stays false and the later steps are skipped, down to the
    // cleanup that all paths share.
    for (int part = 0; made && part < AnivoraClipBuilder::kPartCount; part++)
    {
        const AnivoraClipBuilder::Curves& c = builder.curves[part];
        PartWriter writer{part, streamed, *clip};
        // Starts again at 0 for each store, as each one has its own value array; only the muscle
        // indices count across the whole clip. The calls below must keep the order
        // PrepareClipBuilder assumed, with generic curves right after the transforms.
        int index = 0;
        writer.PlaceAll(c.positionCurves, index);
        writer.PlaceAll(c.rotationCurves, index);
        writer.PlaceAll(c.eulerCurves, index);
        writer.PlaceAll(c.scaleCurves, index);
        writer.PlaceAll(c.genericCurves, index);
        // Object references are integer curves whose values index the
        // mapping; equal objects of different keys get their own entries.
        for (size_t i = 0; part == AnivoraClipBuilder::kStreamed && i < c.pptrCurves.size(); i++, index++)
        {
            const dynamic_array<AnimationClip::PPtrKeyframe>& keys = *c.pptrCurves[i];
            std::vector<float> times(keys.size());
            std::vector<int32_t> values(keys.size());
            for (size_t j = 0; j < keys.size(); j++)
            {
                times[j] = keys[j].time;
                // The value is the slot the object is about to take. If the first curve has 3 keys
                // it uses 0 to 2, and the next curve starts at 3.
                values[j] = int32_t(bindings.pptrCurveMapping.size());
                bindings.pptrCurveMapping.push_back(keys[j].value);
            }
            AddIntegerCurveToStreamedClip(streamed, index, times.data(), values.data(), uint32_t(keys.size()));
        }
    }
    if (made)
        made = CreateStreamClipConstant(streamed, clip->m_StreamedClip, allocator);
    // The streamed builder is only a work area: its data has been turned into the clip by now, or
    // the build has failed, so it goes in either case.
    DestroyStreamedClipBuilder(streamed);
    ClipMuscleConstant* muscle = made ? CreateClipMuscleConstant(clip, allocator) : nullptr;
    if (muscle == nullptr)
    {
        // Until the muscle constant exists nothing else holds the clip, so it has to be freed
        // here.
        DestroyClip(clip, allocator);
        return nullptr;
    }
    std::memcpy(muscle->m_IndexArray, builder.muscleIndexArray, sizeof(muscle->m_IndexArray));
    return muscle;
}

// The settings are stored first because the init calls below are handed only the clip and can
// learn the times and flags from nowhere else.
void PatchMuscleClipWithInfo(const AnimationClipSettings& settings, bool hasHumanData, anivora::animation::ClipMuscleConstant& muscleClip)
{
    muscleClip.m_StartTime = settings.startTime;
    muscleClip.m_StopTime = settings.stopTime;
    muscleClip.m_OrientationOffsetY = settings.orientationOffsetY;
    muscleClip.m_Level = settings.level;
    muscleClip.m_CycleOffset = settings.cycleOffset;
    muscleClip.m_LoopTime = settings.loopTime;
    muscleClip.m_LoopBlend = settings.loopBlend;
    muscleClip.m_LoopBlendOrientation = settings.loopBlendOrientation;
    muscleClip.m_LoopBlendPositionY = settings.loopBlendPositionY;
    muscleClip.m_LoopBlendPositionXZ = settings.loopBlendPositionXZ;
    muscleClip.m_KeepOriginalOrientation = settings.keepOriginalOrientation;
    muscleClip.m_KeepOriginalPositionY = settings.keepOriginalPositionY;
    muscleClip.m_KeepOriginalPositionXZ = settings.keepOriginalPositionXZ;
    muscleClip.m_HeightFromFeet = settings.heightFromFeet;
    muscleClip.m_Mirror = settings.mirror;
    // Delta pose and average speed describe human motion, so clips without human data skip them;
    // the value deltas are set up for both kinds.
    if (hasHumanData)
    {
        anivora::animation::InitClipMuscleDeltaPose(muscleClip);
        anivora::animation::InitClipMuscleAverageSpeed(muscleClip, kAverageSpeedSamples);
    }
    anivora::animation::InitClipMuscleDeltaValues(muscleClip);
}

void PatchMuscleClipWithInfo(const AnimationClipSettings& settings, bool hasHumanData, anivora::animation::ClipMuscleConstant& muscleClip,
                             const AnimationClip& clip, anivora::memory::Allocator& allocator)
{
    // Runs first because the additive pose is sized by the target's delta count and has to follow
    // the common setup.
    PatchMuscleClipWithInfo(settings, hasHumanData, muscleClip);
    const AnimationClip* reference = settings.hasAdditivePose ? static_cast<AnimationClip*>(settings.additivePoseClip) : nullptr;
    if (reference == nullptr)
        return;
    // May be null when the reference clip has no runtime data; the additive step is then left out
    // and the rest of the patch stands.
    const anivora::animation::ClipMuscleConstant* referenceMuscle = reference->GetRuntimeAsset();
    anivora::memory::AnivoraAllocator setAllocator(kMemAnimation);
    // The order matters: InitClipMuscleAdditivePose reads entry 0 as the target and entry 1 as the
    // reference.
    const KorviEngine::Animation::AnimationBindingClip* clips[2] = {&clip, reference};
    KorviEngine::Animation::AnimationSetBindings* bindings = KorviEngine::Animation::CreateAnimationSetBindings(clips, 2, setAllocator);
    if (bindings != nullptr && referenceMuscle != nullptr)
        InitClipMuscleAdditivePose(muscleClip, *referenceMuscle, *bindings, settings.additivePoseTime, allocator);
    KorviEngine::Animation::DestroyAnimationSetBindings(bindings, setAllocator);
}

// Samples the whole reference clip at one time and stores the values in the target's own value
// order. The two clips may number their curves differently, so values are matched through the
// shared layout of the binding set. The early returns leave the target as it was.
void InitClipMuscleAdditivePose(anivora::animation::ClipMuscleConstant& target, const anivora::animation::ClipMuscleConstant& reference,
                                const KorviEngine::Animation::AnimationSetBindings& bindings, float time, anivora::memory::Allocator& allocator)
{
    using namespace anivora;
    using namespace anivora::animation;
    const Clip* referenceClip = reference.m_Clip.Get();
    const AnimationSet* set = bindings.animationSet;
    if (referenceClip == nullptr || set == nullptr || set->m_ClipCount < 2 || set->m_ValueLayout == nullptr)
        return;
    memory::AnivoraAllocator scratch(kMemTempAlloc);
    ClipMemory* memory = CreateClipMemory(referenceClip, scratch);
    ClipOutput* output = CreateClipOutput(referenceClip, scratch);
    const uint32_t referenceCurves = GetClipCurveCount(*referenceClip);
    const uint32_t count = target.m_ValueArrayDeltaCount;
    // Zero-filled, so a target value without a counterpart in the reference keeps 0.
    float* pose = count > 0 ? allocator.ConstructArray<float>(count, 0.0F) : nullptr;
    if (memory != nullptr && output != nullptr && (pose != nullptr || count == 0))
    {
        ClipInput input;
        input.m_Time = time;
        EvaluateClip(referenceClip, &input, memory, output);
        // Copies n values from the reference's curve r into the target's curve t, when both lie inside.
        auto copy = [&](int32_t t, int32_t r, uint32_t n) {
            // Either index is -1 when a clip lacks the value. The ends are checked too: 4 values
            // at index 8 of a 10-value target would reach 12, so nothing is copied rather than a
            // part.
            if (t < 0 || r < 0 || uint32_t(t) + n > count || uint32_t(r) + n > referenceCurves)
                return;
            for (uint32_t k = 0; k < n; k++)
                pose[uint32_t(t) + k] = output->m_Values[uint32_t(r) + k];
        };
        const ClipBindings& a = set->m_ClipEntries[0].m_Bindings;
        const ClipBindings& b = set->m_ClipEntries[1].m_Bindings;
        auto at = [](const int16_t* table, uint32_t index) { return table != nullptr ? int32_t(table[index]) : -1; };
        const ValueArrayConstant& layout = *set->m_ValueLayout;
        for (uint32_t v = 0; v < layout.m_Count; v++)
        {
            // This index counts within the value's own type, so it selects an entry in the table
            // of that type and not a place in the clip's values.
            const uint32_t index = layout.m_ValueArray[v].m_Index;
            switch (layout.m_ValueArray[v].m_Type)
            {
                case kValueTypePosition:
                    if (a.m_PositionIndex != nullptr && b.m_PositionIndex != nullptr)
                        copy(at(a.m_PositionIndex, index), at(b.m_PositionIndex, index), 3);
                    break;
                case kValueTypeQuaternion:
                {
                    const int32_t qa = at(a.m_QuaternionIndex, index), qb = at(b.m_QuaternionIndex, index);
                    const int32_t ea = at(a.m_EulerIndex, index), eb = at(b.m_EulerIndex, index);
                    // A rotation bound both as quaternion and as euler in one clip has no single
                    // source, so it is left out.
                    if ((qa >= 0 && ea >= 0) || (qb >= 0 && eb >= 0))
                        break;
                    // Both clips must store the rotation in the same form, as four quaternion
                    // components cannot be copied onto three angles.
                    if (qa >= 0 && qb >= 0)
                        copy(qa, qb, 4);
                    else if (ea >= 0 && eb >= 0)
                        copy(ea, eb, 3);
                    break;
                }
                case kValueTypeScale:
                    if (a.m_ScaleIndex != nullptr && b.m_ScaleIndex != nullptr)
                        copy(at(a.m_ScaleIndex, index), at(b.m_ScaleIndex, index), 3);
                    break;
                case kValueTypeFloat:
                    if (a.m_FloatIndex != nullptr && b.m_FloatIndex != nullptr)
                        copy(at(a.m_FloatIndex, index), at(b.m_FloatIndex, index), 1);
                    break;
                default:
                    break;
            }
        }
        // Muscle values are paired by slot through the index arrays of the two clips, without the
        // layout. Slots that are -1 in either clip are skipped by copy.
        for (uint32_t slot = 0; slot < kMuscleCurveCount; slot++)
            copy(target.m_IndexArray[slot], reference.m_IndexArray[slot], 1);
        // The offset link must reach the new block; otherwise the old pose stays.
        float* old = target.m_ValueArrayReferencePose.Get();
        if (target.m_ValueArrayReferencePose.Set(pose))
        {
            target.m_ValueArrayReferencePoseCount = count;
            if (old != nullptr)
                allocator.Deallocate(old);
            // The target owns the block now; clearing the pointer keeps the cleanup below from
            // freeing it.
            pose = nullptr;
        }
    }
    // Reached with a block only if evaluation could not run or the link could not be set.
    if (pose != nullptr)
        allocator.Deallocate(pose);
    DestroyClipOutput(output, scratch);
    DestroyClipMemory(memory, scratch);
}

// The reverse of the settings copy in PatchMuscleClipWithInfo: a setting added there has to be
// added here too, or it is lost on the way back. The additive pose settings are not touched, so
// they keep what the caller had in them.
void CstToAnimationClipSettings(const anivora::animation::ClipMuscleConstant& muscleClip, AnimationClipSettings& settings)
{
    settings.startTime = muscleClip.m_StartTime;
    settings.stopTime = muscleClip.m_StopTime;
    settings.orientationOffsetY = muscleClip.m_OrientationOffsetY;
    settings.level = muscleClip.m_Level;
    settings.cycleOffset = muscleClip.m_CycleOffset;
    settings.loopTime = muscleClip.m_LoopTime;
    settings.loopBlend = muscleClip.m_LoopBlend;
    settings.loopBlendOrientation = muscleClip.m_LoopBlendOrientation;
    settings.loopBlendPositionY = muscleClip.m_LoopBlendPositionY;
    settings.loopBlendPositionXZ = muscleClip.m_LoopBlendPositionXZ;
    settings.keepOriginalOrientation = muscleClip.m_KeepOriginalOrientation;
    settings.keepOriginalPositionY = muscleClip.m_KeepOriginalPositionY;
    settings.keepOriginalPositionXZ = muscleClip.m_KeepOriginalPositionXZ;
    settings.heightFromFeet = muscleClip.m_HeightFromFeet;
    settings.mirror = muscleClip.m_Mirror;
}
