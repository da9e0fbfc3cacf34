// The platform-independent system answers: the platform number and names,
// the ISO-code rules (case-sensitive, first rule wins) and the language
// tables, including the entries that have neither code nor name.
#include "Runtime/Misc/SystemInfo.h"
#include <gtest/gtest.h>

TEST(SystemInfo, ThisPlayerIsTheTVPlatform)
{
    // Compares with the literal 28 instead of the enumerator, so renumbering the enumeration fails
    // here.
    EXPECT_EQ(28, systeminfo::GetRuntimePlatform());
    EXPECT_STREQ("TelvoraTVPlayer", systeminfo::GetRuntimePlatformString());
    EXPECT_STREQ("Unknown", systeminfo::GetRuntimePlatformString(kWindowsPlayer));
    EXPECT_FALSE(systeminfo::IsPlatformWebPlayer(systeminfo::GetRuntimePlatform()));
    EXPECT_FALSE(systeminfo::IsPlatformStandalone(systeminfo::GetRuntimePlatform()));
    // The desktop players, 1, 2 and 13; the web numbers between them are tested apart below.
    for (int p : { 1, 2, 13 })
        EXPECT_TRUE(systeminfo::IsPlatformStandalone(static_cast<RuntimePlatform>(p))) << p;
    for (int p : { 3, 4, 5 })
        EXPECT_TRUE(systeminfo::IsPlatformWebPlayer(static_cast<RuntimePlatform>(p))) << p;
    EXPECT_EQ(0, systeminfo::GetOperatingSystemFamily());
    EXPECT_FALSE(systeminfo::IsHandheldPlatform());
    EXPECT_FALSE(systeminfo::SupportsVibration());
    EXPECT_FALSE(systeminfo::SupportsLocationService());
}

TEST(SystemInfo, ISOCodesMapByTheirRules)
{
    struct Row { const char* code; int language; };
    // The odd rows each pin a rule: "zh-Hans" stays 6 because "hans" is matched in lower case,
    // "xx-zh" is 6 because "zh" may stand anywhere, "hr" is 42 because only "sr" leads to 31, and
    // "e" is too short for a prefix.
    const Row rows[] = {
        { "af", 0 }, { "ar-EG", 1 }, { "eu", 2 }, { "be", 3 }, { "bg", 4 }, { "ca-ES", 5 },
        { "zh", 6 }, { "zh-Hans", 6 }, { "zh-hans", 40 }, { "zh_hant_TW", 41 }, { "xx-zh", 6 },
        { "cs", 7 }, { "en", 10 }, { "en-US", 10 }, { "fi", 13 }, { "fr-CA", 14 }, { "de", 15 },
        { "ja", 22 }, { "ru", 30 }, { "sr-Latn", 31 }, { "sk", 32 }, { "sl", 33 }, { "es", 34 },
        { "vi", 39 }, { "hr", 42 }, { "EN", 42 }, { "xx", 42 }, { "", 42 }, { "e", 42 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.language, systeminfo::ISOToSystemLanguage(row.code)) << row.code;
}

TEST(SystemInfo, LanguageTablesGiveCodeAndName)
{
    struct Row { int language; const char* culture; const char* name; };
    // Besides ordinary entries, covers the three blank ones and the first number beyond each end
    // of the table, 43 and -1.
    const Row rows[] = {
        { 0, "af", "Afrikaans" }, { 6, "zh", "Chinese" }, { 10, "en", "English" }, { 26, "no", "Norwegian" },
        { 31, "hr", "SerboCroatian" }, { 39, "vi", "Vietnamese" },
        { 40, "", "" }, { 41, "", "" }, { 42, "", "" }, { 43, "", "" }, { -1, "", "" },
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(row.culture, systeminfo::GetSystemLanguageCulture(row.language)) << row.language;
        EXPECT_STREQ(row.name, systeminfo::GetSystemLanguageString(row.language)) << row.language;
    }
    // Every named language's own code maps back to it, except the combined
    // Serbo-Croatian entry.
    for (int language = 0; language < 40; language++)
    {
        // Entry 31 gives the code "hr", which no prefix rule accepts, so the way back would end at
        // 42.
        if (language == 31)
            continue;
        // Going from number to code and back catches a prefix list and a table that have slipped
        // out of step, even for languages without a row above.
        EXPECT_EQ(language, systeminfo::ISOToSystemLanguage(systeminfo::GetSystemLanguageCulture(language))) << language;
    }
}
