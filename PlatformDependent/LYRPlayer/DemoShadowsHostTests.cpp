// The demo's shadow end to end on Mesa's software GL: the game-folder tool
// writes the demo with shadows (korvi-gamefolder --shadows: the lit cube
// over the bodies' ground) without the game's scripts, so the cube keeps
// its stored pose, and the same scene without shadows (--lit-cube
// --bodies); the real desktop host runs each in its own process over EGL
// surfaceless without an X display, once on the default ES 3.x context and
// once under real ES 2.0 limits, and asks for a screenshot. The player's
// device runs at ES 2.0 on both, so its map is a depth texture compared by
// hand in the screen-space mask the ground's shader samples.
//
// The ground near the cube's foot along the light is classified from the
// stored data alone: a pixel whose camera ray meets the ground at a point
// from which the way to the Sun meets the cube is in the shadow. The
// shadowed pixels must cover that area (within 2 %, centroid within one
// pixel) at the receiver's shadowed brightness, and every lit pixel away
// from the shadow's edge must equal the frame without shadows.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Camera/ShadowImageTestSupport.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Tools/korvi-gamefolder/DemoBodies.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/DemoShadows.h"
#include "Tools/korvi-gamefolder/GameFolderWriter.h"

namespace demo_shadow_tests
{
    const int kWidth = 320, kHeight = 180;
    // Ground points compared: this near the cube's shadow centre, and in
    // front of the first falling cube's near face (which hides what lies behind it).
    const float kComparedRadius = 2.0f;
    const float kComparedFarZ = 7.4f;
    // The built-in plane: 10 x 10 around its position.
    const float kGroundHalfSize = 5.0f;

    Vector3f SunForward()
    {
        Matrix4x4f rotation;
        QuaternionToMatrix(EulerToQuaternion(kDemoSunEulerDegrees * float(M_PI / 180.0)), rotation);
        return rotation.MultiplyVector3(Vector3f(0, 0, 1));
    }

    // Whether the ray meets the demo cube (its stored pose, one unit wide).
    bool RayHitsCube(const Vector3f& origin, const Vector3f& direction)
    {
        Matrix4x4f worldToCube;
        worldToCube.SetTRInverse(kDemoCubePosition, GetDemoCubeRotation());
        const Ray local(worldToCube.MultiplyPoint3(origin), worldToCube.MultiplyVector3(direction));
        float enter = 0.0f, exit = 0.0f;
        return IntersectRayAABB(local, AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)), &enter, &exit) && exit > 0.0f;
    }

    // The analytic class of pixel (x, y), rows from the bottom.
    std::vector<ShadowPixelClass> AnalyticShadow()
    {
        const Vector3f toSun = -SunForward();
        // Where the cube's centre falls on the ground along the light.
        const Vector3f centre = kDemoCubePosition + SunForward() * ((kDemoCubePosition.y - kDemoGroundHeight) / -SunForward().y);
        const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0), aspect = double(kWidth) / kHeight;
        std::vector<ShadowPixelClass> classes(size_t(kWidth) * kHeight, kShadowPixelIgnored);
        for (int y = 0; y < kHeight; y++)
            for (int x = 0; x < kWidth; x++)
            {
                const Vector3f ray(float((2.0 * (x + 0.5) / kWidth - 1.0) * tanHalf * aspect), float((2.0 * (y + 0.5) / kHeight - 1.0) * tanHalf), 1.0f);
                if (ray.y >= 0.0f || RayHitsCube(Vector3f::zero, ray))
                    continue;
                const Vector3f ground = ray * (kDemoGroundHeight / ray.y);
                const Vector3f fromCentre = ground - centre;
                if (fromCentre.x * fromCentre.x + fromCentre.z * fromCentre.z > kComparedRadius * kComparedRadius || ground.z > kComparedFarZ ||
                    std::fabs(ground.x - kDemoGroundPosition.x) > kGroundHalfSize || std::fabs(ground.z - kDemoGroundPosition.z) > kGroundHalfSize)
                    continue;
                classes[size_t(y) * kWidth + x] = RayHitsCube(ground, toSun) ? kShadowPixelShadowed : kShadowPixelLit;
            }
        return classes;
    }

    // The screenshot of one run, RGBA rows from the bottom.
    std::vector<uint8_t> Screenshot(const std::string& toolOptions, const std::string& environment, std::string& log)
    {
        const HostDemoScreenshot shot = ShootHostDemo(toolOptions + " --no-game-scripts", kWidth, kHeight,
                                                      "--screenshot-after-frames 2 --quit-after-frames 6", environment);
        log = shot.output;
        if (!shot.failure.empty())
        {
            ADD_FAILURE() << shot.failure << "\n" << shot.output;
            return std::vector<uint8_t>();
        }
        return shot.BottomUp(kWidth, kHeight);
    }

    struct ShadowEsCase
    {
        const char* name;
        const char* environment;
    };
    const ShadowEsCase kShadowEsCases[] = {
        { "ES3", "env -u DISPLAY -u MESA_GLES_VERSION_OVERRIDE " },
        { "ES2", "env -u DISPLAY MESA_GLES_VERSION_OVERRIDE=2.0 " },
    };
    void PrintTo(const ShadowEsCase& c, std::ostream* out) { *out << c.name; }

    // The shadowed frame of the tool's options against the same frame without shadows.
    void ExpectTheCubesShadowWhereTheSunProjectsIt(const std::string& extraOptions, const std::string& environment)
    {
        std::string shadowedLog, plainLog;
        const std::vector<uint8_t> shadowed = Screenshot("--shadows" + extraOptions, environment, shadowedLog);
        const std::vector<uint8_t> plain = Screenshot("--lit-cube --bodies" + extraOptions, environment, plainLog);
        ASSERT_FALSE(shadowed.empty());
        ASSERT_FALSE(plain.empty());

        const ShadowImageTally tally = TallyShadowImage(AnalyticShadow(), kWidth, kHeight, shadowed, plain, kDemoShadowedBrightness);
        ExpectShadowWhereProjected(tally, 300.0, 1000, 100);
        if (testing::Test::HasFailure())
            ADD_FAILURE() << "area " << tally.actualArea << " against " << tally.expectedArea << "\n" << shadowedLog;
    }

    class DemoShadowsOnMesa : public testing::TestWithParam<ShadowEsCase>
    {
    };

TEST_P(DemoShadowsOnMesa, TheCubesShadowLiesOnTheGroundWhereTheSunProjectsIt)
{
    ExpectTheCubesShadowWhereTheSunProjectsIt("", GetParam().environment);
}

// With the demo's occlusion data (the far cube behind the closed portal) the
// Sun's casters go through the occlusion kit: the cube the camera sees still
// throws its shadow where the Sun projects it.
TEST_P(DemoShadowsOnMesa, WithOcclusionDataTheSeenCubesShadowStillFalls)
{
    ExpectTheCubesShadowWhereTheSunProjectsIt(" --occlusion", GetParam().environment);
}

INSTANTIATE_TEST_SUITE_P(Player, DemoShadowsOnMesa, testing::ValuesIn(kShadowEsCases),
                         [](const testing::TestParamInfo<ShadowEsCase>& info) { return std::string(info.param.name); });
}
