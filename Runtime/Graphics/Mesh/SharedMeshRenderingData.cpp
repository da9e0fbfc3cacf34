/*
 * Manages the device buffers of an uploaded mesh, giving the record a new version number with each
 * change so that anything built from an older state can be recognised as outdated. A copy takes
 * the same handles but its own version, so unloading one record deletes buffers the other still
 * names.
 */
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

SharedMeshRenderingData::SharedMeshRenderingData(const SharedMeshRenderingData& other)
    : ThreadSharedObject(), m_IndexBuffer(other.m_IndexBuffer), m_VertexFormat(other.m_VertexFormat)
{
    for (int s = 0; s < kMaxVertexStreams; s++)
        m_VertexStreams[s] = other.m_VertexStreams[s];
}

void SharedMeshRenderingData::CreateIndexBuffer()
{
    MarkChanged();
    m_IndexBuffer = GetGfxDevice().CreateIndexBuffer();
}

void SharedMeshRenderingData::UnloadIndexBuffer()
{
    MarkChanged();
    // Without a device there is nothing to delete through, and the handle is just forgotten.
    if (m_IndexBuffer != nullptr && IsGfxDevice())
        GetGfxDevice().DeleteBuffer(m_IndexBuffer);
    m_IndexBuffer = nullptr;
}

void SharedMeshRenderingData::UnloadVertexStream(int stream)
{
    MarkChanged();
    VertexStreamSource& source = m_VertexStreams[stream];
    if (source.buffer != nullptr && IsGfxDevice())
        GetGfxDevice().DeleteBuffer(source.buffer);
    source = VertexStreamSource();
}

void SharedMeshRenderingData::Unload()
{
    UnloadIndexBuffer();
    for (int s = 0; s < kMaxVertexStreams; s++)
        UnloadVertexStream(s);
    m_VertexFormat = nullptr;
    // The format was cleared after the unload calls took their numbers, so that change needs one
    // of its own.
    MarkChanged();
}

size_t SharedMeshRenderingData::GetRuntimeMemorySize() const
{
    size_t bytes = m_IndexBuffer != nullptr ? m_IndexBuffer->GetBufferSize() : 0;
    for (int s = 0; s < kMaxVertexStreams; s++)
        if (m_VertexStreams[s].buffer != nullptr)
            bytes += m_VertexStreams[s].buffer->GetBufferSize();
    return bytes;
}
