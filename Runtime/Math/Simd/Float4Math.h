#pragma once
// The four-lane float layer under the transform maths. A `math::_float4` is
// one SIMD register of four floats (a NEON q register on ARM, a GCC vector
// elsewhere); a `math::_float3` is held the same way with the fourth lane
// carrying nothing.
//
// Division and square roots do not use the exact instructions: the target has
// none in its SIMD unit, so they are the reciprocal (square-root) estimate
// refined by two Newton steps. The estimates are the ones the ARMv7 SIMD unit
// computes (an 8-bit table-free approximation), and the portable form
// computes exactly those bits, so both forms agree bit for bit on normal
// inputs and results. (The SIMD unit flushes denormals to zero; the portable
// estimate does too, the portable arithmetic around it does not.)
//
// Sine, cosine, atan2 and asin are the short polynomials of the transform
// code, not the library functions: their results differ from exact ones in
// the last digits (asin and atan2 by up to about 0.005 radians).
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace math
{
#if defined(__ARM_NEON)
typedef float32x4_t _float4;
#else
typedef float _float4 __attribute__((vector_size(16)));
#endif
typedef _float4 _float3;

inline _float4 float4(float x, float y, float z, float w) { _float4 r = {x, y, z, w}; return r; }
inline _float4 float4(float s) { _float4 r = {s, s, s, s}; return r; }
inline _float3 float3(float x, float y, float z) { _float4 r = {x, y, z, 0.0F}; return r; }
inline _float4 load4(const float* p) { return float4(p[0], p[1], p[2], p[3]); }
inline _float3 load3(const float* p) { return float3(p[0], p[1], p[2]); }
inline void store4(float* p, _float4 v) { p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; p[3] = v[3]; }
inline void store3(float* p, _float3 v) { p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; }

template<int a, int b, int c, int d>
inline _float4 swizzle(_float4 v) { return float4(v[a], v[b], v[c], v[d]); }

// Lane-wise choice: lanes of mask that are true take a, the others b.
struct bool4
{
    bool lanes[4];
};
inline _float4 select(bool4 mask, _float4 a, _float4 b)
{
    return float4(mask.lanes[0] ? a[0] : b[0], mask.lanes[1] ? a[1] : b[1],
                  mask.lanes[2] ? a[2] : b[2], mask.lanes[3] ? a[3] : b[3]);
}

// The products on all lanes at once, then summed lane by lane in order: the
// bits of the scalar expression.
inline float dot3(_float3 a, _float3 b)
{
    const _float4 p = a * b;
    return (p[0] + p[1]) + p[2];
}
inline float dot4(_float4 a, _float4 b)
{
    const _float4 p = a * b;
    return ((p[0] + p[1]) + p[2]) + p[3];
}
#if defined(__ARM_NEON)
inline _float3 cross3(_float3 a, _float3 b)
{
    return float3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
#else
// The same products and differences on all lanes at once; the fourth lane,
// whatever the operands carry there, is cleared to the +0 of the lane-wise
// form.
__attribute__((always_inline)) inline _float3 cross3(_float3 a, _float3 b)
{
    typedef uint32_t _bits4 __attribute__((vector_size(16)));
    const _float4 d = __builtin_shufflevector(a, a, 1, 2, 0, 3) * __builtin_shufflevector(b, b, 2, 0, 1, 3) -
                      __builtin_shufflevector(a, a, 2, 0, 1, 3) * __builtin_shufflevector(b, b, 1, 2, 0, 3);
    _bits4 u;
    std::memcpy(&u, &d, sizeof(u));
    u &= _bits4{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u};
    _float4 r;
    std::memcpy(&r, &u, sizeof(r));
    return r;
}
#endif
inline _float4 abs4(_float4 v)
{
    return float4(v[0] < 0.0F ? -v[0] : v[0], v[1] < 0.0F ? -v[1] : v[1], v[2] < 0.0F ? -v[2] : v[2], v[3] < 0.0F ? -v[3] : v[3]);
}

// The ARMv7 estimate and step operations, one lane at a time. They are the
// reference the four-lane forms are checked against, and the portable
// one-lane rcp and rsqrt.
namespace ref
{
    inline uint32_t bits(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
    inline float from_bits(uint32_t u) { float f; std::memcpy(&f, &u, 4); return f; }
    inline float flush(float f) { return (bits(f) & 0x7F800000u) == 0 ? from_bits(bits(f) & 0x80000000u) : f; }
    const uint32_t kDefaultNaN = 0x7FC00000u;

    // 1/x to about 8 bits.
    inline float RecipEstimate(float x)
    {
        const uint32_t u = bits(x);
        const uint32_t sign = u & 0x80000000u;
        const uint32_t exponent = (u >> 23) & 0xFF;
        const uint32_t fraction = u & 0x7FFFFFu;
        if (exponent == 0xFF)
            return fraction != 0 ? from_bits(kDefaultNaN) : from_bits(sign);
        if (exponent == 0)
            return from_bits(sign | 0x7F800000u);  // zero or flushed denormal
        if (exponent >= 253)
            return from_bits(sign);                // the result would be denormal
        const uint32_t a = 256 + (fraction >> 15);  // the operand scaled to [0.5, 1) in 1/512 steps
        const uint32_t q = 524288u / (2 * a + 1);
        const uint32_t s = (q + 1) >> 1;             // 256/(a + 0.5) * 256, rounded: 256..511
        return from_bits(sign | ((253 - exponent) << 23) | ((s - 256) << 15));
    }

    // 2 - a*b, the product rounded first; infinity times zero gives 2.
    inline float RecipStep(float a, float b)
    {
        a = flush(a);
        b = flush(b);
        const bool infA = (bits(a) & 0x7FFFFFFFu) == 0x7F800000u, infB = (bits(b) & 0x7FFFFFFFu) == 0x7F800000u;
        if ((infA && b == 0.0F) || (infB && a == 0.0F))
            return 2.0F;
        const float product = flush(a * b);
        return 2.0F - product;
    }

    // The estimate's 8-bit steps by exponent parity and the fraction's top
    // 7 bits: the operand scaled to [0.25, 1) keeping the exponent's parity,
    // in 1/512 or 1/256 steps, its reciprocal root rounded to 1/256. Worked
    // out once; the table keeps the per-value cost at a few integer steps.
    inline const uint16_t* RSqrtEstimateSteps()
    {
        struct Table
        {
            uint16_t steps[256];
            Table()
            {
                for (uint32_t parity = 0; parity < 2; parity++)
                    for (uint32_t top = 0; top < 128; top++)
                    {
                        const uint32_t a = 128 + top;
                        const double scaled = parity == 0 ? (a + 0.5) / 256.0 : (a + 0.5) / 512.0;
                        const double r = 1.0 / std::sqrt(scaled);
                        steps[parity * 128 + top] = static_cast<uint16_t>(256.0 * r + 0.5);
                    }
            }
        };
        static const Table table;
        return table.steps;
    }

    // 1/sqrt(x) to about 8 bits.
    inline float RSqrtEstimate(float x)
    {
        const uint32_t u = bits(x);
        const uint32_t sign = u & 0x80000000u;
        const uint32_t exponent = (u >> 23) & 0xFF;
        const uint32_t fraction = u & 0x7FFFFFu;
        if (exponent == 0xFF)
            return (fraction != 0 || sign != 0) ? from_bits(kDefaultNaN) : 0.0F;
        if (exponent == 0)
            return from_bits(sign | 0x7F800000u);
        if (sign != 0)
            return from_bits(kDefaultNaN);
        const uint32_t s = RSqrtEstimateSteps()[(exponent & 1) * 128 + (fraction >> 16)];
        return from_bits((((380 - exponent) / 2) << 23) | ((s - 256) << 15));
    }

    // (3 - a*b) / 2, the product rounded first; infinity times zero gives 1.5.
    inline float RSqrtStep(float a, float b)
    {
        a = flush(a);
        b = flush(b);
        const bool infA = (bits(a) & 0x7FFFFFFFu) == 0x7F800000u, infB = (bits(b) & 0x7FFFFFFFu) == 0x7F800000u;
        if ((infA && b == 0.0F) || (infB && a == 0.0F))
            return 1.5F;
        const float product = flush(a * b);
        return (3.0F - product) * 0.5F;
    }
}

namespace estimate
{
    // The estimates' 8-bit steps as constants, so the per-call cost is a
    // few integer steps and no first-use check: the reciprocal's by the
    // fraction's top 8 bits; the reciprocal root's by the exponent's parity
    // and the fraction's top 7 bits (bits 16 to 23 of the operand), each the
    // largest s with (2s - 1)^2 (2a + 1) <= 2^27 (even exponent) or 2^28
    // (odd), which is 256 / sqrt of the scaled operand rounded (never a
    // tie: the left side is odd).
    struct Steps
    {
        uint16_t recip[256];
        uint16_t rsqrt[256];
        constexpr Steps() : recip(), rsqrt()
        {
            for (uint32_t top = 0; top < 256; top++)
                recip[top] = static_cast<uint16_t>(((524288u / (2 * (256 + top) + 1)) + 1) >> 1);
            for (uint32_t parity = 0; parity < 2; parity++)
                for (uint32_t top = 0; top < 128; top++)
                {
                    const uint64_t odd = 2 * (128 + top) + 1;
                    const uint64_t bound = parity == 0 ? (uint64_t(1) << 27) : (uint64_t(1) << 28);
                    uint64_t s = 256;
                    while ((2 * (s + 1) - 1) * (2 * (s + 1) - 1) * odd <= bound)
                        s++;
                    rsqrt[parity * 128 + top] = static_cast<uint16_t>(s);
                }
        }
    };
    inline constexpr Steps kSteps{};
}

#if defined(__ARM_NEON)
inline _float4 rcpe(_float4 d) { return vrecpeq_f32(d); }
inline _float4 rcps(_float4 a, _float4 b) { return vrecpsq_f32(a, b); }
inline _float4 rsqrte(_float4 d) { return vrsqrteq_f32(d); }
inline _float4 rsqrts(_float4 a, _float4 b) { return vrsqrtsq_f32(a, b); }
#else
// The same operations on all four lanes at once: the reference's integer
// steps as lane-wise vector operations and selects, only the table reads
// one lane at a time. Bit for bit the reference's results.
namespace lanes
{
    typedef uint32_t _uint4 __attribute__((vector_size(16)));

    inline _uint4 bits(_float4 f) { _uint4 u; std::memcpy(&u, &f, sizeof(u)); return u; }
    inline _float4 from_bits(_uint4 u) { _float4 f; std::memcpy(&f, &u, sizeof(f)); return f; }
    inline _uint4 splat(uint32_t v) { _uint4 r = {v, v, v, v}; return r; }
    inline _float4 flush(_float4 f)
    {
        const _uint4 u = bits(f);
        return from_bits((u & 0x7F800000u) == 0 ? u & 0x80000000u : u);
    }
    // The reciprocal estimate's 8-bit steps by the fraction's top 8 bits.
    inline const uint16_t* RecipEstimateSteps()
    {
        struct Table
        {
            uint16_t steps[256];
            Table()
            {
                for (uint32_t top = 0; top < 256; top++)
                {
                    const uint32_t a = 256 + top;
                    steps[top] = static_cast<uint16_t>(((524288u / (2 * a + 1)) + 1) >> 1);
                }
            }
        };
        static const Table table;
        return table.steps;
    }

    inline _float4 rcpe(_float4 d)
    {
        const _uint4 u = bits(d);
        const _uint4 sign = u & 0x80000000u;
        const _uint4 exponent = (u >> 23) & 0xFFu;
        const _uint4 fraction = u & 0x7FFFFFu;
        const uint16_t* steps = estimate::kSteps.recip;
        const _uint4 top = fraction >> 15;
        const _uint4 s = {steps[top[0]], steps[top[1]], steps[top[2]], steps[top[3]]};
        _uint4 r = sign | ((253u - exponent) << 23) | ((s - 256u) << 15);
        r = exponent >= 253u ? sign : r;
        r = exponent == 0u ? (sign | 0x7F800000u) : r;
        r = exponent == 0xFFu ? (fraction != 0u ? splat(ref::kDefaultNaN) : sign) : r;
        return from_bits(r);
    }

    inline _float4 rsqrte(_float4 d)
    {
        const _uint4 u = bits(d);
        const _uint4 sign = u & 0x80000000u;
        const _uint4 exponent = (u >> 23) & 0xFFu;
        const _uint4 fraction = u & 0x7FFFFFu;
        const uint16_t* steps = estimate::kSteps.rsqrt;
        const _uint4 index = (exponent & 1u) * 128u + (fraction >> 16);
        const _uint4 s = {steps[index[0]], steps[index[1]], steps[index[2]], steps[index[3]]};
        _uint4 r = (((380u - exponent) / 2u) << 23) | ((s - 256u) << 15);
        r = sign != 0u ? splat(ref::kDefaultNaN) : r;
        r = exponent == 0u ? (sign | 0x7F800000u) : r;
        r = exponent == 0xFFu ? ((fraction | sign) != 0u ? splat(ref::kDefaultNaN) : splat(0u)) : r;
        return from_bits(r);
    }

    // Where one operand is infinite and the other zero (after flushing).
    inline _uint4 InfinityTimesZero(_float4 a, _float4 b)
    {
        const _uint4 infA = (bits(a) & 0x7FFFFFFFu) == 0x7F800000u, infB = (bits(b) & 0x7FFFFFFFu) == 0x7F800000u;
        const _uint4 zeroA = (bits(a) & 0x7FFFFFFFu) == 0u, zeroB = (bits(b) & 0x7FFFFFFFu) == 0u;
        return (infA & zeroB) | (infB & zeroA);
    }

    inline _float4 rcps(_float4 a, _float4 b)
    {
        a = flush(a);
        b = flush(b);
        const _float4 r = float4(2.0F) - flush(a * b);
        return from_bits(InfinityTimesZero(a, b) != 0u ? bits(float4(2.0F)) : bits(r));
    }

    inline _float4 rsqrts(_float4 a, _float4 b)
    {
        a = flush(a);
        b = flush(b);
        const _float4 r = (float4(3.0F) - flush(a * b)) * float4(0.5F);
        return from_bits(InfinityTimesZero(a, b) != 0u ? bits(float4(1.5F)) : bits(r));
    }
}
inline _float4 rcpe(_float4 d) { return lanes::rcpe(d); }
inline _float4 rcps(_float4 a, _float4 b) { return lanes::rcps(a, b); }
inline _float4 rsqrte(_float4 d) { return lanes::rsqrte(d); }
inline _float4 rsqrts(_float4 a, _float4 b) { return lanes::rsqrts(a, b); }
#endif

// 1/d: the estimate and two Newton steps.
inline _float4 rcp(_float4 d)
{
#if !defined(__ARM_NEON)
    // As in rsqrt: where every lane's magnitude lies well inside the normal
    // range neither the estimate's nor the steps' special cases can arise:
    // the estimate is its table step and the steps their arithmetic, the
    // same bits.
    const lanes::_uint4 u = lanes::bits(d);
    const _float4 magnitude = lanes::from_bits(u & 0x7FFFFFFFu);
    const auto inside = (magnitude > float4(1e-30F)) & (magnitude < float4(1e30F));
    if (inside[0] & inside[1] & inside[2] & inside[3])
    {
        const uint16_t* steps = estimate::kSteps.recip;
        const lanes::_uint4 top = (u >> 15) & 0xFFu;
        const lanes::_uint4 s = {steps[top[0]], steps[top[1]], steps[top[2]], steps[top[3]]};
        _float4 x = lanes::from_bits((u & 0x80000000u) | ((253u - ((u >> 23) & 0xFFu)) << 23) | ((s - 256u) << 15));
        x = x * (float4(2.0F) - d * x);
        x = x * (float4(2.0F) - d * x);
        return x;
    }
#endif
    _float4 x = rcpe(d);
    x = x * rcps(d, x);
    x = x * rcps(d, x);
    return x;
}
inline _float4 div(_float4 a, _float4 b) { return a * rcp(b); }

// 1/sqrt(d): the estimate and two Newton steps.
inline _float4 rsqrt(_float4 d)
{
#if !defined(__ARM_NEON)
    // Where every lane lies well inside the normal range, no operand or
    // product of the steps can be denormal, infinite or zero and the
    // estimate takes no special case either: the estimate is its table
    // step and the steps reduce to their arithmetic, with the same bits.
    const auto inside = (d > float4(1e-30F)) & (d < float4(1e30F));
    if (inside[0] & inside[1] & inside[2] & inside[3])
    {
        const lanes::_uint4 u = lanes::bits(d);
        const uint16_t* steps = estimate::kSteps.rsqrt;
        const lanes::_uint4 index = (u >> 16) & 0xFFu;
        const lanes::_uint4 s = {steps[index[0]], steps[index[1]], steps[index[2]], steps[index[3]]};
        _float4 e = lanes::from_bits((((380u - (u >> 23)) / 2u) << 23) | ((s - 256u) << 15));
        e = e * ((float4(3.0F) - (d * e) * e) * float4(0.5F));
        e = e * ((float4(3.0F) - (d * e) * e) * float4(0.5F));
        return e;
    }
#endif
    _float4 e = rsqrte(d);
    e = e * rsqrts(d * e, e);
    e = e * rsqrts(d * e, e);
    return e;
}
// sqrt(d) = d/sqrt(d); 0 for 0 (where the estimate is infinite).
inline _float4 sqrt(_float4 d)
{
    const _float4 r = d * rsqrt(d);
    return select(bool4{{d[0] == 0.0F, d[1] == 0.0F, d[2] == 0.0F, d[3] == 0.0F}}, float4(0.0F), r);
}
#if defined(__ARM_NEON)
inline float rcp(float d) { return rcp(float4(d))[0]; }
inline float rsqrt(float d) { return rsqrt(float4(d))[0]; }
#else
// One lane of the portable estimate and its steps: the same bits as the
// four-lane forms, without working out three lanes nobody reads.
namespace onelane
{
    // Outside the fast steps' range: the reference's special cases.
    __attribute__((noinline)) inline float RcpWithSpecialCases(float d)
    {
        float x = ref::RecipEstimate(d);
        x = x * ref::RecipStep(d, x);
        x = x * ref::RecipStep(d, x);
        return x;
    }
    __attribute__((noinline)) inline float RSqrtWithSpecialCases(float d)
    {
        float e = ref::RSqrtEstimate(d);
        e = e * ref::RSqrtStep(d * e, e);
        e = e * ref::RSqrtStep(d * e, e);
        return e;
    }
}
// Well inside the normal range no operand or product of the steps can be
// denormal, infinite or zero, and the estimate's exponent cannot leave the
// normal range, so the estimate is its table step and the steps reduce to
// their arithmetic, with the same bits (as in the four-lane rsqrt).
__attribute__((always_inline)) inline float rcp(float d)
{
    const float magnitude = d < 0.0F ? -d : d;
    if (__builtin_expect(magnitude > 1e-30F && magnitude < 1e30F, 1))
    {
        const uint32_t u = ref::bits(d);
        const uint32_t exponent = (u >> 23) & 0xFFu;
        const uint32_t s = estimate::kSteps.recip[(u >> 15) & 0xFFu];
        float x = ref::from_bits((u & 0x80000000u) | ((253u - exponent) << 23) | ((s - 256u) << 15));
        x = x * (2.0F - d * x);
        x = x * (2.0F - d * x);
        return x;
    }
    return onelane::RcpWithSpecialCases(d);
}
__attribute__((always_inline)) inline float rsqrt(float d)
{
    if (__builtin_expect(d > 1e-30F && d < 1e30F, 1))
    {
        const uint32_t u = ref::bits(d);
        const uint32_t s = estimate::kSteps.rsqrt[(u >> 16) & 0xFFu];
        float e = ref::from_bits((((380u - (u >> 23)) / 2u) << 23) | ((s - 256u) << 15));
        e = e * ((3.0F - (d * e) * e) * 0.5F);
        e = e * ((3.0F - (d * e) * e) * 0.5F);
        return e;
    }
    return onelane::RSqrtWithSpecialCases(d);
}
// One lane of the four-lane sqrt: d/sqrt(d), 0 for 0.
inline float sqrt(float d) { return d == 0.0F ? 0.0F : d * rsqrt(d); }
#endif
#if defined(__ARM_NEON)
inline float sqrt(float d) { return sqrt(float4(d))[0]; }
#endif

// rsqrt for d in [kRSqrtNearOneLow, kRSqrtNearOneHigh), such as the squared
// length of a nearly unit quaternion: the same bits as rsqrt. There the
// estimate takes one of two table steps, by the side of 1 d lies on (just
// below 1 the even exponent 126 with the fraction's top bits all set, from
// 1 up the odd exponent 127 with them clear), so the portable form picks a
// constant instead of indexing the table.
const float kRSqrtNearOneLow = 0.99609375F;   // 1 - 1/256
const float kRSqrtNearOneHigh = 1.0078125F;   // 1 + 1/128
__attribute__((always_inline)) inline float rsqrtNearOne(float d)
{
#if defined(__ARM_NEON)
    return rsqrt(d);
#else
    constexpr uint32_t kBelowOne = (((380u - 126u) / 2u) << 23) | ((uint32_t(estimate::kSteps.rsqrt[127]) - 256u) << 15);
    constexpr uint32_t kFromOne = (((380u - 127u) / 2u) << 23) | ((uint32_t(estimate::kSteps.rsqrt[128]) - 256u) << 15);
    float e = ref::from_bits(d < 1.0F ? kBelowOne : kFromOne);
    e = e * ((3.0F - (d * e) * e) * 0.5F);
    e = e * ((3.0F - (d * e) * e) * 0.5F);
    return e;
#endif
}

// Rounds to the nearest integer by adding and subtracting 2^23 with the sign
// of the argument (needs round-to-nearest and no fast-math).
inline float round_23(float x)
{
    const float big = x < 0.0F ? -8388608.0F : 8388608.0F;
    return (x + big) - big;
}

// Sine and cosine of an angle in radians through one polynomial in turns.
inline float cos_poly_turns(float a)
{
    float frac = a - round_23(a);
    float u = 0.25F - (frac < 0.0F ? -frac : frac);
    float u2 = u * u;
    return u * (6.2831855F - 41.283184F * u2 + 76.03546F * (u2 * u2));
}
inline void sincos(float angle, float& s, float& c)
{
    const float a = angle * 0.15915494F;
    c = cos_poly_turns(a);
    s = cos_poly_turns(a - 0.25F);
}
inline void sincos(_float4 angle, _float4& s, _float4& c)
{
    float ss[4], cc[4];
    for (int i = 0; i < 4; i++)
        sincos(angle[i], ss[i], cc[i]);
    s = load4(ss);
    c = load4(cc);
}

// atan2 with a cubic on [0, 1] and the octant folded back.
inline float atan2_approx(float y, float x)
{
    const float ax = x < 0.0F ? -x : x, ay = y < 0.0F ? -y : y;
    float hi = ax > ay ? ax : ay;
    if (hi < 1.1754944e-38F)
        hi = 1.1754944e-38F;
    const float lo = ax < ay ? ax : ay;
    const float a = lo * rcp(hi);
    float t = a * (0.9705628F - 0.1895142F * (a * a));
    if (ay > ax)
        t = 1.5707964F - t;
    if (x < 0.0F)
        t = 3.1415927F - t;
    return y < 0.0F ? -t : t;
}

// asin through sqrt(1 - |v|) and a quadratic.
inline float asin_approx(float v)
{
    const float av = v < 0.0F ? -v : v;
    float r = 1.5704600F + sqrt(1.0F - av) * (-1.5704600F + 0.2027550F * av - 0.0472596F * (v * v));
    return v < 0.0F ? -r : r;
}
}
