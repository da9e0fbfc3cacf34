// Mixed-size allocate/free (8 B to 4 KB, random order) through the memory
// manager against the system heap, single- and multi-threaded.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

namespace
{
    const int kBatch = 64;

    // Sizes and a free order per batch, the same for every allocator.
    struct Pattern
    {
        std::vector<size_t> sizes;
        std::vector<int> order;
        explicit Pattern(unsigned seed) : sizes(kBatch * 16), order(kBatch * 16)
        {
            std::mt19937 rng(seed);
            std::uniform_int_distribution<size_t> size(8, 4096);
            for (auto& s : sizes) s = size(rng);
            for (size_t b = 0; b < order.size(); b += kBatch)
            {
                for (int i = 0; i < kBatch; ++i) order[b + i] = i;
                std::shuffle(order.begin() + b, order.begin() + b + kBatch, rng);
            }
        }
    };

    void EnsureStarted(bool withProfiler)
    {
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        if (withProfiler && !MemoryProfiler::s_MemoryProfiler)
            MemoryProfiler::StaticInitialize();
        if (!withProfiler && MemoryProfiler::s_MemoryProfiler)
            MemoryProfiler::StaticDestroy();
    }

    // lifo: free in reverse order of allocation (how temporary memory is
    // usually released) instead of the shuffled order.
    template<class Alloc, class Free>
    void RunBatches(benchmark::State& state, Alloc alloc, Free release, bool lifo = false)
    {
        Pattern pattern(1234 + state.thread_index());
        if (lifo)
            for (size_t b = 0; b < pattern.order.size(); b += kBatch)
                for (int i = 0; i < kBatch; ++i)
                    pattern.order[b + i] = kBatch - 1 - i;
        void* live[kBatch];
        size_t round = 0;
        for (auto _ : state)
        {
            const size_t base = (round++ % 16) * kBatch;
            for (int i = 0; i < kBatch; ++i)
                live[i] = alloc(pattern.sizes[base + i]);
            benchmark::ClobberMemory();
            for (int i = 0; i < kBatch; ++i)
                release(live[pattern.order[base + i]]);
        }
        state.SetItemsProcessed(state.iterations() * kBatch);
    }

    void BM_SystemMalloc(benchmark::State& state)
    {
        RunBatches(state, [](size_t s) { return malloc(s); }, [](void* p) { free(p); });
    }
    void BM_SystemMallocLifo(benchmark::State& state)
    {
        RunBatches(state, [](size_t s) { return malloc(s); }, [](void* p) { free(p); }, true);
    }

    // The loop alone, with an allocator that does nothing but hand out the
    // same buffer: the floor under every figure above.
    void BM_LoopOnly(benchmark::State& state)
    {
        alignas(16) static char buffer[4096];
        RunBatches(state, [](size_t s) { void* p = buffer + (s & 15); benchmark::DoNotOptimize(p); return p; },
                   [](void* p) { benchmark::DoNotOptimize(p); });
    }

    void LabelBench(benchmark::State& state, const MemLabelId& label, bool withProfiler, bool lifo = false)
    {
        if (state.thread_index() == 0)
            EnsureStarted(withProfiler);
        // Every thread of the engine has its own temporary stack.
        GetMemoryManager().ThreadInitialize(1 << 20);
        RunBatches(state,
                   [&](size_t s) { return malloc_internal(s, 16, label, kAllocateOptionNone, __FILE__, __LINE__); },
                   [&](void* p) { free_alloc_internal(p, label); }, lifo);
        if (state.thread_index() != 0)
            GetMemoryManager().ThreadCleanup();
    }

    void BM_DefaultLabel(benchmark::State& state) { LabelBench(state, kMemDefault, true); }
    void BM_DefaultLabelNoProfiler(benchmark::State& state) { LabelBench(state, kMemDefault, false); }
    void BM_TempLabel(benchmark::State& state) { LabelBench(state, kMemTempAlloc, true); }
    void BM_TempLabelLifo(benchmark::State& state) { LabelBench(state, kMemTempAlloc, true, true); }
}

BENCHMARK(BM_LoopOnly)->Threads(1)->UseRealTime();
BENCHMARK(BM_SystemMalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabel)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelNoProfiler)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabel)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SystemMallocLifo)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabelLifo)->Threads(1)->Threads(4)->UseRealTime();
