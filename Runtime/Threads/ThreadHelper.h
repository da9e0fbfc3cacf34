#pragma once
#include <ctime>
#include <pthread.h>

class Thread;

// Small per-thread services of the platform.
class ThreadHelper
{
public:
    static void Sleep(double seconds);
    // The interval Sleep asks the system for: whole seconds rounded toward
    // minus infinity, the fraction counted in whole microseconds.
    static timespec SleepInterval(double seconds);
    static void SetThreadName(const Thread* thread);
    static void SetCurrentThreadName(const char* name);
    // Processor affinity is not used on this platform.
    static void SetThreadProcessor(const Thread* thread, int processor);
    // Per-thread running time is not measured on this platform: always 0.
    static double GetThreadRunningTime(pthread_t thread);
};
