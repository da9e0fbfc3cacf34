#pragma once
// Shared by the tests that run the real desktop host (its own process, so
// every run is a whole player start-up and shutdown) on a game folder written
// by the game-folder tool. A test may damage the folder between the two.
// KORVI_GAMEFOLDER_PROGRAM, KORVI_HOST_PROGRAM and KORVI_PLAYER_LIBRARY come
// from the build.
#include <sys/wait.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "PlatformDependent/LYRPlayer/SteppedClock.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/ScopedEnvironment.h"
#include "Testing/ShellCommand.h"

// Its status as the shell sees it: Game_Main's -1 is 255, a signal 128 + n.
typedef ShellCommandRun HostRun;

inline std::string QuoteForShell(const std::string& text)
{
    return "'" + text + "'";
}

// Runs a shell command with its standard error joined to its output.
inline HostRun RunCommand(const std::string& command)
{
    return RunShellCommand(command);
}

// A temporary folder holding <folder>/app and <folder>/persistent, written by
// the game-folder tool with the given options; removed with the object.
class HostGameFolder
{
public:
    explicit HostGameFolder(const std::string& toolOptions = "")
    {
        char pattern[] = "/tmp/korvi-host-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        m_Folder = pattern;
        m_Written = RunCommand(std::string(KORVI_GAMEFOLDER_PROGRAM) + " " + QuoteForShell(App()) + " " +
                               QuoteForShell(Persistent()) + " " + toolOptions);
    }
    ~HostGameFolder()
    {
        if (!m_Folder.empty())
            std::filesystem::remove_all(m_Folder);
    }
    HostGameFolder(const HostGameFolder&) = delete;
    HostGameFolder& operator=(const HostGameFolder&) = delete;

    // The tool's run: status 0 when the folder was written.
    const HostRun& Written() const { return m_Written; }
    const std::string& Folder() const { return m_Folder; }
    std::string App() const { return m_Folder + "/app"; }
    std::string Persistent() const { return m_Folder + "/persistent"; }
    std::string DataFolder() const { return App() + "/resources/Data"; }
    std::string DataFile(const std::string& name) const { return DataFolder() + "/" + name; }

    // The host on this folder with absolute paths, from the test's own
    // directory; environment is prefixed to the command ("NAME=value ").
    HostRun RunHost(const std::string& hostOptions, const std::string& environment = "") const
    {
        return RunCommand(HeadlessEnvironment() + environment + KORVI_HOST_PROGRAM + " --library " + QuoteForShell(KORVI_PLAYER_LIBRARY) +
                          kTestHostOptions + " --app " + QuoteForShell(App()) + " --persistent " + QuoteForShell(Persistent()) + " " + hostOptions);
    }

    // The host started inside the folder with the paths as given (relative
    // ones then name folders beside app and persistent).
    HostRun RunHostIn(const std::string& hostArguments) const
    {
        return RunCommand("cd " + QuoteForShell(m_Folder) + " && " + HeadlessEnvironment() + KORVI_HOST_PROGRAM + " --library " +
                          QuoteForShell(KORVI_PLAYER_LIBRARY) + kTestHostOptions + " " + hostArguments);
    }

    // Test runs take the splash's steps without waiting out its seconds.
    static constexpr const char* kTestHostOptions = " --stepped-splash-clock";

    static std::string HeadlessEnvironment() { return "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy EGL_PLATFORM=surfaceless "; }

private:
    std::string m_Folder;
    HostRun m_Written;
};

// The path korvi-host printed for its screenshot ("korvi-host: screenshot
// <path>"); empty when it printed none.
inline std::string HostScreenshotPath(const std::string& output)
{
    const std::string marker = "korvi-host: screenshot ";
    const size_t at = output.rfind(marker);
    if (at == std::string::npos)
        return std::string();
    const size_t end = output.find('\n', at);
    return output.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
}

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A screenshot the host wrote, decoded to RGBA rows from the top down.
inline bool ReadHostScreenshot(const std::string& path, std::vector<uint8_t>& topDown, int& width, int& height)
{
    const std::string bytes = ReadWholeFile(path);
    return DecodePNGToRGBA32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), topDown, width, height);
}

// The demo written with toolOptions at width x height and run by the host
// with hostOptions, and the screenshot the host wrote, RGBA rows from the
// top down. `failure` says why there is none of that size (empty when there
// is); `output` is the host's output (the writer's when it failed).
struct HostDemoScreenshot
{
    std::string failure;
    std::string output;
    std::vector<uint8_t> topDown;

    // The rows from the bottom up, as GL reads them.
    std::vector<uint8_t> BottomUp(int width, int height) const
    {
        const size_t row = static_cast<size_t>(width) * 4;
        if (topDown.size() != row * static_cast<size_t>(height))
            return std::vector<uint8_t>();
        std::vector<uint8_t> rows(topDown.size());
        for (int y = 0; y < height; y++)
            std::copy_n(&topDown[static_cast<size_t>(height - 1 - y) * row], row, &rows[static_cast<size_t>(y) * row]);
        return rows;
    }
};

inline HostDemoScreenshot ShootHostDemo(const std::string& toolOptions, int width, int height, const std::string& hostOptions,
                                        const std::string& environment)
{
    HostDemoScreenshot shot;
    HostGameFolder folder(toolOptions + " --screen " + std::to_string(width) + "x" + std::to_string(height));
    if (folder.Written().status != 0)
    {
        shot.output = folder.Written().output;
        shot.failure = "the game folder tool failed";
        return shot;
    }
    const HostRun run = folder.RunHost(hostOptions, environment);
    shot.output = run.output;
    const std::string path = HostScreenshotPath(run.output);
    int w = 0, h = 0;
    if (run.status != 0)
        shot.failure = "the host ended with status " + std::to_string(run.status);
    else if (path.empty())
        shot.failure = "the host wrote no screenshot";
    else if (!ReadHostScreenshot(path, shot.topDown, w, h))
        shot.failure = "the screenshot " + path + " does not decode";
    else if (w != width || h != height)
        shot.failure = "the screenshot is " + std::to_string(w) + " x " + std::to_string(h);
    return shot;
}

// The object table of a stored serialized file, as the engine reads it.
struct StoredObject
{
    int64_t localID;
    uint32_t byteStart;
    uint32_t byteSize;
    int classID;
};

struct StoredLayout
{
    std::vector<StoredObject> objects;
    std::vector<std::string> externals;  // path names, file index 1 first
};

inline bool ReadStoredLayout(const std::string& stored, StoredLayout& layout)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(reinterpret_cast<const uint8_t*>(stored.data()), reinterpret_cast<const uint8_t*>(stored.data()) + stored.size());
    SerializedFile* file = SerializedFile::Create();
    ResourceImageGroup group;
    bool read = false;
    // The file owns the reader from here on.
    if (file->InitializeRead(KORVI_NEW(MemoryCacheReader, kMemFile)(bytes), group, 0) == SerializedFile::kReadOK)
    {
        for (const SerializedFile::ObjectEntry& entry : file->GetObjects())
            layout.objects.push_back({entry.first, entry.second.byteStart, entry.second.byteSize, entry.second.classID});
        for (size_t i = 0; i < file->GetExternalRefs().size(); i++)
            layout.externals.push_back(file->GetExternalRefs()[i].pathName.c_str());
        read = true;
    }
    file->Release();
    return read;
}

// The first file below the folder whose name is name; empty when none is.
inline std::string FindFileNamed(const std::string& folder, const std::string& name)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator i(folder, error), end; !error && i != end; i.increment(error))
        if (i->path().filename() == name)
            return i->path().string();
    return std::string();
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The environment of a player run in the test's own process on Mesa without
// a display, at ES 2.0, ending after `frames` frames; put back at scope end.
class ScopedHeadlessES2PlayerEnvironment
{
public:
    // The player's splash takes its steps without waiting out its seconds.
    explicit ScopedHeadlessES2PlayerEnvironment(const char* frames) : m_Frames("KORVI_QUIT_AFTER_FRAMES", frames)
    {
        KorviSetSplashClock(&SteppedClock::Now, &SteppedClock::Sleep, &m_SplashClock);
    }
    ~ScopedHeadlessES2PlayerEnvironment() { KorviSetSplashClock(nullptr, nullptr, nullptr); }
    ScopedHeadlessES2PlayerEnvironment(const ScopedHeadlessES2PlayerEnvironment&) = delete;
    ScopedHeadlessES2PlayerEnvironment& operator=(const ScopedHeadlessES2PlayerEnvironment&) = delete;

private:
    SteppedClock m_SplashClock;
    ScopedEnvironment m_Video{"SDL_VIDEODRIVER", "dummy"};
    ScopedEnvironment m_Audio{"SDL_AUDIODRIVER", "dummy"};
    ScopedEnvironment m_Egl{"EGL_PLATFORM", "surfaceless"};
    ScopedEnvironment m_Display{"DISPLAY", nullptr};
    ScopedEnvironment m_Level{"MESA_GLES_VERSION_OVERRIDE", "2.0"};
    ScopedEnvironment m_Frames;
};

// Game_Main over the folder in the test's own process, headless at ES 2.0,
// for `frames` frames, with the callback around every present; the player's
// exit code.
inline int RunPlayerInThisProcess(const HostGameFolder& folder, const char* frames, PresentCallback* callback)
{
    const ScopedHeadlessES2PlayerEnvironment environment(frames);
    SetPresentCallback(callback);
    const int exitCode = Game_Main(folder.App().c_str(), folder.Persistent().c_str());
    SetPresentCallback(nullptr);
    return exitCode;
}

// The two Mesa contexts host tests run the player on, as the environment
// prefix of the host's command: the default ES 3.x one and real ES 2.0 limits.
struct HostEsCase
{
    const char* name;
    const char* environment;
};
inline const HostEsCase kHostEsCases[] = {
    { "ES3", "env -u DISPLAY -u MESA_GLES_VERSION_OVERRIDE " },
    { "ES2", "env -u DISPLAY MESA_GLES_VERSION_OVERRIDE=2.0 " },
};
inline void PrintTo(const HostEsCase& c, std::ostream* out) { *out << c.name; }
