// The saturating float-to-int conversion: truncation in range, limits out of
// range, NaN as 0, as the ARM target does it.
#include <gtest/gtest.h>
#include <limits>
#include "Runtime/Math/FloatConversion.h"

TEST(FloatConversion, SaturatingFloatToInt32TruncatesInRangeAndClampsOutside)
{
    struct Case
    {
        double value;
        int32_t expected;
    };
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
        EXPECT_EQ(SaturatingFloatToInt32(c.value), c.expected) << c.value;
}
