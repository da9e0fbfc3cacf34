#pragma once
// A set of shader keyword ids (0-255) as 256 bits in eight 32-bit words:
// keyword k is bit k % 32 of word k / 32. Plain value; compared and copied whole.
#include <cstdint>
#include <cstring>

typedef int ShaderKeyword;

class ShaderKeywordSet
{
public:
    enum { kMaxShaderKeywords = 256, kWordCount = kMaxShaderKeywords / 32 };

    ShaderKeywordSet() { Reset(); }

    void Enable(ShaderKeyword k) { if (InRange(k)) m_Bits[k >> 5] |= 1u << (k & 31); }
    void Disable(ShaderKeyword k) { if (InRange(k)) m_Bits[k >> 5] &= ~(1u << (k & 31)); }
    bool IsEnabled(ShaderKeyword k) const { return InRange(k) && (m_Bits[k >> 5] & (1u << (k & 31))) != 0; }
    void Reset() { memset(m_Bits, 0, sizeof(m_Bits)); }
    // Every keyword of o enabled here too.
    void Union(const ShaderKeywordSet& o)
    {
        for (int i = 0; i < kWordCount; i++)
            m_Bits[i] |= o.m_Bits[i];
    }
    int CountEnabled() const
    {
        int n = 0;
        for (uint32_t w : m_Bits)
            n += __builtin_popcount(w);
        return n;
    }
    bool IsEmpty() const { return CountEnabled() == 0; }

    bool operator==(const ShaderKeywordSet& o) const { return memcmp(m_Bits, o.m_Bits, sizeof(m_Bits)) == 0; }
    bool operator!=(const ShaderKeywordSet& o) const { return !(*this == o); }
    bool operator<(const ShaderKeywordSet& o) const { return memcmp(m_Bits, o.m_Bits, sizeof(m_Bits)) < 0; }

    const uint32_t* GetWords() const { return m_Bits; }
    uint32_t GetWord(int i) const { return m_Bits[i]; }

private:
    static bool InRange(ShaderKeyword k) { return static_cast<unsigned>(k) < kMaxShaderKeywords; }
    uint32_t m_Bits[kWordCount];
};
