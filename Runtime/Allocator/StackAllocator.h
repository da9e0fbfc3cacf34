#pragma once
// One thread's temporary memory for the current frame: a bump block whose
// allocations form a chain from the top back to the first. Freeing the top
// moves the free position back past every freed allocation; what does not fit
// spills to the overflow label. In sanitizer builds each allocation is
// followed by a poisoned redzone, and only live headers and blocks of the
// stack block are addressable.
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
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void*) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* pointer) const override { return GetPtrSize(pointer); }
    void WalkAllocations(WalkAllocationsCallback callback, void* userData) override;
    void FrameMaintenance(bool cleanup) override;

    void SetBlockSize(size_t bytes);
    size_t GetBlockSize() const { return m_BlockSize; }
    bool IsOverflowAllocation(const void* pointer) const;
    void UpdateShortFall(int64_t delta);
    // Grows the block to fit the worst frame once it is empty after an overflow.
    void ManageSize();

    const MemLabelId& GetOverflowLabel() const { return m_OverflowLabel; }
    int64_t GetShortFall() const { return m_ShortFall; }
    int64_t GetMaxShortFall() const { return m_MaxShortFall; }

private:
    struct Header
    {
        char* previous;
        size_t sizeAndFreed; // size << 1, bit 0 once freed
    };
    static Header* HeaderOf(const void* p) { return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(p))) - 1; }
    static size_t SizeOf(const void* p) { return HeaderOf(p)->sizeAndFreed >> 1; }
    bool InBlock(const void* p) const { return p >= m_Block && static_cast<const char*>(p) < m_Block + m_BlockSize; }
    char* FreePosition() const { return m_LastAlloc ? m_LastAlloc + SizeOf(m_LastAlloc) + AllocatorSanitizer::kRedzone : m_Block; }
    // Sanitizer builds: after the block moved, only the chain's headers and
    // live allocations are addressable again.
    void PoisonAllButTheChain();
    void ReleaseBlockAllocation(char* p);
    void* AllocateOverflow(size_t size, int alignment);
    bool DeallocateOverflow(void* pointer);

    char* m_Block = nullptr;
    size_t m_BlockSize;
    MemLabelId m_OverflowLabel;
    char* m_LastAlloc = nullptr;
    int64_t m_ShortFall = 0;
    int64_t m_MaxShortFall = 0;
};

inline void* StackAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    const uintptr_t freePosition = reinterpret_cast<uintptr_t>(FreePosition());
    const uintptr_t start = (freePosition + align - 1) & ~uintptr_t(align - 1);
    const size_t headerRoom = (sizeof(Header) + align - 1) & ~(align - 1);
    const uintptr_t blockEnd = reinterpret_cast<uintptr_t>(m_Block) + m_BlockSize;
    // size is below 4 GiB here (the manager's limit), so need cannot wrap.
    const size_t need = (size + AllocatorSanitizer::kRedzone + headerRoom + align - 1) & ~(align - 1);
    if (start >= reinterpret_cast<uintptr_t>(m_Block) && start < blockEnd && blockEnd - start >= need)
    {
        char* p = reinterpret_cast<char*>(start + headerRoom);
        Header* header = HeaderOf(p);
        AllocatorSanitizer::Unpoison(header, sizeof(Header) + size);
        header->previous = m_LastAlloc;
        header->sizeAndFreed = size << 1;
        m_LastAlloc = p;
        RegisterAllocationData(size, sizeof(Header));
        return p;
    }
    return AllocateOverflow(size, alignment);
}

inline void StackAllocator::ReleaseBlockAllocation(char* p)
{
    Header* header = HeaderOf(p);
    RegisterDeallocationData(header->sizeAndFreed >> 1, sizeof(Header));
    AllocatorSanitizer::Poison(p, header->sizeAndFreed >> 1);
    header->sizeAndFreed |= 1;
    if (p != m_LastAlloc)
        return; // returns with everything above it
    while (m_LastAlloc && (HeaderOf(m_LastAlloc)->sizeAndFreed & 1))
    {
        Header* released = HeaderOf(m_LastAlloc);
        m_LastAlloc = released->previous;
        AllocatorSanitizer::Poison(released, sizeof(Header));
    }
}

inline bool StackAllocator::TryDeallocate(void* pointer)
{
    if (!pointer)
        return true;
    if (InBlock(pointer))
    {
        ReleaseBlockAllocation(static_cast<char*>(pointer));
        return true;
    }
    return DeallocateOverflow(pointer);
}
