#pragma once
// General-purpose heap. Ownership is exact and cheap: the span map gives the
// record of every pooled block's span, which names its heap (two loads), and
// a page table marks every returned system block.
//
// Small blocks (16-byte alignment, up to SizeClasses::kMaxClassSize with
// their header) come from spans: 64 KiB of the system cut into blocks of one
// size class, each with a record (kept apart from its memory) that the span
// map finds. A span belongs to one thread at a time (its ThreadHeap, the
// thread's part of this heap), which alone works its free list: allocating
// pops the thread's list of the current span of the class, and freeing a
// block of one of the thread's own spans pushes it back, with no atomic
// operation and no lock. A block freed on another thread goes onto its
// owner's hand-over list (one compare-and-swap), which the owner takes back
// when its current span runs dry. A pooled block that is free says so in its
// header, so Contains stays exact.
// Spans of ended threads (and spans a thread has too many of while empty) go
// to the heap's pools, from which any thread takes them over; a span whose
// blocks have all come back goes to the system once the heap keeps enough
// empty ones. Larger or more aligned blocks are one system block each.
//
// A heap destroyed while blocks are alive leaves their spans behind, known
// process-wide: a late free (DeallocateOrphanedBlock, which the memory
// manager tries for pointers no heap claims) gives the blocks back, the last
// one the span.
//
// Threads: any thread may call any operation. Callers must not free a block
// twice (the second free of a pooled block is refused, like that of a system
// block, only until the block is handed out again), and must not use a heap
// while it is destroyed.
//
// The table's nodes are published by compare-and-swap and its bits set and
// cleared atomically, and the statistics are per-thread counters summed on
// read. Table nodes, once made, stay until the allocator is destroyed (they
// are bounded by the address space the heap has used), so a lookup never
// meets a node being freed.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Allocator/SizeClasses.h"
#include <pthread.h>

struct AllocationHeader;

class KorviDefaultAllocator : public BaseAllocator
{
public:
    explicit KorviDefaultAllocator(const char* name);
    ~KorviDefaultAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    // Clearing the block's bit (or its header's mark) is the ownership test: one lookup.
    bool TryDeallocate(void* pointer) override;
    bool TryDeallocateAndDescribe(void* pointer, size_t* requestedSize, AllocationRootReference** root) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void* pointer) const override;
    size_t GetRequestedPtrSize(const void* pointer) const override;

    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    // The peak is sampled: at every statistics read and frame maintenance.
    size_t GetPeakAllocatedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    size_t GetNumberOfAllocations() const override;
    void FrameMaintenance(bool cleanup) override;
    // Gives the calling thread's spans of this heap to the heap's pools.
    void ThreadCleanup() override;
    // Walks the pools and the calling thread's spans; false (with a console
    // line) at the first broken invariant.
    bool CheckIntegrity() override;

    static size_t GetOverheadSize();

    // A pooled block of a heap destroyed while the block was alive: its span
    // outlived the heap, and goes to the system with the last of its blocks.
    // False when the pointer is no such block (or was freed already).
    static bool DeallocateOrphanedBlock(void* pointer);

    // The caller's bytes of a pooled block start this far into it.
    static constexpr size_t kUserOffset = (sizeof(AllocationHeader) + 15) & ~size_t(15);
    // Requests up to this many bytes at 16-byte alignment are pooled.
    static constexpr size_t kMaxSmallRequest = SizeClasses::kMaxClassSize - kUserOffset - AllocatorSanitizer::kRedzone;

    struct Span;
    // The calling thread's part of the heap: its spans and their lists.
    struct ThreadHeap;

    // The memory manager's short path for the common request, past the
    // virtual interface (KorviDefaultAllocatorPools.h): a pooled block of
    // 1..kMaxSmallRequest bytes (null when none can be had: use Allocate),
    // and the free of a pooled block of this heap (false for anything else:
    // use TryDeallocateAndDescribe). pointer must not be null. locals:
    // PerThreadCounters::CurrentLocals() as the caller took it, once for all
    // its thread-local state.
    void* AllocateSmall(size_t size, PerThreadCounters::ThreadLocals* locals);
    bool TryDeallocateSmall(void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals);
    // The same for a caller that has looked the span up already (span:
    // Span::Of(pointer), null included).
    bool TryDeallocateInSpan(Span* span, void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals);
    // The calling thread's ThreadHeap of this heap, made on first use; null
    // when the thread can have none (then every pooled block takes the pools' locks).
    ThreadHeap* ThreadHeapOf(PerThreadCounters::ThreadLocals* locals);
    // Which slot of every thread's state holds the thread's part of this
    // heap (-1: none; then every pooled block takes the pools' locks).
    int GetCacheSlot() const { return m_CacheSlot; }

    // The page table is a radix tree over the host's 48-bit addresses: four
    // levels of child tables, then a leaf bitmap with one bit per 16-byte granule.
    enum
    {
        kGranuleShift = 4,
        kLeafBits = 9,       // bits 4..12 of the address inside a leaf
        kLevel4Bits = 8,     // bits 13..20
        kLevel3Bits = 9,     // bits 21..29
        kLevel2Bits = 9,     // bits 30..38
        kLevel1Bits = 9,     // bits 39..47
        kAddressBits = 48
    };
    static_assert(kGranuleShift + kLeafBits + kLevel4Bits + kLevel3Bits + kLevel2Bits + kLevel1Bits == kAddressBits,
                  "the table covers every host address bit");

    // Runs when a thread that used the heaps ends (a thread-key destructor).
    static void FlushThreadState(void* state);

    // ---- inside the allocator layer (KorviDefaultAllocatorPools.h) ----
    // The block at the head of the thread's current span of the class, or
    // null when that span has none left.
    static AllocationHeader* TakeFromCurrent(ThreadHeap* heap, unsigned sizeClass);
    // Gives a block just marked free back: to the span's list when the span
    // is the calling thread's (heap: its ThreadHeap of the span's heap, not
    // null), else to the span's owner or the pools.
    static void ReleaseBlock(ThreadHeap* heap, Span* span, AllocationHeader* header);
    // The same for a span known to be the calling thread's (heap's).
    static void ReleaseOwn(ThreadHeap* heap, Span* span, AllocationHeader* header);
    // A free block of heap's current span of the class onto the thread's list of it.
    static void PushOnCurrent(ThreadHeap* heap, unsigned sizeClass, AllocationHeader* header);
    // The steps every hand-out and free of a pooled block runs, whichever
    // path found the thread's part of the heap (the manager's short path
    // through the label's published word, the heap's own through its slot):
    // a block just taken gets its header and addressable bytes; a live one
    // being freed is marked free and made unaddressable (span: its span);
    // and the thread's counters of the heap follow (counters: its part of the
    // heap, never null; pooled: a block of a span, not a system block).
    static void* OpenBlock(AllocationHeader* header, size_t size);
    static void CloseBlock(void* pointer, const Span* span);
    static void CountOnThread(ThreadHeap& counters, int64_t size, int64_t count, bool pooled);
    // The span of pointer when it is a live pooled block of the heap with
    // that identifier, with the block's requested size and allocation root;
    // null otherwise.
    static Span* FindLiveBlock(void* pointer, uint32_t heapIdentifier, size_t* requestedSize, AllocationRootReference** root);
    // The same with the span already looked up (span: Span::Of(pointer), null included).
    static Span* FindLiveBlockIn(Span* span, void* pointer, uint32_t heapIdentifier, size_t* requestedSize, AllocationRootReference** root);

private:
    // live: one bit per returned system block.
    enum { kLeafWords = (1 << kLeafBits) / 64 };
    struct Leaf { std::atomic<uint64_t> live[kLeafWords]; };
    struct Node { std::atomic<void*> children[1]; };
    // Spans of one class that no thread owns: those of ended threads, which
    // any thread may take over (or free into, under the lock).
    struct Pool
    {
        // Held briefly: spinning a little before sleeping pays.
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
        pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
        pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
        Span* partial = nullptr; // with free blocks
        // With none: kept so that the heap can still find them at the end.
        Span* full = nullptr;
    };

    static size_t NodeBytes(int childBits) { return sizeof(std::atomic<void*>) * (size_t(1) << childBits); }
    // The leaf word holding the pointer's bit, made on demand when create is set; null otherwise.
    std::atomic<uint64_t>* FindWord(const void* pointer, bool create, uint64_t* mask) const;
    void* ChildOf(Node* node, size_t index, size_t bytes, bool create) const;
    bool RegisterPointer(const void* pointer);
    bool UnregisterPointer(const void* pointer);
    // The calling thread's counters of this heap (in its state), or null:
    // then CountBlock counts in the shared atomics.
    ThreadHeap* CountersOf(PerThreadCounters::ThreadLocals* locals) const;
    void CountBlock(int64_t size, int64_t count, bool pooled, ThreadHeap* counters);
    // The heap's statistic over all threads (a ThreadHeap counter) and the shared atomics.
    int64_t SumCounter(std::atomic<int64_t> ThreadHeap::*counter, int shared) const;
    void SamplePeak() const;

    void* AllocateSystemBlock(size_t size, size_t alignment);
    void* AllocatePooled(size_t size, PerThreadCounters::ThreadLocals* locals);
    // Writes the header of a block just taken and counts it.
    void* HandOut(AllocationHeader* header, size_t size, PerThreadCounters::ThreadLocals* locals);
    // The free of a pooled block of span whose ownership the caller has tested.
    void FreePooled(void* pointer, Span* span, size_t requestedSize, PerThreadCounters::ThreadLocals* locals);
    ThreadHeap* AttachThreadHeap(PerThreadCounters::ThreadLocals* locals);

    // The slow side of the span lists (KorviDefaultAllocatorSpans.cpp).
    // A block of the class for a thread whose current span is dry: blocks
    // handed over by other threads, more of the span cut, another span.
    static AllocationHeader* Refill(ThreadHeap* heap, int sizeClass);
    // A block of the class without a ThreadHeap: under the pool's lock.
    AllocationHeader* TakeUnowned(int sizeClass);
    // After a block came back to one of the thread's spans that is not its
    // current one: a full span has room again; an empty one may go.
    static void AfterLocalRelease(ThreadHeap* heap, Span* span);
    // A free block of a span that is not the calling thread's (heap: the
    // thread's ThreadHeap of the span's heap, or null): onto the owner's
    // hand-over list, or into the span under its pool's lock.
    static void ReleaseToOther(ThreadHeap* heap, Span* span, AllocationHeader* header);
    // The blocks other threads handed to heap, back into its spans (adopter:
    // the ThreadHeap that takes over spans no thread owns, or null).
    static void DrainHandOvers(ThreadHeap* heap, ThreadHeap* adopter);
    // Takes the list of blocks handed to heap: those of its own spans go
    // back into them, each other one to notOwned(span, header).
    template<class NotOwned> static void TakeHandOvers(ThreadHeap* heap, std::memory_order order, NotOwned notOwned);
    // Under the pool's lock, into a span no thread owns; adopter (when not
    // null, a ThreadHeap of this heap) takes the span over.
    void ReleaseUnowned(ThreadHeap* adopter, Span* span, AllocationHeader* header);
    // Cuts the next blocks of the span onto its (empty) free list.
    static void Cut(Span* span);
    // A current span's blocks in the thread's list back to the span's own
    // list, its count of used blocks made true (it stops being current).
    static void SettleCurrent(ThreadHeap* heap, int sizeClass);
    void Format(Span* span, int sizeClass);
    // A span of the class for the thread: from the pools or the system.
    Span* TakeSpan(ThreadHeap* heap, int sizeClass);
    Span* TakeEmptySpan(int sizeClass);
    Span* MakeSpan(int sizeClass);
    // An empty span back to the heap's reserve or the system.
    void GiveEmptySpan(Span* span);
    void ReleaseSpan(Span* span);
    // The span's memory to the system and its record to the spare ones.
    static void ForgetSpan(Span* span);
    // The thread's spans to the pools (it ends, or cleans up), and the
    // ThreadHeap out of the heap's list; under the thread-heap lock.
    void AbandonThreadHeap(ThreadHeap* heap);
    void DetachThreadHeap(ThreadHeap* heap);
    static void ReleaseOrphan(Span* span);
    // At destruction: every span to the system, or an orphan while it holds live blocks.
    void LetSpansGo();
    void LetSpanGo(Span* span);

    // Which slot of the threads' states this heap uses; -1: none left, every
    // pooled block goes through the class's lock.
    int m_CacheSlot = -1;
    // Allocated bytes, live allocations, then the bytes and count of system
    // blocks, of threads without a state (the threads' own counts are in
    // their states' ThreadHeaps).
    enum { kCounterCount = 4 };
    std::atomic<int64_t> m_SharedCounters[kCounterCount] = {};

    Pool m_Pools[SizeClasses::kCount];
    pthread_mutex_t m_EmptyLock = PTHREAD_MUTEX_INITIALIZER;
    Span* m_EmptySpans = nullptr; // under m_EmptyLock
    size_t m_EmptySpanBytes = 0;
    // The heap's ThreadHeaps, under the layer's thread-heap lock.
    ThreadHeap* m_ThreadHeaps = nullptr;
    std::atomic<size_t> m_SpanBytes{0};
    mutable std::atomic<size_t> m_SampledPeak{0};
    mutable std::atomic<size_t> m_TableBytes{0};

    mutable std::atomic<Node*> m_Root{nullptr};
};
