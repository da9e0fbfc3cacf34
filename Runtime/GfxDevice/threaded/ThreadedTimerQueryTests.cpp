// The client's timer queries: their commands, the record the worker fills,
// results that arrive later, waiting only when asked, deletion while a
// result is still awaited, and forwarding when the client does not record.
// A worker without a thread is driven by the test where it needs to see the
// steps; the waiting form runs on a real render thread.
#include <gtest/gtest.h>
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/GfxThreadedTestSupport.h"
#include "Runtime/GfxDevice/threaded/ThreadedTimerQuery.h"

namespace
{
    struct SteppedTimerArrangement
    {
        SteppedTimerArrangement() : client(true, kGfxCreateFlagNoRealDevice, 256 * 1024)
        {
            SetGLESGfxDeviceFactory(&CreateTestRealDevice);
            worker = CreateGfxDeviceWorker(kGfxMaxDisplayListDepth, client.GetCurrentCommandQueue());
            real = static_cast<TestRealDevice*>(worker->Startup(kGfxRendererOpenGLES20, false, false));
            client.SetRealGfxDevice(real);
            real->ClearCalls();
        }
        ~SteppedTimerArrangement()
        {
            Drain();
            SetGLESGfxDeviceFactory(nullptr);
        }
        // Runs every command written so far; answers how many there were.
        int Drain()
        {
            ThreadedStreamBuffer& stream = *client.GetCurrentCommandQueue();
            client.SubmitCommands();
            int commands = 0;
            while (stream.HasDataToRead() || worker->GetCallDepth() > 0)
            {
                worker->RunCommand(*worker->GetCurrentStream());
                commands++;
            }
            return commands;
        }
        GfxDeviceClient client;
        GfxDeviceWorker* worker = nullptr;
        TestRealDevice* real = nullptr;
        struct WorkerDeleter
        {
            GfxDeviceWorker*& worker;
            ~WorkerDeleter() { KORVI_DELETE(worker, kMemGfxDevice); }
        } deleter{ worker };
    };
}

TEST(ThreadedTimerQuery, AResultArrivesAfterTheWorkerPolledItAndAskingNeverWaitsUnlessTold)
{
    SteppedTimerArrangement a;
    a.real->SetTimerQueryDelay(3);
    GfxTimerQuery* query = a.client.CreateTimerQuery();
    EXPECT_EQ(a.Drain(), 1);
    EXPECT_EQ(a.real->GetCalls().back(), "CreateTimerQuery");

    // Before any measure reached the worker: 0, and nothing is sent.
    EXPECT_EQ(query->GetElapsed(0), 0u);
    EXPECT_EQ(a.Drain(), 0);

    query->Measure();
    EXPECT_EQ(a.Drain(), 1);
    EXPECT_EQ(a.real->GetCalls().back(), "TimerQuery.Measure");
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 1u);
    // Pending: one request is sent and the answer is "not ready".
    EXPECT_EQ(query->GetElapsed(0), GfxTimerQuery::kNotReady);
    // The worker polls without waiting until the result is there.
    EXPECT_EQ(a.Drain(), 1);
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 0u);
    EXPECT_EQ(query->GetElapsed(0), 1001u);
    EXPECT_EQ(a.Drain(), 0);

    a.client.DeleteTimerQuery(query);
    EXPECT_EQ(a.Drain(), 1);
    EXPECT_EQ(a.real->GetCalls().back(), "DeleteTimerQuery(ptr)");
}

TEST(ThreadedTimerQuery, BeginningQueriesStoresEveryResultThatIsReady)
{
    SteppedTimerArrangement a;
    GfxTimerQuery* first = a.client.CreateTimerQuery();
    GfxTimerQuery* second = a.client.CreateTimerQuery();
    first->Measure();
    second->Measure();
    second->Measure();
    a.Drain();
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 3u);
    a.client.BeginTimerQueries();
    a.Drain();
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 0u);
    EXPECT_EQ(first->GetElapsed(0), 1001u);
    EXPECT_EQ(second->GetElapsed(0), 1002u);
    EXPECT_FALSE(a.worker->PollNextTimerQuery(false));   // an empty queue
    a.client.DeleteTimerQuery(first);
    a.client.DeleteTimerQuery(second);
}

TEST(ThreadedTimerQuery, ADeletedQueryLeavesTheWorkersPendingQueueAndItsRecordIsFreed)
{
    SteppedTimerArrangement a;
    a.real->SetTimerQueryDelay(1000);
    GfxTimerQuery* kept = a.client.CreateTimerQuery();
    GfxTimerQuery* deleted = a.client.CreateTimerQuery();
    kept->Measure();
    deleted->Measure();
    kept->Measure();
    a.Drain();
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 3u);
    a.client.DeleteTimerQuery(deleted);
    a.Drain();
    // Only the kept query's two measures wait; polling never touches the freed record.
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 2u);
    a.real->SetTimerQueryDelay(0);
    a.client.BeginTimerQueries();
    a.Drain();
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 0u);
    a.client.DeleteTimerQuery(kept);
    a.client.DeleteTimerQuery(nullptr);   // nothing
}

TEST(ThreadedTimerQuery, CreatingOrDeletingAQueryInADisplayListFailsTheRecording)
{
    SteppedTimerArrangement a;
    ASSERT_TRUE(a.client.BeginRecording());
    GfxTimerQuery* query = a.client.CreateTimerQuery();
    ThreadedDisplayList* list = nullptr;
    EXPECT_FALSE(a.client.EndRecording(&list, nullptr));
    EXPECT_EQ(list, nullptr);
    a.Drain();
    // Measures may be kept in a list.
    ASSERT_TRUE(a.client.BeginRecording());
    query->Measure();
    EXPECT_TRUE(a.client.EndRecording(&list, nullptr));
    list->Release();
    a.Drain();
    EXPECT_EQ(a.worker->GetPendingTimerQueryCount(), 1u);
    a.client.DeleteTimerQuery(query);
}

TEST(ThreadedTimerQuery, WaitingForTheRenderThreadReturnsTheResult)
{
    SetGLESGfxDeviceFactory(&CreateTestRealDevice);
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateThreadedClientGfxDevice(kGfxRendererOpenGLES20, kGfxCreateFlagThreaded));
    ASSERT_NE(client, nullptr);
    TestRealDevice* real = LastTestRealDevice();
    real->SetTimerQueryDelay(1000000);
    GfxTimerQuery* query = client->CreateTimerQuery();
    query->Measure();
    query->Measure();
    // The worker waits for the GPU, so the slow query answers at once; the
    // caller waits for the measures the worker had not reached yet.
    EXPECT_EQ(query->GetElapsed(GfxTimerQuery::kWaitForResult | GfxTimerQuery::kWaitForRenderThread), 1002u);
    query->Measure();
    EXPECT_EQ(query->GetElapsed(GfxTimerQuery::kWaitForResult | GfxTimerQuery::kWaitForRenderThread), 1003u);
    client->DeleteTimerQuery(query);
    client->FinishRendering();
    EXPECT_EQ(client->GetWorker()->GetPendingTimerQueryCount(), 0u);
    KORVI_DELETE(client, kMemGfxDevice);
    SetGLESGfxDeviceFactory(nullptr);
    SetGfxThreadingMode(kGfxThreadingModeDirect);
}

TEST(ThreadedTimerQuery, ANonRecordingClientUsesTheRealQueryDirectly)
{
    TestRealDevice real;
    GfxDeviceClient client(false, kGfxCreateFlagNoRealDevice, 0);
    client.SetRealGfxDevice(&real);
    GfxTimerQuery* query = client.CreateTimerQuery();
    EXPECT_EQ(real.GetCalls().back(), "CreateTimerQuery");
    EXPECT_EQ(query->GetElapsed(0), GfxTimerQuery::kNotReady);   // the real query has not measured
    query->Measure();
    EXPECT_EQ(real.GetCalls().back(), "TimerQuery.Measure");
    EXPECT_EQ(query->GetElapsed(0), 1001u);
    client.DeleteTimerQuery(query);
    EXPECT_EQ(real.GetCalls().back(), "DeleteTimerQuery(ptr)");
}
