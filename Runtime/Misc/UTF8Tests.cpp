// UTF-8 to UTF-16: every sequence length, surrogate pairs, and the malformed
// inputs that must give nothing rather than a partial text.
#include "Runtime/Misc/UTF8.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

TEST(UTF8, ConvertsEverySequenceLength)
{
    struct Row { const char* text; std::vector<uint16_t> units; };
    const Row rows[] = {
        { "", {} },
        { "Az", { 'A', 'z' } },
        { "\xC3\xA9", { 0x00E9 } },
        { "\xE2\x82\xAC!", { 0x20AC, '!' } },
        { "\xF0\x9F\x98\x80", { 0xD83D, 0xDE00 } },
        { "\xF4\x8F\xBF\xBF", { 0xDBFF, 0xDFFF } },
        { "\xEF\xBF\xBF", { 0xFFFF } },
    };
    for (const Row& row : rows)
    {
        const int bytes = static_cast<int>(strlen(row.text));
        std::vector<uint16_t> out(bytes + 1, 0xAAAA);
        int length = -1;
        ASSERT_TRUE(ConvertUTF8toUTF16(row.text, bytes, out.data(), length)) << row.text;
        ASSERT_EQ(static_cast<int>(row.units.size()), length);
        for (int i = 0; i < length; i++)
            EXPECT_EQ(row.units[i], out[i]) << i;
        EXPECT_LE(length, bytes);
    }
}

TEST(UTF8, MalformedInputGivesNoUnits)
{
    const char* const bad[] = {
        "\x80", "a\xBF", "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\xAF",
        "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF", "ok\xC3(",
    };
    for (const char* text : bad)
    {
        uint16_t out[16];
        int length = 7;
        EXPECT_FALSE(ConvertUTF8toUTF16(text, static_cast<int>(strlen(text)), out, length)) << text;
        EXPECT_EQ(0, length);
    }
    // A byte count that cuts a sequence is malformed too.
    uint16_t out[4];
    int length = 0;
    EXPECT_FALSE(ConvertUTF8toUTF16("\xE2\x82\xAC", 2, out, length));
}
