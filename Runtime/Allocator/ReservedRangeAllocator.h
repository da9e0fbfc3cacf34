#pragma once
// One reserved address range for data whose separately allocated blocks
// point at each other by 32-bit offsets (the animation core's records, the
// audio mixer's constant). On a 64-bit host two unrelated heap blocks can
// lie further apart than such an offset reaches; every block taken from one
// range of at most 2 GiB is within reach of every other.
//
// The range is reserved without access and without swap reservation, and
// committed region by region as blocks are asked for; each committed span of
// regions is a TLSF heap of its own. Committed regions stay committed.
//
// Allocate returns null when the alignment is not a power of two or the
// range is exhausted (logged once per allocator). Deallocate takes null and
// the blocks of this allocator only. Every call may come from any thread
// (one lock).
#include <cstddef>
#include <cstdint>
#include "Runtime/Threads/Mutex.h"

class ReservedRangeAllocator
{
public:
    enum : size_t
    {
        // What every offset-linked user of the process shares on 64-bit hosts.
        kProcessReservation = size_t(1) << 30,
        kMaxRegions = 1024,
        kMinRegionBytes = size_t(1) << 20
    };

    // A range of reservedBytes (at most 2 GiB, so that every distance inside
    // it fits a signed 32-bit offset). IsValid is false when the system
    // refused the reservation; every allocation then fails.
    explicit ReservedRangeAllocator(size_t reservedBytes);
    ~ReservedRangeAllocator();
    ReservedRangeAllocator(const ReservedRangeAllocator&) = delete;
    ReservedRangeAllocator& operator=(const ReservedRangeAllocator&) = delete;

    // The process's range, made on first use and never given back.
    static ReservedRangeAllocator& Get();

    void* Allocate(size_t size, size_t alignment);
    void Deallocate(void* pointer);

    bool IsValid() const { return m_Base != nullptr; }
    bool Contains(const void* pointer) const;
    size_t GetReservedBytes() const { return m_ReservedBytes; }
    size_t GetCommittedBytes() const;
    size_t GetLiveBlocks() const;
    // Inconsistencies found in every heap's free lists and block chain (0: sound).
    int CheckHeaps() const;

private:
    struct Span
    {
        void* heap;
        uint32_t regionCount;
        size_t liveBlocks;
    };

    void* AllocateFromSpan(uint32_t first, size_t size, size_t alignment);
    bool CommitSpan(size_t size, size_t alignment, uint32_t& first);

    mutable Mutex m_Mutex;
    char* m_Base = nullptr;
    size_t m_ReservedBytes = 0;
    size_t m_RegionBytes = 0;
    uint32_t m_RegionCount = 0;
    uint32_t m_CommittedRegions = 0;  // a prefix of the range
    uint32_t m_LastSpan = 0;
    bool m_ReportedExhaustion = false;
    // Indexed by a span's first region; m_OwnerOfRegion maps every committed
    // region to its span's first region.
    Span m_Spans[kMaxRegions];
    uint32_t m_OwnerOfRegion[kMaxRegions];
};
