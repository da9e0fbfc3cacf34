// The demo's reflection end to end on Mesa's software GL: the game-folder
// tool writes the demo with its realtime probe and mirror sphere
// (korvi-gamefolder --reflection) without the game's scripts, the real
// desktop host runs it in its own process over EGL surfaceless, once on the
// default ES 3.x context and once under real ES 2.0 limits (the player runs
// at the ES 2.0 level on both), and asks for a screenshot after the probe's
// eight time-sliced updates. Every pixel of the sphere away from an edge
// shows what its reflected direction, traced here from the probe's centre,
// meets: the demo's cube (any of its face colours) or the two-colour sky,
// the upper colour above the horizon and the lower one below.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Math/Quaternion.h"
#include "Testing/DemoCubeReference.h"
#include "Testing/ReferenceVectorMath.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoReflection.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace demo_reflection_tests
{
    using namespace reference_math;

    // Whether the ray meets the demo cube in its stored pose.
    bool RayHitsDemoCube(const V3& origin, const V3& direction)
    {
        const Quaternionf toLocal = Inverse(GetDemoCubeRotation());
        const V3 o = Rotate(toLocal, origin - FromVector(kDemoCubePosition)), d = Rotate(toLocal, direction);
        const double oo[3] = { o.x, o.y, o.z }, dd[3] = { d.x, d.y, d.z };
        double enter = 0.0, leave = 1e30;
        for (int a = 0; a < 3; a++)
        {
            if (std::fabs(dd[a]) < 1e-12)
            {
                if (std::fabs(oo[a]) > 0.5)
                    return false;
                continue;
            }
            double t0 = (-0.5 - oo[a]) / dd[a], t1 = (0.5 - oo[a]) / dd[a];
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
        }
        return enter <= leave;
    }

    enum Seen { kSeenNothing, kSeenCube, kSeenUpperSky, kSeenLowerSky };

    Seen SeenInMirror(double px, double py, int width, int height)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
        const double aspect = double(width) / double(height);
        V3 d{ (2.0 * px / width - 1.0) * tanHalf * aspect, (2.0 * py / height - 1.0) * tanHalf, 1.0 };
        d = d * (1.0 / std::sqrt(Dot(d, d)));
        const V3 centre = FromVector(kDemoReflectiveSpherePosition);
        const double radius = 0.5 * kDemoReflectiveSphereScale;
        const double b = Dot(d, centre), disc = b * b - Dot(centre, centre) + radius * radius;
        if (disc <= 0.0)
            return kSeenNothing;
        const V3 hit = d * (b - std::sqrt(disc));
        const V3 n = (hit - centre) * (1.0 / radius);
        const V3 r = d - n * (2.0 * Dot(d, n));
        if (RayHitsDemoCube(centre, r))
            return kSeenCube;
        return r.y >= 0.0 ? kSeenUpperSky : kSeenLowerSky;
    }

    uint8_t ToByte(float c) { return uint8_t(std::nearbyint(std::min(1.0f, std::max(0.0f, c)) * 255.0f)); }

    class DemoReflectionOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace demo_reflection_tests;

TEST_P(DemoReflectionOnMesa, TheMirrorSphereShowsTheProbesSkyAndTheCube)
{
    const int width = 1024, height = 576;
    const HostDemoScreenshot shot = ShootHostDemo("--reflection --no-game-scripts", width, height,
                                                  "--screenshot-after-frames 12 --quit-after-frames 16", GetParam().environment);
    ASSERT_EQ("", shot.failure) << shot.output;
    EXPECT_EQ(std::string::npos, shot.output.find("eflection Probe")) << "no probe warning\n" << shot.output;
    const std::vector<uint8_t>& topDown = shot.topDown;

    const uint8_t sky[2][3] = { { ToByte(kDemoReflectionSkyUpper.r), ToByte(kDemoReflectionSkyUpper.g), ToByte(kDemoReflectionSkyUpper.b) },
                                { ToByte(kDemoReflectionSkyLower.r), ToByte(kDemoReflectionSkyLower.g), ToByte(kDemoReflectionSkyLower.b) } };
    int compared[4] = { 0, 0, 0, 0 }, wrong = 0;
    std::string firstWrong;
    for (int y = 3; y < height - 3; y++)
        for (int x = 3; x < width - 3; x++)
        {
            const Seen seen = SeenInMirror(x + 0.5, y + 0.5, width, height);
            if (seen == kSeenNothing)
                continue;
            bool inside = true;
            for (int dy = -3; dy <= 3 && inside; dy += 3)
                for (int dx = -3; dx <= 3 && inside; dx += 3)
                    inside = SeenInMirror(x + dx + 0.5, y + dy + 0.5, width, height) == seen;
            if (!inside)
                continue;
            compared[seen]++;
            const uint8_t* actual = &topDown[(size_t(height - 1 - y) * width + x) * 4];
            bool same;
            if (seen == kSeenCube)
            {
                // Any face colour of the cube, tinted by its material; never the sky.
                same = false;
                for (int face = 0; face < kDemoCubeFaceCount && !same; face++)
                {
                    const ColorRGBA32& c = GetDemoCubeMeshData().colors[face * 4];
                    const int expected[3] = { ToByte(c.r / 255.0f * kDemoCubeMaterialColor.r), ToByte(c.g / 255.0f * kDemoCubeMaterialColor.g),
                                              ToByte(c.b / 255.0f * kDemoCubeMaterialColor.b) };
                    same = std::abs(actual[0] - expected[0]) <= 2 && std::abs(actual[1] - expected[1]) <= 2 && std::abs(actual[2] - expected[2]) <= 2;
                }
            }
            else
            {
                const uint8_t* expected = sky[seen == kSeenUpperSky ? 0 : 1];
                same = std::abs(actual[0] - expected[0]) <= 2 && std::abs(actual[1] - expected[1]) <= 2 && std::abs(actual[2] - expected[2]) <= 2;
            }
            if (!same && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " (" + std::to_string(seen) + "): " +
                             std::to_string(actual[0]) + "," + std::to_string(actual[1]) + "," + std::to_string(actual[2]);
        }
    EXPECT_GT(compared[kSeenUpperSky], 300);
    EXPECT_GT(compared[kSeenLowerSky], 300);
    EXPECT_GT(compared[kSeenCube], 5) << "the cube shows in the mirror";
    EXPECT_EQ(0, wrong) << firstWrong << "\n" << shot.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoReflectionOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
