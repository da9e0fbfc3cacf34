/*
 * Reserves one inaccessible address range and hands out blocks from TLSF heaps laid over it.
 * Allocate tries the span that served last, then the other spans, and only then has CommitSpan
 * open the next regions as a new heap. Deallocate finds the owning heap from the pointer's region
 * number. Committed regions form a prefix of the range, and one mutex guards the span tables and
 * heaps, while the base and sizes stay fixed after construction.
 */
#include "Runtime/Allocator/ReservedRangeAllocator.h"
#include <new>
#include <sys/mman.h>
#include "External/TLSF/tlsf.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Cannot clash with a real region index, which stays below kMaxRegions.
    const uint32_t kNoSpan = 0xFFFFFFFFu;
    // The largest range whose every inner distance fits a signed 32-bit offset.
    const size_t kMaxReservation = size_t(0x7FFFFFFF);
    // Room a heap's own control structure and block headers take beyond the block.
    const size_t kHeapOverhead = 256;
}

ReservedRangeAllocator::ReservedRangeAllocator(size_t reservedBytes)
{
    // Filled before the early returns, so the tables are defined even when the range is invalid.
    for (uint32_t i = 0; i < kMaxRegions; i++)
    {
        m_Spans[i] = Span{nullptr, 0, 0};
        m_OwnerOfRegion[i] = kNoSpan;
    }
    if (reservedBytes == 0 || reservedBytes > kMaxReservation)
        return;
    // Regions of a whole number of pages, at most kMaxRegions of them.
    const size_t page = 65536;
    // Rounding up keeps the count within kMaxRegions: 64 MiB gives 64 KiB, raised to 1 MiB, hence
    // 64 regions.
    size_t region = (reservedBytes + kMaxRegions - 1) / kMaxRegions;
    region = region < kMinRegionBytes ? kMinRegionBytes : region;
    region = (region + page - 1) / page * page;
    // Rounds down, so a tail smaller than a region is not reserved, and a request below one region
    // leaves the range invalid.
    const uint32_t count = static_cast<uint32_t>(reservedBytes / region);
    if (count == 0)
        return;
    void* base = mmap(nullptr, size_t(count) * region, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
    {
        ErrorStringMsg("Could not reserve %zu bytes of address space for offset-linked data", size_t(count) * region);
        return;
    }
    m_Base = static_cast<char*>(base);
    m_RegionBytes = region;
    m_RegionCount = count;
    m_ReservedBytes = size_t(count) * region;
}

ReservedRangeAllocator::~ReservedRangeAllocator()
{
    // Unmaps the heaps together with their blocks, so no block may be used afterwards.
    if (m_Base != nullptr)
        munmap(m_Base, m_ReservedBytes);
}

ReservedRangeAllocator& ReservedRangeAllocator::Get()
{
    // Never destroyed: blocks may be given back by other statics' destructors.
    alignas(ReservedRangeAllocator) static unsigned char storage[sizeof(ReservedRangeAllocator)];
    static ReservedRangeAllocator* instance = new (storage) ReservedRangeAllocator(kProcessReservation);
    return *instance;
}

bool ReservedRangeAllocator::Contains(const void* pointer) const
{
    const char* p = static_cast<const char*>(pointer);
    return m_Base != nullptr && p >= m_Base && p < m_Base + m_ReservedBytes;
}

void* ReservedRangeAllocator::AllocateFromSpan(uint32_t first, size_t size, size_t alignment)
{
    Span& span = m_Spans[first];
    // TLSF answers a zero size with null, which would look like a full heap; one byte is asked for
    // instead.
    void* block = tlsf_memalign(span.heap, alignment, size == 0 ? 1 : size);
    if (block != nullptr)
    {
        span.liveBlocks++;
        m_LastSpan = first;
    }
    return block;
}

bool ReservedRangeAllocator::CommitSpan(size_t size, size_t alignment, uint32_t& first)
{
    // The new heap must fit the block, its alignment slack and TLSF's own control data. With 1 MiB
    // regions, a 5 MiB block therefore takes six regions, not five.
    const size_t needed = size + alignment + tlsf_size() + kHeapOverhead;
    if (size > m_ReservedBytes || needed < size)
        return false;
    const size_t regions = (needed + m_RegionBytes - 1) / m_RegionBytes;
    if (regions > m_RegionCount - m_CommittedRegions)
        return false;
    char* begin = m_Base + size_t(m_CommittedRegions) * m_RegionBytes;
    const size_t bytes = regions * m_RegionBytes;
    if (mprotect(begin, bytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    void* heap = tlsf_create(begin, bytes);
    if (heap == nullptr)
    {
        // The committed count has not moved yet, so closing the pages again leaves these regions
        // free for a later attempt.
        mprotect(begin, bytes, PROT_NONE);
        return false;
    }
    first = m_CommittedRegions;
    m_Spans[first] = Span{heap, static_cast<uint32_t>(regions), 0};
    // Every region of the span names the first, so a pointer anywhere inside a large block still
    // leads to its heap.
    for (uint32_t i = 0; i < regions; i++)
        m_OwnerOfRegion[first + i] = first;
    m_CommittedRegions += static_cast<uint32_t>(regions);
    return true;
}

void* ReservedRangeAllocator::Allocate(size_t size, size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if ((alignment & (alignment - 1)) != 0 || m_Base == nullptr)
        return nullptr;
    Mutex::AutoLock lock(m_Mutex);
    if (m_CommittedRegions != 0)
    {
        if (void* block = AllocateFromSpan(m_LastSpan, size, alignment))
            return block;
        // Only a span's first region holds its regionCount; the others hold zero, so the walk must
        // step from span to span.
        for (uint32_t first = 0; first < m_CommittedRegions; first += m_Spans[first].regionCount)
            if (first != m_LastSpan)
                if (void* block = AllocateFromSpan(first, size, alignment))
                    return block;
    }
    uint32_t first = 0;
    if (!CommitSpan(size, alignment, first))
    {
        if (!m_ReportedExhaustion)
            ErrorStringMsg("The reserved range of %zu bytes for offset-linked data has no room for %zu bytes", m_ReservedBytes, size);
        m_ReportedExhaustion = true;
        return nullptr;
    }
    // Still under the lock, so no other thread can use up the new span first.
    return AllocateFromSpan(first, size, alignment);
}

void ReservedRangeAllocator::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    if (!Contains(pointer))
    {
        ErrorStringMsg("A block outside the reserved range was given back to it");
        return;
    }
    Mutex::AutoLock lock(m_Mutex);
    // For example, with 1 MiB regions a block 3.5 MiB into the range lies in region 3; if its span
    // began at region 1, the table gives 1.
    const size_t region = static_cast<size_t>(static_cast<char*>(pointer) - m_Base) / m_RegionBytes;
    const uint32_t first = m_OwnerOfRegion[region];
    if (first == kNoSpan)
    {
        ErrorStringMsg("A block of an uncommitted region was given back to the reserved range");
        return;
    }
    tlsf_free(m_Spans[first].heap, pointer);
    m_Spans[first].liveBlocks--;
}

size_t ReservedRangeAllocator::GetCommittedBytes() const
{
    Mutex::AutoLock lock(m_Mutex);
    return size_t(m_CommittedRegions) * m_RegionBytes;
}

size_t ReservedRangeAllocator::GetLiveBlocks() const
{
    Mutex::AutoLock lock(m_Mutex);
    size_t live = 0;
    for (uint32_t first = 0; first < m_CommittedRegions; first += m_Spans[first].regionCount)
        live += m_Spans[first].liveBlocks;
    return live;
}

int ReservedRangeAllocator::CheckHeaps() const
{
    Mutex::AutoLock lock(m_Mutex);
    int problems = 0;
    for (uint32_t first = 0; first < m_CommittedRegions; first += m_Spans[first].regionCount)
        problems += tlsf_check_heap(m_Spans[first].heap);
    return problems;
}
