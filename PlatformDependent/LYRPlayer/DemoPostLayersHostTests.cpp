// The demo's post layers end to end on Mesa's software GL: the game-folder
// tool writes the demo at 256 x 144 without the game's scripts, once as it is
// and once with its post layers (korvi-gamefolder --post-layers); the real
// desktop host runs each over EGL surfaceless, on the default ES 3.x context
// and under real ES 2.0 limits, and takes a screenshot. The second frame
// against the first: the GUI texture's box holds the badge's pixels exactly,
// with nothing changed around it; the halo brightens the ring around the
// cube; the lens flare's glow brightens where its source projects; and the
// projector adds its pattern's colour to the cube's pixels and to no other.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Testing/DemoCubeReference.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoPostLayers.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace post_layer_host_tests
{
    const int kWidth = kDemoReferenceWidth, kHeight = kDemoReferenceHeight;
    // Frames: past the flare's fade-in at any frame rate the host reaches.
    const char kHostOptions[] = "--screenshot-after-frames 90 --quit-after-frames 94";


    // RGBA rows from the top, as the screenshot stores them.
    struct Frame
    {
        std::vector<uint8_t> rgba;
        // Pixel x, y counted from the lower left, as the camera's viewport does.
        const uint8_t* At(int x, int y) const { return &rgba[(size_t(kHeight - 1 - y) * kWidth + x) * 4]; }
    };

    bool Shoot(const std::string& toolOptions, const HostEsCase& es, Frame& frame, std::string& output)
    {
        HostDemoScreenshot shot = ShootHostDemo(toolOptions + " --no-game-scripts", kWidth, kHeight, kHostOptions, es.environment);
        output = shot.failure.empty() ? shot.output : shot.failure + "\n" + shot.output;
        frame.rgba = std::move(shot.topDown);
        return shot.failure.empty();
    }

    // Where the unturned camera at the origin (looking along +z) puts a world point.
    void Project(const Vector3f& p, double& x, double& y)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0), aspect = double(kWidth) / kHeight;
        x = kWidth * 0.5 * (1.0 + p.x / p.z / (tanHalf * aspect));
        y = kHeight * 0.5 * (1.0 + p.y / p.z / tanHalf);
    }

    int Delta(const Frame& with, const Frame& without, int x, int y, int channel)
    {
        return int(with.At(x, y)[channel]) - int(without.At(x, y)[channel]);
    }

    class DemoPostLayersOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };

TEST_P(DemoPostLayersOnMesa, TheBadgeHaloFlareAndPatternShowWhereTheyBelong)
{
    Frame plain, layered;
    std::string output;
    ASSERT_TRUE(Shoot("", GetParam(), plain, output)) << output;
    ASSERT_TRUE(Shoot("--post-layers", GetParam(), layered, output)) << output;

    // The badge: its texels in its box (its grey tint is neutral), the frame
    // untouched one pixel around it.
    const int left = int(kDemoBadgeInset.x), bottom = int(kDemoBadgeInset.y);
    int wrongInside = 0, changedAround = 0;
    for (int y = bottom - 1; y <= bottom + kDemoBadgeSize; y++)
        for (int x = left - 1; x <= left + kDemoBadgeSize; x++)
        {
            const bool inside = x >= left && x < left + kDemoBadgeSize && y >= bottom && y < bottom + kDemoBadgeSize;
            const ColorRGBA32 texel = DemoBadgePixel(x - left, y - bottom);
            const uint8_t expected[3] = { texel.r, texel.g, texel.b };
            for (int c = 0; c < 3; c++)
            {
                if (inside)
                    wrongInside += std::abs(int(layered.At(x, y)[c]) - int(expected[c])) > 1;
                else
                    changedAround += Delta(layered, plain, x, y, c) != 0;
            }
        }
    EXPECT_EQ(0, wrongInside) << "badge channels off by more than 1";
    EXPECT_EQ(0, changedAround) << "channels changed just outside the badge";

    // The halo: the ring around the cube straight above and below its
    // centre, beyond the cube and short of the rim, is brighter in red and green.
    double cx, cy;
    Project(kDemoCubePosition, cx, cy);
    const double pixelsPerUnit = kHeight * 0.5 / std::tan(kFirstSceneCameraFov * M_PI / 360.0) / kDemoCubePosition.z;
    for (int side : { -1, 1 })
    {
        const int x = int(cx), y = int(cy + side * 0.92 * kDemoHaloSize * pixelsPerUnit);
        EXPECT_GT(Delta(layered, plain, x, y, 0), 10) << "halo red at " << x << "," << y;
        EXPECT_GT(Delta(layered, plain, x, y, 1), 10) << "halo green at " << x << "," << y;
        const int beyond = int(cy + side * 1.5 * kDemoHaloSize * pixelsPerUnit);
        EXPECT_EQ(0, Delta(layered, plain, x, beyond, 0)) << "past the halo's rim at " << x << "," << beyond;
    }

    // The flare's glow where its source projects.
    double fx, fy;
    Project(kDemoFlarePosition, fx, fy);
    EXPECT_GT(Delta(layered, plain, int(fx), int(fy), 0), 100) << "flare red at " << fx << "," << fy;
    EXPECT_GT(Delta(layered, plain, int(fx), int(fy), 1), 100) << "flare green at " << fx << "," << fy;

    // The pattern: its exact colour added on cube pixels (those not the
    // clear colour in the plain frame) and on no others.
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    const int pattern[3] = { int(std::lround(kDemoProjectorColor.r * 255)), int(std::lround(kDemoProjectorColor.g * 255)),
                             int(std::lround(kDemoProjectorColor.b * 255)) };
    int patternOnCube = 0, patternElsewhere = 0, cubePixels = 0;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
        {
            const uint8_t* before = plain.At(x, y);
            const bool cube = before[0] != clear[0] || before[1] != clear[1] || before[2] != clear[2];
            // What adding the pattern gives where the channel saturates.
            bool visible = false, isPattern = true;
            for (int c = 0; c < 3; c++)
            {
                const int expected = std::min(255, int(before[c]) + pattern[c]) - int(before[c]);
                visible |= expected > 50;
                isPattern &= std::abs(Delta(layered, plain, x, y, c) - expected) <= 1;
            }
            isPattern &= visible;
            cubePixels += cube;
            (cube ? patternOnCube : patternElsewhere) += isPattern;
        }
    EXPECT_GT(cubePixels, 500) << "the cube covers part of the frame";
    EXPECT_GT(patternOnCube, 50) << "pixels of the cube carrying the pattern";
    EXPECT_EQ(0, patternElsewhere) << "pixels off the cube carrying the pattern";
}

INSTANTIATE_TEST_SUITE_P(Player, DemoPostLayersOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
}
