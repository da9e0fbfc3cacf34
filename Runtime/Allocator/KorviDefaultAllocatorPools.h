#pragma once
// Inside the allocator layer only: the default heap's pooled blocks, their
// spans and the per-thread lists, with the allocation and free of a small
// block inline, so that the memory manager's common path (and the heap's own
// Allocate and Deallocate) run them without a call and read the layer's
// thread-local block once.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/SizeClasses.h"
#include "Runtime/Allocator/SpanMap.h"
#include <atomic>
#include <cstdint>

namespace KorviDefaultAllocatorPools
{
    // Each thread remembers the leaves it used last. Table nodes live as long
    // as their allocator, and allocator identifiers are never reused, so an
    // entry that matches both is valid without any check against other threads.
    struct LeafCacheEntry
    {
        uint64_t page;      // address >> 13
        uint32_t allocator; // allocator identifier; 0 never matches
        void* leaf;
    };
    const int kLeafCacheSize = 128;

    // ---- pools ----

    // Spans are aligned to their size, so a block finds its span by masking,
    // and the span map says which heap owns it.
    constexpr size_t kSpanSize = SpanMap::kSpanSize;
    // Span colours: a span's header (and its blocks after it) starts
    // 0..2^kSpanColourBits-1 cache lines into the span's memory, a colour
    // taken from the span's address. Headers at the same offset of every span
    // would all compete for one cache set (the span size is a multiple of the
    // caches' set stride), and every free reads its span's header.
    constexpr size_t kCacheLine = 64;
    constexpr int kSpanColourBits = 4;
    inline uintptr_t SpanColourOffset(uintptr_t base)
    {
        // Spans need not be adjacent (the system may leave a span-sized gap
        // between two): a multiplicative hash spreads any stride.
        return ((static_cast<uint32_t>(base >> SpanMap::kSpanShift) * 0x9E3779B1u) >> (32 - kSpanColourBits)) * kCacheLine;
    }
    // Empty spans a heap keeps for reuse.
    constexpr size_t kKeptEmptyBytes = 1024 * 1024;
    // The caller's bytes start this far into a block, 16-byte aligned; the
    // header sits right before them (after padding on 32-bit hosts).
    constexpr size_t kUserOffset = KorviDefaultAllocator::kUserOffset;
    constexpr size_t kHeaderPadding = kUserOffset - sizeof(AllocationHeader);
    // Requests up to this many bytes are pooled.
    constexpr size_t kMaxPooledRequest = KorviDefaultAllocator::kMaxSmallRequest;
    // A free block's size word: no request is this large.
    constexpr size_t kFreeMark = ~size_t(0);

    // How many free blocks of a class a thread keeps; past it half go back.
    // About 64 KiB of each class (at least 16 blocks, at most 512): loading
    // frees hundreds of small blocks of a class together and makes them again
    // for the next scene, and every block given back is a walk to its span
    // under the pool's lock. A table: the free path would otherwise divide.
    constexpr uint32_t ComputeListLimit(int sizeClass)
    {
        return static_cast<uint32_t>(64 * 1024 / SizeClasses::SizeOf(sizeClass) < 16    ? 16
                                     : 64 * 1024 / SizeClasses::SizeOf(sizeClass) > 512 ? 512
                                                                                         : 64 * 1024 / SizeClasses::SizeOf(sizeClass));
    }
    struct ListLimits
    {
        uint32_t value[SizeClasses::kCount];
        constexpr ListLimits() : value()
        {
            for (int c = 0; c < SizeClasses::kCount; ++c)
                value[c] = ComputeListLimit(c);
        }
    };
    constexpr ListLimits kListLimits;
    inline uint32_t ListLimit(int sizeClass) { return kListLimits.value[sizeClass]; }

    // Free blocks are linked through their header's root slot.
    inline AllocationHeader* NextFree(const AllocationHeader* header) { return reinterpret_cast<AllocationHeader*>(header->m_Root); }
    inline void SetNextFree(AllocationHeader* header, AllocationHeader* next) { header->m_Root = reinterpret_cast<AllocationRootReference*>(next); }
    inline char* UserOf(AllocationHeader* header) { return reinterpret_cast<char*>(header + 1); }

    // Per-thread free lists: a fixed number of heaps can have them (the
    // engine makes four); a slot names its heap by identifier, so lists left
    // by a destroyed heap are never handed to the next one.
    const int kCacheSlots = 8;
    struct ThreadCache
    {
        uint32_t owner;
        KorviDefaultAllocator::FreeList lists[SizeClasses::kCount];
    };
    // A thread's lists and leaf cache, made at its first pooled block. Only
    // the pointer is thread-local (in the allocator layer's one thread-local
    // block): the player library's few thread-locals then fit the room the
    // loader keeps for libraries opened at run time, where reaching them
    // costs no more than in the program itself.
    struct HeapThreadState
    {
        ThreadCache caches[kCacheSlots];
        LeafCacheEntry leafCache[kLeafCacheSize];
    };
    inline HeapThreadState* CurrentThreadState() { return static_cast<HeapThreadState*>(PerThreadCounters::t_Locals.heapState); }
    inline void SetCurrentThreadState(HeapThreadState* state) { PerThreadCounters::t_Locals.heapState = state; }
}

// A span: this header, then its blocks of one class. Blocks are cut in order
// the first time they are needed; blocks that come back wait in freeList.
struct KorviDefaultAllocator::Span
{
    // Read by every free (the ownership test, the class): written when the
    // span is made, cut only as blocks are handed out the first time. A line
    // apart from the fields below, which change whenever blocks come back to
    // the span or leave it again, so that frees on other threads do not miss
    // on a line the pool's holder keeps writing.
    uint32_t cut;
    uint32_t blockCount;
    uint32_t blockSize;
    // floor(2^32 / blockSize) + 1: offset * reciprocal >> 32 is offset /
    // blockSize exactly for any offset inside a span, without a division.
    uint32_t reciprocal;
    // Where block 0 starts, from the header: right past it (the header's
    // colour colours the blocks too).
    uint32_t firstBlock;
    int sizeClass;
    int stripe;
    uint32_t marker;

    // Under the pool's lock.
    alignas(KorviDefaultAllocatorPools::kCacheLine) Span* next;
    Span* previous;
    AllocationHeader* freeList;
    uint32_t freeCount;
    bool listed;

    static constexpr uint32_t kMarker = 0x5BA7B10C;
    // A span whose heap is gone, on the orphan list.
    static constexpr uint32_t kOrphanMarker = 0x0A9B7A11;
    static size_t HeaderBytes() { return (sizeof(Span) + 15) & ~size_t(15); }
    char* Block(uint32_t index) { return reinterpret_cast<char*>(this) + firstBlock + size_t(index) * blockSize; }
    static Span* Of(const void* user)
    {
        const uintptr_t base = reinterpret_cast<uintptr_t>(user) & ~uintptr_t(KorviDefaultAllocatorPools::kSpanSize - 1);
        return reinterpret_cast<Span*>(base + KorviDefaultAllocatorPools::SpanColourOffset(base));
    }
    // The span's memory, as the system gave it and the span map marks it.
    char* Base() { return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(this) & ~uintptr_t(KorviDefaultAllocatorPools::kSpanSize - 1)); }
    // Blocks cut so far; read without the pool's lock by the ownership test.
    uint32_t CutCount() const { return __atomic_load_n(&cut, __ATOMIC_RELAXED); }
    // Whether user is the caller's pointer of a block this span has cut.
    bool HoldsBlock(const void* user) const
    {
        const uintptr_t first = reinterpret_cast<uintptr_t>(this) + firstBlock + kUserOffset;
        const uintptr_t at = reinterpret_cast<uintptr_t>(user);
        if (at < first)
            return false;
        const uint32_t offset = static_cast<uint32_t>(at - first);
        const uint32_t index = static_cast<uint32_t>((uint64_t(offset) * reciprocal) >> 32);
        return index * blockSize == offset && index < CutCount();
    }
};

inline __attribute__((always_inline)) void KorviDefaultAllocator::CountBlock(int64_t size, int64_t count, bool pooled, PerThreadCounters::Block* block)
{
    if (__builtin_expect(m_CounterSlots >= 0, 1))
    {
        PerThreadCounters::Add(block, m_CounterSlots, size);
        PerThreadCounters::Add(block, m_CounterSlots + 1, count);
        if (!pooled)
        {
            PerThreadCounters::Add(block, m_CounterSlots + 2, size);
            PerThreadCounters::Add(block, m_CounterSlots + 3, count);
        }
        return;
    }
    m_SharedCounters[0].fetch_add(size, std::memory_order_relaxed);
    m_SharedCounters[1].fetch_add(count, std::memory_order_relaxed);
    if (!pooled)
    {
        m_SharedCounters[2].fetch_add(size, std::memory_order_relaxed);
        m_SharedCounters[3].fetch_add(count, std::memory_order_relaxed);
    }
}

inline __attribute__((always_inline)) KorviDefaultAllocator::FreeList* KorviDefaultAllocator::ThreadLists(PerThreadCounters::ThreadLocals* locals)
{
    KorviDefaultAllocatorPools::HeapThreadState* state = static_cast<KorviDefaultAllocatorPools::HeapThreadState*>(locals->heapState);
    if (__builtin_expect(state != nullptr && m_CacheSlot >= 0 && state->caches[m_CacheSlot].owner == m_AllocatorIdentifier, 1))
        return state->caches[m_CacheSlot].lists;
    return ThreadListsSlow();
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::AllocatePooled(size_t size, PerThreadCounters::ThreadLocals* locals)
{
    const int sizeClass = SizeClasses::IndexFor(size + kUserOffset + AllocatorSanitizer::kRedzone);
    FreeList* lists = ThreadLists(locals);
    if (__builtin_expect(lists == nullptr, 0))
        return AllocatePooledUncached(size, sizeClass, locals);
    FreeList& list = lists[sizeClass];
    if (__builtin_expect(list.head == nullptr, 0) && !Refill(sizeClass, list, KorviDefaultAllocatorPools::ListLimit(sizeClass) / 2))
        return nullptr;
    return HandOut(list, size, locals);
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::HandOut(FreeList& list, size_t size, PerThreadCounters::ThreadLocals* locals)
{
    AllocationHeader* header = list.head;
    list.head = KorviDefaultAllocatorPools::NextFree(header);
    --list.count;
    // The next block of the class is the next one handed out: its link is
    // read then, usually from a line long out of the cache (frees come in any
    // order), so it is fetched now.
    __builtin_prefetch(list.head);
    void* user = AllocationHeader::Init(reinterpret_cast<char*>(header) - KorviDefaultAllocatorPools::kHeaderPadding, size, KorviDefaultAllocatorPools::kHeaderPadding);
    AllocatorSanitizer::Unpoison(user, size);
    CountBlock(static_cast<int64_t>(size), 1, true, locals->block);
    return user;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::FreePooled(void* pointer, size_t requestedSize, PerThreadCounters::ThreadLocals* locals)
{
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    const Span* span = Span::Of(pointer);
    const int sizeClass = span->sizeClass;
    CountBlock(-static_cast<int64_t>(requestedSize), -1, true, locals->block);
    header->m_SizeAndPadFlag = KorviDefaultAllocatorPools::kFreeMark;
    AllocatorSanitizer::Poison(pointer, span->blockSize - kUserOffset);
    FreeList* lists = ThreadLists(locals);
    if (!lists)
    {
        FreeList one = {nullptr, 0, 0};
        KorviDefaultAllocatorPools::SetNextFree(header, nullptr);
        one.head = header;
        one.count = 1;
        GiveBack(sizeClass, one, 1);
        return;
    }
    FreeList& list = lists[sizeClass];
    KorviDefaultAllocatorPools::SetNextFree(header, list.head);
    list.head = header;
    if (++list.count > list.limit)
        GiveBack(sizeClass, list, list.count / 2);
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::AllocateSmall(size_t size, PerThreadCounters::ThreadLocals* locals)
{
    return AllocatePooled(size, locals);
}

inline __attribute__((always_inline)) bool KorviDefaultAllocator::TryDeallocateSmall(void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals)
{
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    if (SpanMap::OwnerOf(pointer) != m_AllocatorIdentifier || (reinterpret_cast<uintptr_t>(pointer) & 15) != 0 ||
        !Span::Of(pointer)->HoldsBlock(pointer) || header->m_SizeAndPadFlag == KorviDefaultAllocatorPools::kFreeMark)
        return false;
    *requestedSize = header->GetRequestedSize();
    *root = header->m_Root;
    FreePooled(pointer, *requestedSize, locals);
    return true;
}
