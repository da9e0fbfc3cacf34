/*
 * Passes variable-length payloads from many writer threads to one reader through a ring of bytes,
 * without a lock. A writer claims space by advancing the reserved position, copies its bytes in,
 * then advances the published position. The reader consumes up to the published position and
 * advances the read position, which gives the space back. All three are running byte counts,
 * masked to an index only where memory is touched.
 */
#include "Runtime/Threads/MultiWriterSingleReaderAtomicCircularBuffer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include <cstring>

MultiWriterSingleReaderAtomicCircularBuffer::MultiWriterSingleReaderAtomicCircularBuffer(uint32_t size)
    : m_ReadPosition(0), m_PublishedWritePosition(0), m_ReservedWritePosition(0)
{
    uint32_t powerOfTwo = 16;
    // The cap matters: one more shift past 0x80000000 would give 0 and the loop would never end. A
    // size of 100 becomes 128.
    while (powerOfTwo < size && powerOfTwo < 0x80000000u)
        powerOfTwo <<= 1;
    m_Size = powerOfTwo;
    m_Buffer = static_cast<char*>(KORVI_MALLOC_ALIGNED(kMemThread, m_Size, 16));
    m_BufferEnd = m_Buffer + m_Size;
}

MultiWriterSingleReaderAtomicCircularBuffer::~MultiWriterSingleReaderAtomicCircularBuffer()
{
    KORVI_FREE(kMemThread, m_Buffer);
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyIn(uint32_t position, const void* data, uint32_t size)
{
    // In a 64-byte ring, 21 bytes at position 60 are split into 4 bytes at index 60 and 17 at
    // index 0.
    uint32_t index = position & (m_Size - 1);
    uint32_t first = m_Size - index < size ? m_Size - index : size;
    memcpy(m_Buffer + index, data, first);
    if (first < size)
        memcpy(m_Buffer, static_cast<const char*>(data) + first, size - first);
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyOut(uint32_t position, void* destination, uint32_t size) const
{
    uint32_t index = position & (m_Size - 1);
    uint32_t first = m_Size - index < size ? m_Size - index : size;
    memcpy(destination, m_Buffer + index, first);
    if (first < size)
        memcpy(static_cast<char*>(destination) + first, m_Buffer, size - first);
}

uint32_t MultiWriterSingleReaderAtomicCircularBuffer::ReadLength(uint32_t position) const
{
    // Payloads are multiples of 4 bytes in a power-of-two ring, so a length
    // word never straddles the end.
    uint32_t length;
    memcpy(&length, m_Buffer + (position & (m_Size - 1)), sizeof(length));
    return length;
}

void* MultiWriterSingleReaderAtomicCircularBuffer::ReserveSpaceForData(uint32_t size)
{
    // Checked before rounding, because PayloadSpace would wrap for huge sizes: 0xFFFFFFFF would
    // seem to need only 4 bytes.
    if (size > m_Size)
        return nullptr;
    uint32_t space = PayloadSpace(size);
    uint32_t reserved = m_ReservedWritePosition.load(std::memory_order_relaxed);
    do
    {
        // Pairs with the release store in ReadNextPayload, so the reader has finished copying out
        // of any space reused here. It is reloaded on each retry, while a failed exchange
        // refreshes reserved.
        uint32_t read = m_ReadPosition.load(std::memory_order_acquire);
        // Filling the ring completely would make it look empty.
        if (reserved - read + space >= m_Size)
            return nullptr;
    }
    while (!m_ReservedWritePosition.compare_exchange_weak(reserved, reserved + space, std::memory_order_relaxed, std::memory_order_relaxed));

    char* handle = m_Buffer + (reserved & (m_Size - 1));
    // The length goes in now because publishing reads it back from the ring to learn how far to
    // advance.
    memcpy(handle, &size, sizeof(size));
    return handle;
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyDataToBuffer(void* handle, const void* data, uint32_t offset, uint32_t size)
{
    uint32_t start = (uint32_t)(static_cast<char*>(handle) - m_Buffer);
    CopyIn(start + 4 + offset, data, size);
}

void MultiWriterSingleReaderAtomicCircularBuffer::CopyDataAndMakeAvailableForRead(void* handle, const void* data, uint32_t offset, uint32_t size)
{
    CopyDataToBuffer(handle, data, offset, size);

    uint32_t index = (uint32_t)(static_cast<char*>(handle) - m_Buffer);
    // The step comes from the stored length, not from size, so the final copy may be partial or
    // empty and the whole reservation is still published.
    uint32_t length;
    memcpy(&length, handle, sizeof(length));
    uint32_t space = PayloadSpace(length);
    // The handle gives the payload's index in the ring. The published
    // position trails this payload's start by less than the ring size, so
    // the two are equal exactly when their indices are.
    for (;;)
    {
        uint32_t published = m_PublishedWritePosition.load(std::memory_order_acquire);
        // Release makes the copied bytes visible to the reader's acquire load of this position.
        if ((published & (m_Size - 1)) == index &&
            m_PublishedWritePosition.compare_exchange_strong(published, published + space, std::memory_order_release, std::memory_order_relaxed))
            return;
        // An earlier reservation is still unpublished; one that is never published would hold up
        // every later writer here.
        Thread::Sleep(0.000001);
    }
}

uint32_t MultiWriterSingleReaderAtomicCircularBuffer::GetNextPayloadSize()
{
    // Relaxed is enough, since only the reader thread stores this position.
    uint32_t read = m_ReadPosition.load(std::memory_order_relaxed);
    if (read == m_PublishedWritePosition.load(std::memory_order_acquire))
        return 0;
    return ReadLength(read);
}

bool MultiWriterSingleReaderAtomicCircularBuffer::ReadNextPayload(void* destination, uint32_t size)
{
    uint32_t read = m_ReadPosition.load(std::memory_order_relaxed);
    if (read == m_PublishedWritePosition.load(std::memory_order_acquire))
        return false;
    uint32_t length = ReadLength(read);
    // Only the payload's own bytes are copied: its rounding padding would
    // run past a destination sized by GetNextPayloadSize.
    if (length > size)
        return false;
    CopyOut(read + 4, destination, length);
    // Stored only after the copy, since writers may overwrite the space from here on. A 21-byte
    // payload advances it by 28.
    m_ReadPosition.store(read + PayloadSpace(length), std::memory_order_release);
    return true;
}
