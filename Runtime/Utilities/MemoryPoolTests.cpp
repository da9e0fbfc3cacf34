/*
 * These tests drive the block pool through its public calls: size rounding, distinct and reused
 * blocks, growth control, and the shared cleanup of registered pools. The first three tests use
 * pools on the stack, with counts taken from the pool's own getters. The last one hands heap-made
 * pools to the static registry, which then owns and destroys them.
 */
#include <gtest/gtest.h>
#include <set>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/MemoryPool.h"

TEST(MemoryPool, SizesAreRounded)
{
    MemoryPool tiny(false, "tiny", 3, 5000, kMemPoolAlloc, 16);
    EXPECT_EQ(tiny.GetAllocationSize(), sizeof(void*)); // a free block holds its link
    EXPECT_EQ(tiny.GetBubbleSize(), 8192u);
    EXPECT_EQ(tiny.GetBlocksPerBubble(), 8192u / sizeof(void*));

    MemoryPool exact(false, "exact", 48, 16384, kMemPoolAlloc, 16);
    EXPECT_EQ(exact.GetAllocationSize(), 48u);
    EXPECT_EQ(exact.GetBubbleSize(), 16384u);
    // 16384 / 48 is 341, which leaves 16 bytes of the bubble that belong to no block.
    EXPECT_EQ(exact.GetBlocksPerBubble(), 16384u / 48u);

    // A block larger than the bubble still gets a bubble that holds it.
    MemoryPool big(false, "big", 5000, 100, kMemPoolAlloc, 16);
    // The block size wins over the 100 bytes asked for: 5000 rounds up to 2 * 4096, and a second
    // 5000-byte block does not fit.
    EXPECT_EQ(big.GetBubbleSize(), 8192u);
    EXPECT_EQ(big.GetBlocksPerBubble(), 1u);
    void* a = big.Allocate();
    void* b = big.Allocate();
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(big.GetBubbleCount(), 2u);
}

TEST(MemoryPool, BlocksAreDistinctAndReused)
{
    MemoryPool pool(false, "test", 12, 4096, kMemPoolAlloc, 16);
    const size_t perBubble = pool.GetBlocksPerBubble();
    std::set<char*> blocks;
    // Three blocks more than one bubble holds, so the pool has to add a second bubble partway
    // through the loop.
    for (size_t i = 0; i < perBubble + 3; ++i)
    {
        char* p = static_cast<char*>(pool.Allocate());
        ASSERT_NE(p, nullptr);
        memset(p, 0xCD, pool.GetAllocationSize()); // the whole block is the caller's
        EXPECT_TRUE(blocks.insert(p).second) << "block handed out twice";
    }
    EXPECT_EQ(pool.GetBubbleCount(), 2u);
    char* first = *blocks.begin();
    pool.Deallocate(first);
    // Freeing null must leave the free list alone, or the next Allocate would not return first.
    pool.Deallocate(nullptr);
    EXPECT_EQ(pool.Allocate(), first); // the freed block is the new head
    EXPECT_EQ(pool.Allocate(pool.GetAllocationSize() + 1), nullptr);

    pool.DeallocateAll();
    EXPECT_EQ(pool.GetBubbleCount(), 0u);
    EXPECT_NE(pool.Allocate(8), nullptr);
}

TEST(MemoryPool, GrowingCanBeForbiddenAndPreallocated)
{
    MemoryPool pool(false, "test", 64, 4096, kMemPoolAlloc, 16);
    pool.SetAllowGrowing(false);
    // The pool has no bubble yet and may not add one, so even the first request fails.
    EXPECT_EQ(pool.Allocate(), nullptr);
    pool.PreallocateMemory(10000); // 10000 / 4096 + 1 bubbles
    EXPECT_EQ(pool.GetBubbleCount(), 3u);
    // Explicit preallocation works while growing is forbidden. These requests use up all three
    // bubbles, so the one after them fails.
    for (size_t i = 0; i < 3 * pool.GetBlocksPerBubble(); ++i)
        ASSERT_NE(pool.Allocate(), nullptr) << i;
    EXPECT_EQ(pool.Allocate(), nullptr);
}

TEST(MemoryPool, StaticPoolsAreDestroyedTogether)
{
    // Leak checking of the sanitizer build shows that destroy frees them.
    MemoryPool::StaticInitialize(nullptr);
    MemoryPool::StaticInitialize(nullptr);
    MemoryPool* a = KORVI_NEW(MemoryPool, kMemPoolAlloc)(false, "a", 16, 4096, kMemPoolAlloc, 16);
    MemoryPool* b = KORVI_NEW(MemoryPool, kMemPoolAlloc)(false, "b", 32, 4096, kMemPoolAlloc, 16);
    MemoryPool::RegisterStaticMemoryPool(a);
    MemoryPool::RegisterStaticMemoryPool(b);
    EXPECT_NE(a->Allocate(), nullptr);
    // Destroys and frees a and b, so neither pointer may be used afterwards. The second call finds
    // nothing left to destroy.
    MemoryPool::StaticDestroy(nullptr);
    MemoryPool::StaticDestroy(nullptr);
    // Registration works again after a cleanup.
    MemoryPool* c = KORVI_NEW(MemoryPool, kMemPoolAlloc)(false, "c", 16, 4096, kMemPoolAlloc, 16);
    MemoryPool::RegisterStaticMemoryPool(c);
    MemoryPool::StaticDestroy(nullptr);
}
