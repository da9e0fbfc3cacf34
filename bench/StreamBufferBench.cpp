// Stream-buffer throughput between a writer thread and the reading
// benchmark thread, against a plain memcpy of the same bytes in the same
// item sizes through a ring of the same size.
#include <benchmark/benchmark.h>
#include <atomic>
#include <cstring>
#include <vector>
#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Threads/Thread.h"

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
