// The humanoid IK pass on the T-pose humanoid: the look-at delta's
// weighting and degenerate directions, nothing done at weight 0, the
// clamp's limits and the head's three steps, and limb goals (weights above
// 1, rotation weight 0, a foot reaching its goal).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/human/HumanFixes.h"
#include "Runtime/anivora/human/HumanIK.h"
#include "Runtime/anivora/human/HumanoidFixture.h"
#include "Runtime/anivora/skeleton/SkeletonAxes.h"
#include "Runtime/anivora/skeleton/SkeletonIK.h"

namespace anivora
{
namespace human
{
namespace
{
    const float kToDegrees = 57.2957795F;

    // A humanoid with its own three poses, so that each solve starts from a fresh copy. The poses
    // come from the member allocator and are given back before the humanoid is destroyed.
    struct Body
    {
        test::CountingAllocator allocator;
        test::Humanoid h;
        skeleton::SkeletonPose* local = nullptr;
        skeleton::SkeletonPose* global = nullptr;
        skeleton::SkeletonPose* work = nullptr;
        explicit Body(const test::HumanoidOptions& o = test::HumanoidOptions())
        {
            h = test::MakeHumanoid(allocator, o);
            local = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            global = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            work = skeleton::CreateSkeletonPose<math::trsX>(h.skeleton, allocator);
            skeleton::SkeletonPoseCopy(h.localPose, local);
            // FullBodySolve expects both poses to agree on entry, and only the local one was
            // copied.
            skeleton::SkeletonPoseComputeGlobal(h.skeleton, local, global);
        }
        ~Body()
        {
            for (auto* p : {local, global, work})
                skeleton::DestroySkeletonPose(p, allocator);
            h.Destroy();
        }
        int32_t Node(int32_t bone) const { return h.human->m_HumanBoneIndex[bone]; }
        // Where the head looks: minus y of its rotation with its axes.
        math::_float3 HeadLook() const
        {
            // Uses the same forward direction as the solver, which passes plus y as the axis and
            // looks against it.
            const int32_t head = Node(kHead);
            return math::quatMulVec(AddAxis(h.human, head, global->m_X[head].q), math::float3(0.0F, -1.0F, 0.0F));
        }
        void Solve(const HumanPose& pose)
        {
            FullBodySolve(h.human, &pose, local, global, work);
            // Goal rotations are written to the local pose only, so the globals are rebuilt over
            // the whole skeleton before a test reads them.
            skeleton::SkeletonPoseComputeGlobal(h.skeleton, local, global);
        }
    };

    float AngleDegrees(math::_float3 a, math::_float3 b)
    {
        const float c = math::dot3(a, b) / std::sqrt(math::dot3(a, a) * math::dot3(b, b));
        // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would
        // return NaN.
        return std::acos(c > 1.0F ? 1.0F : (c < -1.0F ? -1.0F : c)) * kToDegrees;
    }

    // The direction at the angle from dir, turned about a perpendicular axis.
    math::_float3 Off(math::_float3 dir, float degrees)
    {
        math::_float3 side = math::cross3(dir, math::float3(0.0F, 1.0F, 0.0F));
        // A direction close to vertical has almost no cross product with y, so x serves as the
        // side vector instead. The result is at the stated angle only for a dir of unit length.
        if (math::dot3(side, side) < 1e-6F)
            side = math::float3(1.0F, 0.0F, 0.0F);
        side = side * math::float4(1.0F / std::sqrt(math::dot3(side, side)));
        const float r = degrees / kToDegrees;
        return dir * math::float4(std::cos(r)) + side * math::float4(std::sin(r));
    }

    // The full-body solve's limb part, one limb's steps after another, each
    // chain recomputed whole where the solve asks for it.
    void LimbGoalsInTurn(Body& inTurn, const HumanPose& pose)
    {
        const Human* h = inTurn.h.human;
        const skeleton::Skeleton* sk = inTurn.h.skeleton;
        const int32_t hips = inTurn.Node(kHips);
        for (int32_t k = 0; k < kGoalCount; k++)
        {
            const HumanGoal& goal = pose.m_GoalArray[k];
            const int32_t t = inTurn.Node(GoalChainBone(k, 0)), m = inTurn.Node(GoalChainBone(k, 1)), e = inTurn.Node(GoalChainBone(k, 2));
            skeleton::SkeletonPose* local = inTurn.local;
            skeleton::SkeletonPose* global = inTurn.global;
            if (goal.m_WeightT > 0.0F)
            {
                const float w = goal.m_WeightT < 1.0F ? goal.m_WeightT : 1.0F;
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, e, hips);
                const float stretch = (k <= kRightFootGoal ? h->m_LegStretch : h->m_ArmStretch) * w;
                const math::_float4 at = global->m_X[e].t;
                const math::_float4 reach = at + (goal.m_X.t - at) * math::float4(w);
                skeleton::Skeleton2BoneAdjustLength(sk, t, m, e, reach, math::float1(stretch), local, global);
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, e, t);
                skeleton::Skeleton2BoneIK(sk, t, m, e, goal.m_X.t, w, local, global);
            }
            if (goal.m_HintWeightT > 0.0F)
            {
                const float hw = goal.m_HintWeightT < 1.0F ? goal.m_HintWeightT : 1.0F;
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, e, t);
                skeleton::Skeleton2BoneAdjustHint(sk, t, m, e, goal.m_HintT, hw, local, global, 0.05F);
            }
        }
        for (int32_t k = 0; k < kGoalCount; k++)
        {
            const HumanGoal& goal = pose.m_GoalArray[k];
            const int32_t e = inTurn.Node(GoalBone(k));
            if (!(goal.m_WeightR > 0.0F))
                continue;
            const float wr = goal.m_WeightR < 1.0F ? goal.m_WeightR : 1.0F;
            skeleton::SkeletonPoseComputeGlobal(sk, inTurn.local, inTurn.global, e, hips);
            const math::_float4 a = AddAxis(h, e, inTurn.global->m_X[e].q);
            math::_float4 g = goal.m_X.q;
            if (math::dot4(g, a) < 0.0F)
                g = -g;
            const math::_float4 r = math::quatNormalizeSafe(a + math::float4(wr) * (g - a));
            ReachGoalRotation(h, RemoveAxis(h, e, r), k, inTurn.local, inTurn.global, inTurn.work);
        }
    }

    math::_float3 Xyz3(math::_float4 v) { return math::float3(v[0], v[1], v[2]); }

    // The full-body solve's look-at part as it was first written: each step
    // on the poses in turn, every chain recomputed whole.
    void LookAtInTurn(Body& b, const HumanPose& pose)
    {
        const Human* human = b.h.human;
        const skeleton::Skeleton* sk = b.h.skeleton;
        skeleton::SkeletonPose* local = b.local;
        skeleton::SkeletonPose* global = b.global;
        auto clamp01 = [](float v) { return v > 0.0F ? (v < 1.0F ? v : 1.0F) : 0.0F; };
        auto len3 = [](math::_float3 v) { return math::sqrt(math::dot3(v, v)); };
        auto pos = [&](int32_t node) { return Xyz3(global->m_X[node].t); };
        auto withAxes = [&](int32_t node) { return AddAxis(human, node, global->m_X[node].q); };
        auto turn = [&](int32_t node, math::_float4 delta) {
            global->m_X[node].q = math::quatNormalizeNearUnit(math::quatMul(delta, global->m_X[node].q));
            skeleton::SkeletonPoseComputeLocalQ(sk, global, local, node, node);
        };
        const int32_t head = b.Node(kHead), spine = b.Node(kSpine), chest = b.Node(kChest), neck = b.Node(kNeck);
        auto eyePoint = [&]() {
            const int32_t left = b.Node(kLeftEye), right = b.Node(kRightEye);
            if (left < 0 || right < 0)
                return pos(head);
            const skeleton::SkeletonPose* reference = human->m_SkeletonPose.Get();
            const math::_float4 mean = (reference->m_X[left].t + reference->m_X[right].t) * math::float4(0.5F);
            return Xyz3(math::TransformPoint(global->m_X[head], mean));
        };
        const math::_float4 weights = pose.m_LookAtWeight;
        const float clamp = clamp01(weights[0]), body = clamp01(weights[1]), headWeight = clamp01(weights[2]), eyes = clamp01(weights[3]);
        math::_float3 target = Xyz3(pose.m_LookAtPosition);
        const math::_float3 up = math::float3(0.0F, 1.0F, 0.0F);
        if (spine < 0 || head < 0)
            return;
        if (clamp > 0.0F)
        {
            const math::_float3 o = eyePoint();
            const float l = len3(target - o);
            const math::_float3 f = Xyz3(math::quatMulVec(withAxes(head), math::float3(0.0F, -l, 0.0F)));
            const math::_float3 v = target - o;
            math::_float4 d = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
            const float lu = len3(f), lv = len3(v);
            if (lu > 0.0F && lv > 0.0F)
            {
                const math::_float3 c = math::cross3(f, v);
                d = math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(f, v) + lu * lv));
            }
            if (d[3] < 0.0F)
                d = -d;
            float sine, c;
            math::sincos((1.0F - clamp) * 1.5707964F, sine, c);
            if (c > d[3])
            {
                const float k = (c - d[3]) / c;
                d = math::float4(d[0] * (1.0F - k), d[1] * (1.0F - k), d[2] * (1.0F - k), c + k * (1.0F - c));
            }
            target = o + Xyz3(math::quatMulVec(d, f));
        }
        if (body > 0.0F)
        {
            turn(spine, GetLookAtDeltaQ(pos(spine), pos(head), withAxes(head), up, target, math::float1(chest >= 0 ? body * 0.5F : body)));
            if (chest >= 0)
            {
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, head, spine);
                turn(chest, GetLookAtDeltaQ(pos(chest), pos(head), withAxes(head), up, target, math::float1(body)));
            }
        }
        if (headWeight > 0.0F)
        {
            skeleton::SkeletonPoseComputeGlobal(sk, local, global, head, spine);
            if (neck >= 0)
                turn(neck, GetLookAtDeltaQ(pos(neck), eyePoint(), withAxes(head), up, target, math::float1(0.5F * headWeight)));
            for (int step = 0; step < 3; step++)
            {
                turn(head, GetLookAtDeltaQ(pos(head), eyePoint(), withAxes(head), up, target, math::float1(headWeight * headWeight)));
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, head, head);
            }
        }
        if (eyes > 0.0F)
            for (int32_t eye : {b.Node(kLeftEye), b.Node(kRightEye)})
            {
                if (eye < 0)
                    continue;
                skeleton::SkeletonPoseComputeGlobal(sk, local, global, eye, spine);
                turn(eye, GetLookAtDeltaQ(pos(eye), pos(eye), withAxes(eye), math::float3(-1.0F, 0.0F, 0.0F), target, math::float1(eyes)));
            }
    }
}

TEST(AnivoraIKLookAt, DeltaWeightingAndDegenerateDirections)
{
    const math::_float3 zero = math::float3(0.0F, 0.0F, 0.0F), up = math::float3(0.0F, 1.0F, 0.0F);
    const math::_float4 none = math::float4(0.0F, 0.0F, 0.0F, 1.0F);
    // The absolute value makes q and its negative count as the same rotation, and the cap keeps
    // acos in its domain.
    const auto angle = [](math::_float4 q) { return 2.0F * std::acos(std::fabs(q[3]) > 1.0F ? 1.0F : std::fabs(q[3])) * kToDegrees; };
    // Looking along -y from the pivot; the target 116.6 degrees away.
    const float r = 116.6F / kToDegrees;
    // The aim runs along minus y with no rotation, so turning minus y by r in the xy plane gives a
    // target at exactly that angle.
    const math::_float3 target = math::float3(std::sin(r), -std::cos(r), 0.0F);
    EXPECT_NEAR(116.6F, angle(GetLookAtDeltaQ(zero, zero, none, up, target, math::float1(1.0F))), 0.05F);
    // Half weight is not half the angle: the tangent of 58.3 degrees is 1.62, half of that is
    // 0.81, and the arc tangent of 0.81 is 39 degrees, which doubled gives 78.
    EXPECT_NEAR(78.0F, angle(GetLookAtDeltaQ(zero, zero, none, up, target, math::float1(0.5F))), 0.1F);
    // Already on the aim line: nothing to turn.
    EXPECT_NEAR(0.0F, angle(GetLookAtDeltaQ(zero, zero, none, up, math::float3(0.0F, -3.0F, 0.0F), math::float1(1.0F))), 0.05F);
    // The target at the pivot, or the aim point there: the identity.
    EXPECT_EQ(1.0F, GetLookAtDeltaQ(zero, zero, none, up, zero, math::float1(1.0F))[3]);
    // Here l is 1 and the point looked at is (0, -1, 0), the pivot itself, so u has no length. The
    // identity is returned as a constant, which allows an exact comparison.
    EXPECT_EQ(1.0F, GetLookAtDeltaQ(math::float3(0.0F, -1.0F, 0.0F), zero, none, up, math::float3(0.0F, -1.0F, 0.0F), math::float1(1.0F))[3]);
}

TEST(AnivoraIKLookAt, NothingAtWeightZeroAndTheHeadsSteps)
{
    {
        // A target and goal positions are set while the weights stay as HumanPose starts them, so
        // the block relies on those being 0.
        Body b;
        HumanPose pose;
        pose.m_LookAtPosition = math::float4(1.0F, 2.0F, 3.0F, 0.0F);
        for (HumanGoal& g : pose.m_GoalArray)
            g.m_X.t = math::float4(0.3F, 0.3F, 0.3F, 0.0F);
        skeleton::SkeletonPose* before = skeleton::CreateSkeletonPose<math::trsX>(b.h.skeleton, b.allocator);
        skeleton::SkeletonPoseCopy(b.local, before);
        // Called directly, without the recompute in Solve. The comparison is exact because a
        // skipped stage must not even renormalise a rotation. The joint solver and the end-joint
        // fix still run here, with no limbs.
        FullBodySolve(b.h.human, &pose, b.local, b.global, b.work);
        for (uint32_t i = 0; i < b.local->m_Count; i++)
            for (int lane = 0; lane < 4; lane++)
            {
                EXPECT_EQ(before->m_X[i].q[lane], b.local->m_X[i].q[lane]);
                EXPECT_EQ(before->m_X[i].t[lane], b.local->m_X[i].t[lane]);
            }
        skeleton::DestroySkeletonPose(before, b.allocator);
    }
    struct Case
    {
        // The clamp and head weights, the angle in degrees between the look and the target, and
        // the turn expected from them.
        float clamp, head, off, turn;
    };
    // Without neck and eyes the head turns about the point it looks from.
    const Case cases[] = {{0.0F, 1.0F, 120.0F, 120.0F}, {0.5F, 1.0F, 120.0F, 75.6F}, {1.0F, 1.0F, 120.0F, 54.2F}, {0.0F, 0.5F, 60.0F, 36.0F}};
    // Without a clamp, weight 1 turns the whole 120 degrees. Clamp 1 puts the limit at 0: c is 1
    // and k is 0.5, which halves the vector part of the arc and leaves 54.2 degrees. Head weight
    // 0.5 makes three steps at weight 0.25, which add up to about 36 of the 60 degrees.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "clamp " << c.clamp << " head " << c.head);
        test::HumanoidOptions o;
        o.neck = false;
        // With no eyes the solver looks from the head joint itself, so pivot and origin are one
        // point and the expected angles follow from the weights alone.
        o.eyesAndJaw = false;
        Body b(o);
        const math::_float3 look = b.HeadLook();
        const math::_float4 head = b.global->m_X[b.Node(kHead)].t;
        HumanPose pose;
        pose.m_LookAtPosition = head + Off(look, c.off) * math::float4(2.0F);
        // The lanes are clamp, body, head and eyes. Body and eyes stay at 0 so that only the head
        // accounts for the turn.
        pose.m_LookAtWeight = math::float4(c.clamp, 0.0F, c.head, 0.0F);
        b.Solve(pose);
        EXPECT_NEAR(c.turn, AngleDegrees(look, b.HeadLook()), 1.0F);
    }
}

TEST(AnivoraIKGoals, PositionsAndRotations)
{
    // A foot reaching a goal within reach lands on it; weight 2 acts as 1.
    Body one, two;
    HumanPose pose;
    HumanGoal& foot = pose.m_GoalArray[kLeftFootGoal];
    const int32_t ankle = one.Node(kLeftFoot);
    // The goal is set relative to the ankle's current place, which keeps it near the foot whatever
    // the fixture's proportions.
    foot.m_X.t = one.global->m_X[ankle].t + math::float4(0.1F, 0.25F, 0.15F, 0.0F);
    foot.m_WeightT = 1.0F;
    one.Solve(pose);
    const math::_float4 d = one.global->m_X[ankle].t - foot.m_X.t;
    EXPECT_LT(std::sqrt(math::dot3(d, d)), 1e-3F);
    foot.m_WeightT = 2.0F;
    // A second untouched body is needed because the first solve changed its pose in place.
    two.Solve(pose);
    for (uint32_t i = 0; i < one.local->m_Count; i++)
        for (int lane = 0; lane < 4; lane++)
            EXPECT_EQ(one.local->m_X[i].q[lane], two.local->m_X[i].q[lane]);

    // A rotation goal with weight 0 is ignored; with weight 1 the hand takes it.
    Body still, turned;
    HumanPose hand;
    HumanGoal& g = hand.m_GoalArray[kRightHandGoal];
    g.m_X.q = math::quatNormalizeSafe(math::float4(0.3F, 0.2F, -0.1F, 1.0F));
    const int32_t h = still.Node(kRightHand);
    const math::_float4 before = still.global->m_X[h].q;
    // The goal already holds a rotation unlike the hand's, so a solve that ignored the weight
    // would show up in the value compared below.
    still.Solve(hand);
    EXPECT_EQ(before[3], still.global->m_X[h].q[3]);
    g.m_WeightR = 1.0F;
    turned.Solve(hand);
    const math::_float4 reached = AddAxis(turned.h.human, h, turned.global->m_X[h].q);
    // The goal is stated with axes added, so the hand's rotation is brought into that space first.
    // The absolute dot product accepts either sign of the quaternion.
    EXPECT_NEAR(1.0F, std::fabs(math::dot4(reached, g.m_X.q)), 1e-4F);
}

TEST(AnivoraIKGoals, LimbsReachTheirGoalsSideBySideWithTheBitsOfOneAfterAnother)
{
    // The solve's position goals and hints, then its rotation goals, limb
    // by limb in goal order, as the steps one after another, against the
    // solve (which works the limbs side by side): random bends, goals near
    // and out of reach, random goal rotations, weights 0 to 2, hints on and
    // off; and a human whose right arm's top is the left
    // shoulder (the left arm's way up), where the order matters and the
    // solve keeps it.
    std::mt19937 random(1216);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(-0.2F, 2.0F);
    for (bool shared : {false, true})
        for (int trial = 0; trial < 100; trial++)
        {
            SCOPED_TRACE(testing::Message() << "shared " << shared << " trial " << trial);
            Body solved, inTurn;
            for (Body* b : {&solved, &inTurn})
                if (shared)
                    b->h.human->m_HumanBoneIndex[kRightUpperArm] = b->Node(kLeftShoulder);
            const Human* h = solved.h.human;
            const skeleton::Skeleton* sk = solved.h.skeleton;
            for (int32_t bone : {kLeftUpperArm, kLeftLowerArm, kRightUpperArm, kRightLowerArm, kLeftUpperLeg, kLeftLowerLeg, kRightUpperLeg,
                                 kRightLowerLeg, kSpine, kLeftShoulder})
            {
                const math::_float3 dof = math::float3(unit(random), unit(random), unit(random));
                for (Body* b : {&solved, &inTurn})
                    skeleton::SkeletonSetDoF(sk, b->local, dof, b->Node(bone));
            }
            for (Body* b : {&solved, &inTurn})
                skeleton::SkeletonPoseComputeGlobal(sk, b->local, b->global);
            HumanPose pose;
            pose.m_LookAtWeight = math::float4(0.0F);
            for (int32_t k = 0; k < kGoalCount; k++)
            {
                HumanGoal& g = pose.m_GoalArray[k];
                const float far = trial % 4 == 0 ? 3.0F : 0.3F;
                g.m_X.t = solved.global->m_X[solved.Node(GoalBone(k))].t +
                          math::float4(far * unit(random), far * unit(random), far * unit(random), 0.0F);
                g.m_HintT = g.m_X.t + math::float4(unit(random), unit(random), unit(random), 0.0F);
                g.m_WeightT = (trial + k) % 5 == 0 ? 0.0F : weight(random);
                g.m_HintWeightT = (trial + k) % 3 == 0 ? 0.0F : weight(random);
                g.m_X.q = math::quatNormalizeSafe(math::float4(unit(random), unit(random), unit(random), unit(random)));
                // Every other trial all four rotation goals on, the rest a mix.
                g.m_WeightR = trial % 2 == 0 ? 0.2F + std::fabs(weight(random)) : ((trial + k) % 4 == 1 ? 0.0F : weight(random));
            }
            FullBodySolve(h, &pose, solved.local, solved.global, solved.work);

            LimbGoalsInTurn(inTurn, pose);
            const size_t bytes = sizeof(math::trsX) * solved.local->m_Count;
            ASSERT_EQ(0, std::memcmp(inTurn.local->m_X.Get(), solved.local->m_X.Get(), bytes));
            ASSERT_EQ(0, std::memcmp(inTurn.global->m_X.Get(), solved.global->m_X.Get(), bytes));
            ASSERT_EQ(0, std::memcmp(inTurn.work->m_X.Get(), solved.work->m_X.Get(), bytes));
        }
}

TEST(AnivoraIKGoals, WholeSolveRecomputesOnlyChainsThatWouldChange)
{
    // The whole solve (look-at, then the limbs), which skips recomputing the
    // globals of nodes nothing has changed since they were last worked out,
    // against its steps in turn with every chain recomputed whole: random
    // bends of every node, look-at targets and weights (each part on and
    // off, above 1), goals near and out of reach with random weights and
    // hints; on the T-pose humanoid, one without chest, neck, shoulders and
    // eyes, one whose right arm hangs from the left shoulder, and one whose
    // right hand is a finger of the left (so the right hand's way up passes
    // the left hand's chain the goal before wrote); the last two have their
    // limbs one after another. Locals, globals and the work pose bit for bit.
    std::mt19937 random(1218);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(-0.3F, 1.6F);
    for (int variant = 0; variant < 4; variant++)
    {
        test::HumanoidOptions o;
        if (variant == 1)
            o.chest = o.neck = o.shoulders = o.eyesAndJaw = false;
        o.fingers = variant == 3;
        for (int trial = 0; trial < 120; trial++)
        {
            SCOPED_TRACE(testing::Message() << "variant " << variant << " trial " << trial);
            Body solved(o), inTurn(o);
            const skeleton::Skeleton* sk = solved.h.skeleton;
            int32_t finger = -1;
            for (int32_t n = 0; n < sk->m_Count && finger < 0; n++)
                if (sk->m_Node[n].m_ParentId == solved.Node(kLeftHand))
                    finger = n;
            if (variant == 3)
            {
                ASSERT_GE(finger, 0);
            }
            for (Body* b : {&solved, &inTurn})
            {
                if (variant == 2)
                    b->h.human->m_HumanBoneIndex[kRightUpperArm] = b->Node(kLeftShoulder);
                if (variant == 3)
                    b->h.human->m_HumanBoneIndex[kRightHand] = finger;
            }
            for (int32_t n = 1; n < sk->m_Count; n++)
            {
                if (sk->m_Node[n].m_AxesId < 0)
                    continue;
                const math::_float3 dof = math::float3(0.7F * unit(random), 0.7F * unit(random), 0.7F * unit(random));
                for (Body* b : {&solved, &inTurn})
                    skeleton::SkeletonSetDoF(sk, b->local, dof, n);
            }
            for (Body* b : {&solved, &inTurn})
                skeleton::SkeletonPoseComputeGlobal(sk, b->local, b->global);
            HumanPose pose;
            pose.m_LookAtPosition = math::float3(2.0F * unit(random), 1.4F + unit(random), 2.0F * unit(random));
            float look[4];
            for (int k = 0; k < 4; k++)
                look[k] = (trial + k) % 4 == 0 ? 0.0F : weight(random);
            pose.m_LookAtWeight = math::float4(look[0], look[1], look[2], look[3]);
            for (int32_t k = 0; k < kGoalCount; k++)
            {
                HumanGoal& g = pose.m_GoalArray[k];
                const float far = trial % 5 == 0 ? 3.0F : 0.3F;
                g.m_X.t = solved.global->m_X[solved.Node(GoalBone(k))].t +
                          math::float4(far * unit(random), far * unit(random), far * unit(random), 0.0F);
                g.m_HintT = g.m_X.t + math::float4(unit(random), unit(random), unit(random), 0.0F);
                g.m_X.q = math::quatNormalizeSafe(math::float4(unit(random), unit(random), unit(random), unit(random)));
                g.m_WeightT = (trial + k) % 6 == 0 ? 0.0F : weight(random);
                g.m_HintWeightT = (trial + k) % 3 == 0 ? 0.0F : weight(random);
                g.m_WeightR = trial % 2 == 0 ? 0.2F + std::fabs(weight(random)) : ((trial + k) % 4 == 1 ? 0.0F : weight(random));
            }
            FullBodySolve(solved.h.human, &pose, solved.local, solved.global, solved.work);
            LookAtInTurn(inTurn, pose);
            LimbGoalsInTurn(inTurn, pose);
            const size_t bytes = sizeof(math::trsX) * solved.local->m_Count;
            ASSERT_EQ(0, std::memcmp(inTurn.local->m_X.Get(), solved.local->m_X.Get(), bytes));
            ASSERT_EQ(0, std::memcmp(inTurn.global->m_X.Get(), solved.global->m_X.Get(), bytes));
            ASSERT_EQ(0, std::memcmp(inTurn.work->m_X.Get(), solved.work->m_X.Get(), bytes));
        }
    }
}

TEST(AnivoraIKLookAt, TheWeightedDeltaNormalisedOnceKeepsTheNormalisedArcsDelta)
{
    // The delta from the arc left unnormalised and normalised once after the
    // weighting against the arc normalised first: random pivots, origins,
    // rotations, axes and targets whose two directions are up to 170 degrees
    // apart, weights 0 to 1. Each component within 4e-7 (about 7 float steps)
    // over the cosine of half the angle between the directions.
    std::mt19937 random(1215);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(0.0F, 1.0F);
    int compared = 0;
    for (int i = 0; i < 20000; i++)
    {
        const math::_float3 pivot = math::float3(unit(random), unit(random), unit(random));
        const math::_float3 origin = pivot + math::float3(0.3F * unit(random), 0.3F * unit(random), 0.3F * unit(random));
        const math::_float3 target = math::float3(3.0F * unit(random), 3.0F * unit(random), 3.0F * unit(random));
        const math::_float4 rotation = math::quatNormalizeSafe(math::float4(unit(random), unit(random), unit(random), unit(random)));
        const math::_float3 axis = math::float3(0.0F, 1.0F, 0.0F);
        const float w = i % 5 == 0 ? 1.0F : weight(random);
        const math::_float4 dt = target - origin;
        const float l = std::sqrt(math::dot3(dt, dt));
        const math::_float4 u4 = origin - pivot - math::quatMulVec(rotation, axis * math::float4(l));
        const math::_float3 u = math::float3(u4[0], u4[1], u4[2]);
        const math::_float4 t4 = target - pivot;
        const math::_float3 t = math::float3(t4[0], t4[1], t4[2]);
        const float lu = std::sqrt(math::dot3(u, u)), lt = std::sqrt(math::dot3(t, t));
        const float cosine = math::dot3(u, t) / (lu * lt);
        if (!(cosine > -0.985F))
            continue;
        const math::_float3 c = math::cross3(u, t);
        const math::_float4 d = math::quatNormalizeSafe(math::float4(c[0], c[1], c[2], math::dot3(u, t) + lu * lt));
        const math::_float4 want = math::quatNormalizeSafe(math::float4(w * d[0], w * d[1], w * d[2], d[3]));
        const math::_float4 got = GetLookAtDeltaQ(pivot, origin, rotation, axis, target, math::float1(w));
        const float half = std::sqrt(0.5F * (1.0F + cosine));
        for (int k = 0; k < 4; k++)
            ASSERT_NEAR(want[k], got[k], 4e-7F / half) << i << " component " << k;
        compared++;
    }
    EXPECT_GT(compared, 19000);
}

// The limb layout a human's avatar keeps against the one the solves work
// out per frame, for every fixture human: the T-pose humanoid, one without
// chest, neck, shoulders, toes and eyes, one with fingers, one whose right
// forearm's twist pair is the left arm's, one whose right arm hangs from
// the left shoulder, and one without a left lower leg (no left foot goal).
// Its answers are the expected ones, and the twist and full-body solves
// given it (or a layout made for another human, which they must not use)
// give the bits of working it out themselves, over random bends, look-at
// and goal weights.
TEST(AnivoraIKGoals, KeptLimbLayoutGivesTheSolvesTheBitsOfWorkingItOutPerFrame)
{
    enum Variant { kPlain, kBare, kFingers, kTwistShared, kArmShared, kNoLeftLowerLeg };
    struct Case
    {
        Variant variant;
        bool twistApart, goalsApart;
        int32_t goalLimbs;
    };
    const Case cases[] = {
        {kPlain, true, true, 4},       {kBare, true, true, 4},           {kFingers, true, true, 4},
        {kTwistShared, false, false, 4}, {kArmShared, false, false, 4}, {kNoLeftLowerLeg, true, true, 3},
    };
    std::mt19937 random(1217);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), weight(-0.2F, 1.5F);
    Body other;
    const LimbLayout otherLayout = MakeLimbLayout(other.h.human);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.variant));
        test::HumanoidOptions o;
        if (c.variant == kBare)
            o.chest = o.neck = o.shoulders = o.toes = o.eyesAndJaw = false;
        o.fingers = c.variant == kFingers;
        Body kept(o), perFrame(o), foreign(o);
        for (Body* b : {&kept, &perFrame, &foreign})
        {
            Human* h = b->h.human;
            if (c.variant == kTwistShared)
            {
                h->m_HumanBoneIndex[kRightLowerArm] = b->Node(kLeftUpperArm);
                h->m_HumanBoneIndex[kRightHand] = b->Node(kLeftLowerArm);
            }
            if (c.variant == kArmShared)
                h->m_HumanBoneIndex[kRightUpperArm] = b->Node(kLeftShoulder);
            if (c.variant == kNoLeftLowerLeg)
                h->m_HumanBoneIndex[kLeftLowerLeg] = -1;
        }
        const LimbLayout layout = MakeLimbLayout(kept.h.human);
        EXPECT_EQ(kept.h.human, layout.human);
        EXPECT_EQ(c.twistApart, layout.twistLimbsApart);
        EXPECT_EQ(c.goalsApart, layout.goalLimbsApart);
        EXPECT_EQ(c.goalLimbs, layout.goalLimbCount);
        EXPECT_EQ(c.twistApart, TwistLimbsApart(kept.h.human));
        const skeleton::Skeleton* sk = kept.h.skeleton;
        for (int trial = 0; trial < 40; trial++)
        {
            SCOPED_TRACE(trial);
            for (int32_t n = 1; n < sk->m_Count; n++)
            {
                if (sk->m_Node[n].m_AxesId < 0)
                    continue;
                const math::_float3 dof = math::float3(unit(random), unit(random), unit(random));
                for (Body* b : {&kept, &perFrame, &foreign})
                    skeleton::SkeletonSetDoF(sk, b->local, dof, n);
            }
            for (Body* b : {&kept, &perFrame, &foreign})
                skeleton::SkeletonPoseComputeGlobal(sk, b->local, b->global);
            HumanPose pose;
            pose.m_LookAtPosition = math::float3(unit(random), 1.5F + unit(random), 2.0F * unit(random));
            pose.m_LookAtWeight = math::float4(weight(random), weight(random), weight(random), weight(random));
            for (int32_t k = 0; k < kGoalCount; k++)
            {
                HumanGoal& g = pose.m_GoalArray[k];
                const int32_t e = kept.Node(GoalBone(k));
                g.m_X.t = kept.global->m_X[e >= 0 ? e : 0].t + math::float4(0.4F * unit(random), 0.4F * unit(random), 0.4F * unit(random), 0.0F);
                g.m_HintT = g.m_X.t + math::float4(unit(random), unit(random), unit(random), 0.0F);
                g.m_X.q = math::quatNormalizeSafe(math::float4(unit(random), unit(random), unit(random), unit(random)));
                g.m_WeightT = weight(random);
                g.m_WeightR = weight(random);
                g.m_HintWeightT = weight(random);
            }
            FullBodySolve(kept.h.human, &pose, kept.local, kept.global, kept.work, &layout);
            FullBodySolve(perFrame.h.human, &pose, perFrame.local, perFrame.global, perFrame.work);
            FullBodySolve(foreign.h.human, &pose, foreign.local, foreign.global, foreign.work, &otherLayout);
            TwistSolve(kept.h.human, kept.local, kept.work, &layout);
            TwistSolve(perFrame.h.human, perFrame.local, perFrame.work);
            TwistSolve(foreign.h.human, foreign.local, foreign.work, &otherLayout);
            const size_t bytes = sizeof(math::trsX) * kept.local->m_Count;
            for (const Body* b : {&kept, &foreign})
            {
                ASSERT_EQ(0, std::memcmp(perFrame.local->m_X.Get(), b->local->m_X.Get(), bytes));
                ASSERT_EQ(0, std::memcmp(perFrame.global->m_X.Get(), b->global->m_X.Get(), bytes));
                ASSERT_EQ(0, std::memcmp(perFrame.work->m_X.Get(), b->work->m_X.Get(), bytes));
            }
        }
    }
}
}
}
