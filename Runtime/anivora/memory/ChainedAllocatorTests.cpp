// The chained allocator: where allocations land (first block, the block of
// their own for big requests, the reserved block a blob fills exactly),
// the capacity a block records against what it really holds (every byte
// handed out is written, so the address checker sees an overrun), and the
// reuse after Reset.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include "Runtime/anivora/memory/ChainedAllocator.h"

using anivora::memory::ChainedAllocator;

namespace
{
    bool IsAligned(const void* p, size_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

    // Writes every byte handed out: a block smaller than it claims shows.
    void* Fill(ChainedAllocator& allocator, size_t size, size_t alignment)
    {
        void* p = allocator.Allocate(size, alignment);
        if (p != nullptr && size > 0)
            std::memset(p, 0xA5, size);
        return p;
    }
}

TEST(ChainedAllocator, TheFirstAllocationOfAnEmptyChainIsTheFirstBlocksPayloadStart)
{
    ChainedAllocator allocator;
    EXPECT_TRUE(allocator.IsEmpty());
    void* first = allocator.Allocate(0, 4);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsAligned(first, 16));
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    EXPECT_EQ(allocator.GetCurrentBlockRoom(), ChainedAllocator::kDefaultBlockSize);
    // A zero-sized request leaves the cursor where it was.
    EXPECT_EQ(allocator.Allocate(4, 4), first);
}

TEST(ChainedAllocator, AllocationsAreAlignedAndFollowEachOtherInABlock)
{
    struct Case { size_t size; size_t alignment; };
    const Case cases[] = {{1, 1}, {3, 2}, {5, 4}, {7, 8}, {9, 16}, {1, 0}, {12, 4}};
    ChainedAllocator allocator;
    char* previousEnd = nullptr;
    for (const Case& c : cases)
    {
        char* p = static_cast<char*>(Fill(allocator, c.size, c.alignment));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(IsAligned(p, c.alignment == 0 ? 1 : c.alignment)) << c.size << " at " << c.alignment;
        if (previousEnd != nullptr)
        {
            EXPECT_GE(p, previousEnd);
            EXPECT_LT(p - previousEnd, 16);
        }
        previousEnd = p + c.size;
    }
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
}

TEST(ChainedAllocator, RefusesAlignmentsItCannotKeep)
{
    ChainedAllocator allocator;
    EXPECT_EQ(allocator.Allocate(8, 32), nullptr);
    EXPECT_EQ(allocator.Allocate(8, 3), nullptr);
    EXPECT_EQ(allocator.Allocate(SIZE_MAX - 4, 4), nullptr);
    EXPECT_TRUE(allocator.IsEmpty());
}

TEST(ChainedAllocator, ARequestAboveTheBlockSizeGetsABlockSizedToIt)
{
    ChainedAllocator allocator;
    ASSERT_NE(Fill(allocator, 100, 16), nullptr);
    char* big = static_cast<char*>(Fill(allocator, 10000, 16));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    // The recorded room is what is really there: the tail can be used.
    const size_t room = allocator.GetCurrentBlockRoom();
    EXPECT_EQ(room, 15u);
    ASSERT_NE(Fill(allocator, room, 1), nullptr);
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    // The next request goes to a fresh block of the default size.
    ASSERT_NE(Fill(allocator, 1, 1), nullptr);
    EXPECT_EQ(allocator.GetBlockCount(), 3u);
}

TEST(ChainedAllocator, ASmallRequestAfterAnOversizeOneStaysInsideTheBlock)
{
    // 5000 bytes at 16 then 15 at 1: the second must fit in what the big
    // block really holds, or go elsewhere; writing all of it shows which.
    ChainedAllocator allocator;
    char* big = static_cast<char*>(Fill(allocator, 5000, 16));
    ASSERT_NE(big, nullptr);
    char* small = static_cast<char*>(Fill(allocator, 15, 1));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small, big + 5000);
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
}

TEST(ChainedAllocator, AReservedBlockHoldsExactlyItsSizeAt16ByteAlignment)
{
    ChainedAllocator allocator;
    ASSERT_NE(Fill(allocator, 40, 4), nullptr);
    const size_t n = 16 * 37;
    allocator.Reserve(n);
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    EXPECT_EQ(allocator.GetCurrentBlockRoom(), n);
    char* first = nullptr;
    for (size_t used = 0; used < n; used += 48)
    {
        char* p = static_cast<char*>(Fill(allocator, used + 48 <= n ? 48 : n - used, 16));
        ASSERT_NE(p, nullptr);
        if (first == nullptr)
            first = p;
        EXPECT_EQ(p, first + used);
    }
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
    EXPECT_EQ(allocator.GetCurrentBlockRoom(), 0u);
    // Reserving nothing changes nothing.
    allocator.Reserve(0);
    EXPECT_EQ(allocator.GetBlockCount(), 2u);
}

TEST(ChainedAllocator, DeallocateLeavesTheCursorAndResetStartsAFreshChain)
{
    ChainedAllocator allocator;
    allocator.Reset();  // harmless on an empty chain
    void* a = Fill(allocator, 32, 8);
    const size_t room = allocator.GetCurrentBlockRoom();
    allocator.Deallocate(a);
    allocator.Deallocate(nullptr);
    EXPECT_EQ(allocator.GetCurrentBlockRoom(), room);
    for (int i = 0; i < 10; i++)
        ASSERT_NE(Fill(allocator, 1000, 16), nullptr);
    EXPECT_GT(allocator.GetBlockCount(), 1u);
    allocator.Reset();
    EXPECT_TRUE(allocator.IsEmpty());
    EXPECT_EQ(allocator.GetBlockCount(), 0u);
    ASSERT_NE(Fill(allocator, 64, 16), nullptr);
    EXPECT_EQ(allocator.GetBlockCount(), 1u);
    EXPECT_EQ(allocator.GetBlockSize(), ChainedAllocator::kDefaultBlockSize);
}

TEST(ChainedAllocator, OffsetPointersReachAcrossItsBlocks)
{
    // Records of different blocks link by 32-bit offsets: every block of the
    // chain lies within their reach of every other.
    ChainedAllocator allocator(64);
    char* first = static_cast<char*>(Fill(allocator, 64, 16));
    for (int i = 0; i < 200; i++)
        ASSERT_NE(Fill(allocator, 64, 16), nullptr);
    char* last = static_cast<char*>(Fill(allocator, 64, 16));
    const int64_t distance = static_cast<int64_t>(reinterpret_cast<uintptr_t>(last) - reinterpret_cast<uintptr_t>(first));
    EXPECT_LT(distance < 0 ? -distance : distance, int64_t(INT32_MAX));
}

// A run handed out in one call lands exactly where the records filling it
// would land one call after another, from any cursor position; where they
// would need a new block nothing is handed out and nothing moves.
TEST(ChainedAllocator, AConsecutiveRunIsWhereItsRecordsWouldLandOrNothing)
{
    struct Case { size_t alignment; size_t sizes[3]; };
    const Case cases[] = {{4, {8, 40, 12}}, {16, {16, 48, 32}}, {1, {3, 5, 7}}};
    for (const Case& c : cases)
        for (size_t before = 0; before <= 200; before++)
        {
            const size_t run = c.sizes[0] + c.sizes[1] + c.sizes[2];
            ChainedAllocator oneByOne(256), inOneCall(256);
            char* startA = static_cast<char*>(oneByOne.Allocate(0, 1));
            char* startB = static_cast<char*>(inOneCall.Allocate(0, 1));
            ASSERT_NE(Fill(oneByOne, before, 1), nullptr);
            ASSERT_NE(Fill(inOneCall, before, 1), nullptr);
            const size_t room = inOneCall.GetCurrentBlockRoom();
            char* together = static_cast<char*>(inOneCall.AllocateConsecutive(run, c.alignment));
            const size_t padding = (c.alignment - before % c.alignment) % c.alignment;
            if (together == nullptr)
            {
                EXPECT_GT(padding + run, room) << before << " at " << c.alignment;
                EXPECT_EQ(room, inOneCall.GetCurrentBlockRoom());
                EXPECT_EQ(1u, inOneCall.GetBlockCount());
                continue;
            }
            std::memset(together, 0xA5, run);
            size_t offset = static_cast<size_t>(together - startB);
            for (size_t size : c.sizes)
            {
                char* record = static_cast<char*>(Fill(oneByOne, size, c.alignment));
                EXPECT_EQ(offset, static_cast<size_t>(record - startA)) << before << " at " << c.alignment;
                offset += size;
            }
            EXPECT_EQ(oneByOne.GetCurrentBlockRoom(), inOneCall.GetCurrentBlockRoom()) << before << " at " << c.alignment;
            EXPECT_EQ(1u, oneByOne.GetBlockCount());
        }
    // Bad alignments, and an allocator with no block yet, hand out nothing.
    ChainedAllocator empty;
    EXPECT_EQ(nullptr, empty.AllocateConsecutive(16, 4));
    EXPECT_TRUE(empty.IsEmpty());
    ASSERT_NE(Fill(empty, 4, 4), nullptr);
    EXPECT_EQ(nullptr, empty.AllocateConsecutive(16, 3));
    EXPECT_EQ(nullptr, empty.AllocateConsecutive(16, 32));
}

// Runs handed out together are the runs that single consecutive calls in a
// row hand out before the first refusal: the same addresses, the same room
// left, never a new block; sizes off the alignment and bad alignments give
// none.
TEST(ChainedAllocator, ConsecutiveRunsTogetherAreTheSingleRunsInARow)
{
    struct Case { size_t size; size_t alignment; size_t count; };
    const Case cases[] = {{108, 4, 64}, {108, 4, 1}, {16, 16, 20}, {12, 4, 3}, {5, 1, 100}, {300, 4, 2}};
    for (const Case& c : cases)
        for (size_t before = 0; before <= 256; before += 3)
        {
            ChainedAllocator single(256), together(256);
            char* startA = static_cast<char*>(single.Allocate(0, 1));
            char* startB = static_cast<char*>(together.Allocate(0, 1));
            if (before > 0)
            {
                ASSERT_NE(Fill(single, before, 1), nullptr);
                ASSERT_NE(Fill(together, before, 1), nullptr);
            }
            size_t given = 12345;
            char* first = static_cast<char*>(together.AllocateConsecutiveRuns(c.size, c.alignment, c.count, given));
            size_t expected = 0;
            for (; expected < c.count; expected++)
            {
                char* run = static_cast<char*>(single.AllocateConsecutive(c.size, c.alignment));
                if (run == nullptr)
                    break;
                ASSERT_NE(first, nullptr) << before << " " << c.size;
                EXPECT_EQ(static_cast<size_t>(run - startA), static_cast<size_t>(first - startB) + expected * c.size) << before << " " << c.size;
            }
            EXPECT_EQ(expected, given) << before << " " << c.size;
            EXPECT_EQ(expected == 0, first == nullptr);
            EXPECT_EQ(single.GetCurrentBlockRoom(), together.GetCurrentBlockRoom()) << before << " " << c.size;
            EXPECT_EQ(1u, together.GetBlockCount());
        }
    ChainedAllocator empty;
    size_t given = 7;
    EXPECT_EQ(nullptr, empty.AllocateConsecutiveRuns(16, 4, 4, given));
    EXPECT_EQ(0u, given);
    EXPECT_TRUE(empty.IsEmpty());
    ASSERT_NE(Fill(empty, 4, 4), nullptr);
    for (const Case& bad : {Case{18, 4, 2}, Case{16, 3, 2}, Case{32, 32, 2}, Case{0, 4, 2}})
    {
        given = 7;
        const size_t room = empty.GetCurrentBlockRoom();
        EXPECT_EQ(nullptr, empty.AllocateConsecutiveRuns(bad.size, bad.alignment, bad.count, given)) << bad.size << " at " << bad.alignment;
        EXPECT_EQ(0u, given);
        EXPECT_EQ(room, empty.GetCurrentBlockRoom());
    }
}
