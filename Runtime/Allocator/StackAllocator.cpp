#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include <cstring>

namespace
{
    int OverflowAlignment(int alignment) { return ((alignment - 1) | 15) + 1; }
    // Chain entries a stack starts with: a frame's usual live blocks.
    constexpr size_t kInitialChainCapacity = 512;
}

StackAllocator::StackAllocator(size_t blockSize, MemLabelId overflowLabel, const char* name)
    : BaseAllocator(name), m_BlockSize(blockSize), m_OverflowLabel(overflowLabel)
{
    m_Block = static_cast<char*>(MemoryManager::LowLevelAllocate(blockSize));
    if (!m_Block)
        m_BlockSize = 0;
    m_TotalReservedBytes = m_BlockSize;
    m_Top = m_Block;
    PublishBlock();
    AllocatorSanitizer::Poison(m_Block, m_BlockSize);
    m_Chain = static_cast<uintptr_t*>(MemoryManager::LowLevelAllocate(kInitialChainCapacity * sizeof(uintptr_t)));
    m_ChainCapacity = m_Chain ? kInitialChainCapacity : 0;
}

StackAllocator::~StackAllocator()
{
    ReportLiveBlocks();
    MemoryManager::LowLevelFree(m_Block, m_BlockSize);
    MemoryManager::LowLevelFree(m_Chain, m_ChainCapacity * sizeof(uintptr_t));
}

bool StackAllocator::GrowChain()
{
    const size_t capacity = m_ChainCapacity ? 2 * m_ChainCapacity : kInitialChainCapacity;
    void* chain = MemoryManager::LowLevelReallocate(m_Chain, capacity * sizeof(uintptr_t), m_ChainCapacity * sizeof(uintptr_t));
    if (!chain)
        return false;
    m_Chain = static_cast<uintptr_t*>(chain);
    m_ChainCapacity = capacity;
    return true;
}

void StackAllocator::PublishBlock()
{
    m_SharedBegin.store(reinterpret_cast<uintptr_t>(m_Block), std::memory_order_release);
    m_SharedEnd.store(reinterpret_cast<uintptr_t>(m_Block) + m_BlockSize, std::memory_order_release);
}

void StackAllocator::DeallocateFromOtherThread(void* pointer)
{
    char* p = static_cast<char*>(pointer);
    // The block is the caller's until this push; every block has room for
    // the link (blocks are at least 16 bytes apart), even when its request
    // was smaller.
    AllocatorSanitizer::Unpoison(p, sizeof(char*));
    char* head = m_QueuedFrees.load(std::memory_order_relaxed);
    do
        QueuedLink(p) = head;
    while (!m_QueuedFrees.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
}

void StackAllocator::ReleaseQueuedFrees()
{
    if (m_ReleasingQueued)
        return; // the loop below takes what arrives meanwhile
    m_ReleasingQueued = true;
    while (char* p = m_QueuedFrees.exchange(nullptr, std::memory_order_acquire))
    {
        while (p)
        {
            char* next = QueuedLink(p);
            ReleaseBlockAllocation(p);
            p = next;
        }
    }
    m_ReleasingQueued = false;
}

bool StackAllocator::DeallocateElsewhere(void* pointer)
{
    // A block of another thread's stack goes back to its owner; the frees
    // would otherwise reach the overflow heap, which never had it.
    if (GetMemoryManager().ReleaseToOwningTempStack(pointer))
        return true;
    return DeallocateOverflow(pointer);
}

void* StackAllocator::AllocateOverflow(size_t size, int alignment)
{
    // A full chain is made longer, then the block is tried again.
    if (m_ChainCount == m_ChainCapacity && GrowChain())
        if (void* p = AllocateInBlock(size, alignment))
            return p;
    // Frees other threads queued may leave room: try once more after them.
    if (m_QueuedFrees.load(std::memory_order_relaxed) != nullptr && !m_ReleasingQueued)
    {
        ReleaseQueuedFrees();
        return Allocate(size, alignment);
    }
    void* p = malloc_internal(size, OverflowAlignment(alignment), m_OverflowLabel, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (p)
        UpdateShortFall(static_cast<int64_t>(GetMemoryManager().GetAllocator(m_OverflowLabel)->GetPtrSize(p)));
    return p;
}

bool StackAllocator::DeallocateOverflow(void* pointer)
{
    UpdateShortFall(-static_cast<int64_t>(GetMemoryManager().GetAllocator(m_OverflowLabel)->GetPtrSize(pointer)));
    free_alloc_internal(pointer, m_OverflowLabel);
    return true;
}

void StackAllocator::Deallocate(void* pointer) { TryDeallocate(pointer); }

void* StackAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    size += size == 0; // as Allocate does
    const size_t align = static_cast<size_t>(alignment);
    if (InBlock(pointer))
    {
        char* p = static_cast<char*>(pointer);
        const size_t oldSize = SizeOf(p);
        const bool aligned = (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0;
        const bool last = p == LastAlloc();
        if (aligned && (last || oldSize >= size))
        {
            size_t room = 0;
            const size_t endOffset = static_cast<size_t>(p - m_Block) + oldSize;
            if (last && endOffset <= m_BlockSize)
                room = m_BlockSize - endOffset;
            if (size <= oldSize + room)
            {
                if (size > oldSize)
                    AllocatorSanitizer::Unpoison(p + oldSize, size - oldSize);
                else
                    AllocatorSanitizer::Poison(p + size, oldSize - size);
                HeaderOf(p)->size = size;
                if (last)
                    m_Top = EndOf(p);
                m_TotalAllocatedBytes = m_TotalAllocatedBytes - oldSize + size;
                if (m_TotalAllocatedBytes > m_PeakAllocatedBytes)
                    m_PeakAllocatedBytes = m_TotalAllocatedBytes;
                return p;
            }
        }
        void* moved = Allocate(size, alignment);
        if (!moved)
            return nullptr;
        memcpy(moved, p, oldSize < size ? oldSize : size);
        ReleaseBlockAllocation(p);
        return moved;
    }
    BaseAllocator* overflow = GetMemoryManager().GetAllocator(m_OverflowLabel);
    const int64_t oldSize = static_cast<int64_t>(overflow->GetPtrSize(pointer));
    void* moved = realloc_internal(pointer, size, OverflowAlignment(alignment), m_OverflowLabel, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (moved)
        UpdateShortFall(static_cast<int64_t>(overflow->GetPtrSize(moved)) - oldSize);
    return moved;
}

bool StackAllocator::Contains(const void* pointer) const
{
    if (m_ChainCount != 0 && InBlock(pointer))
        return true;
    return IsOverflowAllocation(pointer);
}

bool StackAllocator::IsOverflowAllocation(const void* pointer) const
{
    if (m_ShortFall == 0)
        return false;
    BaseAllocator* overflow = GetMemoryManager().GetAllocator(m_OverflowLabel);
    return overflow && overflow->Contains(pointer);
}

size_t StackAllocator::GetPtrSize(const void* pointer) const
{
    return SizeOf(pointer);
}

void StackAllocator::WalkAllocations(WalkAllocationsCallback callback, void* userData)
{
    // From the top down, as the blocks were made in reverse.
    for (size_t i = m_ChainCount; i-- > 0;)
        if ((m_Chain[i] & 1) == 0)
            callback(EntryBlock(m_Chain[i]), SizeOf(EntryBlock(m_Chain[i])), userData);
}

void StackAllocator::UpdateShortFall(int64_t delta)
{
    m_ShortFall += delta;
    if (m_ShortFall > m_MaxShortFall)
        m_MaxShortFall = m_ShortFall;
}

void StackAllocator::ManageSize()
{
    if (m_ChainCount != 0 || m_ShortFall != 0 || m_MaxShortFall == 0)
        return;
    const size_t wanted = m_BlockSize + static_cast<size_t>(m_MaxShortFall);
    size_t size = 1;
    while (size < wanted)
        size = size <= 0x100000 ? size * 2 : size + 0x100000;
    char* block = static_cast<char*>(MemoryManager::LowLevelAllocate(size));
    if (!block)
        return; // keep the old block; the next frame spills again
    MemoryManager::LowLevelFree(m_Block, m_BlockSize);
    m_Block = block;
    m_BlockSize = size;
    m_Top = m_Block;
    PublishBlock();
    m_TotalReservedBytes = size;
    m_ShortFall = 0;
    m_MaxShortFall = 0;
    AllocatorSanitizer::Poison(m_Block, m_BlockSize);
}

void StackAllocator::FrameMaintenance(bool)
{
    ReleaseQueuedFrees();
    ManageSize();
}

void StackAllocator::SetBlockSize(size_t bytes)
{
    char* block = static_cast<char*>(MemoryManager::LowLevelReallocate(m_Block, bytes, m_BlockSize));
    if (!block)
        return;
    // Live allocations keep their offsets; their chain entries are rebased
    // (the freed bit stays: the shift keeps the blocks' alignment).
    const ptrdiff_t shift = block - m_Block;
    if (shift != 0)
    {
        for (size_t i = 0; i < m_ChainCount; ++i)
            m_Chain[i] = static_cast<uintptr_t>(static_cast<intptr_t>(m_Chain[i]) + shift);
    }
    m_Block = block;
    m_BlockSize = bytes;
    m_Top = EndOf(LastAlloc());
    PublishBlock();
    m_TotalReservedBytes = bytes;
    PoisonAllButTheChain();
}

void StackAllocator::PoisonAllButTheChain()
{
    if (AllocatorSanitizer::kRedzone == 0)
        return;
    AllocatorSanitizer::Poison(m_Block, m_BlockSize);
    for (size_t i = 0; i < m_ChainCount; ++i)
    {
        char* p = EntryBlock(m_Chain[i]);
        AllocatorSanitizer::Unpoison(HeaderOf(p), sizeof(Header));
        if ((m_Chain[i] & 1) == 0)
            AllocatorSanitizer::Unpoison(p, SizeOf(p));
    }
}
