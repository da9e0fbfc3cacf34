#pragma once
// A scratch array of the particle update: on the stack when it needs less
// than 2000 bytes, from kMemTempAlloc otherwise; freed at scope exit.
#include <cstddef>
#include <cstdint>
#include "Runtime/Allocator/MemoryMacros.h"

template<class T>
class ParticleTempArray
{
public:
    enum { kMaxStackBytes = 2000, kStackCount = (kMaxStackBytes - 1) / sizeof(T) };
    explicit ParticleTempArray(size_t count)
        : m_Data(uint64_t(count) * sizeof(T) < kMaxStackBytes
                     ? reinterpret_cast<T*>(m_Stack)
                     : static_cast<T*>(KORVI_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(T), alignof(T) < 16 ? 16 : alignof(T)))),
          m_OnHeap(uint64_t(count) * sizeof(T) >= kMaxStackBytes)
    {
    }
    ~ParticleTempArray()
    {
        if (m_OnHeap)
            KORVI_FREE(kMemTempAlloc, m_Data);
    }
    ParticleTempArray(const ParticleTempArray&) = delete;
    ParticleTempArray& operator=(const ParticleTempArray&) = delete;

    T* data() { return m_Data; }
    T& operator[](size_t i) { return m_Data[i]; }
    bool OnHeap() const { return m_OnHeap; }

private:
    alignas(16) unsigned char m_Stack[kStackCount * sizeof(T) + 1];
    T* m_Data;
    bool m_OnHeap;
};
