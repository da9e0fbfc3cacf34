/*
 * Runs job groups on the calling thread and holds the one global queue. CreateJobsForEach stores a
 * group in a heap record; ScheduleGroup runs that record through RunJobForEach and frees it, so a
 * record must be scheduled exactly once. A runner set through SetJobForEachRunner takes over the
 * index loop but not the combine step.
 */
#include "Runtime/Jobs/JobQueue.h"
#include <atomic>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"

static ProfilerInformation gCombineJobResults("CombineJobResults");

static JobQueue* gJobQueue = nullptr;

namespace
{
    std::atomic<JobForEachRunner> gJobForEachRunner{ nullptr };
}

JobForEachRunner SetJobForEachRunner(JobForEachRunner runner)
{
    return gJobForEachRunner.exchange(runner);
}

namespace JobQueueInternal
{
    void RunJobForEach(JobForEachFunc function, void* userData, int count, JobFunc combine)
    {
        // The runner is loaded once, so the pointer tested is the one called even if another
        // thread swaps it meanwhile.
        if (JobForEachRunner runner = gJobForEachRunner.load())
            runner(function, userData, count);
        else
            for (int i = 0; i < count; ++i)
                function(userData, static_cast<unsigned>(i));
        // Combine also runs when count is 0.
        if (combine != nullptr)
        {
            PROFILER_AUTO(gCombineJobResults, nullptr);
            combine(userData);
        }
    }
}

void JobQueue::CreateJobsForEach(JobForEachFunc function, void* userData, int count, JobFunc combine,
                                 JobGroupID, JobGroup*& group)
{
    // Whatever `dependsOn` names has already run: groups finish while they are scheduled.
    group = static_cast<JobGroup*>(KORVI_MALLOC_ALIGNED(kMemJobScheduler, sizeof(JobGroup), 16));
    // The memory is raw, with no constructor run, so every field has to be set here.
    group->function = function;
    group->userData = userData;
    group->count = count;
    group->combine = combine;
}

JobGroupID JobQueue::ScheduleGroup(JobGroup* group, JobPriority)
{
    if (group != nullptr)
    {
        JobQueueInternal::RunJobForEach(group->function, group->userData, group->count, group->combine);
        // The caller's pointer dangles from here on.
        KORVI_FREE(kMemJobScheduler, group);
    }
    return JobGroupID{0, 0};
}

void CreateJobQueue(const char*, const char*, int)
{
    if (gJobQueue != nullptr)
    {
        AssertString("The job queue was created twice");
        return;
    }
    gJobQueue = KORVI_NEW(JobQueue, kMemThread)();
}

void DestroyJobQueue()
{
    KORVI_DELETE(gJobQueue, kMemThread);
}

JobQueue& GetJobQueue()
{
    if (gJobQueue == nullptr)
    {
        // The queue keeps no state, so a caller that comes too early still
        // gets a working one; the message shows the start-up order is wrong.
        AssertString("The job queue is used before CreateJobQueue");
        // Not stored in gJobQueue, so JobQueueCreated stays false and a later CreateJobQueue still
        // makes the real queue.
        static JobQueue s_EarlyQueue;
        return s_EarlyQueue;
    }
    return *gJobQueue;
}

bool JobQueueCreated()
{
    return gJobQueue != nullptr;
}

int GetJobQueueThreadCount()
{
    return 0;
}

bool ExecuteOneJobQueueJob()
{
    return false;
}

bool ExecuteOneJobInMainThread()
{
    return false;
}

JobGroupID ScheduleMainThreadJob(JobFunc function, void* userData, JobGroupID)
{
    function(userData);
    return JobGroupID{0, 0};
}
