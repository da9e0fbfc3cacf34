/*
 * Declares the routing allocator and the queue that carries main-heap blocks back to the main
 * thread. The queue's list is guarded by a mutex, with an atomic flag beside it so the main thread
 * can poll cheaply. The manager is reached through an atomic pointer that stays null until a
 * cross-thread free needs it and becomes null again after cleanup.
 */
#pragma once
// A pair of heaps: one for the main thread, one for every other thread. A
// block of the main heap freed on another thread is queued and released by
// the main thread at its next allocation or frame maintenance.
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"

class DynamicHeapAllocator;

class DelayedPointerDeletionManager
{
public:
    DelayedPointerDeletionManager(BaseAllocator* mainAllocator, BaseAllocator* threadAllocator);
    ~DelayedPointerDeletionManager();

    // Reads no list state and takes no lock; a pointer missed by one poll is found by a later one.
    bool HasPending() const { return m_HasPendingDeletes.load(std::memory_order_acquire); }
    void AddPointerToMainThreadDealloc(void* pointer);
    void CleanupPendingMainThreadPointers();
    // Discards the queue without freeing the blocks in it, so drain it first.
    void DeallocateLocalMemory();
    int GetPendingCount();

private:
    // Storage comes from the thread heap and must be returned there, unlike the blocks it lists,
    // which belong to the main heap.
    void** m_MainThreadPendingPointers = nullptr;
    unsigned m_MainThreadPendingCount = 0;
    unsigned m_MainThreadPendingReserved = 0;
    std::atomic<bool> m_HasPendingDeletes{false};
    BaseAllocator* m_MainAllocator;
    BaseAllocator* m_ThreadAllocator;
    Mutex m_Mutex;
};

class DualThreadAllocator : public BaseAllocator
{
public:
    DualThreadAllocator(const char* name, BaseAllocator* bucketAllocator, BaseAllocator* mainAllocator, BaseAllocator* threadAllocator);
    ~DualThreadAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void* pointer) const override;
    size_t GetRequestedPtrSize(const void* pointer) const override;
    bool CheckIntegrity() override;
    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetPeakAllocatedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    size_t GetNumberOfAllocations() const override;
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override;

    // Null before the first cross-thread free; the pointer dies with ThreadCleanup, so do not keep
    // it.
    DelayedPointerDeletionManager* GetDelayedDeletionManager() const { return m_DelayedDeletion.load(); }

private:
    BaseAllocator* GetCurrentAllocator() const;
    BaseAllocator* GetOtherAllocator() const;
    const BaseAllocator* OwnerOf(const void* pointer) const;
    void CreateDelayedDeletionManager();
    void FreePending();

    [[maybe_unused]] BaseAllocator* m_BucketAllocator;
    // Neither heap is owned or deleted here.
    BaseAllocator* m_MainAllocator;
    BaseAllocator* m_ThreadAllocator;
    std::atomic<DelayedPointerDeletionManager*> m_DelayedDeletion{nullptr};
};
