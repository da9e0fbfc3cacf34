#pragma once
// How the core's Create* functions allocate the arrays of a record: count
// elements copied from one value, linked to the record's offset pointer.
// When the offset cannot reach the block (blocks of an allocator that does
// not keep them within 32 bits of each other) the block is given back and
// the link refused, so that the Create* can undo what it made.
#include <cstddef>
#include <cstdint>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/Serialize/Blobification/OffsetPtr.h"

namespace anivora
{
    // True when linked (count 0 links nothing and succeeds).
    template<class T>
    bool AllocateLinkedArray(OffsetPtr<T>& pointer, uint32_t count, const T& value, size_t alignment, memory::Allocator& allocator)
    {
        pointer.Set(nullptr);
        if (count == 0)
            return true;
        T* elements = allocator.ConstructArray<T>(count, value, alignment);
        if (elements == nullptr)
            return false;
        if (!pointer.Set(elements))
        {
            allocator.Deallocate(static_cast<void*>(elements));
            return false;
        }
        return true;
    }

    // Gives back a record made by Allocator::Construct.
    template<class T>
    void DestroyRecord(T* record, memory::Allocator& allocator)
    {
        if (record == nullptr)
            return;
        record->~T();
        allocator.Deallocate(static_cast<void*>(record));
    }
}
