/*
 * Builds, combines and inverts 3x3 matrices in place; the matrix operations return the matrix
 * itself for chaining, except the inversions, which report success. Elements go through Get(row,
 * column) or directly through the column-major array, where the diagonal has the indices 0, 4 and
 * 8. Products share one helper that also accepts the upper-left part of a 4x4 matrix, and
 * inversion is handed to the 4x4 code.
 */
#include "Runtime/Math/Matrix3x3.h"
#include <utility>
#include "Runtime/Math/Matrix4x4.h"

// The element constructor is constexpr, so both constants are set before any dynamic
// initialisation runs and may be used by other static initialisers.
const Matrix3x3f Matrix3x3f::identity(1.0F, 0.0F, 0.0F, 0.0F, 1.0F, 0.0F, 0.0F, 0.0F, 1.0F);
const Matrix3x3f Matrix3x3f::zero(0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F);

Matrix3x3f::Matrix3x3f(const Matrix4x4f& m)
{
    *this = m;
}

Matrix3x3f& Matrix3x3f::operator=(const Matrix4x4f& m)
{
    // The fourth row and column of m, including any translation, are dropped.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(float f)
{
    for (float& e : m_Data)
        e *= f;
    return *this;
}

namespace
{
// Collects the product in a separate matrix, because each result element needs a whole row of
// self. This also makes m *= m correct, where other is self. Only indices 0 to 2 of other are
// read, so a 4x4 matrix works as well.
template<class Other>
void MultiplyInPlace(Matrix3x3f& self, const Other& other)
{
    Matrix3x3f result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result.Get(r, c) = self.Get(r, 0) * other.Get(0, c) + self.Get(r, 1) * other.Get(1, c) + self.Get(r, 2) * other.Get(2, c);
    self = result;
}
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix3x3f& m)
{
    MultiplyInPlace(*this, m);
    return *this;
}

Matrix3x3f& Matrix3x3f::operator*=(const Matrix4x4f& m)
{
    MultiplyInPlace(*this, m);
    return *this;
}

Matrix3x3f& Matrix3x3f::SetIdentity()
{
    for (int i = 0; i < 9; ++i)
        m_Data[i] = (i % 4 == 0) ? 1.0F : 0.0F;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetZero()
{
    for (float& e : m_Data)
        e = 0.0F;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    for (int r = 0; r < 3; ++r)
    {
        Get(r, 0) = x[r];
        Get(r, 1) = y[r];
        Get(r, 2) = z[r];
    }
    return *this;
}

Matrix3x3f& Matrix3x3f::SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    for (int c = 0; c < 3; ++c)
    {
        Get(0, c) = x[c];
        Get(1, c) = y[c];
        Get(2, c) = z[c];
    }
    return *this;
}

Matrix3x3f& Matrix3x3f::SetScale(const Vector3f& scale)
{
    // Clears the off-diagonal elements, which the three assignments below do not touch.
    SetZero();
    Get(0, 0) = scale.x;
    Get(1, 1) = scale.y;
    Get(2, 2) = scale.z;
    return *this;
}

Matrix3x3f& Matrix3x3f::Scale(const Vector3f& scale)
{
    // Column c is multiplied by scale[c], so the scale acts on a vector before the existing matrix
    // does.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) *= scale[c];
    return *this;
}

Matrix3x3f& Matrix3x3f::SetAxisAngle(const Vector3f& axis, float angle)
{
    // The angle is in radians. For the z axis and a quarter turn, c is 0 and s is 1, so Get(1, 0)
    // is 1 and Get(0, 1) is -1: x turns onto y. An axis that is not of unit length gives a matrix
    // that is no rotation.
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float t = 1.0F - c;
    const float x = axis.x, y = axis.y, z = axis.z;
    Get(0, 0) = c + t * x * x;
    Get(1, 0) = t * x * y + z * s;
    Get(2, 0) = t * x * z - y * s;
    Get(0, 1) = t * x * y - z * s;
    Get(1, 1) = c + t * y * y;
    Get(2, 1) = t * y * z + x * s;
    Get(0, 2) = t * x * z + y * s;
    Get(1, 2) = t * y * z - x * s;
    Get(2, 2) = c + t * z * z;
    return *this;
}

Matrix3x3f& Matrix3x3f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    const Vector3f v = Cross(from, to);
    // For unit vectors this is the cosine of the angle between them. Near 1 and -1 the cross
    // product almost vanishes and the division by Dot(v, v) further down would break down, so both
    // ends are handled first.
    const float e = Dot(from, to);
    const double kLimit = 1.0 - static_cast<double>(0.000001F);

    if (static_cast<double>(e) > kLimit)
        return SetIdentity();

    if (static_cast<double>(e) < -kLimit)
    {
        // Opposite vectors: a half turn about any axis perpendicular to from.
        Vector3f left(0.0F, from.z, -from.y);
        if (Dot(left, left) < 0.000001F)
            left = Vector3f(-from.z, 0.0F, from.x);
        left = Normalize(left);
        const Vector3f up = Cross(left, from);
        // Keeps up and negates from and left. For from = (1, 0, 0), left is (0, 0, 1) and up is
        // (0, 1, 0), which gives the diagonal -1, 1, -1.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                Get(r, c) = up[r] * up[c] - from[r] * from[c] - left[r] * left[c];
        return *this;
    }

    // Equals 1 / (1 + e) for unit vectors, as Dot(v, v) is then 1 - e * e. From x to y, e is 0, v
    // is (0, 0, 1) and h is 1, which gives the quarter turn about z.
    const float h = (1.0F - e) / Dot(v, v);
    const float hvx = h * v.x, hvz = h * v.z;
    const float hvxy = hvx * v.y, hvxz = hvx * v.z, hvyz = hvz * v.y;
    Get(0, 0) = e + hvx * v.x;
    Get(0, 1) = hvxy - v.z;
    Get(0, 2) = hvxz + v.y;
    Get(1, 0) = hvxy + v.z;
    Get(1, 1) = e + h * v.y * v.y;
    Get(1, 2) = hvyz - v.x;
    Get(2, 0) = hvxz - v.y;
    Get(2, 1) = hvyz + v.x;
    Get(2, 2) = e + hvz * v.z;
    return *this;
}

bool Matrix3x3f::IsIdentity(float threshold) const
{
    for (int i = 0; i < 9; ++i)
    {
        const float expected = (i % 4 == 0) ? 1.0F : 0.0F;
        // Written as a negated comparison so that a NaN element also returns false.
        if (!(std::fabs(m_Data[i] - expected) <= threshold))
            return false;
    }
    return true;
}

float Matrix3x3f::GetDeterminant() const
{
    const float* m = m_Data;
    // Expansion along the first row, whose elements have the indices 0, 3 and 6.
    return m[0] * (m[4] * m[8] - m[7] * m[5])
        - m[3] * (m[1] * m[8] - m[7] * m[2])
        + m[6] * (m[1] * m[5] - m[4] * m[2]);
}

Matrix3x3f& Matrix3x3f::Transpose()
{
    std::swap(Get(0, 1), Get(1, 0));
    std::swap(Get(0, 2), Get(2, 0));
    std::swap(Get(1, 2), Get(2, 1));
    return *this;
}

bool Matrix3x3f::Invert()
{
    // Widened to 4x4 and inverted with the same array as source and destination. The result is
    // copied back on failure too, so a caller that needs the original must keep a copy.
    Matrix4x4f m(*this);
    const bool success = InvertMatrix4x4_Full(m.GetPtr(), m.GetPtr());
    *this = m;
    return success;
}

bool Matrix3x3f::InvertTranspose()
{
    const bool success = Invert();
    // Runs whether or not the inversion succeeded, so callers have to check the result.
    Transpose();
    return success;
}

void EulerToMatrix(const Vector3f& euler, Matrix3x3f& matrix)
{
    const float cx = std::cos(euler.x), sx = std::sin(euler.x);
    const float cy = std::cos(euler.y), sy = std::sin(euler.y);
    const float cz = std::cos(euler.z), sz = std::sin(euler.z);
    Matrix3x3f rx(1.0F, 0.0F, 0.0F, 0.0F, cx, -sx, 0.0F, sx, cx);
    const Matrix3x3f ry(cy, 0.0F, sy, 0.0F, 1.0F, 0.0F, -sy, 0.0F, cy);
    const Matrix3x3f rz(cz, -sz, 0.0F, sz, cz, 0.0F, 0.0F, 0.0F, 1.0F);
    // Each *= multiplies on the right, so the product is built from left to right. Changing the
    // order of these lines changes the rotation.
    matrix = ry;
    matrix *= rx;
    matrix *= rz;
}

void OrthoNormalize(Matrix3x3f& matrix)
{
    // The columns are copied out, adjusted together by the vector overload, and written back as
    // columns.
    Vector3f x(matrix.Get(0, 0), matrix.Get(1, 0), matrix.Get(2, 0));
    Vector3f y(matrix.Get(0, 1), matrix.Get(1, 1), matrix.Get(2, 1));
    Vector3f z(matrix.Get(0, 2), matrix.Get(1, 2), matrix.Get(2, 2));
    OrthoNormalize(&x, &y, &z);
    matrix.SetBasis(x, y, z);
}
