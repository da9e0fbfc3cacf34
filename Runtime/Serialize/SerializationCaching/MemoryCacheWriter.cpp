/*
 * Grows the array a block at a time as the writer locks, then cuts it to the written length.
 */
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"

void MemoryCacheWriter::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    m_LockCount++;
    const size_t needed = (static_cast<size_t>(block) + 1) * kCacheSize;
    if (m_Bytes.size() < needed)
        m_Bytes.resize_uninitialized(needed, true);
    // Taken after the resize, which can move the array and invalidate pointers from earlier locks.
    start = m_Bytes.data() + static_cast<size_t>(block) * kCacheSize;
    end = start + kCacheSize;
}

bool MemoryCacheWriter::CompleteWriting(size_t size)
{
    m_Bytes.resize_uninitialized(size);
    if (m_Bytes.owns_data() && m_Bytes.capacity() != size)
    {
        dynamic_array<uint8_t> trimmed(m_Bytes.get_memory_label());
        trimmed.reserve(size);
        trimmed.assign(m_Bytes.begin(), m_Bytes.end());
        m_Bytes.swap(trimmed);
    }
    return true;
}
