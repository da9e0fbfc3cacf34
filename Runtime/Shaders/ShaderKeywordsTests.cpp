// The keyword registry and keyword strings: built-in ids, case-sensitive
// registration, splitting at spaces, sorted joining, the 256-keyword limit
// (on a registry of its own, re-created for the test), and registration
// from two threads.
#include <gtest/gtest.h>
#include "Runtime/Profiler/MemoryProfiler.h"
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Testing/LogCapture.h"

// Checks both directions, name to id and id to name, for a sample that includes the first and last
// built-in entries.
TEST(ShaderKeywords, BuiltinKeywordsHaveFixedIds)
{
    const struct
    {
        const char* name;
        int id;
    } cases[] = { { "SPOT", 0 }, { "SHADOWS_SCREEN", 6 }, { "FOG_LINEAR", 17 }, { "FOG_EXP2", 19 }, { "ETC1_EXTERNAL_ALPHA", 28 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(keywords::Create(c.name), c.id) << c.name;
        EXPECT_STREQ(keywords::GetKeywordName(c.id), c.name);
    }
    EXPECT_STREQ(keywords::GetKeywordName(300), "");
    const int before = keywords::GetTotalKeywordCount();
    const int lower = keywords::Create("fog_exp2");
    EXPECT_GT(lower, 28);
    // Another test may have registered the lowercase name earlier. If it is new, its id equals the
    // old count and the total grows by one; otherwise the total stays the same.
    EXPECT_EQ(keywords::GetTotalKeywordCount(), before + (lower == before ? 1 : 0));
}

TEST(ShaderKeywords, StringsSplitAtSpacesAndJoinSortedByName)
{
    ShaderKeywordSet set;
    // Leading, trailing and repeated spaces must not produce empty keywords.
    keywords::StringToKeywordSet(KorviStr("  FOG_LINEAR   SHADOWS_SCREEN "), set);
    EXPECT_EQ(set.CountEnabled(), 2);
    EXPECT_TRUE(set.IsEnabled(17));
    EXPECT_TRUE(set.IsEnabled(6));

    KorviStr text;
    keywords::KeywordSetToString(set, text);
    EXPECT_EQ(std::string(text.c_str()), "FOG_LINEAR SHADOWS_SCREEN");

    ShaderKeywordSet empty;
    // text still holds the previous result here, and set its two keywords below, so these calls
    // also show that old contents are cleared.
    keywords::KeywordSetToString(empty, text);
    EXPECT_TRUE(text.empty());
    keywords::StringToKeywordSet(KorviStr(""), set);
    EXPECT_TRUE(set.IsEmpty());

    std::vector<std::string> names = { "ZED", "ALPHA" };
    keywords::KeywordNamesToString(names, text);
    EXPECT_EQ(std::string(text.c_str()), "ALPHA ZED");
}

TEST(ShaderKeywords, LongStringsUseTheTemporaryBuffer)
{
    std::string text;
    // 300 times 8 characters plus SPOT makes 2404, beyond the 2000-byte stack buffer. The repeated
    // name sets the same bit, so only two keywords remain.
    for (int i = 0; i < 300; i++)
        text += "FOG_EXP ";
    text += "SPOT";
    ShaderKeywordSet set;
    keywords::StringToKeywordSet(KorviStr(text.c_str()), set);
    EXPECT_EQ(set.CountEnabled(), 2);
    EXPECT_TRUE(set.IsEnabled(18));
    EXPECT_TRUE(set.IsEnabled(0));
}

TEST(ShaderKeywords, The257thKeywordMapsTo255WithTheListLoggedOnce)
{
    // A fresh registry of its own; the process-wide one is rebuilt after.
    keywords::Cleanup();
    keywords::Initialize();
    char name[32];
    // Starts at the current count because the next new name gets exactly that id; the loop fills
    // the table up to id 255.
    for (int i = keywords::GetTotalKeywordCount(); i < 256; i++)
    {
        snprintf(name, sizeof(name), "KW_LIMIT_%d", i);
        ASSERT_EQ(keywords::Create(name), i);
    }
    LogCapture log;
    EXPECT_EQ(keywords::Create("KW_LIMIT_OVER"), 255);
    // The refused name was not stored, so the second call fails again with an identical message,
    // which must not be logged twice.
    EXPECT_EQ(keywords::Create("KW_LIMIT_OVER"), 255);
    EXPECT_EQ(keywords::GetTotalKeywordCount(), 256);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("Maximum number (256) of shader keywords exceeded, keyword KW_LIMIT_OVER will be ignored.\n"
                        "You will have to delete some shaders or make them use less keywords.\nKeywords used in project now:"),
        std::string::npos);
    // The leading space ties the match to the list of names, where each one follows a space.
    EXPECT_NE(text.find(" DIRECTIONAL"), std::string::npos);
    EXPECT_EQ(text.find("Maximum number", text.find("Maximum number") + 1), std::string::npos);
    // Leaves a registry with only the built-in names; otherwise later tests would find it full and
    // get 255 for each new name.
    keywords::Cleanup();
    keywords::Initialize();
    EXPECT_EQ(keywords::Create("FOG_EXP2"), 19);
}

TEST(ShaderKeywords, TwoThreadsRegisteringAgree)
{
    std::vector<int> a(100), b(100);
    auto work = [](std::vector<int>& out) {
        char name[32];
        for (int i = 0; i < 100; i++)
        {
            // Both threads use the same names, so they compete to register each one. Lookup and
            // insertion happen under one lock, so whichever comes second finds the first one's id.
            snprintf(name, sizeof(name), "KW_THREAD_%d", i);
            out[i] = keywords::Create(name);
        }
        // Threads of the engine give back their memory-profiler state when they end.
        if (MemoryProfiler::s_MemoryProfiler != nullptr)
            MemoryProfiler::s_MemoryProfiler->ThreadCleanup();
    };
    std::thread ta(work, std::ref(a)), tb(work, std::ref(b));
    // Both threads must have ended before their vectors are compared.
    ta.join();
    tb.join();
    EXPECT_EQ(a, b);
}
