#pragma once
// The memory profiler's side of allocation roots: a root is an object that
// owns allocations; every registered block remembers its root in its
// profiler header, and the root counts its references and bytes. Each thread
// keeps a stack of current roots that unrooted allocations attach to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/PerThreadCounters.h"

class BaseAllocator;

struct AllocationRootReference
{
    std::atomic<int> m_RefCount{1};
    std::atomic<size_t> m_Bytes{0};
    const char* m_AreaName = nullptr;
    const char* m_ObjectName = nullptr;

    // The block at header now belongs to this root.
    void AddReference(AllocationRootReference** header, size_t size);
    // The block leaves: clears its header, subtracts its size and releases.
    void RemoveReference(AllocationRootReference** header, size_t size);
    // The block of size bytes is gone and its header with it.
    void DropReference(size_t size)
    {
        m_Bytes.fetch_sub(size);
        Release();
    }
    void Retain() { m_RefCount.fetch_add(1); }
    // Frees the root when the last reference goes.
    void Release();
    size_t GetBytes() const { return m_Bytes.load(); }
    int GetRefCount() const { return m_RefCount.load(); }
};

// The top of the calling thread's stack of roots (null when empty) is
// PerThreadCounters::t_Locals.currentRoot, kept by PushAllocationRoot and
// PopAllocationRoot so every allocation reads it inline, with the allocator's
// own thread-local state in one look-up inside a shared library.

class MemoryProfiler
{
public:
    static MemoryProfiler* s_MemoryProfiler;
    static void StaticInitialize();
    static void StaticDestroy();

    // Pushes the root of the block at object (or no root for null) on this
    // thread's stack. False, with nothing pushed, when object is null and the
    // thread has no stack yet, or when force is false and the root is already current.
    bool PushAllocationRoot(const void* object, BaseAllocator* allocator, bool force);
    void PopAllocationRoot();
    AllocationRootReference* GetCurrentRootReference() const { return PerThreadCounters::t_Locals.currentRoot; }

    void RegisterRootAllocation(void* block, size_t size, BaseAllocator* allocator, const char* areaName, const char* objectName);
    // allocator: the label's allocator when the caller has it (else it is looked up).
    void RegisterAllocation(void* block, const MemLabelId& label, const char* file, int line, size_t size, BaseAllocator* allocator = nullptr);
    // allocator: the block's owner when the caller knows it (else it is looked up).
    void UnregisterAllocation(void* block, size_t size, const MemLabelId& label, BaseAllocator* allocator = nullptr);
    // RegisterAllocation for a block whose profiler header the caller has.
    // locals: the calling thread's PerThreadCounters::CurrentLocals().
    void RegisterAllocationAt(AllocationRootReference** header, const MemLabelId& label, size_t size)
    {
        RegisterAllocationAt(header, label, size, PerThreadCounters::CurrentLocals());
    }
    void RegisterAllocationAt(AllocationRootReference** header, const MemLabelId& label, size_t size, PerThreadCounters::ThreadLocals* locals)
    {
        if (label.identifier == kMemMemoryProfilerId)
            return;
        *header = nullptr;
        AllocationRootReference* root = label.rootReference;
        if (!root && label.identifier > kMemTempOverflowId)
            root = locals->currentRoot;
        if (root)
            root->AddReference(header, size);
    }
    // A block already freed that belonged to root (null for none): what
    // UnregisterAllocation does, without the block's header.
    void UnregisterReleasedAllocation(size_t size, const MemLabelId& label, AllocationRootReference* root)
    {
        if (root && label.identifier != kMemMemoryProfilerId)
            root->DropReference(size);
    }

    // Accounts memory held outside the allocators against an identifier.
    void RegisterMemoryToID(uintptr_t id, size_t size);
    void UnregisterMemoryToID(uintptr_t id, size_t size);
    size_t GetMemoryForID(uintptr_t id);

    // Bytes of allocations rooted at the block at object.
    size_t GetRelatedMemorySize(const void* object) const;

    void ThreadCleanup();
    void ShrinkMemoryUsage() {}
    void ReportAllocatedMemory() {}

    // Engine-object counts, split into dynamic and persistent objects.
    void RegisterObject(bool isPersistent) { (isPersistent ? m_PersistentObjectCount : m_DynamicObjectCount).fetch_add(1); }
    void UnregisterObject(bool isPersistent) { (isPersistent ? m_PersistentObjectCount : m_DynamicObjectCount).fetch_sub(1); }
    void ChangePersistancy(bool wasPersistent, bool isPersistent);
    int GetDynamicObjectCount() const { return m_DynamicObjectCount.load(); }
    int GetPersistentObjectCount() const { return m_PersistentObjectCount.load(); }

private:
    MemoryProfiler();
    ~MemoryProfiler();
    AllocationRootReference** HeaderOf(const void* block, BaseAllocator* allocator) const;

    struct IDMemory { uintptr_t id; size_t size; };
    IDMemory* m_IDMemory = nullptr;
    size_t m_IDMemoryCount = 0;
    size_t m_IDMemoryCapacity = 0;
    std::atomic<int> m_DynamicObjectCount{0};
    std::atomic<int> m_PersistentObjectCount{0};
};

// Object counters used by the object model when objects are made, destroyed
// and change between persistent and dynamic. No effect without a memory profiler.
void profiler_register_object(bool isPersistent);
void profiler_unregister_object(bool isPersistent);
void profiler_change_persistancy(int32_t instanceID, bool wasPersistent, bool isPersistent);
