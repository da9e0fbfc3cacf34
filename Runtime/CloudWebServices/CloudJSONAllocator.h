#pragma once
// The allocator of the analytics JSON documents: every block on the
// kMemCloudService label, aligned to 16. Stateless: any two instances are
// interchangeable, so documents may move values between each other.
#include <cstddef>

namespace KorviEngine { namespace CloudWebService {

class CloudJSONAllocator
{
public:
    static const bool kNeedFree = true;
    enum { kAlignment = 16 };

    void* Malloc(size_t size);
    void* Realloc(void* block, size_t originalSize, size_t newSize);
    static void Free(void* block);

    bool operator==(const CloudJSONAllocator&) const { return true; }
    bool operator!=(const CloudJSONAllocator&) const { return false; }
};

}} // namespace KorviEngine::CloudWebService
