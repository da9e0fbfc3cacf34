/*
 * Does arithmetic on humanoid poses stored as muscle values, and carries those muscles to and from
 * the local rotations of a skeleton pose. The root and the goals are transforms and go through
 * quaternion algebra, while muscles, fingers and translations are plain numbers worked one by one.
 * A blend has a fixed order: HumanPoseBlendBegin, one HumanPoseBlendNode per input, then
 * HumanPoseBlendEnd; until the last call the accumulator's rotations are unnormalised sums.
 * HumanPoseSub and HumanPoseAdd form a pair: composing the base on the left with the difference on
 * the right gives the first pose back, scales aside. The skeleton conversions find their nodes
 * through m_HumanBoneIndex, where a negative entry marks an unmapped bone.
 */
#include "Runtime/anivora/human/HumanPoseOps.h"
#include <utility>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/anivora/math/TransformBlend.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace human
{
namespace
{
    // The scale given to differences, weighted transforms and a fresh accumulator, whatever scale
    // the inputs had.
    const math::_float4 kUnit = math::float4(1.0F);
    const math::_float4 kIdentityQ = math::float4(0.0F, 0.0F, 0.0F, 1.0F);

    // Hands f a reference to each goal transform and then to the root, so f edits the pose in
    // place.
    template<class F>
    void ForEachTransform(HumanPose& pose, F f)
    {
        for (HumanGoal& goal : pose.m_GoalArray)
            f(goal.m_X);
        f(pose.m_RootX);
    }

    // Covers muscles and fingers only; callers handle the translations themselves because those
    // are four-lane vectors. Each value is read before the same slot is written, so out may be a.
    template<class F>
    void ForEachScalar(HumanPose& out, const HumanPose& a, F f)
    {
        for (int i = 0; i < kMuscleCount; i++)
            out.m_DoFArray[i] = f(a.m_DoFArray[i]);
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            out.m_LeftHandPose.m_DoFArray[i] = f(a.m_LeftHandPose.m_DoFArray[i]);
            out.m_RightHandPose.m_DoFArray[i] = f(a.m_RightHandPose.m_DoFArray[i]);
        }
    }

    // The four-lane translations: x, y, z with the fourth lane taken from keep.
    math::_float4 XYZ(math::_float4 v, math::_float4 keep) { return math::float4(v[0], v[1], v[2], keep[3]); }

    // Computes inverse(b) * a: the offset between the two is turned into b's frame. The conjugate
    // stands in for the inverse, which needs b.q to be of unit length. The result is built in a
    // local, so the caller may write it over a or b.
    math::trsX Sub(const math::trsX& a, const math::trsX& b)
    {
        const math::_float4 c = math::quatConj(b.q);
        math::trsX x;
        x.t = math::quatMulVec(c, a.t - b.t);
        x.q = math::quatMul(c, a.q);
        x.s = kUnit;
        return x;
    }

    // Scales the rotation by shrinking only x, y and z and renormalising, which multiplies the
    // tangent of the half angle by w. With (0.6, 0, 0, 0.8) and w = 0.5 the tangent goes from 0.75
    // to 0.375. At w = 0 a positive fourth component leaves the identity.
    math::trsX Weight(const math::trsX& a, float w)
    {
        math::trsX x;
        x.t = a.t * math::float4(w);
        x.q = math::quatNormalizeSafe(math::float4(a.q[0] * w, a.q[1] * w, a.q[2] * w, a.q[3]));
        x.s = kUnit;
        return x;
    }

    // Reflection across x = 0: the x offset changes sign, and a rotation keeps its x part while y
    // and z flip. The translation's fourth lane is zeroed, the scale kept.
    math::trsX MirrorX(const math::trsX& x)
    {
        math::trsX m = x;
        m.t = math::float4(-x.t[0], x.t[1], x.t[2], 0.0F);
        m.q = math::float4(x.q[0], -x.q[1], -x.q[2], x.q[3]);
        return m;
    }

    void SetDoF(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* localPose, int32_t bone)
    {
        // An unmapped bone has no node to write to, so the skeleton pose stays as it was.
        const int32_t node = human->m_HumanBoneIndex[bone];
        if (node < 0)
            return;
        skeleton::SkeletonSetDoFValues(human->m_Skeleton.Get(), localPose, node, pose->m_DoFArray,
                                       [bone](int32_t k) { return MuscleFromBone(bone, k); });
    }
}

    HumanPoseMask FullBodyMask()
    {
        HumanPoseMask mask;
        mask.m_Words[0] = 0xFFFFFFFFU;
        mask.m_Words[1] = 0xFFFFFFFFU;
        // The 66 bits fill two words and two bits of a third; 3 sets just bits 64 and 65, the last
        // two translations.
        mask.m_Words[2] = 3U;
        return mask;
    }

    bool MaskHasLeftFootGoal(const HumanPoseMask& mask) { return mask.test(kMaskGoalStartIndex + kLeftFootGoal); }
    bool MaskHasRightFootGoal(const HumanPoseMask& mask) { return mask.test(kMaskGoalStartIndex + kRightFootGoal); }

    void HumanPoseClear(HumanPose& pose)
    {
        ForEachTransform(pose, [](math::trsX& x) { x = math::trsIdentity(); });
        // The pose is passed as its own source only to satisfy the signature; the old values are
        // ignored.
        ForEachScalar(pose, pose, [](float) { return 0.0F; });
        for (math::float3_storage& t : pose.m_TDoFArray)
            t = math::float4(0.0F);
    }

    // musclesOnly holds back the root and the goals alone: fingers and translations are copied
    // either way.
    void HumanPoseCopy(HumanPose& dst, const HumanPose& src, bool musclesOnly)
    {
        if (!musclesOnly)
        {
            dst.m_RootX = src.m_RootX;
            for (int g = 0; g < kGoalCount; g++)
                dst.m_GoalArray[g].m_X = src.m_GoalArray[g].m_X;
        }
        ForEachScalar(dst, src, [](float v) { return v; });
        for (int t = 0; t < kTDoFCount; t++)
            dst.m_TDoFArray[t] = src.m_TDoFArray[t];
    }

    // Transforms compose with a on the left, so swapping a and b gives another result for them,
    // though not for the summed values.
    void HumanPoseAdd(HumanPose& out, const HumanPose& a, const HumanPose& b)
    {
        for (int g = 0; g < kGoalCount; g++)
            out.m_GoalArray[g].m_X = math::Compose(a.m_GoalArray[g].m_X, b.m_GoalArray[g].m_X);
        for (int i = 0; i < kMuscleCount; i++)
            out.m_DoFArray[i] = a.m_DoFArray[i] + b.m_DoFArray[i];
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            out.m_LeftHandPose.m_DoFArray[i] = a.m_LeftHandPose.m_DoFArray[i] + b.m_LeftHandPose.m_DoFArray[i];
            out.m_RightHandPose.m_DoFArray[i] = a.m_RightHandPose.m_DoFArray[i] + b.m_RightHandPose.m_DoFArray[i];
        }
        out.m_RootX = math::Compose(a.m_RootX, b.m_RootX);
        for (int t = 0; t < kTDoFCount; t++)
            out.m_TDoFArray[t] = a.m_TDoFArray[t] + b.m_TDoFArray[t];
    }

    void HumanPoseSub(HumanPose& out, const HumanPose& a, const HumanPose& b)
    {
        for (int g = 0; g < kGoalCount; g++)
            out.m_GoalArray[g].m_X = Sub(a.m_GoalArray[g].m_X, b.m_GoalArray[g].m_X);
        out.m_RootX = Sub(a.m_RootX, b.m_RootX);
        for (int i = 0; i < kMuscleCount; i++)
            out.m_DoFArray[i] = a.m_DoFArray[i] - b.m_DoFArray[i];
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            out.m_LeftHandPose.m_DoFArray[i] = a.m_LeftHandPose.m_DoFArray[i] - b.m_LeftHandPose.m_DoFArray[i];
            out.m_RightHandPose.m_DoFArray[i] = a.m_RightHandPose.m_DoFArray[i] - b.m_RightHandPose.m_DoFArray[i];
        }
        for (int t = 0; t < kTDoFCount; t++)
            out.m_TDoFArray[t] = a.m_TDoFArray[t] - b.m_TDoFArray[t];
    }

    void HumanPoseWeight(HumanPose& out, const HumanPose& pose, float weight)
    {
        for (int g = 0; g < kGoalCount; g++)
            out.m_GoalArray[g].m_X = Weight(pose.m_GoalArray[g].m_X, weight);
        out.m_RootX = Weight(pose.m_RootX, weight);
        ForEachScalar(out, pose, [weight](float v) { return v * weight; });
        for (int t = 0; t < kTDoFCount; t++)
            out.m_TDoFArray[t] = pose.m_TDoFArray[t] * math::float4(weight);
    }

    void HumanPoseMirror(HumanPose& pose, const HumanPose&)
    {
        // Front-back, nod, down-up and close keep their sign; the rest of
        // the body, head, eyes and jaw turn the other way.
        static const float kSigns[18] = {1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1};
        // Only muscles 0..17 change sign. Arms and legs are exchanged with their signs kept, since
        // both sides use the same sign convention.
        for (int i = 0; i < 18; i++)
            pose.m_DoFArray[i] *= kSigns[i];
        for (int i = 0; i < kArmMuscleCount; i++)
            std::swap(pose.m_DoFArray[kLeftArmMuscles + i], pose.m_DoFArray[kRightArmMuscles + i]);
        for (int i = 0; i < kLegMuscleCount; i++)
            std::swap(pose.m_DoFArray[kLeftLegMuscles + i], pose.m_DoFArray[kRightLegMuscles + i]);

        // The goals trade sides first; the loop below then reflects each one in its new slot.
        std::swap(pose.m_GoalArray[kLeftFootGoal].m_X, pose.m_GoalArray[kRightFootGoal].m_X);
        std::swap(pose.m_GoalArray[kLeftHandGoal].m_X, pose.m_GoalArray[kRightHandGoal].m_X);
        for (int g = 0; g < kGoalCount; g++)
        {
            math::trsX& x = pose.m_GoalArray[g].m_X;
            x = MirrorX(x);
            // A reflected goal still needs a half turn about its own axis, hence the
            // multiplication on the right: about y for goals below kLeftHandGoal, about z from
            // there on.
            const math::_float4 turn = g < kLeftHandGoal ? math::float4(0.0F, 1.0F, 0.0F, 0.0F) : math::float4(0.0F, 0.0F, 1.0F, 0.0F);
            x.q = math::quatNormalizeNearUnit(math::quatMul(x.q, turn));
        }
        pose.m_RootX = MirrorX(pose.m_RootX);
        for (int i = 0; i < hand::kDoFCount; i++)
            std::swap(pose.m_LeftHandPose.m_DoFArray[i], pose.m_RightHandPose.m_DoFArray[i]);
        for (math::float3_storage& t : pose.m_TDoFArray)
            t = math::float4(-t[0], t[1], t[2], 0.0F);
        // Entries 3 and 4 and entries 5 and 6 are left and right pairs; 0 to 2 stay in place with
        // x negated.
        std::swap(pose.m_TDoFArray[3], pose.m_TDoFArray[4]);
        std::swap(pose.m_TDoFArray[5], pose.m_TDoFArray[6]);
    }

    // Rotations start at zero, not at the identity, because the nodes are summed into them; an
    // identity here would pull each blend towards no rotation.
    void HumanPoseBlendBegin(HumanPose& acc)
    {
        ForEachTransform(acc, [](math::trsX& x) {
            x.t = math::float4(0.0F);
            x.q = math::float4(0.0F);
            x.s = kUnit;
        });
        ForEachScalar(acc, acc, [](float) { return 0.0F; });
        for (math::float3_storage& t : acc.m_TDoFArray)
            t = math::float4(0.0F);
    }

    // Adds one weighted input to the sums. Nothing is divided by the total weight, here or in
    // HumanPoseBlendEnd, so the caller chooses weights that add up as wanted.
    void HumanPoseBlendNode(HumanPose& acc, HumanPose* pose, float weight)
    {
        for (int i = 0; i < kMuscleCount; i++)
            acc.m_DoFArray[i] += weight * pose->m_DoFArray[i];
        for (int i = 0; i < hand::kDoFCount; i++)
        {
            acc.m_LeftHandPose.m_DoFArray[i] += weight * pose->m_LeftHandPose.m_DoFArray[i];
            acc.m_RightHandPose.m_DoFArray[i] += weight * pose->m_RightHandPose.m_DoFArray[i];
        }
        for (int g = 0; g < kGoalCount; g++)
            math::TransformBlendNode(acc.m_GoalArray[g].m_X, pose->m_GoalArray[g].m_X, weight);
        math::TransformBlendNode(acc.m_RootX, pose->m_RootX, weight);
        // XYZ puts the accumulator's own fourth lane back, so only x, y and z gather weight.
        for (int t = 0; t < kTDoFCount; t++)
            acc.m_TDoFArray[t] = XYZ(acc.m_TDoFArray[t] + pose->m_TDoFArray[t] * math::float4(weight), acc.m_TDoFArray[t]);
    }

    void HumanPoseBlendEnd(HumanPose& acc, float& weightSum)
    {
        // A weight sum of 0.7 leaves 0.3 for the identity; 1.2 is clamped to 0. With no nodes at
        // all the sum is 0, and the zero rotation becomes the identity.
        const float r = Clamp01(1.0F - weightSum);
        const math::_float4 pad = math::float4(0.0F, 0.0F, 0.0F, r);
        // Only rotations are finished here; translations, muscles and fingers stay as weighted
        // sums.
        ForEachTransform(acc, [pad](math::trsX& x) { x.q = math::quatNormalizeSafe(x.q + pad); });
    }

    void HumanPoseAdjustForMissingBones(const Human* human, HumanPose* pose)
    {
        float* m = pose->m_DoFArray;
        const auto missing = [human](int32_t bone) { return human->m_HumanBoneIndex[bone] < 0; };
        // Emptying the source keeps the motion from being counted twice, and makes a second call
        // on the same pose add nothing. The target is not clamped, so it may pass 1.
        const auto fold = [m](int from, int to, float share) {
            m[to] += share * m[from];
            m[from] = 0.0F;
        };
        if (missing(kNeck))
            for (int k = 0; k < 3; k++)
                fold(6 + k, 9 + k, 1.0F);
        if (missing(kChest))
            for (int k = 0; k < 3; k++)
                fold(3 + k, 0 + k, 1.0F);
        // A shoulder's swing is taken up by its arm, in the share of the two
        // ranges of motion.
        if (missing(kLeftShoulder))
        {
            // With muscle 34 at 0.4, muscle 36 gains 0.06 and 34 becomes 0.
            fold(34, 36, 0.15F);
            fold(35, 37, 0.28125F);
        }
        if (missing(kRightShoulder))
        {
            fold(43, 45, 0.15F);
            fold(44, 46, 0.28125F);
        }
    }

    void Human2SkeletonPose(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* localPose, int32_t bone)
    {
        SetDoF(human, pose, localPose, bone);
    }

    void Human2SkeletonPose(const Human* human, const HumanPose* pose, skeleton::SkeletonPose* localPose)
    {
        // The bones' rotations depend on nothing but their own muscles: all
        // of them go in one call, which works them four at a time.
        int32_t nodes[kLastBone];
        math::_float3 dofs[kLastBone];
        int32_t count = 0;
        for (int32_t bone = 1; bone < kLastBone; bone++)
        {
            const int32_t node = human->m_HumanBoneIndex[bone];
            if (node < 0)
                continue;
            nodes[count] = node;
            dofs[count++] = skeleton::DoFOfValues(pose->m_DoFArray, [bone](int32_t k) { return MuscleFromBone(bone, k); });
        }
        skeleton::SkeletonSetDoFs(human->m_Skeleton.Get(), localPose, nodes, dofs, count);
        // Both the flag and the pointer are checked before a hand is dereferenced.
        if (human->m_HasLeftHand && !human->m_LeftHand.IsNull())
            hand::Hand2SkeletonPose(human->m_LeftHand.Get(), human->m_Skeleton.Get(), &pose->m_LeftHandPose, localPose);
        if (human->m_HasRightHand && !human->m_RightHand.IsNull())
            hand::Hand2SkeletonPose(human->m_RightHand.Get(), human->m_Skeleton.Get(), &pose->m_RightHandPose, localPose);
    }

    // Reads one bone's muscles back. For an unmapped bone the pose keeps its earlier values, so a
    // caller wanting zeros there must clear the pose first.
    void Skeleton2HumanPose(const Human* human, const skeleton::SkeletonPose* localPose, HumanPose* pose, int32_t bone)
    {
        const int32_t node = human->m_HumanBoneIndex[bone];
        if (node < 0)
            return;
        skeleton::SkeletonGetDoFValues(human->m_Skeleton.Get(), localPose, node, pose->m_DoFArray,
                                       [bone](int32_t k) { return MuscleFromBone(bone, k); });
    }

    void Skeleton2HumanPose(const Human* human, const skeleton::SkeletonPose* localPose, HumanPose* pose)
    {
        // Bone by bone, unlike the batched write; each bone fills its own muscles through
        // MuscleFromBone.
        for (int32_t bone = 1; bone < kLastBone; bone++)
            Skeleton2HumanPose(human, localPose, pose, bone);
        if (human->m_HasLeftHand && !human->m_LeftHand.IsNull())
            hand::Skeleton2HandPose(human->m_LeftHand.Get(), human->m_Skeleton.Get(), localPose, &pose->m_LeftHandPose, 0.0F);
        if (human->m_HasRightHand && !human->m_RightHand.IsNull())
            hand::Skeleton2HandPose(human->m_RightHand.Get(), human->m_Skeleton.Get(), localPose, &pose->m_RightHandPose, 0.0F);
    }
}
}
