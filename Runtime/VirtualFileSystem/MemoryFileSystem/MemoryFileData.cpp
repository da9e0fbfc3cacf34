/*
 * Implements two byte stores behind one interface: a contiguous buffer, and a table of fixed-size
 * blocks in which a slot may be null. Public operations run under the store's recursive mutex, and
 * a successful Lock leaves it held, so the thread that took a view is the one that must unlock it.
 * Writes first make room, through Reserve or new blocks, then copy and raise the length. Missing
 * room shows up as a smaller count, not as a separate error.
 */
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFileData.h"
#include "Runtime/Allocator/MemoryManager.h"

#include <algorithm>
#include <cstring>

// ---- single block ----------------------------------------------------------

SingleBlockMemoryFileData::SingleBlockMemoryFileData(const MemLabelId& label, void* data, uint64_t size, bool takeOwnership)
    : m_Label(label), m_Data(nullptr), m_Size(0), m_Capacity(0), m_Owned(true)
{
    // The caller's flag matters only when bytes are wrapped. Otherwise m_Owned stays true, which
    // lets the buffer grow later.
    if (data != nullptr && size != 0)
    {
        m_Data = static_cast<uint8_t*>(data);
        m_Size = size;
        m_Capacity = size;
        m_Owned = takeOwnership;
    }
    else if (size != 0)
        Reserve(size);
}

SingleBlockMemoryFileData::~SingleBlockMemoryFileData()
{
    if (m_Owned && m_Data != nullptr)
        KORVI_FREE(m_Label, m_Data);
}

// Write and SetLength call this with the mutex held; the constructor needs no lock, as no other
// thread can see the store yet. On failure the old buffer and capacity are unchanged.
bool SingleBlockMemoryFileData::Reserve(uint64_t capacity)
{
    if (capacity <= m_Capacity)
        return true;
    // Borrowed bytes cannot be exchanged for a new buffer. The upper limit also keeps the doubling
    // below from wrapping, since m_Capacity is smaller than capacity here.
    if (!m_Owned || capacity > SIZE_MAX / 2)
        return false;
    // Doubling spares a run of small appends a copy each time. From a capacity of 100, a request
    // for 101 gives 200 and a request for 500 gives 500.
    uint64_t grown = std::max<uint64_t>(capacity, m_Capacity * 2);
    void* bigger = KORVI_MALLOC_ALIGNED_NULL(m_Label, static_cast<size_t>(grown), 16);
    if (bigger == nullptr)
        return false;
    if (m_Size != 0)
        memcpy(bigger, m_Data, static_cast<size_t>(m_Size));
    if (m_Data != nullptr)
        KORVI_FREE(m_Label, m_Data);
    m_Data = static_cast<uint8_t*>(bigger);
    m_Capacity = grown;
    return true;
}

bool SingleBlockMemoryFileData::Lock(void** view)
{
    // Locked by hand and not with AutoLock, because the mutex must stay held after the return.
    m_Mutex.Lock();
    *view = m_Size != 0 ? m_Data : nullptr;
    return true;
}

void SingleBlockMemoryFileData::Unlock(void*) { m_Mutex.Unlock(); }

uint64_t SingleBlockMemoryFileData::Read(uint64_t offset, uint64_t size, void* destination)
{
    Mutex::AutoLock lock(m_Mutex);
    if (offset >= m_Size || size == 0)
        return 0;
    uint64_t count = std::min(size, m_Size - offset);
    memcpy(destination, m_Data + offset, static_cast<size_t>(count));
    return count;
}

uint64_t SingleBlockMemoryFileData::Write(uint64_t offset, uint64_t size, const void* source)
{
    Mutex::AutoLock lock(m_Mutex);
    // Rules out a wrapped end before the sum is computed.
    if (size == 0 || offset > UINT64_MAX - size)
        return 0;
    uint64_t end = offset + size;
    if (!m_Owned)
    {
        // Borrowed bytes: nothing is written beyond them.
        if (offset >= m_Capacity)
            return 0;
        // With 10 borrowed bytes, a write of 8 at offset 6 ends at 10 and stores 4.
        end = std::min(end, m_Capacity);
    }
    else if (!Reserve(end))
        return 0;
    const uint64_t count = end - offset;
    // A write that starts beyond the current length leaves a gap. It is zeroed so that old buffer
    // contents do not show up in reads.
    if (offset > m_Size)
        memset(m_Data + m_Size, 0, static_cast<size_t>(offset - m_Size));
    memcpy(m_Data + offset, source, static_cast<size_t>(count));
    m_Size = std::max(m_Size, end);
    return count;
}

void SingleBlockMemoryFileData::SetLength(uint64_t length)
{
    Mutex::AutoLock lock(m_Mutex);
    // Borrowed bytes can be shortened and lengthened again within their capacity; a length beyond
    // it is ignored.
    if (length > m_Capacity && !Reserve(length))
        return;
    if (length > m_Size)
        memset(m_Data + m_Size, 0, static_cast<size_t>(length - m_Size));
    m_Size = length;
}

uint64_t SingleBlockMemoryFileData::Size()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Size;
}

// ---- multiple blocks ---------------------------------------------------------

MultiBlocksMemoryFileData::MultiBlocksMemoryFileData(const MemLabelId& label, uint32_t blockSize)
    : m_Label(label), m_BlockSize(blockSize != 0 ? blockSize : static_cast<uint32_t>(kDefaultBlockSize)), m_Blocks(label), m_Length(0)
{
    m_Blocks.reserve(64);
}

MultiBlocksMemoryFileData::~MultiBlocksMemoryFileData() { FreeBlocksFrom(0); }

// Null slots are skipped. A first at or past the end of the table changes nothing, so the table is
// never lengthened here.
void MultiBlocksMemoryFileData::FreeBlocksFrom(size_t first)
{
    for (size_t i = first; i < m_Blocks.size(); i++)
        if (m_Blocks[i] != nullptr)
            KORVI_FREE(m_Label, m_Blocks[i]);
    if (first < m_Blocks.size())
        m_Blocks.resize_uninitialized(first);
}

bool MultiBlocksMemoryFileData::Lock(void** view)
{
    m_Mutex.Lock();
    // Data that fits in block 0 is already contiguous, so the block itself is the view and changes
    // to it reach the store. Otherwise the view is a temporary copy, and changes made to it are
    // lost at Unlock.
    if (m_Length == 0)
        *view = nullptr;
    else if (m_Length <= m_BlockSize && !m_Blocks.empty() && m_Blocks[0] != nullptr)
        *view = m_Blocks[0];
    else
    {
        void* copy = KORVI_MALLOC_ALIGNED_NULL(m_Label, m_Length, 16);
        if (copy == nullptr)
        {
            m_Mutex.Unlock();
            return false;
        }
        // Read takes the (recursive) mutex again: this thread holds it.
        Read(0, m_Length, copy);
        *view = copy;
    }
    return true;
}

void MultiBlocksMemoryFileData::Unlock(void* view)
{
    // A view other than block 0 is the copy that Lock allocated.
    if (view != nullptr && (m_Blocks.empty() || view != m_Blocks[0]))
        KORVI_FREE(m_Label, view);
    m_Mutex.Unlock();
}

uint64_t MultiBlocksMemoryFileData::Read(uint64_t offset, uint64_t size, void* destination)
{
    Mutex::AutoLock lock(m_Mutex);
    if (offset >= m_Length)
        return 0;
    size = std::min<uint64_t>(size, m_Length - offset);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t copied = 0;
    while (copied < size)
    {
        const uint64_t position = offset + copied;
        const size_t block = static_cast<size_t>(position / m_BlockSize);
        if (block >= m_Blocks.size())
            break;
        const uint32_t inBlock = static_cast<uint32_t>(position % m_BlockSize);
        // With 8192-byte blocks, position 10000 is byte 1808 of block 1, so at most 6384 bytes are
        // taken before moving on to block 2.
        const uint64_t count = std::min<uint64_t>(size - copied, m_BlockSize - inBlock);
        if (m_Blocks[block] != nullptr)
            memcpy(out + copied, m_Blocks[block] + inBlock, static_cast<size_t>(count));
        else
            memset(out + copied, 0, static_cast<size_t>(count));
        copied += count;
    }
    return copied;
}

uint64_t MultiBlocksMemoryFileData::Write(uint64_t offset, uint64_t size, const void* source)
{
    Mutex::AutoLock lock(m_Mutex);
    if (size == 0 || offset > kMaxLength || size > kMaxLength - offset)
        return 0;
    const uint64_t end = offset + size;
    // An end of 10000 with 8192-byte blocks gives 1 + 1 = 2 slots. New slots start as null, and
    // the loop below allocates only the blocks it writes to.
    const size_t needed = static_cast<size_t>(end / m_BlockSize + 1);
    while (m_Blocks.size() < needed)
        m_Blocks.push_back(nullptr);
    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint64_t copied = 0;
    while (copied < size)
    {
        const uint64_t position = offset + copied;
        const size_t block = static_cast<size_t>(position / m_BlockSize);
        const uint32_t inBlock = static_cast<uint32_t>(position % m_BlockSize);
        const uint64_t count = std::min<uint64_t>(size - copied, m_BlockSize - inBlock);
        if (m_Blocks[block] == nullptr)
        {
            m_Blocks[block] = static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED_NULL(m_Label, m_BlockSize, 16));
            if (m_Blocks[block] == nullptr)
                break;
            // The write may cover only part of the block, and the rest must read as zeros.
            memset(m_Blocks[block], 0, m_BlockSize);
        }
        memcpy(m_Blocks[block] + inBlock, in + copied, static_cast<size_t>(count));
        copied += count;
    }
    // The range check above keeps the sum within 32 bits. Taking the maximum keeps an overwrite
    // inside the data from shortening it.
    m_Length = static_cast<uint32_t>(std::max<uint64_t>(m_Length, offset + copied));
    return copied;
}

void MultiBlocksMemoryFileData::SetLength(uint64_t length)
{
    Mutex::AutoLock lock(m_Mutex);
    if (length > kMaxLength)
        return;
    // Blocks wholly at or beyond the new end go; the rest stay, and the bytes
    // after the end inside the last kept block are cleared so that growing
    // again reads zeros there.
    const size_t kept = static_cast<size_t>((length + m_BlockSize - 1) / m_BlockSize);
    FreeBlocksFrom(kept);
    if (length < m_Length && kept > 0 && kept <= m_Blocks.size() && m_Blocks[kept - 1] != nullptr)
    {
        // For a length of 10000 and 8192-byte blocks, kept is 2 and inBlock is 1808, so the last
        // 6384 bytes are cleared. A length that fills the block exactly clears nothing.
        const uint32_t inBlock = static_cast<uint32_t>(length - uint64_t(kept - 1) * m_BlockSize);
        memset(m_Blocks[kept - 1] + inBlock, 0, m_BlockSize - inBlock);
    }
    m_Length = static_cast<uint32_t>(length);
}

uint64_t MultiBlocksMemoryFileData::Size()
{
    Mutex::AutoLock lock(m_Mutex);
    return m_Length;
}
