#pragma once
// The interface every allocator of the memory manager implements.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct AllocationRootReference;

// True for a size past the 32-bit limit the heaps are built for (the target's
// address space). Through a parameter so that 32-bit builds do not warn about a
// test that is always false there.
inline bool ExceedsUint32(uint64_t value) { return value > 0xFFFFFFFFull; }

class BaseAllocator
{
public:
    typedef void (*WalkAllocationsCallback)(const void* pointer, size_t size, void* userData);

    explicit BaseAllocator(const char* name);
    virtual ~BaseAllocator() {}
    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;

    virtual void* Allocate(size_t size, int alignment) = 0;
    virtual void* Reallocate(void* pointer, size_t size, int alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;
    // Frees the block when this allocator owns it; false otherwise.
    virtual bool TryDeallocate(void* pointer);
    // TryDeallocate that also says what the block was: its requested size and
    // the allocation root its profiler header held (null when none), so the
    // caller can settle statistics and roots without a second ownership test.
    // The header's root is cleared before the block goes.
    virtual bool TryDeallocateAndDescribe(void* pointer, size_t* requestedSize, AllocationRootReference** root);
    virtual bool Contains(const void* pointer) const = 0;
    // Usable size of a block.
    virtual size_t GetPtrSize(const void* pointer) const = 0;

    virtual bool IsAssigned() const { return true; }
    virtual bool CheckIntegrity() { return true; }

    virtual size_t GetAllocatedMemorySize() const { return m_TotalAllocatedBytes; }
    virtual size_t GetReservedMemorySize() const { return m_TotalReservedBytes; }
    virtual size_t GetPeakAllocatedMemorySize() const { return m_PeakAllocatedBytes; }
    virtual size_t GetBookKeepingMemorySize() const { return m_BookKeepingMemoryUsage; }
    virtual size_t GetNumberOfAllocations() const { return m_NumAllocations; }

    virtual void GetFreeBlockCount(int* counts, int bucketCount) { (void)counts; (void)bucketCount; }
    virtual void GetUsedBlockCount(int* counts, int bucketCount) { (void)counts; (void)bucketCount; }

    virtual void ThreadInitialize(BaseAllocator* allocator) { (void)allocator; }
    virtual void ThreadCleanup() {}
    virtual void FrameMaintenance(bool cleanup) { (void)cleanup; }

    // Where the block's allocation-root reference lives, or null.
    virtual AllocationRootReference** GetProfilerHeader(const void* pointer) const = 0;
    // The size that was asked for.
    virtual size_t GetRequestedPtrSize(const void* pointer) const = 0;

    virtual bool ValidateIntegrity(const void* pointer) const { (void)pointer; return true; }
    virtual void WalkAllocations(WalkAllocationsCallback callback, void* userData) { (void)callback; (void)userData; }
    virtual bool IsDelayedRelease() const { return false; }

    // True when every block carries the AllocationHeader in front of it (its
    // requested size and profiler header are read there without a call).
    bool HasAllocationHeader() const { return m_HasAllocationHeader; }

    const char* GetName() const { return m_Name; }
    uint32_t GetAllocatorIdentifier() const { return m_AllocatorIdentifier; }

    void LogAllocationInfo(const void* pointer, size_t size) const;

    // When set (the test programs set it), an allocator destroyed while it
    // still holds blocks says so on the console: a leak a test made, or a
    // test that frees through the wrong allocator, shows up where it happens.
    static std::atomic<bool> s_ReportLiveBlocksOnDestroy;

    // Says once what the allocator still holds (when the setting above asks
    // for it). Its destructor calls it; the memory manager calls it earlier,
    // while the allocator still takes frees, because the line printed may
    // free blocks of the allocator itself (a log capture growing its text).
    void ReportLiveBlocks() const;

    // Statistics of one block coming and going. Callers serialise them
    // (each allocator under its own lock or on its own thread).
    void RegisterAllocationData(size_t size, size_t overhead)
    {
        m_TotalAllocatedBytes += size;
        m_BookKeepingMemoryUsage += overhead;
        ++m_NumAllocations;
        if (m_TotalAllocatedBytes > m_PeakAllocatedBytes)
            m_PeakAllocatedBytes = m_TotalAllocatedBytes;
    }
    void RegisterDeallocationData(size_t size, size_t overhead)
    {
        m_TotalAllocatedBytes -= size;
        m_BookKeepingMemoryUsage -= overhead;
        --m_NumAllocations;
    }

    const char* m_Name;
    uint32_t m_AllocatorIdentifier;
    bool m_HasAllocationHeader = false;
    mutable bool m_LiveBlocksReported = false;
    size_t m_TotalAllocatedBytes = 0;
    size_t m_TotalReservedBytes = 0;
    size_t m_PeakAllocatedBytes = 0;
    size_t m_BookKeepingMemoryUsage = 0;
    // Apart from the byte count: the compiler would otherwise pair the two
    // updates of every allocation into one wide load and store, which stalls
    // when the next update follows at once.
    size_t m_NumAllocations = 0;

private:
    static std::atomic<uint32_t> s_NextIdentifier;
};
