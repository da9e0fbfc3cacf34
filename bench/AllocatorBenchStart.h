#pragma once
// The memory manager started for an allocator benchmark, with the memory
// profiler on or off: shared by the benchmark program and the library it
// opens, each of which has its own manager.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/MemoryProfiler.h"

inline void StartAllocatorBenchMemory(bool withProfiler)
{
    if (!GetMemoryManager().IsActive())
        MemoryManager::StaticInitialize();
    if (withProfiler && !MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::StaticInitialize();
    if (!withProfiler && MemoryProfiler::s_MemoryProfiler)
        MemoryProfiler::StaticDestroy();
}
