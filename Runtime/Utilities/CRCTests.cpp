/*
 * Checks the CRC-32 functions in three ways: against fixed checksums, against a plain bit-by-bit
 * calculation, and against each other. Each checksum runs through CRCBegin, one or more CRCFeed
 * calls and CRCDone, and the running value is carried from call to call. The lengths, offsets and
 * positions are chosen so that both the block steps and the single-byte tails of the feeding loops
 * are exercised.
 */
#include "Runtime/Utilities/CRC.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    uint32_t CRCOf(const std::string& text)
    {
        return CRCDone(CRCFeed(CRCBegin(), text.data(), text.size()));
    }
}

TEST(CRC, KnownChecksums)
{
    const struct { const char* text; uint32_t crc; } cases[] = {
        {"", 0x00000000u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.crc, CRCOf(c.text));
    }
    const uint8_t zeros[32] = {};
    EXPECT_EQ(0x190A55ADu, CRCDone(CRCFeed(CRCBegin(), zeros, sizeof(zeros))));
}

TEST(CRC, FeedingInPiecesGivesTheWholeChecksum)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 131 + (i >> 3)));
    const uint32_t whole = CRCOf(data);
    // Splits 0 and 1000 feed one empty piece, which must leave the running CRC as it was. Splits
    // 1, 7 and 999 make the second call group its bytes into eights differently from the single
    // call.
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(500), size_t(999), size_t(1000)})
    {
        uint32_t crc = CRCBegin();
        crc = CRCFeed(crc, data.data(), split);
        crc = CRCFeed(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(whole, CRCDone(crc)) << split;
    }
}

TEST(CRC, EveryLengthAndAlignmentMatchesTheBitwiseDefinition)
{
    // The reflected polynomial applied bit by bit, as the checksum is defined.
    auto bitwise = [](const uint8_t* p, size_t n) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return ~crc;
    };
    uint8_t data[64];
    for (size_t i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<uint8_t>(i * 197 + 11);
    // Lengths 0 to 40 cover none to five eight-byte steps, with tails of 0 to 7 bytes.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; offset + length <= sizeof(data) && length <= 40; ++length)
            ASSERT_EQ(bitwise(data + offset, length), CRCDone(CRCFeed(CRCBegin(), data + offset, length))) << offset << " " << length;
}

TEST(CRC, ASCIICodeUnitsFeedAsTheirBytesAndAWideUnitAnywhereIsRefused)
{
    std::string bytes;
    for (int i = 0; i < 90; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0x7F));
    const std::vector<uint16_t> units(bytes.begin(), bytes.end());
    for (size_t start = 0; start < 8; ++start)
        for (size_t length = 0; start + length <= units.size(); ++length)
        {
            // Starting after an "x" shows that the function continues the CRC passed in and does
            // not restart it.
            uint32_t crc = CRCFeed(CRCBegin(), "x", 1);
            ASSERT_TRUE(CRCFeedASCIIUnits(crc, units.data() + start, length));
            ASSERT_EQ(CRCFeed(CRCFeed(CRCBegin(), "x", 1), bytes.data() + start, length), crc) << start << " " << length;
        }
    // Both blocks of a sixteen-unit step, an eight-unit step and the tail;
    // units that narrow to a byte without its top bit must still be seen.
    for (uint16_t wide : {uint16_t(0x80), uint16_t(0x100), uint16_t(0xFF00), uint16_t(0xFFFF)})
        for (size_t place = 0; place < 43; ++place)
        {
            // 43 units are 16 + 16 + 8 + 3, so where the sixteen-unit step is compiled in, places
            // 0 to 31 fall in it, 32 to 39 in the eight-unit step and 40 to 42 in the tail.
            std::vector<uint16_t> text(units.begin(), units.begin() + 43);
            text[place] = wide;
            uint32_t crc = CRCBegin();
            EXPECT_FALSE(CRCFeedASCIIUnits(crc, text.data(), text.size())) << wide << " at " << place;
        }
}
