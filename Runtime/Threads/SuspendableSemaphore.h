#pragma once
// A semaphore that can be released for everyone: while suspended, Signal
// does nothing and WaitForSignal returns at once. A suspension for good
// cannot be undone (Resume is refused), so a store being destroyed cannot be
// made blocking again by a late caller.
//
// Threads: any thread may signal, wait or suspend; the flags are atomic.
// Reset and Resume are called by the owner while no thread waits.
#include <atomic>
#include "Runtime/Threads/Posix/PlatformSemaphore.h"

class SuspendableSemaphore
{
public:
    SuspendableSemaphore() { m_Semaphore.Create(); }

    // Count 0.
    void Reset()
    {
        m_Semaphore.Destroy();
        m_Semaphore.Create();
    }
    void Signal()
    {
        if (!m_Suspended.load())
            m_Semaphore.Signal();
    }
    void WaitForSignal()
    {
        if (!m_Suspended.load())
            m_Semaphore.WaitForSignal();
    }
    // Wakes a current waiter.
    void Suspend(bool forGood)
    {
        if (forGood)
            m_SuspendedForGood.store(true);
        m_Suspended.store(true);
        m_Semaphore.Signal();
    }
    // False when suspended for good.
    bool Resume()
    {
        if (m_SuspendedForGood.load())
            return false;
        m_Suspended.store(false);
        return true;
    }
    bool IsSuspended() const { return m_Suspended.load(); }

private:
    PlatformSemaphore m_Semaphore;
    std::atomic<bool> m_Suspended{false};
    std::atomic<bool> m_SuspendedForGood{false};
};
