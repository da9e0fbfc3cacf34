/*
 * Copies, transposes and multiplies 4x4 matrices through four-float vectors, one column at a time.
 * A product column is the left matrix applied to the matching column of the right one, so the left
 * matrix is loaded once and reused. The single-matrix functions finish loading their inputs before
 * storing, and the array functions repeat them element by element. The REF variants give the same
 * products and transposes by scalar code or by calling the single-matrix kernels.
 */
#include "Runtime/Math/MatrixKernels.h"
#include <utility>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Simd/Float4.h"

using namespace simd;

namespace
{
// Works on plain float arrays, so a product can go to a scratch buffer. Both inputs are fully
// loaded before the first store.
inline void Multiply(const float* a, const float* b, float* result)
{
    const Columns ca = LoadColumns(a);
    const float4 b0 = Load4(b);
    const float4 b1 = Load4(b + 4);
    const float4 b2 = Load4(b + 8);
    const float4 b3 = Load4(b + 12);
    Store4(result, MultiplyColumn(ca, b0));
    Store4(result + 4, MultiplyColumn(ca, b1));
    Store4(result + 8, MultiplyColumn(ca, b2));
    Store4(result + 12, MultiplyColumn(ca, b3));
}
}

void _CopyMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination)
{
    const float* s = source->GetPtr();
    // All four columns are held before any is stored, so source and destination may be the same
    // matrix.
    const float4 c0 = Load4(s), c1 = Load4(s + 4), c2 = Load4(s + 8), c3 = Load4(s + 12);
    float* d = destination->GetPtr();
    Store4(d, c0);
    Store4(d + 4, c1);
    Store4(d + 8, c2);
    Store4(d + 12, c3);
}

// The instruction set is chosen at compile time. Each branch reads the whole source before it
// writes, so transposing in place works.
void _TransposeMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination)
{
    const float* s = source->GetPtr();
    float* d = destination->GetPtr();
#if defined(__ARM_NEON)
    // vld4 de-interleaves: lane j of register i is element 4j + i, i.e. row i.
    const float32x4x4_t rows = vld4q_f32(s);
    vst1q_f32(d, rows.val[0]);
    vst1q_f32(d + 4, rows.val[1]);
    vst1q_f32(d + 8, rows.val[2]);
    vst1q_f32(d + 12, rows.val[3]);
#elif defined(__SSE2__)
    __m128 c0 = _mm_loadu_ps(s), c1 = _mm_loadu_ps(s + 4), c2 = _mm_loadu_ps(s + 8), c3 = _mm_loadu_ps(s + 12);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    _mm_storeu_ps(d, c0);
    _mm_storeu_ps(d + 4, c1);
    _mm_storeu_ps(d + 8, c2);
    _mm_storeu_ps(d + 12, c3);
#else
    // Scratch space is needed here because writing straight to d would destroy elements of s not
    // yet read when both are the same matrix.
    float t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t[c + 4 * r] = s[r + 4 * c];
    for (int i = 0; i < 16; ++i)
        d[i] = t[i];
#endif
}

void _MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result)
{
    // All of a and b is in registers before the first store.
    const float* pa = a->GetPtr();
    const float* pb = b->GetPtr();
    const Columns ca = LoadColumns(pa);
    const Columns cb = LoadColumns(pb);
    float* r = result->GetPtr();
    Store4(r, MultiplyColumn(ca, cb.c0));
    Store4(r + 4, MultiplyColumn(ca, cb.c1));
    Store4(r + 8, MultiplyColumn(ca, cb.c2));
    Store4(r + 12, MultiplyColumn(ca, cb.c3));
}

void _MultiplyMatrixArray4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count)
{
    // result may be the same array as a or b. An array shifted by some elements may not be, since
    // an early result would overwrite a later input.
    for (int i = 0; i < count; ++i)
    {
        PrefetchAhead(a + i, 256);
        PrefetchAhead(b + i, 256);
        _MultiplyMatrices4x4_NEON(a + i, b + i, result + i);
    }
}

void _MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count)
{
    // Loaded once, before any result is stored, so the loop does not read base again.
    const Columns cbase = LoadColumns(base->GetPtr());
    for (int i = 0; i < count; ++i)
    {
        PrefetchAhead(a + i, 256);
        PrefetchAhead(b + i, 256);
        // Computes base * (a * b). The inner product goes to scratch, so result[i] may coincide
        // with a[i] or b[i].
        float ab[16];
        Multiply(a[i].GetPtr(), b[i].GetPtr(), ab);
        float* r = result[i].GetPtr();
        Store4(r, MultiplyColumn(cbase, Load4(ab)));
        Store4(r + 4, MultiplyColumn(cbase, Load4(ab + 4)));
        Store4(r + 8, MultiplyColumn(cbase, Load4(ab + 8)));
        Store4(r + 12, MultiplyColumn(cbase, Load4(ab + 12)));
    }
}

void TransposeMatrix4x4REF(const Matrix4x4f* source, Matrix4x4f* destination)
{
    _CopyMatrix4x4_NEON(source, destination);
    float* d = destination->GetPtr();
    // Swaps the six pairs across the diagonal after the copy; index r + 4c trades places with c +
    // 4r, such as 1 with 4. The diagonal stays.
    std::swap(d[1], d[4]);
    std::swap(d[2], d[8]);
    std::swap(d[3], d[12]);
    std::swap(d[6], d[9]);
    std::swap(d[7], d[13]);
    std::swap(d[11], d[14]);
}

void MultiplyMatrices4x4REF(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result)
{
    // Collects the product separately so that result may be a or b.
    Matrix4x4f t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.Get(r, c) = a->Get(r, 0) * b->Get(0, c) + a->Get(r, 1) * b->Get(1, c) + a->Get(r, 2) * b->Get(2, c) + a->Get(r, 3) * b->Get(3, c);
    *result = t;
}

void MultiplyMatrixArray4x4REF(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count)
{
    for (int i = 0; i < count; ++i)
        _MultiplyMatrices4x4_NEON(a + i, b + i, result + i);
}

void MultiplyMatrixArrayWithBase4x4REF(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count)
{
    for (int i = 0; i < count; ++i)
    {
        Matrix4x4f temp;
        // Groups the product as (base * a) * b, so rounding can differ slightly from the kernel
        // that forms a * b first. base is read again for each element and must not lie inside
        // result.
        _MultiplyMatrices4x4_NEON(base, a + i, &temp);
        _MultiplyMatrices4x4_NEON(&temp, b + i, result + i);
    }
}
