// The engine's heaps as the address sanitizer sees them (AllocatorSanitizer.h):
// for every kind of allocator, a block is usable up to its last byte and a
// read of one byte past it is reported, also when the next block of the same
// allocator follows right after. Only meaningful in the sanitizer build; the
// other builds skip.
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/Allocator/BatchAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include <cstring>

namespace
{
    const size_t kSize = 13;

    // What the makers leave alive stays reachable from here, so that the leak
    // checker at the end of the test process has nothing to say.
    void* g_Kept[128];
    size_t g_KeptCount = 0;
    template<class T> T* Keep(T* p)
    {
        if (g_KeptCount < sizeof(g_Kept) / sizeof(g_Kept[0]))
            g_Kept[g_KeptCount++] = p;
        return p;
    }

    // Each maker returns a block of kSize bytes with, where the allocator
    // packs blocks, a neighbour of its own kind right after it. Allocators
    // and blocks are left alive: a death test's process ends with them.
    char* DefaultHeapBlock() { return Keep(static_cast<char*>(malloc_internal(kSize, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__))); }
    char* TempStackBlock()
    {
        char* block = Keep(static_cast<char*>(malloc_internal(kSize, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__)));
        Keep(malloc_internal(kSize, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        return block;
    }
    // The job allocator is the manager's own: what this process keeps of it
    // is freed at the end of the test, so later tests find it empty.
    void* g_KeptJobBlocks[8];
    size_t g_KeptJobBlockCount = 0;
    void* KeepJobBlock(void* p)
    {
        if (g_KeptJobBlockCount < sizeof(g_KeptJobBlocks) / sizeof(g_KeptJobBlocks[0]))
            g_KeptJobBlocks[g_KeptJobBlockCount++] = p;
        return p;
    }
    [[maybe_unused]] void FreeKeptJobBlocks()
    {
        while (g_KeptJobBlockCount > 0)
            free_alloc_internal(g_KeptJobBlocks[--g_KeptJobBlockCount], kMemTempJobAlloc);
    }
    char* JobBlock()
    {
        char* block = static_cast<char*>(KeepJobBlock(malloc_internal(kSize, 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__)));
        KeepJobBlock(malloc_internal(kSize, 16, kMemTempJobAlloc, kAllocateOptionNone, __FILE__, __LINE__));
        return block;
    }
    char* FallbackHeapBlock()
    {
        BaseAllocator* fallback = GetMemoryManager().GetFallbackAllocator();
        char* block = Keep(static_cast<char*>(fallback->Allocate(kSize, 1)));
        Keep(fallback->Allocate(kSize, 1));
        return block;
    }
    char* DynamicHeapLargeBlock()
    {
        DynamicHeapAllocator* heap = Keep(new DynamicHeapAllocator(0x10000, 0, true, nullptr, "ALLOC_TEST_HEAP"));
        // Past the pool size: a system block of its own.
        return Keep(static_cast<char*>(heap->Allocate(0x10000 + kSize, 16)));
    }
    char* StackBlock()
    {
        StackAllocator* stack = Keep(new StackAllocator(4096, kMemTempOverflow, "ALLOC_TEST_STACK"));
        char* block = static_cast<char*>(stack->Allocate(kSize, 4));
        stack->Allocate(kSize, 4);
        return block;
    }
    char* StackOverflowBlock()
    {
        StackAllocator* stack = Keep(new StackAllocator(64, kMemTempOverflow, "ALLOC_TEST_STACK"));
        Keep(stack->Allocate(40, 16));
        return Keep(static_cast<char*>(stack->Allocate(kSize, 16)));
    }
    char* LinearBlock()
    {
        ThreadsafeLinearAllocator* jobs = Keep(new ThreadsafeLinearAllocator(4096, 2, "ALLOC_TEST_JOB"));
        char* block = static_cast<char*>(jobs->Allocate(kSize, 4));
        jobs->Allocate(kSize, 4);
        return block;
    }
    char* LinearOverflowBlock()
    {
        ThreadsafeLinearAllocator* jobs = Keep(new ThreadsafeLinearAllocator(256, 1, "ALLOC_TEST_JOB"));
        Keep(jobs->Allocate(200, 16));
        return Keep(static_cast<char*>(jobs->Allocate(kSize, 16)));
    }
    char* BatchBlock()
    {
        struct Arrays { char* first; char* second; };
        Arrays* arrays = Keep(new Arrays());
        BatchAllocator batch;
        batch.Allocate(arrays->first, kSize, 1);
        batch.Allocate(arrays->second, kSize, 1);
        Keep(batch.Commit(kMemDefault));
        return arrays->first;
    }
    char* PageBlock()
    {
        AtomicPageAllocator* pages = Keep(new AtomicPageAllocator("ALLOC_TEST_PAGES", kMemDefault));
        PerThreadPageAllocator* cursor = Keep(new PerThreadPageAllocator(*pages));
        const char text[kSize] = "twelve bytes";
        char* block = static_cast<char*>(cursor->AllocateAndCopy(text, kSize));
        cursor->AllocateAndCopy(text, kSize);
        return block;
    }

    struct Kind
    {
        const char* name;
        char* (*make)();
        size_t size;
    };
    const Kind kKinds[] = {
        {"default heap (kMemDefault)", DefaultHeapBlock, kSize},
        {"thread's temporary stack (kMemTempAlloc)", TempStackBlock, kSize},
        {"job memory (kMemTempJobAlloc)", JobBlock, kSize},
        {"fallback heap, a TLSF pool", FallbackHeapBlock, kSize},
        {"dynamic heap, a large block", DynamicHeapLargeBlock, 0x10000 + kSize},
        {"stack allocator", StackBlock, kSize},
        {"stack allocator, spilled", StackOverflowBlock, kSize},
        {"linear allocator", LinearBlock, kSize},
        {"linear allocator, spilled", LinearOverflowBlock, kSize},
        {"batch allocator", BatchBlock, kSize},
        {"page allocator", PageBlock, kSize},
    };

    [[maybe_unused]] char ReadAt(const char* block, size_t index) { return *static_cast<const volatile char*>(block + index); }
}

TEST_F(ActiveMemoryManager, EveryAllocatorKindKeepsItsBlocksWholeAndReportsOneBytePast)
{
#if !defined(KORVI_ASAN_HEAPS)
    GTEST_SKIP() << "only the address sanitizer build poisons the heaps";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Kind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        char* block = kind.make();
        ASSERT_NE(block, nullptr);
        // Every byte of the block is the caller's.
        memset(block, 0x5A, kind.size);
        EXPECT_EQ(0x5A, ReadAt(block, kind.size - 1));
        EXPECT_DEATH(ReadAt(kind.make(), kind.size), "AddressSanitizer: (use-after-poison|heap-buffer-overflow)");
    }
    FreeKeptJobBlocks();
#endif
}

TEST_F(ActiveMemoryManager, FreedTemporaryBlocksAreReportedWhenRead)
{
#if !defined(KORVI_ASAN_HEAPS)
    GTEST_SKIP() << "only the address sanitizer build poisons the heaps";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            char* block = static_cast<char*>(malloc_internal(kSize, 16, kMemTempAlloc, kAllocateOptionNone, __FILE__, __LINE__));
            free_alloc_internal(block, kMemTempAlloc);
            ReadAt(block, 0);
        },
        "AddressSanitizer: use-after-poison");
    EXPECT_DEATH(
        {
            ThreadsafeLinearAllocator* jobs = Keep(new ThreadsafeLinearAllocator(4096, 2, "ALLOC_TEST_JOB"));
            char* block = static_cast<char*>(jobs->Allocate(kSize, 16));
            jobs->Deallocate(block);
            ReadAt(block, 0);
        },
        "AddressSanitizer: use-after-poison");
#endif
}
