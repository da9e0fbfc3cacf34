#pragma once
// The job API engine code is written against: schedule work under a fence,
// wait on the fence before using the results. In this player every job runs
// to completion on the scheduling thread, inside whatever locks the caller
// holds, and the fence is cleared before scheduling returns. Callers are still
// written for parallel execution: sync a fence before touching the data of
// its jobs, and never rely on a job running on another thread.
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Jobs/JobQueue.h"

// Engine graphics initialisation creates the job system; shutdown destroys it.
void CreateJobSystem();
void DestroyJobSystem();

// Every form first syncs the output fence (completing any earlier group it
// names), then runs the work and leaves the fence cleared.
void ScheduleJobInternal(JobFence& fence, JobFunc job, void* userData, JobPriority priority = kNormalJobPriority);
void ScheduleJobDependsInternal(JobFence& fence, JobFunc job, void* userData, const JobFence& dependsOn,
                                JobPriority priority = kNormalJobPriority);
// job(userData, i) for i = 0..count-1 in order, then combine(userData) when given.
void ScheduleJobForEachInternal(JobFence& fence, JobForEachFunc job, void* userData, int count, JobFunc combine,
                                JobPriority priority = kNormalJobPriority);
void ScheduleJobForEachDependsInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                       const JobFence& dependsOn, JobFunc combine,
                                       JobPriority priority = kNormalJobPriority);
// Each job of the array in order; with count 0 nothing happens at all.
void ScheduleDifferentJobsConcurrent(JobFence& fence, const Job* jobs, int count,
                                     JobPriority priority = kNormalJobPriority);
void ScheduleDifferentJobsConcurrentDepends(JobFence& fence, const Job* jobs, int count, const JobFence& dependsOn,
                                            JobPriority priority = kNormalJobPriority);

// Waits for the fence's group when the fence is set, and clears it.
void SyncFence(JobFence& fence);
// Waits for the fence's group and clears the fence.
void CompleteFenceInternal(JobFence& fence);
// Waits without clearing: every group is finished already, so nothing to do.
void SyncFenceNoClear(JobFence& fence);
// Forgets the group without waiting for it.
void ClearFenceWithoutSync(JobFence& fence);
// Always true here: a group is done once scheduling returns.
bool IsFenceDone(const JobFence& fence);

// Job sets gather several for-each schedules under one fence; with groups
// finishing while they are scheduled there is nothing to gather.
void BeginJobSet(JobFence& fence, int expectedCount);
void EndJobSet(JobFence& fence, JobPriority priority);
void ScheduleJobForEachJobSetInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                      const JobFence& dependsOn, JobFunc combine,
                                      JobPriority priority = kNormalJobPriority);
