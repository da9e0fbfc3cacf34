// The manager's start-up with other threads about: each case runs in a fresh
// process whose manager has not been started.
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Testing/TestRuntime.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstdarg>
#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    const char kExhaustedLine[] = "Preallocated memory of the memory manager exhausted";

    // What is printed to standard output meanwhile, kept without allocating
    // through the manager: the code watched destroys its allocators.
    class StdoutToFile
    {
    public:
        StdoutToFile()
        {
            fflush(stdout);
            m_File = tmpfile();
            m_Saved = dup(1);
            dup2(fileno(m_File), 1);
        }
        const char* Finish()
        {
            fflush(stdout);
            dup2(m_Saved, 1);
            close(m_Saved);
            rewind(m_File);
            m_Text[fread(m_Text, 1, sizeof(m_Text) - 1, m_File)] = '\0';
            fclose(m_File);
            return m_Text;
        }
    private:
        FILE* m_File;
        int m_Saved;
        char m_Text[16384];
    };
}

TEST(MemoryManagerStartUp, ThreadsThatAllocateAndRegisterWhileTheManagerStartsAreServedAndFreeEverything)
{
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    ASSERT_FALSE(GetMemoryManager().IsActive());
    BaseAllocator* fallback = GetMemoryManager().GetFallbackAllocator();
    const size_t fallbackBefore = fallback->GetNumberOfAllocations();
    const int lowLevelTempBefore = GetMemoryManager().GetLowLevelTempAllocationCount();

    const MemLabelId labels[] = {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemBaseObject, kMemString, kMemTexture, kMemNewDelete};
    const int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([&, t] {
            // The work in a scope of its own: everything it made is gone
            // before the thread's clean-up, as for a thread of the engine.
            [&] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire))
            {
            }
            std::mt19937 rng(t + 1);
            struct Live { unsigned char* p; size_t size; MemLabelId label; };
            std::vector<Live> live;
            live.reserve(256);
            // Half the threads register first, half after their first
            // blocks: both meet every stage of the main thread's start-up.
            bool registered = false;
            if (t % 2 == 0)
            {
                GetMemoryManager().ThreadInitialize(0x4000);
                registered = true;
            }
            for (int step = 0; step < 3000; ++step)
            {
                if (!registered && step == 200)
                {
                    GetMemoryManager().ThreadInitialize(0x4000);
                    registered = true;
                }
                if (live.size() < 256 && (live.empty() || rng() % 3 != 0))
                {
                    const MemLabelId label = labels[rng() % (sizeof(labels) / sizeof(labels[0]))];
                    const size_t size = 1 + rng() % 2048;
                    auto* p = static_cast<unsigned char*>(malloc_internal(size, 16, label, kAllocateOptionNone, __FILE__, __LINE__));
                    if (!p)
                    {
                        failures++;
                        continue;
                    }
                    memset(p, t + 1, size);
                    live.push_back({p, size, label});
                }
                else
                {
                    const size_t at = rng() % live.size();
                    const Live block = live[at];
                    live[at] = live.back();
                    live.pop_back();
                    // No other thread was handed these bytes.
                    for (size_t i = 0; i < block.size; ++i)
                        if (block.p[i] != t + 1)
                        {
                            failures++;
                            break;
                        }
                    free_alloc_internal(block.p, block.label);
                }
            }
            for (const Live& block : live)
                free_alloc_internal(block.p, block.label);
            }();
            GetMemoryManager().ThreadCleanup();
        });
    }
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    MemoryManager::StaticInitialize();
    for (std::thread& thread : threads)
        thread.join();
    std::vector<std::thread>().swap(threads);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(GetMemoryManager().IsActive());
    EXPECT_EQ(GetMemoryManager().GetAllocatorCount(), 6);
    // What the fallback heap served before the start-up went back to it.
    EXPECT_EQ(fallback->GetNumberOfAllocations(), fallbackBefore);
    EXPECT_EQ(GetMemoryManager().GetLowLevelTempAllocationCount(), lowLevelTempBefore);
    // Everything else was freed in the allocators that made it.
    StdoutToFile console;
    MemoryManager::StaticDestroy();
    const std::string text = console.Finish();
    EXPECT_EQ(CountOf(text, "destroyed with"), 0) << text;
}

TEST(MemoryManagerStartUp, StartUpPastThePreallocatedAreaUsesSystemMemoryAndSaysSoOnce)
{
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    // The area holds one start-up's allocators: each start-up after a
    // StaticDestroy makes them anew past its end. (The sanitizer build's leak
    // check at the end of this process finds any that are not given back.)
    int saidExhausted = 0;
    for (int round = 0; round < 3; ++round)
    {
        {
            StdoutToFile console;
            MemoryManager::StaticInitialize();
            saidExhausted += CountOf(console.Finish(), kExhaustedLine);
        }
        MemoryManager& manager = GetMemoryManager();
        ASSERT_TRUE(manager.IsActive());
        const char* names[] = {"ALLOC_DEFAULT", "ALLOC_TEMP_JOB", "ALLOC_GAMEOBJECT", "ALLOC_GFX", "ALLOC_PROFILER", "ALLOC_TEMP_THREAD"};
        ASSERT_EQ(manager.GetAllocatorCount(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_STREQ(manager.GetAllocatorName(i), names[i]);
        for (MemLabelId label : {kMemDefault, kMemTempAlloc, kMemTempJobAlloc, kMemBaseObject, kMemTexture, kMemProfiler})
        {
            void* p = malloc_internal(300, 16, label, kAllocateOptionNone, __FILE__, __LINE__);
            ASSERT_NE(p, nullptr);
            EXPECT_NE(manager.GetAllocatorContainingPtr(p), manager.GetFallbackAllocator());
            memset(p, 0x33, 300);
            free_alloc_internal(p, label);
        }
        // Everything freed: the allocators, wherever they lie, are destroyed clean.
        StdoutToFile console;
        MemoryManager::StaticDestroy();
        EXPECT_EQ(CountOf(console.Finish(), "destroyed with"), 0) << "round " << round;
        EXPECT_FALSE(manager.IsActive());
    }
    EXPECT_EQ(saidExhausted, 1);
}

// What is still alive when the manager stops and is freed later (the buffers
// of static objects at process exit) goes back to where it came from: large
// and small blocks of the destroyed heaps, and blocks the system heap made for
// code that allocates past the manager. (The sanitizer build's leak check at
// the end of this process finds any that are dropped instead.)
TEST(MemoryManagerStartUp, BlocksFreedAfterTheManagerStoppedAreGivenBack)
{
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    MemoryManager::StaticInitialize();
    ASSERT_TRUE(GetMemoryManager().IsActive());
    struct Late
    {
        void* pointer;
        MemLabelId label;
        size_t size;
    };
    std::vector<Late> late;
    for (MemLabelId label : {kMemDefault, kMemNewDelete, kMemBaseObject, kMemTexture})
        for (size_t size : {size_t(48), size_t(900), size_t(20000), size_t(1) << 20})
            late.push_back({malloc_internal(size, 16, label, kAllocateOptionNone, __FILE__, __LINE__), label, size});
    void* systemBlock = malloc(5000);
    ASSERT_NE(systemBlock, nullptr);
    {
        StdoutToFile console;
        MemoryManager::StaticDestroy();
        EXPECT_NE(std::string(console.Finish()).find("ALLOC_DEFAULT destroyed with"), std::string::npos);
    }
    ASSERT_FALSE(GetMemoryManager().IsActive());
    for (const Late& block : late)
    {
        ASSERT_NE(block.pointer, nullptr);
        memset(block.pointer, 0x3C, block.size); // still the owner's memory
        free_alloc_internal(block.pointer, block.label);
    }
    GetMemoryManager().Deallocate(systemBlock, kMemNewDelete);
    // No copy of the pointers stays for the leak check to find.
    std::vector<Late>().swap(late);
    systemBlock = nullptr;
}

namespace
{
    // Blocks the console handler below frees when the manager, stopping,
    // says what its heaps still hold: as a log capture does whose text grows
    // (its old buffer freed) on that very line.
    void* g_FreedByTheReport[2] = {};
    char g_ReportLines[2048];

    bool FreeBlocksOnTheReport(LogType, const char* format, va_list args)
    {
        const size_t used = strlen(g_ReportLines);
        vsnprintf(g_ReportLines + used, sizeof(g_ReportLines) - used, format, args);
        for (void*& block : g_FreedByTheReport)
        {
            free_alloc_internal(block, kMemDefault);
            block = nullptr;
        }
        return false;
    }
}

TEST(MemoryManagerStartUp, BlocksFreedByTheLiveBlockReportGoBackToTheirHeap)
{
    if (!TestRunsBeforeRuntime())
    {
        EXPECT_EQ(RunCurrentTestBeforeRuntime(), 0);
        return;
    }
    ASSERT_TRUE(BaseAllocator::s_ReportLiveBlocksOnDestroy.load());
    MemoryManager::StaticInitialize();
    ASSERT_TRUE(GetMemoryManager().IsActive());
    // A large block (straight from the system, known only to the heap's
    // table) and a small one of the default heap.
    g_FreedByTheReport[0] = malloc_internal(13856, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    g_FreedByTheReport[1] = malloc_internal(40, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    ASSERT_NE(g_FreedByTheReport[0], nullptr);
    ASSERT_NE(g_FreedByTheReport[1], nullptr);
    SetLogEntryHandler(FreeBlocksOnTheReport);
    MemoryManager::StaticDestroy();
    SetLogEntryHandler(nullptr);
    EXPECT_NE(strstr(g_ReportLines, "ALLOC_DEFAULT destroyed with 2 live blocks"), nullptr) << g_ReportLines;
    EXPECT_EQ(g_FreedByTheReport[0], nullptr);
    EXPECT_EQ(g_FreedByTheReport[1], nullptr);
}
