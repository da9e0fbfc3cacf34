/*
 * Hands out fixed-size blocks carved from larger bubbles, keeping the free ones in a linked list
 * stored inside the blocks themselves. Allocate pops the head and gets a new bubble when the list
 * is empty; Deallocate pushes a block back. Bubbles return to the memory manager only all
 * together, through DeallocateAll or the destructor. The pool's own operations take no lock; only
 * the list of static pools is guarded by a mutex.
 */
#include "Runtime/Utilities/MemoryPool.h"
#include <cstring>
#include <vector>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Core/Containers/MemoryOwner.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Blocks of odd sizes are not pointer-aligned: links are copied bytewise.
    inline void* ReadLink(const void* block)
    {
        void* next;
        memcpy(&next, block, sizeof(next));
        return next;
    }
    inline void WriteLink(void* block, void* next)
    {
        memcpy(block, &next, sizeof(next));
    }

    // Divides instead of masking, so the granularity need not be a power of two: 5000 with 4096
    // gives 9095 / 4096 * 4096 = 8192.
    inline size_t RoundUp(size_t value, size_t granularity)
    {
        return (value + granularity - 1) / granularity * granularity;
    }

    typedef std::vector<MemoryPool*, stl_allocator<MemoryPool*, kMemPoolAllocId, 16> > StaticPools;
    StaticPools* s_StaticPools = nullptr;

    Mutex& StaticPoolsLock()
    {
        static Mutex s_Lock;
        return s_Lock;
    }
}

// A free block holds the link to the next one, so blocks are never smaller than a pointer: with
// 8-byte pointers, a request for 3 becomes 8.
MemoryPool::MemoryPool(bool, const char*, size_t blockSize, size_t bubbleSize, const MemLabelId& label, size_t alignment)
    : m_BlockSize(blockSize > sizeof(void*) ? blockSize : sizeof(void*))
    , m_BubbleSize(0)
    , m_BlocksPerBubble(0)
    , m_Bubbles(SetCurrentMemoryOwner(label))
    , m_HeadOfFreeList(nullptr)
    , m_AllowGrowing(true)
    , m_AllocLabel(SetCurrentMemoryOwner(label))
    , m_Alignment(alignment)
{
    m_BubbleSize = RoundUp(bubbleSize > m_BlockSize ? bubbleSize : m_BlockSize, kBubbleGranularity);
    m_BlocksPerBubble = m_BubbleSize / m_BlockSize;
}

MemoryPool::~MemoryPool()
{
    DeallocateAll();
}

// Leaves the free list as it was when growing is off or memory runs out, so callers look at the
// list for the outcome.
void MemoryPool::AllocNewBubble()
{
    if (!m_AllowGrowing)
        return;
    char* bubble = static_cast<char*>(malloc_internal(m_BubbleSize, m_Alignment, m_AllocLabel,
        kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
    if (bubble == nullptr)
    {
        ErrorString("out of memory!");
        return;
    }
    m_Bubbles.push_back(bubble);
    // Thread the bubble's blocks in address order in front of the free list.
    char* block = bubble;
    for (size_t i = 0; i + 1 < m_BlocksPerBubble; ++i, block += m_BlockSize)
        WriteLink(block, block + m_BlockSize);
    // The last block links to the old list, which keeps earlier free blocks reachable when
    // PreallocateMemory adds several bubbles in a row.
    WriteLink(block, m_HeadOfFreeList);
    m_HeadOfFreeList = bubble;
}

void* MemoryPool::Allocate()
{
    return Allocate(m_BlockSize);
}

void* MemoryPool::Allocate(size_t size)
{
    if (size > m_BlockSize)
    {
        ErrorStringMsg("requested larger amount than block size! requested: %d, blocksize: %d",
                       static_cast<int>(size), static_cast<int>(m_BlockSize));
        return nullptr;
    }
    if (m_HeadOfFreeList == nullptr)
    {
        AllocNewBubble();
        if (m_HeadOfFreeList == nullptr)
            return nullptr;
    }
    void* block = m_HeadOfFreeList;
    m_HeadOfFreeList = ReadLink(block);
    return block;
}

// The link overwrites the block's first bytes, and the block is the next one handed out. It must
// come from this pool and be given back once.
void MemoryPool::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    WriteLink(block, m_HeadOfFreeList);
    m_HeadOfFreeList = block;
}

void MemoryPool::DeallocateAll()
{
    for (void* bubble : m_Bubbles)
        free_alloc_internal(bubble, m_AllocLabel);
    m_Bubbles.clear();
    // The free list points into the bubbles just freed, so it has to be emptied too.
    Reset();
}

void MemoryPool::Reset()
{
    m_HeadOfFreeList = nullptr;
}

void MemoryPool::PreallocateMemory(size_t bytes)
{
    const bool allowed = m_AllowGrowing;
    m_AllowGrowing = true;
    // The added one covers the remainder: with 4096 usable bytes per bubble, 5000 bytes take 2
    // bubbles, and 0 bytes still take one.
    const size_t bubbles = bytes / (m_BlocksPerBubble * m_BlockSize) + 1;
    for (size_t i = 0; i < bubbles; ++i)
        AllocNewBubble();
    m_AllowGrowing = allowed;
}

void MemoryPool::StaticInitialize(void*)
{
    Mutex::AutoLock lock(StaticPoolsLock());
    if (s_StaticPools == nullptr)
        s_StaticPools = KORVI_NEW(StaticPools, kMemPoolAlloc)();
}

// Hands the pool over: StaticDestroy deletes it under the kMemPoolAlloc label.
void MemoryPool::RegisterStaticMemoryPool(MemoryPool* pool)
{
    StaticInitialize(nullptr);
    Mutex::AutoLock lock(StaticPoolsLock());
    s_StaticPools->push_back(pool);
}

void MemoryPool::StaticDestroy(void*)
{
    Mutex::AutoLock lock(StaticPoolsLock());
    if (s_StaticPools == nullptr)
        return;
    for (MemoryPool* pool : *s_StaticPools)
        KORVI_DELETE(pool, kMemPoolAlloc);
    KORVI_DELETE(s_StaticPools, kMemPoolAlloc);
}
