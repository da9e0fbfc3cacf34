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

    // An array of count offset pointers linked to targets[0 .. count-1] (a
    // null target stays null); true when every link reaches (count 0 links
    // nothing). On failure nothing is kept and count is 0.
    template<class T>
    bool AllocateLinkedPointerArray(OffsetPtr<OffsetPtr<T> >& pointer, uint32_t& count, T* const* targets, uint32_t n,
                                    memory::Allocator& allocator)
    {
        pointer.Set(nullptr);
        count = 0;
        if (n == 0)
            return true;
        void* block = allocator.Allocate(sizeof(OffsetPtr<T>) * n, 4);
        if (block == nullptr)
            return false;
        OffsetPtr<T>* array = static_cast<OffsetPtr<T>*>(block);
        for (uint32_t i = 0; i < n; i++)
            new (array + i) OffsetPtr<T>();
        bool linked = pointer.Set(array);
        for (uint32_t i = 0; linked && i < n; i++)
            linked = array[i].Set(targets == nullptr ? nullptr : targets[i]);
        if (!linked)
        {
            pointer.Set(nullptr);
            allocator.Deallocate(block);
            return false;
        }
        count = n;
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
