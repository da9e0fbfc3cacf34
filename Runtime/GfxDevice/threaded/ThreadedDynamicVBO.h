#pragma once
// The client's dynamic vertex buffer. A chunk is written into client staging
// memory; releasing it sends the contents through the command stream (as
// streamed blocks, so a chunk larger than the ring still passes) to the real
// device's dynamic vertex buffer on the render thread, and the staging is
// freed again. Used only by the client's thread; when the client forwards,
// every operation goes to the real device's buffer directly.
#include <vector>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class GfxDeviceClient;

class ThreadedDynamicVBO : public DynamicVBO
{
public:
    explicit ThreadedDynamicVBO(GfxDeviceClient& client) : m_Client(client) {}

    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology,
        void** outVB, void** outIB, DynamicVBOChunkHandle* outHandle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override;
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
        VertexDeclaration* vertexDecl) override;
    void SwapBuffers(uint16_t frameNumber) override;

    bool IsChunkValid() const { return m_ChunkValid; }
    // The client's lockstep.
    void DoLockstep();

private:
    GfxDeviceClient& m_Client;
    std::vector<uint8_t> m_VertexStaging;
    std::vector<uint16_t> m_IndexStaging;
    uint32_t m_Stride = 0;
    uint32_t m_RequestedIndices = 0;
    uint32_t m_LastVertexCount = 0;
    uint32_t m_LastIndexCount = 0;
    GfxPrimitiveType m_Topology = kPrimitiveTriangles;
    int32_t m_NextHandle = 0;
    bool m_ChunkValid = false;
};

// The payload item of a chunk release.
struct GfxCmdDynVBOChunkRelease
{
    uint32_t stride, vertexCount, indexCount;
    int32_t topology;
    DynamicVBOChunkHandle handle;
};

struct GfxCmdDynVBOChunkDraw
{
    ChannelAssigns channels;
    uint32_t channelMask;
    VertexDeclaration* declaration;
    DynamicVBOChunkHandle handle;
};
