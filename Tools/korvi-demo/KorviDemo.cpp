// A look at the memory manager outside the player (the player itself runs
// under korvi-host): starts the memory manager, allocates under several
// labels from several threads (each with its own temporary stack), and
// prints every allocator's statistics in the memory manager's own overview
// format.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{
    struct Live { void* pointer; MemLabelId label; };

    void Work(int seed, std::vector<Live>& kept)
    {
        // The main thread's stack was made at start-up; its cleanup is the shutdown.
        const bool worker = !Thread::CurrentThreadIsMainThread();
        if (worker)
            GetMemoryManager().ThreadInitialize(64 * 1024);
        const MemLabelId labels[] = {kMemDefault, kMemString, kMemBaseObject, kMemTexture, kMemVertexData, kMemProfiler, kMemFile};
        std::mt19937 rng(seed);
        for (int frame = 0; frame < 50; ++frame)
        {
            // Frame-local scratch memory and job memory.
            void* scratch[8];
            for (void*& s : scratch)
                s = KORVI_MALLOC(kMemTempAlloc, 64 + rng() % 8000);
            void* job = KORVI_MALLOC(kMemTempJobAlloc, 256 + rng() % 4000);
            for (int i = 7; i >= 0; --i)
                KORVI_FREE(kMemTempAlloc, scratch[i]);
            KORVI_FREE(kMemTempJobAlloc, job);
            // Longer-lived memory, part of which stays alive for the report.
            const MemLabelId& label = labels[rng() % 7];
            void* p = KORVI_MALLOC(label, 16 + rng() % 20000);
            if (rng() % 3 == 0)
                kept.push_back({p, label});
            else
                KORVI_FREE(label, p);
            GetMemoryManager().ThreadTempAllocFrameMaintenance();
        }
        if (worker)
            GetMemoryManager().ThreadCleanup();
    }

    void PrintLabel(const MemLabelId& label)
    {
        MemoryManager& manager = GetMemoryManager();
        printf_console("  %-14s allocated: %zuB in %d blocks, largest %zuB\n", GetMemcatName(label),
                       manager.GetAllocatedMemory(label), manager.GetAllocCount(label), manager.GetLargestAlloc(label));
    }
}

int main()
{
    // What RuntimeInitialize will do first.
    MemoryManager::StaticInitialize();
    MemoryManager& manager = GetMemoryManager();

    const int kThreads = 4;
    std::vector<std::vector<Live>> kept(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(Work, t + 1, std::ref(kept[t]));
    Work(100, kept[kThreads]);
    for (auto& t : threads)
        t.join();
    manager.FrameMaintenance(false);

    char text[4096] = "";
    PrintShortMemoryStats(text, sizeof(text), kMemTempAlloc);
    printf_console("%s", text);
    printf_console("\nPer label (allocations still alive):\n");
    for (const MemLabelId& label : {kMemDefault, kMemString, kMemBaseObject, kMemTexture, kMemVertexData, kMemProfiler, kMemFile, kMemNewDelete})
        PrintLabel(label);
    printf_console("\nTotal allocated: %zuB, reserved: %zuB, unused reserved: %zuB\n", manager.GetTotalAllocatedMemory(),
                   manager.GetTotalReservedMemory(), manager.GetTotalUnusedReservedMemory());

    for (auto& list : kept)
        for (const Live& l : list)
            KORVI_FREE(l.label, l.pointer);
    printf_console("After freeing: [ %s ] used: %zuB\n", manager.GetAllocatorName(0), manager.GetAllocatorAtIndex(0)->GetAllocatedMemorySize());
    // What RuntimeCleanup will do last: final maintenance, then release the allocators.
    manager.FrameMaintenance(true);
    MemoryManager::StaticDestroy();
    return 0;
}
