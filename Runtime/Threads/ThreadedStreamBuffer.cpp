#include "Runtime/Threads/ThreadedStreamBuffer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Threads/CpuRelax.h"
#include "Runtime/Threads/ProcessWideFence.h"
#include "Runtime/Utilities/LogAssert.h"
#include <sched.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <time.h>

namespace
{
    inline uint64_t NowTicks()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec;
    }

    inline double SecondsSince(uint64_t start)
    {
        return (double)TimeToNanoseconds(NowTicks() - start) * 1e-9;
    }

    // One step of a side's spin before it sleeps; answers the pauses spent.
    // Every look at the other side's position takes that cache line from it,
    // and the other side pays for it at its next publication: the longer the
    // wait, the longer the pause between looks.
    inline int SpinBackoff(int spun)
    {
        const int pauses = spun < 16 ? 1 : (spun >> 4) < 32 ? (spun >> 4) : 32;
        for (int i = 0; i < pauses; i++)
            CpuRelax();
        return pauses;
    }

#if defined(__x86_64__) || defined(__i386__)
    enum CpuidRegister { kCpuidEbx, kCpuidEcx };
    // A feature bit of a cpuid leaf (subleaf 0); false where the leaf is missing.
    bool CpuidFeature(unsigned int leaf, CpuidRegister reg, unsigned int bit)
    {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(leaf, 0, &eax, &ebx, &ecx, &edx) == 0)
            return false;
        return ((reg == kCpuidEbx ? ebx : ecx) & (1u << bit)) != 0;
    }
#endif

    // The write prefetch of x86 processors is an extension (the PRFCHW bit
    // of the extended feature flags): where it is missing, the instruction
    // may fault.
    bool ProcessorHasPrefetchForWriting()
    {
#if defined(__x86_64__) || defined(__i386__)
        static const bool has = CpuidFeature(0x80000001u, kCpuidEcx, 8);
        return has;
#else
        return false;
#endif
    }

    // The line flush that waits for no other flush (the CLFLUSHOPT bit of
    // the structured extended feature flags).
    bool ProcessorHasUnorderedLineFlush()
    {
#if defined(__x86_64__) || defined(__i386__)
        static const bool has = CpuidFeature(7, kCpuidEbx, 23);
        return has;
#else
        return false;
#endif
    }

    // Distance from b to a on the 32-bit stream, which may wrap.
    inline int64_t StreamDistance(uint32_t a, uint32_t b) { return (int64_t)(int32_t)(a - b); }
}

ThreadedStreamBuffer::ThreadedStreamBuffer()
    : m_Mode(kModeReadOnly), m_Buffer(nullptr), m_BufferSize(0), m_WriterWaiting(0), m_ReaderWaiting(0),
      m_ReadWaitSeconds(0.0), m_WriteWaitSeconds(0.0), m_ReadWaitCallback(nullptr), m_WriteWaitCallback(nullptr),
      m_ReadIdlePoll(nullptr), m_ReaderPublishedPos(0), m_WriterPublishedPos(0), m_WriterResumePos(0), m_Reader(), m_Writer()
{
}

ThreadedStreamBuffer::ThreadedStreamBuffer(BufferMode mode, size_type size) : ThreadedStreamBuffer()
{
    Create(mode, size);
}

ThreadedStreamBuffer::~ThreadedStreamBuffer()
{
    Destroy();
}

void ThreadedStreamBuffer::ResetStates()
{
    m_ReaderPublishedPos.store(0, std::memory_order_relaxed);
    m_WriterPublishedPos.store(0, std::memory_order_relaxed);
    m_WriterResumePos.store(0, std::memory_order_relaxed);
    m_WriterWaiting.store(0, std::memory_order_relaxed);
    m_ReaderWaiting.store(0, std::memory_order_relaxed);
    m_Reader = BufferState();
    m_Writer = BufferState();
    m_WriterRoom = m_BufferSize;
    m_Writer.bufferEnd = WriterLimit();
    m_WriterEvictedPos = 0;
}

void ThreadedStreamBuffer::SetWriterEvictDistance(size_type distance)
{
    m_WriterEvictDistance = m_Mode == kModeThreaded && ProcessorHasUnorderedLineFlush() ? distance : 0;
}

void ThreadedStreamBuffer::Create(BufferMode mode, size_type size)
{
    Destroy();
    m_Mode = mode;
    m_BufferSize = size;
    if (size > 0)
        m_Buffer = static_cast<char*>(KORVI_MALLOC_ALIGNED(kMemUtility, size, 64));
    ResetStates();
    if (mode == kModeThreaded)
    {
        m_FencedPublish = !ProcessWideFenceAvailable();
        m_PrefetchForWriting = ProcessorHasPrefetchForWriting();
        m_WriteSemaphore.Create();
        m_ReadSemaphore.Create();
    }
}

void ThreadedStreamBuffer::CreateReadOnly(const void* memory, size_type size)
{
    Destroy();
    m_Mode = kModeReadOnly;
    m_Buffer = static_cast<char*>(const_cast<void*>(memory));
    m_BufferSize = size;
    ResetStates();
    m_Reader.bufferEnd = size;
    m_WriterPublishedPos.store(size, std::memory_order_relaxed);
    // No room to write: every write takes the overflow path, which refuses
    // it, instead of landing in memory the stream does not own.
    m_WriterRoom = 0;
    m_Writer.bufferEnd = 0;
}

void ThreadedStreamBuffer::Destroy()
{
    if (m_Mode != kModeReadOnly)
        KORVI_FREE(kMemUtility, m_Buffer);
    if (m_Mode == kModeThreaded)
    {
        m_WriteSemaphore.Destroy();
        m_ReadSemaphore.Destroy();
    }
    m_Mode = kModeReadOnly;
    m_Buffer = nullptr;
    m_BufferSize = 0;
    m_WriterEvictDistance = 0;
    m_ReadWaitSeconds = 0.0;
    m_WriteWaitSeconds = 0.0;
    ResetStates();
}

void ThreadedStreamBuffer::ResetGrowable()
{
    ResetStates();
}

bool ThreadedStreamBuffer::HasDataToRead() const
{
    size_type readerPos = m_Reader.bufferPos + m_Reader.bufferOffset;
    return StreamDistance(m_WriterPublishedPos.load(std::memory_order_acquire), readerPos) > 0;
}

bool ThreadedStreamBuffer::ReportItemTooLarge(size_type size)
{
    AssertMsg(false, "ThreadedStreamBuffer: an item of %u bytes can never fit the stream; send it through WriteStreamingData.", size);
    return false;
}

void ThreadedStreamBuffer::SendWriteSignal()
{
    if (m_Mode != kModeThreaded)
        return;
    int expected = 1;
    if (m_ReaderWaiting.load(std::memory_order_relaxed) == 1 && m_ReaderWaiting.compare_exchange_strong(expected, 0))
        m_ReadSemaphore.Signal();
}

void ThreadedStreamBuffer::FenceBeforeSleep() const
{
    // Without process-wide fences both sides' publications and looks are
    // sequentially consistent, as this side's raising of its counter and its
    // look back are: no fence is needed then.
    if (!m_FencedPublish)
        ProcessWideFence();
}

void ThreadedStreamBuffer::PublishWritePositionOrdered(size_type writerPos)
{
    m_WriterPublishedPos.store(writerPos);
    if (m_ReaderWaiting.load() != 0)
        SendWriteSignal();
}

void ThreadedStreamBuffer::PublishReadPositionOrdered(size_type readerPos)
{
    m_ReaderPublishedPos.store(readerPos);
    if (m_WriterWaiting.load() != 0)
        SendReadSignal(readerPos);
}

void ThreadedStreamBuffer::SendReadSignal(size_type readerPos)
{
    if (m_Mode != kModeThreaded)
        return;
    // A sleeping writer is woken only once it has the room it waits for:
    // waking it for less would only put it back to sleep.
    int expected = 1;
    if (m_WriterWaiting.load(std::memory_order_acquire) == 1 && StreamDistance(readerPos, m_WriterResumePos.load(std::memory_order_relaxed)) >= 0 &&
        m_WriterWaiting.compare_exchange_strong(expected, 0))
        m_WriteSemaphore.Signal();
}

char* ThreadedStreamBuffer::PlaceOnSideAfterOverflow(bool writer, size_type size, size_type alignment)
{
    BufferState& side = writer ? m_Writer : m_Reader;
    size_type pos = 0;
    size_type end = 0;
    if (!PlaceItem(side.bufferPos, size, alignment, pos, end) || !(writer ? HandleWriteOverflow(pos, end) : HandleReadOverflow(pos, end)))
        return nullptr;
    side.bufferPos = end;
    return m_Buffer + pos;
}

bool ThreadedStreamBuffer::HandleWriteOverflow(size_type& pos, size_type& end)
{
    if (m_Mode == kModeGrowable)
    {
        uint64_t newSize = m_BufferSize;
        while (newSize < end)
        {
            uint64_t grow = end - pos > (size_type)kGrowStep ? end - pos : (size_type)kGrowStep;
            newSize += grow;
        }
        if (newSize > 0xFFFFFFFFu)
            return ReportItemTooLarge(end - pos);
        char* grown = static_cast<char*>(realloc_internal(m_Buffer, (size_t)newSize, 16, kMemUtility, kAllocateOptionNone, __FILE__, __LINE__));
        if (grown == nullptr)
            return false;
        m_Buffer = grown;
        m_BufferSize = (size_type)newSize;
        m_WriterRoom = m_BufferSize;
        m_Writer.bufferEnd = m_BufferSize;
        return true;
    }

    if (m_Mode != kModeThreaded)
    {
        AssertString("ThreadedStreamBuffer: cannot write to a read-only stream.");
        return false;
    }

    size_type itemSize = end - pos;
    if (itemSize > m_BufferSize)
        return ReportItemTooLarge(itemSize);

    if (m_PublishBeforeWait)
    {
        // Every item before this one is complete: publish them, whether
        // only a batch boundary was passed or the writer may have to wait.
        WriteSubmitData();
        if (end <= m_WriterRoom)
        {
            m_Writer.bufferEnd = WriterLimit();
            return true;
        }
    }
    if (end > m_BufferSize)
    {
        // The tail stays empty; the reader skips it by the same rule.
        end = itemSize;
        pos = 0;
        m_Writer.bufferPos = 0;
        m_Writer.bufferOffset += m_BufferSize;
        m_WriterEvictedPos = 0;
    }

    // How far the writer waits to get: the item's end, or with a resume
    // space that much room past the item's start, capped at what the reader
    // can give back (everything published, which is everything written).
    const size_type reachable = ClampToBufferSize(StreamDistance(m_WriterPublishedPos.load(std::memory_order_relaxed), m_Writer.bufferOffset) + m_BufferSize);
    size_type wanted = end;
    if (m_WriteResumeSpace != 0 && m_PublishBeforeWait)
    {
        const uint64_t resume = (uint64_t)pos + m_WriteResumeSpace;
        const size_type target = resume < reachable ? (size_type)resume : reachable;
        if (target > wanted)
            wanted = target;
    }
    // The read position at which the writer has that room.
    const size_type resumeReaderPos = m_Writer.bufferOffset + wanted - m_BufferSize;
    // A spinning writer that took each item's room as the reader gave it
    // back would follow the reader item by item, every step a cache-line
    // exchange with its releases: it goes on once kSpinResumeBytes more are
    // free, or the item fits and kResumeSpins pauses have passed.
    const uint64_t spinResume = (uint64_t)end + kSpinResumeBytes;
    const size_type spinWanted = spinResume < reachable ? (size_type)spinResume : reachable > wanted ? reachable : wanted;

    int resumeSpins = 0;
    int spin = 0;
    for (;;)
    {
        size_type readerPos = m_ReaderPublishedPos.load(std::memory_order_acquire);
        m_WriterRoom = ClampToBufferSize(StreamDistance(readerPos, m_Writer.bufferOffset) + m_BufferSize);
        if (m_WriterRoom >= wanted)
        {
            if (m_WriterRoom < spinWanted && resumeSpins < kResumeSpins)
            {
                resumeSpins += SpinBackoff(resumeSpins);
                continue;
            }
            m_Writer.bufferEnd = WriterLimit();
            return true;
        }
        // Spinning reads the reader's release line: worth it only while the
        // room is moments away, not while waiting for a resume space.
        if (spin < kSpinCount && wanted == end)
        {
            spin += SpinBackoff(spin);
            continue;
        }

        m_WriterResumePos.store(resumeReaderPos, std::memory_order_relaxed);
        m_WriterWaiting.fetch_add(1);
        FenceBeforeSleep();
        // The reader may have moved far enough before it could see that we
        // wait: then we wake ourselves (unless the reader already did).
        if (StreamDistance(m_ReaderPublishedPos.load(), resumeReaderPos) >= 0)
        {
            int expected = 1;
            if (m_WriterWaiting.compare_exchange_strong(expected, 0))
                m_WriteSemaphore.Signal();
        }
        SendWriteSignal();
        if (m_WriteWaitCallback != nullptr)
            m_WriteWaitCallback(true);
        uint64_t start = NowTicks();
        m_WriteSemaphore.WaitForSignal();
        m_WriteWaitSeconds += SecondsSince(start);
        if (m_WriteWaitCallback != nullptr)
            m_WriteWaitCallback(false);
    }
}

bool ThreadedStreamBuffer::HandleReadOverflow(size_type& pos, size_type& end)
{
    size_type itemSize = end - pos;
    if (itemSize > m_BufferSize)
        return ReportItemTooLarge(itemSize);

    if (m_Mode != kModeThreaded)
    {
        // No other thread will add data: what has been published is all.
        m_Reader.bufferEnd = ClampToBufferSize(StreamDistance(m_WriterPublishedPos.load(std::memory_order_acquire), m_Reader.bufferOffset));
        if (m_Reader.bufferEnd >= end)
            return true;
        AssertString("ThreadedStreamBuffer: read past the end of the data.");
        return false;
    }

    if (m_PublishBeforeWait)
    {
        // Fenced, unlike a lazy release: a writer asleep for room must not
        // be missed by a reader that may be about to sleep itself.
        PublishReadPosition(true);
    }
    if (end > m_BufferSize)
    {
        end = itemSize;
        pos = 0;
        m_Reader.bufferPos = 0;
        m_Reader.bufferOffset += m_BufferSize;
    }

    // With a resume space, a reader that has caught up with the writer lets
    // it get that far ahead again before going on, so the two do not share
    // the line being written and each publication as it is made. It looks
    // at the writer's position at growing intervals (each look takes that
    // line from the writer, whose next publication then waits for it), and
    // goes on with what it has once a look finds the writer no further, or
    // after kResumeMaxNanoseconds.
    const uint64_t resume = (uint64_t)end + m_ReadResumeSpace;
    const size_type wanted = resume < m_BufferSize ? (size_type)resume : m_BufferSize;
    bool resumeWaiting = false;
    uint64_t resumeStart = 0;
    uint64_t resumeInterval = kResumeFirstLookNanoseconds;
    size_type resumeSeen = 0;
    int spin = 0;
    for (;;)
    {
        size_type writerPos = m_WriterPublishedPos.load(std::memory_order_acquire);
        m_Reader.bufferEnd = ClampToBufferSize(StreamDistance(writerPos, m_Reader.bufferOffset));
        if (m_Reader.bufferEnd >= end)
        {
            if (m_Reader.bufferEnd >= wanted)
                return true;
            const uint64_t now = NowTicks();
            if (!resumeWaiting)
            {
                resumeWaiting = true;
                resumeStart = now;
            }
            else if (writerPos == resumeSeen || now - resumeStart >= kResumeMaxNanoseconds)
                return true;
            resumeSeen = writerPos;
            // Pauses alone, without looks, until the next look is due.
            const uint64_t lookAt = now + resumeInterval;
            do
                CpuRelax();
            while (NowTicks() < lookAt);
            if (resumeInterval < kResumeLongestLookIntervalNanoseconds)
                resumeInterval *= 2;
            continue;
        }
        if (m_ReadIdlePoll != nullptr)
        {
            if (m_ReadIdlePoll())
            {
                spin = 0;
                continue;
            }
            sched_yield();
        }
        if (spin < m_ReadSpinCount)
        {
            spin += SpinBackoff(spin);
            continue;
        }

        m_ReaderWaiting.fetch_add(1);
        FenceBeforeSleep();
        if (m_WriterPublishedPos.load() != writerPos)
        {
            int expected = 1;
            if (m_ReaderWaiting.compare_exchange_strong(expected, 0))
                m_ReadSemaphore.Signal();
        }
        SendReadSignal(m_ReaderPublishedPos.load(std::memory_order_relaxed));
        if (m_ReadWaitCallback != nullptr)
            m_ReadWaitCallback(true);
        uint64_t start = NowTicks();
        m_ReadSemaphore.WaitForSignal();
        m_ReadWaitSeconds += SecondsSince(start);
        if (m_ReadWaitCallback != nullptr)
            m_ReadWaitCallback(false);
    }
}

bool ThreadedStreamBuffer::WriteStreamingData(const void* data, size_type size, size_type alignment, size_type chunkSize)
{
    if (chunkSize == 0 || (m_Mode == kModeThreaded && SlotSize(chunkSize, alignment) > m_BufferSize))
        return ReportItemTooLarge(chunkSize);
    if (!WriteValueType<uint32_t>(size))
        return false;
    const char* source = static_cast<const char*>(data);
    for (size_type offset = 0; offset < size;)
    {
        size_type chunk = size - offset < chunkSize ? size - offset : chunkSize;
        size_type slot = SlotSize(chunk, alignment);
        char* destination = static_cast<char*>(GetWriteDataPointer(slot, alignment));
        if (destination == nullptr)
            return false;
        memcpy(destination, source + offset, chunk);
        memset(destination + chunk, 0, slot - chunk);
        if (!WriteValueType<uint32_t>(kChunkMarker))
            return false;
        WriteSubmitData();
        offset += chunk;
    }
    WriteSubmitData();
    return true;
}

bool ThreadedStreamBuffer::ReadStreamingData(void* destination, size_type size, size_type alignment, size_type chunkSize)
{
    if (chunkSize == 0 || (m_Mode == kModeThreaded && SlotSize(chunkSize, alignment) > m_BufferSize))
        return ReportItemTooLarge(chunkSize);
    uint32_t total = 0;
    if (!ReadValueType(total))
        return false;
    AssertMsg(total == size, "ThreadedStreamBuffer: streamed %u bytes, reader expects %u.", total, size);
    char* target = static_cast<char*>(destination);
    for (size_type offset = 0; offset < size;)
    {
        size_type chunk = size - offset < chunkSize ? size - offset : chunkSize;
        const char* source = static_cast<const char*>(GetReadDataPointer(SlotSize(chunk, alignment), alignment));
        if (source == nullptr)
            return false;
        if (target != nullptr)
            memcpy(target + offset, source, chunk);
        uint32_t marker = 0;
        if (!ReadValueType(marker))
            return false;
        AssertMsg(marker == kChunkMarker, "ThreadedStreamBuffer: chunk marker missing (read %u).", marker);
        ReadReleaseData();
        offset += chunk;
    }
    return true;
}

bool ThreadedStreamBuffer::WriteStreamingData(DataProducer producer, void* userData, size_type alignment, size_type maxChunk)
{
    size_type headerSlot = SlotSize(4, alignment);
    size_type dataSlot = SlotSize(maxChunk, alignment);
    if (maxChunk == 0 || (m_Mode == kModeThreaded && (uint64_t)headerSlot + dataSlot > m_BufferSize))
        return ReportItemTooLarge(maxChunk);
    bool more;
    do
    {
        char* slot = static_cast<char*>(GetWriteDataPointer(headerSlot + dataSlot, alignment));
        if (slot == nullptr)
            return false;
        size_type written = 0;
        more = producer(userData, slot + headerSlot, maxChunk, written);
        if (written > maxChunk)
        {
            AssertMsg(false, "ThreadedStreamBuffer: producer wrote %u bytes into a chunk of %u.", written, maxChunk);
            written = maxChunk;
        }
        uint32_t length = written;
        memcpy(slot, &length, sizeof(length));
        uint8_t moreWord[4] = {(uint8_t)(more ? 1 : 0), 0, 0, 0};
        if (!WriteValueType<uint32_t>(kChunkMarker) || !WriteValueType(moreWord))
            return false;
        WriteSubmitData();
    }
    while (more);
    return true;
}

ThreadedStreamBuffer::size_type ThreadedStreamBuffer::ReadStreamingData(DataConsumer consumer, void* userData, size_type alignment, size_type maxChunk)
{
    size_type headerSlot = SlotSize(4, alignment);
    size_type dataSlot = SlotSize(maxChunk, alignment);
    if (maxChunk == 0 || (m_Mode == kModeThreaded && (uint64_t)headerSlot + dataSlot > m_BufferSize))
        return ReportItemTooLarge(maxChunk);
    size_type total = 0;
    bool more;
    do
    {
        const char* slot = static_cast<const char*>(GetReadDataPointer(headerSlot + dataSlot, alignment));
        if (slot == nullptr)
            return total;
        uint32_t length;
        memcpy(&length, slot, sizeof(length));
        if (length > maxChunk)
            length = maxChunk;
        if (consumer != nullptr)
            consumer(userData, slot + headerSlot, length);
        total += length;
        uint32_t marker = 0;
        uint8_t moreWord[4] = {};
        if (!ReadValueType(marker) || !ReadValueType(moreWord))
            return total;
        AssertMsg(marker == kChunkMarker, "ThreadedStreamBuffer: chunk marker missing (read %u).", marker);
        more = moreWord[0] != 0;
        ReadReleaseData();
    }
    while (more);
    return total;
}
