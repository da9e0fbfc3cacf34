#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/SpanMap.h"
#include "Runtime/Utilities/LogAssert.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

using namespace KorviDefaultAllocatorPools;

namespace
{
    struct Index { size_t i1, i2, i3, i4, leaf; bool valid; };

    inline Index Split(const void* pointer)
    {
        const uint64_t a = reinterpret_cast<uintptr_t>(pointer);
        Index index;
        index.valid = (a >> KorviDefaultAllocator::kAddressBits) == 0;
        index.leaf = (a >> 4) & ((1u << 9) - 1);
        index.i4 = (a >> 13) & ((1u << 8) - 1);
        index.i3 = (a >> 21) & ((1u << 9) - 1);
        index.i2 = (a >> 30) & ((1u << 9) - 1);
        index.i1 = (a >> 39) & ((1u << 9) - 1);
        return index;
    }

    std::atomic<uint32_t> s_SlotOwner[kCacheSlots];
    std::atomic<KorviDefaultAllocator*> s_SlotHeap[kCacheSlots];

    pthread_once_t s_FlushKeyOnce = PTHREAD_ONCE_INIT;
    pthread_key_t s_FlushKey;
    void MakeFlushKey() { pthread_key_create(&s_FlushKey, &KorviDefaultAllocator::FlushThreadLists); }

    // The set of pools a thread takes spans from.
    std::atomic<uint32_t> s_NextStripe{0};
    inline int ThreadStripe(int stripes)
    {
        int& chosen = PerThreadCounters::t_Locals.heapStripe;
        if (__builtin_expect(chosen == 0, 0))
            chosen = 1 + static_cast<int>(s_NextStripe.fetch_add(1, std::memory_order_relaxed) % static_cast<uint32_t>(stripes));
        return chosen - 1;
    }

    struct PoolLock
    {
        explicit PoolLock(pthread_mutex_t& mutex) : m_Mutex(mutex) { pthread_mutex_lock(&m_Mutex); }
        ~PoolLock() { pthread_mutex_unlock(&m_Mutex); }
        pthread_mutex_t& m_Mutex;
    };

    // Spans of destroyed heaps that still held live blocks, linked through
    // their own headers, so they stay known (and reachable) until their last
    // block is freed.
    pthread_mutex_t s_OrphanLock = PTHREAD_MUTEX_INITIALIZER;
    KorviDefaultAllocator::Span* s_Orphans = nullptr;

    // System blocks of destroyed heaps that were alive when their heap went
    // (a static's buffer freed at process exit, after the manager stopped):
    // their user addresses, sorted, under the orphan lock. Each is given back
    // to the system when its owner frees it.
    uintptr_t* s_OrphanBlocks = nullptr;
    size_t s_OrphanBlockCount = 0;
    size_t s_OrphanBlockCapacity = 0;
    // Whether the list holds any block, read without the lock so that a free
    // of a pointer no heap knows costs no lock while nothing is orphaned.
    std::atomic<bool> s_HasOrphanBlocks{false};

    // Under the orphan lock. False when the system has no memory for the
    // list: the block then stays with its owner until the process ends.
    bool AddOrphanBlock(uintptr_t user)
    {
        if (s_OrphanBlockCount == s_OrphanBlockCapacity)
        {
            const size_t capacity = s_OrphanBlockCapacity ? 2 * s_OrphanBlockCapacity : 64;
            void* grown = MemoryManager::LowLevelReallocate(s_OrphanBlocks, capacity * sizeof(uintptr_t), s_OrphanBlockCapacity * sizeof(uintptr_t));
            if (!grown)
                return false;
            s_OrphanBlocks = static_cast<uintptr_t*>(grown);
            s_OrphanBlockCapacity = capacity;
        }
        uintptr_t* at = std::upper_bound(s_OrphanBlocks, s_OrphanBlocks + s_OrphanBlockCount, user);
        memmove(at + 1, at, static_cast<size_t>(s_OrphanBlocks + s_OrphanBlockCount - at) * sizeof(uintptr_t));
        *at = user;
        ++s_OrphanBlockCount;
        s_HasOrphanBlocks.store(true, std::memory_order_release);
        return true;
    }

    // Under the orphan lock: whether the address was an orphaned block, which
    // it no longer is.
    bool TakeOrphanBlock(uintptr_t user)
    {
        uintptr_t* end = s_OrphanBlocks + s_OrphanBlockCount;
        uintptr_t* at = std::lower_bound(s_OrphanBlocks, end, user);
        if (at == end || *at != user)
            return false;
        memmove(at, at + 1, static_cast<size_t>(end - at - 1) * sizeof(uintptr_t));
        if (--s_OrphanBlockCount == 0)
        {
            MemoryManager::LowLevelFree(s_OrphanBlocks, s_OrphanBlockCapacity * sizeof(uintptr_t));
            s_OrphanBlocks = nullptr;
            s_OrphanBlockCapacity = 0;
            s_HasOrphanBlocks.store(false, std::memory_order_relaxed);
        }
        return true;
    }
}


namespace
{
    // A span list links both ways; its head has no previous span.
    void UnlinkSpan(KorviDefaultAllocator::Span*& head, KorviDefaultAllocator::Span* span)
    {
        if (span->previous)
            span->previous->next = span->next;
        else
            head = span->next;
        if (span->next)
            span->next->previous = span->previous;
        span->next = span->previous = nullptr;
    }
    void PushSpan(KorviDefaultAllocator::Span*& head, KorviDefaultAllocator::Span* span)
    {
        span->previous = nullptr;
        span->next = head;
        if (head)
            head->previous = span;
        head = span;
    }
}

KorviDefaultAllocator::KorviDefaultAllocator(const char* name) : BaseAllocator(name)
{
    m_HasAllocationHeader = true;
    m_CounterSlots = PerThreadCounters::Reserve(kCounterCount, PerThreadCounters::kSum);
    for (int slot = 0; slot < kCacheSlots; ++slot)
    {
        uint32_t free = 0;
        if (s_SlotOwner[slot].compare_exchange_strong(free, m_AllocatorIdentifier))
        {
            s_SlotHeap[slot].store(this, std::memory_order_release);
            m_CacheSlot = slot;
            break;
        }
    }
}

KorviDefaultAllocator::~KorviDefaultAllocator()
{
    // Blocks still alive at shutdown keep their memory; only the table and
    // the spans that hold no live block go. Nobody uses the allocator any
    // more, so plain walks suffice.
    ReportLiveBlocks();
    ThreadCleanup();
    if (m_CacheSlot >= 0)
    {
        s_SlotHeap[m_CacheSlot].store(nullptr, std::memory_order_release);
        s_SlotOwner[m_CacheSlot].store(0, std::memory_order_release);
    }
    // A span that still holds live blocks (full ones too: their blocks may be
    // the only pointers to them) becomes an orphan, freed with its last block.
    for (auto& stripe : m_Pools)
        for (Pool& pool : stripe)
        {
            for (Span* list : {pool.partial, pool.full})
                for (Span* span = list; span;)
                {
                    Span* next = span->next;
                    if (span->freeCount == span->cut)
                        ReleaseSpan(span);
                    else
                    {
                        PoolLock lock(s_OrphanLock);
                        span->marker = Span::kOrphanMarker;
                        PushSpan(s_Orphans, span);
                    }
                    span = next;
                }
            pool.partial = pool.full = nullptr;
            pthread_mutex_destroy(&pool.lock);
        }
    PerThreadCounters::Release(m_CounterSlots, kCounterCount);
    Node* root = m_Root.load(std::memory_order_acquire);
    if (!root)
        return;
    for (size_t a = 0; a < (size_t(1) << kLevel1Bits); ++a)
    {
        Node* n2 = static_cast<Node*>(root->children[a].load(std::memory_order_acquire));
        if (!n2) continue;
        for (size_t b = 0; b < (size_t(1) << kLevel2Bits); ++b)
        {
            Node* n3 = static_cast<Node*>(n2->children[b].load(std::memory_order_acquire));
            if (!n3) continue;
            for (size_t c = 0; c < (size_t(1) << kLevel3Bits); ++c)
            {
                Node* n4 = static_cast<Node*>(n3->children[c].load(std::memory_order_acquire));
                if (!n4) continue;
                for (size_t d = 0; d < (size_t(1) << kLevel4Bits); ++d)
                    if (Leaf* leaf = static_cast<Leaf*>(n4->children[d].load(std::memory_order_acquire)))
                    {
                        // The system blocks still alive: their bits name them.
                        for (size_t w = 0; w < kLeafWords; ++w)
                            for (uint64_t bits = leaf->live[w].load(std::memory_order_relaxed); bits != 0; bits &= bits - 1)
                            {
                                const uint64_t granule = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits));
                                const uint64_t address = (uint64_t(a) << 39) | (uint64_t(b) << 30) | (uint64_t(c) << 21) | (uint64_t(d) << 13) |
                                                         (granule << kGranuleShift);
                                PoolLock lock(s_OrphanLock);
                                AddOrphanBlock(static_cast<uintptr_t>(address));
                            }
                        MemoryManager::LowLevelFree(leaf, sizeof(Leaf));
                    }
                MemoryManager::LowLevelFree(n4, NodeBytes(kLevel4Bits));
            }
            MemoryManager::LowLevelFree(n3, NodeBytes(kLevel3Bits));
        }
        MemoryManager::LowLevelFree(n2, NodeBytes(kLevel2Bits));
    }
    MemoryManager::LowLevelFree(root, NodeBytes(kLevel1Bits));
    m_Root.store(nullptr, std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetOverheadSize() { return 16 + AllocationHeader::kOverhead; }

// ---- page table ---------------------------------------------------------

void* KorviDefaultAllocator::ChildOf(Node* node, size_t index, size_t bytes, bool create) const
{
    void* child = node->children[index].load(std::memory_order_acquire);
    if (child || !create)
        return child;
    // Zeroed system memory, published by compare-and-swap: a thread that loses
    // the race frees its copy and takes the winner's.
    void* made = MemoryManager::LowLevelCAllocate(1, bytes);
    if (!made)
        return nullptr;
    if (node->children[index].compare_exchange_strong(child, made, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        m_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
        return made;
    }
    MemoryManager::LowLevelFree(made, bytes);
    return child;
}

std::atomic<uint64_t>* KorviDefaultAllocator::FindWord(const void* pointer, bool create, uint64_t* mask) const
{
    const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    const uint64_t page = address >> (kGranuleShift + kLeafBits);
    // A thread that has no state yet walks the table uncached.
    HeapThreadState* state = CurrentThreadState();
    LeafCacheEntry scratch = {0, 0, nullptr};
    LeafCacheEntry& cached = state ? state->leafCache[page % kLeafCacheSize] : scratch;
    if (__builtin_expect(cached.page == page && cached.allocator == m_AllocatorIdentifier, 1))
    {
        const size_t granule = static_cast<size_t>(address >> kGranuleShift) & ((size_t(1) << kLeafBits) - 1);
        *mask = uint64_t(1) << (granule % 64);
        return &static_cast<Leaf*>(cached.leaf)->live[granule / 64];
    }
    const Index x = Split(pointer);
    if (!x.valid)
        return nullptr;
    Node* root = m_Root.load(std::memory_order_acquire);
    if (!root)
    {
        if (!create)
            return nullptr;
        Node* made = static_cast<Node*>(MemoryManager::LowLevelCAllocate(1, NodeBytes(kLevel1Bits)));
        if (!made)
            return nullptr;
        if (m_Root.compare_exchange_strong(root, made, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            m_TableBytes.fetch_add(NodeBytes(kLevel1Bits), std::memory_order_relaxed);
            root = made;
        }
        else
            MemoryManager::LowLevelFree(made, NodeBytes(kLevel1Bits));
    }
    Node* n2 = static_cast<Node*>(ChildOf(root, x.i1, NodeBytes(kLevel2Bits), create));
    if (!n2) return nullptr;
    Node* n3 = static_cast<Node*>(ChildOf(n2, x.i2, NodeBytes(kLevel3Bits), create));
    if (!n3) return nullptr;
    Node* n4 = static_cast<Node*>(ChildOf(n3, x.i3, NodeBytes(kLevel4Bits), create));
    if (!n4) return nullptr;
    Leaf* leaf = static_cast<Leaf*>(ChildOf(n4, x.i4, sizeof(Leaf), create));
    if (!leaf) return nullptr;
    cached.page = page;
    cached.allocator = m_AllocatorIdentifier;
    cached.leaf = leaf;
    *mask = uint64_t(1) << (x.leaf % 64);
    return &leaf->live[x.leaf / 64];
}

bool KorviDefaultAllocator::RegisterPointer(const void* pointer)
{
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, true, &mask);
    if (!word)
        return false;
    word->fetch_or(mask, std::memory_order_relaxed);
    return true;
}

bool KorviDefaultAllocator::UnregisterPointer(const void* pointer)
{
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    // The bit's old state says whether the block was ours: a foreign or
    // already freed pointer is refused without a separate test.
    return word && (word->fetch_and(~mask, std::memory_order_relaxed) & mask) != 0;
}

bool KorviDefaultAllocator::Contains(const void* pointer) const
{
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    const uint32_t spanOwner = SpanMap::OwnerOf(pointer);
    if (spanOwner != 0)
    {
        // A pooled block stays cut while free; its header tells.
        return spanOwner == m_AllocatorIdentifier && Span::Of(pointer)->HoldsBlock(pointer) &&
               AllocationHeader::FromUser(pointer)->m_SizeAndPadFlag != kFreeMark;
    }
    uint64_t mask;
    const std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    return word && (word->load(std::memory_order_relaxed) & mask) != 0;
}

// ---- statistics -----------------------------------------------------------


namespace
{
    inline size_t NonNegative(int64_t value) { return value > 0 ? static_cast<size_t>(value) : 0; }
}

size_t KorviDefaultAllocator::GetAllocatedMemorySize() const
{
    const size_t result = NonNegative(m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots) : m_SharedCounters[0].load(std::memory_order_relaxed));
    size_t peak = m_SampledPeak.load(std::memory_order_relaxed);
    while (result > peak && !m_SampledPeak.compare_exchange_weak(peak, result, std::memory_order_relaxed))
    {
    }
    return result;
}

size_t KorviDefaultAllocator::GetNumberOfAllocations() const
{
    return NonNegative(m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots + 1) : m_SharedCounters[1].load(std::memory_order_relaxed));
}

void KorviDefaultAllocator::SamplePeak() const { GetAllocatedMemorySize(); }

size_t KorviDefaultAllocator::GetPeakAllocatedMemorySize() const
{
    SamplePeak();
    return m_SampledPeak.load(std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetReservedMemorySize() const
{
    // System blocks each hold their request and overhead; pooled blocks live in spans.
    const size_t systemBytes = NonNegative(m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots + 2) : m_SharedCounters[2].load(std::memory_order_relaxed));
    const size_t systemCount = NonNegative(m_CounterSlots >= 0 ? PerThreadCounters::Sum(m_CounterSlots + 3) : m_SharedCounters[3].load(std::memory_order_relaxed));
    return systemBytes + GetOverheadSize() * systemCount + m_SpanBytes.load(std::memory_order_relaxed);
}

size_t KorviDefaultAllocator::GetBookKeepingMemorySize() const
{
    return m_TableBytes.load(std::memory_order_relaxed) + GetOverheadSize() * GetNumberOfAllocations();
}

void KorviDefaultAllocator::FrameMaintenance(bool) { SamplePeak(); }

// ---- pools ----------------------------------------------------------------

KorviDefaultAllocator::FreeList* KorviDefaultAllocator::ThreadListsSlow()
{
    if (m_CacheSlot < 0)
        return nullptr;
    HeapThreadState* state = CurrentThreadState();
    if (!state)
    {
        // The thread's first pooled block: zeroed system memory (no heap of
        // ours, which would come back here), handed to the thread-end flush.
        state = static_cast<HeapThreadState*>(MemoryManager::LowLevelCAllocate(1, sizeof(HeapThreadState)));
        if (!state)
            return nullptr;
        pthread_once(&s_FlushKeyOnce, MakeFlushKey);
        pthread_setspecific(s_FlushKey, state);
        SetCurrentThreadState(state);
    }
    ThreadCache& cache = state->caches[m_CacheSlot];
    if (cache.owner == m_AllocatorIdentifier)
        return cache.lists;
    // First use on this thread, or lists a destroyed heap left: those blocks
    // go back to its orphaned spans.
    if (cache.owner != 0)
        ReturnOrphanedLists(cache.lists);
    memset(cache.lists, 0, sizeof(cache.lists));
    for (int c = 0; c < SizeClasses::kCount; ++c)
        cache.lists[c].limit = ListLimit(c);
    cache.owner = m_AllocatorIdentifier;
    return cache.lists;
}

void KorviDefaultAllocator::FlushThreadLists(void*)
{
    // The thread is ending: every heap it used gets its blocks back, then the
    // state goes. Destructors that run after this one may use a heap again:
    // they make a new state, flushed by the next round of destructors.
    HeapThreadState* state = CurrentThreadState();
    if (!state)
        return;
    for (int slot = 0; slot < kCacheSlots; ++slot)
    {
        ThreadCache& cache = state->caches[slot];
        KorviDefaultAllocator* heap = s_SlotHeap[slot].load(std::memory_order_acquire);
        if (heap && cache.owner == heap->m_AllocatorIdentifier)
            heap->ThreadCleanup();
        else if (cache.owner != 0)
            ReturnOrphanedLists(cache.lists);
        cache.owner = 0;
    }
    SetCurrentThreadState(nullptr);
    MemoryManager::LowLevelFree(state, sizeof(HeapThreadState));
}

void KorviDefaultAllocator::ThreadCleanup()
{
    if (m_CacheSlot < 0 || !CurrentThreadState())
        return;
    ThreadCache& cache = CurrentThreadState()->caches[m_CacheSlot];
    if (cache.owner != m_AllocatorIdentifier)
        return;
    for (int c = 0; c < SizeClasses::kCount; ++c)
        if (cache.lists[c].count)
            GiveBack(c, cache.lists[c], cache.lists[c].count);
}

KorviDefaultAllocator::Span* KorviDefaultAllocator::MakeSpan(int sizeClass, int stripe)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, kSpanSize, kSpanSize) != 0 || !memory)
        return nullptr;
    const uintptr_t colour = SpanColourOffset(reinterpret_cast<uintptr_t>(memory));
    Span* span = reinterpret_cast<Span*>(static_cast<char*>(memory) + colour);
    span->next = span->previous = nullptr;
    span->freeList = nullptr;
    span->freeCount = 0;
    span->cut = 0;
    span->blockSize = static_cast<uint32_t>(SizeClasses::SizeOf(sizeClass));
    span->firstBlock = static_cast<uint32_t>(Span::HeaderBytes());
    span->blockCount = static_cast<uint32_t>((kSpanSize - colour - span->firstBlock) / span->blockSize);
    span->reciprocal = static_cast<uint32_t>(0xFFFFFFFFu / span->blockSize + 1);
    span->sizeClass = sizeClass;
    span->stripe = stripe;
    span->listed = false;
    span->marker = Span::kMarker;
    // Nothing but the span's own header is anybody's yet.
    AllocatorSanitizer::Poison(memory, colour);
    AllocatorSanitizer::Poison(reinterpret_cast<char*>(span) + Span::HeaderBytes(), kSpanSize - colour - Span::HeaderBytes());
    // Marked last: a lookup that finds the mark finds the fields written.
    if (!SpanMap::SetOwner(memory, m_AllocatorIdentifier))
    {
        AllocatorSanitizer::Unpoison(memory, kSpanSize);
        free(memory);
        return nullptr;
    }
    m_SpanBytes.fetch_add(kSpanSize, std::memory_order_relaxed);
    return span;
}

void KorviDefaultAllocator::ReleaseSpan(Span* span)
{
    // Every block of the span is free: its mark goes, then the memory.
    char* memory = span->Base();
    SpanMap::SetOwner(memory, 0);
    span->marker = 0;
    AllocatorSanitizer::Unpoison(memory, kSpanSize);
    m_SpanBytes.fetch_sub(kSpanSize, std::memory_order_relaxed);
    MemoryManager::LowLevelFree(memory, kSpanSize);
}

void KorviDefaultAllocator::ReturnOrphanedLists(FreeList* lists)
{
    // A thread's lists of a destroyed heap: their blocks were free but off
    // their spans when the heap went, so each such span is an orphan (it
    // cannot have been released while these blocks were away).
    PoolLock lock(s_OrphanLock);
    for (int c = 0; c < SizeClasses::kCount; ++c)
    {
        for (AllocationHeader* header = lists[c].head; header;)
        {
            AllocationHeader* next = NextFree(header);
            Span* span = Span::Of(UserOf(header));
            if (span->marker == Span::kOrphanMarker && ++span->freeCount == span->cut)
                ReleaseOrphan(span);
            header = next;
        }
        lists[c].head = nullptr;
        lists[c].count = 0;
    }
}

void KorviDefaultAllocator::ReleaseOrphan(Span* span)
{
    UnlinkSpan(s_Orphans, span);
    char* memory = span->Base();
    SpanMap::SetOwner(memory, 0);
    span->marker = 0;
    AllocatorSanitizer::Unpoison(memory, kSpanSize);
    MemoryManager::LowLevelFree(memory, kSpanSize);
}

bool KorviDefaultAllocator::DeallocateOrphanedBlock(void* pointer)
{
    // A span the map still marks has its memory (its header is readable);
    // the marker, read under the lock that orphans it, says whether it is an
    // orphan.
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    if (SpanMap::OwnerOf(pointer) == 0)
    {
        if (!s_HasOrphanBlocks.load(std::memory_order_acquire))
            return false;
        {
            PoolLock lock(s_OrphanLock);
            if (!TakeOrphanBlock(reinterpret_cast<uintptr_t>(pointer)))
                return false;
        }
        MemoryManager::LowLevelFree(AllocationHeader::FromUser(pointer)->GetBlock(), 0);
        return true;
    }
    Span* span = Span::Of(pointer);
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    PoolLock lock(s_OrphanLock);
    if (span->marker != Span::kOrphanMarker || !span->HoldsBlock(pointer) || header->m_SizeAndPadFlag == kFreeMark)
        return false;
    header->m_SizeAndPadFlag = kFreeMark;
    if (++span->freeCount == span->cut)
        ReleaseOrphan(span);
    else
        AllocatorSanitizer::Poison(pointer, span->blockSize - kUserOffset);
    return true;
}

bool KorviDefaultAllocator::Refill(int sizeClass, FreeList& list, uint32_t wanted)
{
    const int stripe = ThreadStripe(kStripes);
    Pool& pool = m_Pools[stripe][sizeClass];
    PoolLock lock(pool.lock);
    while (list.count < wanted)
    {
        Span* span = pool.partial;
        if (span && span->cut != 0 && span->freeCount == span->cut)
        {
            // About to hold a live block again.
            --pool.emptySpans;
            m_EmptySpanBytes.fetch_sub(kSpanSize, std::memory_order_relaxed);
        }
        if (!span)
        {
            span = MakeSpan(sizeClass, stripe);
            if (!span)
                break;
            span->next = nullptr;
            span->listed = true;
            pool.partial = span;
            ++pool.spanCount;
        }
        AllocationHeader* header;
        if (span->freeList && list.count == 0)
        {
            // An empty list takes all the span has come back with at once,
            // without walking it under the lock.
            list.head = span->freeList;
            list.count = span->freeCount;
            span->freeList = nullptr;
            span->freeCount = 0;
            continue;
        }
        if (span->freeList)
        {
            header = span->freeList;
            span->freeList = NextFree(header);
            --span->freeCount;
        }
        else if (span->cut < span->blockCount)
        {
            char* block = span->Block(span->cut);
            AllocatorSanitizer::Unpoison(block, kUserOffset);
            header = AllocationHeader::FromUser(block + kUserOffset);
            header->m_SizeAndPadFlag = kFreeMark;
            // Counted once the header says free, for the lock-free ownership test.
            __atomic_store_n(&span->cut, span->cut + 1, __ATOMIC_RELEASE);
        }
        else
        {
            // Nothing left to give: the span waits on the full list until a block comes back.
            span->listed = false;
            UnlinkSpan(pool.partial, span);
            PushSpan(pool.full, span);
            continue;
        }
        SetNextFree(header, list.head);
        list.head = header;
        ++list.count;
    }
    return list.count != 0;
}

void* KorviDefaultAllocator::AllocatePooledUncached(size_t size, int sizeClass, PerThreadCounters::ThreadLocals* locals)
{
    FreeList one = {nullptr, 0, 0};
    if (!Refill(sizeClass, one, 1))
        return nullptr;
    return HandOut(one, size, locals);
}

void KorviDefaultAllocator::GiveBack(int sizeClass, FreeList& list, uint32_t count)
{
    // The blocks are taken off the list first, outside any lock: the walk
    // reads each block's link, mostly from lines long out of the cache, and
    // a lock held across those misses stalls every thread of the stripe.
    AllocationHeader* header = list.head;
    AllocationHeader* last = nullptr;
    uint32_t taken = 0;
    for (AllocationHeader* h = list.head; h && taken < count; h = NextFree(h))
    {
        last = h;
        ++taken;
    }
    if (taken == 0)
        return;
    list.head = NextFree(last);
    list.count -= taken;
    // Blocks go to their own span's pool; a list holds mostly the blocks of
    // one stripe, so the lock changes seldom.
    Pool* pool = nullptr;
    for (AllocationHeader* next = nullptr; taken > 0; --taken, header = next)
    {
        next = NextFree(header);
        Span* span = Span::Of(UserOf(header));
        Pool& owner = m_Pools[span->stripe][sizeClass];
        if (pool != &owner)
        {
            if (pool)
                pthread_mutex_unlock(&pool->lock);
            pool = &owner;
            pthread_mutex_lock(&pool->lock);
        }
        SetNextFree(header, span->freeList);
        span->freeList = header;
        ++span->freeCount;
        if (!span->listed)
        {
            UnlinkSpan(pool->full, span);
            span->listed = true;
            PushSpan(pool->partial, span);
        }
        // An empty span goes back to the system unless the heap keeps it: a
        // heap that frees and allocates in turn (a scene unloads, the next
        // loads) would otherwise make the same spans again. The heap keeps up
        // to kKeptEmptyBytes of them.
        if (span->freeCount != span->cut)
            continue;
        if (m_EmptySpanBytes.fetch_add(kSpanSize, std::memory_order_relaxed) + kSpanSize <= kKeptEmptyBytes)
        {
            ++pool->emptySpans;
        }
        else
        {
            m_EmptySpanBytes.fetch_sub(kSpanSize, std::memory_order_relaxed);
            UnlinkSpan(pool->partial, span);
            --pool->spanCount;
            ReleaseSpan(span);
        }
    }
    if (pool)
        pthread_mutex_unlock(&pool->lock);
}

bool KorviDefaultAllocator::CheckIntegrity()
{
    bool sound = true;
    for (int i = 0; i < kStripes * SizeClasses::kCount && sound; ++i)
    {
        const int c = i % SizeClasses::kCount;
        Pool& pool = m_Pools[i / SizeClasses::kCount][c];
        PoolLock lock(pool.lock);
        for (Span* span = pool.partial; span && sound; span = span->next)
        {
            uint32_t free = 0;
            for (AllocationHeader* h = span->freeList; h && free <= span->cut; h = NextFree(h), ++free)
                sound = sound && Span::Of(UserOf(h)) == span && h->m_SizeAndPadFlag == kFreeMark;
            sound = sound && span->marker == Span::kMarker && span->sizeClass == c && span->stripe == i / SizeClasses::kCount && span->listed &&
                    free == span->freeCount && span->cut <= span->blockCount && span->freeCount <= span->cut &&
                    (span->next == nullptr || span->next->previous == span);
        }
    }
    if (sound && m_CacheSlot >= 0 && CurrentThreadState() && CurrentThreadState()->caches[m_CacheSlot].owner == m_AllocatorIdentifier)
    {
        for (int c = 0; c < SizeClasses::kCount && sound; ++c)
        {
            const FreeList& list = CurrentThreadState()->caches[m_CacheSlot].lists[c];
            uint32_t count = 0;
            for (AllocationHeader* h = list.head; h && count <= list.count; h = NextFree(h), ++count)
                sound = sound && h->m_SizeAndPadFlag == kFreeMark && Span::Of(UserOf(h))->marker == Span::kMarker &&
                        Span::Of(UserOf(h))->sizeClass == c && Contains(UserOf(h)) == false;
            sound = sound && count == list.count;
        }
    }
    if (!sound)
        printf_console("%s: the heap's free lists are damaged\n", GetName());
    return sound;
}

// ---- blocks ---------------------------------------------------------------

void* KorviDefaultAllocator::AllocateSystemBlock(size_t size, size_t align)
{
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;
    void* block = MemoryManager::LowLevelAllocate(raw);
    if (!block)
        return nullptr;
    void* user = AllocationHeader::Init(block, size, AllocationHeader::PaddingFor(block, align));
    if (!RegisterPointer(user))
    {
        MemoryManager::LowLevelFree(block, raw);
        return nullptr;
    }
    // The system block's slack after the request is not the caller's.
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + raw - (static_cast<char*>(user) + size)));
    CountBlock(static_cast<int64_t>(size), 1, false, PerThreadCounters::t_Locals.block);
    return user;
}

void* KorviDefaultAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    if (align <= 16 && size <= kMaxPooledRequest)
        if (void* user = AllocatePooled(size, PerThreadCounters::CurrentLocals()))
            return user;
    return AllocateSystemBlock(size, align < 16 ? 16 : align);
}

bool KorviDefaultAllocator::TryDeallocate(void* pointer)
{
    size_t size;
    AllocationRootReference* root;
    return TryDeallocateAndDescribe(pointer, &size, &root);
}

bool KorviDefaultAllocator::TryDeallocateAndDescribe(void* pointer, size_t* requestedSize, AllocationRootReference** root)
{
    *requestedSize = 0;
    *root = nullptr;
    if (!pointer)
        return true;
    if ((reinterpret_cast<uintptr_t>(pointer) & 15) != 0)
        return false;
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    const uint32_t spanOwner = SpanMap::OwnerOf(pointer);
    if (__builtin_expect(spanOwner != 0, 1))
    {
        if (spanOwner != m_AllocatorIdentifier || !Span::Of(pointer)->HoldsBlock(pointer) || header->m_SizeAndPadFlag == kFreeMark)
            return false; // another heap's, not a block, or already free
        *requestedSize = header->GetRequestedSize();
        *root = header->m_Root;
        FreePooled(pointer, *requestedSize, PerThreadCounters::CurrentLocals());
        return true;
    }
    uint64_t mask;
    std::atomic<uint64_t>* word = FindWord(pointer, false, &mask);
    if (!word)
        return false;
    // The bit's old state says whether the block was ours: a foreign or
    // already freed pointer is refused without a separate test.
    if ((word->fetch_and(~mask, std::memory_order_relaxed) & mask) == 0)
        return false;
    *requestedSize = header->GetRequestedSize();
    *root = header->m_Root;
    CountBlock(-static_cast<int64_t>(*requestedSize), -1, false, PerThreadCounters::t_Locals.block);
    MemoryManager::LowLevelFree(header->GetBlock(), 0);
    return true;
}

void KorviDefaultAllocator::Deallocate(void* pointer)
{
    // A pointer this allocator never handed out is left alone rather than
    // freed at a guessed address.
    TryDeallocate(pointer);
}

void* KorviDefaultAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;

    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    if (!Contains(pointer))
        return nullptr;
    const size_t oldSize = header->GetRequestedSize();
    if (SpanMap::OwnerOf(pointer) != 0)
    {
        // A pooled block grows or shrinks in place while its class holds it;
        // otherwise it moves.
        const Span* span = Span::Of(pointer);
        const size_t room = span->blockSize - kUserOffset - AllocatorSanitizer::kRedzone;
        if (align <= 16 && size <= room)
        {
            header->SetRequestedSize(size);
            AllocatorSanitizer::KeepOnly(pointer, static_cast<char*>(pointer) + room, pointer, size);
            CountBlock(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize), 0, true, PerThreadCounters::t_Locals.block);
            return pointer;
        }
        void* moved = Allocate(size, alignment);
        if (!moved)
            return nullptr;
        memcpy(moved, pointer, oldSize < size ? oldSize : size);
        static_cast<AllocationHeader*>(moved)[-1].m_Root = header->m_Root;
        header->m_Root = nullptr;
        FreePooled(pointer, oldSize, PerThreadCounters::CurrentLocals());
        return moved;
    }

    const size_t oldPadding = header->GetPadding();
    AllocationRootReference* root = header->m_Root;
    if (!UnregisterPointer(pointer))
        return nullptr;
    void* oldBlock = header->GetBlock();
    // The data still sits behind the old padding while the system block is
    // resized: keep room for it there until it is moved.
    const size_t keep = oldSize < size ? oldSize : size;
    const size_t systemSize = raw > oldPadding + sizeof(AllocationHeader) + keep ? raw : oldPadding + sizeof(AllocationHeader) + keep;
    void* block = MemoryManager::LowLevelReallocate(oldBlock, systemSize, oldSize + align + AllocationHeader::kOverhead);
    if (!block)
    {
        RegisterPointer(pointer); // its table path exists: cannot fail
        return nullptr;
    }
    const size_t newPadding = AllocationHeader::PaddingFor(block, align);
    void* user = AllocationHeader::Reinit(block, size, oldPadding, newPadding, keep);
    AllocationHeader::FromUser(user)->m_Root = root;
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + systemSize - (static_cast<char*>(user) + size)));
    if (!RegisterPointer(user))
    {
        CountBlock(-static_cast<int64_t>(oldSize), -1, false, PerThreadCounters::t_Locals.block);
        MemoryManager::LowLevelFree(block, systemSize);
        return nullptr;
    }
    CountBlock(static_cast<int64_t>(size) - static_cast<int64_t>(oldSize), 0, false, PerThreadCounters::t_Locals.block);
    return user;
}

size_t KorviDefaultAllocator::GetPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

size_t KorviDefaultAllocator::GetRequestedPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

AllocationRootReference** KorviDefaultAllocator::GetProfilerHeader(const void* pointer) const
{
    return &AllocationHeader::FromUser(pointer)->m_Root;
}
