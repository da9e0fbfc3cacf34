#pragma once
// The jobs of one animator batch: one (function, animator) entry per job,
// run together as different jobs and waited on. A batch whose table fits in
// kStackBytes keeps it in the object itself (the passes put it on the
// stack); a larger one takes it from temporary memory, freed with the table.
// The size is counted in whole entries, so a 64-bit build, whose entries are
// twice the 32-bit size, never writes past the space it asked for.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/Jobs.h"

static_assert(sizeof(void*) != 4 || sizeof(Job) == 8, "a job entry is two 4-byte words on 32-bit targets");

class AnimatorJobTable
{
public:
    enum { kStackBytes = 2000, kAlignment = 16 };

    // The bytes a table of count entries takes, with room to align it.
    static size_t BytesFor(size_t count) { return count * sizeof(Job) + (kAlignment - 1); }

    explicit AnimatorJobTable(size_t capacity) : m_Jobs(nullptr), m_Heap(nullptr), m_Capacity(capacity), m_Count(0)
    {
        const size_t bytes = BytesFor(capacity);
        void* base = m_Stack;
        if (bytes >= size_t(kStackBytes))
            base = m_Heap = KORVI_MALLOC_ALIGNED(kMemTempAlloc, bytes, kAlignment);
        m_Jobs = reinterpret_cast<Job*>((reinterpret_cast<uintptr_t>(base) + (kAlignment - 1)) & ~uintptr_t(kAlignment - 1));
    }
    ~AnimatorJobTable()
    {
        if (m_Heap != nullptr)
            KORVI_FREE(kMemTempAlloc, m_Heap);
    }
    AnimatorJobTable(const AnimatorJobTable&) = delete;
    AnimatorJobTable& operator=(const AnimatorJobTable&) = delete;

    // Entries past the capacity are dropped.
    void Add(JobFunc function, void* argument)
    {
        if (m_Count < m_Capacity)
            m_Jobs[m_Count++] = Job{function, argument};
    }
    // Runs every entry added since the last Run, in order, and empties the table.
    void Run()
    {
        if (m_Count == 0)
            return;
        JobFence fence;
        ScheduleDifferentJobsConcurrent(fence, m_Jobs, int(m_Count), kHighJobPriority);
        SyncFence(fence);
        m_Count = 0;
    }
    bool IsOnStack() const { return m_Heap == nullptr; }
    size_t GetCount() const { return m_Count; }
    const Job* GetJobs() const { return m_Jobs; }

private:
    alignas(16) unsigned char m_Stack[kStackBytes];
    Job* m_Jobs;
    void* m_Heap;
    size_t m_Capacity;
    size_t m_Count;
};
