// The allocation front end every caller uses: the *_internal functions, the
// labelled and global operator new and delete, and the allocation roots.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManagerAccounting.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/TLSAllocator.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstring>
#include <new>

#define KORVI_EXPORT_NEW __attribute__((visibility("default")))

// ---- free functions -------------------------------------------------------

void* LabelShortPath::RegisterWithRoot(void* user, const MemLabelId& label, size_t size)
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->RegisterAllocationAt(&AllocationHeader::FromUser(user)->m_Root, label, size);
    return user;
}

void LabelShortPath::ReleaseWithRoot(KorviDefaultAllocator::ThreadHeap* heap, KorviDefaultAllocator::Span* span, AllocationHeader* header,
                                   const MemLabelId& label, size_t size, AllocationRootReference* root)
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->UnregisterReleasedAllocation(size, label, root);
    KorviDefaultAllocator::ReleaseBlock(heap, span, header);
}

// Out of line, so that the short paths below save no registers: they end in
// a jump here when they cannot serve. A small block of a default heap goes
// straight to the heap, past the manager's full path.
__attribute__((noinline)) void* FrontEndAllocateThroughManager(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (MemoryManager* manager = g_MemoryManagerInstance.load(std::memory_order_acquire))
        if (void* p = manager->AllocateSmallBlock(size, alignment, label, file, line))
            return p;
    return GetMemoryManager().AllocateFullPath(size, alignment, label, options, file, line);
}

__attribute__((noinline)) void FrontEndDeallocateThroughManager(void* pointer, const MemLabelId& label)
{
    if (MemoryManager* manager = g_MemoryManagerInstance.load(std::memory_order_acquire))
        if (pointer && manager->DeallocateSmallBlock(pointer, label))
            return;
    GetMemoryManager().DeallocateFullPath(pointer, label);
}

namespace
{
    __attribute__((noinline)) void* AllocateLabelled(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
    {
        if (alignment <= 16)
        {
            if (void* p = AllocateRouted(size, 16, label))
                return p;
            // An alignment up to 16 asks no more than the 16 every block
            // has, so the manager's path gets 16 whatever the caller asked:
            // the constant frees the register that would keep the caller's.
            alignment = 16;
        }
        return FrontEndAllocateThroughManager(size, alignment, label, options, file, line);
    }

    __attribute__((noinline)) void DeallocateLabelled(void* pointer, const MemLabelId& label)
    {
        if (DeallocateRouted(pointer, label))
            return;
        FrontEndDeallocateThroughManager(pointer, label);
    }
}

namespace
{
    // Temporary memory of the common shape: a size this small cannot
    // overflow, and alignment up to 16 is 16.
    inline bool IsShortTemporary(size_t size, size_t alignment) { return size - 1 < StackAllocator::kMaxShortRequest && alignment <= 16; }

    // The temporary requests the short paths below leave: a thread without
    // an entry in the table (its stack is read from its thread-local slot),
    // a full stack, or another shape.
    __attribute__((noinline)) void* AllocateTemporary(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
    {
        if (IsShortTemporary(size, alignment))
            if (StackAllocator* stack = static_cast<StackAllocator*>(g_ThreadTempAllocator))
                if (void* p = stack->AllocateShort(size))
                    return p;
        return FrontEndAllocateThroughManager(size, alignment, label, options, file, line);
    }

    __attribute__((noinline)) void DeallocateTemporary(void* pointer, const MemLabelId& label)
    {
        if (StackAllocator* stack = static_cast<StackAllocator*>(g_ThreadTempAllocator))
            if (stack->DeallocateInBlock(pointer))
                return;
        FrontEndDeallocateThroughManager(pointer, label);
    }
}

// Temporary memory goes straight to this thread's stack, found from the
// thread pointer (see TLSAllocator.h); what that cannot serve, and every
// other label, leaves in a jump, so that this path saves no registers and
// makes no call. A thread has a stack only while the manager is started (the
// stack goes at the thread's clean-up), so no other test is needed.
void* malloc_internal(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (label.identifier == kMemTempAllocId)
    {
        if (__builtin_expect(IsShortTemporary(size, alignment), 1))
            if (void* stack = g_ThreadTempAllocators.Find())
                if (void* p = static_cast<StackAllocator*>(stack)->AllocateShort(size))
                    return p;
        return AllocateTemporary(size, alignment, label, options, file, line);
    }
    return AllocateLabelled(size, alignment, label, options, file, line);
}

void* calloc_internal(size_t count, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
    {
        const bool quiet = (options & kAllocateOptionReturnNullIfOutOfMemory) != 0;
        DebugStringToFile("Overflow in memory allocator.", 0, "Runtime/Allocator/MemoryManager", __LINE__, quiet ? kLogModeWarning : kLogModeError);
        return nullptr;
    }
    void* p = GetMemoryManager().Allocate(total, alignment, label, options, file, line);
    if (p)
        memset(p, 0, total);
    return p;
}

void* realloc_internal(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    return GetMemoryManager().Reallocate(pointer, size, alignment, label, options, file, line);
}

// A block of this thread's stack: nothing else (a block the fallback heap
// served before start-up, a spilled one, another thread's) lies in it.
void free_alloc_internal(void* pointer, const MemLabelId& label)
{
    if (label.identifier == kMemTempAllocId)
    {
        if (void* stack = g_ThreadTempAllocators.Find())
            if (static_cast<StackAllocator*>(stack)->DeallocateInBlock(pointer))
                return;
        return DeallocateTemporary(pointer, label);
    }
    DeallocateLabelled(pointer, label);
}

void free_internal(void* pointer)
{
    GetMemoryManager().Deallocate(pointer);
}

void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line) noexcept
{
    return GetMemoryManager().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
}

void operator delete(void* pointer, const MemLabelId& label, size_t, const char*, int)
{
    GetMemoryManager().Deallocate(pointer, label);
}

void* allocate_as_named_root(size_t size, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file,
                             int line, bool& rootOpened) noexcept
{
    MemoryManager& manager = GetMemoryManager();
    void* p = manager.Allocate(size, alignment, label, kAllocateOptionNone, file, line);
    rootOpened = false;
    if (p && MemoryProfiler::s_MemoryProfiler)
    {
        BaseAllocator* allocator = manager.GetAllocator(label);
        MemoryProfiler::s_MemoryProfiler->RegisterRootAllocation(p, size, allocator, areaName, objectName);
        rootOpened = MemoryProfiler::s_MemoryProfiler->PushAllocationRoot(p, allocator, true);
    }
    return p;
}

void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* areaName, const char* objectName, const char* file, int line) noexcept
{
    bool rootOpened = false;
    return allocate_as_named_root(size, label, alignment, areaName, objectName, file, line, rootOpened);
}

void operator delete(void* pointer, const MemLabelId& label, size_t, const char*, const char*, const char*, int)
{
    GetMemoryManager().Deallocate(pointer, label);
}

// Every unlabelled allocation of the process's C++ code goes through the
// manager. Default visibility lets these interpose the standard library's in
// executables; the player library's version script keeps them inside it.
KORVI_EXPORT_NEW void* operator new(size_t size)
{
    return GetMemoryManager().Allocate(size ? size : 4, 16, kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size)
{
    return GetMemoryManager().Allocate(size ? size : 4, 16, kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, 16, kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, 16, kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, std::align_val_t alignment)
{
    return GetMemoryManager().Allocate(size ? size : 4, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, std::align_val_t alignment)
{
    return GetMemoryManager().Allocate(size ? size : 4, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionNone, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New", 0);
}
KORVI_EXPORT_NEW void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return GetMemoryManager().Allocate(size, static_cast<size_t>(alignment), kMemNewDelete, kAllocateOptionReturnNullIfOutOfMemory, "Overloaded New[]", 0);
}
KORVI_EXPORT_NEW void operator delete(void* pointer) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, size_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, size_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, size_t, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }
KORVI_EXPORT_NEW void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { GetMemoryManager().Deallocate(pointer, kMemNewDelete); }

// ---- allocation roots -----------------------------------------------------

int push_allocation_root(const void* object, BaseAllocator* allocator, bool force)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    return profiler && profiler->PushAllocationRoot(object, allocator, force) ? 1 : 0;
}

void pop_allocation_root()
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->PopAllocationRoot();
}

AllocationRootReference* get_current_allocation_root_reference_internal()
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    return profiler ? profiler->GetCurrentRootReference() : nullptr;
}

AllocationRootReference* get_root_reference(const void* pointer, const MemLabelId& label)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    AllocationRootReference** header = allocator && pointer ? allocator->GetProfilerHeader(pointer) : nullptr;
    return header ? *header : nullptr;
}

void set_root_reference(void* pointer, size_t size, const MemLabelId& label, AllocationRootReference* root)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    AllocationRootReference** header = allocator && pointer ? allocator->GetProfilerHeader(pointer) : nullptr;
    if (!header)
        return;
    if (*header)
        (*header)->RemoveReference(header, size);
    if (root)
        root->AddReference(header, size);
}

void transfer_ownership(void* pointer, const MemLabelId& label, AllocationRootReference* root)
{
    BaseAllocator* allocator = GetMemoryManager().GetAllocator(label);
    if (allocator && pointer)
        set_root_reference(pointer, allocator->GetRequestedPtrSize(pointer), label, root);
}

void assign_allocation_root(void* pointer, size_t size, const MemLabelId& label, const char* areaName, const char* objectName)
{
    if (MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler)
        profiler->RegisterRootAllocation(pointer, size, GetMemoryManager().GetAllocator(label), areaName, objectName);
}
