/*
 * Passes bytes from one producer thread to one consumer thread through a chain of ring buffers.
 * The producer fills m_WriteLink and chains a successor when it is full; the consumer drains
 * m_ReadLink and frees it once a successor exists. The two sides meet in each link's position
 * counters and next pointer, and in the shared totals. Bytes must be written before WriteCommit
 * and read before ReadCommit, because those calls hand them to the other side. Write goes with
 * Peek and Consume, WritePtr with ReadPtr, since Peek alone skips padding.
 */
#include "Runtime/PreloadManager/GrowingRingbuffer.h"
#include <algorithm>
#include <cstring>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
    // Buffers hold values that are read in place, so they are aligned for any of them.
    const size_t kBufferAlignment = 16;

    // Offsets are taken with a mask, which needs a power of two. 4097 gives 8192 and 0 gives 1;
    // above 0x80000000 the loop stops there, as one more shift would give 0 and never end.
    uint32_t NextPowerOfTwo(uint32_t size)
    {
        uint32_t capacity = 1;
        while (capacity < size && capacity < 0x80000000u)
            capacity <<= 1;
        return capacity;
    }
}

RingbufferLink::RingbufferLink(const MemLabelId& label, uint32_t requestedSize)
    : m_Buffer(nullptr), m_OwnsBuffer(true), m_Label(label), m_Capacity(NextPowerOfTwo(requestedSize))
{
    m_Buffer = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(m_Label, m_Capacity, kBufferAlignment));
}

RingbufferLink::~RingbufferLink()
{
    if (m_OwnsBuffer)
        KORVI_FREE(m_Label, m_Buffer);
}

void* RingbufferLink::WritePointer(uint32_t size, uint32_t& available)
{
    // Only the producer moves this counter, so it can read it relaxed. The acquire load of the
    // read position makes sure the consumer is done with the bytes that are about to be
    // overwritten.
    const uint32_t write = m_WritePosition.load(std::memory_order_relaxed);
    const uint32_t read = m_ReadPosition.load(std::memory_order_acquire);
    const uint32_t offset = write & (m_Capacity - 1);
    // The area ends at the buffer's end, at the free space or at size, whichever is nearest. The
    // unsigned difference write - read stays right when the counters wrap.
    available = std::min(std::min(m_Capacity - offset, m_Capacity - (write - read)), size);
    return m_Buffer + offset;
}

const void* RingbufferLink::ReadPointer(uint32_t size, uint32_t& available)
{
    const uint32_t read = m_ReadPosition.load(std::memory_order_relaxed);
    // Acquire pairs with the add in WriteCommit, so the bytes copied before the commit are visible
    // here.
    const uint32_t write = m_WritePosition.load(std::memory_order_acquire);
    const uint32_t offset = read & (m_Capacity - 1);
    available = std::min(std::min(m_Capacity - offset, write - read), size);
    return m_Buffer + offset;
}

bool RingbufferLink::IsFull() const
{
    // Full and empty links have equal offsets, but the free-running counters tell them apart: they
    // differ by the capacity when full and by 0 when empty.
    return m_WritePosition.load(std::memory_order_acquire) - m_ReadPosition.load(std::memory_order_acquire) == m_Capacity;
}

bool RingbufferLink::IsEmpty() const
{
    return m_WritePosition.load(std::memory_order_acquire) == m_ReadPosition.load(std::memory_order_acquire);
}

GrowingRingbuffer::GrowingRingbuffer(const MemLabelId& label, uint32_t initialSize, uint32_t maximumSize)
    : m_MaximumSize(maximumSize), m_InitialSize(initialSize), m_Label(label)
{
    InitializeBuffers();
}

void GrowingRingbuffer::InitializeBuffers()
{
    // A second call keeps the existing chain and what is queued in it.
    if (m_ReadLink != nullptr)
        return;
    RingbufferLink* link = KORVI_NEW(RingbufferLink, m_Label)(m_Label, m_InitialSize);
    m_ReadLink = m_WriteLink = link;
    m_TotalCapacity.store(link->GetCapacity(), std::memory_order_seq_cst);
    m_Used.store(0, std::memory_order_seq_cst);
}

void GrowingRingbuffer::DeleteBuffers()
{
    RingbufferLink* link = m_ReadLink;
    while (link != nullptr)
    {
        RingbufferLink* next = link->next.load(std::memory_order_acquire);
        KORVI_DELETE(link, m_Label);
        link = next;
    }
    m_ReadLink = m_WriteLink = nullptr;
    m_TotalCapacity.store(0, std::memory_order_seq_cst);
    m_Used.store(0, std::memory_order_seq_cst);
}

bool GrowingRingbuffer::Write(const void* value, uint32_t size)
{
    if (m_WriteLink == nullptr || size == 0)
        return false;
    for (;;)
    {
        const uint32_t used = m_Used.load(std::memory_order_seq_cst);
        // A value that the maximum size cannot take is refused whole: padding
        // written for it would sit mid-buffer, where the reader would take it
        // and what follows for a value.
        if (m_MaximumSize - used < size)
            return false;
        uint32_t area = 0;
        void* destination = m_WriteLink->WritePointer(size, area);
        if (area == 0)
            return false;
        // With capacity 32, 24 bytes written and 12 consumed, a 12-byte value gets an area of 8.
        // That is committed as padding, and the next turn writes the value at offset 0, where 12
        // bytes are free.
        const bool wrote = area == size;
        if (wrote)
            memcpy(destination, value, size);
        // A short area is padding: the value goes where a whole one fits.
        m_WriteLink->WriteCommit(area);
        // Padding counts as used until the reader skips it, so it also counts against the maximum
        // size.
        m_Used.fetch_add(area, std::memory_order_seq_cst);

        AppendLinkIfWriteLinkFull();
        if (wrote)
            return true;
    }
}

void GrowingRingbuffer::AppendLinkIfWriteLinkFull()
{
    if (!m_WriteLink->IsFull() || m_Used.load(std::memory_order_seq_cst) == m_MaximumSize)
        return;
    // The constructor rounds the request up: after older links are freed the total may be 48, and
    // the new link then gets 64.
    RingbufferLink* link = KORVI_NEW(RingbufferLink, m_Label)(m_Label, m_TotalCapacity.load(std::memory_order_seq_cst));
    m_TotalCapacity.fetch_add(link->GetCapacity(), std::memory_order_seq_cst);
    // Once chained, the consumer may free the old link when it has read it empty.
    m_WriteLink->next.store(link, std::memory_order_release);
    m_WriteLink = link;
}

void* GrowingRingbuffer::WritePtr(uint32_t& available)
{
    available = 0;
    if (m_WriteLink == nullptr)
        return nullptr;
    const uint32_t room = m_MaximumSize - m_Used.load(std::memory_order_seq_cst);
    return m_WriteLink->WritePointer(room, available);
}

void GrowingRingbuffer::WritePtrUpdate(uint32_t size)
{
    // A caller that got no area from WritePtr may pass 0, even when there is no link.
    if (size == 0)
        return;
    m_WriteLink->WriteCommit(size);
    m_Used.fetch_add(size, std::memory_order_seq_cst);
    AppendLinkIfWriteLinkFull();
}

const void* GrowingRingbuffer::ReadPtr(uint32_t& available)
{
    available = 0;
    if (m_ReadLink == nullptr)
        return nullptr;
    for (;;)
    {
        const void* source = m_ReadLink->ReadPointer(0xFFFFFFFFu, available);
        if (available != 0)
            return source;
        RingbufferLink* before = m_ReadLink;
        DropReadLinkIfEmpty();
        // The same link means that it has no successor, or that bytes arrived after the read
        // above. Either way available is 0 and the caller can try again.
        if (m_ReadLink == before)
            return source;
    }
}

void GrowingRingbuffer::DropReadLinkIfEmpty()
{
    // The successor is loaded before the emptiness test: every write into
    // this link happened before the successor was chained.
    RingbufferLink* next = m_ReadLink->next.load(std::memory_order_acquire);
    // Were emptiness tested first, the producer could fill this link and chain another in between,
    // and the new bytes would be freed unread.
    if (next == nullptr || !m_ReadLink->IsEmpty())
        return;
    m_TotalCapacity.fetch_sub(m_ReadLink->GetCapacity(), std::memory_order_seq_cst);
    KORVI_DELETE(m_ReadLink, m_Label);
    m_ReadLink = next;
}

const void* GrowingRingbuffer::Peek(uint32_t size)
{
    if (m_ReadLink == nullptr)
        return nullptr;
    for (;;)
    {
        uint32_t area = 0;
        const void* source = m_ReadLink->ReadPointer(size, area);
        if (area == size)
            return source;
        if (area == 0)
        {
            // An empty link with a successor: the producer has moved on.
            RingbufferLink* before = m_ReadLink;
            DropReadLinkIfEmpty();
            if (m_ReadLink == before)
                return nullptr;
            continue;
        }
        // A value is committed whole, so a shorter area is taken for padding and dropped. This
        // relies on size being that of the next value: asking for 8 bytes when only a 4-byte value
        // is queued would discard it.
        m_ReadLink->ReadCommit(area);
        m_Used.fetch_sub(area, std::memory_order_seq_cst);
        DropReadLinkIfEmpty();
    }
}

void GrowingRingbuffer::Consume(uint32_t size)
{
    // Size must not exceed the area that Peek or ReadPtr gave. Their pointer is invalid
    // afterwards, as the producer may overwrite the bytes and the link may be freed.
    m_ReadLink->ReadCommit(size);
    m_Used.fetch_sub(size, std::memory_order_seq_cst);
    DropReadLinkIfEmpty();
}

bool GrowingRingbuffer::IsEmpty()
{
    return m_Used.load(std::memory_order_seq_cst) == 0;
}

int GrowingRingbuffer::CountLinks() const
{
    int count = 0;
    for (RingbufferLink* link = m_ReadLink; link != nullptr; link = link->next.load(std::memory_order_acquire))
        count++;
    return count;
}
