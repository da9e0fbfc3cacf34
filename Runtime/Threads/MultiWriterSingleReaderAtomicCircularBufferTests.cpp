/*
 * Checks the ring first on a single thread, with payloads that fill it and cross its end, then
 * with four writers racing one reader. In the threaded test each payload carries a tag from which
 * its writer, sequence number and length can all be recomputed, so the reader can verify it alone.
 * The writers also log their reservation order, which must equal the order of reading.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include <vector>
#include "Runtime/Threads/MultiWriterSingleReaderAtomicCircularBuffer.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

TEST(MultiWriterSingleReaderAtomicCircularBuffer, PayloadsWrapAndRefuseWhenFull)
{
    MultiWriterSingleReaderAtomicCircularBuffer buffer(64);
    EXPECT_EQ(64u, buffer.GetSize());
    EXPECT_EQ(0u, buffer.GetNextPayloadSize());

    char out[64];
    // Each round moves the start by 56 bytes, so the payloads meet the end of the 64-byte ring at
    // different places. In round 1 the first starts at index 56 and its data splits after 4 bytes.
    for (int round = 0; round < 10; round++)
    {
        // 4 + 24 bytes a payload: two fit, the third would fill the ring.
        char data[3][21];
        void* handles[3];
        for (int i = 0; i < 3; i++)
            memset(data[i], 'a' + (round + i) % 26, sizeof(data[i]));
        handles[0] = buffer.ReserveSpaceForData(21);
        handles[1] = buffer.ReserveSpaceForData(21);
        ASSERT_NE(nullptr, handles[0]);
        ASSERT_NE(nullptr, handles[1]);
        EXPECT_EQ(nullptr, buffer.ReserveSpaceForData(21));

        // Published in reservation order even when the second finishes first.
        buffer.CopyDataToBuffer(handles[1], data[1], 0, 21);
        // This must precede the publish of handles[1]: on a single thread that call would
        // otherwise wait forever for this one.
        buffer.CopyDataAndMakeAvailableForRead(handles[0], data[0], 0, 21);
        // All 21 bytes are already in place, so a zero-byte copy serves just to publish.
        buffer.CopyDataAndMakeAvailableForRead(handles[1], data[1], 0, 0);

        for (int i = 0; i < 2; i++)
        {
            ASSERT_EQ(21u, buffer.GetNextPayloadSize());
            EXPECT_FALSE(buffer.ReadNextPayload(out, 20));  // too small: stays
            memset(out, 0, sizeof(out));
            ASSERT_TRUE(buffer.ReadNextPayload(out, 21));
            EXPECT_EQ(0, memcmp(out, data[i], 21)) << round << " " << i;
        }
        EXPECT_FALSE(buffer.ReadNextPayload(out, sizeof(out)));
    }
}

namespace
{
    enum { kWriters = 4, kPerWriter = 2000 };

    struct Ring
    {
        // Far smaller than the traffic: 8000 payloads of at least 8 bytes each, so the ring is
        // reused many times.
        MultiWriterSingleReaderAtomicCircularBuffer buffer{1024};
        // Reservation order as the writers saw it, recorded under a lock
        // together with the reservation.
        Mutex orderMutex;
        std::vector<uint32_t> reservationOrder;
    };

    struct Writer
    {
        Ring* ring;
        uint32_t id;
    };

    void* WriterEntry(void* userData)
    {
        Writer* w = static_cast<Writer*>(userData);
        for (uint32_t i = 0; i < kPerWriter; i++)
        {
            uint32_t payload[5];
            // Writer id in the high half, sequence number in the low half. Id 1 with i = 7 gives
            // 65543, whose remainder by 5 is 3, hence a length of 16 bytes.
            uint32_t tag = (w->id << 16) | i;
            for (uint32_t& word : payload)
                word = tag;
            uint32_t length = 4 + (tag % 5) * 4;
            void* handle;
            {
                Mutex::AutoLock lock(w->ring->orderMutex);
                while ((handle = w->ring->buffer.ReserveSpaceForData(length)) == nullptr)
                {
                    // Lets other writers take the lock during the wait; it is retaken before the
                    // next attempt, so a successful reservation and its log entry stay under one
                    // hold.
                    w->ring->orderMutex.Unlock();
                    Thread::Sleep(0.00001);
                    w->ring->orderMutex.Lock();
                }
                w->ring->reservationOrder.push_back(tag);
            }
            // Copy in two parts, outside the lock, so writers overlap.
            w->ring->buffer.CopyDataToBuffer(handle, payload, 0, 4);
            // For a 4-byte payload this copies nothing and only publishes.
            w->ring->buffer.CopyDataAndMakeAvailableForRead(handle, payload + 1, 4, length - 4);
        }
        return nullptr;
    }
}

TEST(MultiWriterSingleReaderAtomicCircularBuffer, ManyWritersPublishInReservationOrder)
{
    Ring ring;
    Writer writers[kWriters];
    Thread threads[kWriters];
    for (uint32_t i = 0; i < kWriters; i++)
    {
        writers[i] = {&ring, i + 1};
        threads[i].Run(WriterEntry, &writers[i]);
    }

    std::vector<uint32_t> readOrder;
    // Indexed by writer id, which starts at 1. Holds the last sequence number plus one, so 0 means
    // nothing read yet and sequence number 0 still passes the strict comparison.
    uint32_t lastPerWriter[kWriters + 1] = {};
    while (readOrder.size() < kWriters * kPerWriter)
    {
        uint32_t size = ring.buffer.GetNextPayloadSize();
        if (size == 0)
            continue;
        uint32_t payload[5] = {};
        ASSERT_TRUE(ring.buffer.ReadNextPayload(payload, sizeof(payload)));
        uint32_t tag = payload[0];
        ASSERT_EQ(4 + (tag % 5) * 4, size);
        for (uint32_t w = 1; w < size / 4; w++)
            ASSERT_EQ(tag, payload[w]);
        uint32_t writer = tag >> 16;
        ASSERT_GE(writer, 1u);
        ASSERT_LE(writer, (uint32_t)kWriters);
        ASSERT_GT((tag & 0xFFFF) + 1, lastPerWriter[writer]);
        lastPerWriter[writer] = (tag & 0xFFFF) + 1;
        readOrder.push_back(tag);
    }
    // The writers are waited for before reservationOrder is read without its lock.
    for (Thread& t : threads)
        t.WaitForExit(false);

    EXPECT_EQ(ring.reservationOrder, readOrder);
    EXPECT_EQ(0u, ring.buffer.GetNextPayloadSize());
}
