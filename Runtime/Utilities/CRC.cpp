#include "Runtime/Utilities/CRC.h"

namespace
{
    struct CRCTable
    {
        uint32_t entries[256];

        constexpr CRCTable() : entries()
        {
            for (uint32_t i = 0; i < 256; ++i)
            {
                uint32_t value = i;
                for (int bit = 0; bit < 8; ++bit)
                    value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
                entries[i] = value;
            }
        }
    };

    constexpr CRCTable kCRCTable;
}

uint32_t CRCFeed(uint32_t crc, const void* bytes, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i)
        crc = kCRCTable.entries[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
