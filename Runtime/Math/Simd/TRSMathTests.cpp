// The rigid-transform algebra of the animation code: Compose and RelativeTo
// against a double-precision evaluation of the same rules, the collapsed
// scale and singular matrix guards, the polynomial approximations against
// the library functions, and a table of exact result bits that the 32-bit
// ARM build (NEON) must reproduce from the portable form's values.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include "Runtime/Math/Simd/TRSMath.h"

using namespace math;

namespace
{
    struct DQuat
    {
        double x, y, z, w;
    };
    struct DTrs
    {
        double t[3];
        DQuat q;
        double s[3];
    };

    // Hamilton product in quatMul's convention: the result applies b first, then a. It is written
    // out in scalars instead of calling quatMul, so the expected values don't depend on the code
    // they check.
    DQuat Mul(const DQuat& a, const DQuat& b)
    {
        return DQuat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                     a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    // The rotation matrix's columns applied to v.
    void Rotate(const DQuat& q, const double v[3], double out[3])
    {
        // Expects a unit q. quatMulVec gets the same rotation from two cross products, so the two
        // routes agree only up to rounding and to how far the float quaternion is from unit
        // length.
        const double x = q.x, y = q.y, z = q.z, w = q.w;
        const double c0[3] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
        const double c1[3] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
        const double c2[3] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
        for (int i = 0; i < 3; i++)
            out[i] = c0[i] * v[0] + c1[i] * v[1] + c2[i] * v[2];
    }
    // Chosen over math::Compose by its DTrs arguments. The point is scaled, then rotated, then
    // translated, while the scales multiply lane by lane without shear.
    DTrs Compose(const DTrs& a, const DTrs& b)
    {
        DTrs r;
        double scaled[3] = {a.s[0] * b.t[0], a.s[1] * b.t[1], a.s[2] * b.t[2]};
        Rotate(a.q, scaled, r.t);
        for (int i = 0; i < 3; i++)
        {
            // Rotate has to fill r.t before this addition, as it assigns its output instead of
            // accumulating into it.
            r.t[i] += a.t[i];
            r.s[i] = a.s[i] * b.s[i];
        }
        r.q = Mul(a.q, b.q);
        return r;
    }

    // The draws sit in function arguments, whose evaluation order the language leaves open, so one
    // seed can give different poses on different compilers. Tests using this must therefore hold
    // for whatever pose comes out and not expect particular numbers.
    trsX RandomTrs(std::mt19937& random, float minScale)
    {
        std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
        std::uniform_real_distribution<float> scale(minScale, 2.5F);
        trsX x;
        x.t = float4(unit(random) * 5.0F, unit(random) * 5.0F, unit(random) * 5.0F, 0.0F);
        x.q = quatNormalizeSafe(float4(unit(random), unit(random), unit(random), unit(random)));
        // About one pose in five mirrors x: the draw spans -1 to 1, and 0.4 of that span of 2 lies
        // below -0.6. Scale magnitudes start at minScale, which keeps them clear of the 1e-9
        // collapse guard.
        const float sign = unit(random) < -0.6F ? -1.0F : 1.0F;
        x.s = float4(scale(random) * sign, scale(random), scale(random), 1.0F);
        return x;
    }
    // Widening float to double is exact, so the reference starts from the very same inputs.
    DTrs ToDouble(const trsX& x)
    {
        return DTrs{{x.t[0], x.t[1], x.t[2]}, {x.q[0], x.q[1], x.q[2], x.q[3]}, {x.s[0], x.s[1], x.s[2]}};
    }

    // Translation and scale get a tolerance that grows with the expected value: at 2e-5 an
    // expected 9 may be off by 2e-4. Quaternion components stay within about 1, so theirs is
    // absolute. The sign counts too: -q would fail although it is the same rotation.
    void ExpectNear(const trsX& actual, const DTrs& expected, double tolerance, const char* what)
    {
        for (int i = 0; i < 3; i++)
        {
            EXPECT_NEAR(actual.t[i], expected.t[i], tolerance * (1 + std::fabs(expected.t[i]))) << what << " t" << i;
            EXPECT_NEAR(actual.s[i], expected.s[i], tolerance * (1 + std::fabs(expected.s[i]))) << what << " s" << i;
        }
        const double q[4] = {expected.q.x, expected.q.y, expected.q.z, expected.q.w};
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(actual.q[i], q[i], tolerance) << what << " q" << i;
    }

    // Copies the representation, so the comparison is exact and even tells 0 from -0, which a
    // float comparison would not.
    uint32_t Bits(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }
}

TEST(TRSMath, ComposeFollowsTheRulesInDoublePrecisionAndRelativeToUndoesIt)
{
    std::mt19937 random(17);
    for (int i = 0; i < 500; i++)
    {
        const trsX a = RandomTrs(random, 0.3F), b = RandomTrs(random, 0.3F);
        const trsX ab = Compose(a, b);
        ExpectNear(ab, Compose(ToDouble(a), ToDouble(b)), 2e-5, "a*b");
        // Looser than the line above because the rounding of both functions adds up, and dividing
        // by a scale as small as 0.3 magnifies it over three times. The conjugate cancels a's
        // rotation without changing b's quaternion sign, so a plain component comparison works.
        ExpectNear(RelativeTo(a, ab), ToDouble(b), 1e-4, "a^-1*(a*b)");
        // Zero tolerance holds because an identity on the left only multiplies by 1 or 0 and adds
        // zeros, which loses no bits.
        ExpectNear(Compose(trsIdentity(), b), ToDouble(b), 0.0, "1*b");
        ExpectNear(Compose(b, trsIdentity()), ToDouble(b), 1e-6, "b*1");
    }
}

TEST(TRSMath, ACollapsedScaleLaneCountsAsOne)
{
    struct Case
    {
        float lane, reciprocal;
    };
    // The guard compares magnitudes strictly against 1e-9: both signs of 9.9e-10 count as 1, while
    // 1e-9 itself is still inverted, giving 1e9.
    const Case cases[] = {{0.0F, 1.0F}, {-0.0F, 1.0F}, {9.9e-10F, 1.0F}, {-9.9e-10F, 1.0F}, {2.0F, 0.5F}, {-4.0F, -0.25F}, {1e-9F, 1e9F}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.reciprocal, SafeScaleReciprocal(float4(c.lane, 1.0F, 1.0F, 1.0F))[0]) << c.lane;

    // The child's translation and scale in that lane stay unscaled.
    trsX parent = trsIdentity(), child = trsIdentity();
    parent.s = float4(0.0F, 2.0F, 1.0F, 1.0F);
    child.t = float4(3.0F, 4.0F, 5.0F, 0.0F);
    child.s = float4(7.0F, 8.0F, 9.0F, 1.0F);
    // With no parent rotation the lanes don't mix. The parent's reciprocals are (1, 0.5, 1), so
    // the translation (3, 4, 5) becomes (3, 2, 5) and the scale (7, 8, 9) becomes (7, 4, 9).
    const trsX r = RelativeTo(parent, child);
    EXPECT_FLOAT_EQ(3.0F, r.t[0]);
    EXPECT_FLOAT_EQ(2.0F, r.t[1]);
    EXPECT_FLOAT_EQ(7.0F, r.s[0]);
    EXPECT_FLOAT_EQ(4.0F, r.s[1]);
}

TEST(TRSMath, AffineRelativeToUndoesComposeAndTakesASingularParentAsTheIdentity)
{
    std::mt19937 random(5);
    for (int i = 0; i < 100; i++)
    {
        // Scales of at least 0.5 keep the determinant's magnitude at 0.125 or more, far from the
        // 1e-30 limit where inverse gives up and returns the identity.
        const affineX a = convert(RandomTrs(random, 0.5F)), b = convert(RandomTrs(random, 0.5F));
        const affineX r = AffineRelativeTo(a, AffineCompose(a, b));
        for (int k = 0; k < 3; k++)
        {
            EXPECT_NEAR(b.rs.c0[k], r.rs.c0[k], 1e-4);
            EXPECT_NEAR(b.rs.c1[k], r.rs.c1[k], 1e-4);
            EXPECT_NEAR(b.rs.c2[k], r.rs.c2[k], 1e-4);
            EXPECT_NEAR(b.t[k], r.t[k], 1e-3);
        }
    }
    affineX singular = affineIdentity();
    // A zero column makes the determinant exactly 0, so inverse returns the identity matrix.
    singular.rs.c1 = float3(0.0F, 0.0F, 0.0F);
    singular.t = float4(1.0F, 2.0F, 3.0F, 0.0F);
    affineX child = convert(RandomTrs(random, 0.5F));
    const affineX r = AffineRelativeTo(singular, child);
    for (int k = 0; k < 3; k++)
    {
        // Exact equality is possible here: multiplying by the identity matrix loses nothing, and
        // the translation is the same single float subtraction on both sides.
        EXPECT_EQ(child.rs.c0[k], r.rs.c0[k]);
        EXPECT_EQ(child.rs.c1[k], r.rs.c1[k]);
        EXPECT_EQ(child.rs.c2[k], r.rs.c2[k]);
        EXPECT_EQ(child.t[k] - singular.t[k], r.t[k]);
    }
}

TEST(TRSMath, ApproximationsMeetTheirStatedValuesAndErrors)
{
    EXPECT_EQ(0.0F, ApproxAtan2(float4(0.0F), float4(0.0F))[0]);
    EXPECT_EQ(3.14159274F, ApproxAtan2(float4(0.0F), float4(-1.0F))[0]);
    EXPECT_EQ(1.57079637F, ApproxAtan2(float4(1.0F), float4(0.0F))[0]);
    // The polynomial ends about 0.00034 short of pi/2. ApproxAcos(1) below is therefore that small
    // remainder and not 0, and the same holds for the angle of a flat triangle.
    EXPECT_EQ(1.57045996F, ApproxAsin(float4(1.0F))[0]);
    EXPECT_EQ(-1.57045996F, ApproxAsin(float4(-1.0F))[0]);
    EXPECT_EQ(1.57079637F - 1.57045996F, ApproxAcos(float4(1.0F))[0]);

    // The errors are those of the polynomials themselves (worked out in
    // double precision on their whole ranges): atan2 0.0054, asin 0.00098,
    // sine and cosine 0.00039.
    double worstAtan2 = 0.0;
    for (int i = -40; i <= 40; i++)
        for (int j = -40; j <= 40; j++)
        {
            // Covers all quadrants and both axes from -10 to 10. Since i is an integer, y is never
            // -0, for which std::atan2 would answer -pi on the negative x axis instead of pi.
            const float y = i * 0.25F, x = j * 0.25F;
            if (i == 0 && j == 0)
                continue;
            worstAtan2 = std::fmax(worstAtan2, std::fabs(ApproxAtan2(float4(y), float4(x))[0] - std::atan2(double(y), double(x))));
        }
    EXPECT_LE(worstAtan2, 0.0055);

    double worstAsin = 0.0;
    for (int i = -1000; i <= 1000; i++)
    {
        const float v = i / 1000.0F;
        worstAsin = std::fmax(worstAsin, std::fabs(ApproxAsin(float4(v))[0] - std::asin(double(v))));
    }
    EXPECT_LE(worstAsin, 1e-3);

    double worstSinCos = 0.0;
    for (int i = -20000; i <= 20000; i++)
    {
        // Runs from -100 to 100 radians, almost 16 turns each way, so reducing the argument to one
        // turn is tested along with the polynomial.
        const float x = i * 0.005F;
        worstSinCos = std::fmax(worstSinCos, std::fabs(ApproxSin(float4(x))[0] - std::sin(double(x))));
        worstSinCos = std::fmax(worstSinCos, std::fabs(ApproxCos(float4(x))[0] - std::cos(double(x))));
    }
    EXPECT_LE(worstSinCos, 4e-4);
    // Any finite argument gives a value of a sine.
    for (float x : {1e6F, -3e9F, 1e30F, 3.4028235e38F, -3.4028235e38F})
    {
        // Only the bound is checked, as neighbouring floats at 1e30 lie many turns apart. The
        // margin allows a slight overshoot of 1, and a NaN fails the comparison.
        EXPECT_LE(std::fabs(ApproxSin(float4(x))[0]), 1.0001F) << x;
        EXPECT_LE(std::fabs(ApproxCos(float4(x))[0]), 1.0001F) << x;
    }

    // A 3-4-5 triangle: right angle opposite 5, atan(3/4) opposite 3.
    const _float4 angles = TriangleAngle(float4(5.0F, 3.0F, 4.0F, 1.0F), float4(3.0F, 4.0F, 5.0F, 1.0F), float4(4.0F, 5.0F, 3.0F, 1.0F));
    // Each lane is its own triangle. The cosines are (9 + 16 - 25) / 24 = 0, (16 + 25 - 9) / 40 =
    // 0.8, (25 + 9 - 16) / 30 = 0.6 and (1 + 1 - 1) / 2 = 0.5.
    EXPECT_NEAR(1.5707963, angles[0], 1e-3);
    EXPECT_NEAR(std::atan2(3.0, 4.0), angles[1], 1e-3);
    EXPECT_NEAR(std::atan2(4.0, 3.0), angles[2], 1e-3);
    EXPECT_NEAR(1.0471976, angles[3], 1e-3);  // equilateral
}

// The results below were taken from the portable form; the 32-bit ARM
// build computes them with NEON and must give the same bits.
TEST(TRSMath, NeonAndPortableFormsGiveTheSameBits)
{
    trsX a = trsIdentity(), b = trsIdentity();
    a.t = float4(1.5F, -2.25F, 0.75F, 0.0F);
    a.q = quatNormalizeSafe(float4(0.3F, -0.2F, 0.5F, 0.8F));
    a.s = float4(1.25F, 0.5F, -2.0F, 1.0F);
    b.t = float4(-0.5F, 3.0F, 1.0F, 0.0F);
    b.q = quatNormalizeSafe(float4(-0.1F, 0.7F, 0.2F, 0.4F));
    b.s = float4(0.8F, 1.5F, 3.0F, 1.0F);
    const trsX ab = Compose(a, b);
    const trsX back = RelativeTo(a, ab);
    const float values[] = {
        ab.t[0], ab.t[1], ab.t[2], ab.q[0], ab.q[1], ab.q[2], ab.q[3], ab.s[0], back.t[0], back.t[1], back.t[2], back.q[3], back.s[2],
        rcp(float4(3.0F))[0], rsqrt(float4(7.0F))[0], ApproxSin(float4(2.5F))[0], ApproxCos(float4(-7.25F))[0],
        ApproxAtan2(float4(0.3F), float4(-0.9F))[0], ApproxAsin(float4(0.6F))[0],
        TriangleAngle(float4(2.0F), float4(2.5F), float4(3.0F))[0]};
    // Paired with values by position, so entries must be added or moved in both arrays together.
    // Regrouping a sum or touching a polynomial coefficient can change the last bits and so fail
    // here.
    const uint32_t expected[] = {0xBDAAAAA0u, 0xBF555556u, 0xBF355554u, 0xBED41320u, 0x3EE0317Bu, 0x3F26A151u, 0x3EEC4FD6u,
                                 0x3F800000u, 0xBEFFFFFDu, 0x40400001u, 0x3F800000u, 0x3EF4C86Au, 0x40400000u, 0x3EAAAAABu,
                                 0x3EC1848Fu, 0x3F193616u, 0x3F116446u, 0x4034CE4Au, 0x3F24B574u, 0x3F390B11u};
    // Both arrays take their size from their initialisers. Stopping on a mismatch keeps the loop
    // from reading past the shorter table.
    ASSERT_EQ(sizeof(values) / sizeof(values[0]), sizeof(expected) / sizeof(expected[0]));
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); i++)
        EXPECT_EQ(expected[i], Bits(values[i])) << "value " << i << " = " << values[i];
}
