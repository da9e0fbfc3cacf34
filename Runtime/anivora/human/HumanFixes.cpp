/*
 * Shifts rotation between the joints of a limb while the lower joint keeps its global rotation.
 * The twist fixes split a joint's twist with the joint below; the middle and end fixes push a
 * lower joint's unwanted rotation up to the joint above, repeating until little is left. These
 * passes set the top's parent to the identity, remember the rotations to hold, edit locals,
 * realign, and derive the lower local from its kept global, so the global pose ends up holding
 * rotations relative to that frame. The last three functions instead pull bones towards a target
 * pose and work from the global pose they are given.
 */
#include "Runtime/anivora/human/HumanFixes.h"
#include <cmath>
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace human
{
namespace
{
    // Returns -1 for a bone index out of range, so callers need one test, a negative node, to skip
    // both a bad index and an unmapped bone.
    int32_t NodeOf(const Human* human, int32_t bone)
    {
        return bone >= 0 && bone < kLastBone ? human->m_HumanBoneIndex[bone] : -1;
    }

    // The node indexes m_Node unchecked, so callers rule out negative nodes first. A negative
    // result means the node is a root.
    int32_t ParentOf(const skeleton::Skeleton* sk, int32_t node) { return sk->m_Node[node].m_ParentId; }

    // It lives at namespace scope because AxesOf returns a reference to it and EndFix stores the
    // address.
    const math::Axes kNoAxes;

    // The node's axes record, or the default record without one.
    const math::Axes& AxesOf(const skeleton::Skeleton* sk, int32_t node)
    {
        const int32_t k = sk->m_Node[node].m_AxesId;
        return k >= 0 && uint32_t(k) < sk->m_AxesCount ? sk->m_AxesArray[k] : kNoAxes;
    }

    // Expresses a local rotation in the joint's axes frame, where x carries the twist and y and z
    // the swing. The way back must use the same record, or the edit made in between lands on other
    // axes.
    math::_float4 IntoAxes(const math::Axes& a, math::_float4 q)
    {
        return math::quatNormalizeNearUnit(math::quatMul(math::quatMul(math::quatConj(a.m_PreQ), q), a.m_PostQ));
    }

    // Inverts IntoAxes: from r = conj(PreQ) * q * PostQ follows q = PreQ * r * conj(PostQ) for
    // unit quaternions.
    math::_float4 OutOfAxes(const math::Axes& a, math::_float4 r)
    {
        return math::quatNormalizeNearUnit(math::quatMul(math::quatMul(a.m_PreQ, r), math::quatConj(a.m_PostQ)));
    }

    // Dropping y and z and normalising leaves the part of r that turns about x. When x and w are
    // both zero there is no length to divide by, hence the safe normalisation.
    math::_float4 TwistOf(math::_float4 r) { return math::quatNormalizeSafe(math::float4(r[0], 0.0F, 0.0F, r[3])); }
    // Dividing the twist out on the right gives r = swing * twist with no x part left in the
    // swing. Code that rebuilds r must keep that order, since the two factors do not commute.
    math::_float4 SwingOf(math::_float4 r, math::_float4 twist) { return math::quatMul(r, math::quatConj(twist)); }

    // 2 atan(c / w) in degrees; near a half turn the quotient uses 1e6 for 1 / w.
    float AngleDegrees(float c, float w)
    {
        // Dividing by w gives q and -q, which are the same rotation, the same angle. For c = 0.5
        // and w = 0.866 the quotient is 0.577, its arctangent 30 degrees and the result 60. Near w
        // = 0 the sign of w is dropped, which the callers can accept because they take the
        // absolute value.
        const float inverse = std::fabs(w) < 0.000001F ? 1000000.0F : math::rcp(w);
        return 2.0F * math::atan2_approx(c * inverse, 1.0F) * 57.29578F;
    }

    // Rotations of the chain from node up to top, relative to top's parent.
    void ChainFrame(const skeleton::Skeleton* sk, const skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t node,
                    int32_t top)
    {
        // With the parent at the identity, top's local and global rotations are the same, so later
        // steps can apply a turn found in global space directly to top's local. The price is that
        // the parent's entry in global no longer holds its real rotation.
        const int32_t parent = ParentOf(sk, top);
        if (parent >= 0)
            global->m_X[parent].q = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        skeleton::SkeletonPoseComputeGlobalQ(sk, local, global, node, top);
    }

    // Updates this one node, so the parent's global rotation must already be current. A root takes
    // its local rotation as it is.
    void RefreshGlobalQ(const skeleton::Skeleton* sk, const skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t node)
    {
        const int32_t parent = ParentOf(sk, node);
        global->m_X[node].q = parent >= 0 ? math::quatNormalizeNearUnit(math::quatMul(global->m_X[parent].q, local->m_X[node].q))
                                          : math::_float4(local->m_X[node].q);
    }

    // Recomputes the chain above node, puts node's kept global rotation back
    // and derives its local rotation from it. (Node's own rotation from the
    // chain would be overwritten at once: it is not worked out.)
    void RestoreGlobal(const skeleton::Skeleton* sk, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t node,
                       int32_t top, math::_float4 kept)
    {
        const int32_t parent = ParentOf(sk, node);
        // With node at the top of the chain, or a root, there is nothing above it inside the frame
        // to recompute.
        if (node != top && parent >= 0)
            skeleton::SkeletonPoseComputeGlobalQ(sk, local, global, parent, top);
        global->m_X[node].q = kept;
        // Node's local rotation absorbs whatever changed in the joints above it. This works only
        // after their globals are refreshed, because the local is derived from the parent's
        // global.
        skeleton::SkeletonPoseComputeLocalQ(sk, global, local, node, node);
    }

    void Align(const skeleton::Skeleton* sk, skeleton::SkeletonPose* local, int32_t node, math::_float4 target)
    {
        // The alignment edits a rotation in place, so a working copy goes in and the result is
        // stored back.
        math::_float4 q = local->m_X[node].q;
        skeleton::SkeletonAlign(sk, target, q, node);
        local->m_X[node].q = q;
    }
}

namespace
{
    // One twist fix: bone a keeps share of its twist, its child b the rest.
    struct TwistFix
    {
        // Node b lies below a in the skeleton. Other nodes may sit between them; that merely rules
        // out the four-lane path.
        int32_t a, b;
        // With a share of 0.25 and a twist of 0.8 on a, a is left with 0.2 and b's local takes up
        // the other 0.6, because b's global rotation is held.
        float share;
        // The two are in different spaces: keptA is a's local rotation, the target of the
        // realignment, and keptB is b's global rotation in the chain frame.
        math::_float4 keptA, keptB;
    };

    // The fixes of fixes[0..count) done stage by stage across all of them
    // rather than one after another. Each fix is one long chain of dependent
    // steps (rotation to angles, back, realigned); fixes on separate limbs
    // share no node, so working them side by side lets their chains overlap
    // and gives the bits of doing them in turn.
    // Four children b of their a (each a with a parent): the chain frames
    // and their restoring worked out one fix a lane, with the products and
    // normalisations of ChainFrame and RestoreGlobal.
    bool FourDirectChildren(const skeleton::Skeleton* sk, const TwistFix* fixes, int32_t count)
    {
        if (count != 4)
            return false;
        // The lanes compute b directly under a and write to the entry of a's parent, so a node in
        // between or an a that is a root has to take the one-by-one path.
        for (int32_t i = 0; i < count; i++)
            if (ParentOf(sk, fixes[i].b) != fixes[i].a || ParentOf(sk, fixes[i].a) < 0)
                return false;
        return true;
    }

    // Gathers four quaternions into x, y, z and w registers, where lane i belongs to fixes[i]. The
    // member pointer selects a or b, and four fixes must exist.
    math::detail::Quat4 LocalQ4(const skeleton::SkeletonPose* pose, const TwistFix* fixes, int32_t TwistFix::*node)
    {
        return math::detail::Columns(pose->m_X[fixes[0].*node].q, pose->m_X[fixes[1].*node].q, pose->m_X[fixes[2].*node].q,
                                     pose->m_X[fixes[3].*node].q);
    }

    void StoreQ4(skeleton::SkeletonPose* pose, const TwistFix* fixes, int32_t TwistFix::*node, math::detail::Quat4 q)
    {
        // The transpose works in place on the by-value copy. After it q.x holds the whole
        // quaternion of fixes[0] rather than four x parts, and likewise for the others.
        math::detail::Transpose4(q.x, q.y, q.z, q.w);
        pose->m_X[fixes[0].*node].q = q.x;
        pose->m_X[fixes[1].*node].q = q.y;
        pose->m_X[fixes[2].*node].q = q.z;
        pose->m_X[fixes[3].*node].q = q.w;
    }

    // a's rotation under its parent's, which the chain frame holds at the identity.
    math::detail::Quat4 UnderIdentity4(const skeleton::SkeletonPose* local, const TwistFix* fixes)
    {
        using namespace math::detail;
        // The product with the identity is carried out rather than skipped, so that the lanes do
        // the same arithmetic as the one-by-one path.
        const math::_float4 zero = math::float4(0.0F), one = math::float4(1.0F);
        return NormalizeNearUnit4(QuatMul4(Quat4{zero, zero, zero, one}, LocalQ4(local, fixes, &TwistFix::a)));
    }

    // Scales the twist of a and lets b make up the difference. The stages run across the fixes
    // together, so no fix may read a node that another one writes. The count is at most
    // kGoalCount, the size of the working arrays.
    void FixTwists(const skeleton::Skeleton* sk, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, TwistFix* fixes,
                   int32_t count)
    {
        using namespace math::detail;
        const bool four = FourDirectChildren(sk, fixes, count);
        if (four)
        {
            for (int32_t i = 0; i < count; i++)
                global->m_X[ParentOf(sk, fixes[i].a)].q = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            const Quat4 ga = UnderIdentity4(local, fixes);
            const Quat4 gb = NormalizeNearUnit4(QuatMul4(ga, LocalQ4(local, fixes, &TwistFix::b)));
            StoreQ4(global, fixes, &TwistFix::a, ga);
            StoreQ4(global, fixes, &TwistFix::b, gb);
        }
        for (int32_t i = 0; i < count; i++)
        {
            TwistFix& f = fixes[i];
            // The lane path has already filled the globals of a and b; otherwise each chain is
            // built here, including nodes between a and b.
            if (!four)
                ChainFrame(sk, local, global, f.b, f.a);
            // Both rotations must be saved before the twist is scaled below, since that overwrites
            // a's local and makes b's global stale.
            f.keptB = global->m_X[f.b].q;
            f.keptA = local->m_X[f.a].q;
        }
        int32_t nodes[kGoalCount] = {};
        for (int32_t i = 0; i < count; i++)
            nodes[i] = fixes[i].a;
        math::_float3 dof[kGoalCount];
        skeleton::SkeletonGetDoFs(sk, local, nodes, dof, count);
        // The first degree of freedom is the twist about x. The two swing values go back as they
        // were read.
        for (int32_t i = 0; i < count; i++)
            dof[i][0] = dof[i][0] * fixes[i].share;
        skeleton::SkeletonSetDoFs(sk, local, nodes, dof, count);
        math::_float4 targets[kGoalCount] = {}, rotations[kGoalCount] = {};
        for (int32_t i = 0; i < count; i++)
        {
            // Going to degrees of freedom and back can move more than the twist, so a is realigned
            // against the rotation it had before the change.
            targets[i] = fixes[i].keptA;
            rotations[i] = local->m_X[fixes[i].a].q;
        }
        skeleton::SkeletonAligns(sk, targets, rotations, nodes, count);
        for (int32_t i = 0; i < count; i++)
            local->m_X[fixes[i].a].q = rotations[i];
        if (!four)
        {
            // Chains with nodes in between, or fewer than four fixes, restore b one at a time
            // through the general chain walk.
            for (int32_t i = 0; i < count; i++)
                RestoreGlobal(sk, local, global, fixes[i].b, fixes[i].a, fixes[i].keptB);
            return;
        }
        // The value from the start is stale because a's local has changed since, so a's global is
        // worked out again before b's local is derived from it.
        const Quat4 ga = UnderIdentity4(local, fixes);
        StoreQ4(global, fixes, &TwistFix::a, ga);
        const Quat4 kept = Columns(fixes[0].keptB, fixes[1].keptB, fixes[2].keptB, fixes[3].keptB);
        StoreQ4(global, fixes, &TwistFix::b, kept);
        const math::_float4 minus = math::float4(-1.0F);
        const Quat4 inverse{ga.x * minus, ga.y * minus, ga.z * minus, ga.w};
        // As a is b's direct parent, b's local is conj(global a) * kept global b. This is where b
        // receives the twist that a gave up.
        StoreQ4(local, fixes, &TwistFix::b, NormalizeNearUnit4(QuatMul4(inverse, kept)));
    }

}

    // Compares the written nodes of one limb with the read nodes of another, in both directions.
    // Two limbs writing the same node are caught only if the written nodes are listed as read too,
    // as TwistFixesOf does. Negative nodes are ignored, and count may not exceed kGoalCount.
    bool LimbsApart(const LimbNodes* limbs, int32_t count)
    {
        // Each limb's nodes as bits of their indices modulo 64 first: where
        // no written bit of one limb is a read bit of another, the sets are
        // apart (a skeleton of up to 64 nodes never gets further); a shared
        // bit is looked at node by node.
        uint64_t written[kGoalCount], read[kGoalCount];
        for (int32_t x = 0; x < count; x++)
        {
            written[x] = read[x] = 0;
            for (int32_t k = 0; k < limbs[x].writtenCount; k++)
                written[x] |= limbs[x].written[k] >= 0 ? uint64_t(1) << (limbs[x].written[k] & 63) : 0;
            for (int32_t k = 0; k < limbs[x].readCount; k++)
                read[x] |= limbs[x].read[k] >= 0 ? uint64_t(1) << (limbs[x].read[k] & 63) : 0;
        }
        for (int32_t x = 0; x < count; x++)
            for (int32_t y = 0; y < count; y++)
            {
                // A shared bit is only a hint: nodes 3 and 67 both map to bit 3, since 67 & 63 is
                // 3. The loops below then compare the real indices and find them different.
                if (x == y || (written[x] & read[y]) == 0)
                    continue;
                for (int32_t k = 0; k < limbs[x].writtenCount; k++)
                    for (int32_t j = 0; j < limbs[y].readCount; j++)
                        if (limbs[x].written[k] >= 0 && limbs[x].written[k] == limbs[y].read[j])
                            return false;
            }
        return true;
    }

    // Runs a single fix through the same code as the batched solve, reading the share from the
    // first lane. If either bone is unmapped the poses stay untouched.
    void HumanFixTwist(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t bone,
                       int32_t childBone, const math::_float1& share)
    {
        TwistFix f{NodeOf(human, bone), NodeOf(human, childBone), share[0], math::_float4(), math::_float4()};
        if (f.a < 0 || f.b < 0)
            return;
        FixTwists(human->m_Skeleton.Get(), local, global, &f, 1);
    }

namespace
{
    struct TwistStep
    {
        int32_t bone, child;
        // Points at the Human field rather than holding a value, so one table serves every human
        // and the share is read when the fixes are gathered or run.
        float Human::*share;
    };
    // Per limb (left arm, right arm, left leg, right leg): the lower
    // segment's fix, then the upper one's.
    const TwistStep kTwistSteps[kGoalCount][2] = {
        {{kLeftLowerArm, kLeftHand, &Human::m_ForeArmTwist}, {kLeftUpperArm, kLeftLowerArm, &Human::m_ArmTwist}},
        {{kRightLowerArm, kRightHand, &Human::m_ForeArmTwist}, {kRightUpperArm, kRightLowerArm, &Human::m_ArmTwist}},
        {{kLeftLowerLeg, kLeftFoot, &Human::m_LegTwist}, {kLeftUpperLeg, kLeftLowerLeg, &Human::m_UpperLegTwist}},
        {{kRightLowerLeg, kRightFoot, &Human::m_LegTwist}, {kRightUpperLeg, kRightLowerLeg, &Human::m_UpperLegTwist}},
    };

    // The twist solve's fixes stage by stage and, given nodes, each limb's
    // nodes: a limb's two fixes write their nodes' locals and globals and
    // read those and the chains' parents, whose globals are only ever set to
    // the identity (so limbs may share a parent, as the legs do).
    void TwistFixesOf(const Human* human, TwistFix (&fixes)[2][kGoalCount], int32_t (&counts)[2], LimbNodes* nodes)
    {
        // Gathers fixes densely per stage, so with unmapped bones a position in fixes is not a
        // limb number, while nodes stays indexed by limb. The kept rotations are left for
        // FixTwists to fill.
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        counts[0] = counts[1] = 0;
        for (int32_t limb = 0; limb < kGoalCount; limb++)
        {
            if (nodes != nullptr)
                nodes[limb].writtenCount = nodes[limb].readCount = 0;
            for (int32_t stage = 0; stage < 2; stage++)
            {
                const TwistStep& s = kTwistSteps[limb][stage];
                const int32_t a = NodeOf(human, s.bone), b = NodeOf(human, s.child);
                // An unmapped bone drops just this stage; the limb's other fix still goes in if
                // its own two bones are mapped.
                if (a < 0 || b < 0)
                    continue;
                fixes[stage][counts[stage]++] = TwistFix{a, b, human->*s.share, math::_float4(), math::_float4()};
                if (nodes == nullptr)
                    continue;
                LimbNodes& n = nodes[limb];
                // With both stages present a limb records up to four written and six read nodes.
                // The segment joint shared by the two fixes appears twice, which does no harm to
                // the comparison.
                n.written[n.writtenCount++] = a;
                n.written[n.writtenCount++] = b;
                n.read[n.readCount++] = a;
                n.read[n.readCount++] = b;
                // The parent counts as read so that a limb hanging from a node another limb
                // rewrites is not run side by side with it. It is -1 for a root, which LimbsApart
                // ignores.
                n.read[n.readCount++] = ParentOf(sk, a);
            }
        }
    }
}

    // A limb with no mapped pair has empty node lists and so cannot conflict with the others.
    bool TwistLimbsApart(const Human* human)
    {
        TwistFix fixes[2][kGoalCount];
        int32_t counts[2];
        LimbNodes nodes[kGoalCount];
        TwistFixesOf(human, fixes, counts, nodes);
        return LimbsApart(nodes, kGoalCount);
    }

    void TwistSolve(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, const LimbLayout* layout)
    {
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        // The stored answer is used only when it was made for this very human, compared by
        // pointer; otherwise the node sets are gathered and compared again on this call.
        const bool apart = layout != nullptr && layout->human == human ? layout->twistLimbsApart : TwistLimbsApart(human);
        if (apart)
        {
            TwistFix fixes[2][kGoalCount];
            int32_t counts[2];
            TwistFixesOf(human, fixes, counts, nullptr);
            // All lower-segment fixes finish before the upper ones start, which keeps the order
            // that every limb needs within itself.
            for (int32_t stage = 0; stage < 2; stage++)
                FixTwists(sk, local, global, fixes[stage], counts[stage]);
            return;
        }
        // Limbs that share nodes: the fixes one after another, in limb order.
        for (int32_t limb = 0; limb < kGoalCount; limb++)
            for (int32_t stage = 0; stage < 2; stage++)
            {
                const TwistStep& s = kTwistSteps[limb][stage];
                HumanFixTwist(human, local, global, s.bone, s.child, math::float1(human->*s.share));
            }
    }

    // Leaves the middle joint with bend about z and twist about x, and moves its sideways swing
    // about y into the top joint. The middle keeps its global rotation throughout, so the nodes
    // below it are not turned. The middle bone must lie below the top one.
    void HumanFixMidDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t topBone,
                        int32_t midBone, float tolerance, int32_t maxIterations)
    {
        const int32_t t = NodeOf(human, topBone), m = NodeOf(human, midBone);
        if (t < 0 || m < 0)
            return;
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const math::Axes& axes = AxesOf(sk, m);
        ChainFrame(sk, local, global, m, t);
        // The top is kept as a local rotation and the middle as a global one, both from before the
        // first edit, so repeated steps do not drift away from the starting pose.
        const math::_float4 keptT = local->m_X[t].q;
        const math::_float4 keptM = global->m_X[m].q;
        // Larger than any angle AngleDegrees can return, so the first pass cannot count as getting
        // worse.
        float previous = 360.0F;
        for (int32_t step = 0; step < maxIterations; step++)
        {
            const math::_float4 r = IntoAxes(axes, local->m_X[m].q);
            const math::_float4 twist = TwistOf(r);
            const math::_float4 swing = SwingOf(r, twist);
            // The swing's size either way: a swing to -y is as sideways as one to +y.
            const float measure = std::fabs(AngleDegrees(swing[1], swing[3]));
            // Growth ends the loop only when the angle is already small. With a tolerance of 0.1,
            // going from 0.5 to 0.8 stops, as 0.8 is below 1.0, while going from 2 to 3 carries
            // on. Stopping here is clean because the previous step already restored the middle's
            // global rotation.
            if (measure < tolerance || (measure < 10.0F * tolerance && measure > previous))
                break;
            previous = measure;
            // Leaving out y and normalising keeps the bend; the twist is multiplied back on the
            // right, matching SwingOf.
            const math::_float4 bend = math::quatNormalizeSafe(math::float4(0.0F, 0.0F, swing[2], swing[3]));
            local->m_X[m].q = OutOfAxes(axes, math::quatMul(bend, twist));
            RefreshGlobalQ(sk, local, global, m);
            // This is the turn that brings the middle's changed global rotation back to the kept
            // one. Top's parent is at the identity, so multiplying it onto the left of top's local
            // applies it in the same space.
            const math::_float4 turn = math::quatMul(keptM, math::quatConj(global->m_X[m].q));
            local->m_X[t].q = math::quatNormalizeNearUnit(math::quatMul(turn, local->m_X[t].q));
            Align(sk, local, t, keptT);
            // Realigning the top undoes part of that turn, so deriving the middle's local from its
            // kept global can bring some sideways swing back. That remainder is why the step is
            // repeated.
            RestoreGlobal(sk, local, global, m, t, keptM);
        }
    }

namespace
{
    // One end fix in progress: the middle and end nodes, their axes, what
    // the chain keeps, and the first step's prepared rotations.
    struct EndFix
    {
        // As in the twist fix, keptM below is a local rotation and keptE a global one in the chain
        // frame.
        int32_t m, e;
        const math::Axes* axesM;
        const math::Axes* axesE;
        math::_float4 keptM, keptE, twistE, preparedM, preparedE;
        float previous;
        // False once the end's twist starts out within the tolerance; such a fix keeps its local
        // rotations as they are.
        bool going;
    };

    math::detail::Quat4 Conj4(const math::detail::Quat4& q)
    {
        const math::_float4 minus = math::float4(-1.0F);
        return math::detail::Quat4{q.x * minus, q.y * minus, q.z * minus, q.w};
    }

    // The first member pointer picks the middle's or the end's axes record, the second picks PreQ
    // or PostQ within it.
    math::detail::Quat4 AxesQ4(const EndFix* f, const math::Axes* EndFix::*axes, math::float4_storage math::Axes::*q)
    {
        return math::detail::Columns((f[0].*axes)->*q, (f[1].*axes)->*q, (f[2].*axes)->*q, (f[3].*axes)->*q);
    }

    // IntoAxes, TwistOf and OutOfAxes one fix a lane.
    math::detail::Quat4 IntoAxes4(const EndFix* f, const math::Axes* EndFix::*axes, const math::detail::Quat4& q)
    {
        using namespace math::detail;
        return NormalizeNearUnit4(
            QuatMul4(QuatMul4(Conj4(AxesQ4(f, axes, &math::Axes::m_PreQ)), q), AxesQ4(f, axes, &math::Axes::m_PostQ)));
    }
    math::detail::Quat4 TwistOf4(const math::detail::Quat4& r)
    {
        const math::_float4 zero = math::float4(0.0F);
        return math::detail::NormalizeSafe4(math::detail::Quat4{r.x, zero, zero, r.w});
    }
    math::detail::Quat4 OutOfAxes4(const EndFix* f, const math::Axes* EndFix::*axes, const math::detail::Quat4& r)
    {
        using namespace math::detail;
        return NormalizeNearUnit4(
            QuatMul4(QuatMul4(AxesQ4(f, axes, &math::Axes::m_PreQ), r), Conj4(AxesQ4(f, axes, &math::Axes::m_PostQ))));
    }

    math::detail::Quat4 NodesQ4(const skeleton::SkeletonPose* pose, const EndFix* f, int32_t EndFix::*node)
    {
        return math::detail::Columns(pose->m_X[f[0].*node].q, pose->m_X[f[1].*node].q, pose->m_X[f[2].*node].q, pose->m_X[f[3].*node].q);
    }

    // Takes q by value because the transpose overwrites it; out[i] receives the quaternion of lane
    // i.
    void Store4(math::detail::Quat4 q, math::_float4* out)
    {
        math::detail::Transpose4(q.x, q.y, q.z, q.w);
        out[0] = q.x;
        out[1] = q.y;
        out[2] = q.z;
        out[3] = q.w;
    }

    // The chain frames and the first step's prepared rotations of four end
    // fixes whose end is the middle's child (and the middle has a parent),
    // one fix a lane, with the products and normalisations of FixEnds.
    void PrepareEnds4(const skeleton::Skeleton* sk, const skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, EndFix* f)
    {
        using namespace math::detail;
        const math::_float4 zero = math::float4(0.0F), one = math::float4(1.0F);
        for (int32_t i = 0; i < 4; i++)
            global->m_X[ParentOf(sk, f[i].m)].q = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
        // Both locals are read once up front. Nothing here writes to the local pose, since a fix
        // already within tolerance must leave it unchanged; the results wait in preparedM and
        // preparedE.
        const Quat4 lm = NodesQ4(local, f, &EndFix::m), le = NodesQ4(local, f, &EndFix::e);
        const Quat4 gm = NormalizeNearUnit4(QuatMul4(Quat4{zero, zero, zero, one}, lm));
        const Quat4 ge = NormalizeNearUnit4(QuatMul4(gm, le));
        math::_float4 q[4];
        Store4(gm, q);
        for (int32_t i = 0; i < 4; i++)
            global->m_X[f[i].m].q = q[i];
        Store4(ge, q);
        for (int32_t i = 0; i < 4; i++)
        {
            global->m_X[f[i].e].q = q[i];
            f[i].keptE = q[i];
            f[i].keptM = local->m_X[f[i].m].q;
            f[i].previous = 360.0F;
        }
        const Quat4 rE = IntoAxes4(f, &EndFix::axesE, le);
        const Quat4 twistE = TwistOf4(rE);
        const Quat4 rM = IntoAxes4(f, &EndFix::axesM, lm);
        const Quat4 twistM = TwistOf4(rM);
        math::_float4 out[4];
        Store4(twistE, out);
        for (int32_t i = 0; i < 4; i++)
            f[i].twistE = out[i];
        // Both twists turn about x, so their product adds the angles: 10 degrees on the middle and
        // 30 on the end become 40 on the middle. The swing stays on the left, as in SwingOf.
        Store4(OutOfAxes4(f, &EndFix::axesM, QuatMul4(QuatMul4(rM, Conj4(twistM)), QuatMul4(twistM, twistE))), out);
        for (int32_t i = 0; i < 4; i++)
            f[i].preparedM = out[i];
        // The end keeps its swing alone, its twist having gone to the middle.
        Store4(OutOfAxes4(f, &EndFix::axesE, QuatMul4(rE, Conj4(twistE))), out);
        for (int32_t i = 0; i < 4; i++)
            f[i].preparedE = out[i];
    }

    // The first step's alignment of the four middles and the chains'
    // restoring (the ends' kept rotations under the middles'), one fix a
    // lane, with the products and normalisations of Align and RestoreGlobal.
    void RealignEnds4(const skeleton::Skeleton* sk, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, EndFix* f)
    {
        using namespace math::detail;
        // Writes back all four fixes, so it may run only when none of them has dropped out.
        const int32_t nodes[4] = {f[0].m, f[1].m, f[2].m, f[3].m};
        math::_float4 targets[4], rotations[4];
        for (int32_t i = 0; i < 4; i++)
        {
            targets[i] = f[i].keptM;
            rotations[i] = local->m_X[f[i].m].q;
        }
        skeleton::SkeletonAligns(sk, targets, rotations, nodes, 4);
        for (int32_t i = 0; i < 4; i++)
            local->m_X[f[i].m].q = rotations[i];
        const math::_float4 zero = math::float4(0.0F), one = math::float4(1.0F);
        const Quat4 gm = NormalizeNearUnit4(QuatMul4(Quat4{zero, zero, zero, one}, NodesQ4(local, f, &EndFix::m)));
        const Quat4 kept = Columns(f[0].keptE, f[1].keptE, f[2].keptE, f[3].keptE);
        math::_float4 q[4], back[4];
        Store4(gm, q);
        // Each end is its middle's direct child, so its new local is conj(global middle) * kept
        // global end.
        Store4(NormalizeNearUnit4(QuatMul4(Conj4(gm), kept)), back);
        for (int32_t i = 0; i < 4; i++)
        {
            global->m_X[f[i].m].q = q[i];
            global->m_X[f[i].e].q = f[i].keptE;
            local->m_X[f[i].e].q = back[i];
        }
    }

    // The end fixes of fixes[0..count), which share no node: the first step
    // stage by stage across all of them (their chains overlap), the rest
    // fix by fix, with the bits of doing the fixes in turn.
    void FixEnds(const skeleton::Skeleton* sk, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, EndFix* fixes, int32_t count,
                 float tolerance, int32_t maxIterations)
    {
        // The lanes need exactly four fixes, each end directly under its middle and each middle
        // with a parent; a single exception sends the whole group down the one-by-one path.
        bool four = count == 4;
        for (int32_t i = 0; i < count && four; i++)
            four = ParentOf(sk, fixes[i].e) == fixes[i].m && ParentOf(sk, fixes[i].m) >= 0;
        if (four)
            PrepareEnds4(sk, local, global, fixes);
        for (int32_t i = 0; i < count && !four; i++)
        {
            EndFix& f = fixes[i];
            ChainFrame(sk, local, global, f.e, f.m);
            f.keptM = local->m_X[f.m].q;
            f.keptE = global->m_X[f.e].q;
            f.previous = 360.0F;
            // The first step moves the end's whole twist angle onto the middle's twist.
            const math::_float4 rE = IntoAxes(*f.axesE, local->m_X[f.e].q);
            f.twistE = TwistOf(rE);
            const math::_float4 rM = IntoAxes(*f.axesM, local->m_X[f.m].q);
            const math::_float4 twistM = TwistOf(rM);
            f.preparedM = OutOfAxes(*f.axesM, math::quatMul(SwingOf(rM, twistM), math::quatMul(twistM, f.twistE)));
            f.preparedE = OutOfAxes(*f.axesE, SwingOf(rE, f.twistE));
        }
        // With no steps allowed the local pose is unchanged, though the chain frames have already
        // been written to the global pose.
        if (maxIterations <= 0)
            return;
        for (int32_t i = 0; i < count; i++)
        {
            EndFix& f = fixes[i];
            const float measure = std::fabs(AngleDegrees(f.twistE[0], f.twistE[3]));
            // Here the prepared rotations are committed for the fixes that still need them. The
            // others keep their locals and take no part in the steps that follow.
            f.going = !(measure < tolerance);
            if (!f.going)
                continue;
            local->m_X[f.m].q = f.preparedM;
            local->m_X[f.e].q = f.preparedE;
            f.previous = measure;
        }
        // One fix within tolerance is enough to leave the lanes, for they would overwrite its
        // rotations too.
        if (four && fixes[0].going && fixes[1].going && fixes[2].going && fixes[3].going)
            RealignEnds4(sk, local, global, fixes);
        else
        {
            for (int32_t i = 0; i < count; i++)
                if (fixes[i].going)
                    Align(sk, local, fixes[i].m, fixes[i].keptM);
            for (int32_t i = 0; i < count; i++)
                if (fixes[i].going)
                    RestoreGlobal(sk, local, global, fixes[i].e, fixes[i].m, fixes[i].keptE);
        }

        for (int32_t i = 0; i < count; i++)
        {
            EndFix& f = fixes[i];
            // Counting starts at 1 because the step above was the first, so maxIterations = 1
            // skips this loop.
            for (int32_t step = 1; step < maxIterations && f.going; step++)
            {
                const math::_float4 r = IntoAxes(*f.axesE, local->m_X[f.e].q);
                const math::_float4 twist = TwistOf(r);
                const float measure = std::fabs(AngleDegrees(twist[0], twist[3]));
                // The first step shifts a twist directly while later ones apply a corrective turn,
                // so the second measure may exceed the first without ending the loop. From the
                // third step on, growth stops it, with the pose as the last step restored it.
                if (measure < tolerance || (step > 1 && measure > f.previous))
                    break;
                // The end loses its remaining twist, and the turn this causes in its global
                // rotation is then made up by the middle, in the frame where the middle's parent
                // is the identity.
                local->m_X[f.e].q = OutOfAxes(*f.axesE, SwingOf(r, twist));
                RefreshGlobalQ(sk, local, global, f.e);
                const math::_float4 turn = math::quatMul(f.keptE, math::quatConj(global->m_X[f.e].q));
                local->m_X[f.m].q = math::quatNormalizeNearUnit(math::quatMul(turn, local->m_X[f.m].q));
                Align(sk, local, f.m, f.keptM);
                RestoreGlobal(sk, local, global, f.e, f.m, f.keptE);
                f.previous = measure;
            }
        }
    }

    // On false the axes pointers are not set, so the record must not be used. On true they point
    // into the skeleton or at kNoAxes, and the skeleton has to outlive the fix.
    bool MakeEndFix(const Human* human, int32_t midBone, int32_t endBone, EndFix& f)
    {
        f.m = NodeOf(human, midBone);
        f.e = NodeOf(human, endBone);
        if (f.m < 0 || f.e < 0)
            return false;
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        f.axesM = &AxesOf(sk, f.m);
        f.axesE = &AxesOf(sk, f.e);
        return true;
    }
}

    // Moves the end joint's twist into the middle joint while the end keeps its global rotation.
    // If either bone is unmapped nothing is changed.
    void HumanFixEndDoF(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, int32_t midBone,
                        int32_t endBone, float tolerance, int32_t maxIterations)
    {
        EndFix f;
        if (MakeEndFix(human, midBone, endBone, f))
            FixEnds(human->m_Skeleton.Get(), local, global, &f, 1, tolerance, maxIterations);
    }

    // Gives the result of fixing the pairs in turn provided that the pairs within one block share
    // no node. Five pairs run as a block of four and a block of one.
    void HumanFixEndDoFs(const Human* human, skeleton::SkeletonPose* local, skeleton::SkeletonPose* global, const int32_t* midBones,
                         const int32_t* endBones, int32_t count, float tolerance, int32_t maxIterations)
    {
        const int32_t kBlock = 4;
        for (int32_t first = 0; first < count; first += kBlock)
        {
            EndFix fixes[kBlock];
            int32_t n = 0;
            // A slot is kept only when both bones are mapped; otherwise the next pair overwrites
            // it. One unmapped pair in a block thus leaves three fixes, which FixEnds handles one
            // by one.
            for (int32_t i = first; i < count && i < first + kBlock; i++)
                n += MakeEndFix(human, midBones[i], endBones[i], fixes[n]) ? 1 : 0;
            FixEnds(human->m_Skeleton.Get(), local, global, fixes, n, tolerance, maxIterations);
        }
    }

    // Turns the top joint so that the line from it to the end bone points at the end bone's
    // position in the target. Lengths are not changed, so the end reaches the target only if both
    // distances are equal. Both poses must be in the same global space.
    void Human2LimbAlign(const Human* human, const skeleton::SkeletonPose* target, skeleton::SkeletonPose* global,
                         skeleton::SkeletonPose* local, int32_t endBone, int32_t topBone)
    {
        const int32_t t = NodeOf(human, topBone), e = NodeOf(human, endBone);
        if (t < 0 || e < 0)
            return;
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        const math::_float4 top = global->m_X[t].t;
        const math::_float4 du = global->m_X[e].t - top;
        const math::_float4 dv = target->m_X[e].t - top;
        const math::_float3 u = math::float3(du[0], du[1], du[2]);
        const math::_float3 v = math::float3(dv[0], dv[1], dv[2]);
        const math::_float3 c = math::cross3(u, v);
        // Builds the shortest turn from u to v without trigonometry. For u = (1, 0, 0) and v = (0,
        // 2, 0) the cross product is (0, 0, 2) and w is 0 + sqrt(1 * 4) = 2, which normalises to
        // 90 degrees about z. Opposite or zero vectors make all four parts zero, hence the safe
        // normalisation.
        const math::_float4 arc =
            math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(u, v) + math::sqrt(math::dot3(u, u) * math::dot3(v, v))));
        global->m_X[t].q = math::quatNormalizeNearUnit(math::quatMul(arc, global->m_X[t].q));
        // Top's local is derived from its new global first, then the chain down to the end is
        // rebuilt from locals, so the positions below top follow the turn.
        skeleton::SkeletonPoseComputeLocal(sk, global, local, t, t);
        skeleton::SkeletonPoseComputeGlobal(sk, local, global, e, t);
    }

    void HumanFixEndPointsSkeletonPose(const Human* human, const skeleton::SkeletonPose* target, HumanPose*,
                                       skeleton::SkeletonPose* global, skeleton::SkeletonPose* local, skeleton::SkeletonPose*, int32_t bone)
    {
        const int32_t n = NodeOf(human, bone);
        if (n < 0)
            return;
        // Takes over the target's global rotation and leaves the translation alone. The parent's
        // global rotation must be current, because the local is derived from it. Globals of nodes
        // below the bone are not refreshed here.
        global->m_X[n].q = target->m_X[n].q;
        skeleton::SkeletonPoseComputeLocalQ(human->m_Skeleton.Get(), global, local, n, n);
    }

    void HumanAlignSkeletonPose(const Human* human, const skeleton::SkeletonPose* target, HumanPose* pose, skeleton::SkeletonPose* global,
                                skeleton::SkeletonPose* local, int32_t bone, int32_t topBone)
    {
        const int32_t n = NodeOf(human, bone), t = NodeOf(human, topBone);
        if (n < 0 || t < 0)
            return;
        const skeleton::Skeleton* sk = human->m_Skeleton.Get();
        // The bone's rotation goes through its muscle values and back, so local holds what those
        // values express before the alignment. The pose keeps the values from before the alignment
        // below.
        Skeleton2HumanPose(human, local, pose, bone);
        Human2SkeletonPose(human, pose, local, bone);
        // The chain is rebuilt from top down to the bone because the round trip changed a local
        // rotation. After the bone is aligned to the target's global rotation, the same chain is
        // turned back into locals.
        skeleton::SkeletonPoseComputeGlobalQ(sk, local, global, n, t);
        skeleton::SkeletonAlign(sk, target, global, n);
        skeleton::SkeletonPoseComputeLocalQ(sk, global, local, n, t);
    }
}
}
