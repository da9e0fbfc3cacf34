#pragma once
// Four-float vector operations under the vertex and matrix kernels: ARM NEON
// where the compiler targets it, SSE on x86, plain floats elsewhere. Every
// operation rounds exactly as the scalar expression it stands for (products are
// rounded before they are added; nothing is fused), so all three forms give
// bit-identical results for the same order of operations.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace simd
{
#if defined(__ARM_NEON)

typedef float32x4_t float4;

inline float4 Load4(const float* p) { return vld1q_f32(p); }
// Exactly three floats read; the fourth lane is 0.
inline float4 Load3(const float* p) { return vcombine_f32(vld1_f32(p), vld1_lane_f32(p + 2, vdup_n_f32(0.0F), 0)); }
inline void Store4(float* p, float4 v) { vst1q_f32(p, v); }
inline void Store3(float* p, float4 v)
{
    vst1_f32(p, vget_low_f32(v));
    vst1q_lane_f32(p + 2, v, 2);
}
inline float4 Add(float4 a, float4 b) { return vaddq_f32(a, b); }
inline float4 Negate(float4 a) { return vnegq_f32(a); }
inline float4 MulScalar(float4 a, float s) { return vmulq_n_f32(a, s); }
// acc + a * s. On ARMv7 VMLA rounds the product before the addition (it is
// not the fused VFMA), so this equals a separate multiply and add.
inline float4 MaddScalar(float4 acc, float4 a, float s) { return vmlaq_n_f32(acc, a, s); }
template<int kLane> inline float4 MulLane(float4 a, float4 v)
{
    if constexpr (kLane < 2)
        return vmulq_lane_f32(a, vget_low_f32(v), kLane);
    else
        return vmulq_lane_f32(a, vget_high_f32(v), kLane - 2);
}
template<int kLane> inline float4 MaddLane(float4 acc, float4 a, float4 v)
{
    if constexpr (kLane < 2)
        return vmlaq_lane_f32(acc, a, vget_low_f32(v), kLane);
    else
        return vmlaq_lane_f32(acc, a, vget_high_f32(v), kLane - 2);
}
template<int kLane> inline float GetLane(float4 v) { return vgetq_lane_f32(v, kLane); }
template<int kLane> inline float4 SetLane(float4 v, float s) { return vsetq_lane_f32(s, v, kLane); }
// (xyz.x, xyz.y, xyz.z, w.w), bits as they are.
inline float4 WithLane3(float4 xyz, float4 w) { return vsetq_lane_f32(vgetq_lane_f32(w, 3), xyz, 3); }
inline float4 Splat4(float s) { return vdupq_n_f32(s); }
// Four 32-bit words of any kind, bits unchanged.
inline float4 Load4Bits(const void* p) { return vreinterpretq_f32_u32(vld1q_u32(static_cast<const uint32_t*>(p))); }
inline void Store2(float* p, float4 v) { vst1_f32(p, vget_low_f32(v)); }
// Rows to columns: afterwards a holds the first lanes of a, b, c, d, and so on.
inline void Transpose4(float4& a, float4& b, float4& c, float4& d)
{
    const float32x4x2_t ab = vtrnq_f32(a, b);   // (a0 b0 a2 b2), (a1 b1 a3 b3)
    const float32x4x2_t cd = vtrnq_f32(c, d);
    a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
    b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
    c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
    d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}

#elif defined(__SSE2__)

typedef __m128 float4;

inline float4 Load4(const float* p) { return _mm_loadu_ps(p); }
inline float4 Load3(const float* p)
{
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_movelh_ps(xy, _mm_load_ss(p + 2));
}
inline void Store4(float* p, float4 v) { _mm_storeu_ps(p, v); }
inline void Store3(float* p, float4 v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}
inline float4 Add(float4 a, float4 b) { return _mm_add_ps(a, b); }
inline float4 Negate(float4 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0F)); }
inline float4 MulScalar(float4 a, float s) { return _mm_mul_ps(a, _mm_set1_ps(s)); }
inline float4 MaddScalar(float4 acc, float4 a, float s) { return _mm_add_ps(acc, _mm_mul_ps(a, _mm_set1_ps(s))); }
// The integer shuffle, because it leaves its source alone: the float one
// overwrites its first operand and so costs a register copy per broadcast.
// The bits move unchanged either way.
template<int kLane> inline float4 Splat(float4 v)
{
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(kLane, kLane, kLane, kLane)));
}
template<int kLane> inline float4 MulLane(float4 a, float4 v) { return _mm_mul_ps(a, Splat<kLane>(v)); }
template<int kLane> inline float4 MaddLane(float4 acc, float4 a, float4 v) { return _mm_add_ps(acc, _mm_mul_ps(a, Splat<kLane>(v))); }
template<int kLane> inline float GetLane(float4 v) { return _mm_cvtss_f32(Splat<kLane>(v)); }
template<int kLane> inline float4 SetLane(float4 v, float s)
{
    float lanes[4];
    _mm_storeu_ps(lanes, v);
    lanes[kLane] = s;
    return _mm_loadu_ps(lanes);
}
inline float4 WithLane3(float4 xyz, float4 w)
{
    const __m128 zw = _mm_shuffle_ps(xyz, w, _MM_SHUFFLE(3, 3, 2, 2));   // (z, z, w, w)
    return _mm_shuffle_ps(xyz, zw, _MM_SHUFFLE(2, 0, 1, 0));
}
inline float4 Splat4(float s) { return _mm_set1_ps(s); }
inline float4 Load4Bits(const void* p) { return _mm_castsi128_ps(_mm_loadu_si128(static_cast<const __m128i*>(p))); }
inline void Store2(float* p, float4 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }
inline void Transpose4(float4& a, float4& b, float4& c, float4& d)
{
    const __m128 t0 = _mm_unpacklo_ps(a, b);   // (a0 b0 a1 b1)
    const __m128 t1 = _mm_unpacklo_ps(c, d);
    const __m128 t2 = _mm_unpackhi_ps(a, b);   // (a2 b2 a3 b3)
    const __m128 t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t1);
    b = _mm_movehl_ps(t1, t0);
    c = _mm_movelh_ps(t2, t3);
    d = _mm_movehl_ps(t3, t2);
}

#else

struct float4
{
    float v[4];
};

inline float4 Load4(const float* p) { float4 r; std::memcpy(r.v, p, 16); return r; }
inline float4 Load3(const float* p) { float4 r; std::memcpy(r.v, p, 12); r.v[3] = 0.0F; return r; }
inline void Store4(float* p, float4 v) { std::memcpy(p, v.v, 16); }
inline void Store3(float* p, float4 v) { std::memcpy(p, v.v, 12); }
inline float4 Add(float4 a, float4 b) { for (int i = 0; i < 4; ++i) a.v[i] += b.v[i]; return a; }
inline float4 Negate(float4 a) { for (int i = 0; i < 4; ++i) a.v[i] = -a.v[i]; return a; }
inline float4 MulScalar(float4 a, float s) { for (int i = 0; i < 4; ++i) a.v[i] *= s; return a; }
inline float4 MaddScalar(float4 acc, float4 a, float s) { for (int i = 0; i < 4; ++i) acc.v[i] = acc.v[i] + a.v[i] * s; return acc; }
template<int kLane> inline float4 MulLane(float4 a, float4 v) { return MulScalar(a, v.v[kLane]); }
template<int kLane> inline float4 MaddLane(float4 acc, float4 a, float4 v) { return MaddScalar(acc, a, v.v[kLane]); }
template<int kLane> inline float GetLane(float4 v) { return v.v[kLane]; }
template<int kLane> inline float4 SetLane(float4 v, float s) { v.v[kLane] = s; return v; }
inline float4 WithLane3(float4 xyz, float4 w) { xyz.v[3] = w.v[3]; return xyz; }
inline float4 Splat4(float s) { return float4{{s, s, s, s}}; }
inline float4 Load4Bits(const void* p) { float4 r; std::memcpy(r.v, p, 16); return r; }
inline void Store2(float* p, float4 v) { std::memcpy(p, v.v, 8); }
inline void Transpose4(float4& a, float4& b, float4& c, float4& d)
{
    const float4 r[4] = {a, b, c, d};
    float4* out[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i]->v[j] = r[j].v[i];
}

#endif

// The four columns of a column-major 4x4 matrix.
struct Columns
{
    float4 c0, c1, c2, c3;
};

inline Columns LoadColumns(const float* m)
{
    return Columns{Load4(m), Load4(m + 4), Load4(m + 8), Load4(m + 12)};
}

inline void StoreColumns(float* m, const Columns& c)
{
    Store4(m, c.c0);
    Store4(m + 4, c.c1);
    Store4(m + 8, c.c2);
    Store4(m + 12, c.c3);
}

// w0 M0 + w1 M1 + ... of count (at least one) column-major matrices, the
// k-th being matrices[indices[k]]: each column weighted by w0, then the
// others added in order, so every skinning path that blends through here
// gives the same bits.
template<class Matrix>
inline Columns WeightedSumOfColumns(const Matrix* matrices, const int32_t* indices, const float* weights, int count)
{
    const Columns m = LoadColumns(matrices[indices[0]].GetPtr());
    Columns r{MulScalar(m.c0, weights[0]), MulScalar(m.c1, weights[0]), MulScalar(m.c2, weights[0]), MulScalar(m.c3, weights[0])};
    for (int k = 1; k < count; k++)
    {
        const Columns n = LoadColumns(matrices[indices[k]].GetPtr());
        r.c0 = MaddScalar(r.c0, n.c0, weights[k]);
        r.c1 = MaddScalar(r.c1, n.c1, weights[k]);
        r.c2 = MaddScalar(r.c2, n.c2, weights[k]);
        r.c3 = MaddScalar(r.c3, n.c3, weights[k]);
    }
    return r;
}

// c0 x + c1 y + c2 z + c3, summed in that order.
inline float4 TransformPoint(const Columns& m, float4 p)
{
    float4 r = MulLane<0>(m.c0, p);
    r = MaddLane<1>(r, m.c1, p);
    r = MaddLane<2>(r, m.c2, p);
    return Add(r, m.c3);
}

// c0 x + c1 y + c2 z.
inline float4 TransformVector(const Columns& m, float4 v)
{
    float4 r = MulLane<0>(m.c0, v);
    r = MaddLane<1>(r, m.c1, v);
    return MaddLane<2>(r, m.c2, v);
}

// Column j of a * b: a's columns weighted by b's column j, summed in order.
inline float4 MultiplyColumn(const Columns& a, float4 bColumn)
{
    float4 r = MulLane<0>(a.c0, bColumn);
    r = MaddLane<1>(r, a.c1, bColumn);
    r = MaddLane<2>(r, a.c2, bColumn);
    return MaddLane<3>(r, a.c3, bColumn);
}

// A hint to fetch the cache line `bytes` ahead of p; the address is never
// dereferenced, so it may lie past the end of the data.
inline void PrefetchAhead(const void* p, size_t bytes)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + bytes));
}

// The same for a line about to be written: it is fetched for ownership, so
// the stores that follow do not wait for it.
inline void PrefetchForWriteAhead(void* p, size_t bytes)
{
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + bytes), 1);
}
}
