// The preference calls of the script API over the real managed runtime, in
// a temporary persistent folder: a value read as another kind gives the
// default, a set replaces the kind, and Save writes a changed store but
// reads back an unchanged one (so a file changed by another run is picked
// up, and deleting from an empty store writes nothing).
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/File/ApplicationPaths.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

#if !defined(KORVI_WITHOUT_WEBSUPPORT)
namespace
{
    const char kPrefsScripts[] = "PrefsScripts";
    void* PrefsText(const char* text) { return mono_string_new(mono_domain_get(), text); }

    // Preference files are process-wide state: these tests run in processes of their own.
    class PlayerPrefsBindingsFreshProcessTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            MonoTest::Manager();
            m_PreviousPersistent = systeminfo::GetPersistentDataPath();
            m_PreviousTemporary = systeminfo::GetTemporaryCachePath();
            systeminfo::SetPersistentDataPath(Path("persistent"));
            PlayerPrefs::StaticDestroy();
        }
        void TearDown() override
        {
            PlayerPrefs::StaticDestroy();
            systeminfo::SetPersistentDataPath(m_PreviousPersistent);
            systeminfo::SetTemporaryCachePath(m_PreviousTemporary);
            TemporaryFolderTest::TearDown();
        }
        static std::string Call(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString(kPrefsScripts, method, std::move(args));
        }
        static int GetInt(const char* key)
        {
            int fallback = -1;
            return ScriptApiTest::CallScriptValue<int>(kPrefsScripts, "GetInt", {PrefsText(key), &fallback});
        }
        static void SetInt(const char* key, int value) { ScriptApiTest::CallScript(kPrefsScripts, "SetInt", {PrefsText(key), &value}); }

        core::string m_PreviousPersistent;
        core::string m_PreviousTemporary;
    };
}

TEST_F(PlayerPrefsBindingsFreshProcessTest, AValueReadAsAnotherKindGivesTheDefaultAndASetReplacesTheKind)
{
    EXPECT_EQ("2.5 7 True", Call("IntThenFloat", {PrefsText("a")}));
    EXPECT_EQ("text none 1.5", Call("StringThenFloat", {PrefsText("b")}));
    EXPECT_EQ("False -1 -", Call("Describe", {PrefsText("missing")}));
    // Keys are case-sensitive; a null key is the empty key.
    EXPECT_EQ("False -1 -", Call("Describe", {PrefsText("A")}));
    SetInt("", 3);
    EXPECT_EQ("True 3 -", Call("Describe", {nullptr}));
    ScriptApiTest::CallScript(kPrefsScripts, "Delete", {PrefsText("a")});
    ScriptApiTest::CallScript(kPrefsScripts, "Delete", {PrefsText("never there")});
    EXPECT_EQ("False -1 -", Call("Describe", {PrefsText("a")}));
}

TEST_F(PlayerPrefsBindingsFreshProcessTest, SaveWritesAChangedStoreAndReadsBackAnUnchangedOne)
{
    SetInt("runs", 1);
    ScriptApiTest::CallScript(kPrefsScripts, "Save");
    const core::string file = AppendPathName(GetPersistentDataPathApplicationSpecific(), "PlayerPrefs");
    ASSERT_TRUE(FileSystemEntry(file).Exists()) << file.c_str();

    // Another run writes 9; this store, unchanged since, picks it up on Save.
    PlayerPrefs::StaticDestroy();
    PlayerPrefs::SetInt("runs", 9);
    ASSERT_TRUE(PlayerPrefs::Sync());
    PlayerPrefs::StaticDestroy();
    EXPECT_EQ(-1, GetInt("runs"));
    ScriptApiTest::CallScript(kPrefsScripts, "Save");
    EXPECT_EQ(9, GetInt("runs"));

    // Deleting everything marks the store changed; Save then writes it empty.
    ScriptApiTest::CallScript(kPrefsScripts, "DeleteAll");
    ScriptApiTest::CallScript(kPrefsScripts, "Save");
    PlayerPrefs::StaticDestroy();
    ScriptApiTest::CallScript(kPrefsScripts, "Save");
    EXPECT_EQ(-1, GetInt("runs"));
    // A delete-all of an empty store changes nothing: Save reloads, it does not write.
    PlayerPrefs::StaticDestroy();
    PlayerPrefs::SetInt("runs", 4);
    ASSERT_TRUE(PlayerPrefs::Sync());
    PlayerPrefs::StaticDestroy();
    ScriptApiTest::CallScript(kPrefsScripts, "DeleteAll");
    ScriptApiTest::CallScript(kPrefsScripts, "Save");
    EXPECT_EQ(4, GetInt("runs"));
}
#endif
