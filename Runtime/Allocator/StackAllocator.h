#pragma once
// One thread's temporary memory for the current frame: a bump block whose
// allocations form a chain from the first to the top. The chain is a dense
// array of the blocks' addresses (bit 0 set once freed) beside the stack
// block, so freeing the top moves the free position back past every freed
// allocation by scanning a few cache lines instead of following each freed
// block's header; what does not fit spills to the overflow label. In sanitizer builds each allocation is
// followed by a poisoned redzone, and only live headers and blocks of the
// stack block are addressable.
//
// Threads: one thread owns a stack and is the only one to allocate from it.
// A block may still be freed on another thread (a job hands its temporary
// result back): such a free is queued on the stack without a lock and the
// owner releases it on its next release of the top, at frame maintenance,
// or before it spills.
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
    // (Allocate then spills). Inlined into the memory manager's front end.
    void* AllocateInBlock(size_t size, int alignment);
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
    // Every live block has one header: counted on read, not per block; and
    // the chain's array.
    size_t GetBookKeepingMemorySize() const override { return m_NumAllocations * sizeof(Header) + m_ChainCapacity * sizeof(uintptr_t); }

    void SetBlockSize(size_t bytes);
    size_t GetBlockSize() const { return m_BlockSize; }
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

    const MemLabelId& GetOverflowLabel() const { return m_OverflowLabel; }
    int64_t GetShortFall() const { return m_ShortFall; }
    int64_t GetMaxShortFall() const { return m_MaxShortFall; }

private:
    struct Header
    {
        size_t index; // the block's place in the chain
        size_t size;
    };
    static Header* HeaderOf(const void* p) { return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(p))) - 1; }
    static size_t SizeOf(const void* p) { return HeaderOf(p)->size; }
    // A chain entry: the block's address, bit 0 once it is freed (blocks are
    // at least 2-byte aligned: their header is).
    static char* EntryBlock(uintptr_t entry) { return reinterpret_cast<char*>(entry & ~uintptr_t(1)); }
    // Room for more chain entries; false when none could be had.
    bool GrowChain();
    // The chain's last block, null when the chain is empty.
    char* LastAlloc() const { return m_ChainCount ? EntryBlock(m_Chain[m_ChainCount - 1]) : nullptr; }
    bool InBlock(const void* p) const { return p >= m_Block && static_cast<const char*>(p) < m_Block + m_BlockSize; }
    char* EndOf(char* p) const { return p ? p + SizeOf(p) + AllocatorSanitizer::kRedzone : m_Block; }
    void PublishBlock();
    // Sanitizer builds: after the block moved, only the chain's headers and
    // live allocations are addressable again.
    void PoisonAllButTheChain();
    void ReleaseBlockAllocation(char* p);
    void* AllocateOverflow(size_t size, int alignment);
    // Not in the block: another thread's stack block, or a spilled one.
    bool DeallocateElsewhere(void* pointer);
    bool DeallocateOverflow(void* pointer);
    // The owner carries out the frees other threads queued.
    void ReleaseQueuedFrees();

    // Queued frees are linked through the first word of the freed block.
    static char*& QueuedLink(char* p) { return *reinterpret_cast<char**>(p); }

    char* m_Block = nullptr;
    size_t m_BlockSize;
    MemLabelId m_OverflowLabel;
    // The chain, first block first. Its last entry is always a live block:
    // freeing it unwinds every freed entry below.
    uintptr_t* m_Chain = nullptr;
    size_t m_ChainCount = 0;
    size_t m_ChainCapacity = 0;
    char* m_Top = nullptr; // where the next block goes: the end of the last block, or m_Block
    std::atomic<char*> m_QueuedFrees{nullptr};
    bool m_ReleasingQueued = false;
    std::atomic<uintptr_t> m_SharedBegin{0};
    std::atomic<uintptr_t> m_SharedEnd{0};
    int64_t m_ShortFall = 0;
    int64_t m_MaxShortFall = 0;
};

inline __attribute__((always_inline)) void* StackAllocator::AllocateInBlock(size_t size, int alignment)
{
    // Every block gets at least one byte, so that blocks never share an
    // address and a freed one can hold the link of the queue of frees.
    size += size == 0;
    const size_t align = static_cast<size_t>(alignment);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(m_Top) + align - 1) & ~uintptr_t(align - 1);
    const size_t headerRoom = (sizeof(Header) + align - 1) & ~(align - 1);
    const uintptr_t blockEnd = reinterpret_cast<uintptr_t>(m_Block) + m_BlockSize;
    // size is below 4 GiB here (the manager's limit), so need cannot wrap.
    const size_t need = (size + AllocatorSanitizer::kRedzone + headerRoom + align - 1) & ~(align - 1);
    if (__builtin_expect(start <= blockEnd && blockEnd - start >= need && m_ChainCount < m_ChainCapacity, 1))
    {
        char* p = reinterpret_cast<char*>(start + headerRoom);
        Header* header = HeaderOf(p);
        AllocatorSanitizer::Unpoison(header, sizeof(Header) + size);
        header->index = m_ChainCount;
        header->size = size;
        m_Chain[m_ChainCount++] = reinterpret_cast<uintptr_t>(p);
        m_Top = p + size + AllocatorSanitizer::kRedzone;
        ++m_NumAllocations;
        m_TotalAllocatedBytes += size;
        if (m_TotalAllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_TotalAllocatedBytes;
        return p;
    }
    return nullptr;
}

inline __attribute__((always_inline)) void* StackAllocator::Allocate(size_t size, int alignment)
{
    if (void* p = AllocateInBlock(size, alignment))
        return p;
    return AllocateOverflow(size, alignment);
}

inline __attribute__((always_inline)) void StackAllocator::ReleaseBlockAllocation(char* p)
{
    Header* header = HeaderOf(p);
    const size_t index = header->index;
    // A pointer that is no live block of the chain (inside a block, or freed
    // before) is left alone: marking by its header's word would write
    // outside the chain.
    if (__builtin_expect(index >= m_ChainCount || m_Chain[index] != reinterpret_cast<uintptr_t>(p), 0))
        return;
    --m_NumAllocations;
    m_TotalAllocatedBytes -= header->size;
    AllocatorSanitizer::Poison(p, header->size);
    m_Chain[index] |= 1;
    if (index + 1 != m_ChainCount)
        return; // returns with everything above it
    size_t count = index;
    while (count > 0 && (m_Chain[count - 1] & 1))
        --count;
    if (AllocatorSanitizer::kRedzone != 0)
        for (size_t i = count; i <= index; ++i)
            AllocatorSanitizer::Poison(HeaderOf(EntryBlock(m_Chain[i])), sizeof(Header));
    m_ChainCount = count;
    m_Top = EndOf(LastAlloc());
    if (__builtin_expect(m_QueuedFrees.load(std::memory_order_relaxed) != nullptr, 0))
        ReleaseQueuedFrees();
}

inline __attribute__((always_inline)) bool StackAllocator::DeallocateInBlock(void* pointer)
{
    if (__builtin_expect(InBlock(pointer), 1))
    {
        ReleaseBlockAllocation(static_cast<char*>(pointer));
        return true;
    }
    return false;
}

inline __attribute__((always_inline)) bool StackAllocator::TryDeallocate(void* pointer)
{
    if (__builtin_expect(InBlock(pointer), 1))
    {
        ReleaseBlockAllocation(static_cast<char*>(pointer));
        return true;
    }
    return pointer ? DeallocateElsewhere(pointer) : true;
}
