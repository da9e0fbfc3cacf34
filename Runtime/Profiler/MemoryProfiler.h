#pragma once
// The memory profiler's side of allocation roots: a root is an object that
// owns allocations; every registered block remembers its root in its
// profiler header, and the root counts its references and bytes. Each thread
// keeps a stack of current roots that unrooted allocations attach to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Allocator/PerThreadCounters.h"

class BaseAllocator;

struct AllocationRootReference
{
    std::atomic<int> m_RefCount{1};
    std::atomic<size_t> m_Bytes{0};
    const char* m_AreaName = nullptr;
    // Owned copy (memory profiler label, never attributed); null for none.
    char* m_ObjectName = nullptr;
    // Every live root, for the listing of roots (guarded by the roots lock).
    AllocationRootReference* m_PreviousRoot = nullptr;
    AllocationRootReference* m_NextRoot = nullptr;

    // Copies the name; null becomes no name.
    void SetObjectName(const char* name);
    const char* GetObjectName() const { return m_ObjectName != nullptr ? m_ObjectName : ""; }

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
    // A thread's stack of current roots; its bottom entry is no root.
    struct RootReferenceStack
    {
        enum { kCreatingThreadCapacity = 20, kOtherThreadCapacity = 10 };
        AllocationRootReference** entries;
        int count;
        int capacity;
    };
    struct RootAllocationInfo
    {
        const char* areaName;
        const char* objectName;
        size_t accumulatedSize;
    };
    typedef std::vector<std::pair<int, size_t>> LabelAllocations;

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

    // Accounts memory held outside the allocators against an identifier;
    // an identifier that was never registered logs "Id not found in map".
    void RegisterMemoryToID(uintptr_t id, size_t size);
    void UnregisterMemoryToID(uintptr_t id, size_t size);
    size_t GetRelatedIDMemorySize(uintptr_t id);

    // Names the root of the block at block when it has one.
    void SetRootAllocationObjectName(void* block, const MemLabelId& label, const char* name);
    // Every live root (names point into the roots: read them while they live).
    void GetRootAllocationInfos(std::vector<RootAllocationInfo>& out);
    // (label identifier, bytes) of every built-in label not ignored that has
    // bytes allocated; returns their sum.
    size_t GetMemLabelAllocations(LabelAllocations& out, const std::vector<int>& ignored);
    // The labels the shutdown report leaves out: the temporary ones, the
    // log and the two profilers'.
    static void GetIgnoredMemoryLabels(std::vector<int>& out);
    // The shutdown report of what is still allocated, as one automation line.
    static std::string FormatAllocatedMemoryReport(const LabelAllocations& labels, size_t total);

    // Bytes of allocations rooted at the block at object.
    size_t GetRelatedMemorySize(const void* object) const;

    static void ThreadCleanup();
    void ShrinkMemoryUsage() {}
    void ReportAllocatedMemory();
    void GetRegisteredAllocationsOverview() {}

private:
    MemoryProfiler();
    ~MemoryProfiler();
    AllocationRootReference** HeaderOf(const void* block, BaseAllocator* allocator) const;

    struct IDMemory { uintptr_t id; size_t size; };
    IDMemory* m_IDMemory = nullptr;
    size_t m_IDMemoryCount = 0;
    size_t m_IDMemoryCapacity = 0;
};

