/*
 * Builds the ownership-checked frees and the leak report on the virtual Contains, Deallocate and
 * size queries of the concrete allocators.
 */
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Utilities/LogAssert.h"

std::atomic<uint32_t> BaseAllocator::s_NextIdentifier{0};
std::atomic<bool> BaseAllocator::s_ReportLiveBlocksOnDestroy{false};

// fetch_add returns the old value, so identifiers start at 1.
BaseAllocator::BaseAllocator(const char* name)
    : m_Name(name), m_AllocatorIdentifier(s_NextIdentifier.fetch_add(1) + 1)
{
}

bool BaseAllocator::TryDeallocate(void* pointer)
{
    if (!Contains(pointer))
        return false;
    Deallocate(pointer);
    return true;
}

void BaseAllocator::LogAllocationInfo(const void* pointer, size_t size) const
{
    char text[128];
    snprintf(text, sizeof(text), "Allocation of %i bytes at %p", static_cast<int>(size), pointer);
    DebugStringToFile(text, 0, __FILE__, __LINE__, kLog);
}

bool BaseAllocator::TryDeallocateAndDescribe(void* pointer, size_t* requestedSize, AllocationRootReference** root)
{
    // On false neither output is written.
    if (!Contains(pointer))
        return false;
    *requestedSize = GetRequestedPtrSize(pointer);
    // Size and root are read before Deallocate, because the header may not outlive the block.
    AllocationRootReference** header = GetProfilerHeader(pointer);
    *root = header ? *header : nullptr;
    if (header)
        *header = nullptr;
    Deallocate(pointer);
    return true;
}

void BaseAllocator::ReportLiveBlocks() const
{
    if (m_LiveBlocksReported || !s_ReportLiveBlocksOnDestroy.load(std::memory_order_relaxed))
        return;
    // Set before printing, so a nested call stays silent. It is set for a zero count too, so later
    // calls print nothing.
    m_LiveBlocksReported = true;
    const size_t count = GetNumberOfAllocations();
    if (count != 0)
        printf_console("%s destroyed with %zu live blocks (%zu bytes)\n", GetName(), count, GetAllocatedMemorySize());
}
