// The dispatcher against a server of the test's own on 127.0.0.1 that
// answers each path from a script of statuses and records every request:
// blocks and their headers, per-event posts to url/<group>, retry delays,
// the pause after continuous requests, expired and already-sent folders,
// what below the base path is not ours (left alone), and the whole owner
// (scheduler, manager, dispatcher, client) end to end. Time is the injected
// clock; the tests wait on conditions, pumping the dispatcher's frames.
#include <gtest/gtest.h>
#include <unistd.h>
#include <deque>
#include <fstream>
#include <mutex>
#include "External/SpookyHash/SpookyHash.h"
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/CloudWebServicesTestSupport.h"
#include "Runtime/CloudWebServices/DataDispatcher.h"
#include "Runtime/CloudWebServices/JsonDocument.h"
#include "Runtime/CloudWebServices/SessionEventManager.h"
#include "Runtime/CloudWebServices/WWWRestClient.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Testing/LoopbackHttpServer.h"
#include "Testing/WaitUntil.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    // Answers every path below it from a script of statuses (200 once the
    // script is used up) and keeps every request.
    class ScriptedCollector
    {
    public:
        // The route calls back into this object, so the server has to be stopped before the
        // collector is destroyed.
        void Install(LoopbackHttpServer& server, const std::string& path)
        {
            server.AddRoute(path, [this](const LoopbackHttpServer::Request& r, LoopbackHttpServer::Connection& c) { Serve(r, c); });
        }
        void Script(std::initializer_list<int> statuses)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Script.insert(m_Script.end(), statuses);
        }
        void SetDefault(int status)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Default = status;
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Requests.size();
        }
        LoopbackHttpServer::Request At(size_t i)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Requests.at(i);
        }

    private:
        // The request is stored before the answer goes out, so whoever has seen the answer also
        // finds the request in Count. Storing it and taking the status under one lock keeps the
        // two in step: the first request gets the first status, the second the next.
        void Serve(const LoopbackHttpServer::Request& request, LoopbackHttpServer::Connection& c)
        {
            int status;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Requests.push_back(request);
                status = m_Script.empty() ? m_Default : m_Script.front();
                if (!m_Script.empty())
                    m_Script.pop_front();
            }
            c.Respond(status, status < 300 ? "OK" : "Failed", "");
        }

        std::mutex m_Mutex;
        std::deque<int> m_Script;
        int m_Default = 200;
        std::vector<LoopbackHttpServer::Request> m_Requests;
    };

    // The expected data_block_id, worked out from the received body with the same zero seeds that
    // SetupRequest uses.
    std::string BlockId(const std::string& body)
    {
        Hash128 id;
        id.hashData.u64[0] = 0;
        id.hashData.u64[1] = 0;
        SpookyHash::Hash128(body.data(), body.size(), &id.hashData.u64[0], &id.hashData.u64[1]);
        return Hash128ToString(id).c_str();
    }
}

class CloudWebServicesDispatch : public TemporaryFolderTest
{
protected:
    // The dispatcher is initialized here but not started, so that each test can first set its
    // limits and lay out its folders. The second route serves the group "g1", whose events go to
    // an address below the configured one.
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        m_Collector.Install(m_Server, "/collect");
        m_Collector.Install(m_Server, "/collect/g1");
        ASSERT_TRUE(m_Server.Start());
        m_Config.url = m_Server.URL("/collect").c_str();
        m_Config.headerKey = "header";
        m_Config.eventsKey = "events";
        ASSERT_TRUE(m_Scheduler.Initialize());
        ASSERT_TRUE(m_Dispatcher.Initialize(KorviStr(m_Root.c_str()), m_Buffer, sizeof(m_Buffer), m_Scheduler));
    }
    void TearDown() override
    {
        m_Server.Stop();
        TemporaryFolderTest::TearDown();
    }

    // A session folder on disk as the manager leaves it; returns its name.
    std::string Folder(int events, const char* group = "", uint32_t flags = 0)
    {
        // Event number i is {"e":i}, so a body shows which events were sent and in which order.
        // With 0 events the result is a folder with a valid name, into which a test can write its
        // own files.
        SessionContainer container;
        container.SetBasePath(KorviStr(m_Root.c_str()));
        container.GetSessionHeader().SetText("{\"s\":1}");
        container.GetGroupHeader().SetText(group);
        for (int i = 0; i < events; i++)
        {
            CloudEventInfo* event = CloudEventInfo::Create();
            event->text = ("{\"e\":" + std::to_string(i) + "}").c_str();
            event->flags = flags;
            container.AddEvent(event);
            event->Release();
        }
        EXPECT_TRUE(container.Archive());
        return container.GetFolderName().c_str();
    }
    bool Exists(const std::string& name) { return FileSystemEntry(Path(name.c_str())).Exists(); }
    // Frames until the condition holds.
    template <class Condition>
    bool Run(Condition condition)
    {
        // The frame comes before the check, so a wait that is over has been taken up by the time
        // the condition looks at it.
        return WaitUntil([&] {
            m_Dispatcher.PlayerLoopHandler();
            return condition();
        });
    }
    bool RunUntilRequests(size_t count)
    {
        return Run([&] { return m_Collector.Count() >= count; });
    }
    // Lets the request in flight finish and be handled.
    bool Settle()
    {
        // The server may have seen a request whose answer is not handled yet, so a test waits here
        // before it looks at folders. A pending retry with a delay of 0 does not end this, because
        // GetWaitSeconds is 0 then as well.
        return Run([&] { return m_Dispatcher.IsIdle() || m_Dispatcher.GetWaitSeconds() != 0; });
    }

    CloudWebServicesTesting::ScopedFakeCloudClock m_Clock;
    LoopbackHttpServer m_Server;
    ScriptedCollector m_Collector;
    CloudServiceConfig m_Config;
    CloudJobScheduler m_Scheduler;
    WWWRestClient m_Client;
    // Holds on to the client, the configuration and the scheduler; declared after them, it is
    // destroyed before them.
    DataDispatcher m_Dispatcher{m_Client};
    char m_Buffer[64];
};

TEST_F(CloudWebServicesDispatch, AFolderIsSentInBlocksWithTheirHeadersAndThenDeleted)
{
    m_Config.maxEventsPerBlock = 2;
    const std::string name = Folder(5);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(RunUntilRequests(3));
    ASSERT_TRUE(Settle());
    ASSERT_EQ(3u, m_Collector.Count());
    const char* counts[] = {"2", "2", "1"};
    const char* bodies[] = {"{\"header\":{\"s\":1},\"events\":[{\"e\":0},{\"e\":1}]}", "{\"header\":{\"s\":1},\"events\":[{\"e\":2},{\"e\":3}]}",
                            "{\"header\":{\"s\":1},\"events\":[{\"e\":4}]}"};
    for (size_t i = 0; i < 3; i++)
    {
        const LoopbackHttpServer::Request r = m_Collector.At(i);
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ(bodies[i], r.body);
        EXPECT_EQ(counts[i], r.Header("event_count"));
        EXPECT_EQ("*/*", r.Header("Accept"));
        EXPECT_EQ("application/json", r.Header("Content-Type"));
        EXPECT_EQ(BlockId(r.body), r.Header("data_block_id"));
        EXPECT_EQ(32u, r.Header("data_block_id").size());
        // Counts tries, not repeats: a block that gets through at once has 1.
        EXPECT_EQ("1", r.Header("data_retry_count"));
        EXPECT_EQ(std::to_string(i + 1), r.Header("continuous_request"));
        EXPECT_EQ("0", r.Header("expired_session_dropped"));
    }
    EXPECT_FALSE(Exists(name));
    EXPECT_TRUE(m_Dispatcher.IsIdle());
}

// The header line is an object of its own with the header key in it, and each line, the last one
// too, ends in a line break.
TEST_F(CloudWebServicesDispatch, TheLineFormPutsTheHeaderLineFirst)
{
    m_Config.eventsAsArray = false;
    Folder(2);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(RunUntilRequests(1));
    EXPECT_EQ("{\"header\":{\"s\":1}}\n{\"e\":0}\n{\"e\":1}\n", m_Collector.At(0).body);
}

// With no key for an array, each body is the bare event without the session header, and the
// folder's group becomes the last part of the path.
TEST_F(CloudWebServicesDispatch, WithoutAnEventsKeyEachEventIsPostedAloneToTheGroupPath)
{
    m_Config.eventsKey = "";
    const std::string name = Folder(3, "g1");
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(RunUntilRequests(3));
    ASSERT_TRUE(Settle());
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_EQ("/collect/g1", m_Collector.At(i).path);
        EXPECT_EQ("{\"e\":" + std::to_string(i) + "}", m_Collector.At(i).body);
        EXPECT_EQ("1", m_Collector.At(i).Header("event_count"));
    }
    EXPECT_FALSE(Exists(name));
}

TEST_F(CloudWebServicesDispatch, EventsWithoutTextArePassedOverInsteadOfPostedEmpty)
{
    // A restored line "(7)" is an event without text.
    const std::string name = Folder(0);
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // before the dispatcher reads it. Of the three events, the first and the last are purged
    // without a request.
    std::ofstream(AppendPathName(Path(name.c_str()), "e").c_str()) << "(7)\n{\"e\":1}\n(1)\n";
    std::ofstream(AppendPathName(Path(name.c_str()), "s").c_str()) << "";
    m_Config.eventsKey = "";
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] { return !Exists(name); }));
    ASSERT_EQ(1u, m_Collector.Count());
    EXPECT_EQ("{\"e\":1}", m_Collector.At(0).body);
    // In the line form a block of such events without a header is empty too.
    const std::string second = Folder(0);
    std::ofstream(AppendPathName(Path(second.c_str()), "e").c_str()) << "(2)\n(3)\n";
    // The empty session file matters here: with a session header the line form would begin with
    // its line, and the body would not be empty.
    std::ofstream(AppendPathName(Path(second.c_str()), "s").c_str()) << "";
    m_Config.eventsKey = "events";
    m_Config.eventsAsArray = false;
    // Start does nothing when already started; stopping first makes it schedule a new search.
    ASSERT_TRUE(m_Dispatcher.Stop());
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] { return !Exists(second); }));
    EXPECT_EQ(1u, m_Collector.Count());
}

// Five tries for one event. The index moves on before a delay is read, so the waits are delays[1]
// = 10 and then delays[2] = 30 for each further failure; the 5 is not reached. The final 404 ends
// the retries.
TEST_F(CloudWebServicesDispatch, FailuresAreRetriedAfterTheDelaysAndA4xxCountsAsDelivered)
{
    m_Config.retryDelays = {5, 10, 30};
    m_Collector.Script({500, 0, 500, 503, 404});
    const std::string name = Folder(1);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    // 0 in the script stands for a dropped connection: the server answers
    // nothing sensible; it is a failure like a 5xx.
    const uint32_t expectedWaits[] = {10, 30, 30, 30};
    for (size_t attempt = 0; attempt < 4; attempt++)
    {
        // From the second round on, the frame inside Run first clears the wait that has just
        // ended, so a value other than 0 belongs to a new failure.
        ASSERT_TRUE(Run([&] { return m_Dispatcher.GetWaitSeconds() != 0; })) << attempt;
        EXPECT_EQ(expectedWaits[attempt], m_Dispatcher.GetWaitSeconds()) << attempt;
        EXPECT_EQ(attempt + 1, m_Collector.Count());
        EXPECT_EQ(std::to_string(attempt + 1), m_Collector.At(attempt).Header("data_retry_count"));
        // One second short of the delay: for the first wait 9 >= 10 fails, and the second added
        // below makes it 10 >= 10.
        CloudWebServicesTesting::FakeNow() += expectedWaits[attempt] - 1;
        m_Dispatcher.PlayerLoopHandler();
        EXPECT_EQ(attempt + 1, m_Collector.Count()) << "not before the wait is over";
        CloudWebServicesTesting::FakeNow() += 1;
    }
    ASSERT_TRUE(RunUntilRequests(5));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(0u, m_Dispatcher.GetWaitSeconds());
    EXPECT_FALSE(Exists(name)) << "the 404 counted as delivered";
    EXPECT_EQ(m_Collector.At(0).body, m_Collector.At(4).body);
}

TEST_F(CloudWebServicesDispatch, ARetryDelayOfZeroRetriesAtTheNextFrame)
{
    // A zero delay is a retry at once, not the end of dispatching; the clock
    // never moves here.
    m_Config.retryDelays = {0};
    // Two failures and then the default 200 make three requests. The wait has length 0, so only
    // m_WaitPending says that it is there, and 0 >= 0 makes it due at once.
    m_Collector.Script({500, 503});
    const std::string name = Folder(1);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(RunUntilRequests(3));
    ASSERT_TRUE(Settle());
    EXPECT_EQ("3", m_Collector.At(2).Header("data_retry_count"));
    EXPECT_FALSE(Exists(name)) << "delivered at the third try";
    EXPECT_TRUE(m_Dispatcher.IsIdle());
    // The same when the index is put back on a zero first delay while waiting.
    m_Config.retryDelays = {0, 30};
    m_Collector.Script({500});
    const std::string second = Folder(1);
    ASSERT_TRUE(m_Dispatcher.Stop());
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    // The delivery above put the index back to 0, so this first failure moves it to 1 and waits 30
    // seconds.
    ASSERT_TRUE(Run([&] { return m_Dispatcher.GetWaitSeconds() == 30; }));
    // The length goes from 30 to 0 with the same start, which is due at the next frame although
    // the clock stands still.
    m_Dispatcher.ResetNetworkRetryIndex();
    ASSERT_TRUE(Run([&] { return !Exists(second); }));
    EXPECT_EQ(5u, m_Collector.Count());
}

// Three blocks go out; the fourth makes the count 4, which is over 3, and waits 10 seconds with
// its request already prepared.
TEST_F(CloudWebServicesDispatch, AfterTheContinuousRequestsTheNextWaitsForThePause)
{
    m_Config.maxEventsPerBlock = 1;
    m_Config.maxContinuousRequests = 3;
    m_Config.continuousPauseSeconds = 10;
    Folder(5);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(RunUntilRequests(3));
    ASSERT_TRUE(Run([&] { return m_Dispatcher.GetWaitSeconds() == 10; }));
    CloudWebServicesTesting::FakeNow() += 9;
    m_Dispatcher.PlayerLoopHandler();
    EXPECT_EQ(3u, m_Collector.Count());
    CloudWebServicesTesting::FakeNow() += 1;
    ASSERT_TRUE(RunUntilRequests(4));
    // The block that waited opens a new run, so the five requests are numbered 1, 2, 3, 1, 2.
    EXPECT_EQ("1", m_Collector.At(3).Header("continuous_request"));
    ASSERT_TRUE(RunUntilRequests(5));
    EXPECT_EQ("2", m_Collector.At(4).Header("continuous_request"));
}

// Two folders that must go for different reasons. The first is 150 seconds old against a limit of
// 100; the second is new but marked as sent. Only the first adds to the count that the next
// request reports.
TEST_F(CloudWebServicesDispatch, ExpiredAndAlreadySentFoldersAreDeletedUnsentAndExpiredOnesCounted)
{
    m_Config.archiveExpirySeconds = 100;
    const std::string expired = Folder(1);
    CloudWebServicesTesting::FakeNow() += 150;
    const std::string sent = Folder(1);
    SessionContainer marker;
    marker.SetBasePath(KorviStr(m_Root.c_str()));
    ASSERT_TRUE(marker.MarkAsDispatched(KorviStr(sent.c_str())));
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] { return !Exists(expired) && !Exists(sent); }));
    EXPECT_EQ(0u, m_Collector.Count());
    // The next request reports the dropped folder.
    SessionContainer fresh;
    fresh.SetBasePath(KorviStr(m_Root.c_str()));
    CloudEventInfo* event = CloudEventInfo::Create();
    event->text = "{\"new\":1}";
    fresh.AddEvent(event);
    event->Release();
    ASSERT_TRUE(fresh.Archive());
    // The dispatcher is idle, so it takes this container without a search. It keeps the address
    // until the block is delivered, so fresh must stay in scope until Settle returns.
    m_Dispatcher.OnSessionContainerArchivedAndReady(fresh);
    ASSERT_TRUE(RunUntilRequests(1));
    EXPECT_EQ("1", m_Collector.At(0).Header("expired_session_dropped"));
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(fresh.IsInUse()) << "released once sent";
}

TEST_F(CloudWebServicesDispatch, WhatIsNotASessionFolderIsLeftAlone)
{
    // A session folder elsewhere, reachable only through a link named like one.
    const core::string elsewhere = Path("elsewhere");
    // This folder lies below the base path too, but its name is not a session folder's, so only
    // the link could lead to the contents.
    ASSERT_TRUE(CreateAsDirectoryIfNotExists(elsewhere, false));
    SessionContainer outside;
    outside.SetBasePath(KorviStr(elsewhere.c_str()));
    CloudEventInfo* event = CloudEventInfo::Create();
    event->text = "{}";
    outside.AddEvent(event);
    event->Release();
    ASSERT_TRUE(outside.Archive());
    const std::string linked = outside.GetFolderName().c_str();
    ASSERT_EQ(0, symlink(AppendPathName(elsewhere, linked.c_str()).c_str(), Path(linked.c_str()).c_str()));
    // Most are near misses of the name form: letters that are not hex digits, seven digits, a
    // ninth character, a leading dot.
    const char* foreign[] = {"notes", "123.XYZABCDE", "123.0000000", "123.00000000x", ".123.00000000"};
    for (const char* name : foreign)
        ASSERT_TRUE(CreateAsDirectoryIfNotExists(Path(name), false)) << name;
    std::ofstream(Path("123.00000000").c_str()) << "a file named like a folder";
    // A folder of ours that cannot be restored is deleted.
    ASSERT_TRUE(CreateAsDirectoryIfNotExists(Path("5.0badf00d"), false));
    std::ofstream(Path("5.0badf00d/e").c_str()) << "not json\n";

    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    // The disappearance of this folder is the sign that the search has run; without it the checks
    // below would prove nothing.
    ASSERT_TRUE(Run([&] { return !Exists("5.0badf00d"); }));
    EXPECT_EQ(0u, m_Collector.Count());
    for (const char* name : foreign)
        EXPECT_TRUE(FileSystemEntry(Path(name)).IsDir()) << name;
    EXPECT_TRUE(FileSystemEntry(Path("123.00000000")).Exists());
    EXPECT_TRUE(FileSystemEntry(Path(linked.c_str())).IsSymLink());
    EXPECT_TRUE(FileSystemEntry(AppendPathName(AppendPathName(elsewhere, linked.c_str()), "e")).Exists());
    EXPECT_TRUE(FileSystemEntry(elsewhere).IsDir());
}

// A folder of ours whose texts are not JSON throughout is deleted and none
// of it posted; the folders around it are sent as usual.
TEST_F(CloudWebServicesDispatch, FoldersThatAreNotJsonThroughoutAreDeletedUnsent)
{
    struct Case { const char* events; const char* session; };
    // The rows are plain text, a session header cut short, two values on one line, a trailing
    // comma after a good first line, a number too large for a double, an unknown escape, and a
    // zero byte with text after it. The good first line of the fourth row shows that no part of
    // such a folder is sent.
    const Case damaged[] = {
        {"hello world\n", "{\"s\":1}"},
        {"{\"a\":1}\n", "{\"s\":"},
        {"{\"a\":1} {\"b\":2}\n", ""},
        {"{\"a\":1}\n{\"b\":2,}\n", "{\"s\":1}"},
        {"{\"a\":1e400}\n", "{\"s\":1}"},
        {"{\"a\":\"\\q\"}\n", "{\"s\":1}"},
        {"{\"ok\":1}\n{}\0garbage\n", "{\"s\":1}"},
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < sizeof(damaged) / sizeof(damaged[0]); i++)
    {
        names.push_back(std::to_string(10 + i) + ".0badf00d");
        ASSERT_TRUE(CreateAsDirectoryIfNotExists(Path(names.back().c_str()), false));
        // The last row is taken by length, as its zero byte would end the string early: 9
        // characters for the first line, 2 for {}, the zero byte, 7 for garbage and the line break
        // make 20. Cut at the zero byte it would be valid JSON, and the case would test nothing.
        const std::string events = i + 1 == sizeof(damaged) / sizeof(damaged[0]) ? std::string(damaged[i].events, 20) : damaged[i].events;
        std::ofstream(Path((names.back() + "/e").c_str()).c_str()) << events;
        std::ofstream(Path((names.back() + "/s").c_str()).c_str()) << damaged[i].session;
    }
    const std::string good = Folder(1);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] {
        for (const std::string& name : names)
            if (Exists(name))
                return false;
        return !Exists(good);
    }));
    ASSERT_EQ(1u, m_Collector.Count());
    EXPECT_EQ("{\"header\":{\"s\":1},\"events\":[{\"e\":0}]}", m_Collector.At(0).body);
}

TEST_F(CloudWebServicesDispatch, TheFolderBeingFilledIsNotDispatched)
{
    const std::string filling = Folder(1);
    SessionContainer container;
    container.SetBasePath(KorviStr(m_Root.c_str()));
    // Restored only to get a container with this folder's name, which is what the dispatcher
    // remembers.
    ASSERT_TRUE(container.Restore(KorviStr(filling.c_str()), m_Buffer, sizeof(m_Buffer)));
    m_Dispatcher.OnSessionContainerArchived(container);
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    // When nothing should happen there is no condition to wait for, so a fixed number of frames is
    // pumped.
    for (int i = 0; i < 20; i++)
        m_Dispatcher.PlayerLoopHandler();
    EXPECT_TRUE(m_Dispatcher.IsIdle());
    EXPECT_EQ(0u, m_Collector.Count());
    EXPECT_TRUE(Exists(filling));
}

TEST_F(CloudWebServicesDispatch, AFolderThatCannotBeDeletedIsReportedOnceAndMarkedSent)
{
    const std::string name = Folder(1);
    {
        CloudWebServicesTesting::ScopedUndeletablePath locked(Path(name.c_str()).c_str());
        ASSERT_TRUE(m_Dispatcher.Start(m_Config));
        // The first request carries the events, the second the report of the failed deletion.
        ASSERT_TRUE(RunUntilRequests(2));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(2u, m_Collector.Count());
        const std::string report = m_Collector.At(1).body;
        JsonDocument parsed;
        EXPECT_TRUE(parsed.Parse(KorviStr(report)));
        EXPECT_NE(std::string::npos, report.find("\"name\":\"delete_failed\"")) << report;
        EXPECT_NE(std::string::npos, report.find("\"folder\":\"" + name + "\"")) << report;
        EXPECT_EQ(0u, report.find("{\"header\":{\"s\":1},\"events\":[{\"type\":\"error\"")) << report;
        EXPECT_EQ("1", m_Collector.At(1).Header("event_count"));
        EXPECT_TRUE(FileSystemEntry(AppendPathName(Path(name.c_str()), "d")).Exists()) << "marked sent";
        // Searched again (a restart), it is tried for deletion, never resent.
        // A report that fails is retried like any block.
        ASSERT_TRUE(m_Dispatcher.Stop());
        // The name is in m_FailedDeletes by now, so the search goes straight to deleting and does
        // not restore the folder.
        ASSERT_TRUE(m_Dispatcher.Start(m_Config));
        ASSERT_TRUE(Settle());
        EXPECT_EQ(2u, m_Collector.Count());
    }
    // The folder can be deleted from here on, but it takes a new search to try it.
    ASSERT_TRUE(m_Dispatcher.Stop());
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] { return !Exists(name); })) << "deleted once it can be";
    EXPECT_EQ(2u, m_Collector.Count());
}

TEST_F(CloudWebServicesDispatch, AFailedDeletionReportIsRetriedAndTheSearchGoesOn)
{
    m_Config.retryDelays = {5};
    const std::string locked = Folder(1);
    CloudWebServicesTesting::FakeNow() += 1;
    m_Collector.Script({200, 500});
    CloudWebServicesTesting::ScopedUndeletablePath undeletable(Path(locked.c_str()).c_str());
    ASSERT_TRUE(m_Dispatcher.Start(m_Config));
    ASSERT_TRUE(Run([&] { return m_Dispatcher.GetWaitSeconds() == 5; })) << "the report failed";
    ASSERT_EQ(2u, m_Collector.Count());
    // Made while the report waits and announced to nobody, so only a search can find it.
    const std::string later = Folder(1);
    CloudWebServicesTesting::FakeNow() += 5;
    // The four requests are the events, the failed report, the report again and the new folder.
    // The report has no container, so its retry depends on m_SendingReport.
    ASSERT_TRUE(RunUntilRequests(4));
    EXPECT_EQ(m_Collector.At(1).body, m_Collector.At(2).body) << "the report again";
    EXPECT_EQ("2", m_Collector.At(2).Header("data_retry_count"));
    EXPECT_NE(std::string::npos, m_Collector.At(3).body.find("{\"e\":0}")) << "then the next folder";
    ASSERT_TRUE(Settle());
    EXPECT_FALSE(Exists(later));
}

TEST(CloudWebServicesEndToEnd, TheWholeOwnerPostsWhatTheGameQueued)
{
    char pattern[] = "/tmp/korvi-analytics-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const KorviStr base(pattern);
    CloudWebServicesTesting::ScopedFakeCloudClock clock;
    LoopbackHttpServer server;
    ScriptedCollector collector;
    collector.Install(server, "/collect");
    collector.Script({500});
    ASSERT_TRUE(server.Start());
    {
        // The inner block destroys the owner's objects before the server stops and the folder is
        // removed. Within it the configuration, the scheduler and the client come before the
        // dispatcher, which holds on to them.
        CloudServiceConfig config;
        config.url = server.URL("/collect").c_str();
        config.headerKey = "common";
        config.eventsKey = "events";
        config.retryDelays = {1};
        CloudJobScheduler scheduler;
        ASSERT_TRUE(scheduler.Initialize());
        SessionEventManager manager;
        WWWRestClient client;
        DataDispatcher dispatcher(client);
        std::vector<char> buffer(256);
        ASSERT_TRUE(manager.Initialize(base, &scheduler));
        ASSERT_TRUE(dispatcher.Initialize(base, buffer.data(), static_cast<unsigned>(buffer.size()), scheduler));
        // Set before any event is queued, so that no finished container goes unannounced.
        manager.m_Listener = &dispatcher;
        ASSERT_TRUE(dispatcher.Start(config));
        ASSERT_TRUE(manager.Start(KorviStr("{\"session\":7}"), 2, 30));
        for (const char* text : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}", "{\"n\":4}"})
        {
            CloudEventInfo* event = CloudEventInfo::Create();
            event->text = text;
            ASSERT_TRUE(manager.QueueEvent(event));
            event->Release();
        }
        // The idle test is needed because the server counts the last request before its answer is
        // handled and its folder deleted.
        auto frames = [&](size_t requests) {
            return WaitUntil([&] {
                manager.PlayerLoopHandler();
                dispatcher.PlayerLoopHandler();
                CloudWebServicesTesting::FakeNow()++;  // a second per frame: retries come due
                return collector.Count() >= requests && dispatcher.IsIdle();
            });
        };
        // The first container fails once and is retried; the second waits on disk.
        ASSERT_TRUE(frames(3));
        // Two events to a container make two blocks, and the one scripted 500 adds a third
        // request.
        ASSERT_EQ(3u, collector.Count());
        EXPECT_EQ(collector.At(0).body, collector.At(1).body);
        EXPECT_EQ("2", collector.At(1).Header("data_retry_count"));
        EXPECT_EQ("{\"common\":{\"session\":7},\"events\":[{\"n\":1},{\"n\":2}]}", collector.At(1).body);
        EXPECT_EQ("{\"common\":{\"session\":7},\"events\":[{\"n\":3},{\"n\":4}]}", collector.At(2).body);
        for (size_t i = 0; i < 3; i++)
        {
            EXPECT_EQ("application/json", collector.At(i).Header("Content-Type"));
            EXPECT_EQ(BlockId(collector.At(i).body), collector.At(i).Header("data_block_id"));
        }
        std::vector<FileEntryInfo> left;
        GetFileSystem().Enumerate(pattern, left, false, 0);
        EXPECT_TRUE(left.empty()) << "every sent folder is deleted";
        manager.Stop();
        dispatcher.Stop();
    }
    server.Stop();
    DeleteFileOrDirectoryIfExists(pattern, true);
}
