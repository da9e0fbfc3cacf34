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
struct float3x3
{
    _float3 c0, c1, c2;
};

struct trsX
{
    _float3 t;
    _float4 q;
    _float3 s;
};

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
inline _float4 quatMul(_float4 a, _float4 b)
{
    return float4(
        a[0] * b[3] + a[3] * b[0] + a[1] * b[2] - a[2] * b[1],
        a[1] * b[3] + a[3] * b[1] + a[2] * b[0] - a[0] * b[2],
        a[2] * b[3] + a[3] * b[2] + a[0] * b[1] - a[1] * b[0],
        a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]);
}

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
inline _float4 quatNormalizeSafe(_float4 q)
{
    const float lengthSquared = dot4(q, q);
    if (!(lengthSquared > 1e-30F))
        return float4(0.0F, 0.0F, 0.0F, 1.0F);
    return q * float4(rsqrt(lengthSquared));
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
