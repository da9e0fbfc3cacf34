#pragma once
// Double-precision vectors for the tests that work out, independently of the
// engine's math, what a rendered pixel must show: the ray through a pixel,
// the stored rotations applied to it, and the light terms along it.
#include <cmath>
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

namespace reference_math
{
    struct V3
    {
        double x, y, z;
    };
    inline V3 operator+(const V3& a, const V3& b) { return V3{ a.x + b.x, a.y + b.y, a.z + b.z }; }
    inline V3 operator-(const V3& a, const V3& b) { return V3{ a.x - b.x, a.y - b.y, a.z - b.z }; }
    inline V3 operator*(const V3& a, double s) { return V3{ a.x * s, a.y * s, a.z * s }; }
    inline double Dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline V3 Normalized(const V3& a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
    inline V3 FromVector(const Vector3f& v) { return V3{ v.x, v.y, v.z }; }

    // Rotation of v by the unit quaternion q.
    inline V3 Rotate(const Quaternionf& q, const V3& v)
    {
        const V3 u{ q.x, q.y, q.z };
        const double s = q.w;
        const V3 c1{ u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x };
        return v + c1 * (2.0 * s) + V3{ u.y * c1.z - u.z * c1.y, u.z * c1.x - u.x * c1.z, u.x * c1.y - u.y * c1.x } * 2.0;
    }
    inline Quaternionf Inverse(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }
}
