#pragma once
// A byte buffer for recorded command streams (label Utility, 64-byte aligned).
#include <cstddef>

class GrowableBuffer
{
public:
    enum { kAlignment = 64 };

    GrowableBuffer(size_t capacity, size_t growStep);
    GrowableBuffer(const GrowableBuffer& other);
    GrowableBuffer& operator=(const GrowableBuffer&) = delete;
    ~GrowableBuffer();

    char* GetData() { return m_Data; }
    const char* GetData() const { return m_Data; }
    size_t GetCapacity() const { return m_Capacity; }
    size_t GetUsed() const { return m_Used; }
    void SetUsed(size_t used) { m_Used = used; }
    size_t GetGrowStep() const { return m_GrowStep; }

    // Room for a write of [position, end): the capacity grows by
    // max(end - position, grow step).
    void EnlargeBuffer(size_t position, size_t end);

private:
    char* m_Data;
    size_t m_Capacity;
    size_t m_Used;
    size_t m_GrowStep;
};
