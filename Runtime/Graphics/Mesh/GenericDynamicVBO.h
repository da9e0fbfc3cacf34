#pragma once
// The dynamic vertex buffer of devices that draw through their own vertex
// and index buffers (the GL devices). A chunk is written into memory of this
// object; DrawChunk uploads what the chunk released into one vertex and one
// index buffer of the device, in the buffer mode given at construction, and
// draws it with DrawBuffers. Quads without indices are drawn as indexed
// triangles where the GPU has no quads.
//
// One thread (the device's) at a time. A chunk holds at most 65536 vertices
// when it is drawn as quads (16-bit indices); larger quad chunks are refused
// at GetChunk.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxBuffer;
class GfxDevice;

class GenericDynamicVBO : public DynamicVBO
{
public:
    // The buffers start at these sizes (0: made on first draw) and grow as
    // chunks need.
    GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, unsigned int vertexBytes, unsigned int indexBytes);
    ~GenericDynamicVBO() override;

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology, void** outVB, void** outIB,
        DynamicVBOChunkHandle* outHandle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override;
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
        VertexDeclaration* vertexDecl) override;

    GfxBufferMode GetBufferMode() const { return m_Mode; }
    // The bytes the vertex and index buffers were last specified with.
    unsigned int GetVertexBufferBytes() const { return m_VertexBufferBytes; }
    unsigned int GetIndexBufferBytes() const { return m_IndexBufferBytes; }
    int GetChunkDrawCount() const { return m_ChunkDraws; }

private:
    enum { kMaxQuadVertices = 65536 };

    // Uploads bytes into buffer (made on first use), growing its size in powers of two.
    bool Upload(GfxBuffer*& buffer, GfxBufferTarget target, unsigned int& capacity, const void* data, uint64_t bytes);
    bool UploadQuadIndices(uint32_t vertexCount);

    GfxDevice& m_Device;
    GfxBufferMode m_Mode;
    GfxBuffer* m_VertexBuffer = nullptr;
    GfxBuffer* m_IndexBuffer = nullptr;
    unsigned int m_VertexBufferBytes = 0;
    unsigned int m_IndexBufferBytes = 0;
    dynamic_array<uint8_t> m_Vertices;
    dynamic_array<uint16_t> m_Indices;
    // Two triangles per quad, for as many quads as the largest quad chunk drawn.
    dynamic_array<uint16_t> m_QuadIndices;

    // The chunk: written (active), then released with its counts until drawn or replaced.
    int32_t m_ChunkID = -1;
    bool m_Active = false;
    bool m_Released = false;
    uint32_t m_Stride = 0, m_MaxVertices = 0, m_MaxIndices = 0, m_VertexCount = 0, m_IndexCount = 0;
    GfxPrimitiveType m_Topology = kPrimitiveTriangles;
    int m_ChunkDraws = 0;
};
