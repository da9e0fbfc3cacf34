/*
 * Copies through memcpy instead of typed stores, so the destination may have any alignment; a byte
 * count of zero writes nothing.
 */
#include "Runtime/Utilities/memset32.h"
#include <cstring>

void memset32(void* destination, uint32_t value, uint64_t byteCount)
{
    unsigned char* out = static_cast<unsigned char*>(destination);
    const uint64_t words = byteCount / 4;
    for (uint64_t i = 0; i < words; ++i)
        memcpy(out + i * 4, &value, 4);
    unsigned char bytes[4];
    memcpy(bytes, &value, 4);
    for (uint64_t j = words * 4; j < byteCount; ++j)
        out[j] = bytes[j % 4];
}
