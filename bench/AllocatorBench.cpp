// Mixed-size allocate/free (8 B to 4 KB, random order) through the memory
// manager against the system heap, single- and multi-threaded; and the
// pattern of loading (many small blocks of a few labels, most freed at the
// end). Where Debian's mimalloc is installed, the same patterns run on it
// directly for comparison; it is opened privately, so that its malloc does
// not replace the system heap the other figures measure.
//
// The label figures come twice: the manager linked into this program (the
// BM_*Label* rows; an executable reaches thread-local state at fixed offsets)
// and the manager inside a shared library opened at run time, as the host
// opens the player library (the *Shared rows: thread-local state through the
// dynamic model, each call through a function pointer as for mimalloc). The
// shared rows are the ones the player sees.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <random>
#include <thread>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Threads/CpuRelax.h"
#include "bench/AllocatorBenchStart.h"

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

    void EnsureStarted(bool withProfiler) { StartAllocatorBenchMemory(withProfiler); }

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

    // mimalloc used directly, when its library is there.
    struct Mimalloc
    {
        void* (*allocate)(size_t) = nullptr;
        void (*release)(void*) = nullptr;
        Mimalloc()
        {
            if (void* library = dlopen("libmimalloc.so.2", RTLD_NOW | RTLD_LOCAL))
            {
                allocate = reinterpret_cast<void* (*)(size_t)>(dlsym(library, "mi_malloc"));
                release = reinterpret_cast<void (*)(void*)>(dlsym(library, "mi_free"));
            }
        }
    };
    const Mimalloc& GetMimalloc()
    {
        static Mimalloc mimalloc;
        return mimalloc;
    }
    // Runs body(allocate, release) with mimalloc's entry points by value (so
    // that neither is reloaded per call), or skips without mimalloc.
    template<class Body> void RunMimalloc(benchmark::State& state, Body body)
    {
        const Mimalloc& mi = GetMimalloc();
        if (!mi.allocate || !mi.release)
            return state.SkipWithError("libmimalloc.so.2 not installed");
        body(mi.allocate, mi.release);
    }

    void BM_Mimalloc(benchmark::State& state)
    {
        RunMimalloc(state, [&](auto allocate, auto release) {
            RunBatches(state, [=](size_t s) { return allocate(s); }, [=](void* p) { release(p); });
        });
    }
    void BM_MimallocLifo(benchmark::State& state)
    {
        RunMimalloc(state, [&](auto allocate, auto release) {
            RunBatches(state, [=](size_t s) { return allocate(s); }, [=](void* p) { release(p); }, true);
        });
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
    void BM_DefaultLabelLifo(benchmark::State& state) { LabelBench(state, kMemDefault, true, true); }

    // The manager inside a shared library (see AllocatorBenchModule.cpp).
    // Each request calls the library's front end (malloc_internal,
    // free_alloc_internal) through a function pointer, with the label, as
    // the player's code calls it (and as the mimalloc rows call mimalloc); a
    // library built before it offered that is driven through its wrappers,
    // which add a call.
    using SharedFrontEnd = KorviAllocatorBenchFrontEnd;
    struct SharedManager
    {
        void (*start)(int) = nullptr;
        void (*threadStart)() = nullptr;
        void (*threadEnd)() = nullptr;
        SharedFrontEnd frontEnd = {};
        void* (*wrappedAllocate)(size_t, int) = nullptr;
        void (*wrappedRelease)(void*, int) = nullptr;
        SharedManager()
        {
#ifdef KORVI_ALLOCATOR_BENCH_MODULE
            // KORVI_ALLOCATOR_BENCH_MODULE in the environment names another
            // build of the library, so that two builds compare in one run.
            const char* path = getenv("KORVI_ALLOCATOR_BENCH_MODULE");
            if (void* library = dlopen(path && *path ? path : KORVI_ALLOCATOR_BENCH_MODULE, RTLD_NOW | RTLD_LOCAL))
            {
                start = reinterpret_cast<void (*)(int)>(dlsym(library, "KorviAllocatorBenchStart"));
                threadStart = reinterpret_cast<void (*)()>(dlsym(library, "KorviAllocatorBenchThreadStart"));
                threadEnd = reinterpret_cast<void (*)()>(dlsym(library, "KorviAllocatorBenchThreadEnd"));
                if (auto get = reinterpret_cast<void (*)(SharedFrontEnd*)>(dlsym(library, "KorviAllocatorBenchGetFrontEnd")))
                    get(&frontEnd);
                wrappedAllocate = reinterpret_cast<void* (*)(size_t, int)>(dlsym(library, "KorviAllocatorBenchAllocate"));
                wrappedRelease = reinterpret_cast<void (*)(void*, int)>(dlsym(library, "KorviAllocatorBenchFree"));
            }
#endif
        }
        bool HasFrontEnd() const { return frontEnd.allocate && frontEnd.release && frontEnd.labels; }
        bool Loaded() const { return start && threadStart && threadEnd && (HasFrontEnd() || (wrappedAllocate && wrappedRelease)); }
    };
    const SharedManager& GetSharedManager()
    {
        static SharedManager manager;
        return manager;
    }
    // The library takes the thread that opens it for its main thread (as the
    // player library takes the thread that starts the runtime), the one that
    // makes its allocators and at its clean-up destroys them. Opened while
    // the program starts, so that this is the main thread even when the first
    // benchmark to run is a threaded one, whose other threads could otherwise
    // be first to ask.
    const bool s_SharedManagerOpened = (GetSharedManager(), true);
    // Label indices of the library's table.
    enum { kSharedDefault = 0, kSharedTemp = 1, kSharedBaseObject = 2, kSharedString = 3, kSharedSerialization = 4 };
    // The loading pattern's labels: objects, their names, serialized arrays and plain defaults.
    const int kSharedLoadLabels[4] = {kSharedBaseObject, kSharedString, kSharedSerialization, kSharedDefault};

    // Runs body(allocate, release) with the library's calls for label indices,
    // between the library's start and thread registration and the thread's end.
    template<class Body>
    void RunShared(benchmark::State& state, bool withProfiler, Body body)
    {
        const SharedManager& shared = GetSharedManager();
        if (!shared.Loaded())
            return state.SkipWithError("the benchmark's shared library could not be opened");
        if (state.thread_index() == 0)
            shared.start(withProfiler);
        shared.threadStart();
        // The entry points and labels by value: kept in registers across the
        // calls, as the player's call sites have them in the instruction.
        if (shared.HasFrontEnd())
        {
            const auto allocate = shared.frontEnd.allocate;
            const auto release = shared.frontEnd.release;
            const MemLabelId* labels = shared.frontEnd.labels;
            body([=](size_t s, int l) { return allocate(s, 16, labels[l], kAllocateOptionNone, __FILE__, __LINE__); },
                 [=](void* p, int l) { release(p, labels[l]); });
        }
        else
        {
            const auto allocate = shared.wrappedAllocate;
            const auto release = shared.wrappedRelease;
            body([=](size_t s, int l) { return allocate(s, l); }, [=](void* p, int l) { release(p, l); });
        }
        if (state.thread_index() != 0)
            shared.threadEnd();
    }

    void SharedLabelBench(benchmark::State& state, int label, bool withProfiler, bool lifo = false)
    {
        RunShared(state, withProfiler, [&](auto allocate, auto release) {
            RunBatches(state, [=](size_t s) { return allocate(s, label); }, [=](void* p) { release(p, label); }, lifo);
        });
    }

    void BM_DefaultLabelShared(benchmark::State& state) { SharedLabelBench(state, kSharedDefault, true); }
    void BM_DefaultLabelNoProfilerShared(benchmark::State& state) { SharedLabelBench(state, kSharedDefault, false); }
    void BM_DefaultLabelLifoShared(benchmark::State& state) { SharedLabelBench(state, kSharedDefault, true, true); }
    void BM_TempLabelShared(benchmark::State& state) { SharedLabelBench(state, kSharedTemp, true); }
    void BM_TempLabelLifoShared(benchmark::State& state) { SharedLabelBench(state, kSharedTemp, true, true); }

    // The shared rows' harness alone: the same calls into the library, whose
    // callee only hands out a buffer.
    void BM_LoopOnlyShared(benchmark::State& state)
    {
        const SharedFrontEnd& fe = GetSharedManager().frontEnd;
        if (!fe.floorAllocate || !fe.floorRelease || !fe.labels)
            return state.SkipWithError("the benchmark's shared library has no front end to call");
        const auto allocate = fe.floorAllocate;
        const auto release = fe.floorRelease;
        const MemLabelId* label = &fe.labels[kSharedTemp];
        RunBatches(state, [=](size_t s) { return allocate(s, 16, *label, kAllocateOptionNone, __FILE__, __LINE__); },
                   [=](void* p) { release(p, *label); });
    }

    // Loading: kLoadBlocks blocks of mostly small sizes under a few labels (as
    // objects, their strings and arrays are read), one in eight freed right
    // away (a buffer that was only needed while reading), the rest freed
    // together at the end (the scene unloads).
    const int kLoadBlocks = 4096;
    struct LoadPattern
    {
        std::vector<size_t> sizes;
        std::vector<bool> transient;
        LoadPattern() : sizes(kLoadBlocks), transient(kLoadBlocks)
        {
            std::mt19937 rng(99);
            for (int i = 0; i < kLoadBlocks; ++i)
            {
                // Sizes skewed towards small: most are 16 to 128 bytes.
                const unsigned r = rng();
                sizes[i] = (r % 8 == 0) ? 128 + r % 1920 : 16 + r % 112;
                transient[i] = rng() % 8 == 0;
            }
        }
    };

    template<class Alloc, class Free>
    void RunLoad(benchmark::State& state, Alloc alloc, Free release)
    {
        static const LoadPattern pattern;
        std::vector<void*> kept;
        std::vector<int> keptLabel;
        kept.reserve(kLoadBlocks);
        keptLabel.reserve(kLoadBlocks);
        for (auto _ : state)
        {
            kept.clear();
            keptLabel.clear();
            for (int i = 0; i < kLoadBlocks; ++i)
            {
                void* p = alloc(pattern.sizes[i], i & 3);
                if (pattern.transient[i])
                    release(p, i & 3);
                else
                {
                    kept.push_back(p);
                    keptLabel.push_back(i & 3);
                }
            }
            benchmark::ClobberMemory();
            for (size_t i = 0; i < kept.size(); ++i)
                release(kept[i], keptLabel[i]);
        }
        state.SetItemsProcessed(state.iterations() * kLoadBlocks);
    }

    void BM_LoadSystemMalloc(benchmark::State& state)
    {
        RunLoad(state, [](size_t s, int) { return malloc(s); }, [](void* p, int) { free(p); });
    }
    void BM_LoadMimalloc(benchmark::State& state)
    {
        RunMimalloc(state, [&](auto allocate, auto release) {
            RunLoad(state, [=](size_t s, int) { return allocate(s); }, [=](void* p, int) { release(p); });
        });
    }
    // The least any labelled heap over mimalloc would add: a 16-byte header
    // with the requested size and a root slot, written at allocation and read
    // at the free, and per-label byte and block counts in thread-local
    // memory. Routing, ownership tests and the profiler are left out, so the
    // row bounds from below what mimalloc under the labels could reach.
    template<class Body> void RunMimallocWithHeaderAndCounts(benchmark::State& state, Body body)
    {
        struct Header { size_t size; void* root; };
        static thread_local int64_t counts[4][2];
        RunMimalloc(state, [&](auto allocate, auto release) {
            body(
                [=](size_t s, int l) {
                    Header* h = static_cast<Header*>(allocate(s + sizeof(Header)));
                    h->size = s;
                    h->root = nullptr;
                    counts[l][0] += static_cast<int64_t>(s);
                    ++counts[l][1];
                    return static_cast<void*>(h + 1);
                },
                [=](void* p, int l) {
                    Header* h = static_cast<Header*>(p) - 1;
                    counts[l][0] -= static_cast<int64_t>(h->size);
                    --counts[l][1];
                    benchmark::DoNotOptimize(h->root);
                    release(h);
                });
        });
    }
    void BM_LoadMimallocWithHeaderAndCounts(benchmark::State& state)
    {
        RunMimallocWithHeaderAndCounts(state, [&](auto allocate, auto release) { RunLoad(state, allocate, release); });
    }
    // Made here, freed there: the loading pattern's blocks made on the
    // benchmark's thread and freed on another one (as objects read on a
    // loading thread are destroyed on the main thread), so that each round's
    // allocations first take back, on the making thread, what the other
    // thread freed. The other thread registers with the allocator (start,
    // end: null for one that needs no registration) for its whole life.
    // The two threads spin on the hand-off, so that a thread's wake-up is
    // not timed (after a while a waiting thread yields, in case the two share
    // a core), and each is held to its own core of those the process may use
    // while the other thread lives: left to the scheduler, the two sometimes
    // shared one core, and the blocks then never crossed between caches.
    class FreeingThread
    {
    public:
        FreeingThread(void (*start)(), void (*end)())
        {
            cpu_set_t other;
            CPU_ZERO(&other);
            m_Pinned = pthread_getaffinity_np(pthread_self(), sizeof(m_Allowed), &m_Allowed) == 0 && PickTwo(&other);
            m_Thread = std::thread([this, start, end, other] {
                if (m_Pinned)
                    pthread_setaffinity_np(pthread_self(), sizeof(other), &other);
                Serve(start, end);
            });
        }
        ~FreeingThread()
        {
            m_Quit.store(true, std::memory_order_release);
            m_Thread.join();
            if (m_Pinned)
                pthread_setaffinity_np(pthread_self(), sizeof(m_Allowed), &m_Allowed);
        }
        // Runs work on the other thread and returns when it is done.
        void Run(const std::function<void()>& work)
        {
            m_Work = &work;
            m_Pending.store(true, std::memory_order_release);
            for (unsigned spins = 0; m_Pending.load(std::memory_order_acquire); ++spins)
                Pause(spins);
        }

    private:
        void Serve(void (*start)(), void (*end)())
        {
            if (start)
                start();
            for (unsigned spins = 0; !m_Quit.load(std::memory_order_acquire); ++spins)
            {
                if (!m_Pending.load(std::memory_order_acquire))
                {
                    Pause(spins);
                    continue;
                }
                (*m_Work)();
                m_Pending.store(false, std::memory_order_release);
                spins = 0;
            }
            if (end)
                end();
        }

        // Holds this thread to the first allowed core and gives the second
        // for the other thread; false when fewer than two are allowed.
        bool PickTwo(cpu_set_t* other)
        {
            int first = -1;
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            {
                if (!CPU_ISSET(cpu, &m_Allowed))
                    continue;
                if (first < 0)
                {
                    first = cpu;
                    continue;
                }
                cpu_set_t here;
                CPU_ZERO(&here);
                CPU_SET(first, &here);
                CPU_SET(cpu, other);
                return pthread_setaffinity_np(pthread_self(), sizeof(here), &here) == 0;
            }
            return false;
        }
        static void Pause(unsigned spins)
        {
            if (spins < 4096)
                CpuRelax();
            else
                std::this_thread::yield();
        }

        cpu_set_t m_Allowed;
        bool m_Pinned = false;
        const std::function<void()>* m_Work = nullptr;
        std::atomic<bool> m_Pending{false};
        std::atomic<bool> m_Quit{false};
        std::thread m_Thread;
    };

    template<class Alloc, class Free>
    void RunCrossThread(benchmark::State& state, Alloc alloc, Free release, void (*threadStart)(), void (*threadEnd)())
    {
        static const LoadPattern pattern;
        std::vector<void*> made(kLoadBlocks);
        FreeingThread there(threadStart, threadEnd);
        for (auto _ : state)
        {
            for (int i = 0; i < kLoadBlocks; ++i)
                made[i] = alloc(pattern.sizes[i], i & 3);
            benchmark::ClobberMemory();
            const std::function<void()> freeAll = [&] {
                for (int i = 0; i < kLoadBlocks; ++i)
                    release(made[i], i & 3);
            };
            there.Run(freeAll);
        }
        state.SetItemsProcessed(state.iterations() * kLoadBlocks);
    }
    void BM_CrossThreadMimalloc(benchmark::State& state)
    {
        RunMimalloc(state, [&](auto allocate, auto release) {
            RunCrossThread(state, [=](size_t s, int) { return allocate(s); }, [=](void* p, int) { release(p); }, nullptr, nullptr);
        });
    }
    // The same with the header and counts (each thread counts its own frees,
    // as the labels' per-thread counters do).
    void BM_CrossThreadMimallocWithHeaderAndCounts(benchmark::State& state)
    {
        RunMimallocWithHeaderAndCounts(state, [&](auto allocate, auto release) { RunCrossThread(state, allocate, release, nullptr, nullptr); });
    }
    void BM_CrossThreadLabelsShared(benchmark::State& state)
    {
        const SharedManager& shared = GetSharedManager();
        RunShared(state, true, [&](auto allocate, auto release) {
            RunCrossThread(state, [=](size_t s, int l) { return allocate(s, kSharedLoadLabels[l]); },
                           [=](void* p, int l) { release(p, kSharedLoadLabels[l]); }, shared.threadStart, shared.threadEnd);
        });
    }

    void BM_LoadLabels(benchmark::State& state)
    {
        if (state.thread_index() == 0)
            EnsureStarted(true);
        GetMemoryManager().ThreadInitialize(1 << 20);
        // Objects, their names, serialized arrays and plain defaults.
        static const MemLabelId labels[4] = {kMemBaseObject, kMemString, kMemSerialization, kMemDefault};
        RunLoad(state,
                [](size_t s, int l) { return malloc_internal(s, 16, labels[l], kAllocateOptionNone, __FILE__, __LINE__); },
                [](void* p, int l) { free_alloc_internal(p, labels[l]); });
        if (state.thread_index() != 0)
            GetMemoryManager().ThreadCleanup();
    }
    void BM_LoadLabelsShared(benchmark::State& state)
    {
        RunShared(state, true, [&](auto allocate, auto release) {
            RunLoad(state, [=](size_t s, int l) { return allocate(s, kSharedLoadLabels[l]); }, [=](void* p, int l) { release(p, kSharedLoadLabels[l]); });
        });
    }
}

BENCHMARK(BM_LoopOnly)->Threads(1)->UseRealTime();
BENCHMARK(BM_LoopOnlyShared)->Threads(1)->UseRealTime();
BENCHMARK(BM_SystemMalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabel)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelNoProfiler)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabel)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SystemMallocLifo)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabelLifo)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelLifo)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Mimalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MimallocLifo)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LoadSystemMalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LoadMimalloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LoadMimallocWithHeaderAndCounts)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LoadLabels)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelNoProfilerShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DefaultLabelLifoShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabelShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TempLabelLifoShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LoadLabelsShared)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_CrossThreadMimalloc)->Threads(1)->UseRealTime();
BENCHMARK(BM_CrossThreadMimallocWithHeaderAndCounts)->Threads(1)->UseRealTime();
BENCHMARK(BM_CrossThreadLabelsShared)->Threads(1)->UseRealTime();
