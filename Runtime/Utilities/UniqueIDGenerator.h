#pragma once
// Small integer IDs whose slots are reused, with a per-slot reuse counter so
// that an ID kept past its destruction is recognised as stale. An ID is bits
// 0-23 the slot index and bits 24-31 the slot's counter (1 for a slot's first
// ID, wrapping from 255 to 0). Slot 0 is reserved: no ID has index 0. One
// thread at a time.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

typedef uint32_t UniqueSmallID;

class UniqueIDGenerator
{
public:
    enum : uint32_t { kIndexMask = 0x00FFFFFF, kCounterMask = 0xFF000000, kCounterStep = 0x01000000, kNoFreeSlot = 0xFFFFFFFF };

    explicit UniqueIDGenerator(const MemLabelId& label);

    UniqueSmallID CreateID();
    uint32_t CreatePureIndex() { return CreateID() & kIndexMask; }
    // Frees the ID's slot (whichever ID of the slot is current). Slots that
    // are reserved, outside the table or already free are left alone, so a
    // second destroy cannot put a slot on the free list twice.
    void DestroyID(UniqueSmallID id) { DestroyPureIndex(id & kIndexMask); }
    void DestroyPureIndex(uint32_t index);
    // True while id is the current ID of its slot.
    bool Exists(UniqueSmallID id) const;
    // Frees every slot in use.
    void DestroyAllIndices();
    // Frees the table; the generator is not used afterwards.
    void Cleanup();

    size_t GetSlotCount() const { return m_Slots.size(); }

private:
    bool IsInUse(uint32_t index) const { return index != 0 && index < m_Slots.size() && (m_Slots[index] & kIndexMask) == index; }

    // A used slot holds its ID; a free slot holds the next free index and keeps its counter.
    dynamic_array<uint32_t> m_Slots;
    uint32_t m_FirstFree;
};
