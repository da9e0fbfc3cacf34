// The joined humanoid numbering: bone/muscle mapping across the body and
// both hands, hierarchy, default limits, names and the avatar lookups.
#include <gtest/gtest.h>
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/human/Human.h"

namespace
{
    // One expected mapping. A muscle of -1 means that the bone has no muscle on that axis, or that
    // bone or dof is out of range.
    struct BoneDoF
    {
        int bone, dof, muscle;
    };

    TEST(HumanTraitMapping, MuscleFromBoneAcrossBodyAndHands)
    {
        // The rows sit at the seams of the joined numbering. Bones 0 to 23 are the body, 24 to 38
        // the left hand and 39 to 53 the right; muscles split at 52 and 72. A finger takes four
        // muscles over three bones, two of them on its proximal bone, so bone 38 is the last of
        // five fingers and gets 52 + 4 * 4 + 3 = 71.
        const BoneDoF rows[] = {
            {0, 0, -1}, {0, 1, -1}, {0, 2, -1},      // the hips carry no muscle
            {3, 1, -1}, {3, 0, 22}, {3, 2, 21},      // the knee has no y swing
            {24, 2, 52}, {24, 1, 53}, {24, 0, -1},   // left thumb proximal
            {25, 1, -1}, {25, 2, 54}, {26, 2, 55},   // intermediate, distal
            {38, 2, 71}, {39, 2, 72}, {53, 2, 91},   // last left, first and last right
            {54, 0, -1}, {-1, 0, -1}, {7, 3, -1}, {24, -1, -1}, {24, 3, -1},
        };
        for (const BoneDoF& r : rows)
            EXPECT_EQ(r.muscle, HumanTrait::MuscleFromBone(r.bone, r.dof)) << "bone " << r.bone << " dof " << r.dof;
    }

    TEST(HumanTraitMapping, BoneFromMuscleInvertsEveryMuscle)
    {
        // Muscles 52 and 53 both give bone 24, because the proximal bone bends on two axes. 92 and
        // -1 lie just outside the range and give -1.
        const int rows[][2] = {{0, 7}, {18, 1}, {51, 18}, {52, 24}, {53, 24}, {54, 25}, {71, 38}, {72, 39}, {91, 53}, {92, -1}, {-1, -1}};
        for (const auto& r : rows)
            EXPECT_EQ(r[1], HumanTrait::BoneFromMuscle(r[0])) << "muscle " << r[0];
        // Every muscle belongs to exactly one (bone, dof) and maps back.
        for (int m = 0; m < HumanTrait::kMuscleCount; m++)
        {
            // A wrong -1 here can't slip through: MuscleFromBone(-1, d) is -1, which equals no m,
            // so hits stays 0 and the check fails.
            const int b = HumanTrait::BoneFromMuscle(m);
            int hits = 0;
            for (int d = 0; d < 3; d++)
                hits += HumanTrait::MuscleFromBone(b, d) == m ? 1 : 0;
            EXPECT_EQ(1, hits) << "muscle " << m;
        }
    }

    TEST(HumanTraitMapping, ParentsAndRequiredBones)
    {
        // Each finger chain starts again at the hand: 26 hangs from 25 and 25 from 24, but 27 goes
        // back to bone 17. The hips give -1 as the root, the same answer as an index out of range,
        // so callers can't tell the two apart by the parent alone.
        const int rows[][2] = {{0, -1}, {1, 0}, {13, 11}, {14, 12}, {19, 5}, {23, 10}, {24, 17}, {25, 24}, {26, 25},
                               {27, 17}, {39, 18}, {53, 52}, {54, -1}, {-1, -1}};
        for (const auto& r : rows)
            EXPECT_EQ(r[1], HumanTrait::GetParent(r[0])) << "bone " << r[0];
        EXPECT_EQ(15, HumanTrait::RequiredBoneCount());
        // Required and optional bones are interleaved in the body range, so a comparison with a
        // single index can't replace this lookup.
        EXPECT_TRUE(HumanTrait::RequiredBone(10));
        EXPECT_FALSE(HumanTrait::RequiredBone(8));
        EXPECT_FALSE(HumanTrait::RequiredBone(24));
        EXPECT_FALSE(HumanTrait::RequiredBone(-1));
    }

    TEST(HumanTraitLimits, DefaultLimitsInDegrees)
    {
        // Finger limits are looked up by place within the hand. Muscle 73 is 72 + 1 and shares the
        // 25 degrees of 53, which is 52 + 1, while 61 is 52 + 2 * 4 + 1, the spread of the third
        // finger, with only 7.5. Out of range gives 0 for both ends.
        struct Row
        {
            int muscle;
            float min, max;
        } const rows[] = {
            {18, -90.0F, 50.0F}, {2, -40.0F, 40.0F}, {12, -10.0F, 15.0F}, {36, -60.0F, 100.0F},
            {52, -20.0F, 20.0F}, {53, -25.0F, 25.0F}, {54, -40.0F, 35.0F}, {61, -7.5F, 7.5F},
            {73, -25.0F, 25.0F}, {91, -45.0F, 45.0F}, {-1, 0.0F, 0.0F}, {92, 0.0F, 0.0F},
        };
        for (const Row& r : rows)
        {
            EXPECT_FLOAT_EQ(r.min, HumanTrait::GetMuscleDefaultMin(r.muscle)) << "muscle " << r.muscle;
            EXPECT_FLOAT_EQ(r.max, HumanTrait::GetMuscleDefaultMax(r.muscle)) << "muscle " << r.muscle;
        }
    }

    TEST(HumanTraitNames, FingerNamesAndCaches)
    {
        // Finger bones are counted from 0 to 14 within one hand. An index outside that range still
        // yields the side prefix, trailing space included, and not an empty string.
        EXPECT_EQ("Left ", HumanTrait::GetFingerName(15, true));
        EXPECT_EQ("Right ", HumanTrait::GetFingerName(-1, false));
        EXPECT_EQ("Left Thumb Proximal", HumanTrait::GetFingerName(0, true));
        EXPECT_EQ("Right Little Distal", HumanTrait::GetFingerName(14, false));
        // Finger muscles go by four to a finger: 7 is 1 * 4 + 3, the last muscle of the index
        // finger, and 5 is 1 * 4 + 1, its spread.
        EXPECT_EQ("Right Index 3 Stretched", HumanTrait::GetFingerMuscleName(7, false));
        EXPECT_EQ("Left Index Spread", HumanTrait::GetFingerMuscleName(5, true));
        EXPECT_EQ("Left ", HumanTrait::GetFingerMuscleName(20, true));

        // The cleanup comes first so that the lists are known to be empty. If the second
        // InitializeClass appended, the sizes below would be 108 and 184. The test leaves the
        // caches filled for whatever runs after it.
        HumanTrait::CleanupClass();
        EXPECT_TRUE(HumanTrait::GetBoneName().empty());
        HumanTrait::InitializeClass();
        HumanTrait::InitializeClass();  // a second start-up keeps one cache
        const std::vector<KorviStr> bones = HumanTrait::GetBoneName();
        const std::vector<KorviStr> muscles = HumanTrait::GetMuscleName();
        ASSERT_EQ(54u, bones.size());
        ASSERT_EQ(92u, muscles.size());
        EXPECT_EQ("Hips", bones[0]);
        EXPECT_EQ("Jaw", bones[23]);
        EXPECT_EQ("Left Thumb Proximal", bones[24]);
        EXPECT_EQ("Right Thumb Proximal", bones[39]);
        EXPECT_EQ("Right Little Distal", bones[53]);
        EXPECT_EQ("Spine Front-Back", muscles[0]);
        EXPECT_EQ("Right Hand In-Out", muscles[51]);
        EXPECT_EQ("Left Thumb 1 Stretched", muscles[52]);
        EXPECT_EQ("Right Little 3 Stretched", muscles[91]);
    }

    TEST(HumanTraitAvatar, BoneAndColliderIdsFollowTheHuman)
    {
        anivora::skeleton::Skeleton skeleton;
        skeleton.m_Count = 1;
        anivora::human::Human human;
        ASSERT_TRUE(human.m_Skeleton.Set(&skeleton));
        // Head is bone 10 in the joined numbering, and its skeleton node (5) and collider (2)
        // differ so that a mix-up of the two tables shows.
        human.m_HumanBoneIndex[anivora::human::kHead] = 5;
        human.m_ColliderIndex[anivora::human::kHead] = 2;
        anivora::hand::Hand right;
        // Hand tables count from 0 within the hand, so joined bone 39 reads slot 39 - 39 = 0.
        right.m_HandBoneIndex[0] = 9;
        ASSERT_TRUE(human.m_RightHand.Set(&right));
        human.m_HasRightHand = true;
        anivora::animation::AvatarConstant avatar;

        // Generic avatar: nothing.
        EXPECT_EQ(-1, HumanTrait::GetBoneId(&avatar, 10));
        EXPECT_FALSE(HumanTrait::HasCollider(&avatar, 10));
        EXPECT_EQ(-1, HumanTrait::GetColliderId(&avatar, 10));
        EXPECT_EQ(-1, HumanTrait::GetBoneId(nullptr, 10));

        // The calls above ran before this link, so the same avatar first answers -1 and then the
        // human's own indices.
        ASSERT_TRUE(avatar.m_Human.Set(&human));
        EXPECT_EQ(5, HumanTrait::GetBoneId(&avatar, 10));
        EXPECT_EQ(9, HumanTrait::GetBoneId(&avatar, 39));
        EXPECT_EQ(-1, HumanTrait::GetBoneId(&avatar, 24)) << "no left hand, though the right exists";
        EXPECT_EQ(-1, HumanTrait::GetBoneId(&avatar, 54));
        EXPECT_TRUE(HumanTrait::HasCollider(&avatar, 10));
        EXPECT_EQ(2, HumanTrait::GetColliderId(&avatar, 10));
        // A finger bone reports no collider, and neither does an index out of range.
        EXPECT_FALSE(HumanTrait::HasCollider(&avatar, 24));
        EXPECT_EQ(-1, HumanTrait::GetColliderId(&avatar, -1));
    }
}
