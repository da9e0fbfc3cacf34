#pragma once
// The labelled allocator of standard containers: every byte a standard
// container of the engine holds is accounted under a memory label.
#include <cstddef>
#include <limits>
#include <type_traits>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Core/Containers/MemoryOwner.h"

template<typename T, MemLabelIdentifier LabelId = kMemSTLId, size_t Alignment = 16>
class stl_allocator
{
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef size_t size_type;
    typedef ptrdiff_t difference_type;
    // Blocks are freed under the label alone, so any two allocators of the
    // same type can free each other's memory.
    typedef std::true_type is_always_equal;
    typedef std::true_type propagate_on_container_move_assignment;

    template<typename U> struct rebind { typedef stl_allocator<U, LabelId, Alignment> other; };

    // Keeps the allocation root that is current at construction: the
    // container's memory belongs to whatever object was being built then.
    stl_allocator() : rootReference(SetCurrentMemoryOwner(MemLabelId(LabelId)).rootReference) {}
    stl_allocator(const stl_allocator& other) = default;
    stl_allocator& operator=(const stl_allocator& other) = default;
    template<typename U>
    stl_allocator(const stl_allocator<U, LabelId, Alignment>& other) : rootReference(other.rootReference) {}

    MemLabelId GetLabel() const { return MemLabelId(LabelId, rootReference); }

    T* allocate(size_t count, const void* = nullptr)
    {
        if (count > max_size())
            return nullptr;
        return static_cast<T*>(malloc_internal(count * sizeof(T), Alignment, GetLabel(), kAllocateOptionNone, __FILE__, __LINE__));
    }
    void deallocate(T* p, size_t) { free_alloc_internal(p, GetLabel()); }

    size_t max_size() const { return std::numeric_limits<size_t>::max() / sizeof(T); }

    template<typename U, typename... Args>
    void construct(U* p, Args&&... args) { ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...); }
    template<typename U>
    void destroy(U* p) { p->~U(); }

    AllocationRootReference* rootReference;
};

template<typename T, MemLabelIdentifier L, size_t A, typename U, MemLabelIdentifier L2, size_t A2>
inline bool operator==(const stl_allocator<T, L, A>&, const stl_allocator<U, L2, A2>&) { return L == L2; }
template<typename T, MemLabelIdentifier L, size_t A, typename U, MemLabelIdentifier L2, size_t A2>
inline bool operator!=(const stl_allocator<T, L, A>&, const stl_allocator<U, L2, A2>&) { return L != L2; }
