#include "Runtime/Utilities/CRC.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>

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
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(500), size_t(999), size_t(1000)})
    {
        uint32_t crc = CRCBegin();
        crc = CRCFeed(crc, data.data(), split);
        crc = CRCFeed(crc, data.data() + split, data.size() - split);
        EXPECT_EQ(whole, CRCDone(crc)) << split;
    }
}
