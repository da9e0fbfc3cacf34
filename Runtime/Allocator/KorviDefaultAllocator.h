#pragma once
// General-purpose heap: one system block per allocation, with a page table
// that marks every returned pointer so Contains answers in a few lookups.
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class KorviDefaultAllocator : public BaseAllocator
{
public:
    explicit KorviDefaultAllocator(const char* name);
    ~KorviDefaultAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    // Contains and unregisters under one lock.
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void* pointer) const override;
    size_t GetRequestedPtrSize(const void* pointer) const override;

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
    struct Leaf { uint32_t count; uint64_t bits[(1 << kLeafBits) / 64]; };
    struct Node { uint32_t count; void* children[1]; };

    static size_t NodeBytes(int childBits) { return offsetof(Node, children) + sizeof(void*) * (size_t(1) << childBits); }
    bool RegisterPointer(const void* pointer);
    bool UnregisterPointer(const void* pointer);
    bool ContainsLocked(const void* pointer) const;
    void RegisterBlock(void* user, size_t size);
    void UnregisterBlock(const void* user);

    // Emptied nodes are kept here (one per level, all zero again) so that a
    // frame's worth of allocate/free does not rebuild the same path of the
    // table from system memory each time.
    void* AllocateNode(int level, size_t bytes);
    void FreeNode(int level, void* node, size_t bytes);
    void* m_SpareNodes[4] = {};

    Node* m_Root = nullptr;
    mutable Mutex m_Mutex;
};
