// Asset loads from a bundle filtered by managed type, over the real runtime:
// a single-asset load stops at the first match, an all-asset load takes
// subclasses, the filter applies to the loaded objects, an early query loads
// synchronously with the same result, and the synchronous loaders.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoTestEnvironment.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"

namespace
{
    // Each test runs on its own persistent manager and a freshly written bundle file. Objects are
    // named by their local id in that file, and ID() turns a local id into the instance id to look
    // up or compare.
    class ManagedBundleLoadingTest : public TemporaryFolderTest
    {
    protected:
        // The order matters: the new manager must be installed before the bundle is loaded, and
        // m_File must be set before ID() is called, because ID() resolves through both. If an
        // ASSERT here fails, gtest skips the test body but still runs TearDown.
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            MonoTest::Manager();
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);

            // Two scripts and two text assets: "a" holds a script then a
            // text, "b" a text asset alone.
            BundleFileBuilder builder;
            // The extra true makes this object a MonoScript; the others are plain text assets.
            m_Script = builder.AddTextAsset("Mover", true);
            m_TextA = builder.AddTextAsset("a-text");
            m_TextB = builder.AddTextAsset("b-text");
            m_Extra = builder.AddTextAsset("b-extra");
            builder.AddEntry("assets/a", m_Script, {m_Script});
            builder.AddEntry("assets/a", m_TextA, {m_TextA});
            // m_Extra is only in the preload list of "assets/b" and has no entry of its own. No
            // load returns it as a result, so finding it in memory proves that the preload list
            // was loaded.
            builder.AddEntry("assets/b", m_TextB, {m_TextB, m_Extra});
            m_File = Path("CAB-managed");
            ASSERT_TRUE(builder.Write(m_File.c_str()));
            // Local id 1 is the bundle object itself.
            m_Bundle = dynamic_pptr_cast<AssetBundle*>(ForceLoadPtr(PPtr<Object>(ID(1))));
            ASSERT_NE(nullptr, m_Bundle);
        }
        void TearDown() override
        {
            // Pending loads must finish while the bundle, the manager and the file they may use
            // still exist.
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            // Null when SetUp failed before loading the bundle, or when the test destroyed the
            // bundle itself.
            if (m_Bundle != nullptr)
            {
                Object* object = m_Bundle;
                DestroySingleObject(object);
            }
            // Looks up without loading, so objects the test never brought into memory are skipped.
            // This needs m_Manager, hence its place before the delete.
            for (int64_t local : {m_Script, m_TextA, m_TextB, m_Extra})
                if (Object* object = Object::IDToPointer(ID(local)))
                    DestroySingleObject(object);
            m_Manager->UnloadStreams();
            // The previous manager goes back first, so the global pointer never refers to a
            // deleted one.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        int ID(int64_t local) { return m_Manager->GetInstanceIDFromPathAndFileID(m_File, local); }
        static ScriptingClassPtr Engine(const char* name) { return MonoTest::Manager().GetBuiltinMonoClass(name); }
        // Keeps the order of the objects, so comparisons with the result check the order of
        // loading results as well as their content.
        static std::vector<int> IDs(const dynamic_array<Object*>& objects)
        {
            std::vector<int> ids;
            for (Object* object : objects)
                ids.push_back(object->GetInstanceID());
            return ids;
        }

        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        AssetBundle* m_Bundle = nullptr;
        core::string m_File;
        int64_t m_Script = 0, m_TextA = 0, m_TextB = 0, m_Extra = 0;
    };
}

TEST_F(ManagedBundleLoadingTest, ASingleAssetLoadStopsAtTheFirstEntryOfTheType)
{
    // MonoScript derives from TextAsset: the script entry comes first in "assets/a".
    struct Case
    {
        const char* name;
        const char* type;
        // False ends the load at the first matching entry; true collects every match.
        bool all;
        // Local ids in the expected order; empty when no entry has the type.
        std::vector<int64_t> found;
    } cases[] = {
        {"assets/a", "TextAsset", false, {m_Script}},
        {"assets/a", "MonoScript", true, {m_Script}},
        {"assets/a", "TextAsset", true, {m_Script, m_TextA}},
        {"", "TextAsset", true, {m_Script, m_TextA, m_TextB}},
        {"assets/b", "Texture", true, {}},
    };
    for (const Case& c : cases)
    {
        AssetBundleLoadAssetOperation* operation = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, c.name, Engine(c.type), c.all);
        GetPreloadManager().WaitForAllAsyncOperationsToComplete();
        ASSERT_TRUE(operation->IsDone()) << c.name;
        dynamic_array<Object*> loaded(kMemTempAlloc);
        operation->GetAllLoadedAssets(loaded);
        std::vector<int> expected;
        for (int64_t local : c.found)
            expected.push_back(ID(local));
        EXPECT_EQ(expected, IDs(loaded)) << c.name << " " << c.type;
        // The single result is the first of the full list: for "assets/a" with TextAsset and all
        // set, the list is {m_Script, m_TextA} and this gives m_Script. With Texture on "assets/b"
        // the load still completes, with an empty list and null here.
        EXPECT_EQ(expected.empty() ? nullptr : Object::IDToPointer(expected[0]), operation->GetLoadedAsset());
        operation->Release();
    }
}

TEST_F(ManagedBundleLoadingTest, TheLoadBringsThePreloadObjectsAndKeepsThemWhileItExists)
{
    AssetBundleLoadAssetOperation* operation = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, "assets/b", Engine("TextAsset"), false);
    EXPECT_FALSE(operation->IsDone());
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_NE(nullptr, Object::IDToPointer(ID(m_Extra))) << "the preload slice was loaded";
    dynamic_array<int> held(kMemTempAlloc);
    GetAssetBundleManager().CollectPreloadObjectsFromAssetBundleLoadAssetOperations(held);
    // The held ids follow the preload list given in SetUp: the asset, then the extra object.
    EXPECT_EQ((std::vector<int>{ID(m_TextB), ID(m_Extra)}), std::vector<int>(held.begin(), held.end()));
    operation->Release();
    held.clear();
    GetAssetBundleManager().CollectPreloadObjectsFromAssetBundleLoadAssetOperations(held);
    EXPECT_TRUE(held.empty()) << "a released load no longer holds its objects";
}

TEST_F(ManagedBundleLoadingTest, AnEarlyQueryLoadsSynchronouslyWithTheSameResult)
{
    AssetBundleLoadAssetOperation* operation = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, "assets/b", Engine("TextAsset"), true);
    ASSERT_FALSE(operation->IsDone());
    // Asking for the result before the operation is done makes it load on the spot, preload
    // objects included.
    Object* early = operation->GetLoadedAsset();
    ASSERT_NE(nullptr, early);
    EXPECT_EQ(ID(m_TextB), early->GetInstanceID());
    EXPECT_NE(nullptr, Object::IDToPointer(ID(m_Extra)));
    // The operation is still queued after the early query. Letting it run must leave the same
    // object as its result.
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_EQ(early, operation->GetLoadedAsset());
    operation->Release();
}

TEST_F(ManagedBundleLoadingTest, ABundleUnloadedWhileItsAssetLoadsArePendingIsNotReadAgain)
{
    // The unload does not wait: one load is still queued, one has started its
    // early query. Neither reads the destroyed bundle (address sanitizer) and
    // neither loads what was not loaded before the unload. A loading thread
    // left running by an earlier test would take the queued load at once:
    // stopped, it starts again only with the wait below.
    GetPreloadManager().Stop();
    AssetBundleLoadAssetOperation* queued = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, "assets/b", Engine("TextAsset"), false);
    AssetBundleLoadAssetOperation* queried = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, "assets/b", Engine("TextAsset"), true);
    ASSERT_FALSE(queued->IsDone());
    ASSERT_FALSE(queried->IsDone());
    // The manager is told first, while the bundle is still alive, and only then is the object
    // destroyed.
    GetAssetBundleManager().UnloadAssetBundle(m_Bundle);
    Object* object = m_Bundle;
    DestroySingleObject(object);
    // Keeps TearDown from destroying the bundle a second time.
    m_Bundle = nullptr;

    dynamic_array<Object*> loaded(kMemTempAlloc);
    // The bundle is already gone when this query runs; what it returns is not checked, only that
    // it and the wait complete.
    queried->GetAllLoadedAssets(loaded);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(queued->IsDone());
    EXPECT_TRUE(queried->IsDone());
    EXPECT_EQ(nullptr, Object::IDToPointer(ID(m_Extra))) << "the forgotten bundle's preload slice is not loaded";
    queued->Release();
    queried->Release();
}

TEST_F(ManagedBundleLoadingTest, SynchronousLoadersFilterByTypeAfterLoading)
{
    // The type does not match, so the result is null even though the asset itself gets loaded.
    EXPECT_EQ(nullptr, LoadNamedObjectFromAssetBundle(*m_Bundle, "assets/b", Engine("Texture")));
    EXPECT_NE(nullptr, Object::IDToPointer(ID(m_TextB))) << "the asset was loaded to learn its type";
    // Both "assets/a" entries are TextAssets by inheritance; the first one, the script, is
    // returned.
    Object* named = LoadNamedObjectFromAssetBundle(*m_Bundle, "assets/a", Engine("TextAsset"));
    ASSERT_NE(nullptr, named);
    EXPECT_EQ(ID(m_Script), named->GetInstanceID());

    dynamic_array<Object*> objects(kMemTempAlloc);
    LoadAssetWithSubAssetFromAssetBundle(*m_Bundle, "", Engine("TextAsset"), objects);
    EXPECT_EQ((std::vector<int>{ID(m_Script), ID(m_TextA), ID(m_TextB)}), IDs(objects));
    objects.clear();
    LoadAssetWithSubAssetFromAssetBundle(*m_Bundle, "assets/a", Engine("MonoScript"), objects);
    EXPECT_EQ((std::vector<int>{ID(m_Script)}), IDs(objects));
    objects.clear();
    // The path range covers both "assets/a" entries and both match TextAsset, yet one object comes
    // back: with true here the load ends at the first match.
    LoadAssetsFromAssetBundle(*m_Bundle, m_Bundle->GetPathRange("assets/a"), Engine("TextAsset"), true, objects);
    EXPECT_EQ((std::vector<int>{ID(m_Script)}), IDs(objects));
}
