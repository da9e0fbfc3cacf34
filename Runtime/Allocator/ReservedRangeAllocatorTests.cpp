// The reserved range for offset-linked blocks: blocks come committed,
// aligned and inside the range, whatever the size; given back they are
// reused; an exhausted range says so once and returns null; and blocks
// taken among large unrelated heap blocks all stay within a signed 32-bit
// offset of each other; threads allocating and freeing at once.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>
#include "Runtime/Allocator/ReservedRangeAllocator.h"
#include "Testing/LogCapture.h"

TEST(CoreReservedRange, BlocksAreAlignedCommittedAndReusedOnceGivenBack)
{
    ReservedRangeAllocator range(64u << 20);
    ASSERT_TRUE(range.IsValid());
    EXPECT_EQ(0u, range.GetCommittedBytes());
    struct Case
    {
        size_t size, alignment;
    };
    const Case cases[] = {{1, 1}, {3, 4}, {100, 8}, {16, 16}, {4096, 64}, {0, 4}, {5u << 20, 16}};
    std::vector<void*> blocks;
    for (const Case& c : cases)
    {
        void* block = range.Allocate(c.size, c.alignment);
        ASSERT_NE(nullptr, block) << c.size;
        EXPECT_TRUE(range.Contains(block));
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % c.alignment) << c.size;
        std::memset(block, 0x5A, c.size);  // committed: writable
        blocks.push_back(block);
    }
    EXPECT_EQ(nullptr, range.Allocate(8, 3));  // not a power of two
    EXPECT_EQ(blocks.size(), range.GetLiveBlocks());
    const size_t committed = range.GetCommittedBytes();
    for (void* block : blocks)
        range.Deallocate(block);
    range.Deallocate(nullptr);
    EXPECT_EQ(0u, range.GetLiveBlocks());
    EXPECT_EQ(0, range.CheckHeaps());
    // Freed room serves again without committing more.
    for (int i = 0; i < 1000; i++)
        blocks[i % blocks.size()] = range.Allocate(1000, 8);
    EXPECT_EQ(committed, range.GetCommittedBytes());
    EXPECT_EQ(0, range.CheckHeaps());
}

TEST(CoreReservedRange, AnExhaustedRangeReturnsNullAndSaysSoOnce)
{
    LogCapture log;
    ReservedRangeAllocator range(8u << 20);
    ASSERT_TRUE(range.IsValid());
    EXPECT_EQ(nullptr, range.Allocate(64u << 20, 8));
    EXPECT_EQ(nullptr, range.Allocate(64u << 20, 8));
    EXPECT_EQ(1u, log.Count("has no room for"));
    EXPECT_NE(nullptr, range.Allocate(64, 8));  // what fits still comes

    ReservedRangeAllocator refused(size_t(3) << 30);  // beyond a signed 32-bit offset's reach
    EXPECT_FALSE(refused.IsValid());
    EXPECT_EQ(nullptr, refused.Allocate(8, 8));
}

TEST(CoreReservedRange, TheProcessRangeKeepsBlocksWithinOffsetReachAmongLargeHeapBlocks)
{
    ReservedRangeAllocator& range = ReservedRangeAllocator::Get();
    ASSERT_TRUE(range.IsValid());
    std::vector<void*> blocks, unrelated;
    for (int i = 0; i < 2000; i++)
    {
        if (i % 100 == 0)
            unrelated.push_back(std::malloc(size_t(1) << 20));
        blocks.push_back(range.Allocate(48 + i % 200, 8));
        ASSERT_NE(nullptr, blocks.back());
    }
    const char* lowest = static_cast<const char*>(blocks[0]);
    const char* highest = lowest;
    for (void* block : blocks)
    {
        lowest = std::min(lowest, static_cast<const char*>(block));
        highest = std::max(highest, static_cast<const char*>(block));
    }
    EXPECT_LT(highest - lowest, int64_t(INT32_MAX));
    for (void* block : blocks)
        range.Deallocate(block);
    for (void* block : unrelated)
        std::free(block);
}

TEST(CoreReservedRange, ThreadsAllocatingAtOnceGetDistinctBlocksAndLeaveSoundHeaps)
{
    ReservedRangeAllocator range(32u << 20);
    ASSERT_TRUE(range.IsValid());
    const int kThreads = 4, kBlocks = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&range, t] {
            std::vector<std::pair<uint32_t*, uint32_t> > mine;
            for (int i = 0; i < kBlocks; i++)
            {
                uint32_t* block = static_cast<uint32_t*>(range.Allocate(16 + (i % 7) * 8, 8));
                ASSERT_NE(nullptr, block);
                const uint32_t value = uint32_t(t * kBlocks + i);
                *block = value;  // a block handed out twice would be overwritten by another thread
                mine.emplace_back(block, value);
                if (i % 3 == 0)
                {
                    EXPECT_EQ(mine.front().second, *mine.front().first);
                    range.Deallocate(mine.front().first);
                    mine.erase(mine.begin());
                }
            }
            for (const auto& held : mine)
            {
                EXPECT_EQ(held.second, *held.first);
                range.Deallocate(held.first);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0u, range.GetLiveBlocks());
    EXPECT_EQ(0, range.CheckHeaps());
}
