#pragma once
// A lock that is never destroyed, one per Tag: made on first use (so it can
// be taken while static objects are still being built) and still usable
// while they are torn down, as memory may be freed after every static object
// of its file is gone. Tag is any type, usually one declared for the lock
// alone in the file that uses it.
#include <new>
#include "Runtime/Threads/Mutex.h"

template<class Tag>
Mutex& StaticLock()
{
    alignas(Mutex) static char storage[sizeof(Mutex)];
    static Mutex* lock = new (storage) Mutex();
    return *lock;
}
