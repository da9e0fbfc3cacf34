// Skeleton fixes on the T-pose humanoid: twist shares, the twist solve,
// the elbow's sideways swing taken out, a hand's twist moved into the
// forearm (over several steps and in one), and limb aiming.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanFixes.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"

namespace anivora
{
namespace human
{
namespace
{
    // A T-pose humanoid with its own local and work pose, built afresh for each case so that one
    // fix's result never feeds the next. The test helpers below change only the local pose, so
    // after a bend the work pose still holds the T-pose values until a fix or an explicit
    // recompute rewrites it.
    struct Poses
    {
        test::CountingAllocator allocator;
        test::Humanoid h;
        skeleton::SkeletonPose* local = nullptr;
        skeleton::SkeletonPose* global = nullptr;
        Poses()
        {
            h = test::MakeHumanoid(allocator);
            local = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            global = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            skeleton::SkeletonPoseCopy(h.localPose, local);
            skeleton::SkeletonPoseComputeGlobal(h.skeleton, local, global);
        }
        ~Poses()
        {
            // The poses go back to the allocator before the humanoid they were made for. A test
            // that creates further poses from p.allocator has to destroy them while p is still
            // alive.
            skeleton::DestroySkeletonPose(local, allocator);
            skeleton::DestroySkeletonPose(global, allocator);
            h.Destroy();
        }
        // Gives a negative index for a bone the character lacks. The helpers below index with it
        // unchecked, so they may only be asked about bones that are present and, where they use
        // AxesOf, that have axes.
        int32_t Node(int32_t bone) const { return h.human->m_HumanBoneIndex[bone]; }
        const math::Axes& AxesOf(int32_t bone) const { return h.skeleton->m_AxesArray[h.skeleton->m_Node[Node(bone)].m_AxesId]; }
        // The bone's local rotation in its axes frame.
        math::_float4 InAxes(int32_t bone) const
        {
            // Undoes SetInAxes: that one stores pre * r * conj(post), so conj(pre) * q * post
            // gives r back as long as both axes quaternions are of unit length.
            const math::Axes& a = AxesOf(bone);
            return math::quatNormalizeSafe(math::quatMul(math::quatMul(math::quatConj(a.m_PreQ), local->m_X[Node(bone)].q), a.m_PostQ));
        }
        // Twist is the turn about x in the axes frame, got as twice the angle whose tangent is x /
        // w. A 30 degree twist has x = 0.259 and w = 0.966; the ratio 0.268 gives 15, doubled 30.
        // Taking the ratio makes q and -q read the same, and a swing about y or z applied after
        // the twist scales x and w alike, so it does not disturb the reading.
        float TwistDegrees(int32_t bone) const
        {
            const math::_float4 r = InAxes(bone);
            return float(2.0 * std::atan(double(r[0]) / double(r[3])) * 57.29577951308232);
        }
        // Replaces the bone's whole local rotation, twist included, with r taken in its axes
        // frame. The work pose is left as it was.
        void SetInAxes(int32_t bone, math::_float4 r)
        {
            const math::Axes& a = AxesOf(bone);
            local->m_X[Node(bone)].q = math::quatNormalizeSafe(math::quatMul(math::quatMul(a.m_PreQ, r), math::quatConj(a.m_PostQ)));
        }
        // Rotation of bone relative to top's parent, from the local pose.
        math::_float4 InChain(int32_t bone, int32_t top) const
        {
            math::_float4 q = local->m_X[Node(bone)].q;
            for (int32_t n = h.skeleton->m_Node[Node(bone)].m_ParentId; n >= 0 && n != h.skeleton->m_Node[Node(top)].m_ParentId;
                 n = h.skeleton->m_Node[n].m_ParentId)
                q = math::quatMul(local->m_X[n].q, q);
            return math::quatNormalizeSafe(q);
        }
    };

    // A quaternion holds the half angle: 60 degrees about z gives (0, 0, 0.5, 0.866). The axis
    // must have unit length, since nothing is normalized here.
    math::_float4 FixTurn(double degrees, double x, double y, double z)
    {
        const double h = 0.5 * degrees * 3.14159265358979323846 / 180.0, s = std::sin(h);
        return math::float4(float(x * s), float(y * s), float(z * s), float(std::cos(h)));
    }

    // q and -q are the same rotation, hence the absolute value. The dot product is the cosine of
    // half the angle between the two, so the tolerance is far from an angle: 1e-4 lets through
    // about 1.6 degrees, 1e-5 about 0.5 and 1e-6 about 0.16.
    void ExpectSameFixRotation(math::_float4 e, math::_float4 a, float tolerance = 1e-4F)
    {
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(e, a)), tolerance);
    }
}

TEST(AnivoraHumanoidFixes, TwistShares)
{
    for (float share : {1.0F, 0.0F, 0.5F})
    {
        SCOPED_TRACE(share);
        Poses p;
        skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(0.6F, 0.2F, -0.4F), p.Node(kLeftLowerArm));
        skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(0.1F, 0.3F, 0.2F), p.Node(kLeftHand));
        const math::_float4 arm = p.local->m_X[p.Node(kLeftLowerArm)].q;
        const math::_float4 hand = p.local->m_X[p.Node(kLeftHand)].q;
        // Taken before the fix: however the twist is split between the two bones, the hand's
        // rotation relative to the forearm's parent has to come out the same.
        const math::_float4 handInChain = p.InChain(kLeftHand, kLeftLowerArm);
        const float twist = skeleton::SkeletonGetDoF(p.h.skeleton, p.local, p.Node(kLeftLowerArm))[0];
        HumanFixTwist(p.h.human, p.local, p.global, kLeftLowerArm, kLeftHand, math::float1(share));
        ExpectSameFixRotation(handInChain, p.InChain(kLeftHand, kLeftLowerArm), 1e-5F);
        const float after = skeleton::SkeletonGetDoF(p.h.skeleton, p.local, p.Node(kLeftLowerArm))[0];
        // With a share of 0.5, a forearm twist of 0.6 should read 0.3 afterwards; with 0 it should
        // be gone from the forearm altogether.
        EXPECT_NEAR(share * twist, after, 2e-3F);
        if (share == 1.0F)
        {
            ExpectSameFixRotation(arm, p.local->m_X[p.Node(kLeftLowerArm)].q, 1e-6F);
            ExpectSameFixRotation(hand, p.local->m_X[p.Node(kLeftHand)].q, 1e-6F);
        }
    }

    // Shares of 1 everywhere: the solve changes nothing.
    Poses p;
    p.h.human->m_ArmTwist = p.h.human->m_ForeArmTwist = p.h.human->m_LegTwist = p.h.human->m_UpperLegTwist = 1.0F;
    for (int32_t bone : {kLeftLowerArm, kRightUpperArm, kLeftLowerLeg, kRightUpperLeg, kRightHand, kLeftFoot})
        skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(0.5F, -0.2F, 0.3F), p.Node(bone));
    // The solve writes into the pose it is given, so the comparison needs a copy made beforehand.
    skeleton::SkeletonPose* before = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
    skeleton::SkeletonPoseCopy(p.local, before);
    TwistSolve(p.h.human, p.local, p.global);
    for (uint32_t i = 0; i < p.local->m_Count; i++)
        ExpectSameFixRotation(before->m_X[i].q, p.local->m_X[i].q, 1e-6F);
    skeleton::DestroySkeletonPose(before, p.allocator);
}

// The solve works the four limbs side by side; done one fix after another
// in limb order (each limb's lower segment first) the bits must be the
// same, in the local pose and in the work pose, over random bends, twists
// and shares; and a human whose limbs share nodes (there the order matters)
// still gets the one-after-another result.
TEST(AnivoraHumanoidFixes, TwistSolveSideBySideGivesTheBitsOfTheFixesInTurn)
{
    // Lower segments come first so that twist the upper arm hands down stays in the forearm. In
    // the other order the forearm's own fix would pass part of it on to the hand.
    static const int32_t kOrder[8][2] = {
        {kLeftLowerArm, kLeftHand},   {kLeftUpperArm, kLeftLowerArm},   {kRightLowerArm, kRightHand}, {kRightUpperArm, kRightLowerArm},
        {kLeftLowerLeg, kLeftFoot},   {kLeftUpperLeg, kLeftLowerLeg},   {kRightLowerLeg, kRightFoot}, {kRightUpperLeg, kRightLowerLeg},
    };
    std::mt19937 random(121);
    // Both ranges overshoot on purpose of coverage: shares below 0 and above 1 are drawn too, and
    // the two code paths must still agree on them bit for bit.
    std::uniform_real_distribution<float> muscle(-1.2F, 1.2F), share(-0.2F, 1.2F);
    for (bool shared : {false, true})
        for (int trial = 0; trial < 200; trial++)
        {
            SCOPED_TRACE(testing::Message() << "shared " << shared << " trial " << trial);
            Poses p;
            Human* h = p.h.human;
            // Two limbs now write the same nodes: the left upper arm's twist is split once with
            // the upper arm share and again with the forearm share, so working the limbs side by
            // side would give another result than working them in turn.
            if (shared)
            {
                // The right forearm's fix lands on the left arm's pair.
                h->m_HumanBoneIndex[kRightLowerArm] = p.Node(kLeftUpperArm);
                h->m_HumanBoneIndex[kRightHand] = p.Node(kLeftLowerArm);
            }
            h->m_ArmTwist = share(random);
            h->m_ForeArmTwist = share(random);
            h->m_LegTwist = share(random);
            h->m_UpperLegTwist = share(random);
            for (int32_t bone : {kHips, kSpine, kChest, kLeftShoulder, kRightShoulder, kLeftUpperArm, kLeftLowerArm, kLeftHand, kRightUpperArm,
                                 kRightLowerArm, kRightHand, kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot})
            {
                const int32_t n = p.Node(bone);
                // Bones without a node or without axes have no muscle values to set. The index is
                // tested first because it is then used to look up the node.
                if (n >= 0 && p.h.skeleton->m_Node[n].m_AxesId >= 0)
                    skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(muscle(random), muscle(random), muscle(random)), n);
            }
            skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
            skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
            // Both poses are copied before any fix runs. The work poses are compared byte for byte
            // at the end, so they too must start out identical, including nodes no fix touches.
            skeleton::SkeletonPoseCopy(p.local, local);
            skeleton::SkeletonPoseCopy(p.global, global);
            // Entry k belongs to row k of kOrder. Mind the names: m_ArmTwist is the upper arm's
            // share, while m_LegTwist is the lower leg's.
            const float shares[8] = {h->m_ForeArmTwist, h->m_ArmTwist, h->m_ForeArmTwist, h->m_ArmTwist,
                                     h->m_LegTwist,     h->m_UpperLegTwist, h->m_LegTwist, h->m_UpperLegTwist};
            for (int k = 0; k < 8; k++)
                HumanFixTwist(h, local, global, kOrder[k][0], kOrder[k][1], math::float1(shares[k]));
            TwistSolve(h, p.local, p.global);
            const size_t bytes = sizeof(math::trsX) * p.local->m_Count;
            // Comparing bytes is stricter than comparing floats: 0 and -0 count as different, so
            // even a reordered sum that rounds alike but flips a zero's sign is caught.
            ASSERT_EQ(0, std::memcmp(local->m_X.Get(), p.local->m_X.Get(), bytes));
            ASSERT_EQ(0, std::memcmp(global->m_X.Get(), p.global->m_X.Get(), bytes));
            skeleton::DestroySkeletonPose(local, p.allocator);
            skeleton::DestroySkeletonPose(global, p.allocator);
        }
}

// Four limbs' end fixes side by side against one after another, in the
// local and the work pose: random bends and hand and foot turns,
// tolerances that stop some fixes before their first step, and one to five
// steps (and none).
TEST(AnivoraHumanoidFixes, EndFixesSideBySideGiveTheBitsOfTheFixesInTurn)
{
    const int32_t mids[kGoalCount] = {kLeftLowerLeg, kRightLowerLeg, kLeftLowerArm, kRightLowerArm};
    const int32_t ends[kGoalCount] = {kLeftFoot, kRightFoot, kLeftHand, kRightHand};
    std::mt19937 random(1220);
    std::uniform_real_distribution<float> muscle(-1.2F, 1.2F);
    for (int trial = 0; trial < 300; trial++)
    {
        SCOPED_TRACE(trial);
        Poses p;
        for (int32_t bone : {kLeftUpperLeg, kLeftLowerLeg, kLeftFoot, kRightUpperLeg, kRightLowerLeg, kRightFoot, kLeftUpperArm, kLeftLowerArm,
                             kLeftHand, kRightUpperArm, kRightLowerArm, kRightHand})
            skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(muscle(random), muscle(random), muscle(random)), p.Node(bone));
        // Hands and feet have no twist of their own to set: a random turn
        // in their axes frames gives them one.
        for (int32_t k = 0; k < kGoalCount; k++)
            p.SetInAxes(ends[k], math::quatNormalizeSafe(math::float4(muscle(random), muscle(random), muscle(random), 1.0F)));
        skeleton::SkeletonPose* local = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
        skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
        skeleton::SkeletonPoseCopy(p.local, local);
        skeleton::SkeletonPoseCopy(p.global, global);
        const float tolerance = trial % 3 == 0 ? 20.0F : 0.05F;
        // Step counts run from 0 to 6. As 3 and 7 share no factor, any 21 trials in a row pair
        // every step count with both the wide and the narrow tolerance.
        const int32_t steps = trial % 7;
        for (int32_t k = 0; k < kGoalCount; k++)
            HumanFixEndDoF(p.h.human, local, global, mids[k], ends[k], tolerance, steps);
        HumanFixEndDoFs(p.h.human, p.local, p.global, mids, ends, kGoalCount, tolerance, steps);
        const size_t bytes = sizeof(math::trsX) * p.local->m_Count;
        ASSERT_EQ(0, std::memcmp(local->m_X.Get(), p.local->m_X.Get(), bytes));
        ASSERT_EQ(0, std::memcmp(global->m_X.Get(), p.global->m_X.Get(), bytes));
        skeleton::DestroySkeletonPose(local, p.allocator);
        skeleton::DestroySkeletonPose(global, p.allocator);
    }
}

TEST(AnivoraHumanoidFixes, ElbowSidewaysSwing)
{
    {
        // Bent about z only: nothing to take out.
        Poses p;
        p.SetInAxes(kLeftLowerArm, FixTurn(60, 0, 0, 1));
        const math::_float4 top = p.local->m_X[p.Node(kLeftUpperArm)].q;
        const math::_float4 mid = p.local->m_X[p.Node(kLeftLowerArm)].q;
        HumanFixMidDoF(p.h.human, p.local, p.global, kLeftUpperArm, kLeftLowerArm, 0.1F, 10);
        // Compared exactly rather than within a tolerance: a limb with no sideways swing must not
        // drift, not even by a rounding in w.
        EXPECT_EQ(top[3], p.local->m_X[p.Node(kLeftUpperArm)].q[3]);
        EXPECT_EQ(mid[3], p.local->m_X[p.Node(kLeftLowerArm)].q[3]);
    }
    // Bent and swung sideways: the forearm keeps its rotation in the limb's
    // frame, the sideways swing goes (or the steps run out).
    for (int32_t steps : {10, 1})
    {
        SCOPED_TRACE(steps);
        Poses p;
        // The bend about z is applied first and the 20 degree turn about y on top of it, which
        // leaves the forearm with some twist as well as a sideways swing.
        p.SetInAxes(kLeftLowerArm, math::quatMul(FixTurn(20, 0, 1, 0), FixTurn(60, 0, 0, 1)));
        const math::_float4 forearm = p.InChain(kLeftLowerArm, kLeftUpperArm);
        HumanFixMidDoF(p.h.human, p.local, p.global, kLeftUpperArm, kLeftLowerArm, 0.1F, steps);
        ExpectSameFixRotation(forearm, p.InChain(kLeftLowerArm, kLeftUpperArm), 1e-5F);
        const math::_float4 r = p.InAxes(kLeftLowerArm);
        // Splits r into swing * twist: keeping only x and w gives the twist, and multiplying by
        // its inverse on the right leaves a swing with no x part. The sideways angle is then read
        // from y and w. The pose set above reads about 13 degrees before the fix, not 20, because
        // part of the turn counts as twist.
        const math::_float4 twist = math::quatNormalizeSafe(math::float4(r[0], 0, 0, r[3]));
        const math::_float4 swing = math::quatMul(r, math::quatConj(twist));
        const float sideways = std::fabs(float(2.0 * std::atan(double(swing[1]) / double(swing[3])) * 57.29577951308232));
        if (steps == 10)
            EXPECT_LT(sideways, 0.11F);
        else
            EXPECT_LT(sideways, 20.0F);
    }
}

TEST(AnivoraHumanoidFixes, HandTwistMovesIntoTheForearm)
{
    // Both step counts face the same bounds, so a single step already has to move the twist to
    // within half a degree.
    for (int32_t steps : {5, 1})
    {
        SCOPED_TRACE(steps);
        Poses p;
        // The twist is applied first and the 15 degree swing after it, so the hand reads exactly
        // 30 degrees of twist, as the assertion below confirms before the fix runs.
        p.SetInAxes(kLeftHand, math::quatMul(FixTurn(15, 0, 0, 1), FixTurn(30, 1, 0, 0)));
        const float forearm = p.TwistDegrees(kLeftLowerArm);
        const math::_float4 hand = p.InChain(kLeftHand, kLeftLowerArm);
        ASSERT_NEAR(30.0F, p.TwistDegrees(kLeftHand), 1e-3F);
        HumanFixEndDoF(p.h.human, p.local, p.global, kLeftLowerArm, kLeftHand, 0.05F, steps);
        EXPECT_NEAR(forearm + 30.0F, p.TwistDegrees(kLeftLowerArm), 0.5F);
        EXPECT_NEAR(0.0F, p.TwistDegrees(kLeftHand), 0.5F);
        ExpectSameFixRotation(hand, p.InChain(kLeftHand, kLeftLowerArm), 1e-5F);
    }
}

TEST(AnivoraHumanoidFixes, LimbAimAndEndPoints)
{
    Poses p;
    skeleton::SkeletonSetDoF(p.h.skeleton, p.local, math::float3(0.0F, 0.2F, 0.9F), p.Node(kLeftLowerArm));
    // The work pose has to be brought up to date here, unlike in the tests above, because the
    // target is copied from it and the limb's positions are read from it.
    skeleton::SkeletonPoseComputeGlobal(p.h.skeleton, p.local, p.global);
    skeleton::SkeletonPose* target = skeleton::CreateSkeletonPose<math::trsX>(p.h.skeleton, p.allocator);
    skeleton::SkeletonPoseCopy(p.global, target);
    // The target's hand on the limb line: nothing turns.
    const int32_t top = p.Node(kLeftUpperArm), end = p.Node(kLeftHand);
    // The target sits at 70% of the distance from shoulder to hand: the direction is the same and
    // only the length differs, which aiming must ignore.
    target->m_X[end].t = p.global->m_X[top].t + (p.global->m_X[end].t - p.global->m_X[top].t) * math::float4(0.7F);
    const math::_float4 before = p.local->m_X[top].q;
    Human2LimbAlign(p.h.human, target, p.global, p.local, kLeftHand, kLeftUpperArm);
    ExpectSameFixRotation(before, p.local->m_X[top].q, 1e-6F);
    // Off the line: the limb now points at it, lengths and bend kept.
    target->m_X[end].t = p.global->m_X[top].t + math::float4(0.1F, -0.3F, 0.2F, 0.0F);
    // Saved before the second call, which overwrites the hand's position in the work pose.
    const math::_float4 reach = p.global->m_X[end].t - p.global->m_X[top].t;
    Human2LimbAlign(p.h.human, target, p.global, p.local, kLeftHand, kLeftUpperArm);
    const math::_float4 u = p.global->m_X[end].t - p.global->m_X[top].t;
    const math::_float4 v = target->m_X[end].t - p.global->m_X[top].t;
    const math::_float3 c = math::cross3(u, v);
    // A zero cross product only says the two lines are parallel, which also holds for an arm
    // pointing directly away from the target; the positive dot product rules that out.
    EXPECT_NEAR(0.0F, std::sqrt(math::dot3(c, c)), 1e-4F);
    EXPECT_GT(math::dot3(u, v), 0.0F);
    EXPECT_NEAR(std::sqrt(math::dot3(reach, reach)), std::sqrt(math::dot3(u, u)), 1e-5F);

    // One bone takes the target's rotation.
    target->m_X[p.Node(kRightHand)].q = FixTurn(33, 0, 1, 0);
    // The two null arguments are the pose and the spare pose, which the call does not use.
    HumanFixEndPointsSkeletonPose(p.h.human, target, nullptr, p.global, p.local, nullptr, kRightHand);
    ExpectSameFixRotation(FixTurn(33, 0, 1, 0), p.global->m_X[p.Node(kRightHand)].q, 1e-6F);
    skeleton::DestroySkeletonPose(target, p.allocator);
}
}
}
