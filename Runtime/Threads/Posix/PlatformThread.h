#pragma once
#include <pthread.h>
#include <cstdint>

class Thread;

// The POSIX side of Thread.
class PlatformThread
{
public:
    PlatformThread();

    // Returns 0 or the pthread error code.
    int Create(Thread* thread, uint32_t stackSize, int processor);
    void Join(Thread* thread);
    void UpdatePriority(Thread* thread);
    // Hooks around the entry function on the new thread itself.
    void Enter(Thread* thread);
    void Exit(Thread* thread, void* result);

    bool HasThread() const { return m_HasThread; }
    pthread_t GetHandle() const { return m_Thread; }
    static pthread_t GetCurrentThreadID() { return pthread_self(); }

    // The scheduler priority for a thread priority, given the policy's
    // minimum and maximum and the priority used for normal threads.
    static int SchedulerPriorityFor(int threadPriority, int minimum, int maximum, int normal);

private:
    pthread_t m_Thread;
    bool m_HasThread;
    int m_DefaultPriority;  // the scheduler priority of a normal thread
    int m_Processor;
};
