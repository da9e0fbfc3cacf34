/*
 * Reserves and releases byte ranges in one fixed block through two positions: reserving moves only
 * the write position, releasing only the read position. When a reservation goes back to 0, the
 * writer records where the old data ends and raises the wrap count; the release that follows it to
 * the start lowers the count again.
 */
#include "Runtime/Utilities/WrappingRingbuffer.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/BitUtility.h"

namespace
{
    // Sizes stay within 32-bit positions: the largest power of two they can hold.
    const uint32_t kMaxRingSize = 1u << 31;

    uint32_t RingSize(uint32_t size)
    {
        if (size == 0)
            return 1;
        return size > kMaxRingSize ? kMaxRingSize : NextPowerOfTwo(size);
    }
}

WrappingRingbuffer::WrappingRingbuffer(const MemLabelId& label, uint32_t size)
    : m_OwnsMemory(true), m_Label(label), m_Size(RingSize(size))
{
    m_Data = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(label, m_Size, 16));
}

WrappingRingbuffer::WrappingRingbuffer(void* data, uint32_t size)
    : m_Data(static_cast<uint8_t*>(data)), m_OwnsMemory(false), m_Size(size)
{
}

WrappingRingbuffer::~WrappingRingbuffer()
{
    if (m_OwnsMemory)
        KORVI_FREE(m_Label, m_Data);
}

uint8_t* WrappingRingbuffer::AcquireWritePtr(uint32_t n)
{
    const uint32_t r = m_ReadPos.load(std::memory_order_acquire);
    const uint32_t w = m_WritePos.load(std::memory_order_relaxed);
    const uint32_t wraps = m_WrapCount.load(std::memory_order_acquire);
    uint32_t available = 0;
    uint32_t start = w;
    if (wraps == 1)
        available = w < r ? r - 1 - w : 0;
    else if (w >= r)
    {
        const uint32_t tail = m_Size - w;
        // With w == r the ring is empty, so the whole block is free from 0. With size 16, w = r =
        // 12 and n = 8, the tail of 4 is too short: the marker becomes 12 and the write position
        // 8.
        const uint32_t head = w > r ? r : m_Size;
        if (head >= n && tail < n)
        {
            available = head;
            start = 0;
        }
        else
            available = tail;
    }
    if (available < n)
        return nullptr;
    // Starting at 0 with w already 0 is no wrap, so the marker and the count stay as they are.
    if (start == 0 && w != 0)
    {
        m_EndMarker.store(w, std::memory_order_relaxed);
        m_WritePos.store(0, std::memory_order_relaxed);
        m_WrapCount.fetch_add(1, std::memory_order_acq_rel);
    }
    m_WritePos.store(start + n, std::memory_order_release);
    return m_Data + start;
}

void WrappingRingbuffer::ReleaseReadPtr(uint32_t n)
{
    const uint32_t r = m_ReadPos.load(std::memory_order_relaxed);
    const uint32_t w = m_WritePos.load(std::memory_order_acquire);
    const uint32_t wraps = m_WrapCount.load(std::memory_order_acquire);
    uint32_t available = 0;
    bool fromStart = false;
    if (wraps == 1)
    {
        const uint32_t end = m_EndMarker.load(std::memory_order_relaxed);
        available = end >= r ? end - r : 0;
        // Continuing the example of size 16, 12 - 12 leaves nothing before the marker, so
        // releasing 8 goes on from the start and ends with the read position at 8.
        if (available == 0 && w != 0)
        {
            available = w;
            fromStart = true;
        }
    }
    else
        available = w > r ? w - r : 0;
    if (n > available)
        n = available;
    uint32_t position = r;
    if (fromStart && r != 0)
    {
        position = 0;
        m_WrapCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    m_ReadPos.store(position + n, std::memory_order_release);
}
