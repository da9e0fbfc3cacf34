#pragma once
// Four particles at a time for the lifetime modules: four-lane vectors
// (SSE2 registers on x86 and NEON registers on 32-bit ARM, the compiler's
// generic vectors elsewhere), loaded from and stored to the particle
// channels at any index, with the draws, curve evaluations and square roots
// the modules take per particle. Every operation rounds as the scalar
// expression it stands for, in the same order and without fusing, so a
// module's four-lane loop gives the same values as its per-particle loop
// (on 32-bit ARM the NEON unit flushes denormal values to zero, which the
// scalar unit does not). Divisions and square roots are exact: per lane
// where the vector unit has only estimates (ARMv7).
//
// The modules run a four-lane loop over the whole groups of their range and
// their per-particle loop over the rest. The component calls the stage's
// modules on blocks of particles (ForEachModuleBlock) so a block's
// channels stay in the cache from the first module to the last.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/PolynomialCurve.h"

#if defined(__ARM_NEON) && defined(__arm__) && !defined(__aarch64__)
// The compiler keeps generic float vectors out of the 32-bit NEON unit (it
// is not IEEE-exact for denormals) and splits them into scalar operations:
// the float lanes use its intrinsics instead.
#define PARTICLE_LANES_NEON 1
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Inlined into the modules' loops whatever the compiler's size estimate:
// a call per group of four costs as much as the group's arithmetic.
#define PARTICLE_LANES_INLINE inline __attribute__((always_inline))

namespace ParticleLanes
{
    typedef int32_t i4 __attribute__((vector_size(16)));
    typedef uint32_t u4 __attribute__((vector_size(16)));
    typedef uint32_t u4u __attribute__((vector_size(16), aligned(4)));

    const size_t kLanes = 4;

    // Loads and stores at any index (4-byte alignment). Typed as the
    // channels' element types, not as bytes: a byte copy could change any
    // object, and the compiler would read every channel's address again
    // after each store.
    inline u4 Load(const uint32_t* p) { return *reinterpret_cast<const u4u*>(p); }
    inline u4 SplatU(uint32_t s) { return u4{s, s, s, s}; }

#if defined(PARTICLE_LANES_NEON)
    struct f4
    {
        float32x4_t v;
    };
    PARTICLE_LANES_INLINE f4 operator+(f4 a, f4 b) { return f4{vaddq_f32(a.v, b.v)}; }
    PARTICLE_LANES_INLINE f4 operator-(f4 a, f4 b) { return f4{vsubq_f32(a.v, b.v)}; }
    PARTICLE_LANES_INLINE f4 operator*(f4 a, f4 b) { return f4{vmulq_f32(a.v, b.v)}; }
    // The unit has only a reciprocal estimate: exact quotients per lane.
    PARTICLE_LANES_INLINE f4 operator/(f4 a, f4 b)
    {
        float x[4], y[4];
        vst1q_f32(x, a.v);
        vst1q_f32(y, b.v);
        for (int k = 0; k < 4; ++k)
            x[k] /= y[k];
        return f4{vld1q_f32(x)};
    }
    PARTICLE_LANES_INLINE i4 operator<(f4 a, f4 b) { return (i4)vcltq_f32(a.v, b.v); }
    PARTICLE_LANES_INLINE i4 operator<=(f4 a, f4 b) { return (i4)vcleq_f32(a.v, b.v); }
    PARTICLE_LANES_INLINE i4 operator>(f4 a, f4 b) { return (i4)vcgtq_f32(a.v, b.v); }
    PARTICLE_LANES_INLINE f4 Load(const float* p) { return f4{vld1q_f32(p)}; }
    PARTICLE_LANES_INLINE void Store(float* p, f4 v) { vst1q_f32(p, v.v); }
    PARTICLE_LANES_INLINE f4 Splat(float s) { return f4{vdupq_n_f32(s)}; }
    PARTICLE_LANES_INLINE f4 Select(i4 mask, f4 a, f4 b) { return f4{vbslq_f32((uint32x4_t)mask, a.v, b.v)}; }
    PARTICLE_LANES_INLINE f4 Sqrt(f4 v)
    {
        float x[4];
        vst1q_f32(x, v.v);
        for (float& e : x)
            e = std::sqrt(e);
        return f4{vld1q_f32(x)};
    }
    PARTICLE_LANES_INLINE f4 IntToFloat(i4 v) { return f4{vcvtq_f32_s32((int32x4_t)v)}; }
#else
    typedef float f4 __attribute__((vector_size(16)));
    typedef float f4u __attribute__((vector_size(16), aligned(4)));
    inline f4 Load(const float* p) { return *reinterpret_cast<const f4u*>(p); }
    inline void Store(float* p, f4 v) { *reinterpret_cast<f4u*>(p) = v; }
    inline f4 Splat(float s) { return f4{s, s, s, s}; }
    // Lanes where mask is all ones take a, the others b (bit by bit).
    inline f4 Select(i4 mask, f4 a, f4 b) { return (f4)(((i4)a & mask) | ((i4)b & ~mask)); }
    inline f4 Sqrt(f4 v)
    {
#if defined(__SSE2__)
        return (f4)_mm_sqrt_ps((__m128)v);
#else
        return f4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
    }
    inline f4 IntToFloat(i4 v) { return __builtin_convertvector(v, f4); }
#endif

    // 23 random bits times 2^-23, as Rand::GetFloat.
    inline f4 BitsToFloat(u4 w) { return IntToFloat((i4)(w & 0x7FFFFFu)) * Splat(Rand::kFloatStep); }

    // The generator's successive steps: its first word x = seed, each
    // following one previous · 1812433253 + 1; a draw shifts the words and
    // makes a new last one.
    struct Rand4
    {
        // The words from the seed directly (seed · k^n plus the sum of the
        // lower powers, all modulo 2^32): three independent products instead
        // of a chain.
        explicit Rand4(u4 seed)
        {
            const uint32_t k = 1812433253u;
            x = seed;
            y = seed * k + 1u;
            z = seed * (k * k) + (k + 1u);
            w = seed * (k * k * k) + (k * k + k + 1u);
        }
        u4 Get()
        {
            const u4 t = x ^ (x << 11);
            x = y;
            y = z;
            z = w;
            w = w ^ (w >> 19) ^ t ^ (t >> 8);
            return w;
        }
        f4 GetFloat() { return BitsToFloat(Get()); }
        u4 x, y, z, w;
    };

    // GenerateRandom3 of four seeds: three successive draws.
    PARTICLE_LANES_INLINE void GenerateRandom3(u4 seed, f4& x, f4& y, f4& z)
    {
        Rand4 r(seed);
        x = r.GetFloat();
        y = r.GetFloat();
        z = r.GetFloat();
    }

    // GenerateRandom of four seeds: the first draw alone, which needs only
    // the first and last words.
    inline f4 GenerateRandom(u4 seed)
    {
        const uint32_t k = 1812433253u;
        const u4 w = seed * (k * k * k) + (k * k + k + 1u);
        const u4 t = seed ^ (seed << 11);
        return BitsToFloat(w ^ (w >> 19) ^ t ^ (t >> 8));
    }

    // An optimized curve's coefficients ready for four lanes. A flat curve
    // (both segments the same constant term and nothing else) is its
    // constant plus 0 · t: what the full form gives for every finite age
    // and NaN for the others, as there. Not taken for a constant −0, whose
    // full form gives ±0 by the age's sign.
    struct Curve4
    {
        Curve4() = default;
        explicit Curve4(const OptimizedPolynomialCurve& c)
        {
            const float* s0 = c.segments[0];
            const float* s1 = c.segments[1];
            auto plusZero = [](float v) { return v == 0.0F && !std::signbit(v); };
            uint32_t k0, k1;
            std::memcpy(&k0, &s0[3], 4);
            std::memcpy(&k1, &s1[3], 4);
            flat = plusZero(s0[0]) && plusZero(s0[1]) && plusZero(s0[2]) && plusZero(s1[0]) && plusZero(s1[1]) && plusZero(s1[2]) &&
                   k0 == k1 && k0 != 0x80000000u;
            timeValue = Splat(c.timeValue);
            for (int k = 0; k < 4; ++k)
            {
                a[k] = Splat(s0[k]);
                b[k] = Splat(s1[k]);
            }
        }
        PARTICLE_LANES_INLINE f4 Evaluate(f4 t) const { return flat ? EvaluateFlat(t) : EvaluateFull(t); }
        PARTICLE_LANES_INLINE f4 EvaluateFlat(f4 t) const { return a[3] + Splat(0.0F) * t; }
        PARTICLE_LANES_INLINE f4 EvaluateFull(f4 t) const
        {
            const i4 first = t <= timeValue;
            const f4 x = Select(first, t, t - timeValue);
            const f4 c0 = Select(first, a[0], b[0]);
            const f4 c1 = Select(first, a[1], b[1]);
            const f4 c2 = Select(first, a[2], b[2]);
            const f4 c3 = Select(first, a[3], b[3]);
            return ((c0 * x + c1) * x + c2) * x + c3;
        }
        f4 a[4], b[4];
        f4 timeValue;
        bool flat = false;
    };

    // A MinMaxCurve in one evaluation mode for four lanes (EvaluateInMode);
    // the slow mode has no four-lane form (callers run their per-particle
    // loop instead).
    struct MinMaxCurve4
    {
        MinMaxCurve4(const MinMaxCurve& c, ParticleSystemCurveEvalMode mode_) : mode(mode_), scalar(Splat(c.scalar))
        {
            if (mode != kEMScalar)
            {
                hi = Curve4(c.polyCurves.max);
                if (mode == kEMOptimizedMinMax)
                    lo = Curve4(c.polyCurves.min);
            }
        }
        PARTICLE_LANES_INLINE f4 Evaluate(f4 t, f4 r) const
        {
            if (mode == kEMScalar)
                return scalar;
            if (mode == kEMOptimized)
                return hi.Evaluate(t);
            return lo.Evaluate(t) * (Splat(1.0F) - r) + hi.Evaluate(t) * r;
        }
        // The values at the ages age[0 … 4·groups) (percent of the
        // lifetime) into out, with the draws r (read in the mixing mode
        // only), one tight loop per mode and curve form.
        void EvaluateAges(const float* age, const f4* r, size_t groups, f4* out) const
        {
            const f4 percent = Splat(0.01F);
            if (mode == kEMScalar)
                for (size_t k = 0; k < groups; ++k)
                    out[k] = scalar;
            else if (mode == kEMOptimized && hi.flat)
                for (size_t k = 0; k < groups; ++k)
                    out[k] = hi.EvaluateFlat(Load(age + k * kLanes) * percent);
            else if (mode == kEMOptimized)
                for (size_t k = 0; k < groups; ++k)
                    out[k] = hi.EvaluateFull(Load(age + k * kLanes) * percent);
            else
                for (size_t k = 0; k < groups; ++k)
                    out[k] = Evaluate(Load(age + k * kLanes) * percent, r[k]);
        }
        ParticleSystemCurveEvalMode mode;
        f4 scalar;
        Curve4 hi, lo;
    };

    // The closed-form reads of an integrated (or twice integrated) optimized
    // curve for four ages: OptimizedPolynomialCurve::EvaluateIntegrated and
    // EvaluateDoubleIntegrated.
    struct IntegratedCurve4
    {
        explicit IntegratedCurve4(const OptimizedPolynomialCurve& c) : timeValue(Splat(c.timeValue)), velocityValue(Splat(c.velocityValue))
        {
            for (int k = 0; k < 4; ++k)
            {
                a[k] = Splat(c.segments[0][k]);
                b[k] = Splat(c.segments[1][k]);
            }
        }
        PARTICLE_LANES_INLINE static f4 Segment(const f4* c, f4 x) { return ((c[0] * x + c[1]) * x + c[2]) * x + c[3]; }
        PARTICLE_LANES_INLINE void Split(f4 t, f4& first, f4& second) const
        {
            first = Select(t < timeValue, t, timeValue);
            const f4 d = t - timeValue;
            second = Select(d > Splat(0.0F), d, Splat(0.0F));
        }
        PARTICLE_LANES_INLINE f4 Integrated(f4 t) const
        {
            f4 u, v;
            Split(t, u, v);
            return Segment(a, u) * u + Segment(b, v) * v;
        }
        PARTICLE_LANES_INLINE f4 DoubleIntegrated(f4 t) const
        {
            f4 u, v;
            Split(t, u, v);
            return Segment(a, u) * u * u + Segment(b, v) * v * v + velocityValue * v;
        }
        f4 a[4], b[4];
        f4 timeValue, velocityValue;
    };

    // MinMaxCurvePair's mixed reads: min · (1 − r) + max · r. A pair whose
    // two curves have the same bits (curves that mix nothing build both
    // from the max curve) reads its curve once: the same two values.
    struct IntegratedPair4
    {
        explicit IntegratedPair4(const MinMaxOptimizedPolyCurves& c)
            : max(c.max), min(c.min), same(std::memcmp(&c.max, &c.min, sizeof c.max) == 0)
        {
        }
        PARTICLE_LANES_INLINE f4 Integrated(f4 t, f4 r) const
        {
            const f4 hi = max.Integrated(t);
            return (same ? hi : min.Integrated(t)) * (Splat(1.0F) - r) + hi * r;
        }
        PARTICLE_LANES_INLINE f4 DoubleIntegrated(f4 t, f4 r) const
        {
            const f4 hi = max.DoubleIntegrated(t);
            return (same ? hi : min.DoubleIntegrated(t)) * (Splat(1.0F) - r) + hi * r;
        }
        IntegratedCurve4 max, min;
        bool same;
    };

    struct Vec3
    {
        f4 x, y, z;
    };
    inline Vec3 Load(const ParticleSystemVector3Array& a, size_t i) { return Vec3{Load(a.x.data() + i), Load(a.y.data() + i), Load(a.z.data() + i)}; }
    inline void Store(ParticleSystemVector3Array& a, size_t i, const Vec3& v)
    {
        Store(a.x.data() + i, v.x);
        Store(a.y.data() + i, v.y);
        Store(a.z.data() + i, v.z);
    }
    inline Vec3 operator+(const Vec3& a, const Vec3& b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
    inline Vec3 operator-(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
    inline Vec3 operator*(const Vec3& a, f4 s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
    inline Vec3 Splat(const Vector3f& v) { return Vec3{Splat(v.x), Splat(v.y), Splat(v.z)}; }
    inline void Add(ParticleSystemVector3Array& a, size_t i, const Vec3& v) { Store(a, i, Load(a, i) + v); }

    inline f4 Magnitude(const Vec3& v) { return Sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

    // InverseLerpFast01 of four values (a NaN stays NaN, as there).
    inline f4 InverseLerpFast01(const Vector2f& scaleOffset, f4 x)
    {
        const f4 v = Splat(scaleOffset.y) + x * Splat(scaleOffset.x);
        return Select(v < Splat(0.0F), Splat(0.0F), Select(v > Splat(1.0F), Splat(1.0F), v));
    }

    // Matrix4x4f::MultiplyVector3 of four vectors, with the matrix's nine
    // entries spread over lanes once (before a loop, not in it).
    struct Matrix4
    {
        explicit Matrix4(const Matrix4x4f& m)
        {
            const float* d = m.GetPtr();
            const int index[9] = {0, 4, 8, 1, 5, 9, 2, 6, 10};
            for (int k = 0; k < 9; ++k)
                e[k] = Splat(d[index[k]]);
        }
        PARTICLE_LANES_INLINE Vec3 MultiplyVector3(const Vec3& v) const
        {
            return Vec3{e[0] * v.x + e[1] * v.y + e[2] * v.z, e[3] * v.x + e[4] * v.y + e[5] * v.z, e[6] * v.x + e[7] * v.y + e[8] * v.z};
        }
        f4 e[9];
    };

    // The component's block: about 24 KB of the channels the stage's modules
    // read and write, which stay in the first-level cache from one module to
    // the next.
    const size_t kModuleBlock = 512;

    // f(blockFrom, blockTo) over successive blocks covering [from, to).
    template<class F>
    void ForEachModuleBlock(size_t from, size_t to, F&& f)
    {
        for (size_t b = from; b < to; b += kModuleBlock)
            f(b, to - b > kModuleBlock ? b + kModuleBlock : to);
    }
}
