/*
 * Wraps the system's sleep and thread naming calls, both of which act on the calling thread.
 */
#include "Runtime/Threads/ThreadHelper.h"
#include "Runtime/Threads/Thread.h"
#include <cmath>
#include <cstring>

timespec ThreadHelper::SleepInterval(double seconds)
{
    double whole = std::floor(seconds);
    timespec interval;
    interval.tv_sec = (time_t)whole;
    interval.tv_nsec = (long)((seconds - whole) * 1000000.0) * 1000;
    return interval;
}

void ThreadHelper::Sleep(double seconds)
{
    timespec interval = SleepInterval(seconds);
    nanosleep(&interval, nullptr);
}

void ThreadHelper::SetCurrentThreadName(const char* name)
{
    if (name == nullptr)
        return;
    // The system takes at most 15 characters.
    char shortName[16];
    strncpy(shortName, name, sizeof(shortName) - 1);
    // strncpy writes no terminator when the name has 15 or more characters, so the last byte is
    // set here.
    shortName[sizeof(shortName) - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

void ThreadHelper::SetThreadName(const Thread* thread)
{
    // Names the caller, whichever thread is passed: RunThreadWrapper calls this on the new thread
    // itself.
    SetCurrentThreadName(thread->GetName());
}

void ThreadHelper::SetThreadProcessor(const Thread*, int) {}

double ThreadHelper::GetThreadRunningTime(pthread_t) { return 0.0; }
