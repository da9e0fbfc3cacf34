// The avatar's per-frame stages on the T-pose humanoid avatar and on a
// generic one: what a generic avatar skips, the pivot weight without time
// or horizontal motion, the feet held on the first frame, at rest and on a
// paused frame, the spacing offset, IK without weights, the body landing
// on the avatar nodes, a frame of broken inputs staying finite, and 120
// whole frames from a walking clip checked against a reference in double.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Testing/FuzzSeedWriter.h"

namespace anivora
{
namespace animation
{
namespace
{
    // A human avatar with its evaluation state, set up so that nothing moves: the previous feet
    // equal the current goals and both time steps are 0.1. A test then changes only the inputs it
    // is about.
    struct Frame
    {
        // Declared first, so it is destroyed last: the allocator in it has to outlive the objects
        // created from it.
        test::HumanAvatar a;
        AvatarInput* input = nullptr;
        AvatarMemory* memory = nullptr;
        AvatarWorkspace* workspace = nullptr;
        AvatarOutput* output = nullptr;
        MotionOutput motion;
        Frame()
        {
            input = CreateAvatarInput(a.avatar, a.allocator);
            memory = CreateAvatarMemory(a.avatar, a.allocator);
            workspace = CreateAvatarWorkspace(a.avatar, a.allocator);
            output = CreateAvatarOutput(a.avatar, false, false, a.allocator);
            output->m_MotionOutput = &motion;
            *output->m_HumanPose = test::BentPose();
            // The goals share one position, then the right foot is moved 0.2 along x, so the two
            // feet are apart and a pivot between them depends on its weight.
            for (human::HumanGoal& g : output->m_HumanPose->m_GoalArray)
                g.m_X.t = math::float4(0.1F, 0.0F, 0.2F, 0.0F);
            output->m_HumanPose->m_GoalArray[human::kRightFootGoal].m_X.t = math::float4(0.3F, 0.0F, 0.2F, 0.0F);
            motion.m_DeltaTime = 0.1F;
            // With a zero root step these make both foot speeds 0, which gives a pivot weight of
            // 0.5 until a test moves one of them.
            motion.m_PrevLeftFootX = output->m_HumanPose->m_GoalArray[human::kLeftFootGoal].m_X;
            motion.m_PrevRightFootX = output->m_HumanPose->m_GoalArray[human::kRightFootGoal].m_X;
            motion.m_HorizontalMotionWeight = 1.0F;
            input->m_DeltaTime = 0.1F;
        }
        ~Frame()
        {
            // The motion is a member of this struct and not an allocation, so it is detached
            // before the output is destroyed.
            output->m_MotionOutput = nullptr;
            DestroyAvatarOutput(output, a.allocator);
            DestroyAvatarWorkspace(workspace, a.allocator);
            DestroyAvatarMemory(memory, a.allocator);
            DestroyAvatarInput(input, a.allocator);
        }
        // Runs the stages in the order they depend on each other. Passing false skips only the
        // solve, so a test can alter goals or weights and call EvaluateAvatarIK itself.
        void Run(bool ik = true)
        {
            EvaluateAvatarDX(a.avatar, input, memory, workspace, output);
            EvaluateAvatarX(a.avatar, input, output, memory, workspace);
            EvaluateAvatarRetarget(a.avatar, input, output, memory, workspace, true);
            if (ik)
                EvaluateAvatarIK(a.avatar, input, output, memory, workspace, true);
            EvaluateAvatarEnd(a.avatar, input, output, memory, workspace);
        }
        human::HumanGoal& Goal(int32_t g) { return output->m_HumanPose->m_GoalArray[g]; }
    };

    // The step is kept as a velocity over m_DeltaTime, so the time has to be set before this is
    // called. The angular velocity is cleared to leave a pure translation.
    void SetDelta(MotionOutput& m, math::_float3 t)
    {
        MotionOutputSetDeltaPosition(&m, t);
        m.m_AngularVelocity = math::float4(0.0F);
    }
}

TEST(AnivoraHumanoidAvatar, AGenericAvatarOnlyMoves)
{
    test::CountingAllocator allocator;
    test::Chain chain = test::MakeChain(allocator, 4);
    // The null human makes this avatar generic.
    AvatarConstant* avatar = CreateAvatarConstant(chain.skeleton, chain.localPose, chain.localPose, nullptr, nullptr, -1, math::trsIdentity(),
                                                  allocator);
    ASSERT_NE(nullptr, avatar);
    AvatarInput input;
    AvatarMemory memory;
    AvatarWorkspace workspace;
    MotionOutput motion;
    motion.m_DeltaTime = 0.5F;
    SetDelta(motion, math::float3(1.0F, 0.0F, 2.0F));
    AvatarOutput output;
    output.m_MotionOutput = &motion;
    // The workspace has no poses and the output no human pose, so these four stages must return
    // before they touch either.
    EvaluateAvatarDX(avatar, &input, &memory, &workspace, &output);
    EvaluateAvatarRetarget(avatar, &input, &output, &memory, &workspace, true);
    EvaluateAvatarIK(avatar, &input, &output, &memory, &workspace, true);
    EvaluateAvatarEnd(avatar, &input, &output, &memory, &workspace);
    // EvaluateAvatarDX would have predicted a move of 1 along x here had it run.
    EXPECT_EQ(0.0F, workspace.m_NextAvatarX.t[0]);
    EvaluateAvatarX(avatar, &input, &output, &memory, &workspace);
    // The step arrives unscaled, since only a human avatar has a scale to apply.
    EXPECT_NEAR(1.0F, memory.m_AvatarX.t[0], 1e-5F);
    EXPECT_NEAR(2.0F, memory.m_AvatarX.t[2], 1e-5F);
    DestroyAvatarConstant(avatar, allocator);
    chain.Destroy();
    // Nothing may stay allocated after the avatar and the chain are destroyed.
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidAvatar, PivotWeights)
{
    struct Case
    {
        float deltaTime, horizontal;
        bool first;
        float pivotWeight;
        bool corrected;
    };
    // The left foot moves, the right one stays: with time and horizontal
    // motion the pivot leans to the moving foot's share.
    const Case cases[] = {{0.0F, 1.0F, false, 0.5F, true}, {0.1F, 0.0F, false, 0.5F, false}, {0.1F, 1.0F, true, 1.0F, false}};
    // Row one has no time, so both speeds are 0 and the weight is 0.5. Row two has no horizontal
    // motion, which pulls the left foot's share of 1 back to 0.5. Row three keeps it: 0.5 + (1 -
    // 0.5) * 1 = 1.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.deltaTime << " " << c.horizontal << " " << c.first);
        Frame f;
        f.motion.m_DeltaTime = c.deltaTime;
        f.motion.m_HorizontalMotionWeight = c.horizontal;
        // The left goal is at (0.1, 0, 0.2), so starting from the origin gives that foot a speed
        // while the right one has none.
        f.motion.m_PrevLeftFootX.t = math::float4(0.0F, 0.0F, 0.0F, 0.0F);
        f.memory->m_FirstEval = c.first;
        // The previous feet span 0 to 0.3 in x and 0 to 0.2 in z, so a blend between them cannot
        // reach this point and the shift is not zero.
        f.memory->m_Pivot = math::float4(0.5F, 0.0F, 0.5F, 0.0F);
        SetDelta(f.motion, math::float3(0.0F, 0.0F, 0.0F));
        EvaluateAvatarDX(f.a.avatar, f.input, f.memory, f.workspace, f.output);
        EXPECT_NEAR(c.pivotWeight, f.memory->m_PivotWeight, 1e-5F);
        // A correction shows up as velocity, because the step starts at zero. With no time step
        // there is no velocity to store, hence the extra condition on the time.
        const bool moved = f.motion.m_Velocity[0] != 0.0F || f.motion.m_Velocity[2] != 0.0F;
        EXPECT_EQ(c.corrected && c.deltaTime != 0.0F, moved);
    }
}

TEST(AnivoraHumanoidAvatar, FeetHeldAndSpaced)
{
    for (bool first : {true, false})
    {
        for (float dt : {0.1F, 0.0F, std::numeric_limits<float>::quiet_NaN()})
        {
            SCOPED_TRACE(testing::Message() << "first " << first << " dt " << dt);
            Frame f;
            // Without spacing the goal changes only by holding, so it can be compared directly.
            f.a.avatar->m_Human->m_FeetSpacing = 0.0F;
            f.input->m_DeltaTime = dt;
            f.input->m_StabilizeFeet = true;
            f.memory->m_FirstEval = first;
            f.memory->m_LeftFootX = math::trsIdentity();
            // The foot drifts 0.01 along z in 0.1 s, which is 0.1 per second. Foot and avatar
            // speeds are both 0, at or below the rest limit, so the share is 0 and the foot stays
            // at 0.19.
            f.memory->m_LeftFootX.t = math::float4(0.1F, 0.0F, 0.19F, 0.0F);
            f.motion.m_LeftFootSpeedT = 0.0F;  // at rest: held where it was
            // Equal transforms mean the avatar itself does not move, which would otherwise raise
            // the speed the foot is allowed.
            f.workspace->m_NextAvatarX = f.memory->m_AvatarX;
            // Copied before the call, since SetIKOnFeet rewrites the goal in place.
            math::trsX goal = f.Goal(human::kLeftFootGoal).m_X;
            SetIKOnFeet(true, *f.a.avatar, *f.input, *f.memory, *f.workspace, *f.output);
            EXPECT_EQ(1.0F, f.Goal(human::kLeftFootGoal).m_WeightT);
            EXPECT_EQ(1.0F, f.Goal(human::kLeftFootGoal).m_WeightR);
            // A NaN time fails this comparison just as zero does, so both expect the goal to pass
            // through.
            const bool held = !first && dt > 0.0F;
            const math::_float4 expected = held ? math::_float4(f.memory->m_LeftFootX.t) : math::_float4(goal.t);
            for (int lane = 0; lane < 3; lane++)
            {
                EXPECT_TRUE(std::isfinite(f.Goal(human::kLeftFootGoal).m_X.t[lane]));
                EXPECT_NEAR(expected[lane], f.Goal(human::kLeftFootGoal).m_X.t[lane], 1e-6F) << lane;
            }
            if (held)
            {
                // The memory is rewritten along with the goal, so the two agreeing does not prove
                // the foot was held; this compares with the starting value.
                EXPECT_NEAR(0.19F, f.Goal(human::kLeftFootGoal).m_X.t[2], 1e-6F);
            }
        }
    }
    // Spacing: the left foot moves to -z of its goal frame, the right to +z, not vertically.
    Frame f;
    f.a.avatar->m_Human->m_FeetSpacing = 0.1F;
    const float scale = f.a.avatar->m_Human->m_Scale;
    // Turned 0.5 about x, the offset splits into about 0.088 of the scale along z and 0.048
    // vertically; the vertical part must not reach the goal.
    f.Goal(human::kRightFootGoal).m_X.q = math::quatAxisAngle(math::float3(1.0F, 0.0F, 0.0F), 0.5F);
    const math::trsX left = f.Goal(human::kLeftFootGoal).m_X, right = f.Goal(human::kRightFootGoal).m_X;
    SetIKOnFeet(true, *f.a.avatar, *f.input, *f.memory, *f.workspace, *f.output);
    SetIKOnFeet(false, *f.a.avatar, *f.input, *f.memory, *f.workspace, *f.output);
    EXPECT_NEAR(left.t[2] - 0.1F * scale, f.Goal(human::kLeftFootGoal).m_X.t[2], 1e-5F);
    const math::_float3 o = math::quatMulVec(right.q, math::float3(0.0F, 0.0F, 0.1F * scale));
    // Height is unchanged although the rotated offset has a y part.
    EXPECT_NEAR(right.t[1], f.Goal(human::kRightFootGoal).m_X.t[1], 1e-6F);
    EXPECT_NEAR(right.t[2] + o[2], f.Goal(human::kRightFootGoal).m_X.t[2], 1e-5F);
}

TEST(AnivoraHumanoidAvatar, IKWithoutWeightsAndTheBodyOnTheAvatar)
{
    Frame f;
    // Leaves a retargeted body pose and no goal weights, ready for a separate IK call.
    f.Run(false);
    human::HumanPose& pose = *f.output->m_HumanPose;
    // Moved far from the pose, so a solve that ran without weights would show in the body.
    pose.m_GoalArray[human::kLeftFootGoal].m_X.t = math::float4(0.7F, 0.1F, 0.2F, 0.0F);
    skeleton::SkeletonPose* before = skeleton::CreateSkeletonPose<math::trsX>(f.a.humanoid.skeleton, f.a.allocator);
    skeleton::SkeletonPoseCopy(f.workspace->m_BodyPose, before);
    EvaluateAvatarIK(f.a.avatar, f.input, f.output, f.memory, f.workspace, false);
    // The goal is remembered for the next frame even though no solve used it.
    EXPECT_EQ(0.7F, f.memory->m_LeftFootX.t[0]);
    for (const human::HumanGoal& g : pose.m_GoalArray)
        EXPECT_EQ(0.0F, g.m_WeightT + g.m_WeightR + g.m_HintWeightT);
    // Node 0 is left out because EvaluateAvatarIK sets it from the pose's root with or without a
    // solve.
    for (uint32_t i = 1; i < before->m_Count; i++)
        EXPECT_EQ(before->m_X[i].q[3], f.workspace->m_BodyPose->m_X[i].q[3]);
    skeleton::DestroySkeletonPose(before, f.a.allocator);

    // Each human node lands on its avatar node (the avatar is its own human skeleton here).
    EvaluateAvatarEnd(f.a.avatar, f.input, f.output, f.memory, f.workspace);
    const int32_t* index = f.a.avatar->m_HumanSkeletonIndexArray.Get();
    // Nodes 0 and 1 are left out: HumanPoseToAvatarPose re-expresses them under the avatar. The
    // buffer named global holds local rotations after EvaluateAvatarEnd, so both sides are local,
    // and the absolute dot product accepts q and -q as the same rotation.
    for (uint32_t i = 2; i < f.a.avatar->m_HumanSkeletonIndexCount; i++)
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(f.workspace->m_BodyPoseGlobal->m_X[i].q, f.output->m_SkeletonPose->m_X[index[i]].q)), 1e-6F);
}

TEST(AnivoraHumanoidAvatar, BrokenInputsLeaveTheFrameFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf})
    {
        SCOPED_TRACE(bad);
        Frame f;
        f.input->m_StabilizeFeet = true;
        f.input->m_IKOnFeet = true;
        // Past the first evaluation, both the pivot correction and the foot holding are in play,
        // so the broken times reach their checks.
        f.memory->m_FirstEval = false;
        f.input->m_DeltaTime = bad;
        f.motion.m_DeltaTime = bad;
        f.motion.m_LeftFootSpeedT = bad;
        f.input->m_FeetPivotActive = 1.0F;
        f.Run();
        // The times are valid again so that the second half tests only the broken weights.
        f.input->m_DeltaTime = 0.1F;
        f.motion.m_DeltaTime = 0.1F;
        human::HumanPose& pose = *f.output->m_HumanPose;
        pose.m_LookAtWeight = math::float4(bad, bad, bad, bad);
        for (human::HumanGoal& g : pose.m_GoalArray)
        {
            // NaN and negative infinity are not above zero and skip the solve, while positive
            // infinity is and goes through it; the output must be finite in each case.
            g.m_WeightT = bad;
            g.m_WeightR = bad;
            g.m_HintWeightT = bad;
        }
        EvaluateAvatarIK(f.a.avatar, f.input, f.output, f.memory, f.workspace, false);
        EvaluateAvatarEnd(f.a.avatar, f.input, f.output, f.memory, f.workspace);
        const skeleton::SkeletonPose* out = f.output->m_SkeletonPose;
        for (uint32_t i = 0; i < out->m_Count; i++)
            for (int lane = 0; lane < 3; lane++)
            {
                ASSERT_TRUE(std::isfinite(out->m_X[i].t[lane])) << i;
                ASSERT_TRUE(std::isfinite(out->m_X[i].q[lane])) << i;
            }
    }
}

TEST(AnivoraHumanoidAvatar, WholeFramesAgainstAReference)
{
    Frame f;
    // The root walks 1.5 units per second of a 2 s loop; the feet stay
    // under it; a few muscles move.
    std::vector<int32_t> slots;
    // Three groups of seven values: the root, then the left and the right foot goal, each a
    // position followed by a rotation.
    for (int32_t k = 0; k < 7 * 3; k++)
        slots.push_back(kRootStart + k);
    for (int32_t m = 18; m < 34; m++)
        slots.push_back(kMuscleStart + m);
    test::MuscleClip clip = test::MakeMuscleClip(
        f.a.allocator, slots,
        [](int32_t slot, float t) {
            if (slot >= kMuscleStart)
                return 0.2F * std::sin(float(slot) + 3.0F * t);
            // Within a group, 0 to 2 are the position and 3 to 6 the rotation, so a 1 in the last
            // place alone is the identity. The feet have no z of their own because they are
            // relative to the root, which carries the walk.
            const int32_t k = (slot - kRootStart) % 7;
            const bool root = slot < kGoalStart;
            const bool left = slot < kGoalStart + 7;
            return k == 6 ? 1.0F : (k == 2 ? (root ? 1.5F * t : 0.0F) : (k == 1 ? (root ? 1.0F : -0.92F) : (k == 0 && !root ? (left ? -0.1F : 0.1F) : 0.0F)));
        },
        2.0F, 30.0F, true);
    ClipMemory* memory = CreateClipMemory(clip.clip, f.a.allocator);
    ClipOutput* values = CreateClipOutput(clip.clip, f.a.allocator);
    const human::Human* h = f.a.avatar->m_Human.Get();
    // Zero switches the pivot correction off, so the travelled distance is the clip's root motion
    // alone and has a simple reference.
    f.input->m_FeetPivotActive = 0.0F;
    f.input->m_DeltaTime = 1.0F / 60.0F;
    skeleton::SkeletonPose* global = skeleton::CreateSkeletonPose<math::trsX>(h->m_Skeleton.Get(), f.a.allocator);
    const int32_t feet[2] = {h->m_HumanBoneIndex[human::kLeftFoot], h->m_HumanBoneIndex[human::kRightFoot]};
    double travelled = 0.0;
    for (int frame = 0; frame < 120; frame++)
    {
        SCOPED_TRACE(frame);
        ClipMuscleInput in;
        // Times are fractions of the 2 s clip: one frame is 1/120 of it, or 1/60 s, and 120 frames
        // make one full loop.
        in.m_PreviousTime = float(frame) / 120.0F;
        in.m_Time = float(frame + 1) / 120.0F;
        EvaluateClipMusclePrevTime(*clip.constant, in, f.motion, *memory);
        // The last frame reaches 1, which wraps to 0 and samples the start of the clip, so the
        // loop seam is tested too.
        ClipInput at{2.0F * (in.m_Time - std::floor(in.m_Time))};
        EvaluateClip(clip.clip, &at, memory, values);
        EvaluateClipMuscle(*clip.constant, in, values->m_Values, f.motion, *f.output->m_HumanPose, *memory);
        EvaluateAvatarDX(f.a.avatar, f.input, f.memory, f.workspace, f.output);
        EvaluateAvatarX(f.a.avatar, f.input, f.output, f.memory, f.workspace);
        // Cleared by hand after the first frame; the stages here only read it.
        f.memory->m_FirstEval = false;
        // The reference: 1.5 units per second for 1/60 s, in the human's scale.
        travelled += 1.5 / 60.0 * double(h->m_Scale);
        EXPECT_NEAR(travelled, double(f.memory->m_AvatarX.t[2]), 1e-4);
        EXPECT_NEAR(0.0, double(f.memory->m_AvatarX.t[0]), 1e-4);

        EvaluateAvatarRetarget(f.a.avatar, f.input, f.output, f.memory, f.workspace, true);
        // Foot goals on a step: from frame 60 the feet stand 0.1 higher and 0.05 ahead.
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), f.workspace->m_BodyPose, global);
        const float step = frame >= 60 ? 0.1F : 0.0F;
        math::_float4 goals[2];
        for (int k = 0; k < 2; k++)
        {
            // Goals start from where the retargeted feet already are, so they remain close to the
            // pose and within reach.
            goals[k] = global->m_X[feet[k]].t + math::float4(0.0F, step, 0.05F, 0.0F);
            // Relies on goals 0 and 1 being the left and right foot, in the same order as the bone
            // indices in feet.
            human::HumanGoal& g = f.output->m_HumanPose->m_GoalArray[k];
            g.m_X.t = goals[k];
            // Weights are set anew each frame because EvaluateAvatarIK clears them. Rotation stays
            // unweighted, so only position is checked.
            g.m_WeightT = 1.0F;
        }
        EvaluateAvatarIK(f.a.avatar, f.input, f.output, f.memory, f.workspace, false);
        // The solve changes the local body pose, so the global one from before it is out of date.
        skeleton::SkeletonPoseComputeGlobal(h->m_Skeleton.Get(), f.workspace->m_BodyPose, global);
        for (int k = 0; k < 2; k++)
        {
            const math::_float4 d = global->m_X[feet[k]].t - goals[k];
            EXPECT_LT(std::sqrt(math::dot3(d, d)), 1e-3F) << k;
        }
        EvaluateAvatarEnd(f.a.avatar, f.input, f.output, f.memory, f.workspace);
    }
    skeleton::DestroySkeletonPose(global, f.a.allocator);
    DestroyClipOutput(values, f.a.allocator);
    DestroyClipMemory(memory, f.a.allocator);
    clip.Destroy();
}

namespace
{
    // The humanoid evaluation target's input: the reader byte, the avatar's
    // and the clip's stored bytes, each after its size, then frame inputs.
    template<bool kSwap>
    std::vector<uint8_t> HumanoidEvaluationSeed(AvatarConstant& avatar, ClipMuscleConstant& clip, uint8_t mode, const std::vector<uint8_t>& frames)
    {
        // The mode byte comes first and has to match kSwap, since it tells the reader how the
        // bytes after it were written.
        std::vector<uint8_t> seed{mode};
        for (const dynamic_array<uint8_t>& bytes : {WriteToBytes<kSwap>(avatar), WriteToBytes<kSwap>(clip)})
        {
            const uint32_t n = uint32_t(bytes.size());
            // The size is written low byte first even when the data is swapped: 0x1234 becomes 34
            // 12 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                seed.push_back(uint8_t(n >> shift));
            seed.insert(seed.end(), bytes.begin(), bytes.end());
        }
        // The frame inputs carry no size; they are simply the rest of the seed.
        seed.insert(seed.end(), frames.begin(), frames.end());
        return seed;
    }
}

// Run with --gtest_also_run_disabled_tests and KORVI_FUZZ_SEED_DIR=fuzz.
TEST(AnivoraHumanoidAvatar, DISABLED_WriteFuzzSeeds)
{
    Frame f;
    std::vector<int32_t> slots;
    for (int32_t k = 0; k < 7 * 3; k++)
        slots.push_back(kRootStart + k);
    for (int32_t m = 0; m < 40; m++)
        slots.push_back(kMuscleStart + m);
    test::MuscleClip clip = test::MakeMuscleClip(
        f.a.allocator, slots,
        [](int32_t slot, float t) {
            if (slot >= kMuscleStart)
                return 0.3F * std::sin(float(slot) + 3.0F * t);
            const int32_t k = (slot - kRootStart) % 7;
            return k == 6 ? 1.0F : (k == 2 ? t : (k == 1 ? 0.9F : 0.0F));
        },
        2.0F, 30.0F, true);
    // Three frames: a step forward with the feet pivoting and IK on; a
    // paused frame; a step back with goals pulled up and hints computed.
    const std::vector<uint8_t> frames = {0x00, 0x10, 0x00, 0x20, 0xFF, 0x7F, 0x0D, 0xFF, 0x7F, 0x00, 0x08,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0xF0, 0x00, 0x10, 0x00, 0x40, 0x1F, 0x00, 0x40, 0x00, 0x20};
    // The same avatar, clip and frames go out three times, differing in the mode byte and, for
    // mode 2, in swapped data.
    const std::vector<uint8_t> plain = HumanoidEvaluationSeed<false>(*f.a.avatar, *clip.constant, 0, frames);
    const std::vector<uint8_t> typed = HumanoidEvaluationSeed<false>(*f.a.avatar, *clip.constant, 1, frames);
    const std::vector<uint8_t> swapped = HumanoidEvaluationSeed<true>(*f.a.avatar, *clip.constant, 2, frames);
    EXPECT_TRUE(WriteFuzzSeed("HumanoidEvaluationFuzzer", "walk-streamed", plain.data(), plain.size()));
    EXPECT_TRUE(WriteFuzzSeed("HumanoidEvaluationFuzzer", "walk-typed", typed.data(), typed.size()));
    EXPECT_TRUE(WriteFuzzSeed("HumanoidEvaluationFuzzer", "walk-swapped", swapped.data(), swapped.size()));
    clip.Destroy();
}
}
}
