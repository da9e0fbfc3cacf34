// Stream-buffer throughput between a writer thread and the reading
// benchmark thread, against the same bytes in the same item sizes through a
// plain ring of the same size: between two threads as the stream moves them
// (every byte crosses from the writer's core to the reader's), and copied in
// and out again on one thread (no crossing at all).
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstring>
#include <sched.h>
#include <vector>
#include "Runtime/Threads/CpuRelax.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Threads/Thread.h"
#include "bench/BenchMainWithCsvCounters.h"

namespace
{
    enum { kRingSize = 256 * 1024, kBytesPerIteration = 1024 * 1024 };

    struct Writer
    {
        ThreadedStreamBuffer* stream;
        uint32_t itemSize;
        std::atomic<bool> stop{false};
        std::vector<char> payload;
    };

    void* WriterEntry(void* userData)
    {
        Writer* w = static_cast<Writer*>(userData);
        for (;;)
        {
            bool last = w->stop.load(std::memory_order_relaxed);
            w->stream->WriteValueType<uint32_t>(last ? 0 : 1);
            void* destination = w->stream->GetWriteDataPointer(w->itemSize, 4);
            memcpy(destination, w->payload.data(), w->itemSize);
            w->stream->WriteSubmitData();
            if (last)
                return nullptr;
        }
    }
}

static void BM_StreamBufferTwoThreads(benchmark::State& state)
{
    ThreadedStreamBuffer stream(ThreadedStreamBuffer::kModeThreaded, kRingSize);
    Writer writer;
    writer.stream = &stream;
    writer.itemSize = (uint32_t)state.range(0);
    writer.payload.assign(writer.itemSize, 'x');
    std::vector<char> out(writer.itemSize);
    Thread thread;
    thread.Run(WriterEntry, &writer);

    int itemsPerIteration = kBytesPerIteration / writer.itemSize;
    for (auto _ : state)
    {
        for (int i = 0; i < itemsPerIteration; i++)
        {
            uint32_t more = 0;
            stream.ReadValueType(more);
            memcpy(out.data(), stream.GetReadDataPointer(writer.itemSize, 4), writer.itemSize);
            stream.ReadReleaseData();
        }
        benchmark::DoNotOptimize(out.data());
    }
    writer.stop = true;
    for (uint32_t more = 1; more != 0;)
    {
        stream.ReadValueType(more);
        stream.GetReadDataPointer(writer.itemSize, 4);
        stream.ReadReleaseData();
    }
    thread.WaitForExit(false);
    state.SetBytesProcessed((int64_t)state.iterations() * itemsPerIteration * writer.itemSize);
    state.counters["writerWaitSeconds"] = stream.GetWriteWaitSeconds();
    state.counters["readerWaitSeconds"] = stream.GetReadWaitSeconds();
}
BENCHMARK(BM_StreamBufferTwoThreads)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// The same bytes copied into a ring and out again on one thread.
static void BM_MemcpyThroughRing(benchmark::State& state)
{
    uint32_t itemSize = (uint32_t)state.range(0);
    std::vector<char> ring(kRingSize);
    std::vector<char> payload(itemSize, 'x');
    std::vector<char> out(itemSize);
    int itemsPerIteration = kBytesPerIteration / itemSize;
    size_t position = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < itemsPerIteration; i++)
        {
            if (position + itemSize > ring.size())
                position = 0;
            memcpy(ring.data() + position, payload.data(), itemSize);
            memcpy(out.data(), ring.data() + position, itemSize);
            position += itemSize;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * itemsPerIteration * itemSize);
}
BENCHMARK(BM_MemcpyThroughRing)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// The least a ring between two threads does: the writer copies a 4-byte
// header and the item in and publishes its position after each item with a
// release store; the reader spins on that position, copies the item out and
// gives the room back the same way. Each side looks at the other's position
// only when what it last saw runs out.
namespace
{
    struct PlainRing
    {
        std::vector<char> bytes;
        alignas(64) std::atomic<uint64_t> written{0};
        alignas(64) std::atomic<uint64_t> read{0};
        alignas(64) std::atomic<bool> stop{false};
        uint32_t itemSize = 0;
        std::vector<char> payload;
    };

    // One step of a side's wait. Past a short spin the side gives up its
    // core: the two threads may share one, and the other could not run.
    inline void Pause(int& spins)
    {
        if (++spins > 1000)
        {
            sched_yield();
            return;
        }
        CpuRelax();
    }

    // Items never straddle the end: one that would starts at the ring start,
    // as the stream does.
    inline uint64_t PlainRingSlot(uint64_t position, uint32_t slotSize, uint64_t ringSize)
    {
        const uint64_t offset = position % ringSize;
        return offset + slotSize > ringSize ? position + (ringSize - offset) : position;
    }

    void* PlainRingWriterEntry(void* userData)
    {
        PlainRing* ring = static_cast<PlainRing*>(userData);
        const uint64_t size = ring->bytes.size();
        const uint32_t slotSize = 4 + ring->itemSize;
        uint64_t position = 0;
        uint64_t readSeen = 0;
        for (;;)
        {
            const uint32_t last = ring->stop.load(std::memory_order_relaxed) ? 1 : 0;
            const uint64_t slot = PlainRingSlot(position, slotSize, size);
            for (int spins = 0; slot + slotSize - readSeen > size;)
            {
                Pause(spins);
                readSeen = ring->read.load(std::memory_order_acquire);
            }
            char* destination = ring->bytes.data() + slot % size;
            memcpy(destination, &last, 4);
            memcpy(destination + 4, ring->payload.data(), ring->itemSize);
            position = slot + slotSize;
            ring->written.store(position, std::memory_order_release);
            if (last)
                return nullptr;
        }
    }

    // Reads one item into out; answers whether it was the writer's last.
    inline bool PlainRingRead(PlainRing& ring, uint64_t& position, uint64_t& writtenSeen, char* out)
    {
        const uint64_t size = ring.bytes.size();
        const uint32_t slotSize = 4 + ring.itemSize;
        const uint64_t slot = PlainRingSlot(position, slotSize, size);
        for (int spins = 0; writtenSeen < slot + slotSize;)
        {
            writtenSeen = ring.written.load(std::memory_order_acquire);
            if (writtenSeen < slot + slotSize)
                Pause(spins);
        }
        const char* source = ring.bytes.data() + slot % size;
        uint32_t last = 0;
        memcpy(&last, source, 4);
        memcpy(out, source + 4, ring.itemSize);
        position = slot + slotSize;
        ring.read.store(position, std::memory_order_release);
        return last != 0;
    }
}

static void BM_PlainRingTwoThreads(benchmark::State& state)
{
    PlainRing ring;
    ring.bytes.assign(kRingSize, 0);
    ring.itemSize = (uint32_t)state.range(0);
    ring.payload.assign(ring.itemSize, 'x');
    std::vector<char> out(ring.itemSize);
    Thread thread;
    thread.Run(PlainRingWriterEntry, &ring);

    const int itemsPerIteration = kBytesPerIteration / ring.itemSize;
    uint64_t position = 0;
    uint64_t writtenSeen = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < itemsPerIteration; i++)
            PlainRingRead(ring, position, writtenSeen, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    ring.stop = true;
    while (!PlainRingRead(ring, position, writtenSeen, out.data()))
    {
    }
    thread.WaitForExit(false);
    state.SetBytesProcessed((int64_t)state.iterations() * itemsPerIteration * ring.itemSize);
}
BENCHMARK(BM_PlainRingTwoThreads)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// Runs report different counters (see BenchMainWithCsvCounters.h).
KORVI_BENCHMARK_MAIN_WITH_CSV_COUNTERS()
