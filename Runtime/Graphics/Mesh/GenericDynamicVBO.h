#pragma once
// The dynamic vertex buffer over device buffers (the GL devices and the null
// device). Chunks are written straight into device vertex and index buffers
// through BeginBufferWrite and committed with EndBufferWrite of the bytes
// actually written. In the streaming mode one write of the rest of the
// current buffer stays open across the chunks placed in it, so a chunk is a
// pointer bump: the write is committed before a draw reads that buffer,
// before the next buffer is taken, when any buffer was lost, at SwapBuffers
// and at destruction; the next chunk opens a write again where the last
// ended. In the other modes each chunk has its own buffer and is committed
// at its release.
//
// Placement by buffer mode: in the streaming mode (kGfxBufferModeStream) one
// buffer is sub-allocated linearly, each chunk at a multiple of its stride,
// and the next buffer is taken when a chunk would reach the end (offset +
// size >= the buffer's size); every other mode gives each chunk the next
// buffer at offset 0. Buffers are made on demand, reserved for at least the
// minimum sizes, grow to powers of two (exact sizes in the dynamic and
// immutable modes) and are never shrunk; SwapBuffers rewinds to the first
// buffer. No allocation per chunk in the streaming mode once warm.
//
// The common chunk of the streaming mode (the next bytes of the open writes,
// the next id of the frame, no quads) takes a short path defined in this
// header, and its release another while it is still the chunk being
// written; everything else, and every refusal, takes the base's whole path.
//
// The chunk records live in three lists of this instance: main-thread
// handles of even frames, of odd frames, and render-thread handles.
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Utilities/dynamic_array.h"

class GfxBuffer;
class GfxDevice;

// The minimum buffer sizes of a streaming dynamic vertex buffer: 1 MiB of
// vertices, 64 KiB of indices.
enum { kDynamicVBOMinVertexBytes = 0x100000, kDynamicVBOMinIndexBytes = 0x10000 };

// Final: its own calls of HandleToChunk and the other overrides bind
// directly, which the per-chunk path needs.
class GenericDynamicVBO final : public DynamicVBO
{
public:
    GenericDynamicVBO(GfxDevice& device, GfxBufferMode mode, uint32_t minVertexBufferSize, uint32_t minIndexBufferSize);
    ~GenericDynamicVBO() override;

    // The base's, with the chunk operations bound directly. Defined here so
    // that callers holding this class inline them: the common streaming
    // chunk (the next bytes of the open write, no quads) is placed on a short
    // path, everything else takes the base's full one.
    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle) override
    {
        if (GetStreamingChunk(stride, maxVertices, maxIndices, primitiveType, *handle))
            return true;
        return GetChunkInFull(stride, maxVertices, maxIndices, primitiveType, handle);
    }
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override
    {
        if (!ReleaseStreamingChunk(handle, actualVertices, actualIndices))
            ReleaseChunkInFull(handle, actualVertices, actualIndices);
    }
    using DynamicVBO::GetChunk;
    void SwapBuffers(uint16_t frame) override;

    // 0 when the buffer already holds size bytes; otherwise the size to
    // reserve: exact in the dynamic and immutable modes, else the next power
    // of two of size.
    uint32_t GetAllocateSize(const GfxBuffer* buffer, uint32_t size) const;
    // Reserves buffer bufferNumber (made when beyond the list) for at least
    // size bytes; null when it cannot hold them.
    GfxBuffer* ReserveVertexBuffer(int bufferNumber, uint32_t size);
    GfxBuffer* ReserveIndexBuffer(int bufferNumber, uint32_t size);

    GfxBufferMode GetBufferMode() const { return m_Mode; }
    size_t GetVertexBufferCount() const { return m_VertexBuffers.size(); }
    size_t GetIndexBufferCount() const { return m_IndexBuffers.size(); }
    GfxBuffer* GetVertexBuffer(size_t i) const { return m_VertexBuffers[i]; }
    // The placement of a handle's chunk (null when it has none).
    const GenericDynamicVBOChunk* GetChunkPlacement(const DynamicVBOChunkHandle& handle) { return HandleToChunk(handle, false); }
    int GetChunkDrawCount() const { return GetDrawCount(); }

protected:
    GenericDynamicVBOChunk* HandleToChunk(const DynamicVBOChunkHandle& handle, bool create) override
    {
        if (handle.id < 0)
            return nullptr;
        dynamic_array<GenericDynamicVBOChunk>& list = ChunkListOf(handle);
        const size_t index = static_cast<size_t>(handle.id);
        if (index < list.size())
            return &list[index];
        return create ? AppendChunk(list, index) : nullptr;
    }
    void* AllocateVB(uint32_t bytes, uint32_t stride, GenericDynamicVBOChunk& chunk) override;
    void* AllocateIB(uint32_t bytes, GenericDynamicVBOChunk& chunk) override;
    void DrawChunkInternal(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration, DrawBuffersRange* ranges, int rangeCount, uint32_t stride) override;
    void ReleaseChunkInternal(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices) override;

private:
    // Its chunk path calls the operations below on this final class.
    friend class DynamicVBO;
    enum { kChunkListRenderThread = 2, kChunkListCount = 3 };

    dynamic_array<GenericDynamicVBOChunk>& ChunkListOf(const DynamicVBOChunkHandle& handle)
    {
        return m_Chunks[handle.IsRenderThread() ? static_cast<uint32_t>(kChunkListRenderThread) : (handle.frame & 1)];
    }
    // The handle's entry (made when missing) taking the request; the handle's id is not negative.
    __attribute__((always_inline)) GenericDynamicVBOChunk* StartChunk(const DynamicVBOChunkHandle& handle, uint32_t stride,
        uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType);
    void ReleasePlacedChunk(const DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk, uint32_t vertices, uint32_t indices)
    {
        (void)handle;
        // The next chunk goes after the bytes written; they are committed with
        // the buffer's write.
        if (chunk.vertexBuffer != nullptr && m_VertexCursor.open)
        {
            m_VertexCursor.position = chunk.vertexOffset + vertices * chunk.stride;
            m_VertexCursor.open = false;
        }
        if (chunk.indexBuffer != nullptr && m_IndexCursor.open)
        {
            m_IndexCursor.position = chunk.indexOffset + indices * 2;
            m_IndexCursor.open = false;
        }
        if (m_Mode != kGfxBufferModeStream)
        {
            EndWrite(m_VertexCursor);
            EndWrite(m_IndexCursor);
        }
    }
    // Releases the chunk the short path handed out last, when handle is its
    // and it is still open in the same frame; false having changed nothing.
    __attribute__((always_inline)) bool ReleaseStreamingChunk(const DynamicVBOChunkHandle& handle, uint32_t actualVertices,
        uint32_t actualIndices);
    // Forgets the chunk the short path handed out last: its release (if it
    // comes) takes the whole path.
    void ForgetStreamingChunk() { m_StreamingChunk = nullptr; }
    // ReleaseChunk's whole path (the base's), out of line.
    __attribute__((noinline)) void ReleaseChunkInFull(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices);
    // GetChunk's whole path (the base's), out of line.
    __attribute__((noinline)) bool GetChunkInFull(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle* handle);
    // The common streaming chunk, or false having changed nothing but
    // (perhaps) given the handle a new id, which the whole path then uses.
    __attribute__((always_inline)) bool GetStreamingChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle& handle);

    // Where the next bytes of a list go: buffer number and offset (advanced
    // at release), and the device write open in that buffer.
    struct Cursor
    {
        int buffer = -1;
        uint32_t position = 0;
        // position is a multiple of this (0: not known): chunks of one
        // stride in a row need no rounding, which would divide per chunk.
        uint32_t alignedTo = 0;
        // The buffer lost count when the current buffer was last reserved:
        // while it stays, that buffer still holds its reserved size and
        // is written without being reserved again (0: never reserved).
        uint32_t reservedGeneration = 0;
        // A chunk is being written (from its GetChunk to its release).
        bool open = false;
        // The open device write (null: none): it starts at writeOffset,
        // where the device's pointer writeStart points, and reaches up to
        // writeEnd (0 without a write); committing it ends it at position.
        GfxBuffer* writeBuffer = nullptr;
        uint8_t* writeStart = nullptr;
        uint32_t writeOffset = 0;
        uint32_t writeEnd = 0;
    };
    // The open streaming write takes bytes at the cursor with no other work:
    // no chunk is written there, the last chunk had this alignment, no buffer
    // was lost since the buffer was reserved, and the bytes end before the
    // buffer's end (offset + size < its size, which the write reaches).
    static bool StreamingWriteTakes(const Cursor& cursor, uint64_t bytes, uint32_t alignment, uint32_t generation)
    {
        return !cursor.open && cursor.alignedTo == alignment && cursor.reservedGeneration == generation &&
            cursor.position + bytes < cursor.writeEnd;
    }
    // A chunk of bytes in the cursor's buffers: the next bytes of the open
    // write when they fit (the common case, inline), else Allocate.
    __attribute__((always_inline)) void* Place(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, GfxBufferTarget target,
        uint32_t minimum, uint32_t bytes, uint32_t alignment, GfxBuffer*& chunkBuffer, uint32_t& chunkOffset);
    __attribute__((noinline)) void* Allocate(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, GfxBufferTarget target,
        uint32_t minimum, uint32_t bytes, uint32_t alignment);
    GfxBuffer* Reserve(dynamic_array<GfxBuffer*>& buffers, GfxBufferTarget target, int bufferNumber, uint32_t size);
    // Commits the cursor's open write, if any, up to its position.
    void EndWrite(Cursor& cursor);
    Cursor& CursorFor(GfxBufferTarget target) { return target == kGfxBufferTargetVertex ? m_VertexCursor : m_IndexCursor; }
    // HandleToChunk's creating path, out of line so that lookups stay short.
    __attribute__((noinline)) GenericDynamicVBOChunk* AppendChunk(dynamic_array<GenericDynamicVBOChunk>& list, size_t index);

    GfxDevice& m_Device;
    GfxBufferMode m_Mode;
    dynamic_array<GfxBuffer*> m_VertexBuffers;
    dynamic_array<GfxBuffer*> m_IndexBuffers;
    Cursor m_VertexCursor;
    Cursor m_IndexCursor;
    uint32_t m_MinVertexBufferSize;
    uint32_t m_MinIndexBufferSize;
    dynamic_array<GenericDynamicVBOChunk> m_Chunks[kChunkListCount];
    // The chunk the short path handed out last while it is open: its
    // handle's id, the frame index then, the handle's frame word and its
    // entry (null: none; any handle, even a damaged one, may come with the
    // id). The id and the frame word are kept apart: compared as one 64-bit
    // word with a handle just written field by field, the load would wait
    // for both stores to retire.
    int32_t m_StreamingChunkId = -1;
    uint32_t m_StreamingFrameIndex = 0;
    uint32_t m_StreamingChunkFrame = 0;
    GenericDynamicVBOChunk* m_StreamingChunk = nullptr;
};

inline bool GenericDynamicVBO::GetStreamingChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle& handle)
{
    // Callers write maxVertices * stride bytes: the product is checked in 64
    // bits. Empty vertex parts, quads (which may be emulated) and other modes
    // take the whole path, as do chunks the limit refuses and unset types.
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
    const uint64_t indexBytes = static_cast<uint64_t>(maxIndices) * 2;
    const uint64_t limit = GetChunkByteLimit();
    if (m_Mode != kGfxBufferModeStream || primitiveType == kPrimitiveQuads || primitiveType < 0 || vertexBytes - 1 >= limit ||
        indexBytes > limit)
        return false;
    const uint32_t generation = GfxBuffer::GetLostGeneration();
    if (!StreamingWriteTakes(m_VertexCursor, vertexBytes, stride, generation) ||
        (maxIndices != 0 && !StreamingWriteTakes(m_IndexCursor, indexBytes, 2, generation)))
        return false;
    // The id and frame word are kept in locals: read back from the handle
    // they would wait for its fresh stores.
    int32_t id = handle.id;
    uint32_t frame = handle.frame;
    if (!IsHandleValid(handle))
    {
        // A new reservation of ids (once in many chunks) is taken on the whole path.
        if (!AllocateHandleFromReservation(id, frame))
            return false;
        handle.id = id;
        handle.frame = frame;
    }
    // Mostly the next id of the frame with room for its entry, and the chunk
    // records made: the lists grow, and the records are made, on the whole
    // path (in the first frames only).
    dynamic_array<GenericDynamicVBOChunk>& list =
        m_Chunks[(frame & DynamicVBOChunkHandle::kRenderThreadBit) != 0 ? static_cast<uint32_t>(kChunkListRenderThread) : (frame & 1)];
    const size_t index = static_cast<size_t>(id);
    if (index != list.size() || index >= list.capacity() || !HasChunkRecordRoom())
        return false;
    // The entry is written once, placed: this runs once per chunk.
    Cursor& vertexCursor = m_VertexCursor;
    Cursor& indexCursor = m_IndexCursor;
    GfxBuffer* const indexBuffer = maxIndices != 0 ? indexCursor.writeBuffer : nullptr;
    const uint32_t indexOffset = maxIndices != 0 ? indexCursor.position : 0;
    GenericDynamicVBOChunk& chunk = list.emplace_back(stride, maxVertices, maxIndices, primitiveType, vertexCursor.writeBuffer,
        vertexCursor.position, indexBuffer, indexOffset);
    vertexCursor.open = true;
    void* vertices = vertexCursor.writeStart + (vertexCursor.position - vertexCursor.writeOffset);
    void* indices = nullptr;
    if (maxIndices != 0)
    {
        indexCursor.open = true;
        indices = indexCursor.writeStart + (indexCursor.position - indexCursor.writeOffset);
    }
    m_StreamingChunkId = id;
    m_StreamingChunkFrame = frame;
    m_StreamingFrameIndex = GetFrameIndex();
    m_StreamingChunk = &chunk;
    // What checks read, only where they are kept.
    if (KeepsChunkRecords())
    {
        RecordChunkRequestInRoom(stride, maxVertices, maxIndices, primitiveType);
        KeepLastChunk(vertices, indices);
    }
    AcceptRecordedChunk(handle, vertices, indices);
    return true;
}

inline bool GenericDynamicVBO::ReleaseStreamingChunk(const DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    // The same handle in the same frame: valid, its entry unmoved (lists are
    // emptied only at SwapBuffers, which forgets the chunk) and not released.
    GenericDynamicVBOChunk* const open = m_StreamingChunk;
    if (open == nullptr || handle.id != m_StreamingChunkId || handle.frame != m_StreamingChunkFrame ||
        GetFrameIndex() != m_StreamingFrameIndex)
        return false;
    GenericDynamicVBOChunk& chunk = *open;
    // Counts above what was reserved would copy and index past the chunk:
    // the whole path cuts them (and says so).
    if (actualVertices > chunk.vertexCount || actualIndices > chunk.indexCount)
        return false;
    m_StreamingChunk = nullptr;
    RecordChunkRelease(actualVertices, actualIndices);
    chunk.released = true;
    chunk.vertexCount = actualVertices;
    chunk.indexCount = actualIndices;
    // The next chunk goes after the bytes written (the short path placed no quads).
    m_VertexCursor.position = chunk.vertexOffset + actualVertices * chunk.stride;
    m_VertexCursor.open = false;
    if (chunk.indexBuffer != nullptr)
    {
        m_IndexCursor.position = chunk.indexOffset + actualIndices * 2;
        m_IndexCursor.open = false;
    }
    return true;
}

inline bool DynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType, void** outVB,
    void** outIB, DynamicVBOChunkHandle* outHandle)
{
    // Only GenericDynamicVBO marks itself, and nothing derives from it.
    const bool ok = m_Generic ? static_cast<GenericDynamicVBO*>(this)->GetChunk(stride, maxVertices, maxIndices, primitiveType, outHandle)
                              : GetChunk(stride, maxVertices, maxIndices, primitiveType, outHandle);
    *outVB = outHandle->vbPtr;
    *outIB = outHandle->ibPtr;
    return ok;
}
