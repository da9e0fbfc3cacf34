/*
 * Serves temporary memory from an allocator that belongs to the calling thread, so an allocation
 * takes no lock here. Calls read the thread's slot and forward to the allocator found there; a
 * thread without one gets null from an allocation but can still free or look up another thread's
 * block. Those searches and the statistics go through the table of registered allocators, under
 * its lock. ThreadInitialize must run on a thread before it allocates, and ThreadCleanup on that
 * same thread, because both work on the caller's slot.
 */
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/StaticLock.h"
#include "Runtime/Utilities/LogAssert.h"

// Guards the table of per-thread allocators (not the allocators themselves).
namespace { struct AllocatorTableTag; }
#define g_AllocatorTableLock StaticLock<AllocatorTableTag>()

__thread BaseAllocator* g_ThreadTempAllocator = nullptr;
ThreadPointerTable g_ThreadTempAllocators;

namespace
{
    // A thread that ends without its clean-up takes its entry out of the
    // table at its end: a later thread may get the same thread pointer, and
    // would otherwise be served from the ended thread's allocator.
    struct TableEntryGuard
    {
        // Empty on purpose: calling it uses the thread_local object, which makes the thread
        // construct it and run its destructor at thread end.
        void Arm() {}
        ~TableEntryGuard() { g_ThreadTempAllocators.Clear(); }
    };
    thread_local TableEntryGuard t_TableEntryGuard;
}

template<class T> int TLSAllocator<T>::s_NumberOfInstances = 0;


template<class T>
TLSAllocator<T>::TLSAllocator(const char* name) : BaseAllocator(name)
{
    // A second instance is only reported, not refused; both would then share the one slot per
    // thread.
    if (s_NumberOfInstances != 0)
        DebugStringToFile("Only one instance of the TLS allocator is allowed because of TLS implementation", 0, __FILE__, __LINE__, kError);
    ++s_NumberOfInstances;
}

template<class T>
TLSAllocator<T>::~TLSAllocator() { --s_NumberOfInstances; }

template<class T> void* TLSAllocator<T>::Allocate(size_t size, int alignment)
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->Allocate(size, alignment) : nullptr;
}
template<class T> void* TLSAllocator<T>::Reallocate(void* pointer, size_t size, int alignment)
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->Reallocate(pointer, size, alignment) : nullptr;
}
template<class T> void TLSAllocator<T>::Deallocate(void* pointer)
{
    TryDeallocate(pointer);
}
template<class T> bool TLSAllocator<T>::TryDeallocate(void* pointer)
{
    // A thread without an allocator of its own may still free another's block.
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->TryDeallocate(pointer) : ReleaseToOwningThread(pointer);
}
template<class T> bool TLSAllocator<T>::Contains(const void* pointer) const
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    // The own allocator is asked first, without the lock. The search after it compares block
    // ranges only.
    return (a && a->Contains(pointer)) || AnyThreadHolds(pointer);
}

template<class T> bool TLSAllocator<T>::ReleaseToOwningThread(void* pointer)
{
    T* own = static_cast<T*>(g_ThreadTempAllocator);
    // Under the table's lock: an owner that ends takes its allocator out of
    // the table under it before destroying it.
    Mutex::AutoLock lock(g_AllocatorTableLock);
    for (T* a : m_ThreadTempAllocators)
    {
        // The caller's own allocator is skipped because DeallocateFromOtherThread is meant for
        // threads other than the owner.
        if (a && a != own && a->BlockHoldsFromOtherThread(pointer))
        {
            a->DeallocateFromOtherThread(pointer);
            return true;
        }
    }
    return false;
}

template<class T> bool TLSAllocator<T>::AnyThreadHolds(const void* pointer) const
{
    Mutex::AutoLock lock(g_AllocatorTableLock);
    for (T* a : m_ThreadTempAllocators)
        if (a && a->BlockHoldsFromOtherThread(pointer))
            return true;
    return false;
}
template<class T> size_t TLSAllocator<T>::GetPtrSize(const void* pointer) const
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->GetPtrSize(pointer) : 0;
}
template<class T> AllocationRootReference** TLSAllocator<T>::GetProfilerHeader(const void* pointer) const
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->GetProfilerHeader(pointer) : nullptr;
}
template<class T> size_t TLSAllocator<T>::GetRequestedPtrSize(const void* pointer) const
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    return a ? a->GetRequestedPtrSize(pointer) : 0;
}

// The field is a getter of T, called on each registered allocator; empty slots are skipped.
template<class T> template<typename F> size_t TLSAllocator<T>::SumOverThreads(F field) const
{
    Mutex::AutoLock lock(g_AllocatorTableLock);
    size_t total = 0;
    for (T* a : m_ThreadTempAllocators)
        if (a) total += (a->*field)();
    return total;
}
template<class T> size_t TLSAllocator<T>::GetAllocatedMemorySize() const { return SumOverThreads(&T::GetAllocatedMemorySize); }
template<class T> size_t TLSAllocator<T>::GetReservedMemorySize() const { return SumOverThreads(&T::GetReservedMemorySize); }
// Adds up each thread's own peak, reached at different times perhaps: peaks of 100 and 200 bytes
// give 300 even if the two were never live together.
template<class T> size_t TLSAllocator<T>::GetPeakAllocatedMemorySize() const { return SumOverThreads(&T::GetPeakAllocatedMemorySize); }
template<class T> size_t TLSAllocator<T>::GetBookKeepingMemorySize() const { return SumOverThreads(&T::GetBookKeepingMemorySize); }
template<class T> size_t TLSAllocator<T>::GetNumberOfAllocations() const { return SumOverThreads(&T::GetNumberOfAllocations); }

// The allocator must really be a T, as the cast is unchecked. The thread takes it over:
// ThreadCleanup destroys it through kMemManager.
template<class T> void TLSAllocator<T>::ThreadInitialize(BaseAllocator* allocator)
{
    T* a = static_cast<T*>(allocator);
    g_ThreadTempAllocator = a;
    t_TableEntryGuard.Arm();
    g_ThreadTempAllocators.Set(a);
    Mutex::AutoLock lock(g_AllocatorTableLock);
    for (T*& slot : m_ThreadTempAllocators)
    {
        // Takes the first empty slot, which may be one that an ended thread gave back. Stopping
        // there keeps the allocator in a single slot, so the sums count it once.
        if (slot == nullptr)
        {
            slot = a;
            break;
        }
    }
}

template<class T> void TLSAllocator<T>::ThreadCleanup()
{
    T* a = static_cast<T*>(g_ThreadTempAllocator);
    if (!a)
        return;
    // Both ways to find the allocator from this thread go first, then its table slot under the
    // lock. Searches by other threads hold that lock while they use an allocator, so after this
    // block none can still reach it and it can be destroyed outside the lock.
    g_ThreadTempAllocators.Clear();
    g_ThreadTempAllocator = nullptr;
    {
        Mutex::AutoLock lock(g_AllocatorTableLock);
        for (T*& slot : m_ThreadTempAllocators)
            if (slot == a)
                slot = nullptr;
    }
    delete_internal(a, kMemManager);
}

template<class T> void TLSAllocator<T>::FrameMaintenance(bool cleanup)
{
    // Only the calling thread's allocator is maintained, so each thread has to make this call for
    // itself.
    if (T* a = static_cast<T*>(g_ThreadTempAllocator))
        a->FrameMaintenance(cleanup);
}

template<class T> void TLSAllocator<T>::WalkAllocations(WalkAllocationsCallback callback, void* userData)
{
    Mutex::AutoLock lock(g_AllocatorTableLock);
    // Walks the allocator in slot 0 alone, and the callback runs with the table's lock held.
    if (m_ThreadTempAllocators[0])
        m_ThreadTempAllocators[0]->WalkAllocations(callback, userData);
}

// The member definitions are in this source file, so an allocator of another type needs its own
// instantiation here.
template class TLSAllocator<StackAllocator>;
