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
// One chunk is written at a time: GetChunk while another chunk is being
// written (from its GetChunk to its release) refuses. Only the handle the
// chunk was handed out with releases it.
//
// The common chunk of the streaming mode (a new handle, the next bytes of the
// open writes, the next id of the instance's reservation, no quads) takes a
// short path defined in this header, and its release another; everything
// else, and every refusal, takes the base's whole path. A chunk on the short
// path costs what the drawing code's own copy costs several times over, so
// it is written with as few stores as its state allows: the handle's id and
// frame word as one, the next vertex position, the next id and the open
// chunk's mark as one word (m_Head) once at GetChunk and once at the
// release, the entry once at GetChunk with its counts once at the release.
//
// The chunk entries live in three lists of this instance: main-thread
// handles of even frames, of odd frames, and render-thread handles. A list
// keeps its entries' room between frames and is emptied by moving its
// generation on.
#include <new>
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
    // Its reservation points into its own chunk lists.
    GenericDynamicVBO(const GenericDynamicVBO&) = delete;
    GenericDynamicVBO& operator=(const GenericDynamicVBO&) = delete;

    // The base's, with the chunk operations bound directly. Defined here so
    // that callers holding this class inline them: the common streaming
    // chunk is placed on a short path, everything else takes the base's
    // full one.
    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle) override
    {
        if (maxIndices != 0)
            return GetIndexedChunk(stride, maxVertices, maxIndices, primitiveType, handle);
        if (GetStreamingChunk<false>(stride, maxVertices, 0, primitiveType, *handle))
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
        ChunkList& list = ChunkListOf(handle.frame);
        const size_t index = static_cast<size_t>(handle.id);
        if (index < list.entries.size() && list.entries[index].generation == list.generation)
            return &list.entries[index];
        return create ? MakeChunk(list, index) : nullptr;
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
    // Ids this instance takes from the shared counters at once: its chunks
    // pay for the counter (and for room in the chunk list) once in as many.
    enum { kChunkIdsPerInstanceReservation = 256 };

    struct ChunkList
    {
        explicit ChunkList(const MemLabelId& label) : entries(label) {}
        // By chunk id; an entry is in the list while its generation is the list's.
        dynamic_array<GenericDynamicVBOChunk> entries;
        uint32_t generation = 1;
    };
    // Handles with this frame word have their entries in this list.
    ChunkList& ChunkListOf(uint32_t handleFrame)
    {
        return m_Chunks[(handleFrame & DynamicVBOChunkHandle::kRenderThreadBit) != 0 ? static_cast<uint32_t>(kChunkListRenderThread)
                                                                                     : (handleFrame & 1)];
    }
    // HandleToChunk's creating path, out of line so that lookups stay short.
    __attribute__((noinline)) GenericDynamicVBOChunk* MakeChunk(ChunkList& list, size_t index);
    // Room for the entries of ids below end (new room holds no entry).
    static void MakeRoom(ChunkList& list, size_t end);

    // m_Head: bits 0-31 where the next chunk's vertices go (a byte offset in
    // the current vertex buffer), bits 32-62 the next id of the instance's
    // reservation, bit 63 (kChunkOpen of the upper half) set while a chunk
    // is being written. One word, so that a chunk writes it once when it is
    // handed out and once when it is released.
    enum : uint32_t { kChunkOpen = 0x80000000u };
    static uint32_t HeadPosition(uint64_t head) { return static_cast<uint32_t>(head); }
    static uint32_t HeadChunk(uint64_t head) { return static_cast<uint32_t>(head >> 32); }
    static uint64_t MakeHead(uint32_t position, uint32_t chunk) { return position | static_cast<uint64_t>(chunk) << 32; }
    uint32_t VertexPosition() const { return HeadPosition(m_Head); }
    void SetVertexPosition(uint32_t position) { m_Head = MakeHead(position, HeadChunk(m_Head)); }
    bool ChunkIsOpen() const { return (HeadChunk(m_Head) & kChunkOpen) != 0; }
    // What m_OpenChunk holds when no chunk is being written or the one that
    // is needs the whole release: the frame word is one no valid handle
    // carries.
    static constexpr uint64_t kReleaseInFull = ~static_cast<uint64_t>(0);
    // The chunk being written is the handle's.
    bool IsOpenChunk(const DynamicVBOChunkHandle& handle) const
    {
        return ChunkIsOpen() && IsHandleValid(handle) && handle.IdAndFrame() == (m_OpenChunk != kReleaseInFull ? m_OpenChunk : m_OpenInFull);
    }
    // A chunk the whole path handed out is being written from now.
    void OpenChunk(const DynamicVBOChunkHandle& handle, const GenericDynamicVBOChunk& chunk);
    // None is being written from now.
    void CloseChunk()
    {
        m_Head = MakeHead(HeadPosition(m_Head), HeadChunk(m_Head) & ~static_cast<uint32_t>(kChunkOpen));
        m_OpenChunk = kReleaseInFull;
    }

    // AllocateHandle for this instance's GetChunk: the next id of its reservation.
    void AllocateChunkHandle(DynamicVBOChunkHandle& handle);
    // The reservation of ids for this frame: a new one when the frame's is
    // used up or void.
    __attribute__((noinline)) void ReserveChunkIds();
    // Empties a list: its entries' room stays.
    static void EmptyList(ChunkList& list);
    // The handle's entry (made when missing) taking the request; null while
    // another chunk is being written.
    GenericDynamicVBOChunk* StartChunk(const DynamicVBOChunkHandle& handle, uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType);
    void ReleasePlacedChunk(const DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk, uint32_t vertices, uint32_t indices);
    // ReleaseChunk's whole path (the base's), out of line.
    __attribute__((noinline)) void ReleaseChunkInFull(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices);
    // GetChunk's whole path (the base's), out of line.
    __attribute__((noinline)) bool GetChunkInFull(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle* handle);
    // The common streaming chunk (with indices when kIndexed), or false
    // having changed nothing.
    template<bool kIndexed>
    __attribute__((always_inline)) bool GetStreamingChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle& handle);
    // GetChunk of a chunk with indices, out of line: the one without, on
    // the inline path, then needs fewer registers.
    __attribute__((noinline)) bool GetIndexedChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle* handle);
    // Releases the chunk being written when it is handle's and needs nothing
    // the whole path does; false having changed nothing.
    __attribute__((always_inline)) bool ReleaseStreamingChunk(const DynamicVBOChunkHandle& handle, uint32_t actualVertices,
        uint32_t actualIndices);

    // Where a list's chunks go: the buffer number and the device write open
    // in that buffer (the position is kept apart: m_Head's for vertices,
    // m_IndexPosition for indices).
    struct Cursor
    {
        int buffer = -1;
        // The position is a multiple of this (0: not known): chunks of one
        // stride in a row need no rounding, which would divide per chunk.
        uint32_t alignedTo = 0;
        // The buffer lost count when the current buffer was last reserved:
        // while it stays, that buffer still holds its reserved size and
        // is written without being reserved again (0: never reserved).
        uint32_t reservedGeneration = 0;
        // The open device write (null: none): it starts at writeOffset and
        // reaches up to writeEnd (0 without a write); the byte at offset p is
        // written at writeBase + p. Committing it ends it at the position.
        GfxBuffer* writeBuffer = nullptr;
        uintptr_t writeBase = 0;
        uint32_t writeOffset = 0;
        uint32_t writeEnd = 0;
    };
    static void* WritePointer(const Cursor& cursor, uint32_t position) { return reinterpret_cast<void*>(cursor.writeBase + position); }
    // The position of the cursor's list of chunks.
    uint32_t PositionOf(const Cursor& cursor) const { return &cursor == &m_VertexCursor ? VertexPosition() : m_IndexPosition; }
    // The open streaming write takes bytes at position with no other work:
    // the last chunk had this alignment, no buffer was lost since the buffer
    // was reserved, the chunk limit allows the bytes (none take the whole
    // path), and they end before the buffer's end (position + bytes < its
    // size, which the write reaches; no write: the end is 0).
    bool StreamingWriteTakes(const Cursor& cursor, uint32_t position, uint32_t bytes, uint32_t alignment, uint32_t generation) const
    {
        return cursor.alignedTo == alignment && cursor.reservedGeneration == generation && bytes - 1 < GetChunkByteLimit() &&
            static_cast<uint64_t>(position) + bytes < cursor.writeEnd;
    }
    // A chunk of bytes in the cursor's buffers at position (moved to where
    // it goes): the next bytes of the open write when they fit, else Allocate.
    void* Place(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, uint32_t& position, GfxBufferTarget target, uint32_t minimum,
        uint32_t bytes, uint32_t alignment, GfxBuffer*& chunkBuffer, uint32_t& chunkOffset);
    __attribute__((noinline)) void* Allocate(dynamic_array<GfxBuffer*>& buffers, Cursor& cursor, uint32_t& position, GfxBufferTarget target,
        uint32_t minimum, uint32_t bytes, uint32_t alignment);
    GfxBuffer* Reserve(dynamic_array<GfxBuffer*>& buffers, GfxBufferTarget target, int bufferNumber, uint32_t size);
    // Commits the cursor's open write, if any, up to position.
    void EndWrite(Cursor& cursor, uint32_t position);
    void EndWrites()
    {
        EndWrite(m_VertexCursor, VertexPosition());
        EndWrite(m_IndexCursor, m_IndexPosition);
    }

    GfxDevice& m_Device;
    GfxBufferMode m_Mode;
    dynamic_array<GfxBuffer*> m_VertexBuffers;
    dynamic_array<GfxBuffer*> m_IndexBuffers;
    uint64_t m_Head = 0;
    // The id and frame word of the chunk being written, as the short release
    // compares it with the handle's: kReleaseInFull when none is or that
    // chunk needs the whole release (a chunk is then being written only with
    // m_Head's open mark). Only a handle with the reservation's frame word
    // and entry list is released short, while the reservation is this
    // frame's (a main-thread handle is then valid).
    uint64_t m_OpenChunk = kReleaseInFull;
    // The id and frame word of the chunk being written when m_OpenChunk is
    // kReleaseInFull.
    uint64_t m_OpenInFull = kReleaseInFull;
    // The ids of the chunks this instance hands out: from m_Head's next up
    // to end, taken in frame; their handles carry handleFrame, their entries
    // go into list, which has room for them (null before the first).
    struct ChunkIds
    {
        uint32_t frame = 0;
        uint32_t end = 0;
        uint32_t handleFrame = 0;
        ChunkList* list = nullptr;
    };
    ChunkIds m_ChunkIds;
    Cursor m_VertexCursor;
    Cursor m_IndexCursor;
    uint32_t m_IndexPosition = 0;
    uint32_t m_MinVertexBufferSize;
    uint32_t m_MinIndexBufferSize;
    ChunkList m_Chunks[kChunkListCount];
};

template<bool kIndexed>
inline bool GenericDynamicVBO::GetStreamingChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle& handle)
{
    // A valid handle keeps its id; quads may be emulated, and an unset type
    // is refused; records are kept on the whole path.
    if (handle.id >= 0 || primitiveType == kPrimitiveQuads || primitiveType < 0 || KeepsChunkRecords())
        return false;
    // Callers write maxVertices * stride bytes: a product past 32 bits is
    // refused (on the whole path).
    const uint64_t vertexProduct = static_cast<uint64_t>(stride) * maxVertices;
    if ((vertexProduct >> 32) != 0)
        return false;
    const uint32_t vertexBytes = static_cast<uint32_t>(vertexProduct);
    // The next id of this frame's reservation (while a chunk is open the
    // open mark puts it past every end).
    const uint64_t head = m_Head;
    const uint32_t id = HeadChunk(head);
    const uint32_t vertexPosition = HeadPosition(head);
    const uint32_t generation = GfxBuffer::GetLostGeneration();
    if (m_ChunkIds.frame != GetFrameIndex() || id >= m_ChunkIds.end ||
        !StreamingWriteTakes(m_VertexCursor, vertexPosition, vertexBytes, stride, generation))
        return false;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t indexPosition = 0;
    void* indices = nullptr;
    if (kIndexed)
    {
        indexPosition = m_IndexPosition;
        uint32_t indexBytes;
        if (__builtin_mul_overflow(maxIndices, 2u, &indexBytes) || !StreamingWriteTakes(m_IndexCursor, indexPosition, indexBytes, 2, generation))
            return false;
        indexBuffer = m_IndexCursor.writeBuffer;
        indices = WritePointer(m_IndexCursor, indexPosition);
    }
    // The handle and the head first: the entry's fields are then the only
    // values left (no registers to save on the way).
    const uint64_t idAndFrame = DynamicVBOChunkHandle::PackIdAndFrame(static_cast<int32_t>(id), m_ChunkIds.handleFrame);
    handle.vbPtr = WritePointer(m_VertexCursor, vertexPosition);
    handle.ibPtr = indices;
    handle.SetIdAndFrame(idAndFrame);
    m_OpenChunk = idAndFrame;
    m_Head = MakeHead(vertexPosition, (id + 1) | kChunkOpen);
    // The entry is written once, placed; the reservation made room for it.
    ChunkList& list = *m_ChunkIds.list;
    GenericDynamicVBOChunk::WritePlaced(list.entries.data() + id, stride, maxVertices, maxIndices, primitiveType, m_VertexCursor.writeBuffer,
        vertexPosition, indexBuffer, indexPosition, list.generation);
    return true;
}

inline bool GenericDynamicVBO::ReleaseStreamingChunk(const DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    // The chunk being written, by its own handle, in the reservation's frame
    // (a main-thread handle is valid until NextFrame).
    const uint64_t idAndFrame = handle.IdAndFrame();
    if (idAndFrame != m_OpenChunk || m_ChunkIds.frame != GetFrameIndex())
        return false;
    GenericDynamicVBOChunk& chunk = m_ChunkIds.list->entries.data()[DynamicVBOChunkHandle::IdOf(idAndFrame)];
    // Counts above what was reserved would copy and index past the chunk:
    // the whole path cuts them (and says so).
    const uint64_t reserved = chunk.Counts();
    if (actualVertices > GenericDynamicVBOChunk::VerticesOf(reserved) || actualIndices > GenericDynamicVBOChunk::IndicesOf(reserved))
        return false;
    chunk.SetCounts(GenericDynamicVBOChunk::PackCounts(actualVertices, actualIndices));
    chunk.released = true;
    // The next chunk goes after the bytes written; while the chunk was open
    // the positions stayed where it was placed. Its stride is the one the
    // vertex position is aligned to (it was placed there): read from the
    // cursor, the next position waits for no store of this chunk's.
    // The position stays below the write's end, within 32 bits: the sum
    // never reaches the next id, and the open mark is set.
    if (actualIndices != 0)
        m_IndexPosition += actualIndices * 2;
    m_Head = m_Head + actualVertices * m_VertexCursor.alignedTo - MakeHead(0, kChunkOpen);
    m_OpenChunk = kReleaseInFull;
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
