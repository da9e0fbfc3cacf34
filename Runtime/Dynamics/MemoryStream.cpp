/*
 * Keeps a byte buffer that is appended at one cursor and read from another. m_Position moves only
 * in read and m_Length only in write, so written bytes can be read back from the start without a
 * rewind. A borrowed buffer turns into an owned one the first time a write has to grow it.
 */
#include "Runtime/Dynamics/MemoryStream.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"

using namespace korvipx;

namespace
{
    const uint32_t kStreamGrowth = 4096;
}

MemoryStream::MemoryStream(uint8_t* data, uint32_t size)
    : m_Owned(data == nullptr), m_Position(0), m_Length(0), m_Capacity(size), m_Data(data)
{
    if (m_Owned)
        m_Data = size > 0 ? static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(kMemFile, size, 16)) : nullptr;
}

MemoryStream::~MemoryStream()
{
    if (m_Owned && m_Data != nullptr)
        KORVI_FREE(kMemFile, m_Data);
}

PxU32 MemoryStream::read(void* dest, PxU32 count)
{
    const uint32_t end = m_Owned ? m_Length : m_Capacity;
    const uint32_t available = m_Position < end ? end - m_Position : 0;
    const uint32_t n = count < available ? count : available;
    if (n > 0)
        std::memcpy(dest, m_Data + m_Position, n);
    m_Position += n;
    return n;
}

PxU32 MemoryStream::write(const void* src, PxU32 count)
{
    // The test is >=, so a write that would exactly fill the buffer grows it too: with 4096 bytes
    // of capacity and none used, a write of 4096 moves to 8192.
    if (static_cast<uint64_t>(m_Length) + count >= m_Capacity)
    {
        const uint64_t growth = count > kStreamGrowth ? std::max<uint64_t>(kStreamGrowth, 2ull * count) : kStreamGrowth;
        const uint64_t capacity = static_cast<uint64_t>(m_Capacity) + growth;
        if (capacity > 0xFFFFFFFFull)
            return 0;
        // The new block is obtained before the old one is freed, so a failed write leaves data and
        // length as they were.
        uint8_t* grown = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(kMemFile, static_cast<size_t>(capacity), 16));
        if (grown == nullptr)
            return 0;
        if (m_Length > 0)
            std::memcpy(grown, m_Data, m_Length);
        if (m_Owned && m_Data != nullptr)
            KORVI_FREE(kMemFile, m_Data);
        m_Data = grown;
        m_Owned = true;
        m_Capacity = static_cast<uint32_t>(capacity);
    }
    if (count > 0)
        std::memcpy(m_Data + m_Length, src, count);
    m_Length += count;
    return count;
}
