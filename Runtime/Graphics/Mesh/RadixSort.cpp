/*
 * Sorts 32-bit keys one byte at a time, lowest byte first, and leaves the result as key indices in
 * m_Ranks. Both Sort overloads lead to SortBits, which settles the starting order with
 * PrepareRanks, then has BuildHistograms count the bytes and test whether the keys need sorting.
 * The byte passes move pairs from m_Pairs to m_Pairs2 and swap the two; only the top pass treats
 * signed and float keys differently.
 */
#include "Runtime/Graphics/Mesh/RadixSort.h"
#include <cstring>

RadixSorter::RadixSorter() : m_Ranks(kMemGeometry), m_Pairs(kMemGeometry), m_Pairs2(kMemGeometry), m_CurrentSize(0)
{
    memset(m_Histogram, 0, sizeof(m_Histogram));
    memset(m_Offsets, 0, sizeof(m_Offsets));
}

RadixSorter& RadixSorter::Sort(const uint32_t* keys, uint32_t count, bool isSigned)
{
    SortBits(keys, count, isSigned ? kSignedKeys : kUnsignedKeys);
    return *this;
}

RadixSorter& RadixSorter::Sort(const float* keys, uint32_t count)
{
    // The bit patterns are sorted; float order is restored in the top byte.
    SortBits(reinterpret_cast<const uint32_t*>(keys), count, kFloatKeys);
    return *this;
}

void RadixSorter::PrepareRanks(uint32_t count)
{
    if (count == m_CurrentSize && m_Ranks.size() >= count)
        return;
    if (count > m_Ranks.size())
        m_Ranks.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; i++)
        m_Ranks[i] = i;
    // m_Ranks does not shrink, so this count, not the array size, tells how many entries are in
    // use: after 100 keys and then 10, the other 90 are leftovers.
    m_CurrentSize = count;
}

bool RadixSorter::BuildHistograms(const uint32_t* keys, uint32_t count, KeyKind kind)
{
    memset(m_Histogram, 0, sizeof(m_Histogram));
    m_Pairs.resize_uninitialized(count);
    bool ordered = true;
    const uint32_t* ranks = m_Ranks.data();
    KeyRank* pairs = m_Pairs.data();
    for (uint32_t i = 0; i < count; i++)
    {
        const uint32_t key = keys[ranks[i]];
        pairs[i].key = key;
        pairs[i].rank = ranks[i];
        // The counts depend on the key values, not on their order, so one histogram per byte
        // serves its pass whatever the earlier passes moved.
        m_Histogram[0][key & 0xFF]++;
        m_Histogram[1][(key >> 8) & 0xFF]++;
        m_Histogram[2][(key >> 16) & 0xFF]++;
        m_Histogram[3][key >> 24]++;
        if (i == 0 || !ordered)
            continue;
        const uint32_t previous = pairs[i - 1].key;
        if (kind == kUnsignedKeys)
            ordered = previous <= key;
        else if (kind == kSignedKeys)
            ordered = int32_t(previous) <= int32_t(key);
        else
        {
            float a, b;
            memcpy(&a, &previous, 4);
            memcpy(&b, &key, 4);
            // A NaN makes this false, so such keys go through the passes and are placed by their
            // bits.
            ordered = a <= b;
        }
    }
    return ordered;
}

void RadixSorter::SortBits(const uint32_t* keys, uint32_t count, KeyKind kind)
{
    PrepareRanks(count);
    if (count == 0 || BuildHistograms(keys, count, kind))
        return;
    // The passes move (key, rank) pairs, read in order: each key is fetched
    // through the ranks once, in the histogram pass, instead of once a pass.
    m_Pairs2.resize_uninitialized(count);
    for (int pass = 0; pass < 4; pass++)
    {
        const int shift = pass * 8;
        const uint32_t* histogram = m_Histogram[pass];
        const uint32_t firstByte = (m_Pairs[0].key >> shift) & 0xFF;
        const bool topPass = pass == 3;
        if (histogram[firstByte] == count)
        {
            // Every key shares this byte: the order stands, except that
            // negative floats sharing their top byte are in decreasing order.
            if (topPass && kind == kFloatKeys && firstByte >= 128)
                for (uint32_t i = 0; i < count / 2; i++)
                {
                    const KeyRank t = m_Pairs[i];
                    m_Pairs[i] = m_Pairs[count - 1 - i];
                    m_Pairs[count - 1 - i] = t;
                }
            continue;
        }
        KeyRank* to = m_Pairs2.data();
        const KeyRank* from = m_Pairs.data();
        if (!topPass || kind == kUnsignedKeys)
        {
            m_Offsets[0] = 0;
            // Each offset is the first slot of its bucket: counts 2, 0, 3 give starts 0, 2, 2.
            // Reading front to back keeps keys with equal bytes in the order the lower passes gave
            // them, which the result depends on.
            for (int b = 1; b < 256; b++)
                m_Offsets[b] = m_Offsets[b - 1] + histogram[b - 1];
            for (uint32_t i = 0; i < count; i++)
                to[m_Offsets[(from[i].key >> shift) & 0xFF]++] = from[i];
        }
        else if (kind == kSignedKeys)
        {
            // Negative numbers (top bit set) first, in bucket order.
            m_Offsets[128] = 0;
            for (int b = 129; b < 256; b++)
                m_Offsets[b] = m_Offsets[b - 1] + histogram[b - 1];
            // -1 has top byte 255 and 1 has 0: with these two keys bucket 255 starts at slot 0 and
            // bucket 0 at slot 1.
            m_Offsets[0] = m_Offsets[255] + histogram[255];
            for (int b = 1; b < 128; b++)
                m_Offsets[b] = m_Offsets[b - 1] + histogram[b - 1];
            for (uint32_t i = 0; i < count; i++)
                to[m_Offsets[from[i].key >> 24]++] = from[i];
        }
        else
        {
            // Negative floats grow in magnitude with their bits: their buckets
            // go first in reverse order, each filled from its end.
            uint32_t negatives = 0;
            for (int b = 128; b < 256; b++)
                negatives += histogram[b];
            m_Offsets[0] = negatives;
            for (int b = 1; b < 128; b++)
                m_Offsets[b] = m_Offsets[b - 1] + histogram[b - 1];
            // For these buckets the offset is the end, one past the last slot, and is lowered
            // before each write. -2.0f has top byte 192 and -1.0f has 191, so their ends are 1 and
            // 2 and they land in slots 0 and 1.
            m_Offsets[255] = histogram[255];
            for (int b = 254; b >= 128; b--)
                m_Offsets[b] = m_Offsets[b + 1] + histogram[b];
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t bucket = from[i].key >> 24;
                if (bucket < 128)
                    to[m_Offsets[bucket]++] = from[i];
                else
                    to[--m_Offsets[bucket]] = from[i];
            }
        }
        // m_Pairs holds the newest order after each pass that moves pairs; a skipped pass does not
        // swap, so the copy below works for any number of passes run.
        m_Pairs.swap(m_Pairs2);
    }
    uint32_t* ranks = m_Ranks.data();
    for (uint32_t i = 0; i < count; i++)
        ranks[i] = m_Pairs[i].rank;
}
