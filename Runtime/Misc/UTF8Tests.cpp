// The UTF converters as a table of inputs and expected units, for each
// direction: every sequence length, characters above U+FFFF, surrogate
// pairs and lone surrogates, overlong and cut-off input, and a full target.
// The last group runs the validity test over the same kinds of input.
#include "Runtime/Misc/UTF8.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

namespace
{
    std::vector<UTF8Unit> Bytes(const char* text) { return std::vector<UTF8Unit>(text, text + strlen(text)); }
}

TEST(UTF8, DecodesToUTF16AsTheTableSays)
{
    struct Row { const char* text; bool ok; std::vector<UTF16Unit> units; };
    const Row rows[] = {
        { "", true, {} },
        { "Az", true, { 'A', 'z' } },
        { "\xC3\xA9", true, { 0x00E9 } },
        { "\xE2\x82\xAC!", true, { 0x20AC, '!' } },
        { "\xEF\xBF\xBF", true, { 0xFFFF } },
        // Above U+FFFF: one replacement unit, never a pair.
        { "\xF0\x9F\x98\x80", true, { 0xFFFD } },
        { "a\xF4\x8F\xBF\xBF" "b", true, { 'a', 0xFFFD, 'b' } },
        // A cut-off tail is dropped and the call succeeds.
        { "x\xE2\x82", true, { 'x' } },
        { "\xF0\x9F\x98", true, {} },
        // Illegal: overlong, stray continuation, encoded surrogate, above U+10FFFF, bad lead.
        { "\xC0\x80", false, {} },
        { "\xE0\x80\xAF", false, {} },
        { "ok\x80", false, {} },
        { "\xED\xA0\x80", false, {} },
        { "\xF4\x90\x80\x80", false, {} },
        { "\xF8\x88\x80\x80\x80", false, {} },
        { "\xC3(", false, {} },
    };
    for (const Row& row : rows)
    {
        const std::vector<UTF8Unit> in = Bytes(row.text);
        std::vector<UTF16Unit> out(in.size() + 1, 0xAAAA);
        int count = -1;
        EXPECT_EQ(row.ok, ConvertUTF8toUTF16(in.data(), static_cast<int>(in.size()), out.data(), count)) << row.text;
        ASSERT_EQ(static_cast<int>(row.units.size()), count) << row.text;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(row.units[i], out[i]) << row.text << " unit " << i;
        // Never more units than bytes: the documented room is enough.
        EXPECT_EQ(0xAAAA, out[in.size()]) << row.text;
    }
}

TEST(UTF8, LowLevelFormsReportWhereAndWhyTheyStopped)
{
    const UTF8Unit cut[] = { 'a', 0xE2, 0x82 };
    UTF16Unit units[4];
    const UTF8Unit* source = cut;
    UTF16Unit* target = units;
    EXPECT_EQ(kSourceExhausted, ConvertUTF8toUTF16(&source, cut + 3, &target, units + 4, kLenientConversion));
    EXPECT_EQ(cut + 1, source);
    EXPECT_EQ(units + 1, target);

    const UTF8Unit illegal[] = { 'a', 'b', 0xC0, 0x80 };
    source = illegal;
    target = units;
    EXPECT_EQ(kSourceIllegal, ConvertUTF8toUTF16(&source, illegal + 4, &target, units + 4, kLenientConversion));
    EXPECT_EQ(illegal + 2, source);

    // A character that does not fit is not written in part.
    const UTF16Unit euro[] = { 'a', 0x20AC };
    UTF8Unit bytes[3] = { 0, 0, 0 };
    const UTF16Unit* from = euro;
    UTF8Unit* to = bytes;
    EXPECT_EQ(kTargetExhausted, ConvertUTF16toUTF8(&from, euro + 2, &to, bytes + 3, kLenientConversion));
    EXPECT_EQ(euro + 1, from);
    EXPECT_EQ(bytes + 1, to);
    EXPECT_EQ(0, bytes[1]);

    // Strict mode refuses lone surrogates where lenient encodes them.
    const UTF16Unit lone[] = { 'a', 0xDC00 };
    from = lone;
    to = bytes;
    UTF8Unit room[8];
    to = room;
    EXPECT_EQ(kSourceIllegal, ConvertUTF16toUTF8(&from, lone + 2, &to, room + 8, kStrictConversion));
    EXPECT_EQ(lone + 1, from);
    const UTF16Unit highThenLetter[] = { 0xD83D, 'x' };
    from = highThenLetter;
    to = room;
    EXPECT_EQ(kSourceIllegal, ConvertUTF16toUTF8(&from, highThenLetter + 2, &to, room + 8, kStrictConversion));
    EXPECT_EQ(highThenLetter, from);
}

TEST(UTF8, EncodesUTF16AsTheTableSays)
{
    struct Row { std::vector<UTF16Unit> units; std::vector<UTF8Unit> bytes; };
    const Row rows[] = {
        { {}, {} },
        { { 'A' }, { 'A' } },
        { { 0x7F, 0x80 }, { 0x7F, 0xC2, 0x80 } },
        { { 0x07FF, 0x0800 }, { 0xDF, 0xBF, 0xE0, 0xA0, 0x80 } },
        { { 0xD83D, 0xDE00 }, { 0xF0, 0x9F, 0x98, 0x80 } },
        { { 0xDBFF, 0xDFFF }, { 0xF4, 0x8F, 0xBF, 0xBF } },
        // Lenient: lone surrogates are encoded by themselves.
        { { 0xDC00 }, { 0xED, 0xB0, 0x80 } },
        { { 0xD83D }, { 0xED, 0xA0, 0xBD } },
        { { 0xD83D, 'x' }, { 0xED, 0xA0, 0xBD, 'x' } },
    };
    for (const Row& row : rows)
    {
        std::string out;
        EXPECT_TRUE(ConvertUTF16toUTF8(row.units.data(), static_cast<int>(row.units.size()), out));
        EXPECT_EQ(std::string(row.bytes.begin(), row.bytes.end()), out);
    }
}

TEST(UTF8, UTF32RoundTripsAndReplacesWhatCannotBeEncoded)
{
    dynamic_array<UTF32Unit> units;
    ASSERT_TRUE(ConvertUTF8toUTF32(std::string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), units));
    ASSERT_EQ(4u, units.size());
    EXPECT_EQ(0x61u, units[0]);
    EXPECT_EQ(0xE9u, units[1]);
    EXPECT_EQ(0x20ACu, units[2]);
    EXPECT_EQ(0x1F600u, units[3]);
    std::string back;
    ASSERT_TRUE(ConvertUTF32toUTF8(units, back));
    EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", back);

    EXPECT_FALSE(ConvertUTF8toUTF32(std::string("\xC0\x80"), units));
    EXPECT_EQ(0u, units.size());

    dynamic_array<UTF32Unit> wide;
    wide.push_back(0x1FFFFF);
    wide.push_back(0x200000);
    ASSERT_TRUE(ConvertUTF32toUTF8(wide, back));
    EXPECT_EQ("\xF7\xBF\xBF\xBF\xEF\xBF\xBD", back);
}

TEST(UTF8, ContainerFormsEndSizedToWhatWasWritten)
{
    dynamic_array<UTF16Unit> units;
    ASSERT_TRUE(ConvertUTF8toUTF16(std::string("h\xC3\xA9llo\xE2\x82"), units));
    ASSERT_EQ(5u, units.size());
    EXPECT_EQ(0xE9, units[1]);
    std::string text;
    ASSERT_TRUE(ConvertUTF16toUTF8(units, text));
    EXPECT_EQ("h\xC3\xA9llo", text);
}

TEST(UTF8, ValidityTestChecksStructureOnly)
{
    struct Row { const char* text; int length; bool valid; };
    const Row rows[] = {
        { "", 0, true },
        { "plain", 5, true },
        { "\xC3\xA9", 2, true },
        { "\xF0\x9F\x98\x80", 4, true },
        { "\xED\xA0\x80", 3, true },      // an encoded surrogate is not tested
        { "\xF4\x90\x80\x80", 4, true },  // nor a value above U+10FFFF
        { "\xE0\x80\x80", 3, false },     // overlong
        { "\xC1\xBF", 2, false },         // overlong
        { "\xF0\x8F\xBF\xBF", 4, false }, // overlong
        { "\xE2\x82", 2, false },         // cut off
        { "\x80", 1, false },
        { "\xF8\x88\x80\x80\x80", 5, false },
        { "\xC3" "a", 2, false },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.valid, IsStringValidUTF8(row.text, row.length)) << row.text;
}
