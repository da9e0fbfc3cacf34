#pragma once
// Work handed off by engine code: background jobs, which in this player run
// at once, to completion, on the thread that schedules them; and main-thread
// jobs, queued from any thread and run by the player loop once per frame in
// scheduling order.
//
// Threads: only the main-thread list is shared, under the mutex; jobs run
// outside it, so a job may schedule more main-thread jobs (they run on the
// next call). Initialize and Shutdown are main-thread calls at engine
// start-up and cleanup. While not initialized nothing is run or queued, and
// jobs queued before Shutdown wait for the next Initialize.
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/dynamic_array.h"

class BackgroundJobQueue
{
public:
    typedef void JobFunction(void* userData);
    struct Job
    {
        JobFunction* function;
        void* userData;
    };

    BackgroundJobQueue();

    // False when already initialized.
    bool Initialize();
    void Shutdown();
    bool IsInitialized() const { return m_Initialized; }

    // Runs the job now, on the calling thread.
    void ScheduleJob(JobFunction* function, void* userData);
    void ScheduleMainThreadJob(JobFunction* function, void* userData);
    void ExecuteMainThreadJobs();

private:
    dynamic_array<Job> m_MainThreadJobs;
    Mutex m_Mutex;
    bool m_Initialized;
};

// Made on first use; destroyed at shutdown.
BackgroundJobQueue* GetBackgroundJobQueue();
