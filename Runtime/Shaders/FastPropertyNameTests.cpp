// Shader property names: built-in and plain indices, the signed order, the
// 28-bit hash and its reverse lookup, names made before start-up, the stored
// form, and registration from two threads at once. The registry is the
// process-wide one, so tests use texts no other test registers.
#include <gtest/gtest.h>
#include "Runtime/Profiler/MemoryProfiler.h"
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Testing/TestRuntime.h"

using Prismel::FastPropertyName;

namespace
{
    // Constructed by static initialisation, before the registry exists.
    FastPropertyName s_StaticName("_FastPropertyNameTestStatic");
}

TEST(FastPropertyName, BuiltinNamesCarryTheirKindAndNumber)
{
    struct Case
    {
        const char* text;
        int32_t index;
    };
    const Case cases[] = {
        { "_Time", 0x40000046 },
        { "korvi_DeltaTime", 0x40000000 | 74 },
        { "glstate_matrix_projection", static_cast<int32_t>(0x80000000u) },
        { "white", static_cast<int32_t>(0xC0000000u) },
    };
    for (const Case& c : cases)
    {
        FastPropertyName name(c.text);
        EXPECT_EQ(name.index, c.index) << c.text;
        EXPECT_TRUE(name.IsBuiltin()) << c.text;
        EXPECT_STREQ(name.GetName(), c.text);
    }
}

TEST(FastPropertyName, PlainNamesAreConsecutiveAndStable)
{
    FastPropertyName a("_FPNTestConsecutiveA");
    FastPropertyName b("_FPNTestConsecutiveB");
    EXPECT_EQ(b.index, a.index + 1);
    EXPECT_FALSE(a.IsBuiltin());
    EXPECT_EQ(FastPropertyName("_FPNTestConsecutiveA").index, a.index);
    EXPECT_EQ(Prismel::GetFastPropertyIndexByName("_FPNTestConsecutiveB"), b.index);
    EXPECT_STREQ(b.GetName(), "_FPNTestConsecutiveB");
    // Case-sensitive, and the empty text is a name of its own.
    EXPECT_NE(FastPropertyName("_fpntestconsecutivea").index, a.index);
    FastPropertyName empty("");
    EXPECT_GE(empty.index, 0);
    EXPECT_STREQ(empty.GetName(), "");
}

TEST(FastPropertyName, NoNameAndUnknownIndicesReadNoninit)
{
    FastPropertyName none;
    EXPECT_EQ(none.index, -1);
    EXPECT_FALSE(none.IsBuiltin());
    EXPECT_STREQ(none.GetName(), "<noninit>");
    FastPropertyName beyond;
    beyond.index = Prismel::CommonPropertyNames::GetPlainNameCount() + 1000;
    EXPECT_STREQ(beyond.GetName(), "<noninit>");
    FastPropertyName vectorBeyond;
    vectorBeyond.index = FastPropertyName::kBuiltinVector | 5000;
    EXPECT_STREQ(vectorBeyond.GetName(), "<noninit>");
}

TEST(FastPropertyName, OrderIsSignedMatrixBeforePlainBeforeVector)
{
    FastPropertyName matrix("glstate_matrix_projection");
    FastPropertyName plain;
    plain.index = 0;
    FastPropertyName vector("_Time");
    EXPECT_LT(matrix, plain);
    EXPECT_LT(plain, vector);
}

TEST(FastPropertyName, StaticNameWaitsForStartUpAndThenGetsItsIndex)
{
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_GE(s_StaticName.index, 0);
        EXPECT_STREQ(s_StaticName.GetName(), "_FastPropertyNameTestStatic");
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    // A fresh process without the start-up: the name is queued, not registered.
    EXPECT_EQ(s_StaticName.index, -1);
    RuntimeInitialize();
    EXPECT_GE(s_StaticName.index, 0);
    EXPECT_STREQ(s_StaticName.GetName(), "_FastPropertyNameTestStatic");
}

TEST(FastPropertyName, HashIsTheLow28BitsOfCrc32AndFindsRegisteredTexts)
{
    EXPECT_EQ(Prismel::GenerateFastPropertyName28BitHash("abc"), 0x052441C2u);
    EXPECT_EQ(Prismel::GenerateFastPropertyName28BitHash(""), 0u);

    const uint32_t hash = Prismel::GenerateFastPropertyName28BitHash("_FPNTestHashOnly");
    FastPropertyName found;
    found.InitBy28BitHash(hash);
    EXPECT_EQ(found.index, -1);   // not registered yet
    FastPropertyName registered("_FPNTestHashOnly");
    found.InitBy28BitHash(hash);
    EXPECT_EQ(found.index, registered.index);
}

TEST(FastPropertyName, HashCollisionTakesTheLastTextInByteOrder)
{
    // Two texts with the same 28-bit hash, found by a birthday search.
    std::unordered_map<uint32_t, std::string> seen;
    std::string first, second;
    for (uint32_t i = 0; i < 400000 && second.empty(); i++)
    {
        // Spread the differing bytes so the CRC's burst detection does not rule collisions out.
        const uint32_t mixed = i * 2654435761u;
        std::string text = "_FPN" + std::to_string(mixed) + "Collide" + std::to_string(i);
        const uint32_t h = Prismel::GenerateFastPropertyName28BitHash(text.c_str());
        std::unordered_map<uint32_t, std::string>::iterator it = seen.find(h);
        if (it != seen.end())
        {
            first = it->second;
            second = text;
        }
        else
            seen[h] = text;
    }
    ASSERT_FALSE(second.empty());
    FastPropertyName a(first.c_str()), b(second.c_str());
    FastPropertyName found;
    found.InitBy28BitHash(Prismel::GenerateFastPropertyName28BitHash(first.c_str()));
    EXPECT_EQ(found.index, first < second ? b.index : a.index);
}

TEST(FastPropertyName, StoredFormRoundTripsTextsAndWritesNoninitForNoName)
{
    FastPropertyName name("_FPNTestStored");
    dynamic_array<uint8_t> bytes = WriteToBytes<false>(name);
    ASSERT_EQ(bytes.size(), 4u + 16u);   // length, 14 bytes, 2 of padding
    FastPropertyName back;
    ReadFromBytes<false>(bytes, back);
    EXPECT_EQ(back, name);

    FastPropertyName unnamed;
    dynamic_array<uint8_t> none = WriteToBytes<false>(unnamed);
    FastPropertyName read;
    ReadFromBytes<false>(none, read);
    EXPECT_FALSE(read.IsBuiltin());
    EXPECT_STREQ(read.GetName(), "<noninit>");
}

TEST(FastPropertyName, TwoThreadsRegisteringAndReadingAgreeOnEveryIndex)
{
    const int kCount = 2000;
    std::vector<int32_t> fromA(kCount), fromB(kCount);
    auto work = [](std::vector<int32_t>& out, bool reverse) {
        for (int n = 0; n < kCount; n++)
        {
            const int i = reverse ? kCount - 1 - n : n;
            const std::string text = "_FPNTestThread" + std::to_string(i);
            FastPropertyName name(text.c_str());
            out[i] = name.index;
            if (text != name.GetName())
                out[i] = -2;
        }
        // Threads of the engine give back their memory-profiler state when they end.
        if (MemoryProfiler::s_MemoryProfiler != nullptr)
            MemoryProfiler::s_MemoryProfiler->ThreadCleanup();
    };
    std::thread a(work, std::ref(fromA), false);
    std::thread b(work, std::ref(fromB), true);
    a.join();
    b.join();
    for (int i = 0; i < kCount; i++)
    {
        ASSERT_GE(fromA[i], 0) << i;
        ASSERT_EQ(fromA[i], fromB[i]) << i;
    }
}
