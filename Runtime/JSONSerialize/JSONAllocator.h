#pragma once
// The memory of JSON documents, parse stacks and output buffers: blocks of
// one memory label, aligned to 16. Stateless: any two instances of one label
// are interchangeable, so documents may move values between each other.
//
// JSONAllocator, of the transferers and the JSON utility, takes the
// temporary label: documents live for one call of their user, on the thread
// that made them, so the temporary label's allocator of that thread serves
// them. Other users name their own label.
#include <cstddef>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/JSONSerialize/JSONConfig.h"

template <MemLabelIdentifier Label>
class JSONLabelledAllocator
{
public:
    // Values free their storage one by one (the document is not a pool).
    static const bool kNeedFree = true;
    enum { kAlignment = 16 };

    void* Malloc(size_t size)
    {
        // rapidjson asks for 0 bytes for empty storage and expects null back.
        if (size == 0)
            return nullptr;
        return KORVI_MALLOC_ALIGNED(MemLabelId(Label), size, kAlignment);
    }
    void* Realloc(void* block, size_t, size_t newSize)
    {
        if (newSize == 0)
        {
            Free(block);
            return nullptr;
        }
        return KORVI_REALLOC_ALIGNED(MemLabelId(Label), block, newSize, kAlignment);
    }
    static void Free(void* block)
    {
        if (block != nullptr)
            KORVI_FREE(MemLabelId(Label), block);
    }

    bool operator==(const JSONLabelledAllocator&) const { return true; }
    bool operator!=(const JSONLabelledAllocator&) const { return false; }
};

typedef JSONLabelledAllocator<kMemTempAllocId> JSONAllocator;
