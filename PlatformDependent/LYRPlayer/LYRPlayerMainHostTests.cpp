// The whole player through the real desktop host, on game folders written by
// the game-folder tool and then changed or damaged by the test: the paths the
// host hands over, what start-up says about missing and damaged data, and
// what a run and its shutdown do. Every run is a process of its own.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Runtime/Utilities/SanitizerBuild.h"
#include "Testing/AssemblyMethodBodies.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializedFile.h"

// The host is started beside app and persistent with both paths relative:
// the player moves into the data folder during start-up, and the
// preferences still land below the persistent folder, not inside the game.
TEST(HostPaths, RelativeAppAndPersistentPathsKeepThePreferencesInThePersistentFolder)
{
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    const HostRun run = game.RunHostIn("--app app --persistent persistent --quit-after-frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Unable to write player prefs"), std::string::npos) << run.output;
    const std::string prefs = FindFileNamed(game.Persistent(), "PlayerPrefs");
    EXPECT_NE(prefs.find("/persistent/_persist/"), std::string::npos) << run.output;
    EXPECT_EQ(FindFileNamed(game.DataFolder(), "PlayerPrefs"), "");
    EXPECT_FALSE(std::filesystem::exists(game.DataFolder() + "/persistent")) << run.output;
}

// The player loop counts the frames asked for, so the demo's camera script
// is updated exactly that often, also while the host plays keys; at the end
// the scene's hierarchies are destroyed and the script sees OnDestroy.
TEST(HostRun, TheGameRunsExactlyTheFramesAskedAndItsScriptsAreDestroyedAtTheEnd)
{
    struct Case { const char* hostOptions; const char* expected; };
    const Case cases[] = {
        {"--quit-after-frames 120", "CameraCounter: destroyed after 120 frames\n"},
        {"--keys 2,right,+up,3,-up --quit-after-frames 40", "CameraCounter: destroyed after 40 frames\n"},
        {"--quit-after-frames 40 --keys 60,select", "CameraCounter: destroyed after 40 frames\n"},
    };
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    for (const Case& c : cases)
    {
        const HostRun run = game.RunHost(c.hostOptions);
        EXPECT_EQ(run.status, 0) << c.hostOptions << "\n" << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << c.hostOptions << "\n" << run.output;
    }
}

TEST(HostRun, ANumberOptionThatIsNotANumberIsAUsageError)
{
    const char* const cases[] = {"--quit-after-frames abc", "--quit-after-frames -5", "--quit-after-frames 12x",
                                 "--home-after-frames ''", "--quit-after-seconds 1s", "--home-after-seconds -1",
                                 "--platform-version new"};
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    for (const char* options : cases)
    {
        const HostRun run = game.RunHost(options);
        EXPECT_EQ(run.status, 2) << options << "\n" << run.output;
        EXPECT_EQ(run.output.rfind("usage: korvi-host", 0), 0u) << options << "\n" << run.output;
    }
}

namespace
{
    uint32_t BigEndian32At(const std::string& bytes, size_t at)
    {
        return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
    }

    std::string LittleEndian(uint64_t value, int byteCount)
    {
        std::string bytes;
        for (int i = 0; i < byteCount; i++)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
        return bytes;
    }

    // Where the object-table entry of the object with the local identifier
    // starts in a serialized file of the build writer (little-endian
    // metadata: the 64-bit identifier, the start after the data offset,
    // the size); npos when it is not found.
    size_t FindObjectTableEntry(const std::string& bytes, int64_t localID, uint32_t byteStart, uint32_t byteSize)
    {
        const uint32_t dataOffset = BigEndian32At(bytes, 12);
        const std::string entry = LittleEndian(static_cast<uint64_t>(localID), 8) + LittleEndian(byteStart - dataOffset, 4) + LittleEndian(byteSize, 4);
        return bytes.find(entry);
    }

    // The object's start (from the file's start) and size, as the engine's
    // reader of serialized files sees them.
    bool FindStoredObject(const std::string& path, int64_t localID, uint32_t& byteStart, uint32_t& byteSize)
    {
        StoredLayout layout;
        if (!ReadStoredLayout(ReadWholeFile(path), layout))
            return false;
        for (const StoredObject& object : layout.objects)
            if (object.localID == localID)
            {
                byteStart = object.byteStart;
                byteSize = object.byteSize;
                return true;
            }
        return false;
    }

    const int64_t kTimeManagerLocalID = ManagerContext::kTimeManager + 1;
}

// One flipped byte in the time manager's entry of the global managers' object
// table (its identifier, or its type so that it reads as another manager):
// start-up fails naming the manager, with the start-up failure's exit code,
// instead of an abort when the first frame asks for the time manager.
TEST(HostDamagedData, AGlobalManagerThatCannotBeLoadedEndsStartUp)
{
    struct Case { const char* what; size_t entryByte; uint8_t flip; };
    const Case cases[] = {{"identifier", 0, 0x10}, {"type", 16, 0x01}};
    for (const Case& c : cases)
    {
        HostGameFolder game;
        ASSERT_EQ(game.Written().status, 0) << game.Written().output;
        const std::string path = game.DataFile("globalgamemanagers");
        uint32_t byteStart = 0, byteSize = 0;
        ASSERT_TRUE(FindStoredObject(path, kTimeManagerLocalID, byteStart, byteSize));
        std::string bytes = ReadWholeFile(path);
        const size_t entry = FindObjectTableEntry(bytes, kTimeManagerLocalID, byteStart, byteSize);
        ASSERT_NE(entry, std::string::npos);
        bytes[entry + c.entryByte] = static_cast<char>(bytes[entry + c.entryByte] ^ c.flip);
        ASSERT_TRUE(WriteWholeFile(path, bytes));

        const HostRun run = game.RunHost("--quit-after-frames 5");
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("PlayerInitEngineGraphics: Failed to load TimeManager (internal index #7)."), std::string::npos)
            << c.what << "\n" << run.output;
        EXPECT_NE(run.output.find("Failed to initialize player\n"), std::string::npos) << c.what << "\n" << run.output;
        EXPECT_EQ(run.output.find("Manager context slot"), std::string::npos) << c.what << "\n" << run.output;
    }
}

// Stored booleans damaged to bytes other than 0 and 1 (the first scene's
// game object's active flag and its script asset's editor flag, an input
// axis's invert flag among the global managers) read as true: no bool ever holds another value,
// and the sanitizer build finds nothing to report.
TEST(HostDamagedData, StoredBooleansHoldingOtherBytesReadAsTrue)
{
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    const std::string path = game.DataFile("level0");
    std::string bytes = ReadWholeFile(path);
    // The game object's name is followed by a byte of padding, its 16-bit
    // tag and its active flag.
    const std::string name = LittleEndian(11, 4) + "Main Camera";
    const size_t active = bytes.find(name);
    ASSERT_NE(active, std::string::npos);
    ASSERT_EQ(bytes[active + name.size() + 3], 1);
    bytes[active + name.size() + 3] = 32;
    // The script asset's assembly name is followed by its editor flag.
    const std::string assembly = LittleEndian(8, 4) + "Game.dll";
    const size_t editor = bytes.find(assembly);
    ASSERT_NE(editor, std::string::npos);
    ASSERT_EQ(bytes[editor + assembly.size()], 0);
    bytes[editor + assembly.size()] = static_cast<char>(255);
    ASSERT_TRUE(WriteWholeFile(path, bytes));

    // The input manager's first axis ("Horizontal", its last key "d"): three
    // floats, then its snap and invert flags.
    const std::string managersPath = game.DataFile("globalgamemanagers");
    std::string managers = ReadWholeFile(managersPath);
    const std::string lastKey = LittleEndian(1, 4) + std::string("d\0\0\0", 4);
    const size_t axis = managers.find(LittleEndian(10, 4) + "Horizontal");
    ASSERT_NE(axis, std::string::npos);
    const size_t key = managers.find(lastKey, axis);
    ASSERT_NE(key, std::string::npos);
    const size_t invert = key + lastKey.size() + 12 + 1;
    ASSERT_EQ(managers[invert], 0);
    managers[invert] = 32;
    ASSERT_TRUE(WriteWholeFile(managersPath, managers));

    const HostRun run = game.RunHost("--quit-after-frames 3");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("5 root game objects awakened (Main Camera, Cube, Sun, Lamp, Speaker)"), std::string::npos) << run.output;
}

// Missing and damaged data files of a game that otherwise starts: each is
// named in one line with the reason, and the game runs on as before (the
// scene is loaded with whatever could be read).
TEST(HostDamagedData, MissingAndDamagedDataFilesAreNamedWithTheReason)
{
    enum Damage { kDelete, kEmpty, kHalve, kGarbage };
    struct Case { const char* file; Damage damage; const char* reason; };
    const Case cases[] = {
        {"level0", kDelete, "': No such file or directory."},
        {"level0", kEmpty, "': the file is empty."},
        {"level0", kHalve, "': the file is truncated (shorter than its header says)."},
        {"sharedassets0.assets", kDelete, "': No such file or directory."},
        {"sharedassets0.assets", kGarbage, "': it is not a serialized file."},
    };
    for (const Case& c : cases)
    {
        HostGameFolder game;
        ASSERT_EQ(game.Written().status, 0) << game.Written().output;
        const std::string path = game.DataFile(c.file);
        const std::string bytes = ReadWholeFile(path);
        if (c.damage == kDelete)
            std::filesystem::remove(path);
        else if (c.damage == kEmpty)
            WriteWholeFile(path, "");
        else if (c.damage == kHalve)
            WriteWholeFile(path, bytes.substr(0, bytes.size() / 2));
        else
        {
            std::string garbage;
            while (garbage.size() < bytes.size())
                garbage += "garbage ";
            WriteWholeFile(path, garbage);
        }
        const HostRun run = game.RunHost("--quit-after-frames 3");
        EXPECT_EQ(run.status, 0) << c.file << c.reason << "\n" << run.output;
        EXPECT_NE(run.output.find("Failed to load '" + path + c.reason), std::string::npos) << c.file << c.reason << "\n" << run.output;
    }
}

// The game's assembly missing or not an assembly: the line names the file
// and says why, besides the scripts that then cannot run.
TEST(HostDamagedData, AGameAssemblyThatCannotBeLoadedIsNamedWithTheReason)
{
    struct Case { bool remove; const char* reason; };
    const Case cases[] = {{true, ": No such file or directory\n"}, {false, ": "}};
    for (const Case& c : cases)
    {
        HostGameFolder game;
        ASSERT_EQ(game.Written().status, 0) << game.Written().output;
        const std::string path = FindFileNamed(game.DataFolder(), "Game.dll");
        ASSERT_FALSE(path.empty());
        if (c.remove)
            std::filesystem::remove(path);
        else
            WriteWholeFile(path, std::string(4096, 'G'));
        const HostRun run = game.RunHost("--quit-after-frames 3");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Failed loading assembly " + path + c.reason), std::string::npos) << run.output;
    }
}

// A persistent folder that cannot be made (here a link to a folder that does
// not exist): the failure says the system's reason.
TEST(HostDamagedData, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason)
{
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    std::filesystem::remove_all(game.Persistent());
    std::filesystem::create_symlink(game.Folder() + "/nowhere/at/all", game.Persistent());
    const HostRun run = game.RunHost("--quit-after-frames 2");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("CreateDirectory '" + game.Persistent() + "' failed: File exists\n"), std::string::npos) << run.output;
}

// A player whose Game_Main never returns, the process ended from another of
// its threads with status 0 (as the managed runtime's crash handler does on
// a thread it does not own): the host ends with a failure status and says so.
TEST(HostRun, AProcessEndedBeforeGameMainReturnedEndsWithAFailureStatus)
{
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    const HostRun run = RunCommand(HostGameFolder::HeadlessEnvironment() + KORVI_HOST_PROGRAM + " --library " +
                                   QuoteForShell(KORVI_TEST_EXITING_PLAYER) + " --app " + QuoteForShell(game.App()));
#if defined(KORVI_THREAD_SANITIZER)
    // The thread sanitizer reports the host's remote thread, which cannot be
    // joined while Game_Main runs, and ends with its own failure status.
    EXPECT_TRUE(run.status == 3 || run.status == 66) << run.output;
#else
    EXPECT_EQ(run.status, 3) << run.output;
#endif
    EXPECT_NE(run.output.find("korvi-host: the process ended before Game_Main returned\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("korvi-host: Game_Main returned"), std::string::npos) << run.output;
}

// The game's assembly with invalid code in one method (an undefined
// instruction where its code starts): the check refuses it before any of
// its code runs, the error line names it, and start-up ends with its
// failure code instead of a crash in the runtime's compiler.
TEST(HostDamagedData, AGameAssemblyWithInvalidCodeIsRefusedAndStartUpEnds)
{
    HostGameFolder game;
    ASSERT_EQ(game.Written().status, 0) << game.Written().output;
    const std::string path = FindFileNamed(game.DataFolder(), "Game.dll");
    ASSERT_FALSE(path.empty());
    std::string bytes = ReadWholeFile(path);
    const std::vector<AssemblyMethodBody> bodies = FindAssemblyMethodBodies(bytes);
    ASSERT_FALSE(bodies.empty());
    for (const AssemblyMethodBody& body : bodies)
        bytes[body.codeOffset] = static_cast<char>(0xA6);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    const HostRun run = game.RunHost("--quit-after-frames 3");
    EXPECT_EQ(run.status, 1) << run.output;
    const size_t line = run.output.find("Script assembly \"");
    ASSERT_NE(line, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Game.dll\" was refused: ", line), run.output.find('"', line + 17) - 8) << run.output;
    EXPECT_NE(run.output.find("Invalid instruction a6"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Failed to initialize player: a script assembly was refused\n"), std::string::npos) << run.output;
}
