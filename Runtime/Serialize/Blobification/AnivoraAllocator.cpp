#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include <atomic>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Allocator/ReservedRangeAllocator.h"

namespace anivora
{
namespace memory
{
    // On a 64-bit host every block comes from the process's reserved range,
    // so that offsets between blocks of separate allocations always reach;
    // on the 32-bit target every distance fits, and the label's heap serves.
    const bool kUsesReservedRange = sizeof(void*) > sizeof(int32_t);

    namespace
    {
        std::atomic<uint64_t> s_AllocationCount{0};
    }

    uint64_t AnivoraAllocator::GetAllocationCount() { return s_AllocationCount.load(std::memory_order_relaxed); }

    void* AnivoraAllocator::Allocate(size_t size, size_t alignment)
    {
        s_AllocationCount.fetch_add(1, std::memory_order_relaxed);
        if (kUsesReservedRange)
            return ReservedRangeAllocator::Get().Allocate(size, alignment);
        return KORVI_MALLOC_ALIGNED_NULL(m_Label, size, alignment);
    }

    void AnivoraAllocator::Deallocate(void* pointer)
    {
        if (pointer == nullptr)
            return;
        if (kUsesReservedRange)
            ReservedRangeAllocator::Get().Deallocate(pointer);
        else
            KORVI_FREE(m_Label, pointer);
    }
}
}
