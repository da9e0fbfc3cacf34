#pragma once
// Per-frame working arrays of the skinning code (bone poses, geometry-job
// instructions): inside the object, so on the caller's stack, while the
// array's bytes plus 15 alignment bytes stay below kStackBytes, else from
// the temporary label. Elements are not constructed: plain data only.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include "Runtime/Allocator/MemoryMacros.h"

template<class T>
class SkinningScratch
{
    static_assert(std::is_trivially_destructible<T>::value, "plain data only");
public:
    enum { kStackBytes = 2000, kAlignment = 16 };

    explicit SkinningScratch(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes + kAlignment - 1 < kStackBytes)
        {
            const uintptr_t at = (reinterpret_cast<uintptr_t>(m_Stack) + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
            m_Data = reinterpret_cast<T*>(at);
        }
        else
        {
            m_Data = static_cast<T*>(KORVI_MALLOC_ALIGNED(kMemTempAlloc, bytes, kAlignment));
            m_OnHeap = true;
        }
    }
    ~SkinningScratch()
    {
        if (m_OnHeap)
            KORVI_FREE(kMemTempAlloc, m_Data);
    }
    SkinningScratch(const SkinningScratch&) = delete;
    SkinningScratch& operator=(const SkinningScratch&) = delete;

    T* data() const { return m_Data; }
    T& operator[](size_t i) const { return m_Data[i]; }
    bool IsOnHeap() const { return m_OnHeap; }

private:
    alignas(kAlignment) unsigned char m_Stack[kStackBytes];
    T* m_Data = nullptr;
    bool m_OnHeap = false;
};
