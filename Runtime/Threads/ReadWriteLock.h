#pragma once
// A writer-preferring read-write lock: readers share it, a writer holds it
// alone, and a reader that arrives while any writer waits or runs blocks
// until that writer is done. One 32-bit state word changed by
// compare-and-swap; the two semaphores are only touched when a side waits.
#include <atomic>
#include <cstdint>
#include "Runtime/Threads/Posix/PlatformSemaphore.h"

class ReadWriteLock
{
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    // A snapshot of the state, for diagnostics and tests: writers waiting or
    // active, and readers waiting for them.
    uint32_t GetWriterCount() const { return Writers(m_State.load(std::memory_order_acquire)); }
    uint32_t GetWaitingReaderCount() const { return WaitingReaders(m_State.load(std::memory_order_acquire)); }

    // State word layout: bits 0..10 active readers, 11..21 waiting readers,
    // 22..31 writers (waiting or active).
    enum
    {
        kActiveReaderShift = 0,
        kWaitingReaderShift = 11,
        kWriterShift = 22,
        kReaderMask = 0x7FF,
        kWriterMask = 0x3FF
    };

private:
    static uint32_t ActiveReaders(uint32_t state) { return (state >> kActiveReaderShift) & kReaderMask; }
    static uint32_t WaitingReaders(uint32_t state) { return (state >> kWaitingReaderShift) & kReaderMask; }
    static uint32_t Writers(uint32_t state) { return (state >> kWriterShift) & kWriterMask; }

    std::atomic<uint32_t> m_State;
    PlatformSemaphore m_ReadersSemaphore;
    PlatformSemaphore m_WritersSemaphore;
};

class AutoReadLockHelper
{
public:
    explicit AutoReadLockHelper(ReadWriteLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~AutoReadLockHelper() { m_Lock.ReadUnlock(); }
    AutoReadLockHelper(const AutoReadLockHelper&) = delete;
    AutoReadLockHelper& operator=(const AutoReadLockHelper&) = delete;
private:
    ReadWriteLock& m_Lock;
};

class AutoWriteLockHelper
{
public:
    explicit AutoWriteLockHelper(ReadWriteLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
    ~AutoWriteLockHelper() { m_Lock.WriteUnlock(); }
    AutoWriteLockHelper(const AutoWriteLockHelper&) = delete;
    AutoWriteLockHelper& operator=(const AutoWriteLockHelper&) = delete;
private:
    ReadWriteLock& m_Lock;
};
