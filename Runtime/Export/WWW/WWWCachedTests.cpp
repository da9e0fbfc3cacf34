// Downloads that carry a bundle: the archive served by the loopback server
// reaches the web stream, which makes the bundle; the cached download's
// states (caching off, a miss downloaded into the cache and loaded back, a
// hit without download, result 7 for a bundle already loaded, a cached
// stream that failed repeated uncached); and the web stream's own rules.
#include <gtest/gtest.h>
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/Export/WWW/WWW.h"
#include "Runtime/Export/WWW/WWWCurl.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Misc/WWWCached.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Testing/LogCapture.h"
#include "Testing/LoopbackHttpServer.h"
#include "Testing/WaitUntil.h"

namespace
{
    // Runs downloads, cache and bundle loading against a persistent data folder and persistent
    // manager of its own, so files and loaded bundles do not carry over between tests. The route
    // handlers answer while the test thread polls, so what both sides touch during a test is
    // atomic, and the archive string is filled before the server starts.
    class WWWBundleTest : public TemporaryFolderTest
    {
    protected:
        void SetUp() override
        {
            TemporaryFolderTest::SetUp();
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            // The old path is read before the next line replaces it; TearDown puts it back.
            m_PreviousPersistent = systeminfo::GetPersistentDataPath();
            systeminfo::SetPersistentDataPath(m_Root);
            GetCachingManager().SetCurrentCache("Shared", CachingManager::kDefaultMaximumBytes);
            GetCachingManager().SetEnabled(true);
            // The earlier manager is only remembered, not owned: TearDown reinstates it and
            // deletes the one made here.
            m_Previous = GetPersistentManagerPtr();
            m_Manager = new PathNamePersistentManager(0, 2);
            SetPersistentManager(m_Manager);

            StreamedTextBundle made;
            // The archive is built once per test and kept as a string, so that a route can send
            // the whole of it or cut pieces out with substr.
            ASSERT_TRUE(BuildStreamedTextBundle(Path("serialized.tmp").c_str(), "CAB-downloaded", made));
            m_Archive.assign(made.archive.begin(), made.archive.end());

            m_Server.AddRoute("/bundle", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                // The count lets a test tell a bundle that came from the cache from one that was
                // downloaded again.
                m_BundleRequests++;
                c.Respond(200, "OK", m_Archive);
            });
            // The first request breaks off in the middle; later ones are whole.
            m_Server.AddRoute("/flaky", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                // The post-increment lets the first request alone see 0. With an archive of 1000
                // bytes it is promised 1000 and gets 500, so the download ends in an error rather
                // than as a short file; the second request sees 1 and gets all 1000.
                if (m_FlakyRequests++ == 0)
                {
                    c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_Archive.size()) + "\r\nConnection: close\r\n\r\n");
                    c.Send(m_Archive.substr(0, m_Archive.size() / 2));
                }
                else
                    c.Respond(200, "OK", m_Archive);
            });
            // The first 4 bytes alone, the rest once the download holds them:
            // the first write then brings too few bytes to tell an archive.
            m_Server.AddRoute("/split", [this](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) {
                m_BundleRequests++;
                c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_Archive.size()) + "\r\nConnection: close\r\n\r\n");
                c.Send(m_Archive.substr(0, 4));
                // The test stores the pointer after the request has begun, so it may still be null
                // here and the loop just goes round again. The break leaves the loop as soon as
                // the download holds the 4 bytes. The rounds are bounded, so the rest is sent even
                // if no pointer comes.
                for (int i = 0; i < 5000 && c.WaitWhileRunning(0.002); i++)
                    if (WWW* www = m_SplitWWW.load())
                        if (www->GetPartialSize() >= 4)
                            break;
                c.Send(m_Archive.substr(4));
            });
            m_Server.AddRoute("/text", [](const LoopbackHttpServer::Request&, LoopbackHttpServer::Connection& c) { c.Respond(200, "OK", "not an archive"); });
            // Started last, since the handlers read the archive and routes set up above.
            ASSERT_TRUE(m_Server.Start());
        }
        void TearDown() override
        {
            // The order matters: the server stops first so that no new bytes arrive, pending loads
            // finish before bundles are unloaded, and streams are closed while the manager that
            // holds them is still installed.
            m_Server.Stop();
            GetPreloadManager().WaitForAllAsyncOperationsToComplete();
            UnloadAll();
            KorviWebStream::CleanupAllKorviWebStreams();
            m_Manager->UnloadStreams();
            // Reinstated before the delete, so the global pointer does not name a destroyed
            // manager.
            SetPersistentManager(m_Previous);
            delete m_Manager;
            GetCachingManager().SetCurrentCache("Shared", CachingManager::kDefaultMaximumBytes);
            systeminfo::SetPersistentDataPath(m_PreviousPersistent);
            CleanupAsyncReadManager();
            TemporaryFolderTest::TearDown();
        }
        void UnloadAll()
        {
            // Bundles are remembered by instance ID, not by pointer: one that is already gone
            // resolves to null and is skipped. Clearing the list afterwards lets a test call this
            // midway and TearDown call it again.
            for (int id : m_Bundles)
                if (AssetBundle* bundle = dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(id)))
                    UnloadAssetBundle(*bundle, true);
            m_Bundles.clear();
        }
        // Notes the bundle for UnloadAll and hands the same pointer back, so a call can sit inside
        // an assertion. Null passes through unrecorded and the assertion still sees it.
        AssetBundle* Keep(AssetBundle* bundle)
        {
            if (bundle != nullptr)
                m_Bundles.push_back(bundle->GetInstanceID());
            return bundle;
        }
        // A frame of the player loop, as far as downloads see it.
        bool PollUntilDone(WWW* www)
        {
            // Each round moves the web streams on, then the preload manager, and asks the request
            // last, so it sees what this round achieved. Without these updates a bundle request
            // would wait for work that nobody drives. Gives false if the wait runs out.
            return WaitUntil([www] {
                KorviWebStream::UpdateAllKorviWebStreams();
                GetPreloadManager().UpdatePreloading();
                return www->IsDone();
            });
        }

        core::string m_PreviousPersistent;
        PersistentManager* m_Previous = nullptr;
        PathNamePersistentManager* m_Manager = nullptr;
        std::string m_Archive;
        std::vector<int> m_Bundles;
        LoopbackHttpServer m_Server;
        std::atomic<int> m_BundleRequests{0}, m_FlakyRequests{0};
        std::atomic<WWW*> m_SplitWWW{nullptr};
    };
}

TEST_F(WWWBundleTest, AnArchiveDownloadFeedsTheWebStreamWhichMakesTheBundle)
{
    WWW* www = WWW::Create(m_Server.URL("/bundle").c_str(), nullptr, 0, WWWHeaders());
    ASSERT_TRUE(PollUntilDone(www));
    EXPECT_EQ(nullptr, www->GetError());
    KorviWebStream* stream = www->GetKorviWebStream();
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(m_Archive.size(), stream->GetBytesFed());
    EXPECT_TRUE(stream->IsReadyToPlay());
    EXPECT_FALSE(www->IsCached());
    EXPECT_EQ(0u, KorviWebStream::GetListedCount()) << "a completed stream leaves the list";
    AssetBundle* bundle = Keep(ExtractAssetBundle(*www));
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(bundle->GetInstanceID(), stream->GetAssetBundleInstanceId()) << "asked twice, integrated once";
    www->Release();

    WWW* text = WWW::Create(m_Server.URL("/text").c_str(), nullptr, 0, WWWHeaders());
    // No web stream comes of these bytes, so there are no stream updates to drive and a plain
    // blocking wait is enough.
    text->BlockUntilDone();
    EXPECT_EQ(nullptr, text->GetKorviWebStream()) << "bytes that are no archive stay in the buffer";
    EXPECT_EQ(nullptr, ExtractAssetBundle(*text));
    text->Release();
}

TEST_F(WWWBundleTest, ABundleIsRecognisedWhenItsFirstBytesArriveApart)
{
    WWW* www = WWW::Create(m_Server.URL("/split").c_str(), nullptr, 0, WWWHeaders());
    m_SplitWWW.store(www);
    ASSERT_TRUE(PollUntilDone(www));
    // Cleared before the download is released, so no handler can follow a stale pointer; the loop
    // below also relies on it starting as null.
    m_SplitWWW.store(nullptr);
    EXPECT_EQ(nullptr, www->GetError());
    KorviWebStream* stream = www->GetKorviWebStream();
    ASSERT_NE(nullptr, stream) << "the signature came in two writes";
    EXPECT_EQ(m_Archive.size(), stream->GetBytesFed());
    EXPECT_NE(nullptr, Keep(ExtractAssetBundle(*www)));
    www->Release();
    // The same archive is loaded again below, and a copy still loaded would make the cache load
    // fail.
    UnloadAll();

    // Cached: downloaded once into the cache and loaded from it.
    WWWCached* cached = new WWWCached(m_Server.URL("/split").c_str(), Hash128(), 0);
    // The download starts once the cache has missed.
    for (int i = 0; i < 4000 && !cached->IsDone() && m_SplitWWW.load() == nullptr; i++)
    {
        KorviWebStream::UpdateAllKorviWebStreams();
        GetPreloadManager().UpdatePreloading();
        // Called for its effect, not its answer: asking moves the cached request on from the cache
        // miss to its download.
        cached->IsDone();
        // Null until the download has started. Storing the pointer ends this loop through its
        // condition and lets the waiting route send the rest of the archive.
        if (WWW* download = cached->GetDownload())
            m_SplitWWW.store(download);
        else
            Thread::Sleep(0.005);
    }
    ASSERT_TRUE(PollUntilDone(cached));
    m_SplitWWW.store(nullptr);
    EXPECT_EQ(nullptr, cached->GetError());
    EXPECT_NE(nullptr, Keep(cached->GetAssetBundle()));
    EXPECT_TRUE(cached->IsLoadingFromCache());
    cached->Release();
    // One request came from the plain download and one from the cached miss; a third would mean
    // that loading back went to the server again.
    EXPECT_EQ(2, m_BundleRequests.load()) << "the cached request downloaded once";
}

TEST_F(WWWBundleTest, ADownloadThatBreaksOffEndsItsStreamAsFailed)
{
    WWW* www = WWW::Create(m_Server.URL("/flaky").c_str(), nullptr, 0, WWWHeaders());
    ASSERT_TRUE(PollUntilDone(www)) << "the stream's waiters end";
    ASSERT_NE(nullptr, www->GetError());
    ASSERT_NE(nullptr, www->GetKorviWebStream());
    // The stream stays attached to the broken download, so its failure can be read there as well
    // as from the download's error.
    EXPECT_TRUE(www->GetKorviWebStream()->HasFailed());
    EXPECT_FALSE(www->GetKorviWebStream()->IsReadyToPlay());
    {
        LogCapture log;
        EXPECT_EQ(nullptr, ExtractAssetBundle(*www));
    }
    // The stream leaves the list at the first update that sees its download
    // finished, which may come after the request was seen done.
    EXPECT_TRUE(WaitUntil([] {
        KorviWebStream::UpdateAllKorviWebStreams();
        return KorviWebStream::GetListedCount() == 0;
    })) << "a failed stream leaves the list too";
    www->Release();
}

TEST_F(WWWBundleTest, ACachedRequestMovesFromMissToDownloadToCacheAndThenHits)
{
    // Caching off: downloaded and taken from the download's stream.
    {
        GetCachingManager().SetEnabled(false);
        WWWCached* www = new WWWCached(m_Server.URL("/bundle").c_str(), Hash128(), 0);
        // With caching off there is no cache lookup to wait for, so the download exists as soon as
        // the request is made.
        EXPECT_NE(nullptr, www->GetDownload());
        EXPECT_EQ(nullptr, www->GetCacheLoad());
        ASSERT_TRUE(PollUntilDone(www));
        ASSERT_NE(nullptr, Keep(www->GetAssetBundle()));
        EXPECT_FALSE(www->IsLoadingFromCache());
        www->Release();
        UnloadAll();
        GetCachingManager().SetEnabled(true);
    }
    EXPECT_EQ(1, m_BundleRequests.load());
    ASSERT_TRUE(GetCachingManager().GetIsReady());

    // A miss: downloaded into the cache, then loaded back from it.
    {
        LogCapture log;
        WWWCached* www = new WWWCached(m_Server.URL("/bundle").c_str(), Hash128(), 0);
        ASSERT_TRUE(PollUntilDone(www));
        EXPECT_EQ(nullptr, www->GetError()) << www->GetError();
        EXPECT_TRUE(www->IsLoadingFromCache());
        EXPECT_FLOAT_EQ(1.0f, www->GetProgress());
        ASSERT_NE(nullptr, Keep(www->GetAssetBundle()));
        EXPECT_NE(std::string::npos, CapturedConsole().find("starting www download: "));
        EXPECT_NE(std::string::npos, CapturedConsole().find("loading from cache: "));
        EXPECT_EQ(nullptr, www->GetData());
        EXPECT_NE(std::string::npos, CapturedConsole().find("WWWCached data can only be accessed using the assetBundle property!"));
        // The bundle is deliberately left loaded, because the next block needs it in the way.
        www->Release();
    }
    // One download with caching off and one for the miss. The count is still 2 after the two
    // blocks that follow, which shows that neither asked the server.
    EXPECT_EQ(2, m_BundleRequests.load());
    EXPECT_TRUE(GetCachingManager().IsCached(m_Server.URL("/bundle").c_str(), Hash128()));

    // While that bundle is loaded, a hit would load the same files again: result 7, no download.
    {
        LogCapture log;
        WWWCached* www = new WWWCached(m_Server.URL("/bundle").c_str(), Hash128(), 0);
        ASSERT_TRUE(PollUntilDone(www));
        ASSERT_NE(nullptr, www->GetError());
        EXPECT_EQ(nullptr, www->GetDownload());
        www->Release();
    }
    UnloadAll();

    // A hit: no download at all.
    {
        WWWCached* www = new WWWCached(m_Server.URL("/bundle").c_str(), Hash128(), 0);
        ASSERT_TRUE(PollUntilDone(www));
        EXPECT_EQ(nullptr, www->GetDownload());
        EXPECT_FLOAT_EQ(1.0f, www->GetProgress());
        EXPECT_NE(nullptr, Keep(www->GetAssetBundle()));
        www->Release();
    }
    EXPECT_EQ(2, m_BundleRequests.load());
    UnloadAll();

    // Cancel after the cache load succeeded but before the bundle was taken unloads it.
    {
        WWWCached* www = new WWWCached(m_Server.URL("/bundle").c_str(), Hash128(), 0);
        ASSERT_TRUE(PollUntilDone(www));
        // The ID is read before the cancel, since afterwards a pointer would dangle. The bundle is
        // not passed to Keep or fetched with GetAssetBundle, so it still belongs to the request,
        // which has to unload it.
        const int id = www->GetCacheLoad()->GetAssetBundleInstanceID();
        ASSERT_NE(nullptr, Object::IDToPointer(id));
        www->Cancel();
        EXPECT_EQ(nullptr, Object::IDToPointer(id));
        www->Release();
    }
}

TEST_F(WWWBundleTest, ACachedStreamThatFailedIsDownloadedOnceMoreWithoutTheCache)
{
    LogCapture log;
    WWWCached* www = new WWWCached(m_Server.URL("/flaky").c_str(), Hash128(), 0);
    ASSERT_TRUE(PollUntilDone(www));
    EXPECT_EQ(nullptr, www->GetError()) << www->GetError();
    // The first request broke off halfway and the second was whole. The bundle then comes from the
    // second download's own stream, hence no loading from the cache below.
    EXPECT_EQ(2, m_FlakyRequests.load());
    ASSERT_NE(nullptr, Keep(www->GetAssetBundle()));
    EXPECT_FALSE(www->IsLoadingFromCache());
    www->Release();
}

TEST_F(WWWBundleTest, AStreamRefusingItsFirstPieceIsFinishedButNeverReady)
{
    KorviWebStream* stream = new KorviWebStream("http://127.0.0.1/x", Hash128(), 0, false);
    EXPECT_EQ(1u, KorviWebStream::GetListedCount());
    // Before any bytes have been fed the amount needed is unknown, reported as -1.
    EXPECT_EQ(-1, stream->GetTotalBytesUntilLoadable());
    // The text fills 14 bytes and the rest are zero. At 64 bytes the piece is long enough to be
    // judged, so it is refused for its content and not for being too short.
    const unsigned char garbage[64] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'};
    // The test's own reference, given up in the last line; the stream can still be read after the
    // update takes it off the list.
    stream->Retain();
    stream->FeedDownloadData(garbage, sizeof(garbage), false);
    // A stream that has already refused its data must still accept the closing call. It then
    // counts as finished, with an error text, while readiness stays false: callers have to check
    // both.
    stream->FeedDownloadData(garbage, sizeof(garbage), true);
    EXPECT_TRUE(stream->IsFinished());
    EXPECT_FALSE(stream->IsReadyToPlay());
    EXPECT_FALSE(stream->GetErrorText().empty());
    KorviWebStream::UpdateAllKorviWebStreams();
    EXPECT_EQ(0u, KorviWebStream::GetListedCount());
    stream->Release();
}
