#pragma once
// Poses and affine transforms over the four-lane layer: the local pose of a
// transform (`trsX`: translation, rotation quaternion, scale), the
// rotation-scale-translation matrix (`affineX`), quaternion products and
// rotations, 3x3 products and inverses, and the Euler conversions of the
// transform code. Quaternions are (x, y, z, w) with w the scalar part; the
// 3x3 matrices are three columns. Everything here is a pure function.
#include "Runtime/Math/Simd/Float4Math.h"

namespace math
{
// A scalar carried in every lane of a four-lane value.
typedef _float4 _float1;
inline _float1 float1(float s) { return float4(s); }

// The stored form of a four-lane value inside records: four floats in a
// 16-byte slot aligned to 8, as the 32-bit target lays a vector out (its
// vector registers need no more), so records keep the target's sizes and
// offsets on every host. Loads and stores are unaligned; arithmetic happens
// on the register form, which these convert to and from implicitly. N is 3
// for a vector whose fourth lane carries nothing (its content is kept as
// stored), 4 otherwise; the two only differ in their stored names.
template<int N>
struct alignas(8) float_storage
{
    float v[4];
    float_storage() = default;
    float_storage(_float4 x) { std::memcpy(v, &x, sizeof(v)); }
    operator _float4() const
    {
        _float4 r;
        std::memcpy(&r, v, sizeof(v));
        return r;
    }
    float operator[](int lane) const { return v[lane]; }
};
typedef float_storage<3> float3_storage;
typedef float_storage<4> float4_storage;
static_assert(sizeof(float4_storage) == 16 && alignof(float4_storage) == 8, "the target's vector slot");

// Arithmetic straight on stored values (the register form's operators do not
// see through the conversion).
template<int N> inline _float4 operator+(const float_storage<N>& a, _float4 b) { return _float4(a) + b; }
template<int N> inline _float4 operator+(_float4 a, const float_storage<N>& b) { return a + _float4(b); }
template<int N> inline _float4 operator-(const float_storage<N>& a, _float4 b) { return _float4(a) - b; }
template<int N> inline _float4 operator-(_float4 a, const float_storage<N>& b) { return a - _float4(b); }
template<int N> inline _float4 operator*(const float_storage<N>& a, _float4 b) { return _float4(a) * b; }
template<int N> inline _float4 operator*(_float4 a, const float_storage<N>& b) { return a * _float4(b); }
template<int N, int M> inline _float4 operator+(const float_storage<N>& a, const float_storage<M>& b) { return _float4(a) + _float4(b); }
template<int N, int M> inline _float4 operator-(const float_storage<N>& a, const float_storage<M>& b) { return _float4(a) - _float4(b); }
template<int N, int M> inline _float4 operator*(const float_storage<N>& a, const float_storage<M>& b) { return _float4(a) * _float4(b); }
template<int N> inline _float4 operator-(const float_storage<N>& a) { return -_float4(a); }

struct float3x3
{
    _float3 c0, c1, c2;
};

// The local pose of a transform. Held in the stored forms, so that arrays of
// poses and records holding one keep the target's 48-byte, 8-aligned layout
// (t at 0, q at 16, s at 32) on every host.
struct trsX
{
    float3_storage t;
    float4_storage q;
    float3_storage s;
};
static_assert(sizeof(trsX) == 48 && alignof(trsX) == 8, "the target's transform layout");

struct affineX
{
    float3x3 rs;
    _float4 t;
};

// Euler rotation orders (the order the axis rotations are applied in).
enum { kEulerOrderCount = 6 };

// --- quaternions ---

inline _float4 quatConj(_float4 q) { return q * float4(-1.0F, -1.0F, -1.0F, 1.0F); }

// Hamilton product: rotating by the result applies b first, then a.
// Every lane is ((p0 + p1) + p2) - p3 of its four products, rounded in that
// order.
#if defined(__ARM_NEON)
inline _float4 quatMul(_float4 a, _float4 b)
{
    return float4(
        a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1],
        a[1] * b[3] + a[3] * b[1] + a[2] * b[0] - a[0] * b[2],
        a[2] * b[3] + a[3] * b[2] + a[0] * b[1] - a[1] * b[0],
        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]);
}
#else
// The same products and sums on all four lanes at once: the scalar lane's
// two subtractions are additions of negated products, which IEEE
// arithmetic rounds identically (x - y is x + (-y)), so the bits are the
// lane-wise form's.
__attribute__((always_inline)) inline _float4 quatMul(_float4 a, _float4 b)
{
    const _float4 negateScalar = float4(1.0F, 1.0F, 1.0F, -1.0F);
    const _float4 p0 = a * __builtin_shufflevector(b, b, 3, 3, 3, 3);
    const _float4 p1 = __builtin_shufflevector(a, a, 3, 3, 3, 0) * __builtin_shufflevector(b, b, 0, 1, 2, 0);
    const _float4 p2 = __builtin_shufflevector(a, a, 1, 2, 0, 1) * __builtin_shufflevector(b, b, 2, 0, 1, 1);
    const _float4 p3 = __builtin_shufflevector(a, a, 2, 0, 1, 2) * __builtin_shufflevector(b, b, 1, 2, 0, 2);
    return ((p0 + p1 * negateScalar) + p2 * negateScalar) - p3;
}
#endif

// v rotated by the unit quaternion q.
inline _float3 quatMulVec(_float4 q, _float3 v)
{
    const _float3 t = cross3(q, v) * float4(2.0F);
    return v + t * float4(q[3]) + cross3(q, t);
}

// Flips x when sy*sz < 0, y when sx*sz < 0, z when sx*sy < 0 (w kept): the
// rotation seen through a mirroring scale.
inline _float4 signMirror(_float3 s, _float4 q)
{
    return float4(s[1] * s[2] < 0.0F ? -q[0] : q[0], s[0] * s[2] < 0.0F ? -q[1] : q[1],
                  s[0] * s[1] < 0.0F ? -q[2] : q[2], q[3]);
}

// q * (1/|q|) when |q|^2 exceeds 1e-30, else the identity.
__attribute__((always_inline)) inline _float4 quatNormalizeSafe(_float4 q)
{
    const float lengthSquared = dot4(q, q);
    if (!(lengthSquared > 1e-30F))
        return float4(0.0F, 0.0F, 0.0F, 1.0F);
    return q * float4(rsqrt(lengthSquared));
}

// Products of unit rotations come out unit to a few float steps: q itself
// when its squared length is within 2^-20 of 1 (normalising would move no
// component by more than 2^-21 of its size), else quatNormalizeSafe(q).
// Chains of such products stay within that bound however long they are, as
// any step that leaves it is normalised.
const float kQuatNearUnit = 9.53674316e-7F;  // 2^-20
__attribute__((always_inline)) inline _float4 quatNormalizeNearUnit(_float4 q)
{
    const float lengthSquared = dot4(q, q);
    if (__builtin_expect(lengthSquared > 1.0F - kQuatNearUnit && lengthSquared < 1.0F + kQuatNearUnit, 1))
        return q;
    return quatNormalizeSafe(q);
}

// The rotation about a normalised axis; the identity for an axis whose
// squared length is at most 1e-30.
inline _float4 quatAxisAngle(_float3 axis, float angle)
{
    const float lengthSquared = dot3(axis, axis);
    if (!(lengthSquared > 1e-30F))
        return float4(0.0F, 0.0F, 0.0F, 1.0F);
    const _float3 unit = axis * float4(rsqrt(lengthSquared));
    float s, c;
    sincos(angle * 0.5F, s, c);
    return float4(unit[0] * s, unit[1] * s, unit[2] * s, c);
}

// --- 3x3 ---

inline _float3 mul(const float3x3& m, _float3 v)
{
    return m.c0 * float4(v[0]) + m.c1 * float4(v[1]) + m.c2 * float4(v[2]);
}
inline float3x3 mul(const float3x3& a, const float3x3& b)
{
    return float3x3{mul(a, b.c0), mul(a, b.c1), mul(a, b.c2)};
}
inline float3x3 transpose(const float3x3& m)
{
    return float3x3{float3(m.c0[0], m.c1[0], m.c2[0]), float3(m.c0[1], m.c1[1], m.c2[1]), float3(m.c0[2], m.c1[2], m.c2[2])};
}
inline float3x3 identity3x3() { return float3x3{float3(1, 0, 0), float3(0, 1, 0), float3(0, 0, 1)}; }

// Rotation matrix of a unit quaternion.
inline float3x3 quatToMatrix(_float4 q)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, yy = y * y2, zz = z * z2;
    const float xy = x * y2, xz = x * z2, yz = y * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    return float3x3{float3(1.0F - (yy + zz), xy + wz, xz - wy),
                    float3(xy - wz, 1.0F - (xx + zz), yz + wx),
                    float3(xz + wy, yz - wx, 1.0F - (xx + yy))};
}

// Inverse through cofactors and the determinant; the identity when the
// determinant's magnitude is below 1e-30.
inline float3x3 inverse(const float3x3& m)
{
    const _float3 r0 = cross3(m.c1, m.c2);
    const _float3 r1 = cross3(m.c2, m.c0);
    const _float3 r2 = cross3(m.c0, m.c1);
    const float det = dot3(m.c0, r0);
    if (!((det < 0.0F ? -det : det) >= 1e-30F))
        return identity3x3();
    const _float4 inv = float4(rcp(det));
    // The rows of the inverse are the cofactor vectors over the determinant.
    return transpose(float3x3{r0 * inv, r1 * inv, r2 * inv});
}

// --- poses ---

// rs = rotation matrix of q with column i times s_i; t = t.
inline void convert(const trsX& x, affineX& out)
{
    const float3x3 r = quatToMatrix(x.q);
    out.rs = float3x3{r.c0 * float4(x.s[0]), r.c1 * float4(x.s[1]), r.c2 * float4(x.s[2])};
    out.t = x.t;
}
inline affineX convert(const trsX& x)
{
    affineX a;
    convert(x, a);
    return a;
}

// a applied after b.
inline affineX mul(const affineX& a, const affineX& b)
{
    return affineX{mul(a.rs, b.rs), mul(a.rs, b.t) + a.t};
}

// Column-major 4x4: rs columns with 0 below, then (t, 1).
inline void affineXToMatrix4x4(const affineX& a, float out[16])
{
    store3(out + 0, a.rs.c0); out[3] = 0.0F;
    store3(out + 4, a.rs.c1); out[7] = 0.0F;
    store3(out + 8, a.rs.c2); out[11] = 0.0F;
    store3(out + 12, a.t); out[15] = 1.0F;
}

// --- the rigid-transform algebra of the animation code ---

inline trsX trsIdentity()
{
    trsX x;
    x.t = float4(0.0F, 0.0F, 0.0F, 0.0F);
    x.q = float4(0.0F, 0.0F, 0.0F, 1.0F);
    x.s = float4(1.0F, 1.0F, 1.0F, 1.0F);
    return x;
}
inline affineX affineIdentity() { return affineX{identity3x3(), float4(0.0F)}; }

// 1/s lane by lane, a lane of magnitude below 1e-9 taken as 1 (so a
// collapsed parent scale leaves its child unscaled rather than infinite).
inline _float3 SafeScaleReciprocal(_float3 s)
{
    const _float4 a = abs4(s);
    const _float3 safe = select(bool4{{a[0] < 1e-9F, a[1] < 1e-9F, a[2] < 1e-9F, true}}, float4(1.0F), s);
    return rcp(safe);
}

// a * p: the point p of a's frame in a's parent frame.
inline _float3 TransformPoint(const trsX& a, _float3 p) { return a.t + quatMulVec(a.q, a.s * p); }

// a * b: b expressed in a's parent frame. Neither the rotation is
// normalised nor does a non-uniform scale shear: scales multiply per lane.
inline trsX Compose(const trsX& a, const trsX& b)
{
    trsX r;
    r.t = TransformPoint(a, b.t);
    r.q = quatMul(a.q, b.q);
    r.s = a.s * b.s;
    return r;
}

// a^-1 * b: b expressed in a's frame; undoes Compose while no scale lane of
// a is below 1e-9 in magnitude.
inline trsX RelativeTo(const trsX& a, const trsX& b)
{
    const _float3 r = SafeScaleReciprocal(a.s);
    const _float4 conj = quatConj(a.q);
    trsX x;
    x.t = quatMulVec(conj, b.t - a.t) * r;
    x.q = quatMul(conj, b.q);
    x.s = b.s * r;
    return x;
}

inline affineX AffineCompose(const affineX& a, const affineX& b) { return mul(a, b); }

// a^-1 * b; a singular a (|det| < 1e-30) counts as the identity matrix, so
// the result is b's matrix and the translation difference.
inline affineX AffineRelativeTo(const affineX& a, const affineX& b)
{
    const float3x3 m = inverse(a.rs);
    return affineX{mul(m, b.rs), mul(m, b.t - a.t)};
}

// The short polynomials lane by lane (see Float4Math.h for their error).
inline _float4 ApproxAtan2(_float4 y, _float4 x)
{
    return float4(atan2_approx(y[0], x[0]), atan2_approx(y[1], x[1]), atan2_approx(y[2], x[2]), atan2_approx(y[3], x[3]));
}
inline _float4 ApproxAsin(_float4 x) { return float4(asin_approx(x[0]), asin_approx(x[1]), asin_approx(x[2]), asin_approx(x[3])); }
inline _float4 ApproxAcos(_float4 x) { return float4(1.5707964F) - ApproxAsin(x); }
inline _float4 ApproxSin(_float4 x)
{
    _float4 s, c;
    sincos(x, s, c);
    return s;
}
inline _float4 ApproxCos(_float4 x)
{
    _float4 s, c;
    sincos(x, s, c);
    return c;
}
inline _float4 clamp4(_float4 v, _float4 lo, _float4 hi)
{
    return float4(v[0] < lo[0] ? lo[0] : (v[0] > hi[0] ? hi[0] : v[0]), v[1] < lo[1] ? lo[1] : (v[1] > hi[1] ? hi[1] : v[1]),
                  v[2] < lo[2] ? lo[2] : (v[2] > hi[2] ? hi[2] : v[2]), v[3] < lo[3] ? lo[3] : (v[3] > hi[3] ? hi[3] : v[3]));
}
// The angle opposite side a of the triangle with sides a, b, c (law of cosines).
inline _float4 TriangleAngle(_float4 a, _float4 b, _float4 c)
{
    const _float4 cosine = div(b * b + c * c - a * a, float4(2.0F) * b * c);
    return ApproxAcos(clamp4(cosine, float4(-1.0F), float4(1.0F)));
}
// One lane of it, for one triangle: the same bits as any lane of the above.
inline float TriangleAngle(float a, float b, float c)
{
    float cosine = (b * b + c * c - a * a) * rcp(2.0F * b * c);
    cosine = cosine < -1.0F ? -1.0F : (cosine > 1.0F ? 1.0F : cosine);
    return 1.5707964F - asin_approx(cosine);
}

// --- Euler angles (radians, orders as math::RotationOrder) ---

// The rotation of Euler angles: the three axis rotations multiplied in the
// order's sequence, first-applied rightmost; (0, 0, 0, 1) for an order
// outside 0..5.
_float4 eulerToQuat(_float3 euler, int order);
// The angles of an order: middle angle in [-pi/2, pi/2], outer ones in
// [-pi, pi]; past the gimbal threshold the last-applied angle is 0. An
// order outside 0..5 gives (0, 0, 0).
_float3 quatToEuler(_float4 q, int order);
}
