#pragma once
// The allocation front end every unit uses. Each allocation carries a memory
// label; the memory manager routes the label to its allocator.
#include <cstddef>
#include "Runtime/Allocator/MemLabels.h"

// Options bit 0: return null on failure instead of reporting it.
enum AllocateOptions
{
    kAllocateOptionNone = 0,
    kAllocateOptionReturnNullIfOutOfMemory = 1
};

class MemoryManager;
MemoryManager& GetMemoryManager();

void* malloc_internal(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void* calloc_internal(size_t count, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void* realloc_internal(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
void free_alloc_internal(void* pointer, const MemLabelId& label);
void free_internal(void* pointer);

// Labelled operator new/delete; the delete forms free under the label.
void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line);
void operator delete(void* pointer, const MemLabelId& label, size_t alignment, const char* file, int line);
#include "Runtime/Allocator/MemoryMacros.h"
