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
// instance. Ids are taken from that counter a few at a time
// (kChunkIdsPerReservation), so drawing pays for the atomic once per few
// chunks: an instance keeps its own reservation for the handles its GetChunk
// makes (GetChunk runs on the instance's thread only, so this needs no
// thread-local state on the per-chunk path), and every thread keeps one for
// AllocateHandle. The ids a reservation hands out in a frame rise one by one
// from where it starts. Quads are written as quads and drawn as indexed triangles where
// the device has no quads; such chunks hold at most 65536 vertices without
// indices (16-bit indices), larger ones are refused at GetChunk.
//
// DynamicVBO is the abstract base: handles, chunk bookkeeping, quad emulation
// and the draw front end; GenericDynamicVBO places chunks in device buffers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class ChannelAssigns;
class GenericDynamicVBO;
class GfxBuffer;
class VertexDeclaration;

// Two 32-bit fields side by side, the first at the lower address, as one
// 64-bit word: the per-chunk path writes such a pair in one store and reads
// it back in one load (a load of part of a store, or of two stores, waits
// for them to retire).
namespace DynamicVBOWordPair
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    enum { kFirstShift = 32, kSecondShift = 0 };
#else
    enum { kFirstShift = 0, kSecondShift = 32 };
#endif
    inline uint64_t Pack(uint32_t first, uint32_t second)
    {
        return static_cast<uint64_t>(first) << kFirstShift | static_cast<uint64_t>(second) << kSecondShift;
    }
    inline uint32_t First(uint64_t pair) { return static_cast<uint32_t>(pair >> kFirstShift); }
    inline uint32_t Second(uint64_t pair) { return static_cast<uint32_t>(pair >> kSecondShift); }
    // The pair at byte offset offset of object.
    template<class T>
    inline uint64_t Load(const T& object, size_t offset)
    {
        uint64_t pair;
        memcpy(&pair, reinterpret_cast<const unsigned char*>(&object) + offset, sizeof(pair));
        return pair;
    }
    template<class T>
    inline void Store(T& object, size_t offset, uint64_t pair)
    {
        memcpy(reinterpret_cast<unsigned char*>(&object) + offset, &pair, sizeof(pair));
    }
}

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

    // The id and the frame word as one word (DynamicVBOWordPair).
    static uint64_t PackIdAndFrame(int32_t chunkId, uint32_t chunkFrame)
    {
        return DynamicVBOWordPair::Pack(static_cast<uint32_t>(chunkId), chunkFrame);
    }
    static int32_t IdOf(uint64_t idAndFrame) { return static_cast<int32_t>(DynamicVBOWordPair::First(idAndFrame)); }
    static uint32_t FrameOf(uint64_t idAndFrame) { return DynamicVBOWordPair::Second(idAndFrame); }
    uint64_t IdAndFrame() const;
    void SetIdAndFrame(uint64_t idAndFrame);
};
static_assert(offsetof(DynamicVBOChunkHandle, frame) == offsetof(DynamicVBOChunkHandle, id) + sizeof(int32_t),
    "the id and the frame word lie side by side, one 64-bit word");
inline uint64_t DynamicVBOChunkHandle::IdAndFrame() const
{
    return DynamicVBOWordPair::Load(*this, offsetof(DynamicVBOChunkHandle, id));
}
inline void DynamicVBOChunkHandle::SetIdAndFrame(uint64_t idAndFrame)
{
    DynamicVBOWordPair::Store(*this, offsetof(DynamicVBOChunkHandle, id), idAndFrame);
}

// One chunk's placement (the generic form's; other subclasses keep their own).
// One is written per chunk: the fields are ordered to leave no padding
// between them (48 bytes with 64-bit pointers) and pair up into 64-bit words
// that WritePlaced writes whole; the two counts, which a release reads back
// right after the chunk was handed out, form one such word, and the stride
// starts another (DynamicVBOWordPair says why).
struct GenericDynamicVBOChunk
{
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    uint32_t stride = 0;
    uint32_t vertexOffset = 0;
    // What GetChunk reserved until the release, then what was written:
    // ReleaseChunk never lets the written counts pass the reserved ones.
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t indexOffset = 0;
    // A GfxPrimitiveType; -1 unset.
    int32_t primitiveType = -1;
    bool indexed = false;
    // Released by its writer: only then is it drawn.
    bool released = false;
    // The generation of the list the entry was made in: a list is emptied by
    // moving its generation on, so an entry of an older one is not in it
    // (0: never made).
    uint32_t generation = 0;

    // The vertex and index counts as one word (DynamicVBOWordPair).
    static uint64_t PackCounts(uint32_t vertices, uint32_t indices) { return DynamicVBOWordPair::Pack(vertices, indices); }
    static uint32_t VerticesOf(uint64_t counts) { return DynamicVBOWordPair::First(counts); }
    static uint32_t IndicesOf(uint64_t counts) { return DynamicVBOWordPair::Second(counts); }
    uint64_t Counts() const;
    void SetCounts(uint64_t counts);
    // Makes at chunk a new entry placed at once (its request, where its bytes
    // are, not released, of the list generation given) with a store per
    // pair of fields: the per-chunk path makes one for every chunk.
    static inline void WritePlaced(GenericDynamicVBOChunk* chunk, uint32_t chunkStride, uint32_t chunkMaxVertices, uint32_t chunkMaxIndices,
        int32_t chunkPrimitiveType, GfxBuffer* chunkVertexBuffer, uint32_t chunkVertexOffset, GfxBuffer* chunkIndexBuffer,
        uint32_t chunkIndexOffset, uint32_t listGeneration);

    GenericDynamicVBOChunk() = default;

    // A new chunk's request, every other field as a new entry has it (its
    // generation stays).
    void Begin(uint32_t chunkStride, uint32_t chunkMaxVertices, uint32_t chunkMaxIndices, int32_t chunkPrimitiveType)
    {
        vertexBuffer = nullptr;
        indexBuffer = nullptr;
        stride = chunkStride;
        SetCounts(PackCounts(chunkMaxVertices, chunkMaxIndices));
        vertexOffset = 0;
        indexOffset = 0;
        primitiveType = chunkPrimitiveType;
        indexed = chunkMaxIndices != 0;
        released = false;
    }
};
static_assert(offsetof(GenericDynamicVBOChunk, indexCount) == offsetof(GenericDynamicVBOChunk, vertexCount) + sizeof(uint32_t),
    "the counts lie side by side, one 64-bit word");
inline uint64_t GenericDynamicVBOChunk::Counts() const
{
    return DynamicVBOWordPair::Load(*this, offsetof(GenericDynamicVBOChunk, vertexCount));
}
inline void GenericDynamicVBOChunk::SetCounts(uint64_t counts)
{
    DynamicVBOWordPair::Store(*this, offsetof(GenericDynamicVBOChunk, vertexCount), counts);
}
inline void GenericDynamicVBOChunk::WritePlaced(GenericDynamicVBOChunk* chunk, uint32_t chunkStride, uint32_t chunkMaxVertices,
    uint32_t chunkMaxIndices, int32_t chunkPrimitiveType, GfxBuffer* chunkVertexBuffer, uint32_t chunkVertexOffset, GfxBuffer* chunkIndexBuffer,
    uint32_t chunkIndexOffset, uint32_t listGeneration)
{
    static_assert(offsetof(GenericDynamicVBOChunk, indexBuffer) == sizeof(GfxBuffer*) &&
            offsetof(GenericDynamicVBOChunk, vertexOffset) == offsetof(GenericDynamicVBOChunk, stride) + 4 &&
            offsetof(GenericDynamicVBOChunk, primitiveType) == offsetof(GenericDynamicVBOChunk, indexOffset) + 4 &&
            offsetof(GenericDynamicVBOChunk, generation) == offsetof(GenericDynamicVBOChunk, indexed) + 4 && sizeof(bool) == 1,
        "the fields pair up as WritePlaced writes them");
    // The two buffers in one vector store.
    typedef uintptr_t BufferPair __attribute__((vector_size(2 * sizeof(uintptr_t))));
    const BufferPair buffers = { reinterpret_cast<uintptr_t>(chunkVertexBuffer), reinterpret_cast<uintptr_t>(chunkIndexBuffer) };
    memcpy(&chunk->vertexBuffer, &buffers, sizeof(buffers));
    DynamicVBOWordPair::Store(*chunk, offsetof(GenericDynamicVBOChunk, stride), DynamicVBOWordPair::Pack(chunkStride, chunkVertexOffset));
    chunk->SetCounts(PackCounts(chunkMaxVertices, chunkMaxIndices));
    DynamicVBOWordPair::Store(*chunk, offsetof(GenericDynamicVBOChunk, indexOffset),
        DynamicVBOWordPair::Pack(chunkIndexOffset, static_cast<uint32_t>(chunkPrimitiveType)));
    // indexed (the first byte of its 32-bit word), not released, and the
    // two bytes after them clear.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint32_t flagWord = static_cast<uint32_t>(chunkMaxIndices != 0) << 24;
#else
    const uint32_t flagWord = static_cast<uint32_t>(chunkMaxIndices != 0);
#endif
    DynamicVBOWordPair::Store(*chunk, offsetof(GenericDynamicVBOChunk, indexed), DynamicVBOWordPair::Pack(flagWord, listGeneration));
}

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
    inline DynamicVBOChunkHandle AllocateHandle();
    bool IsHandleValid(const DynamicVBOChunkHandle& handle) const
    {
        // A negative id would index the chunk lists from before their start.
        if (!handle.IsValid())
            return false;
        if (m_RenderThread || handle.IsRenderThread())
            return true;
        return (handle.frame & DynamicVBOChunkHandle::kFrameMask) == (s_FrameIndex & DynamicVBOChunkHandle::kFrameMask);
    }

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

    // The forms the device layer's immediate drawing and batching use. This
    // one is inline and, on a GenericDynamicVBO (a final class), calls its
    // chunk path directly, so the common streaming chunk is placed with no
    // call; on any other instance it calls the virtual form.
    inline bool GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType, void** outVB,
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
    void SetMaxChunkBytes(uint64_t bytes)
    {
        m_MaxChunkBytes = bytes;
        m_ChunkByteLimit = bytes < 0xFFFFFFFFu ? static_cast<uint32_t>(bytes) : 0xFFFFFFFFu;
    }

    // What was requested and released, for checks and statistics: the
    // recent kMaxChunkRecords chunks at most, kept only by instances told to
    // (SetKeepChunkRecords, before their first chunk; the null device's
    // instance does): a record costs every chunk a few stores, which drawing
    // on a real device has no reader for.
    struct ChunkRecord
    {
        uint32_t stride, maxVertices, maxIndices, actualVertices, actualIndices;
        GfxPrimitiveType topology;
    };
    enum { kMaxChunkRecords = 4096 };
    // The newest records in a ring of kMaxChunkRecords: [0] is the oldest
    // kept, back() the newest. Written once per chunk, so a record costs a
    // few stores and the ring never moves its entries: the count of records
    // ever made places the next one and gives how many are kept.
    class ChunkRecords
    {
    public:
        size_t size() const { return m_Total < kMaxChunkRecords ? static_cast<size_t>(m_Total) : static_cast<size_t>(kMaxChunkRecords); }
        bool empty() const { return m_Total == 0; }
        const ChunkRecord& operator[](size_t i) const { return m_Entries[(m_Total - size() + i) & kIndexMask]; }
        const ChunkRecord& back() const { return m_Entries[(m_Total - 1) & kIndexMask]; }

    private:
        friend class DynamicVBO;
        enum { kIndexMask = kMaxChunkRecords - 1 };
        static_assert((kMaxChunkRecords & (kMaxChunkRecords - 1)) == 0, "the ring is indexed by a mask");
        ChunkRecord& Append()
        {
            if (m_Entries == nullptr)
                m_Entries.reset(new ChunkRecord[kMaxChunkRecords]);
            return m_Entries[m_Total++ & kIndexMask];
        }
        ChunkRecord& Back() { return m_Entries[(m_Total - 1) & kIndexMask]; }
        // Append once the ring is made (nothing to allocate).
        bool IsMade() const { return m_Entries != nullptr; }
        ChunkRecord& AppendToMade() { return m_Entries[m_Total++ & kIndexMask]; }

        // Made whole at the first record: instances that keep none hold nothing.
        std::unique_ptr<ChunkRecord[]> m_Entries;
        // 64 bits: the count never wraps back below the ring's size.
        uint64_t m_Total = 0;
    };
    const ChunkRecords& GetChunkRecords() const { return m_Records; }
    void SetKeepChunkRecords(bool keep) { m_KeepRecords = keep; }
    bool KeepsChunkRecords() const { return m_KeepRecords; }
    int GetDrawCount() const { return m_DrawCount; }
    uint16_t GetLastSwapFrame() const { return m_LastSwapFrame; }
    int GetSwapCount() const { return m_SwapCount; }
    // The vertices and indices of the last chunk handed out (null when none;
    // kept with the chunk records only).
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
    // Set by GenericDynamicVBO alone: the instance is one.
    void MarkGeneric() { m_Generic = true; }
    // The statistics kept for every chunk, in whatever subclass.
    void RecordChunkRequest(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType)
    {
        if (m_KeepRecords)
            WriteChunkRequest(m_Records.Append(), stride, maxVertices, maxIndices, primitiveType);
    }
    // RecordChunkRequest needs nothing allocated (false otherwise).
    bool HasChunkRecordRoom() const { return !m_KeepRecords || m_Records.IsMade(); }
    // RecordChunkRequest once HasChunkRecordRoom.
    void RecordChunkRequestInRoom(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType)
    {
        if (m_KeepRecords)
            WriteChunkRequest(m_Records.AppendToMade(), stride, maxVertices, maxIndices, primitiveType);
    }
    static void WriteChunkRequest(ChunkRecord& record, uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType)
    {
        record.stride = stride;
        record.maxVertices = maxVertices;
        record.maxIndices = maxIndices;
        record.actualVertices = 0;
        record.actualIndices = 0;
        record.topology = primitiveType;
    }
    void RecordChunkRelease(uint32_t actualVertices, uint32_t actualIndices)
    {
        if (!m_KeepRecords || m_Records.empty())
            return;
        ChunkRecord& record = m_Records.Back();
        record.actualVertices = actualVertices;
        record.actualIndices = actualIndices;
    }
    void RecordDraw() { m_DrawCount++; }
    // False for a request whose bytes do not fit 32 bits or the chunk limit.
    bool CheckChunkSize(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType) const
    {
        // Callers write maxVertices * stride bytes: the product is checked in 64 bits.
        const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
        const uint64_t indexBytes = static_cast<uint64_t>(maxIndices) * 2;
        const uint64_t limit = GetChunkByteLimit();
        if (vertexBytes > limit || indexBytes > limit)
            return false;
        // Emulated quads without indices are numbered with 16-bit indices.
        if (EmulatesQuads(primitiveType) && maxIndices == 0 && maxVertices > kMaxQuadVertices)
            return false;
        return true;
    }
    // The most bytes the vertices or the indices of one chunk may take: the
    // chunk limit, and never more than 32 bits hold.
    uint32_t GetChunkByteLimit() const { return m_ChunkByteLimit; }
    // A chunk handed out: its pointers go to the handle (and, with the
    // records, are the last chunk's).
    void AcceptChunk(DynamicVBOChunkHandle& handle, void* vertices, void* indices)
    {
        AcceptRecordedChunk(handle, vertices, indices);
        if (m_KeepRecords)
            KeepLastChunk(vertices, indices);
    }
    // AcceptChunk once the records and last pointers were written.
    static void AcceptRecordedChunk(DynamicVBOChunkHandle& handle, void* vertices, void* indices)
    {
        handle.vbPtr = vertices;
        handle.ibPtr = indices;
    }
    void KeepLastChunk(void* vertices, void* indices)
    {
        m_LastVertexPointer = vertices;
        m_LastIndexPointer = indices;
    }
    // AllocateHandle for this instance's GetChunk: the ids come from the
    // instance's own reservation (it runs on the instance's thread only).
    inline void AllocateChunkHandle(DynamicVBOChunkHandle& handle);
    // count main-thread chunk ids from the counter shared with every thread: the first.
    static int32_t TakeChunkIds(int32_t count) { return s_CurrentChunkId.fetch_add(count, std::memory_order_seq_cst); }
    // Quads drawn as triangles (the device has none).
    static bool EmulatesQuads(int primitiveType) { return primitiveType == kPrimitiveQuads && !DeviceHasNativeQuads(); }

    // GetChunk and ReleaseChunk for the subclass Self: a final subclass
    // binds the chunk operations directly (the per-chunk path then makes no
    // virtual calls). Self provides AllocateChunkHandle (a new handle's id and
    // frame word), StartChunk (the chunk entry of a handle, made when
    // missing, taking the request; null refuses the chunk), HandleToChunk,
    // AllocateVB, AllocateIB and ReleasePlacedChunk (ReleaseChunkInternal of
    // a chunk already found); DynamicVBO's own forms go through the virtual ones.
    template<class Self>
    __attribute__((always_inline)) bool GetChunkOf(Self& self, uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType, DynamicVBOChunkHandle* handle);
    template<class Self>
    __attribute__((always_inline)) void ReleaseChunkOf(Self& self, DynamicVBOChunkHandle& handle, uint32_t actualVertices,
        uint32_t actualIndices);
    GenericDynamicVBOChunk* StartChunk(const DynamicVBOChunkHandle& handle, uint32_t stride, uint32_t maxVertices, uint32_t maxIndices,
        GfxPrimitiveType primitiveType)
    {
        GenericDynamicVBOChunk* chunk = HandleToChunk(handle, true);
        if (chunk != nullptr)
            chunk->Begin(stride, maxVertices, maxIndices, primitiveType);
        return chunk;
    }
    void ReleasePlacedChunk(const DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk, uint32_t vertices, uint32_t indices)
    {
        (void)chunk;
        ReleaseChunkInternal(handle, vertices, indices);
    }

    // Cuts counts above the chunk's reserved ones to them (logged once).
    __attribute__((noinline)) static void CutReleaseCounts(const GenericDynamicVBOChunk& chunk, uint32_t& actualVertices,
        uint32_t& actualIndices);

    static std::atomic<int32_t> s_CurrentChunkId;
    // Advanced by the main thread at a frame's end, read by the render
    // thread as it hands out chunks.
    static std::atomic<uint32_t> s_FrameIndex;
    static int32_t s_CurrentRenderThreadChunkId;

private:
    // Reserved main-thread chunk ids: [next, end) of frame (all zero at
    // first: none).
    struct ChunkIdReservation
    {
        uint32_t frame;
        int32_t next;
        int32_t end;
    };
    // AllocateHandle's, one a thread (handles may be allocated by jobs).
    static inline thread_local ChunkIdReservation t_ChunkIds{};

    static bool DeviceHasNativeQuads();
    // Takes the next reservation of ids into ids and hands out its first.
    __attribute__((noinline)) static int32_t ReserveChunkIds(ChunkIdReservation& ids, uint32_t frame);
    __attribute__((noinline)) void FillQuadIndexBuffer(DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk);
    // The caller's quad indices stay in the array until the release makes
    // triangles of them: the array's data, null when there are none.
    __attribute__((noinline)) void* ReserveQuadIndices(uint32_t maxIndices);
    // A refused GetChunk: null pointers, false remembered and returned.
    __attribute__((noinline)) bool RefuseChunk(DynamicVBOChunkHandle& handle);

    // A quad chunk's indices as the caller writes them, until it is released.
    dynamic_array<uint16_t> m_QuadIndices;
    // The pointers of the last chunk handed out.
    void* m_LastVertexPointer = nullptr;
    void* m_LastIndexPointer = nullptr;
    bool m_RenderThread;
    // A GenericDynamicVBO: the inline GetChunk form may call its own.
    bool m_Generic = false;
    uint64_t m_MaxChunkBytes = kDefaultMaxChunkBytes;
    // m_MaxChunkBytes, and never more than 32 bits hold.
    uint32_t m_ChunkByteLimit = kDefaultMaxChunkBytes;
    // The ids of the handles this instance's GetChunk makes.
    ChunkIdReservation m_ChunkIds{};
    bool m_KeepRecords = false;
    ChunkRecords m_Records;
    uint16_t m_LastSwapFrame = 0;
    int m_SwapCount = 0;
    int m_DrawCount = 0;
};

inline DynamicVBOChunkHandle DynamicVBO::AllocateHandle()
{
    DynamicVBOChunkHandle handle;
    if (m_RenderThread)
    {
        handle.id = s_CurrentRenderThreadChunkId++;
        handle.frame = DynamicVBOChunkHandle::kRenderThreadBit;
    }
    else
    {
        // A reservation of an earlier frame is void: NextFrame restarted the counter.
        const uint32_t frame = s_FrameIndex;
        // The thread's reservation is reached once; taking a new one hands
        // out its first id (so nothing here is read again after the call).
        ChunkIdReservation& ids = t_ChunkIds;
        if (__builtin_expect(ids.frame != frame || ids.next >= ids.end, 0))
            handle.id = ReserveChunkIds(ids, frame);
        else
            handle.id = ids.next++;
        handle.frame = frame & DynamicVBOChunkHandle::kFrameMask;
    }
    return handle;
}

inline void DynamicVBO::AllocateChunkHandle(DynamicVBOChunkHandle& handle)
{
    if (m_RenderThread)
    {
        handle.SetIdAndFrame(DynamicVBOChunkHandle::PackIdAndFrame(s_CurrentRenderThreadChunkId++, DynamicVBOChunkHandle::kRenderThreadBit));
        return;
    }
    // A reservation of an earlier frame is void: NextFrame restarted the counter.
    const uint32_t frame = s_FrameIndex;
    const int32_t id = m_ChunkIds.frame != frame || m_ChunkIds.next >= m_ChunkIds.end ? ReserveChunkIds(m_ChunkIds, frame) : m_ChunkIds.next++;
    handle.SetIdAndFrame(DynamicVBOChunkHandle::PackIdAndFrame(id, frame & DynamicVBOChunkHandle::kFrameMask));
}

template<class Self>
inline bool DynamicVBO::GetChunkOf(Self& self, uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    // The handle and the records are written field by field from locals:
    // this runs once per chunk, and whole-record copies of fresh stores stall.
    if (!IsHandleValid(*handle))
        self.AllocateChunkHandle(*handle);
    GenericDynamicVBOChunk* chunk = CheckChunkSize(stride, maxVertices, maxIndices, primitiveType)
        ? self.StartChunk(*handle, stride, maxVertices, maxIndices, primitiveType)
        : nullptr;
    if (chunk == nullptr)
        return RefuseChunk(*handle);
    RecordChunkRequest(stride, maxVertices, maxIndices, primitiveType);

    void* vertices = nullptr;
    void* indices = nullptr;
    uint32_t indexBytes = maxIndices * 2;
    bool ok = true;
    if (EmulatesQuads(primitiveType))
    {
        // No device index space is taken now: the release makes the triangles.
        indices = ReserveQuadIndices(maxIndices);
        indexBytes = 0;
        ok = maxIndices == 0 || indices != nullptr;
    }
    const uint32_t vertexBytes = stride * maxVertices;
    if (ok && vertexBytes != 0)
    {
        vertices = self.AllocateVB(vertexBytes, stride, *chunk);
        ok = vertices != nullptr;
    }
    if (ok && indexBytes != 0)
    {
        indices = self.AllocateIB(indexBytes, *chunk);
        ok = indices != nullptr;
    }
    if (!ok)
    {
        self.ReleasePlacedChunk(*handle, *chunk, 0, 0);
        return RefuseChunk(*handle);
    }
    AcceptChunk(*handle, vertices, indices);
    return true;
}

template<class Self>
inline void DynamicVBO::ReleaseChunkOf(Self& self, DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    GenericDynamicVBOChunk* chunk = IsHandleValid(handle) ? self.HandleToChunk(handle, false) : nullptr;
    if (chunk == nullptr || chunk->primitiveType < 0 || chunk->released)
        return;
    // Counts above what was reserved would copy and index past the chunk.
    // Until its release a chunk's counts are what it reserved.
    if (actualVertices > chunk->vertexCount || actualIndices > chunk->indexCount)
        CutReleaseCounts(*chunk, actualVertices, actualIndices);
    RecordChunkRelease(actualVertices, actualIndices);
    chunk->released = true;
    chunk->vertexCount = actualVertices;
    chunk->indexCount = actualIndices;
    if (EmulatesQuads(chunk->primitiveType))
        FillQuadIndexBuffer(handle, *chunk);
    self.ReleasePlacedChunk(handle, *chunk, chunk->vertexCount, chunk->indexCount);
}

// The inline GetChunk form needs the streaming buffer's class whole; that
// header defines it (and includes this one first).
#include "Runtime/Graphics/Mesh/GenericDynamicVBO.h"
