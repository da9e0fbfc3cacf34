#pragma once
// The identifiers of the animation core: the CRC-32 (IEEE 802.3, reflected,
// initial value 0xFFFFFFFF, result complemented) of a name's bytes without
// its terminator. Path identifiers join names with "/".
#include <cstddef>
#include <cstdint>

namespace anivora
{
    uint32_t crc32(const char* name);
    uint32_t crc32(const void* bytes, size_t length);
}
