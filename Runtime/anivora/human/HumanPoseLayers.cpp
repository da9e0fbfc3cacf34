#include <cmath>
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

    void SetFingers(hand::HandPose& dst, const hand::HandPose* src)
    {
        for (int i = 0; i < hand::kDoFCount; i++)
            dst.m_DoFArray[i] = src != nullptr ? src->m_DoFArray[i] : 0.0F;
    }

    math::trsX AddWeighted(const math::trsX& pose, const math::trsX& layer, float w)
    {
        math::trsX weighted;
        weighted.t = layer.t * math::float4(w);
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
        if (!(weight > 0.0F))
            return;
        const bool full = weight >= 1.0F;
        const float keep = 1.0F - weight;
        const auto scalar = [&](float& p, float l) { p = full ? l : weight * l + keep * p; };
        for (int i = 0; i < kMuscleCount; i++)
            if (MuscleBit(mask, i))
                scalar(pose.m_DoFArray[i], layer.m_DoFArray[i]);
        if (mask.test(kMaskLeftHand))
            for (int i = 0; i < hand::kDoFCount; i++)
                scalar(pose.m_LeftHandPose.m_DoFArray[i], layer.m_LeftHandPose.m_DoFArray[i]);
        if (mask.test(kMaskRightHand))
            for (int i = 0; i < hand::kDoFCount; i++)
                scalar(pose.m_RightHandPose.m_DoFArray[i], layer.m_RightHandPose.m_DoFArray[i]);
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
        for (int i = 0; i < kMuscleCount; i++)
            if (MuscleBit(mask, i))
                pose.m_DoFArray[i] += weight * layer.m_DoFArray[i];
        if (mask.test(kMaskLeftHand))
            for (int i = 0; i < hand::kDoFCount; i++)
                pose.m_LeftHandPose.m_DoFArray[i] += weight * layer.m_LeftHandPose.m_DoFArray[i];
        if (mask.test(kMaskRightHand))
            for (int i = 0; i < hand::kDoFCount; i++)
                pose.m_RightHandPose.m_DoFArray[i] += weight * layer.m_RightHandPose.m_DoFArray[i];
        for (int g = 0; g < kGoalCount; g++)
            if (GoalBit(mask, g))
                pose.m_GoalArray[g].m_X = AddWeighted(pose.m_GoalArray[g].m_X, layer.m_GoalArray[g].m_X, weight);
        if (RootBit(mask))
            pose.m_RootX = AddWeighted(pose.m_RootX, layer.m_RootX, weight);
        for (int t = 0; t < kTDoFCount; t++)
            if (TDoFBit(mask, t))
            {
                const math::_float4 p = pose.m_TDoFArray[t];
                const math::_float4 sum = p + layer.m_TDoFArray[t] * math::float4(weight);
                pose.m_TDoFArray[t] = math::float4(sum[0], sum[1], sum[2], p[3]);
            }
    }

    float ComputeHierarchicMass(int32_t bone, float* masses)
    {
        masses[bone] = DefaultBoneMass(uint32_t(bone));
        for (int8_t child : kChildren[bone])
            if (child >= 0)
                masses[bone] += ComputeHierarchicMass(child, masses);
        return masses[bone];
    }

    float DeltaPoseQuality(HumanPose& pose, float tolerance)
    {
        // Without a tolerance there is nothing to divide by: only a pose
        // whose muscles are all exactly zero is close.
        if (!(tolerance > 0.0F))
        {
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
            float r = (tolerance - std::fabs(pose.m_DoFArray[i])) / tolerance;
            r = r < 0.0F ? 0.0F : (r > 1.0F ? 1.0F : r);
            const float m = masses[BoneFromMuscle(i)];
            weighted += r * m;
            total += m;
        }
        return weighted / total;
    }
}
}
