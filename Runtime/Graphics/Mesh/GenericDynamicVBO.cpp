#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
#include <algorithm>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"

namespace
{
    enum { kReservedBuffers = 8, kReservedChunks = 64 };

    uint64_t RoundUp(uint64_t value, uint32_t alignment)
    {
        if (alignment <= 1)
            return value;
        if ((alignment & (alignment - 1)) == 0)
            return (value + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
        return (value + alignment - 1) / alignment * alignment;
    }
}

GenericDynamicVBO::GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, uint32_t minVertexBufferSize, uint32_t minIndexBufferSize)
    : m_Device(device)
    , m_Mode(mode)
    , m_VertexBuffers(kMemGfxDevice)
    , m_IndexBuffers(kMemGfxDevice)
    , m_MinVertexBufferSize(minVertexBufferSize)
    , m_MinIndexBufferSize(minIndexBufferSize)
    , m_Chunks{ dynamic_array<GenericDynamicVBOChunk>(kMemRenderer), dynamic_array<GenericDynamicVBOChunk>(kMemRenderer),
          dynamic_array<GenericDynamicVBOChunk>(kMemRenderer) }
{
    m_VertexBuffers.reserve(kReservedBuffers);
    m_IndexBuffers.reserve(kReservedBuffers);
    for (dynamic_array<GenericDynamicVBOChunk>& list : m_Chunks)
        list.reserve(kReservedChunks);
    MarkGeneric();
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    // A buffer is never deleted with a write open in it.
    EndWrite(m_VertexCursor);
    EndWrite(m_IndexCursor);
    for (GfxBuffer* buffer : m_VertexBuffers)
        m_Device.DeleteBuffer(buffer);
    for (GfxBuffer* buffer : m_IndexBuffers)
        m_Device.DeleteBuffer(buffer);
    for (dynamic_array<GenericDynamicVBOChunk>& list : m_Chunks)
        list.clear();
}

inline GenericDynamicVBOChunk* GenericDynamicVBO::StartChunk(const DynamicVBOChunkHandle& handle, uint32_t stride, uint32_t maxVertices,
    uint32_t maxIndices, GfxPrimitiveType primitiveType)
{
    dynamic_array<GenericDynamicVBOChunk>& list = ChunkListOf(handle);
    const size_t index = static_cast<size_t>(handle.id);
    // Mostly the next id of the frame: its entry is made once, from the request.
    if (index == list.size() && index < list.capacity())
        return &list.emplace_back(stride, maxVertices, maxIndices, primitiveType);
    GenericDynamicVBOChunk* chunk = index < list.size() ? &list[index] : AppendChunk(list, index);
    chunk->Begin(stride, maxVertices, maxIndices, primitiveType);
    return chunk;
}

GenericDynamicVBOChunk* GenericDynamicVBO::AppendChunk(dynamic_array<GenericDynamicVBOChunk>& list, size_t index)
{
    // Ids mostly arrive one after the other: the next entry is appended in
    // place (the list doubles when it grows, never per chunk). Ids skipped
    // (another thread's reservation) get new entries too.
    if (index == list.size())
        return &list.emplace_back();
    list.resize_initialized(index + 1, GenericDynamicVBOChunk(), true);
    return &list[index];
}

uint32_t GenericDynamicVBO::GetAllocateSize(const GfxBuffer* buffer, uint32_t size) const
{
    const uint32_t current = buffer != nullptr ? buffer->GetBufferSize() : 0;
    if (current >= size && (buffer == nullptr || !buffer->IsLost()) && current != 0)
        return 0;
    if (m_Mode != kGfxBufferModeStream)
        return size;
    uint64_t n = 1;
    while (n < size)
        n <<= 1;
    return static_cast<uint32_t>(std::min<uint64_t>(n, 0x80000000u));
}

GfxBuffer* GenericDynamicVBO::Reserve(dynamic_array<GfxBuffer*>& buffers, GfxBufferTarget target, int bufferNumber, uint32_t size)
{
    if (bufferNumber < 0)
        return nullptr;
    while (buffers.size() <= static_cast<size_t>(bufferNumber))
    {
        GfxBuffer* made = target == kGfxBufferTargetVertex ? m_Device.CreateVertexBuffer() : m_Device.CreateIndexBuffer();
        if (made == nullptr)
            return nullptr;
        buffers.push_back(made);
    }
    GfxBuffer* buffer = buffers[bufferNumber];
    const uint32_t reserve = GetAllocateSize(buffer, size);
    if (reserve != 0)
    {
        // New storage is never made under an open write.
        Cursor& cursor = CursorFor(target);
        if (cursor.writeBuffer == buffer)
            EndWrite(cursor);
        m_Device.UpdateBuffer(buffer, m_Mode, kGfxBufferLabelInternal, reserve, nullptr, 0);
    }
    return buffer->GetBufferSize() >= size ? buffer : nullptr;
}

GfxBuffer* GenericDynamicVBO::ReserveVertexBuffer(int bufferNumber, uint32_t size)
{
    return Reserve(m_VertexBuffers, kGfxBufferTargetVertex, bufferNumber, std::max(size, m_MinVertexBufferSize));
}

GfxBuffer* GenericDynamicVBO::ReserveIndexBuffer(int bufferNumber, uint32_t size)
{
    return Reserve(m_IndexBuffers, kGfxBufferTargetIndex, bufferNumber, std::max(size, m_MinIndexBufferSize));
}

void GenericDynamicVBO::EndWrite(Cursor& cursor)
{
    if (cursor.writeBuffer == nullptr)
        return;
    // A lost buffer's write went with its storage: there is nothing to commit.
    if (!cursor.writeBuffer->IsLost())
        m_Device.EndBufferWrite(cursor.writeBuffer, cursor.position - cursor.writeOffset);
    cursor.writeBuffer = nullptr;
    cursor.writeEnd = 0;
}

inline void* GenericDynamicVBO::Place(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, GfxBufferTarget target, uint32_t minimum,
    uint32_t bytes, uint32_t alignment, GfxBuffer*& chunkBuffer, uint32_t& chunkOffset)
{
    // One chunk is written at a time: a buffer has one open write.
    if (cursor.open)
        return nullptr;
    void* write;
    // The next chunk of the same stride in the streaming buffer's open write,
    // no buffer lost since it was reserved: the chunk does not reach its end
    // (offset + size < the buffer's size, which the write reaches).
    if (cursor.writeBuffer != nullptr && cursor.alignedTo == alignment && m_Mode == kGfxBufferModeStream &&
        cursor.reservedGeneration == GfxBuffer::GetLostGeneration() && static_cast<uint64_t>(cursor.position) + bytes < cursor.writeEnd)
        write = cursor.writeStart + (cursor.position - cursor.writeOffset);
    else
        write = Allocate(buffers, cursor, target, minimum, bytes, alignment);
    if (write != nullptr)
    {
        chunkBuffer = cursor.writeBuffer;
        chunkOffset = cursor.position;
        cursor.open = true;
    }
    return write;
}

void* GenericDynamicVBO::Allocate(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, GfxBufferTarget target, uint32_t minimum,
    uint32_t bytes, uint32_t alignment)
{
    GfxBuffer* buffer = nullptr;
    if (m_Mode != kGfxBufferModeStream || cursor.buffer < 0)
    {
        EndWrite(cursor);
        cursor.buffer++;
        cursor.position = 0;
    }
    else
    {
        const uint64_t position = cursor.alignedTo == alignment ? cursor.position : RoundUp(cursor.position, alignment);
        GfxBuffer* current = static_cast<size_t>(cursor.buffer) < buffers.size() ? buffers[cursor.buffer] : nullptr;
        const uint64_t size = current != nullptr ? current->GetBufferSize() : 0;
        if (position + bytes >= size)
        {
            EndWrite(cursor);
            cursor.buffer++;
            cursor.position = 0;
        }
        else
        {
            cursor.position = static_cast<uint32_t>(position);
            // Reserved when the cursor came to it and no buffer lost since:
            // it still holds its size, which holds these bytes.
            if (cursor.reservedGeneration == GfxBuffer::GetLostGeneration())
                buffer = current;
        }
    }
    cursor.alignedTo = alignment;
    if (buffer == nullptr)
    {
        // A loss anywhere ends the open write: its buffer may be the lost
        // one, whose storage is made again below.
        EndWrite(cursor);
        // Read first: a loss while reserving is then seen by the next chunk.
        const uint32_t generation = GfxBuffer::GetLostGeneration();
        // A chunk never starts where it could not end (the buffer is reserved
        // for at least its bytes from offset 0 when it is new).
        buffer = Reserve(buffers, target, cursor.buffer, std::max(bytes, minimum));
        if (buffer == nullptr || static_cast<uint64_t>(cursor.position) + bytes > buffer->GetBufferSize())
        {
            cursor.reservedGeneration = 0;
            return nullptr;
        }
        cursor.reservedGeneration = generation;
    }
    if (cursor.writeBuffer != buffer)
    {
        // The streaming mode writes the rest of the buffer through one write;
        // every other mode writes the chunk alone.
        const uint32_t end = m_Mode == kGfxBufferModeStream ? buffer->GetBufferSize() : cursor.position + bytes;
        void* write = m_Device.BeginBufferWrite(buffer, cursor.position, end - cursor.position);
        if (write == nullptr)
            return nullptr;
        cursor.writeBuffer = buffer;
        cursor.writeStart = static_cast<uint8_t*>(write);
        cursor.writeOffset = cursor.position;
        cursor.writeEnd = end;
    }
    return cursor.writeStart + (cursor.position - cursor.writeOffset);
}

void* GenericDynamicVBO::AllocateVB(uint32_t bytes, uint32_t stride, GenericDynamicVBOChunk& chunk)
{
    return Place(m_VertexBuffers, m_VertexCursor, kGfxBufferTargetVertex, m_MinVertexBufferSize, bytes, stride, chunk.vertexBuffer,
        chunk.vertexOffset);
}

void* GenericDynamicVBO::AllocateIB(uint32_t bytes, GenericDynamicVBOChunk& chunk)
{
    // Index offsets stay even: the device reads whole 16-bit indices.
    return Place(m_IndexBuffers, m_IndexCursor, kGfxBufferTargetIndex, m_MinIndexBufferSize, bytes, 2, chunk.indexBuffer, chunk.indexOffset);
}

void GenericDynamicVBO::ReleaseChunkInternal(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices)
{
    GenericDynamicVBOChunk* chunk = HandleToChunk(handle, false);
    if (chunk != nullptr)
        ReleasePlacedChunk(handle, *chunk, vertices, indices);
}

void GenericDynamicVBO::DrawChunkInternal(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
    VertexDeclaration* declaration, DrawBuffersRange* ranges, int rangeCount, uint32_t stride)
{
    const GenericDynamicVBOChunk* chunk = HandleToChunk(handle, false);
    if (chunk == nullptr || chunk->vertexBuffer == nullptr || stride == 0 || (chunk->indexed && chunk->indexBuffer == nullptr))
        return;
    // The device reads only what was committed: the open write of a buffer
    // the chunk lies in ends first (unless a chunk is still written there,
    // whose pointer must stay good until its release).
    if (m_VertexCursor.writeBuffer == chunk->vertexBuffer && !m_VertexCursor.open)
        EndWrite(m_VertexCursor);
    if (chunk->indexed && m_IndexCursor.writeBuffer == chunk->indexBuffer && !m_IndexCursor.open)
        EndWrite(m_IndexCursor);
    MeshBuffers buffers;
    buffers.indexBuffer = chunk->indexed ? chunk->indexBuffer : nullptr;
    buffers.vertexStreams[0].buffer = chunk->vertexBuffer;
    buffers.vertexStreams[0].stride = stride;
    buffers.vertexStreamCount = 1;
    buffers.vertexDecl = declaration;
    uint32_t vertexCount = 0;
    for (int i = 0; i < rangeCount; i++)
    {
        DrawBuffersRange& r = ranges[i];
        // Byte offsets become vertex numbers in buffer space (they are multiples of the stride).
        if (chunk->indexed)
        {
            r.firstIndexByte += chunk->indexOffset;
            r.baseVertex = (chunk->vertexOffset + stride + r.baseVertex - 1) / stride;
        }
        else
            r.firstVertex = (chunk->vertexOffset + stride + r.firstVertex - 1) / stride;
        vertexCount = std::max(vertexCount, r.firstVertex + r.baseVertex + r.vertexCount);
    }
    AddDefaultStreamsToMeshBuffers(m_Device, buffers, vertexCount, channels.GetSourceMap(), availableChannels);
    m_Device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, ranges, rangeCount, declaration, channels);
}

void GenericDynamicVBO::SwapBuffers(uint16_t frame)
{
    // The frame's bytes are committed; a chunk still open then is dropped.
    EndWrite(m_VertexCursor);
    EndWrite(m_IndexCursor);
    DynamicVBO::SwapBuffers(frame);
    ForgetStreamingChunk();
    m_Chunks[kChunkListRenderThread].resize_uninitialized(0);
    m_Chunks[frame & 1].resize_uninitialized(0);
    // The buffers stay and are written again from the first.
    m_VertexCursor = Cursor();
    m_IndexCursor = Cursor();
}

// After the operations it binds, so that those are inlined.
bool GenericDynamicVBO::GetChunkInFull(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    // Whatever it does to the entries, the last short-path chunk is then released the whole way.
    ForgetStreamingChunk();
    return GetChunkOf(*this, stride, maxVertices, maxIndices, primitiveType, handle);
}

void GenericDynamicVBO::ReleaseChunkInFull(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    // Whatever this release does to the cursors, the chunk being written
    // (if any) is then released the whole way too.
    ForgetStreamingChunk();
    ReleaseChunkOf(*this, handle, actualVertices, actualIndices);
}
