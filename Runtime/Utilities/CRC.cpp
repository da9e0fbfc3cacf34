#include "Runtime/Utilities/CRC.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    // Table k advances a CRC over a byte followed by k zero bytes, so eight
    // (or sixteen) bytes are folded in with independent lookups instead of
    // a chain of eight (hashed names and stored-file checks run through
    // here).
    struct CRCTables
    {
        uint32_t entries[16][256];

        constexpr CRCTables() : entries()
        {
            for (uint32_t i = 0; i < 256; ++i)
            {
                uint32_t value = i;
                for (int bit = 0; bit < 8; ++bit)
                    value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
                entries[0][i] = value;
            }
            for (uint32_t i = 0; i < 256; ++i)
                for (int k = 1; k < 16; ++k)
                    entries[k][i] = (entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF];
        }
    };

    constexpr CRCTables kCRCTables;

    inline uint32_t LoadLittle32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

    // Eight bytes (the first lowest) folded into the running CRC at once.
    inline uint32_t FeedWord(const uint32_t (&t)[16][256], uint32_t c, uint64_t w)
    {
        w ^= c;
        return t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^ t[3][(w >> 32) & 0xFF] ^
            t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
    }
}

uint32_t CRCFeed(uint32_t crc, const void* bytes, size_t length)
{
    const uint32_t(&t)[16][256] = kCRCTables.entries;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    for (; length >= 8; length -= 8, p += 8)
        crc = FeedWord(t, crc, uint64_t(LoadLittle32(p)) | uint64_t(LoadLittle32(p + 4)) << 32);
    for (size_t i = 0; i < length; ++i)
        crc = t[0][(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}


bool CRCFeedASCIIUnits(uint32_t& crc, const uint16_t* units, size_t length)
{
    const uint32_t(&t)[16][256] = kCRCTables.entries;
    uint32_t c = crc;
#if defined(__SSE2__) && defined(__x86_64__)
    // Sixteen units checked and narrowed at once (names are mostly this
    // long or longer). The check looks at every unit's bits from 0x80 up
    // before narrowing: the narrowing saturates as signed, so a unit from
    // 0x8000 up would become 0, not a byte with its top bit set.
    const __m128i wideBits = _mm_set1_epi16(int16_t(0xFF80));
    for (; length >= 16; length -= 16, units += 16)
    {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 8));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(low, high), wideBits), _mm_setzero_si128())) != 0xFFFF)
            return false;
        const __m128i packed = _mm_packus_epi16(low, high);
        // All sixteen lookups independent of each other: one load's wait a
        // block instead of two in a row.
        const uint64_t a = uint64_t(_mm_cvtsi128_si64(packed)) ^ c;
        const uint64_t b = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(packed, packed)));
        c = (t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][(a >> 24) & 0xFF]) ^
            (t[11][(a >> 32) & 0xFF] ^ t[10][(a >> 40) & 0xFF] ^ t[9][(a >> 48) & 0xFF] ^ t[8][a >> 56]) ^
            (t[7][b & 0xFF] ^ t[6][(b >> 8) & 0xFF] ^ t[5][(b >> 16) & 0xFF] ^ t[4][(b >> 24) & 0xFF]) ^
            (t[3][(b >> 32) & 0xFF] ^ t[2][(b >> 40) & 0xFF] ^ t[1][(b >> 48) & 0xFF] ^ t[0][b >> 56]);
    }
#endif
    for (; length >= 8; length -= 8, units += 8)
    {
        // The eight bytes as one little-endian word, the first byte lowest.
        uint64_t w;
#if defined(__SSE2__) && defined(__x86_64__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, wideBits), _mm_setzero_si128())) != 0xFFFF)
            return false;
        const __m128i packed = _mm_packus_epi16(v, v);
        w = uint64_t(_mm_cvtsi128_si64(packed));
#else
        uint32_t any = 0;
        w = 0;
        for (int i = 0; i < 8; ++i)
        {
            any |= units[i];
            w |= uint64_t(units[i]) << (8 * i);
        }
        if (any >= 0x80)
            return false;
#endif
        c = FeedWord(t, c, w);
    }
    for (size_t i = 0; i < length; ++i)
    {
        if (units[i] >= 0x80)
            return false;
        c = t[0][(c ^ units[i]) & 0xFF] ^ (c >> 8);
    }
    crc = c;
    return true;
}
