/*
 * Hashes a zero-terminated string byte by byte, then mixes the bits; text must not be null.
 */
#include "Runtime/Utilities/FNVHash.h"

uint32_t FNVHash(const char* text)
{
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    {
        h ^= *p;
        h *= 16777619u;
    }
    h *= 8193u;
    h ^= h >> 7;
    h *= 9u;
    h ^= h >> 17;
    h *= 33u;
    return h;
}
