#include <gtest/gtest.h>
#include "Testing/LogCapture.h"
#include "Testing/WaitUntil.h"
#include <atomic>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    uint32_t Word(const char* bytes, size_t index)
    {
        uint32_t value;
        memcpy(&value, bytes + index * 4, 4);
        return value;
    }
}

TEST(ThreadedStreamBuffer, GrowableStreamGrowsByTheStepOrByTheItem)
{
    ThreadedStreamBuffer small(ThreadedStreamBuffer::kModeGrowable, 0);
    ASSERT_NE(nullptr, small.GetWriteDataPointer(12, 4));
    EXPECT_EQ(8192u, small.GetBufferSize());
    EXPECT_EQ(12u, small.GetCurrentSize());

    ThreadedStreamBuffer large(ThreadedStreamBuffer::kModeGrowable, 0);
    ASSERT_NE(nullptr, large.GetWriteDataPointer(10000, 4));
    EXPECT_EQ(10000u, large.GetBufferSize());

    // Written data survives growth.
    ThreadedStreamBuffer values(ThreadedStreamBuffer::kModeGrowable, 0);
    for (uint32_t i = 0; i < 5000; i++)
        ASSERT_TRUE(values.WriteValueType(i));
    EXPECT_EQ(20000u, values.GetCurrentSize());
    for (uint32_t i = 0; i < 5000; i++)
        ASSERT_EQ(i, Word(values.GetBuffer(), i));

    values.ResetGrowable();
    EXPECT_EQ(0u, values.GetCurrentSize());
}

TEST(ThreadedStreamBuffer, ChunkedCopyCarriesEachChunkWithAMarker)
{
    ThreadedStreamBuffer writer(ThreadedStreamBuffer::kModeGrowable, 0);
    const char data[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    ASSERT_TRUE(writer.WriteStreamingData(data, 10, 4, 4));

    // total | abcd | 1234 | efgh | 1234 | ij.. | 1234
    ASSERT_EQ(28u, writer.GetCurrentSize());
    const char* bytes = writer.GetBuffer();
    EXPECT_EQ(10u, Word(bytes, 0));
    EXPECT_EQ(0, memcmp(bytes + 4, "abcd", 4));
    EXPECT_EQ(1234u, Word(bytes, 2));
    EXPECT_EQ(0, memcmp(bytes + 12, "efgh", 4));
    EXPECT_EQ(1234u, Word(bytes, 4));
    EXPECT_EQ(0, memcmp(bytes + 20, "ij", 2));
    EXPECT_EQ(1234u, Word(bytes, 6));

    ThreadedStreamBuffer reader;
    reader.CreateReadOnly(writer.GetBuffer(), writer.GetCurrentSize());
    char out[10] = {};
    ASSERT_TRUE(reader.ReadStreamingData(out, 10, 4, 4));
    EXPECT_EQ(0, memcmp(out, data, 10));
    EXPECT_FALSE(reader.HasDataToRead());
}

namespace
{
    struct Chunks
    {
        std::vector<char> data;
        size_t offset = 0;
        std::vector<uint32_t> sizes;
    };

    bool Produce(void* userData, void* destination, uint32_t maxSize, uint32_t& written)
    {
        Chunks* c = static_cast<Chunks*>(userData);
        size_t left = c->data.size() - c->offset;
        written = (uint32_t)(left < maxSize ? left : maxSize);
        memcpy(destination, c->data.data() + c->offset, written);
        c->offset += written;
        return c->offset < c->data.size();
    }

    void Consume(void* userData, const void* data, uint32_t size)
    {
        Chunks* c = static_cast<Chunks*>(userData);
        c->data.insert(c->data.end(), static_cast<const char*>(data), static_cast<const char*>(data) + size);
        c->sizes.push_back(size);
    }
}

TEST(ThreadedStreamBuffer, ProducerChunksRoundTripWithAlignment)
{
    Chunks in;
    for (int i = 0; i < 70; i++)
        in.data.push_back((char)(i * 7));
    ThreadedStreamBuffer writer(ThreadedStreamBuffer::kModeGrowable, 0);
    ASSERT_TRUE(writer.WriteValueType<uint8_t>(0xAB));  // leaves the position off a 16-byte boundary
    ASSERT_TRUE(writer.WriteStreamingData(Produce, &in, 16, 32));
    ASSERT_TRUE(writer.WriteValueType<uint32_t>(0xC0FFEE));

    ThreadedStreamBuffer reader;
    reader.CreateReadOnly(writer.GetBuffer(), writer.GetCurrentSize());
    uint8_t first = 0;
    ASSERT_TRUE(reader.ReadValueType(first));
    Chunks out;
    EXPECT_EQ(70u, reader.ReadStreamingData(Consume, &out, 16, 32));
    EXPECT_EQ(in.data, out.data);
    EXPECT_EQ((std::vector<uint32_t>{32, 32, 6}), out.sizes);
    uint32_t last = 0;
    ASSERT_TRUE(reader.ReadValueType(last));
    EXPECT_EQ(0xC0FFEEu, last);
}

TEST(ThreadedStreamBuffer, ReadOnlyStreamReadsForeignMemoryAndNeverFreesIt)
{
    LogCapture capture;
    char memory[100];
    for (int i = 0; i < 100; i++)
        memory[i] = (char)i;
    {
        ThreadedStreamBuffer stream;
        stream.CreateReadOnly(memory, 100);
        EXPECT_TRUE(stream.HasDataToRead());
        const char* item = static_cast<const char*>(stream.GetReadDataPointer(96, 4));
        EXPECT_EQ(memory, item);
        // Past the end: refused, not waited on.
        EXPECT_EQ(nullptr, stream.GetReadDataPointer(8, 4));
        EXPECT_NE(std::string::npos, CapturedConsole().find("read past the end"));
        // Writes are refused, also ones that would fit in the memory.
        EXPECT_EQ(nullptr, stream.GetWriteDataPointer(8, 4));
        EXPECT_FALSE(stream.WriteValueType<uint32_t>(0xFFFFFFFFu));
        const uint32_t values[2] = { 0xFFFFFFFFu, 0xFFFFFFFFu };
        EXPECT_EQ(nullptr, stream.WriteValuesAndGetDataPointer(values, 4, 4));
        EXPECT_NE(std::string::npos, CapturedConsole().find("cannot write to a read-only stream"));
        stream.Destroy();  // must not free the caller's memory
        EXPECT_EQ(nullptr, stream.GetBuffer());
    }
    for (int i = 0; i < 100; i++)
        EXPECT_EQ((char)i, memory[i]) << i;
}

TEST(ThreadedStreamBuffer, ItemPastTheBufferEndStartsAtOffsetZero)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 64);
    for (int round = 0; round < 5; round++)
    {
        char* a = static_cast<char*>(stream.GetWriteDataPointer(40, 4));
        memset(a, 'a' + round, 40);
        stream.WriteSubmitData();
        const char* ra = static_cast<const char*>(stream.GetReadDataPointer(40, 4));
        EXPECT_EQ(a, ra);
        stream.ReadReleaseData();

        char* b = static_cast<char*>(stream.GetWriteDataPointer(40, 4));
        EXPECT_EQ(stream.GetBuffer(), b) << round;  // 40 + 40 passes 64: wraps
        memset(b, 'A' + round, 40);
        stream.WriteSubmitData();
        EXPECT_TRUE(stream.HasDataToRead());
        const char* rb = static_cast<const char*>(stream.GetReadDataPointer(40, 4));
        EXPECT_EQ(b, rb);
        EXPECT_EQ('A' + round, rb[39]);
        stream.ReadReleaseData();
        EXPECT_FALSE(stream.HasDataToRead());
        // Rewind the writer to the start of the buffer for the next round.
        stream.GetWriteDataPointer(24, 4);
        stream.WriteSubmitData();
        stream.GetReadDataPointer(24, 4);
        stream.ReadReleaseData();
    }
}

TEST(ThreadedStreamBuffer, ItemLargerThanTheBufferIsRefusedNotWaitedOn)
{
    LogCapture capture;
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 64);
    EXPECT_EQ(32u, stream.GetMaxNonStreamSize());
    EXPECT_EQ(nullptr, stream.GetWriteDataPointer(65, 4));
    EXPECT_NE(std::string::npos, CapturedConsole().find("can never fit"));
    EXPECT_EQ(nullptr, stream.GetReadDataPointer(100, 4));
    char big[200] = {};
    EXPECT_FALSE(stream.WriteStreamingData(big, sizeof(big), 4, 128));
    // The stream still works afterwards.
    EXPECT_NE(nullptr, stream.GetWriteDataPointer(16, 4));
    // And a huge size does not wrap the 32-bit arithmetic.
    EXPECT_EQ(nullptr, stream.GetWriteDataPointer(0xFFFFFFF0u, 4));
}

namespace
{
    std::atomic<int> s_WriterWaits{0};
    std::atomic<int> s_WriterWakes{0};
    void WriterWait(bool waiting) { (waiting ? s_WriterWaits : s_WriterWakes)++; }

    std::atomic<int> s_ReaderWaits{0};
    std::atomic<int> s_ReaderWakes{0};
    std::atomic<bool> s_ReaderWaitOpen{false};
    // Stands in for the graphics worker's hook: closes its sample before the
    // wait and reopens it after.
    void ReaderWait(bool waiting)
    {
        if (waiting)
        {
            EXPECT_FALSE(s_ReaderWaitOpen.exchange(true));
            s_ReaderWaits++;
        }
        else
        {
            EXPECT_TRUE(s_ReaderWaitOpen.exchange(false));
            s_ReaderWakes++;
        }
    }

    // Counts the reader's waits on the stream from zero.
    void CountReaderWaits(ThreadedStreamBuffer& stream)
    {
        s_ReaderWaits = 0;
        s_ReaderWakes = 0;
        stream.SetReadWaitCallback(ReaderWait);
    }

    struct Flood
    {
        ThreadedStreamBuffer* stream;
        int items;
    };

    void* FloodWriter(void* userData)
    {
        Flood* f = static_cast<Flood*>(userData);
        for (int i = 0; i < f->items; i++)
        {
            f->stream->WriteValueType<uint32_t>((uint32_t)i);
            char* body = static_cast<char*>(f->stream->GetWriteDataPointer(60, 4));
            memset(body, (char)i, 60);
            f->stream->WriteSubmitData();
        }
        return nullptr;
    }
}

TEST(ThreadedStreamBuffer, WriterFasterThanReaderBlocksAndIsWokenByRelease)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 256);
    s_WriterWaits = 0;
    s_WriterWakes = 0;
    stream.SetWriteWaitCallback(WriterWait);
    Flood flood = {&stream, 200};
    Thread writer;
    writer.Run(FloodWriter, &flood);

    // Let the writer fill the ring and give up spinning.
    ASSERT_TRUE(WaitUntil([] { return s_WriterWaits.load() >= 1; }));
    for (int i = 0; i < flood.items; i++)
    {
        uint32_t index = 0;
        ASSERT_TRUE(stream.ReadValueType(index));
        ASSERT_EQ((uint32_t)i, index);
        const char* body = static_cast<const char*>(stream.GetReadDataPointer(60, 4));
        ASSERT_EQ((char)i, body[59]);
        stream.ReadReleaseData();
    }
    writer.WaitForExit(false);
    EXPECT_GE(s_WriterWaits.load(), 1);
    EXPECT_EQ(s_WriterWaits.load(), s_WriterWakes.load());
    EXPECT_GT(stream.GetWriteWaitSeconds(), 0.0);
}

namespace
{
    enum { kStreamBytes = 3 * 1024 * 1024, kSeed = 20261215 };

    // Both sides draw the same sequence of item shapes.
    struct Shape
    {
        uint32_t size;
        uint32_t alignment;
        bool chunked;
    };

    Shape NextShape(std::mt19937& rng, uint32_t maxNonStream)
    {
        Shape shape;
        uint32_t kind = rng() % 16;
        shape.alignment = 4u << (rng() % 3);
        shape.chunked = kind == 0;
        shape.size = shape.chunked ? 1 + rng() % 6000 : 1 + rng() % maxNonStream;
        return shape;
    }

    uint8_t ByteAt(uint64_t streamOffset) { return (uint8_t)((streamOffset * 2654435761u) >> 13); }

    struct RandomStream
    {
        ThreadedStreamBuffer* stream;
        // As the device's client does before each command.
        bool prefetchBeforeItems = false;
        uint64_t bytes = 0;
    };

    void* RandomWriter(void* userData)
    {
        RandomStream* r = static_cast<RandomStream*>(userData);
        std::mt19937 rng(kSeed);
        std::vector<uint8_t> block;
        uint64_t offset = 0;
        while (offset < kStreamBytes)
        {
            Shape shape = NextShape(rng, r->stream->GetMaxNonStreamSize() - 16);
            if (r->prefetchBeforeItems)
                r->stream->PrefetchWrite(256);
            block.resize(shape.size);
            for (uint32_t i = 0; i < shape.size; i++)
                block[i] = ByteAt(offset + i);
            if (shape.chunked)
                r->stream->WriteStreamingData(block.data(), shape.size, shape.alignment, 256);
            else
            {
                void* destination = r->stream->GetWriteDataPointer(shape.size, shape.alignment);
                EXPECT_EQ(0u, (uintptr_t)destination % shape.alignment);
                memcpy(destination, block.data(), shape.size);
                // Items may take half the ring: each is submitted at once,
                // as the reader releases each at once.
                r->stream->WriteSubmitData();
            }
            offset += shape.size;
        }
        r->stream->WriteSubmitData();
        r->bytes = offset;
        return nullptr;
    }
}

// The writer evicts the lines ahead of it lap after lap (its frontier goes
// back to the start with the writer), never further than the distance, and
// only whole lines the reader has given back: with the reader still on the
// last lap, the line its position lies in is left alone.
TEST(ThreadedStreamBuffer, TheWriterEvictsAheadOnEveryLapOnlyWhatTheReaderGaveBack)
{
    const uint32_t kBuffer = 8192, kDistance = 2048, kItem = 100, kFitting = kBuffer / kItem;
    // One item of kItem bytes after the client's prefetch; where it starts.
    const auto writeOne = [](ThreadedStreamBuffer& stream) {
        stream.PrefetchWrite(256);
        char* item = static_cast<char*>(stream.GetWriteDataPointer(kItem, 4));
        EXPECT_NE(nullptr, item);
        stream.WriteSubmitData();
        return static_cast<uint32_t>(item - stream.GetBuffer());
    };
    const auto readOne = [](ThreadedStreamBuffer& stream) {
        EXPECT_NE(nullptr, stream.GetReadDataPointer(kItem, 4));
        stream.ReadReleaseData();
    };

    {
        // A reader that keeps up: four laps.
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, kBuffer);
        stream.SetWriterEvictDistance(kDistance);
        if (stream.GetWriterEvictDistance() == 0)
            GTEST_SKIP() << "this processor has no unordered line flush";
        uint32_t writePos = 0, laps = 0;
        for (uint32_t i = 0; i < 4 * kFitting; i++)
        {
            stream.PrefetchWrite(256);
            const uint32_t frontier = stream.GetWriterEvictedPosition();
            SCOPED_TRACE(testing::Message() << "lap " << laps << ", write position " << writePos << ", frontier " << frontier);
            EXPECT_EQ(0u, frontier % 64);
            EXPECT_LE(frontier, writePos + kDistance);
            EXPECT_GE(frontier + 64, std::min(writePos + kDistance, kBuffer - 2 * kItem));
            const uint32_t at = writeOne(stream);
            laps += at < writePos;
            writePos = at + kItem;
            readOne(stream);
        }
        EXPECT_GE(laps, 3u);
    }

    // A reader 10 items into the last lap while the writer starts the next:
    // the room ends at byte 1000, inside the line at 960, which stays.
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, kBuffer);
    stream.SetWriterEvictDistance(kDistance);
    for (uint32_t i = 0; i < kFitting; i++)
        writeOne(stream);
    for (int i = 0; i < 10; i++)
        readOne(stream);
    ASSERT_EQ(0u, writeOne(stream));
    stream.PrefetchWrite(256);
    EXPECT_EQ(960u, stream.GetWriterEvictedPosition());
    // Once the reader has read on, the writer's next look at its position
    // lets the frontier go on.
    for (uint32_t i = 10; i < kFitting + 1; i++)
        readOne(stream);
    while (writeOne(stream) < 1000)
        readOne(stream);
    readOne(stream);
    stream.PrefetchWrite(256);
    EXPECT_GT(stream.GetWriterEvictedPosition(), 1000u);
}

// Defaults, and as the device's command ring is set up: publishing before
// waits (in batches), a writer resume space, lazy releases, a reader resume
// space larger than the ring, so the reader keeps waiting for the writer to
// get ahead and goes on only when the writer stops, and a writer that
// prefetches and evicts the lines ahead of it before each item (over the
// ring's end and up to the room the reader gave back, which here is often
// less than the eviction distance).
TEST(ThreadedStreamBuffer, LargeRandomisedStreamArrivesIntactBetweenTwoThreads)
{
    for (bool likeTheDeviceRing : {false, true})
    {
        SCOPED_TRACE(likeTheDeviceRing ? "set up as the device ring" : "defaults");
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 4096);
        if (likeTheDeviceRing)
        {
            stream.SetPublishBeforeWait(true);
            stream.SetWriteResumeSpace(1024);
            stream.SetLazyWriterWakeup(true);
            stream.SetReadResumeSpace(64 * 1024);
            stream.SetWriterEvictDistance(2048);
        }
        CountReaderWaits(stream);
        RandomStream random;
        random.stream = &stream;
        random.prefetchBeforeItems = likeTheDeviceRing;
        Thread writer;
        writer.Run(RandomWriter, &random);

        std::mt19937 rng(kSeed);
        std::vector<uint8_t> block;
        uint64_t offset = 0;
        uint64_t mismatches = 0;
        int items = 0;
        while (offset < kStreamBytes)
        {
            Shape shape = NextShape(rng, stream.GetMaxNonStreamSize() - 16);
            block.assign(shape.size, 0);
            if (shape.chunked)
                ASSERT_TRUE(stream.ReadStreamingData(block.data(), shape.size, shape.alignment, 256));
            else
            {
                const void* source = stream.GetReadDataPointer(shape.size, shape.alignment);
                ASSERT_NE(nullptr, source);
                memcpy(block.data(), source, shape.size);
                stream.ReadReleaseData();
            }
            for (uint32_t i = 0; i < shape.size; i++)
                mismatches += block[i] != ByteAt(offset + i);
            offset += shape.size;
            items++;
        }
        stream.ReadReleaseData();
        writer.WaitForExit(false);

        EXPECT_EQ(0u, mismatches);
        EXPECT_EQ(random.bytes, offset);
        EXPECT_FALSE(stream.HasDataToRead());
        EXPECT_EQ(s_ReaderWaits.load(), s_ReaderWakes.load());
        EXPECT_FALSE(s_ReaderWaitOpen.load());
    }
}

namespace
{
    std::atomic<int> s_IdlePolls{0};
    bool IdlePollFewTimes() { return ++s_IdlePolls <= 3; }
    bool IdlePollNever()
    {
        ++s_IdlePolls;
        return false;
    }

    void* LateWriter(void* userData)
    {
        ThreadedStreamBuffer* stream = static_cast<ThreadedStreamBuffer*>(userData);
        // Write only once the reader is really blocked, however the threads are scheduled.
        WaitUntil([] { return s_ReaderWaits.load() != 0; });
        stream->WriteValueType<uint32_t>(77);
        stream->WriteSubmitData();
        return nullptr;
    }
}

// A spinning reader polls while it spins (a poll that found work restarts
// the spin); one not spinning polls once and sleeps, every time it waits.
TEST(ThreadedStreamBuffer, ReaderWaitsWithItsNotificationUntilTheWriterSubmits)
{
    for (bool spinning : {true, false})
    {
        SCOPED_TRACE(spinning ? "spinning" : "not spinning");
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 1024);
        s_ReaderWaits = 0;
        s_ReaderWakes = 0;
        s_IdlePolls = 0;
        stream.SetReadWaitCallback(ReaderWait);
        stream.SetReadIdlePoll(spinning ? IdlePollFewTimes : IdlePollNever);
        stream.SetReadSpinning(spinning);
        EXPECT_FALSE(stream.HasDataToRead());
        Thread writer;
        writer.Run(LateWriter, &stream);

        uint32_t value = 0;
        ASSERT_TRUE(stream.ReadValueType(value));
        EXPECT_EQ(77u, value);
        writer.WaitForExit(false);

        EXPECT_GE(s_ReaderWaits.load(), 1);
        EXPECT_EQ(s_ReaderWaits.load(), s_ReaderWakes.load());
        if (spinning)
            EXPECT_GT(s_IdlePolls.load(), 3);
        else
            EXPECT_EQ(s_ReaderWaits.load(), s_IdlePolls.load());
        EXPECT_GT(stream.GetReadWaitSeconds(), 0.0);
    }
}

namespace
{
    // 64-byte items (an index and 60 bytes of its low byte), each submitted.
    enum { kResumeItems = 3000, kResumeItemBytes = 64 };

    std::atomic<int> s_ItemsReleased{0};
    std::atomic<int> s_ReleasedAtFirstWake{-1};
    void NoteFirstWriterWake(bool waiting)
    {
        WriterWait(waiting);
        int none = -1;
        if (!waiting)
            s_ReleasedAtFirstWake.compare_exchange_strong(none, s_ItemsReleased.load());
    }
}

// A writer that filled the ring sleeps until its resume space is free (or all
// the reader can give back, when the space asks for more than the ring), and
// a reader whose releases skip the fence still wakes it: every case carries
// the whole stream through and ends with as many wakes as waits.
TEST(ThreadedStreamBuffer, WriterResumesWithItsResumeSpaceAndLazyReleasesStillWakeIt)
{
    struct Case
    {
        uint32_t resumeSpace;
        bool lazy;
        bool ordered;
    };
    const Case cases[] = { {0, false, false}, {0, true, false}, {512, false, false}, {512, true, false}, {4096, true, false},
        {0, false, true}, {512, true, true} };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "resume space " << c.resumeSpace << (c.lazy ? ", lazy" : "") << (c.ordered ? ", ordered" : ""));
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 1024);
        if (c.ordered)
            stream.UseOrderedPublicationsForTests();
        stream.SetPublishBeforeWait(true);
        stream.SetWriteResumeSpace(c.resumeSpace);
        stream.SetLazyWriterWakeup(c.lazy);
        stream.SetReadResumeSpace(c.lazy ? 256 : 0);
        s_WriterWaits = 0;
        s_WriterWakes = 0;
        s_ItemsReleased = 0;
        s_ReleasedAtFirstWake = -1;
        stream.SetWriteWaitCallback(NoteFirstWriterWake);
        Flood flood = {&stream, kResumeItems};
        Thread writer;
        writer.Run(FloodWriter, &flood);

        // Let the writer fill the ring and go to sleep before the first read.
        ASSERT_TRUE(WaitUntil([] { return s_WriterWaits.load() != 0; }));
        int bad = 0;
        for (int i = 0; i < flood.items; i++)
        {
            uint32_t index = 0;
            ASSERT_TRUE(stream.ReadValueType(index));
            const char* body = static_cast<const char*>(stream.GetReadDataPointer(60, 4));
            bad += index != (uint32_t)i || body[0] != (char)i || body[59] != (char)i;
            // Counted before the release: the writer can wake on it before
            // this thread gets to count it afterwards.
            s_ItemsReleased++;
            stream.ReadReleaseData();
            // Now and then the reader falls behind again.
            if (i % 700 == 0)
                Thread::Sleep(0.002);
        }
        writer.WaitForExit(false);
        EXPECT_EQ(0, bad);
        EXPECT_GE(s_WriterWaits.load(), 1);
        EXPECT_EQ(s_WriterWaits.load(), s_WriterWakes.load());
        // The first sleep began on a full ring: with a resume space of 512
        // bytes, at least 8 items were given back before the writer went on.
        if (c.resumeSpace == 512)
        {
            EXPECT_GE(s_ReleasedAtFirstWake.load(), 512 / kResumeItemBytes);
        }
        EXPECT_FALSE(stream.HasDataToRead());
    }
}

namespace
{
    std::atomic<bool> s_LastItemTaken{false};

    void* WriteOneItemAndWait(void* userData)
    {
        ThreadedStreamBuffer* stream = static_cast<ThreadedStreamBuffer*>(userData);
        stream->WriteValueType<uint32_t>(4242);
        stream->WriteSubmitData();
        // Nothing more comes until the reader has taken the item.
        while (!s_LastItemTaken.load())
            Thread::Sleep(0.001);
        return nullptr;
    }
}

// A reader that waits for the writer to get its resume space ahead still
// takes the last item the writer published when nothing more follows.
TEST(ThreadedStreamBuffer, AReaderWithAResumeSpaceStillTakesTheLastPublishedItem)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 4096);
    stream.SetPublishBeforeWait(true);
    stream.SetReadResumeSpace(1024);
    s_LastItemTaken = false;
    Thread writer;
    writer.Run(WriteOneItemAndWait, &stream);
    uint32_t value = 0;
    ASSERT_TRUE(stream.ReadValueType(value));
    s_LastItemTaken = true;
    writer.WaitForExit(false);
    EXPECT_EQ(4242u, value);
    EXPECT_FALSE(stream.HasDataToRead());
}

// With publishing before waits, a writer that places many items without
// submitting (one long command) publishes the items it completed once it has
// placed kPublishBatchBytes, so a waiting reader can start on them; without
// it, nothing is published before the submit.
TEST(ThreadedStreamBuffer, ALongCommandIsPublishedInBatchesOnlyWhenPublishingBeforeWaits)
{
    for (bool publishBeforeWait : {true, false})
    {
        SCOPED_TRACE(publishBeforeWait ? "publishing before waits" : "publishing on submit only");
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 64 * 1024);
        stream.SetPublishBeforeWait(publishBeforeWait);
        const uint32_t wordsPerBatch = ThreadedStreamBuffer::kPublishBatchBytes / 4;
        for (uint32_t i = 0; i < wordsPerBatch; i++)
            ASSERT_TRUE(stream.WriteValueType<uint32_t>(i));
        EXPECT_FALSE(stream.HasDataToRead());
        // The first item past the boundary publishes the ones before it.
        ASSERT_TRUE(stream.WriteValueType<uint32_t>(wordsPerBatch));
        EXPECT_EQ(publishBeforeWait, stream.HasDataToRead());

        stream.WriteSubmitData();
        for (uint32_t i = 0; i <= wordsPerBatch; i++)
        {
            uint32_t value = ~0u;
            ASSERT_TRUE(stream.ReadValueType(value));
            ASSERT_EQ(i, value);
        }
        stream.ReadReleaseData();
        EXPECT_FALSE(stream.HasDataToRead());
    }
}

namespace
{
    enum { kHandOffItems = 300 };

    struct HandOff
    {
        ThreadedStreamBuffer* stream;
        std::atomic<int> taken{0};
        std::atomic<bool> timedOut{false};
    };

    std::atomic<uint32_t> s_WorkSink{0};

    // Submits one item at a time, each after a varying stretch of work, so
    // that submissions land before, during and after the reader's fall
    // asleep; the next one only once the reader has taken the last.
    void* HandOffWriter(void* userData)
    {
        HandOff* handOff = static_cast<HandOff*>(userData);
        std::minstd_rand random(58);
        for (int i = 0; i < kHandOffItems; i++)
        {
            // A dependent chain the compiler cannot shorten: from nothing
            // to a few times the reader's spin before it sleeps.
            const uint32_t steps = (uint32_t)(random() % 300000);
            uint32_t work = (uint32_t)i;
            for (uint32_t step = 0; step < steps; step++)
                work = work * 1664525u + 1013904223u;
            s_WorkSink.store(work, std::memory_order_relaxed);
            handOff->stream->WriteValueType<uint32_t>((uint32_t)i);
            handOff->stream->WriteSubmitData();
            if (!WaitUntil([&] { return handOff->taken.load() == i + 1; }, 20.0))
            {
                // A lost wake-up: the next submission frees the reader.
                handOff->timedOut = true;
                handOff->stream->WriteValueType<uint32_t>(~0u);
                handOff->stream->WriteSubmitData();
                return nullptr;
            }
        }
        return nullptr;
    }
}

// The writer's publications carry no fence of their own (or, where the
// system has no process-wide fence, are sequentially consistent): a reader
// that goes to sleep at the moment an item is published must still see it or
// be woken for it. Every item is taken without a further submission to free it,
// also by a reader that sleeps without spinning first.
TEST(ThreadedStreamBuffer, AReaderFallingAsleepAsAnItemIsPublishedIsNeverLeftAsleep)
{
    for (int form = 0; form < 3; form++)
    {
        const bool ordered = form == 1;
        const bool spinning = form != 2;
        SCOPED_TRACE(!spinning ? "reader not spinning" : ordered ? "ordered publications" : "process-wide fence where the system has one");
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, 1024);
        if (ordered)
            stream.UseOrderedPublicationsForTests();
        stream.SetReadSpinning(spinning);
        CountReaderWaits(stream);
        HandOff handOff;
        handOff.stream = &stream;
        Thread writer;
        writer.Run(HandOffWriter, &handOff);
        int wrong = 0;
        for (int i = 0; i < kHandOffItems && !handOff.timedOut.load(); i++)
        {
            uint32_t value = 0;
            ASSERT_TRUE(stream.ReadValueType(value));
            wrong += value != (uint32_t)i;
            stream.ReadReleaseData();
            handOff.taken = i + 1;
        }
        writer.WaitForExit(false);
        EXPECT_FALSE(handOff.timedOut.load());
        EXPECT_EQ(0, wrong);
        // Otherwise the case this test is about never came up.
        EXPECT_GT(s_ReaderWaits.load(), 0);
        EXPECT_EQ(s_ReaderWaits.load(), s_ReaderWakes.load());
    }
}

// A 4-byte value and the item after it written in one step land where the
// two single writes would put them: within the buffer, across its end (the
// second item alone moves to the start), and across a publication boundary,
// where the value is published complete before the second item's room is
// looked for.
namespace
{
    // One or two leading values and the item after them, placed together.
    void* WriteLeadingValuesAndGetDataPointer(ThreadedStreamBuffer& stream, const uint32_t* values, uint32_t valueCount, uint32_t size,
        uint32_t alignment)
    {
        if (valueCount == 1)
        {
            const uint32_t one[1] = { values[0] };
            return stream.WriteValuesAndGetDataPointer(one, size, alignment);
        }
        const uint32_t two[2] = { values[0], values[1] };
        return stream.WriteValuesAndGetDataPointer(two, size, alignment);
    }
}

TEST(ThreadedStreamBuffer, LeadingValuesAndTheItemAfterThemLandWhereSingleWritesWould)
{
    struct Case
    {
        uint32_t lead;  // bytes written and read before the values
        uint32_t size;
        uint32_t alignment;
    };
    const Case cases[] = {
        {0, 64, 4}, {4, 8, 8}, {8, 8, 8}, {4088, 64, 4}, {4092, 64, 4}, {4084, 8, 8},
        {8120, 64, 4}, {8124, 64, 4}, {8180, 8, 8}, {8184, 8, 8}, {8188, 4, 4},
        // An empty item after the values, and values that end the buffer.
        {0, 0, 4}, {8180, 0, 4}, {8184, 0, 4}, {8184, 4, 4}, {8176, 8, 8},
    };
    const uint32_t kValues[2] = { 0xC0DE5EEDu, 0x0BADF00Du };
    for (uint32_t valueCount : {1u, 2u})
    {
        for (bool publishBeforeWait : {false, true})
        {
            for (const Case& c : cases)
            {
                SCOPED_TRACE(testing::Message() << valueCount << " values, lead " << c.lead << ", item " << c.size << " at " << c.alignment
                                                << (publishBeforeWait ? ", publishing before waits" : ""));
                ThreadedStreamBuffer paired(ThreadedStreamBuffer::kModeThreaded, 8192);
                ThreadedStreamBuffer single(ThreadedStreamBuffer::kModeThreaded, 8192);
                for (ThreadedStreamBuffer* stream : {&paired, &single})
                {
                    stream->SetPublishBeforeWait(publishBeforeWait);
                    if (c.lead == 0)
                        continue;
                    ASSERT_NE(nullptr, stream->GetWriteDataPointer(c.lead, 4));
                    stream->WriteSubmitData();
                    ASSERT_NE(nullptr, stream->GetReadDataPointer(c.lead, 4));
                    stream->ReadReleaseData();
                }

                char* item = static_cast<char*>(WriteLeadingValuesAndGetDataPointer(paired, kValues, valueCount, c.size, c.alignment));
                for (uint32_t v = 0; v < valueCount; v++)
                    ASSERT_TRUE(single.WriteValueType<uint32_t>(kValues[v]));
                char* expected = static_cast<char*>(single.GetWriteDataPointer(c.size, c.alignment));
                ASSERT_NE(nullptr, item);
                ASSERT_NE(nullptr, expected);
                EXPECT_EQ(expected - single.GetBuffer(), item - paired.GetBuffer());
                EXPECT_EQ(single.HasDataToRead(), paired.HasDataToRead());
                if (c.size != 0)
                    memset(item, 0x5A, c.size);
                paired.WriteSubmitData();

                for (uint32_t v = 0; v < valueCount; v++)
                {
                    uint32_t value = 0;
                    ASSERT_TRUE(paired.ReadValueType(value));
                    EXPECT_EQ(kValues[v], value);
                }
                const char* read = static_cast<const char*>(paired.GetReadDataPointer(c.size, c.alignment));
                EXPECT_EQ(item, read);
                if (c.size != 0)
                    EXPECT_EQ(0x5A, read[c.size - 1]);
                paired.ReadReleaseData();
                EXPECT_FALSE(paired.HasDataToRead());
            }
        }
    }
}

namespace
{
    // The placement rule worked out apart from the stream: an item starts at
    // the position rounded up to its alignment (above 4), takes its size
    // rounded up to 4, and starts at offset 0 when it would pass the end.
    struct PlacementModel
    {
        uint32_t bufferSize;
        uint32_t pos = 0;

        uint32_t Place(uint32_t size, uint32_t alignment)
        {
            uint32_t start = alignment > 4 ? (pos + alignment - 1) / alignment * alignment : pos;
            const uint32_t length = (size + 3) / 4 * 4;
            if (start + length > bufferSize)
                start = 0;
            pos = start + length;
            return start;
        }
    };
}

// Every item lands where the placement rule puts it and reads back intact,
// whichever path places it: within the limit, ending exactly at the buffer
// end, moved to the start, across publication batches, and read in step on
// the same thread. Writer and reader must agree on every item.
TEST(ThreadedStreamBuffer, ItemsLandWhereThePlacementRulePutsThemOnEveryPath)
{
    struct Item
    {
        uint32_t size;
        uint32_t alignment;
    };
    // On the 1 KiB ring (items of at most half of it, as the stream
    // carries): an item ending exactly at the buffer end (1012 + 12), the
    // item after it moved to the start, an 8-aligned item after a position
    // of 4 modulo 8, and an item whose alignment alone takes it past the
    // end (8 bytes aligned to 8 at 1020). The random items that follow wrap
    // anywhere, and on the 8 KiB ring also cross publication batches.
    const Item fixed[] = { {4, 4}, {13, 4}, {8, 8}, {60, 4}, {5, 8}, {500, 4}, {400, 4}, {3, 4}, {4, 4}, {12, 4},
        {4, 4}, {8, 8}, {500, 4}, {480, 4}, {24, 4}, {4, 8}, {28, 4} };
    std::mt19937 rng(kSeed);
    std::vector<Item> items(fixed, fixed + sizeof(fixed) / sizeof(fixed[0]));
    for (int i = 0; i < 3000; i++)
        items.push_back(Item{1 + static_cast<uint32_t>(rng() % 512), 4u << (rng() % 2)});

    struct Setup
    {
        uint32_t ringSize;
        bool publishBeforeWait;
    };
    const Setup setups[] = { {1024, false}, {1024, true}, {8192, false}, {8192, true} };
    for (const Setup& setup : setups)
    {
        SCOPED_TRACE(testing::Message() << "ring of " << setup.ringSize << (setup.publishBeforeWait ? ", publishing before waits" : ""));
        ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, setup.ringSize);
        stream.SetPublishBeforeWait(setup.publishBeforeWait);
        PlacementModel model{setup.ringSize};
        int misplaced = 0;
        int damaged = 0;
        // In groups of one to six items, published together and read back
        // together, so that both sides also place items inside what they
        // already know to be free or published.
        std::vector<char*> written;
        for (size_t first = 0; first < items.size();)
        {
            const size_t count = std::min<size_t>(1 + first % 6, items.size() - first);
            written.clear();
            uint32_t groupBytes = 0;
            for (size_t i = first; i < first + count; i++)
            {
                const Item& item = items[i];
                // A group, with what its alignment and a move to the start
                // skip, never needs more room than the reader has given back.
                groupBytes += item.size + 8;
                if (i > first && groupBytes > setup.ringSize / 2)
                    break;
                const uint32_t expected = model.Place(item.size, item.alignment);
                char* destination = static_cast<char*>(stream.GetWriteDataPointer(item.size, item.alignment));
                ASSERT_NE(nullptr, destination) << i;
                misplaced += destination != stream.GetBuffer() + expected;
                memset(destination, static_cast<int>(i & 0x7F), item.size);
                written.push_back(destination);
            }
            stream.WriteSubmitData();
            for (size_t k = 0; k < written.size(); k++)
            {
                const Item& item = items[first + k];
                const char* read = static_cast<const char*>(stream.GetReadDataPointer(item.size, item.alignment));
                ASSERT_NE(nullptr, read) << first + k;
                misplaced += read != written[k];
                const char mark = static_cast<char>((first + k) & 0x7F);
                damaged += read[0] != mark || read[item.size - 1] != mark;
            }
            stream.ReadReleaseData();
            first += written.size();
        }
        EXPECT_EQ(0, misplaced);
        EXPECT_EQ(0, damaged);
        EXPECT_FALSE(stream.HasDataToRead());
    }
}
