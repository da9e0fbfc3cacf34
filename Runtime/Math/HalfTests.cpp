// Half floats: every half survives the round trip through float, and float
// to half truncates as stated.
#include "Runtime/Math/Half.h"
#include <gtest/gtest.h>
#include <cmath>
#include <thread>
#include <vector>

TEST(Half, EveryHalfRoundTrips)
{
    for (uint32_t h = 0; h <= 0xFFFF; h++)
    {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        const uint16_t back = FloatToHalf(f);
        // An exponent of all ones with a zero mantissa is an infinity, which must come back bit
        // for bit like the finite values.
        const bool isNaN = (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
        if (isNaN)
        {
            ASSERT_TRUE(std::isnan(f)) << h;
            ASSERT_EQ(0x7C00, back & 0x7C00) << h;
            // The mantissa must stay nonzero, or the NaN would have turned into an infinity.
            ASSERT_NE(0, back & 0x03FF) << h;
        }
        else
            ASSERT_EQ(h, back) << std::hex << h;
    }
}

TEST(Half, KnownConversions)
{
    struct Row { float f; uint16_t h; };
    // 65520 lies halfway between 65504 and 65536 and still truncates to the largest finite half.
    // 1e-8 is below 2^-24, the smallest denormal, so only its sign is left. 1.00146484375 is 1 +
    // 1.5/1024 and drops to 1 + 1/1024.
    const Row rows[] = {
        { 1.0F, 0x3C00 }, { -2.0F, 0xC000 }, { 0.0F, 0x0000 }, { -0.0F, 0x8000 },
        { 65504.0F, 0x7BFF }, { 65520.0F, 0x7BFF }, { 1e6F, 0x7C00 }, { -1e6F, 0xFC00 },
        { 1e-8F, 0x0000 }, { -1e-8F, 0x8000 }, { 5.9604645e-8F, 0x0001 }, { 6.1035156e-5F, 0x0400 },
        { 1.0009765625F, 0x3C01 }, { 1.00146484375F, 0x3C01 },  // truncation, not rounding
        { INFINITY, 0x7C00 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.h, FloatToHalf(row.f)) << row.f;
    EXPECT_EQ(std::ldexp(1.0F, -24), HalfToFloat(0x0001));
    EXPECT_EQ(65504.0F, HalfToFloat(0x7BFF));
    // Negative zero compares equal to zero, so the sign bit has to be tested itself.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(-INFINITY, HalfToFloat(0xFC00));
}

TEST(Half, ConversionsFromManyThreadsAgree)
{
    // The tables exist before any thread converts: no first-use race.
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so the counters need no lock, and they are read after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &mismatches] {
            // Stops short of 0x7C00, covering zero, the denormals and the positive finite halves.
            for (uint32_t h = 0; h < 0x7C00; h++)
                if (FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))) != h)
                    mismatches[t]++;
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int m : mismatches)
        EXPECT_EQ(0, m);
}
