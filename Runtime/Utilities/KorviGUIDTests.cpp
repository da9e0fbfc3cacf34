/*
 * Checks how a KorviGUID's four words become 32 hex digits and back, how identifiers sort by that
 * text, and how Init fills them with random bits. The helpers turn core::string into std::string
 * for gtest's comparisons and expose single raw bytes. The random source behind Init is
 * replaceable and shared, so the test that swaps it puts the default back before it checks
 * anything.
 */
#include "Runtime/Utilities/KorviGUID.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace
{
    std::string GUIDText(const core::string& s) { return std::string(s.c_str(), s.size()); }

    // Reads the identifier as it lies in memory, not as text. The index must be 0 to 15; it is not
    // checked.
    uint8_t ByteOf(const KorviGUID& guid, int index)
    {
        uint8_t bytes[16];
        memcpy(bytes, guid.data, sizeof(bytes));
        return bytes[index];
    }
}

TEST(KorviGUID, TextFormPutsTheLowNibbleOfEachWordFirst)
{
    const KorviGUID guid(0x12345678u, 0x00000000u, 0xABCDEF01u, 0xFFFFFFFFu);
    // Each word is written from its lowest nibble up: 0x12345678 gives 8, 7, 6 and so on, and
    // 0xABCDEF01 gives "10fedcba". The hyphens only cut the same 32 digits into 8-4-4-4-12.
    EXPECT_EQ("87654321" "00000000" "10fedcba" "ffffffff", GUIDText(GUIDToString(guid)));
    EXPECT_EQ("87654321-0000-0000-10fe-dcbaffffffff", GUIDText(GUIDToStringWithHyphens(guid)));

    char buffer[kGUIDStringLength + 1];
    // The spare last character keeps its '#' only if the buffer overload writes no terminator, so
    // its callers must add their own.
    memset(buffer, '#', sizeof(buffer));
    GUIDToString(guid, buffer);
    EXPECT_EQ('#', buffer[kGUIDStringLength]);
    EXPECT_EQ(0, memcmp(buffer, "8765432100000000", 16));

    EXPECT_EQ(std::string(32, '0'), GUIDText(GUIDToString(KorviGUID())));
}

TEST(KorviGUID, TextRoundTrips)
{
    // The second sample holds every digit from 0 to f; the third has words at the edges of the
    // 32-bit range.
    const KorviGUID samples[] = {
        KorviGUID(), KorviGUID(0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u),
        KorviGUID(0xFFFFFFFFu, 0x80000000u, 1u, 0x7FFFFFFFu)};
    for (const KorviGUID& guid : samples)
        EXPECT_TRUE(guid == StringToGUID(GUIDToString(guid)));
    for (int i = 0; i < 64; ++i)
    {
        KorviGUID guid;
        ASSERT_TRUE(guid.Init());
        EXPECT_TRUE(guid == StringToGUID(GUIDToString(guid)));
    }
    // Upper-case digits read the same.
    EXPECT_TRUE(samples[1] == StringToGUID(core::string("87654321" "0FEDCBA9" "C3D2E1F0" "8796A5B4")));
}

TEST(KorviGUID, BadTextGivesTheZeroIdentifier)
{
    const std::string good = "8765432100000000" "10fedcbaffffffff";
    // Shows that the base text is accepted, so each rejection below comes from the one change made
    // to it.
    ASSERT_TRUE(StringToGUID(good.c_str(), good.size()).IsValid());
    const std::string cases[] = {
        good.substr(0, 31),             // one short
        good + "0",                     // one long
        "g" + good.substr(1),           // not a digit, first place
        good.substr(0, 31) + "g",       // not a digit, last place
        good.substr(0, 12) + " " + good.substr(13),
        good.substr(0, 20) + "-" + good.substr(21),
        std::string(),
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(StringToGUID(text.c_str(), text.size()).IsValid()) << text;
    // The length is right here, so only the null pointer can cause the rejection.
    EXPECT_FALSE(StringToGUID(nullptr, 32).IsValid());
    // A zero inside the 32 characters is bad text too.
    std::string withZero = good;
    withZero[5] = '\0';
    EXPECT_FALSE(StringToGUID(withZero.c_str(), withZero.size()).IsValid());
}

TEST(KorviGUID, CompareTextLessFollowsTheTextNotTheWords)
{
    const KorviGUID sixteen(0x10u, 0, 0, 0);  // "01000000..."
    const KorviGUID one(0x01u, 0, 0, 0);      // "10000000..."
    // As numbers 0x10 is above 0x01, but as text "01..." comes before "10...".
    EXPECT_TRUE(CompareGUIDStringLess(sixteen, one));
    EXPECT_FALSE(CompareGUIDStringLess(one, sixteen));
    // Equal identifiers are not less than each other, as sorted containers require.
    EXPECT_FALSE(CompareGUIDStringLess(one, one));
    EXPECT_TRUE(CompareGUIDStringLess(KorviGUID(0, 0, 0, 0xAu), KorviGUID(0, 0, 0, 0xBu)));
}

TEST(KorviGUID, InitMakesDistinctVersionFourIdentifiers)
{
    std::set<std::string> seen;
    for (int i = 0; i < 256; ++i)
    {
        KorviGUID guid;
        ASSERT_TRUE(guid.Init());
        // Version 4 puts 4 in the high nibble of byte 6 and the bits 10 at the top of byte 8, so
        // byte 8 lies between 0x80 and 0xBF.
        EXPECT_EQ(0x40, ByteOf(guid, 6) & 0xF0);
        EXPECT_EQ(0x80, ByteOf(guid, 8) & 0xC0);
        seen.insert(GUIDText(GUIDToString(guid)));
    }
    // The set drops repeats, so 256 entries mean that no two identifiers were equal.
    EXPECT_EQ(256u, seen.size());
}

TEST(KorviGUID, InitLeavesTheGlobalRandomGeneratorAlone)
{
    srand(1234);
    // A braced list is evaluated left to right, so the three values are in call order. A rand or
    // srand call inside Init would shift the sequence compared below.
    const int expected[3] = {rand(), rand(), rand()};
    srand(1234);
    KorviGUID guid;
    ASSERT_TRUE(guid.Init());
    EXPECT_EQ(expected[0], rand());
    EXPECT_EQ(expected[1], rand());
    EXPECT_EQ(expected[2], rand());
}

namespace
{
    int s_SourceCalls = 0;
    bool FailingSource(void* buffer, size_t size)
    {
        ++s_SourceCalls;
        memset(buffer, 0xAB, size / 2);  // a partial fill must not leak into the result
        return false;
    }
}

TEST(KorviGUID, InitReportsAMissingRandomSource)
{
    // Starts non-zero, so the zero result below proves that a failed Init clears the identifier.
    KorviGUID guid(1, 2, 3, 4);
    KorviGUIDInternal::SetRandomBytesSource(FailingSource);
    const bool made = guid.Init();
    KorviGUIDInternal::SetRandomBytesSource(nullptr);
    EXPECT_FALSE(made);
    // One call means that Init does not retry a failing source.
    EXPECT_EQ(1, s_SourceCalls);
    EXPECT_FALSE(guid.IsValid());

    EXPECT_TRUE(guid.Init());
    EXPECT_TRUE(guid.IsValid());
}

TEST(KorviGUID, BothSystemSourcesFillTheWholeBuffer)
{
    typedef bool (*Source)(void*, size_t);
    const Source sources[] = {KorviGUIDInternal::ReadSystemRandomBytes, KorviGUIDInternal::ReadRandomDevice};
    for (Source source : sources)
    {
        // Two random fills differ in nearly every byte; a source that left
        // part of the buffer alone would leave those bytes zero in both.
        uint8_t first[64], second[64];
        memset(first, 0, sizeof(first));
        memset(second, 0, sizeof(second));
        ASSERT_TRUE(source(first, sizeof(first)));
        ASSERT_TRUE(source(second, sizeof(second)));
        int differing = 0;
        for (size_t i = 0; i < sizeof(first); ++i)
            differing += first[i] != second[i];
        EXPECT_GT(differing, 32);
        // Checks the tail on its own: a source that filled only the first 48 bytes would still
        // pass the count above.
        EXPECT_NE(0, memcmp(first + 48, second + 48, 16));
    }
}
