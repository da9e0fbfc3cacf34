#pragma once
// The allocation front end every unit uses. Each allocation carries a memory
// label; the memory manager routes the label to its allocator, keeps per-label
// statistics while a memory profiler exists, gives every thread its own
// temporary allocator, and replaces the global operator new and delete.
//
// Start-up: the manager exists from the first allocation (even during static
// initialisation) and serves everything from its fallback heap until
// MemoryManager::StaticInitialize() on the main thread makes the real
// allocators. Every other thread calls ThreadInitialize(tempBlockSize) before
// it allocates temporary memory and ThreadCleanup() before it ends.
// Threads may allocate and register at any moment of that: the first request
// of any thread makes the manager exactly once (the others wait for it), a
// thread registering while the main thread makes the allocators waits for
// them, and allocations meanwhile come from the fallback heap.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Threads/Mutex.h"

// Options bit 0: return null on failure instead of reporting it.
enum AllocateOptions
{
    kAllocateOptionNone = 0,
    kAllocateOptionReturnNullIfOutOfMemory = 1
};

class BaseAllocator;
class KorviDefaultAllocator;
namespace PerThreadCounters { struct ThreadLocals; }
class StackAllocator;
template<class T> class TLSAllocator;

class MemoryManager
{
public:
    enum { kMaxAllocators = 16 };

    MemoryManager();
    ~MemoryManager();

    void* Allocate(size_t size, size_t alignment, const MemLabelId& label, int options = kAllocateOptionNone, const char* file = nullptr, int line = 0);
    void* Reallocate(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options = kAllocateOptionNone, const char* file = nullptr, int line = 0);
    void Deallocate(void* pointer, const MemLabelId& label);
    // Label unknown: finds the owner.
    void Deallocate(void* pointer);

    BaseAllocator* GetAllocator(const MemLabelId& label) const;
    BaseAllocator* GetAllocatorContainingPtr(const void* pointer) const;
    BaseAllocator* GetAllocatorAtIndex(int index) const;
    int GetAllocatorIndex(const BaseAllocator* allocator) const;
    int GetAllocatorCount() const { return m_NumAllocators.load(std::memory_order_acquire); }
    const char* GetAllocatorName(int index) const;
    static const char* GetMemcatName(const MemLabelId& label) { return ::GetMemcatName(label); }
    BaseAllocator* GetFallbackAllocator() const { return m_FallbackAllocator; }

    // A new label for the allocator (128 + slot), or kMemLabelInvalid when all slots are taken.
    MemLabelId AddCustomAllocator(BaseAllocator* allocator);
    BaseAllocator* GetCustomAllocator(const MemLabelId& label);
    void RemoveCustomAllocator(const MemLabelId& label);

    // The front end's short path: a small block of a label's default heap,
    // its statistics included. Null (false) when the request takes the full
    // path (Allocate, Deallocate). pointer must not be null. The common case
    // of these is inline in the front end (MemoryManagerAccounting.h:
    // AllocateRouted, DeallocateRouted), from the word the manager publishes
    // per label and the calling thread's state; these serve a thread's first
    // blocks (which make its state) and whatever those leave.
    void* AllocateSmallBlock(size_t size, size_t alignment, const MemLabelId& label, const char* file, int line);
    bool DeallocateSmallBlock(void* pointer, const MemLabelId& label);
    // What Allocate and Deallocate do when the short path does not serve:
    // for the front end, which has tried that path already.
    void* AllocateFullPath(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
    void DeallocateFullPath(void* pointer, const MemLabelId& label);

    // A temporary block that another thread's stack holds, freed on this
    // thread: queued for its owner. False when no other thread's stack holds it.
    bool ReleaseToOwningTempStack(void* pointer);
    // The requested size of a temporary block that another thread's stack
    // holds; 0 when no other thread's stack holds it.
    size_t OtherTempStackBlockSize(const void* pointer) const;

    void ThreadInitialize(size_t tempBlockSize);
    void ThreadCleanup();
    // The whole start-up: RuntimeInitialize calls it on the main thread.
    static void StaticInitialize();
    // Releases the real allocators (after destroying the memory profiler);
    // late frees still work through the fallback heap.
    static void StaticDestroy();
    void InitializeMainThreadAllocators();
    void InitializeDefaultAllocators();
    bool InitializeDebugAllocator() { return false; }

    void FrameMaintenance(bool cleanup);
    void ThreadTempAllocFrameMaintenance();
    void SetTempAllocatorSize(size_t bytes);

    size_t GetTotalAllocatedMemory();
    size_t GetTotalReservedMemory();
    size_t GetTotalUnusedReservedMemory() { return GetTotalReservedMemory() - GetTotalAllocatedMemory(); }
    size_t GetTotalProfilerMemory();
    size_t GetAllocatedMemory(const MemLabelId& label) const;
    int GetAllocCount(const MemLabelId& label) const;
    size_t GetLargestAlloc(const MemLabelId& label) const;
    // Temporary-label requests served by the fallback heap before start-up and not yet freed.
    int GetLowLevelTempAllocationCount() const { return m_LowLevelTempAllocations.load(); }

    void StartLoggingAllocations(size_t thresholdBytes);
    void StopLoggingAllocations();

    void RegisterAllocation(void* pointer, size_t size, const MemLabelId& label, const char* function, const char* file, int line);
    void RegisterDeallocation(void* pointer, const MemLabelId& label, const char* function);

    void DisallowAllocationsOnThisThread() {}
    void ReallowAllocationsOnThisThread() {}

    bool IsActive() const { return m_IsActive.load(std::memory_order_acquire); }
    bool IsInitialized() const { return m_StartState.load(std::memory_order_acquire) == kStarted; }

    // System memory for the allocators themselves.
    static void* LowLevelAllocate(size_t size);
    // Zero-filled; a count times size that overflows logs "Overflow in memory allocator." and gives null.
    static void* LowLevelCAllocate(size_t count, size_t size);
    static void* LowLevelReallocate(void* pointer, size_t size, size_t oldSize);
    static void LowLevelFree(void* pointer, size_t size);

    static std::atomic<size_t> m_RegisteredGfxDriverMemory;

private:
    // Frees the block in the heap that holds it, living or destroyed; one that
    // no heap holds goes to the system heap when systemHeapOwnsTheUnknown.
    void ReleaseUnlabelled(void* pointer, bool systemHeapOwnsTheUnknown);
    // Per-label statistics are per-thread counters in the threads' states
    // (KorviDefaultAllocatorPools::LabelCounters), summed on read, with
    // m_SharedLabelCounters for threads without a state.
    // The short path's word of every label (see MemoryManagerAccounting.h):
    // which heap serves it on the short path, as the routing now stands.
    void PublishShortPath(int identifier);
    void PublishShortPaths();
    struct LabelInfo
    {
        BaseAllocator* allocator;
        // The same allocator when it is one of the default heaps (whose small
        // blocks take the short path), else null.
        KorviDefaultAllocator* heap;
    };
    void SetLabelAllocator(int identifier, BaseAllocator* allocator, KorviDefaultAllocator* heap = nullptr);
    // locals: the calling thread's PerThreadCounters::CurrentLocals() as the
    // caller took it, so that a path that also counts in a heap reads the
    // thread-local once.
    void CountLabel(int identifier, int64_t size, int64_t count, PerThreadCounters::ThreadLocals* locals);
    void RegisterAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line);
    void RegisterDeallocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function);
    void AccountAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line, PerThreadCounters::ThreadLocals* locals);
    // RegisterDeallocation for a block its allocator has just freed.
    void AccountDeallocation(void* pointer, const MemLabelId& label, size_t size, AllocationRootReference* root, const char* function, PerThreadCounters::ThreadLocals* locals);

    bool SizeOverflows(size_t size, size_t alignment, int options, int errorLine, int warningLine) const;
    void RegisterAllocator(BaseAllocator* allocator);
    void LogDeallocation(const void* pointer, size_t size, const char* function);

    // Published after the entry it counts, so that a thread looking for a
    // block's owner while the main thread registers sees only made allocators.
    std::atomic<int> m_NumAllocators{0};
    BaseAllocator* m_Allocators[kMaxAllocators] = {};
    BaseAllocator* m_MainAllocators[kMaxAllocators] = {};
    BaseAllocator* m_ThreadAllocators[kMaxAllocators] = {};

    bool m_LogAllocations = false;
    // kStarting while the main thread makes the allocators: threads that
    // register then wait for kStarted.
    enum StartState { kNotStarted, kStarting, kStarted };
    std::atomic<int> m_StartState{kNotStarted};
    std::atomic<bool> m_IsActive{false};
    bool m_IsDebugAllocator = false;

    TLSAllocator<StackAllocator>* m_TempAllocator = nullptr;
    BaseAllocator* m_FallbackAllocator = nullptr;
    std::atomic<int> m_LowLevelTempAllocations{0};
    size_t m_LogThreshold = 0;

    // Custom allocators: the pointers and, kept apart from them, the free list
    // of slot links (a free slot's link is the next free slot; kMaxCustomAllocators ends it).
    std::atomic<BaseAllocator*> m_CustomAllocators[kMaxCustomAllocators];
    int m_CustomFreeLinks[kMaxCustomAllocators];
    int m_NextFreeCustomAllocatorIndex = 0;

    LabelInfo m_AllocatorMap[kMemLabelCount];
    std::atomic<int64_t> m_SharedLabelCounters[3 * kMemLabelCount]; // when no slots could be had
    mutable Mutex m_Mutex;
};

MemoryManager& GetMemoryManager();

void* malloc_internal(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void* calloc_internal(size_t count, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void* realloc_internal(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void free_alloc_internal(void* pointer, const MemLabelId& label);
void free_internal(void* pointer);

// Labelled operator new/delete; the delete forms free under the label.
// The new forms give null when the label's allocator has no memory (after
// the out-of-memory report): declared non-throwing, so that a new-expression
// then yields null to its caller instead of building the object at null.
void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line) noexcept;
void operator delete(void* pointer, const MemLabelId& label, size_t alignment, const char* file, int line);
// Also makes the block an allocation root named by the two texts and pushes it
// as the thread's current root; the caller pops it with pop_allocation_root.
void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file, int line) noexcept;
void operator delete(void* pointer, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file, int line);
// The named form above; rootOpened tells whether a root was pushed (only
// while the memory profiler runs, and not for a failed allocation).
void* allocate_as_named_root(size_t size, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file,
                             int line, bool& rootOpened) noexcept;
void pop_allocation_root();
// A module or manager object that is an allocation root of its own: built
// with its root current (its constructor's allocations are its own), the
// root closed again afterwards, so later allocations of the thread are not
// counted as the object's. Null when the allocation fails.
template<class T, class... Args>
T* NewAsNamedRoot(const MemLabelId& label, const char* areaName, const char* objectName, const char* file, int line, Args&&... args)
{
    bool rootOpened = false;
    void* memory = allocate_as_named_root(sizeof(T), label, alignof(T) > 16 ? alignof(T) : 16, areaName, objectName, file, line, rootOpened);
    if (memory == nullptr)
        return nullptr;
    T* object = ::new (memory) T(static_cast<Args&&>(args)...);
    if (rootOpened)
        pop_allocation_root();
    return object;
}

void OutOfMemoryError(size_t size, size_t alignment, const MemLabelId& label, int line, const char* file);
// Appends "Memory overview" and one line per registered allocator to text
// (a NUL-terminated buffer of capacity bytes).
void PrintShortMemoryStats(char* text, size_t capacity, const MemLabelId& label);
bool ValidateAllocatorIntegrity(const MemLabelId& label);

// Allocation roots (no effect without a memory profiler).
struct AllocationRootReference;
int push_allocation_root(const void* object, BaseAllocator* allocator, bool force);
void pop_allocation_root();
AllocationRootReference* get_current_allocation_root_reference_internal();
AllocationRootReference* get_root_reference(const void* pointer, const MemLabelId& label);
void set_root_reference(void* pointer, size_t size, const MemLabelId& label, AllocationRootReference* root);
void transfer_ownership(void* pointer, const MemLabelId& label, AllocationRootReference* root);
void assign_allocation_root(void* pointer, size_t size, const MemLabelId& label, const char* areaName, const char* objectName);

// The object as the thread's current allocation root for the scope. Given the
// allocator that holds the object, its root is found there; without one,
// every allocator is asked whether it holds the pointer.
class AutoScopeRoot
{
public:
    explicit AutoScopeRoot(const void* object, BaseAllocator* allocator = nullptr)
        : m_Pushed(push_allocation_root(object, allocator, false) != 0) {}
    ~AutoScopeRoot() { if (m_Pushed) pop_allocation_root(); }
    AutoScopeRoot(const AutoScopeRoot&) = delete;
    AutoScopeRoot& operator=(const AutoScopeRoot&) = delete;
private:
    bool m_Pushed;
};

// Memory the graphics driver holds outside the allocators.
void register_external_gfx_allocation(void* pointer, size_t size, uintptr_t relatedId, const char* file, int line);
void register_external_gfx_deallocation(void* pointer, const char* file, int line);

#include "Runtime/Allocator/MemoryMacros.h"
