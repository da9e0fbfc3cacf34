// Version texts: the parse table, the ordering and the messages of malformed texts.
#include "Runtime/Utilities/KorviVersion.h"
#include <gtest/gtest.h>
#include "Testing/LogCapture.h"

// Runs each text through the constructor and compares all five fields as well as what was logged.
TEST(KorviVersion, ParseTable)
{
    // A null message means that the row must log nothing.
    struct Row { const char* text; int major, minor, patch, type, number; const char* message; };
    // After a fault the unread fields stay 0, so "5,4" has type 0, the same value as an alpha, and
    // not the 2 of a complete text without a release type. In "5.4.5p5z" the digits end at the 'z'
    // and the rest is ignored silently.
    const Row rows[] = {
        { "5.4.5p5", 5, 4, 5, 3, 5, nullptr },
        { "5.4", 5, 4, 0, 2, 0, nullptr },
        { "5.4x", 5, 4, 0, 4, 0, nullptr },
        { "2017.1.0b3", 2017, 1, 0, 1, 3, nullptr },
        { "5.4.5F12", 5, 4, 5, 2, 12, nullptr },
        { "5.4.5a", 5, 4, 5, 0, 0, nullptr },
        { "", 0, 0, 0, 2, 0, nullptr },
        { "5,4", 5, 0, 0, 0, 0, "Invalid version provided - separator (.) or end of string expected, got ," },
        { "5.4.5q1", 5, 4, 5, 0, 0, "Invalid version provided - release type(a|b|f|p|x) or end of string expected, got q" },
        { "5.x4", 5, 0, 0, 0, 0, "Invalid version provided - number digit(0 - 9) or end of string expected, got x" },
        { "v5", 0, 0, 0, 0, 0, "Invalid version provided - number digit(0 - 9) or end of string expected, got v" },
        { "5.4.5p5z", 5, 4, 5, 3, 5, nullptr },
    };
    for (const Row& row : rows)
    {
        // Made anew for each row and before the version, so a message from an earlier row cannot
        // satisfy this one.
        LogCapture log;
        const KorviVersion v(row.text);
        EXPECT_EQ(row.major, v.GetMajor()) << row.text;
        EXPECT_EQ(row.minor, v.GetMinor()) << row.text;
        EXPECT_EQ(row.patch, v.GetPatch()) << row.text;
        EXPECT_EQ(row.type, v.GetReleaseType()) << row.text;
        EXPECT_EQ(row.number, v.GetReleaseNumber()) << row.text;
        if (row.message != nullptr)
        {
            // Searches for a part of the text, since the log adds the source location around the
            // message.
            EXPECT_NE(std::string::npos, log.Text().find(row.message)) << log.Text();
            EXPECT_NE(std::string::npos, log.Text().find("Runtime/Utilities/KorviVersion")) << log.Text();
        }
        else
            EXPECT_EQ("", log.Text()) << row.text;
    }
}

TEST(KorviVersion, OrdersFieldByField)
{
    // Neighbours differ in varying fields: p2 before x1 shows the type outranking the number, and
    // 5.4.5p5 before 2017.1.0b3 shows that majors compare as numbers, not as text.
    const char* const ascending[] = { "4.9.9p9", "5.3.0f1", "5.4.0a1", "5.4.0b3", "5.4.0f1", "5.4.0p1", "5.4.0p2", "5.4.0x1", "5.4.1f1", "5.4.5p5", "2017.1.0b3", "2017.1.0f1" };
    const size_t n = sizeof(ascending) / sizeof(ascending[0]);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++)
        {
            // The position in the list is the expected order. All 144 pairs are tried, each
            // version against itself included, so exactly one of the three relations must hold
            // every time.
            const KorviVersion a(ascending[i]), b(ascending[j]);
            EXPECT_EQ(i < j, a < b) << ascending[i] << " " << ascending[j];
            EXPECT_EQ(i > j, a > b) << ascending[i] << " " << ascending[j];
            EXPECT_EQ(i == j, a == b) << ascending[i] << " " << ascending[j];
        }
    // The text and the five-number constructors must agree.
    EXPECT_TRUE(KorviVersion("5.4.5p5") == KorviVersion(5, 4, 5, KorviVersion::kPatch, 5));
}
