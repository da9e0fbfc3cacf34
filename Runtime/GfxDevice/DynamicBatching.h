#pragma once
// The CPU side of dynamic batching: the rule that marks a vertex format fit
// for it, and the helpers that append one mesh's indices and vertices to a
// batch's chunk, transformed into world space. The device's
// BeginDynamicBatching / DynamicBatchMesh / EndDynamicBatching use them.
#include <cstdint>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"

class VertexDataInfo;
class Matrix4x4f;
struct VertexBufferData;

// What TransformVertices adds besides the transform: channels the pass
// reads that the meshes lack (filled with opaque white for the colour, zero
// otherwise), and renormalised normals.
enum TransformVerticesFlagBits
{
    kTransformVerticesFillNormal = 1,
    kTransformVerticesFillColor = 2,
    kTransformVerticesFillTexCoord0 = 4,
    kTransformVerticesFillTangent = 8,
    kTransformVerticesNormalizeNormals = 0x10
};

// The channels the fill flags add.
uint32_t GetTransformVerticesFillChannels(GfxTransformVerticesFlags flags);

// True when the vertex, normal and tangent channels, where present, are
// 32-bit float and the four texture-coordinate channels together take a
// multiple of 4 bytes.
bool IsVertexFormatCompatibleWithDynamicBatching(const VertexDataInfo& info);

// Writes count 16-bit indices read at src + srcByteOffset, each moved by
// vertexOffset - firstVertex (16-bit arithmetic). With strip, a strip that
// follows earlier vertices (vertexOffset not 0) is joined to them by two
// degenerate indices first (dst[-1] and its own first index), and an odd
// count repeats its last index so the next strip keeps the winding. Returns
// the indices written (0 for count 0).
unsigned int TransformIndices(uint16_t* dst, const void* src, unsigned int srcByteOffset, unsigned int count, unsigned int firstVertex,
    unsigned int vertexOffset, bool strip);
// How many indices TransformIndices writes for these arguments.
unsigned int GetTransformedIndexCount(unsigned int count, unsigned int vertexOffset, bool strip);

// Writes vertexCount vertices from firstVertex of data into dst, packed in
// channel order: the channels of mask with their source formats, then any
// fill channels (flags) in the default formats, as
// BuildSingleStreamChannelInfo lays them out. Positions are transformed as
// points, normals and tangents (xyz) as vectors; the other channels are
// copied. Position, normal and tangent must be 32-bit float (the batching
// rule). Returns vertexCount.
unsigned int TransformVertices(uint8_t* dst, const Matrix4x4f& matrix, const VertexBufferData& data, unsigned int firstVertex,
    unsigned int vertexCount, unsigned int mask, GfxTransformVerticesFlags flags);
// The bytes one vertex TransformVertices writes takes.
uint32_t GetTransformedVertexStride(const VertexBufferData& data, unsigned int mask, GfxTransformVerticesFlags flags);

struct SpriteVertex
{
    Vector3f position;
    Vector2f uv;
};
static_assert(sizeof(SpriteVertex) == 20, "sprite vertices are 20 bytes");

// Transforms sprite vertices (with a normal when mask has channel 1, and a
// tangent when it has channel 7) and copies the indices moved by indexOffset;
// advances both output pointers past what was written (52, 36 or 24 bytes a
// vertex).
void TransformSprite(uint8_t*& vertexOut, uint16_t*& indexOut, unsigned int channelMask, const Matrix4x4f* matrix, const SpriteVertex* vertices,
    unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, ColorRGBA32 color, unsigned int indexOffset);
