/*
 * Fixes the text form of Hash128, its forgiving parser, its handling of short and long byte input,
 * the XOR fold and the ordering. The parser and byte-input tests print their results to compare
 * them, so they lean on the text form that the first test checks.
 */
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/CoreStringTestHelpers.h"
#include <gtest/gtest.h>
#include <string>

namespace
{

    // Byte i holds the value i, so a byte in the wrong place shows up in the text.
    Hash128 CountingBytes()
    {
        uint8_t bytes[16];
        for (int i = 0; i < 16; ++i)
            bytes[i] = static_cast<uint8_t>(i);
        return Hash128(bytes, sizeof(bytes));
    }
}

TEST(Hash128, TextFormIsTheBytesInMemoryOrder)
{
    EXPECT_EQ("000102030405060708090a0b0c0d0e0f", ToStd(Hash128ToString(CountingBytes())));
    EXPECT_EQ(std::string(32, '0'), ToStd(Hash128ToString(Hash128())));
    // The words form lays the words out as the hash stores them.
    const Hash128 fromBytes = CountingBytes();
    EXPECT_EQ(ToStd(Hash128ToString(fromBytes)),
              ToStd(Hash128ToString(fromBytes.hashData.u32[0], fromBytes.hashData.u32[1],
                                   fromBytes.hashData.u32[2], fromBytes.hashData.u32[3])));
    // A word of all ones looks the same in either byte order, so the expected text holds on any
    // machine.
    EXPECT_EQ("ffffffff00000000", ToStd(Hash128ToString(0xFFFFFFFFu, 0, 0, 0)).substr(0, 16));
}

TEST(Hash128, TextReadsBackPairByPair)
{
    // Upper-case digits are read like lower-case ones.
    EXPECT_TRUE(CountingBytes() == StringToHash128(core::string("000102030405060708090A0B0C0D0E0F")));

    const struct { const char* text; const char* expected; } cases[] = {
        {"0102", "01020000000000000000000000000000"},                   // only two bytes
        {"010", "01000000000000000000000000000000"},                    // an odd digit is dropped
        {"zz0g", "00000000000000000000000000000000"},                   // non-digits count as 0
        {"1z", "10000000000000000000000000000000"},
        {"", "00000000000000000000000000000000"},
        {"ffeeddccbbaa99887766554433221100aabb", "ffeeddccbbaa99887766554433221100"},  // at most 16 bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ToStd(Hash128ToString(StringToHash128(core::string(c.text))))) << c.text;
    // With length 2 only "ab" may be read; there is no terminator to stop a reader that ignores
    // the length.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ("ab000000", ToStd(Hash128ToString(StringToHash128(unterminated, 2))).substr(0, 8));
}

TEST(Hash128, SetResetAndPack)
{
    uint8_t bytes[20];
    // From i = 16 the sum passes 0xFF and the cast wraps it to 0x00 and up, but those bytes lie
    // beyond the 16 that are copied.
    for (int i = 0; i < 20; ++i)
        bytes[i] = static_cast<uint8_t>(0xF0 + i);
    Hash128 hash(bytes, 3);
    EXPECT_EQ("f0f1f200000000000000000000000000", ToStd(Hash128ToString(hash)));
    hash.Set(bytes, sizeof(bytes));  // copies only 16
    // Byte 15 is 0xF0 + 15 = 0xFF, the last one that fits.
    EXPECT_EQ(0xFF, hash.hashData.u8[15]);
    EXPECT_EQ(hash.hashData.u32[0] ^ hash.hashData.u32[1] ^ hash.hashData.u32[2] ^ hash.hashData.u32[3],
              hash.PackToUInt32());
    hash.Reset();
    EXPECT_TRUE(hash == Hash128());
    EXPECT_EQ(0u, hash.PackToUInt32());
}

TEST(Hash128, OrderedByFirstThenSecondHalfAsUnsigned)
{
    Hash128 low, high, highSecond;
    low.hashData.u64[0] = 1;
    // The second half is the largest possible, so low sorts first only if the first half decides.
    low.hashData.u64[1] = ~0ull;
    high.hashData.u64[0] = 0x8000000000000000ull;  // negative if compared signed
    highSecond = high;
    highSecond.hashData.u64[1] = 1;
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_TRUE(high < highSecond);
    // A value is not less than itself, as sorted containers require.
    EXPECT_FALSE(high < high);
    EXPECT_TRUE(high != highSecond);
}
