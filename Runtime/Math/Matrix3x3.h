#pragma once
// Column-major 3x3 float matrix: row r, column c at index r + 3c.
#include "Runtime/Math/Vector3.h"

class Matrix4x4f;

class Matrix3x3f
{
public:
    float m_Data[9];

    Matrix3x3f() = default;
    // Elements given row by row (mRC names row R, column C).
    constexpr Matrix3x3f(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
        : m_Data{m00, m10, m20, m01, m11, m21, m02, m12, m22} {}
    explicit Matrix3x3f(const Matrix4x4f& m);
    Matrix3x3f& operator=(const Matrix4x4f& m);

    float& Get(int row, int column) { return m_Data[row + column * 3]; }
    const float& Get(int row, int column) const { return m_Data[row + column * 3]; }
    float& operator[](int index) { return m_Data[index]; }
    const float& operator[](int index) const { return m_Data[index]; }
    float* GetPtr() { return m_Data; }
    const float* GetPtr() const { return m_Data; }

    Vector3f MultiplyVector3(const Vector3f& v) const
    {
        return Vector3f(
            m_Data[0] * v.x + m_Data[3] * v.y + m_Data[6] * v.z,
            m_Data[1] * v.x + m_Data[4] * v.y + m_Data[7] * v.z,
            m_Data[2] * v.x + m_Data[5] * v.y + m_Data[8] * v.z);
    }

    Matrix3x3f& operator*=(float f);
    // this = this * m.
    Matrix3x3f& operator*=(const Matrix3x3f& m);
    // this = this * (upper-left 3x3 of m).
    Matrix3x3f& operator*=(const Matrix4x4f& m);

    Matrix3x3f& SetIdentity();
    Matrix3x3f& SetZero();
    // The vectors become the columns.
    Matrix3x3f& SetBasis(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    // The vectors become the rows.
    Matrix3x3f& SetBasisTransposed(const Vector3f& x, const Vector3f& y, const Vector3f& z);
    Matrix3x3f& SetScale(const Vector3f& scale);
    // this = this * diag(scale).
    Matrix3x3f& Scale(const Vector3f& scale);
    // Rotation about a unit axis.
    Matrix3x3f& SetAxisAngle(const Vector3f& axis, float angle);
    // Rotation taking the unit vector from to the unit vector to.
    Matrix3x3f& SetFromToRotation(const Vector3f& from, const Vector3f& to);

    // Every element within threshold (inclusive) of the identity.
    bool IsIdentity(float threshold = 0.00001F) const;
    float GetDeterminant() const;
    Matrix3x3f& Transpose();
    // False (and a zero matrix) when singular.
    bool Invert();
    bool InvertTranspose();

    static const Matrix3x3f identity;
    static const Matrix3x3f zero;
};

// Ry(euler.y) * Rx(euler.x) * Rz(euler.z): Z applied first, then X, then Y.
void EulerToMatrix(const Vector3f& euler, Matrix3x3f& matrix);
// Orthonormalises the three columns.
void OrthoNormalize(Matrix3x3f& matrix);
