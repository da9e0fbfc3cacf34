#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology,
    void** outVB, void** outIB, DynamicVBOChunkHandle* outHandle)
{
    if (!m_Client.IsSerializing())
        return m_Client.GetRealDevice()->GetDynamicVBO().GetChunk(stride, maxVertices, maxIndices, topology, outVB, outIB, outHandle);
    *outVB = nullptr;
    *outIB = nullptr;
    m_Topology = topology;
    m_Stride = stride;
    m_RequestedIndices = maxIndices;
    outHandle->id = m_NextHandle++;
    if (m_NextHandle < 0)
        m_NextHandle = 0;
    bool ok = true;
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
    if (vertexBytes > GetMaxChunkBytes() || static_cast<uint64_t>(maxIndices) * 2 > GetMaxChunkBytes())
        ok = false;
    else
    {
        if (maxVertices > 0)
        {
            m_VertexStaging.resize(static_cast<size_t>(vertexBytes));
            *outVB = m_VertexStaging.data();
            ok = *outVB != nullptr;
        }
        if (maxIndices > 0)
        {
            m_IndexStaging.resize(maxIndices);
            *outIB = m_IndexStaging.data();
            ok = ok && *outIB != nullptr;
        }
    }
    m_ChunkValid = ok;
    return ok;
}

void ThreadedDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    if (!m_Client.IsSerializing())
        return m_Client.GetRealDevice()->GetDynamicVBO().ReleaseChunk(handle, actualVertices, actualIndices);
    const bool valid = m_ChunkValid;
    m_ChunkValid = false;
    // Never more than was staged: the rest would be read past the staging.
    if (actualVertices > (m_Stride != 0 ? m_VertexStaging.size() / m_Stride : 0))
        actualVertices = 0;
    if (actualIndices > m_IndexStaging.size())
        actualIndices = 0;
    const bool send = valid && actualVertices > 0 && (m_RequestedIndices == 0 || actualIndices > 0);
    // A dropped chunk leaves nothing for the next draw.
    m_LastVertexCount = send ? actualVertices : 0;
    m_LastIndexCount = send ? actualIndices : 0;
    if (send)
    {
        ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
        stream.WriteValueType<uint32_t>(kGfxCmd_DynVBOChunkRelease);
        WriteGfxItem(stream, GfxCmdDynVBOChunkRelease{ m_Stride, actualVertices, actualIndices, m_Topology, handle });
        WriteGfxStreamedBlock(stream, m_VertexStaging.data(), m_Stride * actualVertices);
        if (actualIndices > 0)
            WriteGfxStreamedBlock(stream, m_IndexStaging.data(), 2 * actualIndices);
        stream.WriteSubmitData();
    }
    std::vector<uint8_t>().swap(m_VertexStaging);
    std::vector<uint16_t>().swap(m_IndexStaging);
}

void ThreadedDynamicVBO::DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
    VertexDeclaration* vertexDecl)
{
    if (!m_Client.IsSerializing())
    {
        GfxDevice& real = *m_Client.GetRealDevice();
        return real.GetDynamicVBO().DrawChunk(handle, channels, channelMask, GetRealDecl(real, vertexDecl));
    }
    m_Client.BeforeDrawCall();
    if (m_LastVertexCount == 0)
        return;
    ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
    stream.WriteValueType<uint32_t>(kGfxCmd_DynVBOChunkDraw);
    WriteGfxItem(stream, GfxCmdDynVBOChunkDraw{ channels, channelMask, vertexDecl, handle });
    stream.WriteSubmitData();
}

void ThreadedDynamicVBO::SwapBuffers(uint16_t frameNumber)
{
    DynamicVBO::SwapBuffers(frameNumber);
}

void ThreadedDynamicVBO::DoLockstep()
{
    m_Client.DoLockstep();
}
