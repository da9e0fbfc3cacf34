/*
 * Checks quaternion conversions and interpolation against results reached a second way: Euler
 * angles against chained single-axis turns, slerp against its written-out formula, matrices by
 * converting there and back. The Euler tests loop over every rotation order and place angles
 * through one table, by the step at which each applies, so one loop body serves all orders.
 * Vectors are turned through a matrix, so those checks also depend on the quaternion-to-matrix
 * conversion.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

namespace
{
// Which angle each order applies first, in the middle and last (0 x, 1 y, 2 z).
struct OrderAxes
{
    int first, middle, last;
};
// Rows are indexed by the number cast to math::RotationOrder, so they must follow that enum's
// values. Row 4, {2, 0, 1}, turns about z, then x, then y.
const OrderAxes kOrderAxes[math::kRotationOrderCount] = {
    {0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

// The same rotation: q and -q count as equal.
bool SameRotation(const Quaternionf& a, const Quaternionf& b, float epsilon)
{
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // so an epsilon of 1e-5 accepts about 0.009 radians, or half a degree.
    return std::fabs(std::fabs(Dot(a, b)) - 1.0F) <= epsilon;
}

// Takes angles in the order they apply and stores each under its axis: order 4 with 35, 89.5 and
// 60 gives x = 89.5, y = 60, z = 35 degrees, converted to radians.
Vector3f EulerOf(int order, float firstDegrees, float middleDegrees, float lastDegrees)
{
    Vector3f e(0.0F, 0.0F, 0.0F);
    e[kOrderAxes[order].first] = Deg2Rad(firstDegrees);
    e[kOrderAxes[order].middle] = Deg2Rad(middleDegrees);
    e[kOrderAxes[order].last] = Deg2Rad(lastDegrees);
    return e;
}

Vector3f Rotate(const Quaternionf& q, const Vector3f& v)
{
    Matrix3x3f m;
    QuaternionToMatrix(q, m);
    return m.MultiplyVector3(v);
}
}

TEST(Quaternion, EulerRoundTripOverAGridForEveryOrder)
{
    for (int order = 0; order < math::kRotationOrderCount; ++order)
    {
        // The middle angle stops at 85 degrees because Euler triples are unique only while it
        // stays inside +-90; the outer two stay inside +-180 so they cannot wrap. Each range has
        // 21 values, so 9261 triples per order.
        for (float first = -170.0F; first <= 170.0F; first += 17.0F)
            for (float middle = -85.0F; middle <= 85.0F; middle += 8.5F)
                for (float last = -170.0F; last <= 170.0F; last += 17.0F)
                {
                    const Vector3f e = EulerOf(order, first, middle, last);
                    const Vector3f back = QuaternionToEuler(EulerToQuaternion(e, math::RotationOrder(order)), math::RotationOrder(order));
                    // ASSERT ends the test at the first bad triple instead of reporting thousands.
                    ASSERT_TRUE(CompareApproximately(e, back, 1e-4F))
                        << "order " << order << " angles " << first << " " << middle << " " << last
                        << " gave " << back.x << " " << back.y << " " << back.z;
                }
    }
}

TEST(Quaternion, EulerOrdersApplyRotationsInTheirNamedOrder)
{
    // Three different angles, so that swapping two axes changes the result.
    const Vector3f e(Deg2Rad(30.0F), Deg2Rad(40.0F), Deg2Rad(50.0F));
    const Quaternionf qx = AxisAngleToQuaternionSafe(Vector3f::xAxis, e.x);
    const Quaternionf qy = AxisAngleToQuaternionSafe(Vector3f::yAxis, e.y);
    const Quaternionf qz = AxisAngleToQuaternionSafe(Vector3f::zAxis, e.z);
    const Quaternionf single[3] = {qx, qy, qz};
    const Vector3f v(0.3F, -0.5F, 0.8F);
    for (int order = 0; order < math::kRotationOrderCount; ++order)
    {
        const OrderAxes& axes = kOrderAxes[order];
        // The innermost call turns the vector first.
        const Vector3f expected = Rotate(single[axes.last], Rotate(single[axes.middle], Rotate(single[axes.first], v)));
        const Vector3f actual = Rotate(EulerToQuaternion(e, math::RotationOrder(order)), v);
        EXPECT_TRUE(CompareApproximately(expected, actual, 1e-5F)) << "order " << order;
    }
    // The default order and EulerToMatrix both apply Z, then X, then Y.
    Matrix3x3f m;
    EulerToMatrix(e, m);
    EXPECT_TRUE(CompareApproximately(m.MultiplyVector3(v), Rotate(EulerToQuaternion(e), v), 1e-5F));
}

// With the middle angle at +-90 degrees the first and last axes line up, so only their combined
// turn can be recovered and the split between them is a convention.
TEST(Quaternion, GimbalLockPutsTheWholeRotationIntoTheLastAngle)
{
    for (int order = 0; order < math::kRotationOrderCount; ++order)
    {
        for (float middle : {90.0F, -90.0F, 89.95F, -89.95F})
            for (float first : {-150.0F, -20.0F, 0.0F, 35.0F, 120.0F})
                for (float last : {-100.0F, 0.0F, 60.0F, 170.0F})
                {
                    const math::RotationOrder o = math::RotationOrder(order);
                    const Quaternionf q = EulerToQuaternion(EulerOf(order, first, middle, last), o);
                    const Vector3f e = QuaternionToEuler(q, o);
                    SCOPED_TRACE(testing::Message() << "order " << order << " angles " << first << " " << middle << " " << last);
                    EXPECT_EQ(0.0F, e[kOrderAxes[order].first]);
                    // 2e-3 radians is about 0.11 degrees, which covers the 0.05 between 89.95 and
                    // the pole.
                    EXPECT_NEAR(Deg2Rad(middle), e[kOrderAxes[order].middle], 2e-3F);
                    // The outer angles may differ from the input, so the rebuilt rotation is
                    // compared instead.
                    EXPECT_TRUE(SameRotation(q, EulerToQuaternion(e, o), 1e-5F));
                }
        // Half a degree off the pole the regular formulas still apply.
        const math::RotationOrder o = math::RotationOrder(order);
        const Vector3f e = EulerOf(order, 35.0F, 89.5F, 60.0F);
        const Vector3f back = QuaternionToEuler(EulerToQuaternion(e, o), o);
        EXPECT_TRUE(CompareApproximately(e, back, 2e-3F)) << "order " << order;
        // Zero here would mean the 35 degrees had been folded into the last angle.
        EXPECT_NE(0.0F, back[kOrderAxes[order].first]) << "order " << order;
    }
}

TEST(Quaternion, SlerpTakesTheLinearPathFromDot095)
{
    const Quaternionf a = Quaternionf::identity();
    // Rotations about z by the angle whose half-angle cosine is the dot product.
    auto aboutZWithDot = [](float d) {
        // The identity has w = 1 and no vector part, so its dot product with the result is simply
        // d.
        const float halfAngle = std::acos(d);
        return Quaternionf(0.0F, 0.0F, std::sin(halfAngle), d);
    };
    const float t = 0.3F;

    const Quaternionf nearB = aboutZWithDot(0.96F);
    const Quaternionf linear = Normalize(a + (nearB - a) * t);
    EXPECT_EQ(linear, Slerp(a, nearB, t));

    const Quaternionf farB = aboutZWithDot(0.9F);
    // This is the half-angle, about 0.451 for a dot of 0.9. With t = 0.3 the weights come to about
    // 0.31 for farB and 0.71 for a.
    const float angle = std::acos(Dot(a, farB));
    const Quaternionf trig = (farB * std::sin(angle * t) + a * std::sin(angle * (1.0F - t))) / std::sin(angle);
    const Quaternionf s = Slerp(a, farB, t);
    EXPECT_EQ(trig, s);
    // Doubled because a rotation turns by twice its quaternion half-angle: about 0.27 radians
    // here.
    EXPECT_NEAR(angle * t * 2.0F, AngularDistance(a, s), 1e-5F);

    // The second argument is negated onto the shorter arc first.
    const Quaternionf q = Normalize(Quaternionf(0.1F, 0.2F, 0.3F, 0.9F));
    // Without the negation the halfway point between q and -q would be the zero quaternion, which
    // has no direction to normalize.
    const Quaternionf r = Slerp(q, -q, 0.5F);
    EXPECT_TRUE(CompareApproximately(Magnitude(r - q), 0.0F, 1e-6F));
    const Quaternionf l = Lerp(q, -q, 0.5F);
    EXPECT_TRUE(CompareApproximately(Magnitude(l - q), 0.0F, 1e-6F));
}

TEST(Quaternion, SafeConstructorsFallBackToIdentity)
{
    // These three inputs are tiny but not zero, so a test for exact zero alone would not catch
    // them.
    EXPECT_EQ(Quaternionf::identity(), NormalizeSafe(Quaternionf(0.0F, 0.0F, 0.0F, 0.000001F)));
    EXPECT_EQ(Quaternionf::identity(), AxisAngleToQuaternionSafe(Vector3f(0.0F, 0.0000005F, 0.0F), 1.0F));
    EXPECT_EQ(Quaternionf::identity(), FromToQuaternionSafe(Vector3f(0.000001F, 0.0F, 0.0F), Vector3f::yAxis));

    // The axis has length 2, so the quarter turn from x to y comes out right only if the axis is
    // normalized.
    const Quaternionf q = AxisAngleToQuaternionSafe(Vector3f(0.0F, 0.0F, 2.0F), kPI / 2.0F);
    EXPECT_TRUE(CompareApproximately(Vector3f::yAxis, Rotate(q, Vector3f::xAxis), 1e-6F));
    const Quaternionf ft = FromToQuaternionSafe(Vector3f(3.0F, 0.0F, 0.0F), Vector3f(0.0F, 0.0F, 5.0F));
    EXPECT_TRUE(CompareApproximately(Vector3f::zAxis, Rotate(ft, Vector3f::xAxis), 1e-6F));
}

// A rotation matrix has trace 4w^2 - 1, negative once |w| is below 0.5; the largest diagonal
// element then belongs to the largest of |x|, |y| and |z|. The half turn about x has w = 0 and
// trace -1.
TEST(Quaternion, MatrixConversionRoundTripsThroughEveryBranch)
{
    // Rotations whose matrices have a positive trace, and a negative trace
    // with the largest diagonal element in each of the three places.
    const Quaternionf cases[] = {
        Normalize(Quaternionf(0.1F, 0.2F, 0.3F, 0.9F)),
        Normalize(Quaternionf(0.9F, 0.2F, 0.1F, 0.1F)),
        Normalize(Quaternionf(0.1F, -0.9F, 0.2F, 0.05F)),
        Normalize(Quaternionf(0.2F, 0.1F, 0.95F, -0.1F)),
        Quaternionf(1.0F, 0.0F, 0.0F, 0.0F),
    };
    for (const Quaternionf& q : cases)
    {
        Matrix3x3f m3;
        QuaternionToMatrix(q, m3);
        Quaternionf back;
        MatrixToQuaternion(m3, back);
        EXPECT_TRUE(SameRotation(q, back, 1e-6F)) << q.x << " " << q.y << " " << q.z << " " << q.w;
        EXPECT_NEAR(1.0F, Magnitude(back), 1e-6F);

        Matrix4x4f m4;
        // Unit scale keeps the upper 3x3 part a pure rotation, and the translation must not affect
        // the result.
        m4.SetTRS(Vector3f(1.0F, 2.0F, 3.0F), q, Vector3f::one);
        MatrixToQuaternion(m4, back);
        EXPECT_TRUE(SameRotation(q, back, 1e-6F));
        // Element 3 ends the first column; stored by rows it would hold the translation's 1.
        EXPECT_EQ(0.0F, m4[3]);
        EXPECT_EQ(1.0F, m4[15]);
    }
}

TEST(Quaternion, LookRotationRejectsDegenerateInput)
{
    Matrix3x3f m;
    // Starting from a matrix that is not the identity proves that the failing call writes it.
    m.SetScale(Vector3f(2.0F, 2.0F, 2.0F));
    EXPECT_FALSE(LookRotationToMatrix(Vector3f(0.0F, 3.0F, 0.0F), Vector3f::yAxis, &m));
    EXPECT_TRUE(m.IsIdentity(0.0F));
    m.SetZero();
    EXPECT_FALSE(LookRotationToMatrix(Vector3f::zero, Vector3f::yAxis, &m));
    EXPECT_TRUE(m.IsIdentity(0.0F));

    // On failure the quaternion form leaves its output alone, unlike the matrix form above.
    Quaternionf q(0.0F, 1.0F, 0.0F, 0.0F);
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f::yAxis, Vector3f::yAxis, &q));
    EXPECT_EQ(Quaternionf(0.0F, 1.0F, 0.0F, 0.0F), q);

    ASSERT_TRUE(LookRotationToQuaternion(Vector3f(1.0F, 0.0F, 0.0F), Vector3f::yAxis, &q));
    EXPECT_TRUE(CompareApproximately(Vector3f::xAxis, Rotate(q, Vector3f::zAxis), 1e-6F));
    EXPECT_TRUE(CompareApproximately(Vector3f::yAxis, Rotate(q, Vector3f::yAxis), 1e-6F));
}
