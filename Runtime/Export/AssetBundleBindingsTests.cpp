// The asset-bundle and manifest calls of the script API over the real
// managed runtime, on bundles the build writer makes: loads from a file and
// from memory, at once and through requests whose bundle is read before the
// load has finished, null and damaged input, names and case-folded lookups,
// the streamed-scene refusals, and the manifest lists and hash.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Testing/LogCapture.h"
#include "Runtime/Utilities/Hash128.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace
{
    // What the script reports for the bundle built in SetUp, with its two names and its main
    // asset. The asynchronous cases expect the same text with more appended, so a change to the
    // bundle's contents has to be carried over here.
    const char kDescribed[] = "assets/greeting.txt,assets/other.txt main=other contains=True/False load=greeting/<null> all=2 scene=False old=TrueTrueTrue";

    // Builds one small bundle for each test and keeps it both as bytes and as a file, so that the
    // memory and file loads can be held to the same expected text. A persistent manager of its own
    // keeps the loads apart from whatever was installed before.
    class AssetBundleBindingsTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            MonoTest::Manager();
            // Has to be asked before the initialization below, after which a manager exists either
            // way. Only a manager that this fixture brought up is taken down again.
            m_OwnsReadManager = GetAsyncReadManager() == nullptr;
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            // Kept so that TearDown can put it back.
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);

            BundleFileBuilder builder;
            const int64_t greeting = builder.AddTextAsset("greeting");
            const int64_t other = builder.AddTextAsset("other");
            // Entry names are written in lower case, which is the form that Contains folds its
            // argument to.
            builder.AddEntry("assets/greeting.txt", greeting, {greeting});
            builder.AddEntry("assets/other.txt", other, {other});
            builder.SetMainAsset(other, {other});
            // The builder writes only to a file, so the serialized data takes a detour over the
            // disk and is read back as bytes to be packed into the archive.
            const std::string serializedPath = Path("serialized.tmp").c_str();
            ASSERT_TRUE(builder.Write(serializedPath));
            std::ifstream in(serializedPath, std::ios::binary);
            // The extra parentheses around the first iterator keep the line from being parsed as a
            // function declaration.
            const std::vector<uint8_t> serialized((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ArchiveWriter::Settings settings;
            settings.blockCodec = kCompressionLz4;
            settings.blockSize = 4096;
            ArchiveWriter writer(settings);
            // The flag marks the entry as a serialized file, as opposed to plain data.
            writer.AddFile("CAB-script", serialized, ArchiveStorageHeader::kNodeSerializedFile);
            m_Archive = writer.Build().bytes;
            m_File = Path("script.bundle");
            // The stream is closed by its destructor when SetUp returns, so the file is complete
            // before the test body opens it.
            std::ofstream out(m_File.c_str(), std::ios::binary);
            out.write(reinterpret_cast<const char*>(m_Archive.data()), static_cast<std::streamsize>(m_Archive.size()));
        }
        void TearDown() override
        {
            // The order matters: pending operations may still use the persistent manager, so they
            // finish before its streams are closed and it is deleted.
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            m_Manager->UnloadStreams();
            // The old manager goes back in before the delete, so the global pointer never refers
            // to freed memory.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            if (m_OwnsReadManager)
                CleanupAsyncReadManager();
            // Comes last, once the streams into the folder are closed, since deleting open files
            // fails on some platforms.
            TemporaryFolderTest::TearDown();
        }
        static std::string Call(const char* method, std::vector<void*> args)
        {
            return ScriptApiTest::CallScriptString("AssetBundleScripts", method, std::move(args));
        }
        static void* Text(const char* text) { return mono_string_new(mono_domain_get(), text); }
        static void* Bytes(const std::vector<uint8_t>& bytes)
        {
            MonoArray* array = mono_array_new(mono_domain_get(), mono_get_byte_class(), bytes.size());
            // An empty vector may have a null data pointer, which memcpy must not be given, and
            // the array has no element 0 either.
            if (!bytes.empty())
                memcpy(mono_array_addr_with_size(array, 1, 0), bytes.data(), bytes.size());
            return array;
        }

        bool m_OwnsReadManager = false;
        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        // The archive exactly as written to m_File.
        std::vector<uint8_t> m_Archive;
        core::string m_File;
    };
}

TEST_F(AssetBundleBindingsTest, AFileAndAMemoryBlockLoadAtOnceWithTheirNamesAndAssets)
{
    EXPECT_EQ(kDescribed, Call("FromFile", {Text(m_File.c_str())}));
    EXPECT_EQ(kDescribed, Call("FromMemory", {Bytes(m_Archive)}));
    // A second load of the same file works once the first is unloaded.
    EXPECT_EQ(kDescribed, Call("FromFile", {Text(m_File.c_str())}));
}

// The done=True at the end shows that reading the bundle drove the load to its end.
TEST_F(AssetBundleBindingsTest, RequestsGiveTheirBundleWhenReadBeforeTheLoadHasFinished)
{
    EXPECT_EQ(std::string(kDescribed) + " done=True checks=3,0 async=greeting/2/assets/greeting.txt/TextAsset",
              Call("FromFileAsync", {Text(m_File.c_str())}));
    EXPECT_EQ(std::string(kDescribed) + " done=True", Call("FromMemoryAsync", {Bytes(m_Archive)}));
}

TEST_F(AssetBundleBindingsTest, NullMissingAndDamagedInputGiveNullWithoutAnException)
{
    LogCapture capture;
    // 64 equal bytes, which do not form an archive header.
    const std::vector<uint8_t> garbage(64, 0x5A);
    struct Case { const char* method; void* argument; const char* seen; };
    // A null array gives no bundle from the synchronous call but no request from the asynchronous
    // one. Damaged or missing input does give a request, which then finishes with a null bundle.
    const Case cases[] = {
        {"FromMemory", nullptr, "<null>"},
        {"FromMemoryAsync", nullptr, "<no request>"},
        {"FromMemory", Bytes(garbage), "<null>"},
        {"FromMemory", Bytes({}), "<null>"},
        {"FromFile", Text(Path("missing.bundle").c_str()), "<null>"},
        {"FromMemoryAsync", Bytes(garbage), "<null> done=True"},
        {"FromFileAsync", Text(Path("missing.bundle").c_str()), "<null> done=True checks=3,0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.seen, Call(c.method, {c.argument})) << c.method;
}

TEST_F(AssetBundleBindingsTest, ASceneBundleRefusesAssetLoadsButListsItsScenes)
{
    // Loaded through the native operation and not through the script, because the test needs the
    // AssetBundle itself to set its flag.
    AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(m_File);
    operation->ExecuteSynchronously();
    ASSERT_TRUE(operation->DidSucceed());
    AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(operation->GetAssetBundleInstanceID()));
    // Safe to drop here because the bundle is a separate object, already looked up by its ID.
    operation->Release();
    ASSERT_NE(nullptr, bundle);
    // Turns the ordinary bundle into a scene bundle by hand. Its two entries then stand in for
    // scenes, which gives the 2 at the end of the expected text.
    bundle->m_IsStreamedSceneAssetBundle = true;
    void* wrapper = Scripting::ScriptingWrapperFor(bundle);

    const std::string refusal = "InvalidOperationException: This method cannot be used on a streamed scene AssetBundle.";
    EXPECT_EQ(refusal + "|" + refusal + "|" + refusal + "|" + refusal + "|2", Call("SceneRefusals", {wrapper}));
    UnloadAssetBundle(*bundle, true);
    // Position 0 means that the text starts with the exception's name. The managed wrapper
    // outlives the native bundle, and using it must raise instead of reaching freed memory.
    EXPECT_EQ(0u, Call("Unloaded", {wrapper}).find("NullReferenceException"));
}

TEST_F(AssetBundleBindingsTest, TheManifestListsBundlesDependenciesAndHashes)
{
    AssetBundleManifest* manifest =
        static_cast<AssetBundleManifest*>(Object::Produce(AssetBundleManifest::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // The numbers are the keys that the infos and dependencies refer to. With the next two lines
    // they form the chain levels/one, shared, base.
    manifest->m_AssetBundleNames = {{0, "levels/one"}, {1, "shared"}, {2, "base"}, {3, "skins.hd"}};
    manifest->m_AssetBundleInfos[0].dependencies = {1};
    manifest->m_AssetBundleInfos[1].dependencies = {2};
    const Hash128 hash = StringToHash128("00112233445566778899aabbccddeeff", 32);
    manifest->m_AssetBundleInfos[1].hash.value = hash;
    // Indexing alone creates an empty info, so base and skins.hd exist in the table without
    // dependencies.
    manifest->m_AssetBundleInfos[2];
    manifest->m_AssetBundleInfos[3];
    manifest->m_AssetBundlesWithVariant = {3};
    const std::string seen = Call("Manifest", {Scripting::ScriptingWrapperFor(manifest)});
    // The names are expected in alphabetical order and not in key order: base has key 2 but comes
    // first.
    EXPECT_EQ(std::string("base,levels/one,shared,skins.hd variants=skins.hd direct=shared all=base,shared hash=") + Hash128ToString(hash).c_str(),
              seen);
    Object* object = manifest;
    DestroySingleObject(object);
}
