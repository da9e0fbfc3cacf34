/*
 * Checks that the scheduling forms run their work on the calling thread before they return, and
 * what they leave in the fence. Most jobs write to a CallLog passed as user data, and the tests
 * compare the recorded order. Other tests cover the life of the global queue, its use before
 * creation, the dispatcher's count, jobs nested under a held lock and scheduling from several
 * threads. The two queue tests need to start without a global queue, so a test that creates one
 * must also destroy it.
 */
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Jobs/JobBatchDispatcher.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include <gtest/gtest.h>
#include "Testing/LogCapture.h"
#include <cstdarg>
#include <pthread.h>
#include <string>
#include <vector>

namespace
{
    // Records every call in order, so a test sees what ran and when.
    struct CallLog
    {
        std::vector<std::string> calls;
        pthread_t thread = {};
        // Set by the test once scheduling is back. From then on LogJob and LogForEach mark their
        // entries as late, so a delayed job cannot pass for a prompt one.
        bool returnedFromSchedule = false;
    };

    void LogJob(void* userData)
    {
        CallLog* log = static_cast<CallLog*>(userData);
        log->calls.push_back(log->returnedFromSchedule ? "late job" : "job");
        // Each job overwrites this, so it names the thread of the last one that ran.
        log->thread = pthread_self();
    }

    void LogForEach(void* userData, unsigned index)
    {
        CallLog* log = static_cast<CallLog*>(userData);
        log->calls.push_back((log->returnedFromSchedule ? "late " : "") + std::to_string(index));
        log->thread = pthread_self();
    }

    void LogCombine(void* userData)
    {
        static_cast<CallLog*>(userData)->calls.push_back("combine");
    }

    // A fence that seems to name an earlier group. Both parts are nonzero, so a test can see what
    // an operation did to each.
    JobFence SetFence()
    {
        JobFence fence;
        fence.group.info = 7;
        fence.group.version = 3;
        return fence;
    }

    // What LogForEach and LogCombine record for a count of 3.
    const std::vector<std::string> kForEachThree = {"0", "1", "2", "combine"};

}

TEST(Jobs, ForEachRunsEveryIndexInOrderThenCombinesBeforeReturning)
{
    CallLog log;
    JobFence fence;
    ScheduleJobForEachInternal(fence, LogForEach, &log, 3, LogCombine, kNormalJobPriority);
    log.returnedFromSchedule = true;
    EXPECT_EQ(kForEachThree, log.calls);
    EXPECT_TRUE(pthread_equal(log.thread, pthread_self()));
    EXPECT_FALSE(fence.IsValid());
    EXPECT_TRUE(IsFenceDone(fence));
    // Syncing the cleared fence must not run the jobs a second time.
    SyncFence(fence);
    EXPECT_EQ(kForEachThree, log.calls);
}

TEST(Jobs, ForEachWithoutIndicesStillCombinesAndCombineIsOptional)
{
    CallLog log;
    JobFence fence;
    ScheduleJobForEachInternal(fence, LogForEach, &log, 0, LogCombine);
    EXPECT_EQ(std::vector<std::string>{"combine"}, log.calls);

    log.calls.clear();
    // With a null combine the log ends at the last index.
    ScheduleJobForEachDependsInternal(fence, LogForEach, &log, 2, JobFence(), nullptr);
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), log.calls);
}

TEST(Jobs, EverySchedulingFormRunsAtOnceAndLeavesAnEarlierFenceCleared)
{
    typedef void (*ScheduleForm)(JobFence&, CallLog&);
    // Lambdas without captures convert to the plain function pointer ScheduleForm, so one loop can
    // try every form with a fresh fence and log.
    const struct { const char* name; ScheduleForm schedule; std::vector<std::string> expected; } forms[] = {
        {"single", [](JobFence& f, CallLog& l) { ScheduleJobInternal(f, LogJob, &l); }, {"job"}},
        {"single depends", [](JobFence& f, CallLog& l) { ScheduleJobDependsInternal(f, LogJob, &l, JobFence()); }, {"job"}},
        {"for-each", [](JobFence& f, CallLog& l) { ScheduleJobForEachInternal(f, LogForEach, &l, 3, LogCombine); }, kForEachThree},
        {"for-each depends", [](JobFence& f, CallLog& l) {
             ScheduleJobForEachDependsInternal(f, LogForEach, &l, 3, JobFence(), LogCombine); }, kForEachThree},
        {"job set", [](JobFence& f, CallLog& l) {
             // BeginJobSet and EndJobSet do nothing here, so it is the schedule between them that
             // clears the fence.
             BeginJobSet(f, 1);
             ScheduleJobForEachJobSetInternal(f, LogForEach, &l, 3, JobFence(), LogCombine);
             EndJobSet(f, kNormalJobPriority); }, kForEachThree},
        {"different jobs", [](JobFence& f, CallLog& l) {
             // This array dies when the lambda returns, which is fine only because the jobs run
             // before scheduling returns. The two entries log different words, so their order can
             // be checked.
             const Job jobs[] = {{LogJob, &l}, {LogCombine, &l}};
             ScheduleDifferentJobsConcurrent(f, jobs, 2); }, {"job", "combine"}},
        {"different jobs depends", [](JobFence& f, CallLog& l) {
             const Job jobs[] = {{LogCombine, &l}, {LogJob, &l}};
             ScheduleDifferentJobsConcurrentDepends(f, jobs, 2, JobFence()); }, {"combine", "job"}},
        {"dispatcher", [](JobFence& f, CallLog& l) {
             // One job stays below the threshold of 8, yet it has run by the time it is counted;
             // the kick in the destructor only resets the count.
             JobBatchDispatcher dispatcher(kNormalJobPriority, 8);
             dispatcher.ScheduleJobDependsInternal(f, LogJob, &l, JobFence()); }, {"job"}},
        {"dispatcher for-each", [](JobFence& f, CallLog& l) {
             JobBatchDispatcher dispatcher;
             dispatcher.ScheduleJobForEachInternal(f, LogForEach, &l, 3, LogCombine, JobFence()); }, kForEachThree},
    };
    for (const auto& form : forms)
    {
        SCOPED_TRACE(form.name);
        CallLog log;
        // The fence starts out set, so the IsValid check below proves that the form cleared it; a
        // default fence would pass without that.
        JobFence fence = SetFence();
        form.schedule(fence, log);
        log.returnedFromSchedule = true;
        EXPECT_EQ(form.expected, log.calls);
        EXPECT_FALSE(fence.IsValid());
        EXPECT_TRUE(IsFenceDone(fence));
    }
}

TEST(Jobs, EmptyListOfDifferentJobsDoesNotTouchTheFence)
{
    JobFence fence = SetFence();
    // The list may be null, because a count of 0 returns before it is read.
    ScheduleDifferentJobsConcurrent(fence, nullptr, 0);
    EXPECT_EQ(7u, fence.group.info);
    EXPECT_EQ(3u, fence.group.version);
    ScheduleDifferentJobsConcurrentDepends(fence, nullptr, 0, JobFence());
    EXPECT_TRUE(fence.IsValid());
}

TEST(Jobs, FenceOperations)
{
    JobFence fence = SetFence();
    // Does not wait or clear, so the value from SetFence must still be there.
    SyncFenceNoClear(fence);
    EXPECT_EQ(7u, fence.group.info);
    EXPECT_TRUE(IsFenceDone(fence));

    ClearFenceWithoutSync(fence);
    EXPECT_EQ(0u, fence.group.info);
    EXPECT_EQ(3u, fence.group.version);

    fence = SetFence();
    SyncFence(fence);
    EXPECT_FALSE(fence.IsValid());
    // A second sync finds nothing to wait for and leaves the fence cleared.
    SyncFence(fence);
    EXPECT_FALSE(fence.IsValid());

    fence = SetFence();
    CompleteFenceInternal(fence);
    EXPECT_FALSE(fence.IsValid());
}

namespace
{
    struct NestedJobs
    {
        // The test holds this mutex while InnerJob locks it again on the same thread, so the test
        // relies on Mutex allowing recursive locking.
        Mutex mutex;
        CallLog log;
    };

    void InnerJob(void* userData)
    {
        NestedJobs* nested = static_cast<NestedJobs*>(userData);
        Mutex::AutoLock lock(nested->mutex);
        nested->log.calls.push_back("inner");
    }

    void OuterJob(void* userData, unsigned index)
    {
        NestedJobs* nested = static_cast<NestedJobs*>(userData);
        nested->log.calls.push_back("outer " + std::to_string(index));
        // The inner job gets a fence of its own on the stack; its work is finished before the
        // fence goes out of scope.
        JobFence fence;
        ScheduleJobInternal(fence, InnerJob, nested);
    }
}

// A job runs inside whatever locks its scheduler holds, and may schedule more.
TEST(Jobs, JobsRunInsideTheSchedulersLocksAndMayScheduleJobs)
{
    NestedJobs nested;
    Mutex::AutoLock lock(nested.mutex);
    JobFence fence;
    ScheduleJobForEachInternal(fence, OuterJob, &nested, 2, nullptr);
    // Each inner job completes inside the outer job that scheduled it, so it comes before the next
    // outer index.
    EXPECT_EQ((std::vector<std::string>{"outer 0", "inner", "outer 1", "inner"}), nested.log.calls);
}

TEST(Jobs, JobSystemLifetime)
{
    // Holds only if no earlier test left a queue behind.
    ASSERT_FALSE(JobQueueCreated());
    CreateJobSystem();
    EXPECT_TRUE(JobQueueCreated());
    JobQueue* const queue = &GetJobQueue();
    CapturedConsole().clear();
    // The capture is installed just around the call that should report, and removed before the
    // checks.
    SetLogEntryHandler(CaptureConsoleLine);
    CreateJobSystem();  // refused: the first queue stays
    SetLogEntryHandler(nullptr);
    EXPECT_EQ(queue, &GetJobQueue());
    EXPECT_NE(std::string::npos, CapturedConsole().find("The job queue was created twice")) << CapturedConsole();
    EXPECT_EQ(0, GetJobQueueThreadCount());
    EXPECT_FALSE(ExecuteOneJobQueueJob());
    EXPECT_FALSE(ExecuteOneJobInMainThread());

    // A group made by the queue runs when scheduled and its record is freed
    // (the sanitizer build would report a leak otherwise).
    CallLog log;
    JobGroup* group = nullptr;
    GetJobQueue().CreateJobsForEach(LogForEach, &log, 3, LogCombine, JobGroupID{0, 0}, group);
    ASSERT_NE(nullptr, group);
    // Creating the group only fills in its record; nothing runs until ScheduleGroup.
    EXPECT_TRUE(log.calls.empty());
    const JobGroupID id = GetJobQueue().ScheduleGroup(group, kHighJobPriority);
    EXPECT_EQ(kForEachThree, log.calls);
    EXPECT_FALSE(id.IsValid());

    log.calls.clear();
    EXPECT_FALSE(ScheduleMainThreadJob(LogJob, &log, JobGroupID{0, 0}).IsValid());
    EXPECT_EQ(std::vector<std::string>{"job"}, log.calls);

    // Leaves no global queue behind, which QueueUsedBeforeItIsCreated needs if it runs later in
    // the same process.
    DestroyJobSystem();
    EXPECT_FALSE(JobQueueCreated());
}

// A caller that comes before the queue exists is told so, and still gets a
// queue that works.
TEST(Jobs, QueueUsedBeforeItIsCreated)
{
    ASSERT_FALSE(JobQueueCreated());
    CapturedConsole().clear();
    SetLogEntryHandler(CaptureConsoleLine);
    JobGroup* group = nullptr;
    CallLog log;
    GetJobQueue().CreateJobsForEach(LogForEach, &log, 1, nullptr, JobGroupID{0, 0}, group);
    SetLogEntryHandler(nullptr);
    EXPECT_NE(std::string::npos, CapturedConsole().find("The job queue is used before CreateJobQueue")) << CapturedConsole();
    // This call to GetJobQueue reports the early use again, now without the capture, and returns
    // the same fallback queue.
    GetJobQueue().ScheduleGroup(group, kNormalJobPriority);
    EXPECT_EQ(std::vector<std::string>{"0"}, log.calls);
    EXPECT_FALSE(JobQueueCreated());
}

TEST(Jobs, BatchDispatcherCountsJobsUntilKicked)
{
    CallLog log;
    JobFence fence;
    {
        // The threshold of -2 is stored as 1, so the first job already brings the count to the
        // threshold and it is reset at once.
        JobBatchDispatcher everyJob(kNormalJobPriority, -2);
        EXPECT_EQ(1, everyJob.GetKickThreshold());
        everyJob.ScheduleJobDependsInternal(fence, LogJob, &log, JobFence());
        EXPECT_EQ(0, everyJob.GetBatchedJobCount());
    }
    // With a threshold of 3 the count goes 1, 2 and then back to 0 on the third job. The fourth
    // job raises it to 1 again, and the explicit KickJobs clears that.
    JobBatchDispatcher batch(kNormalJobPriority, 3);
    batch.ScheduleJobDependsInternal(fence, LogJob, &log, JobFence());
    batch.ScheduleJobDependsInternal(fence, LogJob, &log, JobFence());
    EXPECT_EQ(2, batch.GetBatchedJobCount());
    // Two jobs from batch and one from everyJob have run, although batch has not been kicked yet.
    EXPECT_EQ(2u + 1u, log.calls.size());
    batch.ScheduleJobDependsInternal(fence, LogJob, &log, JobFence());
    EXPECT_EQ(0, batch.GetBatchedJobCount());
    batch.ScheduleJobDependsInternal(fence, LogJob, &log, JobFence());
    batch.KickJobs();
    EXPECT_EQ(0, batch.GetBatchedJobCount());
    EXPECT_EQ(5u, log.calls.size());
}

namespace
{
    // Each scheduling thread has one of these to itself, and the test reads it only after joining
    // that thread, so plain fields need no lock.
    struct ThreadRun
    {
        pthread_t self;
        int wrongThread = 0;
        int indicesRun = 0;
        bool combined = false;
    };

    void CheckThread(void* userData, unsigned)
    {
        ThreadRun* run = static_cast<ThreadRun*>(userData);
        // Counted instead of checked with EXPECT, so the test reports a single total for each
        // thread after the join.
        if (!pthread_equal(run->self, pthread_self()))
            ++run->wrongThread;
        ++run->indicesRun;
    }

    void MarkCombined(void* userData)
    {
        static_cast<ThreadRun*>(userData)->combined = true;
    }

    void* ScheduleFromThread(void* userData)
    {
        ThreadRun* run = static_cast<ThreadRun*>(userData);
        run->self = pthread_self();
        for (int i = 0; i < 100; ++i)
        {
            JobFence fence;
            // 100 rounds of 10 indices give the 1000 that the test expects in indicesRun.
            ScheduleJobForEachInternal(fence, CheckThread, run, 10, MarkCombined);
            SyncFence(fence);
        }
        return nullptr;
    }
}

// Scheduling keeps no shared state: threads scheduling at the same time each
// run their own jobs, on themselves.
TEST(Jobs, EachSchedulingThreadRunsItsOwnJobs)
{
    ThreadRun runs[4];
    pthread_t threads[4];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(0, pthread_create(&threads[i], nullptr, ScheduleFromThread, &runs[i]));
    // All threads are joined before any result is read, which also makes their writes visible to
    // this thread.
    for (int i = 0; i < 4; ++i)
        pthread_join(threads[i], nullptr);
    for (const ThreadRun& run : runs)
    {
        EXPECT_EQ(0, run.wrongThread);
        EXPECT_EQ(1000, run.indicesRun);
        EXPECT_TRUE(run.combined);
    }
}
