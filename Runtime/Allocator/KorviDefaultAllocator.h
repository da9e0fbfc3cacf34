#pragma once
// General-purpose heap. Ownership is exact and cheap: the span map names the
// heap of every pooled block (two loads), and a page table marks every
// returned system block.
//
// Small blocks (16-byte alignment, up to SizeClasses::kMaxClassSize with
// their header) come from pools: 64 KiB spans of the system cut into blocks of
// one size class, each span marked in the span map as this heap's. Each thread keeps, per heap and class, a list of free blocks:
// allocating and freeing such a block is a list push or pop with no atomic
// operation and no lock. A pooled block's span stays marked while the block
// waits in a list; its header then says it is free, so Contains stays exact.
// Lists that grow past their limit give half back to the spans (under the
// class's lock); a span whose blocks have all come back goes to the system
// once the heap keeps enough empty ones.
// Larger or more aligned blocks are one system block each.
//
// A heap destroyed while blocks are alive leaves their spans behind, known
// process-wide: a late free (DeallocateOrphanedBlock, which the memory
// manager tries for pointers no heap claims) or the end of a thread holding
// their blocks in its lists gives the blocks back, the last one the span.
//
// Threads: any thread may call any operation. A thread's lists go back to the
// spans at ThreadCleanup or when the thread ends. Callers must not free a
// block twice (the second free of a pooled block is refused, like that of a
// system block, only until the block is handed out again).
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
    // Clearing the block's bit is the ownership test: one lookup.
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
    // Gives the calling thread's free lists of this heap back to the spans.
    void ThreadCleanup() override;
    // Walks the spans and the calling thread's lists; false (with a console
    // line) at the first broken invariant.
    bool CheckIntegrity() override;

    static size_t GetOverheadSize();

    // A pooled block of a heap destroyed while the block was alive: its span
    // outlived the heap, and goes to the system with the last of its blocks.
    // False when the pointer is no such block (or was freed already).
    static bool DeallocateOrphanedBlock(void* pointer);

    // The memory manager's short path for the common request, past the
    // virtual interface: a pooled block of 1..kMaxSmallRequest bytes at
    // 16-byte alignment (null when the pools cannot give one: use Allocate),
    // and the free of a pooled block of this heap (false for anything else:
    // use TryDeallocateAndDescribe). The caller ensures size and pointer are not 0/null.
    static constexpr size_t kUserOffset = (sizeof(AllocationHeader) + 15) & ~size_t(15);
    static constexpr size_t kMaxSmallRequest = SizeClasses::kMaxClassSize - kUserOffset - AllocatorSanitizer::kRedzone;
    // Inline (KorviDefaultAllocatorPools.h). locals: &PerThreadCounters::t_Locals
    // as the caller took it, once for all its thread-local state.
    void* AllocateSmall(size_t size, PerThreadCounters::ThreadLocals* locals);
    bool TryDeallocateSmall(void* pointer, size_t* requestedSize, AllocationRootReference** root, PerThreadCounters::ThreadLocals* locals);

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
    static void FlushThreadLists(void* threadCaches);

    struct Span;
    struct FreeList
    {
        AllocationHeader* head;
        uint32_t count;
        // Past this many blocks half go back to the spans (in the room the
        // alignment leaves, so the free path reads no table for it).
        uint32_t limit;
    };
    // Blocks of a destroyed heap's lists back to its orphaned spans (under
    // the orphan lock: ReleaseOrphan too).
    static void ReturnOrphanedLists(FreeList* lists);
    static void ReleaseOrphan(Span* span);

private:
    // live: one bit per returned system block.
    enum { kLeafWords = (1 << kLeafBits) / 64 };
    struct Leaf { std::atomic<uint64_t> live[kLeafWords]; };
    struct Node { std::atomic<void*> children[1]; };

    static size_t NodeBytes(int childBits) { return sizeof(std::atomic<void*>) * (size_t(1) << childBits); }
    // The leaf word holding the pointer's bit, made on demand when create is set; null otherwise.
    std::atomic<uint64_t>* FindWord(const void* pointer, bool create, uint64_t* mask) const;
    void* ChildOf(Node* node, size_t index, size_t bytes, bool create) const;
    bool RegisterPointer(const void* pointer);
    bool UnregisterPointer(const void* pointer);
    void CountBlock(int64_t size, int64_t count, bool pooled, PerThreadCounters::Block* counters);
    void SamplePeak() const;

    void* AllocateSystemBlock(size_t size, size_t alignment);
    void* AllocatePooled(size_t size, PerThreadCounters::ThreadLocals* locals);
    // A thread without lists takes one block at a time from the spans.
    void* AllocatePooledUncached(size_t size, int sizeClass, PerThreadCounters::ThreadLocals* locals);
    // The block at the head of a non-empty list, made the caller's.
    void* HandOut(FreeList& list, size_t size, PerThreadCounters::ThreadLocals* locals);
    void FreePooled(void* pointer, size_t requestedSize, PerThreadCounters::ThreadLocals* locals);
    // The calling thread's lists of this heap (null when it can have none):
    // inline for the common case, the rest (the first use) out of line.
    FreeList* ThreadLists(PerThreadCounters::ThreadLocals* locals);
    FreeList* ThreadListsSlow();
    // Fills an empty list from the spans; false when no span could be made.
    bool Refill(int sizeClass, FreeList& list, uint32_t wanted);
    // Gives count blocks from the front of list back to their spans.
    void GiveBack(int sizeClass, FreeList& list, uint32_t count);
    Span* MakeSpan(int sizeClass, int stripe);
    void ReleaseSpan(Span* span);

    // Counter slots: allocated bytes, live allocations, then the bytes and
    // count of system blocks; -1 when none could be had (then the shared
    // atomics below count).
    enum { kCounterCount = 4 };
    int m_CounterSlots = -1;
    // Which per-thread list set this heap uses; -1: none left, every pooled
    // block goes through the class's lock. Beside the counters' slots: every
    // pooled block reads both.
    int m_CacheSlot = -1;
    std::atomic<int64_t> m_SharedCounters[kCounterCount] = {};

    // One per size class: the spans that still have blocks to give.
    struct Pool
    {
        // Held briefly: spinning a little before sleeping pays.
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
        pthread_mutex_t lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
#else
        pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
        Span* partial = nullptr;
        // Spans with nothing left to give, off the partial list until a block
        // comes back: kept here so the heap can still find them at the end.
        Span* full = nullptr;
        uint32_t spanCount = 0;
        uint32_t emptySpans = 0; // spans on the list that hold no live block
    };
    // Threads take their spans from one of kStripes sets of pools, so that
    // threads rarely share a span (and the cache lines of its blocks) or a lock.
    enum { kStripes = 4 };
    Pool m_Pools[kStripes][SizeClasses::kCount];
    std::atomic<size_t> m_SpanBytes{0};
    std::atomic<size_t> m_EmptySpanBytes{0};
    mutable std::atomic<size_t> m_SampledPeak{0};
    mutable std::atomic<size_t> m_TableBytes{0};

    mutable std::atomic<Node*> m_Root{nullptr};
};
