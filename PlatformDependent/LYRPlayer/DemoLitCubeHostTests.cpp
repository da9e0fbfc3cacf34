// The demo's lit cube end to end on Mesa's software GL: the game-folder tool
// writes the demo with the lit cube (korvi-gamefolder --lit-cube) at
// 256 x 144 without the game's scripts, the real desktop host runs it in its
// own process over EGL surfaceless without an X display, once on the default
// ES 3.x context and once under real ES 2.0 limits, and asks for a
// screenshot. Every pixel whose ray from the camera meets a face of the cube
// (away from the face's edges) is compared with the Lambert value this test
// computes from the stored data alone: the face's colour times the
// material's colour, lit by the Sun (its direction from its stored
// rotation), the Lamp (its position, range and attenuation curve) and the
// scene's flat ambient light. The
// demo's one quality level has no pixel lights, so the Sun is the base
// pass's main light and the Lamp one of its four vertex lights, attenuated
// by 1 / (1 + 25 d² / range²).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Math/Quaternion.h"
#include "Testing/DemoCubeReference.h"
#include "Testing/ReferenceVectorMath.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/DemoLitCube.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace lit_cube_tests
{
    using namespace reference_math;

    // A vertex light's attenuation over x = distance² / range².
    double LampAttenuation(double x) { return 1.0 / (1.0 + 25.0 * x); }

    uint8_t ToByte(double c) { return uint8_t(std::nearbyint(std::min(1.0, std::max(0.0, c)) * 255.0)); }

    // The face (0..5 as the mesh orders them: +x, -x, +y, -y, +z, -z) the
    // camera ray through pixel centre (px, py) meets first, and where; -1
    // when it misses the cube.
    int HitCube(double px, double py, int width, int height, V3& hit)
    {
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
        const double aspect = double(width) / double(height);
        const V3 direction{ (2.0 * px / width - 1.0) * tanHalf * aspect, (2.0 * py / height - 1.0) * tanHalf, 1.0 };
        const Quaternionf toLocal = Inverse(GetDemoCubeRotation());
        const V3 origin = Rotate(toLocal, V3{ 0, 0, 0 } - FromVector(kDemoCubePosition));
        const V3 d = Rotate(toLocal, direction);
        const double o[3] = { origin.x, origin.y, origin.z }, dd[3] = { d.x, d.y, d.z };
        double enter = -1e30, leave = 1e30;
        int face = -1;
        for (int axis = 0; axis < 3; axis++)
        {
            if (std::fabs(dd[axis]) < 1e-12)
            {
                if (std::fabs(o[axis]) > 0.5)
                    return -1;
                continue;
            }
            double t0 = (-0.5 - o[axis]) / dd[axis], t1 = (0.5 - o[axis]) / dd[axis];
            // Entering through the face whose normal points against the ray.
            int entryFace = axis * 2 + (dd[axis] > 0 ? 1 : 0);
            if (t0 > t1)
                std::swap(t0, t1);
            if (t0 > enter)
            {
                enter = t0;
                face = entryFace;
            }
            leave = std::min(leave, t1);
        }
        if (enter > leave || enter <= 0.0)
            return -1;
        hit = direction * enter;
        return face;
    }

    struct LitPixel
    {
        uint8_t rgb[3];
        // The two lights' shares of red, for a failure's message.
        int sunRed, lampRed;
    };

    LitPixel ExpectedLambert(int face, const V3& position)
    {
        V3 localNormal{ 0, 0, 0 };
        (&localNormal.x)[face / 2] = (face % 2 == 0) ? 1.0 : -1.0;
        const V3 normal = Rotate(GetDemoCubeRotation(), localNormal);
        const ColorRGBA32& vertexColor = GetDemoCubeMeshData().colors[face * 4];
        const double albedo[3] = { vertexColor.r / 255.0 * kDemoCubeMaterialColor.r, vertexColor.g / 255.0 * kDemoCubeMaterialColor.g,
                                   vertexColor.b / 255.0 * kDemoCubeMaterialColor.b };
        // The Sun shines along its transform's forward axis.
        const Quaternionf sunRotation = EulerToQuaternion(kDemoSunEulerDegrees * float(M_PI / 180.0));
        const V3 toSun = Rotate(sunRotation, V3{ 0, 0, -1 });
        const double sunDiffuse = std::max(0.0, Dot(normal, toSun));
        const V3 toLamp = FromVector(kDemoLampPosition) - position;
        const double lampTerm = std::max(0.0, Dot(normal, Normalized(toLamp))) * LampAttenuation(Dot(toLamp, toLamp) / (kDemoLampRange * kDemoLampRange));
        // The scene's flat ambient light reaches the base pass as the
        // constant term of its probe, which is built in linear space.
        const float ambient[3] = { GammaToLinearSpace(kFirstSceneAmbientColor.r), GammaToLinearSpace(kFirstSceneAmbientColor.g),
                                   GammaToLinearSpace(kFirstSceneAmbientColor.b) };
        const float sun[3] = { kDemoSunColor.r, kDemoSunColor.g, kDemoSunColor.b };
        const float lamp[3] = { kDemoLampColor.r, kDemoLampColor.g, kDemoLampColor.b };
        LitPixel out;
        for (int c = 0; c < 3; c++)
        {
            // The base pass and the added pass each land in 8 bits.
            const double sunPart = albedo[c] * sun[c] * sunDiffuse, lampPart = albedo[c] * lamp[c] * kDemoLampIntensity * lampTerm;
            out.rgb[c] = ToByte(sunPart + lampPart + albedo[c] * ambient[c]);
            if (c == 0)
            {
                out.sunRed = ToByte(sunPart);
                out.lampRed = ToByte(lampPart);
            }
        }
        return out;
    }

    class DemoLitCubeOnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace lit_cube_tests;

TEST_P(DemoLitCubeOnMesa, TheCubesPixelsAreTheSunAndLampsLambertLight)
{
    const int width = kDemoReferenceWidth, height = kDemoReferenceHeight;
    const HostDemoScreenshot shot = ShootHostDemo("--lit-cube --no-game-scripts", width, height,
                                                  "--screenshot-after-frames 2 --quit-after-frames 6", GetParam().environment);
    ASSERT_EQ("", shot.failure) << shot.output;
    const std::vector<uint8_t>& topDown = shot.topDown;

    int compared = 0, wrong = 0, litByLamp = 0;
    std::string firstWrong;
    for (int y = 2; y < height - 2; y++)
        for (int x = 2; x < width - 2; x++)
        {
            V3 hit;
            const int face = HitCube(x + 0.5, y + 0.5, width, height, hit);
            if (face < 0)
                continue;
            // Only pixels whose neighbours two pixels away see the same face.
            bool inside = true;
            for (int dy = -2; dy <= 2 && inside; dy += 2)
                for (int dx = -2; dx <= 2 && inside; dx += 2)
                {
                    V3 other;
                    inside = HitCube(x + dx + 0.5, y + dy + 0.5, width, height, other) == face;
                }
            if (!inside)
                continue;
            const LitPixel expected = ExpectedLambert(face, hit);
            const V3 toLamp = FromVector(kDemoLampPosition) - hit;
            litByLamp += Dot(toLamp, toLamp) < kDemoLampRange * kDemoLampRange ? 1 : 0;
            const uint8_t* actual = &topDown[(size_t(height - 1 - y) * width + x) * 4];
            compared++;
            bool same = true;
            for (int c = 0; c < 3; c++)
                same &= std::abs(int(actual[c]) - int(expected.rgb[c])) <= 2;
            if (!same && wrong++ == 0)
                firstWrong = "pixel " + std::to_string(x) + "," + std::to_string(y) + " face " + std::to_string(face) + ": " +
                             std::to_string(actual[0]) + "," + std::to_string(actual[1]) + "," + std::to_string(actual[2]) + " expected " +
                             std::to_string(expected.rgb[0]) + "," + std::to_string(expected.rgb[1]) + "," + std::to_string(expected.rgb[2]) +
                             " (red: Sun " + std::to_string(expected.sunRed) + ", Lamp " + std::to_string(expected.lampRed) + ")";
        }
    EXPECT_GT(compared, 500) << "the cube covers part of the frame";
    EXPECT_GT(litByLamp, 100) << "the Lamp reaches the cube";
    EXPECT_EQ(0, wrong) << wrong << " of " << compared << " pixels differ by more than 2; first " << firstWrong << "\n" << shot.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoLitCubeOnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });
