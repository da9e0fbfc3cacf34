#pragma once
// The allocator layer's thread-local block. Every thread's counters (the
// statistics of the default heaps and of the labels) and its parts of the
// heaps live in the thread's state (KorviDefaultAllocatorPools::ThreadState),
// which each thread alone writes, so the allocation paths change them with a
// plain add instead of an atomic read-modify-write on a cache line shared by
// all threads; reading a statistic sums every state.
#include <atomic>
#include <cstddef>
#include <cstdint>

struct AllocationRootReference;

namespace PerThreadCounters
{
    // The allocator layer's thread-local state, in one variable: inside the
    // player library every distinct thread-local costs a descriptor call in
    // each function that reads it, and the common allocation reads them all.
    // heapState: the thread's state (opaque here; null before its first
    // pooled block and once the thread has ended); currentRoot: the memory
    // profiler's current allocation root of the thread (see
    // MemoryProfiler.h), which every profiled allocation reads;
    // countedRoot, countedLeases, countedBytes: what the thread's blocks
    // under its current root have not yet added to that root (the memory
    // profiler keeps them here and adds them when the root stops being
    // current), so that a block made and freed under it costs the root no
    // atomic step.
    // Default model (the player library is loaded at run time, when the
    // loader may have no static room left); hidden, so that no lookup goes
    // through the library's symbol table.
    struct ThreadLocals
    {
        void* heapState;
        AllocationRootReference* currentRoot;
        AllocationRootReference* countedRoot;
        int countedLeases;
        std::ptrdiff_t countedBytes;
    };
    extern __thread ThreadLocals t_Locals __attribute__((visibility("hidden")));

    // The calling thread's t_Locals, looked up once: the compiler would
    // otherwise repeat the lookup (a descriptor call in the player library)
    // at every use rather than keep the address in a register.
    inline __attribute__((always_inline)) ThreadLocals* CurrentLocals()
    {
        ThreadLocals* locals = &t_Locals;
        __asm__("" : "+r"(locals));
        return locals;
    }
}
