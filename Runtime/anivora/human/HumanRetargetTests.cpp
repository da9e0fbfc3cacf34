// Retargeting on the T-pose humanoid: a muscle pose to the skeleton and
// back, the IK pose's part, the translation degrees of freedom both ways
// and left alone, a character without shoulders and a human of scale 0.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanPoseOps.h"
#include "Runtime/anivora/human/HumanRetarget.h"
#include "Runtime/anivora/human/HumanoidFixture.h"

namespace anivora
{
namespace human
{
namespace
{
    // Owns six poses made for the humanoid's skeleton and frees them with the same allocator,
    // which must outlive it. The tests keep it in an inner scope or a helper, so the poses are
    // gone before the humanoid is destroyed.
    struct Work
    {
        memory::Allocator& allocator;
        // Entries 0 and 1 are RetargetTo's local and global poses; 2 to 5 are RetargetFrom's
        // sourceGlobal, global, local and work, in that order.
        skeleton::SkeletonPose* p[6];
        explicit Work(const test::Humanoid& h, memory::Allocator& a) : allocator(a)
        {
            // The reference to the pointer is needed so that the new pose is stored in the array
            // and not in a loop copy.
            for (auto*& x : p)
                x = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, a);
        }
        ~Work()
        {
            for (auto* x : p)
                skeleton::DestroySkeletonPose(x, allocator);
        }
    };

    // Muscles well inside their limits on both sides of the body.
    HumanPose MusclePose()
    {
        HumanPose pose;
        // The sine keeps values within 0.3 of zero and varies them from muscle to muscle, so
        // mixed-up muscles would show. Muscle 0 gets 0 and muscle 1 about 0.2975.
        for (int32_t m = 0; m < kMuscleCount; m++)
            pose.m_DoFArray[m] = 0.3F * std::sin(float(m) * 1.7F);
        pose.m_RootX.t = math::float4(0.2F, 1.0F, -0.3F, 0.0F);
        // A turn about y only, of about 22.6 degrees once normalized.
        pose.m_RootX.q = math::quatNormalizeSafe(math::float4(0.0F, 0.2F, 0.0F, 1.0F));
        return pose;
    }

    // Leaves out the fourth lane, which carries no position, and prints the failing lane.
    void ExpectRetargetNear3(math::_float4 e, math::_float4 a, float tolerance)
    {
        for (int lane = 0; lane < 3; lane++)
            EXPECT_NEAR(e[lane], a[lane], tolerance) << lane;
    }

    // back belongs to the caller and is not reset, so a test can put values in it beforehand and
    // see whether they are left alone.
    void RoundTrip(test::Humanoid& h, memory::Allocator& allocator, const HumanPose& in, HumanPose& back, const math::float3_storage* base)
    {
        Work w(h, allocator);
        HumanPose out;
        RetargetTo(h.human, &in, nullptr, math::trsIdentity(), &out, w.p[0], w.p[1]);
        RetargetFrom(h.human, w.p[0], &back, w.p[2], w.p[3], w.p[4], w.p[5], base);
    }
}

TEST(AnivoraRetarget, MusclesAndRootSurviveARoundTrip)
{
    test::CountingAllocator allocator;
    for (bool shoulders : {true, false})
    {
        SCOPED_TRACE(shoulders);
        test::HumanoidOptions o;
        o.shoulders = shoulders;
        test::Humanoid h = test::MakeHumanoid(allocator, o);
        HumanPose in = MusclePose();
        // Missing shoulders would fold their muscles into the arms.
        for (int32_t m = 0; m < kMuscleCount; m++)
            if (!shoulders && std::strstr(MuscleName(uint32_t(m)), "Shoulder") != nullptr)
                in.m_DoFArray[m] = 0.0F;
        HumanPose back;
        RoundTrip(h, allocator, in, back, nullptr);
        for (int32_t m = 0; m < kMuscleCount; m++)
        {
            EXPECT_NEAR(in.m_DoFArray[m], back.m_DoFArray[m], 0.03F) << MuscleName(uint32_t(m));
        }
        ExpectRetargetNear3(in.m_RootX.t, back.m_RootX.t, 2e-3F);
        // q and -q are the same rotation, so the absolute dot product is compared with 1.
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(in.m_RootX.q, back.m_RootX.q)), 1e-4F);
        h.Destroy();
    }
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRetarget, GoalsPlacementAndTheIKPose)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    {
        Work w(h, allocator);
        HumanPose pose = MusclePose();
        // The x value tells the goals apart: the left hand, goal 2, gets 0.2 and the left foot,
        // goal 0, gets 0.
        for (int32_t k = 0; k < kGoalCount; k++)
            pose.m_GoalArray[k].m_X.t = math::float4(0.1F * float(k), 0.2F, 0.3F, 0.0F);
        HumanPose ik;
        for (int32_t m = 0; m < kMuscleCount; m++)
            ik.m_DoFArray[m] = -0.2F;
        for (int32_t k = 0; k < kGoalCount; k++)
            ik.m_GoalArray[k].m_X.t = math::float4(-0.1F * float(k), 0.5F, 0.1F, 0.0F);
        math::trsX space = math::trsIdentity();
        space.t = math::float4(5.0F, 0.0F, 0.0F, 0.0F);

        HumanPose plainOut, ikOut;
        RetargetTo(h.human, &pose, nullptr, space, &plainOut, w.p[0], w.p[1]);
        const int32_t hips = h.human->m_HumanBoneIndex[kHips];
        // Copied by value, because the second RetargetTo below writes into the same pose.
        const math::trsX plainHips = w.p[0]->m_X[hips];
        const float scale = h.human->m_Scale;
        // Root and goals scaled into the character's space; feet from the sole to the ankle.
        ExpectRetargetNear3(math::float4(5.0F + 0.2F * scale, scale, -0.3F * scale, 0.0F), w.p[0]->m_X[0].t, 1e-5F);
        // A hand goal gets only the scale and the shift by 5, with no sole offset.
        ExpectRetargetNear3(math::float4(5.0F + 0.2F * scale, 0.2F * scale, 0.3F * scale, 0.0F), plainOut.m_GoalArray[kLeftHandGoal].m_X.t, 1e-5F);
        EXPECT_NEAR(5.0F + 0.2F * scale, plainOut.m_GoalArray[kLeftHandGoal].m_X.t[0], 1e-5F);
        const math::_float4 foot = plainOut.m_GoalArray[kLeftFootGoal].m_X.t;
        const math::_float4 sole = math::float4(5.0F, 0.2F * scale, 0.3F * scale, 0.0F);
        // Only the length is checked, since the offset's direction depends on the foot. It is 0.08
        // without the human's scale, because RetargetTo adds it after scaling.
        const math::_float4 d = foot - sole;
        EXPECT_NEAR(0.08F, std::sqrt(math::dot3(d, d)), 1e-5F);

        RetargetTo(h.human, &pose, &ik, space, &ikOut, w.p[0], w.p[1]);
        // Exact equality holds because the muscle value is copied, not computed.
        EXPECT_EQ(-0.2F, ikOut.m_DoFArray[5]);
        EXPECT_NEAR(5.0F - 0.2F * scale, ikOut.m_GoalArray[kLeftHandGoal].m_X.t[0], 1e-5F);
        // The hips stay where the first pose put them.
        ExpectRetargetNear3(plainHips.t, w.p[0]->m_X[hips].t, 1e-6F);
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(plainHips.q, w.p[0]->m_X[hips].q)), 1e-6F);
    }
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRetarget, TranslationDegreesOfFreedom)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    HumanPose in = MusclePose();
    // Two of the entries are set and the others stay zero, so the loop further down also notices
    // an offset that leaks into another bone.
    in.m_TDoFArray[0] = math::float4(0.01F, 0.02F, -0.01F, 0.0F);
    in.m_TDoFArray[3] = math::float4(-0.02F, 0.0F, 0.01F, 0.0F);
    const int32_t spine = h.human->m_HumanBoneIndex[BoneFromTDoF(0)];
    {
        // Without translation freedom the bones keep their reference offsets,
        // and the values read back are left alone.
        Work w(h, allocator);
        HumanPose out;
        RetargetTo(h.human, &in, nullptr, math::trsIdentity(), &out, w.p[0], w.p[1]);
        // A tolerance of 0 demands that the reference translation comes through unchanged.
        ExpectRetargetNear3(h.localPose->m_X[spine].t, w.p[0]->m_X[spine].t, 0.0F);
        HumanPose back;
        // A marker value that no retarget step would produce; it must still be there after the
        // call.
        back.m_TDoFArray[2] = math::float4(9.0F);
        RetargetFrom(h.human, w.p[0], &back, w.p[2], w.p[3], w.p[4], w.p[5], nullptr);
        EXPECT_EQ(9.0F, back.m_TDoFArray[2][1]);
    }
    // Switched on only now, since the block above needs it off.
    h.human->m_HasTDoF = true;
    math::float3_storage base[kTDoFCount];
    {
        Work w(h, allocator);
        // The work pose can go at the end of this scope, as only base is needed afterwards.
        RetargetFromTDoFBase(h.human, w.p[0], base);
    }
    HumanPose back;
    RoundTrip(h, allocator, in, back, base);
    for (int32_t i = 0; i < kTDoFCount; i++)
        ExpectRetargetNear3(in.m_TDoFArray[i], back.m_TDoFArray[i], 1e-4F);
    // A null base skips them even with translation freedom.
    back.m_TDoFArray[1] = math::float4(7.0F);
    // Reuses the same back, so the 7 written above would be overwritten if a null base did not
    // skip the step.
    RoundTrip(h, allocator, in, back, nullptr);
    EXPECT_EQ(7.0F, back.m_TDoFArray[1][0]);
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRetarget, AHumanOfScaleZeroStaysFinite)
{
    test::CountingAllocator allocator;
    test::Humanoid h = test::MakeHumanoid(allocator);
    // RetargetTo now multiplies every translation by 0, and an unguarded reciprocal would turn
    // those zeros into NaN on the way back.
    h.human->m_Scale = 0.0F;
    EXPECT_EQ(1.0F, HumanScaleReciprocal(h.human));
    HumanPose back;
    RoundTrip(h, allocator, MusclePose(), back, nullptr);
    for (int lane = 0; lane < 3; lane++)
    {
        // Only finiteness can be asked for, since the original root position is lost once it has
        // been multiplied by 0.
        EXPECT_TRUE(std::isfinite(back.m_RootX.t[lane]));
        for (const HumanGoal& g : back.m_GoalArray)
            EXPECT_TRUE(std::isfinite(g.m_X.t[lane]));
    }
    h.Destroy();
    EXPECT_EQ(0, allocator.live);
}
}
}
