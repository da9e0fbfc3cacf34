/*
 * Provides a plain pair of floats with componentwise arithmetic, serialization and a few geometric
 * helpers. Nothing here guards against division by zero or clamps its input, so callers must do so
 * where it matters.
 */
#pragma once
// Two-component float vector.
#include <cmath>

struct Vector2f
{
    float x, y;

    // Leaves x and y uninitialised when written as "Vector2f v;".
    Vector2f() = default;
    constexpr Vector2f(float inX, float inY) : x(inX), y(inY) {}

    // Relies on y lying directly after x. The index must be 0 or 1 and is not checked.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    // Exact comparison: 0 equals -0, and a vector holding a NaN differs even from itself.
    bool operator==(const Vector2f& v) const { return x == v.x && y == v.y; }
    bool operator!=(const Vector2f& v) const { return !(*this == v); }

    Vector2f& operator+=(const Vector2f& v) { x += v.x; y += v.y; return *this; }
    Vector2f& operator-=(const Vector2f& v) { x -= v.x; y -= v.y; return *this; }
    Vector2f& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2f& operator/=(float s) { x /= s; y /= s; return *this; }

    Vector2f operator-() const { return Vector2f(-x, -y); }

    // The serialized form: "x", "y"; the entry is marked as a vector.
    static const char* GetTypeString() { return "Vector2f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.AddMetaFlag(0x200000);
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
    }

    static const float epsilon;
    static const float infinity;
    static const Vector2f infinityVec;
    static const Vector2f zero;
    static const Vector2f one;
    static const Vector2f xAxis;
    static const Vector2f yAxis;
};

inline Vector2f operator+(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x + b.x, a.y + b.y); }
inline Vector2f operator-(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x - b.x, a.y - b.y); }
inline Vector2f operator*(const Vector2f& v, float s) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator*(float s, const Vector2f& v) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator/(const Vector2f& v, float s) { return Vector2f(v.x / s, v.y / s); }

inline float Dot(const Vector2f& a, const Vector2f& b) { return a.x * b.x + a.y * b.y; }
inline float SqrMagnitude(const Vector2f& v) { return Dot(v, v); }
inline float Magnitude(const Vector2f& v) { return std::sqrt(Dot(v, v)); }
// A zero vector divides 0 by 0 and gives NaNs.
inline Vector2f Normalize(const Vector2f& v) { return v / Magnitude(v); }
// t is not clamped, so values outside 0 to 1 extrapolate: from 1 to 3 at t = 2 gives -1 + 6 = 5.
inline Vector2f Lerp(const Vector2f& a, const Vector2f& b, float t)
{
    return Vector2f((1.0F - t) * a.x + t * b.x, (1.0F - t) * a.y + t * b.y);
}
