/*
 * Passes a stream of bytes from a writer to a reader through blocks of one size. Write fills a
 * block that no reader sees and queues it once full; Read copies from the queued blocks by
 * absolute stream offset, and ConsumeReadBytes recycles those the reader is done with. One mutex
 * guards the queue and its byte counts, the other the free list, the block count and the settings.
 * The block being filled and the finished flag have no lock, so Write and NotifyWriteDone must not
 * run at the same time.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem/RingBufferMemoryFileData.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <algorithm>
#include <cstring>

RingBufferMemoryFileData::RingBufferMemoryFileData(const MemLabelId& label)
    : m_Label(label), m_AllocatedBlocks(0), m_BlockSize(kDefaultBlockSize), m_MaxAllocatedBlocks(kDefaultMaxAllocatedBlocks), m_WriteFill(0),
      m_WriteBlock(nullptr), m_ReadBase(0), m_FilledBytes(0), m_FilledBlocks(label), m_FreeBlocks(label), m_Growable(true),
      m_WriteFinished(false)
{
    m_FilledBlocks.reserve(4);
    m_FreeBlocks.reserve(4);
}

RingBufferMemoryFileData::~RingBufferMemoryFileData()
{
    m_FreeBlockSemaphore.Suspend(true);
    m_DataSemaphore.Suspend(true);
    // A partly filled block is in neither list, so it is freed on its own.
    if (m_WriteBlock != nullptr)
        KORVI_FREE(m_Label, m_WriteBlock);
    for (uint8_t* block : m_FilledBlocks)
        KORVI_FREE(m_Label, block);
    for (uint8_t* block : m_FreeBlocks)
        KORVI_FREE(m_Label, block);
}

// Reuses a free block first, then allocates, then waits for ConsumeReadBytes to free one. Returns
// null when the allocation fails or when it would have to wait while the semaphore is suspended.
uint8_t* RingBufferMemoryFileData::GetNewWriteBlock()
{
    Mutex::AutoLock lock(m_FreeMutex);
    for (;;)
    {
        if (!m_FreeBlocks.empty())
        {
            uint8_t* block = m_FreeBlocks.back();
            m_FreeBlocks.pop_back();
            return block;
        }
        if (m_Growable || m_AllocatedBlocks < m_MaxAllocatedBlocks)
        {
            uint8_t* block = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(m_Label, m_BlockSize, kBlockAlignment));
            if (block != nullptr)
                m_AllocatedBlocks++;
            return block;
        }
        if (m_FreeBlockSemaphore.IsSuspended())
            return nullptr;
        // The mutex is released while waiting, because ConsumeReadBytes needs it to add blocks. It
        // is taken again since the loop reads the list and the AutoLock unlocks it at the end.
        m_FreeMutex.Unlock();
        m_FreeBlockSemaphore.WaitForSignal();
        m_FreeMutex.Lock();
    }
}

// The offset is ignored: bytes are always appended. With blocks of 4 bytes, writing 10 queues two
// blocks and leaves 2 bytes unseen until later writes fill the block or NotifyWriteDone queues it.
// The result is below size when no block could be had.
uint64_t RingBufferMemoryFileData::Write(uint64_t, uint64_t size, const void* source)
{
    if (m_WriteFinished)
        return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    uint64_t stored = 0;
    while (stored < size)
    {
        if (m_WriteBlock == nullptr)
        {
            m_WriteBlock = GetNewWriteBlock();
            m_WriteFill = 0;
            if (m_WriteBlock == nullptr)
                break;
        }
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size - stored, m_BlockSize - m_WriteFill));
        memcpy(m_WriteBlock + m_WriteFill, bytes + stored, count);
        m_WriteFill += count;
        stored += count;
        if (m_WriteFill == m_BlockSize)
        {
            {
                Mutex::AutoLock lock(m_FilledMutex);
                m_FilledBlocks.push_back(m_WriteBlock);
                m_FilledBytes += m_BlockSize;
            }
            m_WriteBlock = nullptr;
            m_WriteFill = 0;
            // Signalled only after the block is queued, so a woken reader finds it.
            m_DataSemaphore.Signal();
        }
    }
    return stored;
}

// Queues the partial block. Later writes store nothing, so only the last block can be short, which
// the index arithmetic in Read and ConsumeReadBytes depends on.
void RingBufferMemoryFileData::NotifyWriteDone()
{
    if (m_WriteBlock != nullptr)
    {
        Mutex::AutoLock lock(m_FilledMutex);
        m_FilledBlocks.push_back(m_WriteBlock);
        m_FilledBytes += m_WriteFill;
    }
    m_WriteBlock = nullptr;
    m_WriteFill = 0;
    m_WriteFinished = true;
    m_DataSemaphore.Signal();
}

// Copies at most one block's bytes per turn and waits for more until size is reached. It releases
// nothing, so the same range can be read again until it is consumed.
uint64_t RingBufferMemoryFileData::Read(uint64_t offset, uint64_t size, void* destination)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t copied = 0;
    while (copied < size)
    {
        uint64_t available = 0;
        {
            Mutex::AutoLock lock(m_FilledMutex);
            const uint64_t position = offset + copied;
            // Bytes before m_ReadBase were consumed and their blocks may already hold newer data.
            if (position < m_ReadBase)
                return copied;
            if (position < m_ReadBase + m_FilledBytes)
            {
                const uint64_t inStream = position - m_ReadBase;
                const size_t blockIndex = static_cast<size_t>(inStream / m_BlockSize);
                const uint64_t inBlock = inStream % m_BlockSize;
                // The last block may be short. With blocks of 4, m_ReadBase 8 and 6 bytes queued,
                // position 13 is byte 1 of block 1, which ends at min(4, 6 - 4) = 2, so one byte
                // is available.
                const uint64_t blockEnd = std::min<uint64_t>(m_BlockSize, m_FilledBytes - blockIndex * uint64_t(m_BlockSize));
                available = std::min<uint64_t>(blockEnd - inBlock, size - copied);
                memcpy(out + copied, m_FilledBlocks[blockIndex] + inBlock, static_cast<size_t>(available));
            }
        }
        if (available != 0)
        {
            copied += available;
            continue;
        }
        // Checked only when nothing could be copied, so queued data is still delivered while
        // suspended.
        if (m_DataSemaphore.IsSuspended())
            return copied;
        m_DataSemaphore.WaitForSignal();
    }
    return copied;
}

// The end of the queued stream, counted from its start: consumed bytes are included, those in the
// unfinished write block are not.
uint64_t RingBufferMemoryFileData::Size()
{
    Mutex::AutoLock lock(m_FilledMutex);
    return m_ReadBase + m_FilledBytes;
}

void RingBufferMemoryFileData::ConsumeReadBytes(uint64_t offset)
{
    // Blocks are collected under one mutex and handed over under the other, so the two are never
    // held together.
    dynamic_array<uint8_t*> released(kMemTempAlloc);
    {
        Mutex::AutoLock lock(m_FilledMutex);
        // With blocks of 4, m_ReadBase 8 and 6 bytes queued, offset 13 releases one block (8 + 4
        // <= 13). The short one with 2 bytes stays whatever the offset.
        size_t count = 0;
        // A block leaves only when every byte it holds lies before offset.
        while (count < m_FilledBlocks.size() && m_FilledBytes - count * uint64_t(m_BlockSize) >= m_BlockSize &&
               m_ReadBase + (count + 1) * uint64_t(m_BlockSize) <= offset)
            count++;
        if (count == 0)
            return;
        released.assign(m_FilledBlocks.begin(), m_FilledBlocks.begin() + count);
        m_FilledBlocks.erase(m_FilledBlocks.begin(), m_FilledBlocks.begin() + count);
        m_ReadBase += count * uint64_t(m_BlockSize);
        m_FilledBytes -= count * uint64_t(m_BlockSize);
    }
    {
        Mutex::AutoLock lock(m_FreeMutex);
        for (uint8_t* block : released)
            m_FreeBlocks.push_back(block);
    }
    // One signal is enough for several blocks: the writer looks at the free list before it waits.
    m_FreeBlockSemaphore.Signal();
}

// Takes effect only before the first allocation, since recycled blocks and the offset arithmetic
// need one common size. Zero is ignored because Read divides by it.
void RingBufferMemoryFileData::SetBlockSize(uint32_t size)
{
    Mutex::AutoLock lock(m_FreeMutex);
    if (m_AllocatedBlocks == 0 && size != 0)
        m_BlockSize = size;
}

// The limit can only be raised, and it counts only while the buffer is not growable.
void RingBufferMemoryFileData::SetMaxAllocatedBlocksCount(uint32_t count)
{
    Mutex::AutoLock lock(m_FreeMutex);
    m_MaxAllocatedBlocks = std::max(m_MaxAllocatedBlocks, count);
}

void RingBufferMemoryFileData::SetGrowable(bool growable)
{
    Mutex::AutoLock lock(m_FreeMutex);
    m_Growable = growable;
}

// When not blocking, Read and Write return what they managed so far instead of waiting.
void RingBufferMemoryFileData::SetBlocking(bool blocking)
{
    if (blocking)
    {
        for (SuspendableSemaphore* semaphore : {&m_FreeBlockSemaphore, &m_DataSemaphore})
        {
            semaphore->Reset();
            semaphore->Resume();
        }
        return;
    }
    m_FreeBlockSemaphore.Suspend(false);
    m_DataSemaphore.Suspend(false);
}

// Includes recycled blocks waiting in the free list; the count never goes down.
uint32_t RingBufferMemoryFileData::GetAllocatedBlocksCount()
{
    Mutex::AutoLock lock(m_FreeMutex);
    return m_AllocatedBlocks;
}

uint32_t RingBufferMemoryFileData::GetBlockSize()
{
    Mutex::AutoLock lock(m_FreeMutex);
    return m_BlockSize;
}
