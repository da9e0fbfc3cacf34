// The bundle object: which container entries a path or name selects, the
// preload lists, reading the stored forms of versions 1, 2 and 3 from
// serialized files made by the build writer, and preload slices that lie
// outside the preload table.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

void RegisterClass_AssetBundle();

namespace
{
    typedef AssetBundle::AssetInfo AssetInfo;

    // Makes a container record. Without a slice it has index 0 and size 0, which is an empty
    // preload list.
    AssetInfo Info(int instanceID, int32_t index = 0, int32_t size = 0)
    {
        AssetInfo info;
        info.preloadIndex = index;
        info.preloadSize = size;
        info.asset.SetInstanceID(instanceID);
        return info;
    }

    // Walks a half-open pair of iterators and keeps order and duplicates, so the tests can check
    // both.
    std::vector<int> IDs(AssetBundle::range range)
    {
        std::vector<int> ids;
        for (auto it = range.first; it != range.second; ++it)
            ids.push_back(it->second.asset.GetInstanceID());
        return ids;
    }

    // The stored forms of older bundles.
    struct AssetBundleVersion1
    {
        DECLARE_SERIALIZE(AssetBundleVersion1)
        core::string m_Name;
        std::map<core::string, PPtr<Object> > m_Container;
        PPtr<Object> m_MainAsset;
    };
    template<class TransferFunction>
    void AssetBundleVersion1::Transfer(TransferFunction& transfer)
    {
        // Stores the version with the data, so that the reader can tell this form from the later
        // ones.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Container, "m_Container");
        transfer.Transfer(m_MainAsset, "m_MainAsset");
    }

    struct StoredAssetInfo
    {
        // Stored under the type name of the bundle's own record.
        static const char* GetTypeString() { return "AssetInfo"; }
        template<class TransferFunction> void Transfer(TransferFunction& transfer);
        int32_t preloadIndex = 0;
        int32_t preloadSize = 0;
        PPtr<Object> asset;
    };
    template<class TransferFunction>
    void StoredAssetInfo::Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(preloadIndex, "preloadIndex");
        transfer.Transfer(preloadSize, "preloadSize");
        transfer.Transfer(asset, "asset");
    }

    // The later layout, with a preload table and slices. The version number is a variable because
    // the slice test stores the same fields as version 3.
    struct AssetBundleVersion2
    {
        DECLARE_SERIALIZE(AssetBundleVersion2)
        int version = 2;
        core::string m_Name;
        std::vector<PPtr<Object> > m_PreloadTable;
        std::multimap<core::string, StoredAssetInfo> m_Container;
        StoredAssetInfo m_MainAsset;
        std::map<int, int> m_ClassVersionMap;
        // Stored as 1 on purpose: the 0 that the version 2 test reads back must then come from the
        // reader and not from the file.
        uint32_t m_RuntimeCompatibility = 1;
        core::string m_AssetBundleName;
        std::vector<core::string> m_Dependencies;
        bool m_IsStreamedSceneAssetBundle = false;
    };
    template<class TransferFunction>
    void AssetBundleVersion2::Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_PreloadTable, "m_PreloadTable");
        transfer.Transfer(m_Container, "m_Container");
        transfer.Transfer(m_MainAsset, "m_MainAsset");
        transfer.Transfer(m_ClassVersionMap, "m_ClassVersionMap");
        transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
        transfer.Transfer(m_AssetBundleName, "m_AssetBundleName");
        transfer.Transfer(m_Dependencies, "m_Dependencies");
        transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
        // The flag before it takes a single byte, so the data is padded back to an aligned
        // position.
        transfer.Align();
    }

    // Keeps each bundle and each open file until TearDown, so that tests can compare bundles read
    // from several files.
    class AssetBundleTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            // Runs first because it provides the folder that Path refers to; TearDown goes through
            // the steps in reverse.
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            if (Object::ClassIDToRTTI(AssetBundle::GetClassIDStatic()) == nullptr)
            {
                AssetBundle::RegisterClass();
                Object::IsDerivedFromImpl::Init();
            }
            InitializeStdConverters();
        }
        void TearDown() override
        {
            // Objects are destroyed before the files they were read from are released, and the
            // read manager and the folder go only when no file is open.
            for (Object* object : m_Objects)
                DestroySingleObject(object);
            for (SerializedFile* file : m_Files)
                file->Release();
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        AssetBundle* Make()
        {
            Object* object = Object::Produce(AssetBundle::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
            m_Objects.push_back(object);
            return static_cast<AssetBundle*>(object);
        }

        // Writes the file and reads its object 1 into a new bundle.
        AssetBundle* ReadBack(const SerializedFileWriter& writer)
        {
            // Numbered by the files opened so far: bundle0, then bundle1. A second call in the
            // same test must not overwrite a file that is still open.
            const core::string path = Path(("bundle" + std::to_string(m_Files.size())).c_str());
            EXPECT_TRUE(writer.WriteToFile(path.c_str()));
            SerializedFile* file = SerializedFile::Create();
            // Recorded before the read is tried, so a file that fails to open is released too.
            m_Files.push_back(file);
            ResourceImageGroup group;
            // Callers must check for null before using the bundle, as the tests do with an
            // assertion.
            if (file->InitializeRead(path, group, 256, 2, 0) != SerializedFile::kReadOK)
                return nullptr;
            AssetBundle* bundle = Make();
            file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *bundle);
            return bundle;
        }

        std::vector<Object*> m_Objects;
        std::vector<SerializedFile*> m_Files;
    };
}

TEST_F(AssetBundleTest, PathRangeTable)
{
    AssetBundle* bundle = Make();
    bundle->m_Container.insert({"assets/textures/stone.png", Info(1)});
    bundle->m_Container.insert({"assets/textures/stone.png", Info(2)});   // a sub-asset
    // Its key sorts before the textures one, so the bare file name stone.png selects this entry
    // although it was added later.
    bundle->m_Container.insert({"assets/other/stone.png", Info(3)});
    bundle->m_Container.insert({"assets/models/stone.fbx", Info(4)});
    bundle->m_Container.insert({"assets/readme", Info(5)});
    // Queries by name rely on tables derived from m_Container, so this has to follow the last
    // insertion.
    bundle->BuildLookupAndNameContainerFromPathContainer();
    // Three ways to match: a whole path, folded for case and slashes; a file name with its
    // extension, which stops at one key; and a name without extension, which gathers all files so
    // named. For stone, the key order is models, other, textures, hence 4, 3, 1, 2.
    const struct
    {
        const char* query;
        std::vector<int> expected;
    } cases[] = {
        {"Assets/Textures/Stone.PNG", {1, 2}},
        {"Assets\\Textures\\Stone.png", {1, 2}},
        {"stone.png", {3}},          // the first key whose last component matches, in key order
        {"STONE.FBX", {4}},
        {"stone", {4, 3, 1, 2}},     // every file named stone, in container order, through the name container
        {"textures/stone.png", {}},  // a partial path never falls back
        {"readme", {5}},
        {"nothing", {}},
        {"nothing.png", {}},
        {"stone.", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, IDs(bundle->GetPathRange(c.query))) << c.query;
    // All entries count, including both that share the stone.png path.
    EXPECT_EQ(5u, IDs(bundle->GetAll()).size());
}

TEST_F(AssetBundleTest, PreloadListsComeFromTheFirstEntryOfAnAsset)
{
    AssetBundle* bundle = Make();
    // Position n of the table holds id 100 + n, so the ids returned show which slice was read.
    for (int id = 100; id < 105; id++)
        bundle->m_PreloadTable.push_back(PPtr<Object>(id));
    // Index 1 and size 2 select 101 and 102. The entry below is for the same asset and would give
    // 103 and 104, but its key comes later.
    bundle->m_Container.insert({"a", Info(7, 1, 2)});
    bundle->m_Container.insert({"b", Info(7, 3, 2)});
    // An empty slice is still a known asset: the query succeeds and adds nothing.
    bundle->m_Container.insert({"c", Info(8, 4, 0)});
    // Starts inside the table, but 4 + 5 = 9 runs past its five elements, so the query fails.
    bundle->m_Container.insert({"d", Info(9, 4, 5)});   // set by code beyond the table
    bundle->BuildLookupAndNameContainerFromPathContainer();
    dynamic_array<int> ids(kMemTempAlloc);
    EXPECT_TRUE(bundle->GetPreloadData(7, ids));
    EXPECT_EQ((std::vector<int>{101, 102}), std::vector<int>(ids.begin(), ids.end()));
    // The list is not cleared between queries. It stays at two ids here because this slice is
    // empty.
    EXPECT_TRUE(bundle->GetPreloadData(8, ids));
    EXPECT_EQ(2u, ids.size());
    // A failed query must leave the list as it was, which the size check below confirms for both
    // failures.
    EXPECT_FALSE(bundle->GetPreloadData(9, ids));
    EXPECT_FALSE(bundle->GetPreloadData(12345, ids));
    EXPECT_EQ(2u, ids.size());
    // No test code has set this: a new bundle starts out compatible.
    EXPECT_EQ(1u, bundle->m_RuntimeCompatibility);
    EXPECT_EQ(AssetBundle::kDefaultHideFlags, bundle->GetHideFlags());
}

TEST_F(AssetBundleTest, TheCurrentFormReadsBackWithEveryField)
{
    AssetBundle* stored = Make();
    stored->SetName("bundle");
    // Three null references are enough, as only the count and the slices are compared. The assets
    // are null too, so the file needs no other objects.
    stored->m_PreloadTable.resize(3);
    stored->m_Container.insert({"assets/a.png", Info(0, 0, 2)});
    stored->m_Container.insert({"assets/b.png", Info(0, 2, 1)});
    stored->m_MainAsset = Info(0, 1, 1);
    stored->m_ClassVersionMap[48] = 1;
    stored->m_ClassVersionMap[28] = 2;
    stored->m_AssetBundleName = "textures";
    stored->m_Dependencies = {"shaders", "common"};
    stored->m_IsStreamedSceneAssetBundle = true;
    // The same bundle goes through both stored forms, with and without type trees, and every check
    // must hold for each.
    for (bool typeTrees : {true, false})
    {
        SerializedFileWriter::Settings settings;
        settings.typeTrees = typeTrees;
        SerializedFileWriter writer(settings);
        writer.AddObject(*stored, 1);
        AssetBundle* read = ReadBack(writer);
        ASSERT_NE(nullptr, read);
        EXPECT_STREQ("bundle", read->GetName());
        EXPECT_EQ(3u, read->m_PreloadTable.size());
        ASSERT_EQ(2u, read->m_Container.size());
        EXPECT_EQ(2, read->GetPathRange("assets/b.png").first->second.preloadIndex);
        EXPECT_EQ(1, read->m_MainAsset.preloadSize);
        EXPECT_EQ(2u, read->m_ClassVersionMap.size());
        EXPECT_EQ(1u, read->m_RuntimeCompatibility);
        EXPECT_STREQ("textures", read->m_AssetBundleName.c_str());
        ASSERT_EQ(2u, read->m_Dependencies.size());
        EXPECT_STREQ("common", read->m_Dependencies[1].c_str());
        EXPECT_TRUE(read->m_IsStreamedSceneAssetBundle);
        // All slices fit the table of three: 0 + 2, 2 + 1 and 1 + 1.
        EXPECT_FALSE(read->HasInvalidPreloadData());
        // The test does not build the lookups of this bundle itself, so finding a.png by its bare
        // name shows that reading did it.
        EXPECT_EQ(1u, IDs(read->GetPathRange("a")).size());
    }
}

TEST_F(AssetBundleTest, OlderFormsReadWithoutTheirRuntimeCompatibility)
{
    AssetBundleVersion2 version2;
    version2.m_Name = "old";
    version2.m_PreloadTable.resize(2);
    StoredAssetInfo info;
    info.preloadIndex = 1;
    info.preloadSize = 1;
    version2.m_Container.insert({"assets/x.png", info});
    version2.m_AssetBundleName = "two";
    {
        SerializedFileWriter writer;
        // Stores the old layout under the class ID and type name of the real bundle, so the reader
        // takes it for an AssetBundle.
        writer.AddValue(1, AssetBundle::GetClassIDStatic(), version2, "AssetBundle");
        AssetBundle* read = ReadBack(writer);
        ASSERT_NE(nullptr, read);
        // The file holds 1, but a version 2 bundle must read as 0, the value that the
        // compatibility test rejects.
        EXPECT_EQ(0u, read->m_RuntimeCompatibility);
        EXPECT_STREQ("two", read->m_AssetBundleName.c_str());
        EXPECT_EQ(1, read->GetPathRange("assets/x.png").first->second.preloadIndex);
    }
    {
        AssetBundleVersion1 version1;
        version1.m_Name = "oldest";
        // Null objects are enough here: what counts is that both paths arrive in the newer
        // container.
        version1.m_Container["assets/y.png"] = PPtr<Object>();
        version1.m_Container["assets/z.png"] = PPtr<Object>();
        SerializedFileWriter writer;
        writer.AddValue(1, AssetBundle::GetClassIDStatic(), version1, "AssetBundle");
        AssetBundle* read = ReadBack(writer);
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(0u, read->m_RuntimeCompatibility);
        // Version 1 stored no preload data, so each converted entry gets an empty slice.
        EXPECT_TRUE(read->m_PreloadTable.empty());
        ASSERT_EQ(2u, read->m_Container.size());
        EXPECT_EQ(0, read->m_Container.begin()->second.preloadSize);
        EXPECT_STREQ("oldest", read->GetName());
    }
}

TEST_F(AssetBundleTest, PreloadSlicesOutsideTheTableAreEmptiedOnReading)
{
    AssetBundleVersion2 bad;
    // Written as version 3, so the slices are checked without any conversion from an older form.
    bad.version = 3;
    bad.m_PreloadTable.resize(2);
    StoredAssetInfo info;
    // With a table of two: 1 + 2 ends at 3, one too far; -1 starts before the table although it
    // ends at 0; -3 is a negative size; and the last pair has a sum too large for 32 signed bits,
    // which would wrap to -2 and look small.
    const std::pair<int32_t, int32_t> slices[] = {{1, 2}, {-1, 1}, {0, -3}, {0x7fffffff, 0x7fffffff}};
    int n = 0;
    for (const auto& slice : slices)
    {
        info.preloadIndex = slice.first;
        info.preloadSize = slice.second;
        const std::string key = "assets/" + std::to_string(n++);
        bad.m_Container.insert({core::string(key.c_str()), info});
    }
    // The largest slice that fits, 0 + 2 = 2, must survive, so the limit itself is allowed.
    info.preloadIndex = 0;
    info.preloadSize = 2;
    bad.m_Container.insert({"assets/good", info});
    SerializedFileWriter writer;
    writer.AddValue(1, AssetBundle::GetClassIDStatic(), bad, "AssetBundle");
    // Set up before ReadBack, because the message is logged while the bundle is being read.
    LogCapture log;
    AssetBundle* read = ReadBack(writer);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(read->HasInvalidPreloadData());
    EXPECT_NE(std::string::npos, log.Text().find("has preload entries outside its preload table"));
    // Bad entries stay in the container and keep their asset paths; only their slices are emptied.
    for (const auto& entry : read->m_Container)
    {
        if (entry.first != "assets/good")
        {
            EXPECT_EQ(0, entry.second.preloadSize) << entry.first.c_str();
        }
    }
    EXPECT_EQ(2, read->GetPathRange("assets/good").first->second.preloadSize);
}

TEST_F(AssetBundleTest, ShadersNeedClassVersionOne)
{
    // A class without a rule has a minimum of 0, so it puts no demand on a bundle.
    EXPECT_EQ(0, GetAssetBundleCompatibility(12345).minimumVersion);
    // Puts the rule for class 48 in place, so it has to come before the query below.
    RegisterClass_AssetBundle();
    const AssetBundle::ClassCompatibility shader = GetAssetBundleCompatibility(48);
    EXPECT_EQ(1, shader.version);
    EXPECT_EQ(1, shader.minimumVersion);
}
