/*
 * Builds, combines, inverts and applies 4x4 float transforms stored column by column. The setters
 * lay down a base (the identity, zeros, a converted quaternion or a 3x3) and then fill in the
 * elements that differ, while Scale, Translate and Transpose modify what is already there.
 * Products through operator*= go to the SIMD kernels; the static Invert functions hand raw
 * 16-float arrays to the two free inverters. Points are column vectors, so in a product the
 * right-hand factor acts first. The inverters and point loops read their input before overwriting
 * it, which is what allows in-place use.
 */
#include "Runtime/Math/Matrix4x4.h"
#include <algorithm>
#include <utility>
#include "Runtime/Math/MatrixKernels.h"

namespace
{
// Shared by IsIdentity and SetIdentity. The identity is symmetric, so the list reads the same by
// rows or by columns.
const float kIdentityData[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Constant-initialised, so other units' static initialisers may use it.
const Matrix4x4f Matrix4x4f::identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

Matrix4x4f::Matrix4x4f(const float data[16])
{
    for (int i = 0; i < 16; ++i)
        m_Data[i] = data[i];
}

Matrix4x4f::Matrix4x4f(const Matrix3x3f& m)
{
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
            Get(r, c) = m.Get(r, c);
        Get(3, c) = 0.0F;
    }
    m_Data[12] = m_Data[13] = m_Data[14] = 0.0F;
    m_Data[15] = 1.0F;
}

bool Matrix4x4f::IsIdentity(float threshold) const
{
    // The test is a negated <= rather than a plain > so that a NaN element, for which each
    // comparison is false, makes the answer false.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(m_Data[i] - kIdentityData[i]) <= threshold))
            return false;
    return true;
}

float Matrix4x4f::GetDeterminant() const
{
    // The product of two floats is exact in double, so the 2x2 minors lose nothing in their
    // multiplications, only in the subtraction.
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = m_Data[i];
    // Expansion along the first row over 2x2 minors of the lower two rows.
    const double s0 = m[2] * m[7] - m[6] * m[3];
    const double s1 = m[2] * m[11] - m[10] * m[3];
    const double s2 = m[2] * m[15] - m[14] * m[3];
    const double s3 = m[6] * m[11] - m[10] * m[7];
    const double s4 = m[6] * m[15] - m[14] * m[7];
    const double s5 = m[10] * m[15] - m[14] * m[11];
    // c0 to c3 are the 3x3 minors left when row 0 and column 0, 1, 2 or 3 are removed, each
    // expanded along row 1. Their signs alternate in the final sum.
    const double c0 = m[5] * s5 - m[9] * s4 + m[13] * s3;
    const double c1 = m[1] * s5 - m[9] * s2 + m[13] * s1;
    const double c2 = m[1] * s4 - m[5] * s2 + m[13] * s0;
    const double c3 = m[1] * s3 - m[5] * s1 + m[9] * s0;
    return static_cast<float>(m[0] * c0 - m[4] * c1 + m[8] * c2 - m[12] * c3);
}

Matrix4x4f& Matrix4x4f::operator*=(const Matrix4x4f& m)
{
    // The product is built in a local and copied back, so m may be this same matrix, as in
    // squaring.
    Matrix4x4f result;
    _MultiplyMatrices4x4_NEON(this, &m, &result);
    _CopyMatrix4x4_NEON(&result, this);
    return *this;
}

Matrix4x4f& Matrix4x4f::SetIdentity()
{
    for (int i = 0; i < 16; ++i)
        m_Data[i] = kIdentityData[i];
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // Resets the translation and the bottom row, which the loop below does not touch.
    SetIdentity();
    for (int r = 0; r < 3; ++r)
    {
        Get(r, 0) = x[r];
        Get(r, 1) = y[r];
        Get(r, 2) = z[r];
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    SetIdentity();
    for (int c = 0; c < 3; ++c)
    {
        Get(0, c) = x[c];
        Get(1, c) = y[c];
        Get(2, c) = z[c];
    }
    return *this;
}

Matrix4x4f& Matrix4x4f::SetPositionAndOrthoNormalBasis(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    // Has to come before the position is written, because SetBasis clears the translation. The
    // axes are stored as given; nothing here normalises them.
    SetBasis(x, y, z);
    m_Data[12] = position.x;
    m_Data[13] = position.y;
    m_Data[14] = position.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetScale(const Vector3f& scale)
{
    SetIdentity();
    m_Data[0] = scale.x;
    m_Data[5] = scale.y;
    m_Data[10] = scale.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::Scale(const Vector3f& scale)
{
    // Runs over all four rows: the bottom row must be scaled too for the result to equal a true
    // product when the matrix is a projection. Column 3 belongs to the 1 in diag(scale, 1) and
    // stays as it is.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r)
            Get(r, c) *= scale[c];
    return *this;
}

Matrix4x4f& Matrix4x4f::Translate(const Vector3f& v)
{
    // Each row needs only its own elements, so the update works without a copy. The offset passes
    // through the existing transform: after SetScale(2, 2, 2), Translate(1, 0, 0) gives a
    // translation of (2, 0, 0).
    for (int r = 0; r < 4; ++r)
        Get(r, 3) = Get(r, 3) + Get(r, 0) * v.x + Get(r, 1) * v.y + Get(r, 2) * v.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTranslate(const Vector3f& v)
{
    SetIdentity();
    m_Data[12] = v.x;
    m_Data[13] = v.y;
    m_Data[14] = v.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTR(const Vector3f& position, const Quaternionf& rotation)
{
    // The conversion comes first so that the position written afterwards stands whatever it leaves
    // in column 3. The bottom row is not set here and is what the conversion produced.
    QuaternionToMatrix(rotation, *this);
    m_Data[12] = position.x;
    m_Data[13] = position.y;
    m_Data[14] = position.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    QuaternionToMatrix(rotation, *this);
    // Scaling the columns of the rotation puts the scale on its right, so a point is scaled along
    // its own axes, then rotated, then moved. Scaling rows instead would stretch along the rotated
    // axes.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            Get(r, c) *= scale[c];
    m_Data[12] = position.x;
    m_Data[13] = position.y;
    m_Data[14] = position.z;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetTRInverse(const Vector3f& position, const Quaternionf& rotation)
{
    // The inverse of T * R is inverse(R) * T(-position). The conjugate equals the inverse only for
    // a unit quaternion, so rotation must be normalised. Translate multiplies on the right, which
    // makes the point move by -position before it is rotated back.
    QuaternionToMatrix(Conjugate(rotation), *this);
    Translate(-position);
    return *this;
}

Matrix4x4f& Matrix4x4f::Transpose()
{
    // The inner loop starts above the diagonal so that each pair is swapped once; starting at 0
    // would swap the pairs back again.
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(Get(r, c), Get(c, r));
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFromToRotation(const Vector3f& from, const Vector3f& to)
{
    // Going through the 3x3 constructor also resets the translation and the bottom row.
    Matrix3x3f m;
    m.SetFromToRotation(from, to);
    *this = Matrix4x4f(m);
    return *this;
}

bool Matrix4x4f::PerspectiveMultiplyPoint3(const Vector3f& p, Vector3f& out) const
{
    // Both v and w are taken from p before out is written, so p and out may be the same object.
    const Vector3f v = MultiplyPoint3(p);
    const float w = m_Data[3] * p.x + m_Data[7] * p.y + m_Data[11] * p.z + m_Data[15];
    // A NaN w fails this comparison too and takes the (0, 0, 0) and false path.
    if (std::fabs(w) > 0.0000001F)
    {
        out = v / w;
        return true;
    }
    out = Vector3f(0.0F, 0.0F, 0.0F);
    return false;
}

Vector3f Matrix4x4f::InverseMultiplyPoint3Affine(const Vector3f& p) const
{
    // Undoes the translation first; the dot products with the columns below then apply the
    // transposed 3x3. That is the inverse only for orthonormal columns: with a uniform scale of 2
    // the result would come out 4 times too large.
    const Vector3f v(p.x - m_Data[12], p.y - m_Data[13], p.z - m_Data[14]);
    return Vector3f(
        m_Data[0] * v.x + m_Data[1] * v.y + m_Data[2] * v.z,
        m_Data[4] * v.x + m_Data[5] * v.y + m_Data[6] * v.z,
        m_Data[8] * v.x + m_Data[9] * v.y + m_Data[10] * v.z);
}

namespace
{
// Gives the projection setters a clean start, since they write only the elements that are not
// zero.
void SetZero(Matrix4x4f& m)
{
    for (float& e : m.m_Data)
        e = 0.0F;
}
}

Matrix4x4f& Matrix4x4f::SetPerspective(float fovY, float aspect, float zNear, float zFar)
{
    // Half of the full vertical angle, in radians: fovY = 90 gives 0.785 and a cotangent of 1. An
    // angle of 0 would divide by a zero sine.
    const float halfAngle = fovY * 0.5F / 360.0F * 2.0F * 3.1415927F;
    const float cotangent = std::cos(halfAngle) / std::sin(halfAngle);
    // Negative when zFar is greater than zNear. With 1 and 100 the depth row becomes about -1.0202
    // and -2.0202, so z = -1 gives depth -1 and z = -100 gives 100 / 100 = 1 after the division by
    // w.
    const float deltaZ = zNear - zFar;
    SetZero(*this);
    Get(0, 0) = cotangent / aspect;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zFar + zNear) / deltaZ;
    Get(2, 3) = 2.0F * zNear * zFar / deltaZ;
    // Makes w equal to -z, so visible points lie on the negative z axis.
    Get(3, 2) = -1.0F;
    return *this;
}

// Takes top before bottom, the reverse of SetFrustum. All the arguments are floats, so a mix-up
// compiles and flips the image vertically.
Matrix4x4f& Matrix4x4f::SetPerspective(float left, float right, float top, float bottom, float zNear, float zFar)
{
    SetZero(*this);
    Get(0, 0) = 2.0F * zNear / (right - left);
    // Shifts an off-centre window to the middle of clip space; it is 0 when left = -right. For
    // left = -1 and right = 3 it is 2 / 4 = 0.5.
    Get(0, 2) = (right + left) / (right - left);
    Get(1, 1) = 2.0F * zNear / (top - bottom);
    Get(1, 2) = (top + bottom) / (top - bottom);
    Get(2, 2) = -(zFar + zNear) / (zFar - zNear);
    Get(2, 3) = -(2.0F * zFar * zNear) / (zFar - zNear);
    Get(3, 2) = -1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar)
{
    // Only reorders top and bottom for the overload above.
    return SetPerspective(left, right, top, bottom, zNear, zFar);
}

Matrix4x4f& Matrix4x4f::SetPerspectiveCotan(float cotangent, float zNear, float zFar)
{
    const float deltaZ = zNear - zFar;
    SetZero(*this);
    // Both axes get the same cotangent, which means an aspect ratio of 1.
    Get(0, 0) = cotangent;
    Get(1, 1) = cotangent;
    Get(2, 2) = (zFar + zNear) / deltaZ;
    Get(2, 3) = 2.0F * zNear * zFar / deltaZ;
    Get(3, 2) = -1.0F;
    return *this;
}

Matrix4x4f& Matrix4x4f::SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    // Supplies the bottom row (0, 0, 0, 1), so w stays 1 and depth is linear. The two bounds of
    // each pair must differ, as their difference is a divisor.
    SetIdentity();
    Get(0, 0) = 2.0F / (right - left);
    Get(1, 1) = 2.0F / (top - bottom);
    Get(2, 2) = -2.0F / (zFar - zNear);
    Get(0, 3) = -(right + left) / (right - left);
    Get(1, 3) = -(top + bottom) / (top - bottom);
    Get(2, 3) = -(zFar + zNear) / (zFar - zNear);
    return *this;
}

void Matrix4x4f::AdjustDepthRange(float oldNear, float newNear, float newFar)
{
    // The bottom row tells the two kinds apart. Exact comparison works because the setters above
    // store these values as literals; oldNear matters only in the perspective case.
    if (Get(3, 0) == 0.0F && Get(3, 1) == 0.0F && Get(3, 2) == 0.0F && Get(3, 3) == 1.0F)
    {
        // Orthographic: depth maps linearly.
        Get(2, 2) = -2.0F / (newFar - newNear);
        Get(2, 3) = -(newFar + newNear) / (newFar - newNear);
        return;
    }
    // Perspective: recover the frustum at oldNear and scale it to newNear.
    const float width = 2.0F * oldNear / Get(0, 0);
    const float height = 2.0F * oldNear / Get(1, 1);
    // The window grows in proportion to the near distance, which keeps the viewing angles. Moving
    // near from 0.5 to 2 gives k = 4, so edges -1 and 3 become -4 and 12.
    const float k = newNear / oldNear;
    const float left = width * ((Get(0, 2) + 1.0F) * 0.5F - 1.0F) * k;
    const float right = width * ((Get(0, 2) + 1.0F) * 0.5F) * k;
    const float top = height * ((Get(1, 2) + 1.0F) * 0.5F) * k;
    const float bottom = height * ((Get(1, 2) + 1.0F) * 0.5F - 1.0F) * k;
    SetPerspective(left, right, top, bottom, newNear, newFar);
}

bool Matrix4x4f::Invert_Full(const Matrix4x4f& in, Matrix4x4f& out)
{
    return InvertMatrix4x4_Full(in.GetPtr(), out.GetPtr());
}

bool Matrix4x4f::Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out)
{
    return InvertMatrix4x4_General3D(in.GetPtr(), out.GetPtr());
}

bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon)
{
    // NaN elements count as different, as in IsIdentity. So do equal infinities, since their
    // difference is NaN.
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a[i] - b[i]) <= epsilon))
            return false;
    return true;
}

void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out)
{
    // A local holds the product so that out may be a or b.
    Matrix4x4f result;
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            result.Get(r, c) = a.Get(r, 0) * b.Get(0, c) + a.Get(r, 1) * b.Get(1, c) + a.Get(r, 2) * b.Get(2, c);
        // The last term is a's own translation, unmultiplied because b's bottom row is taken as
        // (0, 0, 0, 1) and not read.
        result.Get(r, 3) = a.Get(r, 0) * b.Get(0, 3) + a.Get(r, 1) * b.Get(1, 3) + a.Get(r, 2) * b.Get(2, 3) + a.Get(r, 3);
    }
    result.Get(3, 0) = 0.0F;
    result.Get(3, 1) = 0.0F;
    result.Get(3, 2) = 0.0F;
    result.Get(3, 3) = 1.0F;
    out = result;
}

TransformType ComputeTransformType(const Matrix4x4f& m, float epsilon)
{
    // Only column lengths are looked at, so a mirror or a shear does not show, and
    // kOddNegativeScaleTransform is not among the results.
    float sqrLength[3];
    for (int c = 0; c < 3; ++c)
        sqrLength[c] = m.Get(0, c) * m.Get(0, c) + m.Get(1, c) * m.Get(1, c) + m.Get(2, c) * m.Get(2, c);
    const float minimum = std::min(sqrLength[0], std::min(sqrLength[1], sqrLength[2]));
    const float maximum = std::max(sqrLength[0], std::max(sqrLength[1], sqrLength[2]));

    // Squared lengths against 1 +- epsilon first, then the length ratio.
    if (minimum >= 1.0F - epsilon && maximum <= 1.0F + epsilon)
        return kNoScaleTransform;
    // Keeps the ratio below from dividing by zero; a matrix with all three columns zero also ends
    // here.
    if (minimum == 0.0F)
        return kNonUniformScaleTransform;
    // Scale (2, 2, 2) has squared lengths 4, 4, 4 and ratio 1, hence uniform; (1, 2, 1) has ratio
    // 2 and falls through. Unit columns would pass this test as well, so the no-scale test has to
    // come first.
    if (std::sqrt(maximum) / std::sqrt(minimum) < 1.0F + epsilon)
        return kUniformScaleTransform;
    return kNonUniformScaleTransform;
}

float ComputeUniformScale(const Matrix4x4f& m)
{
    // Column 0 stands for all three, so the value is meaningful only when the scale is uniform.
    // The sign of a negative scale is lost.
    return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
}

bool InvertMatrix4x4_Full(const float* in, float* out)
{
    // Rows of the augmented matrix [M | I].
    float storage[4][8];
    // Row exchanges swap these pointers and leave the numbers where they are. The copy in storage
    // also frees out to be the same array as in.
    float* rows[4];
    for (int r = 0; r < 4; ++r)
    {
        rows[r] = storage[r];
        for (int c = 0; c < 4; ++c)
        {
            storage[r][c] = in[r + 4 * c];
            storage[r][c + 4] = (r == c) ? 1.0F : 0.0F;
        }
    }

    for (int column = 0; column < 4; ++column)
    {
        // Bring the largest remaining value of this column up: a lower row
        // moves past an upper one only when strictly larger.
        for (int r = 3; r > column; --r)
            if (std::fabs(rows[r][column]) > std::fabs(rows[r - 1][column]))
                std::swap(rows[r], rows[r - 1]);

        const float pivot = rows[column][column];
        // The pivot is the largest candidate in its column, so zero means no usable row is left
        // and the matrix is singular. The test is exact: a nearly singular matrix still gets an
        // inverse, with very large elements.
        if (pivot == 0.0F)
        {
            for (int i = 0; i < 16; ++i)
                out[i] = 0.0F;
            return false;
        }
        for (int r = column + 1; r < 4; ++r)
        {
            const float factor = rows[r][column] / pivot;
            if (factor == 0.0F)
                continue;
            // Starts right of the pivot column, whose entry is known to cancel and is set to zero
            // afterwards instead of being computed with rounding.
            for (int c = column + 1; c < 8; ++c)
                rows[r][c] -= factor * rows[column][c];
            rows[r][column] = 0.0F;
        }
    }

    // Back substitution: each row divided by its pivot once the rows below
    // are final.
    for (int r = 3; r >= 0; --r)
    {
        // Only the right half is rewritten. The left half stays upper triangular and supplies the
        // coefficients, so going from the bottom up is essential.
        for (int c = 4; c < 8; ++c)
        {
            float value = rows[r][c];
            for (int k = r + 1; k < 4; ++k)
                value -= rows[r][k] * rows[k][c];
            rows[r][c] = value / rows[r][r];
        }
    }

    // No unscrambling is needed: the right half moved along with each row exchange, so reading
    // through rows gives the inverse in order.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r + 4 * c] = rows[r][c + 4];
    return true;
}

bool InvertMatrix4x4_General3D(const float* in, float* out)
{
    // Reads in directly, without a copy. For in-place use, every call to m must therefore come
    // before out is first written.
    auto m = [in](int r, int c) { return in[r + 4 * c]; };

    // Positive and negative products summed apart, then added, for a
    // determinant with less cancellation error.
    float positive = 0.0F;
    float negative = 0.0F;
    auto accumulate = [&](float product) {
        if (product >= 0.0F)
            positive += product;
        else
            negative += product;
    };
    accumulate(m(0, 0) * m(1, 1) * m(2, 2));
    accumulate(m(1, 0) * m(2, 1) * m(0, 2));
    accumulate(m(2, 0) * m(0, 1) * m(1, 2));
    accumulate(-m(2, 0) * m(1, 1) * m(0, 2));
    accumulate(-m(1, 0) * m(0, 1) * m(2, 2));
    accumulate(-m(0, 0) * m(2, 1) * m(1, 2));
    const float det = positive + negative;

    // The limit is an absolute determinant of about 3.2e-13. A uniform scale of 0.0001 has
    // determinant 1e-12 and passes; 0.00001 has 1e-15 and is rejected.
    if (static_cast<double>(det) * static_cast<double>(det) < 1e-25)
    {
        for (int i = 0; i < 16; ++i)
            out[i] = 0.0F;
        return false;
    }

    float r[9]; // inverse of the upper 3x3, r[row + 3 * column]
    // Each entry is a signed cofactor from the transposed position, divided by the determinant:
    // r[3], at row 0 and column 1, uses what remains without row 1 and column 0.
    r[0] = (m(1, 1) * m(2, 2) - m(2, 1) * m(1, 2)) / det;
    r[3] = -(m(0, 1) * m(2, 2) - m(2, 1) * m(0, 2)) / det;
    r[6] = (m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2)) / det;
    r[1] = -(m(1, 0) * m(2, 2) - m(2, 0) * m(1, 2)) / det;
    r[4] = (m(0, 0) * m(2, 2) - m(2, 0) * m(0, 2)) / det;
    r[7] = -(m(0, 0) * m(1, 2) - m(1, 0) * m(0, 2)) / det;
    r[2] = (m(1, 0) * m(2, 1) - m(2, 0) * m(1, 1)) / det;
    r[5] = -(m(0, 0) * m(2, 1) - m(2, 0) * m(0, 1)) / det;
    r[8] = (m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1)) / det;
    // Saved now because, in place, writing out[12] would destroy the x needed for out[13] and
    // out[14].
    const float tx = m(0, 3), ty = m(1, 3), tz = m(2, 3);

    for (int c = 0; c < 3; ++c)
    {
        for (int row = 0; row < 3; ++row)
            out[row + 4 * c] = r[row + 3 * c];
        out[3 + 4 * c] = 0.0F;
    }
    // The inverse translation is the old one passed through the inverted 3x3 and negated.
    out[12] = -(r[0] * tx + r[3] * ty + r[6] * tz);
    out[13] = -(r[1] * tx + r[4] * ty + r[7] * tz);
    out[14] = -(r[2] * tx + r[5] * ty + r[8] * tz);
    out[15] = 1.0F;
    return true;
}

void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    TransformPoints3x3(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

namespace
{
    // Applies one of the matrix's point operations to strided points; the
    // strides may leave the points unaligned.
    template<Vector3f (Matrix4x4f::*Apply)(const Vector3f&) const>
    void TransformStridedPoints(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, int count)
    {
        // Byte pointers make the strides count bytes instead of whole vectors.
        const unsigned char* src = reinterpret_cast<const unsigned char*>(in);
        unsigned char* dst = reinterpret_cast<unsigned char*>(out);
        for (int i = 0; i < count; ++i, src += inStride, dst += outStride)
        {
            Vector3f p;
            // Copying through a local avoids an unaligned access and lets a point be overwritten
            // by its own result. Bytes between points are not touched.
            std::memcpy(&p, src, sizeof(p));
            const Vector3f result = (m.*Apply)(p);
            std::memcpy(dst, &result, sizeof(result));
        }
    }
}

void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, int count)
{
    // MultiplyVector3 ignores the translation, which suits directions and offsets.
    TransformStridedPoints<&Matrix4x4f::MultiplyVector3>(m, in, inStride, out, outStride, count);
}

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count)
{
    TransformPoints3x4(m, in, sizeof(Vector3f), out, sizeof(Vector3f), count);
}

void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, int count)
{
    // MultiplyPoint3 adds the translation but does not divide by w, so projections need
    // PerspectiveMultiplyPoint3.
    TransformStridedPoints<&Matrix4x4f::MultiplyPoint3>(m, in, inStride, out, outStride, count);
}
