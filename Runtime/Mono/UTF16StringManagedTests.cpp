// UTF-16 strings over managed strings of the running runtime: copies are
// deep and borrows are not, the managed string made back, taking over
// outside buffers.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Utilities/UTF16String.h"

namespace
{
std::u16string Units(const UTF16String& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.text), static_cast<size_t>(s.length));
}
}

TEST(UTF16String, CopiesAreDeepAndBorrowsAreNot)
{
    const uint16_t text[] = { 'a', 'b', 'c', 0 };
    ScriptingStringPtr managed = MonoStringNewUTF16(text);
    UTF16String borrowed(managed);
    EXPECT_FALSE(borrowed.owns);
    EXPECT_EQ(scripting_string_chars(managed), borrowed.text);
    EXPECT_EQ(3, borrowed.length);

    UTF16String copy(borrowed);
    EXPECT_TRUE(copy.owns);
    EXPECT_NE(borrowed.text, copy.text);
    EXPECT_EQ(std::u16string(u"abc"), Units(copy));

    UTF16String assigned("other");
    assigned = copy;
    EXPECT_EQ(std::u16string(u"abc"), Units(assigned));
    const auto& self = assigned;
    assigned = self;
    EXPECT_EQ(std::u16string(u"abc"), Units(assigned));
    assigned.CopyString(UTF16String());
    EXPECT_EQ(0, assigned.length);
    EXPECT_FALSE(assigned.owns);

    // Borrowing frees what was owned.
    UTF16String owner("will be replaced");
    owner.BorrowString(managed);
    EXPECT_FALSE(owner.owns);
    EXPECT_EQ(3, owner.length);
    owner.BorrowString(nullptr);
    EXPECT_EQ(0, owner.length);
    EXPECT_EQ(nullptr, owner.text);
}

TEST(UTF16String, ManagedStringRoundTripAndTakeOver)
{
    UTF16String s("k\xC3\xB6rvi");
    ScriptingStringPtr managed = s.GetScriptingString();
    ASSERT_NE(nullptr, managed);
    EXPECT_EQ(s.length, scripting_string_length(managed));
    EXPECT_EQ(0, memcmp(s.text, scripting_string_chars(managed), s.length * sizeof(uint16_t)));
    EXPECT_EQ(0, scripting_string_chars(managed)[s.length]);

    uint16_t* outside = static_cast<uint16_t*>(AllocateUTF16Memory(4 * sizeof(uint16_t)));
    outside[0] = 'w';
    outside[1] = 'x';
    UTF16String_TakeOverPreAllocatedUTF16Bytes(&s, outside, 2);
    EXPECT_TRUE(s.owns);
    EXPECT_EQ(outside, s.text);
    EXPECT_EQ(std::u16string(u"wx"), Units(s));
}

// The engine reads a managed string's length and characters where the
// runtime keeps them, without asking the runtime each time: for every
// length, and strings made before and after the first one read, both must
// agree with the runtime's own accessors.
TEST(UTF16String, TheEnginesStringAccessorsAgreeWithTheRuntimes)
{
    MonoTest::Manager();
    std::vector<uint16_t> text;
    for (int length : {0, 1, 7, 16, 17, 300, 5000})
    {
        text.assign(size_t(length), 0);
        for (int i = 0; i < length; ++i)
            text[size_t(i)] = uint16_t(i % 3 == 0 ? 0x6F22 : 'a' + i % 26);
        text.push_back(0);
        ScriptingStringPtr managed = MonoStringNewUTF16(text.data());
        SCOPED_TRACE(length);
        EXPECT_EQ(mono_string_length(managed), scripting_string_length(managed));
        EXPECT_EQ(length, scripting_string_length(managed));
        EXPECT_EQ(mono_string_chars(managed), scripting_string_chars(managed));
        EXPECT_EQ(0, std::memcmp(text.data(), scripting_string_chars(managed), size_t(length) * 2));
    }
}
