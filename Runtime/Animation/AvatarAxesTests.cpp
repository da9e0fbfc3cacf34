// The avatar's axes queries over the T-pose humanoid: the defaults of a bone
// the avatar lacks, muscles to rotation with chosen limits and signs, the
// twist removal of each parameterisation, and one lane of the limits set
// from degrees. Records are overwritten in the avatar's own copy so each
// case shows one rule. (The fast arc tangent and arc sine the Euler type
// uses are swept against libm in the maths layer's own tests.)
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"

namespace
{
    using anivora::human::kLeftUpperArm;
    using anivora::human::kLeftUpperLeg;

    class MuscleLimitsTest : public ObjectStoredFormTest
    {
    protected:
        Avatar& HumanAvatar()
        {
            Avatar& avatar = Make<Avatar>();
            avatar.SetAsset(m_Human.avatar, TOSVector());
            return avatar;
        }
        // The avatar's own axes record of bone (the copy SetAsset made).
        static math::Axes& AxesOf(Avatar& avatar, int bone)
        {
            anivora::animation::AvatarConstant* constant = avatar.GetAsset();
            const int node = HumanTrait::GetBoneId(constant, bone);
            anivora::skeleton::Skeleton* skeleton = constant->m_Human->m_Skeleton.Get();
            return skeleton->m_AxesArray[skeleton->m_Node[node].m_AxesId];
        }
        // A plain frame: identity pre and post, the limits and signs given.
        static void MakePlain(math::Axes& axes, float min, float max, float sign, int type)
        {
            axes.m_PreQ = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            axes.m_PostQ = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            axes.m_Sgn = math::float4(sign, sign, sign, 1.0F);
            axes.m_Limit.m_Min = math::float4(min, min, min, 0.0F);
            axes.m_Limit.m_Max = math::float4(max, max, max, 0.0F);
            axes.m_Type = type;
        }
        anivora::test::HumanAvatar m_Human;
    };

    void ExpectQuat(const Quaternionf& expected, const Quaternionf& actual, float tolerance, const char* what)
    {
        // q and -q are one rotation.
        const float sign = expected.x * actual.x + expected.y * actual.y + expected.z * actual.z + expected.w * actual.w < 0.0F ? -1.0F : 1.0F;
        EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what;
        EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what;
        EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what;
        EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what;
    }

    Quaternionf AboutAxis(int axis, float angle)
    {
        float v[3] = {0.0F, 0.0F, 0.0F};
        v[axis] = std::sin(angle * 0.5F);
        return Quaternionf(v[0], v[1], v[2], std::cos(angle * 0.5F));
    }
}

TEST_F(MuscleLimitsTest, ABoneWithoutARecordAnswersTheDefaults)
{
    // No eyes and jaw: bones 21..23 are unmapped; a generic avatar and one
    // without a constant have no records at all.
    anivora::test::CountingAllocator allocator;
    anivora::test::HumanoidOptions options;
    options.eyesAndJaw = false;
    anivora::test::Humanoid humanoid = anivora::test::MakeHumanoid(allocator, options);
    anivora::skeleton::SkeletonPoseComputeLocal(humanoid.skeleton, humanoid.globalPose, humanoid.localPose);
    anivora::animation::AvatarConstant* noEyes = anivora::animation::CreateAvatarConstant(
        humanoid.skeleton, humanoid.localPose, humanoid.localPose, humanoid.human, nullptr, -1, math::trsIdentity(), allocator);
    anivora::animation::AvatarConstant* generic = anivora::animation::CreateAvatarConstant(
        humanoid.skeleton, humanoid.localPose, humanoid.localPose, nullptr, nullptr, -1, math::trsIdentity(), allocator);

    Avatar& eyeless = Make<Avatar>();
    eyeless.SetAsset(noEyes, TOSVector());
    Avatar& nonHuman = Make<Avatar>();
    nonHuman.SetAsset(generic, TOSVector());
    Avatar& empty = Make<Avatar>();
    Avatar& full = HumanAvatar();

    struct Case { Avatar* avatar; int bone; const char* what; };
    const Case cases[] = {{&eyeless, anivora::human::kLeftEye, "an eye the avatar lacks"}, {&eyeless, anivora::human::kJaw, "no jaw"},
                          {&full, 54, "past the last bone"}, {&full, -1, "negative"}, {&full, 1000, "far out"},
                          {&nonHuman, kLeftUpperArm, "a generic avatar"}, {&empty, kLeftUpperArm, "no constant"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0.0F, c.avatar->GetAxisLength(c.bone));
        const Vector3f sign = c.avatar->GetLimitSign(c.bone);
        EXPECT_EQ(1.0F, sign.x);
        EXPECT_EQ(1.0F, sign.y);
        EXPECT_EQ(1.0F, sign.z);
        ExpectQuat(Quaternionf::identity(), c.avatar->GetPreRotation(c.bone), 0.0F, "pre");
        ExpectQuat(Quaternionf::identity(), c.avatar->GetPostRotation(c.bone), 0.0F, "post");
        ExpectQuat(Quaternionf::identity(), c.avatar->GetZYRoll(c.bone, Vector3f(0.5F, 0.5F, 0.5F)), 0.0F, "roll");
        ExpectQuat(Quaternionf::identity(), c.avatar->GetZYPostQ(c.bone, AboutAxis(1, 0.3F), AboutAxis(2, 0.7F)), 0.0F, "post q");
        c.avatar->SetMuscleMinMax(HumanTrait::MuscleFromBone(c.bone, 0), -10.0F, 10.0F);
    }
    // The mapped neighbour still has its record.
    EXPECT_GT(eyeless.GetAxisLength(anivora::human::kHead), 0.0F);

    // The records follow each new constant of one avatar: none once it is
    // generic or empty, its own copy's (not the source's) once human again.
    Avatar& changing = Make<Avatar>();
    changing.SetAsset(noEyes, TOSVector());
    ASSERT_NE(nullptr, changing.GetBoneAxes(anivora::human::kHead));
    EXPECT_EQ(nullptr, changing.GetBoneAxes(anivora::human::kLeftEye));
    changing.SetAsset(generic, TOSVector());
    EXPECT_EQ(nullptr, changing.GetBoneAxes(anivora::human::kHead));
    ExpectQuat(Quaternionf::identity(), changing.GetZYRoll(anivora::human::kHead, Vector3f(0.5F, 0.5F, 0.5F)), 0.0F, "generic");
    changing.SetAsset(nullptr, TOSVector());
    EXPECT_EQ(nullptr, changing.GetBoneAxes(anivora::human::kHead));
    changing.SetAsset(full.GetAsset(), TOSVector());
    const math::Axes* copied = changing.GetBoneAxes(anivora::human::kLeftEye);
    ASSERT_NE(nullptr, copied);
    EXPECT_NE(full.GetBoneAxes(anivora::human::kLeftEye), copied);
    EXPECT_EQ(0, std::memcmp(full.GetBoneAxes(anivora::human::kLeftEye), copied, sizeof(math::Axes)));
    const char* begin = reinterpret_cast<const char*>(changing.GetAsset());
    EXPECT_TRUE(reinterpret_cast<const char*>(copied) > begin && reinterpret_cast<const char*>(copied) < begin + changing.GetAvatarSize());
    EXPECT_FALSE(changing.GetZYRoll(anivora::human::kHead, Vector3f(0.5F, 0.5F, 0.5F)) == Quaternionf::identity());

    anivora::animation::DestroyAvatarConstant(noEyes, allocator);
    anivora::animation::DestroyAvatarConstant(generic, allocator);
    humanoid.Destroy();
}

TEST_F(MuscleLimitsTest, TheRecordsQueriesReadTheBonesOwnAxes)
{
    Avatar& avatar = HumanAvatar();
    math::Axes& axes = AxesOf(avatar, kLeftUpperArm);
    axes.m_Length = 0.3F;
    axes.m_Sgn = math::float4(-1.0F, 1.0F, -1.0F, 1.0F);
    // Not unit length: the answer is normalised; a zero quaternion is the identity.
    axes.m_PreQ = math::float4(0.0F, 0.0F, 2.0F, 2.0F);
    axes.m_PostQ = math::float4(0.0F, 0.0F, 0.0F, 0.0F);
    EXPECT_FLOAT_EQ(0.3F, avatar.GetAxisLength(kLeftUpperArm));
    const Vector3f sign = avatar.GetLimitSign(kLeftUpperArm);
    EXPECT_EQ(-1.0F, sign.x);
    EXPECT_EQ(1.0F, sign.y);
    EXPECT_EQ(-1.0F, sign.z);
    ExpectQuat(Quaternionf(0.0F, 0.0F, std::sqrt(0.5F), std::sqrt(0.5F)), avatar.GetPreRotation(kLeftUpperArm), 1e-6F, "pre");
    ExpectQuat(Quaternionf::identity(), avatar.GetPostRotation(kLeftUpperArm), 0.0F, "post");
}

TEST_F(MuscleLimitsTest, MusclesTurnIntoRotationsThroughTheLimitsAndSigns)
{
    Avatar& avatar = HumanAvatar();
    math::Axes& axes = AxesOf(avatar, kLeftUpperArm);
    struct Case { float min, max, sign; Vector3f muscles; Quaternionf expected; const char* what; };
    const float s5 = std::sin(0.5F), c5 = std::cos(0.5F);
    const Case cases[] = {
        {-1.0F, 1.0F, 1.0F, Vector3f(0.5F, 0.0F, 0.0F), Quaternionf(0.2474F, 0.0F, 0.0F, 0.9689F), "half a radian of twist"},
        {-1.0F, 1.0F, 1.0F, Vector3f(0.0F, 0.0F, 0.0F), Quaternionf::identity(), "zero muscles"},
        {-1.0F, 1.0F, 1.0F, Vector3f(1.0F, 0.0F, 0.0F), Quaternionf(s5, 0.0F, 0.0F, c5), "the full upper limit: 1 rad"},
        {-2.0F, 1.0F, 1.0F, Vector3f(-0.5F, 0.0F, 0.0F), Quaternionf(-s5, 0.0F, 0.0F, c5), "half the lower limit: -1 rad"},
        {0.0F, 1.0F, 1.0F, Vector3f(-0.5F, -0.7F, -0.9F), Quaternionf::identity(), "a zero lower limit pins negatives"},
        {-1.0F, 1.0F, -1.0F, Vector3f(0.5F, 0.0F, 0.0F), Quaternionf(-0.2474F, 0.0F, 0.0F, 0.9689F), "a negative sign flips"},
        {-1.0F, 1.0F, 1.0F, Vector3f(0.0F, 0.0F, 1.0F), Quaternionf(0.0F, 0.0F, s5, c5), "swing about z"},
        {-1.0F, 1.0F, 1.0F, Vector3f(0.0F, -1.0F, 0.0F), Quaternionf(0.0F, -s5, 0.0F, c5), "swing about y"},
    };
    for (const Case& c : cases)
    {
        MakePlain(axes, c.min, c.max, c.sign, math::kAxesTwistFirst);
        ExpectQuat(c.expected, avatar.GetZYRoll(kLeftUpperArm, c.muscles), 2e-4F, c.what);
    }
    // Twist then swing: y and z of the swing mix with the twist's tangent.
    MakePlain(axes, -1.0F, 1.0F, 1.0F, math::kAxesTwistFirst);
    const float t = std::tan(0.25F);
    const Quaternionf mixed = avatar.GetZYRoll(kLeftUpperArm, Vector3f(0.5F, 0.5F, 0.5F));
    const float len = std::sqrt(t * t + (t + t * t) * (t + t * t) + (t - t * t) * (t - t * t) + 1.0F);
    ExpectQuat(Quaternionf(t / len, (t + t * t) / len, (t - t * t) / len, 1.0F / len), mixed, 2e-4F, "all three");
}

TEST_F(MuscleLimitsTest, ThePostRotationLosesTheTwistAndKeepsTheSwing)
{
    Avatar& avatar = HumanAvatar();
    math::Axes& axes = AxesOf(avatar, kLeftUpperArm);
    const Quaternionf identity = Quaternionf::identity();
    const int types[] = {math::kAxesTangent, math::kAxesTwistFirst, math::kAxesSwingFirst, math::kAxesEulerZYX};
    for (int type : types)
    {
        SCOPED_TRACE(type);
        // Inverted limits pass radians through, as the default record does.
        MakePlain(axes, 1.0F, -1.0F, 1.0F, type);
        const float tolerance = type == math::kAxesEulerZYX ? 6e-3F : 2e-4F;  // the fast arc tangent
        ExpectQuat(identity, avatar.GetZYPostQ(kLeftUpperArm, identity, AboutAxis(0, 0.8F)), tolerance, "pure twist");
        ExpectQuat(AboutAxis(1, 0.6F), avatar.GetZYPostQ(kLeftUpperArm, identity, AboutAxis(1, 0.6F)), tolerance, "pure y");
        ExpectQuat(AboutAxis(2, -0.4F), avatar.GetZYPostQ(kLeftUpperArm, identity, AboutAxis(2, -0.4F)), tolerance, "pure z");
        const Quaternionf parent = AboutAxis(1, 1.1F);
        ExpectQuat(parent, avatar.GetZYPostQ(kLeftUpperArm, parent, parent), tolerance, "rotation equal to its parent");
    }
    // Type 1, twist after a swing about z: the swing alone remains.
    MakePlain(axes, 1.0F, -1.0F, 1.0F, math::kAxesTwistFirst);
    const math::_float4 swingThenTwist = math::quatMul(math::float4(0.0F, 0.0F, std::sin(0.2F), std::cos(0.2F)),
                                                       math::float4(std::sin(0.35F), 0.0F, 0.0F, std::cos(0.35F)));
    const Quaternionf result = avatar.GetZYPostQ(kLeftUpperArm, identity, Quaternionf(swingThenTwist[0], swingThenTwist[1], swingThenTwist[2], swingThenTwist[3]));
    ExpectQuat(AboutAxis(2, 0.4F), result, 2e-4F, "twist removed from swing * twist");
}

TEST_F(MuscleLimitsTest, SetMuscleMinMaxChangesOneLaneOfTheMusclesBone)
{
    Avatar& avatar = HumanAvatar();
    math::Axes& leg = AxesOf(avatar, kLeftUpperLeg);
    const math::Limit before = leg.m_Limit;
    ASSERT_EQ(kLeftUpperLeg, HumanTrait::BoneFromMuscle(18));
    avatar.SetMuscleMinMax(18, -45.0F, 30.0F);
    EXPECT_FLOAT_EQ(-0.7853982F, leg.m_Limit.m_Min[2]);
    EXPECT_FLOAT_EQ(0.5235988F, leg.m_Limit.m_Max[2]);
    for (int lane = 0; lane < 2; lane++)
    {
        EXPECT_EQ(before.m_Min[lane], leg.m_Limit.m_Min[lane]) << lane;
        EXPECT_EQ(before.m_Max[lane], leg.m_Limit.m_Max[lane]) << lane;
    }
    // The twist muscle of the same bone takes lane x.
    const int twist = HumanTrait::MuscleFromBone(kLeftUpperLeg, 0);
    avatar.SetMuscleMinMax(twist, -10.0F, 20.0F);
    EXPECT_FLOAT_EQ(-10.0F * 0.017453292F, leg.m_Limit.m_Min[0]);
    EXPECT_FLOAT_EQ(20.0F * 0.017453292F, leg.m_Limit.m_Max[0]);

    // Muscles outside the numbering change nothing anywhere.
    anivora::skeleton::Skeleton* skeleton = avatar.GetAsset()->m_Human->m_Skeleton.Get();
    std::vector<math::Axes> all(skeleton->m_AxesArray.Get(), skeleton->m_AxesArray.Get() + skeleton->m_AxesCount);
    for (int muscle : {-1, 92, 1000})
        avatar.SetMuscleMinMax(muscle, -90.0F, 90.0F);
    EXPECT_EQ(0, std::memcmp(all.data(), skeleton->m_AxesArray.Get(), all.size() * sizeof(math::Axes)));
}

// The queries take direct routes (the tangent types' way to angles and back
// folded away, products multiplied through instead of divided); over a sweep
// of muscles, rotations and records they must give what the general
// conversions of the maths layer give, exactly where they hand over to them.
TEST_F(MuscleLimitsTest, TheDirectRoutesAgreeWithTheGeneralConversionsOverASweep)
{
    // The half-angle wrap multiplies by this constant in place of the
    // refined reciprocal of 2 pi: they must be the same float.
    EXPECT_EQ(math::rcp(6.28318548F), 0.15915494F);
    Avatar& avatar = HumanAvatar();
    math::Axes& axes = AxesOf(avatar, kLeftUpperArm);
    const math::Axes original = axes;
    const auto Q = [](math::_float4 q) { return Quaternionf(q[0], q[1], q[2], q[3]); };
    const auto F = [](const Quaternionf& q) { return math::float4(q.x, q.y, q.z, q.w); };
    // The general routes, as the maths layer composes them.
    const auto GeneralRoll = [&](const Vector3f& m) {
        const math::_float3 t = math::DoFToHalfAngleTangent(axes, math::float3(m.x, m.y, m.z));
        return Q(math::quatNormalizeSafe(math::quatNormalizeSafe(math::float4(t[0], t[1] + t[0] * t[2], t[2] - t[0] * t[1], 1.0F))));
    };
    const auto GeneralPostQ = [&](const Quaternionf& parent, const Quaternionf& rotation) {
        const math::_float4 local = math::quatNormalizeSafe(math::quatMul(math::quatConj(F(parent)), F(rotation)));
        const math::_float3 dof = math::QuatToDoF(axes, local);
        const math::_float4 bone = math::DoFToQuat(axes, math::float3(0.0F, dof[1], dof[2]));
        return Q(math::quatNormalizeSafe(math::quatMul(math::quatMul(F(parent), bone), axes.m_PostQ)));
    };
    struct Record { float min, max, sign; bool frames; const char* what; };
    const Record records[] = {
        {-1.0F, 1.0F, 1.0F, false, "plain +-1 rad"},
        {0.0F, 1.2F, -1.0F, true, "zero lower limit, negative signs, turned frames"},
        {1.0F, -1.0F, 1.0F, true, "inverted limits pass radians through"},
        {-0.5F, 0.0F, -1.0F, false, "zero upper limit"},
        {-2.5F, 3.0F, 1.0F, true, "wide limits, past half a turn"},
    };
    const Quaternionf parents[] = {Quaternionf::identity(), NormalizeSafe(Quaternionf(0.3F, -0.2F, 0.5F, 0.8F))};
    for (int type = 0; type < 4; type++)
        for (const Record& r : records)
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << r.what);
            MakePlain(axes, r.min, r.max, r.sign, type);
            if (r.frames)
            {
                axes.m_PreQ = math::quatMul(F(AboutAxis(2, 0.7F)), F(AboutAxis(0, -0.4F)));
                axes.m_PostQ = F(AboutAxis(1, -0.9F));
            }
            float worstRoll = 0.0F, worstPostQ = 0.0F;
            for (int i = 0; i < 21; i++)
                for (int j = 0; j < 21; j++)
                {
                    const float a = -1.6F + 0.16F * float(i), b = -1.6F + 0.16F * float(j);
                    const Vector3f muscles(a, b, 0.5F * (a - b));
                    const Quaternionf roll = avatar.GetZYRoll(kLeftUpperArm, muscles), rollBefore = GeneralRoll(muscles);
                    const float sr = roll.x * rollBefore.x + roll.y * rollBefore.y + roll.z * rollBefore.z + roll.w * rollBefore.w < 0.0F ? -1.0F : 1.0F;
                    worstRoll = std::fmax(worstRoll, std::fmax(std::fmax(std::fabs(roll.x - sr * rollBefore.x), std::fabs(roll.y - sr * rollBefore.y)),
                                                               std::fmax(std::fabs(roll.z - sr * rollBefore.z), std::fabs(roll.w - sr * rollBefore.w))));
                    // Rotations of up to about 3.4 rad about each axis.
                    const math::_float4 q = math::quatMul(math::quatMul(F(AboutAxis(2, 1.9F * b)), F(AboutAxis(1, 1.7F * a))), F(AboutAxis(0, 2.1F * (a + b))));
                    for (const Quaternionf& parent : parents)
                    {
                        const Quaternionf child = Q(math::quatMul(F(parent), q));
                        const Quaternionf post = avatar.GetZYPostQ(kLeftUpperArm, parent, child), postBefore = GeneralPostQ(parent, child);
                        const float sp = post.x * postBefore.x + post.y * postBefore.y + post.z * postBefore.z + post.w * postBefore.w < 0.0F ? -1.0F : 1.0F;
                        const float d = std::fmax(std::fmax(std::fabs(post.x - sp * postBefore.x), std::fabs(post.y - sp * postBefore.y)),
                                                  std::fmax(std::fabs(post.z - sp * postBefore.z), std::fabs(post.w - sp * postBefore.w)));
                        if (type == math::kAxesEulerZYX)
                            EXPECT_EQ(0.0F, d) << "the Euler type keeps the general route";
                        worstPostQ = std::fmax(worstPostQ, d);
                    }
                }
            // Roll: only the division by the cosines is gone. PostQ: the
            // general route's sine and cosine polynomial is gone, whose
            // error grows where the half angle nears a quarter turn (about
            // 3e-3 here for a frame rotation 6e-6 short of half a turn,
            // where the direct route is within 1e-7 of the exact swing).
            EXPECT_LT(worstRoll, 2e-6F);
            EXPECT_LT(worstPostQ, 5e-3F);
        }

    // Where the direct route hands over: a frame rotation half a turn
    // about y (w held at 1e-6), a zero rotation, a zero frame.
    MakePlain(axes, -1.0F, 1.0F, 1.0F, math::kAxesTwistFirst);
    const Quaternionf identity = Quaternionf::identity();
    const Quaternionf halfTurn(0.0F, 1.0F, 0.0F, 0.0F), zero(0.0F, 0.0F, 0.0F, 0.0F);
    ExpectQuat(GeneralPostQ(identity, halfTurn), avatar.GetZYPostQ(kLeftUpperArm, identity, halfTurn), 0.0F, "half a turn");
    ExpectQuat(GeneralPostQ(parents[1], zero), avatar.GetZYPostQ(kLeftUpperArm, parents[1], zero), 0.0F, "zero rotation");
    axes.m_PostQ = math::float4(0.0F, 0.0F, 0.0F, 0.0F);
    ExpectQuat(GeneralPostQ(parents[1], parents[0]), avatar.GetZYPostQ(kLeftUpperArm, parents[1], parents[0]), 0.0F, "zero post-rotation");
    axes = original;
}
