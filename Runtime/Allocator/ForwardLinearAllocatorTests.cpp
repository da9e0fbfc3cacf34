// The forward linear allocator: allocations take the end of the last block
// at the asked alignment, a request that does not fit opens a block (one
// larger than the block size when it must be), bad alignments are refused,
// and purge forgets everything, keeping the first block or none.
#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "Runtime/Allocator/ForwardLinearAllocator.h"

namespace
{
// The strongest alignment blocks guarantee (8 on the 32-bit target, 16 here).
const size_t kBlockAlignment = alignof(std::max_align_t);

TEST(ForwardLinearAllocator, AllocationsFillTheLastBlockAlignedAndOverflowIntoNewOnes)
{
    ForwardLinearAllocator allocator(8192, kMemTerrain);
    EXPECT_EQ(allocator.GetBlockCount(), 0u) << "no block before the first allocation";
    struct Case { size_t size; size_t alignment; };
    const Case cases[] = {{1, 1}, {24, 4}, {3, 2}, {100, kBlockAlignment}, {7, 8}, {64, alignof(std::max_align_t)}};
    std::vector<char*> taken;
    for (const Case& c : cases)
    {
        char* p = static_cast<char*>(allocator.allocate(c.size, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.size;
        memset(p, 0xAB, c.size);
        for (char* q : taken)
            EXPECT_NE(p, q);
        taken.push_back(p);
    }
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    EXPECT_TRUE(allocator.Contains(taken[0]));

    // What does not fit opens a block; a request above the block size gets a block of its own size.
    ASSERT_NE(allocator.allocate(8000, kBlockAlignment), nullptr);
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    char* big = static_cast<char*>(allocator.allocate(20000, kBlockAlignment));
    ASSERT_NE(big, nullptr);
    memset(big, 0, 20000);
    EXPECT_EQ(allocator.GetBlockCount(), 3u);
    EXPECT_EQ(allocator.allocate(8, 3), nullptr) << "not a power of two";
    EXPECT_EQ(allocator.allocate(8, 2 * alignof(std::max_align_t)), nullptr) << "beyond what blocks guarantee";
    EXPECT_EQ(allocator.allocate(SIZE_MAX - 4, kBlockAlignment), nullptr) << "no wrap-around";
}

TEST(ForwardLinearAllocator, PurgeForgetsEveryAllocationKeepingTheFirstBlockOrNone)
{
    ForwardLinearAllocator allocator(256, kMemTerrain);
    void* first = allocator.allocate(200, kBlockAlignment);
    allocator.allocate(200, kBlockAlignment);
    allocator.add_block(10);
    EXPECT_EQ(allocator.GetBlockCount(), 3u);
    allocator.purge();
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    EXPECT_FALSE(allocator.Contains(first));
    EXPECT_EQ(allocator.allocate(16, kBlockAlignment), first) << "the kept block is reused from its start";
    allocator.purge(true);
    EXPECT_EQ(allocator.GetBlockCount(), 0u);
}
}
