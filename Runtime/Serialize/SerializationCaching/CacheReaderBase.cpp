/*
 * Supplies the fallback for sources without a single address, and a ranged copy built only from a
 * source's block calls.
 */
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include <cstring>
#include "Runtime/Utilities/LogAssert.h"

void* CacheReaderBase::GetAddressOfMemory()
{
    DebugStringToFile("GetAddressOfMemory called on CacheReaderBase which does not support it", 0,
                      "Runtime/Serialize/SerializationCaching/CacheReaderBase", 9, kError);
    return nullptr;
}

void ReadFileCache(CacheReaderBase& cacher, void* buffer, size_t position, size_t size)
{
    const size_t blockSize = cacher.GetCacheSize();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (size > 0)
    {
        const int block = static_cast<int>(position / blockSize);
        // With 256-byte blocks, 20 bytes at position 250 take 6 from block 0 at offset 250, then
        // 14 from block 1 at offset 0.
        const size_t offset = position - static_cast<size_t>(block) * blockSize;
        uint8_t* start = nullptr;
        uint8_t* end = nullptr;
        cacher.LockCacheBlock(block, start, end);
        // A short block may end before the offset; the unsigned subtraction would then wrap to a
        // huge count.
        const size_t available = static_cast<size_t>(end - start) > offset ? static_cast<size_t>(end - start) - offset : 0;
        const size_t count = available < size ? available : size;
        memcpy(out, start + offset, count);
        // Unlocked before the test below, so the early return leaves no block locked.
        cacher.UnlockCacheBlock(block);
        if (count == 0)
        {
            // Past the end of the source: nothing more to copy.
            memset(out, 0, size);
            return;
        }
        out += count;
        position += count;
        size -= count;
    }
}
