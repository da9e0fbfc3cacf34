// Interim front end over the system heap; the labelled memory manager replaces it.
#include "Runtime/Allocator/MemoryManager.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>

class MemoryManager {};

MemoryManager& GetMemoryManager()
{
    static MemoryManager s_Manager;
    return s_Manager;
}

void* malloc_internal(size_t size, size_t alignment, const MemLabelId&, int, const char*, int)
{
    if (alignment < 16) alignment = 16;
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size ? size : 1) != 0)
        return nullptr;
    return p;
}

void* calloc_internal(size_t count, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    size_t total;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* p = malloc_internal(total, alignment, label, options, file, line);
    if (p) memset(p, 0, total);
    return p;
}

void* realloc_internal(void* pointer, size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line)
{
    if (pointer == nullptr)
        return malloc_internal(size, alignment, label, options, file, line);
    if (size == 0) { free(pointer); return nullptr; }
    void* p = malloc_internal(size, alignment, label, options, file, line);
    if (!p) return nullptr;
    size_t old = malloc_usable_size(pointer);
    memcpy(p, pointer, old < size ? old : size);
    free(pointer);
    return p;
}

void free_alloc_internal(void* pointer, const MemLabelId&) { free(pointer); }
void free_internal(void* pointer) { free(pointer); }

void* operator new(size_t size, const MemLabelId& label, size_t alignment, const char* file, int line)
{
    return malloc_internal(size, alignment, label, 0, file, line);
}
void operator delete(void* pointer, const MemLabelId& label, size_t, const char*, int)
{
    free_alloc_internal(pointer, label);
}
