// The demo's stereo run end to end on Mesa's software GL: the game-folder
// tool writes the demo without the game's scripts (so the cube keeps its
// stored pose) with the stand-in VR device enabled and its plug-in installed
// and signed (korvi-gamefolder --vr), and the real desktop host runs it in
// its own process over EGL surfaceless, once on the default ES 3.x context
// and once under real ES 2.0 limits, giving the player the folder's plug-in
// directory and key. The device prints a line per call it gets; every frame
// shows both eyes begun and ended, in order, and the frame submitted. The
// screenshot is the device view the VR module puts on the back buffer: the
// left eye's texture in the left half, the right eye's in the right, each
// compared with the frame the reference rasteriser draws from an eye half
// the stereo separation beside the camera, at the eye texture's size. Last,
// the trust check still holds for the stereo run: without the folder's key
// the player refuses the plug-in and no device renders.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "External/KorviVR/KorviVRTestDevice.h"
#include "Testing/DemoCubeReference.h"
#include "Testing/ImageCheck.h"
#include "Tools/korvi-gamefolder/DemoVR.h"

namespace demo_vr_tests
{
    // The device's report lines, frame by frame, in the order printed.
    std::map<unsigned, std::vector<std::string> > DeviceCallsByFrame(const std::string& output)
    {
        std::map<unsigned, std::vector<std::string> > frames;
        const std::string marker = std::string(kKorviVRTestSideBySideLogPrefix) + ": frame ";
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.compare(0, marker.size(), marker) != 0)
                continue;
            std::istringstream rest(line.substr(marker.size()));
            unsigned frame = 0;
            std::string call;
            rest >> frame;
            std::getline(rest >> std::ws, call);
            frames[frame].push_back(call);
        }
        return frames;
    }

    // The pixels of one half of a bottom-up frame.
    std::vector<uint8_t> Half(const std::vector<uint8_t>& frame, int width, int height, int half)
    {
        const int halfWidth = width / 2;
        std::vector<uint8_t> out(size_t(halfWidth) * height * 4);
        for (int y = 0; y < height; y++)
            std::copy_n(&frame[(size_t(y) * width + size_t(half) * halfWidth) * 4], size_t(halfWidth) * 4, &out[size_t(y) * halfWidth * 4]);
        return out;
    }

    std::string FailureImagePrefix(const char* eye)
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + eye;
        std::replace(name.begin(), name.end(), '/', '-');
        return testing::TempDir() + "korvi-" + name;
    }

    // The host's options for the folder's plug-ins: its directory, and its
    // key unless withKey is false.
    std::string PluginOptions(const HostGameFolder& folder, bool withKey)
    {
        std::string options = "--plugin-folder " + QuoteForShell(folder.App() + "/" + kDemoVRPluginFolder);
        if (withKey)
            options += " --plugin-key " + QuoteForShell(folder.Folder() + "/plugin-key");
        return options;
    }

    // The stereo demo written into the folder (made empty: the key file
    // belongs beside the application folder, whose name is known only once
    // the folder exists).
    HostRun WriteStereoDemo(const HostGameFolder& folder, int width, int height)
    {
        return RunCommand(std::string(KORVI_GAMEFOLDER_PROGRAM) + " " + QuoteForShell(folder.App()) + " " + QuoteForShell(folder.Persistent()) +
                          " --no-game-scripts --screen " + std::to_string(width) + "x" + std::to_string(height) + " --vr " +
                          QuoteForShell(folder.Folder() + "/plugin-key"));
    }

    class DemoVROnMesa : public testing::TestWithParam<HostEsCase>
    {
    };
}
using namespace demo_vr_tests;

TEST_P(DemoVROnMesa, EveryFrameRendersBothEyesAndTheScreenshotShowsThemSideBySideAsTheReferenceDrawsThem)
{
    const int width = kDemoReferenceWidth, height = kDemoReferenceHeight;
    HostGameFolder folder("--no-data-folder");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun written = WriteStereoDemo(folder, width, height);
    ASSERT_EQ(written.status, 0) << written.output;
    const HostRun run = folder.RunHost(PluginOptions(folder, true) + " --screenshot-after-frames 4 --quit-after-frames 8", GetParam().environment);
    ASSERT_EQ(run.status, 0) << run.output;

    // Every frame the device saw: its first eye, each eye begun and ended,
    // the left one first, then the frame submitted.
    const std::vector<std::string> expectedCalls = { "first eye", "eye 0 begin", "eye 0 end", "eye 1 begin", "eye 1 end", "submitted" };
    const std::map<unsigned, std::vector<std::string> > frames = DeviceCallsByFrame(run.output);
    EXPECT_GE(frames.size(), 8u) << run.output;
    for (const auto& frame : frames)
        EXPECT_EQ(frame.second, expectedCalls) << "frame " << frame.first;

    const std::string path = HostScreenshotPath(run.output);
    ASSERT_FALSE(path.empty()) << run.output;
    std::vector<uint8_t> topDown;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadHostScreenshot(path, topDown, w, h)) << path;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    HostDemoScreenshot shot;
    shot.topDown = topDown;
    const std::vector<uint8_t> bottomUp = shot.BottomUp(width, height);

    // Each eye stands half the separation to its side of the camera and
    // renders into a texture of half the screen's width, shown 1:1 in its
    // half of the back buffer.
    struct Eye
    {
        const char* name;
        float x;
    };
    const Eye eyes[2] = { { "left", -0.5f * kDemoVRStereoSeparation }, { "right", 0.5f * kDemoVRStereoSeparation } };
    uint8_t background[3];
    DemoReferenceClearColor(background);
    double centroidX[2] = {};
    for (int eye = 0; eye < 2; eye++)
    {
        const std::vector<uint8_t> actual = Half(bottomUp, width, height, eye);
        const reference::Frame expected = RenderDemoSceneReference(width / 2, height, background, false, reference::Vec3{ eyes[eye].x, 0, 0 });
        const ImageCheckResult result = CheckFrameAgainstReference(actual, width / 2, height, expected, background);
        centroidX[eye] = result.actualCentroidX;
        EXPECT_GT(result.actualSilhouette, 200) << "the cube is missing from the " << eyes[eye].name << " half";
        if (!result.Passed())
            ADD_FAILURE() << "the " << eyes[eye].name << " eye: " << result.Describe() << "; "
                          << WriteImageCheckFailureImages(actual, expected, result, FailureImagePrefix(eyes[eye].name)) << "\n"
                          << run.output;
    }
    // Seen from the left the cube lies right of the middle, from the right
    // left of it: the cube's centre projected by each eye, in pixels of a
    // half, gives the shift between the halves.
    const double tanHalf = std::tan(kFirstSceneCameraFov * M_PI / 360.0);
    const double aspect = double(width / 2) / double(height);
    const double disparity = kDemoVRStereoSeparation / (kDemoCubePosition.z * tanHalf * aspect) * (width / 4.0);
    EXPECT_NEAR(centroidX[0] - centroidX[1], disparity, 1.5) << "left half's cube at " << centroidX[0] << ", right half's at " << centroidX[1];
}

INSTANTIATE_TEST_SUITE_P(Player, DemoVROnMesa, testing::ValuesIn(kHostEsCases),
                         [](const testing::TestParamInfo<HostEsCase>& info) { return std::string(info.param.name); });

TEST(DemoVROnMesaWithoutTheKey, ThePlayerRefusesTheUnverifiedPluginAndNoDeviceRenders)
{
    HostGameFolder folder("--no-data-folder");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    const HostRun written = WriteStereoDemo(folder, kDemoReferenceWidth, kDemoReferenceHeight);
    ASSERT_EQ(written.status, 0) << written.output;
    const HostRun run = folder.RunHost(PluginOptions(folder, false) + " --quit-after-frames 4", kHostEsCases[1].environment);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("ERROR: Unable to verify file " + folder.App() + "/" + kDemoVRPluginFolder + "/lib" + kDemoVRPluginName + ".so"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(std::string(kKorviVRTestSideBySideLogPrefix) + ": "), std::string::npos) << run.output;
}
