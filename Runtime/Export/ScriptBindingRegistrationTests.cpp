// The script API's registration order (the core table, then the modules)
// and the add-component calls of script code, on the real managed runtime:
// invalid types, the script component base itself, an engine type that does
// not exist here, a script class getting its runtime script first.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Export/GameObjectExport.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/StaticallyLinkedModules.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScriptManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectServices.h"
#include "Runtime/Utilities/LogAssert.h"
#include "artifacts/generated/common/runtime/CoreBindingExports.h"

namespace
{
    // Export functions take no arguments and return nothing, so the recorders can leave their
    // trace only in a variable at file level. A test clears it before use.
    std::vector<int> s_RegistrationCalls;
    // Each N gives a separate function with its own address, so Record<1> and Record<2> can stand
    // in one table and still be told apart in the record.
    template<int N> void Record() { s_RegistrationCalls.push_back(N); }
    // The value -1 cannot be mistaken for a table recorder, whose numbers start at 1.
    void RecordModule() { s_RegistrationCalls.push_back(-1); }
}

// Checks the built-in table by its landmarks without running it, then runs the real walk over
// three recorders and one extra module callback.
TEST(ScriptBindingRegistration, TheCoreTableRunsInItsOrderBeforeEveryModule)
{
    size_t count = 0;
    const BindingExportFunction* table = GetCoreBindingExports(count);
    ASSERT_EQ(63u, count);
    EXPECT_EQ(&ExportBaseClassBindings, table[0]);
    EXPECT_EQ(&ExportCrashReporterBindings, table[3]);
    EXPECT_EQ(&ExportCrashReporterBindings, table[7]) << "the crash reporter's export runs twice";
    EXPECT_EQ(&ExportKorviEngineGameObjectBindings, table[25]);
    EXPECT_EQ(&ExportSceneManagerBindings, table[62]);

    const BindingExportFunction recorders[] = {&Record<1>, &Record<2>, &Record<3>};
    // The modules are loaded here so that the callback array can be reached. The walk below loads
    // them again, and the recorder has to survive this second call for -1 to show up.
    ModuleManager::Load(&RegisterStaticallyLinkedModules);
    CallbackArray& modules = ModuleManager::Get().m_ExportCallbacks;
    modules.Register(&RecordModule);
    s_RegistrationCalls.clear();
    RegisterAllInternalCalls(recorders, 3);
    // The array belongs to the shared module manager, so a recorder left in it would run again in
    // any later walk.
    modules.Unregister(&RecordModule);
    // The comparison is exact: each recorder ran once, and the module callback came after the
    // table's last row. Callbacks of the real modules run too but write nothing to this vector.
    EXPECT_EQ((std::vector<int>{1, 2, 3, -1}), s_RegistrationCalls);
}

// A null name is replaced by the default name, while a given name is kept as it is.
TEST(ScriptBindingRegistration, ScriptCodeCreatesNamedGameObjectsWithATransform)
{
    GameObject* unnamed = MonoCreateGameObject(nullptr);
    ASSERT_NE(nullptr, unnamed);
    EXPECT_STREQ("New Game Object", unnamed->GetName());
    EXPECT_NE(nullptr, unnamed->QueryComponentTransform());
    EXPECT_TRUE(unnamed->IsActive());
    GameObject* named = MonoCreateGameObject("Hero");
    EXPECT_STREQ("Hero", named->GetName());
    DestroyObjectHighLevel(unnamed);
    DestroyObjectHighLevel(named);
}

// Three types are refused by type and one component by name. Each refusal returns null and logs a
// single entry tied to the host object.
TEST(ScriptBindingRegistration, AddingByTypeRefusesWhatIsNotAnAddableComponentWithItsMessage)
{
    GameObject* go = MonoCreateGameObject("Host");
    struct Row { ScriptingObjectPtr type; const char* message; int mode; };
    ScriptingClassPtr stringClass = scripting_class_from_fullname("mscorlib", "System", "String");
    ASSERT_NE(nullptr, stringClass);
    ScriptingClassPtr scriptBase = GetCoreScriptingClasses().dozuZerorarod;
    ASSERT_NE(nullptr, scriptBase);
    const Row rows[] = {
        {nullptr, "AddComponent asking for invalid type", kScriptingWarning},
        {scripting_class_get_object(scriptBase),
         "AddComponent with DozuZerorarod is not allowed. Create a class that derives from DozuZerorarod and add it instead.", kError},
        {scripting_class_get_object(stringClass), "AddComponent asking for \"String\" which is not a Korvi engine type.", kScriptingWarning},
    };
    for (const Row& row : rows)
    {
        // A new sink for each row keeps the count at 1; a shared one would hold 2 entries by the
        // second row.
        MonoTest::LogSink sink;
        EXPECT_EQ(nullptr, MonoAddComponentWithType(*go, row.type));
        ASSERT_EQ(1u, sink.Entries().size()) << row.message;
        EXPECT_EQ(std::string(row.message) + "\n", sink.Entries()[0].message) << "one line";
        EXPECT_EQ(row.mode, sink.Entries()[0].mode);
        EXPECT_EQ(go->GetInstanceID(), sink.Entries()[0].instanceID);
        EXPECT_EQ("Runtime/Export/GameObjectExport", sink.Entries()[0].file);
    }
    {
        MonoTest::LogSink sink;
        // The host already got its transform when it was created, so a second one is refused by
        // the add itself.
        EXPECT_EQ(nullptr, MonoAddComponent(*go, "Transform"));
        ASSERT_EQ(1u, sink.Entries().size());
        EXPECT_EQ("Can't add component 'Transform' to Host because such a component is already added to the game object!\n", sink.Entries()[0].message);
        EXPECT_EQ(kLog, sink.Entries()[0].mode) << "the add's own refusal is passed on as a log entry";
    }
    // The transform is still the only component, so none of the four refused adds left anything
    // behind.
    EXPECT_EQ(1, go->GetComponentCount());
    DestroyObjectHighLevel(go);
}

// The lookup before the add has to be null, or the lookup after it would prove nothing about what
// the add did.
TEST(ScriptBindingRegistration, AddingAScriptClassMakesItsRuntimeScriptFirst)
{
    // A class no other test makes a runtime script for.
    ScriptingClassPtr script = MonoTest::Manager().GetMonoClass("RuntimeScriptProbe", "Korvi.Tests.Slots");
    ASSERT_NE(nullptr, script);
    MonoScriptManager* scripts = GetMonoScriptManagerPtr();
    ASSERT_NE(nullptr, scripts);
    EXPECT_EQ(nullptr, scripts->FindRuntimeScript(script));
    GameObject* go = MonoCreateGameObject("Host");
    {
        // The sink takes whatever the add logs; neither that nor the returned component is
        // examined, since the runtime script is the subject.
        MonoTest::LogSink sink;
        MonoAddComponentWithType(*go, scripting_class_get_object(script));
    }
    EXPECT_NE(nullptr, scripts->FindRuntimeScript(script));
    DestroyObjectHighLevel(go);
}

// Covers a class from outside the engine, a null type, and an engine class that has no such
// resource.
TEST(ScriptBindingRegistration, ABuiltinResourceForScriptsIsNullForTypesWithoutOneOrBeforeTheTableIsFilled)
{
    ScriptingClassPtr transform = MonoTest::Manager().GetMonoClass("Transform", "KorviEngine");
    ScriptingClassPtr stringClass = scripting_class_from_fullname("mscorlib", "System", "String");
    ASSERT_NE(nullptr, transform);
    // One sink spans the three lookups, so a message from any of them fails the final check.
    MonoTest::LogSink sink;
    EXPECT_EQ(nullptr, GetScriptingBuiltinResource(scripting_class_get_object(stringClass), "Cube.fbx")) << "no engine class";
    EXPECT_EQ(nullptr, GetScriptingBuiltinResource(nullptr, "Cube.fbx"));
    EXPECT_EQ(nullptr, GetScriptingBuiltinResource(scripting_class_get_object(transform), "Cube.fbx"));
    EXPECT_TRUE(sink.Entries().empty()) << "lookups are refused silently before the table is filled";
}
