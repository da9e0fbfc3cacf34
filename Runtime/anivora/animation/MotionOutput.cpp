/*
 * Holds the arithmetic behind motion outputs: clearing, copying, weighted blending, layering, and
 * conversion between a step's displacement and its velocities. A blend runs
 * MotionOutputBlendBegin, then MotionOutputBlendNode per input, then MotionOutputBlendEnd, with
 * the same flags and mask throughout, because the end step normalises just what the nodes summed.
 * The small helpers at the top decide which fields a flag or mask bit covers, so copy, blend and
 * layer agree on the selection. The delta functions read m_DeltaTime, which must therefore be set
 * before they are called.
 */
#include "Runtime/anivora/animation/MotionOutput.h"
#include <algorithm>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/math/TransformBlend.h"

namespace anivora
{
namespace animation
{
namespace
{
    // Gates the velocities and the gravity weight, which both groups share. They are handled apart
    // from the two transform groups, so a human-only call with the root bit still gets them.
    bool RootSelected(bool motion, bool human, const human::HumanPoseMask& mask)
    {
        return motion || (human && mask.test(human::kMaskRootIndex));
    }

    // Takes the fourth lane from keep, so an input's meaningless lane never enters the
    // accumulator.
    math::_float4 XYZ(math::_float4 v, math::_float4 keep) { return math::float4(v[0], v[1], v[2], keep[3]); }

    // The transforms of the two groups, by member, so that one rule serves each.
    typedef math::trsX MotionOutput::*Transform;
    // m_PrevMotionX is left out on purpose of this table's loops: blending and layering pass it
    // over just as clearing and copying do.
    const Transform kMotionTransforms[] = {&MotionOutput::m_MotionX, &MotionOutput::m_MotionStartX, &MotionOutput::m_MotionStopX};

    // Calls f on each human transform the mask selects.
    template<class F>
    void ForEachHumanTransform(const human::HumanPoseMask& mask, F f)
    {
        // The target has no mask bit of its own; it follows the root.
        if (mask.test(human::kMaskRootIndex))
        {
            f(&MotionOutput::m_PrevRootX);
            f(&MotionOutput::m_TargetX);
        }
        if (human::MaskHasLeftFootGoal(mask))
            f(&MotionOutput::m_PrevLeftFootX);
        if (human::MaskHasRightFootGoal(mask))
            f(&MotionOutput::m_PrevRightFootX);
    }

    // A maximum, not a weighted sum: nodes with speeds 1 and 7 at weight 0.5 each give 7, and a
    // node of weight 0 still counts.
    void TakeLargerFootSpeeds(MotionOutput* dst, const MotionOutput* src)
    {
        dst->m_LeftFootSpeedT = std::max(dst->m_LeftFootSpeedT, src->m_LeftFootSpeedT);
        dst->m_LeftFootSpeedQ = std::max(dst->m_LeftFootSpeedQ, src->m_LeftFootSpeedQ);
        dst->m_RightFootSpeedT = std::max(dst->m_RightFootSpeedT, src->m_RightFootSpeedT);
        dst->m_RightFootSpeedQ = std::max(dst->m_RightFootSpeedQ, src->m_RightFootSpeedQ);
    }

    // The caller picks the rotation: identity for a usable result, all zeros for the start of a
    // sum.
    void ClearTransform(math::trsX& x, const math::_float4& q)
    {
        x.t = math::float4(0.0F);
        x.q = q;
        x.s = math::float4(1.0F);
    }

    void ClearMotionAndHuman(MotionOutput* o, const math::_float4& q)
    {
        for (Transform t : kMotionTransforms)
            ClearTransform(o->*t, q);
        ClearTransform(o->m_PrevRootX, q);
        ClearTransform(o->m_PrevLeftFootX, q);
        ClearTransform(o->m_PrevRightFootX, q);
        ClearTransform(o->m_TargetX, q);
    }
}

    MotionOutput::MotionOutput()
        : m_DeltaTime(0.0F), m_Velocity(math::float4(0.0F)), m_AngularVelocity(math::float4(0.0F)), m_PrevMotionX(math::trsIdentity()),
          m_MotionX(math::trsIdentity()), m_MotionStartX(math::trsIdentity()), m_MotionStopX(math::trsIdentity()),
          m_PrevRootX(math::trsIdentity()), m_PrevLeftFootX(math::trsIdentity()), m_PrevRightFootX(math::trsIdentity()),
          m_TargetX(math::trsIdentity()), m_GravityWeight(0.0F), m_HorizontalMotionWeight(0.0F), m_LeftFootSpeedT(0.0F),
          m_LeftFootSpeedQ(0.0F), m_RightFootSpeedT(0.0F), m_RightFootSpeedQ(0.0F)
    {
    }

    // Unlike MotionOutputBlendBegin, this resets the delta time and leaves identity rotations, so
    // the result can be read without an end step.
    void MotionOutputClear(MotionOutput* output)
    {
        output->m_DeltaTime = 0.0F;
        output->m_Velocity = math::float4(0.0F);
        output->m_AngularVelocity = math::float4(0.0F);
        ClearMotionAndHuman(output, math::float4(0.0F, 0.0F, 0.0F, 1.0F));
        output->m_GravityWeight = 0.0F;
        output->m_HorizontalMotionWeight = 0.0F;
    }

    void MotionOutputCopy(MotionOutput* dst, const MotionOutput* src, bool motion, bool human, const human::HumanPoseMask& mask)
    {
        if (RootSelected(motion, human, mask))
        {
            dst->m_Velocity = src->m_Velocity;
            dst->m_AngularVelocity = src->m_AngularVelocity;
            dst->m_GravityWeight = src->m_GravityWeight;
        }
        if (motion)
            for (Transform t : kMotionTransforms)
                dst->*t = src->*t;
        if (human)
        {
            ForEachHumanTransform(mask, [&](Transform t) { dst->*t = src->*t; });
            // The horizontal weight and foot speeds depend on the human flag alone; the mask is
            // not consulted.
            dst->m_HorizontalMotionWeight = src->m_HorizontalMotionWeight;
            dst->m_LeftFootSpeedT = src->m_LeftFootSpeedT;
            dst->m_LeftFootSpeedQ = src->m_LeftFootSpeedQ;
            dst->m_RightFootSpeedT = src->m_RightFootSpeedT;
            dst->m_RightFootSpeedQ = src->m_RightFootSpeedQ;
        }
    }

    // The flags are ignored: both groups are reset whichever will be blended. m_DeltaTime stays as
    // the caller set it.
    void MotionOutputBlendBegin(MotionOutput* output, bool, bool)
    {
        output->m_Velocity = math::float4(0.0F);
        output->m_AngularVelocity = math::float4(0.0F);
        // Rotations start at zero because the nodes add to them; an identity start would pull each
        // blend towards no rotation.
        ClearMotionAndHuman(output, math::float4(0.0F));
        output->m_GravityWeight = 0.0F;
        output->m_HorizontalMotionWeight = 0.0F;
        // The nodes keep the larger speed, so a value left from an earlier blend would survive if
        // not zeroed here.
        output->m_LeftFootSpeedT = output->m_LeftFootSpeedQ = output->m_RightFootSpeedT = output->m_RightFootSpeedQ = 0.0F;
    }

    void MotionOutputBlendNode(MotionOutput* acc, MotionOutput* input, float weight, bool motion, bool human, const human::HumanPoseMask& mask)
    {
        const math::_float4 w = math::float4(weight);
        if (RootSelected(motion, human, mask))
        {
            // The velocities are never divided by the weight sum, whereas the gravity weight is.
            // One node of weight 0.25 with 4 in both ends with velocity 1 and gravity weight 4.
            acc->m_Velocity = XYZ(acc->m_Velocity + input->m_Velocity * w, acc->m_Velocity);
            acc->m_AngularVelocity = XYZ(acc->m_AngularVelocity + input->m_AngularVelocity * w, acc->m_AngularVelocity);
            acc->m_GravityWeight += weight * input->m_GravityWeight;
        }
        if (motion)
            for (Transform t : kMotionTransforms)
                math::TransformBlendNode(acc->*t, input->*t, weight);
        if (human)
        {
            ForEachHumanTransform(mask, [&](Transform t) { math::TransformBlendNode(acc->*t, input->*t, weight); });
            acc->m_HorizontalMotionWeight += weight * input->m_HorizontalMotionWeight;
            TakeLargerFootSpeeds(acc, input);
        }
    }

    // weightSum is the sum of the node weights, kept by the caller; it is only read here.
    void MotionOutputBlendEnd(MotionOutput* acc, bool motion, bool human, const human::HumanPoseMask& mask, float& weightSum)
    {
        const float total = weightSum;
        if (RootSelected(motion, human, mask) && total > 0.0F)
            acc->m_GravityWeight /= total;
        // With a total of 0.25 the pad adds 0.75 to the scalar lane; with 0 it turns an untouched
        // zero rotation into the identity. The clamp stops a total above 1 from subtracting.
        const math::_float4 pad = math::float4(0.0F, 0.0F, 0.0F, Clamp01(1.0F - total));
        // Only the rotation is finished; translation and scale stay as the nodes left them. A
        // transform that flags or mask leave out keeps its zero rotation from the begin step.
        const auto finish = [&](Transform t) { (acc->*t).q = math::quatNormalizeSafe((acc->*t).q + pad); };
        if (motion)
            for (Transform t : kMotionTransforms)
                finish(t);
        if (human)
        {
            ForEachHumanTransform(mask, finish);
            if (total > 0.0F)
                acc->m_HorizontalMotionWeight /= total;
        }
    }

    void MotionAddOverrideLayer(MotionOutput* output, const MotionOutput* layer, float weight, bool motion, bool human,
                                const human::HumanPoseMask& mask)
    {
        // Full weight copies, so the layer's values arrive without rounding. The foot speeds are
        // then replaced, while below full weight the larger one is kept: output 4 and layer 2 give
        // 2 here, but 4 at weight 0.5.
        if (weight >= 1.0F)
        {
            MotionOutputCopy(output, layer, motion, human, mask);
            return;
        }
        const math::_float4 w = math::float4(weight);
        if (RootSelected(motion, human, mask))
        {
            output->m_Velocity = output->m_Velocity + (layer->m_Velocity - output->m_Velocity) * w;
            output->m_AngularVelocity = output->m_AngularVelocity + (layer->m_AngularVelocity - output->m_AngularVelocity) * w;
            output->m_GravityWeight += weight * (layer->m_GravityWeight - output->m_GravityWeight);
        }
        const auto blend = [&](Transform t) { output->*t = math::TransformBlend(output->*t, layer->*t, weight); };
        if (motion)
            for (Transform t : kMotionTransforms)
                blend(t);
        if (human)
        {
            ForEachHumanTransform(mask, blend);
            output->m_HorizontalMotionWeight += weight * (layer->m_HorizontalMotionWeight - output->m_HorizontalMotionWeight);
            TakeLargerFootSpeeds(output, layer);
        }
    }

    math::_float3 MotionOutputGetDeltaPosition(const MotionOutput* output)
    {
        return output->m_Velocity * math::float4(output->m_DeltaTime);
    }

    // Treats angular velocity times delta time as a rotation vector: its direction is the axis,
    // its length the angle in radians.
    math::_float4 MotionOutputGetDeltaRotation(const MotionOutput* output)
    {
        const math::_float4 v = output->m_AngularVelocity * math::float4(output->m_DeltaTime);
        const math::_float3 v3 = math::float3(v[0], v[1], v[2]);
        const float a = math::sqrt(math::dot3(v3, v3));
        // Written as a negated comparison so that NaN also gives the identity; a zero length has
        // no axis and must not reach rcp.
        if (!(a > 0.0F))
            return math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        const math::_float4 half = math::float4(a * 0.5F);
        const float s = math::ApproxSin(half)[0], c = math::ApproxCos(half)[0];
        // v3 has length a, so this one factor both normalises it and applies the half-angle sine.
        // For a step of (0, 1, 0) the result is about (0, 0.479, 0, 0.878). It is not renormalised
        // after the approximate sine and cosine.
        const math::_float3 axis = v3 * math::float4(math::rcp(a) * s);
        return math::float4(axis[0], axis[1], axis[2], c);
    }

    math::trsX MotionOutputGetDeltaTransform(const MotionOutput* output)
    {
        math::trsX x = math::trsIdentity();
        x.t = MotionOutputGetDeltaPosition(output);
        x.q = MotionOutputGetDeltaRotation(output);
        return x;
    }

    void MotionOutputSetDeltaPosition(MotionOutput* output, const math::_float3& delta)
    {
        output->m_Velocity = output->m_DeltaTime != 0.0F ? delta * math::float4(math::rcp(output->m_DeltaTime)) : math::float4(0.0F);
    }

    // Inverse of MotionOutputGetDeltaRotation, up to the error of the approximations.
    void MotionOutputSetDeltaRotation(MotionOutput* output, const math::_float4& rotation)
    {
        // Normalising makes the vector part's length the sine of the half angle, as the arcsine
        // below needs.
        const math::_float4 n = math::quatNormalizeSafe(rotation);
        const math::_float3 v = math::float3(n[0], n[1], n[2]);
        const float l = math::sqrt(math::dot3(v, v));
        if (!(l > 0.0F) || output->m_DeltaTime == 0.0F)
        {
            output->m_AngularVelocity = math::float4(0.0F);
            return;
        }
        // The angle of the vector part alone: read as if w were not negative.
        // One lane of the four-lane arcsine, worked out alone.
        const float angle = 2.0F * math::asin_approx(l);
        // Unit axis times angle over time. For (0, 0.2955, 0, 0.9553) the half angle is about 0.3,
        // so the angle is 0.6 and a step of 0.5 gives about 1.2 around y.
        output->m_AngularVelocity = v * math::float4(math::rcp(l) * angle * math::rcp(output->m_DeltaTime));
    }

    // The scale of delta is ignored; MotionOutputGetDeltaTransform returns scale 1.
    void MotionOutputSetDeltaTransform(MotionOutput* output, const math::trsX& delta)
    {
        MotionOutputSetDeltaPosition(output, delta.t);
        MotionOutputSetDeltaRotation(output, delta.q);
    }
}
}
