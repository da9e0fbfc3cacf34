#pragma once
// Allocators for blob data linked by offset pointers.
//
// Allocator is the interface the blob transfers allocate through: Allocate
// returns null when memory cannot be had; Deallocate of null does nothing.
// AnivoraAllocator allocates for the owner of one memory label fixed at
// construction: on a 64-bit host from the process's one reserved range
// (Runtime/Allocator/ReservedRangeAllocator.h), so that records of separate
// allocations always lie within an offset's reach of each other; on the
// 32-bit target from the label's own heap.
//
// Allocate and Deallocate may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <new>
#include "Runtime/Allocator/MemLabels.h"

template<class T>
class OffsetPtr;

namespace anivora
{
namespace memory
{
    class Allocator
    {
    public:
        virtual ~Allocator() {}
        virtual void* Allocate(size_t size, size_t alignment) = 0;
        virtual void Deallocate(void* pointer) = 0;
        // size bytes at alignment, only when they are exactly what Allocate
        // calls for records filling them one after another (each a multiple
        // of alignment in size) would return; null otherwise, with nothing
        // allocated, and the caller allocates the records one by one. Lets
        // a reader take a record's small default sub-records in one call.
        virtual void* AllocateConsecutive(size_t, size_t) { return nullptr; }
        // Up to count runs of size bytes (a multiple of alignment) one after
        // another, as many as count AllocateConsecutive(size, alignment)
        // calls in a row would hand out before the first null: the first
        // run, their number in given; null and 0 when there is none. Lets a
        // reader take a whole list of small records in one call.
        virtual void* AllocateConsecutiveRuns(size_t, size_t, size_t, size_t& given)
        {
            given = 0;
            return nullptr;
        }

        // One default-constructed object, or null.
        template<class T>
        T* Construct(size_t alignment = alignof(T))
        {
            void* memory = Allocate(sizeof(T), alignment);
            return memory == nullptr ? nullptr : new (memory) T();
        }
        // count copies of value; null for count 0 or when memory is short.
        template<class T>
        T* ConstructArray(size_t count, const T& value, size_t alignment = alignof(T))
        {
            if (count == 0 || count > SIZE_MAX / sizeof(T))
                return nullptr;
            T* elements = static_cast<T*>(Allocate(sizeof(T) * count, alignment));
            if (elements != nullptr)
                for (size_t i = 0; i < count; i++)
                    new (elements + i) T(value);
            return elements;
        }
        // Frees the target of a non-null offset pointer and nulls it.
        template<class T>
        void Deallocate(OffsetPtr<T>& pointer)
        {
            if (pointer.IsNull())
                return;
            Deallocate(static_cast<void*>(pointer.Get()));
            pointer.Set(nullptr);
        }

        // Blob transfers record here that an offset pointer could not reach
        // the block allocated for it, so that the owner refuses the load.
        void NoteRefusedTarget() { m_RefusedTargets++; }
        uint32_t GetRefusedTargets() const { return m_RefusedTargets; }
        void ClearRefusedTargets() { m_RefusedTargets = 0; }

    private:
        uint32_t m_RefusedTargets = 0;
    };

    class AnivoraAllocator : public Allocator
    {
    public:
        explicit AnivoraAllocator(const MemLabelId& label) : m_Label(label) {}
        void* Allocate(size_t size, size_t alignment) override;
        void Deallocate(void* pointer) override;
        const MemLabelId& GetLabel() const { return m_Label; }
        // Allocations made through any of these since the process started,
        // so that tests can show a loop allocates nothing.
        static uint64_t GetAllocationCount();

    private:
        MemLabelId m_Label;
    };
}
}
