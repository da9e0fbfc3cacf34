#pragma once
// The client's dynamic vertex buffer. A chunk is written into client staging
// memory; releasing it sends the contents through the command stream (as
// streamed blocks, so a chunk larger than the ring still passes) to the real
// device's dynamic vertex buffer on the render thread; a draw sends its
// sub-draws behind it. One chunk is staged at a time. The staging is kept for
// the next chunk (so chunks allocate nothing once it has grown) unless it
// grew past kKeptStagingBytes, which one large chunk would otherwise pin.
// Used only by the client's thread; when the client forwards, every
// operation goes to the real device's buffer directly.
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxDeviceClient;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    // The staging kept between chunks at most, each of vertices and indices.
    enum { kKeptStagingBytes = 1024 * 1024 };

    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client), m_VertexStaging(kMemGfxThread), m_IndexStaging(kMemGfxThread) {}

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override;
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration, const DrawParams* params, int paramCount) override;
    void SwapBuffers(uint16_t frame) override;
    using DynamicVBO::GetChunk;
    using DynamicVBO::DrawChunk;

    bool IsChunkValid() const { return m_ChunkValid; }
    // The staging bytes held between chunks (for checks).
    size_t GetStagingCapacity() const { return m_VertexStaging.capacity() + m_IndexStaging.capacity() * sizeof(uint16_t); }
    // The client's lockstep.
    void DoLockstep();

protected:
    // The chunk lives in the staging here and in the real device's buffer
    // there: this object places nothing itself.
    void* AllocateVB(uint32_t, uint32_t, GenericDynamicVBOChunk&) override { return nullptr; }
    void* AllocateIB(uint32_t, GenericDynamicVBOChunk&) override { return nullptr; }
    void DrawChunkInternal(const DynamicVBOChunkHandle&, const ChannelAssigns&, uint32_t, VertexDeclaration*, DrawBuffersRange*, int,
        uint32_t) override {}
    void ReleaseChunkInternal(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

private:
    GfxDeviceClient& m_Client;
    dynamic_array<uint8_t> m_VertexStaging;
    dynamic_array<uint16_t> m_IndexStaging;
    uint32_t m_Stride = 0;
    uint32_t m_RequestedIndices = 0;
    uint32_t m_LastVertexCount = 0;
    uint32_t m_LastIndexCount = 0;
    GfxPrimitiveType m_Topology = kPrimitiveTriangles;
    bool m_ChunkValid = false;
};

// The payload item of a chunk release.
struct GfxCmdDynVBOChunkRelease
{
    uint32_t stride, vertexCount, indexCount;
    int32_t topology;
    DynamicVBOChunkHandle handle;
};

// Followed by paramCount DrawParams.
struct GfxCmdDynVBOChunkDraw
{
    ChannelAssigns channels;
    uint32_t channelMask;
    VertexDeclaration* declaration;
    DynamicVBOChunkHandle handle;
    int32_t paramCount;
};
