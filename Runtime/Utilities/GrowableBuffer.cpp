/*
 * Owns one aligned block of bytes and enlarges it on request, keeping its contents. EnlargeBuffer
 * grows on every call, so the caller first decides whether room is lacking, and it never changes
 * the used count. Growing may move the block, which makes pointers from GetData stale. A failed
 * allocation aborts the process.
 */
#include "Runtime/Utilities/GrowableBuffer.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    [[noreturn]] void GrowthFailed(size_t bytes)
    {
        // The memory manager has reported it; a recorded stream cannot drop bytes.
        printf_console("GrowableBuffer: could not allocate %zu bytes\n", bytes);
        abort();
    }
}

GrowableBuffer::GrowableBuffer(size_t capacity, size_t growStep)
    : m_Data(nullptr), m_Capacity(capacity), m_Used(0), m_GrowStep(growStep)
{
    if (capacity)
    {
        m_Data = static_cast<char*>(malloc_internal(capacity, kAlignment, kMemUtility, kAllocateOptionNone, __FILE__, __LINE__));
        if (m_Data == nullptr)
            GrowthFailed(capacity);
    }
}

GrowableBuffer::GrowableBuffer(const GrowableBuffer& other)
    : m_Data(nullptr), m_Capacity(other.m_Capacity), m_Used(other.m_Used), m_GrowStep(other.m_GrowStep)
{
    if (m_Capacity)
    {
        m_Data = static_cast<char*>(malloc_internal(m_Capacity, kAlignment, kMemUtility, kAllocateOptionNone, __FILE__, __LINE__));
        if (m_Data == nullptr)
            GrowthFailed(m_Capacity);
        // Only the used bytes are copied; the rest of the new block is uninitialised.
        memcpy(m_Data, other.m_Data, m_Used);
    }
}

GrowableBuffer::~GrowableBuffer()
{
    if (m_Data)
        free_alloc_internal(m_Data, kMemUtility);
}

void GrowableBuffer::EnlargeBuffer(size_t position, size_t end)
{
    // The whole write counts, not just the part past the capacity: with capacity 100, step 64 and
    // a write of [90, 190), 100 bytes are added, giving 200.
    size_t missing = end > position ? end - position : 0;
    size_t grow = missing > m_GrowStep ? missing : m_GrowStep;
    size_t capacity;
    if (__builtin_add_overflow(m_Capacity, grow, &capacity))
        GrowthFailed(SIZE_MAX);
    void* p = realloc_internal(m_Data, capacity, kAlignment, kMemUtility, kAllocateOptionNone, __FILE__, __LINE__);
    if (p == nullptr)
        GrowthFailed(capacity);
    m_Data = static_cast<char*>(p);
    m_Capacity = capacity;
}
