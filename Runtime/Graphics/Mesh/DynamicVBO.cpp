#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include <algorithm>
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

std::atomic<int32_t> DynamicVBO::s_CurrentChunkId{ 0 };
uint32_t DynamicVBO::s_FrameIndex = 0;
int32_t DynamicVBO::s_CurrentRenderThreadChunkId = 0;

namespace
{
    const ProfilerInformation kProfileFillQuadIndexBuffer("FillQuadIndexBuffer");

    bool EmulatesQuads(int primitiveType) { return primitiveType == kPrimitiveQuads && !GetGraphicsCaps().hasNativeQuads; }

    // This thread's reserved main-thread chunk ids: [next, end) of frame.
    struct ChunkIdReservation
    {
        uint32_t frame = 0;
        int32_t next = 0;
        int32_t end = 0;
    };
    thread_local ChunkIdReservation t_ChunkIds;

    // Room for the ranges of up to kMaxStackDrawRanges sub-draws on the
    // stack, more from temporary memory (data null when that failed); the
    // caller constructs the count it uses (a draw of one sub-draw does not
    // clear room for 62).
    struct DrawRanges
    {
        explicit DrawRanges(int count)
            : heap(count > DynamicVBO::kMaxStackDrawRanges
                      ? static_cast<DrawBuffersRange*>(KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(DrawBuffersRange) * count, 16))
                      : nullptr)
            , data(count > DynamicVBO::kMaxStackDrawRanges ? heap : reinterpret_cast<DrawBuffersRange*>(stack))
        {
        }
        ~DrawRanges()
        {
            if (heap != nullptr)
                KORVI_FREE(kMemTempAlloc, heap);
        }
        static_assert(std::is_trivially_destructible<DrawBuffersRange>::value, "ranges are never destroyed one by one");
        alignas(16) unsigned char stack[sizeof(DrawBuffersRange) * DynamicVBO::kMaxStackDrawRanges];
        DrawBuffersRange* heap;
        DrawBuffersRange* data;
    };
}

DynamicVBO::DynamicVBO() : m_QuadIndices(kMemTempAlloc), m_RenderThread(!Thread::CurrentThreadIsMainThread())
{
}

void DynamicVBO::NextFrame()
{
    s_CurrentChunkId.store(0);
    s_FrameIndex++;
}

DynamicVBOChunkHandle DynamicVBO::AllocateHandle()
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
        ChunkIdReservation& ids = t_ChunkIds;
        if (ids.frame != frame || ids.next >= ids.end)
        {
            ids.frame = frame;
            ids.next = s_CurrentChunkId.fetch_add(kChunkIdsPerReservation, std::memory_order_seq_cst);
            ids.end = ids.next + kChunkIdsPerReservation;
        }
        handle.id = ids.next++;
        handle.frame = frame & DynamicVBOChunkHandle::kFrameMask;
    }
    return handle;
}

bool DynamicVBO::IsHandleValid(const DynamicVBOChunkHandle& handle) const
{
    // A negative id would index the chunk lists from before their start.
    if (!handle.IsValid())
        return false;
    if (m_RenderThread || handle.IsRenderThread())
        return true;
    return (handle.frame & DynamicVBOChunkHandle::kFrameMask) == (s_FrameIndex & DynamicVBOChunkHandle::kFrameMask);
}

bool DynamicVBO::CheckChunkSize(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType) const
{
    // Callers write maxVertices * stride bytes: the product is checked in 64 bits.
    const uint64_t vertexBytes = static_cast<uint64_t>(stride) * maxVertices;
    const uint64_t indexBytes = static_cast<uint64_t>(maxIndices) * 2;
    const uint64_t limit = std::min<uint64_t>(m_MaxChunkBytes, 0xFFFFFFFFu);
    if (vertexBytes > limit || indexBytes > limit)
        return false;
    // Emulated quads without indices are numbered with 16-bit indices.
    if (EmulatesQuads(primitiveType) && maxIndices == 0 && maxVertices > kMaxQuadVertices)
        return false;
    return true;
}

void DynamicVBO::RecordChunkRequest(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType)
{
    ChunkRecord& record = m_Records.Append();
    record.stride = stride;
    record.maxVertices = maxVertices;
    record.maxIndices = maxIndices;
    record.actualVertices = 0;
    record.actualIndices = 0;
    record.topology = primitiveType;
}

void DynamicVBO::RecordChunkRelease(uint32_t actualVertices, uint32_t actualIndices)
{
    if (m_Records.empty())
        return;
    ChunkRecord& record = m_Records.Back();
    record.actualVertices = actualVertices;
    record.actualIndices = actualIndices;
}

GenericDynamicVBOChunk* DynamicVBO::HandleToChunk(const DynamicVBOChunkHandle& handle, bool create)
{
    (void)handle;
    (void)create;
    return nullptr;
}

bool DynamicVBO::RefuseChunk(DynamicVBOChunkHandle& handle)
{
    handle.vbPtr = nullptr;
    handle.ibPtr = nullptr;
    m_LastVertexPointer = nullptr;
    m_LastIndexPointer = nullptr;
    m_LastResult = false;
    return false;
}

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    // The handle and the records are written field by field from locals:
    // this runs once per chunk, and whole-record copies of fresh stores stall.
    if (!IsHandleValid(*handle))
    {
        const DynamicVBOChunkHandle fresh = AllocateHandle();
        handle->id = fresh.id;
        handle->frame = fresh.frame;
    }
    GenericDynamicVBOChunk* chunk = CheckChunkSize(stride, maxVertices, maxIndices, primitiveType) ? HandleToChunk(*handle, true) : nullptr;
    if (chunk == nullptr)
        return RefuseChunk(*handle);
    RecordChunkRequest(stride, maxVertices, maxIndices, primitiveType);
    chunk->Begin(stride, maxVertices, maxIndices, primitiveType);

    void* vertices = nullptr;
    void* indices = nullptr;
    uint32_t indexBytes = maxIndices * 2;
    bool ok = true;
    if (EmulatesQuads(primitiveType))
    {
        // The caller's quad indices stay here until the release makes triangles of them.
        m_QuadIndices.resize_uninitialized(maxIndices);
        indices = maxIndices != 0 ? m_QuadIndices.data() : nullptr;
        indexBytes = 0;
        ok = maxIndices == 0 || indices != nullptr;
    }
    const uint32_t vertexBytes = stride * maxVertices;
    if (ok && vertexBytes != 0)
    {
        vertices = AllocateVB(vertexBytes, stride, *chunk);
        ok = vertices != nullptr;
    }
    if (ok && indexBytes != 0)
    {
        indices = AllocateIB(indexBytes, *chunk);
        ok = indices != nullptr;
    }
    if (!ok)
    {
        ReleaseChunkInternal(*handle, 0, 0);
        return RefuseChunk(*handle);
    }
    handle->vbPtr = vertices;
    handle->ibPtr = indices;
    m_LastVertexPointer = vertices;
    m_LastIndexPointer = indices;
    m_LastResult = true;
    return true;
}

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType, void** outVB,
    void** outIB, DynamicVBOChunkHandle* outHandle)
{
    const bool ok = GetChunk(stride, maxVertices, maxIndices, primitiveType, outHandle);
    *outVB = outHandle->vbPtr;
    *outIB = outHandle->ibPtr;
    return ok;
}

void DynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    GenericDynamicVBOChunk* chunk = IsHandleValid(handle) ? HandleToChunk(handle, false) : nullptr;
    if (chunk == nullptr || chunk->primitiveType < 0 || chunk->released)
        return;
    // Counts above what was reserved would copy and index past the chunk.
    // Until its release a chunk's counts are what it reserved.
    if (actualVertices > chunk->vertexCount || actualIndices > chunk->indexCount)
    {
        LogRepeatingStringWithFlags("Dynamic vertex buffer chunk released with more vertices or indices than it reserved; the counts were cut",
            kError);
        actualVertices = std::min(actualVertices, chunk->vertexCount);
        actualIndices = std::min(actualIndices, chunk->indexCount);
    }
    RecordChunkRelease(actualVertices, actualIndices);
    chunk->released = true;
    chunk->vertexCount = actualVertices;
    chunk->indexCount = actualIndices;
    if (EmulatesQuads(chunk->primitiveType))
        FillQuadIndexBuffer(handle, *chunk);
    ReleaseChunkInternal(handle, chunk->vertexCount, chunk->indexCount);
}

void DynamicVBO::FillQuadIndexBuffer(DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk)
{
    PROFILER_AUTO(kProfileFillQuadIndexBuffer, nullptr);
    const uint32_t n = chunk.indexed ? chunk.indexCount : chunk.vertexCount;
    if (n > 0)
    {
        const uint32_t quads = n / 4;
        handle.ibPtr = n > 3 ? AllocateIB(quads * 12, chunk) : nullptr;
        if (handle.ibPtr != nullptr)
            TranslateQuadIndexBufferToTriangleList(static_cast<uint16_t*>(handle.ibPtr), chunk.indexed ? m_QuadIndices.data() : nullptr, n);
        chunk.indexed = true;
        chunk.primitiveType = kPrimitiveTriangles;
        chunk.indexCount = handle.ibPtr != nullptr ? quads * 6 : 0;
    }
    m_QuadIndices.clear();
}

void DynamicVBO::TranslateQuadIndexBufferToTriangleList(uint16_t* dst, const uint16_t* src, uint32_t count)
{
    count &= ~3u;
    for (uint32_t q = 0; q < count; q += 4, dst += 6)
    {
        const uint16_t a = src != nullptr ? src[q] : static_cast<uint16_t>(q);
        const uint16_t b = src != nullptr ? src[q + 1] : static_cast<uint16_t>(q + 1);
        const uint16_t c = src != nullptr ? src[q + 2] : static_cast<uint16_t>(q + 2);
        const uint16_t d = src != nullptr ? src[q + 3] : static_cast<uint16_t>(q + 3);
        dst[0] = a; dst[1] = b; dst[2] = c;
        dst[3] = a; dst[4] = c; dst[5] = d;
    }
}

void DynamicVBO::DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
    VertexDeclaration* declaration, const DrawParams* params, int paramCount)
{
    const GenericDynamicVBOChunk* chunk = IsHandleValid(handle) ? HandleToChunk(handle, false) : nullptr;
    if (chunk == nullptr || !chunk->released || chunk->vertexCount == 0 || (chunk->indexed && chunk->indexCount == 0))
        return;
    DrawParams whole;
    if (params == nullptr || paramCount <= 0)
    {
        whole.stride = chunk->stride;
        whole.vertexCount = chunk->vertexCount;
        whole.indexCount = chunk->indexCount;
        params = &whole;
        paramCount = 1;
    }
    DrawRanges ranges(paramCount);
    // Without the temporary memory many sub-draws are not drawn (rather
    // than written past the stack room).
    if (ranges.data == nullptr)
        return;
    for (int i = 0; i < paramCount; i++)
    {
        DrawBuffersRange& r = *new (&ranges.data[i]) DrawBuffersRange();
        r.topology = static_cast<GfxPrimitiveType>(chunk->primitiveType);
        r.vertexCount = params[i].vertexCount;
        if (chunk->indexed)
        {
            r.firstIndexByte = params[i].indexOffset;
            r.indexCount = params[i].indexCount;
            r.baseVertex = params[i].vertexOffset;
        }
        else
            r.firstVertex = params[i].vertexOffset;
    }
    RecordDraw();
    DrawChunkInternal(handle, channels, availableChannels, declaration, ranges.data, paramCount, params[0].stride);
}

void DynamicVBO::SwapBuffers(uint16_t frame)
{
    // The render-thread counter belongs to the render thread's instance: the
    // main thread's (a threaded client's) leaves it alone.
    if (m_RenderThread)
        s_CurrentRenderThreadChunkId = 0;
    m_LastSwapFrame = frame;
    m_SwapCount++;
}
