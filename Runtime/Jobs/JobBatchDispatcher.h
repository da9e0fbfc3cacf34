#pragma once
// Collects jobs so a threaded queue could start them together (a kick) rather
// than one by one. Here every request is handed straight to the scheduling
// functions, which run it at once; kicking has nothing left to start.
#include "Runtime/Jobs/JobTypes.h"

class JobBatchDispatcher
{
public:
    // A kick threshold of -2 means 1: kick after every job.
    explicit JobBatchDispatcher(JobPriority priority = kNormalJobPriority, int kickThreshold = -1);
    // Kicks whatever was batched and not kicked yet.
    ~JobBatchDispatcher();

    JobBatchDispatcher(const JobBatchDispatcher&) = delete;
    JobBatchDispatcher& operator=(const JobBatchDispatcher&) = delete;

    void ScheduleJobDependsInternal(JobFence& fence, JobFunc job, void* userData, const JobFence& dependsOn);
    void ScheduleJobForEachInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                    JobFunc combine, const JobFence& dependsOn);
    void KickJobs();

    int GetKickThreshold() const { return m_KickThreshold; }
    int GetBatchedJobCount() const { return m_JobCount; }

private:
    void JobScheduled();

    // The first and last group of the current batch, as a threaded queue
    // would chain them; they stay zero because nothing is ever left pending.
    [[maybe_unused]] JobGroupID m_FirstGroup;
    [[maybe_unused]] JobGroupID m_LastGroup;
    int m_KickThreshold;
    int m_JobCount;
};
