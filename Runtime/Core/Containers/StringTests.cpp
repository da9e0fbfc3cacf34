/*
 * Tests core::string for capacity, ownership and memory label as well as for text. The expected
 * capacities are exact, so a change to the growth rule or to the size of the inline buffer shows
 * up here first. The cases run from inline and grown storage to text that overlaps the string or
 * belongs to someone else, then to copies and moves.
 */
#include <gtest/gtest.h>
#include "Runtime/Core/Containers/String.h"

TEST(CoreString, ShortTextsLiveInline)
{
    core::string s;
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
    s = "abc";
    EXPECT_EQ(s.capacity(), 3u);
    // The text pointer must lie within the bytes of the object itself, which proves that no heap
    // block is in use.
    EXPECT_GE(reinterpret_cast<const char*>(s.c_str()), reinterpret_cast<const char*>(&s));
    EXPECT_LT(reinterpret_cast<const char*>(s.c_str()), reinterpret_cast<const char*>(&s + 1));
    s = "abcd";
    EXPECT_EQ(s.capacity(), 4u); // exactly the size on assignment
    EXPECT_STREQ(s.c_str(), "abcd");
    s = "xy";                     // fits the owned storage: copied into it
    EXPECT_EQ(s.capacity(), 4u);
    EXPECT_STREQ(s.c_str(), "xy");
}

TEST(CoreString, AppendGrowsToTwiceOrNeeded)
{
    core::string s("abcdef", kMemTempAlloc);
    EXPECT_EQ(s.capacity(), 6u);
    s.append("g");
    EXPECT_EQ(s.capacity(), 12u);
    // 7 + 31 = 38 characters are needed while twice the capacity is only 24, so the needed size
    // wins.
    s.append("0123456789012345678901234567890");
    EXPECT_EQ(s.size(), 38u);
    EXPECT_EQ(s.capacity(), 38u);
    EXPECT_EQ(s, core::string("abcdefg0123456789012345678901234567890"));
    EXPECT_EQ(s.get_memory_label().identifier, kMemTempAllocId);

    core::string t("ab");
    t += 'c';
    EXPECT_EQ(t.capacity(), 3u);
    t += 'd'; // leaves the inline buffer
    EXPECT_EQ(t, "abcd");
    EXPECT_EQ(t.capacity(), 6u);
}

TEST(CoreString, TextOfItselfAndExternalText)
{
    core::string s("hello world");
    // Source and target overlap here, so the storage has to move the characters in place.
    s.assign(s.c_str() + 6, 5);
    EXPECT_EQ(s, "world");
    s.append(s.c_str(), s.size());
    EXPECT_EQ(s, "worldworld");
    s.replace(0, 5, s.c_str() + 5, 5);
    EXPECT_EQ(s, "worldworld");
    s.replace(0, 5, "W");
    EXPECT_EQ(s, "Wworld");
    s.erase(1, 1);
    EXPECT_EQ(s, "World");
    s.insert(0, "Hello ");
    EXPECT_EQ(s, "Hello World");
    EXPECT_EQ(s.find("World"), 6u);
    EXPECT_EQ(s.find('z'), core::string::npos);
    EXPECT_EQ(s.substr(6, 3), "Wor");

    static const char literal[] = "a literal text";
    core::string e;
    e.assign_external(literal);
    EXPECT_FALSE(e.owns_data());
    EXPECT_EQ(e.capacity(), 0u);
    EXPECT_EQ(e.c_str(), literal);
    e.append("!"); // copies into owned storage before changing
    EXPECT_TRUE(e.owns_data());
    EXPECT_EQ(e, "a literal text!");
    EXPECT_STREQ(literal, "a literal text");
    e.assign_external(literal);
    // The three characters fit the inline buffer, so the result is owned without a heap block.
    e.assign(e.c_str() + 2, 3); // text of itself but not owned
    EXPECT_EQ(e, "lit");
    EXPECT_TRUE(e.owns_data());
}

TEST(CoreString, CopyAndMoveKeepTextAndLabel)
{
    core::string a("a text long enough for the heap", kMemUtility);
    core::string b(a);
    EXPECT_EQ(b, a);
    EXPECT_NE(b.c_str(), a.c_str());
    EXPECT_EQ(b.get_memory_label().identifier, kMemUtilityId);
    core::string c(std::move(b));
    EXPECT_EQ(c, a);
    EXPECT_TRUE(b.empty());
    core::string small("ab");
    core::string d(std::move(small));
    EXPECT_EQ(d, "ab");
    d = std::move(c);
    EXPECT_EQ(d, a);
    d.resize(3);
    EXPECT_EQ(d, "a t");
    d.clear();
    EXPECT_TRUE(d.empty());
    EXPECT_STREQ(d.c_str(), "");
}
