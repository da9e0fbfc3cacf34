/*
 * Forwards each request to the global scheduling functions, which run the job before they return,
 * and then counts it. The count goes back to zero when it reaches a positive threshold, on
 * KickJobs, or at destruction.
 */
#include "Runtime/Jobs/JobBatchDispatcher.h"
#include "Runtime/Jobs/Jobs.h"

JobBatchDispatcher::JobBatchDispatcher(JobPriority, int kickThreshold)
    : m_FirstGroup{0, 0}
    , m_LastGroup{0, 0}
    , m_KickThreshold(kickThreshold == -2 ? 1 : kickThreshold)
    , m_JobCount(0)
{
}

JobBatchDispatcher::~JobBatchDispatcher()
{
    if (m_JobCount > 0)
        KickJobs();
}

void JobBatchDispatcher::ScheduleJobDependsInternal(JobFence& fence, JobFunc job, void* userData,
                                                    const JobFence& dependsOn)
{
    ::ScheduleJobDependsInternal(fence, job, userData, dependsOn, kNormalJobPriority);
    JobScheduled();
}

void JobBatchDispatcher::ScheduleJobForEachInternal(JobFence& fence, JobForEachFunc job, void* userData, int count,
                                                    JobFunc combine, const JobFence& dependsOn)
{
    ::ScheduleJobForEachDependsInternal(fence, job, userData, count, dependsOn, combine, kNormalJobPriority);
    JobScheduled();
}

void JobBatchDispatcher::JobScheduled()
{
    ++m_JobCount;
    // A threshold of zero or below never kicks by count; with the default of -1 the count grows
    // until KickJobs or the destructor resets it.
    if (m_KickThreshold > 0 && m_JobCount >= m_KickThreshold)
        KickJobs();
}

void JobBatchDispatcher::KickJobs()
{
    // Every batched job has run already; only the count is left to reset.
    m_JobCount = 0;
}
