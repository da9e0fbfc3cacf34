// Bundle creation from archive files made by the build writer: the result
// table (no serialized file, the same files loaded twice, a file without a
// bundle object under the default checks, a CRC mismatch with its text in
// lower-case hexadecimal, not an archive, a missing file), a cancel that
// stays the result, clean-up after a failure, the CRC over the data stream
// surviving another block codec, unloading with and without the objects,
// and the background job queue the creation schedules on.
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/CRC.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace
{
    // Gives a test its own persistent manager in place of the global one, so IsStreamLoaded
    // answers for that test's bundles alone. Archives are written into the temporary folder, and
    // Create records the bundles it loaded so TearDown can unload them.
    class BundleCreationTest : public TemporaryFolderTest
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
        // The order matters. Pending operations finish first, then recorded bundles are unloaded
        // while the manager holding their streams is still installed. The previous manager goes
        // back before m_Manager is deleted, so the global pointer does not refer to a deleted
        // object.
        void TearDown() override
        {
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            // The identifiers are looked up again here, and a bundle the test has already unloaded
            // gives null and is skipped.
            for (int id : m_Bundles)
                if (AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(id)))
                    UnloadAssetBundle(*bundle, true);
            m_Manager->UnloadStreams();
            SetPersistentManager(m_Previous);
            delete m_Manager;
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }

        // A serialized file: a bundle object (unless withBundle is false)
        // and one text asset, local identifier 2.
        std::vector<uint8_t> SerializedBytes(bool withBundle)
        {
            // The bytes take a detour through a file on disk, which is read back whole. The
            // returned vector is independent of that file, so a second call can reuse the same
            // name.
            BundleFileBuilder builder;
            const int64_t text = builder.AddTextAsset("text");
            builder.AddEntry("assets/text.txt", text, {text});
            const std::string file = Path("serialized.tmp").c_str();
            if (withBundle)
                EXPECT_TRUE(builder.Write(file));
            else
            {
                // The builder is bypassed here because it would add the bundle object. The
                // identifier 2 is given by hand, so the text asset sits where it does in the other
                // variant.
                SerializedFileWriter writer;
                TextAsset* asset = static_cast<TextAsset*>(Object::Produce(TextAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                writer.AddObject(*asset, 2);
                EXPECT_TRUE(writer.WriteToFile(file));
                Object* object = asset;
                DestroySingleObject(object);
            }
            std::ifstream in(file, std::ios::binary);
            return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // The node name becomes part of the path the loaded file is known by, so two archives with
        // the same node collide even when their file names differ. Flags of 0 leave the node
        // unmarked as a serialized file, which is what the "doesn't have serialized data" case
        // needs.
        core::string WriteArchive(const char* name, const std::vector<uint8_t>& serialized, uint32_t flags = ArchiveStorageHeader::kNodeSerializedFile,
                                  CompressionType codec = kCompressionLz4, const char* node = "CAB-bundle")
        {
            ArchiveWriter::Settings settings;
            settings.blockCodec = codec;
            settings.blockSize = 4096;
            ArchiveWriter writer(settings);
            writer.AddFile(node, serialized, flags);
            const core::string path = Path(name);
            EXPECT_TRUE(writer.WriteToFile(path.c_str()));
            return path;
        }
        // Runs a synchronous creation; the operation is returned with the creator's reference.
        AssetBundleLoadFromFileAsyncOperation* Create(const core::string& path, uint32_t crc = 0, int checks = -1)
        {
            AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(path);
            operation->SetExpectedCRC(crc);
            // A value of -1 keeps the operation's own default checks. Zero is a real setting that
            // turns checks off, hence the comparison with >= 0.
            if (checks >= 0)
                operation->SetCompatibilityChecks(checks);
            operation->ExecuteSynchronously();
            // The bundle outlives the operation, so its identifier is saved here, before the
            // caller releases the operation.
            if (operation->DidSucceed())
                m_Bundles.push_back(operation->GetAssetBundleInstanceID());
            return operation;
        }
        // Folder and file carry the same name because the archive holds a single node, named
        // "CAB-bundle" by default in WriteArchive.
        core::string FilePath() const { return "archive:/CAB-bundle/CAB-bundle"; }

        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        std::vector<int> m_Bundles;
    };
}

// The table's rows depend on their order: the good archive loads first and stays loaded, so the
// second archive, with the same node, is refused as already loaded. The remaining rows fail for
// reasons of their own.
TEST_F(BundleCreationTest, ResultTable)
{
    const std::vector<uint8_t> good = SerializedBytes(true);
    const std::vector<uint8_t> bare = SerializedBytes(false);
    const core::string goodArchive = WriteArchive("good.bundle", good);
    const core::string again = WriteArchive("again.bundle", good);
    const core::string noSerialized = WriteArchive("plain.bundle", good, 0);
    const core::string noBundleObject = WriteArchive("bare.bundle", bare, ArchiveStorageHeader::kNodeSerializedFile, kCompressionLz4, "CAB-bare");
    const core::string notArchive = Path("text.bundle");
    {
        std::ofstream out(notArchive.c_str());
        out << "this is not an archive";
    }
    // The archive holds one node, so its data stream is exactly these bytes and the CRC can be
    // computed without opening the archive.
    uint32_t crc = CRCDone(CRCFeed(CRCBegin(), good.data(), good.size()));
    // The leading zero digits are deliberate input for the message check: %x drops them, so
    // 0x00abcdef appears as "abcdef".
    const uint32_t wrong = 0x00abcdefu;
    // Eight hexadecimal digits and the terminator need 9 characters, so 16 is enough for any
    // 32-bit value.
    char calculated[16];
    snprintf(calculated, sizeof(calculated), "%x", crc);

    struct Case
    {
        core::string path;
        uint32_t crc;
        int checks;
        AssetBundleLoadResult result;
        std::string message;
    } cases[] = {
        {goodArchive, crc, -1, kAssetBundleLoadSuccess, ""},
        {again, 0, -1, kAssetBundleLoadAlreadyLoaded,
         "The AssetBundle '" + std::string(again.c_str()) + "' can't be loaded because another AssetBundle with the same files is already loaded."},
        {noSerialized, 0, -1, kAssetBundleLoadNoSerializedData,
         "The AssetBundle '" + std::string(noSerialized.c_str()) + "' can't be loaded because it doesn't have serialized data."},
        {noBundleObject, 0, -1, kAssetBundleLoadIncompatible,
         "The AssetBundle '" + std::string(noBundleObject.c_str()) +
             "' could not be loaded because it is not compatible with this newer version of the Korvi runtime. Rebuild the AssetBundle to fix this error."},
        {notArchive, 0, -1, kAssetBundleLoadNotValid, "The '" + std::string(notArchive.c_str()) + "' file is not a valid AssetBundle."},
        {Path("missing.bundle"), 0, -1, kAssetBundleLoadReadFailed,
         "Failed to read data for the AssetBundle '" + std::string(Path("missing.bundle").c_str()) + "'."},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row keeps the message of an earlier failure from satisfying the
        // search for a later one.
        LogCapture log;
        // A CRC of 0 means that no check is wanted, so the first row is the one that tests a
        // matching CRC.
        AssetBundleLoadFromFileAsyncOperation* operation = Create(c.path, c.crc, c.checks);
        EXPECT_TRUE(operation->IsDone()) << c.path.c_str();
        EXPECT_EQ(c.result, operation->GetResult()) << c.path.c_str();
        EXPECT_EQ(c.message, operation->GetResultStr().c_str());
        EXPECT_EQ(c.result == kAssetBundleLoadSuccess, operation->DidSucceed());
        if (c.result != kAssetBundleLoadSuccess)
        {
            EXPECT_NE(std::string::npos, log.Text().find(c.message)) << "the failure is logged";
        }
        operation->Release();
    }

    // The same bundle, unloaded, loads again; a wrong CRC refuses it with both values in hex.
    ASSERT_EQ(1u, m_Bundles.size());
    // Unloading frees the stream path. Without this, the check below that no stream is loaded
    // would fail because of the first bundle, not the refused one.
    UnloadAssetBundle(*dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(m_Bundles[0])), true);
    m_Bundles.clear();
    LogCapture log;
    AssetBundleLoadFromFileAsyncOperation* mismatch = Create(goodArchive, wrong);
    EXPECT_EQ(kAssetBundleLoadCRCMismatch, mismatch->GetResult());
    EXPECT_EQ("CRC Mismatch. Provided abcdef, calculated " + std::string(calculated) + " from data. Will not load AssetBundle '" +
                  std::string(goodArchive.c_str()) + "'",
              mismatch->GetResultStr().c_str());
    mismatch->Release();
    // A refused bundle must leave nothing registered, or a later load of the same files would be
    // reported as a duplicate.
    EXPECT_FALSE(m_Manager->IsStreamLoaded(FilePath()));

    // A bundle without a bundle object loads when the runtime check is off.
    AssetBundleLoadFromFileAsyncOperation* bare_ = Create(noBundleObject, 0, 0);
    // Same archive as the incompatible row above, but with checks 0 instead of the default, which
    // shows that the missing bundle object was the sole reason for the refusal.
    EXPECT_TRUE(bare_->DidSucceed());
    bare_->Release();
}

// The CRC is taken once from the uncompressed bytes and must match under each of the three codecs,
// so it cannot depend on how the blocks are packed.
TEST_F(BundleCreationTest, TheCRCCoversTheDataStreamWhateverTheBlockCodec)
{
    const std::vector<uint8_t> good = SerializedBytes(true);
    const uint32_t crc = CRCDone(CRCFeed(CRCBegin(), good.data(), good.size()));
    for (CompressionType codec : {kCompressionNone, kCompressionLzma, kCompressionLz4HC})
    {
        AssetBundleLoadFromFileAsyncOperation* operation = Create(WriteArchive("codec.bundle", good, ArchiveStorageHeader::kNodeSerializedFile, codec), crc);
        EXPECT_TRUE(operation->DidSucceed()) << codec << " " << operation->GetResultStr().c_str();
        operation->Release();
        // The next turn writes the same file name and uses the same node, so the bundle has to be
        // gone before it starts or the load would count as a duplicate.
        for (int id : m_Bundles)
            UnloadAssetBundle(*dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(id)), true);
        m_Bundles.clear();
    }
}

TEST_F(BundleCreationTest, ACancelStaysTheResultAndIsNotLogged)
{
    const core::string archive = WriteArchive("good.bundle", SerializedBytes(true));
    AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(archive);
    // Cancelling before Execute means the job finds the result already set. It skips reading the
    // archive and goes straight to integration, which is why no stream is expected below.
    operation->Cancel();
    LogCapture log;
    operation->Execute();
    EXPECT_TRUE(operation->IsDone());
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    // The first result wins, so this later one must change neither the code nor the text.
    operation->SetResult(kAssetBundleLoadCRCMismatch, nullptr);
    EXPECT_EQ(kAssetBundleLoadCancelled, operation->GetResult());
    EXPECT_EQ(std::string("Cancelled loading AssetBundle '") + archive.c_str() + "'.", operation->GetResultStr().c_str());
    EXPECT_FALSE(operation->DidSucceed());
    EXPECT_EQ("", log.Text());
    EXPECT_FALSE(m_Manager->IsStreamLoaded(FilePath()));
    operation->Release();
}

// Execute starts the work, and waiting on the preload manager carries it through integration.
// Create is not used because it takes the synchronous route.
TEST_F(BundleCreationTest, AnAsynchronousCreationIntegratesThroughThePreloadManager)
{
    const core::string archive = WriteArchive("good.bundle", SerializedBytes(true));
    AssetBundleLoadFromFileAsyncOperation* operation = new AssetBundleLoadFromFileAsyncOperation(archive);
    operation->Execute();
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    ASSERT_TRUE(operation->IsDone());
    ASSERT_TRUE(operation->DidSucceed()) << operation->GetResultStr().c_str();
    // This has to be recorded by hand, as Create does for the other tests, so TearDown unloads the
    // bundle even if a later assertion stops the test.
    m_Bundles.push_back(operation->GetAssetBundleInstanceID());
    operation->Release();
    AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(m_Bundles[0]));
    ASSERT_NE(nullptr, bundle);
    EXPECT_NE(nullptr, bundle->m_ArchiveStorage) << "the bundle took the reader over";
    EXPECT_TRUE(m_Manager->IsStreamLoaded(FilePath()));
}

TEST_F(BundleCreationTest, UnloadingKeepsOrDestroysTheLoadedObjects)
{
    const core::string archive = WriteArchive("good.bundle", SerializedBytes(true));
    // The same archive is loaded twice: the first turn unloads the bundle but keeps its objects,
    // the second destroys them too.
    for (bool all : {false, true})
    {
        AssetBundleLoadFromFileAsyncOperation* operation = Create(archive);
        ASSERT_TRUE(operation->DidSucceed()) << operation->GetResultStr().c_str();
        AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(operation->GetAssetBundleInstanceID()));
        operation->Release();
        // The test unloads this bundle itself, so it is taken off TearDown's list.
        m_Bundles.clear();
        // Loading the bundle does not by itself prove the text asset is in memory, so it is loaded
        // explicitly. Identifier 2 is the one SerializedBytes gives it.
        Object* text = ForceLoadPtr(PPtr<Object>(m_Manager->GetInstanceIDFromPathAndFileID(FilePath(), 2)));
        ASSERT_NE(nullptr, text);
        // After the unload the pointer may refer to a destroyed object, so the check goes through
        // the identifier.
        const int textID = text->GetInstanceID();
        UnloadAssetBundle(*bundle, all);
        EXPECT_FALSE(m_Manager->IsStreamLoaded(FilePath()));
        Object* left = Object::IDToPointer(textID);
        EXPECT_EQ(!all, left != nullptr) << all;
        // A kept object no longer belongs to a bundle that would clean it up, so the test destroys
        // it before the next turn.
        if (left != nullptr)
            DestroySingleObject(left);
    }
    // A bundle whose archive is gone reports it.
    AssetBundle* bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // This bundle was produced directly and never given an archive. The unload reports that and
    // leaves the object alive, so the test destroys it afterwards.
    LogCapture log;
    UnloadAssetBundle(*bundle, true);
    EXPECT_NE(std::string::npos, log.Text().find("Resource file has already been unloaded."));
    Object* object = bundle;
    DestroySingleObject(object);
}

namespace
{
    // Shared by the job functions below through their untyped argument. The order of values in ran
    // shows which jobs ran and when.
    struct JobRecord
    {
        BackgroundJobQueue* queue;
        std::vector<int> ran;
        ThreadId thread;
    };
    void RecordOne(void* data) { static_cast<JobRecord*>(data)->ran.push_back(1); }
    // Records 2 before scheduling, so a nested job run in the same pass would show as {2, 1} where
    // the test expects {2}.
    void RecordTwoAndScheduleOne(void* data)
    {
        JobRecord* record = static_cast<JobRecord*>(data);
        record->ran.push_back(2);
        record->queue->ScheduleMainThreadJob(RecordOne, data);
    }
    void RecordThread(void* data) { static_cast<JobRecord*>(data)->thread = Thread::GetCurrentThreadID(); }
}

// Follows one record through the queue's states. The queue works from construction, so Initialize
// returns false until a Shutdown has happened and true after it.
TEST(BackgroundJobQueue, JobsRunInlineMainThreadJobsPerCallAndNothingWhileShutDown)
{
    BackgroundJobQueue queue;
    JobRecord record{&queue, {}, ThreadId()};
    queue.ScheduleJob(RecordThread, &record);
    EXPECT_TRUE(record.thread == Thread::GetCurrentThreadID()) << "a background job runs at once on the caller's thread";
    EXPECT_FALSE(queue.Initialize());

    queue.ScheduleMainThreadJob(RecordTwoAndScheduleOne, &record);
    queue.ExecuteMainThreadJobs();
    EXPECT_EQ(std::vector<int>{2}, record.ran) << "a job scheduled by a job waits for the next call";
    // RecordOne, scheduled by the earlier job, is still waiting here. Shutdown keeps it rather
    // than dropping it.
    queue.Shutdown();
    queue.ExecuteMainThreadJobs();
    queue.ScheduleJob(RecordOne, &record);
    // Both of these requests are discarded, not postponed: had either been kept, the final record
    // would be {2, 1, 1} instead of {2, 1}.
    queue.ScheduleMainThreadJob(RecordOne, &record);
    EXPECT_EQ(std::vector<int>{2}, record.ran) << "nothing runs or queues while shut down";
    EXPECT_TRUE(queue.Initialize());
    queue.ExecuteMainThreadJobs();
    EXPECT_EQ((std::vector<int>{2, 1}), record.ran) << "the job queued before the shutdown runs after it";
    // A second pass adds nothing, so a main-thread job is removed once it has run.
    queue.ExecuteMainThreadJobs();
    EXPECT_EQ((std::vector<int>{2, 1}), record.ran);
}
