// The demo's camera script in the player: at start it adds a script
// component by class name and one by type, each of which logs its Awake, and
// it times its frames with the framework's Stopwatch and a Queue, from the
// class library's System.dll, which the game folder carries in its managed
// folder. The reader of assembly references that decides what the folder
// carries follows a class-library assembly and refuses a cut one.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/AssemblyReferences.h"

TEST(DemoScriptsOnTheHost, TheCameraScriptAddsScriptComponentsAndTimesItsFramesWithTheFrameworksClasses)
{
    HostGameFolder folder;
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    // What the game's assembly uses of the class library, and what that uses in turn.
    for (const char* assembly : {"System.dll", "System.Core.dll", "System.Xml.dll", "System.Configuration.dll", "Mono.Security.dll"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.DataFile(std::string("Managed/") + assembly))) << assembly;
    EXPECT_FALSE(std::filesystem::exists(folder.DataFile("Managed/mscorlib.dll"))) << "the core library stays in mono/4.5";

    const HostRun run = folder.RunHost("--stepped-splash-clock --quit-after-frames 70");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Could not load file or assembly")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("Can't add component")) << run.output;
    EXPECT_EQ(1u, CountText(run.output, "AddedAtRunTime: DemoAddedByName awake on 'Main Camera'")) << run.output;
    EXPECT_EQ(1u, CountText(run.output, "AddedAtRunTime: DemoAddedByType awake on 'Main Camera'")) << run.output;
    EXPECT_TRUE(std::regex_search(run.output,
                                  std::regex("CameraCounter: stopwatch [0-9]+ ms over 60 frames, queue of 30 frame times since tick [0-9]+")))
        << run.output;
}

TEST(AssemblyReferences, AClassLibraryAssemblyNamesItsReferencesAndACutCopyIsRefused)
{
    const std::string path = "/usr/lib/mono/4.5/System.Core.dll";
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(ReadAssemblyReferences(bytes, names, &error)) << error;
    EXPECT_EQ((std::vector<std::string>{"mscorlib", "System"}), names);

    // Cut anywhere before its references end, the file is refused, never read past.
    for (size_t length : {size_t(0), size_t(2), size_t(0x40), size_t(0x100), size_t(0x300), bytes.size() / 4})
    {
        const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
        EXPECT_FALSE(ReadAssemblyReferences(cut, names, &error)) << length;
        EXPECT_TRUE(names.empty()) << length;
    }
}
