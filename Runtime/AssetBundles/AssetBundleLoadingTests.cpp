// Loading from bundles without a managed runtime: the per-file type-hash
// test, preload lists ordered by the stored class (scripts first, even when
// not resident), the main asset's preload list, and asset loads that find
// nothing to match (done at once, no loading thread). Loads filtered by
// managed type are tested with the Mono tests.
#include <gtest/gtest.h>
#include <set>
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"

namespace
{
    // Gives each test a PathNamePersistentManager of its own and a temporary folder, and puts the
    // earlier manager back afterwards. A test adds objects to a builder, calls Load to write and
    // open the file, and from then on turns local identifiers into instance IDs with ID. In a test
    // that does not call Load, m_Bundle stays null and m_File empty, and TearDown skips their
    // clean-up.
    class BundleLoadingTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);
        }
        void TearDown() override
        {
            if (m_Bundle != nullptr)
            {
                GetAssetBundleManager().UnloadAssetBundle(m_Bundle);
                Object* object = m_Bundle;
                DestroySingleObject(object);
            }
            // What the test loaded from its file goes too: the next test's
            // manager hands out the same instance IDs.
            if (!m_File.empty())
            {
                std::set<int> loaded;
                m_Manager->GetLoadedInstanceIDsAtPath(m_File, loaded);
                for (int id : loaded)
                    if (Object* object = Object::IDToPointer(id))
                        DestroySingleObject(object);
            }
            m_Manager->UnloadStreams();
            // The global pointer goes back to the earlier manager before this one is deleted, so
            // code that asks for the persistent manager does not meet a deleted one.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        AssetBundle* Load(BundleFileBuilder& builder, bool typeTrees = true)
        {
            // m_File must be set before ID is called, since ID looks up the path it holds. The
            // bundle object is expected at local identifier 1; an object of another class there
            // makes the cast give null, which the tests assert against.
            m_File = Path("CAB-test");
            EXPECT_TRUE(builder.Write(m_File.c_str(), typeTrees));
            m_Bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(ForceLoadPtr(PPtr<Object>(ID(1)))->GetInstanceID()));
            return m_Bundle;
        }
        int ID(int64_t local) { return m_Manager->GetInstanceIDFromPathAndFileID(m_File, local); }

        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        AssetBundle* m_Bundle = nullptr;
        core::string m_File;
    };

    // A std::vector can be compared with an expected list and is printed by gtest when the two
    // differ.
    std::vector<int> Vec(const dynamic_array<int>& ids) { return std::vector<int>(ids.begin(), ids.end()); }
}

TEST_F(BundleLoadingTest, PreloadListsPutScriptsFirstByTheirStoredClass)
{
    BundleFileBuilder builder;
    const int64_t texture = builder.AddTextAsset("texture");
    const int64_t script = builder.AddTextAsset("Mover", true);
    const int64_t material = builder.AddTextAsset("material");
    builder.AddEntry("assets/material.mat", material, {texture, script, material});
    ASSERT_NE(nullptr, Load(builder));
    ASSERT_EQ(nullptr, Object::IDToPointer(ID(script))) << "the script is not resident: its class comes from the file";

    dynamic_array<int> ids(kMemTempAlloc);
    ids.push_back(ID(texture));
    ids.push_back(ID(script));
    ids.push_back(ID(material));
    // With an empty dependency list only the IDs passed in are ordered. The script moves from
    // second place to first, while texture and material keep their order.
    GetAssetBundleManager().CollectPreloadDataDependencies(m_Bundle, {}, false, ids);
    EXPECT_EQ((std::vector<int>{ID(script), ID(texture), ID(material)}), Vec(ids));
    // The third argument keeps scripts only; the list just ordered is fed in again and shrinks
    // from three IDs to one.
    GetAssetBundleManager().CollectPreloadDataDependencies(m_Bundle, {}, true, ids);
    EXPECT_EQ((std::vector<int>{ID(script)}), Vec(ids));
}

TEST_F(BundleLoadingTest, PreloadListsReadTheFileFrontToBack)
{
    // More objects than a sort handles by insertion, asked for out of order:
    // the list comes back in the order of their local identifiers.
    BundleFileBuilder builder;
    std::vector<int64_t> locals;
    for (int i = 0; i < 40; i++)
        locals.push_back(builder.AddTextAsset(("asset" + std::to_string(i)).c_str()));
    builder.AddEntry("assets/all", locals[0], locals);
    ASSERT_NE(nullptr, Load(builder));
    std::vector<int> expected;
    for (int64_t local : locals)
        expected.push_back(ID(local));
    for (bool scriptsOnly : {false, true})
    {
        dynamic_array<int> ids(kMemTempAlloc);
        // 17 and 40 share no factor, so i * 17 % 40 visits every index once in a scattered order:
        // 0, 17, 34, 11, 28 and so on. None of the objects is a script, so the scripts-only pass
        // must empty the list.
        for (size_t i = 0; i < locals.size(); i++)
            ids.push_back(ID(locals[(i * 17) % locals.size()]));
        GetAssetBundleManager().CollectPreloadDataDependencies(m_Bundle, {}, scriptsOnly, ids);
        EXPECT_EQ(scriptsOnly ? std::vector<int>() : expected, Vec(ids));
    }
}

TEST_F(BundleLoadingTest, TheMainAssetsPreloadListAndItsSynchronousLoad)
{
    BundleFileBuilder builder;
    const int64_t texture = builder.AddTextAsset("texture");
    const int64_t main = builder.AddTextAsset("main");
    builder.SetMainAsset(main, {texture, main});
    ASSERT_NE(nullptr, Load(builder));
    dynamic_array<int> list(kMemTempAlloc);
    // The slice comes back as stored, texture before main, since this path appends it without
    // ordering it.
    EXPECT_EQ(ID(main), AssetBundleLoadAssetOperation::PrepareMainAssetPreloadList(*m_Bundle, list));
    EXPECT_EQ((std::vector<int>{ID(texture), ID(main)}), Vec(list));

    Object* loaded = LoadMainObjectFromAssetBundle(*m_Bundle);
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(ID(main), loaded->GetInstanceID());
    EXPECT_NE(nullptr, Object::IDToPointer(ID(texture))) << "its preload objects came with it";
    EXPECT_EQ(loaded, LoadMainObjectFromAssetBundle(*m_Bundle));

    // A default AssetInfo has no asset ID and a preload size of 0, which takes the early return.
    // The list is cleared first because the call appends and would otherwise leave the two old IDs
    // in place.
    m_Bundle->m_MainAsset = AssetBundle::AssetInfo();
    list.clear();
    EXPECT_EQ(0, AssetBundleLoadAssetOperation::PrepareMainAssetPreloadList(*m_Bundle, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(nullptr, LoadMainObjectFromAssetBundle(*m_Bundle));
}

TEST_F(BundleLoadingTest, AnAssetLoadThatMatchesNothingIsDoneAtOnce)
{
    BundleFileBuilder builder;
    const int64_t texture = builder.AddTextAsset("texture");
    builder.AddEntry("assets/texture.png", texture, {texture});
    ASSERT_NE(nullptr, Load(builder));
    // No name matches; and without a managed type no class matches either.
    for (const char* name : {"assets/missing.png", "assets/texture.png", ""})
    {
        // The first name selects an empty range; the second and the empty one reach the entry, but
        // a null type rejects its class. m_ToLoad is empty each time, so LoadAsset finishes the
        // operation without the queue.
        AssetBundleLoadAssetOperation* operation = AssetBundleLoadAssetOperation::LoadAsset(*m_Bundle, name, nullptr, false);
        EXPECT_TRUE(operation->IsDone()) << name;
        EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
        EXPECT_EQ(std::string("Loading AssetBundle asset: ") + name, operation->GetDebugName().c_str());
        EXPECT_EQ(nullptr, operation->GetLoadedAsset());
        EXPECT_FALSE(GetPreloadManager().IsLoadingOrQueued());
        dynamic_array<int> held(kMemTempAlloc);
        // The operation is still registered with the bundle manager here, but both its lists are
        // empty, so it adds no IDs.
        GetAssetBundleManager().CollectPreloadObjectsFromAssetBundleLoadAssetOperations(held);
        EXPECT_TRUE(held.empty());
        operation->Release();
    }
}

TEST_F(BundleLoadingTest, TheTypeHashTestComparesEveryTypeUnlessTheFileHasTypeTrees)
{
    if (Object::ClassIDToRTTI(BuildSettings::GetClassIDStatic()) == nullptr)
    {
        BuildSettings::RegisterClass();
        Object::IsDerivedFromImpl::Init();
    }
    BuildSettings* settings = static_cast<BuildSettings*>(Object::Produce(BuildSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // The build settings in the manager context are swapped for this test; the earlier pointer
    // goes back before the temporary object is destroyed.
    Object* before = GetManagerPtrFromContext(ManagerContext::kBuildSettings);
    SetManagerPtrInContext(ManagerContext::kBuildSettings, settings);
    // The writer stores each class's hash as its class ID in the first word.
    auto hashOf = [](uint32_t word) {
        SerializedHash128 hash;
        hash.value.hashData.u32[0] = word;
        return hash;
    };
    // storedTextAssetHash goes into the runtime's table, while the file carries 49 for TextAsset.
    // Without type trees 49 against 49 passes and 48 against 49 fails; with type trees 48 passes
    // too, because the hashes then do not decide.
    struct Case
    {
        bool typeTrees;
        uint32_t storedTextAssetHash;
        bool passes;
    } cases[] = {
        {false, 49, true},
        {false, 48, false},
        {true, 48, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // Each case starts from an empty table. The AssetBundle hash is the same in each, so
        // TextAsset alone makes the difference.
        settings->runtimeClassHashes.clear();
        settings->runtimeClassHashes[AssetBundle::GetClassIDStatic()] = hashOf(142);
        settings->runtimeClassHashes[TextAsset::GetClassIDStatic()] = hashOf(c.storedTextAssetHash);
        BundleFileBuilder builder;
        builder.AddTextAsset("text");
        // A new name for each case keeps its file apart from those whose streams were opened
        // before. index has moved on by the time it is printed, so a failure in the first case
        // reports 1.
        const std::string file = Path(("CAB-hash" + std::to_string(index++)).c_str()).c_str();
        ASSERT_TRUE(builder.Write(file, c.typeTrees));
        ASSERT_TRUE(m_Manager->LoadFileStream(file.c_str(), file.c_str(), 0));
        // The old text shows that a pass clears the message instead of leaving it alone.
        core::string error("stale");
        EXPECT_EQ(c.passes, TestAssetBundleCompatibility(core::string(file.c_str()), "hero", error)) << index;
        if (c.passes)
            EXPECT_STREQ("", error.c_str());
        else
            EXPECT_STREQ("The AssetBundle 'hero' could not be loaded because it contains run-time classes of incompatible version. "
                         "Rebuild the AssetBundle to fix this error.", error.c_str());
    }
    SetManagerPtrInContext(ManagerContext::kBuildSettings, before);
    Object* object = settings;
    DestroySingleObject(object);
}
