/*
 * Stores the bits in 32-bit words allocated under the set's memory label. Construction from a
 * length and every later change of length go through resize, which builds a new block before
 * freeing the old one; copying goes through assignment. An empty set holds no block, and unused
 * bits of the last word are cleared on each resize.
 */
#include "Runtime/Utilities/dynamic_bitset.h"
#include <cstdlib>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/BitSetUtility.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    uint32_t* AllocateWords(size_t count, const MemLabelId& label)
    {
        void* p = malloc_internal(count * sizeof(uint32_t), 16, label, kAllocateOptionNone, __FILE__, __LINE__);
        if (p == nullptr)
        {
            // The memory manager has reported it; the set cannot keep its length.
            printf_console("dynamic_bitset: could not allocate %zu words\n", count);
            abort();
        }
        return static_cast<uint32_t*>(p);
    }
}

dynamic_bitset::dynamic_bitset(const MemLabelId& label)
    : m_NumBits(0), m_Label(label), m_NumBlocks(0), m_Bits(nullptr)
{
}

dynamic_bitset::dynamic_bitset(size_t bits, const MemLabelId& label)
    : m_NumBits(0), m_Label(label), m_NumBlocks(0), m_Bits(nullptr)
{
    resize(bits, false);
}

dynamic_bitset::dynamic_bitset(const dynamic_bitset& other)
    : m_NumBits(0), m_Label(other.m_Label), m_NumBlocks(0), m_Bits(nullptr)
{
    *this = other;
}

dynamic_bitset& dynamic_bitset::operator=(const dynamic_bitset& other)
{
    if (this == &other)
        return *this;
    // Frees the old words but keeps this set's own label, which the new block then uses.
    release();
    if (other.m_NumBits != 0)
    {
        m_Bits = AllocateWords(other.m_NumBlocks, m_Label);
        memcpy(m_Bits, other.m_Bits, other.m_NumBlocks * sizeof(uint32_t));
        m_NumBits = other.m_NumBits;
        m_NumBlocks = other.m_NumBlocks;
    }
    return *this;
}

dynamic_bitset::~dynamic_bitset()
{
    release();
}

// Resets the members too, so a second call does nothing and the set can be reused.
void dynamic_bitset::release()
{
    if (m_Bits)
        free_alloc_internal(m_Bits, m_Label);
    m_Bits = nullptr;
    m_NumBits = 0;
    m_NumBlocks = 0;
}

void dynamic_bitset::resize(size_t bits, bool value)
{
    if (bits == 0)
    {
        release();
        return;
    }
    const size_t blocks = GetNumberOfBlocks(bits);
    uint32_t* words = AllocateWords(blocks, m_Label);
    const size_t kept = blocks < m_NumBlocks ? blocks : m_NumBlocks;
    if (kept)
        memcpy(words, m_Bits, kept * sizeof(uint32_t));
    // Growing from 40 to 100 bits with value true keeps two words and fills two with ones; bits 40
    // to 63 of the second word are set separately below.
    if (blocks > kept)
        memset(words + kept, value ? 0xFF : 0x00, (blocks - kept) * sizeof(uint32_t));
    if (bits > m_NumBits && m_NumBits != 0)
    {
        // The new bits of the old last word take the value too.
        size_t end = bits < kept * 32 ? bits : kept * 32;
        if (end > m_NumBits)
            SetBits(words, m_NumBits, end - m_NumBits, value);
    }
    // Clears what the fill set beyond the length: for 100 bits the last word keeps its low 4. A
    // multiple of 32 uses the whole word and needs no mask.
    if (bits & 31)
        words[blocks - 1] &= (1u << (bits & 31)) - 1u;
    if (m_Bits)
        free_alloc_internal(m_Bits, m_Label);
    m_Bits = words;
    m_NumBits = bits;
    m_NumBlocks = blocks;
}
