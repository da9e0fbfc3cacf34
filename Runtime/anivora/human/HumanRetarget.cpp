/*
 * Moves a pose between human values (muscles, root, goals, translation offsets) and one
 * character's skeleton. RetargetTo scales the root and goals by m_Scale, puts them into the
 * caller's space, poses a copy of the reference skeleton and stores the hips relative to the
 * measured body root, so that node 0 can carry the root. RetargetFrom goes the other way: it
 * aligns and fixes an editable pose against the source's globals, reads muscles from it, then
 * rebuilds the skeleton from those muscles to measure the root and goals. For translation offsets
 * to be read back, RetargetFromTDoFBase must have filled the base array first.
 */
#include "Runtime/anivora/human/HumanRetarget.h"
#include <cmath>
#include "Runtime/anivora/human/HumanFixes.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/human/HumanPoseOps.h"

namespace anivora
{
namespace human
{
namespace
{
    // An out-of-range bone gives -1, the same as the callers' test for a missing node, so one
    // check covers both.
    int32_t RetargetNode(const Human* human, int32_t bone) { return bone >= 0 && bone < kLastBone ? human->m_HumanBoneIndex[bone] : -1; }

    math::_float4 Scale3(math::_float4 v, float s) { return v * math::float4(s, s, s, 1.0F); }

    // p's global transform with its rotation seen through p's axes.
    math::trsX AxesFrame(const Human* human, const skeleton::SkeletonPose* global, int32_t p)
    {
        math::trsX x = global->m_X[p];
        x.q = AddAxis(human, p, global->m_X[p].q);
        return x;
    }

    math::_float4 InverseTransformPoint(const math::trsX& x, math::_float4 p)
    {
        // Undoes scale, rotation and translation in reverse order, so the result is in x's own
        // unscaled units.
        return math::quatMulVec(math::quatConj(x.q), p - x.t) * math::SafeScaleReciprocal(x.s);
    }

    // p's parent set to the identity and p to source's p, then the chain from n up to p.
    void ChainFromParent(const skeleton::Skeleton* sk, const skeleton::SkeletonPose* source, skeleton::SkeletonPose* global, int32_t n,
                         int32_t p)
    {
        const int32_t parent = sk->m_Node[p].m_ParentId;
        // With its parent at the identity, p's local transform is also its global one, so nothing
        // above p has to be computed. The entries written here are not in character space, so
        // global is no longer a whole valid pose afterwards.
        if (parent >= 0)
            global->m_X[parent] = math::trsIdentity();
        global->m_X[p] = source->m_X[p];
        skeleton::SkeletonPoseComputeGlobal(sk, source, global, n, p);
    }
}

    // With a at x = 1, scale 2 and no rotation, and b at x = 3, the result is x = 2; dividing by
    // a's scale would give 1.
    math::trsX UnscaledRelativeTo(const math::trsX& a, const math::trsX& b)
    {
        const math::_float4 conj = math::quatConj(a.q);
        math::trsX x;
        x.t = math::quatMulVec(conj, b.t - a.t);
        x.q = math::quatMul(conj, b.q);
        x.s = math::float4(1.0F);
        return x;
    }

    // The isfinite test also catches NaN, which the magnitude comparison lets through. A scale of
    // 0.5 gives 2, and 0 gives 1.
    float HumanScaleReciprocal(const Human* human)
    {
        const float s = human->m_Scale;
        // A reference mass centre at the ground gives scale 0; a scale of 1
        // keeps the values finite instead of infinite.
        return std::fabs(s) < 1e-9F || !std::isfinite(s) ? 1.0F : 1.0F / s;
    }

    // global is only scratch for the caller: it is computed before the hips and node 0 get their
    // final values, so it does not match local on return.
    void RetargetTo(const Human* human, const HumanPose* pose, const HumanPose* ikPose, const math::trsX& space, HumanPose* out,
                    skeleton::SkeletonPose* local, skeleton::SkeletonPose* global)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const float scale = human->m_Scale;
        HumanPoseCopy(*out, *pose, false);
        // Scaling comes before composing because space is already in character units. Root x 0.2
        // with scale 0.5 and space x 5 gives 5.1; the other order would give 2.6.
        out->m_RootX.t = Scale3(out->m_RootX.t, scale);
        out->m_RootX = math::Compose(space, out->m_RootX);
        const HumanPose* goals = ikPose != nullptr ? ikPose : pose;
        for (int32_t k = 0; k < kGoalCount; k++)
        {
            math::trsX g = goals->m_GoalArray[k].m_X;
            g.t = Scale3(g.t, scale);
            g = math::Compose(space, g);
            // Relies on both foot goals being numbered before the hand goals. The negated offset
            // moves a foot goal from the sole to the ankle; RetargetFrom applies the opposite one.
            if (k <= kRightFootGoal)
                g.t = math::TransformPoint(g, -HumanGetFootBottom(human, k == kLeftFootGoal));
            out->m_GoalArray[k].m_X = g;
        }
        // Starting from the reference pose means that whatever the muscle step does not write
        // keeps its reference value.
        skeleton::SkeletonPoseCopy(human->m_SkeletonPose.Get(), local);
        HumanPoseAdjustForMissingBones(human, out);
        Human2SkeletonPose(human, out, local);
        skeleton::SkeletonPoseComputeGlobal(sk, local, global);
        const int32_t hips = human->m_HumanBoneIndex[kHips];
        if (hips >= 0)
        {
            // The root is measured from the posed body, and the hips are then stored relative to
            // it as if node 0 were their parent. Setting node 0 to m_RootX later puts the body's
            // root exactly there.
            const math::trsX r = HumanComputeRootXform(human, global);
            math::trsX x = UnscaledRelativeTo(r, global->m_X[hips]);
            // UnscaledRelativeTo returns unit scale, so the hips' own scale is put back.
            x.s = global->m_X[hips].s;
            local->m_X[hips] = x;
        }
        if (ikPose != nullptr)
        {
            // The root and goals in out are already scaled and placed in space, and have to
            // survive this copy. The hips computed above also stay, which keeps the body where
            // pose put it.
            HumanPoseCopy(*out, *ikPose, true);
            HumanPoseAdjustForMissingBones(human, out);
            Human2SkeletonPose(human, out, local);
        }
        if (human->m_HasTDoF)
            RetargetToTDoF(human, out, local, global);
        if (local->m_Count > 0)
            local->m_X[0] = out->m_RootX;
    }

    // Runs after the final muscles are in local, since each offset is turned by its parent bone's
    // rotation.
    void RetargetToTDoF(const Human* human, HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        for (int32_t i = 0; i < kTDoFCount; i++)
        {
            const int32_t n = RetargetNode(human, BoneFromTDoF(i)), p = RetargetNode(human, BoneParentFromTDoF(i));
            if (n < 0 || p < 0)
                continue;
            // Recomputed from local for each bone, because an earlier turn may have moved a bone
            // in this chain.
            ChainFromParent(sk, local, global, n, p);
            const math::trsX x = AxesFrame(human, global, p);
            // The offset is scaled by the human and by the parent bone, the inverse of what
            // RetargetFromTDoF divides out. A value of 0.02 with scale 0.5 and parent scale 1
            // moves the bone by 0.01.
            const math::_float4 offset = Scale3(pose->m_TDoFArray[i], human->m_Scale) * x.s;
            math::_float4 t = global->m_X[n].t + math::quatMulVec(x.q, offset);
            global->m_X[n].t = math::float4(t[0], t[1], t[2], math::_float4(global->m_X[n].t)[3]);
            skeleton::SkeletonPoseComputeLocal(sk, global, local, n, n);
        }
    }

    // Works bone by bone, writing each corrected bone back to local so that later bones are
    // measured on a chain that already includes it.
    void RetargetFromTDoF(const Human* human, const skeleton::SkeletonPose* sourceGlobal, const math::float3_storage* tdofBase,
                          HumanPose* pose, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const float rs = HumanScaleReciprocal(human);
        for (int32_t i = 0; i < kTDoFCount; i++)
        {
            // Cleared before the bone check, so a missing bone reads as no offset.
            pose->m_TDoFArray[i] = math::float4(0.0F);
            const int32_t n = RetargetNode(human, BoneFromTDoF(i)), p = RetargetNode(human, BoneParentFromTDoF(i));
            if (n < 0 || p < 0)
                continue;
            skeleton::SkeletonPoseComputeGlobal(sk, local, global, n, -1);
            // The bone is moved to its source transform while its parent keeps the rebuilt one;
            // the difference between the two is what the offset has to express.
            global->m_X[n] = sourceGlobal->m_X[n];
            skeleton::SkeletonPoseComputeLocal(sk, global, local, n, -1);
            const math::_float4 d = InverseTransformPoint(AxesFrame(human, global, p), global->m_X[n].t);
            // Position 0.31 against base 0.30 with scale 0.5 gives 0.02, the value that RetargetTo
            // turns back into 0.01.
            const math::_float4 v = (d - tdofBase[i]) * math::float4(rs);
            pose->m_TDoFArray[i] = math::float4(v[0], v[1], v[2], 0.0F);
        }
    }

    // Depends only on the human's reference pose, so the result can be reused for every source
    // pose while that reference is unchanged.
    void RetargetFromTDoFBase(const Human* human, skeleton::SkeletonPose* work, math::float3_storage* tdofBase)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const skeleton::SkeletonPose* reference = human->m_SkeletonPose.Get();
        for (int32_t i = 0; i < kTDoFCount; i++)
        {
            tdofBase[i] = math::float4(0.0F);
            const int32_t n = RetargetNode(human, BoneFromTDoF(i)), p = RetargetNode(human, BoneParentFromTDoF(i));
            if (n < 0 || p < 0)
                continue;
            ChainFromParent(sk, reference, work, n, p);
            tdofBase[i] = InverseTransformPoint(AxesFrame(human, work, p), work->m_X[n].t);
        }
    }

    // sourceGlobal is computed once and serves as the target for the later passes, while global
    // and local are edited towards it and work is scratch for the fixes.
    void RetargetFrom(const Human* human, const skeleton::SkeletonPose* source, HumanPose* pose, skeleton::SkeletonPose* sourceGlobal,
                      skeleton::SkeletonPose* global, skeleton::SkeletonPose* local, skeleton::SkeletonPose* work,
                      const math::float3_storage* tdofBase)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const skeleton::SkeletonPose* reference = human->m_SkeletonPose.Get();
        skeleton::SkeletonPoseComputeGlobal(sk, source, sourceGlobal);
        skeleton::SkeletonPoseCopy(sourceGlobal, global);
        skeleton::SkeletonPoseCopy(source, local);

        // Nodes without axes go back to their reference orientation.
        for (int32_t i = 1; i < int32_t(sk->m_Count); i++)
        {
            if (sk->m_Node[i].m_AxesId != -1)
                continue;
            const int32_t parent = sk->m_Node[i].m_ParentId;
            // Uses the parent's rotation as already updated by this loop, which requires parents
            // to have lower indices than their children. A node without a parent starts from the
            // identity.
            const math::_float4 pq = parent >= 0 ? math::_float4(global->m_X[parent].q) : math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            global->m_X[i].q = math::quatMul(pq, reference->m_X[i].q);
        }
        skeleton::SkeletonPoseComputeLocalQ(sk, global, local);

        const int32_t hips = human->m_HumanBoneIndex[kHips];
        if (human->m_HasTDoF && tdofBase != nullptr && hips >= 0)
        {
            // With node 0 at the identity, the hips' local transform can be their source global
            // one, so the chains walked to the root still end up in the source's space.
            local->m_X[0] = math::trsIdentity();
            local->m_X[hips] = sourceGlobal->m_X[hips];
            RetargetFromTDoF(human, sourceGlobal, tdofBase, pose, local, global);
        }

        const bool leftShoulder = RetargetNode(human, kLeftShoulder) >= 0, rightShoulder = RetargetNode(human, kRightShoulder) >= 0;
        struct Pair
        {
            // In aligned and ends, top is the upper end of the bone's chain; in limbs and endFixes
            // it holds the next bone down.
            int32_t bone, top;
        };
        // Upper bones come before lower ones, because aligning a bone moves those below it. A
        // missing shoulder is -1 and skipped, and its arm then uses the upper arm as top.
        const Pair aligned[] = {
            {leftShoulder ? kLeftShoulder : -1, kLeftShoulder},
            {rightShoulder ? kRightShoulder : -1, kRightShoulder},
            {kLeftUpperArm, leftShoulder ? kLeftShoulder : kLeftUpperArm},
            {kRightUpperArm, rightShoulder ? kRightShoulder : kRightUpperArm},
            {kLeftUpperLeg, kLeftUpperLeg},
            {kRightUpperLeg, kRightUpperLeg},
            {kLeftLowerArm, kLeftUpperArm},
            {kRightLowerArm, kRightUpperArm},
            {kLeftLowerLeg, kLeftUpperLeg},
            {kRightLowerLeg, kRightUpperLeg},
        };
        for (const Pair& a : aligned)
            if (a.bone >= 0)
                HumanAlignSkeletonPose(human, sourceGlobal, pose, global, local, a.bone, a.top);
        const Pair limbs[] = {{kLeftUpperArm, kLeftLowerArm}, {kRightUpperArm, kRightLowerArm}, {kLeftUpperLeg, kLeftLowerLeg},
                              {kRightUpperLeg, kRightLowerLeg}};
        for (const Pair& l : limbs)
            HumanFixMidDoF(human, local, work, l.bone, l.top, 0.1F, 10);
        // Going to muscles and back leaves local with what the muscles can express, so the end
        // passes below correct the error that remains.
        Skeleton2HumanPose(human, local, pose);
        Human2SkeletonPose(human, pose, local);
        skeleton::SkeletonPoseComputeGlobal(sk, local, global);
        const Pair ends[] = {{kLeftFoot, kLeftUpperLeg}, {kRightFoot, kRightUpperLeg}, {kLeftHand, kLeftUpperArm}, {kRightHand, kRightUpperArm}};
        for (const Pair& e : ends)
            Human2LimbAlign(human, sourceGlobal, global, local, e.bone, e.top);
        for (int32_t bone : {kLeftHand, kRightHand, kLeftFoot, kRightFoot, kHead})
            HumanFixEndPointsSkeletonPose(human, sourceGlobal, pose, global, local, work, bone);
        const Pair endFixes[] = {{kLeftLowerArm, kLeftHand}, {kRightLowerArm, kRightHand}, {kLeftLowerLeg, kLeftFoot},
                                 {kRightLowerLeg, kRightFoot}};
        for (const Pair& e : endFixes)
            HumanFixEndDoF(human, local, work, e.bone, e.top, 0.1F, 5);
        Skeleton2HumanPose(human, local, pose);

        // Rebuilds the body from the final muscles on the reference pose, as RetargetTo does, so
        // the root measured here agrees with the one it will measure.
        skeleton::SkeletonPoseCopy(reference, local);
        Human2SkeletonPose(human, pose, local);
        skeleton::SkeletonPoseComputeGlobal(sk, local, global);
        // Without hips there is nothing to place the root by; the muscles are already stored, and
        // the root and goals are not written.
        if (hips < 0)
            return;
        const math::trsX r = HumanComputeRootXform(human, global);
        // rel is the root as seen from the rebuilt hips; composed with the source's hips it gives
        // the root at the source's position.
        const math::trsX rel = math::RelativeTo(global->m_X[hips], r);
        const math::trsX placed = math::Compose(sourceGlobal->m_X[hips], rel);
        pose->m_RootX.t = placed.t;
        pose->m_RootX.q = placed.q;
        pose->m_RootX.s = math::float4(1.0F);
        const float rs = HumanScaleReciprocal(human);
        for (int32_t k = 0; k < kGoalCount; k++)
        {
            const int32_t n = RetargetNode(human, GoalBone(k));
            if (n < 0)
                continue;
            math::trsX g = math::trsIdentity();
            g.t = sourceGlobal->m_X[n].t;
            g.q = AddAxis(human, n, sourceGlobal->m_X[n].q);
            if (k <= kRightFootGoal)
                g.t = math::TransformPoint(g, HumanGetFootBottom(human, k == kLeftFootGoal));
            g = UnscaledRelativeTo(pose->m_RootX, g);
            g.t = Scale3(g.t, rs);
            pose->m_GoalArray[k].m_X = g;
        }
        // Scaled last because the goals are measured from the unscaled root. With root 1, hand 1.5
        // and scale 0.5 the goal is 1; scaling the root to 2 first would give -1.
        pose->m_RootX.t = Scale3(pose->m_RootX.t, rs);
    }
}
}
