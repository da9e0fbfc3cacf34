// The gradient noise: values worked out by hand from its definition, zero on
// the lattice, mirrored about both axes, periodic over 256, and inputs no
// int can hold.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/Math/PerlinNoise.h"

TEST(PerlinNoiseTest, GivesTheWorkedOutValuesAndZeroOnTheLattice)
{
    struct Case
    {
        float x, y, expected;
    };
    const Case cases[] = {
        {0.5f, 0.5f, -0.25f}, {3.7f, 2.2f, 0.24925003f}, {-3.7f, 2.2f, 0.24925003f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
        {17.0f, 250.0f, 0.0f}, {255.0f, 255.0f, 0.0f}, {-42.0f, 3.0f, 0.0f}, {300.0f, -7.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.expected, PerlinNoise::Noise(c.x, c.y)) << c.x << ", " << c.y;
}

TEST(PerlinNoiseTest, IsMirroredAboutBothAxesAndRepeatsEvery256)
{
    const float points[][2] = {{3.75f, 2.25f}, {0.25f, 10.75f}, {100.125f, 0.875f}, {254.5f, 255.5f}};
    for (const auto& p : points)
    {
        SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1]);
        const float n = PerlinNoise::Noise(p[0], p[1]);
        EXPECT_NE(0.0f, n);
        EXPECT_EQ(n, PerlinNoise::Noise(-p[0], p[1]));
        EXPECT_EQ(n, PerlinNoise::Noise(p[0], -p[1]));
        EXPECT_EQ(n, PerlinNoise::Noise(-p[0], -p[1]));
        // Fractions that are exact in floats, so only the cell differs.
        EXPECT_EQ(n, PerlinNoise::Noise(p[0] + 256.0f, p[1]));
        EXPECT_EQ(n, PerlinNoise::Noise(p[0], p[1] + 512.0f));
    }
}

TEST(PerlinNoiseTest, StaysInItsRangeAndTakesValuesNoIntHolds)
{
    for (int i = 0; i < 2000; i++)
    {
        const float n = PerlinNoise::Noise(i * 0.137f, i * 0.291f + 0.5f);
        ASSERT_LE(std::fabs(n), 1.0f) << i;
    }
    // Beyond the int range a float has no fraction left: a lattice point.
    EXPECT_EQ(0.0f, PerlinNoise::Noise(3.0e10f, 1.0e20f));
    EXPECT_EQ(0.0f, PerlinNoise::Noise(-std::numeric_limits<float>::max(), 2.0f));
    EXPECT_TRUE(std::isnan(PerlinNoise::Noise(std::numeric_limits<float>::quiet_NaN(), 0.5f)));
    EXPECT_TRUE(std::isnan(PerlinNoise::Noise(0.5f, std::numeric_limits<float>::infinity())));
}
