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
    // Owned copy; null for none. Every engine object is a root named by its
    // class, so a name that fits is kept in the root itself instead of one
    // more allocation and free per object; a longer one is allocated under
    // the memory profiler's label (never attributed).
    enum { kInlineNameCapacity = 24 };
    char* m_ObjectName = nullptr;
    char m_InlineName[kInlineNameCapacity];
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
    // Releases count references at once.
    void ReleaseMany(int count);

    // The thread's blocks under its current root are counted on the thread
    // (PerThreadCounters::ThreadLocals): the thread takes references from
    // the root in batches (leases) and hands one to each block it makes
    // there; a block of that root freed on the thread gives its reference
    // back to the batch. The root always holds at least every reference a
    // block has, so another thread's free never lets it go early. The
    // thread's counts are added to the root when it stops being current
    // (a push, a pop, the thread's clean-up): until then another thread's
    // reading of the root's bytes leaves them out.
    enum { kLeaseBatch = 64 };
    void AddReferenceOnThread(AllocationRootReference** header, size_t size, PerThreadCounters::ThreadLocals* locals)
    {
        *header = this;
        if (__builtin_expect(locals->countedRoot != this || locals->countedLeases == 0, 0))
            TakeLeases(locals);
        locals->countedLeases--;
        locals->countedBytes += static_cast<std::ptrdiff_t>(size);
    }
    // A block of size bytes that belonged to root is gone (its header with it).
    static void DropReferenceOnThread(AllocationRootReference* root, size_t size, PerThreadCounters::ThreadLocals* locals)
    {
        if (root != locals->countedRoot)
            return root->DropReference(size);
        locals->countedBytes -= static_cast<std::ptrdiff_t>(size);
        if (++locals->countedLeases > 2 * kLeaseBatch)
            ReturnLeases(locals, locals->countedLeases - kLeaseBatch);
    }
    // The common rooted block, inline in the allocator's short paths: a
    // block of a lasting label under the thread's current root while the
    // thread has a reference at hand for it. False for anything else, which
    // takes the profiler's full registration.
    static bool CountOnThreadIfCurrent(AllocationRootReference** header, const MemLabelId& label, size_t size, PerThreadCounters::ThreadLocals* locals)
    {
        AllocationRootReference* root = locals->currentRoot;
        if (label.rootReference != nullptr || root != locals->countedRoot || locals->countedLeases == 0 ||
            label.identifier <= kMemTempOverflowId || label.identifier == kMemMemoryProfilerId)
            return false;
        *header = root;
        locals->countedLeases--;
        locals->countedBytes += static_cast<std::ptrdiff_t>(size);
        return true;
    }
    // A freed block of the thread's counted root, while its batch has room.
    static bool DropOnThreadIfCounted(AllocationRootReference* root, const MemLabelId& label, size_t size, PerThreadCounters::ThreadLocals* locals)
    {
        if (root != locals->countedRoot || locals->countedLeases >= 2 * kLeaseBatch || label.identifier == kMemMemoryProfilerId)
            return false;
        locals->countedLeases++;
        locals->countedBytes -= static_cast<std::ptrdiff_t>(size);
        return true;
    }
    // Adds the thread's counts to their root and gives back its leases.
    static void FlushThreadCounts(PerThreadCounters::ThreadLocals* locals);

    // Bytes and references, the calling thread's uncounted ones included.
    size_t GetBytes() const
    {
        std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(m_Bytes.load());
        if (PerThreadCounters::t_Locals.countedRoot == this)
            bytes += PerThreadCounters::t_Locals.countedBytes;
        // Another thread may have freed blocks this thread has not counted yet.
        return bytes > 0 ? static_cast<size_t>(bytes) : 0;
    }
    int GetRefCount() const
    {
        const PerThreadCounters::ThreadLocals& locals = PerThreadCounters::t_Locals;
        return m_RefCount.load() - (locals.countedRoot == this ? locals.countedLeases : 0);
    }

private:
    void TakeLeases(PerThreadCounters::ThreadLocals* locals);
    static void ReturnLeases(PerThreadCounters::ThreadLocals* locals, int count);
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
        if (root == locals->currentRoot && root)
            root->AddReferenceOnThread(header, size, locals);
        else if (root)
            root->AddReference(header, size);
    }
    // A block already freed that belonged to root (null for none): what
    // UnregisterAllocation does, without the block's header.
    void UnregisterReleasedAllocation(size_t size, const MemLabelId& label, AllocationRootReference* root)
    {
        if (root && label.identifier != kMemMemoryProfilerId)
            AllocationRootReference::DropReferenceOnThread(root, size, PerThreadCounters::CurrentLocals());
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

