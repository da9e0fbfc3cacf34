// The human model: its bone, muscle, translation and goal tables, a new
// human's defaults, mass moving for missing bones, the axes set-up on the
// T-pose humanoid (axis node and length read back from the axes records),
// the axes accessors and the stored forms of the human records.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/human/Human.h"
#include "Runtime/anivora/human/HumanMeasures.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

namespace anivora
{
namespace human
{

namespace
{
    // Both positions come from the same pose, so the result is a real distance between bones only
    // when that pose is global. The callers pass the fixture's globalPose for this reason. dot3
    // leaves the fourth lane out of the sum.
    float Distance(const skeleton::SkeletonPose* pose, int32_t a, int32_t b)
    {
        const math::_float4 d = pose->m_X[a].t - pose->m_X[b].t;
        return std::sqrt(math::dot3(d, d));
    }
}

TEST(AnivoraHumanTables, RequiredBonesNamesAndMasses)
{
    // Indexed by human bone. The nine zeros, at 8, 9, 11, 12 and 19 to 23, are as many as the
    // bones the fixture's options can leave out: chest, neck, two shoulders, two toes, two eyes
    // and the jaw. RequiredBone has to report the other fifteen.
    const bool required[kLastBone] = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    float sum = 0.0F;
    for (uint32_t b = 0; b < kLastBone; b++)
    {
        EXPECT_EQ(required[b], RequiredBone(b)) << BoneName(b);
        sum += DefaultBoneMass(b);
    }
    // 24 is one past the last bone, so the lookup has to answer false for an index its table does
    // not hold.
    EXPECT_FALSE(RequiredBone(24));
    // The raw masses are not fractions. A new human holds them divided by this total, which is
    // where the 24 / 82.5 expected for its chest comes from.
    EXPECT_FLOAT_EQ(82.5F, sum);
    EXPECT_STREQ("Hips", BoneName(0));
    EXPECT_STREQ("Jaw", BoneName(23));
    EXPECT_STREQ("Spine Front-Back", MuscleName(0));
    EXPECT_STREQ("Left Foot Twist In-Out", MuscleName(24));
    EXPECT_STREQ("Right Hand In-Out", MuscleName(51));
}

TEST(AnivoraHumanTables, MusclesBonesAndTranslationsMapBothWays)
{
    struct Case { int bone, axis, muscle; };
    // Each row is bone, axis and expected muscle. -1 is the answer for the hips, for a bone or
    // axis out of range (24, -1, axis 3) and for a valid bone whose axis drives no muscle, such as
    // bone 15 on axis 1. Muscle numbers can run against the axes: bone 7 gives muscle 0 on axis 2
    // but muscle 2 on axis 0.
    const Case cases[] = {{0, 0, -1}, {0, 1, -1}, {0, 2, -1}, {24, 0, -1}, {1, 3, -1}, {-1, 0, -1}, {7, 2, 0}, {7, 0, 2},
                          {5, 1, 24}, {6, 1, 32}, {21, 1, 13}, {23, 1, 17}, {23, 2, 16}, {15, 1, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.muscle, MuscleFromBone(c.bone, c.axis)) << c.bone << "/" << c.axis;
    EXPECT_EQ(-1, BoneFromMuscle(52));
    EXPECT_EQ(-1, BoneFromMuscle(-1));
    // Goes from a muscle to its bone and back over that bone's three axes. Exactly one axis has to
    // name the muscle again: a count of 0 means the two directions disagree, and 2 or 3 that one
    // muscle sits on several axes.
    for (int m = 0; m < kMuscleCount; m++)
    {
        const int bone = BoneFromMuscle(m);
        int found = 0;
        for (int k = 0; k < 3; k++)
            found += MuscleFromBone(bone, k) == m ? 1 : 0;
        EXPECT_EQ(1, found) << MuscleName(uint32_t(m));
    }
    // Pairs of bone and parent bone, by translation index. Bones 9, 11 and 12 share the parent 8,
    // so a parent cannot be derived from the index. Below, 7 and -1 are the nearest indices out of
    // range and have to give -1.
    const int bones[kTDoFCount][2] = {{7, 0}, {8, 7}, {9, 8}, {1, 0}, {2, 0}, {11, 8}, {12, 8}};
    for (int t = 0; t < kTDoFCount; t++)
    {
        EXPECT_EQ(bones[t][0], BoneFromTDoF(t));
        EXPECT_EQ(bones[t][1], BoneParentFromTDoF(t));
    }
    EXPECT_EQ(-1, BoneFromTDoF(7));
    EXPECT_EQ(-1, BoneParentFromTDoF(-1));
    EXPECT_EQ(kRightHand, GoalBone(kRightHandGoal));
    EXPECT_EQ(kLeftLowerLeg, GoalChainBone(kLeftFootGoal, 1));
}

TEST(AnivoraHumanTables, AxesRowsAsGiven)
{
    // The preQ lanes are half-angle tangents, not components of a unit quaternion. A lone lane of
    // 0.09, for example, stands for a turn of 2 * atan(0.09), about 10.3 degrees. The limits in a
    // row are degrees, while the axes records hold radians.
    const math::SetupAxesInfo& arm = GetAxeInfo(kRightUpperArm);
    EXPECT_FLOAT_EQ(-0.268F, arm.preQ[1]);
    EXPECT_FLOAT_EQ(-0.364F, arm.preQ[2]);
    EXPECT_FLOAT_EQ(-100.0F, arm.min[1]);
    EXPECT_FLOAT_EQ(-1.0F, arm.sgn[0]);
    EXPECT_EQ(-2, GetAxeInfo(kLeftFoot).forceAxis);
    EXPECT_EQ(2, GetAxeInfo(kHead).forceAxis);
    EXPECT_EQ(3, GetAxeInfo(kJaw).forceAxis);
    EXPECT_FLOAT_EQ(0.09F, GetAxeInfo(kJaw).preQ[0]);
    // Type 1 is kAxesTwistFirst, for which DoFToQuat multiplies swing by twist and applies the
    // limits and signs. A row of type 3 would lead to the Euler route, which uses neither.
    for (uint32_t b = 0; b < kLastBone; b++)
        EXPECT_EQ(1, GetAxeInfo(b).type);
}

TEST(AnivoraHuman, ANewHumanHasItsDefaults)
{
    test::CountingAllocator allocator;
    // Two handles and three colliders are asked for without a skeleton or pose, so the values
    // checked below are the constructor's own and not the result of any set-up.
    Human* human = CreateHuman(nullptr, nullptr, 2, 3, allocator);
    ASSERT_NE(nullptr, human);
    float sum = 0.0F;
    for (int b = 0; b < kLastBone; b++)
    {
        sum += human->m_HumanBoneMass[b];
        EXPECT_EQ(-1, human->m_HumanBoneIndex[b]);
        EXPECT_EQ(-1, human->m_ColliderIndex[b]);
    }
    EXPECT_NEAR(1.0F, sum, 1e-6F);
    // The chest's raw mass of 24 becomes 24 / 82.5, about 0.291, since a new human's masses are
    // fractions of the whole and add up to 1.
    EXPECT_FLOAT_EQ(24.0F / 82.5F, human->m_HumanBoneMass[kChest]);
    EXPECT_EQ(1.0F, human->m_Scale);
    EXPECT_EQ(0.5F, human->m_ArmTwist);
    EXPECT_EQ(0.5F, human->m_LegTwist);
    EXPECT_EQ(0.05F, human->m_ArmStretch);
    EXPECT_EQ(0.0F, human->m_FeetSpacing);
    EXPECT_FALSE(human->m_HasLeftHand || human->m_HasRightHand || human->m_HasTDoF);
    EXPECT_TRUE(human->m_Skeleton.IsNull());
    ASSERT_EQ(2U, human->m_HandlesCount);
    // All bits set is -1 in an unsigned field: the handle has no parent bone yet. The last element
    // of each array is probed, so an array constructed only in part would show.
    EXPECT_EQ(0xFFFFFFFFU, human->m_Handles[1].m_ParentHumanIndex);
    EXPECT_EQ(0xFFFFFFFFU, human->m_Handles[1].m_ID);
    ASSERT_EQ(3U, human->m_ColliderCount);
    EXPECT_EQ(1, human->m_ColliderArray[2].m_Type);
    EXPECT_EQ(0, human->m_ColliderArray[2].m_ZMotionType);
    EXPECT_EQ(sizeof(Handle), size_t(reinterpret_cast<char*>(&human->m_Handles[1]) - reinterpret_cast<char*>(&human->m_Handles[0])));
    DestroyHuman(human, allocator);
    // Destroying null has to be accepted and must not disturb the allocator's count, which is read
    // right after.
    DestroyHuman(nullptr, allocator);
    EXPECT_EQ(0, allocator.live);

    // With both counts at zero the arrays stay null instead of pointing at empty blocks, so code
    // that walks them has to go by the counts.
    Human* bare = CreateHuman(nullptr, nullptr, 0, 0, allocator);
    EXPECT_TRUE(bare->m_Handles.IsNull() && bare->m_ColliderArray.IsNull());
    DestroyHuman(bare, allocator);
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHuman, MassOfMissingBonesMovesToItsNeighbours)
{
    // Adjusting the masses needs no skeleton here. The bone indices only have to differ from -1
    // for a bone to count as present, so each bone simply gets its own number.
    Human human;
    for (int b = 0; b < kLastBone; b++)
        human.m_HumanBoneIndex[b] = b;
    float m[kLastBone];
    std::copy(human.m_HumanBoneMass, human.m_HumanBoneMass + kLastBone, m);
    HumanAdjustMass(&human);  // nothing missing: nothing moves
    for (int b = 0; b < kLastBone; b++)
        EXPECT_EQ(m[b], human.m_HumanBoneMass[b]);

    // The first call moved nothing, so m still holds the starting masses for the second one. The
    // chest goes missing together with the neck and shoulders that would lean on it, which tests a
    // chain of missing bones and not just single gaps.
    for (int b : {kNeck, kLeftShoulder, kRightShoulder, kChest, kLeftToes})
        human.m_HumanBoneIndex[b] = -1;
    HumanAdjustMass(&human);
    // With the chest absent as well, the mass of the neck and shoulders may not stop there: all of
    // it has to arrive at the spine. Mass left on a missing bone would be lost to the mass centre.
    EXPECT_FLOAT_EQ(m[kSpine] + m[kChest] + m[kNeck] + m[kLeftShoulder] + m[kRightShoulder], human.m_HumanBoneMass[kSpine]);
    for (int b : {kNeck, kLeftShoulder, kRightShoulder, kChest, kLeftToes})
        EXPECT_EQ(0.0F, human.m_HumanBoneMass[b]);
    EXPECT_FLOAT_EQ(m[kLeftFoot] + m[kLeftToes], human.m_HumanBoneMass[kLeftFoot]);
    // Only the left toes are missing, so the right side has to keep its exact value. The sum below
    // then shows that mass was moved and neither lost nor counted twice.
    EXPECT_EQ(m[kRightToes], human.m_HumanBoneMass[kRightToes]);
    float sum = 0.0F;
    for (int b = 0; b < kLastBone; b++)
        sum += human.m_HumanBoneMass[b];
    EXPECT_NEAR(1.0F, sum, 1e-6F);
}

// Each bone's axes record: the length names the axis node and factor used
// (distance * factor^2 with a node, |factor| without one).
TEST(AnivoraHuman, SetupAxesTakesEachBonesAxisNodeAndLength)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    const Human* human = h.human;
    const auto node = [&](int bone) { return human->m_HumanBoneIndex[bone]; };
    // Indexing the axes array by node works because the fixture gives node i the axes record i.
    // For another skeleton the index has to come from the node's m_AxesId.
    const auto length = [&](int bone) { return h.skeleton->m_AxesArray[node(bone)].m_Length; };
    const auto d = [&](int a, int b) { return Distance(h.globalPose, node(a), node(b)); };
    struct Case { int bone, axisBone; float factor; };
    // The factor enters squared, so its sign does not show in the length. The left hand lies about
    // 0.2502 from the lower arm, and 0.2502 * 0.25 gives about 0.0626. The right toes lie about
    // 0.1342 from the foot, which gives about 0.0335.
    const Case cases[] = {
        {kHips, kSpine, 1}, {kLeftUpperLeg, kLeftLowerLeg, 1}, {kRightLowerLeg, kRightFoot, 1}, {kSpine, kChest, 1}, {kChest, kNeck, 1},
        {kNeck, kHead, 1}, {kHead, kNeck, -1}, {kLeftShoulder, kLeftUpperArm, 1}, {kRightUpperArm, kRightLowerArm, 1},
        {kLeftLowerArm, kLeftHand, 1}, {kLeftHand, kLeftLowerArm, -0.5F}, {kRightToes, kRightFoot, 0.5F},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(d(c.bone, c.axisBone) * c.factor * c.factor, length(c.bone), 1e-5F) << BoneName(uint32_t(c.bone));
    EXPECT_NEAR(0.08F, length(kLeftFoot), 1e-6F);  // the ankle's height
    for (int b : {kLeftEye, kRightEye, kJaw})
        EXPECT_NEAR(0.1F, length(b), 1e-6F) << BoneName(uint32_t(b));
    // The root: mass centre and identity orientation; its height is the scale.
    EXPECT_NEAR(human->m_RootX.t[1], human->m_Scale, 1e-7F);
    // The line above compares two fields with each other and would also pass if both were 0. This
    // bound ties them to a figure whose hips stand at height 1.
    EXPECT_GT(human->m_Scale, 0.9F);
    EXPECT_NEAR(1.0F, human->m_RootX.q[3], 1e-5F);
    // The reference pose is stored local.
    EXPECT_NEAR(0.1F, human->m_SkeletonPose->m_X[node(kSpine)].t[1], 1e-6F);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHuman, SetupAxesWithoutNeckOrChest)
{
    test::CountingAllocator allocator;
    struct Case { bool chest, neck; int headAxis; float headFactor; int spineAxis; };
    // The axis nodes fall back along the spine. With neither chest nor neck, the head (1.6) uses
    // the spine (1.1): 0.5 * 0.25^2 = 0.03125. With the chest only it is 0.3 * 0.5^2 = 0.075, and
    // with the neck only 0.1 * 1. The spine's length is the plain distance to its own axis node:
    // 0.5, 0.2 and 0.4.
    const Case cases[] = {{false, false, kSpine, -0.25F, kHead}, {true, false, kChest, -0.5F, kChest}, {false, true, kNeck, -1.0F, kNeck}};
    for (const Case& c : cases)
    {
        test::HumanoidOptions options;
        options.chest = c.chest;
        options.neck = c.neck;
        test::Humanoid h = test::MakeHumanoid(allocator, options);
        const auto node = [&](int bone) { return h.human->m_HumanBoneIndex[bone]; };
        const float head = h.skeleton->m_AxesArray[node(kHead)].m_Length;
        const float spine = h.skeleton->m_AxesArray[node(kSpine)].m_Length;
        EXPECT_NEAR(Distance(h.globalPose, node(kHead), node(c.headAxis)) * c.headFactor * c.headFactor, head, 1e-5F);
        EXPECT_NEAR(Distance(h.globalPose, node(kSpine), node(c.spineAxis)), spine, 1e-5F);
        h.Destroy();
    }
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHuman, AxesAccessors)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    options.chest = false;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    float min = 0, max = 0;
    // A missing bone gives the inverted range of a default axes record, minimum 1 and maximum -1,
    // with which LimitNormalize passes radians through unscaled. Callers have to be ready for a
    // minimum above the maximum.
    GetMuscleRange(h.human, 3, min, max);  // Chest Front-Back: no chest
    EXPECT_EQ(1.0F, min);
    EXPECT_EQ(-1.0F, max);
    // The table's degrees come back as radians: -60 is about -1.047 and 100 about 1.745.
    GetMuscleRange(h.human, 36, min, max);  // Left Arm Down-Up, z: -60 .. 100 degrees
    EXPECT_NEAR(-60.0F * 0.0174532924F, min, 1e-6F);
    EXPECT_NEAR(100.0F * 0.0174532924F, max, 1e-6F);
    // The default record is of type 3 (Euler) while every table row is of type 1, so this tells
    // the fallback from a record set up for a bone.
    EXPECT_EQ(math::Axes().m_Type, GetAxes(h.human, kChest).m_Type);

    const int32_t node = h.human->m_HumanBoneIndex[kLeftLowerArm];
    // Both accessors take a node index, not a human bone. The input is made unit length first so
    // that the round trip can be compared lane by lane, which also catches a result of the
    // opposite sign, though it would be the same rotation.
    const math::_float4 q = math::quatNormalizeSafe(math::float4(0.1F, 0.2F, -0.3F, 0.9F));
    const math::_float4 back = RemoveAxis(h.human, node, AddAxis(h.human, node, q));
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR(q[k], back[k], 1e-5F);

    // Copying axes into a second humanoid bone by bone.
    test::Humanoid other = test::MakeHumanoid(allocator, options);
    // Both humanoids are built alike, so their lengths agree from the start. Without this odd
    // value the comparison would pass even if nothing were copied.
    other.skeleton->m_AxesArray[other.human->m_HumanBoneIndex[kHead]].m_Length = 9.0F;
    HumanCopyAxes(h.human, other.human);
    EXPECT_EQ(h.skeleton->m_AxesArray[h.human->m_HumanBoneIndex[kHead]].m_Length,
              other.skeleton->m_AxesArray[other.human->m_HumanBoneIndex[kHead]].m_Length);
    other.Destroy();
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHuman, AHandleOnItsBonesAxesFrame)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    // This human borrows the fixture's skeleton and pose. DestroyHuman leaves both alone, and
    // h.Destroy() gives them back afterwards.
    Human* human = CreateHuman(h.skeleton, h.localPose, 1, 0, allocator);
    // A new human has no bones mapped, so the handle's parent could not be found on the skeleton
    // without these indices.
    for (int b = 0; b < kLastBone; b++)
        human->m_HumanBoneIndex[b] = h.human->m_HumanBoneIndex[b];
    human->m_Handles[0].m_ParentHumanIndex = kHead;
    human->m_Handles[0].m_X.t = math::float3(0, 0.1F, 0);
    const math::trsX x = NormalizedHandleX(human, 0);
    // Whatever the axes frame, the handle keeps its distance from the bone.
    EXPECT_NEAR(0.1F, std::sqrt(math::dot3(x.t, x.t)), 1e-5F);
    EXPECT_TRUE(ValidateHuman(*human, "test"));
    // 30 lies beyond the 24 human bones. Validation has to reject it, as the number is used to
    // look up a bone.
    human->m_Handles[0].m_ParentHumanIndex = 30;
    EXPECT_FALSE(ValidateHuman(*human, "test"));
    DestroyHuman(human, allocator);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHuman, StoredFormsRoundTripAndDeclareTheirNames)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    // Both values differ from a new human's defaults (0 and false), so finding them after the read
    // proves that they were stored.
    h.human->m_FeetSpacing = 0.25F;
    h.human->m_HasTDoF = true;
    // Records holding offset pointers are read in place on the allocator,
    // within reach of what it allocates for them.
    Human& back = *allocator.Construct<Human>(8);
    Human& swapped = *allocator.Construct<Human>(8);
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(*h.human);
    ASSERT_TRUE(test::ReadStreamed<false>(bytes, back, allocator));
    EXPECT_EQ(h.human->m_HumanBoneIndex[kJaw], back.m_HumanBoneIndex[kJaw]);
    EXPECT_EQ(h.human->m_HumanBoneMass[kChest], back.m_HumanBoneMass[kChest]);
    EXPECT_EQ(0.25F, back.m_FeetSpacing);
    EXPECT_TRUE(back.m_HasTDoF);
    ASSERT_FALSE(back.m_Skeleton.IsNull());
    EXPECT_EQ(h.skeleton->m_Count, back.m_Skeleton->m_Count);
    EXPECT_EQ(h.human->m_ColliderCount, back.m_ColliderCount);
    EXPECT_TRUE(back.m_LeftHand.IsNull() == false);  // written as a default hand
    EXPECT_TRUE(ValidateHuman(back, "read back"));
    // The same human again with its bytes swapped. Swapping keeps each float's bits, hence the
    // exact comparison of the scale.
    dynamic_array<uint8_t> swappedBytes = WriteToBytes<true>(*h.human);
    ASSERT_TRUE(test::ReadStreamed<true>(swappedBytes, swapped, allocator));
    EXPECT_EQ(h.human->m_Scale, swapped.m_Scale);
    const std::string tree = test::DescribeTree(*h.human);
    for (const char* line : {"m_Handles vector", "m_ColliderArray vector", "m_HumanBoneIndex staticvector", "m_LeftHand OffsetPtr",
                             "m_HasTDoF bool"})
        EXPECT_NE(std::string::npos, tree.find(line)) << line;

    // The readers' records are freed like any read record.
    for (Human* r : {&back, &swapped})
    {
        // The source had no hands, yet the read records hold default ones, so both have to be
        // freed here. Unlike the borrowed parts of a created human, the skeleton and pose belong
        // to the record too. The record itself goes last because its pointers are needed until
        // then.
        hand::DestroyHand(r->m_LeftHand.Get(), allocator);
        hand::DestroyHand(r->m_RightHand.Get(), allocator);
        skeleton::DestroySkeletonPose(r->m_SkeletonPose.Get(), allocator);
        skeleton::DestroySkeleton(r->m_Skeleton.Get(), allocator);
        allocator.Deallocate(r->m_Handles);
        allocator.Deallocate(r->m_ColliderArray);
        DestroyRecord(r, allocator);
    }
    HumanPose pose;
    // 51 and 6 are the highest muscle and translation indices, so an array stored one element
    // short would lose them.
    pose.m_DoFArray[51] = 0.5F;
    pose.m_TDoFArray[6] = math::float4(1, 2, 3, 0);
    pose.m_GoalArray[3].m_HintWeightT = 0.25F;
    HumanPose poseBack;
    ASSERT_TRUE(test::ReadTypeChecked(pose, poseBack, allocator));
    EXPECT_EQ(0.5F, poseBack.m_DoFArray[51]);
    EXPECT_EQ(3.0F, poseBack.m_TDoFArray[6][2]);
    EXPECT_EQ(0.25F, poseBack.m_GoalArray[3].m_HintWeightT);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

// The fixtures later tests build on: valid skeletons whose identifiers are
// the CRC-32 of the node paths.
TEST(AnivoraHuman, TheFixtureCharactersAreSound)
{
    test::CountingAllocator allocator;
    test::HumanoidOptions options;
    // The other options are on by default, so with fingers added no bone may be left at -1,
    // neither in the human nor in the hand checked below.
    options.fingers = true;
    test::Humanoid h = test::MakeHumanoid(allocator, options);
    EXPECT_TRUE(skeleton::ValidateSkeleton(*h.skeleton, "humanoid"));
    EXPECT_TRUE(ValidateHuman(*h.human, "humanoid"));
    EXPECT_EQ(0U, h.skeleton->m_ID[0]);
    // The path starts at the hips: the root node's name is not part of it. The same hash then has
    // to lead SkeletonFindNode back to the node.
    EXPECT_EQ(crc32("Hips/Spine/Chest/Neck/Head"), h.skeleton->m_ID[h.human->m_HumanBoneIndex[kHead]]);
    EXPECT_EQ(h.human->m_HumanBoneIndex[kLeftEye], skeleton::SkeletonFindNode(h.skeleton, crc32("Hips/Spine/Chest/Neck/Head/LeftEye")));
    for (int b = 0; b < kLastBone; b++)
        EXPECT_GE(h.human->m_HumanBoneIndex[b], 0) << BoneName(uint32_t(b));
    for (int b = 0; b < hand::kBoneCount; b++)
        EXPECT_GE(h.rightHand->m_HandBoneIndex[b], 0);
    h.Destroy();

    // The allocator is shared with the humanoid above, so the single count at the end covers both
    // characters.
    test::Chain chain = test::MakeChain(allocator);
    EXPECT_EQ(20, chain.skeleton->m_Count);
    EXPECT_TRUE(skeleton::ValidateSkeleton(*chain.skeleton, "chain"));
    EXPECT_EQ(crc32("Bone1/Bone2/Bone3"), chain.skeleton->m_ID[3]);
    EXPECT_EQ(18, chain.skeleton->m_Node[19].m_ParentId);
    chain.Destroy();
    EXPECT_EQ(0, allocator.live);
}
}
}
