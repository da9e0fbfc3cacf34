#pragma once
// A byte stream between exactly one writer thread and one reader thread over
// a ring buffer. The writer places items and publishes how far it has
// written (WriteSubmitData); the reader consumes items and publishes how far
// it has read (ReadReleaseData). A side that catches up with the other spins
// briefly, then sleeps on its own semaphore until the other side publishes.
//
// The same type is also a growable single-threaded buffer and a reader over
// fixed memory. Items larger than GetMaxNonStreamSize travel in chunks
// (WriteStreamingData / ReadStreamingData). An item that can never fit the
// ring is refused with an assertion message rather than waited on.
//
// Publications are release stores read with acquire loads. A side that
// goes to sleep raises its waiting flag and passes a process-wide fence
// before it looks at the other side's position once more, so the other
// side's publications need no fence of their own to see the flag (where the
// system has no such fence, every publication fences instead).
//
// Both sides must publish regularly: a writer that waits for room while
// holding unsubmitted data, or a reader that waits for data while holding
// unreleased items, can wait for each other.
#include <atomic>
#include <cstdint>
#include <cstring>
#include "Runtime/Threads/Posix/PlatformSemaphore.h"

class ThreadedStreamBuffer
{
public:
    typedef uint32_t size_type;

    enum BufferMode
    {
        kModeThreaded = 0,  // one writer thread, one reader thread
        kModeReadOnly = 1,  // reads memory it does not own; also the state after construction
        kModeGrowable = 2   // single-threaded, grows on demand
    };

    enum
    {
        kGrowStep = 8192,
        kSpinCount = 10000,
        // A writer that has the room it needs waits at most this many
        // pauses for its resume space.
        kResumeSpins = 64,
        // What a side that caught up with the other waits for past its item
        // (when it does not sleep): the writer's room, and the reader's data
        // unless SetReadResumeSpace says otherwise.
        kSpinResumeBytes = 4096,
        // A reader waiting for its resume space looks at the writer first
        // after this long, then at doubling intervals up to the longest,
        // and goes on after kResumeMaxNanoseconds at most.
        kResumeFirstLookNanoseconds = 1000,
        kResumeLongestLookIntervalNanoseconds = 16000,
        kResumeMaxNanoseconds = 50000,
        kChunkMarker = 1234,
        // The line size the prefetches step by.
        kPrefetchLineBytes = 64,
        // With publishing before waits on, a writer that has placed this many
        // bytes since it last published publishes the items it completed,
        // so a long command reaches a waiting reader in parts.
        kPublishBatchBytes = 4096
    };

    // Called with true just before a side blocks and with false after it.
    typedef void (*WaitCallback)(bool waiting);
    // Called while the reader spins; true restarts the spin count.
    typedef bool (*IdlePoll)();
    // Fills at most maxSize bytes at destination, sets written, and answers
    // whether more chunks follow.
    typedef bool (*DataProducer)(void* userData, void* destination, size_type maxSize, size_type& written);
    // Receives one chunk.
    typedef void (*DataConsumer)(void* userData, const void* data, size_type size);

    struct BufferState
    {
        size_type bufferPos;     // position in the buffer
        size_type bufferEnd;     // how far this side may go without checking
        size_type bufferOffset;  // stream position of the buffer start
    };

    ThreadedStreamBuffer();
    ThreadedStreamBuffer(BufferMode mode, size_type size);
    ~ThreadedStreamBuffer();
    ThreadedStreamBuffer(const ThreadedStreamBuffer&) = delete;
    ThreadedStreamBuffer& operator=(const ThreadedStreamBuffer&) = delete;

    void Create(BufferMode mode, size_type size);
    void CreateReadOnly(const void* memory, size_type size);
    void Destroy();
    void ResetGrowable();

    BufferMode GetMode() const { return m_Mode; }
    char* GetBuffer() { return m_Buffer; }
    // Bytes written in growable mode, else the buffer size.
    size_type GetCurrentSize() const { return m_Mode == kModeGrowable ? m_Writer.bufferPos : m_BufferSize; }
    size_type GetBufferSize() const { return m_BufferSize; }
    // Items larger than this go through the chunked transfer.
    size_type GetMaxNonStreamSize() const { return m_BufferSize / 2; }
    bool HasDataToRead() const;

    // Writer side. The per-item paths are a compare and an add, always inlined.
    // Room for size bytes at the alignment; null when the item can never fit
    // (refused with an assertion message).
    inline __attribute__((always_inline)) void* GetWriteDataPointer(size_type size, size_type alignment)
    {
        return PlaceOnSide<true>(size, alignment);
    }
    // Writes 4-byte values as one item each and gives room for the item of
    // size bytes at the alignment after them: when all end before this
    // side's limit they are placed as single items would be, with one look
    // at the write position (a command id, its counts and its payload would
    // otherwise be a chain of stores and reloads of the position through
    // memory). Null as GetWriteDataPointer.
    template<size_t N>
    inline __attribute__((always_inline)) void* WriteValuesAndGetDataPointer(const uint32_t (&values)[N], size_type size, size_type alignment)
    {
        const uint64_t first = m_Writer.bufferPos;
        const uint64_t pos = AlignedStart(first + sizeof(values), alignment);
        const uint64_t end = pos + RoundedItemSize(size);
        if (__builtin_expect(end <= m_Writer.bufferEnd, 1))
        {
            char* buffer = m_Buffer;
            memcpy(buffer + first, values, sizeof(values));
            m_Writer.bufferPos = static_cast<size_type>(end);
            return buffer + pos;
        }
        // Each item is complete before the next one's room is looked for,
        // which may publish it.
        for (uint32_t value : values)
            WriteValueType(value);
        return GetWriteDataPointer(size, alignment);
    }
    template<typename T>
    inline __attribute__((always_inline)) bool WriteValueType(const T& value, size_type alignment = 4)
    {
        void* destination = GetWriteDataPointer(sizeof(T), alignment);
        if (destination == nullptr)
            return false;
        memcpy(destination, &value, sizeof(T));
        return true;
    }
    // Publishes every item written so far (a release store) and wakes the
    // reader only when it sleeps.
    inline __attribute__((always_inline)) void WriteSubmitData()
    {
        const size_type writerPos = m_Writer.bufferPos + m_Writer.bufferOffset;
        if (__builtin_expect(m_FencedPublish, 0))
            return PublishWritePositionOrdered(writerPos);
        m_WriterPublishedPos.store(writerPos, std::memory_order_release);
        if (__builtin_expect(m_ReaderWaiting.load(std::memory_order_relaxed) != 0, 0))
            SendWriteSignal();
    }
    // Asks the cache for the bytes distance past the write position, so that
    // a publication does not wait for the stores of a writer of many small
    // items to fetch their lines (which the reader's core read last). Only
    // within the room the reader has given back: a line the reader has still
    // to read would be taken from it, and it would miss on it again. Two
    // lines: an item run of about a line per call would leave every few
    // lines to a miss of the stores themselves. With an eviction distance
    // set, first evicts the lines up to that distance ahead. Always
    // inlined, as PrefetchRead is.
    inline __attribute__((always_inline)) void PrefetchWrite(size_type distance)
    {
        if (m_WriterEvictDistance != 0)
            EvictAheadOfWriter();
        const uint64_t ahead = (uint64_t)m_Writer.bufferPos + distance;
        if (ahead + kPrefetchLineBytes < m_WriterRoom)
        {
            PrefetchLineForWriting(m_Buffer + ahead);
            PrefetchLineForWriting(m_Buffer + ahead + kPrefetchLineBytes);
        }
    }
    // Copying form: the total size, then each chunk of up to chunkSize bytes
    // followed by a marker, submitted chunk by chunk.
    bool WriteStreamingData(const void* data, size_type size, size_type alignment, size_type chunkSize);
    // Producer form: chunks of at most maxChunk bytes until the producer
    // answers that no more follow.
    bool WriteStreamingData(DataProducer producer, void* userData, size_type alignment, size_type maxChunk);

    // Reader side.
    // The next item of size bytes at the alignment; null when it can never
    // arrive (refused with an assertion message).
    inline __attribute__((always_inline)) const void* GetReadDataPointer(size_type size, size_type alignment)
    {
        return PlaceOnSide<false>(size, alignment);
    }
    template<typename T>
    inline __attribute__((always_inline)) bool ReadValueType(T& value, size_type alignment = 4)
    {
        const void* source = GetReadDataPointer(sizeof(T), alignment);
        if (source == nullptr)
            return false;
        memcpy(&value, source, sizeof(T));
        return true;
    }
    // Publishes the read position (a release store) and wakes the writer
    // only when it sleeps for the room given back. Lazy and without
    // process-wide fences, this may miss a writer that has just gone to
    // sleep: the next release sees it, and a reader about to wait always
    // fences and checks first, so the writer is late by a release at most.
    inline __attribute__((always_inline)) void ReadReleaseData() { PublishReadPosition(!m_LazyWriterWakeup); }
    // Asks the cache for the bytes distance past the read position, which a
    // reader of many small items reaches shortly (they come from another core).
    // Only within what the writer has published: a line it is still writing
    // would be taken from it, and its stores would wait to take it back. Two
    // lines, as PrefetchWrite. Always inlined: a caller the compiler does
    // not inline it into sees a function of loads and prefetches only,
    // which it takes for one without effects, and drops the call (the
    // render thread's loop asked for no line at all that way).
    inline __attribute__((always_inline)) void PrefetchRead(size_type distance) const
    {
        const uint64_t ahead = (uint64_t)m_Reader.bufferPos + distance;
        if (ahead + kPrefetchLineBytes < m_Reader.bufferEnd)
        {
            __builtin_prefetch(m_Buffer + ahead);
            __builtin_prefetch(m_Buffer + ahead + kPrefetchLineBytes);
        }
    }
    // Reads the copying form; destination may be null to skip the data.
    bool ReadStreamingData(void* destination, size_type size, size_type alignment, size_type chunkSize);
    // Reads the producer form, handing each chunk to the consumer (which may
    // be null); answers the sum of the chunk lengths.
    size_type ReadStreamingData(DataConsumer consumer, void* userData, size_type alignment, size_type maxChunk);

    // Moves an item that passes this side's end limit: wraps it to the
    // buffer start when it passes the buffer end, then waits (or grows) until
    // it fits. False when it can never fit.
    bool HandleWriteOverflow(size_type& pos, size_type& end);
    bool HandleReadOverflow(size_type& pos, size_type& end);
    size_type ClampToBufferSize(int64_t value) const
    {
        return value < 0 ? 0 : value > (int64_t)m_BufferSize ? m_BufferSize : (size_type)value;
    }

    void SetReadWaitCallback(WaitCallback callback) { m_ReadWaitCallback = callback; }
    void SetWriteWaitCallback(WaitCallback callback) { m_WriteWaitCallback = callback; }
    void SetReadIdlePoll(IdlePoll poll) { m_ReadIdlePoll = poll; }
    // On: a side that runs out of room (writer) or data (reader) first
    // publishes everything it has written or consumed, so neither can wait
    // for the other while holding back what the other needs. A reader must
    // then not keep pointers to items it read before a read that may wait.
    // The writer then also publishes its completed items every
    // kPublishBatchBytes.
    void SetPublishBeforeWait(bool publish)
    {
        m_PublishBeforeWait = publish;
        m_Writer.bufferEnd = WriterLimit();
    }
    // With publishing before waits on: a writer that runs out of room waits
    // until this many bytes are free again (or all the reader can give back),
    // so that a writer ahead of its reader does not follow it item by item,
    // each step a cache-line exchange with the reader's releases.
    void SetWriteResumeSpace(size_type bytes) { m_WriteResumeSpace = bytes; }
    // On: where the system has no process-wide fence, the reader's releases
    // skip the full fence that lets them see a writer that went to sleep at
    // the same moment; such a writer is woken by a later release or, at the
    // latest, when the reader waits for data. For a reader that blocks on
    // nothing but this stream.
    void SetLazyWriterWakeup(bool lazy) { m_LazyWriterWakeup = lazy; }
    // A reader that caught up with the writer goes on once this many bytes
    // past its item are published, once the writer has published nothing
    // more between two of its looks, or after kResumeMaxNanoseconds.
    void SetReadResumeSpace(size_type bytes) { m_ReadResumeSpace = bytes; }
    // Off: a reader that runs out of data sleeps at once instead of spinning
    // (up to kSpinCount steps) for more, and goes on with the item it waited
    // for alone. For a reader whose writer submits seldom (a batch at a time,
    // far apart), whose spin would only take a core from the threads that
    // run meanwhile.
    void SetReadSpinning(bool spin)
    {
        m_ReadSpinCount = spin ? (int)kSpinCount : 0;
        if (!spin)
            m_ReadResumeSpace = 0;
    }

    // Non-zero: PrefetchWrite evicts from every cache each line up to this
    // many bytes past the write position that the reader has given back,
    // before the writer stores into it. The reader's caches hold the lines
    // it read a lap ago; a store that takes a line from them costs a round
    // trip to the reader's core, and where the two cores share no cache
    // those round trips cost several times what a line from memory does and
    // do not overlap, so the writer stalls on every line. Evicted early, the
    // line comes from memory. Does nothing where the processor has no
    // unordered line flush, and for streams other than threaded ones.
    void SetWriterEvictDistance(size_type distance);
    // The distance in force: 0 when off, also where the processor cannot evict.
    size_type GetWriterEvictDistance() const { return m_WriterEvictDistance; }
    // The buffer position up to which the lines ahead of the writer are
    // evicted (a line multiple, within the room the reader has given back).
    size_type GetWriterEvictedPosition() const { return m_WriterEvictedPos; }

    // A threaded stream then publishes as on a system without process-wide
    // fences, so that tests cover that form too. Call before use.
    void UseOrderedPublicationsForTests() { m_FencedPublish = m_Mode == kModeThreaded; }

    // Total time each side spent blocked; read while both sides are idle.
    double GetReadWaitSeconds() const { return m_ReadWaitSeconds; }
    double GetWriteWaitSeconds() const { return m_WriteWaitSeconds; }

private:
    // The placement rule in 64-bit arithmetic.
    static inline __attribute__((always_inline)) uint64_t AlignedStart(uint64_t start, size_type alignment)
    {
        return alignment > 4 ? (start + alignment - 1) & ~static_cast<uint64_t>(alignment - 1) : start;
    }
    static inline __attribute__((always_inline)) uint64_t RoundedItemSize(size_type size)
    {
        return (static_cast<uint64_t>(size) + 3) & ~static_cast<uint64_t>(3);
    }
    // Places the next item of the writer's or the reader's side. The
    // position stays in a register from item to item: no local of the fast
    // path has its address taken, the limit (never above the 32-bit buffer
    // size) also rules out the stream arithmetic overflow, and the position
    // is stored on both paths after they meet, so the next item need not
    // reload it.
    template<bool Writer>
    inline __attribute__((always_inline)) char* PlaceOnSide(size_type size, size_type alignment)
    {
        BufferState& side = Writer ? m_Writer : m_Reader;
        uint64_t pos = AlignedStart(side.bufferPos, alignment);
        uint64_t end = pos + RoundedItemSize(size);
        char* buffer = m_Buffer;
        if (__builtin_expect(end > side.bufferEnd, 0))
        {
            char* placed = PlaceOnSideAfterOverflow(Writer, size, alignment);
            if (placed == nullptr)
                return nullptr;
            buffer = m_Buffer;
            pos = static_cast<uint64_t>(placed - buffer);
            end = side.bufferPos;
        }
        side.bufferPos = static_cast<size_type>(end);
        return buffer + pos;
    }
    // An item that passes its side's limit: placed by PlaceItem and moved by
    // that side's overflow handler. Null when it can never fit.
    char* PlaceOnSideAfterOverflow(bool writer, size_type size, size_type alignment);
    // Aligns start (an alignment above 4 rounds it up; positions otherwise
    // stay multiples of 4) and gives the item's end. False when the 32-bit
    // stream arithmetic would overflow.
    static inline __attribute__((always_inline)) bool PlaceItem(size_type start, size_type size, size_type alignment, size_type& pos, size_type& end)
    {
        const uint64_t aligned = AlignedStart(start, alignment);
        const uint64_t itemEnd = aligned + RoundedItemSize(size);
        if (itemEnd > 0xFFFFFFFFu)
            return ReportItemTooLarge(size);
        pos = (size_type)aligned;
        end = (size_type)itemEnd;
        return true;
    }
    static bool ReportItemTooLarge(size_type size);
    static size_type SlotSize(size_type size, size_type alignment)
    {
        size_type step = alignment > 4 ? alignment : 4;
        return (size + step - 1) / step * step;
    }
    // The eviction frontier moves up to distance past the write position,
    // but never past the room the reader has given back; the writer's wrap
    // sets it back to the buffer start.
    inline __attribute__((always_inline)) void EvictAheadOfWriter()
    {
        uint64_t target = (uint64_t)m_Writer.bufferPos + m_WriterEvictDistance;
        if (target > m_WriterRoom)
            target = m_WriterRoom;
        // Whole lines only: the line the room ends in may still hold bytes
        // the reader has to read (the buffer starts on a line).
        target &= ~(uint64_t)(kPrefetchLineBytes - 1);
        uint64_t line = m_WriterEvictedPos;
        if (__builtin_expect(line >= target, 1))
            return;
        do
        {
#if defined(__x86_64__) || defined(__i386__)
            __asm__ __volatile__("clflushopt %0" : : "m"(*(m_Buffer + line)));
#endif
            line += kPrefetchLineBytes;
        }
        while (line < target);
        m_WriterEvictedPos = static_cast<size_type>(line);
    }
    // A line the writer is about to store into is asked for in the state
    // that allows stores where the processor can (fetched for reading, it
    // would be fetched a second time for the first store).
    inline __attribute__((always_inline)) void PrefetchLineForWriting(const char* line) const
    {
#if defined(__x86_64__) || defined(__i386__)
        if (m_PrefetchForWriting)
        {
            __asm__ __volatile__("prefetchw %0" : : "m"(*line));
            return;
        }
#endif
        __builtin_prefetch(line, 1);
    }
    void SendWriteSignal();
    void SendReadSignal(size_type readerPos);
    // Publishes the read position and wakes a writer that sleeps for the
    // room it gives back; fence: that writer may have gone to sleep at this
    // moment, even without process-wide fences.
    inline __attribute__((always_inline)) void PublishReadPosition(bool fence)
    {
        const size_type readerPos = m_Reader.bufferPos + m_Reader.bufferOffset;
        if (__builtin_expect(fence && m_FencedPublish, 0))
            return PublishReadPositionOrdered(readerPos);
        m_ReaderPublishedPos.store(readerPos, std::memory_order_release);
        if (__builtin_expect(m_WriterWaiting.load(std::memory_order_acquire) != 0, 0))
            SendReadSignal(readerPos);
    }
    // Without process-wide fences: the publication and the look at the other
    // side's waiting counter are sequentially consistent, as are the
    // sleeping side's raising of its counter and its look back.
    void PublishWritePositionOrdered(size_type writerPos);
    void PublishReadPositionOrdered(size_type readerPos);
    // A side about to sleep has raised its flag: orders that before its next
    // look at the other side's position, for the other side's unfenced
    // publications as well.
    void FenceBeforeSleep() const;
    // Where the writer's per-item check stops it next: the room it has, or
    // with batching the next batch boundary when that comes first.
    size_type WriterLimit() const
    {
        if (!m_PublishBeforeWait || m_Mode != kModeThreaded)
            return m_WriterRoom;
        const uint64_t batch = (uint64_t)m_Writer.bufferPos + kPublishBatchBytes;
        return batch < m_WriterRoom ? (size_type)batch : m_WriterRoom;
    }
    void ResetStates();

    BufferMode m_Mode;
    char* m_Buffer;
    size_type m_BufferSize;
    std::atomic<int> m_WriterWaiting;
    std::atomic<int> m_ReaderWaiting;
    PlatformSemaphore m_WriteSemaphore;  // the writer sleeps on it
    PlatformSemaphore m_ReadSemaphore;   // the reader sleeps on it
    double m_ReadWaitSeconds;
    double m_WriteWaitSeconds;
    WaitCallback m_ReadWaitCallback;
    WaitCallback m_WriteWaitCallback;
    IdlePoll m_ReadIdlePoll;
    bool m_PublishBeforeWait = false;
    size_type m_WriteResumeSpace = 0;
    bool m_LazyWriterWakeup = false;
    size_type m_ReadResumeSpace = kSpinResumeBytes;
    int m_ReadSpinCount = kSpinCount;
    // No process-wide fence on this system: every publication fences.
    bool m_FencedPublish = false;
    // The processor has a prefetch for writing (see PrefetchLineForWriting).
    bool m_PrefetchForWriting = false;
    // See SetWriterEvictDistance; 0 is off.
    size_type m_WriterEvictDistance = 0;

    // The only state both sides touch, each published position on its own line.
    alignas(64) std::atomic<size_type> m_ReaderPublishedPos;
    alignas(64) std::atomic<size_type> m_WriterPublishedPos;
    // The read position a sleeping writer needs before it is woken.
    std::atomic<size_type> m_WriterResumePos;
    alignas(64) BufferState m_Reader;
    alignas(64) BufferState m_Writer;
    // How far the writer may go before it must look at the reader's position.
    size_type m_WriterRoom = 0;
    // The writer's buffer position up to which lines are evicted (a line
    // multiple).
    size_type m_WriterEvictedPos = 0;
};
