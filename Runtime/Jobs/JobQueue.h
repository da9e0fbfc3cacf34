#pragma once
// The engine's job queue. This player's queue has no worker threads: every
// group it is given runs to completion on the thread that schedules it, so a
// group is finished (and its identifier zero) as soon as scheduling returns.
#include "Runtime/Jobs/JobTypes.h"

// The record of one job-for-each group between CreateJobsForEach and
// ScheduleGroup; allocated under kMemJobScheduler.
struct JobGroup
{
    JobForEachFunc function;
    void* userData;
    int count;
    JobFunc combine;   // may be null
};

class JobQueue
{
public:
    // Makes the record of a job-for-each group (function for every index
    // 0..count-1, then combine when given). `dependsOn` names a group that
    // must finish first; `group` receives the record, which ScheduleGroup
    // consumes.
    void CreateJobsForEach(JobForEachFunc function, void* userData, int count, JobFunc combine,
                           JobGroupID dependsOn, JobGroup*& group);
    // Runs the group's jobs in index order, then its combine step, frees the
    // record and answers the (zero) identifier of the finished group.
    JobGroupID ScheduleGroup(JobGroup* group, JobPriority priority);
};

// The one global queue: null until CreateJobQueue. The names and the thread
// count are what a threaded queue would use; this one takes none of them.
void CreateJobQueue(const char* name, const char* workerThreadName, int threadCount);
void DestroyJobQueue();
JobQueue& GetJobQueue();
bool JobQueueCreated();

// Number of worker threads behind the queue: none in this player.
int GetJobQueueThreadCount();

// Runs one job that waits in the queue, if any. Nothing ever waits here.
bool ExecuteOneJobQueueJob();
bool ExecuteOneJobInMainThread();

// Runs a job meant for the main thread (at once, on the calling thread) and
// answers the identifier of its group, which is always zero.
JobGroupID ScheduleMainThreadJob(JobFunc function, void* userData, JobGroupID dependsOn);

// Tests and benchmarks only: a runner that executes every index of each
// job-for-each group (all of them, on any threads, in any order) and returns
// when they are done; the group's combine then runs on the scheduling
// thread. Null, the default, runs them in order on the scheduling thread.
// Whoever sets a runner puts the old one back.
typedef void (*JobForEachRunner)(JobForEachFunc function, void* userData, int count);
JobForEachRunner SetJobForEachRunner(JobForEachRunner runner);

namespace JobQueueInternal
{
    // Runs function(userData, i) for i in 0..count-1 in order, then combine.
    // Shared by the queue's groups and the inline scheduling functions.
    void RunJobForEach(JobForEachFunc function, void* userData, int count, JobFunc combine);
}
