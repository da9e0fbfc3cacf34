// Tests of the embedded runtime against Debian's Mono with the C# test
// assemblies (Runtime/Mono/Managed): start-up lines and options, assembly
// loading by mask, the class tables, method lookup, strings, exceptions
// logged with file and line, and native calls that raise into C#. One
// runtime serves the whole program (MonoTestEnvironmentTests.cpp).
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoKorviAdditions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Network/PlayerCommunicator/PlayerConnection.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingExceptions.h"
#include "Runtime/Scripting/ScriptingGCHandle.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Testing/LogCapture.h"


// Checks text recorded while the shared runtime started, since the runtime can be started once per
// process and cannot be brought up again here. The managed folder served as both the mono path and
// the config path, so both lines name the same folder.
TEST(MonoStartup, PrintsPathsConfigAndNoOptionsInOrder)
{
    const std::string& console = MonoTest::StartupConsole();
    const std::string folder = MonoTest::ManagedFolder();
    const size_t path = console.find("Mono path[0] = '" + folder + "'\n");
    const size_t config = console.find("Mono config path = '" + folder + "'\n");
    ASSERT_NE(path, std::string::npos) << console;
    ASSERT_NE(config, std::string::npos) << console;
    // InitializeMonoFromMain prints the mono paths in a loop before the config path; comparing the
    // two offsets pins that order.
    EXPECT_LT(path, config);
    // The options line is printed when ChooseMonoOptions returns a non-empty text, so its absence
    // also shows that MONO_ARGUMENTS did not supply options to this start-up.
    EXPECT_EQ(console.find("Using monoOptions"), std::string::npos) << "no debugger without an explicit permission";
    // Start-up sets this variable with overwrite on, so the value holds even if the environment
    // already had another one.
    EXPECT_STREQ(getenv("MONO_DEBUG"), "explicit-null-checks");
    EXPECT_TRUE(IsMonoInitialized());
    EXPECT_STREQ(mono_korvi_get_embeddinghostname(), "Korvi");
}

// Calls ChooseMonoOptions directly, which builds the option text without handing it to the
// runtime, so many combinations can be tried in one process. The order under test is: a non-empty
// MONO_ARGUMENTS wins verbatim, then the debugger agent if the player connection allows it, then
// an empty text.
TEST(MonoStartup, OptionsFollowTheEnvironmentAndTheDebuggingPermission)
{
    // The debugger port is derived from this GUID: 123456789 % 1000 = 789, and 56000 + 789 =
    // 56789, the port in the expected agent text.
    GeneralConnection::SetProcessLocalGuid(123456789);
    struct Case
    {
        const char* environment;  // null: unset
        bool allowedByConfiguration;
        bool enableDebugging;
        const char* expected;
    };
#if defined(NDEBUG)
    // A release player refuses the debugger agent whatever it is asked.
    const char* const agent = "";
#else
    const char* const agent = "--debugger-agent=transport=dt_socket,embedding=1,defer=y,address=0.0.0.0:56789";
#endif
    const Case cases[] = {
        {nullptr, true, true, agent},
        {"", true, true, agent},
        {"--verbose", true, true, "--verbose"},
        {nullptr, false, true, ""},   // the host's wish alone is not enough
        {nullptr, true, false, ""},   // nor is the configuration alone
    };
    for (const Case& c : cases)
    {
        // Unset and empty are different inputs that must give the same result: getenv returns null
        // for the first and an empty string for the second, and both fall through to the player
        // connection.
        if (c.environment != nullptr)
            setenv("MONO_ARGUMENTS", c.environment, 1);
        else
            unsetenv("MONO_ARGUMENTS");
        // Set before the call because ChooseMonoOptions evaluates the permission anew through
        // InitializeScriptDebugging.
        PlayerConnection::SetScriptDebuggingAllowedByConfiguration(c.allowedByConfiguration);
        LogCapture capture;
        EXPECT_EQ(ChooseMonoOptions("/data", c.enableDebugging), c.expected) << (c.environment ? c.environment : "(unset)");
        // The 16 characters are the length of "--debugger-agent". The warning is printed on the
        // agent path alone, so the "--verbose" and empty cases skip this check, as does the whole
        // table in a release build.
        if (strncmp(c.expected, "--debugger-agent", 16) == 0)
        {
            EXPECT_NE(capture.Text().find("WARNING: script debugging is enabled"), std::string::npos);
        }
    }
    // The variable and the permission are process-wide, so both are put back to their off state
    // for the tests that follow.
    unsetenv("MONO_ARGUMENTS");
    PlayerConnection::SetScriptDebuggingAllowedByConfiguration(false);
}

// A listed file that does not exist differs from one that exists but cannot be loaded: it is
// logged and skipped, and the result stays kReloadCompleted instead of kUserAssemblyFailed.
TEST(MonoStartup, AMissingListedAssemblyIsNamedWithTheReasonAndSkippedAndTheReloadSucceeds)
{
    EXPECT_EQ(MonoTest::StartupReloadResult(), MonoManager::kReloadCompleted);
    const std::string& console = MonoTest::StartupConsole();
    EXPECT_NE(console.find("Begin MonoManager ReloadAssembly\n"), std::string::npos);
    EXPECT_NE(console.find("Loading " + MonoTest::ManagedFolder() + "/KorviEngine.dll into Korvi Child Domain\n"), std::string::npos);
    EXPECT_NE(console.find("Loading " + MonoTest::ManagedFolder() + "/User/TestScripts.dll into Korvi Child Domain\n"), std::string::npos);
    EXPECT_NE(console.find("- Completed reload, in "), std::string::npos);
    EXPECT_NE(console.find("Failed loading assembly " + MonoTest::ManagedFolder() + "/User/Missing.dll: No such file or directory\n"),
              std::string::npos)
        << console;
    // Images keep the index of their name in the list: the reserved slot 1 and the missing
    // assembly at 3 stay null, and nothing moves up to fill them.
    EXPECT_NE(MonoTest::Manager().GetImage(0), nullptr);
    EXPECT_EQ(MonoTest::Manager().GetImage(1), nullptr);
    EXPECT_NE(MonoTest::Manager().GetImage(2), nullptr);
    EXPECT_EQ(MonoTest::Manager().GetImage(3), nullptr);
}

// The managed class counts its own initializations in a static field, so reading the field before
// and after a redundant load shows whether the initializer ran again.
TEST(MonoLoading, AMaskWithTheLoadedEngineAssemblyNeitherReloadsItNorRunsInitAgain)
{
    MonoManager& manager = MonoTest::Manager();
    MonoClass* initializer = manager.GetMonoClass("ClassLibraryInitializer", "KorviEngine");
    ASSERT_NE(initializer, nullptr);
    MonoClassField* count = mono_class_get_field_from_name(initializer, "initCount");
    // Static fields belong to a class within a domain, so the read needs the vtable for the
    // current domain and not just the class.
    MonoVTable* vtable = mono_class_vtable(mono_domain_get(), initializer);
    int32_t before = 0;
    mono_field_static_get_value(vtable, count, &before);
    // Once per load of the engine assembly: the start-up's, and one per
    // reload that tests before this one in the process made.
    EXPECT_GE(before, 1);
    MonoImage* engine = manager.GetEngineImage();
    // LoadAssemblies returns true on failure, so false is the success case here.
    EXPECT_FALSE(manager.LoadAssemblies(manager.GetSystemAssemblyMask(true)));
    int32_t after = 0;
    mono_field_static_get_value(vtable, count, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(manager.GetEngineImage(), engine);
}

TEST(MonoLoading, AssemblyPathsMasksAndIndices)
{
    MonoManager& manager = MonoTest::Manager();
    const std::string folder = MonoTest::ManagedFolder();
    EXPECT_EQ(manager.GetAssemblyPath(0), folder + "/KorviEngine.dll");
    // The name at index 1 is empty, so the path is the folder itself; an index past the end of the
    // list, such as 4 below, gives an empty string instead.
    EXPECT_EQ(manager.GetAssemblyPath(1), folder);
    EXPECT_EQ(manager.GetAssemblyPath(2), folder + "/User/TestScripts.dll");
    EXPECT_EQ(manager.GetAssemblyPath(3), folder + "/User/Missing.dll");
    EXPECT_EQ(manager.GetAssemblyPath(4), "");
    dynamic_bitset available = manager.GetAvailableDllAssemblyMask();
    // The mask has one bit per listed name, four here. Bit 1 is clear for the reserved slot and
    // bit 3 because Missing.dll is not on disk.
    ASSERT_EQ(available.size(), 4u);
    EXPECT_TRUE(available.test_(0));
    EXPECT_FALSE(available.test_(1));
    EXPECT_TRUE(available.test_(2));
    EXPECT_FALSE(available.test_(3));
    // This mask covers just indices 0 and 1, whatever the number of game assemblies; passing false
    // leaves the engine bit clear.
    dynamic_bitset system = manager.GetSystemAssemblyMask(false);
    EXPECT_EQ(system.size(), 2u);
    EXPECT_FALSE(system.test_(0));
    EXPECT_EQ(manager.GetAssemblyIndexFromImage(manager.GetImage(2)), 2);
    EXPECT_EQ(manager.GetAssemblyIndexFromAssemblyName("TestScripts.dll"), 2);
    // The name lookup is case-sensitive and reports an unknown name as -1.
    EXPECT_EQ(manager.GetAssemblyIndexFromAssemblyName("testscripts.dll"), -1);
    EXPECT_TRUE(manager.IsThisFileAnAssemblyThatCouldChange(folder + "/User/TestScripts.dll"));
    EXPECT_FALSE(manager.IsThisFileAnAssemblyThatCouldChange(folder + "/KorviEngine.dll"));
}

TEST(MonoLoading, AFailedUserAssemblyIsReportedWithTheManagersIdentifier)
{
    MonoTest::SecondManager second;
    MonoManager& manager = second.Get();
    manager.SetAssemblyNames({"KorviEngine.dll", "", "Broken.dll"});
    const std::string broken = MonoTest::ManagedFolder() + "/User/Broken.dll";
    FILE* file = fopen(broken.c_str(), "wb");
    fputs("not an assembly", file);
    fclose(file);
    // Only bit 2 is set, so the load attempts the broken user assembly and leaves the engine
    // assembly alone.
    dynamic_bitset mask(3, kMemTempAlloc);
    mask.set_(2);
    {
        MonoTest::LogSink sink;
        EXPECT_TRUE(manager.LoadAssemblies(mask));
        // The line names the file and the runtime's reason.
        EXPECT_NE(CapturedConsole().find("Failed loading assembly " + broken + ": File does not contain a valid CIL image\n"), std::string::npos)
            << CapturedConsole();
        bool found = false;
        for (const LoggedEntry& entry : sink.Entries())
            if (entry.message.find("Loading script assembly \"" + manager.GetAssemblyPath(2) + "\" failed!") == 0)
            {
                found = true;
                EXPECT_EQ(entry.mode, 0x44);
                EXPECT_EQ(entry.identifier, manager.GetInstanceID()) << "the manager's instance ID";
            }
        EXPECT_TRUE(found) << sink.Text();
    }
    // The file lies in the managed folder that the other tests share, so it must not outlive this
    // test.
    remove(broken.c_str());
    EXPECT_EQ(GetMonoManagerPtr(), &MonoTest::Manager()) << "the first manager stays the process's";
}

TEST(MonoLoading, Version1AssemblyNamesAreUpgraded)
{
    struct Case
    {
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> custom = {"C.dll", "A.dll"};
    // In the first case names 0 and 1 are replaced, "A.dll" at 2 is kept, and of the sorted custom
    // set only "C.dll" is new. In the second, "A.dll" is itself overwritten, so the merge adds it
    // back at index 2. In the third, a single name is below the minimum of two, so nothing is
    // replaced.
    const Case cases[] = {
        {{"X.dll", "Y.dll", "A.dll"}, {"KorviEngine.dll", "", "A.dll", "C.dll"}},
        {{"A.dll", "B.dll"}, {"KorviEngine.dll", "", "A.dll", "C.dll"}},
        {{"A.dll"}, {"A.dll", "C.dll"}},
    };
    // Each case is copied because the upgrade changes the list in place and the table is const.
    for (Case c : cases)
    {
        MonoManager::UpgradeVersion1AssemblyNames(c.names, custom);
        EXPECT_EQ(c.names, c.expected);
    }
}

TEST(MonoLoading, AFailedEngineAssemblyIsKeptAsTheReloadResult)
{
    MonoTest::SecondManager second;
    MonoManager& manager = second.Get();
    manager.SetAssemblyNames({"NoEngine.dll", "", "TestScripts.dll"});
    {
        LogCapture capture;
        // AwakeFromLoad returns nothing, so the outcome has to be read from the manager
        // afterwards.
        manager.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(capture.Text().find("- Completed reload"), std::string::npos) << "the second half does not run";
    }
    // The preprocessor is process-wide; registering it here leaves it in place for later tests,
    // whatever the failed awake did with it.
    RegisterLogPreprocessor(ExtractStackTraceLogPreprocessor);
    EXPECT_EQ(manager.GetLastReloadResult(), MonoManager::kEngineAssemblyFailed) << "start-up ends with exit code 1 on this";
    EXPECT_EQ(manager.GetImage(0), nullptr);
    EXPECT_EQ(manager.GetImage(2), nullptr) << "no user assembly is loaded";
    // Without an engine image there are no managed classes to map, so the class-ID table stays
    // empty.
    EXPECT_EQ(manager.GetClassIDTableSize(), 0u);
}

TEST(MonoLogPreprocessor, AnEngineErrorFromAManagedCallCarriesTheManagedLocation)
{
    MonoTest::LogSink sink;
    ScriptingInvocation invocation(MonoTest::Manager().GetMonoClass("NativeCalls", "Korvi.Tests"), "LogThroughEngine");
    invocation.arguments.AddString("from managed");
    invocation.Invoke();
    // Called straight from native code with no managed frame on the stack, this is the counterpart
    // to the managed call above; its entry must keep the native file it was given.
    DebugStringToFile("outside managed code", 0, "Runtime/Export/Native.cpp", 20, kError);
    ASSERT_EQ(sink.Entries().size(), 2u) << sink.Text();
    const LoggedEntry& managed = sink.Entries()[0];
    EXPECT_NE(managed.message.find("Korvi.Tests.NativeCalls:LogThroughEngine(String) (at "), std::string::npos) << managed.message;
    EXPECT_NE(managed.message.find("[Runtime/Export/Native.cpp line 12]"), std::string::npos) << "the bracketed engine location";
    EXPECT_NE(managed.file.find("TestScripts.cs"), std::string::npos) << "file and line point into the managed source: " << managed.file;
    const LoggedEntry& native = sink.Entries()[1];
    EXPECT_EQ(native.message.find("(at "), std::string::npos) << "no managed frame, no stack trace: " << native.message;
    EXPECT_EQ(native.file, "Runtime/Export/Native.cpp");
}

TEST(MonoLoading, PlatformCodeSymbolFilesAndPlatformPaths)
{
    MonoManager& manager = MonoTest::Manager();
    LogCapture capture;
    EXPECT_EQ(isPlatformCodeCallback(manager.GetAssemblyPath(0).c_str()), 1);
    EXPECT_NE(capture.Text().find("Platform assembly: " + manager.GetAssemblyPath(0) + " (this message is harmless)\n"), std::string::npos);
    EXPECT_EQ(isPlatformCodeCallback(manager.GetAssemblyPath(2).c_str()), 0) << "a User assembly without a verifier is not platform code";
    EXPECT_NE(capture.Text().find("Non platform assembly: " + manager.GetAssemblyPath(2) + " (this message is harmless)\n"), std::string::npos);
    // Once installed, a verifier's answer decides even for the engine assembly, which is accepted
    // by default without one.
    SetPlatformCodeVerifier([](const std::string&, bool, bool) { return false; });
    EXPECT_EQ(isPlatformCodeCallback(manager.GetAssemblyPath(0).c_str()), 0) << "the verifier rejects it";
    SetPlatformCodeVerifier(nullptr);

    EXPECT_TRUE(IsPlatformPath(MonoTest::ManagedFolder()));
    // The path is resolved before it is compared, so "User/.." counts as the managed folder
    // itself, while the "User" subfolder does not.
    EXPECT_TRUE(IsPlatformPath(MonoTest::ManagedFolder() + "/User/.."));
    EXPECT_FALSE(IsPlatformPath(MonoTest::ManagedFolder() + "/User"));
    EXPECT_FALSE(IsPlatformPath("/no/such/folder"));
    // The two symbol formats are named differently: ".mdb" is appended to the full file name,
    // while ".pdb" replaces the extension, or is added when there is none.
    EXPECT_EQ(MdbFile("a/Game.dll"), "a/Game.dll.mdb");
    EXPECT_EQ(PdbFile("a/Game.dll"), "a/Game.pdb");
    EXPECT_EQ(PdbFile("a/Game"), "a/Game.pdb");
}

TEST(MonoReload, ASecondReloadIsReportedAndNamesLiveScriptAssetsAndDropsWrappers)
{
    MonoTest::SecondManager second;
    MonoManager& manager = second.Get();
    // This is the manager's first load, so the ReloadAssembly call below is the repeated one that
    // gets reported.
    ASSERT_EQ(second.LoadTestAssemblies(), MonoManager::kReloadCompleted);

    // A live script asset must exist during the reload for the log to have one to name.
    MonoScript* script = static_cast<MonoScript*>(Object::Produce(MonoScript::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ScriptingObjectPtr wrapper = Scripting::ScriptingWrapperFor(script);
    ASSERT_NE(wrapper, nullptr);
    LogCapture capture;
    EXPECT_EQ(manager.ReloadAssembly(), MonoManager::kReloadCompleted);
    EXPECT_NE(capture.Text().find("Reload Assembly may not be called multiple times in the player"), std::string::npos);
    EXPECT_NE(capture.Text().find("Object::FindAnyObjectOfType<MonoScript> ()"), std::string::npos);
    // The link is cut on both sides: the native object forgets its wrapper, and the wrapper, still
    // held by this test, reports instance ID 0.
    EXPECT_EQ(script->GetCachedScriptingObject(), nullptr) << "wrappers are released at the start of a reload";
    EXPECT_EQ(Scripting::GetInstanceIDFor(wrapper), 0);
    DestroySingleObject(script);
}
