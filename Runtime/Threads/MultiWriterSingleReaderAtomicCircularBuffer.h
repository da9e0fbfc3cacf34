#pragma once
// A ring of length-prefixed payloads that any number of threads write and
// one thread reads. Writers reserve space by compare-and-swap, copy their
// data in any order, and payloads become readable strictly in reservation
// order. Each payload is a 32-bit length followed by the data rounded up to
// 4 bytes.
#include <atomic>
#include <cstdint>

class MultiWriterSingleReaderAtomicCircularBuffer
{
public:
    // size is rounded up to a power of two (at least 16 bytes).
    explicit MultiWriterSingleReaderAtomicCircularBuffer(uint32_t size);
    ~MultiWriterSingleReaderAtomicCircularBuffer();
    MultiWriterSingleReaderAtomicCircularBuffer(const MultiWriterSingleReaderAtomicCircularBuffer&) = delete;
    MultiWriterSingleReaderAtomicCircularBuffer& operator=(const MultiWriterSingleReaderAtomicCircularBuffer&) = delete;

    // Reserves a payload of size bytes: the address of its length word, or
    // null when the buffer has no room for it now.
    void* ReserveSpaceForData(uint32_t size);
    // Copies into the reserved payload at offset, wrapping at the buffer end.
    void CopyDataToBuffer(void* handle, const void* data, uint32_t offset, uint32_t size);
    // Copies, then publishes the payload once every payload reserved before
    // it has been published.
    void CopyDataAndMakeAvailableForRead(void* handle, const void* data, uint32_t offset, uint32_t size);

    // Reader side: the length of the next payload, 0 when none is readable.
    uint32_t GetNextPayloadSize();
    // Copies the next payload to destination (which holds size bytes) and
    // consumes it. False when nothing is readable or the payload does not fit;
    // the payload then stays.
    bool ReadNextPayload(void* destination, uint32_t size);

    uint32_t GetSize() const { return m_Size; }

private:
    static uint32_t PayloadSpace(uint32_t size) { return 4 + ((size + 3) & ~3u); }
    void CopyIn(uint32_t position, const void* data, uint32_t size);
    void CopyOut(uint32_t position, void* destination, uint32_t size) const;
    uint32_t ReadLength(uint32_t position) const;

    char* m_Buffer;
    char* m_BufferEnd;
    uint32_t m_Size;  // a power of two; positions are taken modulo it
    alignas(64) std::atomic<uint32_t> m_ReadPosition;
    alignas(64) std::atomic<uint32_t> m_PublishedWritePosition;
    alignas(64) std::atomic<uint32_t> m_ReservedWritePosition;
};
