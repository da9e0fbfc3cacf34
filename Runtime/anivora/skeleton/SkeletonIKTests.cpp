// Limb IK on the humanoid's left leg: stretching near full reach, the
// two-bone solve at weights 0 and 1 and for an unreachable goal, the hint
// turn's fade by the middle joint's distance from the limb axis, and the
// three-bone solve (its weight 0, its bend rule, a short axes array).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"
#include "Runtime/anivora/skeleton/SkeletonIK.h"

namespace anivora
{
namespace skeleton
{
namespace
{
    struct Leg
    {
        test::CountingAllocator allocator;
        test::Humanoid h;
        SkeletonPose* local = nullptr;
        SkeletonPose* global = nullptr;
        int32_t top, middle, end;
        Leg()
        {
            h = test::MakeHumanoid(allocator);
            local = CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            global = CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            SkeletonPoseCopy(h.localPose, local);
            top = h.human->m_HumanBoneIndex[human::kLeftUpperLeg];
            middle = h.human->m_HumanBoneIndex[human::kLeftLowerLeg];
            end = h.human->m_HumanBoneIndex[human::kLeftFoot];
            // A slightly bent knee.
            SkeletonSetDoF(h.skeleton, local, math::float3(0.0F, 0.1F, 0.3F), middle);
            Refresh();
        }
        ~Leg()
        {
            DestroySkeletonPose(local, allocator);
            DestroySkeletonPose(global, allocator);
            h.Destroy();
        }
        void Refresh() { SkeletonPoseComputeGlobal(h.skeleton, local, global); }
        math::_float3 P(int32_t node) const
        {
            const math::_float4 t = global->m_X[node].t;
            return math::float3(t[0], t[1], t[2]);
        }
        float Reach() const { return Len(P(middle) - P(top)) + Len(P(end) - P(middle)); }
        static float Len(math::_float3 v) { return std::sqrt(math::dot3(v, v)); }
    };

    float AngleBetween(math::_float4 a, math::_float4 b)
    {
        const float d = std::fabs(math::dot4(a, b));
        return 2.0F * std::acos(d > 1.0F ? 1.0F : d);
    }
}

TEST(AnivoraIK, AdjustLengthNearFullReach)
{
    struct Case
    {
        float stretch, r, factor;
    };
    const Case cases[] = {{0.0F, 1.0F, 1.0F}, {0.1F, 1.0F, 1.025F}, {0.1F, 1.1F, 1.1F}, {0.1F, 1.5F, 1.1F}, {0.1F, 0.85F, 1.0F},
                          {0.1F, 0.95F, 1.0F + 0.1F * 0.0625F}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stretch << " at " << c.r);
        Leg leg;
        const math::_float4 middle = leg.local->m_X[leg.middle].t, end = leg.local->m_X[leg.end].t;
        const math::_float3 goal = leg.P(leg.top) + math::float3(0.0F, -1.0F, 0.0F) * math::float4(c.r * leg.Reach());
        Skeleton2BoneAdjustLength(leg.h.skeleton, leg.top, leg.middle, leg.end, goal, math::float1(c.stretch), leg.local, leg.global);
        for (int lane = 0; lane < 3; lane++)
        {
            EXPECT_NEAR(middle[lane] * c.factor, leg.local->m_X[leg.middle].t[lane], 1e-5F);
            EXPECT_NEAR(end[lane] * c.factor, leg.local->m_X[leg.end].t[lane], 1e-5F);
        }
    }
}

TEST(AnivoraIK, TwoBoneSolve)
{
    {
        // Weight 0: the entry rotations come back.
        Leg leg;
        const math::_float4 top = leg.local->m_X[leg.top].q, middle = leg.local->m_X[leg.middle].q;
        Skeleton2BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, leg.P(leg.top) + math::float3(0.2F, -0.5F, 0.3F), 0.0F, leg.local,
                        leg.global);
        for (int lane = 0; lane < 4; lane++)
        {
            EXPECT_NEAR(top[lane], leg.local->m_X[leg.top].q[lane], 1e-6F);
            EXPECT_NEAR(middle[lane], leg.local->m_X[leg.middle].q[lane], 1e-6F);
        }
    }
    for (const math::_float3 offset : {math::float3(0.2F, -0.5F, 0.3F), math::float3(0.0F, -0.6F, 0.0F), math::float3(-0.3F, -0.2F, 0.4F)})
    {
        // Weight 1 and within reach: the foot lands on the goal.
        Leg leg;
        const math::_float3 goal = leg.P(leg.top) + offset;
        Skeleton2BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, goal, 1.0F, leg.local, leg.global);
        leg.Refresh();
        EXPECT_NEAR(0.0F, Leg::Len(leg.P(leg.end) - goal), 2e-3F);
    }
    {
        // Out of reach: straight at the knee and pointing at the goal.
        Leg leg;
        const math::_float3 goal = leg.P(leg.top) + math::float3(0.3F, -2.0F, 0.5F);
        Skeleton2BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, goal, 1.0F, leg.local, leg.global);
        leg.Refresh();
        const math::_float3 u = leg.P(leg.middle) - leg.P(leg.top), l = leg.P(leg.end) - leg.P(leg.middle);
        const math::_float3 g = goal - leg.P(leg.top);
        EXPECT_GT(math::dot3(u, l) / (Leg::Len(u) * Leg::Len(l)), 0.999F);
        const math::_float3 reach = leg.P(leg.end) - leg.P(leg.top);
        EXPECT_GT(math::dot3(reach, g) / (Leg::Len(reach) * Leg::Len(g)), 0.999F);
        EXPECT_LT(Leg::Len(reach), Leg::Len(g));
    }
}

TEST(AnivoraIK, HintTurnFadesByTheBend)
{
    // A chain laid out by hand: top at the origin, end 1 below, the middle
    // joint off the axis by a share of the chain's length.
    struct Case
    {
        float offAxis;  // of the chain length
        float weight;
        float turn;     // expected degrees toward a hint at right angles
    };
    const Case cases[] = {{0.04F, 1.0F, 0.0F}, {0.07F, 1.0F, 2.0F * std::atan(0.4F) * 57.29578F}, {0.3F, 1.0F, 90.0F},
                          {0.3F, 0.5F, 2.0F * std::atan(0.5F) * 57.29578F}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offAxis);
        Leg leg;
        const float off = c.offAxis;
        // Segment lengths stay near 0.5 each: the chain length is about 1.
        leg.global->m_X[leg.top].t = math::float4(0.0F, 0.0F, 0.0F, 0.0F);
        leg.global->m_X[leg.middle].t = math::float4(0.0F, -0.5F, off, 0.0F);
        leg.global->m_X[leg.end].t = math::float4(0.0F, -1.0F, 0.0F, 0.0F);
        const float chain = Leg::Len(leg.P(leg.middle)) + Leg::Len(leg.P(leg.end) - leg.P(leg.middle));
        // Partial turns fade with the distance from the axis (the chain is not exactly 1 long).
        const float expected = c.offAxis == 0.07F ? 2.0F * std::atan(1.0F - (0.1F * chain - off) / (0.05F * chain)) * 57.29578F : c.turn;
        const math::_float4 before = leg.global->m_X[leg.top].q;
        Skeleton2BoneAdjustHint(leg.h.skeleton, leg.top, leg.middle, leg.end, math::float3(0.4F, -0.5F, 0.0F), c.weight, leg.local,
                                leg.global, 0.05F);
        EXPECT_NEAR(expected, AngleBetween(before, leg.global->m_X[leg.top].q) * 57.29578F, 0.05F);
    }
    // A hint on the axis, or an end at the top, turns nothing.
    Leg leg;
    const math::_float4 before = leg.global->m_X[leg.top].q;
    const math::_float3 axisPoint = leg.P(leg.top) + (leg.P(leg.end) - leg.P(leg.top)) * math::float4(0.5F);
    Skeleton2BoneAdjustHint(leg.h.skeleton, leg.top, leg.middle, leg.end, axisPoint, 1.0F, leg.local, leg.global, 0.05F);
    EXPECT_EQ(before[3], leg.global->m_X[leg.top].q[3]);
    leg.global->m_X[leg.end].t = leg.global->m_X[leg.top].t;
    Skeleton2BoneAdjustHint(leg.h.skeleton, leg.top, leg.middle, leg.end, math::float3(1.0F, 0.0F, 0.0F), 1.0F, leg.local, leg.global, 0.05F);
    EXPECT_EQ(before[3], leg.global->m_X[leg.top].q[3]);
}

TEST(AnivoraIK, ThreeBoneSolve)
{
    {
        Leg leg;
        const math::_float4 middle = leg.local->m_X[leg.middle].q;
        Skeleton3BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, leg.P(leg.top) + math::float3(0, -0.3F, 0), 0.0F, leg.local, leg.global);
        EXPECT_EQ(middle[3], leg.local->m_X[leg.middle].q[3]);
        EXPECT_EQ(middle[2], leg.local->m_X[leg.middle].q[2]);
    }
    // The fixture's axes array has a record per node: the lengths at the
    // three node indices set the reach.
    for (float r : {0.3F, 0.8F, 1.0F})
    {
        SCOPED_TRACE(r);
        Leg leg;
        const Skeleton* sk = leg.h.skeleton;
        const float length = sk->m_AxesArray[leg.top].m_Length + sk->m_AxesArray[leg.middle].m_Length + sk->m_AxesArray[leg.end].m_Length;
        Skeleton3BoneIK(sk, leg.top, leg.middle, leg.end, leg.P(leg.top) + math::float3(0.0F, -r * length, 0.0F), 1.0F, leg.local,
                        leg.global);
        const float z = 2.0F * r * r * r * r - 1.0F;
        EXPECT_NEAR(z, SkeletonGetDoF(sk, leg.local, leg.middle)[2], 2e-3F);
        EXPECT_NEAR(z, SkeletonGetDoF(sk, leg.local, leg.end)[2], 2e-3F);
    }
    // An axes array that stops short of the nodes: lengths 0, full reach, no read past it.
    Leg leg;
    const uint32_t count = leg.h.skeleton->m_AxesCount;
    leg.h.skeleton->m_AxesCount = uint32_t(leg.top);
    Skeleton3BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, leg.P(leg.top) + math::float3(0.0F, -0.5F, 0.0F), 1.0F, leg.local,
                    leg.global);
    for (int32_t node : {leg.top, leg.middle, leg.end})
        for (int lane = 0; lane < 4; lane++)
            EXPECT_TRUE(std::isfinite(leg.local->m_X[node].q[lane]));
    leg.h.skeleton->m_AxesCount = count;
}

TEST(AnivoraIKLimb, TurnsKeepTheLocalTranslationAndScaleThatWorkingBackFromTheGlobalsGives)
{
    // The two-bone solve, the hint turn and the three-bone solve change the
    // top's global rotation and update only its local rotation (as the local
    // transform worked back from the globals has it). Over bent legs, goals
    // and weights, the top's kept local translation and scale are what working
    // back from the globals gives, within float steps (1e-6 of the leg's
    // size), and its local rotation is that rotation's bits.
    std::mt19937 random(1213);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(0.0F, 1.0F);
    for (int i = 0; i < 600; i++)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        Leg leg;
        SkeletonSetDoF(leg.h.skeleton, leg.local, math::float3(0.3F * unit(random), 0.5F * unit(random), unit(random)), leg.middle);
        SkeletonSetDoF(leg.h.skeleton, leg.local, math::float3(0.3F * unit(random), 0.5F * unit(random), 0.5F * unit(random)), leg.top);
        leg.Refresh();
        const math::_float3 goal = leg.P(leg.end) + math::float3(0.3F * unit(random), 0.3F * unit(random), 0.3F * unit(random));
        const float w = i % 4 == 0 ? 1.0F : weight(random);
        if (i % 3 == 0)
            Skeleton2BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, goal, w, leg.local, leg.global);
        else if (i % 3 == 1)
            Skeleton2BoneAdjustHint(leg.h.skeleton, leg.top, leg.middle, leg.end, leg.P(leg.middle) + math::float3(unit(random), 0.0F, 1.0F),
                                    w, leg.local, leg.global, 0.05F);
        else
            Skeleton3BoneIK(leg.h.skeleton, leg.top, leg.middle, leg.end, goal, w, leg.local, leg.global);
        const int32_t parent = leg.h.skeleton->m_Node[leg.top].m_ParentId;
        const math::trsX back = math::RelativeTo(leg.global->m_X[parent], leg.global->m_X[leg.top]);
        const math::trsX& kept = leg.local->m_X[leg.top];
        for (int k = 0; k < 3; k++)
        {
            ASSERT_NEAR(back.t[k], kept.t[k], 1e-6F) << "lane " << k;
            ASSERT_NEAR(back.s[k], kept.s[k], 1e-6F) << "lane " << k;
        }
        if (i % 3 == 1)
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(math::ref::bits(back.q[k]), math::ref::bits(kept.q[k])) << "lane " << k;
    }
}
}
}

namespace anivora
{
namespace skeleton
{
TEST(AnivoraIK, ChainsSolvedSideBySideGetTheBitsOfSolvingThemInTurn)
{
    // Both legs and both arms solved at once (and the first one to three of
    // them) against one solve after another: random bends, goals near and
    // out of reach, weights 0 to 1, in the local and the global pose.
    std::mt19937 random(1217);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(0.0F, 1.0F);
    const int32_t kChains[4][3] = {{human::kLeftUpperLeg, human::kLeftLowerLeg, human::kLeftFoot},
                                   {human::kRightUpperLeg, human::kRightLowerLeg, human::kRightFoot},
                                   {human::kLeftUpperArm, human::kLeftLowerArm, human::kLeftHand},
                                   {human::kRightUpperArm, human::kRightLowerArm, human::kRightHand}};
    for (int trial = 0; trial < 200; trial++)
    {
        SCOPED_TRACE(trial);
        Leg together, inTurn;
        const Skeleton* sk = together.h.skeleton;
        TwoBoneChain chains[4];
        for (int c = 0; c < 4; c++)
        {
            int32_t nodes[3];
            for (int k = 0; k < 3; k++)
            {
                nodes[k] = together.h.human->m_HumanBoneIndex[kChains[c][k]];
                const math::_float3 dof = math::float3(unit(random), unit(random), unit(random));
                SkeletonSetDoF(sk, together.local, dof, nodes[k]);
                SkeletonSetDoF(sk, inTurn.local, dof, nodes[k]);
            }
            together.Refresh();
            const float far = trial % 3 == 0 ? 3.0F : 0.4F;
            const math::_float4 goal =
                together.global->m_X[nodes[2]].t + math::float4(far * unit(random), far * unit(random), far * unit(random), 0.0F);
            chains[c] = TwoBoneChain{nodes[0], nodes[1], nodes[2], goal, trial % 7 == 0 ? 1.0F : (trial % 11 == 0 ? 0.0F : weight(random))};
        }
        together.Refresh();
        inTurn.Refresh();
        const int32_t count = trial % 2 == 0 ? 4 : 1 + trial % 4;
        Skeleton2BoneIKs(sk, chains, count, together.local, together.global);
        for (int c = 0; c < count; c++)
            Skeleton2BoneIK(sk, chains[c].top, chains[c].middle, chains[c].end, chains[c].goal, chains[c].weight, inTurn.local, inTurn.global);
        const size_t bytes = sizeof(math::trsX) * together.local->m_Count;
        ASSERT_EQ(0, std::memcmp(inTurn.local->m_X.Get(), together.local->m_X.Get(), bytes));
        ASSERT_EQ(0, std::memcmp(inTurn.global->m_X.Get(), together.global->m_X.Get(), bytes));
    }
}
}
}
