// The demo's lightmapped quad end to end on Mesa's software GL: the
// game-folder tool writes the demo with its lightmap and lightmapped quad
// (korvi-gamefolder --lightmaps) without the game's scripts, the real
// desktop host runs it in its own process over EGL surfaceless, once on the
// default ES 3.x context and once under real ES 2.0 limits, and asks for a
// screenshot. The player loads the lightmap with the scene's lightmap
// settings and the quad's stored lightmap index and scale and offset, and
// the forward loop binds the lightmap for the quad: every pixel of the quad
// away from its edges and from the line between its two halves shows the
// lightmap texel its lightmap coordinate picks, worked out here from the
// quad's stored place and the stored scale and offset alone.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Testing/ImageCheck.h"
#include "Tools/korvi-gamefolder/DemoLightmaps.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace demo_lightmap_tests
{
    // The quad's own coordinates (0..1 from its lower left corner) where the
    // camera ray through pixel centre (px, py) meets its plane.
    void QuadCoordinates(double px, double py, int width, int height, double& u, double& v)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
        const double aspect = double(width) / double(height);
        const double z = kDemoLightmapQuadPosition.z;
        const double x = (2.0 * px / width - 1.0) * tanHalf * aspect * z, y = (2.0 * py / height - 1.0) * tanHalf * z;
        u = (x - kDemoLightmapQuadPosition.x) / kDemoLightmapQuadScale + 0.5;
        v = (y - kDemoLightmapQuadPosition.y) / kDemoLightmapQuadScale + 0.5;
    }

    class DemoLightmapsOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace demo_lightmap_tests;

TEST_P(DemoLightmapsOnMesa, TheQuadShowsTheLightmapTexelsItsScaleAndOffsetPick)
{
    const int width = 1024, height = 576;
    const HostDemoScreenshot shot = ShootHostDemo("--lightmaps --no-game-scripts", width, height,
                                                  "--screenshot-after-frames 4 --quit-after-frames 8", GetParam().environment);
    ASSERT_EQ("", shot.failure) << shot.output;
    const std::vector<uint8_t>& topDown = shot.topDown;

    // Pixels within this much of the quad's edges or of a texel boundary are
    // left out: rasterisation decides those.
    const double margin = 0.03;
    int compared = 0, wrong = 0;
    int comparedPerTexel[2] = { 0, 0 };
    std::string firstWrong;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            double u, v;
            QuadCoordinates(x + 0.5, y + 0.5, width, height, u, v);
            if (u < margin || u > 1.0 - margin || v < margin || v > 1.0 - margin)
                continue;
            const double s = u * kDemoLightmapQuadST.x + kDemoLightmapQuadST.z, t = v * kDemoLightmapQuadST.y + kDemoLightmapQuadST.w;
            const double texelX = s * kDemoLightmapSize, texelY = t * kDemoLightmapSize;
            if (std::fabs(texelX - std::nearbyint(texelX)) < margin * kDemoLightmapSize ||
                std::fabs(texelY - std::nearbyint(texelY)) < margin * kDemoLightmapSize)
                continue;
            const int tx = std::min(kDemoLightmapSize - 1, int(texelX)), ty = std::min(kDemoLightmapSize - 1, int(texelY));
            const ColorRGBA32 expected = DemoLightmapTexel(tx, ty);
            compared++;
            comparedPerTexel[tx]++;
            const uint8_t* actual = &topDown[(size_t(height - 1 - y) * width + x) * 4];
            const uint8_t e[3] = { expected.r, expected.g, expected.b };
            // The texel as stored, within 1 per channel.
            if (LargestChannelDifference(actual, e) > 1 && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(actual[0]) + "," +
                             std::to_string(actual[1]) + "," + std::to_string(actual[2]) + " instead of " + std::to_string(e[0]) + "," +
                             std::to_string(e[1]) + "," + std::to_string(e[2]);
        }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(comparedPerTexel[0], 1000) << "the quad's left half";
    EXPECT_GT(comparedPerTexel[1], 1000) << "the quad's right half";
    EXPECT_EQ(0, wrong) << firstWrong << "\n" << shot.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoLightmapsOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
