/*
 * Turns the curves of a muscle clip into transforms and humanoid poses, maps normalised time to
 * clip time, and precomputes the values that playback reads without sampling. Reads go through
 * m_IndexArray, where a slot names a curve or -1, and SlotValue gives a default or a bounded value
 * whether the source is live sampling, a sampled array or the stored deltas. Indices are not
 * checked while reading, so a constant has to pass ValidateClipMuscleConstant, or have its curves
 * dropped, before it is used. InitClipMuscleDeltaValues and InitClipMuscleDeltaPose fill the
 * stored ends and the delta pose while a clip is built.
 */
#include "Runtime/anivora/animation/ClipMuscle.h"
#include <cmath>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

namespace anivora
{
namespace animation
{
namespace
{
    // The value of a slot's curve read by get, or the absent value: 1 for a
    // rotation's w lane, 0 otherwise. A value not a number counts as absent
    // and the rest is held within a stored record's bounds: a clip whose
    // keys are extreme (or whose curves overshoot between them) still gives
    // a pose that evaluation keeps finite.
    template<class Get>
    float SlotValue(const ClipMuscleConstant& c, int32_t slot, float absent, Get get)
    {
        // get runs once for a slot with a curve and not at all for an absent one. SampleGroup's
        // reader counts its calls, so an extra or a skipped call here would hand the later slots
        // the wrong values.
        const int32_t index = c.m_IndexArray[slot];
        if (index < 0)
            return absent;
        const float v = get(uint32_t(index)), limit = skeleton::kStoredReachLimit;
        return v != v ? absent : (v > limit ? limit : (v < -limit ? -limit : v));
    }

    template<class Get>
    math::trsX TransformGroup(const ClipMuscleConstant& c, int32_t first, Get get)
    {
        // Seven slots in a row: translation x, y, z, then rotation x, y, z, w. A group with no
        // curves gives zeros and a w of 1, which is the identity and not a quaternion of length 0.
        float v[kTransformCurveCount];
        for (int32_t k = 0; k < kTransformCurveCount; k++)
            v[k] = SlotValue(c, first + k, k == 6 ? 1.0F : 0.0F, get);
        math::trsX x = math::trsIdentity();
        x.t = math::float4(v[0], v[1], v[2], v[2]);
        // Four curves sampled separately need not give a unit quaternion together.
        x.q = math::quatNormalizeSafe(math::float4(v[3], v[4], v[5], v[6]));
        return x;
    }

    // The pose part of the slots: root and goal translations with a fourth lane 0.
    template<class Get>
    void FillPose(const ClipMuscleConstant& c, human::HumanPose& pose, Get get)
    {
        // Copies translation and rotation but not scale: the root's scale is set right after its
        // call, while a goal keeps the scale the caller's pose already had.
        const auto pose7 = [&](int32_t first, math::trsX& x) {
            const math::trsX g = TransformGroup(c, first, get);
            x.t = math::float4(g.t[0], g.t[1], g.t[2], 0.0F);
            x.q = g.q;
        };
        pose7(kRootStart, pose.m_RootX);
        pose.m_RootX.s = math::float4(1.0F);
        for (int32_t g = 0; g < human::kGoalCount; g++)
            pose7(kGoalStart + g * kTransformCurveCount, pose.m_GoalArray[g].m_X);
        for (int32_t m = 0; m < human::kMuscleCount; m++)
            pose.m_DoFArray[m] = SlotValue(c, kMuscleStart + m, 0.0F, get);
        for (int32_t i = 0; i < hand::kDoFCount; i++)
        {
            pose.m_LeftHandPose.m_DoFArray[i] = SlotValue(c, kLeftHandStart + i, 0.0F, get);
            pose.m_RightHandPose.m_DoFArray[i] = SlotValue(c, kRightHandStart + i, 0.0F, get);
        }
        // Three slots per entry: t = 2 reads kTDoFStart + 6, + 7 and + 8.
        for (int32_t t = 0; t < human::kTDoFCount; t++)
            pose.m_TDoFArray[t] = math::float4(SlotValue(c, kTDoFStart + 3 * t, 0.0F, get), SlotValue(c, kTDoFStart + 3 * t + 1, 0.0F, get),
                                               SlotValue(c, kTDoFStart + 3 * t + 2, 0.0F, get), 0.0F);
    }

    math::trsX SampleGroup(const ClipMuscleConstant& c, ClipMemory& memory, float time, int32_t first)
    {
        // Only the curves this group needs are evaluated, not the whole clip. The present ones are
        // packed to the front: with curves for slots 0, 2 and 6 alone, count is 3 and values holds
        // x, z and the rotation's w in that order. With no curves count is 0, values is never read
        // and the result is the identity.
        ClipInput input{time};
        uint32_t indices[kTransformCurveCount];
        float values[kTransformCurveCount];
        uint32_t count = 0;
        for (int32_t k = 0; k < kTransformCurveCount; k++)
            if (c.m_IndexArray[first + k] >= 0)
                indices[count++] = uint32_t(c.m_IndexArray[first + k]);
        EvaluateClipAtIndices(c.m_Clip.Get(), &input, &memory, indices, count, values);
        // TransformGroup asks for the present slots' curves once each, in slot order.
        uint32_t next = 0;
        return TransformGroup(c, first, [&](uint32_t) { return values[next++]; });
    }

    bool AnyCurve(const ClipMuscleConstant& c, int32_t first)
    {
        // One present slot is enough; the lanes without a curve then take their defaults.
        for (int32_t k = 0; k < kTransformCurveCount; k++)
            if (c.m_IndexArray[first + k] >= 0)
                return true;
        return false;
    }

    // Samples every curve of the clip at time into values (the clip's count).
    struct Sampler
    {
        // Held by reference and used again by the destructor, so the allocator has to outlive the
        // sampler. Callers with a scratch allocator of their own declare it first for that reason.
        memory::Allocator& allocator;
        const Clip* clip;
        ClipMemory* memory;
        ClipOutput* output;
        Sampler(const Clip* c, memory::Allocator& a)
            : allocator(a), clip(c), memory(CreateClipMemory(c, a)), output(CreateClipOutput(c, a)) {}
        ~Sampler()
        {
            DestroyClipOutput(output, allocator);
            DestroyClipMemory(memory, allocator);
        }
        // Either creation can fail, so this is asked before At, which dereferences output.
        bool Ready() const { return memory != nullptr && output != nullptr; }
        // The array returned belongs to output and is overwritten by the next call. Both users
        // copy or convert the start values before they ask for the stop values.
        const float* At(float time)
        {
            ClipInput input{time};
            EvaluateClip(clip, &input, memory, output);
            return output->m_Values;
        }
    };
}

    // The clip spans 0 to 1 by default and m_KeepOriginalPositionY is the only flag that starts
    // out true. The index array is filled in the body because a zero there would name curve 0
    // instead of no curve.
    ClipMuscleConstant::ClipMuscleConstant()
        : m_StartX(math::trsIdentity()), m_LeftFootStartX(math::trsIdentity()), m_RightFootStartX(math::trsIdentity()),
          m_AverageSpeed(math::float4(0.0F)), m_StartTime(0.0F), m_StopTime(1.0F), m_OrientationOffsetY(0.0F), m_Level(0.0F),
          m_CycleOffset(0.0F), m_AverageAngularSpeed(0.0F), m_ValueArrayDeltaCount(0), m_ValueArrayReferencePoseCount(0), m_Mirror(false),
          m_LoopTime(false), m_LoopBlend(false), m_LoopBlendOrientation(false), m_LoopBlendPositionY(false), m_LoopBlendPositionXZ(false),
          m_KeepOriginalOrientation(false), m_KeepOriginalPositionY(true), m_KeepOriginalPositionXZ(false), m_HeightFromFeet(false)
    {
        for (int32_t& index : m_IndexArray)
            index = -1;
    }

    ClipMuscleConstant* CreateClipMuscleConstant(Clip* clip, memory::Allocator& allocator)
    {
        ClipMuscleConstant* constant = allocator.Construct<ClipMuscleConstant>(8);
        if (constant == nullptr)
            return nullptr;
        const uint32_t count = clip != nullptr ? animation::GetClipCurveCount(*clip) : 0;
        // Linking the clip and allocating the deltas can each fail. The half-built constant is
        // then given back and null returned, while the clip stays with the caller. The count is
        // stored only once the array exists.
        if (!constant->m_Clip.Set(clip) || !AllocateLinkedArray(constant->m_ValueArrayDelta, count, ValueDelta(), 4, allocator))
        {
            DestroyClipMuscleConstant(constant, allocator);
            return nullptr;
        }
        constant->m_ValueArrayDeltaCount = count;
        return constant;
    }

    void DestroyClipMuscleConstant(ClipMuscleConstant* constant, memory::Allocator& allocator)
    {
        if (constant == nullptr)
            return;
        // The arrays go before the record, since the pointers to them are stored inside it.
        allocator.Deallocate(constant->m_ValueArrayReferencePose);
        allocator.Deallocate(constant->m_ValueArrayDelta);
        DestroyRecord(constant, allocator);
    }

    ClipMuscleInput* CreateClipMuscleInput(const ClipMuscleConstant*, memory::Allocator& allocator)
    {
        return allocator.Construct<ClipMuscleInput>(4);
    }

    void DestroyClipMuscleInput(ClipMuscleInput* input, memory::Allocator& allocator) { DestroyRecord(input, allocator); }

    bool ValidateClipMuscleConstant(const ClipMuscleConstant& constant, const char* owner)
    {
        // The order matters: the null check and ValidateClip come before the curve count is read
        // from the clip, and the count before the slots are compared with it. The delta and slot
        // checks return at the first mismatch.
        if (constant.m_Clip.IsNull())
        {
            ErrorStringMsg("The muscle clip of '%s' is damaged: it has no clip", owner);
            return false;
        }
        if (!ValidateClip(*constant.m_Clip, owner))
            return false;
        const uint32_t curves = animation::GetClipCurveCount(*constant.m_Clip);
        // A null array counts as 0 deltas whatever the stored count says, so it passes only for a
        // clip without curves.
        const uint32_t deltas = constant.m_ValueArrayDelta.IsNull() ? 0 : constant.m_ValueArrayDeltaCount;
        if (deltas != curves)
        {
            ErrorStringMsg("The muscle clip of '%s' is damaged: %u value deltas for %u curves", owner, deltas, curves);
            return false;
        }
        for (int32_t slot = 0; slot < kMuscleCurveCount; slot++)
        {
            const int32_t index = constant.m_IndexArray[slot];
            // With 10 curves, -1 to 9 pass, while -2 and 10 fail. The sign is tested before the
            // cast, because a negative index would turn into a huge unsigned one.
            if (index < -1 || (index >= 0 && uint32_t(index) >= curves))
            {
                ErrorStringMsg("The muscle clip of '%s' is damaged: slot %d names curve %d of %u", owner, slot, index, curves);
                return false;
            }
        }
        // The measures stored with the curves (what their values give passes
        // through SlotValue's bounds instead).
        const float limit = skeleton::kStoredReachLimit;
        const float measures[] = {constant.m_AverageSpeed.v[0], constant.m_AverageSpeed.v[1], constant.m_AverageSpeed.v[2], constant.m_StartTime,
                                  constant.m_StopTime, constant.m_OrientationOffsetY, constant.m_Level, constant.m_CycleOffset,
                                  constant.m_AverageAngularSpeed};
        bool bounded = human::HumanPoseBounded(constant.m_DeltaPose) && skeleton::TransformBounded(constant.m_StartX) &&
                       skeleton::TransformBounded(constant.m_LeftFootStartX) && skeleton::TransformBounded(constant.m_RightFootStartX);
        // Written as "<= limit" so that a NaN fails too: a comparison with NaN is false.
        // Infinities fail by size.
        for (float m : measures)
            bounded = bounded && std::fabs(m) <= limit;
        if (!bounded)
            ErrorStringMsg("The muscle clip of '%s' is damaged: a pose, transform or measure it holds is not finite or out of bounds", owner);
        return bounded;
    }

    // Afterwards HasMotionCurves and HasRootCurves are false, root motion evaluation gives the
    // identity and GetHumanPose gives zero muscles and identity transforms. The clip and the delta
    // array stay in place.
    void ClipMuscleConstantDropCurves(ClipMuscleConstant& constant)
    {
        for (int32_t& index : constant.m_IndexArray)
            index = -1;
    }

    // For a looping clip from 1 s to 3 s, a normalised time of 2.25 with offset 0.5 gives the sum
    // 2.75: cycle 2, place 0.75 and clip time 1 + 0.75 * 2 = 2.5 s. With a negative speed the
    // place becomes 0.25 and the time 1.5 s. A clip that does not loop takes its place from the
    // clamped input alone; the offset reaches only its cycle count.
    float ComputeClipTime(float normalizedTimeIn, float startTime, float stopTime, float cycleOffset, bool loop, float speed,
                          float& normalizedTimeOut, float& cycle, bool negativeTime)
    {
        const float clamped = Clamp01(normalizedTimeIn);
        const float sum = normalizedTimeIn + cycleOffset;
        // Saturated, so that both targets agree and a huge or NaN time still
        // samples inside the clip.
        float u = clamped;
        if (!loop)
            // A clip that does not loop holds its ends; its count goes toward
            // zero as it always has.
            cycle = float(SaturatingFloatToInt<int32_t>(sum));
        else if (negativeTime)
        {
            // Below zero the fraction is taken in (0, 1] (an exact whole is the
            // end of the cycle under it), and a time of 0 or more read with a
            // negative partner goes past 1 to stay one step with it. The count
            // is the whole cycles under the sampled point, count + u = the
            // time: one less than the whole part toward zero, so that the wrap
            // at 0 changes the count as the wrap at -1 does, and a backward
            // step over the loop start is seen as one.
            u = std::isfinite(sum) ? sum - std::trunc(sum) + 1.0F : 1.0F;
            cycle = float(SaturatingFloatToInt<int32_t>(sum)) - 1.0F;
        }
        else
        {
            // The cycle the time lies in and the place in it, in [0, 1); for a
            // time of 0 or more the floor is the whole part.
            u = std::isfinite(sum) ? sum - std::floor(sum) : 0.0F;
            cycle = float(SaturatingFloatToInt<int32_t>(std::floor(sum)));
        }
        // Only the place is mirrored; cycle still belongs to the unmirrored time, which is why
        // ComputeStepDeltaX looks at the sign of the speed again. signbit also takes -0.0 as
        // negative.
        if (std::signbit(speed))
            u = 1.0F - u;
        normalizedTimeOut = u;
        return startTime + u * (stopTime - startTime);
    }

    math::trsX EvaluateMotion(const ClipMuscleConstant& constant, ClipMemory& memory, float time)
    {
        return SampleGroup(constant, memory, time, kMotionStart);
    }

    math::trsX EvaluateRoot(const ClipMuscleConstant& constant, ClipMemory& memory, float time)
    {
        return SampleGroup(constant, memory, time, kRootStart);
    }

    // goal is not range checked, and a value outside 0 to 3 would read the slots of another group.
    // EvaluateClipMuscle filters its target index before it calls this.
    math::trsX EvaluateGoal(const ClipMuscleConstant& constant, ClipMemory& memory, float time, int32_t goal)
    {
        return SampleGroup(constant, memory, time, kGoalStart + goal * kTransformCurveCount);
    }

    // Needs no ClipMemory, but the stored deltas must have been read or filled by
    // InitClipMuscleDeltaValues. Until then they are zero.
    math::trsX GetMotionStartX(const ClipMuscleConstant& c)
    {
        return TransformGroup(c, kMotionStart, [&](uint32_t i) { return c.m_ValueArrayDelta[i].m_Start; });
    }
    math::trsX GetMotionStopX(const ClipMuscleConstant& c)
    {
        return TransformGroup(c, kMotionStart, [&](uint32_t i) { return c.m_ValueArrayDelta[i].m_Stop; });
    }
    math::trsX GetRootStartX(const ClipMuscleConstant& c)
    {
        return TransformGroup(c, kRootStart, [&](uint32_t i) { return c.m_ValueArrayDelta[i].m_Start; });
    }
    math::trsX GetRootStopX(const ClipMuscleConstant& c)
    {
        return TransformGroup(c, kRootStart, [&](uint32_t i) { return c.m_ValueArrayDelta[i].m_Stop; });
    }

    // Decides the source of movement during evaluation: where this is true the motion curves are
    // used, otherwise the movement is derived from the root.
    bool HasMotionCurves(const ClipMuscleConstant& constant) { return AnyCurve(constant, kMotionStart); }
    bool HasRootCurves(const ClipMuscleConstant& constant) { return AnyCurve(constant, kRootStart); }

    int32_t GetClipCurveCount(const ClipMuscleConstant& constant)
    {
        return constant.m_Clip.IsNull() ? 0 : int32_t(animation::GetClipCurveCount(*constant.m_Clip));
    }

    // values is indexed by curve, not by slot, and must hold a float for each curve of the clip.
    void GetHumanPose(const ClipMuscleConstant& constant, const float* values, human::HumanPose& pose)
    {
        FillPose(constant, pose, [values](uint32_t i) { return values[i]; });
    }

    void GetHumanPose(const ClipMuscleConstant& constant, const ValueDelta* deltas, human::HumanPose& pose)
    {
        FillPose(constant, pose, [deltas](uint32_t i) { return deltas[i].m_Start; });
    }

    void InitClipMuscleDeltaValues(ClipMuscleConstant& constant)
    {
        if (constant.m_Clip.IsNull() || constant.m_ValueArrayDelta.IsNull())
            return;
        // Declared before the sampler, so it is destroyed after it.
        memory::AnivoraAllocator scratch(kMemTempAlloc);
        Sampler sampler(constant.m_Clip.Get(), scratch);
        if (!sampler.Ready())
            return;
        const uint32_t curves = animation::GetClipCurveCount(*constant.m_Clip);
        // The smaller count keeps the writes inside the delta array and the reads inside the
        // sampled values.
        const uint32_t count = constant.m_ValueArrayDeltaCount < curves ? constant.m_ValueArrayDeltaCount : curves;
        const float* start = sampler.At(constant.m_StartTime);
        for (uint32_t i = 0; i < count; i++)
            constant.m_ValueArrayDelta[i].m_Start = start[i];
        const float* stop = sampler.At(constant.m_StopTime);
        for (uint32_t i = 0; i < count; i++)
            constant.m_ValueArrayDelta[i].m_Stop = stop[i];
    }

    void InitClipMuscleDeltaPose(ClipMuscleConstant& constant)
    {
        // Checked before sampling because the slots index the sampled array directly. A constant
        // that fails is left without curves, and its delta pose and start transforms stay as they
        // were.
        if (!ValidateClipMuscleConstant(constant, "a muscle clip being built"))
        {
            ClipMuscleConstantDropCurves(constant);
            return;
        }
        memory::AnivoraAllocator scratch(kMemTempAlloc);
        // The outputs are members of the constant that is passed as the input. This works because
        // they are written only after both poses have been sampled into locals.
        ComputeClipMuscleDeltaPose(constant, constant.m_StartTime, constant.m_StopTime, constant.m_DeltaPose, constant.m_StartX,
                                   constant.m_LeftFootStartX, constant.m_RightFootStartX, scratch);
    }

    void ComputeClipMuscleDeltaPose(const ClipMuscleConstant& constant, float startTime, float stopTime, human::HumanPose& delta,
                                    math::trsX& startX, math::trsX& leftFootStartX, math::trsX& rightFootStartX,
                                    memory::Allocator& allocator)
    {
        Sampler sampler(constant.m_Clip.Get(), allocator);
        // The outputs are left untouched here, so the caller keeps its earlier values.
        if (!sampler.Ready() && animation::GetClipCurveCount(*constant.m_Clip) > 0)
            return;
        human::HumanPose start, stop;
        const float* values = sampler.At(startTime);
        GetHumanPose(constant, values, start);
        values = sampler.At(stopTime);
        GetHumanPose(constant, values, stop);
        // The delta is the start relative to the stop: what has to be added to the last pose to
        // arrive at the first. EvaluateClipMuscle adds a growing share of it to close the loop.
        human::HumanPoseSub(delta, start, stop);
        startX = start.m_RootX;
        leftFootStartX = start.m_GoalArray[human::kLeftFootGoal].m_X;
        rightFootStartX = start.m_GoalArray[human::kRightFootGoal].m_X;
    }
}
}
