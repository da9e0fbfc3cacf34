#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include <cstring>

namespace
{
    int OverflowAlignment(int alignment) { return ((alignment - 1) | 15) + 1; }
}

StackAllocator::StackAllocator(size_t blockSize, MemLabelId overflowLabel, const char* name)
    : BaseAllocator(name), m_OverflowLabel(overflowLabel)
{
    const size_t size = Clamped(blockSize);
    SetBlock(static_cast<char*>(MemoryManager::LowLevelAllocate(size)), size);
    m_State.next = m_State.first;
    AllocatorSanitizer::Poison(Block(), BlockSize());
}

StackAllocator::~StackAllocator()
{
    ReportLiveBlocks();
    MemoryManager::LowLevelFree(Block(), BlockSize());
}

void StackAllocator::SetBlock(char* block, size_t size)
{
    m_State.first = block ? reinterpret_cast<uintptr_t>(block) + kHeaderRoom : 0;
    m_State.end = block ? reinterpret_cast<uintptr_t>(block) + size : 0;
    m_TotalReservedBytes = BlockSize();
    PublishBlock();
}

void StackAllocator::PublishBlock()
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(Block());
    m_SharedBegin.store(begin, std::memory_order_release);
    m_SharedEnd.store(begin + BlockSize(), std::memory_order_release);
}

void StackAllocator::DeallocateFromOtherThread(void* pointer)
{
    char* p = static_cast<char*>(pointer);
    // The block is the caller's until this push; every block has room for
    // the link (blocks are at least 16 bytes apart), even when its request
    // was smaller.
    AllocatorSanitizer::Unpoison(p, sizeof(char*));
    char* head = m_State.queuedFrees.load(std::memory_order_relaxed);
    do
        QueuedLink(p) = head;
    while (!m_State.queuedFrees.compare_exchange_weak(head, p, std::memory_order_release, std::memory_order_relaxed));
}

void StackAllocator::ReleaseQueuedFrees()
{
    if (m_ReleasingQueued)
        return; // the loop below takes what arrives meanwhile
    m_ReleasingQueued = true;
    while (char* p = m_State.queuedFrees.exchange(nullptr, std::memory_order_acquire))
    {
        while (p)
        {
            char* next = QueuedLink(p);
            DeallocateInBlock(p);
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
    // Frees other threads queued may leave room: try once more after them.
    if (m_State.queuedFrees.load(std::memory_order_relaxed) != nullptr && !m_ReleasingQueued)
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
        const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
        if (p < m_State.first || !IsLive(p))
            return nullptr; // no block of this stack
        const size_t oldSize = SizeOf(pointer);
        const bool aligned = (p & (align - 1)) == 0;
        const bool last = p == m_State.last;
        // The last block grows into the free room behind it; any block
        // shrinks where it is.
        if (aligned && size < kMaxBlockRequest && (last ? p + size + AllocatorSanitizer::kRedzone <= m_State.end : size <= oldSize))
        {
            char* bytes = static_cast<char*>(pointer);
            if (size > oldSize)
                AllocatorSanitizer::Unpoison(bytes + oldSize, size - oldSize);
            else
                AllocatorSanitizer::Poison(bytes + size, oldSize - size);
            HeaderOf(p)->size = static_cast<uint32_t>(size);
            if (last)
                m_State.next = NextAfter(p, size);
            m_State.bytes = m_State.bytes - oldSize + size;
            if (m_State.bytes > m_State.peak)
                m_State.peak = m_State.bytes;
            return pointer;
        }
        void* moved = Allocate(size, alignment);
        if (!moved)
            return nullptr;
        memcpy(moved, pointer, oldSize < size ? oldSize : size);
        DeallocateInBlock(pointer);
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
    if (m_State.count != 0 && InBlock(pointer))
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
    if (InBlock(pointer))
        return SizeOf(pointer);
    // A spilled block has no header of this stack: its heap knows its size.
    if (IsOverflowAllocation(pointer))
        return GetMemoryManager().GetAllocator(m_OverflowLabel)->GetPtrSize(pointer);
    return 0;
}

void StackAllocator::WalkAllocations(WalkAllocationsCallback callback, void* userData)
{
    // From the last block down, as the blocks were made in reverse.
    for (uintptr_t p = m_State.last; p != 0; p = reinterpret_cast<uintptr_t>(HeaderOf(p)->previous))
        if (HeaderOf(p)->check != 0)
            callback(reinterpret_cast<void*>(p), HeaderOf(p)->size, userData);
}

void StackAllocator::UpdateShortFall(int64_t delta)
{
    m_ShortFall += delta;
    if (m_ShortFall > m_MaxShortFall)
        m_MaxShortFall = m_ShortFall;
}

void StackAllocator::ManageSize()
{
    if (m_State.count != 0 || m_ShortFall != 0 || m_MaxShortFall == 0)
        return;
    const size_t wanted = BlockSize() + static_cast<size_t>(m_MaxShortFall);
    size_t size = 1;
    while (size < wanted && size < kMaxBlockSize)
        size = size <= 0x100000 ? size * 2 : size + 0x100000;
    size = Clamped(size);
    char* block = static_cast<char*>(MemoryManager::LowLevelAllocate(size));
    if (!block)
        return; // keep the old block; the next frame spills again
    MemoryManager::LowLevelFree(Block(), BlockSize());
    // Empty: the chain is too.
    SetBlock(block, size);
    m_State.next = m_State.first;
    m_ShortFall = 0;
    m_MaxShortFall = 0;
    AllocatorSanitizer::Poison(block, size);
}

void StackAllocator::FrameMaintenance(bool)
{
    ReleaseQueuedFrees();
    ManageSize();
}

void StackAllocator::SetBlockSize(size_t bytes)
{
    // Queued frees name blocks where they are now.
    ReleaseQueuedFrees();
    // None of the live blocks may be cut off.
    const size_t used = m_State.last ? NextAfter(m_State.last, SizeOf(reinterpret_cast<void*>(m_State.last))) - kHeaderRoom - reinterpret_cast<uintptr_t>(Block()) : 0;
    const size_t size = Clamped(bytes < used ? used : bytes);
    char* old = Block();
    char* block = static_cast<char*>(MemoryManager::LowLevelReallocate(old, size, BlockSize()));
    if (!block)
        return;
    SetBlock(block, size);
    // The chain moved with the bytes: its links and check words name the
    // blocks where they are now.
    const uintptr_t shift = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(old);
    if (m_State.last != 0)
    {
        m_State.last += shift;
        for (uintptr_t p = m_State.last; p != 0;)
        {
            Header* h = HeaderOf(p);
            const uintptr_t previous = h->previous ? reinterpret_cast<uintptr_t>(h->previous) + shift : 0;
            h->previous = reinterpret_cast<char*>(previous);
            if (h->check != 0)
                h->check = LiveCheck(p);
            p = previous;
        }
    }
    m_State.next = NextAfterChain(m_State.last);
    PoisonAllButTheChain();
}

void StackAllocator::PoisonAllButTheChain()
{
    if (AllocatorSanitizer::kRedzone == 0)
        return;
    AllocatorSanitizer::Poison(Block(), BlockSize());
    for (uintptr_t p = m_State.last; p != 0; p = reinterpret_cast<uintptr_t>(HeaderOf(p)->previous))
    {
        AllocatorSanitizer::Unpoison(HeaderOf(p), sizeof(Header));
        if (HeaderOf(p)->check != 0)
            AllocatorSanitizer::Unpoison(reinterpret_cast<void*>(p), HeaderOf(p)->size);
    }
}
