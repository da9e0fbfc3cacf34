// korvi-host: the desktop host. It loads libKorviPlayer.so with dlopen and
// calls Game_Main(appPath, persistentPath) on its main thread, as the TV's
// host program does, and acts as the TV user from a second thread: quit after
// some frames or seconds (through the library's Quit), or press the remote's
// home key, or play a scripted sequence of the remote's keys. The process
// links the host library (our stand-in), whose TV state the options set.
//
// With a window (a video driver other than "dummy") the desktop keyboard acts
// as the remote: the arrows, Return (select), Escape, Backspace (exit) and
// Home (the home-menu key) arrive in the player as the remote's key symbols.
//
//   korvi-host --app <folder> [--persistent <folder>] [--library <path>]
//              [--quit-after-frames N] [--quit-after-seconds S]
//              [--home-after-frames N] [--home-after-seconds S]
//              [--platform-version V] [--no-event-manager] [--supported-events K,K,...]
//              [--print-host-calls] [--keys ITEM,ITEM,...] [--screenshot-after-frames N]
//              [--plugin-folder <folder>] [--plugin-key <file>] [--stepped-splash-clock]
//
// --plugin-folder and --plugin-key are the platform's plug-in settings, as
// the TV's host gives them: the folder native plug-ins are loaded from
// (instead of "/dtv/") and the file holding the public-key blob their
// signatures must verify with (instead of the built-in key). They are handed
// to the library's KorviSetPluginTrust before Game_Main; a key the library
// refuses, or a file that cannot be read, is a start-up error.
//
// --stepped-splash-clock hands the library's KorviSetSplashClock a clock
// that only its waits move on: the splash takes the steps of its seconds but
// not the seconds (for test runs, which would otherwise wait them out).
//
// --screenshot-after-frames asks the library's GetScreenshotFilePath from
// the remote thread once N frames have passed (the splash takes no ticks),
// as the TV's host would, and prints "korvi-host: screenshot <path>"; the
// player's own count of --quit-after-frames runs from the first frame, and
// the player does not end at that count before the screenshot is answered
// (the host names it in KORVI_SCREENSHOTS_BEFORE_QUIT), so a slow host thread
// never misses the player.
//
// A --keys item is a number of frames to wait, a key name (pressed and
// released in one frame), or a name after '+' (pressed) or '-' (released).
// Names: up, down, right, left, select, escape, exit, home. The item
// "screenshot" asks for a screenshot at that point of the sequence. The
// player writes every screenshot to one file, so when a run asks for more
// than one the host copies each to "<file>-<n>.png" (n from 1, in the order
// asked) and prints the copy's path.
//
// --quit-after-frames is counted by the player loop itself (the host hands
// the count over in KORVI_QUIT_AFTER_FRAMES), so scripts see exactly that
// many frames. The other frame counts (--home-after-frames, the waits of
// --keys) are counted by the host: a frame is counted when the player has
// taken a tick event the host put into the SDL event queue (the player
// drains the queue once per frame). Numbers must be numbers: anything else
// is a usage error.
// The exit status is Game_Main's result (as the low 8 bits); 3 when the
// process is ended from inside the player (exit) before Game_Main returned,
// as a crash handler of a library in it may do.
#include <SDL/SDL.h>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "External/Zorbex/ZorbexStandIn.h"
#include "PlatformDependent/LYRPlayer/SteppedClock.h"
#include "Runtime/Utilities/SanitizerBuild.h"

namespace
{
    typedef int GameMainFunction(const char*, const char*);
    typedef void QuitFunction();
    typedef char* ScreenshotFunction(char*, int);
    typedef int PluginTrustFunction(const char*, const void*, int);
    typedef void SplashClockFunction(double (*)(void*), void (*)(void*, double), void*);

    const int kHomeKey = 333;
    const int kTickEventCode = 0x4B4F5256;

    // The remote's key symbols by name, and the desktop keys that stand for them.
    struct RemoteKey
    {
        const char* name;
        int symbol;
        SDLKey desktop;
    };
    const RemoteKey kRemoteKeys[] = {
        {"up", 346, SDLK_UP}, {"down", 347, SDLK_DOWN}, {"right", 348, SDLK_RIGHT}, {"left", 349, SDLK_LEFT},
        {"select", 354, SDLK_RETURN}, {"escape", 344, SDLK_ESCAPE}, {"exit", 345, SDLK_BACKSPACE}, {"home", kHomeKey, SDLK_HOME},
    };

    int RemoteSymbolByName(const std::string& name)
    {
        for (const RemoteKey& key : kRemoteKeys)
            if (name == key.name)
                return key.symbol;
        return -1;
    }

    // SDL hands the filter its own copy of each event before queueing it, so
    // the key symbol is rewritten in place.
    int MapDesktopKeys(const SDL_Event* event)
    {
        if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP)
            return 1;
        for (const RemoteKey& key : kRemoteKeys)
        {
            if (event->key.keysym.sym == key.desktop)
            {
                const_cast<SDL_Event*>(event)->key.keysym.sym = static_cast<SDLKey>(key.symbol);
                return 1;
            }
        }
        return 1;
    }

    struct KeyStep
    {
        long waitFrames;  // > 0: wait; otherwise a key change or a screenshot
        int symbol;
        bool press;
        bool release;
        bool screenshot;
    };

    struct Options
    {
        std::string app;
        std::string persistent;
        std::string library;
        long quitAfterFrames = -1;
        double quitAfterSeconds = -1.0;
        long homeAfterFrames = -1;
        double homeAfterSeconds = -1.0;
        bool printHostCalls = false;
        std::vector<KeyStep> keys;
        long screenshotAfterFrames = -1;
        std::string pluginFolder;
        std::string pluginKeyFile;
        bool steppedSplashClock = false;
    };

    bool ParseKeys(const std::string& text, std::vector<KeyStep>& steps)
    {
        size_t start = 0;
        while (start <= text.size())
        {
            size_t end = text.find(',', start);
            if (end == std::string::npos)
                end = text.size();
            std::string item = text.substr(start, end - start);
            start = end + 1;
            if (item.empty())
                return false;
            KeyStep step = {0, 0, true, true, false};
            if (item == "screenshot")
            {
                step.press = step.release = false;
                step.screenshot = true;
                steps.push_back(step);
                continue;
            }
            if (item.find_first_not_of("0123456789") == std::string::npos)
            {
                step.waitFrames = strtol(item.c_str(), nullptr, 10);
                steps.push_back(step);
                continue;
            }
            if (item[0] == '+' || item[0] == '-')
            {
                step.press = item[0] == '+';
                step.release = item[0] == '-';
                item = item.substr(1);
            }
            step.symbol = RemoteSymbolByName(item);
            if (step.symbol < 0)
                return false;
            steps.push_back(step);
        }
        return true;
    }

    std::atomic<bool> s_PlayerDone(false);

    enum { kGameMainDidNotReturnStatus = 3 };

    // At exit: a process that ends while Game_Main is still running has not
    // ended normally, whatever status the caller of exit gave.
    void EndWithFailureUnlessGameMainReturned()
    {
        if (s_PlayerDone.load())
            return;
        fflush(stdout);
        static const char kLine[] = "korvi-host: the process ended before Game_Main returned\n";
        ssize_t written = write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
        (void)written;
        _exit(kGameMainDidNotReturnStatus);
    }

    // The remote thread's SDL calls and the player's SDL_Quit exclude each
    // other: SDL 1.2 destroys its event queue's mutex in SDL_Quit, so a push
    // racing it would lock a mutex being destroyed. Once SDL is gone the
    // remote thread leaves it alone.
    std::mutex s_SdlMutex;
    bool s_SdlGone = false;

    int PushEventWhileSdlRuns(SDL_Event* event)
    {
        std::lock_guard<std::mutex> lock(s_SdlMutex);
        return s_SdlGone ? -1 : SDL_PushEvent(event);
    }

    // The count of our ticks still queued, or -1 once SDL is gone.
    int PeekTicksWhileSdlRuns()
    {
        std::lock_guard<std::mutex> lock(s_SdlMutex);
        if (s_SdlGone)
            return -1;
        SDL_Event peeked;
        return SDL_PeepEvents(&peeked, 1, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
    }

    // A count of frames: decimal digits only.
    bool ParseCount(const char* text, long& count)
    {
        if (text == nullptr || text[0] == '\0' || strspn(text, "0123456789") != strlen(text))
            return false;
        errno = 0;
        count = strtol(text, nullptr, 10);
        return errno == 0;
    }

    // A number of seconds: a whole decimal number, not negative.
    bool ParseSeconds(const char* text, double& seconds)
    {
        if (text == nullptr || text[0] == '\0')
            return false;
        char* end = nullptr;
        errno = 0;
        seconds = strtod(text, &end);
        return errno == 0 && end != nullptr && *end == '\0' && seconds >= 0.0;
    }

    void Usage()
    {
        fprintf(stderr, "usage: korvi-host --app <folder> [--persistent <folder>] [--library <path>] [--quit-after-frames N] "
                        "[--quit-after-seconds S] [--home-after-frames N] [--home-after-seconds S] [--platform-version V] "
                        "[--no-event-manager] [--supported-events K,K,...] [--print-host-calls] [--keys ITEM,ITEM,...] "
                        "[--screenshot-after-frames N] [--plugin-folder <folder>] [--plugin-key <file>] [--stepped-splash-clock]\n");
    }

    std::string DefaultLibraryPath()
    {
        char self[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
        const size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
        return folder + "/../lib/libKorviPlayer.so";
    }

    bool SleepUnlessDone(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            if (s_PlayerDone.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Puts one tick into the queue and waits until a frame has taken it.
    bool WaitForOneFrame()
    {
        SDL_Event tick;
        memset(&tick, 0, sizeof(tick));
        tick.type = SDL_USEREVENT;
        tick.user.code = kTickEventCode;
        while (PushEventWhileSdlRuns(&tick) != 0)
            if (!SleepUnlessDone(0.001))
                return false;
        for (;;)
        {
            const int found = PeekTicksWhileSdlRuns();
            if (found == 0)
                return true;
            if (found < 0 || !SleepUnlessDone(0.0005))
                return false;
        }
    }

    void PushKey(int symbol, bool down)
    {
        SDL_Event key;
        memset(&key, 0, sizeof(key));
        key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        key.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        key.key.keysym.sym = static_cast<SDLKey>(symbol);
        while (PushEventWhileSdlRuns(&key) != 0 && SleepUnlessDone(0.001))
        {
        }
    }

    void PressHome()
    {
        PushKey(kHomeKey, true);
    }

    // How many screenshots the options ask for.
    int ScreenshotCount(const Options& options)
    {
        int count = options.screenshotAfterFrames >= 0 ? 1 : 0;
        for (const KeyStep& step : options.keys)
            count += step.screenshot ? 1 : 0;
        return count;
    }

    // Asks the player for a screenshot and prints where it is: the player's
    // own file when the run asks for one, else a numbered copy of it.
    void TakeScreenshot(ScreenshotFunction* screenshot, int number, int count)
    {
        char path[4096];
        if (screenshot(path, static_cast<int>(sizeof(path))) == nullptr)
        {
            printf("korvi-host: the screenshot failed\n");
            fflush(stdout);
            return;
        }
        std::string shown = path;
        if (count > 1)
        {
            std::string copy = shown;
            if (copy.size() > 4 && copy.compare(copy.size() - 4, 4, ".png") == 0)
                copy.resize(copy.size() - 4);
            copy += "-" + std::to_string(number) + ".png";
            std::ifstream in(shown, std::ios::binary);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            if (!in || !out)
            {
                printf("korvi-host: the screenshot could not be copied to %s\n", copy.c_str());
                fflush(stdout);
                return;
            }
            shown = copy;
        }
        printf("korvi-host: screenshot %s\n", shown.c_str());
        fflush(stdout);
    }

    void PlayKeys(const std::vector<KeyStep>& steps, ScreenshotFunction* screenshot, int& taken, int count)
    {
        for (const KeyStep& step : steps)
        {
            for (long i = 0; i < step.waitFrames; i++)
                if (!WaitForOneFrame())
                    return;
            if (step.waitFrames > 0)
                continue;
            if (step.screenshot)
            {
                if (screenshot != nullptr)
                    TakeScreenshot(screenshot, ++taken, count);
                continue;
            }
            if (step.press)
                PushKey(step.symbol, true);
            if (step.release)
                PushKey(step.symbol, false);
        }
    }

    // The TV user: asks for the screenshot once its frames have passed,
    // plays the keys, then waits for the frames or seconds asked and acts
    // once. (A quit after some frames is the player's own.)
    void RemoteUser(const Options& options, QuitFunction* quit, ScreenshotFunction* screenshot)
    {
        const int count = ScreenshotCount(options);
        int taken = 0;
        if (options.screenshotAfterFrames >= 0 && screenshot != nullptr)
        {
            for (long i = 0; i < options.screenshotAfterFrames; i++)
                if (!WaitForOneFrame())
                    return;
            TakeScreenshot(screenshot, ++taken, count);
        }
        if (!options.keys.empty())
            PlayKeys(options.keys, screenshot, taken, count);
        const bool home = options.homeAfterFrames >= 0 || options.homeAfterSeconds >= 0.0;
        const long frames = home ? options.homeAfterFrames : -1;
        const double seconds = home ? options.homeAfterSeconds : options.quitAfterSeconds;
        if (frames < 0 && seconds < 0.0)
            return;
        if (seconds >= 0.0)
        {
            if (!SleepUnlessDone(seconds))
                return;
        }
        else
        {
            for (long i = 0; i < frames; i++)
                if (!WaitForOneFrame())
                    return;
        }
        if (home)
            PressHome();
        else
            quit();
    }

    void PrintHostCalls()
    {
        const int length = ZorbexStandIn_CopyCallLog(nullptr, 0);
        std::string log(static_cast<size_t>(length) + 1, '\0');
        ZorbexStandIn_CopyCallLog(&log[0], length + 1);
        log.resize(static_cast<size_t>(length));
        printf("korvi-host: host library calls:\n%s", log.c_str());
    }
}

// The player's SDL_Quit comes here first (the host exports it, and the
// library it loads binds to the host's symbols before SDL's): it waits for
// the remote thread to leave SDL, then quits SDL.
extern "C" void SDL_Quit()
{
    typedef void RealQuit();
    static RealQuit* const real = reinterpret_cast<RealQuit*>(dlsym(RTLD_NEXT, "SDL_Quit"));
    std::lock_guard<std::mutex> lock(s_SdlMutex);
    s_SdlGone = true;
    if (real != nullptr)
        real();
}

#if defined(KORVI_ADDRESS_SANITIZER)
// The player library keeps its own operator new and delete inside; strings
// that libstdc++ itself allocates with the process's operator new are freed
// by the library's delete, which hands memory it does not own to free().
// That pairing is intended, so the sanitizer's new/free pairing check is off.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "alloc_dealloc_mismatch=0";
}

// The managed runtime keeps its own allocations until the process ends.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0\n";
}
#endif

int main(int argc, char** argv)
{
    Options options;
    options.library = DefaultLibraryPath();
    long platformVersion = 0;
    for (int i = 1; i < argc; i++)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--app" && hasValue)
            options.app = argv[++i];
        else if (option == "--persistent" && hasValue)
            options.persistent = argv[++i];
        else if (option == "--library" && hasValue)
            options.library = argv[++i];
        else if (option == "--quit-after-frames" && hasValue && ParseCount(argv[i + 1], options.quitAfterFrames))
            i++;
        else if (option == "--quit-after-seconds" && hasValue && ParseSeconds(argv[i + 1], options.quitAfterSeconds))
            i++;
        else if (option == "--home-after-frames" && hasValue && ParseCount(argv[i + 1], options.homeAfterFrames))
            i++;
        else if (option == "--home-after-seconds" && hasValue && ParseSeconds(argv[i + 1], options.homeAfterSeconds))
            i++;
        else if (option == "--platform-version" && hasValue && ParseCount(argv[i + 1], platformVersion))
        {
            i++;
            ZorbexStandIn_SetPlatformVersion(static_cast<unsigned>(platformVersion));
        }
        else if (option == "--no-event-manager")
            ZorbexStandIn_SetEventManagerAvailable(false);
        else if (option == "--supported-events" && hasValue)
        {
            std::vector<int> kinds;
            for (char* part = strtok(argv[++i], ","); part != nullptr; part = strtok(nullptr, ","))
                kinds.push_back(atoi(part));
            ZorbexStandIn_SetSupportedEvents(kinds.data(), static_cast<int>(kinds.size()));
        }
        else if (option == "--screenshot-after-frames" && hasValue)
            options.screenshotAfterFrames = strtol(argv[++i], nullptr, 10);
        else if (option == "--print-host-calls")
            options.printHostCalls = true;
        else if (option == "--plugin-folder" && hasValue)
            options.pluginFolder = argv[++i];
        else if (option == "--plugin-key" && hasValue)
            options.pluginKeyFile = argv[++i];
        else if (option == "--stepped-splash-clock")
            options.steppedSplashClock = true;
        else if (option == "--keys" && hasValue)
        {
            if (!ParseKeys(argv[++i], options.keys))
            {
                Usage();
                return 2;
            }
        }
        else
        {
            Usage();
            return 2;
        }
    }
    if (options.app.empty())
    {
        Usage();
        return 2;
    }
    if (options.persistent.empty())
        options.persistent = options.app + "/persistent";

    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        fprintf(stderr, "korvi-host: cannot load %s: %s\n", options.library.c_str(), dlerror());
        return 2;
    }
    GameMainFunction* gameMain = reinterpret_cast<GameMainFunction*>(dlsym(library, "Game_Main"));
    QuitFunction* quit = reinterpret_cast<QuitFunction*>(dlsym(library, "Quit"));
    ScreenshotFunction* screenshot = reinterpret_cast<ScreenshotFunction*>(dlsym(library, "GetScreenshotFilePath"));
    if (gameMain == nullptr || quit == nullptr)
    {
        fprintf(stderr, "korvi-host: %s does not export Game_Main and Quit\n", options.library.c_str());
        return 2;
    }

    if (!options.pluginFolder.empty() || !options.pluginKeyFile.empty())
    {
        PluginTrustFunction* setTrust = reinterpret_cast<PluginTrustFunction*>(dlsym(library, "KorviSetPluginTrust"));
        std::string key;
        if (!options.pluginKeyFile.empty())
        {
            std::ifstream in(options.pluginKeyFile, std::ios::binary);
            key.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof())
                key.clear();
        }
        if (setTrust == nullptr || (!options.pluginKeyFile.empty() && key.empty()) ||
            setTrust(options.pluginFolder.c_str(), key.empty() ? nullptr : key.data(), static_cast<int>(key.size())) == 0)
        {
            fprintf(stderr, "korvi-host: the plug-in settings (%s, %s) were not accepted\n", options.pluginFolder.c_str(),
                    options.pluginKeyFile.c_str());
            return 2;
        }
    }

    static SteppedClock s_SplashClock;
    if (options.steppedSplashClock)
    {
        SplashClockFunction* setClock = reinterpret_cast<SplashClockFunction*>(dlsym(library, "KorviSetSplashClock"));
        if (setClock == nullptr)
        {
            fprintf(stderr, "korvi-host: %s does not export KorviSetSplashClock\n", options.library.c_str());
            return 2;
        }
        setClock(&SteppedClock::Now, &SteppedClock::Sleep, &s_SplashClock);
    }

    // The remote thread talks to SDL's event queue. SDL 1.2 publishes the
    // queue without a barrier, so the queue is made here, before the thread
    // starts; the player's own SDL_Init then finds video running. The thread
    // acts once and leaves SDL alone before the player can shut SDL down.
    const char* driver = getenv("SDL_VIDEODRIVER");
    const bool windowed = driver == nullptr || strcmp(driver, "dummy") != 0;
    const bool usesEvents = options.homeAfterFrames >= 0 || options.homeAfterSeconds >= 0.0 || !options.keys.empty() ||
                            options.screenshotAfterFrames >= 0;
    if (usesEvents || windowed)
    {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            fprintf(stderr, "korvi-host: SDL could not start: %s\n", SDL_GetError());
        else if (windowed)
            SDL_SetEventFilter(&MapDesktopKeys);
    }
    // The player loop counts these frames itself and ends after the last.
    if (options.quitAfterFrames >= 0)
        setenv("KORVI_QUIT_AFTER_FRAMES", std::to_string(options.quitAfterFrames).c_str(), 1);
    if (options.quitAfterFrames >= 0 && ScreenshotCount(options) > 0 && screenshot != nullptr)
        setenv("KORVI_SCREENSHOTS_BEFORE_QUIT", std::to_string(ScreenshotCount(options)).c_str(), 1);
    std::thread remote(RemoteUser, std::cref(options), quit, screenshot);
    atexit(&EndWithFailureUnlessGameMainReturned);
    const int exitCode = gameMain(options.app.c_str(), options.persistent.c_str());
    s_PlayerDone.store(true);
    remote.join();
    fflush(stdout);
    if (options.printHostCalls)
        PrintHostCalls();
    printf("korvi-host: Game_Main returned %d\n", exitCode);
    fflush(stdout);
    // The library stays loaded until the process ends, as on the TV: its
    // static objects are destroyed at exit with everything else.
    return exitCode & 0xFF;
}
