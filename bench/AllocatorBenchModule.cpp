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

    // The harness alone: what a call of the front end's shape costs when the
    // callee only hands out a buffer (the floor under the shared rows).
    alignas(16) char g_FloorBuffer[4096 + 16];
    void* FloorAllocate(size_t size, size_t, const MemLabelId&, int, const char*, int) { return g_FloorBuffer + (size & 15); }
    void FloorFree(void* pointer, const MemLabelId&) { __asm__ volatile("" : : "r"(pointer)); }
}

extern "C"
{
    __attribute__((visibility("default"))) void KorviAllocatorBenchStart(int withProfiler) { StartAllocatorBenchMemory(withProfiler != 0); }

    __attribute__((visibility("default"))) void KorviAllocatorBenchThreadStart() { GetMemoryManager().ThreadInitialize(1 << 20); }
    __attribute__((visibility("default"))) void KorviAllocatorBenchThreadEnd() { GetMemoryManager().ThreadCleanup(); }

    __attribute__((visibility("default"))) void KorviAllocatorBenchGetFrontEnd(KorviAllocatorBenchFrontEnd* frontEnd)
    {
        *frontEnd = {malloc_internal, free_alloc_internal, kAllocatorBenchModuleLabels, FloorAllocate, FloorFree};
    }
}
