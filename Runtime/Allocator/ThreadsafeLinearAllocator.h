#pragma once
// Job memory: lock-free bump allocation out of a few large blocks, each block
// reused once all its allocations are gone. Requests that do not fit spill to
// kMemTempOverflow. Expected lifetime: a couple of frames.
#include <atomic>
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class ThreadsafeLinearAllocator : public BaseAllocator
{
public:
    ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name);
    ~ThreadsafeLinearAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void*) const override { return nullptr; }
    size_t GetRequestedPtrSize(const void* pointer) const override { return GetPtrSize(pointer); }
    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    void FrameMaintenance(bool cleanup) override;

    // Bytes of a block one allocation takes: the request, its header and the
    // worst alignment gap (and, in sanitizer builds, a redzone). A request
    // taking the whole block or more goes to kMemTempOverflow.
    static size_t BlockBytesFor(size_t size, int alignment);
    // Mutex held: makes an empty or new block current; false when none can be had.
    bool SelectFreeBlock();
    void PrintAllocations(int frameIndex) { (void)frameIndex; }

    int GetBlockCount() const { return m_NumBlocks.load(); }
    int GetCurrentBlockIndex() const { return m_CurrentBlock.load(); }
    int GetOverflowCount() const { return m_OverflowAllocationCount.load(); }

    enum : uint32_t
    {
        kMarker = 0x0D06F00D,
        kReleasedMarker = 0xDCDCDCD,
        kMarkerMask = 0x0FFFFFFF,
        kOverflowBit = 1u << 8
    };

private:
    struct Header
    {
        uint32_t size;
        uint32_t blockAndOffset; // bits 0-7 block, bit 8 overflow, bits 9-31 distance from raw
        uint32_t frameAndMarker; // bits 28-31 frame index, bits 0-27 marker
    };
    // Overflow blocks are linked so that Contains can recognise their
    // returned pointers (which lie inside, not at the start of, the
    // overflow allocator's blocks). Spilling is rare; the list is short.
    struct OverflowLink
    {
        OverflowLink* previous;
        OverflowLink* next;
        const void* user;
    };
    struct Block
    {
        char* memory;
        std::atomic<size_t> usedSize;
        std::atomic<int> allocationCount;
    };

    int m_BlockSize;
    int m_MaxBlocks;
    Block* m_Blocks;
    std::atomic<int> m_NumBlocks{0};
    std::atomic<int> m_CurrentBlock{-1};
    std::atomic<int> m_OverflowAllocationCount{0};
    std::atomic<int> m_FrameIndex{0};
    std::atomic<int> m_FrameAllocationCount[3];
    OverflowLink* m_OverflowAllocations = nullptr;
    mutable Mutex m_OverflowMutex;
    Mutex m_Mutex;
};
