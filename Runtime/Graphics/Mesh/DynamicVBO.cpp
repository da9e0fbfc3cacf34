/*
 * Holds the parts of the dynamic vertex buffer that do not depend on where chunks are placed: the
 * shared counters, quad emulation and the draw front end. GetChunk and ReleaseChunk run the
 * header's templates, which call back into the subclass to allocate and release. Indices of
 * emulated quads wait in m_QuadIndices between those two calls, and the release turns them into a
 * triangle list. DrawChunk accepts only released chunks, turns the sub-draws into ranges and hands
 * them to DrawChunkInternal.
 */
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
std::atomic<uint32_t> DynamicVBO::s_FrameIndex(0);
int32_t DynamicVBO::s_CurrentRenderThreadChunkId = 0;

namespace
{
    const ProfilerInformation kProfileFillQuadIndexBuffer("FillQuadIndexBuffer");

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
        // Must stay declared before data: members are initialised in declaration order, and data
        // is set from heap.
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

bool DynamicVBO::DeviceHasNativeQuads()
{
    return GetGraphicsCaps().hasNativeQuads;
}

// With the counter at 128, the caller gets 128 and ids keeps [129, 192) for the next 63 handles of
// the same frame.
int32_t DynamicVBO::ReserveChunkIds(ChunkIdReservation& ids, uint32_t frame)
{
    const int32_t first = TakeChunkIds(kChunkIdsPerReservation);
    ids.frame = frame;
    ids.next = first + 1;
    ids.end = first + kChunkIdsPerReservation;
    return first;
}

void DynamicVBO::CutReleaseCounts(const GenericDynamicVBOChunk& chunk, uint32_t& actualVertices, uint32_t& actualIndices)
{
    LogRepeatingStringWithFlags("Dynamic vertex buffer chunk released with more vertices or indices than it reserved; the counts were cut",
        kError);
    actualVertices = std::min(actualVertices, chunk.vertexCount);
    actualIndices = std::min(actualIndices, chunk.indexCount);
}

// Null is a failure only when indices were asked for; GetChunkOf checks maxIndices to tell the two
// apart.
void* DynamicVBO::ReserveQuadIndices(uint32_t maxIndices)
{
    m_QuadIndices.resize_uninitialized(maxIndices);
    return maxIndices != 0 ? m_QuadIndices.data() : nullptr;
}

GenericDynamicVBOChunk* DynamicVBO::HandleToChunk(const DynamicVBOChunkHandle& handle, bool create)
{
    (void)handle;
    (void)create;
    return nullptr;
}

// Only the pointers are cleared: the handle keeps its id, so a later GetChunk in the same frame
// uses it again.
bool DynamicVBO::RefuseChunk(DynamicVBOChunkHandle& handle)
{
    handle.vbPtr = nullptr;
    handle.ibPtr = nullptr;
    m_LastVertexPointer = nullptr;
    m_LastIndexPointer = nullptr;
    return false;
}

bool DynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    return GetChunkOf(*this, stride, maxVertices, maxIndices, primitiveType, handle);
}

void DynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    ReleaseChunkOf(*this, handle, actualVertices, actualIndices);
}

void DynamicVBO::FillQuadIndexBuffer(DynamicVBOChunkHandle& handle, GenericDynamicVBOChunk& chunk)
{
    PROFILER_AUTO(kProfileFillQuadIndexBuffer, nullptr);
    const uint32_t n = chunk.indexed ? chunk.indexCount : chunk.vertexCount;
    if (n > 0)
    {
        // Leftover vertices or indices are dropped: n = 10 gives 2 quads, so 24 bytes for 12
        // indices. With n below 4, or when the allocation fails, the index count becomes 0 and
        // DrawChunk skips the chunk.
        const uint32_t quads = n / 4;
        handle.ibPtr = n > 3 ? AllocateIB(quads * 12, chunk) : nullptr;
        if (handle.ibPtr != nullptr)
            TranslateQuadIndexBufferToTriangleList(static_cast<uint16_t*>(handle.ibPtr), chunk.indexed ? m_QuadIndices.data() : nullptr, n);
        // Set only after the translation, which reads the flag to choose between the caller's
        // indices and consecutive vertices.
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
        // The casts lose nothing for chunks without indices: GetChunk limits them to 65536
        // vertices, so the highest number is 65535.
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
    // The validity test comes first because a negative or expired id must not be looked up.
    const GenericDynamicVBOChunk* chunk = IsHandleValid(handle) ? HandleToChunk(handle, false) : nullptr;
    if (chunk == nullptr || !chunk->released || chunk->vertexCount == 0 || (chunk->indexed && chunk->indexCount == 0))
        return;
    DrawParams whole;
    if (params == nullptr || paramCount <= 0)
    {
        // The offsets stay 0, so the single sub-draw starts at the chunk's beginning.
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
        // The room is raw bytes, so each range is constructed in place before its fields are set.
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
    // One stride, that of the first sub-draw, serves all the ranges. The ranges are gone once this
    // function returns, so DrawChunkInternal must not keep the pointer.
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
