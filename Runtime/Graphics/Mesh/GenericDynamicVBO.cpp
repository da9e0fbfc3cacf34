#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, unsigned int vertexBytes, unsigned int indexBytes)
    : m_Device(device)
    , m_Mode(mode)
    , m_Vertices(kMemGfxDevice)
    , m_Indices(kMemGfxDevice)
    , m_QuadIndices(kMemGfxDevice)
{
    if (vertexBytes > 0)
        Upload(m_VertexBuffer, kGfxBufferTargetVertex, m_VertexBufferBytes, nullptr, vertexBytes);
    if (indexBytes > 0)
        Upload(m_IndexBuffer, kGfxBufferTargetIndex, m_IndexBufferBytes, nullptr, indexBytes);
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    m_Device.DeleteBuffer(m_VertexBuffer);
    m_Device.DeleteBuffer(m_IndexBuffer);
}

bool GenericDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType topology, void** outVB,
    void** outIB, DynamicVBOChunkHandle* outHandle)
{
    *outVB = nullptr;
    *outIB = nullptr;
    outHandle->id = -1;
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
    const uint64_t indexBytes = static_cast<uint64_t>(maxIndices) * 2;
    const bool quadsAsTriangles = topology == kPrimitiveQuads && maxIndices == 0 && !GetGraphicsCaps().hasNativeQuads;
    if (m_Active || vertexBytes > GetMaxChunkBytes() || indexBytes > GetMaxChunkBytes() || (quadsAsTriangles && maxVertices > kMaxQuadVertices))
        return false;
    // Only what the writer reports as written is uploaded.
    m_Vertices.resize_uninitialized(static_cast<size_t>(vertexBytes));
    m_Indices.resize_uninitialized(maxIndices);
    if (maxVertices != 0)
        *outVB = m_Vertices.data();
    if (maxIndices != 0)
        *outIB = m_Indices.data();
    m_Active = true;
    m_Released = false;
    m_Stride = stride;
    m_MaxVertices = maxVertices;
    m_MaxIndices = maxIndices;
    m_VertexCount = 0;
    m_IndexCount = 0;
    m_Topology = topology;
    outHandle->id = ++m_ChunkID;
    return true;
}

void GenericDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    if (!m_Active || handle.id != m_ChunkID)
        return;
    m_Active = false;
    m_Released = true;
    // Never more than the chunk holds, whatever the writer reports.
    m_VertexCount = std::min(actualVertices, m_MaxVertices);
    m_IndexCount = std::min(actualIndices, m_MaxIndices);
}

bool GenericDynamicVBO::Upload(GfxBuffer*& buffer, GfxBufferTarget target, unsigned int& capacity, const void* data, uint64_t bytes)
{
    if (buffer == nullptr)
    {
        buffer = target == kGfxBufferTargetVertex ? m_Device.CreateVertexBuffer() : m_Device.CreateIndexBuffer();
        if (buffer == nullptr)
            return false;
    }
    if (bytes > capacity || buffer->IsLost())
    {
        uint64_t size = std::max<uint64_t>(capacity, 256);
        while (size < bytes)
            size *= 2;
        capacity = static_cast<unsigned int>(std::min<uint64_t>(size, 0xFFFFFFFFu));
        m_Device.UpdateBuffer(buffer, m_Mode, kGfxBufferLabelInternal, capacity, nullptr, 0);
    }
    if (data == nullptr || bytes == 0)
        return true;
    void* write = m_Device.BeginBufferWrite(buffer, 0, static_cast<unsigned int>(bytes));
    if (write == nullptr)
        return false;
    std::memcpy(write, data, static_cast<size_t>(bytes));
    m_Device.EndBufferWrite(buffer, static_cast<unsigned int>(bytes));
    return true;
}

bool GenericDynamicVBO::UploadQuadIndices(uint32_t vertexCount)
{
    const uint32_t quads = vertexCount / 4;
    // The indices of a quad depend on its number alone: they are made once,
    // for the most quads a chunk has had, not again for every draw.
    const uint32_t made = static_cast<uint32_t>(m_QuadIndices.size() / 6);
    if (quads > made)
        m_QuadIndices.resize_uninitialized(static_cast<size_t>(quads) * 6);
    for (uint32_t q = made; q < quads; q++)
    {
        const uint16_t v = static_cast<uint16_t>(q * 4);
        uint16_t* t = &m_QuadIndices[q * 6];
        t[0] = v; t[1] = static_cast<uint16_t>(v + 1); t[2] = static_cast<uint16_t>(v + 2);
        t[3] = v; t[4] = static_cast<uint16_t>(v + 2); t[5] = static_cast<uint16_t>(v + 3);
    }
    return Upload(m_IndexBuffer, kGfxBufferTargetIndex, m_IndexBufferBytes, m_QuadIndices.data(), static_cast<uint64_t>(quads) * 12);
}

void GenericDynamicVBO::DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t channelMask,
    VertexDeclaration* vertexDecl)
{
    (void)channelMask;
    if (!m_Released || handle.id != m_ChunkID || m_VertexCount == 0 || vertexDecl == nullptr)
        return;
    if (!Upload(m_VertexBuffer, kGfxBufferTargetVertex, m_VertexBufferBytes, m_Vertices.data(), static_cast<uint64_t>(m_VertexCount) * m_Stride))
        return;
    DrawBuffersRange range;
    range.topology = m_Topology;
    range.vertexCount = m_VertexCount;
    GfxBuffer* indices = nullptr;
    if (m_IndexCount > 0)
    {
        if (!Upload(m_IndexBuffer, kGfxBufferTargetIndex, m_IndexBufferBytes, m_Indices.data(), static_cast<uint64_t>(m_IndexCount) * 2))
            return;
        indices = m_IndexBuffer;
        range.indexCount = m_IndexCount;
    }
    else if (m_Topology == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads)
    {
        if (!UploadQuadIndices(m_VertexCount))
            return;
        indices = m_IndexBuffer;
        range.topology = kPrimitiveTriangles;
        range.indexCount = m_VertexCount / 4 * 6;
    }
    VertexStreamSource stream;
    stream.buffer = m_VertexBuffer;
    stream.stride = m_Stride;
    m_Device.DrawBuffers(indices, &stream, 1, &range, 1, vertexDecl, channels);
    m_ChunkDraws++;
}
