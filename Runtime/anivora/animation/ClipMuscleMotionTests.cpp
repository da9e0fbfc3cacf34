// Root motion of muscle clips: the step table across loop boundaries and
// backwards play, the upright reduction and the root-motion settings, the
// loop-crossing forms and their cost on extreme times, previous-time
// sampling and the clip's average speeds.
#include <gtest/gtest.h>
#include <random>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/MotionOutputTestSupport.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"

namespace anivora
{
namespace animation
{
namespace
{
    const float kDeg = 0.017453292F;

    // Exact (libm) rotations, so the references carry no approximation of their own.
    math::_float4 Turn(float degrees, math::_float3 axis)
    {
        const double h = 0.5 * double(degrees) * 3.14159265358979323846 / 180.0;
        const float s = float(std::sin(h));
        return math::float4(axis[0] * s, axis[1] * s, axis[2] * s, float(std::cos(h)));
    }
    const math::_float3 kX = math::float3(1.0F, 0.0F, 0.0F);
    const math::_float3 kY = math::float3(0.0F, 1.0F, 0.0F);

    // Same rotation (either sign).
    void ExpectSameRotation(math::_float4 expected, math::_float4 actual, float tolerance = 1e-4F)
    {
        EXPECT_NEAR(1.0F, std::fabs(math::dot4(math::quatNormalizeSafe(expected), math::quatNormalizeSafe(actual))), tolerance)
            << "expected (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ", " << expected[3] << ") got (" << actual[0]
            << ", " << actual[1] << ", " << actual[2] << ", " << actual[3] << ")";
    }

    math::trsX X(math::_float3 t, math::_float4 q)
    {
        math::trsX x = math::trsIdentity();
        x.t = t;
        x.q = q;
        return x;
    }

    // A clip whose transform groups starting at each of groups follow x(t)
    // (seven curves each), sampled at 60 Hz over [0, 2] s.
    test::MuscleClip MakeTransformClip(memory::Allocator& allocator, const std::vector<int32_t>& groups,
                                       const std::function<math::trsX(float)>& x, bool loop = true)
    {
        std::vector<int32_t> slots;
        for (int32_t g : groups)
            for (int32_t k = 0; k < kTransformCurveCount; k++)
                slots.push_back(g + k);
        return test::MakeMuscleClip(
            allocator, slots,
            [&](int32_t slot, float t) {
                int32_t g = groups[0];
                for (int32_t candidate : groups)
                    if (slot >= candidate && slot < candidate + kTransformCurveCount)
                        g = candidate;
                const math::trsX v = x(t);
                const int32_t k = slot - g;
                return k < 3 ? v.t[k] : v.q[k - 3];
            },
            2.0F, 60.0F, loop);
    }

    math::trsX MovingAlongX(float t) { return X(math::float3(3.0F * t, 0.0F, 0.0F), math::float4(0.0F, 0.0F, 0.0F, 1.0F)); }

    struct Step
    {
        MotionOutput output;
        math::trsX delta;
    };

    Step Evaluate(const test::MuscleClip& m, float previous, float time, float speed = 1.0F)
    {
        test::CountingAllocator scratch;
        ClipMemory* memory = CreateClipMemory(m.clip, scratch);
        ClipMuscleInput input;
        input.m_PreviousTime = previous;
        input.m_Time = time;
        input.m_Speed = speed;
        Step s;
        EvaluateClipRootMotionDeltaX(*m.constant, input, s.output, *memory);
        DestroyClipMemory(memory, scratch);
        s.delta = MotionOutputGetDeltaTransform(&s.output);
        return s;
    }

    // One humanoid step as the clip playable runs it: previous time, the
    // curves at the current clip time, then the evaluation.
    struct HumanStep
    {
        MotionOutput output;
        human::HumanPose pose;
        math::trsX delta;
    };

    HumanStep EvaluateHuman(const test::MuscleClip& m, ClipMuscleInput input, const MotionOutput* seed = nullptr)
    {
        test::CountingAllocator scratch;
        ClipMemory* memory = CreateClipMemory(m.clip, scratch);
        ClipOutput* values = CreateClipOutput(m.clip, scratch);
        HumanStep s;
        if (seed != nullptr)
            s.output = *seed;
        EvaluateClipMusclePrevTime(*m.constant, input, s.output, *memory);
        float norm = 0.0F, cycle = 0.0F;
        const ClipMuscleConstant& c = *m.constant;
        ClipInput at{ComputeClipTime(input.m_Time, c.m_StartTime, c.m_StopTime, c.m_CycleOffset + input.m_CycleOffset, c.m_LoopTime,
                                     input.m_Speed, norm, cycle, input.m_Time < 0.0F)};
        EvaluateClip(m.clip, &at, memory, values);
        EvaluateClipMuscle(c, input, values->m_Values, s.output, s.pose, *memory);
        DestroyClipOutput(values, scratch);
        DestroyClipMemory(memory, scratch);
        s.delta = MotionOutputGetDeltaTransform(&s.output);
        return s;
    }

    ClipMuscleInput Times(float previous, float time, float speed = 1.0F)
    {
        ClipMuscleInput input;
        input.m_PreviousTime = previous;
        input.m_Time = time;
        input.m_Speed = speed;
        return input;
    }

    void ExpectFinite(const HumanStep& s)
    {
        const auto finite = [](const math::trsX& x) {
            for (int lane = 0; lane < 4; lane++)
                if (!std::isfinite(x.t[lane]) || !std::isfinite(x.q[lane]))
                    return false;
            return true;
        };
        EXPECT_TRUE(std::isfinite(s.output.m_DeltaTime));
        for (int lane = 0; lane < 3; lane++)
        {
            EXPECT_TRUE(std::isfinite(s.output.m_Velocity[lane]));
            EXPECT_TRUE(std::isfinite(s.output.m_AngularVelocity[lane]));
        }
        EXPECT_TRUE(finite(s.output.m_MotionX) && finite(s.output.m_TargetX) && finite(s.output.m_PrevLeftFootX) &&
                    finite(s.output.m_PrevRightFootX) && finite(s.pose.m_RootX));
        for (const human::HumanGoal& g : s.pose.m_GoalArray)
            EXPECT_TRUE(finite(g.m_X));
        for (float v : {s.output.m_LeftFootSpeedT, s.output.m_LeftFootSpeedQ, s.output.m_RightFootSpeedT, s.output.m_RightFootSpeedQ})
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(AnivoraRootMotion, StepsAcrossLoopBoundariesAndBackwards)
{
    struct Case
    {
        float previous, time, speed, deltaTime, deltaX;
    };
    // 3 units per second over a 2 s loop: 6 units per cycle (normalised times).
    const Case cases[] = {
        {0.2F, 0.25F, 1.0F, 0.1F, 0.3F},  {0.9F, 1.1F, 1.0F, 0.4F, 1.2F},    {0.9F, 2.1F, 1.0F, 2.4F, 7.2F},
        {0.9F, 3.1F, 1.0F, 4.4F, 13.2F}, {1.1F, 0.9F, 1.0F, -0.4F, -1.2F}, {0.25F, 0.2F, -1.0F, -0.1F, 0.3F},
    };
    test::CountingAllocator allocator;
    // From root curves (upright-derived) and from motion curves alike.
    for (int32_t group : {int32_t(kRootStart), int32_t(kMotionStart)})
    {
        test::MuscleClip m = MakeTransformClip(allocator, {group}, MovingAlongX);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "group " << group << " " << c.previous << " -> " << c.time << " speed " << c.speed);
            const Step s = Evaluate(m, c.previous, c.time, c.speed);
            EXPECT_NEAR(c.deltaTime, s.output.m_DeltaTime, 1e-5F);
            EXPECT_NEAR(c.deltaX, s.output.m_Velocity[0] * s.output.m_DeltaTime, 2e-4F);
            EXPECT_NEAR(0.0F, s.output.m_Velocity[1], 1e-4F);
            EXPECT_NEAR(0.0F, s.output.m_Velocity[2], 1e-4F);
        }
        m.Destroy();
    }
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRootMotion, UprightReductionAndOffsets)
{
    // turn(50 about y) after tilt(30 about x) leaves the turn only.
    const math::trsX root = X(math::float3(1.0F, 2.0F, 3.0F), math::quatMul(Turn(50.0F, kY), Turn(30.0F, kX)));
    const math::trsX upright = UprightMotionX(root);
    ExpectSameRotation(Turn(50.0F, kY), upright.q);
    EXPECT_EQ(2.0F, upright.t[1]);
    // A root upside down has no turn to keep: identity rather than NaN.
    const math::trsX flipped = UprightMotionX(X(math::float3(0.0F, 0.0F, 0.0F), Turn(180.0F, kX)));
    EXPECT_TRUE(std::isfinite(flipped.q[3]));

    // 200 degrees wraps to -160; 180 reaches the clamp and stays finite.
    ExpectSameRotation(Turn(-160.0F, kY), OrientationOffsetQ(200.0F), 2e-4F);
    ExpectSameRotation(Turn(-160.0F, kY), OrientationOffsetQ(-160.0F), 2e-4F);
    ExpectSameRotation(Turn(40.0F, kY), OrientationOffsetQ(400.0F), 2e-4F);
    const math::_float4 half = OrientationOffsetQ(180.0F);
    EXPECT_NEAR(1.0F, std::fabs(half[1]), 1e-4F);
    ExpectSameRotation(math::float4(0.0F, 0.0F, 0.0F, 1.0F), OrientationOffsetQ(std::numeric_limits<float>::quiet_NaN()));
}

TEST(AnivoraRootMotion, FourUprightMotionsAtOnceKeepTheBitsOfEach)
{
    // Random roots (off unit length, tilted past a half turn, upside down,
    // with a zero, tiny, huge, infinite or NaN rotation) four at a time
    // against one at a time: translation, rotation and scale bit for bit.
    std::mt19937 random(1219);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), scale(0.5F, 1.5F);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const math::_float4 odd[] = {math::float4(0.0F, 0.0F, 0.0F, 0.0F), math::float4(1e-20F, 0.0F, 0.0F, 1e-20F),
                                 math::float4(1e20F, 3e20F, 0.0F, 1e20F), math::float4(inf, 0.0F, 0.0F, 1.0F),
                                 math::float4(nan, 0.0F, 0.0F, 1.0F), math::float4(1.0F, 0.0F, 0.0F, 0.0F),
                                 math::float4(0.0F, 0.0F, 1.0F, 1e-7F), math::float4(-0.0F, 1.0F, -0.0F, 0.0F)};
    for (int trial = 0; trial < 4000; trial++)
    {
        math::trsX roots[4];
        for (int k = 0; k < 4; k++)
        {
            roots[k].t = math::float4(unit(random), unit(random), unit(random), 0.0F);
            roots[k].s = math::float4(scale(random), scale(random), scale(random), 1.0F);
            math::_float4 q = math::float4(unit(random), unit(random), unit(random), unit(random));
            if ((trial + k) % 5 == 0)
                q = odd[size_t(trial / 5 + k) % (sizeof(odd) / sizeof(odd[0]))];
            else if ((trial + k) % 3 != 0)
                q = math::quatNormalizeSafe(q);
            roots[k].q = q;
        }
        const math::trsX* const in[4] = {&roots[0], &roots[1], &roots[2], &roots[3]};
        math::trsX out[4];
        UprightMotionsX(in, out);
        for (int k = 0; k < 4; k++)
        {
            const math::trsX one = UprightMotionX(roots[k]);
            ASSERT_EQ(0, std::memcmp(&one, &out[k], sizeof(one))) << "trial " << trial << " lane " << k;
        }
    }
}

TEST(AnivoraRootMotion, RootMotionSettings)
{
    ClipMuscleConstant c;
    const math::trsX start = X(math::float3(1.0F, 0.7F, 2.0F), Turn(30.0F, kY));
    struct Case
    {
        const char* name;
        bool keepY, keepXZ, keepQ, blendQ, blendY, blendXZ;
        float level, offset;
        math::_float3 t;  // the current motion's translation
        float turn;       // its turn in degrees
    };
    const Case cases[] = {
        {"height kept from the level", true, false, false, false, false, false, 0.25F, 0.0F, math::float3(4.0F, 0.45F, 5.0F), 60.0F},
        {"level added", false, false, false, false, false, false, 0.25F, 0.0F, math::float3(4.0F, 1.15F, 5.0F), 60.0F},
        {"horizontal origin", false, true, false, false, false, false, 0.0F, 0.0F, math::float3(3.0F, 0.9F, 3.0F), 60.0F},
        {"facing ahead then offset", false, false, true, false, false, false, 0.0F, 10.0F, math::float3(4.0F, 0.9F, 5.0F), 40.0F},
        {"loop-blended orientation", false, false, false, true, false, false, 0.0F, 10.0F, math::float3(4.0F, 0.9F, 5.0F), 40.0F},
        {"loop-blended height", true, false, false, false, true, false, 0.25F, 0.0F, math::float3(4.0F, 0.25F, 5.0F), 60.0F},
        {"loop-blended horizontal", false, false, false, false, false, true, 0.0F, 0.0F, math::float3(1.0F, 0.9F, 2.0F), 60.0F},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c.m_KeepOriginalPositionY = k.keepY;
        c.m_KeepOriginalPositionXZ = k.keepXZ;
        c.m_KeepOriginalOrientation = k.keepQ;
        c.m_LoopBlendOrientation = k.blendQ;
        c.m_LoopBlendPositionY = k.blendY;
        c.m_LoopBlendPositionXZ = k.blendXZ;
        c.m_Level = k.level;
        c.m_OrientationOffsetY = k.offset;
        // The current root is tilted too: only its turn counts.
        math::trsX motions[1] = {X(math::float3(4.0F, 0.9F, 5.0F), math::quatMul(Turn(60.0F, kY), Turn(20.0F, kX)))};
        AdjustRootMotions(c, start, motions, 1);
        for (int lane = 0; lane < 3; lane++)
            EXPECT_NEAR(k.t[lane], motions[0].t[lane], 1e-5F) << lane;
        ExpectSameRotation(Turn(k.turn, kY), motions[0].q, 2e-4F);
    }
}

TEST(AnivoraRootMotion, LoopBlendedHorizontalMotionOnlyWhenRootCurvesExist)
{
    test::CountingAllocator allocator;
    const auto moving = [](float t) { return X(math::float3(3.0F * t, 0.5F * t, t), math::float4(0.0F, 0.0F, 0.0F, 1.0F)); };
    test::MuscleClip both = MakeTransformClip(allocator, {kMotionStart, kRootStart}, moving);
    test::MuscleClip motionOnly = MakeTransformClip(allocator, {kMotionStart}, moving);
    both.constant->m_LoopBlendPositionXZ = true;
    motionOnly.constant->m_LoopBlendPositionXZ = true;
    const Step b = Evaluate(both, 0.2F, 0.3F);
    EXPECT_EQ(0.0F, b.output.m_Velocity[0]);
    EXPECT_EQ(0.0F, b.output.m_Velocity[2]);
    EXPECT_NEAR(0.5F, b.output.m_Velocity[1], 1e-3F);
    const Step m = Evaluate(motionOnly, 0.2F, 0.3F);
    EXPECT_NEAR(3.0F, m.output.m_Velocity[0], 1e-3F);
    EXPECT_NEAR(1.0F, m.output.m_Velocity[2], 1e-3F);
    both.Destroy();
    motionOnly.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRootMotion, DeltaRotationSignTimeAndOddInputs)
{
    test::CountingAllocator allocator;
    // A motion turning at 20 degrees per second whose samples are stored
    // with a negative scalar part: the delta still turns forwards.
    test::MuscleClip m = MakeTransformClip(allocator, {kMotionStart}, [](float t) {
        return X(math::float3(0.0F, 0.0F, 0.0F), -Turn(20.0F * t, kY));
    }, false);
    Step s = Evaluate(m, 0.25F, 0.5F);
    EXPECT_GT(s.delta.q[3], 0.0F);
    // Within the core's polynomial arcsine.
    EXPECT_NEAR(20.0F * kDeg, s.output.m_AngularVelocity[1], 4e-3F);
    EXPECT_NEAR(0.5F, s.output.m_DeltaTime, 1e-6F);
    // Not looping and no time passed: no motion.
    s = Evaluate(m, 0.5F, 0.5F);
    EXPECT_EQ(0.0F, s.output.m_DeltaTime);
    EXPECT_EQ(0.0F, s.output.m_AngularVelocity[1]);
    // Speed 0: no delta time, no velocity.
    s = Evaluate(m, 0.25F, 0.5F, 0.0F);
    EXPECT_EQ(0.0F, s.output.m_DeltaTime);
    EXPECT_EQ(0.0F, s.output.m_AngularVelocity[1]);
    m.Destroy();

    // Times and speeds out of every range leave a finite output, and a time
    // a billion cycles on costs a bounded number of compositions.
    test::MuscleClip loop = MakeTransformClip(allocator, {kRootStart}, MovingAlongX);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Odd
    {
        float previous, time, speed;
    };
    for (const Odd& o : {Odd{0.0F, 1e9F, 1.0F}, Odd{-1e9F, 1e9F, 1.0F}, Odd{0.0F, nan, 1.0F}, Odd{inf, 0.5F, 1.0F}, Odd{0.1F, 0.2F, nan},
                         Odd{0.1F, 0.2F, inf}, Odd{0.1F, 0.2F, 1e-30F}})
    {
        SCOPED_TRACE(testing::Message() << o.previous << " -> " << o.time << " speed " << o.speed);
        const Step r = Evaluate(loop, o.previous, o.time, o.speed);
        EXPECT_TRUE(std::isfinite(r.output.m_DeltaTime));
        for (int lane = 0; lane < 3; lane++)
        {
            EXPECT_TRUE(std::isfinite(r.output.m_Velocity[lane]));
            EXPECT_TRUE(std::isfinite(r.output.m_AngularVelocity[lane]));
            EXPECT_TRUE(std::isfinite(r.output.m_MotionX.t[lane]));
        }
    }
    loop.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraRootMotion, CrossingFormsAndPowers)
{
    // Transforms that do not commute, so every order matters.
    const math::trsX a = X(math::float3(1.0F, 0.5F, -2.0F), Turn(35.0F, kY));
    const math::trsX b = X(math::float3(-0.5F, 0.25F, 3.0F), math::quatMul(Turn(10.0F, kX), Turn(-70.0F, kY)));
    const math::trsX start = X(math::float3(0.2F, 0.0F, 0.1F), Turn(5.0F, kX));
    const math::trsX stop = X(math::float3(6.0F, 1.0F, -1.0F), Turn(80.0F, kY));
    const auto expectSame = [](const math::trsX& e, const math::trsX& x) {
        for (int lane = 0; lane < 3; lane++)
            EXPECT_NEAR(e.t[lane], x.t[lane], 2e-3F * (1.0F + std::fabs(e.t[lane]))) << lane;
        ExpectSameRotation(e.q, x.q, 1e-4F);
        EXPECT_EQ(1.0F, x.s[0]);
    };
    // Powers against repeated composition; none for n <= 0.
    math::trsX repeated = math::trsIdentity();
    for (int32_t n = 0; n <= 9; n++)
    {
        SCOPED_TRACE(n);
        expectSame(repeated, xformPow(b, n));
        repeated = math::Compose(repeated, b);
        repeated.q = math::quatNormalizeSafe(repeated.q);
    }
    expectSame(math::trsIdentity(), xformPow(b, -3));
    // The three forms of the delta.
    const math::trsX cycle = math::RelativeTo(start, stop);
    const math::trsX tail = math::RelativeTo(start, b);
    expectSame(math::RelativeTo(a, b), GetDeltaX(b, a, start, stop, 0));
    expectSame(math::RelativeTo(a, math::Compose(stop, tail)), GetDeltaX(b, a, start, stop, 1));
    expectSame(math::RelativeTo(a, math::Compose(stop, math::Compose(cycle, tail))), GetDeltaX(b, a, start, stop, 2));
    expectSame(math::RelativeTo(a, math::Compose(stop, math::Compose(math::Compose(cycle, cycle), tail))), GetDeltaX(b, a, start, stop, 3));
    // A pure turn raised to a huge power stays a unit rotation.
    const math::_float4 q = xformPow(X(math::float3(0.0F, 0.0F, 0.0F), Turn(1.0F, kY)), 2000000000).q;
    EXPECT_NEAR(1.0F, math::dot4(q, q), 1e-2F);
    EXPECT_EQ(kMaxLoopCrossings, LoopCrossings(0.0F, 3e9F));
    EXPECT_EQ(0, LoopCrossings(0.0F, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(2, LoopCrossings(3.0F, 1.0F));
}

TEST(AnivoraRootMotion, PreviousTimeIsSampledAsStored)
{
    test::CountingAllocator allocator;
    const auto moving = [](float t) { return X(math::float3(3.0F * t, 1.0F, 0.0F), Turn(20.0F * t, kY)); };
    test::MuscleClip m = MakeTransformClip(allocator, {kMotionStart, kRootStart, kGoalStart, kGoalStart + 7}, moving);
    m.constant->m_Level = 5.0F;  // adjustments never reach the previous-time samples
    ClipMemory* memory = CreateClipMemory(m.clip, allocator);
    ClipMuscleInput input;
    input.m_PreviousTime = 1.25F;  // normalised: clip time 0.5 s
    input.m_Time = 1.3F;
    MotionOutput output;
    EvaluateClipMusclePrevTime(*m.constant, input, output, *memory);
    for (const math::trsX* x : {&output.m_PrevMotionX, &output.m_PrevRootX, &output.m_PrevLeftFootX, &output.m_PrevRightFootX})
    {
        EXPECT_NEAR(1.5F, x->t[0], 1e-4F);
        EXPECT_NEAR(1.0F, x->t[1], 1e-5F);
        ExpectSameRotation(Turn(10.0F, kY), x->q);
    }
    DestroyClipMemory(memory, allocator);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

// A caller that plays clips frame after frame keeps the last sample and
// the clip's ends (KeptMotionSample); every step must give what a step
// sampling everything afresh gives, bit for bit: motion curves, root curves
// alone (the upright adjustment of the kept ends) and both, looping or not,
// over continuous play, long and backwards steps, speed -1 and 0, jumps,
// switching between two clips of different ends and an in-place edit of the
// clip's ends (after which the caller empties the kept record, as the clip
// playable does when the allocation epoch moves).
TEST(AnivoraRootMotion, AKeptSampleAndKeptEndsGiveWhatSamplingAfreshGives)
{
    const auto walk = [](float pace) {
        return [pace](float t) {
            return X(math::float3(3.0F * pace * t + 0.2F * std::sin(5.0F * t), 0.1F * std::cos(7.0F * t), 0.5F * t * t),
                     Turn(40.0F * pace * t + 10.0F * std::sin(3.0F * t), math::float3(0.0F, 0.96F, 0.28F)));
        };
    };
    struct Kind
    {
        const char* what;
        std::vector<int32_t> groups;
        bool loop;
    } kinds[] = {
        {"motion curves, looping", {kMotionStart}, true},
        {"root curves alone, looping", {kRootStart}, true},
        {"motion and root curves, looping", {kMotionStart, kRootStart}, true},
        {"motion curves, not looping", {kMotionStart}, false},
        {"root curves alone, not looping", {kRootStart}, false},
    };
    struct Run
    {
        float step, speed;
        int frames;
        float jumpTo;  // < 0: no jump before the run
        int clip;      // 0 or 1
        bool edit;     // move the clip's start before the run
    } runs[] = {{1.0F / 60.0F, 1.0F, 150, -1.0F, 0, false}, {0.37F, 1.0F, 10, -1.0F, 0, false}, {-1.0F / 60.0F, 1.0F, 60, -1.0F, 0, false},
                {1.0F / 60.0F, -1.0F, 40, 3.25F, 0, false}, {1.0F / 60.0F, 0.0F, 5, -1.0F, 0, false}, {1.0F / 60.0F, 1.0F, 30, -1.0F, 1, false},
                {1.0F / 30.0F, 1.7F, 40, -1.0F, 0, false},  {1.0F / 60.0F, 1.0F, 30, 0.4F, 1, true},  {1.0F / 60.0F, 1.0F, 30, -1.0F, 0, true}};
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        test::CountingAllocator allocator;
        test::MuscleClip clips[2] = {MakeTransformClip(allocator, kind.groups, walk(1.0F), kind.loop),
                                     MakeTransformClip(allocator, kind.groups, walk(0.7F), kind.loop)};
        for (test::MuscleClip& m : clips)
            m.constant->m_LoopBlend = kind.loop;
        ClipMemory* memories[2][2];
        for (int c = 0; c < 2; c++)
            for (int w = 0; w < 2; w++)
                memories[c][w] = CreateClipMemory(clips[c].clip, allocator);
        KeptMotionSample kept;
        float time = 0.0F;
        int frame = 0, reused = 0, changed = 0;
        std::vector<float> last;
        for (const Run& run : runs)
        {
            if (run.jumpTo >= 0.0F)
                time = run.jumpTo;
            const test::MuscleClip& m = clips[run.clip];
            if (run.edit)
            {
                // The clip's first key moves: its start (and so the step across a loop) changes.
                for (uint32_t i = 0; i < m.clip->m_DenseClip.m_CurveCount; i++)
                    m.clip->m_DenseClip.m_SampleArray[i] += 0.3F;
                InitClipMuscleDeltaPose(*m.constant);
                InitClipMuscleDeltaValues(*m.constant);
                kept.clip = nullptr;
            }
            for (int f = 0; f < run.frames; f++, frame++)
            {
                ClipMuscleInput input = Times(time, time + run.step, run.speed);
                time += run.step;
                MotionOutput fresh, reusing;
                EvaluateClipRootMotionDeltaX(*m.constant, input, fresh, *memories[run.clip][0]);
                reused += kept.clip == m.constant ? 1 : 0;
                EvaluateClipRootMotionDeltaX(*m.constant, input, reusing, *memories[run.clip][1], &kept);
                const std::vector<float> want = test::MotionStepLanes(fresh), got = test::MotionStepLanes(reusing);
                ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float))) << "frame " << frame << " at " << time;
                changed += want != last ? 1 : 0;
                last = want;
            }
        }
        EXPECT_GT(reused, 300) << "the kept record was used";
        EXPECT_GT(changed, kind.loop ? 300 : 80) << "the steps move (a clip that does not loop holds past its end)";
        for (int c = 0; c < 2; c++)
        {
            for (int w = 0; w < 2; w++)
                DestroyClipMemory(memories[c][w], allocator);
            clips[c].Destroy();
        }
        EXPECT_EQ(0, allocator.live);
    }
}

TEST(AnivoraRootMotion, AverageSpeeds)
{
    test::CountingAllocator allocator;
    // Turning 0.4 rad/s while moving 1.5 u/s forward in its own frame and rising 0.3 u/s.
    const auto walking = [](float t) {
        const float a = 0.4F * t;
        return X(math::float3(3.75F * (1.0F - std::cos(a)), 0.3F * t, 3.75F * std::sin(a)), Turn(a / kDeg, kY));
    };
    for (int32_t group : {int32_t(kRootStart), int32_t(kMotionStart)})
    {
        test::MuscleClip m = MakeTransformClip(allocator, {group}, walking);
        for (bool mirror : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "group " << group << " mirror " << mirror);
            m.constant->m_Mirror = mirror;
            InitClipMuscleAverageSpeed(*m.constant, 20);
            const float sign = mirror ? -1.0F : 1.0F;
            EXPECT_NEAR(0.03F * sign, m.constant->m_AverageSpeed[0], 2e-3F);
            EXPECT_NEAR(0.3F, m.constant->m_AverageSpeed[1], 1e-3F);
            EXPECT_NEAR(1.5F, m.constant->m_AverageSpeed[2], 2e-3F);
            // The core's cubic arctangent runs 3 % low near 0.
            EXPECT_NEAR(0.4F * sign, m.constant->m_AverageAngularSpeed, 0.015F);
        }
        m.constant->m_Mirror = false;
        m.constant->m_LoopBlendPositionXZ = true;
        m.constant->m_LoopBlendPositionY = true;
        InitClipMuscleAverageSpeed(*m.constant, 20);
        EXPECT_EQ(0.0F, m.constant->m_AverageSpeed[0]);
        EXPECT_EQ(0.0F, m.constant->m_AverageSpeed[1]);
        EXPECT_EQ(0.0F, m.constant->m_AverageSpeed[2]);
        m.Destroy();
    }
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidClip, RootSplitsIntoUprightMotionAndTilt)
{
    test::CountingAllocator allocator;
    const math::_float4 q = math::quatMul(Turn(50.0F, kY), Turn(30.0F, kX));
    test::MuscleClip m = MakeTransformClip(allocator, {kRootStart}, [&](float) { return X(math::float3(1.0F, 0.9F, 2.0F), q); });
    m.constant->m_KeepOriginalPositionY = false;
    const HumanStep s = EvaluateHuman(m, Times(0.2F, 0.3F));
    ExpectSameRotation(Turn(50.0F, kY), s.output.m_MotionX.q);
    EXPECT_NEAR(1.0F, s.output.m_MotionX.t[0], 1e-5F);
    EXPECT_NEAR(0.9F, s.output.m_MotionX.t[1], 1e-5F);
    EXPECT_NEAR(2.0F, s.output.m_MotionX.t[2], 1e-5F);
    for (int lane = 0; lane < 3; lane++)
        EXPECT_NEAR(0.0F, s.pose.m_RootX.t[lane], 1e-5F);
    ExpectSameRotation(Turn(30.0F, kX), s.pose.m_RootX.q);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidClip, Mirroring)
{
    test::CountingAllocator allocator;
    // The root walks and turns; the left foot slides sideways and turns
    // relative to the root, the right one stays put.
    std::vector<int32_t> groups = {kRootStart, kGoalStart, kGoalStart + 7};
    test::MuscleClip m = test::MakeMuscleClip(
        allocator,
        [&] {
            std::vector<int32_t> slots;
            for (int32_t g : groups)
                for (int32_t k = 0; k < kTransformCurveCount; k++)
                    slots.push_back(g + k);
            return slots;
        }(),
        [](int32_t slot, float t) {
            const int32_t group = slot < kGoalStart ? 0 : (slot < kGoalStart + 7 ? 1 : 2);
            const int32_t k = (slot - kRootStart) % kTransformCurveCount;
            math::trsX x = group == 0 ? X(math::float3(0.5F * t, 1.0F, 1.5F * t), Turn(20.0F * t, kY))
                                      : X(math::float3(group == 1 ? 0.1F + 0.4F * t : -0.1F, -1.0F, 0.0F), Turn(group == 1 ? 60.0F * t : 0.0F, kY));
            return k < 3 ? x.t[k] : x.q[k - 3];
        },
        2.0F, 60.0F, true);
    const ClipMuscleInput plain = Times(0.2F, 0.3F);
    ClipMuscleInput mirrored = plain;
    mirrored.m_Mirror = true;
    const HumanStep a = EvaluateHuman(m, plain);
    const HumanStep b = EvaluateHuman(m, mirrored);
    EXPECT_NEAR(-a.output.m_Velocity[0], b.output.m_Velocity[0], 1e-4F);
    EXPECT_NEAR(a.output.m_Velocity[2], b.output.m_Velocity[2], 1e-4F);
    EXPECT_NEAR(-a.output.m_AngularVelocity[1], b.output.m_AngularVelocity[1], 1e-4F);
    EXPECT_NE(0.0F, a.output.m_AngularVelocity[1]);
    ExpectSameRotation(a.output.m_MotionX.q, b.output.m_MotionX.q, 1e-6F);
    EXPECT_GT(a.output.m_LeftFootSpeedQ, a.output.m_RightFootSpeedQ + 0.5F);
    EXPECT_NEAR(a.output.m_LeftFootSpeedQ, b.output.m_RightFootSpeedQ, 1e-4F);
    EXPECT_NEAR(a.output.m_RightFootSpeedQ, b.output.m_LeftFootSpeedQ, 1e-4F);
    EXPECT_NEAR(a.output.m_LeftFootSpeedT, b.output.m_RightFootSpeedT, 1e-4F);
    EXPECT_NEAR(a.output.m_RightFootSpeedT, b.output.m_LeftFootSpeedT, 1e-4F);
    // Mirrored on the clip and on the input: the two cancel.
    m.constant->m_Mirror = true;
    const HumanStep c = EvaluateHuman(m, mirrored);
    EXPECT_EQ(a.output.m_Velocity[0], c.output.m_Velocity[0]);
    EXPECT_EQ(a.output.m_LeftFootSpeedT, c.output.m_LeftFootSpeedT);

    // A goal target swaps sides when mirrored: the left foot's target reads the right foot.
    m.constant->m_Mirror = false;
    ClipMuscleInput target = Times(0.0F, 0.0F);
    target.m_TargetIndex = 2;
    target.m_TargetTime = 0.5F;
    const HumanStep left = EvaluateHuman(m, target);
    target.m_Mirror = true;
    const HumanStep right = EvaluateHuman(m, target);
    // At the target time (1 s), seen from the motion at time 0 (the origin):
    // the root's placement times the goal; mirrored, the right foot's, across x = 0.
    const math::trsX root = X(math::float3(0.5F, 1.0F, 1.5F), Turn(20.0F, kY));
    const math::_float3 l = math::TransformPoint(root, math::float3(0.5F, -1.0F, 0.0F));
    math::_float3 r = math::TransformPoint(root, math::float3(-0.1F, -1.0F, 0.0F));
    r[0] = -r[0];
    for (int lane = 0; lane < 3; lane++)
    {
        EXPECT_NEAR(l[lane], left.output.m_TargetX.t[lane], 1e-4F) << lane;
        EXPECT_NEAR(r[lane], right.output.m_TargetX.t[lane], 1e-4F) << lane;
    }
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidClip, LoopBlending)
{
    test::CountingAllocator allocator;
    // Rising from 1.0 at the start to 1.3 at the stop while walking along z.
    test::MuscleClip m = MakeTransformClip(allocator, {kRootStart}, [](float t) {
        return X(math::float3(0.0F, 1.0F + 0.15F * t, 2.0F * t), Turn(0.0F, kY));
    });
    ClipMuscleConstant& c = *m.constant;
    c.m_LoopBlend = true;
    c.m_LoopBlendPositionY = true;
    c.m_Level = 0.2F;
    for (float u : {0.0F, 0.25F, 0.5F, 0.75F, 0.99F})
    {
        SCOPED_TRACE(u);
        const HumanStep s = EvaluateHuman(m, Times(u > 0.1F ? u - 0.1F : u + 0.5F, u));
        EXPECT_NEAR(1.0F, s.output.m_MotionX.t[1] + s.pose.m_RootX.t[1], 1e-3F);
        EXPECT_NEAR(0.2F, s.output.m_MotionX.t[1], 1e-5F);
        EXPECT_EQ(1.0F, s.output.m_HorizontalMotionWeight);
    }
    // The target root at target time 0.5 is corrected by half the loop's
    // rise whatever the previous and current times.
    for (float previous : {0.1F, 0.7F})
    {
        ClipMuscleInput in = Times(previous, previous + 0.05F);
        in.m_TargetIndex = 1;
        in.m_TargetTime = 0.5F;
        const HumanStep s = EvaluateHuman(m, in);
        EXPECT_NEAR(0.8F, s.output.m_TargetX.t[1], 1e-3F) << previous;  // 1.0 above a motion at 0.2
    }
    // Horizontal loop blending without motion curves: the walk stays in the root.
    c.m_LoopBlend = false;
    c.m_LoopBlendPositionY = false;
    c.m_LoopBlendPositionXZ = true;
    const HumanStep s = EvaluateHuman(m, Times(0.2F, 0.3F));
    EXPECT_EQ(0.0F, s.output.m_HorizontalMotionWeight);
    EXPECT_EQ(0.0F, s.output.m_Velocity[2]);
    EXPECT_NEAR(1.2F, s.pose.m_RootX.t[2], 1e-4F);
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}

TEST(AnivoraHumanoidClip, StillAndOddSteps)
{
    test::CountingAllocator allocator;
    test::MuscleClip m = MakeTransformClip(allocator, {kRootStart, kGoalStart, kGoalStart + 7}, [](float t) {
        return X(math::float3(0.5F * t, 1.0F, 1.5F * t), Turn(20.0F * t, kY));
    });
    // Speed 0: no time passes, nothing moves.
    HumanStep s = EvaluateHuman(m, Times(0.2F, 0.3F, 0.0F));
    EXPECT_EQ(0.0F, s.output.m_DeltaTime);
    for (int lane = 0; lane < 3; lane++)
    {
        EXPECT_EQ(0.0F, s.output.m_Velocity[lane]);
        EXPECT_EQ(0.0F, s.output.m_AngularVelocity[lane]);
    }
    EXPECT_EQ(0.0F, s.output.m_LeftFootSpeedT + s.output.m_LeftFootSpeedQ + s.output.m_RightFootSpeedT + s.output.m_RightFootSpeedQ);

    // A foot turning half a turn within the step has no finite angle
    // term: its rotation speed stays finite.
    {
        ClipMemory* memory = CreateClipMemory(m.clip, allocator);
        std::vector<float> values(size_t(GetClipCurveCount(*m.constant)), 0.0F);
        values[6] = 1.0F;                           // root w
        values[7 + 6] = 0.0F;                       // left foot w: with y 1 a half turn
        values[7 + 4] = 1.0F;
        values[14 + 6] = 1.0F;
        MotionOutput out;
        out.m_PrevRootX = math::trsIdentity();
        out.m_PrevLeftFootX = math::trsIdentity();
        out.m_PrevRightFootX = math::trsIdentity();
        human::HumanPose pose;
        EvaluateClipMuscle(*m.constant, Times(0.0F, 0.1F), values.data(), out, pose, *memory);
        EXPECT_TRUE(std::isfinite(out.m_LeftFootSpeedQ));
        EXPECT_TRUE(std::isfinite(out.m_RightFootSpeedQ));
        DestroyClipMemory(memory, allocator);
    }

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m.constant->m_LoopBlend = true;
    struct Odd
    {
        float previous, time, speed, targetTime;
    };
    for (const Odd& o : {Odd{0.0F, 1e9F, 1.0F, 1e9F}, Odd{nan, nan, 1.0F, nan}, Odd{inf, -inf, 1.0F, 0.5F}, Odd{0.1F, 0.2F, nan, 0.5F},
                         Odd{0.1F, 0.2F, inf, -inf}})
    {
        SCOPED_TRACE(testing::Message() << o.previous << " -> " << o.time << " speed " << o.speed << " target " << o.targetTime);
        ClipMuscleInput in = Times(o.previous, o.time, o.speed);
        in.m_TargetTime = o.targetTime;
        in.m_TargetIndex = 3;
        ExpectFinite(EvaluateHuman(m, in));
    }
    m.Destroy();
    EXPECT_EQ(0, allocator.live);
}
}
}
