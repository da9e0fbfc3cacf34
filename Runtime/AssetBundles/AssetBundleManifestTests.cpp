// The bundle manifest read back from a file made by the build writer: name
// lookups fold capitals and backslashes, dependency lists (direct and all,
// through a cycle), a dependency without a name, and unknown names.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

namespace
{
    typedef std::vector<core::string> Names;
    Names N(std::initializer_list<const char*> names)
    {
        Names out;
        for (const char* name : names)
            out.push_back(name);
        return out;
    }
    // Converts to std::string so that the test framework can compare whole lists and print them
    // when they differ.
    std::vector<std::string> S(const Names& names)
    {
        std::vector<std::string> out;
        for (const core::string& name : names)
            out.push_back(name.c_str());
        return out;
    }
}

TEST(AssetBundleManifest, ReadBackNamesDependenciesCyclesAndUnknownNames)
{
    if (Object::ClassIDToRTTI(AssetBundleManifest::GetClassIDStatic()) == nullptr)
    {
        AssetBundleManifest::RegisterClass();
        Object::IsDerivedFromImpl::Init();
    }
    AssetBundleManifest* written = static_cast<AssetBundleManifest*>(
        Object::Produce(AssetBundleManifest::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(nullptr, written);
    EXPECT_EQ(0x3D, written->GetHideFlags());
    // The position in this array is the bundle index that the dependency sets below refer to:
    // forest 0, textures 1, shared 2, hero 3.
    const char* names[] = {"levels/forest", "textures", "shared", "hero"};
    for (int i = 0; i < 4; i++)
        written->m_AssetBundleNames[i] = names[i];
    // Hero and textures, given out of name order so that the sorting of the list is tested too.
    written->m_AssetBundlesWithVariant = {3, 1};
    written->m_AssetBundleInfos[0].dependencies = {1, 2};
    written->m_AssetBundleInfos[0].hash.value.hashData.u32[0] = 0xabcdef;
    written->m_AssetBundleInfos[1].dependencies = {2};
    written->m_AssetBundleInfos[2].dependencies = {1, 7};   // a cycle, and an index without a name
    written->m_AssetBundleInfos[3].dependencies = {0};

    // A writable array, because mkdtemp replaces the six X characters in place. The same array
    // then names the folder to delete at the end.
    char pattern[] = "/tmp/korvi-manifest-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string path = std::string(pattern) + "/manifest";
    // Both stored forms must give the same answers: with type trees, and without them, where the
    // reader depends on the field order alone.
    for (bool typeTrees : {true, false})
    {
        SerializedFileWriter::Settings settings;
        settings.typeTrees = typeTrees;
        SerializedFileWriter writer(settings);
        writer.AddObject(*written, 1);
        ASSERT_TRUE(writer.WriteToFile(path));
        // Started before the file is opened and cleaned up after its release, once in each pass.
        InitializeAsyncReadManager();
        SerializedFile* file = SerializedFile::Create();
        ResourceImageGroup group;
        ASSERT_EQ(SerializedFile::kReadOK, file->InitializeRead(path.c_str(), group, 256, 2, 0));
        AssetBundleManifest* manifest = static_cast<AssetBundleManifest*>(
            Object::Produce(AssetBundleManifest::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        // Local identifier 1 is the one the writer was given for the manifest above.
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *manifest);

        Names out;
        EXPECT_EQ(0, manifest->GetAssetBundleIndex("Levels\\FOREST"));
        // A stored name that is only the beginning of the query does not match; the lengths must
        // be equal.
        EXPECT_EQ(-1, manifest->GetAssetBundleIndex("levels/forest2"));
        manifest->GetAllAssetBundles(out);
        EXPECT_EQ(S(N({"hero", "levels/forest", "shared", "textures"})), S(out));
        manifest->GetAllAssetBundlesWithVariant(out);
        EXPECT_EQ(S(N({"hero", "textures"})), S(out));
        // Only index 0 is stored for hero; what forest needs in turn appears in the full list
        // below.
        manifest->CollectDirectDependencies("hero", out);
        EXPECT_EQ(S(N({"levels/forest"})), S(out));
        // From 3 to 0, then to 1 and 2, then to 7. Index 7 has no info record, so the walk stops
        // there, and its missing name becomes the empty string that sorts first.
        manifest->CollectAllDependencies("hero", out);
        EXPECT_EQ(S(N({"", "levels/forest", "shared", "textures"})), S(out)) << "index 7 has no name";
        manifest->CollectAllDependencies("shared", out);
        EXPECT_EQ(S(N({"", "textures"})), S(out)) << "the cycle ends and leaves the bundle out";
        // The same cycle entered from the other side: textures leads to shared, which leads to 7
        // and back to textures.
        manifest->CollectAllDependencies("textures", out);
        EXPECT_EQ(S(N({"", "shared"})), S(out));
        EXPECT_EQ(0xabcdefu, manifest->GetAssetBundleHash("LEVELS/forest").hashData.u32[0]);

        // Captures from here on, and the log must be checked for silence before the hash query,
        // the only one of these that warns.
        LogCapture log;
        manifest->CollectAllDependencies("missing", out);
        EXPECT_TRUE(out.empty());
        manifest->CollectDirectDependencies("missing", out);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ("", log.Text()) << "lists of unknown names say nothing";
        EXPECT_EQ(Hash128(), manifest->GetAssetBundleHash("missing"));
        EXPECT_NE(std::string::npos, log.Text().find("AssetBundle with name \"missing\" doesn't exist in the AssetBundleManifest."));

        // The object goes first, then the file it was read from, then the read manager.
        Object* object = manifest;
        DestroySingleObject(object);
        file->Release();
        CleanupAsyncReadManager();
    }
    Object* object = written;
    DestroySingleObject(object);
    FileSystemEntry(pattern).Delete(true);
}
