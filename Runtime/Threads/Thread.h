#pragma once
#include <pthread.h>

// Thread identity. The worker-thread class itself lives here too.
typedef pthread_t ThreadId;

class Thread
{
public:
    // Set while the library's static objects are built and again by RuntimeInitialize.
    static ThreadId mainThreadId;

    static ThreadId GetCurrentThreadID() { return pthread_self(); }
    static bool CurrentThreadIsMainThread() { return EqualThreadID(GetCurrentThreadID(), mainThreadId); }
    static bool EqualThreadID(ThreadId a, ThreadId b) { return pthread_equal(a, b) != 0; }
    // Makes the calling thread the main thread.
    static void SetMainThreadID() { mainThreadId = GetCurrentThreadID(); }
};
