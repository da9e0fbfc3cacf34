#pragma once
// The per-frame dynamic vertex buffer: geometry rebuilt every frame
// (particles, sprites, text, immediate drawing, dynamic batches) is written by
// the CPU straight into device buffers. A caller asks for a chunk (GetChunk:
// room for maxVertices of a stride and maxIndices 16-bit indices), writes
// through the handle's pointers, releases it with the counts written
// (ReleaseChunk; counts above the reserved maxima are cut to them) and draws
// it any number of times in the same frame (DrawChunk).
//
// Handles: a main-thread handle carries the frame it was made in and is
// invalid after the next NextFrame; render-thread handles (made by an
// instance created off the main thread) never expire by frame. Chunk ids of
// main-thread handles come from one atomic counter, so geometry jobs may
// allocate handles; everything else runs on the thread that owns the
// instance. A thread takes ids from that counter a few at a time
// (kChunkIdsPerReservation), so single-threaded drawing pays for the atomic
// once per few chunks; the ids one thread hands out in a frame still rise
// one by one from where its reservation starts. Quads are written as quads and drawn as indexed triangles where
// the device has no quads; such chunks hold at most 65536 vertices without
// indices (16-bit indices), larger ones are refused at GetChunk.
//
// DynamicVBO is the abstract base: handles, chunk bookkeeping, quad emulation
// and the draw front end; GenericDynamicVBO places chunks in device buffers.
#include <atomic>
#include <cstdint>
#include <vector>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
class GfxBuffer;
class VertexDeclaration;

struct DynamicVBOChunkHandle
{
    enum { kFrameMask = 0x7FFFFFFF, kRenderThreadBit = 0x80000000u };
    void* vbPtr = nullptr;
    void* ibPtr = nullptr;
    // -1: never allocated. Ids handed out are never negative, so any other
    // negative id is a damaged handle and is refused like -1.
    int32_t id = -1;
    // Bits 0-30 the frame index at allocation, bit 31 a render-thread handle.
    uint32_t frame = 0;
    bool IsValid() const { return id >= 0; }
    bool IsRenderThread() const { return (frame & kRenderThreadBit) != 0; }
};

// One chunk's placement (the generic form's; other subclasses keep their own).
// One is written per chunk: the fields are ordered to leave no padding
// between them (48 bytes with 64-bit pointers).
struct GenericDynamicVBOChunk
{
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t stride = 0;
    // What GetChunk reserved until the release, then what was written:
    // ReleaseChunk never lets the written counts pass the reserved ones.
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t vertexOffset = 0;
    uint32_t indexOffset = 0;
    // A GfxPrimitiveType; -1 unset.
    int32_t primitiveType = -1;
    bool indexed = false;
    // Released by its writer: only then is it drawn.
    bool released = false;

    // A new chunk's request, every other field as a new record has it.
    // Written field by field: the chunk is on the per-chunk path, where
    // copying a whole temporary record stalls on its own fresh stores.
    void Begin(uint32_t chunkStride, uint32_t chunkMaxVertices, uint32_t chunkMaxIndices, int32_t chunkPrimitiveType)
    {
        vertexBuffer = nullptr;
        indexBuffer = nullptr;
        stride = chunkStride;
        vertexCount = chunkMaxVertices;
        indexCount = chunkMaxIndices;
        vertexOffset = 0;
        indexOffset = 0;
        primitiveType = chunkPrimitiveType;
        indexed = chunkMaxIndices != 0;
        released = false;
    }
};

class DynamicVBO
{
public:
    // One sub-draw of a chunk: byte offsets inside the chunk.
    struct DrawParams
    {
        uint32_t stride = 0;
        uint32_t vertexOffset = 0;
        uint32_t vertexCount = 0;
        uint32_t indexOffset = 0;
        uint32_t indexCount = 0;
    };
    // Chunk requests beyond this many bytes are refused (and never beyond 32 bits).
    enum { kDefaultMaxChunkBytes = 16 * 1024 * 1024 };
    // Sub-draws whose ranges live on the stack; more come from temporary memory.
    enum { kMaxStackDrawRanges = 62 };
    enum { kMaxQuadVertices = 65536 };
    // Main-thread chunk ids a thread takes from the shared counter at once:
    // the counter's full barrier waits for every store before it, so it is
    // paid rarely; another thread's reservation costs the lists this many
    // entries at most.
    enum { kChunkIdsPerReservation = 64 };

    DynamicVBO();
    virtual ~DynamicVBO() {}

    // Starts a frame: main-thread handles of the last one expire. Once per
    // frame, from the player loop.
    static void NextFrame();
    DynamicVBOChunkHandle AllocateHandle();
    bool IsHandleValid(const DynamicVBOChunkHandle& handle) const;

    // Allocates a new handle into handle when it is not valid; false with
    // null pointers when the chunk cannot be reserved.
    virtual bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
        DynamicVBOChunkHandle* handle);
    // The handle stays valid, so the released chunk can be drawn.
    virtual void ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices);
    // Without params (null or 0), the whole chunk in one sub-draw.
    virtual void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration, const DrawParams* params, int paramCount);
    virtual void SwapBuffers(uint16_t frame);

    // The forms the device layer's immediate drawing and batching use.
    bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType, void** outVB,
        void** outIB, DynamicVBOChunkHandle* outHandle);
    void DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration)
    {
        DrawChunk(handle, channels, availableChannels, declaration, nullptr, 0);
    }

    // Writes count (cut to a multiple of 4) quad indices as triangles:
    // (a, b, c, d) -> (a, b, c, a, c, d); without src the quads are the
    // consecutive vertices.
    static void TranslateQuadIndexBufferToTriangleList(uint16_t* dst, const uint16_t* src, uint32_t count);

    static uint32_t GetFrameIndex() { return s_FrameIndex; }

    uint64_t GetMaxChunkBytes() const { return m_MaxChunkBytes; }
    void SetMaxChunkBytes(uint64_t bytes) { m_MaxChunkBytes = bytes; }

    // What was requested and released, for checks and statistics: the
    // recent kMaxChunkRecords chunks at most.
    struct ChunkRecord
    {
        uint32_t stride, maxVertices, maxIndices, actualVertices, actualIndices;
        GfxPrimitiveType topology;
    };
    enum { kMaxChunkRecords = 4096 };
    // The newest records in a ring of kMaxChunkRecords: [0] is the oldest
    // kept, back() the newest. Written once per chunk, so a record costs a
    // few stores and the ring never moves its entries.
    class ChunkRecords
    {
    public:
        size_t size() const { return m_Size; }
        bool empty() const { return m_Size == 0; }
        const ChunkRecord& operator[](size_t i) const { return m_Entries[(m_Next - m_Size + i) & kIndexMask]; }
        const ChunkRecord& back() const { return m_Entries[(m_Next - 1) & kIndexMask]; }

    private:
        friend class DynamicVBO;
        enum { kIndexMask = kMaxChunkRecords - 1 };
        static_assert((kMaxChunkRecords & (kMaxChunkRecords - 1)) == 0, "the ring is indexed by a mask");
        ChunkRecord& Append()
        {
            if (m_Entries.empty())
                m_Entries.resize(kMaxChunkRecords);
            ChunkRecord& record = m_Entries[m_Next];
            m_Next = (m_Next + 1) & kIndexMask;
            if (m_Size < kMaxChunkRecords)
                m_Size++;
            return record;
        }
        ChunkRecord& Back() { return m_Entries[(m_Next - 1) & kIndexMask]; }

        // Made whole at the first record: instances that keep none hold nothing.
        std::vector<ChunkRecord> m_Entries;
        uint32_t m_Next = 0;
        uint32_t m_Size = 0;
    };
    const ChunkRecords& GetChunkRecords() const { return m_Records; }
    int GetDrawCount() const { return m_DrawCount; }
    uint16_t GetLastSwapFrame() const { return m_LastSwapFrame; }
    int GetSwapCount() const { return m_SwapCount; }
    // The vertices and indices of the last chunk handed out (null when none).
    const uint8_t* GetVertexData() const { return static_cast<const uint8_t*>(m_LastVertexPointer); }
    const uint16_t* GetIndexData() const { return static_cast<const uint16_t*>(m_LastIndexPointer); }

protected:
    // Null when the subclass keeps no generic chunks (it then overrides what uses them).
    virtual GenericDynamicVBOChunk* HandleToChunk(const DynamicVBOChunkHandle& handle, bool create);
    virtual void* AllocateVB(uint32_t bytes, uint32_t stride, GenericDynamicVBOChunk& chunk) = 0;
    virtual void* AllocateIB(uint32_t bytes, GenericDynamicVBOChunk& chunk) = 0;
    virtual void DrawChunkInternal(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
        VertexDeclaration* declaration, DrawBuffersRange* ranges, int rangeCount, uint32_t stride) = 0;
    virtual void ReleaseChunkInternal(const DynamicVBOChunkHandle& handle, uint32_t vertices, uint32_t indices) = 0;

    bool IsRenderThreadInstance() const { return m_RenderThread; }
    // The statistics kept for every chunk, in whatever subclass.
    void RecordChunkRequest(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType);
    void RecordChunkRelease(uint32_t actualVertices, uint32_t actualIndices);
    void RecordDraw() { m_DrawCount++; }
    // False (logged once) for a request whose bytes do not fit 32 bits or the chunk limit.
    bool CheckChunkSize(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType) const;

    static std::atomic<int32_t> s_CurrentChunkId;
    static uint32_t s_FrameIndex;
    static int32_t s_CurrentRenderThreadChunkId;

private:
    void FillQuadIndexBuffer(DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk);
    // A refused GetChunk: null pointers, false remembered and returned.
    __attribute__((noinline)) bool RefuseChunk(DynamicVBOChunkHandle& handle);

    // A quad chunk's indices as the caller writes them, until it is released.
    dynamic_array<uint16_t> m_QuadIndices;
    // The pointers of the last chunk handed out.
    void* m_LastVertexPointer = nullptr;
    void* m_LastIndexPointer = nullptr;
    bool m_LastResult = false;
    bool m_RenderThread;
    uint64_t m_MaxChunkBytes = kDefaultMaxChunkBytes;
    ChunkRecords m_Records;
    uint16_t m_LastSwapFrame = 0;
    int m_SwapCount = 0;
    int m_DrawCount = 0;
};
