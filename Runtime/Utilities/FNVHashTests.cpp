#include "Runtime/Utilities/FNVHash.h"
#include <gtest/gtest.h>

// Expected values: FNV-1a (whose plain results for "a" and "foobar" are the
// published 0xE40C292C and 0xBF9CF968) followed by the final mix.
TEST(FNVHash, KnownValues)
{
    const struct { const char* text; uint32_t hash; } cases[] = {
        {"", 0x5902879Eu},
        {"a", 0xD94AA0CFu},
        {"foobar", 0x950A6281u},
        {"m_LocalPosition.z", 0xFE800C09u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.hash, FNVHash(c.text)) << c.text;
}

// Bytes above 0x7F are taken as unsigned: a signed char would XOR in
// 0xFFFFFFE9 for 0xE9 and give another hash.
TEST(FNVHash, BytesAboveSevenBitsAreUnsigned)
{
    EXPECT_EQ(0xBE1402CFu, FNVHash("\xE9"));
    EXPECT_EQ(0xF4A223D9u, FNVHash("caf\xC3\xA9"));
}
