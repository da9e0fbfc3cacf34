/*
 * Settles who holds the lock by atomic changes to m_State, and uses the semaphores only to park
 * and wake threads that must wait. A thread counts itself in the state first and then waits, so
 * once woken it holds the lock without touching m_State again. A signal sent before the wait
 * begins is kept in the semaphore's count.
 */
#include "Runtime/Threads/ReadWriteLock.h"

ReadWriteLock::ReadWriteLock() : m_State(0)
{
    m_ReadersSemaphore.Create();
    m_WritersSemaphore.Create();
}

ReadWriteLock::~ReadWriteLock()
{
    m_ReadersSemaphore.Destroy();
    m_WritersSemaphore.Destroy();
}

void ReadWriteLock::ReadLock()
{
    uint32_t oldState = m_State.load(std::memory_order_relaxed);
    uint32_t newState;
    do
    {
        if (Writers(oldState) == 0)
            newState = oldState + (1u << kActiveReaderShift);
        else
            newState = oldState + (1u << kWaitingReaderShift);
    }
    while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acq_rel, std::memory_order_relaxed));

    // The writer that releases the lock moves us to the active readers.
    if (Writers(oldState) != 0)
        m_ReadersSemaphore.WaitForSignal();
}

void ReadWriteLock::ReadUnlock()
{
    uint32_t oldState = m_State.fetch_sub(1u << kActiveReaderShift, std::memory_order_acq_rel);
    // oldState is from before the subtraction, so 1 means this was the last reader; it wakes one
    // writer.
    if (ActiveReaders(oldState) == 1 && Writers(oldState) != 0)
        m_WritersSemaphore.Signal();
}

void ReadWriteLock::WriteLock()
{
    uint32_t oldState = m_State.fetch_add(1u << kWriterShift, std::memory_order_acq_rel);
    if (ActiveReaders(oldState) != 0 || Writers(oldState) != 0)
        m_WritersSemaphore.WaitForSignal();
}

void ReadWriteLock::WriteUnlock()
{
    uint32_t oldState = m_State.load(std::memory_order_relaxed);
    uint32_t newState;
    uint32_t waitingReaders;
    do
    {
        // Waiting readers become active in the same exchange. With 2 writers and 3 waiting
        // readers, the new state has 1 writer, 0 waiting and 3 active.
        newState = oldState - (1u << kWriterShift);
        waitingReaders = WaitingReaders(oldState);
        if (waitingReaders != 0)
        {
            newState &= ~((uint32_t)kReaderMask << kWaitingReaderShift);
            newState += waitingReaders << kActiveReaderShift;
        }
    }
    while (!m_State.compare_exchange_weak(oldState, newState, std::memory_order_acq_rel, std::memory_order_relaxed));

    // Admitted readers go ahead of the remaining writers; the last of them to unlock wakes the
    // next writer.
    if (waitingReaders != 0)
    {
        for (uint32_t i = 0; i < waitingReaders; i++)
            m_ReadersSemaphore.Signal();
    }
    else if (Writers(newState) != 0)
        m_WritersSemaphore.Signal();
}
