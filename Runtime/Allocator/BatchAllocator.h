#pragma once
// Places several arrays in one allocation: each request records where its
// pointer goes (an address, or an offset inside an earlier array); Commit
// makes the one block and fills every pointer.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

class BatchAllocator
{
public:
    enum { kMaxAllocationCount = 16 };

    BatchAllocator() {}

    // Array of count elements for *target (parentIndex -1) or for the pointer
    // at byte offset target inside entry parentIndex. Answers the entry index,
    // or -1 when the batch is full or the parent is not an earlier entry.
    template<class T>
    int Allocate(T*& target, size_t count, size_t alignment = alignof(T))
    {
        return AllocateInternal(reinterpret_cast<uintptr_t>(&target), -1, sizeof(T), count, alignment);
    }
    template<class T>
    int AllocateField(int parentIndex, size_t fieldOffset, size_t count, size_t alignment = alignof(T))
    {
        return AllocateInternal(fieldOffset, parentIndex, sizeof(T), count, alignment);
    }
    int AllocateInternal(uintptr_t target, int parentIndex, size_t elementSize, size_t count, size_t alignment);
    // The one block (free it under the same label), or null.
    void* Commit(const MemLabelId& label);

    size_t GetTotalSize() const { return m_TotalSize; }

private:
    struct Entry
    {
        int parentIndex;
        size_t offset;
        size_t size;
        uintptr_t target;
    };
    size_t m_TotalSize = 0;
    int m_NumAllocations = 0;
    size_t m_MaxAlignment = 4;
    bool m_Failed = false;
    Entry m_Allocations[kMaxAllocationCount];
};
