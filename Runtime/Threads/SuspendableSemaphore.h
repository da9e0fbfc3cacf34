#pragma once
// A semaphore that can be released for everyone: while suspended, Signal
// does nothing and WaitForSignal returns at once. A suspension for good
// cannot be undone (Resume is refused), so a store being destroyed cannot be
// made blocking again by a late caller.
//
// Threads: any thread may signal, wait, suspend or reset; the flags are
// atomic. Reset drains the count instead of re-creating the semaphore, so a
// thread signalling at that moment never touches a destroyed one. Resume is
// called by the waiting side.
#include <atomic>
#include "Runtime/Threads/Posix/PlatformSemaphore.h"

class SuspendableSemaphore
{
public:
    // startSuspended: released until a waiter arms it with Resume.
    explicit SuspendableSemaphore(bool startSuspended = false) : m_Suspended(startSuspended) { m_Semaphore.Create(); }

    // Count 0.
    void Reset()
    {
        while (m_Semaphore.TryWait())
        {
        }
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
    // False when the time ran out (true at once while suspended).
    bool WaitForSignal(int timeoutMs)
    {
        if (m_Suspended.load())
            return true;
        return m_Semaphore.WaitForSignal(timeoutMs);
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
    bool IsSuspendedForGood() const { return m_SuspendedForGood.load(); }

private:
    PlatformSemaphore m_Semaphore;
    std::atomic<bool> m_Suspended;
    std::atomic<bool> m_SuspendedForGood{false};
};
