#include "Runtime/Allocator/SpanMap.h"
#include <cstdlib>

namespace SpanMap
{
    std::atomic<Entry*> g_Tables[size_t(1) << kTableBits];
    std::atomic<size_t> g_TableBytes{0};

    bool Set(const void* span, void* record)
    {
        const uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(span));
        if ((address >> 48) != 0)
            return false;
        std::atomic<Entry*>& slot = g_Tables[address >> 32];
        Entry* table = slot.load(std::memory_order_acquire);
        if (!table)
        {
            if (record == nullptr)
                return true; // nothing was ever recorded there
            // Zeroed system memory, published by compare-and-swap: a thread
            // that loses the race frees its copy and takes the winner's.
            // calloc: fresh pages come zeroed without being touched, so only
            // the entries in use cost memory.
            const size_t bytes = sizeof(Entry) << kEntryBits;
            Entry* made = static_cast<Entry*>(calloc(1, bytes));
            if (!made)
                return false;
            if (slot.compare_exchange_strong(table, made, std::memory_order_acq_rel, std::memory_order_acquire))
            {
                g_TableBytes.fetch_add(bytes, std::memory_order_relaxed);
                table = made;
            }
            else
                free(made);
        }
        table[static_cast<uint32_t>(address) >> kSpanShift].store(record, std::memory_order_release);
        return true;
    }

    size_t GetTableBytes() { return g_TableBytes.load(std::memory_order_relaxed); }
}
