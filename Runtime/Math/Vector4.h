/*
 * Stores four floats in a row and supplies arithmetic by component, dot product, length and
 * interpolation for them. The compound operators change the vector in place, while the free
 * functions return new values. Raw pointer access, indexing and serialization all follow the
 * declaration order of the fields.
 */
#pragma once
// Four-component float vector.
#include <cmath>
#include "Runtime/Math/Vector3.h"

struct Vector4f
{
    float x, y, z, w;

    // Leaves the components uninitialized in a plain local declaration, so assign them before
    // reading.
    Vector4f() = default;
    constexpr Vector4f(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}
    Vector4f(const Vector3f& v, float inW) : x(v.x), y(v.y), z(v.z), w(inW) {}

    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }
    // Counts on from x, so i must be 0 to 3; there is no range check.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    // Exact comparison: 0 equals -0, and a vector holding a NaN is unequal even to itself.
    bool operator==(const Vector4f& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
    bool operator!=(const Vector4f& v) const { return !(*this == v); }

    Vector4f& operator+=(const Vector4f& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    Vector4f& operator-=(const Vector4f& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    Vector4f& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    Vector4f& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }

    // The serialized form: "x", "y", "z", "w"; the entry is marked as a vector.
    static const char* GetTypeString() { return "Vector4f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.AddMetaFlag(0x200000);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }

    Vector4f operator-() const { return Vector4f(-x, -y, -z, -w); }
};

inline Vector4f operator+(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Vector4f operator-(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Vector4f operator*(const Vector4f& v, float s) { return Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }
inline Vector4f operator*(float s, const Vector4f& v) { return Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }
inline Vector4f operator/(const Vector4f& v, float s) { return Vector4f(v.x / s, v.y / s, v.z / s, v.w / s); }

inline float Dot(const Vector4f& a, const Vector4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline float SqrMagnitude(const Vector4f& v) { return Dot(v, v); }
inline float Magnitude(const Vector4f& v) { return std::sqrt(Dot(v, v)); }
// Needs a nonzero length, since there is no fallback: a zero vector becomes 0 / 0, which is NaN in
// each component.
inline Vector4f Normalize(const Vector4f& v) { return v / Magnitude(v); }
// t is not clamped, so values outside 0 to 1 extrapolate. From 2 to 6, t = 0.25 gives 1.5 + 1.5 =
// 3 and t = 1.5 gives -1 + 9 = 8. Weighting both ends makes t = 1 return b exactly for finite
// input.
inline Vector4f Lerp(const Vector4f& a, const Vector4f& b, float t)
{
    const float s = 1.0F - t;
    return Vector4f(s * a.x + t * b.x, s * a.y + t * b.y, s * a.z + t * b.z, s * a.w + t * b.w);
}
