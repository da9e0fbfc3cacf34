/*
 * Exercises the heap through its public calls on a 1 MiB region owned by a fixture, with blocks
 * filled with known bytes so that an overlap or a lost copy shows up as changed content.
 * Allocating, freeing and resizing share that region, and tlsf_check_heap judges its lists and
 * headers, once more on teardown. Separate cases cover refused regions, a header damaged on
 * purpose and, where the heap is poisoned, reads that the address sanitizer must report.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include "External/TLSF/tlsf.h"
#if defined(KORVI_ASAN_HEAPS)
#include <sanitizer/asan_interface.h>
#endif

namespace
{
    // One heap over a heap-allocated region, checked on teardown.
    class TLSFHeap : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // The region is held as uint64_t words because tlsf_create refuses memory that is not
            // word-aligned.
            m_Memory.resize(kBytes / sizeof(uint64_t));
            m_Heap = tlsf_create(m_Memory.data(), kBytes);
            ASSERT_NE(m_Heap, nullptr);
        }
        void TearDown() override { EXPECT_EQ(tlsf_check_heap(m_Heap), 0); tlsf_destroy(m_Heap); }

        // Sums the payload sizes of the free blocks by walking the region; headers are not
        // counted. When largest equals the returned total, the free space is one block.
        static size_t FreeBytes(tlsf_t heap, size_t* largest = nullptr)
        {
            struct Sum { size_t total = 0, largest = 0; } sum;
            // A lambda without captures converts to the plain function pointer the walker needs,
            // so the sums travel through the user pointer.
            tlsf_walk_heap(heap, [](void*, size_t size, int used, void* user) {
                Sum* s = static_cast<Sum*>(user);
                if (!used)
                {
                    s->total += size;
                    if (size > s->largest)
                        s->largest = size;
                }
            }, &sum);
            if (largest) *largest = sum.largest;
            return sum.total;
        }

        static constexpr size_t kBytes = 1 << 20;
        std::vector<uint64_t> m_Memory;
        tlsf_t m_Heap = nullptr;
    };
}

TEST(TLSFCreate, RefusesUnusableRegions)
{
    alignas(16) static char small[64];
    EXPECT_EQ(tlsf_create(small, sizeof(small)), nullptr);
    EXPECT_EQ(tlsf_create(nullptr, 1 << 20), nullptr);
    std::vector<uint64_t> memory(4096);
    EXPECT_EQ(tlsf_create(reinterpret_cast<char*>(memory.data()) + 1, 4096), nullptr);
}

TEST_F(TLSFHeap, AlignedAllocationsAreAlignedAndDisjoint)
{
    std::vector<std::pair<char*, size_t>> blocks;
    for (size_t align : {8, 16, 32, 64, 128, 4096})
    {
        for (size_t size : {1, 24, 100, 1000})
        {
            char* p = static_cast<char*>(tlsf_memalign(m_Heap, align, size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
            EXPECT_GE(tlsf_block_size(p), size);
            // Filling the whole request would overwrite the next header if a block were too short,
            // and the heap check below would report it.
            memset(p, static_cast<int>(align), size);
            blocks.emplace_back(p, size);
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j)
            EXPECT_TRUE(blocks[i].first + blocks[i].second <= blocks[j].first || blocks[j].first + blocks[j].second <= blocks[i].first);
    EXPECT_EQ(tlsf_check_heap(m_Heap), 0);
    for (auto& b : blocks)
        tlsf_free(m_Heap, b.first);
    // Everything merged back into one free block.
    size_t largest = 0;
    FreeBytes(m_Heap, &largest);
    EXPECT_EQ(largest, FreeBytes(m_Heap));
}

TEST_F(TLSFHeap, ExhaustionReturnsNullAndFreeingRestores)
{
    size_t before = FreeBytes(m_Heap);
    // The control structure takes its share of the region, so the first block is smaller than
    // kBytes.
    EXPECT_EQ(tlsf_malloc(m_Heap, kBytes), nullptr);
    EXPECT_EQ(tlsf_malloc(m_Heap, 0), nullptr);
    EXPECT_EQ(tlsf_memalign(m_Heap, 24, 16), nullptr); // not a power of two
    std::vector<void*> blocks;
    while (void* p = tlsf_malloc(m_Heap, 4000))
        blocks.push_back(p);
    // 1 MiB over 4008 bytes, payload plus header on 64 bits, gives about 261; 200 leaves room for
    // the control structure.
    EXPECT_GT(blocks.size(), 200u);
    for (void* p : blocks)
        tlsf_free(m_Heap, p);
    // A split spends one word on a header and a merge gives it back, so the totals match only
    // after full merging.
    EXPECT_EQ(FreeBytes(m_Heap), before);
}

TEST_F(TLSFHeap, ReallocInPlaceAndMoving)
{
    char* a = static_cast<char*>(tlsf_memalign(m_Heap, 16, 1000));
    char* b = static_cast<char*>(tlsf_memalign(m_Heap, 16, 1000));
    ASSERT_TRUE(a && b);
    for (int i = 0; i < 1000; ++i) a[i] = static_cast<char>(i);

    // Shrinking in place keeps the pointer.
    EXPECT_EQ(tlsf_realloc_align(m_Heap, a, 16, 200), a);
    // With 8-byte words the cut left a free block of 792 bytes behind a new header word. The
    // growth to 900 below needs 904 and finds 200 + 792 + 8 = 1000.
    EXPECT_EQ(tlsf_check_heap(m_Heap), 0);
    // Growing back into the trimmed free space behind it also stays in place.
    EXPECT_EQ(tlsf_realloc_align(m_Heap, a, 16, 900), a);
    // Growing past the used successor moves and keeps the data.
    char* moved = static_cast<char*>(tlsf_realloc_align(m_Heap, a, 16, 5000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // Only the first 200 bytes are certain, since the shrink gave up the rest.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(moved[i], static_cast<char>(i));
    // A stricter alignment than the block has moves it.
    char* strict = static_cast<char*>(tlsf_realloc_align(m_Heap, b, 4096, 100));
    ASSERT_NE(strict, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(strict) % 4096, 0u);
    // Too large: null and the block stays.
    EXPECT_EQ(tlsf_realloc_align(m_Heap, moved, 16, kBytes * 4), nullptr);
    EXPECT_EQ(moved[10], 10);
    EXPECT_EQ(tlsf_realloc_align(m_Heap, moved, 16, 0), nullptr);
    EXPECT_NE(tlsf_realloc_align(m_Heap, nullptr, 16, 10), nullptr);
    tlsf_free(m_Heap, strict);
}

TEST_F(TLSFHeap, RandomSequencesKeepTheHeapSound)
{
    std::mt19937 rng(1234);
    struct Live { unsigned char* p; size_t size; unsigned char fill; };
    std::vector<Live> live;
    for (int step = 0; step < 20000; ++step)
    {
        int op = rng() % 3;
        if (op == 0 || live.empty())
        {
            size_t size = 1 + rng() % (rng() % 8 == 0 ? 20000 : 300);
            size_t align = size_t(8) << (rng() % 5);
            auto* p = static_cast<unsigned char*>(tlsf_memalign(m_Heap, align, size));
            if (!p) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            unsigned char fill = static_cast<unsigned char>(rng());
            memset(p, fill, size);
            live.push_back({p, size, fill});
        }
        else
        {
            size_t i = rng() % live.size();
            Live& l = live[i];
            for (size_t k = 0; k < l.size; k += 7)
                ASSERT_EQ(l.p[k], l.fill) << "block content damaged at step " << step;
            if (op == 1)
            {
                // l refers to live[i], so the block is freed before the last entry overwrites that
                // slot.
                tlsf_free(m_Heap, l.p);
                live[i] = live.back();
                live.pop_back();
            }
            else
            {
                size_t size = 1 + rng() % 3000;
                auto* p = static_cast<unsigned char*>(tlsf_realloc_align(m_Heap, l.p, 16, size));
                if (!p) continue;
                size_t kept = std::min(size, l.size);
                // Resizing keeps the bytes up to the smaller of the two sizes, moved or not; a
                // grown tail has no defined content until the memset below.
                for (size_t k = 0; k < kept; ++k)
                    ASSERT_EQ(p[k], l.fill);
                memset(p, l.fill, size);
                l.p = p;
                l.size = size;
            }
        }
        if (step % 500 == 0)
        {
            ASSERT_EQ(tlsf_check_heap(m_Heap), 0) << "step " << step;
        }
    }
    for (auto& l : live)
        tlsf_free(m_Heap, l.p);
}

TEST_F(TLSFHeap, CheckHeapDetectsCorruption)
{
    void* a = tlsf_malloc(m_Heap, 64);
    // b keeps the freed a from merging with the large free block behind it, so a's header stays
    // the start of a block.
    void* b = tlsf_malloc(m_Heap, 64);
    tlsf_free(m_Heap, a);
    // Mark the free block used behind the heap's back.
    size_t* sizeWord = reinterpret_cast<size_t*>(static_cast<char*>(a) - sizeof(size_t));
#if defined(KORVI_ASAN_HEAPS)
    // The heap keeps its headers poisoned; this test reaches in on purpose.
    __asan_unpoison_memory_region(sizeWord, sizeof(size_t));
#endif
    size_t saved = *sizeWord;
    *sizeWord &= ~size_t(1);
    // The cleared bit contradicts both the free list that still holds the block and the
    // previous-free bit in b's header.
    EXPECT_GT(tlsf_check_heap(m_Heap), 0);
    *sizeWord = saved;
    // The header had to be restored first: freeing b merges it with a, and teardown expects a
    // sound heap.
    tlsf_free(m_Heap, b);
}

TEST_F(TLSFHeap, ReadsPastABlockOrOfAFreedBlockAreReportedUnderTheAddressSanitizer)
{
#if !defined(KORVI_ASAN_HEAPS)
    GTEST_SKIP() << "only the address sanitizer build poisons the heap";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Every byte of the usable size is the caller's; the next block's header
    // follows right after it.
    char* a = static_cast<char*>(tlsf_malloc(m_Heap, 24));
    void* b = tlsf_malloc(m_Heap, 24);
    memset(a, 1, tlsf_block_size(a));
    // The volatile read cannot be optimized away, so the access really happens.
    EXPECT_DEATH((void)*static_cast<volatile char*>(a + tlsf_block_size(a)), "AddressSanitizer: use-after-poison");
    tlsf_free(m_Heap, a);
    EXPECT_DEATH((void)*static_cast<volatile char*>(a), "AddressSanitizer: use-after-poison");
    tlsf_free(m_Heap, b);
#endif
}
