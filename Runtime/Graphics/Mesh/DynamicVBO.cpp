#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RecentEntries.h"

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology,
    void** outVB, void** outIB, DynamicVBOChunkHandle* outHandle)
{
    *outVB = nullptr;
    *outIB = nullptr;
    outHandle->id = -1;
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
    if (m_ChunkActive || vertexBytes > m_MaxChunkBytes || static_cast<uint64_t>(maxIndices) * 2 > m_MaxChunkBytes)
        return false;
    m_Vertices.assign(static_cast<size_t>(vertexBytes), 0);
    m_Indices.assign(maxIndices, 0);
    if (maxVertices != 0)
        *outVB = m_Vertices.data();
    if (maxIndices != 0)
        *outIB = m_Indices.data();
    m_ChunkActive = true;
    outHandle->id = ++m_ChunkID;
    m_Records.push_back(ChunkRecord{ stride, maxVertices, maxIndices, 0, 0, topology });
    KeepRecentEntries(m_Records, kMaxChunkRecords);
    return true;
}

void DynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    if (!IsHandleValid(handle))
        return;
    m_ChunkActive = false;
    m_Records.back().actualVertices = actualVertices;
    m_Records.back().actualIndices = actualIndices;
}

void DynamicVBO::DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
    VertexDeclaration* vertexDecl)
{
    (void)channels;
    (void)channelMask;
    (void)vertexDecl;
    if (handle.IsValid() && handle.id == m_ChunkID && !m_ChunkActive)
        m_DrawCount++;
}
