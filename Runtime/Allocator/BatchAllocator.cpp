/*
 * Packs several arrays into one heap block. AllocateInternal only records sizes and offsets;
 * Commit then makes the single allocation and writes each array's address to its target. One
 * failed request sets m_Failed, after which Commit returns null and writes no pointers.
 */
#include "Runtime/Allocator/BatchAllocator.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"

int BatchAllocator::AllocateInternal(uintptr_t target, int parentIndex, size_t elementSize, size_t count, size_t alignment)
{
    if (m_NumAllocations >= kMaxAllocationCount || parentIndex >= m_NumAllocations || parentIndex < -1 ||
        alignment == 0 || (alignment & (alignment - 1)) != 0)
    {
        m_Failed = true;
        return -1;
    }
    size_t size, end;
    // Sanitizer builds leave a poisoned redzone between two arrays.
    const size_t after = m_NumAllocations > 0 ? m_TotalSize + AllocatorSanitizer::kRedzone : 0;
    // With 13 bytes used, no redzone and alignment 8, (13 + 7) & ~7 places the array at 16.
    const size_t offset = (after + alignment - 1) & ~(alignment - 1);
    if (__builtin_mul_overflow(elementSize, count, &size) || __builtin_add_overflow(offset, size, &end))
    {
        m_Failed = true;
        return -1;
    }
    Entry& entry = m_Allocations[m_NumAllocations];
    entry.parentIndex = parentIndex;
    entry.offset = offset;
    entry.size = size;
    entry.target = target;
    m_TotalSize = end;
    // Keeps the larger power of two: 4 after 16 gives (3 | 15) + 1 = 16.
    m_MaxAlignment = ((alignment - 1) | (m_MaxAlignment - 1)) + 1;
    return m_NumAllocations++;
}

void* BatchAllocator::Commit(const MemLabelId& label)
{
    if (m_Failed)
        return nullptr;
    char* base = static_cast<char*>(malloc_internal(m_TotalSize, m_MaxAlignment, label, kAllocateOptionNone, __FILE__, __LINE__));
    if (!base)
        return nullptr;
    for (int i = 0; i < m_NumAllocations; ++i)
    {
        const Entry& entry = m_Allocations[i];
        void* address = base + entry.offset;
        // For a root entry target is the pointer's address; for a nested one it is a byte offset
        // from the parent array's start.
        void** slot = entry.parentIndex == -1
            ? reinterpret_cast<void**>(entry.target)
            : reinterpret_cast<void**>(base + m_Allocations[entry.parentIndex].offset + entry.target);
        *slot = address;
    }
    // Poisoned gaps include alignment padding; the last array has no successor and so no gap.
    for (int i = 0; i + 1 < m_NumAllocations; ++i)
    {
        const size_t end = m_Allocations[i].offset + m_Allocations[i].size;
        AllocatorSanitizer::Poison(base + end, m_Allocations[i + 1].offset - end);
    }
    return base;
}
