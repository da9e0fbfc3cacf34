/*
 * Tests the growable bit set, the bit functions on plain word arrays and the 32-bit fill. The bit
 * functions are checked against a simple model: the bits are read into a vector of bool
 * beforehand, and the expected value of a bit is worked out from that copy, inside and outside the
 * range written.
 */
#include <gtest/gtest.h>
#include <vector>
#include "Runtime/Utilities/BitSetUtility.h"
#include "Runtime/Utilities/dynamic_bitset.h"
#include "Runtime/Utilities/memset32.h"

TEST(DynamicBitset, GrowingWithTrueSetsOnlyTheNewBits)
{
    dynamic_bitset bits(40, kMemDefault);
    EXPECT_EQ(bits.num_blocks(), 2u);
    bits.set_(3);
    bits.set_(39);
    // Bits 40 to 63 share a word with old bits, so the fill has to start in the middle of the
    // second word without touching bit 39 or below.
    bits.resize(70, true);
    ASSERT_EQ(bits.size(), 70u);
    ASSERT_EQ(bits.num_blocks(), 3u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(bits.test_(i), i == 3 || i == 39) << i;
    for (size_t i = 40; i < 70; ++i)
        EXPECT_TRUE(bits.test_(i)) << i;
    // Bits 70..95 of the last word stay clear.
    EXPECT_EQ(bits.blocks()[2], (1u << 6) - 1u);
}

TEST(DynamicBitset, ShrinkClearsTheTailAndZeroFrees)
{
    dynamic_bitset bits(64, kMemDefault);
    // The size does not change, so there are no new bits to take the value; the loop sets them one
    // by one.
    bits.resize(64, true);
    for (size_t i = 0; i < 64; ++i)
        bits.set_(i);
    // Bit 32 is the only one left in the second word, hence the value 1. Were bits 33 to 63 not
    // cleared, growing to 40 below would bring old bits back.
    bits.resize(33);
    EXPECT_EQ(bits.num_blocks(), 2u);
    EXPECT_EQ(bits.blocks()[1], 1u);
    bits.resize(40, false);
    EXPECT_EQ(bits.blocks()[1], 1u); // new bits of the old last word take false
    bits.reset_(32);
    EXPECT_FALSE(bits.test_(32));
    // The copy is made with another label, and assignment must take the bits but keep that label.
    dynamic_bitset copy(kMemTempAlloc);
    copy = bits;
    EXPECT_EQ(copy.size(), 40u);
    EXPECT_TRUE(copy.test_(31));
    EXPECT_EQ(copy.get_memory_label().identifier, kMemTempAllocId);
    bits.resize(0);
    EXPECT_EQ(bits.size(), 0u);
    EXPECT_EQ(bits.blocks(), nullptr);
}

namespace
{
    std::vector<bool> Read(const uint32_t* words, size_t bits)
    {
        std::vector<bool> r(bits);
        for (size_t i = 0; i < bits; ++i)
            r[i] = TestBit(words, i);
        return r;
    }
    // The factor is odd, so different indices give different words, and a copy from the wrong word
    // shows.
    uint32_t Pattern(size_t i) { return static_cast<uint32_t>(i * 2654435761u) ^ 0x5A5A5A5Au; }
}

TEST(BitSetUtility, SetCopyAndMoveBits)
{
    // 300 bits take 10 words, the last only partly used.
    const size_t kBits = 300;
    uint32_t* source = CreateBitSet(kBits, kMemDefault);
    ASSERT_NE(source, nullptr);
    for (size_t w = 0; w < GetNumberOfBlocks(kBits); ++w)
        EXPECT_EQ(source[w], 0u);
    for (size_t w = 0; w < GetNumberOfBlocks(kBits); ++w)
        source[w] = Pattern(w);
    const std::vector<bool> reference = Read(source, kBits);

    // Same and different offsets within a word, short and long runs.
    struct Case { size_t first, count, destinationFirst; } cases[] = {
        { 5, 200, 37 }, { 5, 200, 6 }, { 0, 64, 0 }, { 31, 65, 63 }, { 3, 10, 250 }, { 64, 128, 96 },
    };
    // Bits 5 and 37 are both at position 5 of their word, so that run can go by whole words; 5 and
    // 6 differ and go bit by bit. The run of 10 is too short for whole words in any case.
    for (const Case& c : cases)
    {
        uint32_t* destination = CreateBitSet(kBits, kMemDefault);
        // Starts with all bits set, so a write outside the copied range can show up as a cleared
        // bit.
        SetBits(destination, 0, kBits, true);
        CopyBits(source, c.first, c.count, destination, c.destinationFirst);
        std::vector<bool> got = Read(destination, kBits);
        for (size_t i = 0; i < kBits; ++i)
        {
            // In the first case, destination bit 37 must equal source bit 5, and bits below 37 or
            // from 237 on must still be set.
            bool expected = (i >= c.destinationFirst && i < c.destinationFirst + c.count) ? reference[c.first + i - c.destinationFirst] : true;
            ASSERT_EQ(got[i], expected) << "bit " << i << " of copy " << c.first << "," << c.count << "," << c.destinationFirst;
        }
        DestroyBitSet(destination, kMemDefault);
        EXPECT_EQ(destination, nullptr);
    }

    // Overlapping moves both ways.
    struct Move { size_t first, count, destinationFirst; } moves[] = { { 10, 150, 40 }, { 40, 150, 10 }, { 0, 299, 1 } };
    // The first and last moves go up and the second goes down, so both copying directions meet
    // overlapping ranges. The last shifts by one and ends exactly at bit 299.
    for (const Move& m : moves)
    {
        uint32_t* words = CreateBitSet(kBits, kMemDefault);
        memcpy(words, source, GetNumberOfBlocks(kBits) * 4);
        MoveBits(words, m.first, m.count, m.destinationFirst);
        std::vector<bool> got = Read(words, kBits);
        for (size_t i = 0; i < kBits; ++i)
        {
            // The reference was read before the move, so a source bit overwritten too early shows
            // as a difference.
            bool expected = (i >= m.destinationFirst && i < m.destinationFirst + m.count) ? reference[m.first + i - m.destinationFirst] : reference[i];
            ASSERT_EQ(got[i], expected) << "bit " << i << " of move " << m.first << "->" << m.destinationFirst;
        }
        DestroyBitSet(words, kMemDefault);
    }

    // Clears bits 30 to 99: two single bits, two whole words (32 to 95), then four single bits.
    SetBits(source, 30, 70, false);
    for (size_t i = 0; i < kBits; ++i)
        ASSERT_EQ(TestBit(source, i), (i >= 30 && i < 100) ? false : bool(reference[i])) << i;
    DestroyBitSet(source, kMemDefault);
}

TEST(Memset32, WholeWordsThenBytesInMemoryOrder)
{
    unsigned char out[11];
    memset(out, 0xEE, sizeof(out));
    const unsigned char pattern[4] = { 0xA1, 0xB2, 0xC3, 0xD4 };
    uint32_t value;
    // Building the value from bytes makes the expected output the same on little and big endian
    // machines.
    memcpy(&value, pattern, 4);
    // Six bytes are one word and the first two bytes of the next; the rest must keep 0xEE.
    memset32(out, value, 6);
    const unsigned char expected[11] = { 0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
    EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);
    // Nine bytes are two words and one byte, so out[0] and out[10] must stay as they were.
    memset32(out + 1, value, 9); // not word-aligned
    const unsigned char expected2[11] = { 0xA1, 0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xB2, 0xC3, 0xD4, 0xA1, 0xEE };
    EXPECT_EQ(memcmp(out, expected2, sizeof(out)), 0);
    memset32(out, value, 0);
    EXPECT_EQ(out[0], 0xA1);
}
