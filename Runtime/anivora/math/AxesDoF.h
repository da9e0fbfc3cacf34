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
#include "Runtime/anivora/math/Axes.h"

namespace math
{
namespace detail
{
    inline float Sign(float v) { return std::signbit(v) ? -1.0F : 1.0F; }
    inline float Divide(float a, float b) { return a * rcp(b); }
}

// Per lane: a negative angle over the lower bound's magnitude, a positive
// one over the upper bound; a bound of the wrong sign passes the angle
// through, a zero bound pins that side to 0.
inline _float3 LimitNormalize(const Limit& limit, _float3 a)
{
    float out[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    for (int k = 0; k < 3; k++)
    {
        const float mn = limit.m_Min[k], mx = limit.m_Max[k], v = a[k];
        if (v < 0.0F)
            out[k] = mn < 0.0F ? -detail::Divide(v, mn) : (mn > 0.0F ? v : 0.0F);
        else
            out[k] = mx > 0.0F ? detail::Divide(v, mx) : (mx < 0.0F ? v : 0.0F);
    }
    return load4(out);
}

inline _float3 LimitDenormalize(const Limit& limit, _float3 d)
{
    float out[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    for (int k = 0; k < 3; k++)
    {
        const float mn = limit.m_Min[k], mx = limit.m_Max[k], v = d[k];
        if (v < 0.0F)
            out[k] = mn < 0.0F ? -v * mn : (mn > 0.0F ? v : 0.0F);
        else
            out[k] = mx > 0.0F ? v * mx : (mx < 0.0F ? v : 0.0F);
    }
    return load4(out);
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
    const _float4 r = quatNormalizeSafe(quatMul(quatMul(quatConj(axes.m_PreQ), q), axes.m_PostQ));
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
inline _float3 DoFToHalfAngleTangent(const Axes& axes, _float3 dof)
{
    const _float3 a = LimitDenormalize(axes.m_Limit, dof);
    float t[4] = {0.0F, 0.0F, 0.0F, 0.0F};
    for (int k = 0; k < 3; k++)
    {
        float u = std::fabs(a[k]) + 3.14159274F;
        u = u - 6.28318548F * std::trunc(u * rcp(6.28318548F));
        const float wrapped = (u - 3.14159274F) * detail::Sign(a[k]);
        float h = wrapped * 0.5F;
        h = h > 1.57079542F ? 1.57079542F : (h < -1.57079542F ? -1.57079542F : h);
        float sine, cosine;
        sincos(h, sine, cosine);
        t[k] = detail::Sign(axes.m_Sgn[k]) * detail::Divide(sine, cosine);
    }
    return load4(t);
}

inline _float4 DoFToQuat(const Axes& axes, _float3 dof)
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
}
