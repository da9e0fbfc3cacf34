// The four-lane layer under the transform maths: the reciprocal and
// reciprocal-square-root estimates (the SIMD unit's own bits on ARM, checked
// lane by lane against the portable reference), the refined division and
// roots, the sine/cosine, atan2 and asin polynomials, the quaternion and
// 3x3 helpers, and the Euler conversions against the scalar math types.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Simd/TRSMath.h"

using namespace math;

namespace
{
    std::vector<float> SampleFloats()
    {
        std::vector<float> values = {1.0F, 2.0F, 0.5F, 3.0F, 1.5F, 1e-30F, 1e30F, 1.1754944e-38F, 3.4e38F, 7.0F, 0.1F, 123456.0F};
        std::mt19937 random(3);
        std::uniform_real_distribution<float> exponent(-60.0F, 60.0F);
        for (int i = 0; i < 4000; i++)
            values.push_back(std::exp2(exponent(random)));
        // Every 8-bit mantissa step of one octave.
        for (int m = 0; m < 512; m++)
            values.push_back(1.0F + float(m) / 512.0F);
        return values;
    }
}

TEST(MathFloat4, EstimatesAreTheSimdUnitsBits)
{
    for (float x : SampleFloats())
    {
        for (float v : {x, -x})
        {
            const _float4 d = float4(v);
            EXPECT_EQ(ref::bits(ref::RecipEstimate(v)), ref::bits(rcpe(d)[0])) << v;
            EXPECT_EQ(ref::bits(ref::RecipStep(v, 0.75F)), ref::bits(rcps(d, float4(0.75F))[0])) << v;
            EXPECT_EQ(ref::bits(ref::RSqrtStep(v, 1.25F)), ref::bits(rsqrts(d, float4(1.25F))[0])) << v;
            if (v > 0.0F)
            {
                EXPECT_EQ(ref::bits(ref::RSqrtEstimate(v)), ref::bits(rsqrte(d)[0])) << v;
            }
        }
    }
}

TEST(MathFloat4, EveryLaneOfTheEstimatesAndStepsIsTheReferencesIncludingSpecialValues)
{
    // Each lane on its own value, so a lane mixed up with another or a
    // special case taken for the wrong lane shows; the reference is the
    // one-lane form.
    std::vector<float> values = SampleFloats();
    const float specials[] = {0.0F, -0.0F, INFINITY, -INFINITY, NAN, -NAN, 1e-40F, -1e-40F, 1.1754942e-38F, 3.4028235e38F,
                              -3.4028235e38F, 8.5e37F, 1.7e38F, 2.0e38F, -2.5F, -1e-30F};
    values.insert(values.end(), std::begin(specials), std::end(specials));
    for (float x : std::vector<float>(values))
        values.push_back(-x);
    for (size_t i = 0; i + 4 <= values.size(); i++)
    {
        const _float4 d = float4(values[i], values[i + 1], values[i + 2], values[i + 3]);
        const _float4 e = float4(values[(i + 7) % values.size()], values[(i + 1) % values.size()], 0.0F, INFINITY);
        const _float4 recip = rcpe(d), root = rsqrte(d), recipStep = rcps(d, e), rootStep = rsqrts(d, e);
        for (int lane = 0; lane < 4; lane++)
        {
            // A NaN result is only asked to be a NaN: the SIMD unit gives its
            // default NaN where the portable steps pass an operand's NaN on.
            const auto same = [](float expected, float actual) {
                return std::isnan(expected) ? std::isnan(actual) : ref::bits(expected) == ref::bits(actual);
            };
            ASSERT_TRUE(same(ref::RecipEstimate(d[lane]), recip[lane])) << d[lane];
            ASSERT_TRUE(same(ref::RSqrtEstimate(d[lane]), root[lane])) << d[lane];
            ASSERT_TRUE(same(ref::RecipStep(d[lane], e[lane]), recipStep[lane])) << d[lane] << " " << e[lane];
            ASSERT_TRUE(same(ref::RSqrtStep(d[lane], e[lane]), rootStep[lane])) << d[lane] << " " << e[lane];
        }
    }
}

TEST(MathFloat4, EstimatesHaveEightBitsAndTheirSpecialValues)
{
    EXPECT_EQ(0.998046875F, ref::RecipEstimate(1.0F));
    EXPECT_EQ(0.4990234375F, ref::RecipEstimate(2.0F));
    for (float x : SampleFloats())
    {
        if (x < 1e-37F || x > 1e37F)
            continue;
        EXPECT_NEAR(1.0, ref::RecipEstimate(x) * double(x), 1.0 / 256.0) << x;
        EXPECT_NEAR(1.0, ref::RSqrtEstimate(x) * std::sqrt(double(x)), 1.0 / 256.0) << x;
    }
    struct Special { float in; float recip; float rsqrt; };
    const Special specials[] = {{0.0F, INFINITY, INFINITY}, {INFINITY, 0.0F, 0.0F}, {1e-40F, INFINITY, INFINITY}, {3e38F, 0.0F, 5.8e-20F}};
    for (const Special& s : specials)
    {
        EXPECT_EQ(s.recip, ref::RecipEstimate(s.in)) << s.in;
        if (std::isinf(s.rsqrt) || s.rsqrt == 0.0F)
        {
            EXPECT_EQ(s.rsqrt, ref::RSqrtEstimate(s.in)) << s.in;
        }
    }
    EXPECT_TRUE(std::isnan(ref::RSqrtEstimate(-4.0F)));
    EXPECT_TRUE(std::isnan(ref::RecipEstimate(NAN)));
    EXPECT_EQ(2.0F, ref::RecipStep(INFINITY, 0.0F));
    EXPECT_EQ(1.5F, ref::RSqrtStep(0.0F, INFINITY));
}

TEST(MathFloat4, RefinedDivisionAndRootsAreCloseToExact)
{
    for (float x : SampleFloats())
    {
        if (x < 1e-36F || x > 1e36F)
            continue;
        EXPECT_NEAR(1.0, double(rcp(x)) * x, 4e-7) << x;
        EXPECT_NEAR(1.0, double(rsqrt(x)) * std::sqrt(double(x)), 4e-7) << x;
        EXPECT_NEAR(1.0, double(sqrt(x)) / std::sqrt(double(x)), 4e-7) << x;
    }
    EXPECT_EQ(0.0F, sqrt(0.0F)) << "zero has root zero, not NaN";
    const _float4 q = div(float4(1, 9, -4, 10), float4(2, 3, 2, 4));
    EXPECT_NEAR(0.5F, q[0], 1e-6F);
    EXPECT_NEAR(3.0F, q[1], 1e-6F);
    EXPECT_NEAR(-2.0F, q[2], 1e-6F);
    EXPECT_NEAR(2.5F, q[3], 1e-6F);
}

// The one-lane forms are a shortcut, never a different answer.
TEST(MathFloat4, OneLaneReciprocalsGiveTheFourLaneBits)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> exponent(-40.0F, 40.0F);
    const float specials[] = {0.0F, -0.0F, 1.0F, -1.0F, 1e-45F, 3.4e38F, INFINITY, -INFINITY, NAN, 0.25F};
    for (int i = 0; i < 2000; i++)
    {
        const float d = i < 10 ? specials[i] : std::exp2(exponent(random)) * (i % 3 == 0 ? -1.0F : 1.0F);
        const float a = rcp(d), b = rcp(float4(d))[0];
        const float c = rsqrt(d), e = rsqrt(float4(d))[0];
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(float))) << d;
        EXPECT_EQ(0, std::memcmp(&c, &e, sizeof(float))) << d;
    }
    // Over the whole exponent range and round the bounds of the one-lane
    // forms' fast steps (1e-30 and 1e30 and their neighbours), sqrt too.
    std::uniform_real_distribution<float> wide(-150.0F, 128.0F);
    std::vector<float> values = {0.0F, 1e-45F, 1.1754944e-38F, INFINITY, 3.4e38F};
    for (float bound : {1e-30F, 1e30F})
    {
        values.push_back(bound);
        values.push_back(std::nextafter(bound, 0.0F));
        values.push_back(std::nextafter(bound, INFINITY));
    }
    for (int i = 0; i < 20000; i++)
        values.push_back(std::exp2(wide(random)));
    for (float magnitude : values)
        for (float d : {magnitude, -magnitude})
        {
            const float a = rcp(d), b = rcp(float4(d))[0];
            const float c = rsqrt(d), e = rsqrt(float4(d))[0];
            const float f = sqrt(d), g = sqrt(float4(d))[0];
            ASSERT_EQ(0, std::memcmp(&a, &b, sizeof(float))) << d;
            ASSERT_EQ(0, std::memcmp(&c, &e, sizeof(float))) << d;
            ASSERT_EQ(0, std::memcmp(&f, &g, sizeof(float))) << d;
        }
}

TEST(MathFloat4, TheReciprocalRootNearOneIsTheOneLaneBitsOverItsWholeRange)
{
    // Every float of the range, both bounds' neighbours outside it, by the
    // reference's estimate and steps as well as the one-lane form.
    int checked = 0;
    for (float d = kRSqrtNearOneLow; d < kRSqrtNearOneHigh; d = std::nextafter(d, INFINITY), checked++)
    {
        const float near = rsqrtNearOne(d), general = rsqrt(d);
        ASSERT_EQ(ref::bits(general), ref::bits(near)) << d;
        float e = ref::RSqrtEstimate(d);
        e = e * ref::RSqrtStep(d * e, e);
        e = e * ref::RSqrtStep(d * e, e);
        ASSERT_EQ(ref::bits(e), ref::bits(near)) << d;
    }
    EXPECT_EQ(65536 + 65536, checked);  // 2^16 floats on each side of 1
    // Just outside the range the estimate's step differs: the range is as
    // wide as it can be.
    EXPECT_NE(ref::bits(ref::RSqrtEstimate(std::nextafter(kRSqrtNearOneLow, 0.0F))), ref::bits(ref::RSqrtEstimate(kRSqrtNearOneLow)));
    EXPECT_NE(ref::bits(ref::RSqrtEstimate(kRSqrtNearOneHigh)), ref::bits(ref::RSqrtEstimate(std::nextafter(kRSqrtNearOneHigh, 0.0F))));
}

#if !defined(__ARM_NEON)
TEST(MathFloat4, OneLaneEstimateTablesAreTheReferencesSteps)
{
    // The constant tables of the one-lane fast steps against the steps the
    // reference works out in doubles and integers: every entry.
    const uint16_t* rsqrtSteps = ref::RSqrtEstimateSteps();
    for (uint32_t i = 0; i < 256; i++)
    {
        EXPECT_EQ(rsqrtSteps[i], estimate::kSteps.rsqrt[i]) << i;
        EXPECT_EQ(lanes::RecipEstimateSteps()[i], estimate::kSteps.recip[i]) << i;
    }
}
#endif

TEST(MathFloat4, QuaternionAndCrossProductsAreTheLaneWiseSumsBitForBit)
{
    // The product's lanes, each ((p0 + p1) + p2) - p3 of its products as a
    // scalar expression, against quatMul (and cross3 likewise) over unit and non-unit
    // quaternions of every sign and a wide range of magnitudes, and
    // special values (a NaN is only asked to stay a NaN).
    const auto laneWise = [](_float4 a, _float4 b) {
        float r[4];
        r[0] = a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1];
        r[1] = a[1] * b[3] + a[3] * b[1] + a[2] * b[0] - a[0] * b[2];
        r[2] = a[2] * b[3] + a[3] * b[2] + a[0] * b[1] - a[1] * b[0];
        r[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
        return load4(r);
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F), exponent(-40.0F, 40.0F);
    const float specials[] = {0.0F, -0.0F, 1.0F, -1.0F, INFINITY, -INFINITY, NAN, 1e-45F, 3.4e38F};
    for (int i = 0; i < 50000; i++)
    {
        float v[8];
        for (float& x : v)
            x = unit(random) * (i % 2 == 0 ? 1.0F : std::exp2(exponent(random)));
        if (i < 400)
            v[i % 8] = specials[(i / 8) % 9];
        const _float4 a = load4(v), b = load4(v + 4);
        const _float4 got = quatMul(a, b), want = laneWise(a, b);
        for (int k = 0; k < 4; k++)
        {
            if (std::isnan(want[k]))
            {
                ASSERT_TRUE(std::isnan(got[k])) << i << " lane " << k;
                continue;
            }
            ASSERT_EQ(ref::bits(want[k]), ref::bits(got[k])) << i << " lane " << k;
        }
        // The cross product the same way; its fourth lane is +0 whatever
        // the operands hold there.
        const _float3 cross = cross3(a, b);
        const float wantCross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        for (int k = 0; k < 3; k++)
        {
            if (std::isnan(wantCross[k]))
                ASSERT_TRUE(std::isnan(cross[k])) << i << " lane " << k;
            else
                ASSERT_EQ(ref::bits(wantCross[k]), ref::bits(cross[k])) << i << " lane " << k;
        }
        ASSERT_EQ(0u, ref::bits(cross[3])) << i;
    }
}

TEST(MathFloat4, FourLaneReciprocalsAreEachLanesOneLaneBitsWhateverTheOtherLanesHold)
{
    // Lanes of unrelated values, so a fast path taken for all lanes when one
    // needs the special cases (or the other way round) shows: each lane of
    // rcp, rsqrt and sqrt against the one-lane form of its own value, and
    // the dot products against their scalar sums.
    std::mt19937 random(13);
    std::uniform_real_distribution<float> exponent(-140.0F, 127.0F);
    const float specials[] = {0.0F, -0.0F, INFINITY, -INFINITY, NAN, 1e-45F, 1.1754944e-38F, 1e-30F, 1e30F, 3.4e38F, -2.0F};
    const auto same = [](float a, float b) { return std::isnan(a) ? std::isnan(b) : ref::bits(a) == ref::bits(b); };
    for (int i = 0; i < 40000; i++)
    {
        float v[4];
        for (float& x : v)
        {
            const uint32_t pick = random() % 8;
            x = pick == 0 ? specials[random() % 11] : std::exp2(exponent(random)) * (pick == 1 ? -1.0F : 1.0F);
        }
        if (i % 2 == 0)
            for (float& x : v)
                x = std::fabs(x) > 1e-20F && std::fabs(x) < 1e20F ? x : 1.5F;  // all lanes inside: the fast paths
        const _float4 d = load4(v);
        const _float4 r = rcp(d), q = rsqrt(d), root = sqrt(d);
        for (int k = 0; k < 4; k++)
        {
            ASSERT_TRUE(same(rcp(v[k]), r[k])) << v[k] << " lane " << k;
            ASSERT_TRUE(same(rsqrt(v[k]), q[k])) << v[k] << " lane " << k;
            ASSERT_TRUE(same(sqrt(v[k]), root[k])) << v[k] << " lane " << k;
        }
        const _float4 e = float4(v[3], v[0], v[1], v[2]);
        ASSERT_TRUE(same(v[0] * v[3] + v[1] * v[0] + v[2] * v[1], dot3(d, e))) << i;
        ASSERT_TRUE(same(v[0] * v[3] + v[1] * v[0] + v[2] * v[1] + v[3] * v[2], dot4(d, e))) << i;
    }
}

TEST(MathFloat4, OneTriangleAngleIsEveryLanesBits)
{
    // Side lengths of real and impossible triangles (one side past the sum
    // of the others clamps), over a wide range of sizes.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> side(0.01F, 2.0F), exponent(-20.0F, 20.0F);
    for (int i = 0; i < 20000; i++)
    {
        const float scale = std::exp2(exponent(random));
        const float a = side(random) * scale, b = side(random) * scale, c = side(random) * scale;
        const _float4 lanesAngle = TriangleAngle(float4(a, b, c, a), float4(b, c, a, b), float4(c, a, b, c));
        const float one[4] = {TriangleAngle(a, b, c), TriangleAngle(b, c, a), TriangleAngle(c, a, b), TriangleAngle(a, b, c)};
        for (int k = 0; k < 4; k++)
            ASSERT_EQ(ref::bits(lanesAngle[k]), ref::bits(one[k])) << a << " " << b << " " << c << " lane " << k;
    }
}

TEST(MathFloat4, PolynomialsStayWithinTheirErrorBounds)
{
    float worstSin = 0, worstCos = 0, worstAtan = 0, worstAsin = 0;
    for (int i = -2000; i <= 2000; i++)
    {
        const float angle = float(i) * 0.01F;
        float s, c;
        sincos(angle, s, c);
        worstSin = std::fmax(worstSin, std::fabs(s - std::sin(angle)));
        worstCos = std::fmax(worstCos, std::fabs(c - std::cos(angle)));
        const float y = std::sin(angle * 0.7F) * 3.0F, x = std::cos(angle * 1.3F) * 2.0F;
        worstAtan = std::fmax(worstAtan, std::fabs(atan2_approx(y, x) - std::atan2(y, x)));
        const float v = float(i) / 2000.0F;
        worstAsin = std::fmax(worstAsin, std::fabs(asin_approx(v) - std::asin(v)));
    }
    // The quintic in turns meets sine and cosine exactly at the quarter
    // turns and stays within 4e-4 between them.
    EXPECT_LT(worstSin, 4e-4F);
    EXPECT_LT(worstCos, 4e-4F);
    EXPECT_LT(worstAtan, 0.0055F);
    EXPECT_LT(worstAsin, 0.0011F);
    EXPECT_NEAR(1.5704600F, asin_approx(1.0F), 1e-7F);
    EXPECT_EQ(0.0F, atan2_approx(0.0F, 0.0F));
    EXPECT_NEAR(3.1415927F, atan2_approx(0.0F, -1.0F), 1e-6F);
    EXPECT_EQ(2.0F, round_23(2.4F));
    EXPECT_EQ(-3.0F, round_23(-2.6F));
}

TEST(MathFloat4, QuaternionAndMatrixHelpersAgreeWithTheScalarTypes)
{
    const Quaternionf a = EulerToQuaternion(Vector3f(0.3F, -1.1F, 2.0F));
    const Quaternionf b = EulerToQuaternion(Vector3f(-0.7F, 0.4F, 0.2F));
    const _float4 fa = float4(a.x, a.y, a.z, a.w), fb = float4(b.x, b.y, b.z, b.w);
    const Quaternionf product = a * b;
    const _float4 fp = quatMul(fa, fb);
    for (int i = 0; i < 4; i++)
        EXPECT_NEAR(product[i], fp[i], 1e-6F);

    Matrix3x3f m;
    QuaternionToMatrix(a, m);
    const float3x3 fm = quatToMatrix(fa);
    const Vector3f v(1, -2, 0.5F);
    const Vector3f expected = m.MultiplyVector3(v);
    const _float3 rotated = quatMulVec(fa, float3(v.x, v.y, v.z));
    const _float3 viaMatrix = mul(fm, float3(v.x, v.y, v.z));
    for (int i = 0; i < 3; i++)
    {
        EXPECT_NEAR(expected[i], rotated[i], 1e-5F);
        EXPECT_NEAR(expected[i], viaMatrix[i], 1e-5F);
    }

    const float3x3 scaled{fm.c0 * float4(2.0F), fm.c1 * float4(-0.5F), fm.c2 * float4(3.0F)};
    const float3x3 identity = mul(inverse(scaled), scaled);
    const float3x3 expectedIdentity = identity3x3();
    for (int c = 0; c < 3; c++)
    {
        const _float3 got = c == 0 ? identity.c0 : (c == 1 ? identity.c1 : identity.c2);
        const _float3 want = c == 0 ? expectedIdentity.c0 : (c == 1 ? expectedIdentity.c1 : expectedIdentity.c2);
        for (int r = 0; r < 3; r++)
            EXPECT_NEAR(want[r], got[r], 1e-5F);
    }
    const float3x3 singular{float3(1, 0, 0), float3(2, 0, 0), float3(0, 0, 1)};
    EXPECT_EQ(1.0F, inverse(singular).c1[1]) << "a singular matrix inverts to the identity";

    const _float4 mirrored = signMirror(float3(-1, 1, 1), float4(0.1F, 0.2F, 0.3F, 0.9F));
    EXPECT_EQ(0.1F, mirrored[0]);
    EXPECT_EQ(-0.2F, mirrored[1]);
    EXPECT_EQ(-0.3F, mirrored[2]);
    EXPECT_EQ(0.9F, mirrored[3]);
    const _float4 none = quatNormalizeSafe(float4(0, 0, 0, 0));
    EXPECT_EQ(1.0F, none[3]);
}

TEST(MathFloat4, EulerConversionsMatchTheScalarConventionsForEveryOrder)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> angle(-3.0F, 3.0F);
    for (int order = 0; order < 6; order++)
    {
        for (int i = 0; i < 200; i++)
        {
            const Vector3f euler(angle(random), angle(random), angle(random));
            const Quaternionf expected = EulerToQuaternion(euler, static_cast<math::RotationOrder>(order));
            // The polynomials leave the length slightly off 1; stored rotations are normalised.
            const _float4 q = quatNormalizeSafe(eulerToQuat(float3(euler.x, euler.y, euler.z), order));
            const float dot = expected.x * q[0] + expected.y * q[1] + expected.z * q[2] + expected.w * q[3];
            EXPECT_NEAR(1.0F, std::fabs(dot), 2e-4F) << "order " << order;
            // Read back: the same rotation, within the polynomials' error.
            const _float3 back = quatToEuler(quatNormalizeSafe(q), order);
            const _float4 again = eulerToQuat(back, order);
            EXPECT_NEAR(1.0F, std::fabs(dot4(quatNormalizeSafe(again), quatNormalizeSafe(q))), 2e-4F) << "order " << order;
        }
    }
    const _float3 none = quatToEuler(float4(0.1F, 0.2F, 0.3F, 0.9F), 6);
    EXPECT_EQ(0.0F, none[0] + none[1] + none[2]);
    EXPECT_EQ(1.0F, eulerToQuat(float3(1, 2, 3), -1)[3]);
}
