// The host entry and frame driver. The exit-code table runs the real desktop
// host on folders written by the game-folder tool, with the stand-in host
// library set up by the host's options; the frame pacing, the frame step,
// the splash timer, the screenshot export and the host's plug-in settings
// run in this process.
#include <gtest/gtest.h>
#include <png.h>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Testing/LogCapture.h"
#include "Testing/TestSigningKey.h"
#include "Testing/WaitUntil.h"

namespace
{
    std::string Quote(const std::string& text) { return QuoteForShell(text); }

    struct ExitCodeCase
    {
        const char* name;
        const char* folderOptions;  // for the game-folder tool
        const char* hostOptions;
        const char* environment;    // prefixed to the host's command
        int exitStatus;             // as the shell sees it: -1 is 255
        const char* message;
        const char* absent = nullptr; // a text the output must not hold
        // The splash's seconds pass on the wall clock (the host's default);
        // other runs take its steps without waiting them out.
        bool wallClockSplash = false;
    };

    const ExitCodeCase kExitCodeCases[] = {
        {"VersionAtTheMinimumIsRefused", "", "--platform-version 1000", "", 1, "[Game_Main:214] CAN'T USE MOUSE - VER : (1000) \n"},
        {"NoEventManager", "", "--no-event-manager", "", 1, "[Game_Main:223](ERROR) EVENT MANAGER NULL !! \n"},
        {"SdlCannotStart", "", "", "SDL_VIDEODRIVER=no-such-driver ", 255, "Game_Main returned -1"},
        {"NoDataFolder", "--no-data-folder", "", "", 1, "There is no data folder\n"},
        {"ManagedRuntimeCannotStart", "--no-managed", "", "", 1, "Failed to load mono\n"},
        {"NoGlobalManagers", "--no-global-managers", "", "", 1, "No GlobalGameManagers file was found, quitting player!\nFailed to initialize player\n"},
        {"DisplayCannotBeMade", "--screen 100000x100000", "", "", 255, "Failed to initialize gfx device\n"},
        {"NormalEndAfterFrames", "", "--platform-version 1001 --quit-after-frames 5 --print-host-calls", "", 0,
         "Get_Zorbex_Platform_Version()\nSet_USE_ZX_Pfm_VER(1001)\nIZXEventManager::ZX_GetInstance()\n"},
        {"QuitDuringTheSplashEndsAtTheFirstFrame", "", "--quit-after-seconds 0.5", "", 0, "Game_Main returned 0", nullptr, true},
        {"HomeKeyEndsWithOneHundred", "", "--home-after-frames 3", "", 100, "Game_Main returned 100"},
        {"ScriptedKeysEndingWithHomeEndWithOneHundred", "", "--keys 2,right,+up,1,-up,select,home", "", 100, "Game_Main returned 100"},
        {"ScriptedExitKeyEndsNormally", "", "--keys 3,escape,1,exit", "", 0, "Game_Main returned 0"},
        {"AnUnknownScriptedKeyIsAUsageError", "", "--keys 1,power", "", 2, "usage: korvi-host"},
        {"AnEmptySceneListOnlyLogs", "--no-scenes", "--quit-after-frames 2", "", 0, "there is no first scene to start"},
        {"FirstSceneLoadsThroughThePreloadManagerAndIsAwakened", "", "--quit-after-frames 2", "", 0,
         "Loaded the first scene 'Assets/Scenes/Demo.korvi': 5 root game objects awakened (Main Camera, Cube, Sun, Lamp, Speaker)\n"},
        {"TheEngineAssemblyMissingEndsStartUp", "--no-engine-assembly", "--quit-after-frames 2", "", 1,
         "Failed to load the engine assembly KorviEngine.dll\n"},
        {"TheDemoCameraScriptRunsUntilTheHostQuits", "", "--quit-after-frames 40", "", 0,
         "CameraCounter: awake\n"},
        {"TheDemoCameraScriptCountsAndStaysWithoutKeys", "", "--quit-after-frames 40", "", 0,
         "CameraCounter: frame 30, camera at (0.0, 0.0, 0.0)\n"},
        {"TheDemoStartsInItsSceneAndTurnsTheCube", "", "--quit-after-frames 40", "", 0,
         "CameraCounter: start in scene 'Demo', engine 5.4.5p5\n"},
        {"TheDemoCameraIsTheMainCamera", "", "--quit-after-frames 2", "", 0,
         "CameraCounter: main camera field of view 60.0, "},
        // The ground's script paints its texture and builds the pyramid at start.
        {"TheDemoGroundScriptBuildsItsTextureAndPyramid", "--bodies", "--quit-after-frames 2", "", 0,
         "ShapeBuilder: closest power of two to 100 is 128, bob at 0.5 s is 0.250, pyramid of 5 vertices\n"},
        // The host asks for its screenshot only after the player's last
        // frame: the player keeps rendering until the host has its answer.
        {"AScreenshotAskedForAfterTheLastFrameIsStillAnswered", "", "--screenshot-after-frames 6 --quit-after-frames 2", "", 0,
         "korvi-host: screenshot "},
        {"TheDemoCubeTellsItsScriptItEnteredTheView", "", "--quit-after-frames 5", "", 0,
         "CubeVisibility: OnBecameVisible at frame "},
        // The cube's script logs the sorting layers at start, and its
        // culling group (one sphere around the cube) follows the view too.
        {"TheDemoCubeLogsTheSortingLayers", "", "--quit-after-frames 2", "", 0, "CubeVisibility: sorting layers Default (0)\n"},
        {"TheDemoCubesCullingGroupSeesItInTheView", "", "--quit-after-frames 5", "", 0,
         "CubeVisibility: culling group says cube visible at frame "},
        {"TheDemoCubesCullingGroupLosesItToTheWalkingCamera", "", "--keys 1,+right --quit-after-frames 400", "", 0,
         "CubeVisibility: culling group says cube hidden at frame 3"},
        // About 345 frames of steps take the camera far enough right; the
        // frame number tells the cube leaving the view from the shutdown.
        {"TheDemoCubeTellsItsScriptItLeftTheViewOfTheWalkingCamera", "", "--keys 1,+right --quit-after-frames 400", "", 0,
         "CubeVisibility: OnBecameInvisible at frame 3"},
        // The lines demo's script moves the Lamp round its circle and draws
        // its recent path with a line renderer.
        {"TheLampPathScriptTracesTheLampRoundItsCircle", "--lod", "--quit-after-frames 60", "", 0,
         "LampPath: the lamp went round once, the line has 48 points\n"},
        // The far cube stands in the camera's view, in a cell of the
        // scene's occlusion data behind a portal.
        {"TheFarCubeBehindTheClosedPortalIsNeverSeen", "--occlusion", "--quit-after-frames 5", "", 0,
         "CubeVisibility: OnBecameVisible at frame ", "FarCubeVisibility:"},
        {"TheFarCubeIsSeenThroughTheOpenPortal", "--open-portal", "--quit-after-frames 5", "", 0,
         "FarCubeVisibility: OnBecameVisible at frame "},
    };

    void PrintTo(const ExitCodeCase& c, std::ostream* out) { *out << c.name; }

    class HostExitCode : public testing::TestWithParam<ExitCodeCase>
    {
    };
}

TEST_P(HostExitCode, ThroughTheDesktopHost)
{
    const ExitCodeCase& c = GetParam();
    char pattern[] = "/tmp/korvi-host-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const HostRun written = RunCommand(std::string(KORVI_GAMEFOLDER_PROGRAM) + " " + Quote(folder + "/app") + " " +
                                       Quote(folder + "/persistent") + " " + c.folderOptions);
    ASSERT_EQ(written.status, 0) << written.output;

    const std::string environment = std::string("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ") + c.environment;
    const HostRun run = RunCommand(environment + KORVI_HOST_PROGRAM + " --library " + Quote(KORVI_PLAYER_LIBRARY) +
                                   (c.wallClockSplash ? "" : HostGameFolder::kTestHostOptions) + " --app " +
                                   Quote(folder + "/app") + " --persistent " + Quote(folder + "/persistent") + " " + c.hostOptions);
    EXPECT_EQ(run.status, c.exitStatus) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    if (c.absent != nullptr)
    {
        EXPECT_EQ(run.output.find(c.absent), std::string::npos) << run.output;
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Player, HostExitCode, testing::ValuesIn(kExitCodeCases),
                         [](const testing::TestParamInfo<ExitCodeCase>& info) { return std::string(info.param.name); });

namespace
{
    struct StepClock : SteppedClock
    {
        TimeManagerClock Get()
        {
            TimeManagerClock clock;
            clock.now = &Now;
            clock.sleep = &Sleep;
            clock.userData = this;
            return clock;
        }
    };
}

TEST(FrameDriver, PacingSleepsInMillisecondStepsOnlyForAPeriodAboveOneMillisecond)
{
    struct Case { int rate; double frameTime; int sleeps; };
    const Case cases[] = {{30, 0.0, 34}, {30, 0.020, 14}, {30, 0.040, 0}, {60, 0.0, 17},
                          {0, 0.0, 0}, {-1, 0.0, 0}, {1000, 0.0, 0}, {2000, 0.0, 0}};
    for (const Case& c : cases)
    {
        StepClock clock;
        clock.now = 5.0 + c.frameTime;
        EXPECT_EQ(WaitForFramePacing(c.rate, 5.0, clock.Get()), c.sleeps) << c.rate << " " << c.frameTime;
    }
}

namespace
{
    int s_PausedCalls = 0;
    int s_LoopFrames = 0;
    void CountPaused() { s_PausedCalls++; }
    void CountFrame() { s_LoopFrames++; }
}

TEST(FrameDriver, PausedFramesRunOnlyTheWhilePausedCallbacks)
{
    ResetFrameDriverState();
    ResetPlayerLoopState();
    GlobalCallbacks::Get().whilePaused.Register(&CountPaused);
    gPlayerLoopCallbacks.NoModule1 = &CountFrame;

    SetPlayerPauseDirectly(kPlayerPaused);
    FrameDriverStep();
    FrameDriverStep();
    EXPECT_EQ(s_PausedCalls, 2);
    EXPECT_EQ(s_LoopFrames, 0);

    SetPlayerPauseDirectly(kPlayerRunning);
    FrameDriverStep();
    EXPECT_EQ(s_PausedCalls, 2);
    EXPECT_EQ(s_LoopFrames, 1);

    // Quit before any input manager exists: the next frame does nothing.
    Quit();
    EXPECT_TRUE(gAlreadyClosing.load());
    FrameDriverStep();
    EXPECT_EQ(s_LoopFrames, 1);

    gPlayerLoopCallbacks.NoModule1 = nullptr;
    GlobalCallbacks::Get().whilePaused.Unregister(&CountPaused);
    ResetFrameDriverState();
    ResetPlayerLoopState();
}

// The splash waits a frame period between its steps, through the splash
// clock: its 4.5 seconds take one wait per frame period rather than a
// spinning core, and no first scene is asked for before the time is up.
TEST(FrameDriver, SplashRunsItsFourAndAHalfSecondsWithoutAnImageAndWithoutSpinning)
{
    ResetFrameDriverState();
    StepClock clock;
    clock.now = 7.0;
    SetSplashClock(clock.Get());
    LogCapture log;
    EXPECT_EQ(PlayerUpdateSplash(), kSplashShowing);
    clock.now = 7.0 + kSplashDurationSeconds - 0.001;
    EXPECT_EQ(PlayerUpdateSplash(), kSplashShowing);
    EXPECT_TRUE(log.Text().empty()) << "no first scene is asked for before the time is up";
    clock.now = 7.0;
    const int waits = WaitForSplashEnd();
    // One wait of a sixtieth of a second per step, from the splash's start.
    EXPECT_GE(waits, static_cast<int>(kSplashDurationSeconds * 60.0) - 1);
    EXPECT_LE(waits, static_cast<int>(kSplashDurationSeconds * 60.0) + 1);
    EXPECT_EQ(GetSplashState(), kSplashOver);
    EXPECT_EQ(PlayerUpdateSplash(), kSplashOver);
    // The first scene was asked for; without build settings it says why it cannot start.
    EXPECT_NE(log.Text().find("there is no first scene to start"), std::string::npos);
    ResetFrameDriverState();
}

TEST(ScreenshotExport, RefusedOnTheMainThreadAndWhenThePathDoesNotFit)
{
    systeminfo::SetPersistentDataPath("/tmp/korvi-persistent");
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(GetScreenshotFilePath(buffer, sizeof(buffer)), nullptr);
    for (char c : buffer)
        EXPECT_EQ(c, '\0');

    char small[8];
    char* result = &small[0];
    std::thread host([&] { result = GetScreenshotFilePath(small, sizeof(small)); });
    host.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[sizeof(small) - 1], '\0');
}

TEST(ScreenshotExport, AFrameThatCannotWriteTheImageAnswersNull)
{
    systeminfo::SetPersistentDataPath("/tmp/korvi-persistent");
    ResetPlayerLoopState();
    ASSERT_TRUE(InitializeGfxDevice(0));
    char buffer[256];
    std::atomic<bool> done(false);
    char* result = &buffer[0];
    std::thread host([&] {
        result = GetScreenshotFilePath(buffer, sizeof(buffer));
        done.store(true);
    });
    // The main thread renders frames until the host has its answer.
    LogCapture log;
    EXPECT_TRUE(WaitUntil([&] {
        PlayerLoop(false, true, nullptr);
        return done.load();
    }));
    host.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_NE(log.Text().find("Failed to capture screen shot"), std::string::npos);
    DestroyGfxDevice();
    ResetPlayerLoopState();
}

TEST(FrameDriver, TheEndTearsTheDeviceDownWithTheNormalExitCode)
{
    ResetFrameDriverState();
    ASSERT_TRUE(InitializeGfxDevice(0));
    EXPECT_EQ(ShutdownDisplay(), 0);
    EXPECT_FALSE(IsGfxDevice());
}

TEST(FrameDriver, ALostDeviceAtTheEndIsStillTornDownAndKeepsTheExitCode)
{
    ResetFrameDriverState();
    ASSERT_TRUE(InitializeGfxDevice(0));
    GetNullGfxDevice()->SetLost(true, false);
    gIsQuelportButtonPushed.store(true);
    EXPECT_EQ(ShutdownDisplay(), 100);
    EXPECT_FALSE(IsGfxDevice());
    ResetFrameDriverState();
}

namespace
{
    std::string TwoByTwoPNG()
    {
        const unsigned char pixels[16] = { 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255 };
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = 2;
        image.height = 2;
        image.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
        std::string encoded(size, '\0');
        png_image_write_to_memory(&image, &encoded[0], &size, 0, pixels, 0, nullptr);
        encoded.resize(size);
        return encoded;
    }
}

// The start-up image two folders above the data folder is drawn at the splash
// step, and the preferences the display wrote are saved at exit below the
// persistent path, in the folder named by the product.
TEST(HostServices, SplashImageIsShownAndPreferencesAreSavedAtExit)
{
    for (const bool broken : { false, true })
    {
        char pattern[] = "/tmp/korvi-host-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        const HostRun written = RunCommand(std::string(KORVI_GAMEFOLDER_PROGRAM) + " " + Quote(folder + "/app") + " " +
                                           Quote(folder + "/persistent"));
        ASSERT_EQ(written.status, 0) << written.output;
        std::string dataFolder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/app"))
            if (entry.is_directory() && entry.path().filename() == "Managed")
                dataFolder = entry.path().parent_path().string();
        ASSERT_FALSE(dataFolder.empty());
        const std::filesystem::path splash = std::filesystem::path(dataFolder).parent_path().parent_path() / "app_splash.png";
        {
            FILE* out = fopen(splash.c_str(), "wb");
            ASSERT_NE(nullptr, out);
            const std::string bytes = broken ? std::string("no image here") : TwoByTwoPNG();
            fwrite(bytes.data(), 1, bytes.size(), out);
            fclose(out);
        }
        const HostRun run = RunCommand(std::string("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ") + KORVI_HOST_PROGRAM + " --library " +
                                       Quote(KORVI_PLAYER_LIBRARY) + HostGameFolder::kTestHostOptions + " --app " + Quote(folder + "/app") + " --persistent " +
                                       Quote(folder + "/persistent") + " --quit-after-frames 2");
        EXPECT_EQ(0, run.status) << run.output;
        EXPECT_EQ(broken, run.output.find("app_splash.png could not be shown") != std::string::npos)
            << run.output;

        std::string prefs;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/persistent"))
            if (entry.path().filename() == "PlayerPrefs")
                prefs = entry.path().string();
        ASSERT_FALSE(prefs.empty()) << run.output;
        EXPECT_NE(std::string::npos, prefs.find("/persistent/_persist/")) << prefs;
        FILE* in = fopen(prefs.c_str(), "rb");
        ASSERT_NE(nullptr, in);
        char text[4096] = {};
        fread(text, 1, sizeof(text) - 1, in);
        fclose(in);
        EXPECT_NE(nullptr, strstr(text, "<pref name=\"Screenmanager Resolution Width\" type=\"int\">")) << text;
        std::filesystem::remove_all(folder);
    }
}

namespace
{
    // What the host's settings entry points answered when called during a
    // frame, as a game's script can call them (they are exported by name).
    struct SettingsAskedDuringRun
    {
        bool asked = false;
        int trustAnswer = -1;
        std::string log;
    };
    SettingsAskedDuringRun s_SettingsDuringRun;

    void AskForTheHostSettingsAtTheFirstPresent(bool before)
    {
        if (!before || s_SettingsDuringRun.asked)
            return;
        s_SettingsDuringRun.asked = true;
        LogCapture capture;
        s_SettingsDuringRun.trustAnswer = KorviSetPluginTrust("/tmp", nullptr, 0);
        KorviSetSplashClock(nullptr, nullptr, nullptr);
        s_SettingsDuringRun.log = capture.Text();
    }
}

// Once Game_Main runs, the plug-in trust and the splash clock stay as the
// host gave them: each call is refused with its log line; after the run
// they are taken again.
TEST(HostSettingsFreshProcessTest, ThePluginTrustAndTheSplashClockAreRefusedWhileThePlayerRuns)
{
    HostGameFolder folder("--no-game-scripts");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_SettingsDuringRun = SettingsAskedDuringRun();
    const int exitCode = RunPlayerInThisProcess(folder, "2", &AskForTheHostSettingsAtTheFirstPresent);
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_SettingsDuringRun.asked) << "no frame was presented";
    EXPECT_EQ(0, s_SettingsDuringRun.trustAnswer);
    EXPECT_EQ(1u, CountText(s_SettingsDuringRun.log, "KorviSetPluginTrust was refused: the player is running (it is given before Game_Main)\n"))
        << s_SettingsDuringRun.log;
    EXPECT_EQ(1u, CountText(s_SettingsDuringRun.log, "KorviSetSplashClock was refused: the player is running (it is given before Game_Main)\n"))
        << s_SettingsDuringRun.log;

    LogCapture capture;
    EXPECT_EQ(1, KorviSetPluginTrust("", nullptr, 0));
    KorviSetSplashClock(nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string::npos, capture.Text().find("refused")) << capture.Text();
}

// The platform's plug-in settings: the folder and key the host gives decide
// which plug-in verifies; a key the player refuses leaves the folder and key
// as they were, so nothing half-applied is trusted.
TEST(PluginTrust, TheHostsFolderAndKeyDecideWhatVerifiesAndARefusedKeyChangesNothing)
{
    char pattern[] = "/tmp/korvi-trust-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string folder = root + "/dtv";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const core::string savedApplicationPath = GetFileSystem().GetApplicationPath();
    GetFileSystem().SetApplicationPath(core::string(root.c_str()));
    TestSigningKey key;
    ASSERT_TRUE(key.IsValid());
    const std::string bytes = "the plug-in's bytes";
    ASSERT_TRUE(WriteWholeFile(folder + "/libTrusted.so", bytes));
    ASSERT_TRUE(WriteWholeFile(root + "/libTrusted.so.signature", key.Sign(bytes)));
    const std::vector<unsigned char> good = key.PublicBlob();
    const std::vector<unsigned char> junk(20, 0x06);

    struct Row
    {
        const char* name;
        const std::vector<unsigned char>* blob;
        int answer;
        bool verifies;
        const char* message;   // what the lookup prints when it finds nothing
    };
    const Row rows[] = {
        { "the folder and its key", &good, 1, true, "" },
        { "the folder with the built-in key", nullptr, 1, false, "ERROR: Unable to verify file " },
        { "a key the player refuses", &junk, 0, false, "ERROR: File does not exist " },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        int answer;
        {
            LogCapture refusal;
            answer = KorviSetPluginTrust(folder.c_str(), row.blob != nullptr ? row.blob->data() : nullptr,
                                         row.blob != nullptr ? static_cast<int>(row.blob->size()) : 0);
        }
        EXPECT_EQ(row.answer, answer);
        LogCapture capture;
        const std::string found = FindPluginExecutable("Trusted");
        EXPECT_EQ(row.verifies ? folder + "/libTrusted.so" : std::string(), found);
        if (!row.verifies)
        {
            EXPECT_EQ(0u, capture.Text().find(row.message)) << capture.Text();
        }
        SetPluginFolders("", "");
        LYRVerify::RestoreDefaults();
    }
    GetFileSystem().SetApplicationPath(savedApplicationPath);
    std::filesystem::remove_all(root);
}
