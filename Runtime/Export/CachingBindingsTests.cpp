// The Caching, CrashReport and Cursor calls of the script API over the real
// managed runtime: the paired space figures, the fixed version answers, an
// index array that is empty rather than null and carries each cache's name
// (a reference inside a structure record), no crash reports, and a cursor
// texture that is gone counting as none.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/GameCode/Cursors.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Misc/SystemInfo.h"

namespace
{
    const char kCachingScripts[] = "CachingScripts";
    std::string CallCaching(const char* method, std::vector<void*> args = {})
    {
        return ScriptApiTest::CallScriptString(kCachingScripts, method, std::move(args));
    }

    // The cache root lives below a temporary persistent folder; the lists
    // read from it are dropped afterwards.
    class CachingBindingsTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            MonoTest::Manager();
            m_PreviousPersistent = systeminfo::GetPersistentDataPath();
            m_PreviousTemporary = systeminfo::GetTemporaryCachePath();
            systeminfo::SetPersistentDataPath(Path("persistent"));
            DisposeGlobalCachingManagerList();
        }
        void TearDown() override
        {
            DisposeGlobalCachingManagerList();
            systeminfo::SetPersistentDataPath(m_PreviousPersistent);
            systeminfo::SetTemporaryCachePath(m_PreviousTemporary);
            TemporaryFolderTest::TearDown();
        }
        core::string m_PreviousPersistent;
        core::string m_PreviousTemporary;
    };
}

TEST_F(CachingBindingsTest, SpacesComeInEqualPairsVersionQueriesHaveFixedAnswersAndNoCachesGiveAnEmptyIndex)
{
    EXPECT_EQ("True True", CallCaching("Spaces"));
    EXPECT_EQ("-1 False", CallCaching("Versions", {mono_string_new(mono_domain_get(), "http://127.0.0.1/bundle")}));
    EXPECT_EQ("0 ", CallCaching("Index"));
}

TEST_F(CachingBindingsTest, TheIndexNamesEveryCacheBelowTheRoot)
{
    ASSERT_FALSE(GetCachingManagerPath("first", true).empty());
    ASSERT_FALSE(GetCachingManagerPath("second", true).empty());
    DisposeGlobalCachingManagerList();
    const std::string index = CallCaching("Index");
    EXPECT_EQ(0u, index.find("2 first:0:")) << index;
    EXPECT_NE(std::string::npos, index.find(",second:0:")) << index;
    // A collection in between moves nothing the records point to.
    mono_gc_collect(mono_gc_max_generation());
    EXPECT_EQ(index, CallCaching("Index"));
}

TEST(CrashReportBindings, ThereAreNoReportsAndTheirDataIsZeroAndEmpty)
{
    MonoTest::Manager();
    EXPECT_EQ("0 True 0 '' False", CallCaching("Reports"));
}

TEST(CursorBindings, ATextureThatIsGoneCountsAsNoCursorImage)
{
    MonoTest::Manager();
    Texture2D* live = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    live->Reset();
    live->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    Texture2D* gone = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    gone->Reset();
    gone->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    void* liveWrapper = Scripting::ScriptingWrapperFor(live);
    void* goneWrapper = Scripting::ScriptingWrapperFor(gone);
    DestroySingleObject(gone);

    EXPECT_EQ("ok", CallCaching("Cursor", {liveWrapper}));
    EXPECT_EQ(live, Cursors::GetSoftwareCursor());
    EXPECT_EQ("ok", CallCaching("Cursor", {goneWrapper}));
    EXPECT_EQ(nullptr, Cursors::GetSoftwareCursor());
    EXPECT_EQ("ok", CallCaching("Cursor", {nullptr}));
    EXPECT_EQ(nullptr, Cursors::GetSoftwareCursor());
    Cursors::CleanupCursors();
    DestroySingleObject(live);

    // Without a screen manager the cursor stays visible and unlocked.
    EXPECT_EQ(GetScreenManagerPtr() != nullptr ? "False Confined" : "True None", CallCaching("CursorState"));
}
