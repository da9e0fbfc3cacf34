#pragma once
// Small bit queries on 32-bit words.
#include <cstdint>

// Index 0-31 of the highest set bit; -1 for 0. A nibble table keeps it free of
// compiler intrinsics, so every target gives the same answer.
inline int HighestBit(uint32_t value)
{
    static const int8_t kHighestBitInNibble[16] = { -1, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3 };
    int base = 0;
    if (value & 0xFFFF0000u) { value >>= 16; base += 16; }
    if (value & 0x0000FF00u) { value >>= 8; base += 8; }
    if (value & 0x000000F0u) { value >>= 4; base += 4; }
    const int bit = kHighestBitInNibble[value & 0xF];
    return bit < 0 ? -1 : base + bit;
}

inline bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The smallest power of two >= value (value itself when it is one; 0 for 0).
inline uint32_t NextPowerOfTwo(uint32_t value)
{
    value -= 1;
    value |= value >> 1;
    value |= value >> 2;
    value |= value >> 4;
    value |= value >> 8;
    value |= value >> 16;
    return value + 1;
}

// Rotates left by 1 to 31 bits (the digests' mixing step).
inline uint32_t RotateLeft32(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }
