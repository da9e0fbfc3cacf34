// StackAllocator, ThreadsafeLinearAllocator, BatchAllocator and the page allocators.
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/AtomicPageAllocator.h"
#include "Runtime/Allocator/BatchAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/ThreadPointerTable.h"
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Testing/WaitUntil.h"
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST_F(ActiveMemoryManager, StackAllocatorReleasesInChainOrder)
{
    StackAllocator stack(4096, kMemTempOverflow, "ALLOC_TEST_STACK");
    char* a = static_cast<char*>(stack.Allocate(100, 16));
    char* b = static_cast<char*>(stack.Allocate(200, 64));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(IsAligned(b, 64));
    EXPECT_GT(b, a);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 2u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 300u);

    // Freeing the lower one only marks it; freeing the top then releases both.
    stack.Deallocate(a);
    char* c = static_cast<char*>(stack.Allocate(10, 16));
    EXPECT_GT(c, b);
    stack.Deallocate(c);
    stack.Deallocate(b);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
    EXPECT_FALSE(stack.Contains(a));
    char* again = static_cast<char*>(stack.Allocate(100, 16));
    EXPECT_EQ(again, a); // back at the block start

    // The top grows in place into the free room; a lower block moves.
    EXPECT_EQ(stack.Reallocate(again, 1000, 16), again);
    EXPECT_EQ(stack.GetPtrSize(again), 1000u);
    char* top = static_cast<char*>(stack.Allocate(16, 16));
    strcpy(again, "moved");
    char* moved = static_cast<char*>(stack.Reallocate(again, 2000, 16));
    EXPECT_NE(moved, again);
    EXPECT_STREQ(moved, "moved");
    int walked = 0;
    stack.WalkAllocations([](const void*, size_t, void* n) { ++*static_cast<int*>(n); }, &walked);
    EXPECT_EQ(walked, 2);
    stack.Deallocate(moved);
    stack.Deallocate(top);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
}

// Far more live blocks than a frame usually holds, freed in a scattered
// order: the top comes back only with the last of them, and every block
// stays in the stack's block (none spills).
TEST_F(ActiveMemoryManager, StackAllocatorChainGrowsPastItsFirstCapacity)
{
    StackAllocator stack(0x100000, kMemTempOverflow, "ALLOC_TEST_STACK");
    const int kBlocks = 3000;
    std::vector<char*> blocks;
    for (int i = 0; i < kBlocks; ++i)
    {
        blocks.push_back(static_cast<char*>(stack.Allocate(16 + i % 48, 16)));
        ASSERT_NE(blocks.back(), nullptr);
        ASSERT_FALSE(stack.IsOverflowAllocation(blocks.back()));
        memset(blocks.back(), i & 0xFF, 16);
    }
    EXPECT_EQ(stack.GetShortFall(), 0);
    // Every second block first (no release of the top), then the rest from
    // the bottom up: only the last free unwinds the whole chain.
    for (int i = 1; i < kBlocks; i += 2)
        stack.Deallocate(blocks[i]);
    EXPECT_EQ(stack.GetNumberOfAllocations(), static_cast<size_t>(kBlocks / 2));
    for (int i = 0; i < kBlocks; i += 2)
    {
        EXPECT_EQ(static_cast<unsigned char>(blocks[i][0]), static_cast<unsigned char>(i & 0xFF));
        stack.Deallocate(blocks[i]);
    }
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 0u);
    void* again = stack.Allocate(16, 16);
    EXPECT_EQ(again, blocks[0]); // back at the block start
    stack.Deallocate(again);
}

// A pointer into the middle of a block, or a block freed twice, leaves the
// stack's chain and statistics as they were.
TEST_F(ActiveMemoryManager, StackAllocatorIgnoresPointersThatAreNoLiveBlock)
{
    StackAllocator stack(4096, kMemTempOverflow, "ALLOC_TEST_STACK");
    char* a = static_cast<char*>(stack.Allocate(256, 16));
    char* b = static_cast<char*>(stack.Allocate(64, 16));
    ASSERT_TRUE(a && b);
    // What the middle of a holds where a header would be: a chain index.
    memset(a, 0, 256);
    stack.Deallocate(a + 128);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 2u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 320u);
    stack.Deallocate(a);
    stack.Deallocate(a);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 1u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 64u);
    stack.Deallocate(b);
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);
    void* again = stack.Allocate(16, 16);
    EXPECT_EQ(again, a);
    stack.Deallocate(again);
}

TEST_F(ActiveMemoryManager, StackAllocatorSpillsAndGrowsAtMaintenance)
{
    StackAllocator stack(0x100000, kMemTempOverflow, "ALLOC_TEST_STACK");
    void* inBlock = stack.Allocate(16, 16);
    void* spilled = stack.Allocate(0x100000 + 10, 16);
    ASSERT_NE(spilled, nullptr);
    EXPECT_TRUE(stack.IsOverflowAllocation(spilled));
    EXPECT_TRUE(stack.Contains(spilled));
    EXPECT_EQ(stack.GetShortFall(), 0x100000 + 10);
    stack.Deallocate(spilled);
    stack.FrameMaintenance(false);
    EXPECT_EQ(stack.GetBlockSize(), 0x100000u); // not empty yet
    stack.Deallocate(inBlock);
    stack.FrameMaintenance(false);
    // 1 MB + 1 MB + 10: doubling to 1 MB, then steps of 1 MB.
    EXPECT_EQ(stack.GetBlockSize(), 0x300000u);
    EXPECT_EQ(stack.GetReservedMemorySize(), 0x300000u);
    stack.FrameMaintenance(false); // no overflow since: unchanged
    EXPECT_EQ(stack.GetBlockSize(), 0x300000u);

    stack.SetBlockSize(8192);
    EXPECT_EQ(stack.GetBlockSize(), 8192u);
    void* p = stack.Allocate(9000, 16);
    EXPECT_TRUE(stack.IsOverflowAllocation(p));
    void* q = stack.Reallocate(p, 20000, 16);
    EXPECT_EQ(stack.GetShortFall(), 20000);
    stack.Deallocate(q);
    EXPECT_EQ(stack.GetShortFall(), 0);
}

// A block size below what the live blocks use keeps them whole (the block
// only shrinks to their end, and they keep their bytes where the block moved
// them); a spilled block's size is its heap's, not read from a header of the
// stack.
TEST_F(ActiveMemoryManager, StackAllocatorKeepsItsLiveBlocksWhenMadeSmallerAndSizesSpilledOnes)
{
    StackAllocator stack(0x10000, kMemTempOverflow, "ALLOC_TEST_STACK");
    char* a = static_cast<char*>(stack.Allocate(1000, 16));
    char* b = static_cast<char*>(stack.Allocate(3000, 16));
    ASSERT_TRUE(a && b);
    memset(a, 'a', 1000);
    memset(b, 'b', 3000);
    stack.Deallocate(a); // only marked: b is above it

    stack.SetBlockSize(512);
    EXPECT_GE(stack.GetBlockSize(), 4000u);
    struct Seen { std::vector<const char*> blocks; std::vector<size_t> sizes; } seen;
    stack.WalkAllocations([](const void* p, size_t size, void* s) {
        static_cast<Seen*>(s)->blocks.push_back(static_cast<const char*>(p));
        static_cast<Seen*>(s)->sizes.push_back(size);
    }, &seen);
    ASSERT_EQ(seen.sizes, std::vector<size_t>{3000});
    const char* moved = seen.blocks[0];
    EXPECT_EQ(std::string(moved, 3000), std::string(3000, 'b'));
    EXPECT_EQ(stack.GetPtrSize(moved), 3000u);
    EXPECT_EQ(stack.GetAllocatedMemorySize(), 3000u);
    // The next block goes behind it, or spills when the block ends there.
    char* next = static_cast<char*>(stack.Allocate(16, 16));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(stack.IsOverflowAllocation(next) || next >= moved + 3000);
    stack.Deallocate(next);
    stack.Deallocate(const_cast<char*>(moved));
    EXPECT_EQ(stack.GetNumberOfAllocations(), 0u);

    void* spilled = stack.Allocate(0x20000, 16);
    ASSERT_TRUE(stack.IsOverflowAllocation(spilled));
    const size_t size = stack.GetPtrSize(spilled);
    EXPECT_GE(size, 0x20000u);
    EXPECT_EQ(size, GetMemoryManager().GetAllocator(kMemTempOverflow)->GetPtrSize(spilled));
    stack.Deallocate(spilled);
}

// Every live thread finds only the entry it set (or none, when another live
// thread holds its slot), and a cleared entry is gone for the next thread
// that gets the same thread pointer (threads started one after another
// usually do).
TEST(ThreadPointerTable, EachThreadFindsOnlyItsOwnEntryUntilItClearsIt)
{
    static ThreadPointerTable table;
    int mine = 0;
    ASSERT_EQ(table.Find(), nullptr);
    ASSERT_TRUE(table.Set(&mine));
    EXPECT_EQ(table.Find(), &mine);

    constexpr int kThreads = 8;
    int values[kThreads] = {};
    std::atomic<int> arrived{0}, set{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            if (table.Find() != nullptr)
                ++wrong;
            ++arrived;
            WaitUntil([&] { return arrived.load() == kThreads; });
            // All live at once: distinct thread pointers.
            const bool own = table.Set(&values[i]);
            if (table.Find() != (own ? &values[i] : nullptr))
                ++wrong;
            set += own;
            table.Clear();
            if (table.Find() != nullptr)
                ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(set.load(), 1);
    EXPECT_EQ(table.Find(), &mine); // the other threads left the main thread's entry alone

    for (int round = 0; round < 4; ++round)
        std::thread([&] {
            if (table.Find() != nullptr)
                ++wrong;
            table.Set(&values[round]);
            table.Clear();
        }).join();
    EXPECT_EQ(wrong.load(), 0);
    table.Clear();
    EXPECT_EQ(table.Find(), nullptr);
}

class JobAllocator : public ActiveMemoryManager
{
protected:
    static constexpr int kBlock = 4096;
    ThreadsafeLinearAllocator m_Jobs{kBlock, 4, "ALLOC_TEST_JOB"};
};

TEST_F(JobAllocator, RequestsTooLargeForABlockOverflow)
{
    // need = size + alignment + 11 (plus the sanitizer build's redzone): equal
    // to the block size goes to overflow.
    size_t fitting = kBlock;
    while (ThreadsafeLinearAllocator::BlockBytesFor(fitting, 16) >= size_t(kBlock))
        --fitting;
    if (AllocatorSanitizer::kRedzone == 0)
    {
        EXPECT_EQ(fitting, size_t(kBlock - 16 - 12));
    }
    void* exact = m_Jobs.Allocate(fitting + 1, 16);
    void* below = m_Jobs.Allocate(fitting, 16);
    EXPECT_EQ(m_Jobs.GetOverflowCount(), 1);
    EXPECT_TRUE(m_Jobs.Contains(exact));
    EXPECT_TRUE(m_Jobs.Contains(below));
    EXPECT_EQ(m_Jobs.GetPtrSize(exact), fitting + 1);
    m_Jobs.Deallocate(exact);
    m_Jobs.Deallocate(below);
    EXPECT_EQ(m_Jobs.GetOverflowCount(), 0);
    EXPECT_FALSE(m_Jobs.Contains(exact));
}

TEST_F(JobAllocator, FullBlocksSpillAndEmptiedBlocksComeBack)
{
    std::vector<void*> blocks[4];
    // Fill all four blocks: 32 allocations of 100 (+16+11) fit a 4096-byte
    // block (fewer with the sanitizer build's redzones).
    const int perBlock = static_cast<int>(kBlock / ThreadsafeLinearAllocator::BlockBytesFor(100, 16));
    if (AllocatorSanitizer::kRedzone == 0)
    {
        EXPECT_EQ(perBlock, 32);
    }
    for (int i = 0; i < 4 * perBlock; ++i)
    {
        void* p = m_Jobs.Allocate(100, 16);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsAligned(p, 16));
        blocks[m_Jobs.GetCurrentBlockIndex()].push_back(p);
    }
    EXPECT_EQ(m_Jobs.GetBlockCount(), 4);
    EXPECT_EQ(m_Jobs.GetReservedMemorySize(), 4u * kBlock);
    void* spilled = m_Jobs.Allocate(100, 16);
    EXPECT_EQ(m_Jobs.GetCurrentBlockIndex(), -1);
    EXPECT_EQ(m_Jobs.GetOverflowCount(), 1);
    EXPECT_TRUE(m_Jobs.Contains(spilled));

    // Emptying one block makes it current again, from its start.
    for (void* p : blocks[2])
        m_Jobs.Deallocate(p);
    EXPECT_EQ(m_Jobs.GetCurrentBlockIndex(), 2);
    void* reused = m_Jobs.Allocate(100, 16);
    EXPECT_TRUE(reused >= blocks[2].front() && reused <= blocks[2].back());
    EXPECT_EQ(m_Jobs.GetBlockCount(), 4);

    // A pointer freed twice is reported the second time and changes nothing.
    m_Jobs.Deallocate(reused);
    {
        ConsoleCapture console;
        m_Jobs.Deallocate(reused);
        EXPECT_NE(console.Text().find("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!"), std::string::npos);
    }
    m_Jobs.Deallocate(spilled);
    for (int b : {0, 1, 3})
        for (void* p : blocks[b])
            m_Jobs.Deallocate(p);
    EXPECT_EQ(m_Jobs.GetAllocatedMemorySize(), 0u);
}

TEST_F(JobAllocator, ReallocateAndLeakReportAtCleanup)
{
    char* p = static_cast<char*>(m_Jobs.Allocate(100, 16));
    strcpy(p, "job");
    EXPECT_EQ(m_Jobs.Reallocate(p, 50, 16), p);
    char* q = static_cast<char*>(m_Jobs.Reallocate(p, 500, 64));
    EXPECT_TRUE(IsAligned(q, 64));
    EXPECT_STREQ(q, "job");
    m_Jobs.FrameMaintenance(false);
    {
        ConsoleCapture console;
        m_Jobs.FrameMaintenance(true);
        EXPECT_NE(console.Text().find("There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance"), std::string::npos);
    }
    m_Jobs.Deallocate(q);
    ConsoleCapture console;
    m_Jobs.FrameMaintenance(true);
    EXPECT_EQ(console.Text(), "");
}

TEST_F(JobAllocator, ConcurrentAllocationNeverOverlaps)
{
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> live;
            for (int i = 0; i < 3000; ++i)
            {
                auto* p = static_cast<unsigned char*>(m_Jobs.Allocate(8 + (i * 37) % 300, 16));
                memset(p, t + 1, 8);
                live.push_back(p);
                if (live.size() > 20)
                {
                    for (unsigned char* q : live)
                        if (q[0] != t + 1 || q[7] != t + 1) damaged++;
                    for (unsigned char* q : live)
                        m_Jobs.Deallocate(q);
                    live.clear();
                }
            }
            for (unsigned char* q : live)
                m_Jobs.Deallocate(q);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(m_Jobs.GetOverflowCount(), 0);
    EXPECT_EQ(m_Jobs.GetAllocatedMemorySize(), 0u);
}

TEST_F(ActiveMemoryManager, BatchAllocatorPlacesArraysInOneBlock)
{
    struct Parent { float* values; int* indices; char pad[3]; };
    Parent* parents = nullptr;
    BatchAllocator batch;
    int parent = batch.Allocate(parents, 1);
    ASSERT_EQ(parent, 0);
    EXPECT_EQ(batch.AllocateField<float>(parent, offsetof(Parent, values), 10, 32), 1);
    EXPECT_EQ(batch.AllocateField<int>(parent, offsetof(Parent, indices), 7, 64), 2);
    EXPECT_EQ(batch.AllocateField<int>(5, 0, 1), -1); // parent must come first
    BatchAllocator good;
    good.Allocate(parents, 1);
    good.AllocateField<float>(0, offsetof(Parent, values), 10, 32);
    good.AllocateField<int>(0, offsetof(Parent, indices), 7, 64);
    char* block = static_cast<char*>(good.Commit(kMemDefault));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(static_cast<void*>(parents), static_cast<void*>(block));
    EXPECT_TRUE(IsAligned(parents->values, 32));
    EXPECT_TRUE(IsAligned(parents->indices, 64));
    EXPECT_GE(reinterpret_cast<char*>(parents->values), block + sizeof(Parent));
    EXPECT_GE(reinterpret_cast<char*>(parents->indices), reinterpret_cast<char*>(parents->values + 10));
    EXPECT_LE(reinterpret_cast<char*>(parents->indices + 7), block + good.GetTotalSize());
    EXPECT_TRUE(IsAligned(block, 64));
    EXPECT_EQ(batch.Commit(kMemDefault), nullptr); // a failed batch commits nothing
    KORVI_FREE(kMemDefault, block);
}

TEST_F(ActiveMemoryManager, PageAllocatorRunsOutAfterItsPages)
{
    AtomicPageAllocator pages("Test", kMemDefault);
    for (int i = 0; i < AtomicPageAllocator::kMaxPages; ++i)
        ASSERT_NE(pages.AllocatePage(16), nullptr);
    {
        ConsoleCapture console;
        EXPECT_EQ(pages.AllocatePage(16), nullptr);
        EXPECT_NE(console.Text().find("Test Page Allocator out of memory. Maximum allowed memory: 256.0 MB"), std::string::npos) << console.Text();
    }
    pages.Clear();
    EXPECT_EQ(pages.GetPageCount(), 0);

    PerThreadPageAllocator cursor(pages);
    const char text[] = "abcdefg";
    char* a = static_cast<char*>(cursor.AllocateAndCopy(text, 5));
    char* b = static_cast<char*>(cursor.AllocateAndCopy(text, 8));
    // five bytes take one alignment unit (and the sanitizer build's redzone)
    EXPECT_EQ(b, a + ((5 + AllocatorSanitizer::kRedzone + PerThreadPageAllocator::kAlignment - 1) & ~(PerThreadPageAllocator::kAlignment - 1)));
    EXPECT_EQ(memcmp(a, "abcde", 5), 0);
    std::vector<char> big(0x9000, 'z');
    char* c = static_cast<char*>(cursor.AllocateAndCopy(big.data(), big.size()));
    EXPECT_EQ(c[0x8FFF], 'z');
    EXPECT_EQ(pages.GetPageCount(), 2);
    EXPECT_TRUE(IsAligned(c, 128));
}

// A thread that ends without its clean-up takes its entry out of the
// temporary stacks' table at its end: a later thread that gets the same
// thread pointer (the system reuses a joined thread's stack) must find none,
// not be served from the ended thread's stack. Its own process: the ended
// thread's stack stays registered.
TEST(TemporaryStackFreshProcessTest, AThreadEndedWithoutItsCleanUpLeavesNoEntryForALaterThread)
{
    void* endedThread = nullptr;
    bool hadEntry = false;
    std::thread([&] {
        GetMemoryManager().ThreadInitialize(64 * 1024);
        hadEntry = g_ThreadTempAllocators.Find() != nullptr;
        endedThread = __builtin_thread_pointer();
    }).join();
    if (!hadEntry)
        GTEST_SKIP() << "this process's memory manager gives threads no temporary stack";
    int sameThreadPointer = 0;
    int found = 0;
    for (int i = 0; i < 32 && sameThreadPointer == 0; ++i)
        std::thread([&] {
            if (__builtin_thread_pointer() == endedThread)
            {
                ++sameThreadPointer;
                found += g_ThreadTempAllocators.Find() != nullptr;
            }
        }).join();
    if (sameThreadPointer == 0)
        GTEST_SKIP() << "no later thread got the ended thread's thread pointer";
    EXPECT_EQ(found, 0);
}
