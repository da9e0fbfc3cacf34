#pragma once
// Which heap owns each 64 KiB span of the address space: one 32-bit heap
// identifier per span-aligned 64 KiB, 0 where no span is. A free finds the
// owner of a pooled block with two loads, whatever the pointer is (a foreign
// or stale one reads 0 or another heap's identifier), so no page-table walk
// or search over the allocators is needed for the common blocks.
//
// Two levels: address bits 32..47 pick a table of 65536 entries (one table on
// 32-bit hosts), made zeroed on first use and kept for the process; bits
// 16..31 pick the entry. Threads: any thread may read; a heap writes the
// entries of its own spans when it makes or releases them. An entry is
// written before the span's blocks are handed out, so a thread that received
// a block (through any synchronised hand-over) reads the owner.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace SpanMap
{
    constexpr int kSpanShift = 16;
    constexpr size_t kSpanSize = size_t(1) << kSpanShift;
    constexpr int kEntryBits = 32 - kSpanShift;
    // Host addresses are below 2^48; a 32-bit host has only the first table.
    constexpr int kTableBits = sizeof(void*) == 8 ? 48 - 32 : 0;

    typedef std::atomic<uint32_t> Entry;
    extern std::atomic<Entry*> g_Tables[size_t(1) << kTableBits];

    inline uint32_t OwnerOf(const void* pointer)
    {
        const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
        if (__builtin_expect((address >> 48) != 0, 0))
            return 0;
        const Entry* table = g_Tables[address >> 32].load(std::memory_order_acquire);
        if (__builtin_expect(table == nullptr, 0))
            return 0;
        return table[(address >> kSpanShift) & ((uint64_t(1) << kEntryBits) - 1)].load(std::memory_order_relaxed);
    }

    // Marks the span (kSpanSize-aligned) as owned by owner (0: by nobody);
    // false when the table for its address could not be made.
    bool SetOwner(const void* span, uint32_t owner);
    // Bytes of tables made so far.
    size_t GetTableBytes();
}
