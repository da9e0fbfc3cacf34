#pragma once
// Vertices transformed on the CPU into a packed destination (dynamic
// batching, sprites): positions by the matrix, normals and tangents by its
// 3x3 part, a block of other attributes copied. The reference kernel handles
// every case; the NEON kernels (Runtime/Math/VertexTransformKernels.h) take
// the common ones, chosen by one rule that the device's dynamic batching
// shares. Source and destination do not overlap; any thread.
//
// Destination vertex, each part only when it applies:
//   position (12)  normal (12: transformed, or the default of flag 0x01)
//   white colour word (4, flag 0x02)  zero texture coordinate (8, flag 0x04)
//   copied block (4 * floor(copySize / 4))
//   tangent (16: transformed xyz and the source w, or the default of flag 0x08)
#include <cstddef>
#include <cstdint>
#include "Runtime/GfxDevice/DynamicBatching.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Color.h"

class Matrix4x4f;

// The flags are the device layer's GfxTransformVerticesFlags bits
// (kTransformVerticesFill*, kTransformVerticesNormalizeNormals).

// Bytes one destination vertex takes.
uint32_t GetTransformVerticesStridedSize(bool hasNormal, bool hasTangent, int copySize, GfxTransformVerticesFlags flags);

// normalOffset / tangentOffset < 0: the source has none. copySrc null: no
// copied block. Strides in bytes.
void TransformVerticesStridedREF(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                 int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                 GfxTransformVerticesFlags flags);

// Which NEON kernel takes these arguments: none (the reference kernel
// must) when any flag is set, the copied block is longer than five words or
// has its own stride, or there is a tangent without a normal.
struct TransformVerticesKernelChoice
{
    enum Layout { kReference, kXYZ, kXYZN, kXYZNT };
    Layout layout;
    int words;    // copied words for the NEON kernel
};
TransformVerticesKernelChoice ChooseTransformVerticesKernel(bool hasNormal, bool hasTangent, int srcStride, bool hasCopy, int copyStride,
                                                            int copySize, GfxTransformVerticesFlags flags);
// Runs the chosen NEON kernel; false (nothing written) when the choice is
// the reference kernel. The kernels read the normal as the 12 bytes after
// the position.
bool TransformVerticesStridedKernel(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                    int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                    GfxTransformVerticesFlags flags);
// The kernel choice, falling back to the reference kernel.
void TransformVerticesStridedARM(uint8_t* dst, const Matrix4x4f& matrix, int vertexCount, const uint8_t* src, int normalOffset,
                                 int tangentOffset, int srcStride, const uint8_t* copySrc, int copyStride, int copySize,
                                 GfxTransformVerticesFlags flags);

// Each stream optional but the positions (a null iterator is absent).
// Normals and tangents go through the matrix's 3x3 divided by its uniform
// scale (the first column's length, when above 1e-6). dst ends past the
// last vertex: position, normal, colour, uv0, uv1, tangent as present.
void TransformVerticesStridedSeparatePointersREF(uint8_t*& dst, const Matrix4x4f& matrix, int vertexCount, StrideIterator<Vector3f> positions,
                                                 StrideIterator<Vector3f> normals, StrideIterator<ColorRGBA32> colors,
                                                 StrideIterator<Vector2f> uv0, StrideIterator<Vector2f> uv1,
                                                 StrideIterator<Vector4f> tangents);

// Sprite vertices (position, uv: 20 bytes each; srcBytes covers them all)
// into 24, 36 (withNormal) or 52 (withNormal and withTangent) bytes each;
// a tangent only comes with a normal. Returns the bytes written.
size_t TransformSpriteVerticesNEON(uint8_t* dst, const Matrix4x4f& matrix, size_t srcBytes, const void* src, ColorRGBA32 color,
                                   bool withNormal, bool withTangent);

// Vertex colours are RGBA in memory on this platform: both are the identity.
inline ColorRGBA32 SwizzleColorForPlatform(ColorRGBA32 color) { return color; }
inline ColorRGBA32 UnswizzleColorForPlatform(ColorRGBA32 color) { return color; }
