/*
 * Links each buffer into a global list when it is built and gives it device storage; the
 * destructor undoes both. A valid m_BufferID is the sign that storage exists, so the data and
 * counter calls test it, along with the device, before they forward anything. The list has no lock
 * and the release queue has one, which is why other threads may reach only the queue.
 */
#include "Runtime/Shaders/ComputeBuffer.h"
#include <algorithm>
#include <mutex>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Only its head is reset at exit; the buffers belong to their owners.
    List<ListNode<ComputeBuffer> > s_AllComputeBuffers;

    // Buffers released off the main thread, waiting for it.
    std::mutex s_ReleasedLock;
    std::vector<ComputeBuffer*> s_ReleasedBuffers;
}

ComputeBuffer::ComputeBuffer(unsigned int count, unsigned int stride, unsigned int type)
    : m_Count(count), m_Stride(stride), m_Type(type), m_ListNode(this)
{
    // Listing does not depend on the device: a buffer built while there is none keeps an invalid
    // ID and gets its storage from a later ReloadAllToGfxDevice.
    s_AllComputeBuffers.push_back(m_ListNode);
    ReloadToGfxDevice();
}

ComputeBuffer::~ComputeBuffer()
{
    UnloadFromGfxDevice();
    m_ListNode.RemoveFromList();
}

unsigned int ComputeBuffer::WholeElementBytes(unsigned int byteCount) const
{
    if (m_Stride == 0)
        return 0;
    // In 64 bits: count and stride come from scripts.
    const uint64_t capacity = uint64_t(m_Count) * m_Stride;
    // With 10 elements of 16 bytes, 170 is cut to 160, and 47 becomes 47 / 16 * 16 = 32. The
    // result never exceeds byteCount, so the cast back loses nothing.
    const uint64_t bytes = std::min<uint64_t>(byteCount, capacity);
    return static_cast<unsigned int>(bytes / m_Stride * m_Stride);
}

void ComputeBuffer::SetData(const void* data, unsigned int byteCount)
{
    if (data == nullptr || byteCount == 0 || !m_BufferID.IsValid() || !IsGfxDevice())
        return;
    GetGfxDevice().SetComputeBufferData(m_BufferID, data, WholeElementBytes(byteCount));
}

void ComputeBuffer::GetData(void* data, unsigned int byteCount)
{
    if (data == nullptr || byteCount == 0 || !m_BufferID.IsValid() || !IsGfxDevice())
        return;
    GetGfxDevice().GetComputeBufferData(m_BufferID, data, WholeElementBytes(byteCount));
}

void ComputeBuffer::SetCounterValue(unsigned int value)
{
    if (m_BufferID.IsValid() && (m_Type & kCounterFlags) != 0 && IsGfxDevice())
        GetGfxDevice().SetComputeBufferCounterValue(m_BufferID, value);
}

void ComputeBuffer::CopyCount(ComputeBuffer* source, ComputeBuffer* destination, unsigned int destinationOffset)
{
    // Only the source needs a counter; the destination may be of any type.
    if (source == nullptr || destination == nullptr || !source->m_BufferID.IsValid() || !destination->m_BufferID.IsValid()
        || (source->m_Type & kCounterFlags) == 0 || !IsGfxDevice())
        return;
    GetGfxDevice().CopyComputeBufferCount(source->m_BufferID, destination->m_BufferID, destinationOffset);
}

void ComputeBuffer::ReloadToGfxDevice()
{
    if (!IsGfxDevice())
        return;
    // A loaded buffer is dropped first: its old ID would be lost otherwise.
    UnloadFromGfxDevice();
    // The ID is needed here at once, while the creation may be recorded and run later.
    m_BufferID = GetUncheckedRealGfxDevice().CreateComputeBufferID();
    GetGfxDevice().CreateComputeBuffer(m_BufferID, m_Count, m_Stride, m_Type);
}

void ComputeBuffer::UnloadFromGfxDevice()
{
    if (!m_BufferID.IsValid() || !IsGfxDevice())
    {
        // Without a device there is nothing to destroy, but the ID is still cleared so that it is
        // not taken for storage on a later device.
        m_BufferID = ComputeBufferID();
        return;
    }
    GetGfxDevice().DestroyComputeBuffer(m_BufferID);
    GetUncheckedRealGfxDevice().FreeComputeBufferID(m_BufferID);
    m_BufferID = ComputeBufferID();
}

void ComputeBuffer::ReloadAllToGfxDevice()
{
    for (ListNode<ComputeBuffer>& node : s_AllComputeBuffers)
        node->ReloadToGfxDevice();
}

void ComputeBuffer::UnloadAllFromGfxDevice()
{
    for (ListNode<ComputeBuffer>& node : s_AllComputeBuffers)
        node->UnloadFromGfxDevice();
}

ComputeBuffer* ComputeBuffer::Create(unsigned int count, unsigned int stride, unsigned int type)
{
    return KORVI_NEW(ComputeBuffer, kMemGfxDevice)(count, stride, type);
}

void ComputeBuffer::Release(ComputeBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    if (Thread::CurrentThreadIsMainThread())
    {
        KORVI_DELETE(buffer, kMemGfxDevice);
        return;
    }
    std::lock_guard<std::mutex> lock(s_ReleasedLock);
    s_ReleasedBuffers.push_back(buffer);
}

void ComputeBuffer::DestroyReleasedBuffers()
{
    std::vector<ComputeBuffer*> released;
    {
        std::lock_guard<std::mutex> lock(s_ReleasedLock);
        if (s_ReleasedBuffers.empty())
            return;
        // Swapping under the lock lets the destructors run without it, so a thread that releases a
        // buffer meanwhile does not wait for them; its buffer is left for the next call.
        released.swap(s_ReleasedBuffers);
    }
    for (ComputeBuffer* buffer : released)
        KORVI_DELETE(buffer, kMemGfxDevice);
}

size_t ComputeBuffer::GetReleasedBufferCount()
{
    std::lock_guard<std::mutex> lock(s_ReleasedLock);
    return s_ReleasedBuffers.size();
}

bool ComputeBuffer::IsLive(const ComputeBuffer* buffer)
{
    if (buffer == nullptr)
        return false;
    // Compares addresses only, so a stale pointer is never read through. The cost grows with the
    // number of live buffers.
    for (ListNode<ComputeBuffer>& node : s_AllComputeBuffers)
        if (node.GetData() == buffer)
            return true;
    return false;
}
