#include "Runtime/Threads/Thread.h"

// The thread that builds the library's static objects is the main thread until
// RuntimeInitialize says otherwise.
ThreadId Thread::mainThreadId = pthread_self();
