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
// The chunk records live in three lists of this instance: main-thread
// handles of even frames, of odd frames, and render-thread handles.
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

    // The base's, with the chunk operations bound directly.
    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle) override;
    void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices) override;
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
    GenericDynamicVBOChunk* HandleToChunk(const DynamicVBOChunkHandle& handle, bool create) override;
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
    __attribute__((always_inline)) void ReleasePlacedChunk(const DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk,
        uint32_t vertices, uint32_t indices);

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
        // writeEnd; committing it ends it at position.
        GfxBuffer* writeBuffer = nullptr;
        uint8_t* writeStart = nullptr;
        uint32_t writeOffset = 0;
        uint32_t writeEnd = 0;
    };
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
};
