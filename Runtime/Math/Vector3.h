#pragma once
// Three-component float vector and the free functions on it.
#include <cmath>
#include "Runtime/Math/FloatConversion.h"

struct Vector3f
{
    float x, y, z;

    Vector3f() = default;
    constexpr Vector3f(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
    explicit Vector3f(const float* v) : x(v[0]), y(v[1]), z(v[2]) {}

    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    bool operator==(const Vector3f& v) const { return x == v.x && y == v.y && z == v.z; }
    bool operator!=(const Vector3f& v) const { return !(*this == v); }

    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    Vector3f operator-() const { return Vector3f(-x, -y, -z); }

    // The serialized form: "x", "y", "z"; the entry is marked as a vector.
    static const char* GetTypeString() { return "Vector3f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.AddMetaFlag(0x200000);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }

    static const float epsilon;
    static const float infinity;
    static const Vector3f infinityVec;
    static const Vector3f zero;
    static const Vector3f one;
    static const Vector3f xAxis;
    static const Vector3f yAxis;
    static const Vector3f zAxis;
};

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator*(const Vector3f& v, float s) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator*(float s, const Vector3f& v) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator/(const Vector3f& v, float s) { return Vector3f(v.x / s, v.y / s, v.z / s); }

inline float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3f Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
inline float Magnitude(const Vector3f& v) { return std::sqrt(Dot(v, v)); }
inline Vector3f Scale(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z); }
inline Vector3f Abs(const Vector3f& v) { return Vector3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)); }

// No guard: a zero vector gives NaNs.
inline Vector3f Normalize(const Vector3f& v) { return v / Magnitude(v); }
inline Vector3f NormalizeFast(const Vector3f& v) { return v * FastInvSqrt(Dot(v, v)); }

// Unit vector without overflow or underflow for any finite input; components of
// magnitude at most 0.00001 count as zero, and the zero vector gives (0, 1, 0).
// invLength receives 1 / length(v), 0 for the zero vector.
Vector3f NormalizeRobust(const Vector3f& v);
Vector3f NormalizeRobust(const Vector3f& v, float& invLength);

// Unclamped: (1 - t) a + t b.
inline Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t)
{
    return Vector3f((1.0F - t) * a.x + t * b.x, (1.0F - t) * a.y + t * b.y, (1.0F - t) * a.z + t * b.z);
}

// True when the squared distance is at most epsilon squared.
inline bool CompareApproximately(const Vector3f& a, const Vector3f& b, float epsilon = Vector3f::epsilon)
{
    return SqrMagnitude(a - b) <= epsilon * epsilon;
}

// Gram-Schmidt helpers. Degenerate inputs fall back to (1, 0, 0), a vector
// perpendicular to u, or cross(u, v); the Fast form has no guards.
void OrthoNormalize(Vector3f* u, Vector3f* v);
void OrthoNormalize(Vector3f* u, Vector3f* v, Vector3f* w);
void OrthoNormalizeFast(Vector3f* u, Vector3f* v, Vector3f* w);
// A unit vector perpendicular to n.
Vector3f OrthoNormalVectorFast(const Vector3f& n);

Vector3f MoveTowards(const Vector3f& from, const Vector3f& to, float maxDistance);
// Turns from towards to by at most maxRadians while its length moves towards
// to's by at most maxMagnitude.
Vector3f RotateTowards(const Vector3f& from, const Vector3f& to, float maxRadians, float maxMagnitude);
// Spherical interpolation of direction with linear interpolation of length.
Vector3f Slerp(const Vector3f& from, const Vector3f& to, float t);
