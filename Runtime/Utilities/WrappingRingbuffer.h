#pragma once
// A byte ring that hands out contiguous reservations and takes them back in
// the order they were made. A reservation never straddles the end: when the
// tail is too short the writer wraps to the start, leaving an end marker so
// the reader knows where the data before the wrap stops.
//
// One writer and one reader, which may be different threads; positions, the
// wrap count and the end marker are atomics, and a reservation is only read
// after it has been published by whatever hands it over (a read command, a
// queue). Releases must come in reservation order, each with the size
// reserved.
#include <atomic>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

class WrappingRingbuffer
{
public:
    // size bytes, rounded up to a power of two, allocated under label (16-byte aligned).
    WrappingRingbuffer(const MemLabelId& label, uint32_t size);
    // Over caller memory of size bytes (a power of two); not freed here.
    WrappingRingbuffer(void* data, uint32_t size);
    ~WrappingRingbuffer();
    WrappingRingbuffer(const WrappingRingbuffer&) = delete;
    WrappingRingbuffer& operator=(const WrappingRingbuffer&) = delete;

    // n contiguous bytes, or null when the ring has no room for them now.
    uint8_t* AcquireWritePtr(uint32_t n);
    // Gives back the oldest n reserved bytes (never more than are reserved).
    void ReleaseReadPtr(uint32_t n);

    uint8_t* GetData() const { return m_Data; }
    uint32_t GetSize() const { return m_Size; }
    uint32_t GetReadPosition() const { return m_ReadPos.load(std::memory_order_acquire); }
    uint32_t GetWritePosition() const { return m_WritePos.load(std::memory_order_acquire); }
    // 1 while the writer has wrapped to the start and the reader has not.
    uint32_t GetWrapCount() const { return m_WrapCount.load(std::memory_order_acquire); }
    uint32_t GetEndMarker() const { return m_EndMarker.load(std::memory_order_acquire); }

private:
    uint8_t* m_Data;
    bool m_OwnsMemory;
    MemLabelId m_Label;
    uint32_t m_Size;
    std::atomic<uint32_t> m_ReadPos{0};
    std::atomic<uint32_t> m_WritePos{0};
    std::atomic<uint32_t> m_WrapCount{0};
    std::atomic<uint32_t> m_EndMarker{0};
};
