/*
 * Passes labelled requests to the internal allocation functions; objects go back through
 * KORVI_DELETE, which runs the destructor before the free, and raw blocks through KORVI_FREE.
 */
#pragma once
// Shorthands for labelled allocation that record the call site.
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryManager.h"

#define KORVI_MALLOC(label, size) malloc_internal(size, 16, label, kAllocateOptionNone, __FILE__, __LINE__)
// With this option the manager skips OutOfMemoryError and returns null, so the caller must test
// the result.
#define KORVI_MALLOC_NULL(label, size) malloc_internal(size, 16, label, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define KORVI_MALLOC_ALIGNED(label, size, align) malloc_internal(size, align, label, kAllocateOptionNone, __FILE__, __LINE__)
#define KORVI_MALLOC_ALIGNED_NULL(label, size, align) malloc_internal(size, align, label, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define KORVI_CALLOC(label, count, size) calloc_internal(count, size, 16, label, kAllocateOptionNone, __FILE__, __LINE__)
#define KORVI_REALLOC_(label, ptr, size) realloc_internal(ptr, size, 16, label, kAllocateOptionNone, __FILE__, __LINE__)
#define KORVI_REALLOC_ALIGNED(label, ptr, size, align) realloc_internal(ptr, size, align, label, kAllocateOptionNone, __FILE__, __LINE__)
#define KORVI_FREE(label, ptr) free_alloc_internal(ptr, label)

// Alignment is at least 16: alignof 4 requests 16, alignof 64 requests 64.
#define KORVI_NEW(type, label) new (label, alignof(type) < 16 ? 16 : alignof(type), __FILE__, __LINE__) type
#define KORVI_NEW_ALIGNED(type, label, align) new (label, align, __FILE__, __LINE__) type

// Destroys an object made with KORVI_NEW and frees it under its label.
template<typename T>
inline void delete_internal(T* pointer, const MemLabelId& label)
{
    if (pointer == nullptr)
        return;
    pointer->~T();
    // The casts strip const and volatile, so pointers to const objects work too.
    free_alloc_internal(const_cast<void*>(static_cast<const volatile void*>(pointer)), label);
}
// Evaluates ptr twice and assigns it, so pass a modifiable lvalue without side effects.
#define KORVI_DELETE(ptr, label) do { delete_internal(ptr, label); ptr = nullptr; } while (0)
