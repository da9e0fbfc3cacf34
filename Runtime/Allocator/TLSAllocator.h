#pragma once
// Routes temporary allocations to the calling thread's own allocator through
// a thread-local slot; keeps a table of every thread's allocator for the
// statistics. Only one instance may exist (the slot is process-wide).
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/ThreadPointerTable.h"
#include "Runtime/Threads/Mutex.h"

// The calling thread's temporary allocator (one slot for the one instance).
// Plain __thread: constant-initialised, read without a wrapper call. (Not
// initial-exec: the player library is loaded by the host at run time, when
// the loader may have no static thread-local space left for it.) Hidden, so
// that inside a shared library the access uses the library's own thread-local
// block (one look-up serves every such variable of a function) instead of a
// look-up of the symbol per variable.
extern __thread BaseAllocator* g_ThreadTempAllocator __attribute__((visibility("hidden")));
// The same, found from the thread pointer without a call (see
// ThreadPointerTable.h), for the memory manager's short paths: every entry
// equals its thread's slot above; a thread without an entry is read from the
// slot.
extern ThreadPointerTable g_ThreadTempAllocators __attribute__((visibility("hidden")));

template<class UnderlyingAllocator>
class TLSAllocator : public BaseAllocator
{
public:
    enum { kMaxThreads = 128 };

    explicit TLSAllocator(const char* name);
    ~TLSAllocator() override;

    void* Allocate(size_t size, int alignment) override;
    void* Reallocate(void* pointer, size_t size, int alignment) override;
    void Deallocate(void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) const override;
    size_t GetPtrSize(const void* pointer) const override;
    AllocationRootReference** GetProfilerHeader(const void* pointer) const override;
    size_t GetRequestedPtrSize(const void* pointer) const override;
    bool IsAssigned() const override { return g_ThreadTempAllocator != nullptr; }

    size_t GetAllocatedMemorySize() const override;
    size_t GetReservedMemorySize() const override;
    size_t GetPeakAllocatedMemorySize() const override;
    size_t GetBookKeepingMemorySize() const override;
    size_t GetNumberOfAllocations() const override;

    void ThreadInitialize(BaseAllocator* allocator) override;
    void ThreadCleanup() override;
    void FrameMaintenance(bool cleanup) override;
    void WalkAllocations(WalkAllocationsCallback callback, void* userData) override;

    // A block of another thread's allocator freed on this thread: handed to
    // that allocator (which must offer BlockHoldsFromOtherThread and
    // DeallocateFromOtherThread). False when no other thread's allocator holds it.
    bool ReleaseToOwningThread(void* pointer);
    // Whether any thread's allocator holds the pointer in its block.
    bool AnyThreadHolds(const void* pointer) const;

    UnderlyingAllocator* GetCurrentAllocator() const { return static_cast<UnderlyingAllocator*>(g_ThreadTempAllocator); }

private:
    template<typename F> size_t SumOverThreads(F field) const;

    UnderlyingAllocator* m_ThreadTempAllocators[kMaxThreads] = {};
    static int s_NumberOfInstances;
};

class StackAllocator;
extern template class TLSAllocator<StackAllocator>;
