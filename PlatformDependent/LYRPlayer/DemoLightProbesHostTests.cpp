// The demo's light probes end to end on Mesa's software GL: the game-folder
// tool writes the demo with its light-probe asset and probe-lit sphere
// (korvi-gamefolder --light-probes) without the game's scripts, the real
// desktop host runs it in its own process over EGL surfaceless, once on the
// default ES 3.x context and once under real ES 2.0 limits, and asks for a
// screenshot. The player loads the asset with the scene's lightmap settings,
// and the forward loop interpolates the probes at the sphere's centre: every
// pixel of the sphere away from its edge shows the probes' light in the
// direction of the sphere's normal there, computed here from the stored
// probe light alone (linear in the position, so the interpolation inside
// the probes' box gives it exactly).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Testing/ReferenceVectorMath.h"
#include "Tools/korvi-gamefolder/DemoLightProbes.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace demo_light_probe_tests
{
    using namespace reference_math;

    // The outward normal where the camera ray through pixel centre (px, py)
    // meets the sphere; false when it misses.
    bool HitSphere(double px, double py, int width, int height, V3& normal)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
        const double aspect = double(width) / double(height);
        const V3 d = Normalized(V3{ (2.0 * px / width - 1.0) * tanHalf * aspect, (2.0 * py / height - 1.0) * tanHalf, 1.0 });
        const V3 centre = FromVector(kDemoProbeSpherePosition);
        const double radius = 0.5 * kDemoProbeSphereScale;
        const double b = Dot(d, centre), disc = b * b - Dot(centre, centre) + radius * radius;
        if (disc <= 0.0)
            return false;
        normal = (d * (b - std::sqrt(disc)) - centre) * (1.0 / radius);
        return true;
    }

    // The shader's sum for the bands the demo's probes use: constant plus
    // the band-1 terms (the coefficients of y, z and x).
    int Expected(const SphericalHarmonicsL2& probe, int channel, const V3& n)
    {
        const float* k = probe.GetPtr(channel);
        const double value = k[0] - k[6] + k[1] * n.y + k[2] * n.z + k[3] * n.x;
        return int(std::nearbyint(std::min(1.0, std::max(0.0, value)) * 255.0));
    }

    class DemoLightProbesOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace demo_light_probe_tests;

TEST_P(DemoLightProbesOnMesa, TheSphereShowsTheProbesLightInTheDirectionOfItsNormal)
{
    const int width = 1024, height = 576;
    const HostDemoScreenshot shot = ShootHostDemo("--light-probes --no-game-scripts", width, height,
                                                  "--screenshot-after-frames 4 --quit-after-frames 8", GetParam().environment);
    ASSERT_EQ("", shot.failure) << shot.output;
    const std::vector<uint8_t>& topDown = shot.topDown;

    const SphericalHarmonicsL2 probe = GetDemoLightProbeSH(kDemoProbeSpherePosition);
    int compared = 0, wrong = 0, worst = 0;
    std::string firstWrong;
    for (int y = 3; y < height - 3; y++)
        for (int x = 3; x < width - 3; x++)
        {
            V3 n;
            if (!HitSphere(x + 0.5, y + 0.5, width, height, n))
                continue;
            // Away from the outline, where the mesh's facets leave the sphere.
            bool inside = true;
            V3 unused;
            for (int dy = -3; dy <= 3 && inside; dy += 3)
                for (int dx = -3; dx <= 3 && inside; dx += 3)
                    inside = HitSphere(x + dx + 0.5, y + dy + 0.5, width, height, unused);
            if (!inside)
                continue;
            compared++;
            const uint8_t* actual = &topDown[(size_t(height - 1 - y) * width + x) * 4];
            // Within 2 per channel, as the lit cube's pixels: the mesh's facets
            // bend the interpolated normal only a little off the sphere's.
            int error = 0;
            for (int c = 0; c < 3; c++)
                error = std::max(error, std::abs(int(actual[c]) - Expected(probe, c, n)));
            worst = std::max(worst, error);
            if (error > 2 && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(actual[0]) + "," +
                             std::to_string(actual[1]) + "," + std::to_string(actual[2]) + " instead of " + std::to_string(Expected(probe, 0, n)) +
                             "," + std::to_string(Expected(probe, 1, n)) + "," + std::to_string(Expected(probe, 2, n));
        }
    EXPECT_GT(compared, 2000);
    EXPECT_EQ(0, wrong) << firstWrong << " (largest difference " << worst << ")\n" << shot.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoLightProbesOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
