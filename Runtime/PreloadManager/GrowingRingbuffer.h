#pragma once
// An unbounded byte queue for exactly one producer thread and one consumer
// thread, made of a chain of ring-buffer links. It never blocks and never
// moves queued data: when the newest link fills up, a link as large as the
// whole chain so far is appended (the total doubles), and the consumer frees
// an older link once it has read it empty and a newer one exists.
//
// A value never straddles the end of a link's buffer: when the contiguous
// bytes before the end are too few, they are queued as padding, which the
// consumer skips; the value goes to the start of the buffer or a new link.
//
// Threads: Write, WritePtr and WritePtrUpdate on the producer only; Peek,
// Consume, ReadPtr, ReadPtrUpdate and the IsEmpty query on the consumer only; InitializeBuffers and DeleteBuffers while neither runs.
// Positions are free-running 32-bit counters, only ever increased; a
// position's offset is counter & (capacity - 1).
#include <atomic>
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"

class RingbufferLink
{
public:
    // Capacity: the smallest power of two not below the requested size.
    RingbufferLink(const MemLabelId& label, uint32_t requestedSize);
    ~RingbufferLink();
    RingbufferLink(const RingbufferLink&) = delete;
    RingbufferLink& operator=(const RingbufferLink&) = delete;

    uint32_t GetCapacity() const { return m_Capacity; }
    // Producer: a contiguous write area of up to size bytes (0 when full).
    void* WritePointer(uint32_t size, uint32_t& available);
    void WriteCommit(uint32_t size) { m_WritePosition.fetch_add(size, std::memory_order_seq_cst); }
    // Consumer: a contiguous read area of up to size bytes (0 when empty).
    const void* ReadPointer(uint32_t size, uint32_t& available);
    void ReadCommit(uint32_t size) { m_ReadPosition.fetch_add(size, std::memory_order_seq_cst); }
    bool IsFull() const;
    bool IsEmpty() const;

    std::atomic<RingbufferLink*> next{nullptr};

private:
    uint8_t* m_Buffer;
    bool m_OwnsBuffer;
    MemLabelId m_Label;
    uint32_t m_Capacity;
    std::atomic<uint32_t> m_ReadPosition{0};
    std::atomic<uint32_t> m_WritePosition{0};
};

class GrowingRingbuffer
{
public:
    enum : uint32_t { kNoMaximumSize = 0xFFFFFFFFu };

    GrowingRingbuffer(const MemLabelId& label, uint32_t initialSize, uint32_t maximumSize = kNoMaximumSize);
    ~GrowingRingbuffer() { DeleteBuffers(); }
    GrowingRingbuffer(const GrowingRingbuffer&) = delete;
    GrowingRingbuffer& operator=(const GrowingRingbuffer&) = delete;

    // Makes the first link of the initial size (the constructor does too).
    void InitializeBuffers();
    // Frees every link; the queue is empty and has no link until InitializeBuffers.
    void DeleteBuffers();
    bool HasBuffers() const { return m_ReadLink != nullptr; }

    // Producer. False when the maximum size leaves no room (or no link exists).
    bool Write(const void* value, uint32_t size);
    // Consumer. The value stays queued until Consume(size); null when empty.
    const void* Peek(uint32_t size);
    void Consume(uint32_t size);
    bool IsEmpty();

    // Byte-stream use (a socket's bytes, never padded). Producer: the
    // contiguous free area of the newest link, limited by the maximum size
    // (available 0 when full); WritePtrUpdate commits what was written there
    // and appends a link as large as the chain when the newest one is full.
    void* WritePtr(uint32_t& available);
    void WritePtrUpdate(uint32_t size);
    // Consumer: the contiguous readable area of the oldest link (an emptied
    // link with a successor is freed first); ReadPtrUpdate commits what was read.
    const void* ReadPtr(uint32_t& available);
    void ReadPtrUpdate(uint32_t size) { Consume(size); }
    uint32_t GetMaximumSize() const { return m_MaximumSize; }

    uint32_t GetUsed() const { return m_Used.load(std::memory_order_seq_cst); }
    uint32_t GetTotalCapacity() const { return m_TotalCapacity.load(std::memory_order_seq_cst); }
    // Consumer side (or while the producer is idle): links in the chain.
    int CountLinks() const;

private:
    void DropReadLinkIfEmpty();
    void AppendLinkIfWriteLinkFull();

    uint32_t m_MaximumSize;
    uint32_t m_InitialSize;
    MemLabelId m_Label;
    std::atomic<uint32_t> m_TotalCapacity{0};
    std::atomic<uint32_t> m_Used{0};
    RingbufferLink* m_ReadLink = nullptr;   // consumer's
    RingbufferLink* m_WriteLink = nullptr;  // producer's
};

namespace RingbufferTemplates
{
    template<class T>
    bool WriteValueToRingBuffer(GrowingRingbuffer& buffer, const T& value)
    {
        return buffer.Write(&value, sizeof(T));
    }
    // The value stays queued until ConsumeValueFromRingBuffer.
    template<class T>
    bool PeekValueFromRingBuffer(GrowingRingbuffer& buffer, const T** value)
    {
        *value = static_cast<const T*>(buffer.Peek(sizeof(T)));
        return *value != nullptr;
    }
    template<class T>
    void ConsumeValueFromRingBuffer(GrowingRingbuffer& buffer)
    {
        buffer.Consume(sizeof(T));
    }
}
