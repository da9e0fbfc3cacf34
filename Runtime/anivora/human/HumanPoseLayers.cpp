/*
 * Clears, copies and layers human poses under a mask, and rates how close a pose is to zero. Both
 * layer functions send muscles and fingers through MaskedScalars, which applies one blend to four
 * values at a time, while goals, root and TDoFs are handled one by one behind their own mask bits.
 * A layer leaves parts outside the mask as they were; HumanPoseCopy instead resets them to zero or
 * the identity. DeltaPoseQuality stands apart and weighs the muscles by the mass that hangs from
 * their bones.
 */
#include <cmath>
#include <cstring>
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/math/TransformBlend.h"

namespace anivora
{
namespace human
{
namespace
{
    bool RootBit(const HumanPoseMask& mask) { return mask.test(kMaskRootIndex); }
    bool GoalBit(const HumanPoseMask& mask, int g) { return mask.test(uint32_t(kMaskGoalStartIndex + g)); }
    bool MuscleBit(const HumanPoseMask& mask, int i) { return mask.test(uint32_t(kMaskDoFStartIndex + i)); }
    bool TDoFBit(const HumanPoseMask& mask, int t) { return mask.test(uint32_t(kMaskTDoFStartIndex + t)); }

    // Four lanes chosen by four mask bits at once, bit for bit (no
    // arithmetic on the lanes kept), so that a layer tests its mask once per
    // four values instead of once per value.
    typedef uint32_t LaneBits __attribute__((vector_size(16)));
    const uint32_t kOn = 0xFFFFFFFFU;
    const LaneBits kLaneMasks[16] = {
        {0, 0, 0, 0}, {kOn, 0, 0, 0}, {0, kOn, 0, 0}, {kOn, kOn, 0, 0}, {0, 0, kOn, 0}, {kOn, 0, kOn, 0}, {0, kOn, kOn, 0},
        {kOn, kOn, kOn, 0}, {0, 0, 0, kOn}, {kOn, 0, 0, kOn}, {0, kOn, 0, kOn}, {kOn, kOn, 0, kOn}, {0, 0, kOn, kOn},
        {kOn, 0, kOn, kOn}, {0, kOn, kOn, kOn}, {kOn, kOn, kOn, kOn},
    };

    // Takes a lane from a where its bit is set and from b elsewhere. Entry n of the table has lane
    // k on when bit k of n is set, so 5 picks lanes 0 and 2. The copies through memcpy reinterpret
    // the bits without converting the numbers.
    math::_float4 SelectLanes(uint32_t nibble, math::_float4 a, math::_float4 b)
    {
        LaneBits x, y;
        std::memcpy(&x, &a, sizeof(x));
        std::memcpy(&y, &b, sizeof(y));
        const LaneBits m = kLaneMasks[nibble & 15U];
        const LaneBits r = (x & m) | (y & ~m);
        math::_float4 out;
        std::memcpy(&out, &r, sizeof(out));
        return out;
    }

    // p[i] = blend(p[i], l[i]) where bit i of bits is set; count is a
    // multiple of four. p and l may be the same array.
    template<class Blend>
    void MaskedValues(float* p, const float* l, int count, uint64_t bits, Blend blend)
    {
        // Each round uses up four bits. With bits = 6 the first group changes values 1 and 2, and
        // later groups are skipped because their nibbles are zero.
        for (int i = 0; i < count; i += 4, bits >>= 4)
        {
            const uint32_t nibble = uint32_t(bits) & 15U;
            if (nibble == 0)
                continue;
            // The old values are loaded before the store, which is what lets p and l be the same
            // array. The blend runs on four lanes regardless, but the results of unselected lanes
            // are dropped, so even a NaN there does not reach the pose.
            const math::_float4 pv = math::load4(p + i);
            math::store4(p + i, SelectLanes(nibble, blend(pv, math::load4(l + i)), pv));
        }
    }
    static_assert(kMuscleCount % 4 == 0 && hand::kDoFCount % 4 == 0, "values are masked four at a time");

    // The mask bits of the muscles, muscle i at bit i.
    uint64_t MuscleBits(const HumanPoseMask& mask)
    {
        // The shift binds tighter than the &, so the muscle bits move down to bit 0 before the
        // rest is cut off. This holds only while the muscle range ends within the mask's first 64
        // bits.
        return ((uint64_t(mask.m_Words[1]) << 32) | mask.m_Words[0]) >> kMaskDoFStartIndex & ((uint64_t(1) << kMuscleCount) - 1);
    }
    // One mask bit governs a whole hand, so it is spread over the hand's finger values: all of
    // them or none.
    uint64_t HandBits(const HumanPoseMask& mask, uint32_t bit) { return mask.test(bit) ? (uint64_t(1) << hand::kDoFCount) - 1 : 0; }

    template<class Blend>
    void MaskedScalars(HumanPose& pose, const HumanPose& layer, const HumanPoseMask& mask, Blend blend)
    {
        MaskedValues(pose.m_DoFArray, layer.m_DoFArray, kMuscleCount, MuscleBits(mask), blend);
        MaskedValues(pose.m_LeftHandPose.m_DoFArray, layer.m_LeftHandPose.m_DoFArray, hand::kDoFCount, HandBits(mask, kMaskLeftHand), blend);
        MaskedValues(pose.m_RightHandPose.m_DoFArray, layer.m_RightHandPose.m_DoFArray, hand::kDoFCount, HandBits(mask, kMaskRightHand),
                     blend);
    }

    // A null source means zeros.
    void SetFingers(hand::HandPose& dst, const hand::HandPose* src)
    {
        for (int i = 0; i < hand::kDoFCount; i++)
            dst.m_DoFArray[i] = src != nullptr ? src->m_DoFArray[i] : 0.0F;
    }

    // Adds a weighted layer transform in the pose's own frame. The layer's scale is ignored and
    // the pose's scale is put back unchanged at the end.
    math::trsX AddWeighted(const math::trsX& pose, const math::trsX& layer, float w)
    {
        math::trsX weighted;
        weighted.t = layer.t * math::float4(w);
        // Scaling x, y, z but not w multiplies the tangent of the half angle by the weight. A
        // weight of one gives the layer's rotation; a quarter turn at 0.5 gives about 53 degrees,
        // not 45.
        weighted.q = math::quatNormalizeSafe(math::float4(layer.q[0] * w, layer.q[1] * w, layer.q[2] * w, layer.q[3]));
        weighted.s = math::float4(1.0F);
        math::trsX x = math::Compose(pose, weighted);
        x.s = pose.s;
        return x;
    }

    // Children of each bone in body order, -1 padded.
    const int8_t kChildren[kLastBone][3] = {
        {kLeftUpperLeg, kRightUpperLeg, kSpine}, {kLeftLowerLeg, -1, -1}, {kRightLowerLeg, -1, -1}, {kLeftFoot, -1, -1},
        {kRightFoot, -1, -1}, {kLeftToes, -1, -1}, {kRightToes, -1, -1}, {kChest, -1, -1}, {kNeck, kLeftShoulder, kRightShoulder},
        {kHead, -1, -1}, {kLeftEye, kRightEye, kJaw}, {kLeftUpperArm, -1, -1}, {kRightUpperArm, -1, -1}, {kLeftLowerArm, -1, -1},
        {kRightLowerArm, -1, -1}, {kLeftHand, -1, -1}, {kRightHand, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
        {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1},
    };
}

    // The mask names what to keep: parts whose bit is clear are reset, and parts whose bit is set
    // are not touched.
    void HumanPoseClear(HumanPose& pose, const HumanPoseMask& mask)
    {
        if (!RootBit(mask))
            pose.m_RootX = math::trsIdentity();
        for (int g = 0; g < kGoalCount; g++)
            if (!GoalBit(mask, g))
                pose.m_GoalArray[g].m_X = math::trsIdentity();
        for (int i = 0; i < kMuscleCount; i++)
            if (!MuscleBit(mask, i))
                pose.m_DoFArray[i] = 0.0F;
        if (!mask.test(kMaskLeftHand))
            SetFingers(pose.m_LeftHandPose, nullptr);
        if (!mask.test(kMaskRightHand))
            SetFingers(pose.m_RightHandPose, nullptr);
        for (int t = 0; t < kTDoFCount; t++)
            if (!TDoFBit(mask, t))
                pose.m_TDoFArray[t] = math::float4(0.0F);
    }

    void HumanPoseCopy(HumanPose& dst, const HumanPose& src, const HumanPoseMask& mask)
    {
        // The full mask goes to the overload that takes a bool, which spares the bit tests below.
        if (mask == FullBodyMask())
        {
            HumanPoseCopy(dst, src, false);
            return;
        }
        for (int i = 0; i < kMuscleCount; i++)
            dst.m_DoFArray[i] = MuscleBit(mask, i) ? src.m_DoFArray[i] : 0.0F;
        SetFingers(dst.m_LeftHandPose, mask.test(kMaskLeftHand) ? &src.m_LeftHandPose : nullptr);
        SetFingers(dst.m_RightHandPose, mask.test(kMaskRightHand) ? &src.m_RightHandPose : nullptr);
        for (int g = 0; g < kGoalCount; g++)
            dst.m_GoalArray[g].m_X = GoalBit(mask, g) ? src.m_GoalArray[g].m_X : math::trsIdentity();
        dst.m_RootX = RootBit(mask) ? src.m_RootX : math::trsIdentity();
        for (int t = 0; t < kTDoFCount; t++)
            dst.m_TDoFArray[t] = TDoFBit(mask, t) ? math::_float4(src.m_TDoFArray[t]) : math::float4(0.0F);
    }

    void HumanPoseAddOverrideLayer(HumanPose& pose, const HumanPose& layer, float weight, const HumanPoseMask& mask)
    {
        // Written as a negated comparison so that a NaN weight is turned away along with zero and
        // negative ones.
        if (!(weight > 0.0F))
            return;
        // From a weight of one up the layer is copied outright. This keeps its values exact and
        // keeps a negative share of the old pose out of the blend. Below that, a weight of 0.25
        // with pose 0.8 and layer 0.4 gives 0.1 + 0.6 = 0.7.
        const bool full = weight >= 1.0F;
        const float keep = 1.0F - weight;
        const math::_float4 w4 = math::float4(weight), keep4 = math::float4(keep);
        if (full)
            MaskedScalars(pose, layer, mask, [](math::_float4, math::_float4 l) { return l; });
        else
            MaskedScalars(pose, layer, mask, [w4, keep4](math::_float4 p, math::_float4 l) { return w4 * l + keep4 * p; });
        const auto transform = [&](math::trsX& p, const math::trsX& l) { p = full ? l : math::TransformBlend(p, l, weight); };
        for (int g = 0; g < kGoalCount; g++)
            if (GoalBit(mask, g))
                transform(pose.m_GoalArray[g].m_X, layer.m_GoalArray[g].m_X);
        if (RootBit(mask))
            transform(pose.m_RootX, layer.m_RootX);
        for (int t = 0; t < kTDoFCount; t++)
            if (TDoFBit(mask, t))
                pose.m_TDoFArray[t] = full ? math::_float4(layer.m_TDoFArray[t])
                                           : pose.m_TDoFArray[t] * math::float4(keep) + layer.m_TDoFArray[t] * math::float4(weight);
    }

    void HumanPoseAddAdditiveLayer(HumanPose& pose, const HumanPose& layer, float weight, const HumanPoseMask& mask)
    {
        if (!(weight > 0.0F))
            return;
        const math::_float4 w4 = math::float4(weight);
        // The weight has no upper bound here, so 2 adds the layer twice. Pose 0.3 and layer 0.2 at
        // weight 0.5 give 0.4.
        MaskedScalars(pose, layer, mask, [w4](math::_float4 p, math::_float4 l) { return p + w4 * l; });
        for (int g = 0; g < kGoalCount; g++)
            if (GoalBit(mask, g))
                pose.m_GoalArray[g].m_X = AddWeighted(pose.m_GoalArray[g].m_X, layer.m_GoalArray[g].m_X, weight);
        if (RootBit(mask))
            pose.m_RootX = AddWeighted(pose.m_RootX, layer.m_RootX, weight);
        for (int t = 0; t < kTDoFCount; t++)
            if (TDoFBit(mask, t))
            {
                // Kept aside so that the fourth lane can be restored; the sum would otherwise add
                // the layer's fourth lane to it.
                const math::_float4 p = pose.m_TDoFArray[t];
                const math::_float4 sum = p + layer.m_TDoFArray[t] * math::float4(weight);
                pose.m_TDoFArray[t] = math::float4(sum[0], sum[1], sum[2], p[3]);
            }
    }

    // Stores a bone's own default mass plus that of its descendants and returns it, filling the
    // entries below the bone on the way. Started at the hips it reaches each bone once, so masses
    // needs kLastBone entries but no initial values.
    float ComputeHierarchicMass(int32_t bone, float* masses)
    {
        masses[bone] = DefaultBoneMass(uint32_t(bone));
        for (int8_t child : kChildren[bone])
            if (child >= 0)
                masses[bone] += ComputeHierarchicMass(child, masses);
        return masses[bone];
    }

    // Gives 1 for a pose with its muscles at zero and 0 when each is at least the tolerance away.
    // Fingers, goals, root and TDoFs do not count.
    float DeltaPoseQuality(HumanPose& pose, float tolerance)
    {
        // Without a tolerance there is nothing to divide by: only a pose
        // whose muscles are all exactly zero is close.
        if (!(tolerance > 0.0F))
        {
            // The negated comparison makes a NaN muscle count as not zero.
            for (float v : pose.m_DoFArray)
                if (!(std::fabs(v) <= 0.0F))
                    return 0.0F;
            return 1.0F;
        }
        float masses[kLastBone];
        ComputeHierarchicMass(kHips, masses);
        float weighted = 0.0F, total = 0.0F;
        for (int i = 0; i < kMuscleCount; i++)
        {
            // Falls in a straight line from 1 at zero to 0 at the tolerance: with a tolerance of
            // 0.5, a muscle at 0.125 scores 0.75. Beyond the tolerance it would turn negative and
            // cancel good muscles, hence the clamp.
            float r = (tolerance - std::fabs(pose.m_DoFArray[i])) / tolerance;
            r = r < 0.0F ? 0.0F : (r > 1.0F ? 1.0F : r);
            // The weight is the mass of the bone with its whole subtree, so an error in the upper
            // leg costs more than the same error in the foot.
            const float m = masses[BoneFromMuscle(i)];
            weighted += r * m;
            total += m;
        }
        return weighted / total;
    }
}
}
