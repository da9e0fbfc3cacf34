/*
 * Tests the common-string buffer and its table, then the ConstantString values built on them. The
 * first tests pin byte offsets, compare lookups by pointer and rebuild the table after a cleanup.
 * The later ones read the reference count and label stored in front of a heap copy to follow
 * sharing, release and use from several threads.
 */
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include "Runtime/Core/Containers/CommonString.h"
#include "Runtime/Core/Containers/ConstantString.h"

using Korvi::CommonString::BufferBegin;
using Korvi::CommonString::BufferEnd;

TEST(CommonString, GoldenOffsets)
{
    // Offsets are stored in type trees: they must never move.
    struct Case { const char* text; ptrdiff_t offset; } cases[] = {
        { "AABB", 0 }, { "AnimationClip", 5 }, { "Array", 49 }, { "Base", 55 }, { "data", 106 },
        { "Generic Mono", 183 }, { "int", 222 }, { "long long", 231 }, { "m_Name", 427 },
        { "PPtr<Object>", 633 }, { "size", 795 }, { "string", 840 }, { "UInt8", 928 },
        { "unsigned int", 934 }, { "vector", 981 }, { "m_ScriptingClassIdentifier", 1015 },
    };
    for (const Case& c : cases)
        EXPECT_STREQ(BufferBegin + c.offset, c.text) << "at " << c.offset;
    // The last string starts at 1015 and takes 26 characters and a terminator, which makes 1042.
    EXPECT_EQ(BufferEnd - BufferBegin, 1042);
    EXPECT_EQ(BufferEnd[-1], '\0');

    int count = 0;
    for (const char* p = BufferBegin; p < BufferEnd; p += strlen(p) + 1)
        ++count;
    EXPECT_EQ(count, Korvi::CommonString::kCommonStringCount);
}

TEST(CommonString, FindCommonString)
{
    const CommonStringTable& table = GetCommonStringTable();
    // A copy outside the buffer, so the lookup has to go through the table and not the address
    // check.
    std::string heapCopy = "m_Name";
    const char* found = table.FindCommonString(heapCopy.c_str());
    EXPECT_EQ(found, BufferBegin + 427);
    // Texts that are no common string: shorter or longer than one, one
    // character off (same first character and length as common strings),
    // a first character no common string has, a common string followed by
    // more text past the longest common length, and object names.
    const char* const misses[] = {
        "m_Nam", "m_Namex", "", "m_Namf", "n_Name", "AABC", "Transforn", "\xff", "~Transform",
        "m_ScriptingClassIdentifier but much longer than any common string is", "Bench Object", "GameObject 1",
    };
    // Both overloads must agree on each miss.
    for (const char* miss : misses)
    {
        EXPECT_EQ(table.FindCommonString(miss), nullptr) << miss;
        EXPECT_EQ(table.FindCommonString(miss, strlen(miss)), nullptr) << miss;
    }
    EXPECT_EQ(table.FindCommonString(nullptr), nullptr);
    // A pointer already in the buffer comes back unchanged.
    EXPECT_EQ(table.FindCommonString(BufferBegin + 5), BufferBegin + 5);
    // Every string of the buffer is found from a copy.
    for (const char* p = BufferBegin; p < BufferEnd; p += strlen(p) + 1)
    {
        std::string copy = p;
        EXPECT_EQ(table.FindCommonString(copy.c_str()), p) << p;
        EXPECT_EQ(table.FindCommonString(copy.c_str(), copy.size()), p) << p;
    }
    EXPECT_TRUE(IsCommonString(nullptr));
    // Offset 1041 is the last terminator and still belongs to the buffer; BufferEnd, one further,
    // does not.
    EXPECT_TRUE(IsCommonString(BufferBegin + 1041));
    EXPECT_FALSE(IsCommonString(BufferEnd));
    EXPECT_FALSE(IsCommonString(heapCopy.c_str()));
    EXPECT_FALSE(IsCommonString(Korvi::CommonString::gLiteralEmpty));
}

TEST(CommonString, TableSurvivesCleanupAndRebuild)
{
    CommonStringTable::StaticInitialize(nullptr);
    // The second call must keep the existing table, so that the single cleanup below is enough.
    CommonStringTable::StaticInitialize(nullptr);
    CommonStringTable::StaticCleanup(nullptr);
    // No explicit initialisation here: the getter has to rebuild the table. The result points into
    // the buffer, so it outlives the temporary string.
    EXPECT_EQ(GetCommonStringTable().FindCommonString(std::string("Transform").c_str()) - BufferBegin, 884);
}

namespace
{
    // Mirrors the 8-byte header in ConstantString.cpp: count first, label second. Valid only for a
    // heap copy; other texts have no header in front.
    int32_t ReferenceCount(const ConstantString& s) { return reinterpret_cast<const int32_t*>(s.c_str() - 8)[0]; }
    int32_t StoredLabel(const ConstantString& s) { return reinterpret_cast<const int32_t*>(s.c_str() - 8)[1]; }
}

TEST(ConstantString, CommonTextsPointIntoTheBuffer)
{
    std::string text = "GameObject";
    ConstantString s(text.c_str(), kMemString);
    EXPECT_TRUE(IsCommonString(s.c_str()));
    EXPECT_FALSE(s.owns_heap_copy());
    EXPECT_STREQ(s.c_str(), "GameObject");
    ConstantString e;
    EXPECT_STREQ(e.c_str(), "");
    EXPECT_TRUE(e.empty());
    s.create_empty();
    EXPECT_EQ(s.c_str(), Korvi::CommonString::gLiteralEmpty);
}

TEST(ConstantString, SharingAndFreeing)
{
    ConstantString a("not a common text", kMemSerialization);
    ConstantString b("not a common text", kMemSerialization);
    ASSERT_TRUE(a.owns_heap_copy());
    EXPECT_NE(a.c_str(), b.c_str()); // same text, nothing shared
    // The pointers differ, so equality comes from comparing the characters.
    EXPECT_EQ(a, b);
    EXPECT_EQ(ReferenceCount(a), 1);
    EXPECT_EQ(StoredLabel(a), kMemSerializationId);
    // The block is aligned to 16 bytes, and the text begins 8 bytes into it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.c_str() - 8) % 16, 0u);
    {
        ConstantString c;
        c = a;
        EXPECT_EQ(c.c_str(), a.c_str());
        EXPECT_EQ(ReferenceCount(a), 2);
        ConstantString d(c);
        EXPECT_EQ(ReferenceCount(a), 3);
        // Drops one share and leaves d with a null pointer, which c_str reads as the empty text.
        d.cleanup();
        EXPECT_STREQ(d.c_str(), "");
        EXPECT_EQ(ReferenceCount(a), 2);
    }
    // The end of the scope destroyed c, the last other holder.
    EXPECT_EQ(ReferenceCount(a), 1);
    // Assigning a string its own text keeps the text alive for the copy.
    a.assign(a.c_str(), kMemString);
    EXPECT_STREQ(a.c_str(), "not a common text");
    // The self-assignment made a new block under the new label.
    EXPECT_EQ(StoredLabel(a), kMemStringId);
    const auto& self = a;
    // Assigning a string to itself returns early and must neither add nor drop a share.
    a = self;
    EXPECT_EQ(ReferenceCount(a), 1);
    // Releasing both frees the blocks (the sanitizer's leak check would see it otherwise).
    a.cleanup();
    // Switching to a common text releases b's heap copy.
    b = "m_Script";
    EXPECT_FALSE(b.owns_heap_copy());
}

TEST(ConstantString, SharedAcrossThreads)
{
    ConstantString shared("a text shared by several threads", kMemString);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 2000; ++i)
            {
                // Each round takes two shares and drops both, 16000 in all over the four threads,
                // so a lost update would show in the final count.
                ConstantString copy(shared);
                ConstantString other;
                other = copy;
                ASSERT_EQ(other.c_str(), shared.c_str());
            }
        });
    // The plain read of the count below needs all threads to have finished.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ReferenceCount(shared), 1);
}
