#pragma once
// Inside the allocator layer only: the default heap's spans, the threads'
// parts of a heap (ThreadHeap) and the allocator layer's per-thread state,
// with the take and give-back of a small block inline, so that the memory
// manager's common path (and the heap's own Allocate and Deallocate) run
// them without a call.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/SizeClasses.h"
#include "Runtime/Allocator/SpanMap.h"
#include <atomic>
#include <cstddef>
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

    // A span is kSpanSize bytes of blocks, aligned to their size; its record
    // (KorviDefaultAllocator::Span) lives apart, found through the span map.
    constexpr size_t kSpanSize = SpanMap::kSpanSize;
    constexpr size_t kCacheLine = 64;
    // Blocks of a class in a span.
    constexpr uint32_t BlockCount(int sizeClass) { return static_cast<uint32_t>(kSpanSize / SizeClasses::SizeOf(sizeClass)); }
    // Empty spans a heap keeps for reuse, beyond those its threads keep.
    constexpr size_t kKeptEmptyBytes = 1024 * 1024;
    // Empty spans a thread keeps of a heap (besides its current ones) before
    // it gives them to the heap: a thread that frees and allocates in turn (a
    // scene unloads, the next loads) would otherwise hand the same spans
    // back and forth.
    constexpr uint32_t kKeptEmptySpansPerThread = 8;
    // A span is cut into blocks as they are needed, about this many bytes
    // at a time, so that a new span's pages are touched only when used.
    constexpr size_t kCutBytes = 4096;
    // The caller's bytes start this far into a block, 16-byte aligned; the
    // header sits right before them (after padding on 32-bit hosts).
    constexpr size_t kUserOffset = KorviDefaultAllocator::kUserOffset;
    constexpr size_t kHeaderPadding = kUserOffset - sizeof(AllocationHeader);
    // Requests up to this many bytes are pooled.
    constexpr size_t kMaxPooledRequest = KorviDefaultAllocator::kMaxSmallRequest;
    // A free block's size word: no request is this large.
    constexpr size_t kFreeMark = ~size_t(0);

    // A thread that takes back the blocks other threads freed walks a list
    // linked through their headers, each last written on another core: one
    // cache miss after the other. So each block handed over also carries, in
    // its first free word, the block its thread handed over this many
    // hand-overs before; a list one thread pushed in a row (the common case:
    // one thread frees what another made) then holds, at each block, the one
    // this many steps further on, which the walk fetches ahead. The word is
    // only a hint for the fetch: a block taken back meanwhile (or from another
    // list) makes it a useless fetch, never a wrong step. (The sanitizer-
    // visible heaps keep the word's bytes poisoned but while it is read or
    // written, as for the rest of a free block.)
    constexpr uint32_t kHandOverLookAhead = 32;
    inline void SetLookAhead(AllocationHeader* header, AllocationHeader* ahead)
    {
        AllocatorSanitizer::Unpoison(header + 1, sizeof(ahead));
        *reinterpret_cast<AllocationHeader**>(header + 1) = ahead;
        AllocatorSanitizer::Poison(header + 1, sizeof(ahead));
    }
    inline AllocationHeader* LookAheadOf(AllocationHeader* header)
    {
        AllocatorSanitizer::Unpoison(header + 1, sizeof(AllocationHeader*));
        AllocationHeader* ahead = *reinterpret_cast<AllocationHeader**>(header + 1);
        AllocatorSanitizer::Poison(header + 1, sizeof(AllocationHeader*));
        return ahead;
    }

    // Free blocks are linked through their header's root slot.
    inline AllocationHeader* NextFree(const AllocationHeader* header) { return reinterpret_cast<AllocationHeader*>(header->m_Root); }
    inline void SetNextFree(AllocationHeader* header, AllocationHeader* next) { header->m_Root = reinterpret_cast<AllocationRootReference*>(next); }
    inline char* UserOf(AllocationHeader* header) { return reinterpret_cast<char*>(header + 1); }

    // Where a span is: which list holds it, and whose it is.
    enum SpanQueue : uint8_t
    {
        kQueueCurrent,    // a thread's current span of its class
        kQueueAvailable,  // a thread's, with free blocks
        kQueueFull,       // a thread's, without
        kQueuePoolPartial, // no thread's, with free blocks (or blocks not cut yet)
        kQueuePoolFull,   // no thread's, without
        kQueueEmpty,      // in the heap's reserve of empty spans
        kQueueOrphan,     // its heap is gone
        kQueueNone        // on no list
    };

    // Threads' parts of heaps: a fixed number of heaps can have them (the
    // engine makes four), each in a slot of every thread's state that it
    // holds for its life; a ThreadHeap names the heap it serves, so a
    // thread's part of a destroyed heap is never taken for the next one's.
    const int kCacheSlots = 8;

    // A label's statistics on one thread (kept only while a memory profiler
    // exists; see MemoryManager): summed, and the largest taken, over threads.
    struct LabelCounters
    {
        std::atomic<int64_t> bytes;
        std::atomic<int64_t> count;
        std::atomic<int64_t> largest;
        int64_t unused; // a power of two apart: one shift finds a label's
    };

    // Only its thread writes a counter of its state: no atomic
    // read-modify-write is needed, and other threads load it whole. On
    // x86-64 one add to memory does it (the compiler would load and store
    // the atomic in two more instructions, on the path of every block);
    // the thread sanitizer, which does not see into the add, gets the plain form.
#if !defined(__x86_64__) || defined(__SANITIZE_THREAD__)
#define KORVI_COUNTERS_LOAD_AND_STORE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVI_COUNTERS_LOAD_AND_STORE 1
#endif
#endif
    inline __attribute__((always_inline)) void Bump(std::atomic<int64_t>& counter, int64_t delta)
    {
#if defined(KORVI_COUNTERS_LOAD_AND_STORE)
        counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
#else
        static_assert(sizeof(counter) == sizeof(int64_t) && alignof(std::atomic<int64_t>) == sizeof(int64_t), "an aligned word");
        __asm__("addq %1, %0" : "+m"(*reinterpret_cast<int64_t*>(&counter)) : "er"(delta));
#endif
    }
    // The same, for a delta known to be a free's (not positive): the amount
    // is taken off as the positive number it is. A free passes minus its
    // size, so the two negations cancel, and the free's path spends neither
    // an instruction nor a register on negating the size.
    inline __attribute__((always_inline)) void BumpDown(std::atomic<int64_t>& counter, int64_t delta)
    {
#if defined(KORVI_COUNTERS_LOAD_AND_STORE)
        Bump(counter, delta);
#else
        __asm__("subq %1, %0" : "+m"(*reinterpret_cast<int64_t*>(&counter)) : "er"(-delta));
#endif
    }
    // A counter moved for a block made (count above 0), freed (below) or resized (0).
    inline __attribute__((always_inline)) void Move(std::atomic<int64_t>& counter, int64_t delta, int64_t count)
    {
        if (count < 0)
            BumpDown(counter, delta);
        else
            Bump(counter, delta);
    }
    inline __attribute__((always_inline)) void Raise(std::atomic<int64_t>& counter, int64_t value)
    {
        if (value > counter.load(std::memory_order_relaxed))
            counter.store(value, std::memory_order_relaxed);
    }

    struct ThreadState;
    inline ThreadState* CurrentThreadState() { return static_cast<ThreadState*>(PerThreadCounters::t_Locals.heapState); }
    // The calling thread's state, made (or a spare one taken) on first use;
    // null when the system has no memory for one.
    ThreadState* MakeThreadState(PerThreadCounters::ThreadLocals* locals);

    // Spans of destroyed heaps that still hold live blocks, linked through
    // their records, so they stay known (and reachable) until their last
    // block is freed; and the lock of everything orphaned.
    extern pthread_mutex_t g_OrphanLock;
    extern KorviDefaultAllocator::Span* g_OrphanSpans;
    // Guards the list of every thread state, the spare states, which heap
    // every ThreadHeap serves and the heaps' lists of them.
    extern pthread_mutex_t g_ThreadStateLock;
}

// A span's record: its memory holds blocks of one class, cut in order as
// they are needed; blocks that come back wait in freeList. Records are kept
// for reuse, never freed (see SpanMap.h). A line each: a free reads one.
struct alignas(KorviDefaultAllocatorPools::kCacheLine) KorviDefaultAllocator::Span
{
    // Read by every free, on any thread (the owner test). Set by the thread
    // taking the span, cleared by it when it lets the span go (under the
    // pool's lock).
    std::atomic<ThreadHeap*> owner;
    // The owner's; the pool's lock while the span has none.
    AllocationHeader* freeList;
    Span* next;
    Span* previous;
    // The heap the span is of; null once that heap is gone (an orphan, set
    // under g_OrphanLock).
    std::atomic<KorviDefaultAllocator*> heap;
    char* memory;
    // ceil(2^32 / blockSize): for any offset inside a span, the high half
    // of offset * reciprocal is offset / blockSize, and the low half is below
    // reciprocal exactly when blockSize divides offset (an offset and a block
    // size below 2^16 each leave the product enough bits; see HoldsBlock).
    uint32_t reciprocal;
    uint32_t heapIdentifier;
    // Blocks cut so far; grows only while the span is with one owner (or
    // under its pool's lock), read by any thread's block test.
    uint16_t cut;
    uint16_t blockSize;
    uint16_t used; // blocks not on freeList: live, or handed over and not taken back yet
    uint8_t sizeClass;
    uint8_t queue; // a KorviDefaultAllocatorPools::SpanQueue

    char* Block(uint32_t index) { return memory + size_t(index) * blockSize; }
    // The record of the span holding user, or null.
    static Span* Of(const void* user) { return static_cast<Span*>(SpanMap::Lookup(user)); }
    uint32_t CutCount() const { return __atomic_load_n(&cut, __ATOMIC_RELAXED); }
    uint32_t BlockCount() const { return KorviDefaultAllocatorPools::BlockCount(sizeClass); }
    bool Exhausted() const { return freeList == nullptr && cut == BlockCount(); }
    // Whether user, a pointer into the span's memory, is the caller's
    // pointer of a block the span has cut. (Below the first block's bytes the
    // offset wraps to an index past every cut block; a pointer that is not
    // 16-byte aligned is no block's, every block size being a multiple of 16.)
    bool HoldsBlock(const void* user) const
    {
        const uint32_t offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user) & (KorviDefaultAllocatorPools::kSpanSize - 1)) -
                                static_cast<uint32_t>(KorviDefaultAllocatorPools::kUserOffset);
        // One product gives the block's index and whether the offset is a
        // block's start, without a second multiplication to check the index.
        const uint64_t product = uint64_t(offset) * reciprocal;
        return static_cast<uint32_t>(product) < reciprocal && static_cast<uint32_t>(product >> 32) < CutCount();
    }
    // Whether user, an address in this span, is a live block of the heap
    // with that identifier (not another heap's, not a block, not free: a
    // pooled block stays cut while free, and its header tells).
    bool IsLiveBlockOf(const void* user, uint32_t heap) const
    {
        return heap == heapIdentifier && HoldsBlock(user) &&
               AllocationHeader::FromUser(user)->m_SizeAndPadFlag != KorviDefaultAllocatorPools::kFreeMark;
    }
};
static_assert(sizeof(KorviDefaultAllocator::Span) == KorviDefaultAllocatorPools::kCacheLine, "a free reads one line of its span's record");
static_assert(KorviDefaultAllocatorPools::kSpanSize <= (size_t(1) << 16) && SizeClasses::kMaxClassSize < (size_t(1) << 16),
              "the block test's one product is exact for offsets and block sizes below 2^16");
static_assert(KorviDefaultAllocatorPools::BlockCount(0) <= 0xFFFF, "block counts fit the record's fields");

// A thread's part of one heap: its counts of the heap's blocks, and per
// class the free blocks of its current span (taken from the span when it
// became current, and where the thread's frees of its blocks go, so that an
// allocation reads no span), the current span itself, its other spans with
// room and its full ones. A current span's own list and count of used blocks
// mean nothing while it is current: they are settled when it stops being
// current (its blocks are all out then) or when the thread lets it go.
// Only its thread works the lists; other threads only push onto handOver.
// Part of the thread's state, which is never freed: a thread that frees a
// block may still push onto a ThreadHeap whose thread has just let its spans
// go (see ReleaseToOther), so ended threads' states are kept for reuse.
struct KorviDefaultAllocator::ThreadHeap
{
    AllocationHeader* heads[SizeClasses::kCount];
    // The thread's share of the statistics of the heap in this slot (its
    // part whether or not it serves the heap at the moment): requested bytes
    // and count of live blocks, then of the system blocks among them.
    std::atomic<int64_t> bytes;
    std::atomic<int64_t> count;
    std::atomic<int64_t> systemBytes;
    std::atomic<int64_t> systemCount;
    Span* current[SizeClasses::kCount]; // null: none
    // The identifier of the heap it serves; 0 while it serves none.
    std::atomic<uint32_t> heapIdentifier;
    uint32_t emptySpans; // empty spans on the available lists
    KorviDefaultAllocator* heap;
    Span* available[SizeClasses::kCount];
    Span* full[SizeClasses::kCount];
    // In its heap's list of ThreadHeaps (under g_ThreadStateLock).
    ThreadHeap* next;
    ThreadHeap* previous;
    // The last blocks this thread handed over to other threads (see
    // KorviDefaultAllocatorPools::kHandOverLookAhead), a ring.
    AllocationHeader* handedOver[KorviDefaultAllocatorPools::kHandOverLookAhead];
    uint32_t handedOverCount;
    // Blocks of its spans that other threads freed (marked free and counted),
    // linked through their headers: taken back when a current span runs dry.
    alignas(KorviDefaultAllocatorPools::kCacheLine) std::atomic<AllocationHeader*> handOver;
};

namespace KorviDefaultAllocatorPools
{
    // The allocator layer's state of a thread, made at its first pooled block.
    // Only the pointer is thread-local (in the allocator layer's one
    // thread-local block): the player library's few thread-locals then fit
    // the room the loader keeps for libraries opened at run time, where
    // reaching them costs no more than in the program itself. States are
    // never freed: an ended thread's goes to the next thread, with its
    // counters, so that sums over all states stay exact.
    struct alignas(kCacheLine) ThreadState
    {
        // Where the memory manager's short path lands for a label it does not
        // serve (a word of 0): a ThreadHeap of no heap, without blocks, so
        // that the path falls through to the manager's without a test of its own.
        KorviDefaultAllocator::ThreadHeap none;
        LeafCacheEntry leafCache[kLeafCacheSize];
        LabelCounters labels[kMemLabelCount];
        // Per heap slot (KorviDefaultAllocator's cache slot).
        KorviDefaultAllocator::ThreadHeap heaps[kCacheSlots];
        ThreadState* nextMade;  // every state made (under g_ThreadStateLock)
        ThreadState* nextSpare; // the spare ones
    };
    // Where a slot's ThreadHeap sits in a state.
    constexpr uint32_t ThreadHeapOffset(int slot)
    {
        return static_cast<uint32_t>(offsetof(ThreadState, heaps) + sizeof(KorviDefaultAllocator::ThreadHeap) * static_cast<size_t>(slot));
    }
    static_assert(offsetof(ThreadState, none) == 0, "a short-path word of 0 lands on the ThreadHeap of no heap");

    // A label's statistics on the thread whose state this is, for a block
    // made (count 1) or freed (-1), by whichever path served it.
    inline __attribute__((always_inline)) void CountLabelOnThread(ThreadState& state, unsigned identifier, int64_t size, int64_t count)
    {
        LabelCounters& counters = state.labels[identifier];
        Move(counters.bytes, size, count);
        Move(counters.count, count, count);
        if (count > 0)
            Raise(counters.largest, size);
    }

    // One of the allocator layer's plain (not recursive) locks, held for a scope.
    struct PoolLock
    {
        explicit PoolLock(pthread_mutex_t& mutex) : m_Mutex(mutex) { pthread_mutex_lock(&m_Mutex); }
        ~PoolLock() { pthread_mutex_unlock(&m_Mutex); }
        PoolLock(const PoolLock&) = delete;
        PoolLock& operator=(const PoolLock&) = delete;
        pthread_mutex_t& m_Mutex;
    };

    // Calls f(state) for every thread state made, under g_ThreadStateLock.
    extern ThreadState* g_ThreadStates;
    template<class F> void ForEachThreadState(F f)
    {
        PoolLock lock(g_ThreadStateLock);
        for (ThreadState* state = g_ThreadStates; state; state = state->nextMade)
            f(*state);
    }
}

inline __attribute__((always_inline)) KorviDefaultAllocator::ThreadHeap* KorviDefaultAllocator::CountersOf(PerThreadCounters::ThreadLocals* locals) const
{
    KorviDefaultAllocatorPools::ThreadState* state = static_cast<KorviDefaultAllocatorPools::ThreadState*>(locals->heapState);
    return state && m_CacheSlot >= 0 ? &state->heaps[m_CacheSlot] : nullptr;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::CountOnThread(ThreadHeap& counters, int64_t size, int64_t count, bool pooled)
{
    using KorviDefaultAllocatorPools::Move;
    Move(counters.bytes, size, count);
    Move(counters.count, count, count);
    if (!pooled)
    {
        Move(counters.systemBytes, size, count);
        Move(counters.systemCount, count, count);
    }
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::CountBlock(int64_t size, int64_t count, bool pooled, ThreadHeap* counters)
{
    if (__builtin_expect(counters != nullptr, 1))
        return CountOnThread(*counters, size, count, pooled);
    m_SharedCounters[0].fetch_add(size, std::memory_order_relaxed);
    m_SharedCounters[1].fetch_add(count, std::memory_order_relaxed);
    if (!pooled)
    {
        m_SharedCounters[2].fetch_add(size, std::memory_order_relaxed);
        m_SharedCounters[3].fetch_add(count, std::memory_order_relaxed);
    }
}

inline __attribute__((always_inline)) KorviDefaultAllocator::ThreadHeap* KorviDefaultAllocator::ThreadHeapOf(PerThreadCounters::ThreadLocals* locals)
{
    KorviDefaultAllocatorPools::ThreadState* state = static_cast<KorviDefaultAllocatorPools::ThreadState*>(locals->heapState);
    if (__builtin_expect(state != nullptr && m_CacheSlot >= 0, 1))
    {
        ThreadHeap* heap = &state->heaps[m_CacheSlot];
        if (__builtin_expect(heap->heapIdentifier.load(std::memory_order_relaxed) == m_AllocatorIdentifier, 1))
            return heap;
    }
    return AttachThreadHeap(locals);
}

inline __attribute__((always_inline)) AllocationHeader* KorviDefaultAllocator::TakeFromCurrent(ThreadHeap* heap, unsigned sizeClass)
{
    AllocationHeader* header = heap->heads[sizeClass];
    if (__builtin_expect(header == nullptr, 0))
        return nullptr;
    AllocationHeader* next = KorviDefaultAllocatorPools::NextFree(header);
    heap->heads[sizeClass] = next;
    // The next block of the class is the next one handed out: its link is
    // read then, often from a line long out of the cache (blocks come back in
    // any order), so it is fetched now.
    __builtin_prefetch(next);
    return header;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::PushOnCurrent(ThreadHeap* heap, unsigned sizeClass, AllocationHeader* header)
{
    KorviDefaultAllocatorPools::SetNextFree(header, heap->heads[sizeClass]);
    heap->heads[sizeClass] = header;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::ReleaseOwn(ThreadHeap* heap, Span* span, AllocationHeader* header)
{
    // Only this thread works the lists of its spans.
    if (__builtin_expect(span->queue == KorviDefaultAllocatorPools::kQueueCurrent, 1))
        return PushOnCurrent(heap, span->sizeClass, header);
    KorviDefaultAllocatorPools::SetNextFree(header, span->freeList);
    span->freeList = header;
    if (--span->used == 0 || span->queue == KorviDefaultAllocatorPools::kQueueFull)
        AfterLocalRelease(heap, span);
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::ReleaseBlock(ThreadHeap* heap, Span* span, AllocationHeader* header)
{
    // The common case first: a block of the thread's current span of its
    // class. Only its owner makes a span current (and only this thread
    // writes heap's list of current spans), so one test of that list stands
    // for the owner test and the span's queue below.
    const unsigned sizeClass = span->sizeClass;
    if (__builtin_expect(heap->current[sizeClass] == span, 1))
        return PushOnCurrent(heap, sizeClass, header);
    if (span->owner.load(std::memory_order_relaxed) == heap)
        ReleaseOwn(heap, span, header);
    else
        ReleaseToOther(heap, span, header);
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::OpenBlock(AllocationHeader* header, size_t size)
{
    void* user = AllocationHeader::Init(reinterpret_cast<char*>(header) - KorviDefaultAllocatorPools::kHeaderPadding, size, KorviDefaultAllocatorPools::kHeaderPadding);
    AllocatorSanitizer::Unpoison(user, size);
    return user;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::CloseBlock(void* pointer, const Span* span)
{
    AllocationHeader::FromUser(pointer)->m_SizeAndPadFlag = KorviDefaultAllocatorPools::kFreeMark;
    AllocatorSanitizer::Poison(pointer, span->blockSize - kUserOffset);
}

inline __attribute__((always_inline)) KorviDefaultAllocator::Span* KorviDefaultAllocator::FindLiveBlock(void* pointer, uint32_t heapIdentifier, size_t* requestedSize, AllocationRootReference** root)
{
    return FindLiveBlockIn(Span::Of(pointer), pointer, heapIdentifier, requestedSize, root);
}

inline __attribute__((always_inline)) KorviDefaultAllocator::Span* KorviDefaultAllocator::FindLiveBlockIn(Span* span, void* pointer, uint32_t heapIdentifier, size_t* requestedSize, AllocationRootReference** root)
{
    if (__builtin_expect(span == nullptr || !span->IsLiveBlockOf(pointer, heapIdentifier), 0))
        return nullptr;
    const AllocationHeader* header = AllocationHeader::FromUser(pointer);
    *requestedSize = header->GetRequestedSize();
    *root = header->m_Root;
    return span;
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::HandOut(AllocationHeader* header, size_t size, PerThreadCounters::ThreadLocals* locals)
{
    void* user = OpenBlock(header, size);
    CountBlock(static_cast<int64_t>(size), 1, true, CountersOf(locals));
    return user;
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::AllocatePooled(size_t size, PerThreadCounters::ThreadLocals* locals)
{
    const unsigned sizeClass = SizeClasses::IndexFor(size + kUserOffset + AllocatorSanitizer::kRedzone);
    ThreadHeap* heap = ThreadHeapOf(locals);
    AllocationHeader* header;
    if (__builtin_expect(heap != nullptr, 1))
    {
        header = TakeFromCurrent(heap, sizeClass);
        if (__builtin_expect(header == nullptr, 0))
            header = Refill(heap, sizeClass);
    }
    else
        header = TakeUnowned(sizeClass);
    return header ? HandOut(header, size, locals) : nullptr;
}

inline __attribute__((always_inline)) void KorviDefaultAllocator::FreePooled(void* pointer, Span* span, size_t requestedSize, PerThreadCounters::ThreadLocals* locals)
{
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    CountBlock(-static_cast<int64_t>(requestedSize), -1, true, CountersOf(locals));
    CloseBlock(pointer, span);
    if (ThreadHeap* heap = ThreadHeapOf(locals))
        ReleaseBlock(heap, span, header);
    else
        ReleaseToOther(nullptr, span, header);
}

inline __attribute__((always_inline)) void* KorviDefaultAllocator::AllocateSmall(size_t size, PerThreadCounters::ThreadLocals* locals)
{
    return AllocatePooled(size, locals);
}

inline __attribute__((always_inline)) bool KorviDefaultAllocator::TryDeallocateSmall(void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals)
{
    return TryDeallocateInSpan(Span::Of(pointer), pointer, requestedSize, root, locals);
}

inline __attribute__((always_inline)) bool KorviDefaultAllocator::TryDeallocateInSpan(Span* span, void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals)
{
    if (!FindLiveBlockIn(span, pointer, m_AllocatorIdentifier, requestedSize, root))
        return false;
    FreePooled(pointer, span, *requestedSize, locals);
    return true;
}
