// The memory manager as the player library has it: linked into a shared
// library that the allocator benchmark opens at run time, so its thread-local
// state is reached the way a library loaded by the host reaches it (through
// the dynamic thread-local model), not at the fixed offsets an executable gets.
// Only the entry points below leave the library; the library has its own
// manager, independent of the benchmark program's.
#include "bench/AllocatorBenchStart.h"

namespace
{
    // The labels the benchmark uses, by index: default, temporary, then the
    // loading pattern's objects, names and serialized arrays.
    const MemLabelId kAllocatorBenchModuleLabels[] = {kMemDefault, kMemTempAlloc, kMemBaseObject, kMemString, kMemSerialization};
}

extern "C"
{
    __attribute__((visibility("default"))) void KorviAllocatorBenchStart(int withProfiler) { StartAllocatorBenchMemory(withProfiler != 0); }

    __attribute__((visibility("default"))) void KorviAllocatorBenchThreadStart() { GetMemoryManager().ThreadInitialize(1 << 20); }
    __attribute__((visibility("default"))) void KorviAllocatorBenchThreadEnd() { GetMemoryManager().ThreadCleanup(); }

    __attribute__((visibility("default"))) void* KorviAllocatorBenchAllocate(size_t size, int label)
    {
        return malloc_internal(size, 16, kAllocatorBenchModuleLabels[label], kAllocateOptionNone, __FILE__, __LINE__);
    }

    __attribute__((visibility("default"))) void KorviAllocatorBenchFree(void* pointer, int label)
    {
        free_alloc_internal(pointer, kAllocatorBenchModuleLabels[label]);
    }
}
