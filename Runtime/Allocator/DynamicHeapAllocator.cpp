/*
 * Serves requests from TLSF pools where it can and from single system blocks otherwise. Allocate
 * adds room for header and alignment, rounds the sum, picks the small or large pool list by that
 * value, tries existing pools, then a new pool, and at last a system block. A free finds its pool
 * by address range, or its large record by exact pointer. The pool lists, the large record chain
 * and the reserved byte total are shared state that the allocation paths change between Lock and
 * Unlock. The private helpers take no lock themselves.
 */
#include "Runtime/Allocator/DynamicHeapAllocator.h"
#include "Runtime/Allocator/AllocationHeader.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace
{
    // The line the size-overflow message names as its origin, as the player's logs show it.
    const int kSizeOverflowLine = 107;
}

namespace
{
    // Charged for each pool block; allocation and deallocation must register the same figure or
    // the totals drift.
    const size_t kPoolBookKeeping = 16 + AllocationHeader::kOverhead;

    // Rounds a raw size above 32 bytes to about 1/32 of its value so that
    // freed blocks are reused for similar requests. False when the rounding
    // passes the 32-bit limit the heaps are built for.
    bool RoundRawSize(size_t raw, size_t* rounded)
    {
        // Returning early also keeps raw / 32 from being zero, for which __builtin_clzll is
        // undefined.
        if (raw <= 32)
        {
            *rounded = raw;
            return true;
        }
        // The granule is the largest power of two not above raw / 32. For raw 5000, 5000 / 32 is
        // 156, k is 7 and the granule 128, so the result is 5120.
        const int k = 63 - __builtin_clzll(static_cast<unsigned long long>(raw / 32));
        const size_t granule = size_t(1) << k;
        const size_t result = (raw + granule - 1) & ~(granule - 1);
        // A result below raw means the addition wrapped around.
        if (result < raw || ExceedsUint32(result))
            return false;
        *rounded = result;
        return true;
    }
}

DynamicHeapAllocator::DynamicHeapAllocator(size_t poolSize, size_t splitLimit, bool useLocking, BaseAllocator* bucketAllocator, const char* name)
    : BaseAllocator(name), m_PoolSize(poolSize), m_SplitLimit(splitLimit), m_UseLocking(useLocking), m_BucketAllocator(bucketAllocator)
{
}

DynamicHeapAllocator::~DynamicHeapAllocator()
{
    ReportLiveBlocks();
    Mutex::AutoLock lock(m_Mutex);
    for (PoolList* list : {&m_SmallPools, &m_LargePools})
    {
        PoolElement* pool = list->front;
        while (pool)
        {
            // The element lies inside the memory about to be freed, so its successor is read
            // first.
            PoolElement* next = pool->next;
            tlsf_destroy(pool->heap);
            MemoryManager::LowLevelFree(pool->memory, pool->size);
            pool = next;
        }
        list->front = list->back = nullptr;
    }
}

void DynamicHeapAllocator::Unlink(PoolList& list, PoolElement* pool)
{
    // A missing neighbour means the pool is at that end of the list, so the list's own end pointer
    // moves instead.
    if (pool->prev) pool->prev->next = pool->next; else list.front = pool->next;
    if (pool->next) pool->next->prev = pool->prev; else list.back = pool->prev;
    pool->next = pool->prev = nullptr;
}

void DynamicHeapAllocator::PushFront(PoolList& list, PoolElement* pool)
{
    pool->prev = nullptr;
    pool->next = list.front;
    if (list.front) list.front->prev = pool; else list.back = pool;
    list.front = pool;
}

// The list is searched for rather than derived from a size: a block grown in place by Reallocate
// stays in its pool even when it passes the split limit. A pool not among the small ones is taken
// to be in the large list, so it must be linked in one of them.
DynamicHeapAllocator::PoolList* DynamicHeapAllocator::ListOf(PoolElement* pool)
{
    for (PoolElement* p = m_SmallPools.front; p; p = p->next)
        if (p == pool) return &m_SmallPools;
    return &m_LargePools;
}

// Walks both lists, so the cost grows with the number of pools. Null means the pointer is a large
// allocation or not from this allocator.
DynamicHeapAllocator::PoolElement* DynamicHeapAllocator::FindPool(const void* pointer) const
{
    for (const PoolList* list : {&m_SmallPools, &m_LargePools})
        for (PoolElement* pool = list->front; pool; pool = pool->next)
            if (pool->Contains(pointer))
                return pool;
    return nullptr;
}

// Bytes from the user pointer to the end of the heap block, which may exceed the requested size.
// Valid only for pool blocks, because it asks TLSF for the block size.
size_t DynamicHeapAllocator::UsableSize(const void* user) const
{
    const AllocationHeader* header = AllocationHeader::FromUser(user);
    return tlsf_block_size(header->GetBlock()) - header->GetPadding() - sizeof(AllocationHeader);
}

// Returns null when the pool has no room, leaving its count untouched so the caller can try
// another pool. The heap is asked for the rounded size, but the header records the requested one.
void* DynamicHeapAllocator::AllocateFromPool(PoolElement* pool, size_t size, size_t rounded, size_t alignment)
{
    void* block = tlsf_memalign(pool->heap, alignment, rounded);
    if (!block)
        return nullptr;
    ++pool->allocationCount;
    void* user = AllocationHeader::Init(block, size, AllocationHeader::PaddingFor(block, alignment));
    // The rest of the heap block is not the caller's (the heap poisons the
    // headers around it).
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, UsableSize(user) - size);
    RegisterAllocationData(UsableSize(user), kPoolBookKeeping);
    return user;
}

DynamicHeapAllocator::PoolElement* DynamicHeapAllocator::MakePool(PoolList& list, size_t minimumSize)
{
    // The pool element lives at the front of the pool memory, the TLSF control after it.
    const size_t front = (sizeof(PoolElement) + 15) & ~size_t(15);
    // Halves the pool size while system memory is refused, yet stays above twice the request. With
    // 1 MiB pools and a 100 KiB request it tries 1 MiB, 512 KiB and 256 KiB, then gives up and
    // Allocate falls back to a large block.
    for (size_t candidate = m_PoolSize; candidate > 2 * minimumSize; candidate /= 2)
    {
        void* memory = MemoryManager::LowLevelAllocate(candidate);
        if (!memory)
            continue;
        tlsf_t heap = tlsf_create(static_cast<char*>(memory) + front, candidate - front);
        if (!heap)
        {
            MemoryManager::LowLevelFree(memory, candidate);
            return nullptr;
        }
        PoolElement* pool = static_cast<PoolElement*>(memory);
        pool->heap = heap;
        pool->memory = memory;
        pool->size = candidate;
        pool->allocationCount = 0;
        m_TotalReservedBytes += candidate;
        PushFront(list, pool);
        return pool;
    }
    return nullptr;
}

void* DynamicHeapAllocator::AllocateLarge(size_t size, size_t rawSize, size_t alignment)
{
    // The record sits at the start of the system block, the header after it.
    const size_t recordRoom = (sizeof(LargeAllocations) + 15) & ~size_t(15);
    size_t blockSize;
    if (__builtin_add_overflow(rawSize, recordRoom, &blockSize))
        return nullptr;
    void* block = nullptr;
    // Five tries with growing pauses of 50, 100, 150 and 200 ms, so a final failure comes after at
    // least half a second of waiting. Allocate holds its lock throughout when locking is on.
    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        block = MemoryManager::LowLevelAllocate(blockSize);
        if (block)
            break;
        if (attempt == 5)
        {
            printf_console("DynamicHeapAllocator out of memory - Could not get memory for large allocation %llu!\n", static_cast<unsigned long long>(size));
            return nullptr;
        }
        printf_console("DynamicHeapAllocator allocation probe %d failed - Could not get memory for large allocation %llu.\n", attempt, static_cast<unsigned long long>(size));
        timespec pause = {0, attempt * 50000000L};
        nanosleep(&pause, nullptr);
    }
    char* afterRecord = static_cast<char*>(block) + recordRoom;
    void* user = AllocationHeader::Init(afterRecord, size, AllocationHeader::PaddingFor(afterRecord, alignment));
    AllocatorSanitizer::Poison(static_cast<char*>(user) + size, static_cast<size_t>(static_cast<char*>(block) + blockSize - (static_cast<char*>(user) + size)));
    LargeAllocations* record = static_cast<LargeAllocations*>(block);
    record->next = m_FirstLargeAllocation;
    record->block = block;
    record->returnedPointer = user;
    record->blockSize = blockSize;
    record->requestedSize = size;
    m_FirstLargeAllocation = record;
    // Only the requested size counts as reserved here; TryDeallocate must subtract that same
    // figure, not blockSize.
    m_TotalReservedBytes += size;
    RegisterAllocationData(size, blockSize - size);
    return user;
}

void* DynamicHeapAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    size_t raw, rounded;
    // The alignment is added in full because the padding is not known until the block's address
    // is. Sizes that overflow or fail the rounding limit are refused before any lock is taken, so
    // large blocks obey that limit too.
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw) || !RoundRawSize(raw, &rounded))
    {
        DebugStringToFile("Size overflow in allocator.", 0, "Runtime/Allocator/DynamicHeapAllocator", kSizeOverflowLine, kLogModeError);
        return nullptr;
    }

    Lock();
    void* user = nullptr;
    PoolList& list = ListFor(rounded);
    // The front pool is the one that last served a search or was just made, so it is tried first,
    // for sizes up to the pool size.
    if (size < m_PoolSize && list.front)
        user = AllocateFromPool(list.front, size, rounded, align);
    // Only requests below a quarter of the pool size search every pool or make a new one. With 1
    // MiB pools, 200 KiB may do both, 300 KiB gets the front pool or a system block, and 1 MiB
    // goes straight to the system.
    if (!user && size < m_PoolSize / 4)
    {
        for (PoolElement* pool = list.back; pool && !user; pool = pool->prev)
        {
            user = AllocateFromPool(pool, size, rounded, align);
            // Moving the pool to the front makes it the first choice next time. PushFront clears
            // its prev, but the loop is ending anyway because user is set.
            if (user && pool != list.front)
            {
                Unlink(list, pool);
                PushFront(list, pool);
            }
        }
        if (!user)
            if (PoolElement* pool = MakePool(list, rounded))
                user = AllocateFromPool(pool, size, rounded, align);
    }
    if (!user)
        user = AllocateLarge(size, raw, align);
    Unlock();
    return user;
}

bool DynamicHeapAllocator::TryDeallocate(void* pointer)
{
    if (!pointer)
        return true;
    Lock();
    if (PoolElement* pool = FindPool(pointer))
    {
        // The usable size is read from the header and heap block, so it must be taken before
        // tlsf_free.
        RegisterDeallocationData(UsableSize(pointer), kPoolBookKeeping);
        tlsf_free(pool->heap, AllocationHeader::FromUser(pointer)->GetBlock());
        // An emptied pool goes back to the system at once. It is unlinked and its size subtracted
        // first, because the element itself lives in the memory being freed.
        if (--pool->allocationCount == 0)
        {
            Unlink(*ListOf(pool), pool);
            tlsf_destroy(pool->heap);
            m_TotalReservedBytes -= pool->size;
            MemoryManager::LowLevelFree(pool->memory, pool->size);
        }
        Unlock();
        return true;
    }
    // Walking the links rather than the records lets the first record be removed like the others.
    for (LargeAllocations** link = &m_FirstLargeAllocation; *link; link = &(*link)->next)
    {
        LargeAllocations* record = *link;
        if (record->returnedPointer != pointer)
            continue;
        *link = record->next;
        m_TotalReservedBytes -= record->requestedSize;
        RegisterDeallocationData(record->requestedSize, record->blockSize - record->requestedSize);
        // The record lies at the start of this block and is gone after the call, so the totals
        // were updated from it beforehand.
        MemoryManager::LowLevelFree(record->block, record->blockSize);
        Unlock();
        return true;
    }
    Unlock();
    return false;
}

void DynamicHeapAllocator::Deallocate(void* pointer) { TryDeallocate(pointer); }

// Null allocates and size zero frees, returning null. On any other failure null is returned and
// the old block stays valid.
void* DynamicHeapAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    if (size == 0)
    {
        Deallocate(pointer);
        return nullptr;
    }
    const size_t align = static_cast<size_t>(alignment);
    size_t raw;
    if (__builtin_add_overflow(size, align + AllocationHeader::kOverhead, &raw))
        return nullptr;

    Lock();
    size_t oldUsable = 0;
    if (PoolElement* pool = FindPool(pointer))
    {
        AllocationHeader* header = AllocationHeader::FromUser(pointer);
        const size_t oldPadding = header->GetPadding();
        const size_t oldSize = header->GetRequestedSize();
        // Saved now because the old header may no longer exist once the heap has moved the block.
        AllocationRootReference* root = header->m_Root;
        oldUsable = UsableSize(pointer);
        const size_t keep = oldSize < size ? oldSize : size;
        // The heap copies from the block start, so the new block must hold the old padding, the
        // header and the kept bytes before Reinit shifts them. After a change from a wide to a
        // narrow alignment, the old padding alone can make this larger than raw.
        const size_t needed = raw > oldPadding + sizeof(AllocationHeader) + keep ? raw : oldPadding + sizeof(AllocationHeader) + keep;
        void* block = tlsf_realloc_align(pool->heap, header->GetBlock(), align, needed);
        if (block)
        {
            const size_t newPadding = AllocationHeader::PaddingFor(block, align);
            void* user = AllocationHeader::Reinit(block, size, oldPadding, newPadding, keep);
            AllocationHeader::FromUser(user)->m_Root = root;
            AllocatorSanitizer::Poison(static_cast<char*>(user) + size, UsableSize(user) - size);
            RegisterAllocationData(UsableSize(user), kPoolBookKeeping);
            RegisterDeallocationData(oldUsable, kPoolBookKeeping);
            Unlock();
            return user;
        }
    }
    else
    {
        // A large block is not resized in place; its requested size bounds the copy below.
        oldUsable = GetRequestedPtrSize(pointer);
    }
    // Released before the move because Allocate and Deallocate take the lock themselves.
    Unlock();

    void* moved = Allocate(size, alignment);
    if (!moved)
        return nullptr;
    // The block is freed right after: its slack may be read for the copy.
    AllocatorSanitizer::Unpoison(pointer, oldUsable);
    memcpy(moved, pointer, oldUsable < size ? oldUsable : size);
    Deallocate(pointer);
    return moved;
}

bool DynamicHeapAllocator::Contains(const void* pointer) const
{
    const bool lock = m_UseLocking || !Thread::CurrentThreadIsMainThread();
    if (lock) m_Mutex.Lock();
    // Pools match any address in their range, even inside a block or in free space, while large
    // allocations match only the exact returned pointer.
    bool found = FindPool(pointer) != nullptr;
    for (LargeAllocations* record = m_FirstLargeAllocation; record && !found; record = record->next)
        found = record->returnedPointer == pointer;
    if (lock) m_Mutex.Unlock();
    return found;
}

size_t DynamicHeapAllocator::GetPtrSize(const void* pointer) const
{
    const bool lock = m_UseLocking || !Thread::CurrentThreadIsMainThread();
    if (lock) m_Mutex.Lock();
    // Pool blocks report their usable size, slack included; large ones report what was requested.
    const size_t size = FindPool(pointer) ? UsableSize(pointer) : GetRequestedPtrSize(pointer);
    if (lock) m_Mutex.Unlock();
    return size;
}

size_t DynamicHeapAllocator::GetRequestedPtrSize(const void* pointer) const
{
    return AllocationHeader::FromUser(pointer)->GetRequestedSize();
}

AllocationRootReference** DynamicHeapAllocator::GetProfilerHeader(const void* pointer) const
{
    return &AllocationHeader::FromUser(pointer)->m_Root;
}

size_t DynamicHeapAllocator::GetPoolCount() const
{
    Lock();
    size_t count = 0;
    for (const PoolList* list : {&m_SmallPools, &m_LargePools})
        for (PoolElement* pool = list->front; pool; pool = pool->next)
            ++count;
    Unlock();
    return count;
}

bool DynamicHeapAllocator::CheckIntegrity()
{
    Mutex::AutoLock lock(m_Mutex);
    bool sound = true;
    for (const PoolList* list : {&m_SmallPools, &m_LargePools})
        for (PoolElement* pool = list->front; pool; pool = pool->next)
            sound = tlsf_check_heap(pool->heap) == 0 && tlsf_walk_heap(pool->heap, nullptr, nullptr) == 0 && sound;
    return sound;
}
