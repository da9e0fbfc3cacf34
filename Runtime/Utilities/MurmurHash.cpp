/*
 * Two hash functions that consume the key in blocks of 4 or 8 bytes, fold in the leftover bytes
 * and finish with shifts and multiplies. They keep no state, so the result depends only on the
 * bytes, the length and the seed.
 */
#include "Runtime/Utilities/MurmurHash.h"

namespace
{
    const uint32_t kMultiplier = 0x5bd1e995;
    const int kShift = 24;

    inline void Mix(uint32_t& h, uint32_t k)
    {
        k *= kMultiplier;
        k ^= k >> kShift;
        k *= kMultiplier;
        h *= kMultiplier;
        h ^= k;
    }
}

uint32_t MurmurHash2A(const void* key, size_t length, uint32_t seed)
{
    const unsigned char* data = static_cast<const unsigned char*>(key);
    // Saved now because the loop counts length down to the tail size. Only its low 32 bits enter
    // the hash.
    const uint32_t total = static_cast<uint32_t>(length);
    uint32_t h = seed;
    while (length >= 4)
    {
        // Built byte by byte, so key needs no alignment: bytes 01 02 03 04 give 0x04030201.
        const uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        Mix(h, k);
        data += 4;
        length -= 4;
    }
    uint32_t tail = 0;
    switch (length)
    {
        case 3: tail ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
        case 2: tail ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
        case 1: tail ^= data[0]; break;
        default: break;
    }
    // Runs even when no bytes are left over, with a tail of 0.
    Mix(h, tail);
    Mix(h, total);
    h ^= h >> 13;
    h *= kMultiplier;
    h ^= h >> 15;
    return h;
}

uint64_t MurmurHash64A(const void* key, size_t length, uint64_t seed)
{
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    const int r = 47;
    const unsigned char* data = static_cast<const unsigned char*>(key);
    uint64_t h = seed ^ (static_cast<uint64_t>(length) * m);
    while (length >= 8)
    {
        uint64_t k = 0;
        // Goes from the last byte to the first, so data[0] ends up lowest.
        for (int i = 7; i >= 0; --i)
            k = (k << 8) | data[i];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
        data += 8;
        length -= 8;
    }
    if (length > 0)
    {
        uint64_t tail = 0;
        for (size_t i = length; i-- > 0;)
            tail = (tail << 8) | data[i];
        h ^= tail;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}
