#pragma once
// Rotation quaternion (x, y, z, w), w the scalar part, and the conversions
// between quaternions, Euler angles and rotation matrices.
#include <cmath>
#include "Runtime/Math/Vector3.h"

class Matrix3x3f;
class Matrix4x4f;

namespace math
{
// Euler rotation orders, named by the order in which the axis rotations are
// applied to a vector (first named first). As a quaternion product the
// first-applied rotation stands rightmost.
enum RotationOrder
{
    kOrderXYZ = 0, // qZ * qY * qX
    kOrderXZY = 1, // qY * qZ * qX
    kOrderYZX = 2, // qX * qZ * qY
    kOrderYXZ = 3, // qZ * qX * qY
    kOrderZXY = 4, // qY * qX * qZ
    kOrderZYX = 5, // qX * qY * qZ
    kRotationOrderCount = 6,
    kRotationOrderDefault = kOrderZXY
};
}

struct Quaternionf
{
    float x, y, z, w;

    Quaternionf() = default;
    constexpr Quaternionf(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    static constexpr Quaternionf identity() { return Quaternionf(0.0F, 0.0F, 0.0F, 1.0F); }

    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    bool operator==(const Quaternionf& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
    bool operator!=(const Quaternionf& q) const { return !(*this == q); }

    Quaternionf& operator+=(const Quaternionf& q) { x += q.x; y += q.y; z += q.z; w += q.w; return *this; }
    Quaternionf& operator-=(const Quaternionf& q) { x -= q.x; y -= q.y; z -= q.z; w -= q.w; return *this; }
    Quaternionf& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    Quaternionf& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }
    Quaternionf& operator*=(const Quaternionf& q);

    Quaternionf operator-() const { return Quaternionf(-x, -y, -z, -w); }

    // The serialized form: "x", "y", "z", "w"; the entry is marked as a vector.
    static const char* GetTypeString() { return "Quaternionf"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.AddMetaFlag(0x200000);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

inline Quaternionf operator+(const Quaternionf& a, const Quaternionf& b) { return Quaternionf(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Quaternionf operator-(const Quaternionf& a, const Quaternionf& b) { return Quaternionf(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Quaternionf operator*(const Quaternionf& q, float s) { return Quaternionf(q.x * s, q.y * s, q.z * s, q.w * s); }
inline Quaternionf operator*(float s, const Quaternionf& q) { return Quaternionf(q.x * s, q.y * s, q.z * s, q.w * s); }
inline Quaternionf operator/(const Quaternionf& q, float s) { return Quaternionf(q.x / s, q.y / s, q.z / s, q.w / s); }

// Hamilton product: rotating by the result applies b first, then a.
inline Quaternionf operator*(const Quaternionf& a, const Quaternionf& b)
{
    return Quaternionf(
        a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y,
        a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z,
        a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x,
        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}
inline Quaternionf& Quaternionf::operator*=(const Quaternionf& q) { *this = *this * q; return *this; }

inline float Dot(const Quaternionf& a, const Quaternionf& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float SqrMagnitude(const Quaternionf& q) { return Dot(q, q); }
inline float Magnitude(const Quaternionf& q) { return std::sqrt(Dot(q, q)); }
inline Quaternionf Normalize(const Quaternionf& q) { return q / Magnitude(q); }
inline Quaternionf Conjugate(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }

// The identity when the length is below Vector3f::epsilon.
Quaternionf NormalizeSafe(const Quaternionf& q);
// Angle of the rotation between a and b, in radians.
float AngularDistance(const Quaternionf& a, const Quaternionf& b);
// Normalised linear interpolation along the shorter arc.
Quaternionf Lerp(const Quaternionf& a, const Quaternionf& b, float t);
// v rotated by the unit quaternion q (the rotation-matrix form).
Vector3f RotateVectorByQuat(const Quaternionf& q, const Vector3f& v);

// Spherical interpolation along the shorter arc; nearly parallel inputs
// (dot at least 0.95) take the normalised linear path.
Quaternionf Slerp(const Quaternionf& a, const Quaternionf& b, float t);

// The identity for an axis of length at most 0.000001.
Quaternionf AxisAngleToQuaternionSafe(const Vector3f& axis, float angle);
// out = (q1 * q2) * q3, also returned.
Quaternionf CreateQuaternionFromAxisQuaternions(const Quaternionf& q1, const Quaternionf& q2, const Quaternionf& q3, Quaternionf* out);

// Euler angles (radians) to a rotation and back. The round trip is exact up to
// rounding while the middle angle lies strictly inside (-90, 90) degrees; near
// the singularity the first-applied angle becomes 0 and the last-applied one
// takes the remaining rotation.
Quaternionf EulerToQuaternion(const Vector3f& euler, math::RotationOrder order = math::kRotationOrderDefault);
Vector3f QuaternionToEuler(const Quaternionf& q, math::RotationOrder order = math::kRotationOrderDefault);

// Rotation matrix of a unit quaternion; the 4x4 form has zero translation and
// the bottom row (0, 0, 0, 1).
void QuaternionToMatrix(const Quaternionf& q, Matrix3x3f& m);
void QuaternionToMatrix(const Quaternionf& q, Matrix4x4f& m);
// Rotation of a rotation matrix (the 4x4 form reads the upper-left 3x3).
void MatrixToQuaternion(const Matrix3x3f& m, Quaternionf& q);
void MatrixToQuaternion(const Matrix4x4f& m, Quaternionf& q);

// Basis looking along view with up as the up hint. False with the identity for
// a zero view or view parallel to up; false with m unchanged when the basis
// cannot be made orthonormal.
bool LookRotationToMatrix(const Vector3f& view, const Vector3f& up, Matrix3x3f* m);
// False with q unchanged when LookRotationToMatrix fails.
bool LookRotationToQuaternion(const Vector3f& view, const Vector3f& up, Quaternionf* q);

// Both vectors unit length.
Quaternionf FromToQuaternion(const Vector3f& from, const Vector3f& to);
// Any lengths; the identity when either is below Vector3f::epsilon.
Quaternionf FromToQuaternionSafe(const Vector3f& from, const Vector3f& to);
