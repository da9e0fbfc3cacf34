/*
 * Checks rotations by what they do to vectors and by their matrix properties, and inversion by
 * multiplying back to the identity. Results are also compared with the quaternion functions, which
 * must describe the same rotations. Comparisons use small tolerances because the values come from
 * float trigonometry and normalisation.
 */
#include <gtest/gtest.h>
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"

TEST(Matrix3x3, FromToRotationTakesFromToTo)
{
    // Besides an ordinary pair, the cases reach the opposite branch with both choices of
    // perpendicular axis (x needs the second one) and the identity branch with equal vectors.
    const struct { Vector3f from, to; } cases[] = {
        {Vector3f::xAxis, Vector3f::yAxis},
        {Normalize(Vector3f(1.0F, 2.0F, 3.0F)), Normalize(Vector3f(-2.0F, 0.5F, 1.0F))},
        {Vector3f::xAxis, -Vector3f::xAxis},
        {Vector3f::zAxis, -Vector3f::zAxis},
        {Normalize(Vector3f(0.0F, 1.0F, 1.0F)), Normalize(Vector3f(0.0F, -1.0F, -1.0F))},
        {Vector3f::yAxis, Vector3f::yAxis},
    };
    for (const auto& c : cases)
    {
        Matrix3x3f m;
        m.SetFromToRotation(c.from, c.to);
        SCOPED_TRACE(testing::Message() << c.from.x << " " << c.from.y << " " << c.from.z << " -> " << c.to.x << " " << c.to.y << " " << c.to.z);
        EXPECT_TRUE(CompareApproximately(c.to, m.MultiplyVector3(c.from), 1e-5F));
        EXPECT_NEAR(1.0F, m.GetDeterminant(), 1e-5F);
        Matrix3x3f product = m;
        Matrix3x3f transposed = m;
        // Transpose changes its copy and returns it, so this forms m times its transpose. The
        // identity here together with a determinant of 1 means a rotation without mirroring.
        product *= transposed.Transpose();
        EXPECT_TRUE(product.IsIdentity(1e-5F));
    }
    // Opposite vectors: a half turn about an axis perpendicular to from.
    Matrix3x3f half;
    half.SetFromToRotation(Vector3f::xAxis, -Vector3f::xAxis);
    const Quaternionf q = FromToQuaternion(Vector3f::xAxis, -Vector3f::xAxis);
    // A half turn has w = cos(90 degrees) = 0, and an axis perpendicular to x has no x part.
    EXPECT_NEAR(0.0F, q.w, 1e-6F);
    EXPECT_NEAR(0.0F, q.x, 1e-6F);
}

TEST(Matrix3x3, InvertAndAxisAngle)
{
    // The determinant is 2 * 3 - 1 * 3 = 3, so the matrix can be inverted.
    Matrix3x3f m(2, 0, 1, 0, 3, 0, 1, 0, 1);
    Matrix3x3f inverse = m;
    ASSERT_TRUE(inverse.Invert());
    Matrix3x3f product = m;
    product *= inverse;
    EXPECT_TRUE(product.IsIdentity(1e-6F));
    EXPECT_FLOAT_EQ(3.0F, m.GetDeterminant());

    Matrix3x3f r;
    r.SetAxisAngle(Vector3f::zAxis, kPI / 2.0F);
    EXPECT_TRUE(CompareApproximately(Vector3f::yAxis, r.MultiplyVector3(Vector3f::xAxis), 1e-6F));
    Matrix3x3f fromQuaternion;
    QuaternionToMatrix(AxisAngleToQuaternionSafe(Vector3f::zAxis, kPI / 2.0F), fromQuaternion);
    Matrix4x4f a(r), b(fromQuaternion);
    EXPECT_TRUE(CompareApproximately(a, b, 1e-6F));
}
