#pragma once
// Bit sets as plain arrays of 32-bit words, bit i in word i / 32 at position i % 32.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

inline size_t GetNumberOfBlocks(size_t bits) { return (bits + 31) / 32; }

// Zeroed words for bits bits (alignment 16).
uint32_t* CreateBitSet(size_t bits, const MemLabelId& label);
void InitBitSet(uint32_t* words, size_t bits);
// Frees the words and sets the pointer to null.
void DestroyBitSet(uint32_t*& words, const MemLabelId& label);

inline bool TestBit(const uint32_t* words, size_t bit) { return (words[bit >> 5] >> (bit & 31)) & 1u; }
inline void SetBit(uint32_t* words, size_t bit, bool value)
{
    const uint32_t mask = 1u << (bit & 31);
    if (value)
        words[bit >> 5] |= mask;
    else
        words[bit >> 5] &= ~mask;
}

// Sets or clears count bits starting at first.
void SetBits(uint32_t* words, size_t first, size_t count, bool value);
// Copies count bits from source at first to destination at destinationFirst
// (the two sets must not overlap; MoveBits handles one set).
void CopyBits(const uint32_t* source, size_t first, size_t count, uint32_t* destination, size_t destinationFirst);
// Copies count bits within one set; overlapping ranges are handled.
void MoveBits(uint32_t* words, size_t first, size_t count, size_t destinationFirst);
