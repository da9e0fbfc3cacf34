// The session manager: when a container is complete (full, flagged, a new
// group, its expiry timer, a flush, the last event in flight after Stop),
// which container an event lands in, events dropped when every container is
// in use, and what the listener hears. Time is the injected clock; a
// deferring scheduler holds jobs to put events in flight.
#include <gtest/gtest.h>
#include <functional>
#include <vector>
#include "Runtime/CloudWebServices/CloudJobScheduler.h"
#include "Runtime/CloudWebServices/CloudWebServicesTestSupport.h"
#include "Runtime/CloudWebServices/SessionEventManager.h"
#include "Runtime/File/TemporaryFolderTestFixture.h"
#include "Runtime/VirtualFileSystem/FileEntryData.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    // Stands in for the dispatcher. It notes what it hears as strings, because without keep the
    // manager resets a container right after the call and its events are gone.
    struct RecordingProducerListener : IDataProducerListener
    {
        std::vector<std::string> archived;
        std::vector<std::string> ready;  // the events of each ready container, joined
        bool keep = false;               // hold ready containers as the dispatcher does
        void OnSessionContainerArchived(SessionContainer& c) override { archived.push_back(c.GetFolderName().c_str()); }
        void OnSessionContainerArchivedAndReady(SessionContainer& c) override
        {
            // Group, colon, then the texts in queue order: group A with two events gives
            // A:{"a":1}{"a":2}, and a group-less container starts with the bare colon.
            std::string joined = std::string(c.GetGroupHeader().GetText().c_str()) + ":";
            for (const CloudEventInfo* e : c.GetQueue().GetEvents())
                joined += e->text.c_str();
            ready.push_back(joined);
            // ArchiveAndResetSessionContainer tests this flag after the call, so setting it here
            // keeps the slot in use.
            if (keep)
                c.SetBeingDispatched(true);
        }
    };

    // Holds jobs until the test runs them.
    struct DeferringScheduler : ICloudJobScheduler
    {
        std::vector<std::pair<void (*)(void*), void*>> jobs;
        bool Initialize() override { return true; }
        bool Close() override { return true; }
        bool ScheduleJob(void (*job)(void*), void* data) override
        {
            jobs.push_back({job, data});
            return true;
        }
        void RunAll()
        {
            // Swapped out first, so a job that schedules another adds to an empty list and not to
            // the one being walked; the new job waits for the next RunAll.
            std::vector<std::pair<void (*)(void*), void*>> now;
            now.swap(jobs);
            for (auto& job : now)
                job.first(job.second);
        }
    };
}

class CloudWebServicesSessions : public TemporaryFolderTest
{
protected:
    void SetUp() override
    {
        TemporaryFolderTest::SetUp();
        ASSERT_TRUE(m_Scheduler.Initialize());
        ASSERT_TRUE(m_Manager.Initialize(KorviStr(m_Root.c_str()), &m_Scheduler));
        m_Manager.m_Listener = &m_Listener;
    }
    void TearDown() override
    {
        m_Manager.Close();
        TemporaryFolderTest::TearDown();
    }
    bool Queue(const char* text, uint32_t flags = 0, const char* group = "")
    {
        CloudEventInfo* event = CloudWebServicesTesting::MakeEvent(text, flags, group);
        const bool queued = m_Manager.QueueEvent(event);
        // Gives up the helper's own reference. QueueEvent took one for the job, and m_Scheduler
        // has already run that job by now.
        event->Release();
        return queued;
    }
    unsigned FoldersOnDisk()
    {
        std::vector<FileEntryInfo> entries;
        GetFileSystem().Enumerate(m_Root.c_str(), entries, false, 0);
        return static_cast<unsigned>(entries.size());
    }

    CloudWebServicesTesting::ScopedFakeCloudClock m_Clock;
    CloudJobScheduler m_Scheduler;
    SessionEventManager m_Manager;
    RecordingProducerListener m_Listener;
};

TEST_F(CloudWebServicesSessions, TheLifecycleAcceptsEventsOnlyWhenStartedOrPaused)
{
    SessionEventManager fresh;
    // A manager that was never initialised is in kStateNone, which both calls refuse.
    EXPECT_FALSE(fresh.Start(KorviStr("{}"), 3, 30));
    EXPECT_FALSE(fresh.Close());
    // SetUp has already initialised this one, so it is stopped: Initialize refuses, and so do
    // Pause and Stop below.
    EXPECT_FALSE(m_Manager.Initialize(KorviStr(m_Root.c_str()), &m_Scheduler));
    EXPECT_FALSE(Queue("{}")) << "initialised but not started";
    EXPECT_FALSE(m_Manager.Pause(false));
    EXPECT_FALSE(m_Manager.Stop());
    ASSERT_TRUE(m_Manager.Start(KorviStr("{\"s\":1}"), 3, 30));
    EXPECT_TRUE(m_Manager.Start(KorviStr("{\"other\":1}"), 9, 9)) << "already started: unchanged";
    EXPECT_TRUE(Queue("{\"a\":1}"));
    // The header is filled in when the first event activates the container, so this shows that the
    // second Start left the session text alone.
    EXPECT_EQ(KorviStr("{\"s\":1}"), m_Manager.GetContainer(0).GetSessionHeader().GetText());
    EXPECT_TRUE(m_Manager.Pause(false));
    EXPECT_TRUE(Queue("{\"b\":1}")) << "a paused manager still takes events";
    EXPECT_TRUE(m_Manager.Stop());
    EXPECT_FALSE(Queue("{\"c\":1}"));
    EXPECT_TRUE(m_Manager.Close());
    EXPECT_FALSE(m_Manager.Close());
    EXPECT_TRUE(m_Scheduler.Close());
    EXPECT_FALSE(m_Scheduler.Close());
}

TEST_F(CloudWebServicesSessions, AContainerCompletesWhenFullOrWhenAnEventAsks)
{
    // With a limit of 3, the count of 3 after the third event completes the container. No frame is
    // run here, so the timer cannot be the cause.
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 3, 30));
    Queue("{\"n\":1}");
    EXPECT_TRUE(m_Manager.IsTimerArmed()) << "the first event starts the expiry timer";
    EXPECT_TRUE(m_Manager.GetContainer(0).IsTimerRunning());
    Queue("{\"n\":2}");
    EXPECT_TRUE(m_Manager.IsTimerArmed());
    EXPECT_TRUE(m_Listener.ready.empty());
    Queue("{\"n\":3}");
    ASSERT_EQ(1u, m_Listener.ready.size());
    EXPECT_EQ(":{\"n\":1}{\"n\":2}{\"n\":3}", m_Listener.ready[0]);
    EXPECT_FALSE(m_Manager.IsTimerArmed());
    EXPECT_EQ(unsigned(SessionEventManager::kNoActiveContainer), m_Manager.GetActiveIndex());
    EXPECT_FALSE(m_Manager.GetContainer(0).IsInUse()) << "not kept by the listener: free again";
    EXPECT_EQ(1u, FoldersOnDisk());

    // One event is below the limit of 3, so the flag alone completes this container, after the
    // event has gone in. Slot 0 is used again, but this filling gets a folder of its own.
    Queue("{\"now\":1}", kCloudEventFlagCompleteContainer);
    ASSERT_EQ(2u, m_Listener.ready.size());
    EXPECT_EQ(":{\"now\":1}", m_Listener.ready[1]);
    EXPECT_EQ(2u, FoldersOnDisk());
}

TEST_F(CloudWebServicesSessions, AnArchiveNowEventWritesTheFolderAndNamesItAsBeingFilled)
{
    // With a limit of 10 neither event completes the container. Both are archived at once, but the
    // listener hears of it only at a count of 1, so the second goes unannounced.
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 10, 30));
    Queue("{\"a\":1}", kCloudEventFlagArchiveNow);
    ASSERT_EQ(1u, m_Listener.archived.size());
    EXPECT_EQ(m_Manager.GetContainer(0).GetFolderName().c_str(), m_Listener.archived[0]);
    EXPECT_EQ(1u, FoldersOnDisk());
    EXPECT_TRUE(m_Listener.ready.empty());
    Queue("{\"b\":1}", kCloudEventFlagArchiveNow);
    EXPECT_EQ(1u, m_Listener.archived.size()) << "only the first event names the folder";
}

TEST_F(CloudWebServicesSessions, ANewGroupCompletesTheContainerAndStartsTheNext)
{
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 10, 30));
    // Kept by the listener, container 0 stays in use after group A, so B has to open slot 1;
    // otherwise slot 0 would be free and taken again.
    m_Listener.keep = true;
    Queue("{\"a\":1}", 0, "A");
    Queue("{\"a\":2}", 0, "A");
    Queue("{\"b\":1}", 0, "B");
    ASSERT_EQ(1u, m_Listener.ready.size());
    EXPECT_EQ("A:{\"a\":1}{\"a\":2}", m_Listener.ready[0]);
    EXPECT_EQ(1u, m_Manager.GetActiveIndex());
    EXPECT_EQ(KorviStr("B"), m_Manager.GetContainer(1).GetGroupHeader().GetText());
    EXPECT_EQ(1u, m_Manager.GetContainer(1).GetEventCount());
    // A group-less event joins whatever is active.
    Queue("{\"x\":1}");
    EXPECT_EQ(2u, m_Manager.GetContainer(1).GetEventCount());
}

TEST_F(CloudWebServicesSessions, WithEveryContainerInUseAnEventIsDropped)
{
    // A limit of 1 completes a container with each event, so four events use up all four slots.
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 1, 30));
    m_Listener.keep = true;  // the dispatcher holds each completed container
    for (int i = 0; i < 4; i++)
        Queue("{}");
    EXPECT_EQ(4u, m_Listener.ready.size());
    unsigned index = 0;
    EXPECT_FALSE(m_Manager.GetUnusedSessionContainer(index));
    // QueueEvent does not look for a free slot. ActivateContainer fails later, in the job, which
    // returns before AddEvent and still releases its reference.
    EXPECT_TRUE(Queue("{\"dropped\":1}")) << "the event is taken; its job drops it";
    EXPECT_EQ(4u, m_Listener.ready.size());
    EXPECT_EQ(unsigned(SessionEventManager::kNoActiveContainer), m_Manager.GetActiveIndex());
    m_Manager.GetContainer(2).ResetData();
    ASSERT_TRUE(m_Manager.GetUnusedSessionContainer(index));
    EXPECT_EQ(2u, index);
}

TEST_F(CloudWebServicesSessions, AfterStopTheLastEventInFlightCompletesItsContainer)
{
    // Its jobs run only in RunAll, which lets Stop come between QueueEvent and the processing.
    DeferringScheduler deferred;
    SessionEventManager manager;
    RecordingProducerListener listener;
    manager.m_Listener = &listener;
    ASSERT_TRUE(manager.Initialize(KorviStr(m_Root.c_str()), &deferred));
    ASSERT_TRUE(manager.Start(KorviStr("{}"), 10, 30));
    CloudEventInfo* first = CloudEventInfo::Create();
    first->text = "{\"a\":1}";
    CloudEventInfo* second = CloudEventInfo::Create();
    second->text = "{\"a\":2}";
    ASSERT_TRUE(manager.QueueEvent(first));
    ASSERT_TRUE(manager.QueueEvent(second));
    first->Release();
    second->Release();
    // Two jobs are pending, so Stop leaves the archiving to them. In RunAll the first sees a count
    // of 2 and only adds its event; the second sees 1 and archives the container with both.
    ASSERT_TRUE(manager.Stop());
    EXPECT_EQ(0u, FoldersOnDisk());
    deferred.RunAll();
    EXPECT_TRUE(listener.ready.empty()) << "a stopped manager hands nothing over";
    EXPECT_EQ(1u, FoldersOnDisk()) << "but archives the container";
    EXPECT_FALSE(manager.GetContainer(0).IsInUse());
    std::vector<FileEntryInfo> entries;
    GetFileSystem().Enumerate(m_Root.c_str(), entries, false, 0);
    // Read back from disk, since the manager's container is already reset; two events show that
    // both jobs filled the same folder.
    SessionContainer restored;
    restored.SetBasePath(KorviStr(m_Root.c_str()));
    char buffer[64];
    ASSERT_TRUE(restored.Restore(KorviStr(FilenameOfPath(entries[0].path)), buffer, sizeof(buffer)));
    EXPECT_EQ(2u, restored.GetEventCount());
}

TEST_F(CloudWebServicesSessions, TheExpiryTimerCountsFromTheFirstEventOfTheContainer)
{
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 100, 30));
    Queue("{\"n\":1}");
    // Stamps the start time at the first event. Without this call the stamp would come one second
    // later, in the loop, and the last check would find 29 s instead of 30.
    m_Manager.PlayerLoopHandler();
    for (int i = 0; i < 29; i++)
    {
        CloudWebServicesTesting::FakeNow()++;
        // These events find the timer running and do not restart it. With the first they make 30,
        // well below the limit of 100, so only time can complete the container.
        Queue("{\"more\":1}");
        m_Manager.PlayerLoopHandler();
    }
    EXPECT_TRUE(m_Listener.ready.empty()) << "29 s after the first event";
    CloudWebServicesTesting::FakeNow()++;
    m_Manager.PlayerLoopHandler();
    ASSERT_EQ(1u, m_Listener.ready.size());
    EXPECT_FALSE(m_Manager.IsTimerArmed());
    // A paused manager's timer does not run; a flush completes the container.
    Queue("{\"n\":2}");
    ASSERT_TRUE(m_Manager.Pause(false));
    CloudWebServicesTesting::FakeNow() += 100;
    m_Manager.PlayerLoopHandler();
    EXPECT_EQ(1u, m_Listener.ready.size());
    EXPECT_TRUE(m_Manager.FlushEvents());
    EXPECT_EQ(2u, m_Listener.ready.size());
}

TEST_F(CloudWebServicesSessions, AContainerPausedAndStartedAgainStillExpires)
{
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 100, 30));
    Queue("{\"n\":1}");
    m_Manager.PlayerLoopHandler();
    ASSERT_TRUE(m_Manager.Pause(false));
    CloudWebServicesTesting::FakeNow() += 10;
    // Start clears the timer ids, so the next frame stamps t+10, with t the time of the first
    // event. At t+39 that gives 29 s and nothing happens; at t+40 it gives 30. With the old stamp
    // kept, t+39 would already be too late.
    ASSERT_TRUE(m_Manager.Start(KorviStr("{}"), 100, 30));
    EXPECT_TRUE(m_Manager.IsTimerArmed()) << "the active container's timer runs again";
    // A later event leaves the timer as it is; expiry counts from the start again.
    Queue("{\"n\":2}");
    m_Manager.PlayerLoopHandler();
    CloudWebServicesTesting::FakeNow() += 29;
    m_Manager.PlayerLoopHandler();
    EXPECT_TRUE(m_Listener.ready.empty());
    CloudWebServicesTesting::FakeNow() += 1;
    m_Manager.PlayerLoopHandler();
    ASSERT_EQ(1u, m_Listener.ready.size());
    EXPECT_EQ(":{\"n\":1}{\"n\":2}", m_Listener.ready[0]);
    EXPECT_EQ(static_cast<unsigned>(SessionEventManager::kNoActiveContainer), m_Manager.GetActiveIndex());
}
