/*
 * Pins the generator's exact output for known seeds, then checks the bounds of the float and range
 * helpers over many draws. Generators with equal seeds serve as predictors of each other.
 */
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
    // x is 0, so t is 0 and the draw is w ^ (w >> 19) = 1900727103 ^ 3625.
    EXPECT_EQ(1900725526u, r.Get());
    EXPECT_EQ(1900725046u, r.Get());
    EXPECT_EQ(559298752u, r.Get());

    Rand a(12345), b(0);
    b.SetSeed(12345);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(a.Get(), b.Get());
    EXPECT_EQ(&gScriptingRand, &GetScriptingRand());
}

TEST(Rand, FloatsAndRanges)
{
    Rand r(0);
    Rand copy(0);
    const float f = r.GetFloat();
    EXPECT_EQ(static_cast<float>(copy.Get() & 0x7FFFFF) / 8388608.0F, f);
    for (int i = 0; i < 1000; i++)
    {
        const float v = r.GetFloat();
        ASSERT_GE(v, 0.0F);
        ASSERT_LT(v, 1.0F);
        const float ranged = RangedRandom(r, 2.0F, 5.0F);
        ASSERT_GE(ranged, 2.0F);
        // The maximum is allowed because a zero draw returns it.
        ASSERT_LE(ranged, 5.0F);
        const int up = RangedRandom(r, -3, 4);
        ASSERT_GE(up, -3);
        ASSERT_LT(up, 4);
        const int down = RangedRandom(r, 4, -3);
        ASSERT_LE(down, 4);
        ASSERT_GT(down, -3);
    }
    // Equal bounds draw nothing.
    Rand a(5), b(5);
    EXPECT_EQ(5, RangedRandom(a, 5, 5));
    // The two stay in step only if the call above left a untouched.
    EXPECT_EQ(a.Get(), b.Get());
    // Ranges wider than an int's positive half.
    const int wide = RangedRandom(a, -2000000000, 2000000000);
    // The span of 4000000000 overflows int but fits in uint32_t.
    EXPECT_GE(wide, -2000000000);
}
