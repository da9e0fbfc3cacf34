#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include <SDL/SDL.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "External/Zorbex/Zorbex.h"
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "PlatformDependent/LYRPlayer/LYRInput.h"
#include "PlatformDependent/LYRPlayer/LYRSystemInfo.h"
#include "PlatformDependent/LYRPlayer/LYRVerify.h"
#include "PlatformDependent/LYRPlayer/ScreenManagerLYR.h"
#include "PlatformDependent/LYRPlayer/SplashScreen.h"
#include "PlatformDependent/LYRPlayer/TimeSinceStartup.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/File/File.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Misc/Plugins.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Mono/MonoAssemblyVerification.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

std::atomic<bool> gAlreadyClosing(false);
std::atomic<bool> gIsQuelportButtonPushed(false);
int gShowingSplashScreen = kSplashNotStarted;

const double kSplashDurationSeconds = 4.5;
// The host's screenshot call waits until the main thread has written the
// picture, however slowly frames come (a loaded machine, a software
// renderer); only a player that stopped rendering reaches this limit.
const double kScreenshotTimeoutSeconds = 120.0;

namespace
{
    // The persistent folder of the game whose settings are loaded; none
    // before they are, nor for a game without a product name (its folder
    // would be the one all such games share).
    std::string VerifiedAssemblyRecordFolder()
    {
        const PlayerSettings* settings = GetPlayerSettingsPtr();
        if (settings == nullptr || settings->productName.empty())
            return std::string();
        LYRSystemInfo::ApplyPersistentDataPath();
        return GetPersistentDataPathApplicationSpecific().c_str();
    }

    const unsigned kMinimumPlatformVersion = 1001;
    const unsigned kAnnouncedPlatformVersion = 1001;
    const int kDefaultScreenWidth = 1280;
    const int kDefaultScreenHeight = 720;
    const double kPacingSleep = 0.001;
    const double kScreenshotWaitStep = 1.0 / 60.0;
    const int kSplashPresentCount = 3;

    // The splash screen's image stays up by itself: the wait polls the
    // splash timer once per frame period instead of spinning the TV's small
    // CPU for the whole splash.
    const double kSplashWaitStep = 1.0 / 60.0;

    double s_SplashStartTime = 0.0;
    TimeManagerClock s_SplashClock;
    core::string* s_DataFolderForSplash = nullptr;

    double SplashNow()
    {
        return s_SplashClock.now != nullptr ? s_SplashClock.now(s_SplashClock.userData) : GetTimeSinceStartup();
    }

    // A host that plays a fixed number of frames (the desktop host, tests)
    // names it in the environment. The frames are counted here, where the
    // player loop runs, so the game sees exactly that many; -1 for no limit.
    const char* const kQuitAfterFramesVariable = "KORVI_QUIT_AFTER_FRAMES";
    long s_QuitAfterFrames = -1;
    long s_FramesRun = 0;
    // A host that also asks for screenshots names how many: the run does not
    // end at its frame count before the host has had that many answers, so
    // a host thread that is slow to ask still gets its screenshot (the game
    // then sees more frames than the count). Only a host that never asks
    // meets the time limit.
    const char* const kScreenshotsBeforeQuitVariable = "KORVI_SCREENSHOTS_BEFORE_QUIT";
    long s_ScreenshotsBeforeQuit = 0;
    std::atomic<long> s_ScreenshotsAnswered(0);
    double s_FrameLimitWaitStart = -1.0;

    long ReadCountVariable(const char* name, const char* what)
    {
        const char* text = getenv(name);
        if (text == nullptr)
            return -1;
        char* end = nullptr;
        const long count = strtol(text, &end, 10);
        if (text[0] == '\0' || end == nullptr || *end != '\0' || count < 0)
        {
            printf_console("%s=%s is not a number of %s: ignored\n", name, text, what);
            return -1;
        }
        return count;
    }

    bool FrameLimitReached()
    {
        if (s_QuitAfterFrames < 0 || s_FramesRun < s_QuitAfterFrames)
            return false;
        const long answered = s_ScreenshotsAnswered.load(std::memory_order_acquire);
        if (answered >= s_ScreenshotsBeforeQuit)
            return true;
        if (s_FrameLimitWaitStart < 0.0)
            s_FrameLimitWaitStart = GetTimeSinceStartup();
        if (GetTimeSinceStartup() - s_FrameLimitWaitStart < kScreenshotTimeoutSeconds)
            return false;
        printf_console("The host asked for %ld of the %ld screenshots it named; the run ends at its frame count\n", answered,
                       s_ScreenshotsBeforeQuit);
        return true;
    }

    bool InputManagerQuitRequested()
    {
        InputManager* input = GetInputManagerPtr();
        return input != nullptr && input->ShouldQuit();
    }

    // The start-up image, drawn and presented once; it stays on screen until
    // the first scene has loaded. A missing or undecodable file draws nothing.
    void ShowSplashImage(const core::string& dataFolder)
    {
        const core::string path = AppendPathName(dataFolder, "../../app_splash.png");
        core::string image;
        if (!IsGfxDevice() || !ReadStringFromFile(&image, path) || image.empty())
            return;
        if (!SplashScreen::Render(reinterpret_cast<const unsigned char*>(image.data()), static_cast<unsigned>(image.size()),
                SplashScreen::kScaleToFit, kSplashPresentCount))
            printf_console("The start-up image %s could not be shown\n", path.c_str());
    }

}

int ShutdownDisplay()
{
    const int kBlankFrames = 2;
    for (int frame = 0; frame < kBlankFrames && IsGfxDevice(); frame++)
    {
        GfxDevice& device = GetGfxDevice();
        device.BeginFrame();
        if (!device.IsValidState() && !device.HandleInvalidState())
        {
            device.EndFrame();
            break;
        }
        device.Clear(kGfxClearAll, ColorRGBAf(0, 0, 0, 0), 1.0f, 0);
        device.EndFrame();
        PresentFrame();
    }
    DestroyGfxDevice();
    SetClientGfxDeviceFactory(nullptr);
    SDL_Quit();
    return gIsQuelportButtonPushed.load(std::memory_order_acquire) ? 100 : 0;
}

namespace
{
    int RunPlayer(const char* appPath, const char* persistentPath)
    {
        const unsigned version = Get_Zorbex_Platform_Version();
        if (version < kMinimumPlatformVersion)
        {
            printf_console("[%s:%d] CAN'T USE MOUSE - VER : (%d) \n", "Game_Main", 214, static_cast<int>(version));
            return 1;
        }
        printf_console("[%s:%d] Zorbex PFM Ver : (%d) \n", "Game_Main", 209, static_cast<int>(version));
        Set_USE_ZX_Pfm_VER(kAnnouncedPlatformVersion);

        if (ZorbexEventManager::IZXEventManager::ZX_GetInstance() == nullptr)
        {
            printf_console("[%s:%d](ERROR) EVENT MANAGER NULL !! \n", "Game_Main", 223);
            return 1;
        }

        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0)
            return -1;

        // Both paths are made absolute here, against the host's current
        // directory: the file system's current directory moves to the data
        // folder during start-up, and a relative persistent path would then
        // name a folder inside the game.
        GetFileSystem().SetApplicationPath(appPath != nullptr && appPath[0] != '\0' ? PathToAbsolutePath(appPath) : core::string());
        LYRSystemInfo::SetPersistentDataPath(persistentPath != nullptr && persistentPath[0] != '\0' ? PathToAbsolutePath(persistentPath)
                                                                                                    : core::string());
        LYRSystemInfo::SetDeviceUniqueIdentifierSource(&LYRSystemInfo::GetHostDeviceUniqueIdentifier);

        // The application folder must hold the data folder; its absence is
        // reported, not discovered later as missing files.
        const core::string dataFolder = SelectDataFolder();
        if (dataFolder.empty() || !IsDirectoryCreated(dataFolder))
        {
            printf_console("There is no data folder\n");
            return 1;
        }
        s_DataFolderForSplash = new core::string(dataFolder);

        const core::string managedPath = AppendPathName(dataFolder, "Managed");
        // The engine assembly decides what else is trusted: a replaced one
        // never runs. (A missing one is reported by the runtime's load.)
        const core::string engineAssembly = AppendPathName(managedPath, "KorviEngine.dll");
        if (IsFileCreated(engineAssembly) && !LYRVerify::VerifyEngineAssembly(engineAssembly))
        {
            printf_console("The engine assembly %s failed verification\n", engineAssembly.c_str());
            printf_console("Failed to load mono\n");
            return 1;
        }
        std::vector<core::string> assemblyFolders(1, managedPath);
        const char* argv[] = {appPath};
        SetRegisterAllInternalCallsFunction(&RegisterAllInternalCalls);
        if (!InitializeMonoFromMain(assemblyFolders, managedPath, 1, argv, false))
        {
            printf_console("Failed to load mono\n");
            return 1;
        }

        // The game's script assemblies are checked once and remembered in its
        // persistent folder, which the player settings name as they load.
        SetVerifiedAssemblyRecordFolderSource(&VerifiedAssemblyRecordFolder);

        RegisterScreenManagerLYR();
        // The player's world plays from start-up on: scripts bound while the
        // managers and the first scene load run their lifecycle.
        SetIsWorldPlaying(true);
        if (!PlayerInitEngineNoGraphics(dataFolder, GetFileSystem().GetApplicationPath()))
        {
            printf_console("Failed to initialize player\n");
            return 1;
        }
        // The application's own folder is named by the product name, which
        // the player settings have just brought.
        LYRSystemInfo::ApplyPersistentDataPath();

        // The preferences file is read here, before anything reads a preference.
        PlayerPrefs::Sync();

        ContextGLES::RegisterDisplayContext();
        RegisterGLESGfxDeviceFactory();
        // The threading mode InitializeGfxDevice picks decides whether the
        // client records for a render thread or the device runs directly.
        SetClientGfxDeviceFactory(&CreateThreadedClientGfxDevice);
        if (!InitializeGfxDevice(0))
        {
            printf_console("Failed to initialize gfx device\n");
            return -1;
        }
        if (!PlayerInitEngineGraphics(false))
        {
            printf_console("Failed to initialize player\n");
            return 1;
        }
        // The global managers' load ran the assembly load. Without the engine
        // assembly no script class resolves, so the game cannot run; a game
        // assembly that could not be read was logged and the player goes on.
        MonoManager* mono = GetMonoManagerPtr();
        if (mono != nullptr && mono->GetLastReloadResult() == MonoManager::kEngineAssemblyFailed)
        {
            printf_console("Failed to load the engine assembly %s\n", kEngineAssemblyName);
            // The engine is up by now: it is taken down as at the end of a run.
            PlayerCleanup(true);
            ShutdownDisplay();
            return 1;
        }
        // A game assembly refused by its check (named in its error line)
        // would crash in the runtime's compiler once its code runs.
        if (mono != nullptr && mono->HasRefusedUserAssembly())
        {
            printf_console("Failed to initialize player: a script assembly was refused\n");
            PlayerCleanup(true);
            ShutdownDisplay();
            return 1;
        }

        const int width = PlayerPrefs::GetInt("Screenmanager Resolution Width", kDefaultScreenWidth);
        const int height = PlayerPrefs::GetInt("Screenmanager Resolution Height", kDefaultScreenHeight);
        GetScreenManager().SetResolutionImmediate(width, height, true, 0);

        PlayerUpdateSplash();
        InputInit();
        s_QuitAfterFrames = ReadCountVariable(kQuitAfterFramesVariable, "frames");
        s_ScreenshotsBeforeQuit = std::max(0L, ReadCountVariable(kScreenshotsBeforeQuitVariable, "screenshots"));
        s_FramesRun = 0;
        s_FrameLimitWaitStart = -1.0;

        for (;;)
        {
            WaitForSplashEnd();

            const int rate = GetTargetFrameRate();
            double frameStart = 0.0;
            if (rate >= 1)
                frameStart = GetTimeSinceStartup();

            FrameDriverStep();

            const bool quitRequested = InputManagerQuitRequested();

            WaitForFramePacing(rate, frameStart, TimeManagerClock());

            if (gAlreadyClosing.load(std::memory_order_acquire) || quitRequested)
                break;
        }

        if (!PlayerCleanup(true))
            return 1;
        UnloadAllPlugins();
        return ShutdownDisplay();
    }
}

void FrameDriverStep()
{
    if (gAlreadyClosing.load(std::memory_order_acquire))
        return;
    if (FrameLimitReached())
    {
        gAlreadyClosing.store(true, std::memory_order_release);
        return;
    }
    if (InputManagerQuitRequested())
    {
        gAlreadyClosing.store(true, std::memory_order_release);
    }
    else if (GetPlayerPause() == kPlayerPaused)
    {
        GlobalCallbacks::Get().whilePaused.Invoke();
    }
    else
    {
        if (GetPlayerPause() == kPlayerPausing)
            SetPlayerPause(kPlayerPaused, true);
        InputProcess();
        PlayerLoop(false, true, nullptr);
        s_FramesRun++;
        // The last frame asked for ends the loop at this frame's boundary.
        if (FrameLimitReached())
            gAlreadyClosing.store(true, std::memory_order_release);
    }
}

int WaitForSplashEnd()
{
    int waits = 0;
    while (PlayerUpdateSplash() == kSplashShowing)
    {
        if (s_SplashClock.sleep != nullptr)
            s_SplashClock.sleep(s_SplashClock.userData, kSplashWaitStep);
        else
            Thread::Sleep(kSplashWaitStep);
        waits++;
    }
    return waits;
}

int WaitForFramePacing(int targetFrameRate, double frameStart, const TimeManagerClock& clock)
{
    if (targetFrameRate < 1)
        return 0;
    const double period = 1.0 / targetFrameRate;
    if (period <= kPacingSleep)
        return 0;
    int sleeps = 0;
    for (;;)
    {
        const double now = clock.now != nullptr ? clock.now(clock.userData) : GetTimeSinceStartup();
        double elapsed = now - frameStart;
        if (elapsed < 0.0)
            elapsed = 0.0;
        if (elapsed >= period)
            return sleeps;
        if (clock.sleep != nullptr)
            clock.sleep(clock.userData, kPacingSleep);
        else
            Thread::Sleep(kPacingSleep);
        sleeps++;
    }
}

void RequestPlayerQuit()
{
    if (InputManager* input = GetInputManagerPtr())
        input->QuitApplication();
    else
        gAlreadyClosing.store(true, std::memory_order_release);
}

int GetSplashState()
{
    return gShowingSplashScreen;
}

int PlayerUpdateSplash()
{
    switch (gShowingSplashScreen)
    {
        case kSplashNotStarted:
            if (s_DataFolderForSplash != nullptr)
                ShowSplashImage(*s_DataFolderForSplash);
            s_SplashStartTime = SplashNow();
            gShowingSplashScreen = kSplashShowing;
            SetShowingSplashScreen(true);
            break;
        case kSplashShowing:
            if (SplashNow() - s_SplashStartTime >= kSplashDurationSeconds)
            {
                gShowingSplashScreen = kSplashOver;
                SetShowingSplashScreen(false);
                PlayerLoadFirstScene();
                PlayerInitState();
            }
            break;
        default:
            break;
    }
    return gShowingSplashScreen;
}

void SetSplashClock(const TimeManagerClock& clock)
{
    s_SplashClock = clock;
}

void ResetFrameDriverState()
{
    gShowingSplashScreen = kSplashNotStarted;
    SetShowingSplashScreen(false);
    s_SplashStartTime = 0.0;
    s_SplashClock = TimeManagerClock();
    gAlreadyClosing.store(false);
    gIsQuelportButtonPushed.store(false);
    s_QuitAfterFrames = -1;
    s_FramesRun = 0;
    s_ScreenshotsBeforeQuit = 0;
    s_ScreenshotsAnswered.store(0);
    s_FrameLimitWaitStart = -1.0;
}

namespace
{
    // Set for the whole of Game_Main. The host's settings entry points are
    // exported by name, so a game's script can reach them too; once the
    // player runs they are refused, and what the host gave stays in force.
    std::atomic<bool> s_PlayerRunning(false);

    bool RefusedWhilePlayerRuns(const char* entryPoint)
    {
        if (!s_PlayerRunning.load(std::memory_order_acquire))
            return false;
        printf_console("%s was refused: the player is running (it is given before Game_Main)\n", entryPoint);
        return true;
    }
}

int Game_Main(const char* appPath, const char* persistentPath)
{
    s_PlayerRunning.store(true, std::memory_order_release);
    RuntimeInitialize();
    const int exitCode = RunPlayer(appPath, persistentPath);
    // A start-up that failed after the global managers loaded leaves the
    // audio manager with its kit running (and its mixing thread with it);
    // the kit stops before the run time it allocates from goes. After a
    // normal end the manager is gone already.
    if (AudioManager* audio = GetAudioManagerPtr())
        audio->CloseFMOD();
    delete s_DataFolderForSplash;
    s_DataFolderForSplash = nullptr;
    // Streams of downloads still running at the end go before the engine's services.
    KorviWebStream::CleanupAllKorviWebStreams();
    RuntimeCleanup();
    s_PlayerRunning.store(false, std::memory_order_release);
    return exitCode;
}

int KorviSetPluginTrust(const char* pluginFolder, const void* keyBlob, int keyLength)
{
    if (RefusedWhilePlayerRuns("KorviSetPluginTrust"))
        return 0;
    if (keyBlob != nullptr && (keyLength <= 0 || !LYRVerify::SetPublicKey(false, keyBlob, static_cast<size_t>(keyLength))))
    {
        printf_console("The host's plug-in key was refused\n");
        return 0;
    }
    SetPluginFolders(pluginFolder != nullptr ? pluginFolder : "", "");
    return 1;
}

void KorviSetSplashClock(double (*now)(void* userData), void (*sleep)(void* userData, double seconds), void* userData)
{
    if (RefusedWhilePlayerRuns("KorviSetSplashClock"))
        return;
    TimeManagerClock clock;
    if (now != nullptr && sleep != nullptr)
    {
        clock.now = now;
        clock.sleep = sleep;
        clock.userData = userData;
    }
    SetSplashClock(clock);
}

void Quit()
{
    // The host calls this from its own thread, where the input manager may
    // be loading or already destroyed: only the atomic flag is stored, and
    // the frame loop ends at the next frame boundary, as the input manager's
    // quit flag would make it.
    gAlreadyClosing.store(true, std::memory_order_release);
}

char* GetScreenshotFilePath(char* buffer, int length)
{
    if (buffer == nullptr || length <= 0)
        return nullptr;
    memset(buffer, 0, static_cast<size_t>(length));
    // The main thread takes the screenshot: waiting for it there would never end.
    if (Thread::CurrentThreadIsMainThread())
        return nullptr;
    const std::string path = std::string(systeminfo::GetPersistentDataPath().c_str()) + "/screenshot.png";
    if (path.size() + 1 > static_cast<size_t>(length))
        return nullptr;
    const unsigned ticket = QueueScreenshot(path, 0);
    // Whatever the answer, the host has had it: a run held for it may end.
    struct Answered
    {
        ~Answered() { s_ScreenshotsAnswered.fetch_add(1, std::memory_order_release); }
    } answered;
    for (double waited = 0.0; waited < kScreenshotTimeoutSeconds; waited += kScreenshotWaitStep)
    {
        const ScreenshotState state = ScreenshotStateForTicket(ticket);
        if (state == kScreenshotWritten)
        {
            memcpy(buffer, path.c_str(), path.size());
            return buffer;
        }
        if (state == kScreenshotFailed)
            return nullptr;
        Thread::Sleep(kScreenshotWaitStep);
    }
    return nullptr;
}
