#pragma once
// A growing byte ring with two semaphores, for one producer and one consumer
// thread that may sleep: "readable" is signalled when bytes are committed,
// "writable" when bytes are consumed. Both start released (suspended), so
// nobody blocks until a waiter arms one; ReleaseBlockedThreads releases both
// again (for good at shutdown, so a late waiter cannot arm them).
#include <cstdint>
#include "Runtime/PreloadManager/GrowingRingbuffer.h"
#include "Runtime/Threads/SuspendableSemaphore.h"

namespace RingbufferTemplates
{
    class AbstractNotificationSupport
    {
    public:
        AbstractNotificationSupport() : m_ReadableSemaphore(true), m_WritableSemaphore(true) {}

        // Suspend on the writable semaphore, then on the readable one.
        void ReleaseBlockedThreads(bool forever)
        {
            m_WritableSemaphore.Suspend(forever);
            m_ReadableSemaphore.Suspend(forever);
        }

        SuspendableSemaphore m_ReadableSemaphore;
        SuspendableSemaphore m_WritableSemaphore;
    };

    template<class Ring>
    class RNotificationSupport : public Ring, public AbstractNotificationSupport
    {
    public:
        RNotificationSupport(const MemLabelId& label, uint32_t initialSize, uint32_t maximumSize) : Ring(label, initialSize, maximumSize) {}

        // Producer: commits n bytes written at where.
        void WritePtrUpdate(void* where, uint32_t n)
        {
            (void)where;
            Ring::WritePtrUpdate(n);
            m_ReadableSemaphore.Signal();
        }
        // Consumer: commits n bytes read at where.
        void ReadPtrUpdate(const void* where, uint32_t n)
        {
            (void)where;
            Ring::ReadPtrUpdate(n);
            m_WritableSemaphore.Signal();
        }

        // Consumer: sleeps until bytes are queued or the ring is released.
        void WaitUntilReadable()
        {
            ArmAndWait(m_ReadableSemaphore, [this] { return this->GetUsed() == 0; }, -1);
        }
        // Producer: sleeps while the ring is full, at most timeoutMs (-1: no limit).
        void WaitUntilWritable(int timeoutMs)
        {
            ArmAndWait(m_WritableSemaphore, [this] { return this->GetUsed() >= this->GetMaximumSize(); }, timeoutMs);
        }

    private:
        template<class StillBlocked>
        static void ArmAndWait(SuspendableSemaphore& semaphore, StillBlocked stillBlocked, int timeoutMs)
        {
            semaphore.Reset();
            // Released for good (shutdown): never wait again.
            if (semaphore.Resume() && stillBlocked())
            {
                if (timeoutMs < 0)
                    semaphore.WaitForSignal();
                else
                    semaphore.WaitForSignal(timeoutMs);
            }
            semaphore.Suspend(false);
        }
    };
}

typedef RingbufferTemplates::RNotificationSupport<GrowingRingbuffer> NotifyingGrowingRingbuffer;
