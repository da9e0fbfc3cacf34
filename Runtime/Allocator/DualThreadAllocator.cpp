/*
 * Routes each request to one of two heaps by asking whether the calling thread is the main one. A
 * free tries the caller's own heap first; the main thread may then free straight into the thread
 * heap, while another thread queues a main-heap block in a manager created on first need.
 * FreePending empties that queue from Allocate, FrameMaintenance and ThreadCleanup. Reallocating a
 * block of the other heap moves it into the caller's heap. Both heaps are borrowed and must
 * outlive this object, because deleting the manager still frees into them.
 */
#include "Runtime/Allocator/DualThreadAllocator.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Threads/StaticLock.h"
#include "Runtime/Threads/Thread.h"
#include <cstring>

namespace { struct CreateDelayedDeletionManagerTag; }
#define g_CreateDelayedDeletionManagerLock StaticLock<CreateDelayedDeletionManagerTag>()

DelayedPointerDeletionManager::DelayedPointerDeletionManager(BaseAllocator* mainAllocator, BaseAllocator* threadAllocator)
    : m_MainAllocator(mainAllocator), m_ThreadAllocator(threadAllocator)
{
}

DelayedPointerDeletionManager::~DelayedPointerDeletionManager()
{
    // The order matters: DeallocateLocalMemory zeroes the count without freeing the queued blocks,
    // so they must go back to the main heap first.
    CleanupPendingMainThreadPointers();
    DeallocateLocalMemory();
}

void DelayedPointerDeletionManager::AddPointerToMainThreadDealloc(void* pointer)
{
    Mutex::AutoLock lock(m_Mutex);
    if (m_MainThreadPendingCount == m_MainThreadPendingReserved)
    {
        // Capacity doubles from a floor of 128: the first pointer makes room for 128, the 129th
        // grows the list to 256.
        unsigned capacity = m_MainThreadPendingReserved * 2;
        if (capacity < 128)
            capacity = 128;
        // The result stays in a local until it is checked, so a failed growth leaves the existing
        // list and its count usable.
        void* grown = m_ThreadAllocator->Reallocate(m_MainThreadPendingPointers, sizeof(void*) * capacity, 16);
        if (!grown)
            return; // the block stays allocated rather than being freed on the wrong heap
        m_MainThreadPendingPointers = static_cast<void**>(grown);
        m_MainThreadPendingReserved = capacity;
    }
    m_MainThreadPendingPointers[m_MainThreadPendingCount++] = pointer;
    // Set under the same mutex that guards the list, so a pointer added after a drain raises the
    // flag again.
    m_HasPendingDeletes.store(true, std::memory_order_release);
}

void DelayedPointerDeletionManager::CleanupPendingMainThreadPointers()
{
    Mutex::AutoLock lock(m_Mutex);
    m_HasPendingDeletes.store(false, std::memory_order_release);
    for (unsigned i = 0; i < m_MainThreadPendingCount; ++i)
        m_MainAllocator->Deallocate(m_MainThreadPendingPointers[i]);
    // Only the count is reset; the array is kept for the next round of cross-thread frees.
    m_MainThreadPendingCount = 0;
}

void DelayedPointerDeletionManager::DeallocateLocalMemory()
{
    Mutex::AutoLock lock(m_Mutex);
    if (m_MainThreadPendingPointers)
        m_ThreadAllocator->Deallocate(m_MainThreadPendingPointers);
    m_MainThreadPendingPointers = nullptr;
    m_MainThreadPendingReserved = 0;
    m_MainThreadPendingCount = 0;
}

int DelayedPointerDeletionManager::GetPendingCount()
{
    Mutex::AutoLock lock(m_Mutex);
    return static_cast<int>(m_MainThreadPendingCount);
}

DualThreadAllocator::DualThreadAllocator(const char* name, BaseAllocator* bucketAllocator, BaseAllocator* mainAllocator, BaseAllocator* threadAllocator)
    : BaseAllocator(name), m_BucketAllocator(bucketAllocator), m_MainAllocator(mainAllocator), m_ThreadAllocator(threadAllocator)
{
}

DualThreadAllocator::~DualThreadAllocator()
{
    // Deleting the manager drains its queue into the main heap, so this must run while both heaps
    // still exist.
    if (DelayedPointerDeletionManager* manager = m_DelayedDeletion.exchange(nullptr))
        delete_internal(manager, kMemManager);
}

BaseAllocator* DualThreadAllocator::GetCurrentAllocator() const
{
    return Thread::CurrentThreadIsMainThread() ? m_MainAllocator : m_ThreadAllocator;
}

BaseAllocator* DualThreadAllocator::GetOtherAllocator() const
{
    return Thread::CurrentThreadIsMainThread() ? m_ThreadAllocator : m_MainAllocator;
}

void DualThreadAllocator::CreateDelayedDeletionManager()
{
    Mutex::AutoLock lock(g_CreateDelayedDeletionManagerLock);
    // Two threads can both find no manager in TryDeallocate. The second to get the lock must stop
    // here, or it would replace the first manager and lose its queue.
    if (m_DelayedDeletion.load())
        return;
    // The manager belongs to no object: keep it out of the thread's current root.
    const bool pushed = push_allocation_root(nullptr, nullptr, true) != 0;
    DelayedPointerDeletionManager* manager = new (kMemManager, 16, __FILE__, __LINE__) DelayedPointerDeletionManager(m_MainAllocator, m_ThreadAllocator);
    if (pushed)
        pop_allocation_root();
    // Published only once fully constructed, since other threads load this pointer without taking
    // the lock.
    m_DelayedDeletion.store(manager);
}

// Looks at the atomic flag before calling the manager, so an allocation with nothing queued costs
// two atomic loads and no mutex.
void DualThreadAllocator::FreePending()
{
    DelayedPointerDeletionManager* manager = m_DelayedDeletion.load();
    if (manager && manager->HasPending())
        manager->CleanupPendingMainThreadPointers();
}

void* DualThreadAllocator::Allocate(size_t size, int alignment)
{
    // Draining first lets the request reuse main-heap memory that other threads have given up.
    if (Thread::CurrentThreadIsMainThread())
        FreePending();
    return GetCurrentAllocator()->Allocate(size, alignment);
}

// True means the pointer was accepted, not that its memory is already free: a queued block stays
// allocated until the next drain. Null is accepted as a no-op.
bool DualThreadAllocator::TryDeallocate(void* pointer)
{
    if (!pointer)
        return true;
    if (GetCurrentAllocator()->TryDeallocate(pointer))
        return true;
    // The main thread needs no queue in this direction and frees into the thread heap directly.
    if (Thread::CurrentThreadIsMainThread())
        return m_ThreadAllocator->TryDeallocate(pointer);
    // Only a block the main heap really holds may wait for the main thread;
    // anything else is not ours.
    if (!m_MainAllocator->Contains(pointer))
        return false;
    if (!m_DelayedDeletion.load())
        CreateDelayedDeletionManager();
    m_DelayedDeletion.load()->AddPointerToMainThreadDealloc(pointer);
    return true;
}

void DualThreadAllocator::Deallocate(void* pointer) { TryDeallocate(pointer); }

void* DualThreadAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    BaseAllocator* current = GetCurrentAllocator();
    // A null pointer counts as a plain allocation in the caller's heap, and a block already there
    // is resized by that heap.
    if (!pointer || current->Contains(pointer))
        return current->Reallocate(pointer, size, alignment);
    void* moved = current->Allocate(size, alignment);
    if (!moved)
        return nullptr;
    // The old size must come from the heap that holds the block. It limits the copy: with 112 old
    // bytes and a new size of 64, 64 bytes are copied; with a new size of 200, 112 are.
    const size_t old = GetOtherAllocator()->GetPtrSize(pointer);
    // The block is freed right after: its slack may be read for the copy.
    AllocatorSanitizer::Unpoison(pointer, old);
    memcpy(moved, pointer, old < size ? old : size);
    // Goes through the routing above, so on a thread other than the main one the old block is
    // queued.
    Deallocate(pointer);
    return moved;
}

// The other heap is returned without being asked, so the pointer must belong to one of the two.
const BaseAllocator* DualThreadAllocator::OwnerOf(const void* pointer) const
{
    if (GetCurrentAllocator()->Contains(pointer))
        return GetCurrentAllocator();
    return GetOtherAllocator();
}

bool DualThreadAllocator::Contains(const void* pointer) const
{
    return GetCurrentAllocator()->Contains(pointer) || GetOtherAllocator()->Contains(pointer);
}

size_t DualThreadAllocator::GetPtrSize(const void* pointer) const { return m_MainAllocator->GetPtrSize(pointer); }
AllocationRootReference** DualThreadAllocator::GetProfilerHeader(const void* pointer) const { return OwnerOf(pointer)->GetProfilerHeader(pointer); }
size_t DualThreadAllocator::GetRequestedPtrSize(const void* pointer) const { return OwnerOf(pointer)->GetRequestedPtrSize(pointer); }

bool DualThreadAllocator::CheckIntegrity()
{
    bool sound = m_ThreadAllocator->CheckIntegrity();
    // The main heap is checked only from its own thread. Its check stands before the && so that it
    // runs even when the thread heap has already failed.
    if (Thread::CurrentThreadIsMainThread())
        sound = m_MainAllocator->CheckIntegrity() && sound;
    return sound;
}

size_t DualThreadAllocator::GetAllocatedMemorySize() const { return m_MainAllocator->GetAllocatedMemorySize() + m_ThreadAllocator->GetAllocatedMemorySize(); }
size_t DualThreadAllocator::GetReservedMemorySize() const { return m_MainAllocator->GetReservedMemorySize() + m_ThreadAllocator->GetReservedMemorySize(); }
// Sums two separate peaks, which may have occurred at different times. Peaks of 10 MB and 6 MB
// give 16 MB even if both heaps never held that much together, so read it as an upper bound.
size_t DualThreadAllocator::GetPeakAllocatedMemorySize() const { return m_MainAllocator->GetPeakAllocatedMemorySize() + m_ThreadAllocator->GetPeakAllocatedMemorySize(); }
size_t DualThreadAllocator::GetBookKeepingMemorySize() const { return m_MainAllocator->GetBookKeepingMemorySize() + m_ThreadAllocator->GetBookKeepingMemorySize(); }
size_t DualThreadAllocator::GetNumberOfAllocations() const { return m_MainAllocator->GetNumberOfAllocations() + m_ThreadAllocator->GetNumberOfAllocations(); }

// FreePending does not check the thread, so this belongs on the main thread. With cleanup set, the
// list storage and then the manager are released too; a later cross-thread free creates a new
// manager.
void DualThreadAllocator::FrameMaintenance(bool cleanup)
{
    FreePending();
    if (cleanup)
    {
        if (DelayedPointerDeletionManager* manager = m_DelayedDeletion.load())
            manager->DeallocateLocalMemory();
        ThreadCleanup();
    }
}

void DualThreadAllocator::ThreadCleanup()
{
    if (!Thread::CurrentThreadIsMainThread())
        return;
    FreePending();
    if (DelayedPointerDeletionManager* manager = m_DelayedDeletion.exchange(nullptr))
        delete_internal(manager, kMemManager);
}
