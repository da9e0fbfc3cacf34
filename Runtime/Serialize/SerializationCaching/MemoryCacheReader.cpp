#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include <cstring>

void MemoryCacheReader::DirectRead(void* buffer, size_t position, size_t size)
{
    // The reader has checked the range against the length already; a caller
    // that did not gets zeros past the end.
    const size_t length = Size();
    const size_t available = position < length ? length - position : 0;
    const size_t count = available < size ? available : size;
    if (count != 0)
        memcpy(buffer, Data() + position, count);
    memset(static_cast<uint8_t*>(buffer) + count, 0, size - count);
}

void MemoryCacheReader::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    m_LockCount++;
    const size_t length = Size();
    const size_t offset = static_cast<size_t>(block) * kCacheSize;
    // The blocks are only read through; the interface hands out writable pointers.
    uint8_t* data = const_cast<uint8_t*>(Data());
    if (offset >= length)
    {
        start = end = data + length;
        return;
    }
    start = data + offset;
    end = start + (length - offset < size_t(kCacheSize) ? length - offset : size_t(kCacheSize));
}

bool MemoryCacheReader::LockWholeSource(uint8_t*& start, uint8_t*& end)
{
    if (m_BlocksOnly)
        return false;
    m_LockCount++;
    start = const_cast<uint8_t*>(Data());
    end = start + Size();
    return true;
}
