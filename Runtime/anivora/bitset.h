#pragma once
// A fixed set of N bits in 32-bit words, bit i in bit i % 32 of word i / 32
// (the humanoid body mask is a bitset<66>). Plain data, no allocation.
#include <cstdint>

namespace anivora
{
    template<uint32_t N>
    struct bitset
    {
        enum { kWords = (N + 31) / 32 };
        uint32_t m_Words[kWords] = {};

        // False for a bit number past N, whatever the words hold.
        bool test(uint32_t bit) const { return bit < N && ((m_Words[bit / 32] >> (bit % 32)) & 1U) != 0; }
        void set(uint32_t bit, bool value = true)
        {
            if (bit >= N)
                return;
            const uint32_t m = 1U << (bit % 32);
            m_Words[bit / 32] = value ? (m_Words[bit / 32] | m) : (m_Words[bit / 32] & ~m);
        }
        bool operator==(const bitset& other) const
        {
            for (uint32_t i = 0; i < kWords; i++)
                if (m_Words[i] != other.m_Words[i])
                    return false;
            return true;
        }
        bool operator!=(const bitset& other) const { return !(*this == other); }
    };
}
