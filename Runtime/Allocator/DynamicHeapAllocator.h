/*
 * Declares the allocator and the two records it keeps inside the memory it manages: a pool element
 * at the front of each pool and a large record at the front of each system block. Each pool
 * belongs to one of two lists, chosen by rounded size, and large records form a single chain.
 */
#pragma once
// Pool allocator over TLSF heaps: small and medium requests come from pools of
// a fixed size made on demand (and returned when empty); large requests go
// straight to system memory.
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Threads/Mutex.h"
#include "External/TLSF/tlsf.h"

class DynamicHeapAllocator : public BaseAllocator
{
public:
    DynamicHeapAllocator(size_t poolSize, size_t splitLimit, bool useLocking, BaseAllocator* bucketAllocator, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void* pointer) const override;
    size_t GetRequestedPtrSize(const void* pointer) const override;
    bool CheckIntegrity() override;

    // Pools currently made (both lists).
    size_t GetPoolCount() const;

private:
    struct PoolElement
    {
        // The links, like the rest of the element, vanish with the pool memory; unlink before
        // freeing.
        PoolElement* next;
        PoolElement* prev;
        tlsf_t heap;
        void* memory;
        size_t size;
        // Live blocks in the pool; reaching zero releases it.
        int allocationCount;
        bool Contains(const void* p) const
        {
            // The range is half open: the address just past the pool does not belong to it.
            return p >= memory && static_cast<const char*>(p) < static_cast<const char*>(memory) + size;
        }
    };
    struct PoolList { PoolElement* front = nullptr; PoolElement* back = nullptr; };
    struct LargeAllocations
    {
        LargeAllocations* next;
        void* block;
        // The user pointer, which is the key a free is matched against.
        void* returnedPointer;
        size_t blockSize;
        size_t requestedSize;
    };

    // Does nothing when locking is off; callers must then keep to one thread.
    void Lock() const { if (m_UseLocking) m_Mutex.Lock(); }
    void Unlock() const { if (m_UseLocking) m_Mutex.Unlock(); }
    // With a split limit of 256, a rounded size of 255 goes to the small pools and 256 to the
    // large ones.
    PoolList& ListFor(size_t roundedSize) { return roundedSize < m_SplitLimit ? m_SmallPools : m_LargePools; }
    PoolElement* FindPool(const void* pointer) const;
    static void Unlink(PoolList& list, PoolElement* pool);
    static void PushFront(PoolList& list, PoolElement* pool);
    PoolList* ListOf(PoolElement* pool);
    void* AllocateFromPool(PoolElement* pool, size_t size, size_t rounded, size_t alignment);
    PoolElement* MakePool(PoolList& list, size_t minimumSize);
    void* AllocateLarge(size_t size, size_t rawSize, size_t alignment);
    size_t UsableSize(const void* user) const;

    size_t m_PoolSize;
    size_t m_SplitLimit;
    bool m_UseLocking;
    [[maybe_unused]] BaseAllocator* m_BucketAllocator;
    PoolList m_SmallPools;
    PoolList m_LargePools;
    // Newest first; a free searches it from here.
    LargeAllocations* m_FirstLargeAllocation = nullptr;
    mutable Mutex m_Mutex;
};
