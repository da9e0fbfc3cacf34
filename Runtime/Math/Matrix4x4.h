#pragma once
// Column-major 4x4 float matrix: row r, column c at index r + 4c; the
// translation is in elements 12, 13, 14 and the bottom row is 3, 7, 11, 15.
#include <cstddef>
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"

// Scale class of a matrix or transform. The values are bits so that a
// hierarchy can combine them: 4 marks an odd number of negative scales.
enum TransformType
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1,
    kNonUniformScaleTransform = 2,
    kOddNegativeScaleTransform = 4
};

class Matrix4x4f
{
public:
    float m_Data[16];

    Matrix4x4f() = default;
    // 16 floats in column-major order.
    explicit Matrix4x4f(const float data[16]);
    constexpr Matrix4x4f(float e0, float e1, float e2, float e3, float e4, float e5, float e6, float e7,
        float e8, float e9, float e10, float e11, float e12, float e13, float e14, float e15)
        : m_Data{e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15} {}
    // Upper-left 3x3, zero translation, bottom row (0, 0, 0, 1).
    explicit Matrix4x4f(const Matrix3x3f& m);

    float& Get(int row, int column) { return m_Data[row + column * 4]; }
    const float& Get(int row, int column) const { return m_Data[row + column * 4]; }

    // The serialized form: sixteen floats "e00", "e01" ... "e33", row by row
    // (the memory order is column by column).
    static const char* GetTypeString() { return "Matrix4x4f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13",
                                               "e20", "e21", "e22", "e23", "e30", "e31", "e32", "e33"};
        for (int row = 0; row < 4; row++)
            for (int column = 0; column < 4; column++)
                transfer.Transfer(Get(row, column), kNames[row * 4 + column]);
    }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    // Every element within threshold (inclusive) of the identity.
    bool IsIdentity(float threshold = Vector3f::epsilon) const;
    // Full cofactor expansion in double precision.
    float GetDeterminant() const;

    // this = this * m.
    Matrix4x4f& operator*=(const Matrix4x4f& m);

    Matrix4x4f& SetIdentity();
    // Columns (SetBasis) or rows (SetBasisTransposed) of the upper 3x3; zero
    // translation, bottom row (0, 0, 0, 1).
    Matrix4x4f& SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    // Columns x, y, z, position.
    Matrix4x4f& SetPositionAndOrthoNormalBasis(const Vector3f& position, const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix4x4f& SetScale(const Vector3f& scale);
    // this = this * diag(scale, 1).
    Matrix4x4f& Scale(const Vector3f& scale);
    // this = this * T(v).
    Matrix4x4f& Translate(const Vector3f& v);
    Matrix4x4f& SetTranslate(const Vector3f& v);
    Matrix4x4f& SetTR(const Vector3f& position, const Quaternionf& rotation);
    Matrix4x4f& SetTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    // Inverse of SetTR(position, rotation).
    Matrix4x4f& SetTRInverse(const Vector3f& position, const Quaternionf& rotation);
    Matrix4x4f& Transpose();
    Matrix4x4f& SetFromToRotation(const Vector3f& from, const Vector3f& to);

    Vector3f MultiplyPoint3(const Vector3f& p) const
    {
        return Vector3f(
            m_Data[0] * p.x + m_Data[4] * p.y + m_Data[8] * p.z + m_Data[12],
            m_Data[1] * p.x + m_Data[5] * p.y + m_Data[9] * p.z + m_Data[13],
            m_Data[2] * p.x + m_Data[6] * p.y + m_Data[10] * p.z + m_Data[14]);
    }
    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(
            m_Data[0] * v.x + m_Data[4] * v.y + m_Data[8] * v.z,
            m_Data[1] * v.x + m_Data[5] * v.y + m_Data[9] * v.z,
            m_Data[2] * v.x + m_Data[6] * v.y + m_Data[10] * v.z);
    }
    // Full product with division by w; (0, 0, 0) and false when abs(w) is at
    // most 0.0000001.
    bool PerspectiveMultiplyPoint3(const Vector3f& p, Vector3f& out) const;
    // Transposed rotation times (p - translation): valid for rigid matrices.
    Vector3f InverseMultiplyPoint3Affine(const Vector3f& p) const;

    // Projections in the clip-space convention with depth in -1..1.
    // fovY in degrees.
    Matrix4x4f& SetPerspective(float fovY, float aspect, float zNear, float zFar);
    Matrix4x4f& SetPerspective(float left, float right, float top, float bottom, float zNear, float zFar);
    Matrix4x4f& SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar);
    Matrix4x4f& SetPerspectiveCotan(float cotangent, float zNear, float zFar);
    Matrix4x4f& SetOrtho(float left, float right, float bottom, float top, float zNear, float zFar);
    // Changes only the depth mapping of a projection made for oldNear.
    void AdjustDepthRange(float oldNear, float newNear, float newFar);

    static bool Invert_Full(const Matrix4x4f& in, Matrix4x4f& out);
    static bool Invert_General3D(const Matrix4x4f& in, Matrix4x4f& out);

    static const Matrix4x4f identity;
};

// Every one of the 16 elements differs by at most epsilon.
bool CompareApproximately(const Matrix4x4f& a, const Matrix4x4f& b, float epsilon = Vector3f::epsilon);
// a * b with both treated as affine; bottom row of out (0, 0, 0, 1).
void MultiplyMatrices3x4(const Matrix4x4f& a, const Matrix4x4f& b, Matrix4x4f& out);
// Scale class of the upper 3x3 (kNoScaleTransform, kUniformScaleTransform or
// kNonUniformScaleTransform); epsilon bounds the squared column lengths around
// 1 and the ratio of the longest to the shortest column.
TransformType ComputeTransformType(const Matrix4x4f& m, float epsilon);
// Length of column 0.
float ComputeUniformScale(const Matrix4x4f& m);

// Inverse of any 4x4 matrix by Gauss-Jordan elimination with partial pivoting.
// A singular matrix gives 16 zeros and false. in and out may be the same.
bool InvertMatrix4x4_Full(const float* in, float* out);
// Inverse of a matrix whose bottom row is (0, 0, 0, 1). A 3x3 determinant whose
// square is below 1e-25 gives 16 zeros and false. in and out may be the same.
bool InvertMatrix4x4_General3D(const float* in, float* out);

// Points through the upper 3x3 (3x3) or as MultiplyPoint3 (3x4). in and out
// may be the same array; strides are in bytes.
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
void TransformPoints3x3(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, int count);
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, Vector3f* out, int count);
void TransformPoints3x4(const Matrix4x4f& m, const Vector3f* in, size_t inStride, Vector3f* out, size_t outStride, int count);
