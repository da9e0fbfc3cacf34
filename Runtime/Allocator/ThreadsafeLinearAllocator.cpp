/*
 * Serves short-lived memory from any thread by advancing an offset in the current large block with
 * atomic adds, and takes a mutex only to change blocks. Allocate writes a small header just before
 * the pointer it returns, and Deallocate, Reallocate and GetPtrSize work from that header alone.
 * Space within a block is not reused piecemeal: a block's offset returns to zero only once its
 * allocation count is zero. When no block can be had, the current index becomes -1 and requests
 * spill to a linked overflow list until a release empties a block and makes it current again.
 */
#include "Runtime/Allocator/ThreadsafeLinearAllocator.h"
#include "Runtime/Allocator/AllocatorSanitizer.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Utilities/LogAssert.h"
#include <cstring>
#include <new>

namespace
{
    // The lines these messages name as their origin, as the player's logs show them.
    const int kInvalidPointerLine = 223;
    const int kRemainingAllocationsLine = 380;
}

static ProfilerInformation gJobAllocGrow("JobAlloc.Grow");
static ProfilerInformation gJobAllocOverflow("JobAlloc.Overflow");

namespace
{
    const size_t kOverflowLinkRoom = 32; // an OverflowLink, keeping 16-byte alignment
}

// The worst case is a start that leaves the largest gap before an aligned address. For 100 bytes
// at alignment 16 with the 12-byte header this gives 100 + 16 + 12 - 1 = 127, and the user pointer
// then lies at most 27 bytes in.
size_t ThreadsafeLinearAllocator::BlockBytesFor(size_t size, int alignment)
{
    // Sanitizer builds add a redzone and keep every allocation on whole
    // shadow granules (16 bytes), so that two threads never poison and
    // unpoison the same granule.
    const size_t need = size + static_cast<size_t>(alignment) + sizeof(Header) - 1;
    if (AllocatorSanitizer::kRedzone == 0)
        return need;
    // With a redzone of 16, for example, 127 becomes (127 + 16 + 15) rounded down to 144. Sizes
    // that are multiples of 16 keep every claimed offset on a granule boundary.
    return (need + AllocatorSanitizer::kRedzone + 15) & ~size_t(15);
}

ThreadsafeLinearAllocator::ThreadsafeLinearAllocator(int blockSize, int maxBlocks, const char* name)
    : BaseAllocator(name), m_BlockSize(blockSize), m_MaxBlocks(maxBlocks)
{
    m_Blocks = static_cast<Block*>(MemoryManager::LowLevelCAllocate(static_cast<size_t>(maxBlocks), sizeof(Block)));
    // Without a table the limit is zero, so SelectFreeBlock never succeeds and every request goes
    // to overflow.
    if (!m_Blocks)
        m_MaxBlocks = 0;
    for (int i = 0; i < m_MaxBlocks; ++i)
        new (&m_Blocks[i]) Block{nullptr, {0}, {0}};
    for (auto& c : m_FrameAllocationCount)
        c.store(0);
    m_BookKeepingMemoryUsage = sizeof(Block) * static_cast<size_t>(m_MaxBlocks);
}

ThreadsafeLinearAllocator::~ThreadsafeLinearAllocator()
{
    const int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
        MemoryManager::LowLevelFree(m_Blocks[i].memory, static_cast<size_t>(m_BlockSize));
    MemoryManager::LowLevelFree(m_Blocks, sizeof(Block) * static_cast<size_t>(m_MaxBlocks));
}

// An emptied block is preferred to a new one. The current block is skipped because the caller has
// just found it full; with a current index of -1, all existing blocks are candidates.
bool ThreadsafeLinearAllocator::SelectFreeBlock()
{
    const int current = m_CurrentBlock.load();
    const int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
    {
        if (i != current && m_Blocks[i].allocationCount.load() == 0)
        {
            AllocatorSanitizer::Poison(m_Blocks[i].memory, static_cast<size_t>(m_BlockSize));
            // The offset is reset before the block is published as current, otherwise other
            // threads would claim from the old, full offset.
            m_Blocks[i].usedSize.store(0);
            m_CurrentBlock.store(i);
            return true;
        }
    }
    if (count < m_MaxBlocks)
    {
        char* memory = static_cast<char*>(MemoryManager::LowLevelAllocate(static_cast<size_t>(m_BlockSize)));
        if (!memory)
            return false;
        AllocatorSanitizer::Poison(memory, static_cast<size_t>(m_BlockSize));
        m_Blocks[count].memory = memory;
        m_Blocks[count].usedSize.store(0);
        m_Blocks[count].allocationCount.store(0);
        // The count rises only after the block's fields are filled in, since Contains and the size
        // queries walk the blocks up to this count without the mutex.
        m_NumBlocks.store(count + 1);
        m_CurrentBlock.store(count);
        return true;
    }
    return false;
}

void* ThreadsafeLinearAllocator::Allocate(size_t size, int alignment)
{
    const size_t align = static_cast<size_t>(alignment);
    const size_t need = BlockBytesFor(size, alignment);
    char* raw = nullptr;
    int blockIndex = -1;
    // A request needing exactly the block size also spills, as the test is strict.
    if (need < static_cast<size_t>(m_BlockSize))
    {
        for (;;)
        {
            const int index = m_CurrentBlock.load();
            if (index < 0)
            {
                // The first request makes the first block.
                if (m_NumBlocks.load() != 0)
                    break;
                Mutex::AutoLock lock(m_Mutex);
                // Both values are tested again under the mutex, because another thread may have
                // made the first block meanwhile; the loop then retries with it. If the block's
                // memory cannot be had, this request spills and the next one tries again.
                if (m_NumBlocks.load() == 0 && m_CurrentBlock.load() < 0 && !SelectFreeBlock())
                    break;
                continue;
            }
            Block& block = m_Blocks[index];
            // The count goes up before space is claimed, so that a block with a claim in progress
            // does not look empty to SelectFreeBlock.
            block.allocationCount.fetch_add(1);
            const size_t old = block.usedSize.fetch_add(need);
            // A failed claim is not taken back. In a 1000-byte block at offset 900, a need of 127
            // leaves the offset at 1027, so later claims fail too until the block is reset.
            if (old + need <= static_cast<size_t>(m_BlockSize))
            {
                raw = block.memory + old;
                blockIndex = index;
                break;
            }
            profiler_begin_object(&gJobAllocGrow, nullptr);
            block.allocationCount.fetch_sub(1);
            m_Mutex.Lock();
            // Several threads can find the same block full. Only one that still sees it as current
            // switches; the others loop and use the new block.
            if (m_CurrentBlock.load() == index && !SelectFreeBlock())
            {
                int expected = index;
                // With -1 set and blocks existing, later requests leave the loop at once and spill
                // without taking the mutex.
                m_CurrentBlock.compare_exchange_strong(expected, -1);
                m_Mutex.Unlock();
                profiler_end();
                break;
            }
            m_Mutex.Unlock();
            profiler_end();
        }
    }
    if (!raw)
    {
        profiler_begin_object(&gJobAllocOverflow, nullptr);
        // The count rises before the link is added and falls after it is removed, so Contains can
        // skip the list's mutex when the count is zero.
        m_OverflowAllocationCount.fetch_add(1);
        char* overflow = static_cast<char*>(malloc_internal(need + kOverflowLinkRoom, 16, kMemTempOverflow, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
        profiler_end();
        if (!overflow)
        {
            m_OverflowAllocationCount.fetch_sub(1);
            return nullptr;
        }
        raw = overflow + kOverflowLinkRoom;
    }
    // Rounds up past the header, which requires a power-of-two alignment. A raw address ending in
    // 5 hex, at alignment 16, gives a distance of 27.
    const uintptr_t user = (reinterpret_cast<uintptr_t>(raw) + sizeof(Header) + align - 1) & ~uintptr_t(align - 1);
    Header* header = reinterpret_cast<Header*>(user) - 1;
    const uint32_t distance = static_cast<uint32_t>(user - reinterpret_cast<uintptr_t>(raw));
    AllocatorSanitizer::KeepOnly(raw, raw + need, header, sizeof(Header) + size);
    const int frame = m_FrameIndex.load();
    header->size = static_cast<uint32_t>(size);
    // Block 3 at distance 16 is stored as 3 + (16 << 9) = 8195. The index has eight bits, so the
    // block limit must not exceed 256.
    header->blockAndOffset = (blockIndex < 0 ? kOverflowBit : static_cast<uint32_t>(blockIndex)) | (distance << 9);
    header->frameAndMarker = (static_cast<uint32_t>(frame) << 28) | kMarker;
    m_FrameAllocationCount[frame].fetch_add(1);
    if (blockIndex < 0)
    {
        OverflowLink* link = reinterpret_cast<OverflowLink*>(raw - kOverflowLinkRoom);
        link->user = reinterpret_cast<void*>(user);
        link->previous = nullptr;
        Mutex::AutoLock lock(m_OverflowMutex);
        link->next = m_OverflowAllocations;
        if (link->next)
            link->next->previous = link;
        m_OverflowAllocations = link;
    }
    return reinterpret_cast<void*>(user);
}

// The result is true for every pointer, so it says nothing about ownership; callers must settle
// that beforehand, for instance with Contains.
bool ThreadsafeLinearAllocator::TryDeallocate(void* pointer)
{
    Deallocate(pointer);
    return true;
}

void ThreadsafeLinearAllocator::Deallocate(void* pointer)
{
    if (!pointer)
        return;
    Header* header = static_cast<Header*>(pointer) - 1;
    if ((header->frameAndMarker & kMarkerMask) != kMarker)
    {
        DebugStringToFile("Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!", 0, "Runtime/Allocator/ThreadsafeLinearAllocator", kInvalidPointerLine, kError);
        return;
    }
    const int frame = static_cast<int>(header->frameAndMarker >> 28);
    // Changing the marker makes a second release fail the check above while the header is still
    // intact. The frame bits are kept.
    header->frameAndMarker = (header->frameAndMarker & ~uint32_t(kMarkerMask)) | kReleasedMarker;
    AllocatorSanitizer::Poison(pointer, header->size);
    m_FrameAllocationCount[frame].fetch_sub(1);
    if (header->blockAndOffset & kOverflowBit)
    {
        char* raw = static_cast<char*>(pointer) - (header->blockAndOffset >> 9);
        OverflowLink* link = reinterpret_cast<OverflowLink*>(raw - kOverflowLinkRoom);
        {
            Mutex::AutoLock lock(m_OverflowMutex);
            if (link->previous) link->previous->next = link->next; else m_OverflowAllocations = link->next;
            if (link->next) link->next->previous = link->previous;
        }
        // The link is the start of the overflow allocation, so freeing it frees everything. It is
        // unlinked first, so that Contains never walks freed memory.
        free_alloc_internal(link, kMemTempOverflow);
        m_OverflowAllocationCount.fetch_sub(1);
        return;
    }
    const int index = static_cast<int>(header->blockAndOffset & 0xFF);
    // The header is not touched after this decrement, since an empty block may be reused at once.
    // Reviving the block here is needed only when none is current; otherwise SelectFreeBlock finds
    // it later.
    if (m_Blocks[index].allocationCount.fetch_sub(1) == 1 && m_CurrentBlock.load() == -1)
    {
        Mutex::AutoLock lock(m_Mutex);
        // Another thread may have made a block current before the mutex was obtained, and that
        // choice must stand.
        if (m_CurrentBlock.load() == -1 && m_Blocks[index].allocationCount.load() == 0)
        {
            AllocatorSanitizer::Poison(m_Blocks[index].memory, static_cast<size_t>(m_BlockSize));
            m_Blocks[index].usedSize.store(0);
            m_CurrentBlock.store(index);
        }
    }
}

// Shrinking, or growing back within the recorded size, stays in place: 100 bytes cut to 40 can
// return to 80 without moving. If a move fails, the result is null and the old allocation stays
// valid.
void* ThreadsafeLinearAllocator::Reallocate(void* pointer, size_t size, int alignment)
{
    if (!pointer)
        return Allocate(size, alignment);
    const Header* header = static_cast<const Header*>(pointer) - 1;
    const size_t align = static_cast<size_t>(alignment);
    if (header->size >= size && (reinterpret_cast<uintptr_t>(pointer) & (align - 1)) == 0)
    {
        // The block keeps its recorded size; only the new size is the caller's.
        AllocatorSanitizer::Poison(pointer, header->size);
        AllocatorSanitizer::Unpoison(pointer, size);
        return pointer;
    }
    void* moved = Allocate(size, alignment);
    if (!moved)
        return nullptr;
    // The block is freed right after: bytes given up by a shrink may be read for the copy.
    AllocatorSanitizer::Unpoison(pointer, header->size);
    // The smaller size is copied, because a stricter alignment can force a move even when
    // shrinking.
    memcpy(moved, pointer, header->size < size ? header->size : size);
    Deallocate(pointer);
    return moved;
}

// Blocks match by address range, so released or unused space in them counts as contained; overflow
// matches only the exact pointer handed out.
bool ThreadsafeLinearAllocator::Contains(const void* pointer) const
{
    const int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
        if (pointer >= m_Blocks[i].memory && static_cast<const char*>(pointer) < m_Blocks[i].memory + m_BlockSize)
            return true;
    if (m_OverflowAllocationCount.load() > 0)
    {
        Mutex::AutoLock lock(m_OverflowMutex);
        for (const OverflowLink* link = m_OverflowAllocations; link; link = link->next)
            if (link->user == pointer)
                return true;
    }
    return false;
}

size_t ThreadsafeLinearAllocator::GetPtrSize(const void* pointer) const
{
    return (static_cast<const Header*>(pointer) - 1)->size;
}

// Counts claimed bytes, including headers, gaps and released allocations in blocks still in use.
// Offsets can run past the end, hence the clamp. Overflow is left out.
size_t ThreadsafeLinearAllocator::GetAllocatedMemorySize() const
{
    size_t total = 0;
    const int count = m_NumBlocks.load();
    for (int i = 0; i < count; ++i)
        if (m_Blocks[i].allocationCount.load() > 0)
        {
            const size_t used = m_Blocks[i].usedSize.load();
            total += used < static_cast<size_t>(m_BlockSize) ? used : static_cast<size_t>(m_BlockSize);
        }
    return total;
}

size_t ThreadsafeLinearAllocator::GetReservedMemorySize() const
{
    return static_cast<size_t>(m_NumBlocks.load()) * static_cast<size_t>(m_BlockSize);
}

void ThreadsafeLinearAllocator::FrameMaintenance(bool cleanup)
{
    const int frame = m_FrameIndex.load();
    // Three counters rotate: at frame 0 the previous one is 2 and the next is 1. An allocation
    // thus passes one call unnoticed and counts as leftover at the second.
    const int previous = (frame + 2) % 3;
    const int leftover = m_FrameAllocationCount[previous].exchange(0);
    if (leftover > 0)
        PrintAllocations(previous);
    m_FrameIndex.store((frame + 1) % 3);
    if (cleanup)
    {
        const int count = m_NumBlocks.load();
        for (int i = 0; i < count; ++i)
        {
            if (m_Blocks[i].allocationCount.load() > 0)
            {
                DebugStringToFile("There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance", 0, "Runtime/Allocator/ThreadsafeLinearAllocator", kRemainingAllocationsLine, kError);
                PrintAllocations(-1);
                break;
            }
        }
    }
}
static_assert(sizeof(void*) * 3 <= 32, "an overflow link fits its room");
