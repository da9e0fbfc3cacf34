/*
 * Pins the string functions with fixed inputs and exact results, mainly at the edges: empty texts,
 * embedded NUL characters, limits and overlong output. The tests share no state and can run in any
 * order. Where many inputs go through the same call, a local table of rows is looped over. The
 * checks are EXPECT forms, so a failing row does not stop the later ones.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Utilities/Word.h"

namespace
{
    // Brackets make the piece boundaries visible, so one comparison checks count and content: no
    // pieces give an empty text, one empty piece would give "[]".
    std::string Joined(const std::vector<std::string>& pieces)
    {
        std::string r;
        for (const std::string& p : pieces)
            r += "[" + p + "]";
        return r;
    }
}

TEST(Word, SplitSkipsEmptyPiecesAndKeepsTheRestAtTheLimit)
{
    // Limit 2 on ",a,,b," gives "a" and then ",b,": the separator that ended the first piece is
    // consumed, but the rest is kept verbatim with its own separators. A negative limit such as -3
    // acts like 0.
    struct Case { const char* text; const char* separators; int limit; const char* expected; } cases[] = {
        { ",a,,b,", ",", 0, "[a][b]" },
        { ",a,,b,", ",", 2, "[a][,b,]" },
        { "a b c d e", " ", 4, "[a][b][c][d e]" },
        { "a b c", " ", 1, "[a b c]" },
        { "a b c", " ", -3, "[a][b][c]" },
        { "", ",", 0, "" },
        { ",,,", ",", 0, "" },
        { "abc", ",", 0, "[abc]" },
        { "a;b,c", ",;", 0, "[a][b][c]" },
        { "a,b", ",", 2, "[a][b]" },
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> pieces;
        Split(c.text, c.separators, pieces, c.limit);
        EXPECT_EQ(Joined(pieces), c.expected) << "'" << c.text << "' limit " << c.limit;
        if (strlen(c.separators) == 1)
        {
            std::vector<std::string> single;
            Split(c.text, c.separators[0], single, c.limit);
            EXPECT_EQ(Joined(single), c.expected) << "char form, '" << c.text << "'";
        }
    }
    // Split adds to the vector without clearing it, so a caller that reuses one must empty it
    // first.
    std::vector<std::string> appended(1, "kept");
    Split("x", ',', appended);
    EXPECT_EQ(Joined(appended), "[kept][x]");
}

TEST(Word, FormatOrderedPlaceholders)
{
    // The null pointer must come last, since it is what ends the argument list. Doubled braces
    // give a literal brace, and a placeholder beyond the supplied arguments expands to nothing.
    EXPECT_EQ(FormatOrdered("{1} and {0}", "x", "y", nullptr), "y and x");
    EXPECT_EQ(FormatOrdered("{{0}}", "x", nullptr), "{0}");
    EXPECT_EQ(FormatOrdered("{5}", "a", "b", nullptr), "");
    EXPECT_EQ(FormatOrdered("{0}{0}{0}", "ab", nullptr), "ababab");
    EXPECT_EQ(FormatOrdered("{12} x", "A", "B", nullptr), "B x");   // only the first digit counts
    EXPECT_EQ(FormatOrdered("a {x} b", "A", nullptr), "a  b");     // not a placeholder: dropped
    EXPECT_EQ(FormatOrdered("a } b", "A", nullptr), "a } b");      // lone '}' copied
    EXPECT_EQ(FormatOrdered("a {0 b", "A", nullptr), "a A");        // unterminated: inserted, then the text ends
    EXPECT_EQ(FormatOrdered("no {0} args {{", nullptr), "no {0} args {{"); // unchanged without arguments
    // Arguments after the tenth are ignored.
    EXPECT_EQ(FormatOrdered("{9}", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", nullptr), "9");
    // An expansion larger than the stack buffer.
    std::string big(3000, 'q');
    std::string r = FormatOrdered("<{0}|{0}>", big.c_str(), nullptr);
    EXPECT_EQ(r, "<" + big + "|" + big + ">");
}

TEST(Word, FormatBytesThresholds)
{
    // The unit changes at half of the next one: 511 stays in bytes, 512 is 0.5 KB. Rounding shows
    // just below a change: 0x7FFFF bytes are 511.999 KB, printed as 512.0 KB, and one more byte
    // gives 0.5 MB. GB is the largest unit.
    struct Case { int64_t count; const char* expected; } cases[] = {
        { -1, "Unknown" }, { 0, "0 B" }, { 511, "511 B" }, { 512, "0.5 KB" }, { 1024, "1.0 KB" },
        { 0x7FFFF, "512.0 KB" }, { 0x80000, "0.5 MB" }, { 1048576, "1.0 MB" },
        { 536870911, "512.0 MB" }, { 536870912, "0.50 GB" }, { 268435456, "256.0 MB" },
        { int64_t(5) << 30, "5.00 GB" }, { int64_t(3) << 40, "3072.00 GB" },
    };
    for (const Case& c : cases)
    {
        core::string s = FormatBytes(c.count);
        EXPECT_STREQ(s.c_str(), c.expected) << c.count;
    }
    EXPECT_EQ(FormatBytes(-5).get_memory_label().identifier, kMemStringId);
    EXPECT_EQ(FormatBytes(5).get_memory_label().identifier, kMemTempAllocId);
}

TEST(Word, FormatCutsAtTheBuffer)
{
    EXPECT_EQ(Format("%d-%s", 5, "x"), "5-x");
    std::string big(20000, 'z');
    EXPECT_EQ(Format("%s", big.c_str()).size(), 10239u);
    core::string s = FormatString("%s", big.c_str());
    EXPECT_EQ(s.size(), 10239u);
}

namespace
{
    // VFormatLength takes a va_list, which only a variadic function can start, so this wrapper
    // supplies one and ends it before returning.
    int LengthOf(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        int n = VFormatLength(format, args);
        va_end(args);
        return n;
    }
}

TEST(Word, VFormatLengthIsTheFullLength)
{
    std::string big(20000, 'z');
    EXPECT_EQ(LengthOf("%s!", big.c_str()), 20001);
}

TEST(Word, ReplaceString)
{
    // Matches are taken from left to right without overlap, so "aaa" with "aa" becomes "ba".
    // Inserted text is not searched again, or "abc" to "abcabc" would never end. A start past the
    // end finds nothing, except for a single-character pair, which ignores start: "abc" with 9
    // still becomes "axc".
    struct Case { const char* text; const char* find; const char* replacement; size_t start; const char* expected; } cases[] = {
        { "aXbXc", "X", "--", 0, "a--b--c" },
        { "aXbXc", "X", "--", 2, "aXb--c" },
        { "aXbXc", "X", "Y", 3, "aYbYc" },   // single characters: the whole text
        { "aXbXc", "", "Y", 0, "aXbXc" },
        { "abab", "ab", "", 0, "" },
        { "aaa", "aa", "b", 0, "ba" },
        { "abc", "abc", "abcabc", 0, "abcabc" },
        { "abc", "b", "x", 9, "axc" },
        { "abc", "bc", "x", 9, "abc" },
    };
    for (const Case& c : cases)
    {
        std::string s = c.text;
        replace_string(s, c.find, c.replacement, c.start);
        EXPECT_EQ(s, c.expected) << c.text << " / " << c.find << " / " << c.start;
        KorviStr k = c.text;
        replace_string(k, KorviStr(c.find), KorviStr(c.replacement), c.start);
        EXPECT_EQ(std::string(k), c.expected);
        TempString t = c.text;
        replace_string(t, TempString(c.find), TempString(c.replacement), c.start);
        EXPECT_STREQ(t.c_str(), c.expected);
    }
}

TEST(Word, Comparisons)
{
    EXPECT_TRUE(BeginsWith("abc", ""));
    EXPECT_TRUE(BeginsWith("abc", "ab"));
    EXPECT_FALSE(BeginsWith("ab", "abc"));
    EXPECT_TRUE(BeginsWithCaseInsensitive("ABC", "ab"));
    // '[' and '{' differ by 0x20 just as 'A' and 'a' do, so folding that bit without a letter
    // check would match them.
    EXPECT_FALSE(BeginsWithCaseInsensitive("[bc", "{b")); // only letters fold
    EXPECT_TRUE(BeginsWith(std::string("abc"), std::string("ab")));
    EXPECT_TRUE(EndsWith("file.txt", 8, ".txt", 4));
    // The suffix is longer than the text: 3 - 4 in size_t would wrap to a huge offset, so the
    // lengths must be compared first.
    EXPECT_FALSE(EndsWith("txt", 3, ".txt", 4));
    EXPECT_TRUE(EndsWithCaseInsensitive("FILE.TXT", 8, ".txt", 4));
    EXPECT_EQ(StrCmp("abc", "abc"), 0);
    EXPECT_LT(StrCmp("abc", "abd"), 0);
    EXPECT_GT(StrCmp("ab\xe9", "ab"), 0); // bytes compare unsigned on every target
    EXPECT_EQ(StrICmp("HeLLo", "hello"), 0);
    EXPECT_NE(StrICmp("a_", "A^"), 0);
    EXPECT_EQ(StrNICmp("ABCx", "abcy", 3), 0);
    EXPECT_NE(StrNICmp("ABCx", "abcy", 4), 0);
    EXPECT_EQ(StrNICmp("ab", "ab", 10), 0);  // stops at the end of a
    EXPECT_LT(StrNICmp("ab", "abc", 10), 0);
}

TEST(Word, TrimAndJoin)
{
    EXPECT_EQ(Trim("  a b  ", " "), "a b");
    EXPECT_EQ(TrimChars("xxyxx", "xy"), "");
    EXPECT_EQ(TrimChars("\t\nab\r", "\t\n\r"), "ab");
    EXPECT_STREQ(ConcatWithSeparator("a", ", ", "b").c_str(), "a, b");
    EXPECT_STREQ(ConcatWithSeparator("", ", ", "b").c_str(), "b");
    EXPECT_STREQ(ConcatWithSeparator("a", ", ", "").c_str(), "a");
    EXPECT_EQ(Append("ab", std::string("cd")), "abcd");
    EXPECT_EQ(Append("ab", "cd"), "abcd");
    EXPECT_EQ(Append(std::string("ab"), "cd"), "abcd");
}

TEST(Word, Numbers)
{
    struct Case { const char* text; bool number; } cases[] = {
        { "-1,5", true }, { "1.2.3", false }, { "1-2", false }, { "-", false }, { "", false },
        { "+7", true }, { "12", true }, { ".5", true }, { "5.", true }, { "1,2.3", false }, { "1a", false }, { "--1", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsStringNumber(c.text), c.number) << c.text;
    // The literal is split so that \0 and 2 are not read as the one octal escape \02. A check that
    // stopped at the NUL would see just "1" and accept it.
    EXPECT_FALSE(IsStringNumber(std::string("1\0" "2", 3)));

    EXPECT_EQ(StringToInt("42abc"), 42);
    EXPECT_EQ(StringToInt("  -17"), -17);
    EXPECT_EQ(StringToInt("abc"), 0);
    EXPECT_EQ(StringToInt("99999999999"), 2147483647);   // clamped the same on host and target
    EXPECT_EQ(StringToInt("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(StringToUInt64("18446744073709551615"), 18446744073709551615ull);

    int consumed = -1;
    // Reading stops at 'e', so "-2.5" accounts for the 4 characters and the exponent does not
    // scale the value.
    EXPECT_FLOAT_EQ(SimpleStringToFloat("-2.5e3", &consumed), -2.5f);
    EXPECT_EQ(consumed, 4);
    EXPECT_FLOAT_EQ(SimpleStringToFloat("+10.25x", &consumed), 10.25f);
    EXPECT_EQ(consumed, 6);
    EXPECT_FLOAT_EQ(SimpleStringToFloat("0.1"), 0.1f);

    EXPECT_EQ(IntToString(-5), "-5");
    EXPECT_EQ(UnsignedIntToString(4000000000u), "4000000000");
    EXPECT_EQ(Int64ToString(-9000000000ll), "-9000000000");
    EXPECT_EQ(UnsignedInt64ToString(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(DoubleToString(1.5), "1.500000");
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(FloatToString(inf, "%.2f"), "Infinity");
    EXPECT_EQ(FloatToString(-inf, "%.2f"), "-Infinity");
    EXPECT_EQ(FloatToString(std::nanf(""), "%.2f"), "NaN");
    // 1.25 is exact in binary, so this is a true tie, and printf rounding picks the even digit 2.
    EXPECT_EQ(FloatToString(1.25f, "%.1f"), "1.2");
}

TEST(Word, HexadecimalTexts)
{
    const unsigned char bytes[] = { 0x00, 0x7f, 0xab, 0xff };
    EXPECT_EQ(BytesToHexString(bytes, 4), "007fabff");
    unsigned char out[4] = { 1, 2, 3, 4 };
    EXPECT_TRUE(HexStringToBytes("007FabfF", 4, out));
    EXPECT_EQ(memcmp(out, bytes, 4), 0);

    // Invalid digits or a short text leave the output as it was.
    const char* bad[] = { "007fabfg", "00 7fabf", "007fab", "", "0x7fabff" };
    // In "007fabfg" only the last digit is bad, so the whole text has to be checked before out is
    // touched.
    for (const char* text : bad)
    {
        unsigned char keep[4] = { 9, 9, 9, 9 };
        EXPECT_FALSE(HexStringToBytes(text, 4, keep)) << text;
        for (unsigned char b : keep)
            EXPECT_EQ(b, 9) << text;
    }
    unsigned char digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<unsigned char>(i * 13);
    std::string sha = SHA1ToString(digest);
    EXPECT_EQ(sha.size(), 40u);
    EXPECT_EQ(sha.substr(0, 6), "000d1a");
    EXPECT_EQ(MD5ToString(digest).size(), 32u);
}

TEST(Word, NewlineEscapes)
{
    std::string a("\\nx");
    DecodeStringWithNewlines(a);
    EXPECT_EQ(a, "\nx");
    // An unknown escape loses its backslash and keeps its character, while a backslash at the end
    // or before a NUL has nothing to escape and stays.
    std::string b("\\qa");
    DecodeStringWithNewlines(b);
    EXPECT_EQ(b, "qa");
    std::string c("end\\");
    DecodeStringWithNewlines(c);
    EXPECT_EQ(c, "end\\");
    std::string d("a\\\0b", 4);
    DecodeStringWithNewlines(d);
    EXPECT_EQ(d, std::string("a\\\0b", 4));

    std::string e("a\r\nb\\c");
    EncodeStringWithNewlines(e);
    EXPECT_EQ(e, "a\\r\\nb\\\\c");
    std::string f("x\ny\0\nz", 6);
    EncodeStringWithNewlines(f);
    EXPECT_EQ(f, std::string("x\\ny\0\nz", 7)); // after the NUL: copied unchanged

    // Decoding must pair backslashes from the left: two backslashes and an n encode to four and an
    // n, and replacing \n first would turn the last backslash and the n into a line break.
    const char* samples[] = { "", "plain", "\\", "\\\\n", "\n\r\\n\\r", "a\\b\\", "\\\\\\" };
    for (const char* s : samples)
    {
        std::string t = s;
        EncodeStringWithNewlines(t);
        DecodeStringWithNewlines(t);
        EXPECT_EQ(t, s);
    }
}

TEST(Word, Scrambling)
{
    const unsigned char key = 1;
    const char input[] = "abc";
    unsigned char out[3];
    // Each byte meets key + i: 0x61 ^ 1, 0x62 ^ 2 and 0x63 ^ 3 all give 0x60.
    XORCrypt(&key, 1, input, 3, out);
    EXPECT_EQ(out[0], 0x60);
    EXPECT_EQ(out[1], 0x60);
    EXPECT_EQ(out[2], 0x60);

    std::string text(2500, 'm'); // above the stack work buffer
    text += "tail";
    std::string hex, back;
    XOREncryptToHexString("secret", text, hex);
    EXPECT_EQ(hex.size(), text.size() * 2);
    EXPECT_TRUE(XORDecryptFromHexString("secret", hex + "7", back)); // odd last character ignored
    EXPECT_EQ(back, text);
    std::string kept = "kept";
    EXPECT_FALSE(XORDecryptFromHexString("secret", "zz", kept));
    EXPECT_EQ(kept, "kept");
    // Positions above 255 wrap the key sum.
    unsigned char big[300], twice[300];
    unsigned char src[300] = {};
    // Zero input leaves the bare key sums in big. At index 256 the sum 'k' + 256 keeps its low
    // byte, which is 'k' again.
    XORCrypt("k", 1, src, 300, big);
    EXPECT_EQ(big[256], static_cast<unsigned char>('k' + 0));
    // The same key sums cancel out, so a second pass restores the input.
    XORCrypt("k", 1, big, 300, twice);
    EXPECT_EQ(memcmp(twice, src, 300), 0);
}
