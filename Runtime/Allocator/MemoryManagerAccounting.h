#pragma once
// Inside the allocator layer only: the per-label statistics and profiler
// bookkeeping that the routing (MemoryManager.cpp) and the statistics
// (MemoryManagerStatistics.cpp) both run on every allocation, inline so the
// common path makes no further calls.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocator.h"
#include "Runtime/Allocator/KorviDefaultAllocatorPools.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace MemoryAccounting
{
    constexpr double kMegabyte = 1024.0 * 1024.0;
}

// The manager once made (GetMemoryManager makes it at the first request):
// the front end reads it inline. Set once, with release, after the manager is
// built: a thread that reads it non-null sees the built manager.
extern std::atomic<MemoryManager*> g_MemoryManagerInstance;

inline __attribute__((always_inline)) void MemoryManager::CountLabel(int identifier, int64_t size, int64_t count, PerThreadCounters::Block* block)
{
    if (__builtin_expect(m_LabelSumSlots >= 0 && m_LabelMaxSlots >= 0, 1))
    {
        PerThreadCounters::Add(block, LabelBytesSlot(identifier), size);
        PerThreadCounters::Add(block, LabelCountSlot(identifier), count);
        if (count > 0)
            PerThreadCounters::Max(block, m_LabelMaxSlots + identifier, size);
        return;
    }
    m_SharedLabelCounters[identifier].fetch_add(size, std::memory_order_relaxed);
    m_SharedLabelCounters[kMemLabelCount + identifier].fetch_add(count, std::memory_order_relaxed);
    std::atomic<int64_t>& largest = m_SharedLabelCounters[2 * kMemLabelCount + identifier];
    int64_t seen = largest.load(std::memory_order_relaxed);
    while (count > 0 && size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}

inline __attribute__((always_inline)) void MemoryManager::AccountDeallocation(void* pointer, const MemLabelId& label, size_t size, AllocationRootReference* root, const char* function, PerThreadCounters::Block* counters)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1, counters);
    profiler->UnregisterReleasedAllocation(size, label, root);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / MemoryAccounting::kMegabyte, total);
    }
}


// Statistics and the profiler's root of a block just made under label (an
// identifier above the temporary ones), for allocators whose header is known.
inline __attribute__((always_inline)) void MemoryManager::AccountAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line, PerThreadCounters::ThreadLocals* locals)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!allocator->HasAllocationHeader() || __builtin_expect(m_LogAllocations, 0))
    {
        RegisterAllocation(pointer, label, allocator, function, file, line);
        return;
    }
    AllocationHeader* header = AllocationHeader::FromUser(pointer);
    const size_t size = header->GetRequestedSize();
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, static_cast<int64_t>(size), 1, locals->block);
    profiler->RegisterAllocationAt(&header->m_Root, label, size, locals);
}

// The common request: a small block of a default heap. No size can overflow
// here, and the temporary labels never map to a default heap except the
// overflow label, which the profiler does not count.
inline __attribute__((always_inline)) void* MemoryManager::AllocateSmallBlock(size_t size, size_t alignment, const MemLabelId& label, const char* file, int line)
{
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(!(id < kMemLabelCount && alignment <= 16 && size - 1 < KorviDefaultAllocator::kMaxSmallRequest), 0) || !IsActive())
        return nullptr;
    KorviDefaultAllocator* heap = m_AllocatorMap[id].heap;
    // The address taken once for the heap's lists and counters and the
    // label's: inside the player library each lookup of a thread-local is a
    // call. (A thread's first block reads a null counter block: both counts
    // then take their slow path.)
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    void* p = heap ? heap->AllocateSmall(size, locals) : nullptr;
    if (p && id > kMemTempOverflowId && MemoryProfiler::s_MemoryProfiler)
        AccountAllocation(p, label, heap, "Allocate", file, line, locals);
    return p;
}

// A small block of the label's default heap: one ownership test frees it and
// tells what it was.
inline __attribute__((always_inline)) bool MemoryManager::DeallocateSmallBlock(void* pointer, const MemLabelId& label)
{
    const unsigned id = static_cast<unsigned>(label.identifier);
    if (__builtin_expect(!(id < kMemLabelCount && id > kMemTempOverflowId), 0))
        return false;
    // Active first: the label map is written while the manager starts.
    if (!IsActive())
        return false;
    KorviDefaultAllocator* heap = m_AllocatorMap[id].heap;
    size_t size;
    AllocationRootReference* root;
    if (!heap)
        return false;
    PerThreadCounters::ThreadLocals* locals = PerThreadCounters::CurrentLocals();
    if (!heap->TryDeallocateSmall(pointer, &size, &root, locals))
        return false;
    AccountDeallocation(pointer, label, size, root, "Deallocate", locals->block);
    return true;
}
