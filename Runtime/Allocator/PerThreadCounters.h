#pragma once
// Statistics counters that every thread writes in its own block, so the
// allocation paths change them with a plain add instead of an atomic
// read-modify-write on a cache line shared by all threads. A counter is a
// slot index; reading it sums (or, for maxima, takes the largest of) every
// thread's value plus what threads that ended left behind.
#include <atomic>
#include <cstdint>

struct AllocationRootReference;

namespace PerThreadCounters
{
    enum { kMaxSlots = 1024 };
    enum Kind { kSum = 0, kMax = 1 };

    struct Block
    {
        std::atomic<int64_t> values[kMaxSlots];
        Block* next;
        Block* previous;
    };

    // The allocator layer's thread-local state, in one variable: inside the
    // player library every distinct thread-local costs a descriptor call in
    // each function that reads it, and the common allocation reads them all.
    // block: the calling thread's counter block, null before its first
    // update, kRetiredBlock once the thread is ending (updates then go to the
    // shared totals). heapState: the default heaps' per-thread lists
    // (KorviDefaultAllocator's, opaque here); heapStripe: the set of pools
    // the thread takes spans from, plus one (0: not chosen yet); currentRoot:
    // the memory profiler's current allocation root of the thread (see
    // MemoryProfiler.h), which every profiled allocation reads.
    // Default model (the player library is loaded at run time, when the
    // loader may have no static room left); hidden, so that no lookup goes
    // through the library's symbol table.
    struct ThreadLocals
    {
        Block* block;
        void* heapState;
        int heapStripe;
        AllocationRootReference* currentRoot;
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
    const uintptr_t kRetiredBlock = 1;

    // count consecutive slots of one kind, all zero; -1 when none are left.
    int Reserve(int count, Kind kind);
    // The slots go back zeroed; nobody may update them any more.
    void Release(int first, int count);

    void AddSlow(int slot, int64_t delta);
    void MaxSlow(int slot, int64_t value);

    // The forms taking block are for callers that read t_Locals.block once for
    // several updates.
    inline void Add(Block* block, int slot, int64_t delta)
    {
        if (__builtin_expect(reinterpret_cast<uintptr_t>(block) > kRetiredBlock, 1))
        {
            // Only this thread writes its block: no read-modify-write needed.
            std::atomic<int64_t>& value = block->values[slot];
            value.store(value.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
            return;
        }
        AddSlow(slot, delta);
    }

    inline void Max(Block* block, int slot, int64_t candidate)
    {
        if (__builtin_expect(reinterpret_cast<uintptr_t>(block) > kRetiredBlock, 1))
        {
            std::atomic<int64_t>& value = block->values[slot];
            if (candidate > value.load(std::memory_order_relaxed))
                value.store(candidate, std::memory_order_relaxed);
            return;
        }
        MaxSlow(slot, candidate);
    }

    inline void Add(int slot, int64_t delta) { Add(t_Locals.block, slot, delta); }
    inline void Max(int slot, int64_t candidate) { Max(t_Locals.block, slot, candidate); }

    // The counter's value over all threads.
    int64_t Sum(int slot);
    int64_t Maximum(int slot);
}
