/*
 * Times the basic containers and helpers: appending ints to dynamic_array with and without
 * reserved room, the same appends to std::vector, taking and returning blocks of a MemoryPool, and
 * formatting byte counts. The append benchmarks report appended elements as items, so their rates
 * compare directly at equal counts.
 */
#include <benchmark/benchmark.h>
#include <vector>
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/MemoryPool.h"
#include "Runtime/Utilities/Word.h"

// Appending to an empty array: growth by doubling from 1.
static void BM_DynamicArrayPushBack(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        // Built and destroyed inside the timed loop, so each pass pays for every growth step: 16
        // appends go through capacities 1, 2, 4, 8 and 16.
        dynamic_array<int> a(kMemTempAlloc);
        for (int i = 0; i < count; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DynamicArrayPushBack)->Arg(16)->Arg(1024)->Arg(65536);

// The same after reserve: the steady-state cost of one append.
static void BM_DynamicArrayPushBackReserved(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    dynamic_array<int> a(kMemTempAlloc);
    a.reserve(count);
    for (auto _ : state)
    {
        // Back to length zero, so a pass never appends beyond the reserved count.
        a.resize_uninitialized(0);
        for (int i = 0; i < count; ++i)
            a.push_back(i);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DynamicArrayPushBackReserved)->Arg(1024)->Arg(65536);

// The standard vector as a yardstick.
static void BM_StdVectorPushBack(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        std::vector<int> v;
        for (int i = 0; i < count; ++i)
            v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StdVectorPushBack)->Arg(16)->Arg(1024)->Arg(65536);

static void BM_MemoryPoolAllocateDeallocate(benchmark::State& state)
{
    MemoryPool pool(false, "bench", 64, 0x8000, kMemPoolAlloc, 16);
    void* blocks[256];
    for (auto _ : state)
    {
        // All 256 blocks are held at once before the first goes back, and they return in the order
        // they were taken.
        for (void*& b : blocks)
            b = pool.Allocate();
        for (void* b : blocks)
            pool.Deallocate(b);
    }
    // One item is an Allocate together with its Deallocate.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_MemoryPoolAllocateDeallocate);

static void BM_FormatBytes(benchmark::State& state)
{
    int64_t n = 1;
    for (auto _ : state)
    {
        core::string s = FormatBytes(n);
        benchmark::DoNotOptimize(s.c_str());
        // Varies the input from call to call: 1, 10, 73, 514 and so on. The mask keeps it below
        // 2^40, so it is never negative and the multiplication cannot overflow.
        n = (n * 7 + 3) & ((int64_t(1) << 40) - 1);
    }
}
BENCHMARK(BM_FormatBytes);
