// The engine's table of its own managed classes and methods, filled from the
// real KorviEngine.dll: start-up finds every required row without a word,
// the lookups report exactly what is missing and stay silent for optional
// rows, and a reload of the script domain fills the table anew.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/CoreScriptingClasses.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Testing/LogCapture.h"

namespace
{
    struct Row
    {
        const char* field;
        bool required;
        bool isMethod;
        const char* className;
        // The entry's class, or the class of its method.
        ScriptingClassPtr klass;
        bool present;
    };

    // The kinds of the rows.
    const bool kRequireRow = true;
    const bool kOptionalRow = false;

    std::vector<Row> RowsOf(const CoreScriptingClasses& table)
    {
        std::vector<Row> rows;
#define CORE_SCRIPTING_CLASS(field, kind, nameSpace, className) \
    rows.push_back(Row{#field, k##kind##Row, false, className, table.field, table.field != nullptr});
#define CORE_SCRIPTING_METHOD(field, kind, nameSpace, className, methodName) \
    rows.push_back(Row{#field, k##kind##Row, true, className, table.field.IsNull() ? nullptr : mono_method_get_class(table.field.method), !table.field.IsNull()});
#include "artifacts/GeneratedUsedByNativeInformation/DefaultKorviRuntime/CoreScriptingClasses.def"
#undef CORE_SCRIPTING_CLASS
#undef CORE_SCRIPTING_METHOD
        return rows;
    }

    void ExpectEveryRequiredRowOfTheEngineImage(const CoreScriptingClasses& table, MonoImage* engineImage)
    {
        for (const Row& row : RowsOf(table))
        {
            if (row.required)
            {
                EXPECT_TRUE(row.present) << row.field;
            }
            if (row.present)
            {
                EXPECT_EQ(scripting_class_get_image(row.klass), engineImage) << row.field;
            }
        }
    }
}

TEST(MonoCoreScriptingClasses, StartUpFindsEveryRequiredRowOfTheRealAssemblyWithoutAnError)
{
    const std::string& console = MonoTest::StartupConsole();
    EXPECT_EQ(console.find("Unable to find"), std::string::npos) << console;

    const CoreScriptingClasses* table = GetCoreScriptingClassesPtr();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, &GetCoreScriptingClasses());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 16, 0u) << "one 16-aligned record";
    EXPECT_EQ(RowsOf(*table).size(), 91u);
    ExpectEveryRequiredRowOfTheEngineImage(*table, MonoTest::Manager().GetEngineImage());

    // The script runtime finds the engine's image through the table.
    EXPECT_EQ(MonoTest::Manager().GetCommonClasses().engineImage, scripting_class_get_image(table->object));
    EXPECT_STREQ(scripting_class_get_name(table->sceneManager), "SceneManager");
    EXPECT_STREQ(scripting_class_get_namespace(table->formerlySerializedAsAttribute), "KorviEngine.Serialization");
    EXPECT_STREQ(mono_method_get_name(table->setupCoroutineInvokeMoveNext.method), "InvokeMoveNext");
    EXPECT_EQ(mono_method_get_class(table->cameraFireOnPreCull.method), table->camera)
        << "a method row finds its class again by name, the same class as the class row";
}

TEST(MonoCoreScriptingClasses, MissingClassIsSilentForItsClassRowAndNamedOnceByEachMethodRow)
{
    // The rows of a class the engine assembly lacks, looked up as the fill
    // looks them up ("Display" is such a class in a player built without it).
    LogCapture capture;
    EXPECT_EQ(OptionalType(kEngineAssemblyName, kEngineNameSpace, "NoDisplay"), nullptr);
    EXPECT_EQ(capture.Text(), "") << "an optional class row says nothing";
    EXPECT_TRUE(RequireMethod(kEngineAssemblyName, kEngineNameSpace, "NoDisplay", "FireDisplaysUpdated").IsNull());
    EXPECT_TRUE(RequireMethod(kEngineAssemblyName, kEngineNameSpace, "NoDisplay", "RecreateDisplayList").IsNull());
    EXPECT_TRUE(OptionalMethod(kEngineAssemblyName, kEngineNameSpace, "NoDisplay", "OnAnything").IsNull());
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Unable to find method FireDisplaysUpdated in [KorviEngine.dll]KorviEngine.NoDisplay"), std::string::npos) << text;
    EXPECT_NE(text.find("Unable to find method RecreateDisplayList in [KorviEngine.dll]KorviEngine.NoDisplay"), std::string::npos) << text;
    EXPECT_EQ(text.find("OnAnything"), std::string::npos) << "an optional method row says nothing";
    EXPECT_EQ(text.find("Unable to find type"), std::string::npos) << text;

    // A required class row names assembly, namespace and class.
    EXPECT_EQ(RequireType(kEngineAssemblyName, "KorviEngine.Serialization", "NoAttribute"), nullptr);
    EXPECT_NE(capture.Text().find("Unable to find type [KorviEngine.dll]KorviEngine.Serialization.NoAttribute"), std::string::npos)
        << capture.Text();

    // The real Display has both methods.
    const CoreScriptingClasses& table = GetCoreScriptingClasses();
    EXPECT_NE(table.display, nullptr);
    EXPECT_FALSE(table.displayFireDisplaysUpdated.IsNull());
    EXPECT_FALSE(table.displayRecreateDisplayList.IsNull());
}

namespace
{
    // The "Unable to find" lines of a load, but those of the web-request and
    // advertisement tables: their classes are not in the engine assembly, and
    // once an earlier test of the program has asked for those tables every
    // load names them.
    std::string MissingRowsOutsideTheModuleStubs(const std::string& text)
    {
        std::string kept;
        size_t at = 0;
        while (at < text.size())
        {
            const size_t end = std::min(text.find('\n', at), text.size());
            const std::string line = text.substr(at, end - at);
            if (line.find("Unable to find") != std::string::npos && line.find("KorviWebRequest") == std::string::npos &&
                line.find("WebRequestUtils") == std::string::npos && line.find("KorviAdsInternal") == std::string::npos)
                kept += line + "\n";
            at = end + 1;
        }
        return kept;
    }
}

TEST(MonoCoreScriptingClasses, ADomainReloadClearsTheTableAndFillsItFromTheNewlyLoadedAssembly)
{
    MonoTest::SecondManager second;
    MonoManager& manager = second.Get();
    LogCapture capture;
    ASSERT_EQ(second.LoadTestAssemblies(), MonoManager::kReloadCompleted);
    EXPECT_EQ(MissingRowsOutsideTheModuleStubs(capture.Text()), "");

    const CoreScriptingClasses* table = GetCoreScriptingClassesPtr();
    ExpectEveryRequiredRowOfTheEngineImage(*table, manager.GetEngineImage());

    // Clearing frees the record; the next question fills a new one, looked
    // up in full, and registers nothing twice (a second registration would
    // fill twice per load).
    CommonScriptingClasses scratch = {};
    manager.ClearCommonScriptingClasses(scratch);
    manager.FillCommonScriptingClasses(scratch);
    EXPECT_EQ(scratch.engineImage, MonoTest::Manager().GetEngineImage());
    ExpectEveryRequiredRowOfTheEngineImage(GetCoreScriptingClasses(), MonoTest::Manager().GetEngineImage());
    EXPECT_EQ(MissingRowsOutsideTheModuleStubs(capture.Text()), "");
}

// Run by the program's second registration, whose environment loads an
// engine assembly built without the class "Display"; skipped otherwise.
TEST(MonoEngineWithoutDisplay, TheClassRowIsSilentAndBothMethodRowsAreNamedAndAllThreeStayNull)
{
    if (getenv("KORVI_TEST_ENGINE_ASSEMBLY") == nullptr)
        GTEST_SKIP() << "needs the engine assembly without Display";
    const CoreScriptingClasses& table = GetCoreScriptingClasses();
    EXPECT_EQ(table.display, nullptr);
    EXPECT_TRUE(table.displayFireDisplaysUpdated.IsNull());
    EXPECT_TRUE(table.displayRecreateDisplayList.IsNull());

    // Start-up filled the table once: exactly the two method lines.
    const std::string& console = MonoTest::StartupConsole();
    std::vector<std::string> unableLines;
    for (size_t at = console.find("Unable to find"); at != std::string::npos; at = console.find("Unable to find", at + 1))
        unableLines.push_back(console.substr(at, console.find('\n', at) - at));
    ASSERT_EQ(unableLines.size(), 2u) << console;
    EXPECT_EQ(unableLines[0], "Unable to find method FireDisplaysUpdated in [KorviEngine.dll]KorviEngine.Display");
    EXPECT_EQ(unableLines[1], "Unable to find method RecreateDisplayList in [KorviEngine.dll]KorviEngine.Display");

    // Every other required row is still found.
    for (const Row& row : RowsOf(table))
    {
        if (row.required && strcmp(row.className, "Display") != 0)
        {
            EXPECT_TRUE(row.present) << row.field;
        }
    }
}
