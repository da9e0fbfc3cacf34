// Bundles that arrive as streams: a streamed-LZMA archive converted from a
// memory block on the converter's thread and from a file that cannot be read
// in place (its CRC survives the recompression), both into "mem:/" folders
// that go with the unload; a streamed bundle written into the disk cache,
// served again by the cache load (which refreshes its time stamp), a damaged
// entry deleted as a miss, and a cache without room falling back to memory.
#include <gtest/gtest.h>
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Testing/LogCapture.h"

namespace
{
    // Each test runs with its own persistent manager, with the temporary folder as persistent data
    // path and with one streamed archive built in memory. Loaded bundles are remembered by
    // instance ID and not by pointer, so an ID that no longer resolves is passed over at unload
    // instead of being followed to a destroyed object.
    class StreamedBundleTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            // m_Root belongs to the base fixture and is used below as the data path, so the base
            // is set up first.
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            m_PreviousPersistent = systeminfo::GetPersistentDataPath();
            systeminfo::SetPersistentDataPath(m_Root);
            GetCachingManager().SetCurrentCache("Shared", CachingManager::kDefaultMaximumBytes);
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);

            StreamedTextBundle made;
            // A failure here skips the test body, but TearDown still runs. By now everything
            // TearDown puts back has been saved and replaced, so it can run in full.
            ASSERT_TRUE(BuildStreamedTextBundle(Path("serialized.tmp").c_str(), "CAB-streamed", made));
            m_Serialized.swap(made.serialized);
            m_Padding.swap(made.padding);
            m_Archive.swap(made.archive);
        }
        void TearDown() override
        {
            // Operations still running would use the manager and the bundles, so they are waited
            // for before either is taken down.
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            for (int id : m_Bundles)
                if (AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(id)))
                    UnloadAssetBundle(*bundle, true);
            m_Manager->UnloadStreams();
            // The earlier manager goes back in before this one is deleted, so the global pointer
            // never names a deleted object.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            // A fatal assertion in the test of the full cache can leave the limit at 1000 bytes;
            // the default limit is passed again here whatever happened.
            GetCachingManager().SetCurrentCache("Shared", CachingManager::kDefaultMaximumBytes);
            systeminfo::SetPersistentDataPath(m_PreviousPersistent);
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        // The CRC covers the uncompressed contents and not the archive's bytes. The two parts are
        // fed in the order in which the archive stores them, serialized file first and padding
        // second; swapping them would give another value.
        uint32_t DataCRC() const
        {
            uint32_t crc = CRCFeed(CRCBegin(), m_Serialized.data(), m_Serialized.size());
            return CRCDone(CRCFeed(crc, m_Padding.data(), m_Padding.size()));
        }
        // A failed load is reported without ending the test, so callers assert on the returned
        // pointer themselves. The operation is read here, so it must not be released before this
        // call.
        AssetBundle* Succeeded(AssetBundleLoadFromAsyncOperation* operation)
        {
            EXPECT_TRUE(operation->DidSucceed()) << operation->GetResultStr().c_str();
            if (!operation->DidSucceed())
                return nullptr;
            // Recorded before the cast, so the teardown knows the ID even when a later assertion
            // ends the test.
            m_Bundles.push_back(operation->GetAssetBundleInstanceID());
            return dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(operation->GetAssetBundleInstanceID()));
        }
        void UnloadAll()
        {
            for (int id : m_Bundles)
                if (AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(id)))
                    UnloadAssetBundle(*bundle, true);
            m_Bundles.clear();
        }
        // A streamed operation fed the archive in pieces on this thread.
        AssetBundleLoadFromStreamAsyncOperation* Stream(const char* url, bool cacheKey)
        {
            // The caller releases the returned operation once it has read the result.
            AssetBundleLoadFromStreamAsyncOperation* operation = new AssetBundleLoadFromStreamAsyncOperation(url);
            // The key is set before the first piece is fed, so the whole stream runs with its
            // destination known.
            if (cacheKey)
                operation->SetCacheKeyPath(Cache::URLToPath(url, Hash128()));
            // The last piece is whatever is left: 100,000 bytes would go in as 40,000, 40,000 and
            // 20,000.
            for (size_t at = 0; at < m_Archive.size(); at += 40000)
                EXPECT_TRUE(operation->FeedStream(m_Archive.data() + at, static_cast<uint32_t>(std::min<size_t>(40000, m_Archive.size() - at))));
            // The end of the stream is announced first and the integration is forced after it, so
            // the result can be read as soon as this function returns.
            operation->FinalizeStream();
            operation->IntegrateImmediately();
            return operation;
        }

        // This is the data path to restore; the persistent manager to restore is m_Previous.
        core::string m_PreviousPersistent;
        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        // The first two are the uncompressed contents that DataCRC reads; the third is the
        // complete archive that is fed to the loads.
        std::vector<uint8_t> m_Serialized, m_Padding, m_Archive;
        std::vector<int> m_Bundles;
    };
}

TEST_F(StreamedBundleTest, AMemoryBlockIsConvertedOnTheConvertersThreadIntoMemory)
{
    AssetBundleLoadFromMemoryAsyncOperation* operation = new AssetBundleLoadFromMemoryAsyncOperation();
    // Set before Execute, because the load may run on another thread from then on.
    operation->SetExpectedCRC(DataCRC());
    operation->Execute(m_Archive.data(), static_cast<uint32_t>(m_Archive.size()));
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    AssetBundle* bundle = Succeeded(operation);
    ASSERT_NE(nullptr, bundle);
    // Copied, because the folder is looked up again after the unload has destroyed the bundle.
    const core::string storage = bundle->m_StoragePath;
    // Seventeen characters are "mem:/" (5) and "CAB-streamed" (12), so anything after the name is
    // accepted.
    EXPECT_EQ(0, strncmp(storage.c_str(), "mem:/CAB-streamed", 17)) << storage.c_str();
    EXPECT_FALSE(bundle->m_StorageIsCached);
    EXPECT_FALSE(bundle->m_ArchiveStorage->HasStreamBlocks()) << "read in place after the conversion";
    EXPECT_FLOAT_EQ(1.0f, operation->GetProgress());
    operation->Release();
    // The operation is already released at this point, so the folder depends on the bundle and not
    // on the operation that made it.
    EXPECT_TRUE(IsFileCreated(AppendPathName(storage, kCachedArchiveFilename)));
    UnloadAll();
    EXPECT_FALSE(IsDirectoryCreated(storage)) << "the memory folder goes with the unload";
}

TEST_F(StreamedBundleTest, AFileThatCannotBeReadInPlaceIsConvertedAndKeepsItsCRC)
{
    const core::string path = Path("streamed.bundle");
    {
        // The braces close the stream, so all bytes are in the file before the load opens it.
        std::ofstream out(path.c_str(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(m_Archive.data()), static_cast<std::streamsize>(m_Archive.size()));
    }
    AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(path);
    operation->SetExpectedCRC(DataCRC());
    operation->ExecuteSynchronously();
    AssetBundle* bundle = Succeeded(operation);
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(0, strncmp(bundle->m_StoragePath.c_str(), "mem:/", 5));
    operation->Release();
    UnloadAll();

    AssetBundleLoadFromFileAsyncOperation* wrong = new AssetBundleLoadFromFileAsyncOperation(path);
    // Flipping the lowest bit gives a value that is sure to differ from the right one.
    wrong->SetExpectedCRC(DataCRC() ^ 1);
    LogCapture log;
    wrong->ExecuteSynchronously();
    // The exact result is checked, so a load that failed for some other reason does not pass.
    EXPECT_EQ(kAssetBundleLoadCRCMismatch, wrong->GetResult());
    wrong->Release();
}

// A file load feeds the converter 131,072 bytes at a time; a streamed LZMA
// block whose five header bytes fall across two of those pieces is as valid
// as any other. The data start is placed by padding the directory with
// empty files.
TEST_F(StreamedBundleTest, AFileLoadsWhereverItsStreamedDataStarts)
{
    // The first piece ends before offset 131,072. From 131,000 the five header bytes lie wholly
    // inside it; from 131,070 two are in the first piece and three in the second; from 131,072 the
    // header opens the second piece.
    for (size_t dataStart : {size_t(131000), size_t(131070), size_t(131072)})
    {
        SCOPED_TRACE(dataStart);
        auto build = [&](const std::vector<std::string>& pads) {
            ArchiveWriter::Settings settings;
            settings.blockCodec = kCompressionLzma;
            settings.streamed = true;
            settings.blockSize = 0;
            // The directory is stored uncompressed so that every byte added to it moves the data
            // by exactly one byte; the repeated letters in the names would otherwise shrink away.
            settings.blocksInfoCodec = kCompressionNone;
            ArchiveWriter writer(settings);
            writer.AddFile("CAB-streamed", m_Serialized, ArchiveStorageHeader::kNodeSerializedFile);
            writer.AddFile("CAB-streamed.resS", m_Padding);
            // The pads are empty and follow the two real files, so the contents and DataCRC stay
            // the same for every start.
            for (const std::string& pad : pads)
                writer.AddFile(pad, std::vector<uint8_t>());
            return writer.Build();
        };
        // Each empty entry adds its path, its terminator and 20 bytes of
        // offset, size and flags to the stored directory.
        const size_t kEntryBytes = 21, kLongestPad = 4000;
        const size_t bare = build({}).Get("block[0].data").offset;
        // Both later subtractions are unsigned: without this margin the distance, or the length of
        // a pad's name, could wrap round to a huge number.
        ASSERT_LT(bare + 2 * kEntryBytes, dataStart);
        const size_t missing = dataStart - bare;
        // Rounded up, so that enough entries exist: 130,000 missing bytes need 134,020 / 4,021 =
        // 33 entries.
        const size_t count = (missing + kEntryBytes + kLongestPad - 1) / (kEntryBytes + kLongestPad);
        std::vector<std::string> pads;
        size_t placed = 0;
        for (size_t i = 0; i < count; i++)
        {
            // The last entry takes the remainder. With 130,000 bytes and 33 entries, 32 take 3,939
            // each, 126,048 together, and the last takes 3,952.
            const size_t entry = i + 1 < count ? missing / count : missing - placed;
            // The index at the end makes each path unique. As many letters are then cut from the
            // front as digits were added, so an entry of 3,939 bytes keeps a path of 3,918
            // characters.
            pads.push_back(std::string(entry - kEntryBytes, 'a' + static_cast<char>(i % 26)) + std::to_string(i));
            pads.back().erase(0, std::to_string(i).size());
            placed += entry;
        }
        const SerializedFileImage image = build(pads);
        // Checks the arithmetic above; if it were off, the load would pass without testing the
        // intended split.
        ASSERT_EQ(dataStart, image.Get("block[0].data").offset);
        const core::string path = Path(("at" + std::to_string(dataStart) + ".bundle").c_str());
        ASSERT_TRUE(image.WriteToFile(path.c_str()));
        AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(path);
        operation->SetExpectedCRC(DataCRC());
        operation->ExecuteSynchronously();
        // Not a fatal check, so the remaining starts are still tried.
        EXPECT_NE(nullptr, Succeeded(operation));
        operation->Release();
        UnloadAll();
    }
}

TEST_F(StreamedBundleTest, ACachedBundleIsServedAgainAndADamagedEntryIsAMiss)
{
    const char* url = "http://127.0.0.1:8080/bundles/streamed.bundle";
    AssetBundleLoadFromStreamAsyncOperation* first = Stream(url, true);
    AssetBundle* bundle = Succeeded(first);
    ASSERT_NE(nullptr, bundle);
    Cache* cache = GetCachingManager().GetCurrentCache();
    const core::string entry = cache->GetFolder(Cache::URLToPath(url, Hash128()), false);
    EXPECT_EQ(entry, bundle->m_StoragePath);
    EXPECT_TRUE(bundle->m_StorageIsCached);
    // The entry counts as in use while the bundle is loaded, and the unload below must end that.
    EXPECT_TRUE(cache->IsInUse(entry));
    EXPECT_TRUE(GetCachingManager().IsCached(url, Hash128()));
    first->Release();
    UnloadAll();
    EXPECT_FALSE(cache->IsInUse(entry));
    EXPECT_TRUE(IsFileCreated(AppendPathName(entry, kCachedArchiveFilename))) << "the cache keeps the entry";

    // A hit: loaded from the entry, its time stamp refreshed.
    CachingManager::WriteInfoFile(entry, {kCachedArchiveFilename}, 1000);
    AssetBundleLoadFromCacheAsyncOperation* hit = new AssetBundleLoadFromCacheAsyncOperation(url, Hash128(), DataCRC());
    hit->ExecuteSynchronously();
    ASSERT_NE(nullptr, Succeeded(hit));
    // The entry's stamp was set to 1000 above. Starting from 0, a read that left this variable
    // alone would fail the comparison too.
    int32_t stamp = 0;
    ASSERT_TRUE(CachingManager::ReadInfoFile(entry, &stamp, nullptr));
    EXPECT_GT(stamp, 1000);
    hit->Release();
    UnloadAll();

    // Another host's request is not served from this entry.
    AssetBundleLoadFromCacheAsyncOperation* other = new AssetBundleLoadFromCacheAsyncOperation("http://elsewhere.test/bundles/streamed.bundle", Hash128(), 0);
    other->ExecuteSynchronously();
    EXPECT_FALSE(other->DidSucceed());
    EXPECT_EQ(kAssetBundleLoadSuccess, other->GetResult()) << "a miss is no error";
    other->Release();

    // A damaged entry is deleted; the load ends without a bundle and without an error.
    std::ofstream(AppendPathName(entry, kCacheInfoFilename).c_str()) << "garbage";
    // The temporary stream above closes at the end of its statement, so the garbage is on disk
    // before this load starts.
    AssetBundleLoadFromCacheAsyncOperation* damaged = new AssetBundleLoadFromCacheAsyncOperation(url, Hash128(), 0);
    damaged->ExecuteSynchronously();
    EXPECT_FALSE(damaged->DidSucceed());
    // A miss shows as DidSucceed being false while the result still says success, so both have to
    // be looked at.
    EXPECT_EQ(kAssetBundleLoadSuccess, damaged->GetResult());
    EXPECT_FALSE(IsDirectoryCreated(entry));
    damaged->Release();
}

TEST_F(StreamedBundleTest, ACacheWithoutRoomFallsBackToMemory)
{
    // With 1000 bytes allowed, the write to the cache has to fail for want of room. That is
    // logged, but the load itself must still deliver a bundle.
    GetCachingManager().SetMaximumDiskSpaceAvailable(1000);
    LogCapture log;
    AssetBundleLoadFromStreamAsyncOperation* operation = Stream("http://127.0.0.1/full.bundle", true);
    AssetBundle* bundle = Succeeded(operation);
    ASSERT_NE(nullptr, bundle);
    EXPECT_NE(std::string::npos, log.Text().find("Not enough space in cache to write file."));
    EXPECT_EQ(0, strncmp(bundle->m_StoragePath.c_str(), "mem:/", 5));
    EXPECT_FALSE(GetCachingManager().IsCached("http://127.0.0.1/full.bundle", Hash128()));
    operation->Release();

    // Without a cache key nothing reaches the disk cache either.
    UnloadAll();
    // Room is given back first, so that the missing entry below comes from the missing key and not
    // from a full cache.
    GetCachingManager().SetMaximumDiskSpaceAvailable(CachingManager::kDefaultMaximumBytes);
    AssetBundleLoadFromStreamAsyncOperation* uncached = Stream("http://127.0.0.1/uncached.bundle", false);
    AssetBundle* memory = Succeeded(uncached);
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(0, strncmp(memory->m_StoragePath.c_str(), "mem:/", 5));
    EXPECT_FALSE(IsDirectoryCreated(GetCachingManager().GetCurrentCache()->GetFolder(Cache::URLToPath("http://127.0.0.1/uncached.bundle", Hash128()), false)));
    uncached->Release();
}
