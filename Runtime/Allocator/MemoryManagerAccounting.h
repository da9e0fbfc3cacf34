#pragma once
// Inside the allocator layer only: the per-label statistics and profiler
// bookkeeping that the routing (MemoryManager.cpp) and the statistics
// (MemoryManagerStatistics.cpp) both run on every allocation, inline so the
// common path makes no further calls.
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/PerThreadCounters.h"
#include "Runtime/Profiler/MemoryProfiler.h"
#include "Runtime/Utilities/LogAssert.h"

namespace MemoryAccounting
{
    constexpr double kMegabyte = 1024.0 * 1024.0;
}

inline __attribute__((always_inline)) void MemoryManager::CountLabel(int identifier, int64_t size, int64_t count)
{
    PerThreadCounters::Block* block = PerThreadCounters::t_Block;
    if (__builtin_expect(m_LabelSumSlots >= 0 && m_LabelMaxSlots >= 0 && reinterpret_cast<uintptr_t>(block) > PerThreadCounters::kRetiredBlock, 1))
    {
        // This thread's own block: plain adds, read once.
        std::atomic<int64_t>& bytes = block->values[m_LabelSumSlots + identifier];
        std::atomic<int64_t>& live = block->values[m_LabelSumSlots + kMemLabelCount + identifier];
        bytes.store(bytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
        live.store(live.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
        if (count > 0)
        {
            std::atomic<int64_t>& largest = block->values[m_LabelMaxSlots + identifier];
            if (size > largest.load(std::memory_order_relaxed))
                largest.store(size, std::memory_order_relaxed);
        }
        return;
    }
    if (__builtin_expect(m_LabelSumSlots >= 0 && m_LabelMaxSlots >= 0, 1))
    {
        PerThreadCounters::Add(m_LabelSumSlots + identifier, size);
        PerThreadCounters::Add(m_LabelSumSlots + kMemLabelCount + identifier, count);
        if (count > 0)
            PerThreadCounters::Max(m_LabelMaxSlots + identifier, size);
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

inline __attribute__((always_inline)) void MemoryManager::AccountDeallocation(void* pointer, const MemLabelId& label, size_t size, AllocationRootReference* root, const char* function)
{
    MemoryProfiler* profiler = MemoryProfiler::s_MemoryProfiler;
    if (!profiler)
        return;
    if (static_cast<unsigned>(label.identifier) < kMemLabelCount)
        CountLabel(label.identifier, -static_cast<int64_t>(size), -1);
    profiler->UnregisterReleasedAllocation(size, label, root);
    if (__builtin_expect(m_LogAllocations, 0) && size >= m_LogThreshold)
    {
        const size_t total = GetTotalAllocatedMemory();
        printf_console("%s (%p): %11d\tTotal: %.2fMB (%zu)\n", function, pointer, -static_cast<int>(size), total / MemoryAccounting::kMegabyte, total);
    }
}


// Statistics and the profiler's root of a block just made under label (an
// identifier above the temporary ones), for allocators whose header is known.
inline __attribute__((always_inline)) void MemoryManager::AccountAllocation(void* pointer, const MemLabelId& label, BaseAllocator* allocator, const char* function, const char* file, int line)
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
        CountLabel(label.identifier, static_cast<int64_t>(size), 1);
    profiler->RegisterAllocationAt(&header->m_Root, label, size);
}
