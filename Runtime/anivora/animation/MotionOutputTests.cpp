// Motion outputs: what clear and copy keep, blending with opposite-signed
// rotations and missing weight, the override layer, and the delta
// accessors (zero times, and a rotation with a negative scalar part read
// as its positive counterpart).
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/anivora/animation/MotionOutput.h"

namespace anivora
{
namespace animation
{
namespace
{
    math::_float4 Q(float x, float y, float z, float w) { return math::quatNormalizeSafe(math::float4(x, y, z, w)); }

    // Most fields are multiples of the seed, so a test can tell from one value which output it
    // came from: m_RightFootSpeedQ is 4 for seed 1 and 8 for seed 2. The delta time is 0.5 for
    // every seed.
    MotionOutput Make(float seed)
    {
        MotionOutput o;
        o.m_DeltaTime = 0.5F;
        o.m_Velocity = math::float4(seed, 2 * seed, 3 * seed, 9);
        o.m_AngularVelocity = math::float4(-seed, 0, seed, 9);
        for (math::trsX* x : {&o.m_PrevMotionX, &o.m_MotionX, &o.m_MotionStartX, &o.m_MotionStopX, &o.m_PrevRootX, &o.m_PrevLeftFootX,
                              &o.m_PrevRightFootX, &o.m_TargetX})
        {
            x->t = math::float4(seed, -seed, 1, 0);
            x->q = Q(0.1F * seed, 0.2F, 0.3F, 0.9F);
        }
        o.m_GravityWeight = seed;
        o.m_HorizontalMotionWeight = seed;
        o.m_LeftFootSpeedT = seed;
        o.m_LeftFootSpeedQ = 2 * seed;
        o.m_RightFootSpeedT = 3 * seed;
        o.m_RightFootSpeedQ = 4 * seed;
        return o;
    }

    // A tolerance of 0 asks for equal values, though it does not tell 0 from -0.
    void ExpectNear4(math::_float4 a, math::_float4 b, float tolerance, const char* what)
    {
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(a[k], b[k], tolerance) << what << " lane " << k;
    }
}

TEST(AnivoraMotion, ClearKeepsThePreviousMotionAndTheFeetSpeeds)
{
    // Each field checked for a reset starts at a different value, so a field the clear missed
    // would show.
    MotionOutput o = Make(1.0F);
    MotionOutputClear(&o);
    EXPECT_EQ(0.0F, o.m_DeltaTime);
    EXPECT_EQ(0.0F, o.m_Velocity[0]);
    // Checks for the identity, as opposed to the zero rotation a blend starts from.
    EXPECT_EQ(1.0F, o.m_TargetX.q[3]);
    EXPECT_EQ(0.0F, o.m_MotionStopX.t[0]);
    EXPECT_EQ(0.0F, o.m_GravityWeight);
    EXPECT_EQ(1.0F, o.m_PrevMotionX.t[0]);
    EXPECT_EQ(4.0F, o.m_RightFootSpeedQ);
}

TEST(AnivoraMotion, CopyTakesWhatItsFlagsAndMaskSelect)
{
    const MotionOutput src = Make(2.0F);
    // The first three members are the inputs; the other five say which fields should come from the
    // source.
    struct Case { bool motion, human; bool root; bool velocity, motionX, prevRoot, leftFoot, speeds; };
    // In order: motion alone takes the velocities and motion transforms; human with the root bit
    // takes the velocities and root transforms; human without it takes the foot speeds but no
    // velocity; the root bit with both flags off takes nothing.
    const Case cases[] = {
        {true, false, false, true, true, false, false, false},
        {false, true, true, true, false, true, false, true},
        {false, true, false, false, false, false, false, true},
        {false, false, true, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        MotionOutput dst = Make(1.0F);
        human::HumanPoseMask mask;
        // No foot bits are set, so the left-foot transform is expected to stay in every case.
        mask.set(human::kMaskRootIndex, c.root);
        MotionOutputCopy(&dst, &src, c.motion, c.human, mask);
        EXPECT_EQ(0.5F, dst.m_DeltaTime);
        EXPECT_EQ(1.0F, dst.m_PrevMotionX.t[0]);  // never copied
        EXPECT_EQ(c.velocity ? 2.0F : 1.0F, dst.m_Velocity[0]) << c.motion << c.human << c.root;
        EXPECT_EQ(c.velocity ? 2.0F : 1.0F, dst.m_GravityWeight);
        EXPECT_EQ(c.motionX ? 2.0F : 1.0F, dst.m_MotionStartX.t[0]);
        // m_TargetX stands for the pair that the root bit selects, together with m_PrevRootX.
        EXPECT_EQ(c.prevRoot ? 2.0F : 1.0F, dst.m_TargetX.t[0]);
        EXPECT_EQ(c.leftFoot ? 2.0F : 1.0F, dst.m_PrevLeftFootX.t[0]);
        EXPECT_EQ(c.speeds ? 8.0F : 4.0F, dst.m_RightFootSpeedQ);
    }
}

TEST(AnivoraMotion, BlendOfOppositeRotationsAndMissingWeight)
{
    const human::HumanPoseMask full = human::FullBodyMask();
    MotionOutput a = Make(1.0F), b = Make(1.0F);
    const math::_float4 q = a.m_MotionX.q;
    // q and -q are the same rotation, but a plain sum at equal weights would cancel to zero.
    // Getting q back shows that the node step brings the signs into line.
    b.m_MotionX.q = -q;
    b.m_PrevRootX.q = -math::_float4(a.m_PrevRootX.q);
    b.m_LeftFootSpeedT = 7.0F;
    MotionOutput acc;
    acc.m_DeltaTime = 0.25F;
    MotionOutputBlendBegin(&acc, true, true);
    EXPECT_EQ(0.0F, acc.m_MotionX.q[3]);
    MotionOutputBlendNode(&acc, &a, 0.5F, true, true, full);
    MotionOutputBlendNode(&acc, &b, 0.5F, true, true, full);
    // The two weights of 0.5 add up to 1, so no identity is mixed in and the gravity weight is
    // divided by 1.
    float sum = 1.0F;
    MotionOutputBlendEnd(&acc, true, true, full, sum);
    ExpectNear4(q, acc.m_MotionX.q, 1e-6F, "motion q");
    ExpectNear4(a.m_PrevRootX.q, acc.m_PrevRootX.q, 1e-6F, "prev root q");
    EXPECT_EQ(7.0F, acc.m_LeftFootSpeedT);  // the larger
    EXPECT_FLOAT_EQ(1.0F, acc.m_GravityWeight);
    // The accumulator's own delta time survives; both inputs hold 0.5.
    EXPECT_EQ(0.25F, acc.m_DeltaTime);

    // One node of weight 1: its values back, scales 1.
    MotionOutput one;
    MotionOutputBlendBegin(&one, true, true);
    MotionOutputBlendNode(&one, &a, 1.0F, true, true, full);
    sum = 1.0F;
    MotionOutputBlendEnd(&one, true, true, full, sum);
    ExpectNear4(a.m_MotionX.q, one.m_MotionX.q, 1e-6F, "single q");
    // Exact equality is fair here: a product with weight 1 added to 0 does not round.
    EXPECT_EQ(a.m_MotionX.t[0], one.m_MotionX.t[0]);
    EXPECT_EQ(1.0F, one.m_MotionX.s[0]);
    EXPECT_EQ(a.m_Velocity[2], one.m_Velocity[2]);

    // Nothing blended, weight 0: untouched rotations become the identity, no division.
    MotionOutput none;
    MotionOutputBlendBegin(&none, true, true);
    // Set after the begin step so that a division by the zero sum would show as an infinity
    // instead of 0.5.
    none.m_GravityWeight = 0.5F;
    float zero = 0.0F;
    MotionOutputBlendEnd(&none, true, true, full, zero);
    // With nothing summed, the pad alone is (0, 0, 0, 1), already of unit length, hence the zero
    // tolerance.
    ExpectNear4(math::float4(0, 0, 0, 1), none.m_MotionStopX.q, 0.0F, "identity");
    ExpectNear4(math::float4(0, 0, 0, 1), none.m_PrevRightFootX.q, 0.0F, "identity");
    EXPECT_EQ(0.5F, none.m_GravityWeight);
}

TEST(AnivoraMotion, OverrideLayer)
{
    const human::HumanPoseMask full = human::FullBodyMask();
    const MotionOutput layer = Make(3.0F);
    MotionOutput o = Make(1.0F);
    // Weight 1 takes the copying path, so the layer's 3 is expected exactly.
    MotionAddOverrideLayer(&o, &layer, 1.0F, true, true, full);
    EXPECT_EQ(3.0F, o.m_MotionX.t[0]);
    EXPECT_EQ(0.5F, o.m_DeltaTime);

    MotionOutput z = Make(1.0F);
    MotionAddOverrideLayer(&z, &layer, 0.0F, false, true, full);
    EXPECT_NEAR(1.0F, z.m_PrevRootX.t[0], 1e-6F);
    // The layer's speed is 4 * 3 = 12 against 4 in the output.
    EXPECT_EQ(12.0F, z.m_RightFootSpeedQ);  // the larger speed even at weight 0

    MotionOutput h = Make(1.0F);
    // Halfway between seeds 1 and 3: the translation goes from 1 to 2, and the second velocity
    // lane, 2 against 6, to 4.
    MotionAddOverrideLayer(&h, &layer, 0.5F, true, false, full);
    EXPECT_FLOAT_EQ(2.0F, h.m_MotionX.t[0]);
    EXPECT_FLOAT_EQ(4.0F, h.m_Velocity[1]);
    EXPECT_FLOAT_EQ(2.0F, h.m_GravityWeight);
    EXPECT_EQ(1.0F, h.m_PrevRootX.t[0]);  // human off
}

TEST(AnivoraMotion, DeltaAccessors)
{
    MotionOutput o;
    o.m_DeltaTime = 0.0F;
    MotionOutputSetDeltaPosition(&o, math::float3(1, 2, 3));
    ExpectNear4(math::float4(0.0F), o.m_Velocity, 0.0F, "velocity at dt 0");
    MotionOutputSetDeltaRotation(&o, Q(0.1F, 0.2F, 0.3F, 0.9F));
    ExpectNear4(math::float4(0.0F), o.m_AngularVelocity, 0.0F, "angular velocity at dt 0");
    // A zero angular velocity has no axis, so the getter must return the exact identity.
    ExpectNear4(math::float4(0, 0, 0, 1), MotionOutputGetDeltaRotation(&o), 0.0F, "no rotation");

    o.m_DeltaTime = 0.5F;
    const math::trsX x = [] {
        math::trsX t = math::trsIdentity();
        t.t = math::float3(1, -2, 0.5F);
        // The scalar part is positive, so the rotation should come back with the same signs.
        t.q = Q(0.1F, -0.3F, 0.2F, 0.9F);
        return t;
    }();
    MotionOutputSetDeltaTransform(&o, x);
    // A move of 1 in half a second is a velocity of 2.
    EXPECT_FLOAT_EQ(2.0F, o.m_Velocity[0]);
    const math::trsX back = MotionOutputGetDeltaTransform(&o);
    ExpectNear4(x.t, back.t, 1e-6F, "t");
    ExpectNear4(x.q, back.q, 2e-3F, "q");  // the polynomial asin, sine and cosine
    EXPECT_EQ(1.0F, back.s[0]);

    // 0.2955 and 0.9553 are the sine and cosine of 0.3, a half angle. Only the scalar lane changes
    // sign on the way back.
    MotionOutputSetDeltaRotation(&o, math::float4(0, -0.2955F, 0, -0.9553F));
    ExpectNear4(math::float4(0, -0.2955F, 0, 0.9553F), MotionOutputGetDeltaRotation(&o), 2e-3F, "negative w");
}

// The angular velocity of a rotation step has the bits of the four-lane
// arcsine's first lane over a sweep of rotations (tiny, near a half turn,
// negative scalar parts, unnormalised, zero) and step times.
TEST(AnivoraMotion, AngularVelocityTakesTheBitsOfTheFourLaneArcsine)
{
    // Repeats the setter's arithmetic with the four-lane arcsine in place of the single-lane one.
    // The products must keep the setter's order, since another grouping could round differently
    // and fail the bit comparison.
    const auto reference = [](const math::_float4& rotation, float dt) {
        const math::_float4 n = math::quatNormalizeSafe(rotation);
        const math::_float3 v = math::float3(n[0], n[1], n[2]);
        const float l = math::sqrt(math::dot3(v, v));
        if (!(l > 0.0F) || dt == 0.0F)
            return math::float4(0.0F);
        const float angle = 2.0F * math::ApproxAsin(math::float4(l))[0];
        return math::_float4(v * math::float4(math::rcp(l) * angle * math::rcp(dt)));
    };
    // A fixed seed and wrapping unsigned arithmetic repeat the same sequence on each run.
    uint32_t seed = 99u;
    const auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly, so the result lies in [-1, 1), with -1 possible
        // and 1 not.
        return float(seed >> 8) / float(1u << 24) * 2.0F - 1.0F;
    };
    // Covers negative, tiny and zero steps. The list has six entries, which shares no factor with
    // 7, 11, 13 or 17, so each special kind of rotation below meets every time.
    const float times[] = {1.0F / 60.0F, -1.0F / 30.0F, 0.5F, 1e-20F, 0.0F, 3.0F};
    int checked = 0;
    for (int i = 0; i < 2000; i++)
    {
        // Only the vector part is scaled: 1e-6 usually gives a tiny rotation, while 40 usually
        // outweighs the scalar part and comes close to a half turn once normalised.
        const float scale = i % 7 == 0 ? 1e-6F : (i % 11 == 0 ? 40.0F : 1.0F);
        math::_float4 q = math::float4(uniform() * scale, uniform() * scale, uniform() * scale, uniform());
        // Both variants have a zero vector part and so no axis; they test the early return.
        if (i % 13 == 0)
            q = math::float4(0.0F, 0.0F, 0.0F, i % 2 == 0 ? 0.0F : -1.0F);
        // A scalar part this small puts the vector length next to 1, the upper end of the
        // arcsine's range. This choice wins when 13 also divides i.
        if (i % 17 == 0)
            q = math::float4(uniform(), uniform(), uniform(), 1e-7F);  // near a half turn
        MotionOutput o;
        o.m_DeltaTime = times[i % 6];
        MotionOutputSetDeltaRotation(&o, q);
        const math::_float4 want = reference(q, o.m_DeltaTime);
        const math::_float4 got = o.m_AngularVelocity;
        // Comparing bytes covers all four lanes and, unlike a float comparison, tells 0 from -0
        // and accepts NaNs with equal bits.
        ASSERT_EQ(0, std::memcmp(&want, &got, sizeof(want))) << "rotation " << i;
        checked++;
    }
    // Confirms that the sweep ran to its end.
    EXPECT_EQ(2000, checked);
}
}
}
