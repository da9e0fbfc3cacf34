#pragma once
// Interleaved vertex streams transformed by a matrix while the other vertex
// attributes are copied, and sprite vertices. On ARM these run NEON code;
// elsewhere a portable form with bit-identical results. Only 4-byte alignment
// is needed. An empty range writes nothing; source and destination do not
// overlap.
#include <cstdint>

class Matrix4x4f;

// Strided kernels. Each source vertex has its position (3 floats) at byte 0
// and, for XYZN and XYZNT, its normal (3 floats) at byte 12; the tangent
// (4 floats, XYZNT) and the n extra 32-bit words are read through their own
// pointers with the same stride. The destination is packed: position,
// normal (N, NT), the n extra words (copied bit for bit), tangent (NT):
// 12 + 12 + 4n + 16 bytes. position' = c0 x + c1 y + c2 z + c3,
// normal' = c0 nx + c1 ny + c2 nz, tangent' = (c0 tx + c1 ty + c2 tz, tw).
// sourceEnd is sourceBegin + count * stride; stride is in bytes.
typedef void (*TransformVerticesStridedFunc)(const void* sourceBegin, const void* sourceEnd, const void* extraSource,
    const Matrix4x4f* matrix, void* destination, int stride);
typedef void (*TransformVerticesStridedTangentsFunc)(const void* sourceBegin, const void* sourceEnd, const void* extraSource,
    const Matrix4x4f* matrix, void* destination, int stride, const void* tangentSource);

#define KORVI_DECLARE_STRIDED_KERNELS(n) \
    void _s_TransformVertices_Strided_XYZ_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride); \
    void _s_TransformVertices_Strided_XYZN_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride); \
    void _s_TransformVertices_Strided_XYZNT_##n##_NEON(const void* sourceBegin, const void* sourceEnd, const void* extraSource, \
        const Matrix4x4f* matrix, void* destination, int stride, const void* tangentSource);
KORVI_DECLARE_STRIDED_KERNELS(0)
KORVI_DECLARE_STRIDED_KERNELS(1)
KORVI_DECLARE_STRIDED_KERNELS(2)
KORVI_DECLARE_STRIDED_KERNELS(3)
KORVI_DECLARE_STRIDED_KERNELS(4)
KORVI_DECLARE_STRIDED_KERNELS(5)
#undef KORVI_DECLARE_STRIDED_KERNELS

// The strided kernels of each layout indexed by the count of extra words
// (0 to 5); callers with more extra words use their own portable path.
namespace TransformNEON
{
const int kMaxExtraWords = 5;
extern const TransformVerticesStridedFunc TransformXYZ[kMaxExtraWords + 1];
extern const TransformVerticesStridedFunc TransformXYZN[kMaxExtraWords + 1];
extern const TransformVerticesStridedTangentsFunc TransformXYZNT[kMaxExtraWords + 1];
}

// Sprite kernels. Source vertices are position (3 floats) and texture
// coordinate (2 floats), 20 bytes. Destination vertices are position, normal
// (XYZN, XYZNT: -c2, the negated third matrix column), colour (the
// ColorRGBA32 word), texture coordinate, tangent (XYZNT: (c0.x, c0.y, c0.z,
// -1)): 24, 36 or 52 bytes.
void _s_TransformSpriteVertices_XYZ_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color);
void _s_TransformSpriteVertices_XYZN_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color);
void _s_TransformSpriteVertices_XYZNT_NEON(const void* sourceBegin, const void* sourceEnd, const Matrix4x4f* matrix, void* destination, uint32_t color);
