/*
 * Transforms packed vertex streams one vertex at a time, with the layout fixed by template
 * parameters so that the inner loops hold no layout branches. The public kernels are thin wrappers
 * that pick a template instance, and the tables let a caller choose a strided kernel by its number
 * of extra words. Fields are written in ascending address order because a 16-byte store may spill
 * one float into the field or vertex that follows. The strided path therefore treats its last
 * vertex separately, while the sprite path needs no such case.
 */
#include "Runtime/Math/VertexTransformKernels.h"
#include <cstddef>
#include <cstring>
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Simd/Float4.h"

using namespace simd;

namespace
{
// One vertex of a strided stream. Three-float fields go out as 16-byte stores
// whose fourth float the next field overwrites; on the stream's last vertex
// (kLast) a field that ends the vertex is stored with its exact size.
template<int kExtra, bool kNormal, bool kTangent, bool kLast>
inline void TransformStridedVertex(const Columns& m, const uint8_t* src, const uint8_t* extra, const uint8_t* tangentSrc, float* dst)
{
    const float4 position = TransformPoint(m, Load3(reinterpret_cast<const float*>(src)));
    // True when no field follows the position. Three such vertices fill 36 bytes: the first two
    // stores cover bytes 0 to 15 and 12 to 27, and the last must write just 24 to 35. A full store
    // there would run 4 bytes past the destination.
    constexpr bool kPositionEnds = !kNormal && kExtra == 0 && !kTangent;
    if constexpr (kLast && kPositionEnds)
        Store3(dst, position);
    else
        Store4(dst, position);
    dst += 3;

    if constexpr (kNormal)
    {
        // Uses only the three axis columns, so translation does not move the normal. The result is
        // not rescaled to unit length.
        const float4 normal = TransformVector(m, Load3(reinterpret_cast<const float*>(src + 12)));
        constexpr bool kNormalEnds = kExtra == 0 && !kTangent;
        if constexpr (kLast && kNormalEnds)
            Store3(dst, normal);
        else
            Store4(dst, normal);
        dst += 3;
    }

    if constexpr (kExtra > 0)
    {
        // Copied as raw bytes, because the words need not be floats and a NaN pattern has to
        // survive. This also replaces the spilled fourth float of the field before.
        std::memcpy(dst, extra, kExtra * sizeof(uint32_t));
        dst += kExtra;
    }

    if constexpr (kTangent)
    {
        const float* t = reinterpret_cast<const float*>(tangentSrc);
        // The tangent fills all 16 bytes and is the final field, so this store fits even on the
        // last vertex. Its fourth lane is only a placeholder until the next line puts the source w
        // there, so the order of the two matters.
        Store4(dst, TransformVector(m, Load4(t)));
        std::memcpy(dst + 3, t + 3, sizeof(float)); // w bit for bit
    }
}

template<int kExtra, bool kNormal, bool kTangent>
void TransformStrided(const void* sourceBegin, const void* sourceEnd, const void* extraSource,
    const Matrix4x4f* matrix, void* destination, int stride, const void* tangentSource)
{
    const uint8_t* src = static_cast<const uint8_t*>(sourceBegin);
    const uint8_t* end = static_cast<const uint8_t*>(sourceEnd);
    // Must come before the unsigned conversion below, where a reversed range would turn into a
    // huge count. Past this point there is at least one vertex.
    if (end <= src)
        return;
    const size_t step = static_cast<size_t>(stride);
    // Rounds up, so a range that leaves out the last vertex's trailing padding still counts it.
    // With a stride of 40, both 80 and 76 bytes give 2. The stride must be positive, as it is the
    // divisor.
    const size_t count = (static_cast<size_t>(end - src) + step - 1) / step;
    // Size of a packed output vertex in floats: XYZN with 3 extra words gives 3 + 3 + 3 = 9, or 36
    // bytes.
    constexpr size_t kDstFloats = 3 + (kNormal ? 3 : 0) + kExtra + (kTangent ? 4 : 0);

    const Columns m = LoadColumns(matrix->GetPtr());
    const uint8_t* extra = static_cast<const uint8_t*>(extraSource);
    const uint8_t* tangent = static_cast<const uint8_t*>(tangentSource);
    float* dst = static_cast<float*>(destination);
    // Starting at 1 makes this run count - 1 times and leaves the last vertex to the call after
    // the loop. A single vertex skips the loop.
    for (size_t i = 1; i < count; ++i)
    {
        PrefetchAhead(src, 512);
        TransformStridedVertex<kExtra, kNormal, kTangent, false>(m, src, extra, tangent, dst);
        src += step;
        if constexpr (kExtra > 0)
            extra += step;
        // Layouts without a tangent pass a null pointer here, which is then neither advanced nor
        // read.
        if constexpr (kTangent)
            tangent += step;
        dst += kDstFloats;
    }
    TransformStridedVertex<kExtra, kNormal, kTangent, true>(m, src, extra, tangent, dst);
}

template<bool kNormal, bool kTangent>
void TransformSprite(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color)
{
    const float* src = static_cast<const float*>(sourceBegin);
    const float* end = static_cast<const float*>(sourceEnd);
    if (end <= src)
        return;
    // Counts in floats, five to a vertex: 10 floats give (10 + 4) / 5 = 2. The range should hold
    // whole vertices, since a partial one is processed as if complete.
    const size_t count = (static_cast<size_t>(end - src) + 4) / 5;
    constexpr size_t kDstFloats = 3 + (kNormal ? 3 : 0) + 1 + 2 + (kTangent ? 4 : 0);

    const Columns m = LoadColumns(matrix->GetPtr());
    // Normal and tangent depend only on the matrix, so they are worked out once and repeated for
    // every vertex.
    const float4 normal = Negate(m.c2);
    const float4 tangent = SetLane<3>(m.c0, -1.0F);
    float* dst = static_cast<float*>(destination);
    // Every vertex ends with exactly sized fields (texture coordinate or
    // tangent), so the 16-byte stores never pass the destination's end.
    for (size_t i = 0; i < count; ++i)
    {
        PrefetchAhead(src, 256);
        float* out = dst;
        // The fourth float lands on the normal's x or on the colour, whichever comes next, and is
        // overwritten below. Moving this store later would damage that field.
        Store4(out, TransformPoint(m, Load3(src)));
        out += 3;
        if constexpr (kNormal)
        {
            Store4(out, normal);
            out += 3;
        }
        // Colour stays a bit pattern and is not converted to a float. The two texture coordinates
        // follow it directly, which is why out moves on by three.
        std::memcpy(out, &color, sizeof(color));
        std::memcpy(out + 1, src + 3, 2 * sizeof(float));
        out += 3;
        if constexpr (kTangent)
            Store4(out, tangent);
        src += 5;
        dst += kDstFloats;
    }
}
}

// Defines the three layouts for one extra-word count; n becomes both part of the function name and
// the template argument. Only the XYZNT form takes a tangent pointer.
#define KORVI_DEFINE_STRIDED_KERNELS(n) \
    void _s_TransformVertices_Strided_XYZ_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride) \
    { \
        TransformStrided<n, false, false>(sourceBegin, sourceEnd, extraSource, matrix, destination, stride, nullptr); \
    } \
    void _s_TransformVertices_Strided_XYZN_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride) \
    { \
        TransformStrided<n, true, false>(sourceBegin, sourceEnd, extraSource, matrix, destination, stride, nullptr); \
    } \
    void _s_TransformVertices_Strided_XYZNT_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride, const void* tangentSource) \
    { \
        TransformStrided<n, true, true>(sourceBegin, sourceEnd, extraSource, matrix, destination, stride, tangentSource); \
    }
// Together the instances must cover 0 to kMaxExtraWords, since the tables below name each of them.
KORVI_DEFINE_STRIDED_KERNELS(0)
KORVI_DEFINE_STRIDED_KERNELS(1)
KORVI_DEFINE_STRIDED_KERNELS(2)
KORVI_DEFINE_STRIDED_KERNELS(3)
KORVI_DEFINE_STRIDED_KERNELS(4)
KORVI_DEFINE_STRIDED_KERNELS(5)
#undef KORVI_DEFINE_STRIDED_KERNELS

namespace TransformNEON
{
// Entry i must be the kernel for i extra words. All entries share one signature, so a swapped pair
// would compile and then write vertices of the wrong size.
const TransformVerticesStridedFunc TransformXYZ[kMaxExtraWords + 1] = {
    _s_TransformVertices_Strided_XYZ_0_NEON, _s_TransformVertices_Strided_XYZ_1_NEON, _s_TransformVertices_Strided_XYZ_2_NEON,
    _s_TransformVertices_Strided_XYZ_3_NEON, _s_TransformVertices_Strided_XYZ_4_NEON, _s_TransformVertices_Strided_XYZ_5_NEON};
const TransformVerticesStridedFunc TransformXYZN[kMaxExtraWords + 1] = {
    _s_TransformVertices_Strided_XYZN_0_NEON, _s_TransformVertices_Strided_XYZN_1_NEON, _s_TransformVertices_Strided_XYZN_2_NEON,
    _s_TransformVertices_Strided_XYZN_3_NEON, _s_TransformVertices_Strided_XYZN_4_NEON, _s_TransformVertices_Strided_XYZN_5_NEON};
// Needs its own function type because of the additional tangent argument.
const TransformVerticesStridedTangentsFunc TransformXYZNT[kMaxExtraWords + 1] = {
    _s_TransformVertices_Strided_XYZNT_0_NEON, _s_TransformVertices_Strided_XYZNT_1_NEON, _s_TransformVertices_Strided_XYZNT_2_NEON,
    _s_TransformVertices_Strided_XYZNT_3_NEON, _s_TransformVertices_Strided_XYZNT_4_NEON, _s_TransformVertices_Strided_XYZNT_5_NEON};
}

void _s_TransformSpriteVertices_XYZ_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color)
{
    TransformSprite<false, false>(sourceBegin, sourceEnd, matrix, destination, color);
}

void _s_TransformSpriteVertices_XYZN_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color)
{
    TransformSprite<true, false>(sourceBegin, sourceEnd, matrix, destination, color);
}

void _s_TransformSpriteVertices_XYZNT_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color)
{
    TransformSprite<true, true>(sourceBegin, sourceEnd, matrix, destination, color);
}
