#pragma once
// Which span record belongs to each 64 KiB span of the address space: one
// pointer per span-aligned 64 KiB, null where no span is. A free finds the
// record of a pooled block with two loads, whatever the pointer is (a foreign
// or stale one finds null or a record that says another heap), so no
// page-table walk or search over the allocators is needed for the common
// blocks, and no header inside the span is read to learn which span it is.
//
// Two levels: address bits 32..47 pick a table of 65536 entries (one table on
// 32-bit hosts), made zeroed on first use and kept for the process; bits
// 16..31 pick the entry. Threads: any thread may read; a heap writes the
// entries of its own spans when it makes or releases them. An entry is
// written after the record is filled and before the span's blocks are handed
// out, so a thread that received a block (through any synchronised
// hand-over) reads the record. Records outlive their spans (they are kept
// for reuse, never freed), so a lookup racing with a release reads memory
// that stays valid.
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

    typedef std::atomic<void*> Entry;
    extern std::atomic<Entry*> g_Tables[size_t(1) << kTableBits];

    inline void* Lookup(const void* pointer)
    {
        const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
        const uint64_t tableIndex = address >> 32;
        if (__builtin_expect(tableIndex >= (uint64_t(1) << kTableBits), 0))
            return nullptr;
        const Entry* table = g_Tables[tableIndex].load(std::memory_order_acquire);
        if (__builtin_expect(table == nullptr, 0))
            return nullptr;
        return table[static_cast<uint32_t>(address) >> kSpanShift].load(std::memory_order_relaxed);
    }

    // Records the span (kSpanSize-aligned) as described by record (null: no
    // span there); false when the table for its address could not be made.
    bool Set(const void* span, void* record);
    // Bytes of tables made so far.
    size_t GetTableBytes();
}
