#pragma once
// The memory manager started for an allocator benchmark, with the memory
// profiler on or off: shared by the benchmark program and the library it
// opens, each of which has its own manager.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

// What the library hands the benchmark program (KorviAllocatorBenchGetFrontEnd):
// its front end itself, with the labels, so that each request is the call the
// player's code makes, and the harness floor's pair of the same shape.
struct KorviAllocatorBenchFrontEnd
{
    void* (*allocate)(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
    void (*release)(void* pointer, const MemLabelId& label);
    const MemLabelId* labels;
    void* (*floorAllocate)(size_t size, size_t alignment, const MemLabelId& label, int options, const char* file, int line);
    void (*floorRelease)(void* pointer, const MemLabelId& label);
};

inline void StartAllocatorBenchMemory(bool withProfiler)
{
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    if (withProfiler && !MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::StaticInitialize();
    if (!withProfiler && MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::StaticDestroy();
}
