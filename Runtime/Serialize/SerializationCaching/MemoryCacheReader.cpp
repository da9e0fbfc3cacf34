#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include <cstring>

void MemoryCacheReader::DirectRead(void* buffer, size_t position, size_t size)
{
    // The reader has checked the range against the length already; a caller
    // that did not gets zeros past the end.
    const size_t length = m_Bytes.size();
    const size_t available = position < length ? length - position : 0;
    const size_t count = available < size ? available : size;
    memcpy(buffer, m_Bytes.data() + position, count);
    memset(static_cast<uint8_t*>(buffer) + count, 0, size - count);
}

void MemoryCacheReader::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    m_LockCount++;
    const size_t length = m_Bytes.size();
    const size_t offset = static_cast<size_t>(block) * kCacheSize;
    if (offset >= length)
    {
        start = end = m_Bytes.data() + length;
        return;
    }
    start = m_Bytes.data() + offset;
    end = start + (length - offset < size_t(kCacheSize) ? length - offset : size_t(kCacheSize));
}
