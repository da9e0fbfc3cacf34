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
    // Takes one count without waiting; false when there was none.
    bool TryWait();
    // Waits at most timeoutMs; false when the time ran out.
    bool WaitForSignal(int timeoutMs);

private:
    sem_t m_Semaphore;
    bool m_Created;
};
