#include "Runtime/anivora/human/HumanMeasures.h"

namespace anivora
{
namespace human
{
namespace
{
    math::_float4 Position(const Human* human, const skeleton::SkeletonPose* pose, int32_t bone)
    {
        return pose->m_X[human->m_HumanBoneIndex[bone]].t;
    }
    bool BoneMapped(const Human* human, int32_t bone) { return human->m_HumanBoneIndex[bone] >= 0; }

    math::_float4 Mean2(const Human* h, const skeleton::SkeletonPose* p, int32_t a, int32_t b)
    {
        return (Position(h, p, a) + Position(h, p, b)) * math::float4(0.5F);
    }

    math::_float3 Normalize3(math::_float3 v)
    {
        const float l2 = math::dot3(v, v);
        return l2 > 0.0F ? v * math::float4(math::rsqrt(l2)) : v;
    }
}

    math::_float4 HumanComputeBoneMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose, int32_t bone)
    {
        const Human* h = human;
        const skeleton::SkeletonPose* p = globalPose;
        switch (bone)
        {
            case kHips:
                return (Position(h, p, kLeftUpperLeg) + Position(h, p, kRightUpperLeg) + Position(h, p, kSpine)) * math::float4(1.0F / 3.0F);
            case kLeftUpperLeg: return Mean2(h, p, kLeftUpperLeg, kLeftLowerLeg);
            case kRightUpperLeg: return Mean2(h, p, kRightUpperLeg, kRightLowerLeg);
            case kLeftLowerLeg: return Mean2(h, p, kLeftLowerLeg, kLeftFoot);
            case kRightLowerLeg: return Mean2(h, p, kRightLowerLeg, kRightFoot);
            case kSpine:
                if (BoneMapped(h, kChest))
                    return Mean2(h, p, kSpine, kChest);
                return Position(h, p, kSpine) * math::float4(0.1F) +
                       (Position(h, p, kLeftUpperArm) + Position(h, p, kRightUpperArm)) * math::float4(0.45F);
            case kChest:
                if (BoneMapped(h, kNeck) && BoneMapped(h, kLeftShoulder) && BoneMapped(h, kRightShoulder))
                    return (Position(h, p, kChest) + Position(h, p, kNeck) + Position(h, p, kLeftShoulder) + Position(h, p, kRightShoulder)) *
                           math::float4(0.25F);
                return (Position(h, p, kChest) + Position(h, p, kLeftUpperArm) + Position(h, p, kRightUpperArm)) * math::float4(1.0F / 3.0F);
            case kNeck: return Mean2(h, p, kNeck, kHead);
            case kLeftShoulder: return Mean2(h, p, kLeftShoulder, kLeftUpperArm);
            case kRightShoulder: return Mean2(h, p, kRightShoulder, kRightUpperArm);
            case kLeftUpperArm: return Mean2(h, p, kLeftUpperArm, kLeftLowerArm);
            case kRightUpperArm: return Mean2(h, p, kRightUpperArm, kRightLowerArm);
            case kLeftLowerArm: return Mean2(h, p, kLeftLowerArm, kLeftHand);
            case kRightLowerArm: return Mean2(h, p, kRightLowerArm, kRightHand);
            default: return Position(h, p, bone);
        }
    }

    math::_float4 HumanComputeMassCenter(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        math::_float4 sum = math::float4(0.0F);
        float mass = 0.0F;
        for (int32_t bone = 0; bone < kLastBone; bone++)
        {
            if (!BoneMapped(human, bone))
                continue;
            sum = sum + HumanComputeBoneMassCenter(human, globalPose, bone) * math::float4(human->m_HumanBoneMass[bone]);
            mass += human->m_HumanBoneMass[bone];
        }
        const math::_float4 c = sum * math::float4(math::rcp(mass));
        return math::float4(c[0], c[1], c[2], 0.0F);
    }

    math::_float4 HumanComputeOrientation(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        const Human* h = human;
        const skeleton::SkeletonPose* p = globalPose;
        const math::_float4 legs = Mean2(h, p, kLeftUpperLeg, kRightUpperLeg);
        const math::_float4 arms = Mean2(h, p, kLeftUpperArm, kRightUpperArm);
        const math::_float3 y = Normalize3(math::float3(arms[0] - legs[0], arms[1] - legs[1], arms[2] - legs[2]));
        const math::_float4 s = (Position(h, p, kRightUpperLeg) - Position(h, p, kLeftUpperLeg)) +
                                (Position(h, p, kRightUpperArm) - Position(h, p, kLeftUpperArm));
        const math::_float3 side = Normalize3(math::float3(s[0], s[1], s[2]));
        const math::_float3 z = math::cross3(side, y);
        const math::_float3 x = math::cross3(y, z);
        // Four-case matrix to quaternion: the case's own component comes out positive.
        const float m00 = x[0], m11 = y[1], m22 = z[2];
        float t;
        math::_float4 q;
        if (m22 < 0.0F)
        {
            if (m00 > m11)
            {
                t = 1.0F + m00 - m11 - m22;
                q = math::float4(t, x[1] + y[0], z[0] + x[2], y[2] - z[1]);
            }
            else
            {
                t = 1.0F - m00 + m11 - m22;
                q = math::float4(x[1] + y[0], t, y[2] + z[1], z[0] - x[2]);
            }
        }
        else if (m00 < -m11)
        {
            t = 1.0F - m00 - m11 + m22;
            q = math::float4(z[0] + x[2], y[2] + z[1], t, x[1] - y[0]);
        }
        else
        {
            t = 1.0F + m00 + m11 + m22;
            q = math::float4(y[2] - z[1], z[0] - x[2], x[1] - y[0], t);
        }
        q = math::quatNormalizeSafe(q);
        return math::quatNormalizeSafe(math::quatMul(q, math::quatConj(human->m_RootX.q)));
    }

    math::trsX HumanComputeRootXform(const Human* human, const skeleton::SkeletonPose* globalPose)
    {
        math::trsX x = math::trsIdentity();
        x.t = HumanComputeMassCenter(human, globalPose);
        x.q = HumanComputeOrientation(human, globalPose);
        return x;
    }
}
}
