/*
 * Exercises ReadWriteLock in two ways. The first test stages an exact sequence: two readers
 * inside, a writer queued behind them, two more readers queued behind the writer. Atomic flags in
 * Shared release the first readers and the writer, while atomic counters record who was inside and
 * in what order. In the second test four threads mix reads and writes on a plain long and look for
 * half-finished writes.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <vector>
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/Threads/Thread.h"
#include "Testing/WaitUntil.h"

namespace
{
    struct Shared
    {
        ReadWriteLock lock;
        std::atomic<int> readersInside{0};
        std::atomic<int> maxReadersInside{0};
        std::atomic<int> writersInside{0};
        std::atomic<bool> readerSawWriter{false};
        std::atomic<bool> releaseReaders{false};
        std::atomic<bool> releaseWriter{false};
        std::atomic<int> order{0};
        std::atomic<int> writerEnteredAt{-1};
        std::atomic<int> lateReadersEnteredAt{-1};
        std::atomic<int> lateReadersArrived{0};
    };

    // A reader that stays inside until released, and notes how many readers
    // were inside with it.
    void* HoldingReader(void* userData)
    {
        Shared* s = static_cast<Shared*>(userData);
        s->lock.ReadLock();
        if (s->writersInside.load() != 0)
            s->readerSawWriter = true;
        int inside = ++s->readersInside;
        int seen = s->maxReadersInside.load();
        // Raises the maximum to inside; a failed exchange reloads seen, so the loop ends once the
        // stored maximum is at least as high.
        while (inside > seen && !s->maxReadersInside.compare_exchange_weak(seen, inside)) {}
        WaitUntil([s] { return s->releaseReaders.load(); });
        // Leave the count before unlocking, or a writer admitted by the unlock could still see a
        // reader.
        --s->readersInside;
        s->lock.ReadUnlock();
        return nullptr;
    }

    void* LateReader(void* userData)
    {
        Shared* s = static_cast<Shared*>(userData);
        s->lock.ReadLock();
        int expected = -1;
        // Only the first late reader finds -1 and records its number, though s->order++ runs for
        // both.
        s->lateReadersEnteredAt.compare_exchange_strong(expected, s->order++);
        if (s->writersInside.load() != 0)
            s->readerSawWriter = true;
        ++s->readersInside;
        // This count only grows, so a reader that checks after the other has left still sees 2.
        ++s->lateReadersArrived;
        // Both late readers must be inside together for either to leave.
        WaitUntil([s] { return s->lateReadersArrived.load() >= 2; });
        int inside = s->readersInside.load();
        int seen = s->maxReadersInside.load();
        while (inside > seen && !s->maxReadersInside.compare_exchange_weak(seen, inside)) {}
        --s->readersInside;
        s->lock.ReadUnlock();
        return nullptr;
    }

    void* Writer(void* userData)
    {
        Shared* s = static_cast<Shared*>(userData);
        s->lock.WriteLock();
        s->writerEnteredAt = s->order++;
        ++s->writersInside;
        EXPECT_EQ(0, s->readersInside.load());
        WaitUntil([s] { return s->releaseWriter.load(); });
        --s->writersInside;
        s->lock.WriteUnlock();
        return nullptr;
    }
}

TEST(ReadWriteLock, ReadersShareAndAWaitingWriterIsPreferredOverNewReaders)
{
    Shared s;
    Thread readers[2], writer, lateReaders[2];

    // Two readers hold the lock together.
    for (Thread& t : readers)
        t.Run(HoldingReader, &s);
    ASSERT_TRUE(WaitUntil([&] { return s.readersInside.load() == 2; }));

    // A writer arrives and waits for both.
    writer.Run(Writer, &s);
    // The count includes a waiting writer, so 1 shows that it has queued, not that it has entered.
    ASSERT_TRUE(WaitUntil([&] { return s.lock.GetWriterCount() == 1; }));
    EXPECT_EQ(0, s.writersInside.load());

    // Readers arriving while the writer waits are held back.
    for (Thread& t : lateReaders)
        t.Run(LateReader, &s);
    ASSERT_TRUE(WaitUntil([&] { return s.lock.GetWaitingReaderCount() == 2; }));
    EXPECT_EQ(2, s.readersInside.load());

    // The first readers leave: the writer goes first, alone.
    s.releaseReaders = true;
    ASSERT_TRUE(WaitUntil([&] { return s.writersInside.load() == 1; }));
    // Gives a late reader wrongly let in beside the writer time to show in readersInside.
    Thread::Sleep(0.02);
    EXPECT_EQ(0, s.readersInside.load());

    // When it unlocks, the waiting readers are admitted together.
    s.releaseWriter = true;
    for (Thread& t : lateReaders)
        t.WaitForExit(false);
    writer.WaitForExit(false);
    for (Thread& t : readers)
        t.WaitForExit(false);

    EXPECT_EQ(0, s.writerEnteredAt.load());
    // Both late readers take an order number, so the first one recorded may be 1 or 2.
    EXPECT_GT(s.lateReadersEnteredAt.load(), s.writerEnteredAt.load());
    EXPECT_EQ(2, s.maxReadersInside.load());
    EXPECT_EQ(2, s.lateReadersArrived.load());
    EXPECT_FALSE(s.readerSawWriter.load());
}

namespace
{
    struct Counter
    {
        ReadWriteLock lock;
        // Not atomic: the lock alone protects it.
        long value = 0;
        std::atomic<bool> torn{false};
    };

    void* Hammer(void* userData)
    {
        Counter* c = static_cast<Counter*>(userData);
        for (int i = 0; i < 2000; i++)
        {
            // One pass in four writes: i = 0, 4, up to 1996, which is 500 of 2000.
            if (i % 4 == 0)
            {
                AutoWriteLockHelper lock(c->lock);
                // The value is odd only between these two increments, so a reader that sees an odd
                // value was inside together with a writer.
                c->value++;
                c->value++;
            }
            else
            {
                AutoReadLockHelper lock(c->lock);
                if (c->value % 2 != 0)
                    c->torn = true;
            }
        }
        return nullptr;
    }
}

TEST(ReadWriteLock, WritersExcludeReadersUnderContention)
{
    Counter c;
    Thread threads[4];
    for (Thread& t : threads)
        t.Run(Hammer, &c);
    for (Thread& t : threads)
        t.WaitForExit(false);
    // Four threads, 500 writing passes each, 2 increments a pass make 4000; a lost update would
    // leave less.
    EXPECT_EQ(4 * 500 * 2, c.value);
    EXPECT_FALSE(c.torn.load());
}
