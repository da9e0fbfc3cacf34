// KorviDefaultAllocator, DynamicHeapAllocator and DualThreadAllocator on their own.
#include "Runtime/Allocator/MemoryManagerTestFixture.h"
#include "Runtime/Allocator/DualThreadAllocator.h"
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/SizeClasses.h"
#include "Runtime/Allocator/SpanMap.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

TEST(KorviDefaultAllocator, PaddingHeaderAndExactContains)
{
    KorviDefaultAllocator heap("ALLOC_TEST");
    const size_t tableBytes = heap.GetBookKeepingMemorySize();
    unsigned char* p = static_cast<unsigned char*>(heap.Allocate(100, 64));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_TRUE(heap.Contains(p));
    EXPECT_FALSE(heap.Contains(p + 16));
    EXPECT_FALSE(heap.Contains(p - 16));
    EXPECT_EQ(heap.GetPtrSize(p), 100u);
    EXPECT_EQ(heap.GetRequestedPtrSize(p), 100u);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 1u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 100u);

    const AllocationHeader* header = AllocationHeader::FromUser(p);
    const size_t padding = header->GetPadding();
    if (padding != 0)
    {
        EXPECT_EQ(header->m_SizeAndPadFlag & 1, 1u);
        const unsigned char* block = static_cast<const unsigned char*>(header->GetBlock());
        for (size_t i = 0; i + sizeof(uint32_t) < padding; ++i)
            ASSERT_EQ(block[i], 0xAA);
        uint32_t length;
        memcpy(&length, reinterpret_cast<const char*>(header) - 4, 4);
        EXPECT_EQ(length, padding);
    }
    EXPECT_EQ(*heap.GetProfilerHeader(p), nullptr);

    const size_t withTable = heap.GetBookKeepingMemorySize();
    EXPECT_GT(withTable, tableBytes);
    heap.Deallocate(p);
    EXPECT_FALSE(heap.Contains(p));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    // Table nodes stay once made (lookups never meet a freed node): only the
    // block's own overhead goes, and a block at the same place adds nothing.
    EXPECT_EQ(heap.GetBookKeepingMemorySize(), withTable - KorviDefaultAllocator::GetOverheadSize());
    // A second free of the same block is refused.
    EXPECT_FALSE(heap.TryDeallocate(p));
    // A pointer it never made is refused, not freed.
    int local = 0;
    EXPECT_FALSE(heap.TryDeallocate(&local));
}

TEST(KorviDefaultAllocator, ReallocateKeepsDataAcrossAlignmentChanges)
{
    KorviDefaultAllocator heap("ALLOC_TEST");
    struct { size_t size; int alignFrom; size_t newSize; int alignTo; } cases[] = {
        {200, 16, 5000, 64}, {5000, 64, 100, 16}, {300, 16, 300, 256}, {1000, 128, 2000, 128}};
    for (const auto& c : cases)
    {
        unsigned char* p = static_cast<unsigned char*>(heap.Allocate(c.size, c.alignFrom));
        for (size_t i = 0; i < c.size; ++i) p[i] = static_cast<unsigned char>(i * 13);
        unsigned char* q = static_cast<unsigned char*>(heap.Reallocate(p, c.newSize, c.alignTo));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % c.alignTo, 0u);
        for (size_t i = 0; i < std::min(c.size, c.newSize); ++i)
            ASSERT_EQ(q[i], static_cast<unsigned char>(i * 13)) << i;
        EXPECT_TRUE(heap.Contains(q));
        EXPECT_EQ(heap.GetPtrSize(q), c.newSize);
        heap.Deallocate(q);
    }
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
}

TEST(KorviDefaultAllocator, PageTableCoversWideAddresses)
{
    // Blocks from mmap'd regions and the heap sit far apart in the 48-bit space.
    KorviDefaultAllocator heap("ALLOC_TEST");
    std::vector<void*> blocks;
    for (size_t size : {16, 1 << 20, 64, 8 << 20, 32})
        blocks.push_back(heap.Allocate(size, 16));
    for (void* p : blocks)
        EXPECT_TRUE(heap.Contains(p));
    for (void* p : blocks)
        heap.Deallocate(p);
    for (void* p : blocks)
        EXPECT_FALSE(heap.Contains(p));
}

TEST(KorviDefaultAllocator, EveryClassKnowsItsBlocksFromEveryOtherAddressInThem)
{
    // The ownership test works the block's index and whether an address is a
    // block's start out of one product: for every class, each block's own
    // pointer is contained and freed, and no other 16-byte step inside a live
    // block (the next block's header included) is taken for one.
    KorviDefaultAllocator heap("ALLOC_TEST");
    for (int sizeClass = 0; sizeClass < SizeClasses::kCount; ++sizeClass)
    {
        const size_t blockSize = SizeClasses::SizeOf(sizeClass);
        const size_t room = blockSize - KorviDefaultAllocator::kUserOffset - AllocatorSanitizer::kRedzone;
        if (room == 0 || SizeClasses::IndexFor(room + KorviDefaultAllocator::kUserOffset + AllocatorSanitizer::kRedzone) != static_cast<unsigned>(sizeClass))
            continue;
        SCOPED_TRACE(blockSize);
        char* blocks[3];
        for (char*& block : blocks)
        {
            block = static_cast<char*>(heap.Allocate(room, 16));
            ASSERT_NE(block, nullptr);
        }
        for (char* block : blocks)
        {
            EXPECT_TRUE(heap.Contains(block));
            for (size_t step = 16; step < blockSize; step += 16)
            {
                ASSERT_FALSE(heap.Contains(block + step)) << step;
                ASSERT_FALSE(heap.TryDeallocate(block + step)) << step;
            }
        }
        for (char* block : blocks)
            EXPECT_TRUE(heap.TryDeallocate(block));
    }
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
}

TEST(KorviDefaultAllocator, SmallBlocksComeBackFromTheThreadsListsExactly)
{
    // Pooled blocks wait in per-thread lists after a free: ownership stays
    // exact (a free block is not contained, a second free is refused), and a
    // block of the same class is handed out again.
    KorviDefaultAllocator heap("ALLOC_TEST");
    struct { size_t size; size_t newSize; bool inPlace; } cases[] = {
        {1, 16, true}, {24, 40, false}, {100, 110, true}, {4000, 4050, true}, {4000, 9000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        unsigned char* p = static_cast<unsigned char*>(heap.Allocate(c.size, 16));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_TRUE(heap.Contains(p));
        EXPECT_FALSE(heap.Contains(p + 16));
        EXPECT_EQ(heap.GetRequestedPtrSize(p), c.size);
        EXPECT_EQ(*heap.GetProfilerHeader(p), nullptr);
        memset(p, 0x3C, c.size);
        unsigned char* q = static_cast<unsigned char*>(heap.Reallocate(p, c.newSize, 16));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q == p, c.inPlace);
        for (size_t i = 0; i < std::min(c.size, c.newSize); ++i)
            ASSERT_EQ(q[i], 0x3C) << i;
        EXPECT_EQ(heap.GetAllocatedMemorySize(), c.newSize);
        EXPECT_TRUE(heap.TryDeallocate(q));
        EXPECT_FALSE(heap.Contains(q));
        EXPECT_FALSE(heap.TryDeallocate(q));
        EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
        // Last in, first out: the same block serves the next request of its class.
        void* again = heap.Allocate(c.newSize, 16);
        if (c.newSize < 8000)
        {
            EXPECT_EQ(again, q);
        }
        EXPECT_TRUE(heap.Contains(again));
        heap.Deallocate(again);
        EXPECT_TRUE(heap.CheckIntegrity());
    }
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
}

TEST(KorviDefaultAllocator, BlocksFreedByTheirOwnThreadEmptyTheirSpansInEitherOrder)
{
    // One thread fills many spans of one class and frees every block while it
    // still runs, oldest first (the full spans' blocks before the current
    // one's) or newest first. Each block must go back to its own span: a
    // block of a full span put on the current span's list would leave its
    // span used for ever, and the spans would stay reserved.
    const size_t kSpans = 64;
    const size_t blockSize = SizeClasses::SizeOf(SizeClasses::IndexFor(40 + KorviDefaultAllocator::kUserOffset + AllocatorSanitizer::kRedzone));
    const size_t blocks = kSpans * (SpanMap::kSpanSize / blockSize);
    // What a heap may keep once everything is free: a megabyte of empty
    // spans, and the thread's own (its current one and those it keeps).
    const size_t kept = 1024 * 1024 + 16 * SpanMap::kSpanSize;
    for (bool oldestFirst : {true, false})
    {
        SCOPED_TRACE(oldestFirst ? "oldest first" : "newest first");
        KorviDefaultAllocator heap("ALLOC_TEST");
        std::vector<void*> made(blocks);
        for (void*& p : made)
            ASSERT_NE(p = heap.Allocate(40, 16), nullptr);
        ASSERT_GT(heap.GetReservedMemorySize(), kept + 8 * SpanMap::kSpanSize);
        if (!oldestFirst)
            std::reverse(made.begin(), made.end());
        for (void* p : made)
            ASSERT_TRUE(heap.TryDeallocate(p));
        EXPECT_TRUE(heap.CheckIntegrity());
        EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
        EXPECT_LE(heap.GetReservedMemorySize(), kept);
    }
}

TEST(KorviDefaultAllocator, ListsOfEndedThreadsGoBackAndEmptySpansAreReturned)
{
    // Many blocks made on some threads and freed on others: the lists stay
    // sound, every block comes back when its thread ends, and spans that hold
    // nothing go back to the system except a megabyte kept for reuse.
    KorviDefaultAllocator heap("ALLOC_TEST");
    const int kThreads = 4, kBlocks = 3000;
    std::vector<void*> made[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&heap, &made, t] {
            for (int i = 0; i < kBlocks; ++i)
                made[t].push_back(heap.Allocate(1 + (i * 131 + t) % 3000, 16));
        });
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    const size_t peakReserved = heap.GetReservedMemorySize();
    EXPECT_GE(peakReserved, size_t(kThreads) * kBlocks * 16);
    EXPECT_TRUE(heap.CheckIntegrity());
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&heap, &made, t] {
            // Each thread frees another's blocks.
            for (void* p : made[(t + 1) % kThreads])
                ASSERT_TRUE(heap.TryDeallocate(p));
            EXPECT_TRUE(heap.CheckIntegrity());
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(heap.CheckIntegrity());
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
    EXPECT_LE(heap.GetReservedMemorySize(), size_t(1024 * 1024));
    EXPECT_LT(heap.GetReservedMemorySize(), peakReserved);
    for (int t = 0; t < kThreads; ++t)
        for (void* p : made[t])
            EXPECT_FALSE(heap.Contains(p));
}

// A thread that only ever has system blocks makes no per-thread state: its
// lookups walk the page table uncached, and still tell exactly.
TEST(KorviDefaultAllocator, SystemBlocksOnAThreadWithoutPooledBlocks)
{
    KorviDefaultAllocator heap("ALLOC_TEST");
    void* fromMain = heap.Allocate(100000, 16);
    ASSERT_NE(fromMain, nullptr);
    std::thread([&heap, fromMain] {
        void* own = heap.Allocate(200000, 64);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(heap.Contains(own));
        EXPECT_TRUE(heap.Contains(fromMain));
        EXPECT_FALSE(heap.Contains(static_cast<char*>(own) + 16));
        EXPECT_TRUE(heap.TryDeallocate(own));
        EXPECT_FALSE(heap.TryDeallocate(own));
        EXPECT_TRUE(heap.TryDeallocate(fromMain));
    }).join();
    EXPECT_FALSE(heap.Contains(fromMain));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
}

TEST(KorviDefaultAllocator, ThreadsShareOneHeapWithoutLocks)
{
    // Blocks made on threads that have ended are still counted, and freed on
    // another thread they leave every statistic at zero.
    KorviDefaultAllocator heap("ALLOC_TEST");
    const int kThreads = 4, kBlocks = 500;
    std::vector<void*> kept[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&heap, &kept, t] {
            std::vector<void*> mine;
            for (int i = 0; i < kBlocks; ++i)
            {
                void* p = heap.Allocate(8 + (i * 37) % 2000, 16 << (i % 3));
                ASSERT_NE(p, nullptr);
                ASSERT_TRUE(heap.Contains(p));
                mine.push_back(p);
                if (i % 2 == 1)
                {
                    heap.Deallocate(mine[mine.size() - 2]);
                    mine.erase(mine.end() - 2);
                }
            }
            kept[t] = mine;
        });
    for (std::thread& thread : threads)
        thread.join();
    size_t live = 0, bytes = 0;
    for (const auto& list : kept)
        for (void* p : list)
        {
            EXPECT_TRUE(heap.Contains(p));
            ++live;
            bytes += heap.GetPtrSize(p);
        }
    EXPECT_EQ(heap.GetNumberOfAllocations(), live);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), bytes);
    EXPECT_GE(heap.GetPeakAllocatedMemorySize(), bytes);
    for (const auto& list : kept)
        for (void* p : list)
            EXPECT_TRUE(heap.TryDeallocate(p));
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
}

TEST(KorviDefaultAllocator, BlocksFreedOnOtherThreadsReachTheirSpansWhileTheirThreadsRunAndAfterTheyEnd)
{
    // Producers hand their blocks to consumers, which free them while the
    // producers keep allocating (and take back what was freed to them) and
    // after producers have ended (their spans went to the heap's pools); a
    // second wave of producers takes over the first wave's thread states.
    // Every block comes back exactly once, and once every thread is gone the
    // heap holds nothing but the empty spans it keeps: a block lost between
    // a hand-over and its owner's end would keep its span alive.
    KorviDefaultAllocator heap("ALLOC_TEST");
    const int kWaves = 2, kProducersPerWave = 2, kConsumers = 2, kBlocks = 3000;
    struct Handed { unsigned char* p; size_t size; unsigned char tag; };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Handed> queue;
    int producing = kWaves * kProducersPerWave;
    int badBlocks = 0, refusedFrees = 0;
    auto produce = [&](int producer) {
        const unsigned char tag = static_cast<unsigned char>(producer + 1);
        std::vector<void*> own;
        for (int i = 0; i < kBlocks; ++i)
        {
            const size_t size = 16 + static_cast<size_t>(i * 37 + producer * 11) % 3000;
            auto* p = static_cast<unsigned char*>(heap.Allocate(size, 16));
            ASSERT_NE(p, nullptr);
            memset(p, tag, size);
            // Some blocks stay with their thread, made and freed in turn.
            if (i % 4 == 0)
            {
                own.push_back(p);
                if (own.size() > 8)
                {
                    ASSERT_TRUE(heap.TryDeallocate(own.front()));
                    own.erase(own.begin());
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            queue.push_back({p, size, tag});
            changed.notify_one();
        }
        for (void* p : own)
            ASSERT_TRUE(heap.TryDeallocate(p));
        std::lock_guard<std::mutex> lock(mutex);
        --producing;
        changed.notify_all();
    };
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c)
        consumers.emplace_back([&] {
            for (;;)
            {
                Handed handed;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return !queue.empty() || producing == 0; });
                    if (queue.empty())
                        return;
                    handed = queue.front();
                    queue.pop_front();
                }
                const bool whole = handed.p[0] == handed.tag && handed.p[handed.size - 1] == handed.tag;
                const bool freed = heap.TryDeallocate(handed.p);
                std::lock_guard<std::mutex> lock(mutex);
                badBlocks += !whole;
                refusedFrees += !freed;
            }
        });
    for (int wave = 0; wave < kWaves; ++wave)
    {
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducersPerWave; ++p)
            producers.emplace_back(produce, wave * kProducersPerWave + p);
        for (std::thread& producer : producers)
            producer.join();
    }
    for (std::thread& consumer : consumers)
        consumer.join();
    EXPECT_EQ(badBlocks, 0);
    EXPECT_EQ(refusedFrees, 0);
    EXPECT_EQ(heap.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(heap.GetAllocatedMemorySize(), 0u);
    EXPECT_TRUE(heap.CheckIntegrity());
    EXPECT_LE(heap.GetReservedMemorySize(), size_t(1024 * 1024));
}

class DynamicHeap : public ::testing::Test
{
protected:
    static constexpr size_t kPool = 1 << 20;
    DynamicHeapAllocator m_Heap{kPool, 0, true, nullptr, "ALLOC_TEST_HEAP"};
};

TEST_F(DynamicHeap, PoolsServeSmallRequestsAndLargeOnesGoToTheSystem)
{
    void* small = m_Heap.Allocate(1000, 16);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(m_Heap.GetPoolCount(), 1u);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), kPool);
    EXPECT_GE(m_Heap.GetPtrSize(small), 1000u);

    // 300 KB: served by the front pool while it has room.
    void* a = m_Heap.Allocate(300 << 10, 16);
    void* b = m_Heap.Allocate(300 << 10, 16);
    EXPECT_EQ(m_Heap.GetPoolCount(), 1u);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), kPool);
    // No room left for 450 KB (at least a quarter of the pool): it never makes
    // a new pool or searches others, it becomes a large allocation.
    void* c = m_Heap.Allocate(450 << 10, 16);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m_Heap.GetPoolCount(), 1u);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), kPool + (450 << 10));
    // 2 MB is always large.
    void* d = m_Heap.Allocate(2 << 20, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 64, 0u);
    EXPECT_EQ(m_Heap.GetPtrSize(d), size_t(2) << 20);
    for (void* p : {a, b, c, d})
        EXPECT_TRUE(m_Heap.Contains(p));
    EXPECT_TRUE(m_Heap.CheckIntegrity());

    for (void* p : {a, b, c, d})
        EXPECT_TRUE(m_Heap.TryDeallocate(p));
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), kPool);
    // The last block of the pool returns the pool.
    EXPECT_TRUE(m_Heap.TryDeallocate(small));
    EXPECT_EQ(m_Heap.GetPoolCount(), 0u);
    EXPECT_EQ(m_Heap.GetReservedMemorySize(), 0u);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0u);
    int foreign = 0;
    EXPECT_FALSE(m_Heap.TryDeallocate(&foreign));
    EXPECT_FALSE(m_Heap.Contains(&foreign));
}

TEST_F(DynamicHeap, SmallRequestsMakeNewPoolsWhenFull)
{
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(m_Heap.Allocate(60 << 10, 16));
    EXPECT_GE(m_Heap.GetPoolCount(), 2u);
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    for (void* p : blocks)
        m_Heap.Deallocate(p);
    EXPECT_EQ(m_Heap.GetPoolCount(), 0u);
}

TEST_F(DynamicHeap, ReallocateInPoolsAndOutOfThem)
{
    char* p = static_cast<char*>(m_Heap.Allocate(100, 16));
    strcpy(p, "pool data");
    char* q = static_cast<char*>(m_Heap.Reallocate(p, 50, 16));
    EXPECT_EQ(q, p); // shrinking stays in place
    q = static_cast<char*>(m_Heap.Reallocate(q, 100000, 128));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 128, 0u);
    EXPECT_STREQ(q, "pool data");
    q = static_cast<char*>(m_Heap.Reallocate(q, 3 << 20, 16)); // into a large allocation
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "pool data");
    q = static_cast<char*>(m_Heap.Reallocate(q, 64, 16)); // and back
    EXPECT_STREQ(q, "pool data");
    EXPECT_TRUE(m_Heap.CheckIntegrity());
    EXPECT_EQ(m_Heap.Reallocate(q, 0, 16), nullptr);
    EXPECT_EQ(m_Heap.GetNumberOfAllocations(), 0u);
}

TEST_F(DynamicHeap, RoundedSizePastThirtyTwoBitsIsRefused)
{
    ConsoleCapture console;
    EXPECT_EQ(m_Heap.Allocate(0xFFFFFF00u, 16), nullptr);
    EXPECT_NE(console.Text().find("Size overflow in allocator."), std::string::npos);
}

// Blocks still alive when their heap is destroyed (freed late at shutdown,
// when the manager no longer knows the heap): their spans, full ones too,
// stay until the last of their blocks is freed, then go to the system. A
// full span used to be known to nobody but its blocks, so freeing them lost
// it.
TEST_F(ActiveMemoryManager, SpansOfADestroyedHeapGoWithTheirLastLiveBlock)
{
    KorviDefaultAllocator* heap = new KorviDefaultAllocator("ALLOC_TEST_ORPHANS");
    // Enough blocks of one class for several full spans and a partial one.
    std::vector<void*> blocks;
    for (int i = 0; i < 400; ++i)
        blocks.push_back(heap->Allocate(900, 16));
    for (void* p : blocks)
        ASSERT_NE(SpanMap::Lookup(p), nullptr);
    // Some blocks come back before the end: they wait in this thread's list.
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(heap->TryDeallocate(blocks.back()));
        blocks.pop_back();
    }
    {
        ConsoleCapture console;
        delete heap;
        EXPECT_NE(console.Text().find("ALLOC_TEST_ORPHANS destroyed with 360 live blocks"), std::string::npos) << console.Text();
    }
    // The live blocks keep their memory (and their contents) until freed.
    for (void* p : blocks)
    {
        ASSERT_NE(SpanMap::Lookup(p), nullptr);
        memset(p, 0x5A, 900);
    }
    int stillOwned = 0;
    for (void* p : blocks)
    {
        Manager().Deallocate(p);
        // A second free of the block is refused.
        EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(p));
    }
    for (void* p : blocks)
        stillOwned += SpanMap::Lookup(p) != nullptr;
    EXPECT_EQ(stillOwned, 0);
    // Pointers no destroyed heap made are not taken for its blocks.
    int local = 0;
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(&local));
    void* live = Manager().Allocate(900, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(live));
    Manager().Deallocate(live, kMemDefault);
}

// Every thread counts its share of a heap's blocks in its own state, in the
// slot the heap holds; a heap made into the slot of one destroyed with live
// blocks (on this thread and another) starts from nothing.
TEST(KorviDefaultAllocator, AHeapInTheSlotOfADestroyedOneCountsFromNothing)
{
    KorviDefaultAllocator* first = new KorviDefaultAllocator("ALLOC_TEST_ORPHANS");
    std::vector<void*> kept = {first->Allocate(100, 16), first->Allocate(50000, 16)};
    std::thread([&] { kept.push_back(first->Allocate(200, 16)); }).join();
    {
        ConsoleCapture console;
        delete first;
    }
    KorviDefaultAllocator second("ALLOC_TEST");
    EXPECT_EQ(second.GetNumberOfAllocations(), 0u);
    EXPECT_EQ(second.GetAllocatedMemorySize(), 0u);
    void* p = second.Allocate(300, 16);
    EXPECT_EQ(second.GetNumberOfAllocations(), 1u);
    EXPECT_EQ(second.GetAllocatedMemorySize(), 300u);
    second.Deallocate(p);
    for (void* block : kept)
        EXPECT_TRUE(KorviDefaultAllocator::DeallocateOrphanedBlock(block));
    EXPECT_EQ(second.GetNumberOfAllocations(), 0u);
}

// Large blocks come straight from the system and no span knows them: those
// alive when their heap is destroyed (a static string's buffer freed at
// process exit, after the manager stopped) are given back when freed, not
// dropped because no heap owns them any more.
TEST_F(ActiveMemoryManager, SystemBlocksOfADestroyedHeapAreGivenBackWhenFreed)
{
    KorviDefaultAllocator* first = new KorviDefaultAllocator("ALLOC_TEST_ORPHANS");
    KorviDefaultAllocator* second = new KorviDefaultAllocator("ALLOC_TEST_ORPHANS");
    std::vector<std::pair<void*, size_t>> blocks;
    for (size_t size : {20000u, 70000u, 1u << 20})
    {
        blocks.emplace_back(first->Allocate(size, 16), size);
        blocks.emplace_back(second->Allocate(size, 64), size);
    }
    void* freedEarly = first->Allocate(30000, 16);
    for (const auto& block : blocks)
        ASSERT_EQ(SpanMap::Lookup(block.first), nullptr) << block.second << " bytes come from a span";
    ASSERT_TRUE(first->TryDeallocate(freedEarly));
    {
        ConsoleCapture console;
        delete second;
        delete first;
    }
    // They keep their memory until freed.
    for (const auto& block : blocks)
        memset(block.first, 0x5A, block.second);
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(freedEarly)) << "freed before its heap went";
    EXPECT_TRUE(KorviDefaultAllocator::DeallocateOrphanedBlock(blocks[0].first));
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(blocks[0].first)) << "a second free is refused";
    // The manager's path of a late free, at shutdown or later, reaches them.
    for (size_t i = 1; i < blocks.size(); ++i)
    {
        Manager().Deallocate(blocks[i].first);
        EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(blocks[i].first)) << i;
    }
    // A live block of a running heap is not taken for an orphan.
    void* live = Manager().Allocate(70000, 16, kMemDefault, kAllocateOptionNone, __FILE__, __LINE__);
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(live));
    Manager().Deallocate(live, kMemDefault);
}

// A heap destroyed while another thread still owns spans of it: those spans
// become orphans too, blocks other threads had freed to that thread (handed
// over, not yet taken back) count as free, and the thread's end afterwards
// leaves the dead heap alone. The span goes with its last live block.
TEST_F(ActiveMemoryManager, SpansALiveThreadOwnsGoWithTheirHeapsLastLiveBlock)
{
    KorviDefaultAllocator* heap = new KorviDefaultAllocator("ALLOC_TEST_ORPHANS");
    std::vector<void*> blocks;
    std::mutex mutex;
    std::condition_variable changed;
    enum Step { kStarted, kMade, kDestroyed, kFreedOnWorker } step = kStarted;
    auto waitFor = [&](Step wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step >= wanted; });
    };
    auto advance = [&](Step next) {
        std::lock_guard<std::mutex> lock(mutex);
        step = next;
        changed.notify_all();
    };
    std::thread worker([&] {
        for (int i = 0; i < 9; ++i)
            blocks.push_back(heap->Allocate(900, 16));
        advance(kMade);
        waitFor(kDestroyed);
        // Freed through the manager, which finds no living heap for them.
        Manager().Deallocate(blocks[4]);
        Manager().Deallocate(blocks[5]);
        advance(kFreedOnWorker);
    });
    waitFor(kMade);
    for (void* p : blocks)
        ASSERT_NE(p, nullptr);
    // Freed on this thread: handed over to the worker, which does not take
    // them back before the heap goes.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(heap->TryDeallocate(blocks[i]));
    {
        ConsoleCapture console;
        delete heap;
        EXPECT_NE(console.Text().find("ALLOC_TEST_ORPHANS destroyed with 5 live blocks (4500 bytes)"), std::string::npos) << console.Text();
    }
    for (void* p : blocks)
        EXPECT_NE(SpanMap::Lookup(p), nullptr);
    EXPECT_FALSE(KorviDefaultAllocator::DeallocateOrphanedBlock(blocks[0])) << "freed before its heap went";
    advance(kDestroyed);
    worker.join();
    EXPECT_NE(SpanMap::Lookup(blocks[6]), nullptr);
    for (int i = 6; i < 9; ++i)
        EXPECT_TRUE(KorviDefaultAllocator::DeallocateOrphanedBlock(blocks[i])) << i;
    int stillOwned = 0;
    for (void* p : blocks)
        stillOwned += SpanMap::Lookup(p) != nullptr;
    EXPECT_EQ(stillOwned, 0);
}

TEST_F(ActiveMemoryManager, DualThreadAllocatorDelaysCrossThreadFreesOfMainHeapBlocks)
{
    DynamicHeapAllocator mainHeap(1 << 16, 0, true, nullptr, "ALLOC_MAIN");
    DynamicHeapAllocator threadHeap(1 << 16, 0, true, nullptr, "ALLOC_THREADS");
    DualThreadAllocator dual("ALLOC_DUAL", nullptr, &mainHeap, &threadHeap);

    void* mainBlock = dual.Allocate(100, 16);
    EXPECT_TRUE(mainHeap.Contains(mainBlock));
    void* threadBlock = nullptr;
    int foreign = 0;
    bool foreignAnswer = true;
    std::thread worker([&] {
        threadBlock = dual.Allocate(200, 16);
        EXPECT_TRUE(dual.TryDeallocate(mainBlock)); // queued for the main thread
        foreignAnswer = dual.TryDeallocate(&foreign);
    });
    worker.join();
    EXPECT_FALSE(foreignAnswer);
    EXPECT_TRUE(threadHeap.Contains(threadBlock));
    ASSERT_NE(dual.GetDelayedDeletionManager(), nullptr);
    EXPECT_EQ(dual.GetDelayedDeletionManager()->GetPendingCount(), 1);
    EXPECT_EQ(mainHeap.GetNumberOfAllocations(), 1u);

    void* next = dual.Allocate(10, 16); // the next main-thread allocation releases it
    EXPECT_EQ(dual.GetDelayedDeletionManager()->GetPendingCount(), 0);
    EXPECT_EQ(mainHeap.GetNumberOfAllocations(), 1u); // only `next`
    EXPECT_EQ(dual.GetNumberOfAllocations(), 3u); // next, thread block and the pending array

    // A block of the other-threads heap freed on the main thread goes straight back.
    EXPECT_TRUE(dual.TryDeallocate(threadBlock));
    EXPECT_TRUE(dual.TryDeallocate(next));
    dual.FrameMaintenance(true);
    EXPECT_EQ(dual.GetDelayedDeletionManager(), nullptr);
    EXPECT_EQ(dual.GetNumberOfAllocations(), 0u);
}

// The default heap keeps a span that still holds a block: the pointer stays
// reachable so that the leak checker sees no lost memory.
void* g_KeptDefaultBlock = nullptr;

// An allocator destroyed while it holds blocks names itself and what it still
// holds; one destroyed empty says nothing.
TEST(AllocatorOwners, ReportLiveBlocksWhenDestroyed)
{
    struct Case
    {
        const char* name;
        BaseAllocator* (*make)();
    };
    const Case cases[] = {
        {"ALLOC_TEST_DEFAULT", [] { return static_cast<BaseAllocator*>(new KorviDefaultAllocator("ALLOC_TEST_DEFAULT")); }},
        {"ALLOC_TEST_DYNAMIC", [] { return static_cast<BaseAllocator*>(new DynamicHeapAllocator(1 << 16, 0, true, nullptr, "ALLOC_TEST_DYNAMIC")); }},
        {"ALLOC_TEST_STACK", [] { return static_cast<BaseAllocator*>(new StackAllocator(4096, kMemTempOverflow, "ALLOC_TEST_STACK")); }},
    };
    ASSERT_TRUE(BaseAllocator::s_ReportLiveBlocksOnDestroy.load());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BaseAllocator* empty = c.make();
        empty->Deallocate(empty->Allocate(64, 16));
        {
            ConsoleCapture console;
            delete empty;
            EXPECT_EQ(console.Text(), "");
        }
        BaseAllocator* leaking = c.make();
        void* kept = leaking->Allocate(100, 16);
        leaking->Deallocate(leaking->Allocate(30, 16));
        ASSERT_NE(kept, nullptr);
        if (std::string(c.name) == "ALLOC_TEST_DEFAULT")
            g_KeptDefaultBlock = kept;
        // The bytes as the allocator counts them (a heap may count its rounding).
        const size_t bytes = leaking->GetAllocatedMemorySize();
        EXPECT_GE(bytes, 100u);
        ConsoleCapture console;
        delete leaking;
        EXPECT_EQ(console.Text(), std::string(c.name) + " destroyed with 1 live blocks (" + std::to_string(bytes) + " bytes)\n");
    }
}
