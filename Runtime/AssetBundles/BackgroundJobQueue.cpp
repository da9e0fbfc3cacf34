/*
 * Runs background jobs inline and holds main-thread jobs until ExecuteMainThreadJobs drains them.
 * One shared queue is created on demand and destroyed by the cleanup callback registered here. The
 * initialized flag gates scheduling and execution alike.
 */
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    BackgroundJobQueue* g_BackgroundJobQueue = nullptr;

    void DestroyBackgroundJobQueue(void*)
    {
        if (g_BackgroundJobQueue != nullptr)
            KORVI_DELETE(g_BackgroundJobQueue, kMemJobScheduler);
    }
    RegisterRuntimeInitializeAndCleanup s_BackgroundJobQueueCleanup(nullptr, DestroyBackgroundJobQueue, 0);
}

BackgroundJobQueue* GetBackgroundJobQueue()
{
    if (g_BackgroundJobQueue == nullptr)
        g_BackgroundJobQueue = KORVI_NEW(BackgroundJobQueue, kMemJobScheduler)();
    return g_BackgroundJobQueue;
}

BackgroundJobQueue::BackgroundJobQueue() : m_MainThreadJobs(kMemJobScheduler), m_Initialized(false)
{
    // A new queue is usable at once, so a later Initialize returns false unless Shutdown came
    // first.
    Initialize();
}

bool BackgroundJobQueue::Initialize()
{
    if (m_Initialized)
        return false;
    m_Initialized = true;
    return true;
}

void BackgroundJobQueue::Shutdown()
{
    m_Initialized = false;
}

void BackgroundJobQueue::ScheduleJob(JobFunction* function, void* userData)
{
    if (m_Initialized)
        function(userData);
}

void BackgroundJobQueue::ScheduleMainThreadJob(JobFunction* function, void* userData)
{
    if (!m_Initialized)
        return;
    Mutex::AutoLock lock(m_Mutex);
    m_MainThreadJobs.push_back(Job{function, userData});
}

void BackgroundJobQueue::ExecuteMainThreadJobs()
{
    if (!m_Initialized)
        return;
    dynamic_array<Job> jobs(kMemJobScheduler);
    {
        Mutex::AutoLock lock(m_Mutex);
        // Taking the whole list leaves the member empty for new jobs and fixes what this call
        // runs: with A and B queued and A scheduling C, it runs A and B, and the next call runs C.
        jobs.swap(m_MainThreadJobs);
    }
    for (size_t i = 0; i < jobs.size(); i++)
        jobs[i].function(jobs[i].userData);
}
