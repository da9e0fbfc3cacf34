#pragma once
// A frame's shadow against an analytic one, for the shadow pixel tests. The
// expected image classes each pixel (rows from the bottom) as ignored, lit
// or shadowed; the frame with shadows and the same frame without them are
// RGBA bytes of that size. A pixel is found shadowed when its red lies
// nearer the shadowed than the lit value of the frame without shadows.
// Interior pixels (every pixel within two of them inside the image and of
// their class) are compared whole: lit ones must equal the frame without
// shadows, shadowed ones be shadowedBrightness of it (within 2 a channel).
// Test code only.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

enum ShadowPixelClass { kShadowPixelIgnored, kShadowPixelLit, kShadowPixelShadowed };

struct ShadowImageTally
{
    // Expected and found shadowed pixels, with the sums of their coordinates.
    double expectedArea = 0, expectedX = 0, expectedY = 0, actualArea = 0, actualX = 0, actualY = 0;
    int litCompared = 0, litChanged = 0, darkCompared = 0, darkWrong = 0;
    std::string firstWrong;
};

inline ShadowImageTally TallyShadowImage(const std::vector<ShadowPixelClass>& expected, int width, int height, const std::vector<uint8_t>& shadowed,
                                         const std::vector<uint8_t>& unshadowed, float shadowedBrightness)
{
    ShadowImageTally t;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const size_t i = size_t(y) * width + x;
            if (expected[i] == kShadowPixelIgnored)
                continue;
            const uint8_t* a = &shadowed[i * 4];
            const uint8_t* b = &unshadowed[i * 4];
            if (expected[i] == kShadowPixelShadowed)
            {
                t.expectedArea += 1;
                t.expectedX += x;
                t.expectedY += y;
            }
            if (a[0] < b[0] * (1.0f + shadowedBrightness) / 2.0f)
            {
                t.actualArea += 1;
                t.actualX += x;
                t.actualY += y;
            }
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx)
                {
                    const int nx = x + dx, ny = y + dy;
                    edge = nx < 0 || ny < 0 || nx >= width || ny >= height || expected[size_t(ny) * width + nx] != expected[i];
                }
            if (edge)
                continue;
            const bool lit = expected[i] == kShadowPixelLit;
            bool wrong = false;
            for (int c = 0; c < 3; ++c)
                wrong |= lit ? a[c] != b[c] : std::abs(int(a[c]) - int(std::lround(b[c] * shadowedBrightness))) > 2;
            (lit ? t.litCompared : t.darkCompared)++;
            if (!wrong)
                continue;
            (lit ? t.litChanged : t.darkWrong)++;
            if (t.firstWrong.empty())
                t.firstWrong = std::string(lit ? "lit" : "shadowed") + " pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(a[0]) +
                               "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + " without shadows " + std::to_string(b[0]) + "," +
                               std::to_string(b[1]) + "," + std::to_string(b[2]);
        }
    return t;
}

// Shadowed area within 2 % and centroid within one pixel of the expected
// ones; at least the given numbers of pixels measured and compared.
inline void ExpectShadowWhereProjected(const ShadowImageTally& t, double minimumArea, int minimumLit, int minimumDark)
{
    ASSERT_GT(t.expectedArea, minimumArea) << "the shadow must be large enough to measure";
    EXPECT_NEAR(t.expectedArea, t.actualArea, 0.02 * t.expectedArea);
    const double found = t.actualArea > 0 ? t.actualArea : 1.0;
    EXPECT_NEAR(t.expectedX / t.expectedArea, t.actualX / found, 1.0);
    EXPECT_NEAR(t.expectedY / t.expectedArea, t.actualY / found, 1.0);
    EXPECT_GT(t.litCompared, minimumLit);
    EXPECT_GT(t.darkCompared, minimumDark);
    EXPECT_EQ(0, t.litChanged + t.darkWrong) << "of " << t.litCompared << " lit and " << t.darkCompared << " shadowed pixels; first " << t.firstWrong;
}
