// The demo's first scene rendered end to end on Mesa's software GL: the
// game-folder tool writes the demo at 256 x 144 without the game's scripts
// (so the cube keeps its stored pose), once on the camera's background, once
// with the demo's one-colour sky and once with the demo's quad (the built-in
// quad mesh drawn with the material "DemoColored" on the built-in coloured
// shader, so the frame shows the loaded shader, material and primitive mesh
// at work), the real desktop host runs Game_Main
// in its own process on an ES 2.0 context over EGL surfaceless without an X
// display, and asks for the screenshot after the splash. The PNG it names
// is compared with the frame the reference rasteriser draws from the stored
// data (Testing/ImageCheck.h has the tolerances). The same frame is also
// read back inside the player, through the device before it is presented,
// by Game_Main run in this test's own process; and, in that process, the
// camera rendered once more into a render texture of the screen's size,
// read back, written as a PNG by the texture's own encoder and compared
// from that file. A failure writes the actual, expected and difference
// images into the test's temporary folder. With the game's scripts, the
// cube's script tints the cube's own material and the screenshot shows the
// faces in the tinted colours. Last, the demo with its skinned
// strip and the script that sways its upper bone: the strip's skinned
// vertex buffer, read back from the device each frame, follows the bone and
// changes between frames, and the frame that draws it is written as a PNG.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/GfxDevice/opengles/DataBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBuffersGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/DemoCubeReference.h"
#include "Testing/ImageCheck.h"
#include "Tools/korvi-gamefolder/DemoCube.h"
#include "Tools/korvi-gamefolder/DemoLOD.h"
#include "Tools/korvi-gamefolder/DemoLights.h"
#include "Tools/korvi-gamefolder/DemoOcclusion.h"
#include "Tools/korvi-gamefolder/DemoSkinned.h"
#include "Tools/korvi-gamefolder/DemoSprite.h"
#include "Tools/korvi-gamefolder/DemoTextures.h"

namespace
{
    // ES 2.0 limits, and no X display to fall back on.
    const char* const kMesaEnvironment = "env -u DISPLAY MESA_GLES_VERSION_OVERRIDE=2.0 ";

    // The PNG (top row first) as RGBA8 bottom row first, as the reference is.
    bool ReadScreenshotBottomUp(const std::string& path, std::vector<uint8_t>& rgba, int& width, int& height)
    {
        std::vector<uint8_t> topDown;
        if (!ReadHostScreenshot(path, topDown, width, height))
            return false;
        rgba.resize(topDown.size());
        const size_t row = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; y++)
            std::copy(&topDown[(height - 1 - y) * row], &topDown[(height - 1 - y) * row] + row, &rgba[y * row]);
        return true;
    }

    std::string FailureImagePrefix()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return testing::TempDir() + "korvi-" + name;
    }
}

namespace
{
    struct HostFrameCase
    {
        const char* name;
        const char* toolOptions;
        void (*background)(uint8_t out[3]);
        bool quad;
    };
    // The camera's solid background; the demo's one-pass sky of one colour,
    // which must show wherever the cube does not (the corners); and the
    // solid background with the demo's quad beside the cube.
    const HostFrameCase kHostFrameCases[] = {
        { "SolidColor", "", &DemoReferenceClearColor, false },
        { "OneColorSky", "--sky", &DemoReferenceSkyColor, false },
        { "ColoredQuad", "--quad", &DemoReferenceClearColor, true },
    };
    void PrintTo(const HostFrameCase& c, std::ostream* out) { *out << c.name; }

    class DemoSceneOnMesa : public testing::TestWithParam<HostFrameCase>
    {
    };
}

TEST_P(DemoSceneOnMesa, TheHostsScreenshotShowsTheSceneAsTheReferenceDrawsIt)
{
    const HostFrameCase& c = GetParam();
    HostGameFolder folder(std::string(c.toolOptions) + " --no-game-scripts --screen " + std::to_string(kDemoReferenceWidth) + "x" +
                          std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun run = folder.RunHost("--screenshot-after-frames 2 --quit-after-frames 6", kMesaEnvironment);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string path = HostScreenshotPath(run.output);
    ASSERT_FALSE(path.empty()) << run.output;
    EXPECT_EQ(path.rfind(folder.Persistent() + "/", 0), 0u) << path;

    std::vector<uint8_t> actual;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadScreenshotBottomUp(path, actual, width, height)) << path;
    ASSERT_EQ(width, int(kDemoReferenceWidth));
    ASSERT_EQ(height, int(kDemoReferenceHeight));

    uint8_t background[3];
    c.background(background);
    for (const int x : { 0, width - 1 })
        for (const int y : { 0, height - 1 })
        {
            const uint8_t* corner = &actual[(size_t(y) * width + x) * 4];
            EXPECT_EQ(std::vector<uint8_t>(corner, corner + 3), std::vector<uint8_t>(background, background + 3)) << "corner " << x << "," << y;
        }
    const reference::Frame expected = RenderDemoSceneReference(width, height, background, c.quad);
    const ImageCheckResult result = CheckFrameAgainstReference(actual, width, height, expected, background);
    if (!result.Passed())
        ADD_FAILURE() << result.Describe() << "; " << WriteImageCheckFailureImages(actual, expected, result, FailureImagePrefix()) << "\n"
                      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Player, DemoSceneOnMesa, testing::ValuesIn(kHostFrameCases),
                         [](const testing::TestParamInfo<HostFrameCase>& info) { return std::string(info.param.name); });

// With the game's scripts the cube's own script tints the cube at start
// through renderer.material: the renderer's own instance of the shared
// material takes the tint, and the host's screenshot shows every face in its
// colour times the tint, none in its colour times the stored _Color. The
// camera's script turns the cube, so pixels are matched to the faces' colours
// rather than to the reference's stored pose.
namespace
{
    // The camera's script draws a quad over x and y from 0.85 to 0.95 of the
    // frame after every render (Demo/Scripts/CameraCounter.cs); a pixel's
    // edge may round either way.
    bool InDemoOverlayQuad(int x, int y, int width, int height)
    {
        return x >= int(0.85f * width) - 1 && x <= int(0.95f * width) + 1 && y >= int(0.85f * height) - 1 && y <= int(0.95f * height) + 1;
    }
}

TEST(DemoSceneOnMesaWithScripts, TheCubesScriptTintsItsOwnMaterialAndTheScreenshotShowsTheTint)
{
    HostGameFolder folder("--screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun run = folder.RunHost("--screenshot-after-frames 2 --quit-after-frames 6", kMesaEnvironment);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CubeVisibility: tinted the cube's material 'DemoCube (Instance)' from (1.00, 0.80, 1.00, 1.00) to "
                              "(1.00, 0.60, 0.20, 1.00)\n"),
              std::string::npos)
        << run.output;
    std::vector<uint8_t> actual;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadScreenshotBottomUp(HostScreenshotPath(run.output), actual, width, height)) << run.output;
    ASSERT_EQ(width, int(kDemoReferenceWidth));
    ASSERT_EQ(height, int(kDemoReferenceHeight));

    // The faces' colours times a material colour, as 8 bits hold them.
    auto facesTimes = [](const ColorRGBAf& color) {
        std::vector<std::vector<int> > faces;
        const DemoCubeMeshData& data = GetDemoCubeMeshData();
        for (int face = 0; face < kDemoCubeFaceCount; face++)
        {
            const ColorRGBA32& c = data.colors[face * 4];
            faces.push_back({ int(std::lround(c.r * color.r)), int(std::lround(c.g * color.g)), int(std::lround(c.b * color.b)) });
        }
        return faces;
    };
    auto matchingFace = [](const std::vector<std::vector<int> >& faces, const uint8_t* pixel) {
        for (size_t face = 0; face < faces.size(); face++)
            if (std::abs(pixel[0] - faces[face][0]) <= 1 && std::abs(pixel[1] - faces[face][1]) <= 1 && std::abs(pixel[2] - faces[face][2]) <= 1)
                return int(face);
        return -1;
    };
    const std::vector<std::vector<int> > tinted = facesTimes(kDemoCubeScriptTint), stored = facesTimes(kDemoCubeMaterialColor);
    uint8_t background[3];
    DemoReferenceClearColor(background);
    long covered = 0, wrong = 0, untinted = 0;
    std::set<int> seen;
    std::string firstWrong;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            const uint8_t* pixel = &actual[(size_t(y) * width + x) * 4];
            if (std::equal(background, background + 3, pixel) || InDemoOverlayQuad(x, y, width, height))
                continue;
            covered++;
            const int face = matchingFace(tinted, pixel);
            if (face >= 0)
            {
                seen.insert(face);
                continue;
            }
            wrong++;
            untinted += matchingFace(stored, pixel) >= 0;
            if (firstWrong.empty())
                firstWrong = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(pixel[0]) + " " + std::to_string(pixel[1]) + " " +
                             std::to_string(pixel[2]);
        }
    // A unit cube at distance 5 under a 60 degree view, as the reference draws it.
    EXPECT_GT(covered, 600);
    EXPECT_LT(covered, 2500);
    EXPECT_GE(seen.size(), 2u) << "a turned cube shows more than one face";
    EXPECT_EQ(0, wrong) << untinted << " of them in a face's colour times the stored colour; first at " << firstWrong;
}

namespace
{
    // Where a world point lands on the demo's frame (pixels from the bottom left).
    reference::Vec3 ProjectDemoPoint(const Vector3f& world, int width, int height)
    {
        const reference::Mat4 viewProjection =
            reference::Perspective(kFirstSceneCameraFov, float(width) / float(height), kFirstSceneCameraNear, kFirstSceneCameraFar) *
            reference::View(reference::Vec3{ 0, 0, 0 }, reference::Quat{ 0, 0, 0, 1 });
        const reference::Vec4 clip = viewProjection * reference::Vec4{ world.x, world.y, world.z, 1.0f };
        return reference::Vec3{ (clip.x / clip.w + 1.0f) * 0.5f * width, (clip.y / clip.w + 1.0f) * 0.5f * height, 0 };
    }

    // A demo screenshot read at the places world points project to.
    class DemoPixels
    {
    public:
        explicit DemoPixels(const HostDemoScreenshot& shot) : m_Rows(shot.BottomUp(kDemoReferenceWidth, kDemoReferenceHeight)) {}
        const uint8_t* At(const Vector3f& world) const
        {
            const int width = kDemoReferenceWidth, height = kDemoReferenceHeight;
            const reference::Vec3 at = ProjectDemoPoint(world, width, height);
            EXPECT_TRUE(at.x >= 0 && at.x < width && at.y >= 0 && at.y < height) << at.x << "," << at.y;
            return &m_Rows[(size_t(std::clamp(int(at.y), 0, height - 1)) * width + size_t(std::clamp(int(at.x), 0, width - 1))) * 4];
        }

    private:
        std::vector<uint8_t> m_Rows;
    };

    // The world position of the centre of texel (x, y) of the demo sprite.
    Vector3f DemoSpriteTexelInWorld(int x, int y)
    {
        return kDemoSpritePosition + Vector3f((x + 0.5f) / kDemoSpritePixelsPerUnit - 0.5f, (y + 0.5f) / kDemoSpritePixelsPerUnit - 0.5f, 0);
    }
}

// With the demo's occlusion data the far cube stands inside the camera's
// view but behind the closed portal: the frame is the plain scene's,
// pixel for pixel as the reference draws it (so nothing in the near cell was
// hidden either), while with the portal open the far cube covers its centre.
// A run asking for several screenshots (one after some frames, more from the
// key sequence) gets each as a numbered copy of the player's one file, in the
// order asked; the camera's script switches the scene to dusk on the down
// key, between the second and the third.
TEST(DemoSceneOnMesaWithScripts, ScreenshotsAskedDuringTheKeysAreNumberedAndShowTheDuskTheDownKeyBrings)
{
    HostGameFolder folder("--screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun run = folder.RunHost("--screenshot-after-frames 2 --keys screenshot,down,2,screenshot --quit-after-frames 6",
                                       kMesaEnvironment);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> shots;
    const std::string marker = "korvi-host: screenshot ";
    for (size_t at = run.output.find(marker); at != std::string::npos; at = run.output.find(marker, at + 1))
    {
        const size_t end = run.output.find('\n', at);
        shots.push_back(run.output.substr(at + marker.size(), end - at - marker.size()));
    }
    ASSERT_EQ(shots.size(), 3u) << run.output;
    for (size_t i = 0; i < shots.size(); i++)
    {
        const std::string suffix = "/screenshot-" + std::to_string(i + 1) + ".png";
        ASSERT_GE(shots[i].size(), suffix.size()) << shots[i];
        EXPECT_EQ(shots[i].compare(shots[i].size() - suffix.size(), suffix.size(), suffix), 0) << shots[i];
        EXPECT_EQ(shots[i].rfind(folder.Persistent() + "/", 0), 0u) << shots[i];
    }
    const size_t dusk = run.output.find("CameraCounter: dusk, ambient");
    ASSERT_NE(dusk, std::string::npos) << run.output;
    EXPECT_GT(dusk, run.output.find(shots[1])) << run.output;
    EXPECT_LT(dusk, run.output.find(shots[2])) << run.output;
    // Each copy is a whole picture of the frame it was asked at.
    for (const std::string& shot : shots)
    {
        std::vector<uint8_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(ReadScreenshotBottomUp(shot, pixels, width, height)) << shot;
        EXPECT_EQ(width, int(kDemoReferenceWidth));
        EXPECT_EQ(height, int(kDemoReferenceHeight));
    }
}

TEST(DemoOcclusionOnMesa, TheClosedPortalHidesTheFarCubeAndTheOpenOneShowsIt)
{
    const std::string screen = " --no-game-scripts --screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight);
    uint8_t background[3];
    DemoReferenceClearColor(background);
    for (const bool open : { false, true })
    {
        SCOPED_TRACE(open ? "open portal" : "closed portal");
        HostGameFolder folder(std::string(open ? "--open-portal" : "--occlusion") + screen);
        ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
        const HostRun run = folder.RunHost("--screenshot-after-frames 2 --quit-after-frames 6", kMesaEnvironment);
        ASSERT_EQ(run.status, 0) << run.output;
        std::vector<uint8_t> actual;
        int width = 0, height = 0;
        ASSERT_TRUE(ReadScreenshotBottomUp(HostScreenshotPath(run.output), actual, width, height)) << run.output;
        ASSERT_EQ(width, int(kDemoReferenceWidth));
        ASSERT_EQ(height, int(kDemoReferenceHeight));

        const reference::Vec3 centre = ProjectDemoPoint(kDemoFarCubePosition, width, height);
        ASSERT_TRUE(centre.x >= 0 && centre.x < width && centre.y >= 0 && centre.y < height) << centre.x << "," << centre.y;
        const uint8_t* pixel = &actual[(size_t(centre.y) * width + size_t(centre.x)) * 4];
        const bool isBackground = std::equal(background, background + 3, pixel);
        if (open)
        {
            EXPECT_FALSE(isBackground) << "the far cube is missing at " << centre.x << "," << centre.y;
            continue;
        }
        EXPECT_TRUE(isBackground) << "the far cube shows at " << centre.x << "," << centre.y;
        const reference::Frame expected = RenderDemoSceneReference(width, height, background, false);
        const ImageCheckResult result = CheckFrameAgainstReference(actual, width, height, expected, background);
        if (!result.Passed())
            ADD_FAILURE() << result.Describe() << "; " << WriteImageCheckFailureImages(actual, expected, result, FailureImagePrefix()) << "\n"
                          << run.output;
    }
}


TEST(DemoSceneOnMesaWithSprite, TheScreenshotShowsTheSpritesTextureBesideTheCubeAsTheReferenceDrawsIt)
{
    HostGameFolder folder("--sprite --no-game-scripts --screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun run = folder.RunHost("--screenshot-after-frames 2 --quit-after-frames 6", kMesaEnvironment);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Unable to find"), std::string::npos) << run.output;
    const std::string path = HostScreenshotPath(run.output);
    ASSERT_FALSE(path.empty()) << run.output;
    std::vector<uint8_t> actual;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadScreenshotBottomUp(path, actual, width, height)) << path;
    ASSERT_EQ(width, int(kDemoReferenceWidth));
    ASSERT_EQ(height, int(kDemoReferenceHeight));
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    const reference::Frame expected = RenderDemoCubeReference(width, height, clear);

    // The sprite's square on screen, widened by two pixels for its edges.
    const reference::Vec3 low = ProjectDemoPoint(kDemoSpritePosition - Vector3f(0.5f, 0.5f, 0), width, height);
    const reference::Vec3 high = ProjectDemoPoint(kDemoSpritePosition + Vector3f(0.5f, 0.5f, 0), width, height);
    const int x0 = std::max(0, int(std::floor(low.x)) - 2), x1 = std::min(width - 1, int(std::ceil(high.x)) + 2);
    const int y0 = std::max(0, int(std::floor(low.y)) - 2), y1 = std::min(height - 1, int(std::ceil(high.y)) + 2);
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);

    // Outside that square the frame is the cube's alone.
    std::vector<uint8_t> outside = actual;
    long spritePixels = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++)
        {
            const size_t p = (size_t(y) * width + x) * 4;
            ASSERT_FALSE(expected.covered[p / 4]) << "the sprite is placed clear of the cube";
            if (!std::equal(clear, clear + 3, &actual[p]))
                spritePixels++;
            std::copy(expected.Pixel(x, y), expected.Pixel(x, y) + 4, &outside[p]);
        }
    const ImageCheckResult result = CheckFrameAgainstReference(outside, width, height, expected, clear);
    if (!result.Passed())
        ADD_FAILURE() << result.Describe() << "; " << WriteImageCheckFailureImages(outside, expected, result, FailureImagePrefix());
    const long square = long(high.x - low.x) * long(high.y - low.y);
    EXPECT_GE(spritePixels, square * 9 / 10) << "the sprite covers its square";

    // Inside it, the texture's colours where each quadrant is one colour (away
    // from its white diagonal), untinted.
    struct Texel { int x, y; };
    for (const Texel t : { Texel{ 16, 48 }, Texel{ 48, 16 }, Texel{ 24, 8 }, Texel{ 40, 56 } })
    {
        const reference::Vec3 at = ProjectDemoPoint(DemoSpriteTexelInWorld(t.x, t.y), width, height);
        const uint8_t* pixel = &actual[(size_t(int(at.y)) * width + int(at.x)) * 4];
        const ColorRGBA32 texel = DemoTexturePixel(t.x, t.y);
        const uint8_t want[3] = { texel.r, texel.g, texel.b };
        for (int c = 0; c < 3; c++)
            EXPECT_LE(std::abs(int(pixel[c]) - int(want[c])), 1)
                << "texel " << t.x << "," << t.y << " at pixel " << int(at.x) << "," << int(at.y) << " channel " << c;
    }
    if (HasFailure())
    {
        const std::string copy = FailureImagePrefix() + "-actual.png";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the screenshot is kept as " << copy;
    }
}

#if defined(KORVI_ADDRESS_SANITIZER)
// Game_Main in this program starts the managed runtime, whose own
// allocations live until the process ends; the engine's are still checked.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0\n";
}
#endif

namespace
{
    // The frame read back before the second present (the first frame after
    // the splash may still be settling the screen's size).
    struct ReadbackBeforePresent
    {
        int presents = 0;
        bool read = false;
        std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kDemoReferenceWidth) * kDemoReferenceHeight * 4);
    };
    ReadbackBeforePresent s_Readback;

    void ReadTheFrameBeforeItIsPresented(bool before)
    {
        if (!before || s_Readback.read || ++s_Readback.presents < 2)
            return;
        ImageReference image(kDemoReferenceWidth, kDemoReferenceHeight, kDemoReferenceWidth * 4, kTexFormatRGBA32, s_Readback.rgba.data());
        s_Readback.read = GetGfxDevice().ReadbackImage(image, 0, 0, kDemoReferenceWidth, kDemoReferenceHeight, 0, 0);
    }
}

namespace
{
    struct ReadbackCase
    {
        const char* name;
        const char* toolOptions;
        bool quad;
    };
    const ReadbackCase kReadbackCases[] = {
        { "Cube", "", false },
        { "ColoredQuad", "--quad", true },
    };
    void PrintTo(const ReadbackCase& c, std::ostream* out) { *out << c.name; }

    class DemoSceneReadbackFreshProcessTest : public testing::TestWithParam<ReadbackCase>
    {
    };
}

TEST_P(DemoSceneReadbackFreshProcessTest, TheFrameReadBeforePresentShowsTheSceneAsTheReferenceDrawsIt)
{
    const ReadbackCase& c = GetParam();
    HostGameFolder folder(std::string(c.toolOptions) + " --no-game-scripts --screen " + std::to_string(kDemoReferenceWidth) + "x" +
                          std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_Readback = ReadbackBeforePresent();
    const int exitCode = RunPlayerInThisProcess(folder, "4", &ReadTheFrameBeforeItIsPresented);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_Readback.read);

    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    const reference::Frame expected = RenderDemoSceneReference(kDemoReferenceWidth, kDemoReferenceHeight, clear, c.quad);
    const ImageCheckResult result = CheckFrameAgainstReference(s_Readback.rgba, kDemoReferenceWidth, kDemoReferenceHeight, expected, clear);
    if (!result.Passed())
        ADD_FAILURE() << result.Describe() << "; " << WriteImageCheckFailureImages(s_Readback.rgba, expected, result, FailureImagePrefix());
}

INSTANTIATE_TEST_SUITE_P(Player, DemoSceneReadbackFreshProcessTest, testing::ValuesIn(kReadbackCases),
                         [](const testing::TestParamInfo<ReadbackCase>& info) { return std::string(info.param.name); });

namespace
{
    // The demo camera rendered into a render texture before the second
    // present, the texture read back and encoded as a PNG file.
    struct RenderTextureAsPNG
    {
        int presents = 0;
        bool written = false;
        std::string path;
        std::string failure;
    };
    RenderTextureAsPNG s_RenderTexturePNG;

    Camera* FindDemoCamera()
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(Camera::GetClassIDStatic(), found);
        for (Object* o : found)
        {
            Camera* camera = static_cast<Camera*>(o);
            if (camera->GetGameObjectPtr() != nullptr && strcmp(camera->GetGameObjectPtr()->GetName(), "Main Camera") == 0)
                return camera;
        }
        return nullptr;
    }

    void RenderTheCameraIntoATextureAndWriteItAsPNG(bool before)
    {
        RenderTextureAsPNG& state = s_RenderTexturePNG;
        if (!before || state.written || !state.failure.empty() || ++state.presents < 2)
            return;
        Camera* camera = FindDemoCamera();
        if (camera == nullptr || g_SharedPassContext == nullptr)
        {
            state.failure = "no demo camera to render";
            return;
        }
        const int width = kDemoReferenceWidth, height = kDemoReferenceHeight;
        RenderTexture* rt = static_cast<RenderTexture*>(Object::Produce(RenderTexture::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        rt->SetWidth(width);
        rt->SetHeight(height);
        Texture2D* read = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        if (!rt->Create() || !read->InitTexture(width, height, kTexFormatARGB32, Texture2D::kNoMipmap, 1, -1))
            state.failure = "the render texture or its read-back texture could not be made";
        else
        {
            GfxDevice& device = GetGfxDevice();
            const bool frame = !device.IsInsideFrame();
            if (frame)
                device.BeginFrame();
            camera->SetTargetTexture(PPtr<RenderTexture>(rt));
            CullResults results;
            camera->Cull(results);
            camera->Render(results, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
            RenderTexture::SetActive(rt);
            read->ReadPixels(0, 0, 0, width, height, 0, 0, false, false);
            RenderTexture::SetBackbufferActive();
            camera->SetTargetTexture(PPtr<RenderTexture>());
            if (frame)
                device.EndFrame();
            dynamic_array<uint8_t> png(kMemTempAlloc);
            if (!read->EncodeToPNG(png))
                state.failure = "EncodeToPNG failed";
            else
            {
                std::ofstream out(state.path, std::ios::binary);
                out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
                state.written = bool(out);
            }
        }
        DestroySingleObject(read);
        DestroySingleObject(rt);
    }
}

TEST(DemoSceneRenderTextureFreshProcessTest, TheCameraRenderedIntoARenderTextureIsWrittenAsAPNGThatShowsTheScene)
{
    HostGameFolder folder("--no-game-scripts --screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_RenderTexturePNG = RenderTextureAsPNG();
    s_RenderTexturePNG.path = folder.Persistent() + "/camera-render-texture.png";
    const int exitCode = RunPlayerInThisProcess(folder, "4", &RenderTheCameraIntoATextureAndWriteItAsPNG);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ("", s_RenderTexturePNG.failure);
    ASSERT_TRUE(s_RenderTexturePNG.written) << s_RenderTexturePNG.path;

    std::vector<uint8_t> actual;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadScreenshotBottomUp(s_RenderTexturePNG.path, actual, width, height)) << s_RenderTexturePNG.path;
    ASSERT_EQ(width, int(kDemoReferenceWidth));
    ASSERT_EQ(height, int(kDemoReferenceHeight));
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    const reference::Frame expected = RenderDemoSceneReference(width, height, clear, false);
    const ImageCheckResult result = CheckFrameAgainstReference(actual, width, height, expected, clear);
    if (!result.Passed())
        ADD_FAILURE() << result.Describe() << "; " << WriteImageCheckFailureImages(actual, expected, result, FailureImagePrefix());
}

namespace
{
    // Before each present after the first, for a few frames: the positions
    // in the demo strip's skinned vertex buffer (read through a read-only
    // mapping of its GL buffer), the upper bone's place the pass skinned
    // with, and the frame itself.
    struct SkinnedStripFrames
    {
        enum { kFrames = 3 };
        int presents = 0;
        std::string failure;
        std::vector<std::vector<Vector3f>> positions;
        std::vector<Vector3f> upperBone;
        int bonesPerVertex = 0;
        std::vector<uint8_t> frame = std::vector<uint8_t>(size_t(kDemoReferenceWidth) * kDemoReferenceHeight * 4);
    };
    SkinnedStripFrames s_SkinnedStrip;

    SkinnedMeshRenderer* FindDemoSkinnedRenderer()
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(SkinnedMeshRenderer::GetClassIDStatic(), found);
        for (Object* o : found)
        {
            SkinnedMeshRenderer* renderer = static_cast<SkinnedMeshRenderer*>(o);
            if (renderer->GetGameObjectPtr() != nullptr && strcmp(renderer->GetGameObjectPtr()->GetName(), kDemoSkinnedName) == 0)
                return renderer;
        }
        return nullptr;
    }

    void SampleTheSkinnedStrip(bool before)
    {
        SkinnedStripFrames& state = s_SkinnedStrip;
        if (!before || !state.failure.empty() || state.positions.size() >= SkinnedStripFrames::kFrames || ++state.presents < 2)
            return;
        SkinnedMeshRenderer* renderer = FindDemoSkinnedRenderer();
        Mesh* mesh = renderer != nullptr ? renderer->GetCachedMesh() : nullptr;
        if (mesh == nullptr || renderer->GetBones().size() != 2)
        {
            state.failure = "no demo strip with its mesh and two bones";
            return;
        }
        Transform* upper = dynamic_pptr_cast<Transform*>(renderer->GetBones()[1]);
        SharedGfxBuffer* shared = renderer->GetSkinnedVertices();
        GfxBuffer* buffer = shared != nullptr ? shared->GetBuffer() : nullptr;
        DataBufferGLES* data = buffer != nullptr ? static_cast<DrawBufferGLES*>(buffer)->GetBuffer() : nullptr;
        const int stride = int(mesh->GetVertexData().GetStream(0).stride);
        const int count = int(mesh->GetVertexCount());
        if (upper == nullptr || data == nullptr || buffer->GetBufferSize() != unsigned(stride * count))
        {
            state.failure = "the strip has no skinned vertex buffer of its vertices' size";
            return;
        }
        if (!GetGraphicsCaps().gles.hasMapBufferRange)
        {
            state.failure = "the context cannot map buffers for reading";
            return;
        }
        const uint8_t* mapped = static_cast<const uint8_t*>(data->Map(0, stride * count, GL_MAP_READ_BIT));
        if (mapped == nullptr)
        {
            state.failure = "the skinned vertex buffer could not be mapped";
            return;
        }
        std::vector<Vector3f> positions(static_cast<size_t>(count));
        for (int v = 0; v < count; v++)
            memcpy(&positions[size_t(v)], mapped + size_t(v) * stride, sizeof(Vector3f));
        data->Unmap();
        state.positions.push_back(positions);
        state.upperBone.push_back(upper->GetLocalPosition());
        state.bonesPerVertex = renderer->GetBonesPerVertexCount();
        ImageReference image(kDemoReferenceWidth, kDemoReferenceHeight, kDemoReferenceWidth * 4, kTexFormatRGBA32, state.frame.data());
        if (!GetGfxDevice().ReadbackImage(image, 0, 0, kDemoReferenceWidth, kDemoReferenceHeight, 0, 0))
            state.failure = "the frame could not be read back";
    }

    // The strip as the pass must skin it: rows at heights 0, 1 and 2 of
    // half-width 0.5; the bottom row on the lower bone (at the root), the
    // middle row half on each (with one bone per vertex, the quality
    // setting's default, on its first: the lower), the top row on the upper
    // bone, whose bind pose undoes its place two units up; the blend shape
    // at half weight widens the top row by 0.25 on each side. In the root's
    // space.
    Vector3f ExpectedStripVertex(int v, const Vector3f& upperBone, int bonesPerVertex)
    {
        const float side = v % 2 == 0 ? -1.0f : 1.0f;
        switch (v / 2)
        {
            case 0: return Vector3f(0.5f * side, 0, 0);
            case 1:
                if (bonesPerVertex == 1)
                    return Vector3f(0.5f * side, 1, 0);
                return Vector3f(0.5f * side, 1, 0) * 0.5f + (upperBone + Vector3f(0.5f * side, -1, 0)) * 0.5f;
            default: return upperBone + Vector3f(0.75f * side, 0, 0);
        }
    }
}

TEST(DemoSkinnedFreshProcessTest, TheStripIsSkinnedEveryFrameAsItsBoneMovesAndTheFrameDrawingItIsWrittenAsAPNG)
{
    HostGameFolder folder("--skinned --screen " + std::to_string(kDemoReferenceWidth) + "x" + std::to_string(kDemoReferenceHeight));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_SkinnedStrip = SkinnedStripFrames();
    const int exitCode = RunPlayerInThisProcess(folder, "6", &SampleTheSkinnedStrip);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ("", s_SkinnedStrip.failure);
    ASSERT_EQ(size_t(SkinnedStripFrames::kFrames), s_SkinnedStrip.positions.size());
    ASSERT_TRUE(s_SkinnedStrip.bonesPerVertex == 1 || s_SkinnedStrip.bonesPerVertex == 2 || s_SkinnedStrip.bonesPerVertex == 4);

    // Each frame's buffer holds the strip skinned with that frame's bone.
    const float kTolerance = 1e-5f;
    for (size_t f = 0; f < s_SkinnedStrip.positions.size(); f++)
    {
        const std::vector<Vector3f>& positions = s_SkinnedStrip.positions[f];
        ASSERT_EQ(6u, positions.size());
        for (int v = 0; v < 6; v++)
        {
            const Vector3f expected = ExpectedStripVertex(v, s_SkinnedStrip.upperBone[f], s_SkinnedStrip.bonesPerVertex);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(expected[k], positions[size_t(v)][k], kTolerance) << "frame " << f << " vertex " << v << " axis " << k;
        }
    }
    // The script moves the bone every frame, and the buffer follows.
    for (size_t f = 1; f < s_SkinnedStrip.positions.size(); f++)
    {
        EXPECT_NE(s_SkinnedStrip.upperBone[f - 1], s_SkinnedStrip.upperBone[f]) << "frame " << f;
        EXPECT_GT(Magnitude(s_SkinnedStrip.positions[f][5] - s_SkinnedStrip.positions[f - 1][5]), 1e-4f) << "frame " << f;
        EXPECT_EQ(s_SkinnedStrip.positions[f][0], s_SkinnedStrip.positions[f - 1][0]) << "the lower bone stays";
    }

    // The last frame as a PNG, read back from the file: the strip's lower
    // quad shows its orange and white rows where it was skinned to, and
    // beside the strip there is only the background.
    const std::string path = folder.Persistent() + "/skinned-strip.png";
    ASSERT_TRUE(WriteRGBA32BottomUpAsPNGFile(s_SkinnedStrip.frame.data(), kDemoReferenceWidth, kDemoReferenceHeight, path.c_str()));
    std::vector<uint8_t> png;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadScreenshotBottomUp(path, png, width, height)) << path;
    ASSERT_EQ(width, int(kDemoReferenceWidth));
    ASSERT_EQ(height, int(kDemoReferenceHeight));
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    auto pixelAt = [&](const Vector3f& local) {
        const reference::Vec3 at = ProjectDemoPoint(kDemoSkinnedPosition + local, width, height);
        return &png[(size_t(int(at.y)) * width + int(at.x)) * 4];
    };
    const uint8_t* strip = pixelAt(Vector3f(0, 0.25f, 0));
    EXPECT_FALSE(std::equal(clear, clear + 3, strip)) << "the strip is drawn";
    EXPECT_GE(int(strip[0]), 200) << "orange and white are full red";
    EXPECT_LE(int(strip[2]), 160) << "mostly the orange row, without blue";
    const uint8_t* beside = pixelAt(Vector3f(1.5f, 0.25f, 0));
    EXPECT_TRUE(std::equal(clear, clear + 3, beside)) << "nothing beside the strip";
    if (HasFailure())
    {
        const std::string copy = FailureImagePrefix() + "-actual.png";
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        ADD_FAILURE() << "the frame is kept as " << copy;
    }
}

// The demo's LOD group, ribbon and sprite outline (without the game's
// scripts the cube does not turn, so its trail stays one point): the group
// stands just past its first switch, so the coarse red cube shows (its green
// channel at most the red tint's 0.2 of a face's); the ribbon's bottom and
// top edges show their colours an eighth and five eighths of the way from
// cyan to magenta; the star's
// centre is the sprite's yellow and the notch between two of its points,
// inside the sprite's square, stays background (the tight mesh follows the
// outline).
TEST(DemoLODOnMesa, TheCoarseLODTheRibbonAndTheStarsOutlineShow)
{
    const HostDemoScreenshot shot = ShootHostDemo("--lod --no-game-scripts", kDemoReferenceWidth, kDemoReferenceHeight,
                                                  "--screenshot-after-frames 2 --quit-after-frames 6", kMesaEnvironment);
    ASSERT_EQ("", shot.failure) << shot.output;
    const DemoPixels pixels(shot);
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    auto pixelAt = [&](const Vector3f& world) { return pixels.At(world); };
    const uint8_t* lod = pixelAt(GetDemoLODGroupPosition());
    EXPECT_FALSE(std::equal(clear, clear + 3, lod)) << "the group shows a cube";
    EXPECT_LE(int(lod[1]), 52) << "the coarse, red-tinted cube";

    // The bottom edge an eighth of the way along, the top edge five eighths
    // (the trail batched with the ribbon must not take its vertices).
    struct Edge
    {
        float y;
        int expected[3];
    };
    const Edge edges[] = { { -1.1f, { 32, 223, 255 } }, { 1.1f, { 159, 96, 255 } } };
    for (const Edge& edge : edges)
    {
        const uint8_t* ribbon = pixelAt(Vector3f(0.0f, edge.y, kDemoCubePosition.z - 1.0f));
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(int(ribbon[c]), edge.expected[c], 12) << "ribbon at y " << edge.y << " channel " << c;
    }

    const uint8_t* star = pixelAt(kDemoOutlinePosition);
    EXPECT_NEAR(int(star[0]), 255, 2);
    EXPECT_NEAR(int(star[1]), 217, 2);
    EXPECT_NEAR(int(star[2]), 26, 2);
    // 22 texels out between two points (the inner corners lie 12 out).
    const float out = 22.0f / kDemoOutlinePixelsPerUnit;
    const uint8_t* notch = pixelAt(kDemoOutlinePosition + Vector3f(out * std::sin(0.6283185f), out * std::cos(0.6283185f), 0));
    EXPECT_TRUE(std::equal(clear, clear + 3, notch)) << "the notch is outside the tight mesh";
    if (HasFailure())
        ADD_FAILURE() << shot.output;
}

// The lamp's path with the game's scripts: the LampPath script moves the
// Lamp round its circle a step a frame and redraws the line from the
// lamp's last positions, so once the lamp has gone round (the script logs
// it) the white line runs through the circle's four quarter points (each a
// point of the path) while the circle's middle stays background.
TEST(DemoLODOnMesa, TheLampsPathIsDrawnAsALineRoundItsCircle)
{
    const int frames = 3 * kDemoLampPathStepsPerTurn;
    const HostDemoScreenshot shot = ShootHostDemo("--lod", kDemoReferenceWidth, kDemoReferenceHeight,
                                                  "--screenshot-after-frames " + std::to_string(frames) + " --quit-after-frames " +
                                                      std::to_string(frames + 10),
                                                  kMesaEnvironment);
    ASSERT_EQ("", shot.failure) << shot.output;
    EXPECT_NE(std::string::npos, shot.output.find("LampPath: the lamp went round once, the line has " + std::to_string(kDemoLampPathStepsPerTurn) + " points"))
        << shot.output;
    const DemoPixels pixels(shot);
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    auto pixelAt = [&](const Vector3f& world) { return pixels.At(world); };
    // The main cube turns by real time (its script turns it by the frame's
    // delta), and its trail's yellow streak with it, so on a slow run the
    // streak can lie across one quarter point at the screenshot; it never
    // covers two of them.
    const Vector3f quarters[4] = { Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(-1, 0, 0), Vector3f(0, -1, 0) };
    int white = 0;
    std::string seen;
    for (const Vector3f& direction : quarters)
    {
        const uint8_t* line = pixelAt(kDemoLampPosition + direction * kDemoLampPathRadius);
        white += line[0] >= 240 && line[1] >= 240 && line[2] >= 240;
        seen += " (" + std::to_string(line[0]) + "," + std::to_string(line[1]) + "," + std::to_string(line[2]) + ")";
    }
    EXPECT_GE(white, 3) << "the white line runs through the quarter points; seen:" << seen;
    const uint8_t* middle = pixelAt(kDemoLampPosition);
    EXPECT_TRUE(std::equal(clear, clear + 3, middle)) << "the circle's middle is background";
    if (HasFailure())
        ADD_FAILURE() << shot.output;
}

// The trail with the game's scripts, Game_Main in this test's own process:
// the cube's script turns the main cube about the world's up axis from its
// stored pose, so the trail, the cube's child kDemoTrailOffset from its
// centre, is recorded along a level circle round the cube, starting in
// front of it and moving left. Before every present the test reads where
// the trail's point is on that circle, and reads the frame back at
// kTrailShotFrame. The frame shows the trail's yellow to orange (full red,
// no blue) on the circle from where it began to a few frames short of its
// head, nothing on the rest of the circle, and nothing just below the drawn
// part (a trail that kept one old point would be drawn straight across,
// inside the circle). Places the cube, the ribbon or the lamp's path cover
// are not judged.
namespace
{
    // The trail's run: from the first present on, the time manager's
    // capture frame rate makes every frame the same step of game time, so
    // the cube turns the same angle each frame whatever the machine's speed.
    // The frame read back (before its present) is kTrailShotFrame; by then
    // the cube has turned about three fifths of a circle (the script turns
    // it 90 degrees a second).
    const int kTrailCaptureFrameRate = 60;
    const int kTrailShotFrame = 150;
    const int kTrailRunFrames = kTrailShotFrame + 4;

    // Filled while the player runs; room for the whole run beforehand and
    // constant failure texts, so nothing the engine hands out during the run
    // outlives the player.
    struct TrailRun
    {
        const char* failure = nullptr;
        bool clockSet = false;
        bool read = false;
        int presents = 0;
        std::vector<float> angles;  // the trail's point, in degrees about the cube, at each present
        std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kDemoReferenceWidth) * kDemoReferenceHeight * 4);
    };
    TrailRun s_TrailRun;

    // The trail's recorded point with the cube turned by degrees.
    Vector3f DemoTrailPointAt(float degrees)
    {
        const float a = Deg2Rad(degrees);
        return kDemoCubePosition + Vector3f(kDemoTrailOffset.z * std::sin(a), kDemoTrailOffset.y, kDemoTrailOffset.z * std::cos(a));
    }

    // The angle DemoTrailPointAt places the point at, in [0, 360).
    float DemoTrailAngleOf(const Vector3f& point)
    {
        const Vector3f d = point - kDemoCubePosition;
        const float degrees = Rad2Deg(std::atan2(d.x / kDemoTrailOffset.z, d.z / kDemoTrailOffset.z));
        return degrees < 0.0f ? degrees + 360.0f : degrees;
    }

    void FollowTheTrail(bool before)
    {
        TrailRun& run = s_TrailRun;
        if (!before || run.failure != nullptr || run.read)
            return;
        if (!run.clockSet)
        {
            TimeManager* time = GetTimeManagerPtr();
            if (time == nullptr)
                return;
            time->SetCaptureFramerate(kTrailCaptureFrameRate);
            run.clockSet = true;
        }
        GameObject* trail = FindLoadedObjectNamed<GameObject>(kDemoTrailName);
        if (trail == nullptr)
            return;
        if (run.angles.size() == run.angles.capacity())
        {
            run.failure = "more presents than the run has frames";
            return;
        }
        run.angles.push_back(DemoTrailAngleOf(trail->GetComponentTransform().GetPosition()));
        if (++run.presents < kTrailShotFrame)
            return;
        ImageReference image(kDemoReferenceWidth, kDemoReferenceHeight, kDemoReferenceWidth * 4, kTexFormatRGBA32, run.rgba.data());
        run.read = GetGfxDevice().ReadbackImage(image, 0, 0, kDemoReferenceWidth, kDemoReferenceHeight, 0, 0);
        if (!run.read)
            run.failure = "the frame could not be read back";
    }

    // The gradient the writer gives the trail runs from (255, 240, 0) to
    // (255, 40, 0) through the ribbon material's white.
    bool IsTrailColor(const uint8_t* pixel) { return pixel[0] >= 245 && pixel[1] >= 30 && pixel[1] <= 250 && pixel[2] <= 10; }
}

TEST(DemoTrailFreshProcessTest, TheTrailFollowsTheTurningCubeAlongItsCircleAndNowhereElse)
{
    const int width = kDemoReferenceWidth, height = kDemoReferenceHeight;
    HostGameFolder folder("--lod --screen " + std::to_string(width) + "x" + std::to_string(height));
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    TrailRun& run = s_TrailRun;
    run.angles.reserve(kTrailRunFrames + 1);
    const int exitCode = RunPlayerInThisProcess(folder, std::to_string(kTrailRunFrames).c_str(), &FollowTheTrail);
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(run.failure, nullptr) << run.failure;
    ASSERT_TRUE(run.read) << "the player ended after " << run.presents << " presents with the trail";

    // Every frame after the first (which ran on the wall clock) turns the
    // cube by the same step: the run is counted in frames.
    const std::vector<float>& angles = run.angles;
    const float step = 90.0f / float(kTrailCaptureFrameRate);
    for (size_t f = 2; f < angles.size(); f++)
        ASSERT_NEAR(angles[f] - angles[f - 1], step, 0.05f) << "the turn from frame " << f << " to " << f + 1;
    const float first = angles.front(), shot = angles.back();
    ASSERT_LT(shot, 340.0f) << "the cube turned past a whole turn before the frame read back";

    const std::vector<uint8_t>& rows = run.rgba;
    uint8_t clear[3];
    DemoReferenceClearColor(clear);
    auto pixel = [&](int x, int y) { return &rows[(size_t(std::clamp(y, 0, height - 1)) * width + size_t(std::clamp(x, 0, width - 1))) * 4]; };
    // The cube (any pose) within its bounding sphere's image, the ribbon's sides.
    const reference::Vec3 cube = ProjectDemoPoint(kDemoCubePosition, width, height);
    const float cubeRadius = 0.87f / (kDemoCubePosition.z - 0.87f) * (height * 0.5f / std::tan(Deg2Rad(kFirstSceneCameraFov * 0.5f))) + 3.0f;
    const float ribbonSides[2] = { ProjectDemoPoint(Vector3f(-1.1f, 0, kDemoCubePosition.z - 1.0f), width, height).x,
                                   ProjectDemoPoint(Vector3f(1.1f, 0, kDemoCubePosition.z - 1.0f), width, height).x };
    // The lamp path's ring, within its width and a little more.
    const reference::Vec3 lamp = ProjectDemoPoint(kDemoLampPosition, width, height);
    const float lampRadius = (kDemoLampPathRadius + kDemoLampPathWidth) / kDemoLampPosition.z * (height * 0.5f / std::tan(Deg2Rad(kFirstSceneCameraFov * 0.5f))) + 3.0f;
    auto judged = [&](const reference::Vec3& at) {
        if (std::hypot(at.x - cube.x, at.y - cube.y) < cubeRadius || std::hypot(at.x - lamp.x, at.y - lamp.y) < lampRadius)
            return false;
        for (const float side : ribbonSides)
            if (std::fabs(at.x - side) < 5.0f)
                return false;
        return at.x >= 1 && at.x < width - 1 && at.y >= 1 && at.y < height - 1;
    };
    auto describe = [&](const char* what, float degrees, const reference::Vec3& at, const uint8_t* p) {
        return std::string(what) + " at " + std::to_string(degrees) + " degrees (" + std::to_string(int(at.x)) + ", " + std::to_string(int(at.y)) +
               "): " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    };

    // Drawn: the circle from where the trail began to a few frames short of
    // its head, on the point or a row next to it (the tail is under 2 pixels
    // wide); below it, the background (the head is under 8 pixels wide there).
    int drawnJudged = 0;
    for (float degrees = first + 1.0f; degrees <= shot - 3.0f * step; degrees += 1.0f)
    {
        const reference::Vec3 at = ProjectDemoPoint(DemoTrailPointAt(degrees), width, height);
        if (!judged(at))
            continue;
        drawnJudged++;
        const int x = int(at.x), y = int(at.y);
        EXPECT_TRUE(IsTrailColor(pixel(x, y)) || IsTrailColor(pixel(x, y - 1)) || IsTrailColor(pixel(x, y + 1)))
            << describe("no trail", degrees, at, pixel(x, y));
        const reference::Vec3 below = ProjectDemoPoint(DemoTrailPointAt(degrees) - Vector3f(0, 0.35f, 0), width, height);
        if (judged(below))
        {
            EXPECT_TRUE(std::equal(clear, clear + 3, pixel(int(below.x), int(below.y))))
                << describe("not background below the trail", degrees, below, pixel(int(below.x), int(below.y)));
        }
    }
    EXPECT_GE(drawnJudged, 10) << "the trail's drawn part was judged at too few places";

    // Not drawn: the rest of the circle, away from the part the trail passed
    // (the circle's far side folds close to it).
    std::vector<reference::Vec3> reached;
    for (float degrees = 0.0f; degrees <= shot; degrees += 0.5f)
        reached.push_back(ProjectDemoPoint(DemoTrailPointAt(degrees), width, height));
    int undrawnJudged = 0;
    for (float degrees = shot + 15.0f; degrees <= 345.0f; degrees += 2.0f)
    {
        const reference::Vec3 at = ProjectDemoPoint(DemoTrailPointAt(degrees), width, height);
        bool nearReached = false;
        for (const reference::Vec3& r : reached)
            nearReached = nearReached || std::hypot(at.x - r.x, at.y - r.y) < 8.0f;
        if (nearReached || !judged(at))
            continue;
        undrawnJudged++;
        for (int dy = -1; dy <= 1; dy++)
            EXPECT_TRUE(std::equal(clear, clear + 3, pixel(int(at.x), int(at.y) + dy))) << describe("not background", degrees, at, pixel(int(at.x), int(at.y) + dy));
    }
    EXPECT_GE(undrawnJudged, 10) << "the circle's undrawn part was judged at too few places";
    if (HasFailure())
        ADD_FAILURE() << "the trail's point turned from " << first << " degrees at the first present to " << shot << " at the frame read back";
}
