#include "Runtime/Camera/LightUtil.h"
#include <cmath>
#include <cstring>
#include "Runtime/Camera/Light.h"
#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE__) || defined(__x86_64__)
#include <emmintrin.h>
#define KORVI_LIGHT_ATTEN_SSE 1
#endif

namespace
{
    const float kLightQuadFactor = 25.0f;
    const float kRenderModeSortBias = 1000.0f;

    float FloatFromBits(uint32_t bits)
    {
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }
    uint32_t BitsFromFloat(float value)
    {
        uint32_t bits;
        memcpy(&bits, &value, sizeof(bits));
        return bits;
    }

    // The estimate is the 8-bit reciprocal estimate of the ARM instruction
    // set (a 9-bit mantissa index, 2^19 / (2a + 1) rounded), computed the same
    // way in every form so that all forms agree bit for bit; two Newton steps
    // take its 2^-8 error to full precision. Denormals flush to zero as NEON
    // does: zero and denormal inputs estimate infinity, inputs of 2^126 and
    // more estimate zero.
    const int kEstimateExponentBias = 253;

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
    constexpr EstimateTable kEstimateTable;

    float ReciprocalEstimate(float x)
    {
        const uint32_t bits = BitsFromFloat(x);
        const uint32_t sign = bits & 0x80000000u;
        const int exponent = int((bits >> 23) & 0xFFu);
        const uint32_t fraction = bits & 0x7FFFFFu;
        if (exponent == 0xFF)
            return fraction != 0 ? x : FloatFromBits(sign);
        if (exponent == 0)
            return FloatFromBits(sign | 0x7F800000u);
        const int resultExponent = kEstimateExponentBias - exponent;
        if (resultExponent <= 0)
            return FloatFromBits(sign);
        return FloatFromBits(sign | (uint32_t(resultExponent) << 23) | (uint32_t(kEstimateTable.bits[fraction >> 15]) << 15));
    }

    // Two Newton steps; an estimate of zero or infinity stays as it is (the
    // steps would turn it into NaN).
    float RefineReciprocal(float x, float r)
    {
        if (r == 0.0f || x == 0.0f || std::isinf(r))
            return r;
        r = r * (2.0f - x * r);
        r = r * (2.0f - x * r);
        return r;
    }

    float ReciprocalPortable(float x)
    {
        return RefineReciprocal(x, ReciprocalEstimate(x));
    }
}

float CalculateLightQuadFac(float range)
{
    return kLightQuadFactor / (range * range);
}

float LightAttenuateApproxScalar(float distanceSquared, float rangeSquared)
{
    const float quad = kLightQuadFactor / rangeSquared;
    return ReciprocalPortable(1.0f + distanceSquared * quad);
}

void LightAttenuateApprox(const float* distanceSquared, const float* rangeSquared, float* out)
{
#if defined(__ARM_NEON)
    // armv7 NEON has no exact divide: the quotient and the estimate lane by
    // lane, the refinement four wide.
    float quad[4], estimate[4];
    for (int i = 0; i < 4; ++i)
        quad[i] = kLightQuadFactor / rangeSquared[i];
    const float32x4_t x = vaddq_f32(vdupq_n_f32(1.0f), vmulq_f32(vld1q_f32(distanceSquared), vld1q_f32(quad)));
    float xs[4];
    vst1q_f32(xs, x);
    for (int i = 0; i < 4; ++i)
        estimate[i] = ReciprocalEstimate(xs[i]);
    const float32x4_t e = vld1q_f32(estimate);
    const float32x4_t two = vdupq_n_f32(2.0f);
    float32x4_t r = vmulq_f32(e, vsubq_f32(two, vmulq_f32(x, e)));
    r = vmulq_f32(r, vsubq_f32(two, vmulq_f32(x, r)));
    float refined[4];
    vst1q_f32(refined, r);
    for (int i = 0; i < 4; ++i)
        out[i] = (estimate[i] == 0.0f || xs[i] == 0.0f || std::isinf(estimate[i])) ? estimate[i] : refined[i];
#elif defined(KORVI_LIGHT_ATTEN_SSE)
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 quad = _mm_div_ps(_mm_set1_ps(kLightQuadFactor), _mm_loadu_ps(rangeSquared));
    const __m128 x = _mm_add_ps(one, _mm_mul_ps(_mm_loadu_ps(distanceSquared), quad));
    // The estimate four wide, the same bits as the scalar form's table: for
    // the odd a = 2 (256 + index) + 1 the quotient 2^19 / a lies at least
    // 1/a from an integer, far more than a float's rounding near 1000, so
    // its truncation is the integer quotient the table is made of.
    const __m128i bits = _mm_castps_si128(x);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
    const __m128i index = _mm_and_si128(_mm_srli_epi32(bits, 15), _mm_set1_epi32(0xFF));
    const __m128 divisor = _mm_cvtepi32_ps(_mm_add_epi32(_mm_slli_epi32(index, 1), _mm_set1_epi32(513)));
    const __m128i quotient = _mm_cvttps_epi32(_mm_div_ps(_mm_set1_ps(float(1u << 19)), divisor));
    const __m128i r8 = _mm_and_si128(_mm_srli_epi32(_mm_add_epi32(quotient, _mm_set1_epi32(1)), 1), _mm_set1_epi32(0xFF));
    const __m128i resultExponent = _mm_sub_epi32(_mm_set1_epi32(kEstimateExponentBias), exponent);
    const __m128i sign = _mm_and_si128(bits, _mm_set1_epi32(int32_t(0x80000000u)));
    const __m128i normal = _mm_or_si128(sign, _mm_or_si128(_mm_slli_epi32(resultExponent, 23), _mm_slli_epi32(r8, 15)));
    const __m128i isMax = _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0xFF));
    const __m128i isZero = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
    const __m128i flushes = _mm_cmplt_epi32(resultExponent, _mm_set1_epi32(1));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isMax, isZero), flushes)) == 0)
    {
        // Every lane normal (the usual case, x >= 1): no special to patch.
        const __m128 estimate = _mm_castsi128_ps(normal);
        __m128 r = _mm_mul_ps(estimate, _mm_sub_ps(two, _mm_mul_ps(x, estimate)));
        r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(x, r)));
        _mm_storeu_ps(out, r);
        return;
    }
    // Specials as the scalar form: NaN stays, infinity -> 0, zero or denormal -> infinity, tiny results flush.
    const __m128i isNaN = _mm_and_si128(isMax, _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF)), _mm_setzero_si128()),
                                                             _mm_set1_epi32(-1)));
    __m128i e = normal;
    e = _mm_or_si128(_mm_andnot_si128(flushes, e), _mm_and_si128(flushes, sign));
    e = _mm_or_si128(_mm_andnot_si128(isZero, e), _mm_and_si128(isZero, _mm_or_si128(sign, _mm_set1_epi32(0x7F800000))));
    e = _mm_or_si128(_mm_andnot_si128(isMax, e), _mm_and_si128(isMax, _mm_or_si128(_mm_andnot_si128(isNaN, sign), _mm_and_si128(isNaN, bits))));
    const __m128 estimate = _mm_castsi128_ps(e);
    __m128 r = _mm_mul_ps(estimate, _mm_sub_ps(two, _mm_mul_ps(x, estimate)));
    r = _mm_mul_ps(r, _mm_sub_ps(two, _mm_mul_ps(x, r)));
    const __m128 absEstimate = _mm_and_ps(estimate, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 keep = _mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(estimate, _mm_setzero_ps()), _mm_cmpeq_ps(x, _mm_setzero_ps())),
                                  _mm_cmpeq_ps(absEstimate, _mm_set1_ps(INFINITY)));
    _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(keep, estimate), _mm_andnot_ps(keep, r)));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = LightAttenuateApproxScalar(distanceSquared[i], rangeSquared[i]);
#endif
}

float GetRenderModeSortBias(int renderMode)
{
    switch (renderMode)
    {
        case kLightRenderModeForcePixel: return kRenderModeSortBias;
        case kLightRenderModeForceVertex: return -kRenderModeSortBias;
        default: return 0.0f;
    }
}

bool IsLightValidToRender(const Light& light)
{
    const SharedLightData& data = light.GetLightData();
    if (data.m_Type == kLightSpot)
        return data.m_Range >= 0.001f && data.m_SpotAngle >= 0.001f;
    if (data.m_Type == kLightPoint)
        return data.m_Range >= 1e-8f;
    return true;
}
