/*
 * Builds rigid poses from rotations and vectors: PxTransform rotates a point through its PxQuat,
 * which works by PxVec3 cross products, then adds its translation. Inverse operations use the
 * conjugate as the inverse, which holds only for unit rotations. No operator renormalises, so long
 * chains of products can drift off unit length. Constructors check nothing; bad values show up
 * only when isFinite, isSane or isValid is called.
 */
#pragma once
// Plain value types of the physics kit layer: vectors, rotations, poses,
// bounds and filter words. Single precision throughout, as the engine passes
// them; nothing here allocates.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvipx
{
typedef float PxReal;
typedef uint8_t PxU8;
typedef uint16_t PxU16;
typedef uint32_t PxU32;
typedef int32_t PxI32;
typedef int16_t PxI16;

struct PxVec3
{
    PxReal x = 0, y = 0, z = 0;
    PxVec3() = default;
    PxVec3(PxReal a, PxReal b, PxReal c) : x(a), y(b), z(c) {}
    PxVec3 operator+(const PxVec3& o) const { return PxVec3(x + o.x, y + o.y, z + o.z); }
    PxVec3 operator-(const PxVec3& o) const { return PxVec3(x - o.x, y - o.y, z - o.z); }
    PxVec3 operator-() const { return PxVec3(-x, -y, -z); }
    PxVec3 operator*(PxReal s) const { return PxVec3(x * s, y * s, z * s); }
    PxVec3& operator+=(const PxVec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    PxVec3& operator-=(const PxVec3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    PxVec3& operator*=(PxReal s) { x *= s; y *= s; z *= s; return *this; }
    // Exact comparison without tolerance: a vector holding a NaN is unequal even to itself.
    bool operator==(const PxVec3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const PxVec3& o) const { return !(*this == o); }
    PxReal dot(const PxVec3& o) const { return x * o.x + y * o.y + z * o.z; }
    PxVec3 cross(const PxVec3& o) const { return PxVec3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x); }
    PxReal magnitudeSquared() const { return dot(*this); }
    PxReal magnitude() const { return std::sqrt(magnitudeSquared()); }
    // The m > 0 test avoids dividing by zero and also fails for NaN, so both cases give the zero
    // vector; callers needing a direction must check for it.
    PxVec3 getNormalized() const { PxReal m = magnitude(); return m > 0 ? *this * (1.0f / m) : PxVec3(); }
    PxVec3 multiply(const PxVec3& o) const { return PxVec3(x * o.x, y * o.y, z * o.z); }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

struct PxQuat
{
    PxReal x = 0, y = 0, z = 0, w = 1;
    PxQuat() = default;
    PxQuat(PxReal a, PxReal b, PxReal c, PxReal d) : x(a), y(b), z(c), w(d) {}
    // Rotation of `angle` radians about the unit `axis`.
    PxQuat(PxReal angle, const PxVec3& axis)
    {
        // Half the angle, because rotate applies the quaternion on both sides of the vector. A
        // non-unit axis gives a non-unit rotation.
        PxReal s = std::sin(angle * 0.5f);
        x = axis.x * s; y = axis.y * s; z = axis.z * s; w = std::cos(angle * 0.5f);
    }
    // The right operand acts first: for unit rotations (a * b).rotate(v) equals
    // a.rotate(b.rotate(v)).
    PxQuat operator*(const PxQuat& q) const
    {
        return PxQuat(w * q.x + q.w * x + y * q.z - q.y * z, w * q.y + q.w * y + z * q.x - q.z * x,
                      w * q.z + q.w * z + x * q.y - q.x * y, w * q.w - x * q.x - y * q.y - z * q.z);
    }
    // Compares components, so q and -q differ here although they rotate alike.
    bool operator==(const PxQuat& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    PxQuat getConjugate() const { return PxQuat(-x, -y, -z, w); }
    PxVec3 rotate(const PxVec3& v) const
    {
        PxVec3 u(x, y, z);
        // With t = 2(u × v), v + wt + u × t equals the full quaternion sandwich product for a unit
        // rotation. A quarter turn about Z takes (1, 0, 0) to t = (0, 1.414, 0), then to (0, 1,
        // 0).
        PxVec3 t = u.cross(v) * 2.0f;
        return v + t * w + u.cross(t);
    }
    PxVec3 rotateInv(const PxVec3& v) const { return getConjugate().rotate(v); }
    PxReal magnitude() const { return std::sqrt(x * x + y * y + z * z + w * w); }
    // A zero or NaN length falls back to the identity.
    PxQuat getNormalized() const { PxReal m = magnitude(); return m > 0 ? PxQuat(x / m, y / m, z / m, w / m) : PxQuat(); }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
    // The kit accepts rotations within this distance of unit length.
    bool isSane() const { return isFinite() && std::fabs(magnitude() - 1.0f) < 1e-2f; }
};

struct PxTransform
{
    PxQuat q;
    PxVec3 p;
    PxTransform() = default;
    explicit PxTransform(const PxVec3& position) : p(position) {}
    explicit PxTransform(const PxQuat& rotation) : q(rotation) {}
    PxTransform(const PxVec3& position, const PxQuat& rotation) : q(rotation), p(position) {}
    PxVec3 transform(const PxVec3& v) const { return q.rotate(v) + p; }
    PxVec3 transformInv(const PxVec3& v) const { return q.rotateInv(v - p); }
    // Applies o first, so a child's local pose goes on the right of its parent's.
    PxTransform operator*(const PxTransform& o) const { return PxTransform(transform(o.p), q * o.q); }
    // Solving v = q·r + p for r turns the translation into -p rotated back.
    PxTransform getInverse() const { return PxTransform(q.rotateInv(-p), q.getConjugate()); }
    bool isFinite() const { return p.isFinite() && q.isFinite(); }
    bool isValid() const { return p.isFinite() && q.isSane(); }
};

struct PxBounds3
{
    // The default is a single point at the origin, not an empty box.
    PxVec3 minimum, maximum;
    PxBounds3() = default;
    PxBounds3(const PxVec3& mn, const PxVec3& mx) : minimum(mn), maximum(mx) {}
    PxVec3 getCenter() const { return (minimum + maximum) * 0.5f; }
    PxVec3 getExtents() const { return (maximum - minimum) * 0.5f; }
    // Points on the faces count as inside; a NaN coordinate or an inverted box gives false.
    bool contains(const PxVec3& v) const
    {
        return v.x >= minimum.x && v.y >= minimum.y && v.z >= minimum.z && v.x <= maximum.x && v.y <= maximum.y && v.z <= maximum.z;
    }
};

// Four words the engine stores per shape for simulation and query filtering;
// the layer passes them through unread.
struct PxFilterData
{
    PxU32 word0 = 0, word1 = 0, word2 = 0, word3 = 0;
    PxFilterData() = default;
    PxFilterData(PxU32 a, PxU32 b, PxU32 c, PxU32 d) : word0(a), word1(b), word2(c), word3(d) {}
    bool operator==(const PxFilterData& o) const { return word0 == o.word0 && word1 == o.word1 && word2 == o.word2 && word3 == o.word3; }
};
} // namespace korvipx
