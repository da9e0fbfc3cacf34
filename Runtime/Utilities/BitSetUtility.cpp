/*
 * Creates, fills, copies and moves bit sets held in 32-bit words. SetBits and CopyBits handle
 * whole words at once where the positions allow it and single bits at the edges, while MoveBits
 * goes bit by bit. None of them checks a range against the size of the set, so the caller must.
 */
#include "Runtime/Utilities/BitSetUtility.h"
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"

uint32_t* CreateBitSet(size_t bits, const MemLabelId& label)
{
    size_t words = GetNumberOfBlocks(bits);
    uint32_t* set = static_cast<uint32_t*>(malloc_internal(words * sizeof(uint32_t), 16, label, kAllocateOptionNone, __FILE__, __LINE__));
    // A failed allocation is returned as null and must not be cleared.
    if (set)
        InitBitSet(set, bits);
    return set;
}

void InitBitSet(uint32_t* words, size_t bits)
{
    memset(words, 0, GetNumberOfBlocks(bits) * sizeof(uint32_t));
}

void DestroyBitSet(uint32_t*& words, const MemLabelId& label)
{
    free_alloc_internal(words, label);
    words = nullptr;
}

void SetBits(uint32_t* words, size_t first, size_t count, bool value)
{
    size_t bit = first, end = first + count;
    // The end is tested too, so a short run inside one word stops here.
    while (bit < end && (bit & 31) != 0)
        SetBit(words, bit++, value);
    const uint32_t fill = value ? 0xFFFFFFFFu : 0u;
    while (bit + 32 <= end)
    {
        words[bit >> 5] = fill;
        bit += 32;
    }
    while (bit < end)
        SetBit(words, bit++, value);
}

void CopyBits(const uint32_t* source, size_t first, size_t count, uint32_t* destination, size_t destinationFirst)
{
    size_t i = 0;
    // The loop below does not test count. It takes at most 31 steps, so 64 bits always leave at
    // least one whole word after it.
    if (count >= 64 && (first & 31) == (destinationFirst & 31))
    {
        // Same position within a word: bits up to the boundary, then whole words.
        while ((first + i) & 31)
        {
            SetBit(destination, destinationFirst + i, TestBit(source, first + i));
            ++i;
        }
        while (i + 32 <= count)
        {
            destination[(destinationFirst + i) >> 5] = source[(first + i) >> 5];
            i += 32;
        }
    }
    for (; i < count; ++i)
        SetBit(destination, destinationFirst + i, TestBit(source, first + i));
}

void MoveBits(uint32_t* words, size_t first, size_t count, size_t destinationFirst)
{
    if (first < destinationFirst)
    {
        // Moving up, the copy starts at the top, so source bits are read before they are
        // overwritten; moving down, it starts at the bottom.
        for (size_t i = count; i-- > 0;)
            SetBit(words, destinationFirst + i, TestBit(words, first + i));
    }
    else
    {
        for (size_t i = 0; i < count; ++i)
            SetBit(words, destinationFirst + i, TestBit(words, first + i));
    }
}
