#pragma once
// A bit set of a given length in labelled memory. Bits past the length in the
// last word are always zero.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

class dynamic_bitset
{
public:
    explicit dynamic_bitset(const MemLabelId& label = kMemDefault);
    dynamic_bitset(size_t bits, const MemLabelId& label);
    dynamic_bitset(const dynamic_bitset& other);
    dynamic_bitset& operator=(const dynamic_bitset& other);
    ~dynamic_bitset();

    size_t size() const { return m_NumBits; }
    size_t num_blocks() const { return m_NumBlocks; }
    const uint32_t* blocks() const { return m_Bits; }
    const MemLabelId& get_memory_label() const { return m_Label; }

    void set_(size_t bit) { m_Bits[bit >> 5] |= 1u << (bit & 31); }
    void reset_(size_t bit) { m_Bits[bit >> 5] &= ~(1u << (bit & 31)); }
    bool test_(size_t bit) const { return (m_Bits[bit >> 5] >> (bit & 31)) & 1u; }

    // New bits take value; a length of 0 frees the words.
    void resize(size_t bits, bool value = false);

private:
    void release();

    size_t m_NumBits;
    MemLabelId m_Label;
    size_t m_NumBlocks;
    uint32_t* m_Bits;
};
