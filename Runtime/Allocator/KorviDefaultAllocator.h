#pragma once
// General-purpose heap: one system block per allocation, with a page table
// that marks every returned pointer so Contains answers in a few lookups.
//
// Nothing here takes a lock: the table's nodes are published by
// compare-and-swap and its bits set and cleared atomically, and the
// statistics are per-thread counters summed on read. Table nodes, once made,
// stay until the allocator is destroyed (they are bounded by the address
// space the heap has used), so a lookup never meets a node being freed.
#include "Runtime/Allocator/BaseAllocator.h"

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

    static size_t GetOverheadSize();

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

private:
    struct Leaf { std::atomic<uint64_t> bits[(1 << kLeafBits) / 64]; };
    struct Node { std::atomic<void*> children[1]; };

    static size_t NodeBytes(int childBits) { return sizeof(std::atomic<void*>) * (size_t(1) << childBits); }
    // The leaf word holding the pointer's bit, made on demand when create is set; null otherwise.
    std::atomic<uint64_t>* FindWord(const void* pointer, bool create, uint64_t* mask) const;
    void* ChildOf(Node* node, size_t index, size_t bytes, bool create) const;
    bool RegisterPointer(const void* pointer);
    bool UnregisterPointer(const void* pointer);
    void CountBlock(int64_t size, int64_t count);
    void SamplePeak() const;

    // Counter slots: allocated bytes, then live allocations; -1 when none
    // could be had (then the shared atomics below count).
    int m_CounterSlots = -1;
    std::atomic<int64_t> m_SharedBytes{0};
    std::atomic<int64_t> m_SharedCount{0};
    mutable std::atomic<size_t> m_SampledPeak{0};
    mutable std::atomic<size_t> m_TableBytes{0};

    mutable std::atomic<Node*> m_Root{nullptr};
};
