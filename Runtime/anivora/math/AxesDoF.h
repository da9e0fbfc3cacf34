#pragma once
// A rotation as three degrees of freedom of an axes frame, and back. The
// rotation seen in the frame is r = normalise(conj(preQ) * q * postQ), the
// identity in the reference orientation; its x axis is the bone's main axis
// (twist). Each angle is scaled by its lane's limit so that the range of
// motion maps onto -1 .. 1 (an inverted limit, as in the default axes,
// passes radians through).
//
// The Euler type uses the core's polynomial approximations; the tangent
// types turn their half-angle tangents into angles with the library's
// atanf, as stored poses were made with it. Divisions are the refined
// reciprocal estimates of the four-lane layer.
#include <cmath>
#include <cstdint>
#include <cstring>
#include "Runtime/anivora/math/Axes.h"

namespace math
{
namespace detail
{
    inline float Sign(float v) { return std::signbit(v) ? -1.0F : 1.0F; }
    inline float Divide(float a, float b) { return a * rcp(b); }

    // Whole-vector helpers for the branch-free lanes below.
    typedef int32_t Int4 __attribute__((vector_size(16)));
    typedef uint32_t Bits4 __attribute__((vector_size(16)));
    typedef decltype(_float4() < _float4()) Lanes4;
    inline Bits4 Bits(_float4 v) { Bits4 b; std::memcpy(&b, &v, sizeof(b)); return b; }
    inline _float4 Float(Bits4 b) { _float4 v; std::memcpy(&v, &b, sizeof(v)); return v; }
    inline _float4 Abs4(_float4 v) { return Float(Bits(v) & Bits4{0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFFu}); }
    inline _float4 CopySign4(_float4 magnitude, _float4 sign)
    {
        const Bits4 high = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
        return Float((Bits(magnitude) & ~high) | (Bits(sign) & high));
    }
    // Lanes of mask that are set take a, the others b.
    inline _float4 Pick4(Lanes4 mask, _float4 a, _float4 b)
    {
        Bits4 m;
        std::memcpy(&m, &mask, sizeof(m));
        return Float((Bits(a) & m) | (Bits(b) & ~m));
    }
}

// Per lane: a negative angle over the lower bound's magnitude, a positive
// one over the upper bound; a bound of the wrong sign passes the angle
// through, a zero bound pins that side to 0.
inline float LimitNormalizeLane(float mn, float mx, float v)
{
    if (v < 0.0F)
        return mn < 0.0F ? -detail::Divide(v, mn) : (mn > 0.0F ? v : 0.0F);
    return mx > 0.0F ? detail::Divide(v, mx) : (mx < 0.0F ? v : 0.0F);
}

// LimitDenormalize on all lanes at once, without branches.
inline _float3 LimitDenormalizeLanes(_float4 mn, _float4 mx, _float3 d)
{
    using namespace detail;
    const Lanes4 negative = d < float4(0.0F);
    // The bound on the angle's side, the lower one negated: positive where
    // it lies on that side (the angle scaled by it; -d * min is d * -min
    // exactly), negative where it lies on the other (the angle itself), 0
    // where it is 0.
    const _float4 bound = Pick4(negative, -mn, mx);
    return Pick4(bound > float4(0.0F), d * bound, Pick4(bound < float4(0.0F), d, float4(0.0F)));
}
inline _float3 LimitDenormalize4(const Limit& limit, _float3 d) { return LimitDenormalizeLanes(limit.m_Min, limit.m_Max, d); }

inline _float3 LimitNormalize(const Limit& limit, _float3 a)
{
    float out[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    for (int k = 0; k < 3; k++)
        out[k] = LimitNormalizeLane(limit.m_Min[k], limit.m_Max[k], a[k]);
    return load4(out);
}

inline _float3 LimitDenormalize(const Limit& limit, _float3 d)
{
    _float3 out = LimitDenormalize4(limit, d);
    out[3] = 0.0F;
    return out;
}

// (x, y, z) / w; for |w| < 1e-6 (nearly half a turn) (x, y, z) * 1e6, so
// the result stays finite.
inline _float3 HalfAngleTangent(_float4 r)
{
    const float w = r[3];
    const float scale = std::fabs(w) < 1e-6F ? 1e6F : rcp(w);
    return float3(r[0] * scale, r[1] * scale, r[2] * scale);
}

inline _float3 QuatToDoF(const Axes& axes, _float4 q)
{
    const _float4 r = quatNormalizeNearUnit(quatMul(quatMul(quatConj(axes.m_PreQ), q), axes.m_PostQ));
    const float x = r[0], y = r[1], z = r[2], w = r[3];
    _float3 a;
    if (axes.m_Type == kAxesEulerZYX)
    {
        const float s = 2.0F * (y * w - x * z);
        if (s * s < 0.999995947F)
        {
            a = float3(atan2_approx(2.0F * (y * z + x * w), w * w - x * x - y * y + z * z), asin_approx(s),
                       atan2_approx(2.0F * (x * y + z * w), w * w + x * x - y * y - z * z));
        }
        else
        {
            // Within about 0.12 degrees of +-90 about y the outer axes
            // coincide: x takes the whole rotation about them.
            const float A = 2.0F * x * z, B = 2.0F * y * w, C = 2.0F * x * y, E = 2.0F * z * w;
            const float clamped = s > 1.0F ? 1.0F : (s < -1.0F ? -1.0F : s);
            a = float3(atan2_approx(2.0F * (A * E + B * C), B * B - A * A + E * E - C * C), asin_approx(clamped), 0.0F);
        }
    }
    else
    {
        const _float3 t = HalfAngleTangent(r);
        _float3 v = t;
        const float tx = t[0], ty = t[1], tz = t[2];
        const float inverse = rcp(1.0F + tx * tx);
        if (axes.m_Type == kAxesTwistFirst)
            v = float3(tx, (ty - tx * tz) * inverse, (tz + tx * ty) * inverse);
        else if (axes.m_Type == kAxesSwingFirst)
            v = float3(tx, (ty + tx * tz) * inverse, (tz - tx * ty) * inverse);
        a = float3(2.0F * std::atan(detail::Sign(axes.m_Sgn[0]) * v[0]), 2.0F * std::atan(detail::Sign(axes.m_Sgn[1]) * v[1]),
                   2.0F * std::atan(detail::Sign(axes.m_Sgn[2]) * v[2]));
    }
    return LimitNormalize(axes.m_Limit, a);
}

// Per lane: the limit undone, the angle wrapped into -pi .. pi by whole
// turns, the half angle held just inside +-pi/2, its tangent through the
// sine and cosine polynomial, negated where the lane's sign is.
// The lanes of it as the sine and cosine of the held half angle (the sine
// negated where the lane's sign is), so that callers may multiply through
// by the cosines instead of dividing; the cosine is never negative. All
// lanes at once and without data-dependent branches (the signs of muscle
// values change from call to call), with the bits of the plain per-lane
// steps, NaN kept.
inline void HalfAngleSinCos(_float4 a, _float4 sign, _float4& sine, _float4& cosine)
{
    using namespace detail;
    const _float4 u = Abs4(a) + float4(3.14159274F);
    // u is positive: truncation is the integer conversion below 2^23, and
    // every float from there up is whole already. 0.15915494 is exactly what
    // the refined reciprocal of 2 pi gives, without working it out per call.
    const _float4 turns = u * float4(0.15915494F);
    const Lanes4 underOne = turns < float4(1.0F);
    _float4 unwrapped;
    if (__builtin_expect(underOne[0] & underOne[1] & underOne[2] & underOne[3], 1))
    {
        // Less than a turn on every lane (every angle within a half turn,
        // the usual case): no whole turn to take off, u - 2 pi * 0 is u.
        unwrapped = u;
    }
    else
    {
        const Lanes4 small = turns < float4(8388608.0F);
        const Int4 whole = __builtin_convertvector(Pick4(small, turns, float4(0.0F)), Int4);
        unwrapped = u - float4(6.28318548F) * Pick4(small, __builtin_convertvector(whole, _float4), turns);
    }
    // Multiplying by the sign of a is flipping the sign bit (NaN stays NaN).
    const Bits4 signBit = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
    const _float4 wrapped = Float(Bits(unwrapped - float4(3.14159274F)) ^ (Bits(a) & signBit));
    _float4 h = wrapped * float4(0.5F);
    // Held as the selects would (NaN kept), in the form of a minimum and
    // maximum instruction.
    const _float4 high = float4(1.57079542F), low = float4(-1.57079542F);
    h = high < h ? high : h;
    h = low > h ? low : h;
    // The sine and cosine polynomial in turns. The held half angle is
    // within a quarter turn, so the nearest integer to the turns is 0 and
    // to the turns less a quarter 0 as well (above -1/2): the rounding steps
    // (adding and subtracting 2^23) give 0 and drop out with the same bits,
    // |x - 0| of the non-positive sine operand being its negation.
    const _float4 forCosine = h * float4(0.15915494F);
    const _float4 pc = float4(0.25F) - Abs4(forCosine);
    const _float4 ps = float4(0.25F) + (forCosine - float4(0.25F));
    const _float4 pc2 = pc * pc, ps2 = ps * ps;
    cosine = pc * (float4(6.2831855F) - float4(41.283184F) * pc2 + float4(76.03546F) * (pc2 * pc2));
    sine = Float(Bits(ps * (float4(6.2831855F) - float4(41.283184F) * ps2 + float4(76.03546F) * (ps2 * ps2))) ^ (Bits(sign) & signBit));
}

// Each lane's sine over its cosine, negated where the lane's sign is; the
// fourth lane 0. The four-lane reciprocal gives every lane the one-lane
// form's bits, so this is the lane-by-lane quotient at once.
inline _float3 DoFToHalfAngleTangent(const Axes& axes, _float3 dof)
{
    using namespace detail;
    _float4 sine, cosine;
    HalfAngleSinCos(LimitDenormalize(axes.m_Limit, dof), float4(1.0F), sine, cosine);
    const _float4 t = CopySign4(float4(1.0F), axes.m_Sgn) * (sine * rcp(cosine));
    const Lanes4 xyz = {-1, -1, -1, 0};
    return Pick4(xyz, t, float4(0.0F));
}

// The largest tangent a lane can give: that of the held half angle.
inline float HalfAngleTangentLimit()
{
    float sine, cosine;
    sincos(1.57079542F, sine, cosine);
    return detail::Divide(sine, cosine);
}

// The tangent route written out: each lane's half-angle tangent, the
// frame rotation normalised, then the axes' rotations put round it and
// normalised again. DoFToQuat takes it where its own product has no usable
// length (every lane's half angle at its hold, just inside a half turn).
inline _float4 DoFToQuatByTangents(const Axes& axes, _float3 dof)
{
    _float4 r;
    if (axes.m_Type == kAxesEulerZYX)
    {
        // Radians as they are: neither the limits nor the signs apply here.
        float s[3], c[3];
        for (int k = 0; k < 3; k++)
            sincos(dof[k] * 0.5F, s[k], c[k]);
        r = float4(s[0] * c[1] * c[2] - c[0] * s[1] * s[2], c[0] * s[1] * c[2] + s[0] * c[1] * s[2], c[0] * c[1] * s[2] - s[0] * s[1] * c[2],
                   c[0] * c[1] * c[2] + s[0] * s[1] * s[2]);
    }
    else
    {
        const _float3 t = DoFToHalfAngleTangent(axes, dof);
        if (axes.m_Type == kAxesTwistFirst)
            r = quatMul(float4(0.0F, t[1], t[2], 1.0F), float4(t[0], 0.0F, 0.0F, 1.0F));
        else if (axes.m_Type == kAxesSwingFirst)
            r = quatMul(float4(t[0], 0.0F, 0.0F, 1.0F), float4(0.0F, t[1], t[2], 1.0F));
        else
            r = float4(t[0], t[1], t[2], 1.0F);
        r = quatNormalizeSafe(r);
    }
    return quatNormalizeSafe(quatMul(quatMul(axes.m_PreQ, r), quatConj(axes.m_PostQ)));
}

inline _float4 DoFToQuat(const Axes& axes, _float3 dof)
{
    if (axes.m_Type == kAxesEulerZYX)
        return DoFToQuatByTangents(axes, dof);
    // Each tangent quaternion (t, 1) multiplied through by its lanes'
    // cosines, which are never negative: the direction is the tangent
    // form's, with no division. The axes' rotations are unit, so one
    // normalisation of the whole product does for the two.
    _float4 sine, cosine;
    HalfAngleSinCos(LimitDenormalize4(axes.m_Limit, dof), axes.m_Sgn, sine, cosine);
    const float sx = sine[0], sy = sine[1], sz = sine[2], cx = cosine[0], cy = cosine[1], cz = cosine[2];
    _float4 r;
    if (axes.m_Type == kAxesTwistFirst)
        r = quatMul(float4(0.0F, sy * cz, sz * cy, cy * cz), float4(sx, 0.0F, 0.0F, cx));
    else if (axes.m_Type == kAxesSwingFirst)
        r = quatMul(float4(sx, 0.0F, 0.0F, cx), float4(0.0F, sy * cz, sz * cy, cy * cz));
    else
    {
        const float cyz = cy * cz;
        r = float4(sx * cyz, sy * cx * cz, sz * cx * cy, cx * cyz);
    }
    // The product's length is r's (to rounding): its reciprocal root is
    // worked out from r, beside the two products rather than after them.
    const float lengthSquared = dot4(r, r);
    if (__builtin_expect(!(lengthSquared > 1e-30F), 0))
        return DoFToQuatByTangents(axes, dof);
    return quatMul(quatMul(axes.m_PreQ, r), quatConj(axes.m_PostQ)) * float4(rsqrt(lengthSquared));
}

namespace detail
{
    // Rows to columns: lane k of the j-th result is lane j of the k-th input.
    inline void Transpose4(_float4& a, _float4& b, _float4& c, _float4& d)
    {
        const _float4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
        const _float4 t2 = __builtin_shufflevector(a, b, 2, 6, 3, 7), t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
        a = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
        b = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
        c = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
        d = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
    }

    // Four quaternions a lane each, component by component (x, y, z, w).
    struct Quat4
    {
        _float4 x, y, z, w;
    };
    inline Quat4 Columns(_float4 a, _float4 b, _float4 c, _float4 d)
    {
        Transpose4(a, b, c, d);
        return Quat4{a, b, c, d};
    }

    // quatMul on every lane: each component the same products summed in
    // the same order (the scalar part's subtractions as additions of negated
    // products), so the same bits.
    inline Quat4 QuatMul4(const Quat4& a, const Quat4& b)
    {
        const _float4 minus = float4(-1.0F);
        return Quat4{((a.x * b.w + a.w * b.x) + a.y * b.z) - a.z * b.y, ((a.y * b.w + a.w * b.y) + a.z * b.x) - a.x * b.z,
                     ((a.z * b.w + a.w * b.z) + a.x * b.y) - a.y * b.x,
                     ((a.w * b.w + (a.x * b.x) * minus) + (a.y * b.y) * minus) - a.z * b.z};
    }
}

namespace detail
{
    inline _float4 LengthSquared4(const Quat4& q) { return ((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w; }

    // quatNormalizeSafe lane by lane: scaled by the reciprocal root, or the
    // identity without length (1 in the root's unused lanes keeps the
    // others on its quick route).
    inline Quat4 NormalizeSafe4(const Quat4& q)
    {
        const _float4 lengthSquared = LengthSquared4(q);
        const Lanes4 usable = lengthSquared > float4(1e-30F);
        const _float4 scale = rsqrt(Pick4(usable, lengthSquared, float4(1.0F)));
        const _float4 zero = float4(0.0F), one = float4(1.0F);
        return Quat4{Pick4(usable, q.x * scale, zero), Pick4(usable, q.y * scale, zero), Pick4(usable, q.z * scale, zero),
                     Pick4(usable, q.w * scale, one)};
    }

    // quatNormalizeNearUnit lane by lane: kept within 2^-20 of unit length,
    // else as quatNormalizeSafe.
    inline Quat4 NormalizeNearUnit4(const Quat4& q)
    {
        const _float4 lengthSquared = LengthSquared4(q);
        const Lanes4 nearUnit = (lengthSquared > float4(1.0F - kQuatNearUnit)) & (lengthSquared < float4(1.0F + kQuatNearUnit));
        if (__builtin_expect(nearUnit[0] & nearUnit[1] & nearUnit[2] & nearUnit[3], 1))
            return q;
        const Quat4 normalised = NormalizeSafe4(q);
        return Quat4{Pick4(nearUnit, q.x, normalised.x), Pick4(nearUnit, q.y, normalised.y), Pick4(nearUnit, q.z, normalised.z),
                     Pick4(nearUnit, q.w, normalised.w)};
    }

    // Lane-wise forms of cross3 and quatMulVec: the same products, sums and
    // differences per component (the zero lanes of the fixed vector kept).
    struct Vec4
    {
        _float4 x, y, z;
    };
    inline Vec4 Cross4(const Vec4& a, const Vec4& b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
    inline _float4 Dot3x4(const Vec4& a, const Vec4& b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
    // q rotating the x axis (1, 0, 0).
    inline Vec4 XAxis4(const Quat4& q)
    {
        const _float4 zero = float4(0.0F), one = float4(1.0F), two = float4(2.0F);
        const Vec4 v{one, zero, zero};
        const Vec4 qv{q.x, q.y, q.z};
        const Vec4 c = Cross4(qv, v);
        const Vec4 t{c.x * two, c.y * two, c.z * two};
        const Vec4 u = Cross4(qv, t);
        return Vec4{(v.x + t.x * q.w) + u.x, (v.y + t.y * q.w) + u.y, (v.z + t.z * q.w) + u.z};
    }
}

// QuatToDoF of four items at once (axes[k] with q[k] into out[k]), with
// its bits on each: one item a lane, the four chains of products and
// reciprocals side by side, the angles through the library's atanf as
// there. Items of the Euler type take QuatToDoF's own route.
inline void QuatToDoF4(const Axes* const axes[4], const _float4 q[4], _float3 out[4])
{
    using namespace detail;
    const Quat4 rotation = Columns(q[0], q[1], q[2], q[3]);
    Quat4 pre = Columns(axes[0]->m_PreQ, axes[1]->m_PreQ, axes[2]->m_PreQ, axes[3]->m_PreQ);
    const Quat4 post = Columns(axes[0]->m_PostQ, axes[1]->m_PostQ, axes[2]->m_PostQ, axes[3]->m_PostQ);
    const _float4 minus = float4(-1.0F);
    pre = Quat4{pre.x * minus, pre.y * minus, pre.z * minus, pre.w};
    Quat4 r = QuatMul4(QuatMul4(pre, rotation), post);

    r = NormalizeNearUnit4(r);

    // HalfAngleTangent: near a half turn 1e6 stands for 1 / w (1 in the
    // reciprocal's lane keeps the others on its quick route).
    const Lanes4 halfTurn = Abs4(r.w) < float4(1e-6F);
    const _float4 inverseW = Pick4(halfTurn, float4(1e6F), rcp(Pick4(halfTurn, float4(1.0F), r.w)));
    const _float4 tx = r.x * inverseW, ty = r.y * inverseW, tz = r.z * inverseW;
    const _float4 inverse = rcp(float4(1.0F) + tx * tx);
    const Int4 type = {axes[0]->m_Type, axes[1]->m_Type, axes[2]->m_Type, axes[3]->m_Type};
    Lanes4 twistFirst, swingFirst;
    {
        const Int4 t = type == Int4{kAxesTwistFirst, kAxesTwistFirst, kAxesTwistFirst, kAxesTwistFirst};
        const Int4 w = type == Int4{kAxesSwingFirst, kAxesSwingFirst, kAxesSwingFirst, kAxesSwingFirst};
        std::memcpy(&twistFirst, &t, sizeof(t));
        std::memcpy(&swingFirst, &w, sizeof(w));
    }
    const _float4 vy = Pick4(twistFirst, (ty - tx * tz) * inverse, Pick4(swingFirst, (ty + tx * tz) * inverse, ty));
    const _float4 vz = Pick4(twistFirst, (tz + tx * ty) * inverse, Pick4(swingFirst, (tz - tx * ty) * inverse, tz));

    // The angles, the sign of each lane's mirroring applied first.
    const Quat4 sg = Columns(axes[0]->m_Sgn, axes[1]->m_Sgn, axes[2]->m_Sgn, axes[3]->m_Sgn);
    const _float4 one = float4(1.0F);
    const _float4 vx = tx;
    const _float4 sx = CopySign4(one, sg.x) * vx, sy = CopySign4(one, sg.y) * vy, sz = CopySign4(one, sg.z) * vz;
    _float4 angle[3];
    for (int j = 0; j < 3; j++)
    {
        const _float4 v = j == 0 ? sx : (j == 1 ? sy : sz);
        angle[j] = float4(2.0F * std::atan(v[0]), 2.0F * std::atan(v[1]), 2.0F * std::atan(v[2]), 2.0F * std::atan(v[3]));
    }

    // LimitNormalizeLane on each lane: the bound on the angle's side
    // divides it where it lies on that side, passes it where it lies on the
    // other, pins it to 0 where it is 0.
    const Quat4 mn = Columns(axes[0]->m_Limit.m_Min, axes[1]->m_Limit.m_Min, axes[2]->m_Limit.m_Min, axes[3]->m_Limit.m_Min);
    const Quat4 mx = Columns(axes[0]->m_Limit.m_Max, axes[1]->m_Limit.m_Max, axes[2]->m_Limit.m_Max, axes[3]->m_Limit.m_Max);
    _float4 normalised[4];
    for (int j = 0; j < 3; j++)
    {
        const _float4 v = angle[j];
        const _float4 lower = j == 0 ? mn.x : (j == 1 ? mn.y : mn.z), upper = j == 0 ? mx.x : (j == 1 ? mx.y : mx.z);
        const Lanes4 negative = v < float4(0.0F);
        const _float4 bound = Pick4(negative, lower, upper);
        // The bound on the angle's side, the lower one negated: positive
        // where it divides, negative where it passes, else (0, NaN) 0.
        const _float4 side = Pick4(negative, -lower, upper);
        const Lanes4 divides = side > float4(0.0F);
        const _float4 quotient = v * rcp(Pick4(divides, bound, one));
        const _float4 passed = Pick4(side < float4(0.0F), v, float4(0.0F));
        normalised[j] = Pick4(divides, Pick4(negative, -quotient, quotient), passed);
    }
    normalised[3] = float4(0.0F);
    Transpose4(normalised[0], normalised[1], normalised[2], normalised[3]);
    for (int k = 0; k < 4; k++)
        out[k] = __builtin_expect(axes[k]->m_Type == kAxesEulerZYX, 0) ? QuatToDoF(*axes[k], q[k]) : normalised[k];
}

// DoFToQuat of four items at once (axes[k] with dof[k] into out[k]), with
// its bits on each. One item a lane: the four chains of half-angle sines,
// products and reciprocal roots run side by side instead of one after
// another, and each step is done once for the four. Items of the Euler type
// and products without usable length take DoFToQuat's own route.
inline void DoFToQuat4(const Axes* const axes[4], const _float3 dof[4], _float4 out[4])
{
    using namespace detail;
    const Quat4 d = Columns(dof[0], dof[1], dof[2], dof[3]);
    const Quat4 mn = Columns(axes[0]->m_Limit.m_Min, axes[1]->m_Limit.m_Min, axes[2]->m_Limit.m_Min, axes[3]->m_Limit.m_Min);
    const Quat4 mx = Columns(axes[0]->m_Limit.m_Max, axes[1]->m_Limit.m_Max, axes[2]->m_Limit.m_Max, axes[3]->m_Limit.m_Max);
    const Quat4 sg = Columns(axes[0]->m_Sgn, axes[1]->m_Sgn, axes[2]->m_Sgn, axes[3]->m_Sgn);
    _float4 sx, cx, sy, cy, sz, cz;
    HalfAngleSinCos(LimitDenormalizeLanes(mn.x, mx.x, d.x), sg.x, sx, cx);
    HalfAngleSinCos(LimitDenormalizeLanes(mn.y, mx.y, d.y), sg.y, sy, cy);
    HalfAngleSinCos(LimitDenormalizeLanes(mn.z, mx.z, d.z), sg.z, sz, cz);

    const Int4 type = {axes[0]->m_Type, axes[1]->m_Type, axes[2]->m_Type, axes[3]->m_Type};
    const Int4 twistFirst = type == Int4{kAxesTwistFirst, kAxesTwistFirst, kAxesTwistFirst, kAxesTwistFirst};
    const Int4 swingFirst = type == Int4{kAxesSwingFirst, kAxesSwingFirst, kAxesSwingFirst, kAxesSwingFirst};
    const bool anyTwist = twistFirst[0] | twistFirst[1] | twistFirst[2] | twistFirst[3];
    const bool anySwing = swingFirst[0] | swingFirst[1] | swingFirst[2] | swingFirst[3];
    const bool anyPlain = !((twistFirst[0] | swingFirst[0]) & (twistFirst[1] | swingFirst[1]) & (twistFirst[2] | swingFirst[2]) &
                            (twistFirst[3] | swingFirst[3]));
    const _float4 zero = float4(0.0F);
    // The twist (sx, 0, 0, cx) and the swing (0, sy cz, sz cy, cy cz).
    const Quat4 twist{sx, zero, zero, cx};
    const Quat4 swing{zero, sy * cz, sz * cy, cy * cz};
    Quat4 r{zero, zero, zero, zero};
    const auto take = [&r](Int4 lanes, const Quat4& q) {
        Lanes4 m;
        std::memcpy(&m, &lanes, sizeof(m));
        r = Quat4{Pick4(m, q.x, r.x), Pick4(m, q.y, r.y), Pick4(m, q.z, r.z), Pick4(m, q.w, r.w)};
    };
    if (anyPlain)
    {
        const _float4 cyz = cy * cz;
        r = Quat4{sx * cyz, sy * cx * cz, sz * cx * cy, cx * cyz};
    }
    if (anyTwist)
        take(twistFirst, QuatMul4(swing, twist));
    if (anySwing)
        take(swingFirst, QuatMul4(twist, swing));
    const _float4 lengthSquared = ((r.x * r.x + r.y * r.y) + r.z * r.z) + r.w * r.w;

    const Quat4 pre = Columns(axes[0]->m_PreQ, axes[1]->m_PreQ, axes[2]->m_PreQ, axes[3]->m_PreQ);
    Quat4 post = Columns(axes[0]->m_PostQ, axes[1]->m_PostQ, axes[2]->m_PostQ, axes[3]->m_PostQ);
    const _float4 minus = float4(-1.0F);
    post = Quat4{post.x * minus, post.y * minus, post.z * minus, post.w};
    const Lanes4 usable = lengthSquared > float4(1e-30F);
    // Lanes without usable length are redone below; 1 keeps their estimate
    // from taking the slow route for the others.
    const _float4 scale = rsqrt(Pick4(usable, lengthSquared, float4(1.0F)));
    Quat4 q = QuatMul4(QuatMul4(pre, r), post);
    q = Quat4{q.x * scale, q.y * scale, q.z * scale, q.w * scale};
    Transpose4(q.x, q.y, q.z, q.w);
    out[0] = q.x;
    out[1] = q.y;
    out[2] = q.z;
    out[3] = q.w;
    for (int k = 0; k < 4; k++)
        if (__builtin_expect(axes[k]->m_Type == kAxesEulerZYX || !usable[k], 0))
            out[k] = DoFToQuat(*axes[k], dof[k]);
}

// Muscles (x = twist, y, z) to the rotation twist-then-ZY-swing in the
// muscle frame: normalise(t.x, t.y + t.x t.z, t.z - t.x t.y, 1) of the
// half-angle tangents t, whatever the record's type. Multiplied through by
// the three cosines (never negative, so the direction is kept) it needs no
// division and one normalisation.
inline _float4 ZYRollQuat(const Axes& axes, float mx, float my, float mz)
{
    _float4 sine, cosine;
    HalfAngleSinCos(LimitDenormalize4(axes.m_Limit, float3(mx, my, mz)), axes.m_Sgn, sine, cosine);
    const float sx = sine[0], sy = sine[1], sz = sine[2], cx = cosine[0], cy = cosine[1], cz = cosine[2];
    const float cxy = cx * cy, sxy = sx * cy;
    const _float4 q = float4(sxy * cz, cx * sy * cz + sxy * sz, cxy * sz - sx * sy * cz, cxy * cz);
    // Its squared length is the product of the three lanes' sin^2 + cos^2,
    // each within 1e-3 of 1 for the polynomial: the reciprocal root's form
    // for lengths near 1 (the same bits) unless that fails (NaN muscles).
    const float lengthSquared = dot4(q, q);
    if (__builtin_expect(lengthSquared >= kRSqrtNearOneLow && lengthSquared < kRSqrtNearOneHigh, 1))
        return q * float4(rsqrtNearOne(lengthSquared));
    return quatNormalizeSafe(q);
}

// The rotation q (a child of parent) with its twist about the bone
// dropped: parent * preQ * swing, the swing being what the ZY lanes of
// QuatToDoF give back through DoFToQuat with the twist lane at 0.
//
// For the tangent types the way there and back cancels: 2 atan(t) projected
// onto the limits and undone again is the angle itself (or 0 where that
// side's limit is 0), and the tangent of its half is t again, so the swing's
// tangents are taken straight from the frame's rotation, held to the largest
// tangent a lane can give; no scale of an intermediate product matters, the
// conjugated postQ cancels against the last one, and the whole takes one
// reciprocal and one normalisation. The Euler type, a frame rotation within
// 1e-6 of a half turn (where w is held), and degenerate inputs take the
// general route.
inline _float4 ZYPostQ(const Axes& axes, _float4 parent, _float4 rotation)
{
    const _float4 local = quatMul(quatConj(parent), rotation);
    const _float4 r = quatMul(quatMul(quatConj(axes.m_PreQ), local), axes.m_PostQ);
    const float x = r[0], y = r[1], z = r[2], w = r[3];
    const float lengthSquared = dot4(r, r);
    if (axes.m_Type == kAxesEulerZYX || !(dot4(local, local) > 1e-30F) || !(lengthSquared > 1e-30F) || !(w * w >= 1e-12F * lengthSquared))
    {
        _float3 dof = QuatToDoF(axes, quatNormalizeSafe(local));
        dof = float3(0.0F, dof[1], dof[2]);
        const _float4 bone = DoFToQuat(axes, dof);
        return quatNormalizeSafe(quatMul(quatMul(parent, bone), axes.m_PostQ));
    }
    // The tangent vector's y and z over the common factor w^2 + x^2 (w^2 for
    // the plain tangent type): twist first subtracts x z and adds x y, swing
    // first the opposite.
    const float mix = axes.m_Type == kAxesTwistFirst ? -1.0F : (axes.m_Type == kAxesSwingFirst ? 1.0F : 0.0F);
    const float inverse = rcp(w * w + (mix != 0.0F ? x * x : 0.0F));
    const float tangent[2] = {(y * w + mix * x * z) * inverse, (z * w - mix * x * y) * inverse};
    const float largest = HalfAngleTangentLimit();
    float swing[2];
    for (int k = 0; k < 2; k++)
    {
        const float t = tangent[k];
        const float seen = std::signbit(axes.m_Sgn[k + 1]) ? -t : t;
        const float bound = seen < 0.0F ? axes.m_Limit.m_Min[k + 1] : axes.m_Limit.m_Max[k + 1];
        swing[k] = bound == 0.0F ? 0.0F : (t > largest ? largest : (t < -largest ? -largest : t));
    }
    return quatNormalizeSafe(quatMul(quatMul(parent, axes.m_PreQ), float4(0.0F, swing[0], swing[1], 1.0F)));
}
}
