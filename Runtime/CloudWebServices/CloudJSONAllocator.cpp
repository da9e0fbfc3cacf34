#include "Runtime/CloudWebServices/CloudJSONAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace KorviEngine { namespace CloudWebService {

void* CloudJSONAllocator::Malloc(size_t size)
{
    // rapidjson asks for 0 bytes for empty strings and arrays; it still wants a
    // distinct block or null, and null is what it handles everywhere.
    if (size == 0)
        return nullptr;
    return KORVI_MALLOC_ALIGNED(kMemCloudService, size, kAlignment);
}

void* CloudJSONAllocator::Realloc(void* block, size_t, size_t newSize)
{
    if (newSize == 0)
    {
        Free(block);
        return nullptr;
    }
    if (block == nullptr)
        return Malloc(newSize);
    return KORVI_REALLOC_ALIGNED(kMemCloudService, block, newSize, kAlignment);
}

void CloudJSONAllocator::Free(void* block)
{
    if (block != nullptr)
        KORVI_FREE(kMemCloudService, block);
}

}} // namespace KorviEngine::CloudWebService
