// The bundle registry and lookups: names and scenes (a newer bundle of a name
// keeps its entry when an older one unloads), scene paths, bundle prefixes,
// the compatibility tests, and preload collection across bundles that
// depend on each other.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveTestSupport.h"
#include "Testing/LogCapture.h"
#include "Testing/ManagedTestFolder.h"

// Called by CompatibilityTests, in addition to the registration that the fixture's SetUp makes.
void RegisterClass_AssetBundle();

namespace
{
    // Every bundle comes from Make, which records it so that TearDown can remove it from the
    // global manager. That manager outlives each test, and an entry left behind would point to a
    // destroyed bundle in the next one.
    class AssetBundleManagerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Class registration lasts for the whole process, so only the first test to need the
            // class registers it. The derived-class data is then set up again to take the new
            // class in.
            if (Object::ClassIDToRTTI(AssetBundle::GetClassIDStatic()) == nullptr)
            {
                AssetBundle::RegisterClass();
                Object::IsDerivedFromImpl::Init();
            }
        }
        void TearDown() override
        {
            for (AssetBundle* bundle : m_Bundles)
            {
                // Unloading comes first, while the bundle's name and container can still be read.
                // It is harmless for bundles that the test unloaded itself or never registered.
                GetAssetBundleManager().UnloadAssetBundle(bundle);
                if (bundle->m_ArchiveStorage != nullptr)
                    bundle->m_ArchiveStorage->Release();
                Object* object = bundle;
                DestroySingleObject(object);
            }
        }
        // Creates the bundle without registering it; each test does that itself once the contents
        // are in place. The scenes flag decides whether its container entries are listed as scenes
        // or as assets.
        AssetBundle* Make(const char* name, bool scenes = false)
        {
            AssetBundle* bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            bundle->m_AssetBundleName = name;
            bundle->m_IsStreamedSceneAssetBundle = scenes;
            m_Bundles.push_back(bundle);
            return bundle;
        }
        // Appends the preload ids to the bundle's shared table and records them as a slice. On an
        // empty table, adding an asset with {11, 20} gives index 0 and size 2, and a following
        // asset with no preload gives index 2 and size 0.
        static void Add(AssetBundle* bundle, const char* path, int asset, std::vector<int> preload)
        {
            AssetBundle::AssetInfo info;
            info.asset.SetInstanceID(asset);
            info.preloadIndex = static_cast<int32_t>(bundle->m_PreloadTable.size());
            info.preloadSize = static_cast<int32_t>(preload.size());
            for (int id : preload)
                bundle->m_PreloadTable.push_back(PPtr<Object>(id));
            bundle->m_Container.insert({path, info});
            // The lookups are derived from the container, so they are rebuilt after each
            // insertion.
            bundle->BuildLookupAndNameContainerFromPathContainer();
        }
        // An archive whose first file is BuildPlayer-Forest.sharedAssets.
        static bool GiveForestArchive(AssetBundle* bundle)
        {
            ArchiveWriter writer;
            writer.AddFile("BuildPlayer-Forest.sharedAssets", "x");
            // Being static, the image keeps its bytes after this function returns, until the next
            // call replaces them. No test here calls it twice, and TearDown releases the archive
            // before the next test starts.
            static SerializedFileImage image;
            image = writer.Build();
            bundle->m_ArchiveStorage = ArchiveTesting::OpenFromBytes(image.bytes);
            return bundle->m_ArchiveStorage != nullptr;
        }
        std::vector<AssetBundle*> m_Bundles;
    };

    // Ids without a known stored place compare as equal in the manager's sort, so their order is
    // not defined. Tests sort them before comparing.
    std::vector<int> Sorted(const dynamic_array<int>& ids)
    {
        std::vector<int> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
}

// Pins the name rules: matching is case-sensitive, and the .sharedAssets ending is dropped while
// .resS stays. A name that is no bundle file gets an empty prefix.
TEST(AssetBundleUtility, PrefixTable)
{
    const struct
    {
        const char* name;
        const char* prefix;
    } cases[] = {
        {"CAB-1234", "CAB-1234/"},
        {"CAB-1234.resS", "CAB-1234.resS/"},
        {"CustomAssetBundle-9f", "CustomAssetBundle-9f/"},
        {"BuildPlayer-Level.sharedAssets", "BuildPlayer-Level/"},
        {"BuildPlayer-Level", "BuildPlayer-Level/"},
        {"cab-1234", ""},
        {"level0", ""},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.prefix, GetAssetBundlePrefix(c.name).c_str()) << c.name;
        // The absolute form puts archive:/ in front even when the prefix is empty, so level0 gives
        // archive:/ alone.
        EXPECT_STREQ((std::string("archive:/") + c.prefix).c_str(), GetAbsoluteAssetBundlePrefix(c.name).c_str()) << c.name;
    }
    EXPECT_TRUE(IsAssetBundleFilename("BuildPlayer-x"));
    // The hyphen is part of the marker, so the bare word does not count.
    EXPECT_FALSE(IsAssetBundleFilename("BuildPlayer"));
    // Only the last extension goes, and dots in folder names are not taken for one.
    EXPECT_STREQ("stone.tar", GetFileNameWithoutExtension("a/b.c/stone.tar.gz").c_str());
    EXPECT_STREQ("readme", GetFileNameWithoutExtension("a.b/readme").c_str());
}

TEST_F(AssetBundleManagerTest, SceneNamesConflictAndOnlyTheirOwnerUnregistersThem)
{
    AssetBundle* first = Make("forest", true);
    Add(first, "assets/scenes/cave.korvi", 0, {});
    // Nameless, yet its scenes must still be registered and able to conflict.
    AssetBundle* second = Make("", true);
    Add(second, "assets/scenes/cave.korvi", 0, {});
    Add(second, "assets/scenes/lake.korvi", 0, {});
    LogCapture log;
    GetAssetBundleManager().RegisterAssetBundle(first);
    GetAssetBundleManager().RegisterAssetBundle(second);
    // Exactly one warning: cave is taken by the first bundle, while lake is free and registers
    // silently.
    EXPECT_EQ(1u, CapturedLogTypes().size());
    EXPECT_NE(std::string::npos, log.Text().find("Level 'cave' is already registered with another AssetBundle"));

    // Scene paths need the archive's directory: none yet.
    EXPECT_STREQ("", GetAssetBundleManager().GetAssetBundleScenePath("cave").c_str());
    // The archive arrives after registration and is still found, because the manager reads it from
    // the bundle at each lookup.
    ASSERT_TRUE(GiveForestArchive(first));
    EXPECT_STREQ("archive:/BuildPlayer-Forest/BuildPlayer-cave", GetAssetBundleManager().GetAssetBundleScenePath("cave").c_str());

    // The second bundle lists cave too, but that entry names the first bundle and must survive.
    // Only lake, which it really held, disappears.
    GetAssetBundleManager().UnloadAssetBundle(second);
    EXPECT_STRNE("", GetAssetBundleManager().GetAssetBundleScenePath("cave").c_str());
    EXPECT_STREQ("", GetAssetBundleManager().GetAssetBundleScenePath("lake").c_str());
}

// Runs the whole route from a scene name through the manager's hook to the persistent manager.
// Knowing the mounted path is not enough: the lookup succeeds only once a file is loaded under
// that path.
TEST_F(AssetBundleManagerTest, AScenePutInALoadedBundleIsLoadedByNameFromIt)
{
    AssetBundle* bundle = Make("forest", true);
    Add(bundle, "assets/scenes/cave.korvi", 0, {});
    GetAssetBundleManager().RegisterAssetBundle(bundle);
    ASSERT_TRUE(GiveForestArchive(bundle));

    // The bundle's load gives the persistent manager the scene's file under
    // its mounted path. (The folder goes with the test, also when it fails.)
    ScopedTemporaryFolder folder("korvi-test");
    ASSERT_TRUE(folder.IsMade());
    RegisterBundleTestClasses();
    BundleFileBuilder builder;
    const std::string file = folder.Path() + "/scene";
    ASSERT_TRUE(builder.Write(file));
    InitializeAsyncReadManager();
    // Kept so that the global pointer can be put back before the test's own manager is deleted.
    PersistentManager* previous = GetPersistentManagerPtr();
    PathNamePersistentManager* manager = new PathNamePersistentManager(0, 2);
    SetPersistentManager(manager);
    const core::string mounted("archive:/BuildPlayer-Forest/BuildPlayer-cave");

    SceneBuildInfo info;
    {
        LogCapture log;
        // The bundle already supplies a path at this point, but no stream is loaded under it, so
        // the lookup must fail and log the scene's name.
        EXPECT_FALSE(GetSceneBuildInfo("cave", -1, info)) << "the bundle's files are not loaded yet";
        EXPECT_NE(std::string::npos, log.Text().find("Scene 'cave' (-1) couldn't be loaded"));
    }
    // Serves the file in the temporary folder under the mounted name, standing in for the bundle's
    // own load.
    ASSERT_TRUE(manager->LoadFileStream(mounted, file.c_str(), 0));
    {
        LogCapture log;
        ASSERT_TRUE(GetSceneBuildInfo("cave", -1, info));
        // A scene found in a bundle must leave no message behind, not even from an earlier attempt
        // at finding it elsewhere.
        EXPECT_TRUE(log.Text().empty()) << log.Text();
    }
    EXPECT_STREQ(mounted.c_str(), info.scenePath.c_str());
    EXPECT_STREQ(mounted.c_str(), info.sceneFilePath.c_str());
    EXPECT_STREQ("archive:/BuildPlayer-Forest/BuildPlayer-cave.sharedAssets", info.sharedAssetsPath.c_str());
    EXPECT_EQ(-1, info.buildIndex);
    EXPECT_TRUE(GetHasLateBoundSceneFromAssetBundle("cave"));
    EXPECT_FALSE(GetHasLateBoundSceneFromAssetBundle("lake"));

    // Streams close while the reader is still running, and the old manager is back in place before
    // this one is deleted. The reader is shut down last.
    manager->UnloadStreams();
    SetPersistentManager(previous);
    delete manager;
    CleanupAsyncReadManager();
}

// Each listing returns nothing for a bundle of the other kind and appends rather than clears. That
// is why both bundles can write into one vector and the counts still show what each contributed.
TEST_F(AssetBundleManagerTest, ListingsDependOnTheBundleKind)
{
    AssetBundle* assets = Make("assets");
    Add(assets, "assets/a.png", 1, {});
    Add(assets, "assets/a.png", 2, {});
    Add(assets, "assets/b.mat", 3, {});
    AssetBundle* scenes = Make("scenes", true);
    Add(scenes, "assets/scenes/forest.korvi", 0, {});
    std::vector<core::string> names, paths, sceneNames;
    GetAllAssetNamesFromAssetBundle(*assets, names);
    GetAllAssetNamesFromAssetBundle(*scenes, names);
    GetAllScenePathsFromAssetBundle(*assets, paths);
    GetAllScenePathsFromAssetBundle(*scenes, paths);
    GetAllSceneNamesFromAssetBundle(*scenes, sceneNames);
    // Three entries give two names, because the path a.png is held by two assets and is listed
    // once.
    ASSERT_EQ(2u, names.size());
    EXPECT_STREQ("assets/b.mat", names[1].c_str());
    ASSERT_EQ(1u, paths.size());
    EXPECT_STREQ("assets/scenes/forest.korvi", paths[0].c_str());
    ASSERT_EQ(1u, sceneNames.size());
    EXPECT_STREQ("forest", sceneNames[0].c_str());
}

// The second registration replaces the name entry, so unloading the older bundle finds an entry
// that is not its own and leaves it. The entry goes only with the newer bundle.
TEST_F(AssetBundleManagerTest, UnloadingAnOlderBundleKeepsTheNewerOneOfItsName)
{
    AssetBundle* older = Make("shared");
    AssetBundle* newer = Make("shared");
    GetAssetBundleManager().RegisterAssetBundle(older);
    GetAssetBundleManager().RegisterAssetBundle(newer);
    EXPECT_EQ(newer, GetAssetBundleManager().FindBundleByName("shared"));
    GetAssetBundleManager().UnloadAssetBundle(older);
    EXPECT_EQ(newer, GetAssetBundleManager().FindBundleByName("shared"));
    GetAssetBundleManager().UnloadAssetBundle(newer);
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindBundleByName("shared"));
    // A bundle without a name changes no table.
    GetAssetBundleManager().RegisterAssetBundle(Make(""));
    EXPECT_EQ(nullptr, GetAssetBundleManager().FindBundleByName(""));
}

TEST_F(AssetBundleManagerTest, PreloadCollectionFollowsACycleOfDependenciesOnce)
{
    // a's asset 10 needs 11 (in a) and 20 (in b); b's 20 needs 21 and 10 (back in a).
    AssetBundle* a = Make("a");
    AssetBundle* b = Make("b");
    // The name missing is never registered, which checks that an absent dependency is passed over.
    a->m_Dependencies = {"b", "missing"};
    b->m_Dependencies = {"a"};
    Add(a, "assets/ten", 10, {11, 20});
    Add(a, "assets/eleven", 11, {});
    Add(b, "assets/twenty", 20, {21, 10});
    Add(b, "assets/twentyone", 21, {});
    GetAssetBundleManager().RegisterAssetBundle(a);
    GetAssetBundleManager().RegisterAssetBundle(b);

    dynamic_array<int> ids(kMemTempAlloc);
    ids.push_back(10);
    // Asset 10 yields 11 and 20 from a. Then 11 adds nothing, and 20 is found in b and yields 21
    // and 10. As 10 is already visited, the walk stops there with four ids.
    GetAssetBundleManager().CollectPreloadDataDependencies(a, a->m_Dependencies, false, ids);
    EXPECT_EQ((std::vector<int>{10, 11, 20, 21}), Sorted(ids));

    // No dependency names: the input only, duplicates kept.
    dynamic_array<int> plain(kMemTempAlloc);
    plain.push_back(5);
    plain.push_back(5);
    GetAssetBundleManager().CollectPreloadDataDependencies(a, std::vector<core::string>(), false, plain);
    EXPECT_EQ(2u, plain.size());
    // Scripts only: none of these are scripts.
    GetAssetBundleManager().CollectPreloadDataDependencies(a, std::vector<core::string>(), true, plain);
    // The list still held both 5s going in, so it is the script filter that empties it and not the
    // early return for an empty list.
    EXPECT_TRUE(plain.empty());
}

// Covers two separate checks: the bundle's overall compatibility number, then the version recorded
// for each class in use.
TEST_F(AssetBundleManagerTest, CompatibilityTests)
{
    RegisterClass_AssetBundle();
    AssetBundle* bundle = Make("old");
    core::string error;
    // Passes with the value a newly produced bundle carries, so the rejection below comes from
    // setting it to 0 alone.
    EXPECT_TRUE(TestAssetBundleCompatibility(*bundle, "old", error));
    bundle->m_RuntimeCompatibility = 0;
    EXPECT_FALSE(TestAssetBundleCompatibility(*bundle, "old", error));
    EXPECT_STREQ("The AssetBundle 'old' could not be loaded because it is not compatible with this newer version of the Korvi runtime. "
                 "Rebuild the AssetBundle to fix this error.", error.c_str());

    dynamic_bitset classes;
    classes.resize(200);
    // No class is marked as used yet, so the empty version map does not matter.
    EXPECT_TRUE(TestAssetBundleRuntimeClassCompatibility(*bundle, classes, "old", error));
    classes.set_(48);
    // Class 48 is now in use but the bundle records no version for it, which counts as
    // incompatible.
    EXPECT_FALSE(TestAssetBundleRuntimeClassCompatibility(*bundle, classes, "old", error));
    EXPECT_NE(std::string::npos, std::string(error.c_str()).find("contains run-time classes of incompatible version. "
                                                                  "Rebuild the AssetBundle to fix this error. Incompatible class: "));
    bundle->m_ClassVersionMap[48] = 1;
    EXPECT_TRUE(TestAssetBundleRuntimeClassCompatibility(*bundle, classes, "old", error));
    // The text still held the previous failure, so this shows that a passing check clears it.
    EXPECT_STREQ("", error.c_str());
}
