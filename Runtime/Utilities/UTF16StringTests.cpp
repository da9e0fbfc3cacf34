// UTF-16 strings: owning conversions (borrowing from managed strings and the
// managed string made back are tested with the managed runtime running).
#include "Runtime/Utilities/UTF16String.h"
#include <gtest/gtest.h>
#include <cstring>

namespace
{
std::u16string Units(const UTF16String& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.text), static_cast<size_t>(s.length));
}
}

TEST(UTF16String, ConvertsAndOwnsUTF8Text)
{
    UTF16String s("h\xC3\xA9llo \xF0\x9F\x98\x80");
    EXPECT_TRUE(s.owns);
    EXPECT_EQ(std::u16string(u"h\u00E9llo \U0001F600"), Units(s));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(s.text) % 16);

    UTF16String empty("");
    EXPECT_EQ(nullptr, empty.text);
    EXPECT_EQ(0, empty.length);
    EXPECT_FALSE(empty.owns);
    EXPECT_EQ(nullptr, empty.GetScriptingString());

    UTF16String broken("ab\xC3");
    EXPECT_EQ(0, broken.length);
    EXPECT_FALSE(broken.owns);

    UTF16String converted;
    UTF8ToUTF16String("xyz", converted);
    EXPECT_EQ(std::u16string(u"xyz"), Units(converted));
    UTF8ToUTF16String("", converted);
    EXPECT_EQ(0, converted.length);
}
