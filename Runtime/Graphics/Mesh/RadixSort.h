#pragma once
// Least-significant-byte-first radix sort of 32-bit keys that produces ranks
// (a permutation of the key indices) instead of moving keys.
//
// Ranks carry over between calls of the same count: a sort starts from the
// previous call's order and is stable, so sorting by C, then B, then A
// orders by A, then B, then C. A call with another count starts from the
// identity. Already ordered keys cost one histogram pass; byte passes in
// which every key has the same byte are skipped. Single-threaded; one
// sorter per user.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class RadixSorter
{
public:
    RadixSorter();

    // Unsigned, or two's-complement signed with isSigned.
    RadixSorter& Sort(const uint32_t* keys, uint32_t count, bool isSigned = false);
    // IEEE single-precision order (negative values before positive ones).
    RadixSorter& Sort(const float* keys, uint32_t count);

    // ranks[i] is the index of the key at sorted position i.
    const uint32_t* GetRanks() const { return m_Ranks.data(); }
    uint32_t GetRankCount() const { return m_CurrentSize; }

private:
    enum KeyKind { kUnsignedKeys, kSignedKeys, kFloatKeys };
    void SortBits(const uint32_t* keys, uint32_t count, KeyKind kind);
    void PrepareRanks(uint32_t count);
    // Fills the histograms in rank order; true when the keys are already ordered.
    bool BuildHistograms(const uint32_t* keys, uint32_t count, KeyKind kind);

    struct KeyRank
    {
        uint32_t key;
        uint32_t rank;
    };

    uint32_t m_Histogram[4][256];
    uint32_t m_Offsets[256];
    dynamic_array<uint32_t> m_Ranks;
    // The ranks with their keys while a sort runs, and the second array the
    // passes redistribute into.
    dynamic_array<KeyRank> m_Pairs;
    dynamic_array<KeyRank> m_Pairs2;
    uint32_t m_CurrentSize;
};
