/*
 * Runs a Thread on a pthread. Create starts it at Thread::RunThreadWrapper and applies a
 * non-normal priority afterwards; Join waits for it and clears the handle. m_HasThread guards the
 * handle: Join and UpdatePriority do nothing while it is false.
 */
#include "Runtime/Threads/Posix/PlatformThread.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Threads/ThreadHelper.h"
#include "Runtime/Utilities/LogAssert.h"
#include <sched.h>

PlatformThread::PlatformThread() : m_Thread(), m_HasThread(false), m_DefaultPriority(0), m_Processor(-1) {}

int PlatformThread::Create(Thread* thread, uint32_t stackSize, int processor)
{
    m_Processor = processor;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Zero keeps the system's default stack size.
    if (stackSize != 0)
        pthread_attr_setstacksize(&attr, stackSize);
    // Set before the thread starts: it may look at its own handle at once.
    m_HasThread = true;
    int result = pthread_create(&m_Thread, &attr, Thread::RunThreadWrapper, thread);
    pthread_attr_destroy(&attr);
    if (result != 0)
    {
        m_HasThread = false;
        return result;
    }
    // The priority is changed through the handle, so this has to follow a successful
    // pthread_create.
    if (thread->GetPriority() != kNormalPriority)
        UpdatePriority(thread);
    return 0;
}

void PlatformThread::Join(Thread* thread)
{
    if (!m_HasThread)
        return;
    // A thread waiting for its own end would never wake. The handle is kept, so another thread can
    // still join.
    if (pthread_equal(m_Thread, pthread_self()))
    {
        ErrorStringMsg("***Thread '%s' tried to join itself!***", thread->GetName() ? thread->GetName() : "");
        return;
    }
    int error = pthread_join(m_Thread, nullptr);
    if (error != 0)
        ErrorStringMsg("Error joining threads: %d", error);
    m_Thread = pthread_t();
    m_HasThread = false;
}

// A priority without its own case gets the minimum. With minimum 1, maximum 99 and normal 50,
// below normal gives 1 + 49 / 2 = 25.
int PlatformThread::SchedulerPriorityFor(int threadPriority, int minimum, int maximum, int normal)
{
    switch (threadPriority)
    {
        case kNormalPriority: return normal;
        case kHighestPriority: return maximum;
        case kBelowNormalPriority: return minimum + (normal - minimum) / 2;
        default: return minimum;
    }
}

void PlatformThread::UpdatePriority(Thread* thread)
{
    if (!m_HasThread)
        return;
    int policy;
    sched_param param;
    if (pthread_getschedparam(m_Thread, &policy, &param) != 0)
        return;
    // Where both limits are 0, as for SCHED_OTHER on Linux, every priority maps to 0 and no change
    // is made.
    int minimum = sched_get_priority_min(policy);
    int maximum = sched_get_priority_max(policy);
    int target = SchedulerPriorityFor(thread->GetPriority(), minimum, maximum, m_DefaultPriority);
    if (target != param.sched_priority)
    {
        param.sched_priority = target;
        pthread_setschedparam(m_Thread, policy, &param);
    }
}

// POSIX threads need no per-thread set-up or tear-down beyond what the
// wrapper does; the result travels back through pthread_join's caller.
void PlatformThread::Enter(Thread*) {}
void PlatformThread::Exit(Thread*, void*) {}
