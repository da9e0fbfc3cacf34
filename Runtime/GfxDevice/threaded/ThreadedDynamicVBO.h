#pragma once
// The client's dynamic vertex buffer. A chunk is written into client staging
// memory; releasing it sends the contents through the command stream (as
// streamed blocks, so a chunk larger than the ring still passes) to the real
// device's dynamic vertex buffer on the render thread, and the staging is
// freed again; a draw sends its sub-draws behind it. One chunk is staged at
// a time. Used only by the client's thread; when the client forwards, every
// operation goes to the real device's buffer directly.
#include <vector>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class GfxDeviceClient;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override;
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration, const DrawParams* params, int paramCount) override;
    void SwapBuffers(uint16_t frame) override;
    using DynamicVBO::GetChunk;
    using DynamicVBO::DrawChunk;

    bool IsChunkValid() const { return m_ChunkValid; }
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
    std::vector<uint8_t> m_VertexStaging;
    std::vector<uint16_t> m_IndexStaging;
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
