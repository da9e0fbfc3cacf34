/*
 * Implements the GL buffer objects and the pool that recycles them by usage and size. An acquired
 * buffer leaves the pool's maps; drawing stamps it with the current frame, and releasing it
 * compares that stamp with the last completed frame. A buffer the GPU may still read waits in a
 * pending list, the others become reusable at once. AdvanceFrame moves the completed frame
 * forward, drains the pending list and periodically prunes idle buffers. GL storage is made
 * lazily, so an acquired buffer may have no GL name until it is first cleared, uploaded, mapped or
 * copied into.
 */
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include <algorithm>
#include <cstdio>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The external-allocation tracking keys storage by a pointer-sized tag;
    // GL names are tagged so they cannot meet real addresses.
    const uintptr_t kBufferStorageTag = 0xC0000000u;
    const gl::BufferTarget kInvalidBufferTarget = static_cast<gl::BufferTarget>(0xDEADDEAD);

    // Pruning: a buffer leaves the pool once its idle frames plus a size
    // bonus (capped) reach this; larger buffers leave sooner.
    const float kPruneAgeLimit = 59.0f;
    // One frame of bonus per 6000 bytes: a 6000-byte buffer goes after about 58 idle frames, while
    // one of 300000 bytes or more reaches the cap of 50 and goes after about 9.
    const float kPruneBytesToFrames = 0.00016666666f;
    const float kPruneMaxSizeBonus = 50.0f;

    BufferManagerGLES* s_BufferManagerGLES = nullptr;

    GLenum UsageHintForBufferUsage(DataBufferGLES::BufferUsage usage)
    {
        switch (usage)
        {
            case DataBufferGLES::kVertexStatic: case DataBufferGLES::kIndexStatic: case DataBufferGLES::kUnused7:
                return GL_STATIC_DRAW;
            case DataBufferGLES::kVertexDynamic: case DataBufferGLES::kIndexDynamic: case DataBufferGLES::kConstantBuffer:
            case DataBufferGLES::kComputeBuffer: case DataBufferGLES::kAtomicCounterPool:
                return GL_DYNAMIC_DRAW;
            case DataBufferGLES::kVertexStream: case DataBufferGLES::kIndexStream:
                return GL_STREAM_DRAW;
            case DataBufferGLES::kVertexStaticCopy:
                return GL_STATIC_COPY;
            default:
                printf_console("ERROR: Invalid DataBufferGLES usage: %d", static_cast<int>(usage));
                return GL_DYNAMIC_DRAW;
        }
    }

    void* BufferStorageTagGLES(GLuint name) { return reinterpret_cast<void*>(static_cast<uintptr_t>(name) | kBufferStorageTag); }
}

// Uploads prefer the copy-write target because binding there disturbs no draw state, whereas an
// element-array bind changes the bound vertex array object. Without copy buffers the array or
// element-array target has to serve. bindBuffersToOwnTarget overrides this for vertex and index
// usages only.
gl::BufferTarget translateToBufferTarget(DataBufferGLES::BufferUsage usage)
{
    const GraphicsCapsGLES& g = GetGraphicsCaps().gles;
    switch (usage)
    {
        case DataBufferGLES::kVertexStaticCopy: case DataBufferGLES::kUnused7: case DataBufferGLES::kConstantBuffer:
        case DataBufferGLES::kComputeBuffer: case DataBufferGLES::kAtomicCounterPool:
            return g.hasCopyBuffer ? gl::kCopyWriteBuffer : gl::kArrayBuffer;
        case DataBufferGLES::kIndexStatic: case DataBufferGLES::kIndexDynamic: case DataBufferGLES::kIndexStream:
            if (g.bindBuffersToOwnTarget)
                return gl::kElementArrayBuffer;
            return g.hasCopyBuffer ? gl::kCopyWriteBuffer : gl::kElementArrayBuffer;
        case DataBufferGLES::kVertexStatic: case DataBufferGLES::kVertexDynamic: case DataBufferGLES::kVertexStream:
            if (g.bindBuffersToOwnTarget)
                return gl::kArrayBuffer;
            return g.hasCopyBuffer ? gl::kCopyWriteBuffer : gl::kArrayBuffer;
        default:
            return kInvalidBufferTarget;
    }
}

bool BufferUpdateCausesStallGLES(const DataBufferGLES* buffer)
{
    return buffer->UpdateCausesStall();
}

DataBufferGLES::DataBufferGLES(BufferManagerGLES& manager, int size, BufferUsage usage, bool clear)
    : m_Manager(manager), m_Size(size), m_Usage(usage), m_UsageHint(UsageHintForBufferUsage(usage))
{
    if (!clear)
        return;
    // Storage must exist before the clear, since the clear works on the GL name made here.
    RecreateStorage(size);
    gGL->ClearBufferSubData(m_Buffer, translateToBufferTarget(m_Usage), 0, size);
}

// After Disown both conditions are false, so deleting the object then makes no GL call. Tracking
// is undone first because its tag is built from the GL name.
DataBufferGLES::~DataBufferGLES()
{
    if (m_StorageAllocated)
        UnregisterStorage();
    if (m_Buffer != 0)
        gGL->DeleteBuffer(m_Buffer);
}

void DataBufferGLES::UnregisterStorage()
{
    register_external_gfx_deallocation(BufferStorageTagGLES(m_Buffer), __FILE__, __LINE__);
}

void DataBufferGLES::RecreateWithData(int size, const void* data)
{
    const gl::BufferTarget target = translateToBufferTarget(m_Usage);
    if (m_Buffer == 0)
        m_Buffer = gGL->CreateBuffer(target, size, data, m_UsageHint);
    else
        gGL->RecreateBuffer(m_Buffer, target, size, data, m_UsageHint);
    // Runs after the GL call because the tracking tag needs the name, which a first creation has
    // only just produced.
    RecordRecreate(size);
}

void DataBufferGLES::RecordRecreate(int size)
{
    // Re-specifying keeps the GL name and so the same tag; the old entry has to go before the new
    // size is registered under it.
    if (m_StorageAllocated)
        UnregisterStorage();
    m_Size = size;
    m_RecreateFrame = m_Manager.GetFrame();
    m_StorageAllocated = true;
    register_external_gfx_allocation(BufferStorageTagGLES(m_Buffer), static_cast<size_t>(size), m_Buffer, __FILE__, __LINE__);
}

// Storage never shrinks here. Growing it passes null data, so the earlier contents are lost.
void DataBufferGLES::EnsureStorage(int size)
{
    if (!m_StorageAllocated || m_Size < size)
        RecreateStorage(size);
}

void DataBufferGLES::Upload(int offset, int size, const void* data)
{
    if (!m_StorageAllocated)
    {
        if (offset == 0 && size == m_Size)
        {
            RecreateWithData(size, data);
            RecordUpdate();
            return;
        }
        // A partial first write needs the whole buffer allocated before a sub-range can be filled;
        // bytes outside that range stay undefined.
        RecreateStorage(m_Size);
    }
    if (data != nullptr && size > 0)
        gGL->UploadBufferSubData(m_Buffer, translateToBufferTarget(m_Usage), offset, size, data);
    RecordUpdate();
}

void* DataBufferGLES::Map(int offset, int size, unsigned int flags)
{
    if (!m_StorageAllocated)
        RecreateStorage(m_Size);
    // True only when the read bit is set and the write bit is not; a read-write mapping counts as
    // a write. Unmap uses this to leave the update frame alone after a pure read.
    m_ReadOnlyMapping = (flags & (GL_MAP_READ_BIT | GL_MAP_WRITE_BIT)) == GL_MAP_READ_BIT;
    return gGL->MapBuffer(m_Buffer, translateToBufferTarget(m_Usage), offset, size, flags);
}

void DataBufferGLES::Unmap()
{
    gGL->UnmapBuffer(m_Buffer, translateToBufferTarget(m_Usage));
    if (!m_ReadOnlyMapping)
        RecordUpdate();
}

void DataBufferGLES::FlushMappedRange(int offset, int size)
{
    if (GetGraphicsCaps().gles.hasMapBufferRange)
        gGL->FlushBuffer(m_Buffer, translateToBufferTarget(m_Usage), offset, size);
}

void DataBufferGLES::CopySubData(const DataBufferGLES* src, int srcOffset, int dstOffset, int size)
{
    // Only the destination gets storage here; the source must already have its own.
    EnsureStorage(m_Size);
    gGL->CopyBufferSubData(src->m_Buffer, m_Buffer, srcOffset, dstOffset, size);
    RecordUpdate();
}

void DataBufferGLES::RecordUpdate() { m_UpdateFrame = m_Manager.GetFrame(); }
uint32_t DataBufferGLES::GetRecreateAge() const { return m_Manager.GetFrame() - m_RecreateFrame; }
uint32_t DataBufferGLES::GetUpdateAge() const { return m_Manager.GetFrame() - m_UpdateFrame; }
uint32_t DataBufferGLES::GetRenderAge() const { return m_Manager.GetFrame() - m_RenderFrame; }

bool DataBufferGLES::UpdateCausesStall() const
{
    // A stamp ahead of the current frame can only be left from before the frame counter wrapped,
    // so it is not taken as a pending read.
    if (m_RenderFrame > m_Manager.GetFrame())
        return false;
    // Without fences the completed frame trails the current one by four: a buffer drawn in frame 4
    // stalls until the completed frame reaches 4, four AdvanceFrame calls later. A buffer never
    // drawn has stamp 0 and does not stall.
    return m_RenderFrame > m_Manager.GetLastCompletedFrame();
}

void DataBufferGLES::Disown()
{
    // Must come before the name is zeroed, as the tag is derived from it. m_Size is kept, so a
    // later upload can allocate the same size again.
    if (m_StorageAllocated)
        UnregisterStorage();
    m_StorageAllocated = false;
    m_Buffer = 0;
}

void DataBufferGLES::Release() { m_Manager.ReleaseBuffer(this); }

BufferManagerGLES::BufferManagerGLES() {}

BufferManagerGLES::~BufferManagerGLES()
{
    Clear();
    if (gGL != nullptr && gGL->glDeleteSync != nullptr)
        for (const Fence& fence : m_Fences)
            gGL->glDeleteSync(fence.sync);
    m_Fences.clear();
}

DataBufferGLES* BufferManagerGLES::AcquireBuffer(int size, DataBufferGLES::BufferUsage usage, bool clear)
{
    // Keeps the index into m_LiveBuffers in range.
    if (usage < 0 || usage >= DataBufferGLES::kBufferUsageCount)
        usage = DataBufferGLES::kVertexDynamic;
    BufferMap& free = m_LiveBuffers[usage];
    // The smallest free buffer that fits. For 1000 bytes the limit is 1500, exclusive: a free
    // buffer of 1499 is reused, one of 1500 is not.
    BufferMap::iterator it = free.lower_bound(size);
    // A free buffer is reused only up to half again the asked size, so the
    // pool does not hand out (and keep alive) far larger storage.
    if (it == free.end() || it->first >= size * 3 / 2)
        return KORVI_NEW_ALIGNED(DataBufferGLES, kMemGfxDevice, 16)(*this, size, usage, clear);
    DataBufferGLES* buffer = it->second;
    free.erase(it);
    if (clear)
        gGL->ClearBufferSubData(buffer->GetBuffer(), translateToBufferTarget(usage), 0, buffer->GetSize());
    return buffer;
}

void BufferManagerGLES::InsertIntoLive(DataBufferGLES* buffer)
{
    // The size is the map key, so a buffer must not be resized while it is in the pool; one
    // resized by its user is filed under its new size here.
    m_LiveBuffers[buffer->GetUsage()].insert(std::make_pair(buffer->GetSize(), buffer));
}

// Ownership returns to the pool, which may hand the buffer out again or delete it; the caller must
// drop its pointer and release only once.
void BufferManagerGLES::ReleaseBuffer(DataBufferGLES* buffer)
{
    if (buffer == nullptr)
        return;
    if (buffer->UpdateCausesStall())
        m_PendingBuffers.push_back(buffer);
    else
        InsertIntoLive(buffer);
}

void BufferManagerGLES::AdvanceFrame()
{
    if (GetGraphicsCaps().gles.hasFenceSync && gGL != nullptr && gGL->glFenceSync != nullptr)
    {
        size_t done = 0;
        // Fences are polled oldest first with a zero timeout, so this never blocks. The first
        // unsignaled one ends the loop, as later frames cannot be complete before it.
        while (done < m_Fences.size() && gGL->glClientWaitSync(m_Fences[done].sync, 0, 0) == GL_ALREADY_SIGNALED)
        {
            m_LastCompletedFrame = m_Fences[done].frame;
            gGL->glDeleteSync(m_Fences[done].sync);
            done++;
        }
        m_Fences.erase(m_Fences.begin(), m_Fences.begin() + done);
        // Tagged with the frame just issued, hence before m_CurrentFrame is incremented; a later
        // tag would not match the render stamps of that frame's buffers.
        Fence fence = { gGL->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), m_CurrentFrame };
        m_Fences.push_back(fence);
    }
    else
        m_LastCompletedFrame++;
    m_CurrentFrame++;

    for (size_t i = 0; i < m_PendingBuffers.size();)
    {
        if (m_PendingBuffers[i]->UpdateCausesStall())
        {
            i++;
            continue;
        }
        InsertIntoLive(m_PendingBuffers[i]);
        // The last entry fills the gap and i stays put, so the moved buffer is examined next. The
        // list's order is not kept.
        m_PendingBuffers[i] = m_PendingBuffers.back();
        m_PendingBuffers.pop_back();
    }
    if (m_CurrentFrame % kPruneInterval == 0)
        PruneFreeBuffers();
}

void BufferManagerGLES::PruneFreeBuffers()
{
    for (BufferMap& free : m_LiveBuffers)
    {
        for (BufferMap::iterator it = free.begin(); it != free.end();)
        {
            DataBufferGLES* buffer = it->second;
            const float bonus = std::min(static_cast<float>(buffer->GetSize()) * kPruneBytesToFrames, kPruneMaxSizeBonus);
            // Idle time counts from the last draw, not the last upload. The stall test also keeps
            // a buffer whose frame the GPU has not finished, however large its bonus.
            if (static_cast<float>(buffer->GetRenderAge()) + bonus >= kPruneAgeLimit && !buffer->UpdateCausesStall())
            {
                it = free.erase(it);
                KORVI_DELETE(buffer, kMemGfxDevice);
            }
            else
                ++it;
        }
    }
}

void BufferManagerGLES::InvalidateAll()
{
    for (DataBufferGLES* buffer : m_PendingBuffers)
    {
        // Disowning first keeps the destructor from deleting a name that belonged to the lost
        // context.
        buffer->Disown();
        KORVI_DELETE(buffer, kMemGfxDevice);
    }
    m_PendingBuffers.clear();
    for (BufferMap& free : m_LiveBuffers)
    {
        for (BufferMap::value_type& entry : free)
        {
            entry.second->Disown();
            KORVI_DELETE(entry.second, kMemGfxDevice);
        }
        free.clear();
    }
}

// Reaches only buffers held by the pool; those still acquired are untouched and remain with their
// users.
void BufferManagerGLES::Clear()
{
    for (DataBufferGLES* buffer : m_PendingBuffers)
        KORVI_DELETE(buffer, kMemGfxDevice);
    m_PendingBuffers.clear();
    for (BufferMap& free : m_LiveBuffers)
    {
        for (BufferMap::value_type& entry : free)
            KORVI_DELETE(entry.second, kMemGfxDevice);
        free.clear();
    }
}

// Counts pending buffers as well, unlike GetFreeCount, which covers only those ready for reuse.
// The 64-bit total keeps many int sizes from overflowing the sum.
int64_t BufferManagerGLES::GetTotalFreeSize() const
{
    int64_t total = 0;
    for (const DataBufferGLES* buffer : m_PendingBuffers)
        total += buffer->GetSize();
    for (const BufferMap& free : m_LiveBuffers)
        for (const BufferMap::value_type& entry : free)
            total += entry.second->GetSize();
    return total;
}

size_t BufferManagerGLES::GetFreeCount() const
{
    size_t count = 0;
    for (const BufferMap& free : m_LiveBuffers)
        count += free.size();
    return count;
}

BufferManagerGLES* GetBufferManagerGLES()
{
    if (s_BufferManagerGLES == nullptr)
        s_BufferManagerGLES = KORVI_NEW_ALIGNED(BufferManagerGLES, kMemGfxDevice, 16)();
    return s_BufferManagerGLES;
}

void ReleaseBufferManagerGLES()
{
    if (s_BufferManagerGLES != nullptr)
        KORVI_DELETE(s_BufferManagerGLES, kMemGfxDevice);
}
