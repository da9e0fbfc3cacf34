#pragma once
// The attenuation curve lights share with the built-in attenuation texture,
// the render-mode bias of light sorting, and whether a light can light
// anything at all. Pure functions; any thread.
#include <cstdint>
#include <cstring>
#include "Runtime/Camera/LightAttenuation.h"
#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

class Light;

// 25 / range²: the quadratic factor of the curve 1 / (1 + 25 x), x = d²/range².
float CalculateLightQuadFac(float range);

// Four lanes: 1 / (1 + d² · 25 / range²), through a reciprocal estimate
// refined twice by Newton steps. The SSE (x86_64), NEON (ARM) and portable
// forms give the same bits. Inline: callers run it over long arrays, and a
// call per four lanes would cost as much as the lanes.
inline void LightAttenuateApprox(const float* distanceSquared, const float* rangeSquared, float* out);
// The scalar portable form of one lane (what every vector form must match).
inline float LightAttenuateApproxScalar(float distanceSquared, float rangeSquared);


// auto 0, force pixel +1000, force vertex -1000: sorts forced lights to
// either end of an object's light list.
float GetRenderModeSortBias(int renderMode);

// A spot light needs a range and an angle of at least 0.001, a point light a range above 1e-8.
bool IsLightValidToRender(const Light& light);

namespace LightAttenuationDetail
{
    const float kQuadFactor = 25.0f;

    // The estimate is the 8-bit reciprocal estimate of the ARM instruction
    // set (a 9-bit mantissa index, 2^19 / (2a + 1) rounded), computed the same
    // way in every form so that all forms agree bit for bit; two Newton steps
    // take its 2^-8 error to full precision. Denormals flush to zero as NEON
    // does: zero and denormal inputs estimate infinity, inputs of 2^126 and
    // more estimate zero.
    const uint32_t kEstimateExponentBias = 253;

    // The eight estimate bits of each 8-bit mantissa index, made once: the
    // scalar form looks them up instead of dividing per call.
    struct EstimateTable
    {
        uint8_t bits[256];
        constexpr EstimateTable() : bits()
        {
            for (uint32_t index = 0; index < 256; ++index)
            {
                const uint32_t a = (256u + index) * 2u + 1u;
                bits[index] = uint8_t((((1u << 19) / a + 1u) >> 1) & 0xFFu);
            }
        }
    };
    inline constexpr EstimateTable kEstimateTable;

    // The estimate that the Newton steps leave alone: infinity for zero and
    // denormals, zero for infinity and for 2^126 and more.
    inline float ReciprocalSpecial(uint32_t sign, uint32_t exponent)
    {
        const uint32_t bits = sign | (exponent == 0 ? 0x7F800000u : 0u);
        float r;
        memcpy(&r, &bits, sizeof(r));
        return r;
    }

    // The portable reciprocal: estimate, then two Newton steps. An estimate
    // of zero or infinity stays as it is (the steps would turn it into NaN);
    // a NaN goes through them.
    inline float Reciprocal(float x)
    {
        uint32_t bits;
        memcpy(&bits, &x, sizeof(bits));
        const uint32_t exponent = (bits >> 23) & 0xFFu;
        const uint32_t sign = bits & 0x80000000u;
        uint32_t estimateBits;
        if (__builtin_expect(exponent - 1u < kEstimateExponentBias - 1u, 1))
            estimateBits = sign | ((kEstimateExponentBias - exponent) << 23) | (uint32_t(kEstimateTable.bits[(bits >> 15) & 0xFFu]) << 15);
        else if (exponent == 0xFFu && (bits & 0x7FFFFFu) != 0)
            estimateBits = bits;
        else
            return ReciprocalSpecial(sign, exponent);
        float r;
        memcpy(&r, &estimateBits, sizeof(r));
        r = r * (2.0f - x * r);
        r = r * (2.0f - x * r);
        return r;
    }

#if defined(__SSE2__) && !defined(__ARM_NEON)
    // Reciprocal four wide.
    inline void ReciprocalFourLanes(__m128 x, float* out)
    {
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128i bits = _mm_castps_si128(x);
        // Lanes with an exponent outside [1, 252] go to the portable form. One
        // signed compare: the offset puts exponent 1 at INT_MIN and 252 at
        // INT_MIN + 251 · 2^23, and wraps exponent 0 to the top.
        const __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7F800000));
        const __m128i inside = _mm_cmpgt_epi32(_mm_set1_epi32(int32_t(0xFD800001u)), _mm_add_epi32(exponent, _mm_set1_epi32(0x7F800000)));
        if (__builtin_expect(_mm_movemask_epi8(inside) != 0xFFFF, 0))
        {
            float xs[4];
            _mm_storeu_ps(xs, x);
            for (int i = 0; i < 4; ++i)
                out[i] = Reciprocal(xs[i]);
            return;
        }
        // The table's entry for divisor a = 2 (256 + index) + 1 is 2^18 / a
        // rounded, less its leading bit. a / 2^18 as a float: the index (the top
        // eight mantissa bits), the half step below it, the exponent of 2^-9.
        const __m128 divisor = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007F8000)), _mm_set1_epi32(0x3B004000)));
        // The hardware estimate (relative error at most 1.5 · 2^-12) and one
        // Newton step come within 2e-4 of 2^18 / a, which lies at least
        // 1 / 2a > 4.8e-4 from a half, so rounding gives the table's entry.
        const __m128 quotient = _mm_div_ps(_mm_set1_ps(1.0f), divisor);
        const __m128i entry = _mm_cvtps_epi32(quotient);   // 256..511
        // Sign kept, exponent 253 - e (no borrow from the sign for e in
        // [1, 252]); the entry's leading bit adds the 1 the constant leaves out.
        const __m128i signExponent = _mm_sub_epi32(_mm_set1_epi32(int32_t((kEstimateExponentBias - 1u) << 23)),
                                                   _mm_and_si128(bits, _mm_set1_epi32(int32_t(0xFF800000u))));
        const __m128 estimate = _mm_castsi128_ps(_mm_add_epi32(signExponent, _mm_slli_epi32(entry, 15)));
        __m128 r = _mm_mul_ps(estimate, _mm_sub_ps(two, _mm_mul_ps(x, estimate)));
        r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(x, r)));
        _mm_storeu_ps(out, r);
    }
#endif
}

inline float LightAttenuateApproxScalar(float distanceSquared, float rangeSquared)
{
    const float quad = LightAttenuationDetail::kQuadFactor / rangeSquared;
    return LightAttenuationDetail::Reciprocal(1.0f + distanceSquared * quad);
}

inline void LightAttenuateApprox(const float* distanceSquared, const float* rangeSquared, float* out)
{
    using namespace LightAttenuationDetail;
#if defined(__ARM_NEON)
    // armv7 NEON has no exact divide: the quotient lane by lane, the rest
    // four wide. The instruction's reciprocal estimate is the portable
    // form's table, its special cases included.
    float quad[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = kQuadFactor / rangeSquared[i];
    const float32x4_t x = vaddq_f32(vdupq_n_f32(1.0f), vmulq_f32(vld1q_f32(distanceSquared), vld1q_f32(quad)));
    const float32x4_t estimate = vrecpeq_f32(x);
    const float32x4_t two = vdupq_n_f32(2.0f);
    float32x4_t r = vmulq_f32(estimate, vsubq_f32(two, vmulq_f32(x, estimate)));
    r = vmulq_f32(r, vsubq_f32(two, vmulq_f32(x, r)));
    // As the portable form: a zero or infinite estimate (or a zero input)
    // stays as it is, a NaN input comes back as it was.
    const uint32x4_t keep = vorrq_u32(vorrq_u32(vceqq_f32(estimate, vdupq_n_f32(0.0f)), vceqq_f32(x, vdupq_n_f32(0.0f))),
                                      vceqq_f32(vabsq_f32(estimate), vdupq_n_f32(__builtin_inff())));
    r = vbslq_f32(keep, estimate, r);
    vst1q_f32(out, vbslq_f32(vceqq_f32(x, x), r, x));
#elif defined(__SSE2__)
    const __m128 quad = _mm_div_ps(_mm_set1_ps(kQuadFactor), _mm_loadu_ps(rangeSquared));
    const __m128 x = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(_mm_loadu_ps(distanceSquared), quad));
    ReciprocalFourLanes(x, out);
#else
    for (int i = 0; i < 4; ++i)
        out[i] = LightAttenuateApproxScalar(distanceSquared[i], rangeSquared[i]);
#endif
}
