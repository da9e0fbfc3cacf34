#pragma once
// The native buffer a NonAlloc query fills before its results become
// managed elements: engines write native records (with native pointers)
// here, never into a managed array's storage, and the bindings then store
// each element with the collector's barriers.
#include <cstddef>
#include <new>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"

// On the stack below kStackBytes, else a temporary allocation. Empty
// (nothing to query into) for no capacity or when the allocation fails.
template<class T>
class QueryScratch
{
public:
    enum { kStackBytes = 2000 };
    explicit QueryScratch(int capacity)
    {
        if (capacity <= 0)
            return;
        const size_t bytes = static_cast<size_t>(capacity) * sizeof(T);
        void* memory = bytes < sizeof(m_Stack) ? static_cast<void*>(m_Stack) : KORVI_MALLOC_NULL(kMemTempAlloc, bytes);
        if (memory == nullptr)
            return;
        m_Heap = memory != static_cast<void*>(m_Stack);
        m_Items = static_cast<T*>(memory);
        for (int i = 0; i < capacity; i++)
            new (m_Items + i) T();
        m_Capacity = capacity;
    }
    ~QueryScratch()
    {
        if (m_Heap)
            KORVI_FREE(kMemTempAlloc, m_Items);
    }
    QueryScratch(const QueryScratch&) = delete;
    QueryScratch& operator=(const QueryScratch&) = delete;
    T* Items() const { return m_Items; }
    int Capacity() const { return m_Capacity; }

private:
    static_assert(std::is_trivially_destructible<T>::value, "the scratch never destroys its elements");
    alignas(T) unsigned char m_Stack[kStackBytes - 1];
    T* m_Items = nullptr;
    int m_Capacity = 0;
    bool m_Heap = false;
};

// An engine's count held to 0 .. capacity.
inline int ClampQueryCount(int count, int capacity) { return count < 0 ? 0 : (count > capacity ? capacity : count); }
