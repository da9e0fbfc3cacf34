#pragma once
// Weighted blending of transforms shared by the humanoid poses and the
// motion outputs. Rotations are turned into the hemisphere of the one they
// are blended with (q and -q are one orientation), so opposite signs never
// cancel. Pure functions.
#include "Runtime/Math/Simd/TRSMath.h"

namespace math
{
// q, or -q when it points away from reference (a zero reference keeps q).
inline _float4 SameHemisphere(_float4 q, _float4 reference) { return dot4(q, reference) < 0.0F ? -q : q; }

// a toward b by w: translation and scale linearly, rotation normalised.
inline trsX TransformBlend(const trsX& a, const trsX& b, float w)
{
    const _float4 wv = float4(w);
    trsX x;
    x.t = a.t + (b.t - a.t) * wv;
    x.q = quatNormalizeSafe(a.q + (SameHemisphere(b.q, a.q) - a.q) * wv);
    x.s = a.s + (b.s - a.s) * wv;
    return x;
}

// One weighted node of a running sum: translation x, y, z and the rotation
// accumulate (the translation's fourth lane and the scale stay).
inline void TransformBlendNode(trsX& acc, const trsX& x, float w)
{
    const _float4 t = acc.t + x.t * float4(w);
    acc.t = float4(t[0], t[1], t[2], acc.t[3]);
    acc.q = acc.q + SameHemisphere(x.q, acc.q) * float4(w);
}
}
