#pragma once
// One thread's temporary memory for the current frame: a bump block whose
// allocations form a chain from the last one back to the first, linked
// through their headers. Freeing the last block moves the free position back
// past every block freed before it; freeing any other block only marks it.
// What does not fit spills to the overflow label. In sanitizer builds each
// allocation is followed by a poisoned redzone, and only the chain's headers
// and live blocks of the stack block are addressable.
//
// Everything the common allocation and free read and write (the block, the
// free position, the last block, the statistics) is one cache line; a free
// reads the block's header, which the allocation wrote beside its bytes.
//
// Threads: one thread owns a stack and is the only one to allocate from it.
// A block may still be freed on another thread (a job hands its temporary
// result back): such a free is queued on the stack without a lock and the
// owner releases it on its next release of the last block, at frame
// maintenance, or before it spills.
#include <atomic>
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemLabels.h"

class StackAllocator : public BaseAllocator
{
public:
    StackAllocator(size_t blockSize, MemLabelId overflowLabel, const char* name);
    ~StackAllocator() override;

    // Defined below: the common case (fits the block) is inlined into the memory manager.
    void* Allocate(size_t size, int alignment) override;
    // The common case alone: a block inside the stack's block, or null
    // (Allocate then spills).
    void* AllocateInBlock(size_t size, int alignment);
    // The memory manager's short path: size is 1 to kMaxShortRequest, the
    // alignment at most 16.
    static constexpr size_t kMaxShortRequest = size_t(1) << 30;
    void* AllocateShort(size_t size);
    // Frees the block when the stack's block holds it; false otherwise.
    bool DeallocateInBlock(void* pointer);
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void*) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* pointer) const override { return GetPtrSize(pointer); }
    void WalkAllocations(WalkAllocationsCallback callback, void* userData) override;
    void FrameMaintenance(bool cleanup) override;

    // The statistics live in the stack's own line (see State).
    size_t GetAllocatedMemorySize() const override { return m_State.bytes; }
    size_t GetPeakAllocatedMemorySize() const override { return m_State.peak; }
    size_t GetNumberOfAllocations() const override { return m_State.count; }
    // Every live block has one header.
    size_t GetBookKeepingMemorySize() const override { return m_State.count * sizeof(Header); }

    // Never below what the live blocks use.
    void SetBlockSize(size_t bytes);
    size_t GetBlockSize() const { return BlockSize(); }
    bool IsOverflowAllocation(const void* pointer) const;
    void UpdateShortFall(int64_t delta);
    // Grows the block to fit the worst frame once it is empty after an overflow.
    void ManageSize();

    // Any thread: whether the pointer lies in the stack's block (read from a
    // copy of the block's range that the owner publishes).
    bool BlockHoldsFromOtherThread(const void* pointer) const
    {
        const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
        return p >= m_SharedBegin.load(std::memory_order_acquire) && p < m_SharedEnd.load(std::memory_order_acquire);
    }
    // Any thread other than the owner: queues the free of a block of the
    // stack's block for the owner to carry out.
    void DeallocateFromOtherThread(void* pointer);

    // Any thread: the requested size of a live block of some stack's block,
    // read from its header (which the block's owner wrote before handing
    // the block over).
    static size_t SizeOfHandedOverBlock(const void* pointer) { return SizeOf(pointer); }

    const MemLabelId& GetOverflowLabel() const { return m_OverflowLabel; }
    int64_t GetShortFall() const { return m_ShortFall; }
    int64_t GetMaxShortFall() const { return m_MaxShortFall; }

private:
    // Right before every block (16 bytes, so every block is 16-byte aligned).
    struct Header
    {
        char* previous; // the chain's block before this one, or null
#if UINTPTR_MAX == 0xFFFFFFFFu
        uint32_t unused;
#endif
        uint32_t size;  // requested bytes
        uint32_t check; // while the block is live, LiveCheck of its address; 0 once freed
    };
    static_assert(sizeof(Header) == 16, "headers keep blocks 16-byte aligned");
    static constexpr size_t kHeaderRoom = sizeof(Header);
    // A live block's check word is its own address, scrambled, so that a
    // pointer into a block's middle (whose "header" is the caller's bytes)
    // or a block freed twice is told from a live block without other state.
    // Blocks are 16-byte aligned, so a live check word is never 0.
    static constexpr uint32_t kLiveCheck = 0xB504F333u;
    // Requests from this size on spill: the header's 32-bit size holds any
    // smaller one, and on a 64-bit host an address in the block plus such a
    // request and its rounding cannot wrap (Place tests that on 32-bit).
    static constexpr size_t kMaxBlockRequest = kMaxShortRequest;
    static constexpr size_t kMaxBlockSize = size_t(0x7FFFFFF0);

    static Header* HeaderOf(uintptr_t p) { return reinterpret_cast<Header*>(p) - 1; }
    static Header* HeaderOf(const void* p) { return HeaderOf(reinterpret_cast<uintptr_t>(p)); }
    static size_t SizeOf(const void* p) { return HeaderOf(p)->size; }
    static uint32_t LiveCheck(uintptr_t p) { return static_cast<uint32_t>(p) ^ kLiveCheck; }
    static bool IsLive(uintptr_t p) { return HeaderOf(p)->check == LiveCheck(p); }
    // The next block's address (unless it needs padding) after a block of size bytes at p.
    static uintptr_t NextAfter(uintptr_t p, size_t size) { return (p + size + AllocatorSanitizer::kRedzone + kHeaderRoom + 15) & ~uintptr_t(15); }
    // After the chain's block p, or at the start when there is none.
    uintptr_t NextAfterChain(uintptr_t p) const { return p ? NextAfter(p, HeaderOf(p)->size) : m_State.first; }
    char* Block() const { return m_State.first ? reinterpret_cast<char*>(m_State.first - kHeaderRoom) : nullptr; }
    size_t BlockSize() const { return m_State.first ? m_State.end - (m_State.first - kHeaderRoom) : 0; }
    bool InBlock(const void* p) const { return m_State.first && reinterpret_cast<uintptr_t>(p) - (m_State.first - kHeaderRoom) < BlockSize(); }

    // Writes the block at p (from m_State.next on, not past the block's
    // end), or null when it does not fit.
    void* Place(uintptr_t p, size_t size);
    // Frees the live block p (its header h); the free position moves back
    // when it was the last.
    void ReleaseLive(uintptr_t p, Header* h);
    // Only the free position moves back: past the freed blocks below the
    // last one, whose header is h.
    void UnwindFrom(Header* h);
    // A block size the stack can have (see kMaxBlockSize).
    static size_t Clamped(size_t size) { return size < kHeaderRoom ? kHeaderRoom : size > kMaxBlockSize ? kMaxBlockSize : size; }
    // The block of size bytes (or none): its range, the reserved bytes and
    // the range other threads read. The chain is the caller's.
    void SetBlock(char* block, size_t size);
    void PublishBlock();
    // Sanitizer builds: after the block moved, only the chain's headers and
    // live allocations are addressable again.
    void PoisonAllButTheChain();
    void* AllocateOverflow(size_t size, int alignment);
    // Not in the block: another thread's stack block, or a spilled one.
    bool DeallocateElsewhere(void* pointer);
    bool DeallocateOverflow(void* pointer);
    // The owner carries out the frees other threads queued.
    void ReleaseQueuedFrees();

    // Queued frees are linked through the first word of the freed block.
    static char*& QueuedLink(char* p) { return *reinterpret_cast<char**>(p); }

    // The common allocation's and free's state, in one line. Addresses as
    // integers: the tests compare them with addresses that may lie anywhere.
    struct alignas(64) State
    {
        // The first block's address (the block's start and a header) and
        // the block's end; both 0 without a block.
        uintptr_t first = 0;
        uintptr_t end = 0;
        uintptr_t next = 0; // the next block's address unless it needs padding: past the last block and a header
        // (The two counters apart: the compiler would otherwise pair their
        // updates in one wide load and store, which stalls the next update.)
        size_t count = 0;   // live blocks
        uintptr_t last = 0; // the last block of the chain (always a live one), 0 when the chain is empty
        size_t bytes = 0;   // their requested bytes
        size_t peak = 0;    // the most bytes live at once
        std::atomic<char*> queuedFrees{nullptr};
    };
    State m_State;
    MemLabelId m_OverflowLabel;
    bool m_ReleasingQueued = false;
    std::atomic<uintptr_t> m_SharedBegin{0};
    std::atomic<uintptr_t> m_SharedEnd{0};
    int64_t m_ShortFall = 0;
    int64_t m_MaxShortFall = 0;
};

inline __attribute__((always_inline)) void* StackAllocator::Place(uintptr_t p, size_t size)
{
    State& s = m_State;
    const uintptr_t bytesEnd = p + size + AllocatorSanitizer::kRedzone;
    // On a 32-bit host a block near the top of the address space plus a
    // large request can wrap past zero (64-bit addresses are far below).
    if (__builtin_expect(bytesEnd > s.end || (UINTPTR_MAX == 0xFFFFFFFFu && bytesEnd < p), 0))
        return nullptr;
    // A block that fits lies in a real block (without one, nothing fits):
    // callers need not test the result.
    if (p == 0)
        __builtin_unreachable();
    Header* header = HeaderOf(p);
    AllocatorSanitizer::Unpoison(header, sizeof(Header) + size);
    header->previous = reinterpret_cast<char*>(s.last);
    header->size = static_cast<uint32_t>(size);
    header->check = LiveCheck(p);
    s.last = p;
    s.next = (bytesEnd + kHeaderRoom + 15) & ~uintptr_t(15);
    ++s.count;
    s.bytes += size;
    if (s.bytes > s.peak)
        s.peak = s.bytes;
    return reinterpret_cast<void*>(p);
}

inline __attribute__((always_inline)) void* StackAllocator::AllocateShort(size_t size)
{
    // Blocks are 16-byte aligned: so is the next one.
    return Place(m_State.next, size);
}

inline __attribute__((always_inline)) void* StackAllocator::AllocateInBlock(size_t size, int alignment)
{
    // Every block gets at least one byte, so that blocks never share an
    // address and a freed one can hold the link of the queue of frees.
    size += size == 0;
    const size_t align = static_cast<size_t>(alignment);
    if (__builtin_expect(size >= kMaxBlockRequest || align >= kMaxBlockRequest, 0))
        return nullptr;
    if (align <= 16)
        return AllocateShort(size);
    const uintptr_t p = (m_State.next + align - 1) & ~uintptr_t(align - 1);
    return p <= m_State.end && p >= m_State.next ? Place(p, size) : nullptr;
}

inline __attribute__((always_inline)) void* StackAllocator::Allocate(size_t size, int alignment)
{
    if (void* p = AllocateInBlock(size, alignment))
        return p;
    return AllocateOverflow(size, alignment);
}

inline __attribute__((always_inline)) void StackAllocator::ReleaseLive(uintptr_t p, Header* h)
{
    State& s = m_State;
    const size_t size = h->size;
    h->check = 0;
    AllocatorSanitizer::Poison(reinterpret_cast<void*>(p), size);
    --s.count;
    s.bytes -= size;
    if (p == s.last)
        UnwindFrom(h);
    // Otherwise its memory returns with everything above it.
}

inline __attribute__((always_inline)) void StackAllocator::UnwindFrom(Header* h)
{
    State& s = m_State;
    uintptr_t previous = reinterpret_cast<uintptr_t>(h->previous);
    if (AllocatorSanitizer::kRedzone != 0)
        AllocatorSanitizer::Poison(h, sizeof(Header));
    while (previous != 0 && HeaderOf(previous)->check == 0)
    {
        Header* below = HeaderOf(previous);
        previous = reinterpret_cast<uintptr_t>(below->previous);
        if (AllocatorSanitizer::kRedzone != 0)
            AllocatorSanitizer::Poison(below, sizeof(Header));
    }
    s.last = previous;
    s.next = NextAfterChain(previous);
    if (__builtin_expect(s.queuedFrees.load(std::memory_order_relaxed) != nullptr, 0))
        ReleaseQueuedFrees();
}

inline __attribute__((always_inline)) bool StackAllocator::DeallocateInBlock(void* pointer)
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    // Only addresses from the first block's on can be a block's (the header
    // lies before them in the block); what else lies in the block is no
    // block and left alone, as is a block freed already.
    if (__builtin_expect(p < m_State.first || p >= m_State.end, 0))
        return InBlock(pointer);
    Header* h = HeaderOf(p);
    if (__builtin_expect(h->check == LiveCheck(p), 1))
        ReleaseLive(p, h);
    return true;
}

inline __attribute__((always_inline)) bool StackAllocator::TryDeallocate(void* pointer)
{
    if (__builtin_expect(DeallocateInBlock(pointer), 1))
        return true;
    return pointer ? DeallocateElsewhere(pointer) : true;
}
