/*
 * Implements the job API by running work directly on the calling thread. The scheduling forms lead
 * to ScheduleJobInternal, ScheduleJobForEachInternal or ScheduleDifferentJobsConcurrent, which
 * sync the output fence, run the jobs and clear the fence. The Depends and job set forms add no
 * waiting of their own.
 */
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"

static ProfilerInformation gWaitForJobSet("WaitForJobSet");

void CreateJobSystem()
{
    // The thread count of -1 has no effect, as CreateJobQueue ignores its arguments.
    CreateJobQueue("Korvi Job System", "Worker Thread", -1);
}

void DestroyJobSystem()
{
    DestroyJobQueue();
}

void ScheduleJobInternal(JobFence& fence, JobFunc job, void* userData, JobPriority)
{
    // The fence may still name an earlier group, which has to be completed before the fence is
    // reused.
    SyncFence(fence);
    job(userData);
    fence = JobFence();
}

void ScheduleJobDependsInternal(JobFence& fence, JobFunc job, void* userData, const JobFence&, JobPriority priority)
{
    // The dependency was scheduled through this API, so it has finished already.
    ScheduleJobInternal(fence, job, userData, priority);
}

void ScheduleJobForEachInternal(JobFence& fence, JobForEachFunc job, void* userData, int count, JobFunc combine,
                                JobPriority)
{
    SyncFence(fence);
    // Called directly rather than through a JobGroup, so no record is allocated and no queue needs
    // to exist.
    JobQueueInternal::RunJobForEach(job, userData, count, combine);
    fence = JobFence();
}

void ScheduleJobForEachDependsInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                       const JobFence&, JobFunc combine, JobPriority priority)
{
    ScheduleJobForEachInternal(fence, job, userData, count, combine, priority);
}

void ScheduleDifferentJobsConcurrent(JobFence& fence, const Job* jobs, int count, JobPriority)
{
    // Returning before the sync leaves an earlier group in the fence, and jobs may then be null.
    if (count <= 0)
        return;
    SyncFence(fence);
    for (int i = 0; i < count; ++i)
        jobs[i].function(jobs[i].userData);
    fence = JobFence();
}

void ScheduleDifferentJobsConcurrentDepends(JobFence& fence, const Job* jobs, int count, const JobFence&,
                                            JobPriority priority)
{
    ScheduleDifferentJobsConcurrent(fence, jobs, count, priority);
}

void SyncFence(JobFence& fence)
{
    // A cleared fence skips the call and so opens no profiler scope.
    if (fence.IsValid())
        CompleteFenceInternal(fence);
}

void CompleteFenceInternal(JobFence& fence)
{
    // No group is ever still running, so waiting ends at once.
    PROFILER_AUTO(gWaitForJobSet, nullptr);
    fence = JobFence();
}

void SyncFenceNoClear(JobFence&)
{
}

void ClearFenceWithoutSync(JobFence& fence)
{
    fence.group.info = 0;
}

bool IsFenceDone(const JobFence&)
{
    return true;
}

void BeginJobSet(JobFence&, int)
{
}

void EndJobSet(JobFence&, JobPriority)
{
}

void ScheduleJobForEachJobSetInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                      const JobFence& dependsOn, JobFunc combine, JobPriority priority)
{
    ScheduleJobForEachDependsInternal(fence, job, userData, count, dependsOn, combine, priority);
}
