#pragma once
// What the post layers (halos, lens flares, GUI textures) share to build
// and draw their screen geometry: one 24-byte vertex (position, colour, first
// texture coordinate, channel mask 13), the camera-facing basis of a point,
// the byte colour moved to linear space, and the draw of a run of vertices
// from a dynamic-buffer chunk. Main thread only, except the pure helpers.
#include <cstdint>
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"

class ChannelAssigns;
class Material;

struct PostLayerVertex
{
    Vector3f position;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(PostLayerVertex) == 24, "post-layer vertices are 24 bytes");
enum { kPostLayerVertexChannelMask = 13 };

// Columns of a rotation looking along view with up (0, 1, 0), or with up
// (1, 0, 0) where that fails (view parallel to it or zero).
void CameraFacingBasis(const Vector3f& view, Vector3f& x, Vector3f& y, Vector3f& z);

// r, g and b as bytes through gamma-to-linear; alpha unchanged.
ColorRGBA32 GammaBytesToLinear(const ColorRGBA32& color);

// Draws vertexCount vertices from firstVertex of the chunk with the pass's
// channels. quads: the chunk was made of quads (indexed triangles where the
// device has no quads).
void DrawPostLayerVertices(const DynamicVBOChunkHandle& chunk, const ChannelAssigns& channels, uint32_t firstVertex, uint32_t vertexCount, bool quads);
// Draws the whole released chunk.
void DrawPostLayerChunk(const DynamicVBOChunkHandle& chunk, const ChannelAssigns& channels);

// A material a post layer makes for itself, held by instance ID: the object
// system may destroy it first (it destroys every object at shutdown), and it
// then resolves to null instead of dangling. Main thread only.
class PostLayerMaterial
{
public:
    Material* Get() const;
    void Set(Material* material);
    // Destroys the material if it still lives.
    void Release();

private:
    int m_InstanceID = 0;
};
