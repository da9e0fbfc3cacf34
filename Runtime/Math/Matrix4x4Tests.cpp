/*
 * Checks the matrix inverters, scale classification, projections and strided point loops against
 * known results. Inverses are verified by multiplying back and comparing with the identity,
 * projections by sending frustum points to clip space or by rebuilding the expected matrix.
 * Tolerances are used where rounding differs, and exact comparison where the same arithmetic or a
 * stored literal must come back. The helpers let matrices be written row by row and multiplied
 * without changing the operands.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <random>
#include "Runtime/Math/Matrix4x4.h"

namespace
{
// Lets the tables below be written as matrices are read; Get converts them to column-major
// storage.
Matrix4x4f FromRows(const float rows[4][4])
{
    Matrix4x4f m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.Get(r, c) = rows[r][c];
    return m;
}

// Negative zero also passes, since it compares equal to 0.
bool AllZero(const Matrix4x4f& m)
{
    for (float e : m.m_Data)
        if (e != 0.0F)
            return false;
    return true;
}

Matrix4x4f Product(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f r = a;
    r *= b;
    return r;
}
}

// Row 1 is twice row 0, so elimination has to run out of pivots.
TEST(Matrix4x4, FullInverseOfSingularMatrixIsZeroAndFalse)
{
    const float rows[4][4] = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {5, 0, 1, 0}};
    Matrix4x4f out;
    // Filled with a non-zero value so that the zeros found later must have been written by the
    // failing call.
    for (float& e : out.m_Data)
        e = 9.0F;
    EXPECT_FALSE(InvertMatrix4x4_Full(FromRows(rows).GetPtr(), out.GetPtr()));
    EXPECT_TRUE(AllZero(out));

    // The second triple is twice the first, so the matrix is singular whether triples are rows or
    // columns.
    Matrix3x3f singular(1, 2, 3, 2, 4, 6, 0, 1, 1);
    EXPECT_FALSE(singular.Invert());
}

TEST(Matrix4x4, FullInverseExchangesRowsForAZeroPivotAndWorksInPlace)
{
    // Full rank with a zero in every diagonal position.
    const float rows[4][4] = {{0, 2, 0, 1}, {3, 0, 1, 0}, {0, 1, 0, 4}, {1, 0, 2, 0}};
    const Matrix4x4f m = FromRows(rows);
    Matrix4x4f inverse;
    ASSERT_TRUE(Matrix4x4f::Invert_Full(m, inverse));
    // Multiplying on both sides catches an inverse whose rows or columns were left in exchanged
    // order.
    EXPECT_TRUE(Product(m, inverse).IsIdentity(1e-6F));
    EXPECT_TRUE(Product(inverse, m).IsIdentity(1e-6F));

    Matrix4x4f inPlace = m;
    ASSERT_TRUE(InvertMatrix4x4_Full(inPlace.GetPtr(), inPlace.GetPtr()));
    // Compared bit for bit: working in place runs the same arithmetic, so any difference would
    // mean that input was read after being overwritten.
    EXPECT_EQ(0, std::memcmp(inPlace.m_Data, inverse.m_Data, sizeof(inverse.m_Data)));

    // A general projection needs the full path.
    Matrix4x4f projection;
    // Its bottom row is (0, 0, -1, 0), which breaks the affine inverter's assumption.
    projection.SetPerspective(60.0F, 1.5F, 0.3F, 1000.0F);
    ASSERT_TRUE(Matrix4x4f::Invert_Full(projection, inverse));
    EXPECT_TRUE(Product(projection, inverse).IsIdentity(1e-5F));
}

TEST(Matrix4x4, AffineInverseAndItsDeterminantThreshold)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1.0F, -2.0F, 3.0F), Normalize(Quaternionf(0.2F, 0.3F, -0.1F, 0.9F)), Vector3f(2.0F, 0.5F, 3.0F));
    Matrix4x4f inverse;
    ASSERT_TRUE(Matrix4x4f::Invert_General3D(m, inverse));
    EXPECT_TRUE(Product(m, inverse).IsIdentity(1e-5F));
    // Exact, because the affine inverter stores the bottom row as literals.
    EXPECT_EQ(1.0F, inverse[15]);
    EXPECT_EQ(0.0F, inverse[3]);

    Matrix4x4f scale;
    scale.SetScale(Vector3f(0.001F, 0.001F, 0.001F)); // det^2 = 1e-18
    EXPECT_TRUE(InvertMatrix4x4_General3D(scale.GetPtr(), inverse.GetPtr()));
    EXPECT_NEAR(1000.0F, inverse[0], 1e-2F);
    scale.SetScale(Vector3f(0.00001F, 0.00001F, 0.00001F)); // det^2 = 1e-30
    EXPECT_FALSE(InvertMatrix4x4_General3D(scale.GetPtr(), inverse.GetPtr()));
    EXPECT_TRUE(AllZero(inverse));
}

TEST(Matrix4x4, ComputeTransformTypeTable)
{
    const float epsilon = 0.00001F;
    Matrix4x4f rotation;
    rotation.SetTR(Vector3f(5.0F, 6.0F, 7.0F), Normalize(Quaternionf(0.3F, -0.2F, 0.5F, 0.7F)));
    Matrix4x4f zeroColumn = Matrix4x4f::identity;
    // Elements 4 to 6 are column 1, giving a shortest length of exactly 0.
    zeroColumn[4] = zeroColumn[5] = zeroColumn[6] = 0.0F;
    Matrix4x4f uniform;
    uniform.SetScale(Vector3f(2.0F, 2.0F, 2.0F));
    Matrix4x4f nonUniform;
    nonUniform.SetScale(Vector3f(1.0F, 2.0F, 1.0F));
    Matrix4x4f mirrored;
    // Squared lengths hide the sign, so a mirror is expected to count as unscaled.
    mirrored.SetScale(Vector3f(-1.0F, 1.0F, 1.0F));
    Matrix4x4f nearlyUniform;
    // Squared lengths near 4 fail the unit test, while the length ratio of 1 + 0.5 * epsilon stays
    // inside the uniform limit.
    nearlyUniform.SetScale(Vector3f(2.0F, 2.0F * (1.0F + 0.5F * epsilon), 2.0F));
    Matrix4x4f slightlyScaled;
    // Squaring doubles the deviation to about 0.8 * epsilon, still within the bound.
    slightlyScaled.SetScale(Vector3f(1.0F, 1.0F + 0.4F * epsilon, 1.0F)); // squared length within 1 + epsilon

    const struct
    {
        const char* name;
        Matrix4x4f m;
        TransformType expected;
    } cases[] = {
        {"identity", Matrix4x4f::identity, kNoScaleTransform},
        {"rotation and translation", rotation, kNoScaleTransform},
        {"mirror", mirrored, kNoScaleTransform},
        {"slight scale", slightlyScaled, kNoScaleTransform},
        {"uniform 2", uniform, kUniformScaleTransform},
        {"nearly uniform", nearlyUniform, kUniformScaleTransform},
        {"non-uniform", nonUniform, kNonUniformScaleTransform},
        {"zero column", zeroColumn, kNonUniformScaleTransform},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ComputeTransformType(c.m, epsilon)) << c.name;
    EXPECT_FLOAT_EQ(2.0F, ComputeUniformScale(uniform));
}

TEST(Matrix4x4, TRInverseUndoesTR)
{
    const Vector3f position(3.0F, -1.0F, 2.0F);
    const Quaternionf rotation = Normalize(Quaternionf(-0.3F, 0.4F, 0.1F, 0.8F));
    Matrix4x4f tr, inverse;
    tr.SetTR(position, rotation);
    inverse.SetTRInverse(position, rotation);
    // The inverse stands on the left, so it undoes the transform that was applied first.
    EXPECT_TRUE(Product(inverse, tr).IsIdentity(1e-5F));
    const Vector3f p(0.5F, 7.0F, -2.0F);
    EXPECT_TRUE(CompareApproximately(p, tr.InverseMultiplyPoint3Affine(tr.MultiplyPoint3(p)), 1e-5F));
    EXPECT_NEAR(1.0F, tr.GetDeterminant(), 1e-5F);
}

TEST(Matrix4x4, ProjectionsMapTheFrustumToClipSpace)
{
    Matrix4x4f p;
    // The cotangent is 1 and, with aspect 2, element (0, 0) is 0.5.
    p.SetPerspective(90.0F, 2.0F, 1.0F, 100.0F);
    Vector3f clip;
    ASSERT_TRUE(p.PerspectiveMultiplyPoint3(Vector3f(0.0F, 0.0F, -1.0F), clip));
    EXPECT_NEAR(-1.0F, clip.z, 1e-6F);
    // The far top right corner: x = 0.5 * 200 = 100 and y = 100, both divided by w = 100, give 1.
    ASSERT_TRUE(p.PerspectiveMultiplyPoint3(Vector3f(200.0F, 100.0F, -100.0F), clip));
    EXPECT_NEAR(1.0F, clip.x, 1e-5F);
    EXPECT_NEAR(1.0F, clip.y, 1e-5F);
    EXPECT_NEAR(1.0F, clip.z, 1e-5F);
    // A point at z = 0 has w = 0, so the call must fail and clear clip.
    EXPECT_FALSE(p.PerspectiveMultiplyPoint3(Vector3f(1.0F, 1.0F, 0.0F), clip));
    EXPECT_EQ(Vector3f::zero, clip);

    Matrix4x4f frustum;
    // At distance 1 a half height of 1 is a 45 degree half angle, and the width is twice the
    // height, so this matches the 90 degree matrix above.
    frustum.SetFrustum(-2.0F, 2.0F, -1.0F, 1.0F, 1.0F, 100.0F);
    EXPECT_TRUE(CompareApproximately(p, frustum, 1e-6F));
    Matrix4x4f cotan;
    cotan.SetPerspectiveCotan(1.0F, 1.0F, 100.0F);
    // Only the depth elements are compared, since the cotangent version has aspect 1 instead of 2.
    EXPECT_NEAR(p[10], cotan[10], 1e-6F);
    EXPECT_NEAR(p[14], cotan[14], 1e-5F);

    // Depth range: same near/far as building the projection afresh.
    Matrix4x4f offCenter, expected;
    offCenter.SetPerspective(-1.0F, 3.0F, 2.0F, -0.5F, 0.5F, 50.0F);
    offCenter.AdjustDepthRange(0.5F, 2.0F, 80.0F);
    // The near distance grows from 0.5 to 2, so each window edge is multiplied by 4.
    expected.SetPerspective(-4.0F, 12.0F, 8.0F, -2.0F, 2.0F, 80.0F);
    EXPECT_TRUE(CompareApproximately(offCenter, expected, 1e-5F));

    Matrix4x4f ortho, orthoExpected;
    ortho.SetOrtho(-3.0F, 3.0F, -2.0F, 2.0F, 0.1F, 10.0F);
    // The x and y mapping must survive unchanged, because only depth depends on the new range
    // here.
    ortho.AdjustDepthRange(0.1F, 1.0F, 20.0F);
    orthoExpected.SetOrtho(-3.0F, 3.0F, -2.0F, 2.0F, 1.0F, 20.0F);
    EXPECT_TRUE(CompareApproximately(ortho, orthoExpected, 1e-6F));
}

TEST(Matrix4x4, StridedPointTransformsSkipPaddingAndMayWorkInPlace)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1.0F, 2.0F, 3.0F), Normalize(Quaternionf(0.1F, 0.2F, 0.3F, 0.9F)), Vector3f(2.0F, 2.0F, 2.0F));
    // Each row is one point of three floats followed by two floats of padding.
    float data[3][5];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j)
            data[i][j] = float(i * 5 + j);
    float original[3][5];
    std::memcpy(original, data, sizeof(data));
    Vector3f* points = reinterpret_cast<Vector3f*>(&data[0][0]);
    TransformPoints3x4(m, points, sizeof(data[0]), points, sizeof(data[0]), 3);
    for (int i = 0; i < 3; ++i)
    {
        // Computed from the saved copy, as data has already been overwritten.
        const Vector3f expected = m.MultiplyPoint3(Vector3f(original[i]));
        EXPECT_EQ(expected, Vector3f(data[i]));
        EXPECT_EQ(original[i][3], data[i][3]);
    }
    Vector3f dense[3];
    // Different strides on each side: padded input is gathered into a packed array.
    TransformPoints3x3(m, reinterpret_cast<const Vector3f*>(&original[0][0]), sizeof(original[0]), dense, sizeof(Vector3f), 3);
    EXPECT_EQ(m.MultiplyVector3(Vector3f(original[2])), dense[2]);
}
