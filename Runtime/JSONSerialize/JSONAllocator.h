#pragma once
// The memory of every JSON document, parse stack and output buffer: blocks
// of the temporary label, aligned to 16. Documents live for one call of their
// user, on the thread that made them, so the temporary label's allocator of
// that thread serves them. Stateless: any two instances are interchangeable.
#include <cstddef>
#include "Runtime/JSONSerialize/JSONConfig.h"

class JSONAllocator
{
public:
    // Values free their storage one by one (the document is not a pool).
    static const bool kNeedFree = true;
    enum { kAlignment = 16 };

    void* Malloc(size_t size);
    void* Realloc(void* block, size_t originalSize, size_t newSize);
    static void Free(void* block);

    bool operator==(const JSONAllocator&) const { return true; }
    bool operator!=(const JSONAllocator&) const { return false; }
};
