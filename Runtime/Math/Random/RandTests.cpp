#include "Runtime/Math/Random/Rand.h"
#include <gtest/gtest.h>

TEST(Rand, SeedSpreadsOverTheFourWords)
{
    Rand r(0);
    EXPECT_EQ(0u, r.x);
    EXPECT_EQ(1u, r.y);
    EXPECT_EQ(1812433254u, r.z);
    EXPECT_EQ(1900727103u, r.w);
}

TEST(Rand, XorshiftSequence)
{
    // The first draws of xorshift128 from the state of seed 0, worked out
    // apart from this code.
    Rand r(0);
    EXPECT_EQ(1900725526u, r.Get());
    EXPECT_EQ(1900725046u, r.Get());
    EXPECT_EQ(559298752u, r.Get());

    Rand a(12345), b(0);
    b.SetSeed(12345);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.Get(), b.Get());
    EXPECT_EQ(&gScriptingRand, &GetScriptingRand());
}
