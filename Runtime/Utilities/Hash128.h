#pragma once
// A 128-bit hash value (type hashes, script identities) and its text form of
// 32 lower-case hexadecimal digits, two per byte in memory order.
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

struct Hash128
{
    union
    {
        uint8_t u8[16];
        uint32_t u32[4];
        uint64_t u64[2];
    } hashData;

    Hash128() { Reset(); }
    // The first 16 bytes (at most) of the given bytes; the rest stays zero.
    Hash128(const void* bytes, size_t length) { Set(bytes, length); }

    void Set(const void* bytes, size_t length);
    void Reset();
    // The four words folded into one (XOR).
    uint32_t PackToUInt32() const;

    bool operator==(const Hash128& o) const { return hashData.u64[0] == o.hashData.u64[0] && hashData.u64[1] == o.hashData.u64[1]; }
    bool operator!=(const Hash128& o) const { return !(*this == o); }
    // Ordered by the first 64 bits, then the second, each as unsigned.
    bool operator<(const Hash128& o) const
    {
        if (hashData.u64[0] != o.hashData.u64[0])
            return hashData.u64[0] < o.hashData.u64[0];
        return hashData.u64[1] < o.hashData.u64[1];
    }
};
static_assert(sizeof(Hash128) == 16, "Hash128 is stored as 16 bytes");

core::string Hash128ToString(const Hash128& hash);
core::string Hash128ToString(uint32_t word0, uint32_t word1, uint32_t word2, uint32_t word3);
// Fills byte i from characters 2i and 2i+1 for the first min(16, length / 2)
// bytes; the remaining bytes stay zero and a character that is not a
// hexadecimal digit counts as 0.
Hash128 StringToHash128(const char* text, size_t length);
Hash128 StringToHash128(const core::string& text);
