// The growing ring buffer: padding at a link's end, growth by chaining a
// link of the total capacity, freeing of emptied links, the maximum size,
// and a producer and a consumer thread racing (run under TSan as well).
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "Runtime/PreloadManager/GrowingRingbuffer.h"

using namespace RingbufferTemplates;

namespace
{
    // Twelve bytes do not divide a power-of-two capacity, so a run of these records reaches a
    // link's end with a remainder and forces padding.
    struct Twelve
    {
        uint32_t a, b;
        int32_t id;
    };

    int PopInt(GrowingRingbuffer& buffer)
    {
        const int32_t* value = nullptr;
        EXPECT_TRUE(PeekValueFromRingBuffer(buffer, &value));
        if (value == nullptr)
            return -1;
        // The value is copied out before it is consumed, because the pointer leads into the
        // buffer.
        const int result = *value;
        ConsumeValueFromRingBuffer<int32_t>(buffer);
        return result;
    }
}

TEST(GrowingRingbuffer, CapacityIsTheNextPowerOfTwoOfTheRequestedSize)
{
    // The cases cover an exact power of two, sizes between two powers, and 1, for which the
    // rounding loop does not run at all.
    const struct { uint32_t requested, capacity; } cases[] = {{4096, 4096}, {12288, 16384}, {1, 1}, {4097, 8192}};
    for (const auto& c : cases)
    {
        GrowingRingbuffer buffer(kMemSerialization, c.requested);
        EXPECT_EQ(buffer.GetTotalCapacity(), c.capacity) << c.requested;
    }
}

TEST(GrowingRingbuffer, EmptyBufferPeeksNothing)
{
    GrowingRingbuffer buffer(kMemSerialization, 64);
    const int32_t* value = nullptr;
    EXPECT_FALSE(PeekValueFromRingBuffer(buffer, &value));
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(GrowingRingbuffer, ValueThatDoesNotFitBeforeTheEndIsPaddedAndWrittenAtTheStart)
{
    // 32 bytes: two 12-byte values leave 8 bytes before the end.
    GrowingRingbuffer buffer(kMemSerialization, 32);
    Twelve v1 = {1, 1, 1}, v2 = {2, 2, 2}, v3 = {3, 3, 3};
    ASSERT_TRUE(WriteValueToRingBuffer(buffer, v1));
    ASSERT_TRUE(WriteValueToRingBuffer(buffer, v2));
    const Twelve* peeked = nullptr;
    ASSERT_TRUE(PeekValueFromRingBuffer(buffer, &peeked));
    EXPECT_EQ(peeked->id, 1);
    ConsumeValueFromRingBuffer<Twelve>(buffer);  // 12 bytes free at the start
    // The write position is 24, so the 8 bytes up to the end become padding and v3 takes the 12
    // bytes that v1 freed. The 32 bytes in use then fill the link.
    ASSERT_TRUE(WriteValueToRingBuffer(buffer, v3));
    EXPECT_EQ(buffer.GetUsed(), 12u + 8u + 12u) << "v2, the padding, v3 at the start of the same link";
    EXPECT_EQ(buffer.GetTotalCapacity(), 64u) << "which is now full, so the next link is chained";
    ASSERT_TRUE(PeekValueFromRingBuffer(buffer, &peeked));
    EXPECT_EQ(peeked->id, 2);
    ConsumeValueFromRingBuffer<Twelve>(buffer);
    // Reading resumes at offset 24, where only 8 of the 12 bytes asked for are left. Peek drops
    // them and finds v3 at offset 0.
    ASSERT_TRUE(PeekValueFromRingBuffer(buffer, &peeked)) << "the reader skips the padding";
    EXPECT_EQ(peeked->id, 3);
    ConsumeValueFromRingBuffer<Twelve>(buffer);
    EXPECT_EQ(buffer.GetUsed(), 0u);
}

TEST(GrowingRingbuffer, FullLinkChainsALinkOfTheTotalCapacityAndEmptiedLinksAreFreed)
{
    GrowingRingbuffer buffer(kMemSerialization, 16);  // four ints
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(WriteValueToRingBuffer(buffer, int32_t(i)));
    // The link is chained as soon as the fourth int fills the first one, not when a fifth needs
    // room.
    EXPECT_EQ(buffer.CountLinks(), 2);
    EXPECT_EQ(buffer.GetTotalCapacity(), 32u) << "the new link doubles the total";
    for (int i = 4; i < 8; i++)
        ASSERT_TRUE(WriteValueToRingBuffer(buffer, int32_t(i)));
    // The second link holds 16 bytes as well; filling it appends one as large as the total of 32,
    // which makes 64.
    EXPECT_EQ(buffer.CountLinks(), 3);
    EXPECT_EQ(buffer.GetTotalCapacity(), 64u);

    for (int i = 0; i < 4; i++)
        EXPECT_EQ(PopInt(buffer), i);
    EXPECT_EQ(buffer.CountLinks(), 2) << "the first link, read empty, is freed";
    // The total falls by the 16 bytes of the freed link: 64 - 16 is 48.
    EXPECT_EQ(buffer.GetTotalCapacity(), 48u);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(PopInt(buffer), i);
    // The second link goes with its last int, which leaves the third, not yet written to.
    EXPECT_EQ(buffer.CountLinks(), 1) << "the last link stays";
    EXPECT_TRUE(buffer.IsEmpty());
    buffer.DeleteBuffers();
    EXPECT_FALSE(buffer.HasBuffers());
    // With no link left a write is refused; it does not create one.
    EXPECT_FALSE(WriteValueToRingBuffer(buffer, int32_t(1)));
}

TEST(GrowingRingbuffer, MaximumSizeRefusesWholeValuesWithoutPadding)
{
    // The link has 64 bytes, so a refusal here comes from the limit of 20 and not from a full
    // link.
    GrowingRingbuffer buffer(kMemSerialization, 64, 20);
    Twelve v = {0, 0, 7};
    EXPECT_TRUE(WriteValueToRingBuffer(buffer, v));
    EXPECT_FALSE(WriteValueToRingBuffer(buffer, v)) << "12 more bytes exceed 20";
    // Still 12: the refused write left neither data nor padding behind.
    EXPECT_EQ(buffer.GetUsed(), 12u);
    // 12 + 4 is 16, so a smaller value still fits under the limit after a larger one was refused.
    EXPECT_TRUE(WriteValueToRingBuffer(buffer, int32_t(9)));
    const Twelve* peeked = nullptr;
    ASSERT_TRUE(PeekValueFromRingBuffer(buffer, &peeked));
    EXPECT_EQ(peeked->id, 7);
    ConsumeValueFromRingBuffer<Twelve>(buffer);
    EXPECT_EQ(PopInt(buffer), 9);
}

// One producer, one consumer, mixed sizes so padding and growth happen while
// the other side runs; every value arrives once, in order.
TEST(GrowingRingbuffer, ProducerAndConsumerThreadsRaceWithoutLossOrReordering)
{
    const int kCount = 200000;
    // Four-byte ints fit the link sizes exactly, so this queue grows without padding. The other
    // starts at 48 rounded up to 64, where five records leave 4 bytes over, so it pads as well.
    GrowingRingbuffer ints(kMemSerialization, 64);
    GrowingRingbuffer records(kMemSerialization, 48);
    std::thread producer([&]() {
        for (int i = 0; i < kCount; i++)
        {
            ASSERT_TRUE(WriteValueToRingBuffer(ints, int32_t(i)));
            if (i % 3 == 0)
            {
                // The second field is the complement of the index, so a record mixed from two
                // writes or read at a wrong offset would show up.
                Twelve record = {uint32_t(i), uint32_t(~i), i};
                ASSERT_TRUE(WriteValueToRingBuffer(records, record));
            }
        }
    });
    int nextInt = 0, nextRecord = 0;
    while (nextInt < kCount || nextRecord < kCount)
    {
        const int32_t* value = nullptr;
        // An empty queue only makes Peek fail, so the loop goes on to the other queue and tries
        // again.
        if (nextInt < kCount && PeekValueFromRingBuffer(ints, &value))
        {
            ASSERT_EQ(*value, nextInt);
            ConsumeValueFromRingBuffer<int32_t>(ints);
            nextInt++;
        }
        const Twelve* record = nullptr;
        if (nextRecord < kCount && PeekValueFromRingBuffer(records, &record))
        {
            ASSERT_EQ(record->id, nextRecord);
            ASSERT_EQ(record->b, uint32_t(~nextRecord));
            ConsumeValueFromRingBuffer<Twelve>(records);
            // The producer writes a record for every third index, so the ids run 0, 3, 6 and so
            // on.
            nextRecord += 3;
        }
    }
    // The producer raises the used count after committing a value, so the consumer may have taken
    // the last one before it was counted. After the join the counts are settled.
    producer.join();
    EXPECT_TRUE(ints.IsEmpty());
    EXPECT_TRUE(records.IsEmpty());
    EXPECT_EQ(ints.CountLinks(), 1);
}
