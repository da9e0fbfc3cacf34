#pragma once
#include "Runtime/Threads/Posix/PlatformMutex.h"

// The engine's mutex: recursive, so the owner may lock it again (and must
// unlock it as often).
class Mutex
{
public:
    class AutoLock
    {
    public:
        explicit AutoLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~AutoLock() { m_Mutex.Unlock(); }
        AutoLock(const AutoLock&) = delete;
        AutoLock& operator=(const AutoLock&) = delete;
    private:
        Mutex& m_Mutex;
    };

    void Lock() { m_Mutex.Lock(); }
    void Unlock() { m_Mutex.Unlock(); }
    // True when acquired, re-entry by the owner included.
    bool TryLock() { return m_Mutex.TryLock(); }
    // Tries to lock: true if that fails; else unlocks and answers false
    // (so the owning thread always sees false).
    bool IsLocked()
    {
        if (!m_Mutex.TryLock())
            return true;
        m_Mutex.Unlock();
        return false;
    }
    void BlockUntilUnlocked() { Lock(); Unlock(); }

private:
    PlatformMutex m_Mutex;
};
