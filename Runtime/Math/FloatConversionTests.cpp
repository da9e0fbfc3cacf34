// The one float-to-integer conversion: the cases a plain cast leaves undefined.
#include "Runtime/Math/FloatConversion.h"
#include <gtest/gtest.h>
#include <limits>

TEST(FloatConversion, SaturatingFloatToIntTable)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row { float v; int32_t asInt; uint32_t asUInt; uint8_t asByte; int8_t asSignedByte; };
    // Each row runs one float through four integer types, so a value can fit one and saturate
    // another: 3e9 is exact as a float and fits uint32_t, but gives int32_t its maximum.
    // 2147483648.0F is the float nearest to the int32_t maximum and lies one above it, the case
    // that needs the comparison in double. The minimum is written as a subtraction because
    // 2147483648 does not fit an int.
    const Row rows[] = {
        { 0.0F, 0, 0u, 0, 0 },
        { 1.9F, 1, 1u, 1, 1 },
        { -1.9F, -1, 0u, 0, -1 },
        { 255.5F, 255, 255u, 255, 127 },
        { 300.0F, 300, 300u, 255, 127 },
        { -300.0F, -300, 0u, 0, -128 },
        { 3e9F, 2147483647, 3000000000u, 255, 127 },
        { 2147483648.0F, 2147483647, 2147483648u, 255, 127 },
        { -3e9F, -2147483647 - 1, 0u, 0, -128 },
        { 5e9F, 2147483647, 4294967295u, 255, 127 },
        { inf, 2147483647, 4294967295u, 255, 127 },
        { -inf, -2147483647 - 1, 0u, 0, -128 },
        { nan, 0, 0u, 0, 0 },
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.asInt, SaturatingFloatToInt<int32_t>(row.v)) << row.v;
        EXPECT_EQ(row.asUInt, SaturatingFloatToInt<uint32_t>(row.v)) << row.v;
        EXPECT_EQ(row.asByte, SaturatingFloatToInt<uint8_t>(row.v)) << row.v;
        EXPECT_EQ(row.asSignedByte, SaturatingFloatToInt<int8_t>(row.v)) << row.v;
    }
}

TEST(FloatConversion, SaturatingDoubleToInt32TruncatesInRangeAndClampsOutside)
{
    struct Case
    {
        double value;
        int32_t expected;
    };
    // 2147483646.5 is exact as a double, so it shows truncation right below the limit, where
    // floats are 128 apart. The limits themselves return through the saturating branches, and NaN
    // gives 0.
    const Case cases[] = {
        {3.9, 3},
        {-3.9, -3},
        {0.0, 0},
        {2147483646.5, 2147483646},
        {2147483647.0, INT32_MAX},
        {1e20, INT32_MAX},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
        {-2147483648.0, INT32_MIN},
        {-1e20, INT32_MIN},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaturatingDoubleToInt<int32_t>(c.value), c.expected) << c.value;
}
