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
    , m_Chunks{ ChunkList(kMemRenderer), ChunkList(kMemRenderer), ChunkList(kMemRenderer) }
{
    m_VertexBuffers.reserve(kReservedBuffers);
    m_IndexBuffers.reserve(kReservedBuffers);
    for (ChunkList& list : m_Chunks)
        list.entries.reserve(kReservedChunks);
    MarkGeneric();
}

GenericDynamicVBO::~GenericDynamicVBO()
{
    // A buffer is never deleted with a write open in it.
    EndWrites();
    for (GfxBuffer* buffer : m_VertexBuffers)
        m_Device.DeleteBuffer(buffer);
    for (GfxBuffer* buffer : m_IndexBuffers)
        m_Device.DeleteBuffer(buffer);
    for (ChunkList& list : m_Chunks)
        list.entries.clear();
}

void GenericDynamicVBO::MakeRoom(ChunkList& list, size_t end)
{
    // The room doubles when it grows, never per chunk; what it gains holds no entry.
    if (end > list.entries.size())
        list.entries.resize_initialized(end, GenericDynamicVBOChunk(), true);
}

GenericDynamicVBOChunk* GenericDynamicVBO::MakeChunk(ChunkList& list, size_t index)
{
    // Ids mostly arrive one after the other; ids skipped (another thread's
    // reservation) are room without entries.
    MakeRoom(list, index + 1);
    GenericDynamicVBOChunk& chunk = list.entries[index];
    chunk = GenericDynamicVBOChunk();
    chunk.generation = list.generation;
    return &chunk;
}

void GenericDynamicVBO::EmptyList(ChunkList& list)
{
    if (++list.generation != 0)
        return;
    // After 2^32 emptyings the generations start again: no old entry may
    // then pass for one of the list.
    for (GenericDynamicVBOChunk& chunk : list.entries)
        chunk.generation = 0;
    list.generation = 1;
}

void GenericDynamicVBO::ReserveChunkIds()
{
    const uint32_t frame = GetFrameIndex();
    const uint32_t chunk = HeadChunk(m_Head);
    uint32_t next = chunk & ~static_cast<uint32_t>(kChunkOpen);
    if (IsRenderThreadInstance())
    {
        // Render-thread ids hold until the swap starts their counter again:
        // a new frame keeps what is left of them.
        if (next >= m_ChunkIds.end)
        {
            next = static_cast<uint32_t>(s_CurrentRenderThreadChunkId);
            s_CurrentRenderThreadChunkId += kChunkIdsPerInstanceReservation;
            m_ChunkIds.end = next + kChunkIdsPerInstanceReservation;
        }
        m_ChunkIds.handleFrame = DynamicVBOChunkHandle::kRenderThreadBit;
        m_ChunkIds.list = &m_Chunks[kChunkListRenderThread];
    }
    else
    {
        // A reservation of an earlier frame is void: NextFrame restarted the counter.
        if (m_ChunkIds.frame != frame || next >= m_ChunkIds.end)
        {
            next = static_cast<uint32_t>(TakeChunkIds(kChunkIdsPerInstanceReservation));
            m_ChunkIds.end = next + kChunkIdsPerInstanceReservation;
        }
        m_ChunkIds.handleFrame = frame & DynamicVBOChunkHandle::kFrameMask;
        m_ChunkIds.list = &m_Chunks[frame & 1];
    }
    m_ChunkIds.frame = frame;
    // The short path writes these ids' entries without asking for room.
    MakeRoom(*m_ChunkIds.list, m_ChunkIds.end);
    // A chunk being written was handed out with the reservation before: the
    // whole release takes it (and knows it).
    if (ChunkIsOpen() && m_OpenChunk != kReleaseInFull)
    {
        m_OpenInFull = m_OpenChunk;
        m_OpenChunk = kReleaseInFull;
    }
    m_Head = MakeHead(HeadPosition(m_Head), next | (chunk & kChunkOpen));
}

void GenericDynamicVBO::AllocateChunkHandle(DynamicVBOChunkHandle& handle)
{
    if (m_ChunkIds.frame != GetFrameIndex() || (HeadChunk(m_Head) & ~static_cast<uint32_t>(kChunkOpen)) >= m_ChunkIds.end)
        ReserveChunkIds();
    const uint32_t chunk = HeadChunk(m_Head);
    const uint32_t id = chunk & ~static_cast<uint32_t>(kChunkOpen);
    m_Head = MakeHead(HeadPosition(m_Head), (id + 1) | (chunk & kChunkOpen));
    handle.SetIdAndFrame(DynamicVBOChunkHandle::PackIdAndFrame(static_cast<int32_t>(id), m_ChunkIds.handleFrame));
}

GenericDynamicVBOChunk* GenericDynamicVBO::StartChunk(const DynamicVBOChunkHandle& handle, uint32_t stride, uint32_t maxVertices,
    uint32_t maxIndices, GfxPrimitiveType primitiveType)
{
    // One chunk is written at a time; the one being written keeps its entry
    // even when its own handle asks again.
    if (ChunkIsOpen())
        return nullptr;
    GenericDynamicVBOChunk* chunk = HandleToChunk(handle, true);
    chunk->Begin(stride, maxVertices, maxIndices, primitiveType);
    return chunk;
}

void GenericDynamicVBO::OpenChunk(const DynamicVBOChunkHandle& handle, const GenericDynamicVBOChunk& chunk)
{
    // The short release does what the whole one would for a streaming chunk
    // with vertices, without records or emulated quads, whose handle carries
    // the frame word of this frame's reservation.
    const uint64_t idAndFrame = handle.IdAndFrame();
    const bool releasesShort = m_Mode == kGfxBufferModeStream && !KeepsChunkRecords() && chunk.vertexBuffer != nullptr &&
        chunk.primitiveType >= 0 && !EmulatesQuads(chunk.primitiveType) && m_ChunkIds.frame == GetFrameIndex() &&
        m_ChunkIds.list != nullptr && DynamicVBOChunkHandle::FrameOf(idAndFrame) == m_ChunkIds.handleFrame;
    m_OpenChunk = releasesShort ? idAndFrame : kReleaseInFull;
    m_OpenInFull = idAndFrame;
    m_Head = MakeHead(HeadPosition(m_Head), HeadChunk(m_Head) | kChunkOpen);
}

void GenericDynamicVBO::ReleasePlacedChunk(const DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk, uint32_t vertices,
    uint32_t indices)
{
    (void)handle;
    // The next chunk goes after the bytes written (the chunk was placed at
    // the positions); they are committed with the buffer's write.
    if (chunk.vertexBuffer != nullptr)
        SetVertexPosition(chunk.vertexOffset + vertices * chunk.stride);
    if (chunk.indexBuffer != nullptr)
        m_IndexPosition = chunk.indexOffset + indices * 2;
    if (m_Mode != kGfxBufferModeStream)
        EndWrites();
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
        Cursor& cursor = target == kGfxBufferTargetVertex ? m_VertexCursor : m_IndexCursor;
        if (cursor.writeBuffer == buffer)
            EndWrite(cursor, PositionOf(cursor));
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

void GenericDynamicVBO::EndWrite(Cursor& cursor, uint32_t position)
{
    if (cursor.writeBuffer == nullptr)
        return;
    // A lost buffer's write went with its storage: there is nothing to commit.
    if (!cursor.writeBuffer->IsLost())
        m_Device.EndBufferWrite(cursor.writeBuffer, position - cursor.writeOffset);
    cursor.writeBuffer = nullptr;
    cursor.writeEnd = 0;
}

void* GenericDynamicVBO::Place(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, uint32_t& position, GfxBufferTarget target,
    uint32_t minimum, uint32_t bytes, uint32_t alignment, GfxBuffer*& chunkBuffer, uint32_t& chunkOffset)
{
    void* write;
    // The next chunk of the same stride in the streaming buffer's open write,
    // no buffer lost since it was reserved: the chunk does not reach its end
    // (offset + size < the buffer's size, which the write reaches).
    if (cursor.writeBuffer != nullptr && cursor.alignedTo == alignment && m_Mode == kGfxBufferModeStream &&
        cursor.reservedGeneration == GfxBuffer::GetLostGeneration() && static_cast<uint64_t>(position) + bytes < cursor.writeEnd)
        write = WritePointer(cursor, position);
    else
        write = Allocate(buffers, cursor, position, target, minimum, bytes, alignment);
    if (write != nullptr)
    {
        chunkBuffer = cursor.writeBuffer;
        chunkOffset = position;
    }
    return write;
}

void* GenericDynamicVBO::Allocate(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, uint32_t& position, GfxBufferTarget target,
    uint32_t minimum, uint32_t bytes, uint32_t alignment)
{
    GfxBuffer* buffer = nullptr;
    if (m_Mode != kGfxBufferModeStream || cursor.buffer < 0)
    {
        EndWrite(cursor, position);
        cursor.buffer++;
        position = 0;
    }
    else
    {
        const uint64_t rounded = cursor.alignedTo == alignment ? position : RoundUp(position, alignment);
        GfxBuffer* current = static_cast<size_t>(cursor.buffer) < buffers.size() ? buffers[cursor.buffer] : nullptr;
        const uint64_t size = current != nullptr ? current->GetBufferSize() : 0;
        if (rounded + bytes >= size)
        {
            EndWrite(cursor, position);
            cursor.buffer++;
            position = 0;
        }
        else
        {
            position = static_cast<uint32_t>(rounded);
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
        EndWrite(cursor, position);
        // Read first: a loss while reserving is then seen by the next chunk.
        const uint32_t generation = GfxBuffer::GetLostGeneration();
        // A chunk never starts where it could not end (the buffer is reserved
        // for at least its bytes from offset 0 when it is new).
        buffer = Reserve(buffers, target, cursor.buffer, std::max(bytes, minimum));
        if (buffer == nullptr || static_cast<uint64_t>(position) + bytes > buffer->GetBufferSize())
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
        const uint32_t end = m_Mode == kGfxBufferModeStream ? buffer->GetBufferSize() : position + bytes;
        void* write = m_Device.BeginBufferWrite(buffer, position, end - position);
        if (write == nullptr)
            return nullptr;
        cursor.writeBuffer = buffer;
        cursor.writeBase = reinterpret_cast<uintptr_t>(write) - position;
        cursor.writeOffset = position;
        cursor.writeEnd = end;
    }
    return WritePointer(cursor, position);
}

void* GenericDynamicVBO::AllocateVB(uint32_t bytes, uint32_t stride, GenericDynamicVBOChunk& chunk)
{
    uint32_t position = VertexPosition();
    void* write = Place(m_VertexBuffers, m_VertexCursor, position, kGfxBufferTargetVertex, m_MinVertexBufferSize, bytes, stride,
        chunk.vertexBuffer, chunk.vertexOffset);
    SetVertexPosition(position);
    return write;
}

void* GenericDynamicVBO::AllocateIB(uint32_t bytes, GenericDynamicVBOChunk& chunk)
{
    // Index offsets stay even: the device reads whole 16-bit indices.
    return Place(m_IndexBuffers, m_IndexCursor, m_IndexPosition, kGfxBufferTargetIndex, m_MinIndexBufferSize, bytes, 2, chunk.indexBuffer,
        chunk.indexOffset);
}

void GenericDynamicVBO::ReleaseChunkInternal(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices)
{
    GenericDynamicVBOChunk* chunk = IsOpenChunk(handle) ? HandleToChunk(handle, false) : nullptr;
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
    // the chunk lies in ends first (unless a chunk is still written, whose
    // pointers must stay good until its release).
    if (!ChunkIsOpen())
    {
        if (m_VertexCursor.writeBuffer == chunk->vertexBuffer)
            EndWrite(m_VertexCursor, VertexPosition());
        if (chunk->indexed && m_IndexCursor.writeBuffer == chunk->indexBuffer)
            EndWrite(m_IndexCursor, m_IndexPosition);
    }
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
    EndWrites();
    DynamicVBO::SwapBuffers(frame);
    EmptyList(m_Chunks[kChunkListRenderThread]);
    EmptyList(m_Chunks[frame & 1]);
    // The buffers stay and are written again from the first. The base
    // started the render-thread counter again, which voids a render-thread
    // instance's reservation.
    m_VertexCursor = Cursor();
    m_IndexCursor = Cursor();
    m_IndexPosition = 0;
    m_OpenChunk = kReleaseInFull;
    uint32_t next = HeadChunk(m_Head) & ~static_cast<uint32_t>(kChunkOpen);
    if (IsRenderThreadInstance())
    {
        next = 0;
        m_ChunkIds.end = 0;
    }
    m_Head = MakeHead(0, next);
}

bool GenericDynamicVBO::GetIndexedChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    if (GetStreamingChunk<true>(stride, maxVertices, maxIndices, primitiveType, *handle))
        return true;
    return GetChunkInFull(stride, maxVertices, maxIndices, primitiveType, handle);
}

// After the operations it binds, so that those are inlined.
bool GenericDynamicVBO::GetChunkInFull(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    if (!GetChunkOf(*this, stride, maxVertices, maxIndices, primitiveType, handle))
        return false;
    OpenChunk(*handle, *HandleToChunk(*handle, false));
    return true;
}

void GenericDynamicVBO::ReleaseChunkInFull(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    // Only the chunk being written is released, and by its own handle.
    if (!IsOpenChunk(handle))
        return;
    ReleaseChunkOf(*this, handle, actualVertices, actualIndices);
    CloseChunk();
}
