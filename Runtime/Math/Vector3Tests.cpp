/*
 * Checks the Vector3f helpers against hand-worked results, with most weight on inputs where a
 * plain formula breaks down: zero or tiny vectors, lengths whose square overflows, parallel or
 * opposite directions. Each test stands alone and shares no state. Where the result is unique the
 * tests compare with it directly; where a perpendicular direction is free to choose, they check
 * only length and dot product.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Vector3.h"

TEST(Vector3, NormalizeRobustTable)
{
    const struct
    {
        // The expected output of a too-short input is the up vector with an inverse length of 0.
        // Among these rows, lengths up to about 1.7e-5 fall back and 1e-4 is still normalized.
        Vector3f in;
        Vector3f expected;
        float invLength;
    } cases[] = {
        {Vector3f(0.0F, 0.0F, 0.0F), Vector3f(0.0F, 1.0F, 0.0F), 0.0F},
        {Vector3f(1e-6F, 0.0F, 0.0F), Vector3f(0.0F, 1.0F, 0.0F), 0.0F},
        {Vector3f(0.00001F, -0.00001F, 0.00001F), Vector3f(0.0F, 1.0F, 0.0F), 0.0F},
        {Vector3f(0.0F, -3.0F, 0.0F), Vector3f(0.0F, -1.0F, 0.0F), 1.0F / 3.0F},
        {Vector3f(2.0F, 2.0F, 0.0F), Vector3f(0.70710677F, 0.70710677F, 0.0F), 0.35355338F},
        {Vector3f(1e-6F, 0.0F, -5.0F), Vector3f(0.0F, 0.0F, -1.0F), 0.2F},
        {Vector3f(3e38F, 3e38F, -3e38F), Vector3f(0.57735026F, 0.57735026F, -0.57735026F), 0.0F},
        {Vector3f(1e-4F, 0.0F, 0.0F), Vector3f(1.0F, 0.0F, 0.0F), 10000.0F},
    };
    for (const auto& c : cases)
    {
        // Starts at a value no row expects, so a call that leaves the output unwritten fails.
        float invLength = -1.0F;
        const Vector3f r = NormalizeRobust(c.in, invLength);
        SCOPED_TRACE(testing::Message() << c.in.x << " " << c.in.y << " " << c.in.z);
        // This comparison allows only a few representable steps, so near zero it is very strict.
        // For (1e-6, 0, -5) plain division would give x = 2e-7 and fail: the tiny component must
        // come out as zero.
        EXPECT_FLOAT_EQ(c.expected.x, r.x);
        EXPECT_FLOAT_EQ(c.expected.y, r.y);
        EXPECT_FLOAT_EQ(c.expected.z, r.z);
        // The added 1e-30 keeps the tolerance above zero when 0 is expected. For the 3e38 row the
        // true inverse is about 1.9e-39, which also passes as 0.
        EXPECT_NEAR(c.invLength, invLength, std::fabs(c.invLength) * 1e-6F + 1e-30F);
        EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
    }
    // The plain form overflows there: the squared length is infinite.
    EXPECT_EQ(0.0F, Normalize(Vector3f(3e38F, 3e38F, -3e38F)).x);
}

TEST(Vector3, RepeatAndPingPong)
{
    // Repeat wraps into the range from either side: 5.5 - 2 * 2 = 1.5, and -0.5 + 2 = 1.5. With a
    // start of 10, 16 is 6 past it, and 6 mod 5 gives 10 + 1 = 11.
    EXPECT_FLOAT_EQ(1.5F, Repeat(5.5F, 0.0F, 2.0F));
    EXPECT_FLOAT_EQ(1.5F, Repeat(-0.5F, 0.0F, 2.0F));
    EXPECT_FLOAT_EQ(11.0F, Repeat(16.0F, 10.0F, 15.0F));
    // PingPong has twice the range as its period: 3 folds back to 4 - 3 = 1. For 8 in 10 to 15,
    // the offset -2 wraps to 8 within a period of 10, folds to 2 and gives 12.
    EXPECT_FLOAT_EQ(1.0F, PingPong(3.0F, 0.0F, 2.0F));
    EXPECT_FLOAT_EQ(0.5F, PingPong(3.5F, 0.0F, 2.0F));
    EXPECT_FLOAT_EQ(1.5F, PingPong(1.5F, 0.0F, 2.0F));
    EXPECT_FLOAT_EQ(12.0F, PingPong(8.0F, 10.0F, 15.0F));
}

TEST(Vector3, MoveAndRotateTowards)
{
    const Vector3f from(1.0F, 2.0F, 3.0F);
    const Vector3f to(1.5F, 2.0F, 3.0F);
    // The step exceeds the distance of 0.5, so the result must be the target itself, compared
    // exactly, with no overshoot.
    EXPECT_EQ(to, MoveTowards(from, to, 10.0F));
    EXPECT_TRUE(CompareApproximately(Vector3f(1.25F, 2.0F, 3.0F), MoveTowards(from, to, 0.25F), 1e-6F));

    // A quarter turn limited to 30 degrees, length from 1 towards 3 by at most 0.5.
    const Vector3f r = RotateTowards(Vector3f::xAxis, Vector3f(0.0F, 3.0F, 0.0F), Deg2Rad(30.0F), 0.5F);
    EXPECT_TRUE(CompareApproximately(Vector3f(std::cos(Deg2Rad(30.0F)), std::sin(Deg2Rad(30.0F)), 0.0F) * 1.5F, r, 1e-5F));
    // Shrinking; the full angle when allowed.
    const Vector3f s = RotateTowards(Vector3f(0.0F, 0.0F, 4.0F), Vector3f(2.0F, 0.0F, 0.0F), 10.0F, 1.0F);
    // Ten radians is more than the quarter turn needed, so rotation stops at the target direction,
    // while the length goes only from 4 to 3.
    EXPECT_TRUE(CompareApproximately(Vector3f(3.0F, 0.0F, 0.0F), s, 1e-5F));
    // Opposite directions turn about a perpendicular axis by maxRadians.
    const Vector3f o = RotateTowards(Vector3f::xAxis, -Vector3f::xAxis, Deg2Rad(90.0F), 0.0F);
    EXPECT_NEAR(0.0F, Dot(o, Vector3f::xAxis), 1e-6F);
    EXPECT_NEAR(1.0F, Magnitude(o), 1e-6F);
    // A zero vector only moves.
    EXPECT_TRUE(CompareApproximately(Vector3f(0.5F, 0.0F, 0.0F), RotateTowards(Vector3f::zero, Vector3f::xAxis, 1.0F, 0.5F), 1e-6F));
}

TEST(Vector3, SlerpInterpolatesAngleAndLength)
{
    const Vector3f half = Slerp(Vector3f(2.0F, 0.0F, 0.0F), Vector3f(0.0F, 4.0F, 0.0F), 0.5F);
    const float c = std::cos(Deg2Rad(45.0F));
    // The direction is half of the quarter turn and the length is the mean of 2 and 4.
    EXPECT_TRUE(CompareApproximately(Vector3f(c, c, 0.0F) * 3.0F, half, 1e-5F));
    // Parallel vectors and zero vectors interpolate linearly.
    EXPECT_EQ(Lerp(Vector3f::xAxis, Vector3f(3.0F, 0.0F, 0.0F), 0.25F), Slerp(Vector3f::xAxis, Vector3f(3.0F, 0.0F, 0.0F), 0.25F));
    EXPECT_EQ(Lerp(Vector3f::zero, Vector3f::yAxis, 0.25F), Slerp(Vector3f::zero, Vector3f::yAxis, 0.25F));
    // Opposite vectors turn half way about a perpendicular axis.
    const Vector3f o = Slerp(Vector3f::zAxis, -Vector3f::zAxis, 0.5F);
    EXPECT_NEAR(0.0F, o.z, 1e-6F);
    EXPECT_NEAR(1.0F, Magnitude(o), 1e-6F);
}

TEST(Vector3, OrthoNormalizeFallsBackOnDegenerateInput)
{
    Vector3f u(0.0F, 0.0F, 0.0F), v(0.0F, 2.0F, 0.0F), w(3.0F, 0.0F, 0.0F);
    OrthoNormalize(&u, &v, &w);
    EXPECT_EQ(Vector3f::xAxis, u);
    EXPECT_EQ(Vector3f::yAxis, v);
    // w was parallel to u: replaced by cross(u, v).
    EXPECT_EQ(Vector3f::zAxis, w);

    Vector3f a(0.0F, 0.0F, 2.0F), b(0.0F, 0.0F, 5.0F);
    OrthoNormalize(&a, &b);
    EXPECT_EQ(Vector3f::zAxis, a);
    EXPECT_NEAR(0.0F, Dot(a, b), 1e-6F);
    EXPECT_NEAR(1.0F, Magnitude(b), 1e-6F);

    // The inputs have a dominant z, a dominant x, and a tie between y and z. The last two are not
    // exactly unit length, yet the result must be.
    for (const Vector3f& n : {Vector3f(0.0F, 0.0F, 1.0F), Vector3f(1.0F, 0.2F, 0.1F), Vector3f(0.0F, 0.7F, 0.7F)})
    {
        const Vector3f p = OrthoNormalVectorFast(n);
        EXPECT_NEAR(0.0F, Dot(p, n), 1e-6F);
        EXPECT_NEAR(1.0F, Magnitude(p), 1e-6F);
    }
}
