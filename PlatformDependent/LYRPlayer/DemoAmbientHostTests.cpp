// The demo's ambient-lit cube end to end on Mesa's software GL: the
// game-folder tool writes the demo with the cube lit by nothing but the
// ambient probe baked from the scene's one-colour sky (korvi-gamefolder
// --ambient-cube) without the game's scripts, the real desktop host runs it
// in its own process over EGL surfaceless, once on the default ES 3.x
// context and once under real ES 2.0 limits, and asks for a screenshot. The
// scene's ambient mode takes the stored probe of its sky, and the forward
// loop hands it to the cube's pass: a sky of one colour in every direction
// lights every face alike with that colour made linear (the sRGB curve,
// worked out here), so every pixel of the cube away from its outline shows
// it within 1 per channel.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Testing/ImageCheck.h"
#include "Testing/ReferenceVectorMath.h"
#include "Tools/korvi-gamefolder/DemoAmbient.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace demo_ambient_tests
{
    using namespace reference_math;

    // Whether the camera ray through pixel centre (px, py) meets the
    // (unturned) cube.
    bool HitsCube(double px, double py, int width, int height)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
        const double aspect = double(width) / double(height);
        const double d[3] = { (2.0 * px / width - 1.0) * tanHalf * aspect, (2.0 * py / height - 1.0) * tanHalf, 1.0 };
        const double c[3] = { kDemoAmbientCubePosition.x, kDemoAmbientCubePosition.y, kDemoAmbientCubePosition.z };
        const double half = 0.5 * kDemoAmbientCubeScale;
        double enter = 0.0, leave = 1e30;
        for (int axis = 0; axis < 3; axis++)
        {
            if (std::fabs(d[axis]) < 1e-12)
            {
                if (std::fabs(c[axis]) > half)
                    return false;
                continue;
            }
            double t0 = (c[axis] - half) / d[axis], t1 = (c[axis] + half) / d[axis];
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        return enter <= leave;
    }

    // The 8-bit sky colour made linear by the sRGB curve, back to 8 bits.
    int ExpectedChannel(float color)
    {
        const double c = std::lround(color * 255.0f) / 255.0;
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        return int(std::nearbyint(linear * 255.0));
    }

    class DemoAmbientOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace demo_ambient_tests;

TEST_P(DemoAmbientOnMesa, TheCubeShowsTheAmbientBakedFromTheOneColourSkyOnEveryFace)
{
    const int width = 1024, height = 576;
    const HostDemoScreenshot shot = ShootHostDemo("--ambient-cube --no-game-scripts", width, height,
                                                  "--screenshot-after-frames 4 --quit-after-frames 8", GetParam().environment);
    ASSERT_EQ("", shot.failure) << shot.output;
    const std::vector<uint8_t>& topDown = shot.topDown;

    const uint8_t expected[3] = { uint8_t(ExpectedChannel(kDemoAmbientSkyColor.r)), uint8_t(ExpectedChannel(kDemoAmbientSkyColor.g)),
                                  uint8_t(ExpectedChannel(kDemoAmbientSkyColor.b)) };
    int compared = 0, wrong = 0;
    std::string firstWrong;
    for (int y = 3; y < height - 3; y++)
        for (int x = 3; x < width - 3; x++)
        {
            // Away from the outline, where rasterisation decides.
            bool inside = true;
            for (int dy = -3; dy <= 3 && inside; dy += 3)
                for (int dx = -3; dx <= 3 && inside; dx += 3)
                    inside = HitsCube(x + dx + 0.5, y + dy + 0.5, width, height);
            if (!inside)
                continue;
            compared++;
            const uint8_t* actual = &topDown[(size_t(height - 1 - y) * width + x) * 4];
            if (LargestChannelDifference(actual, expected) > 1 && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(actual[0]) + "," +
                             std::to_string(actual[1]) + "," + std::to_string(actual[2]) + " instead of " + std::to_string(expected[0]) + "," +
                             std::to_string(expected[1]) + "," + std::to_string(expected[2]);
        }
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(0, wrong) << firstWrong << "\n" << shot.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoAmbientOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
