#pragma once
#include <semaphore.h>

// A POSIX unnamed semaphore, initial count 0, private to the process.
// Failures are logged and execution continues.
class PlatformSemaphore
{
public:
    PlatformSemaphore() : m_Created(false) {}
    ~PlatformSemaphore() { Destroy(); }
    PlatformSemaphore(const PlatformSemaphore&) = delete;
    PlatformSemaphore& operator=(const PlatformSemaphore&) = delete;

    void Create();
    void Destroy();
    // Retried when a signal interrupts the wait.
    void WaitForSignal();
    void Signal();

private:
    sem_t m_Semaphore;
    bool m_Created;
};
