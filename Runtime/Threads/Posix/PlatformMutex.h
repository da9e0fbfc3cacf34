/*
 * Ties a pthread mutex to an object's lifetime.
 */
#pragma once
#include <pthread.h>

// A recursive POSIX mutex.
class PlatformMutex
{
public:
    PlatformMutex();
    ~PlatformMutex();
    // POSIX leaves locking a copied pthread_mutex_t undefined.
    PlatformMutex(const PlatformMutex&) = delete;
    PlatformMutex& operator=(const PlatformMutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();

private:
    pthread_mutex_t m_Mutex;
};
