/*
 * Gives rapidjson its memory from the temporary label, aligned to kAlignment, and keeps one rule
 * across the three calls: a size of zero holds no block, and null stands for it.
 */
#include "Runtime/JSONSerialize/JSONAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"

void* JSONAllocator::Malloc(size_t size)
{
    // rapidjson asks for 0 bytes for empty storage and expects null back.
    if (size == 0)
        return nullptr;
    return KORVI_MALLOC_ALIGNED(kMemTempAlloc, size, kAlignment);
}

void* JSONAllocator::Realloc(void* block, size_t, size_t newSize)
{
    if (newSize == 0)
    {
        Free(block);
        return nullptr;
    }
    return KORVI_REALLOC_ALIGNED(kMemTempAlloc, block, newSize, kAlignment);
}

void JSONAllocator::Free(void* block)
{
    if (block != nullptr)
        KORVI_FREE(kMemTempAlloc, block);
}
