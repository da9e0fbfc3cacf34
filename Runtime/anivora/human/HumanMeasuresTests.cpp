// Body measures on the T-pose humanoid: segment centres with and without
// the optional bones, the mass centre moved by one hand, the moment of
// inertia against a sum in double, the orientation of a turned body, foot
// heights, goal offsets, hint positions, the collider table and the
// collider transforms both ways.
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

namespace anivora
{
namespace human
{
namespace
{
    // Reads a joint the way the measures do, with an unchecked index, so the bone must be mapped.
    math::_float4 At(const test::Humanoid& h, int32_t bone) { return h.globalPose->m_X[h.human->m_HumanBoneIndex[bone]].t; }

    // The fourth lane is left out because it carries no position or size; collider scales, for
    // one, keep whatever it held.
    void ExpectNear3(math::_float4 e, math::_float4 a, float tolerance = 1e-5F)
    {
        for (int lane = 0; lane < 3; lane++)
            EXPECT_NEAR(e[lane], a[lane], tolerance) << lane;
    }

    // The axis must have length one for the result to be a unit quaternion. 30 degrees about y
    // gives about (0, 0.259, 0, 0.966). The work is done in double so that rounding to float
    // happens once.
    math::_float4 Q(double degrees, double x, double y, double z)
    {
        const double h = 0.5 * degrees * 3.14159265358979323846 / 180.0, s = std::sin(h);
        return math::float4(float(x * s), float(y * s), float(z * s), float(std::cos(h)));
    }
}

// Builds a new body for each option set, since the absent bones decide which branch of the spine
// and chest cases runs.
TEST(AnivoraHumanoidMeasures, SegmentCentresFollowTheOptionalBones)
{
    test::CountingAllocator allocator;
    struct Case
    {
        bool chest, neck, shoulders;
        // Expected heights of the two segment centres; chestY is not read in the row without a
        // chest.
        float spineY, chestY;
    };
    // Spine 1.1, Chest 1.3, Neck 1.5, shoulders and upper arms at 1.45.
    const Case cases[] = {
        {true, true, true, 1.2F, 1.425F},          // midpoint; mean of chest, neck and shoulders
        {true, false, true, 1.2F, 1.4F},           // no neck: chest and upper arms
        {true, true, false, 1.2F, 1.4F},           // no shoulders: the same
        {false, true, true, 0.11F + 1.305F, 0.0F}, // no chest: 0.1 spine + 0.45 of each upper arm
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.chest << c.neck << c.shoulders);
        test::HumanoidOptions o;
        o.chest = c.chest;
        o.neck = c.neck;
        o.shoulders = c.shoulders;
        test::Humanoid h = test::MakeHumanoid(allocator, o);
        EXPECT_NEAR(c.spineY, HumanComputeBoneMassCenter(h.human, h.globalPose, kSpine)[1], 1e-5F);
        // Without a chest its bone index is negative, so its centre may not be asked for.
        if (c.chest)
        {
            EXPECT_NEAR(c.chestY, HumanComputeBoneMassCenter(h.human, h.globalPose, kChest)[1], 1e-5F);
        }
        // Limbs do not depend on the optional trunk bones: the shin stays a midpoint, and the
        // hand, which has no segment end, stays at its own joint.
        ExpectNear3((At(h, kLeftLowerLeg) + At(h, kLeftFoot)) * math::float4(0.5F), HumanComputeBoneMassCenter(h.human, h.globalPose, kLeftLowerLeg));
        ExpectNear3(At(h, kLeftHand), HumanComputeBoneMassCenter(h.human, h.globalPose, kLeftHand));
        h.Destroy();
    }
    // The count has to be back at zero once the body is destroyed, so a leaked allocation fails
    // the test.
    EXPECT_EQ(0, allocator.live);
}

// Relies on the default body having its bones all mapped: the inertia loop asks for each bone
// without a test, and the total takes in each mass.
TEST(AnivoraHumanoidMeasures, MassCentreAndInertia)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    const Human* human = h.human;
    double total = 0.0;
    for (float m : human->m_HumanBoneMass)
        total += m;
    const math::_float4 before = HumanComputeMassCenter(human, h.globalPose);
    // Compared exactly, because this lane is set to a constant and not computed.
    EXPECT_EQ(0.0F, before[3]);
    // Symmetric body: centred on x = 0.
    EXPECT_NEAR(0.0F, before[0], 1e-5F);

    // Inertia against a sum in double over the same segment centres.
    double inertia = 0.0;
    for (int32_t b = 0; b < kLastBone; b++)
    {
        const math::_float4 c = HumanComputeBoneMassCenter(human, h.globalPose, b);
        double d2 = 0.0;
        for (int lane = 0; lane < 3; lane++)
            d2 += (double(c[lane]) - before[lane]) * (double(c[lane]) - before[lane]);
        inertia += human->m_HumanBoneMass[b] * d2;
    }
    // The tolerance is relative to the value, as the code adds up in float and the expectation in
    // double.
    EXPECT_NEAR(inertia, HumanComputeMomentumOfInertia(human, h.globalPose), 1e-5 * inertia);

    // The hand carries its own mass and half of the forearm's segment.
    const math::_float4 d = math::float4(0.1F, 0.2F, -0.05F, 0.0F);
    skeleton::SkeletonPose* pose = h.globalPose;
    const int32_t hand = human->m_HumanBoneIndex[kLeftHand];
    // Changes the fixture's own pose, so the centre and the inertia of the unmoved body have to be
    // taken before this line.
    pose->m_X[hand].t = pose->m_X[hand].t + d;
    // The centre is linear in the joint positions, so it moves by d times the share of mass that
    // follows the hand. With masses of 1 for the hand and 2 for the forearm in a total of 80, that
    // would be 2 / 80 = 0.025.
    const float share = float((human->m_HumanBoneMass[kLeftHand] + 0.5 * human->m_HumanBoneMass[kLeftLowerArm]) / total);
    ExpectNear3(before + d * math::float4(share), HumanComputeMassCenter(human, pose), 2e-6F);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidMeasures, OrientationOfATurnedBody)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    // The measured orientation is relative to m_RootX, so the turns below can be compared directly
    // only while that rotation is the identity, up to sign.
    ASSERT_NEAR(1.0F, std::fabs(math::_float4(h.human->m_RootX.q)[3]), 1e-6F);
    math::_float4 q = HumanComputeOrientation(h.human, h.globalPose);
    EXPECT_NEAR(1.0F, q[3], 1e-6F);
    // Each case of the matrix conversion: small turns, and half turns about each axis.
    const math::_float4 turns[] = {Q(30, 0, 1, 0), Q(-70, 1, 0, 0), Q(170, 0, 0, 1), Q(178, 1, 0, 0), Q(179, 0, 1, 0),
                                   Q(120, 0.577350, 0.577350, 0.577350)};
    skeleton::SkeletonPose* pose = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
    // The first two turns take the w branch of the conversion, 170 degrees about z the z branch,
    // 178 about x the x branch and 179 about y the y branch. The last turn has four components of
    // 0.5 and a matrix diagonal near zero, so rounding picks its branch, and whichever it picks
    // has to give the same rotation.
    for (const math::_float4& turn : turns)
    {
        for (uint32_t i = 0; i < pose->m_Count; i++)
        {
            pose->m_X[i] = h.globalPose->m_X[i];
            // Turns the joints about the origin and leaves the node rotations as copied, which is
            // enough because the orientation is measured from translations.
            pose->m_X[i].t = math::quatMulVec(turn, h.globalPose->m_X[i].t);
        }
        q = HumanComputeOrientation(h.human, pose);
        // q and -q are the same rotation, so the size of the dot product is what has to be one.
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(turn, q)), 1e-5F);
        // The case's own component comes out positive: the largest in magnitude.
        int largest = 0;
        for (int k = 1; k < 4; k++)
            if (std::fabs(q[k]) > std::fabs(q[largest]))
                largest = k;
        EXPECT_GT(q[largest], 0.0F);
        const math::trsX root = HumanComputeRootXform(h.human, pose);
        ExpectNear3(HumanComputeMassCenter(h.human, pose), root.t);
        // The root's scale comes from the identity and is not computed, hence the exact
        // comparison.
        EXPECT_EQ(1.0F, root.s[1]);
    }
    // This pose was made with the same allocator as the body, so it too must be freed before the
    // live count is checked.
    skeleton::DestroySkeletonPose(pose, allocator);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidMeasures, FeetGoalsAndHints)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    // The ankles stand 0.08 above the ground.
    EXPECT_NEAR(0.08F, HumanGetFootHeight(h.human, true), 1e-6F);
    EXPECT_NEAR(0.08F, HumanGetFootBottom(h.human, false)[0], 1e-6F);
    EXPECT_EQ(0.0F, HumanGetFootBottom(h.human, false)[1]);

    struct Offset
    {
        Goal goal;
        float x, y, z, w;
    };
    // Exact comparison works here because the function hands back constants without arithmetic.
    for (const Offset& o : {Offset{kLeftFootGoal, 0.5F, -0.5F, 0.5F, 0.5F}, Offset{kRightFootGoal, 0.5F, -0.5F, 0.5F, 0.5F},
                            Offset{kLeftHandGoal, 0.707107F, 0, 0.707107F, 0}, Offset{kRightHandGoal, 0, 0.707107F, 0, 0.707107F}})
    {
        const math::_float4 q = HumanGetGoalOrientationOffset(o.goal);
        EXPECT_EQ(o.x, q[0]);
        EXPECT_EQ(o.y, q[1]);
        EXPECT_EQ(o.z, q[2]);
        EXPECT_EQ(o.w, q[3]);
    }

    // The tolerance is zero because the elbow's position is returned as it is.
    ExpectNear3(At(h, kLeftLowerArm), HumanGetHintPosition(h.human, h.globalPose, kLeftHandGoal), 0.0F);
    ExpectNear3(At(h, kRightLowerArm), HumanGetHintPosition(h.human, h.globalPose, kRightHandGoal), 0.0F);
    for (Goal foot : {kLeftFootGoal, kRightFootGoal})
    {
        const math::_float4 knee = At(h, foot == kLeftFootGoal ? kLeftLowerLeg : kRightLowerLeg);
        const math::_float4 d = HumanGetHintPosition(h.human, h.globalPose, foot) - knee;
        // Checks the length of the step alone; its direction is left to the next check.
        EXPECT_NEAR(0.25F * h.human->m_Scale, std::sqrt(math::dot3(d, d)), 1e-4F);
        // In front of or behind the knee, not above or beside it.
        EXPECT_NEAR(0.0F, d[1], 0.05F * h.human->m_Scale);
    }
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidMeasures, CollidersAndTheirTransforms)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions o;
    // Leaving out the toes and the neck makes collider numbers differ from bone numbers, so the
    // numbering below is really put to the test.
    o.toes = false;
    o.neck = false;
    test::Humanoid h = test::MakeHumanoid(allocator, o);
    Human* human = h.human;
    HumanSetupCollider(human, h.globalPose);
    int32_t next = 0;
    for (int32_t b = 0; b < kLastBone; b++)
    {
        if (human->m_HumanBoneIndex[b] < 0)
        {
            EXPECT_EQ(-1, human->m_ColliderIndex[b]) << b;
        }
        else
        {
            // next moves on for mapped bones only, which demands numbers without gaps in rising
            // bone order.
            EXPECT_EQ(next++, human->m_ColliderIndex[b]) << b;
        }
    }
    EXPECT_EQ(-1, human->m_ColliderIndex[kLeftToes]);
    // The joint distances of the fixture, written out so that the sizes are not checked against
    // the code's own measuring.
    const float hip = 0.2F, shoulder = 0.36F;
    // Meant for bones that have a collider: the index is used unchecked and would be -1 for the
    // others.
    const auto collider = [&](int32_t bone) -> const math::Collider& { return human->m_ColliderArray[human->m_ColliderIndex[bone]]; };
    const auto length = [&](int32_t bone) { return GetAxes(human, bone).m_Length; };

    const float l = length(kLeftUpperLeg);
    const math::Collider& leg = collider(kLeftUpperLeg);
    ExpectNear3(math::float4(l, 0.175F * l, 0.175F * l, 0), leg.m_X.s);
    ExpectNear3(math::float4(l / 2, 0, 0, 0), leg.m_X.t);
    EXPECT_EQ(4, leg.m_Type);
    EXPECT_EQ(2, leg.m_XMotionType);
    EXPECT_EQ(2, leg.m_YMotionType);
    EXPECT_EQ(2, leg.m_ZMotionType);
    EXPECT_EQ(-70.0F, leg.m_MinLimitX);
    EXPECT_EQ(10.0F, leg.m_MaxLimitX);
    EXPECT_EQ(45.0F, leg.m_MaxLimitY);
    EXPECT_EQ(60.0F, leg.m_MaxLimitZ);
    const math::Collider& rightArm = collider(kRightLowerArm);
    const math::Collider& leftArm = collider(kLeftLowerArm);
    EXPECT_EQ(1, rightArm.m_YMotionType);
    EXPECT_EQ(0.0F, rightArm.m_MinLimitX);
    EXPECT_EQ(130.0F, rightArm.m_MaxLimitX);
    // The left elbow bends through negative angles about x and the right through positive ones, so
    // the two ranges mirror each other.
    EXPECT_EQ(-130.0F, leftArm.m_MinLimitX);
    EXPECT_EQ(0.0F, leftArm.m_MaxLimitX);
    EXPECT_EQ(20.0F, leftArm.m_MaxLimitZ);
    const math::Collider& head = collider(kHead);
    ExpectNear3(math::float4(0.6F * shoulder, 0.45F * shoulder, 0.4F * shoulder, 0), head.m_X.s);
    ExpectNear3(math::float4(length(kHead) / 2, 0.12F * shoulder, 0, 0), head.m_X.t);
    const math::Collider& hips = collider(kHips);
    ExpectNear3(math::float4(length(kHips), hip, 1.5F * hip, 0), hips.m_X.s);
    // The hips row has no shift, so this collider is centred on the joint and not half way along
    // the bone.
    ExpectNear3(math::float4(0, 0, 0, 0), hips.m_X.t);
    const math::Collider& foot = collider(kRightFoot);
    // A quarter of the collider's y size: 0.85 * 0.36 = 0.306, and 0.25 * 0.306 = 0.0765 below the
    // bone.
    EXPECT_NEAR(-0.25F * 0.85F * shoulder, foot.m_X.t[1], 1e-6F);
    const math::Collider& shoulderCollider = collider(kLeftShoulder);
    EXPECT_EQ(0, shoulderCollider.m_Type);
    // Setup writes no limits for a row whose motion types are zero, so this is the value the array
    // held before.
    EXPECT_EQ(0.0F, shoulderCollider.m_MaxLimitX);

    // Bone to collider and back, for every bone with a collider.
    math::trsX x = math::trsIdentity();
    x.t = math::float4(0.3F, 1.2F, -0.4F, 0.0F);
    x.q = Q(40, 0.0, 0.6, 0.8);
    // A scale other than one makes a dropped or doubled scale show up in the round trip.
    x.s = math::float4(1.5F);
    for (int32_t b = 0; b < kLastBone; b++)
    {
        SCOPED_TRACE(b);
        const math::trsX back = HumanSubColliderXform(human, HumanGetColliderXform(human, x, b), b);
        if (human->m_ColliderIndex[b] < 0)
        {
            // The input has a w of about 0.94 and an x of 0.3, so a function that passed it
            // through would fail these two checks.
            EXPECT_EQ(1.0F, HumanGetColliderXform(human, x, b).q[3]);
            EXPECT_EQ(0.0F, back.t[0]);
            continue;
        }
        ExpectNear3(x.t, back.t, 1e-5F);
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(x.q, back.q)), 1e-5F);
        ExpectNear3(x.s, back.s, 1e-5F);
    }
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}
}
}
