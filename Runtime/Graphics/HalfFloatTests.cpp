// The two half-float schemes: truncating FloatToHalf, exact HalfToFloat over
// all 65,536 patterns, and the rounding `half` class with its self test.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "Runtime/Graphics/HalfFloat.h"

namespace
{
    uint32_t Bits(float f) { uint32_t b; memcpy(&b, &f, 4); return b; }

    // Independent reference: sign, exponent and mantissa by ldexp.
    double ReferenceHalfValue(uint16_t h)
    {
        // The exponent is biased by 15 and the mantissa counts in 1024ths, so 0x3C00 (e = 15, m =
        // 0) is 1.0. With e = 0 there is no implied leading one and m counts steps of 2^-24.
        const int sign = h >> 15, e = (h >> 10) & 31, m = h & 1023;
        double v;
        if (e == 0)
            v = std::ldexp(static_cast<double>(m), -24);
        else if (e == 31)
            v = m == 0 ? INFINITY : NAN;
        else
            v = std::ldexp(1.0 + m / 1024.0, e - 15);
        return sign ? -v : v;
    }
}

TEST(Half, HalfToFloatIsExactForEveryPattern)
{
    // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop
    // would not end.
    for (uint32_t h = 0; h < 65536; ++h)
    {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        const double expected = ReferenceHalfValue(static_cast<uint16_t>(h));
        const float viaClass = [&] { half x; x.setBits(static_cast<uint16_t>(h)); return static_cast<float>(x); }();
        // A NaN compares unequal even to itself, so these patterns are tested with isnan and skip
        // the equality checks.
        if (std::isnan(expected))
        {
            ASSERT_TRUE(std::isnan(f)) << h;
            ASSERT_TRUE(std::isnan(viaClass)) << h;
            continue;
        }
        ASSERT_EQ(expected, static_cast<double>(f)) << h;
        ASSERT_EQ(Bits(f), Bits(viaClass)) << h;  // signed zeros included
    }
}

TEST(Half, FloatToHalfTruncatesAndHalfRoundsHalfUp)
{
    // 65520 lies halfway between 65504 (0x7BFF), the largest finite half, and 65536. Truncation
    // stays at 0x7BFF, while rounding up carries into the exponent and gives 0x7C00, infinity.
    EXPECT_EQ(0x7BFF, FloatToHalf(65520.0F));
    EXPECT_EQ(0x7C00, half(65520.0F).bits());
    EXPECT_EQ(0x0000, half(-1e-10F).bits());
    EXPECT_EQ(0x0000, half(-0.0F).bits());
    EXPECT_EQ(0x8000, FloatToHalf(-0.0F));
    EXPECT_EQ(0x3C00, FloatToHalf(1.0F));
    EXPECT_EQ(0x3C00, half(1.0F).bits());
    EXPECT_EQ(0xC000, half(-2.0F).bits());
    EXPECT_EQ(0x7BFF, half(65504.0F).bits());
    EXPECT_EQ(0x0001, half(5.9604644775390625e-08F).bits());  // the smallest denormal
    EXPECT_EQ(0x0001, FloatToHalf(5.9604644775390625e-08F));
    EXPECT_EQ(0x7C00, FloatToHalf(1e20F));
    EXPECT_EQ(0xFC00, half(-1e20F).bits());
    EXPECT_EQ(0x7C00, half(INFINITY).bits());
    EXPECT_EQ(0x7C00, FloatToHalf(INFINITY));
    EXPECT_TRUE(std::isnan(static_cast<float>(half(NAN))));
    EXPECT_TRUE(std::isnan(HalfToFloat(FloatToHalf(NAN))));
    // 1 + 2^-11 is halfway between two halves: half rounds up, FloatToHalf truncates.
    EXPECT_EQ(0x3C01, half(1.00048828125F).bits());
    EXPECT_EQ(0x3C00, FloatToHalf(1.00048828125F));
}

TEST(Half, EveryHalfSurvivesTheTripThroughFloat)
{
    // The range stops before 0x7C00, the pattern of infinity, so only finite values make the trip.
    for (uint32_t h = 0; h < 0x7C00; ++h)
    {
        const float f = HalfToFloat(static_cast<uint16_t>(h));
        ASSERT_EQ(h, FloatToHalf(f)) << h;
        if (h != 0)
        {
            ASSERT_EQ(h, half(f).bits()) << h;
        }
        ASSERT_EQ(h | 0x8000, FloatToHalf(-f)) << h;
    }
}

TEST(Half, SelfTestPassesAtStartUp)
{
    EXPECT_TRUE(half::selftest());
    EXPECT_TRUE(half::_itWorks);
}

TEST(Half, TablesBuiltAtRunTimeMatchTheConstantOnes)
{
    FloatToHalfConverter converter;
    converter.InitializePrecomputeTables();
    // The values take in both zeros, one below the smallest denormal (1e-8), one in the denormal
    // range (3e-5, under 2^-14), both sides of the rounding edge at 65520 and one far past the
    // largest half.
    for (float f : { 0.0F, -0.0F, 1e-8F, 3e-5F, 0.1F, 1.0F, 1000.0F, 65519.0F, 65520.0F, 1e9F, -7.25F })
    {
        uint16_t fresh;
        converter.Convert(f, fresh);
        EXPECT_EQ(FloatToHalf(f), fresh) << f;
    }
}
