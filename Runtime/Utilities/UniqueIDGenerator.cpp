/*
 * Uses one table as both the record of current IDs and the list of free slots. Creating an ID
 * takes the slot at the head of the list, or grows the table when the head equals its size.
 * Destroying an ID puts its slot back at the head with the counter kept.
 */
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include "Runtime/Utilities/LogAssert.h"

UniqueIDGenerator::UniqueIDGenerator(const MemLabelId& label) : m_Slots(label), m_FirstFree(1)
{
    // Fills reserved slot 0, so the size equals m_FirstFree and the first CreateID grows the
    // table.
    m_Slots.push_back(kIndexMask);
}

UniqueSmallID UniqueIDGenerator::CreateID()
{
    if (m_FirstFree == m_Slots.size())
    {
        // Indices are 24 bits; a table that full has no ID left to give.
        if (m_Slots.size() > kIndexMask)
        {
            ErrorString("UniqueIDGenerator: all slot indices are in use");
            return 0;
        }
        m_Slots.push_back(static_cast<uint32_t>(m_Slots.size() + 1) & kIndexMask);
    }
    const uint32_t slot = m_FirstFree;
    const uint32_t entry = m_Slots[slot];
    m_FirstFree = entry & kIndexMask;
    // Slot 2 holding 0x01000004 gives 0x02000002; a counter of 255 wraps to 0 by 32-bit overflow.
    const UniqueSmallID id = ((entry & kCounterMask) | slot) + kCounterStep;
    m_Slots[slot] = id;
    return id;
}

void UniqueIDGenerator::DestroyPureIndex(uint32_t index)
{
    if (!IsInUse(index))
        return;
    m_Slots[index] = (m_Slots[index] & kCounterMask) | (m_FirstFree & kIndexMask);
    m_FirstFree = index;
}

bool UniqueIDGenerator::Exists(UniqueSmallID id) const
{
    const uint32_t index = id & kIndexMask;
    return index < m_Slots.size() && m_Slots[index] == id;
}

void UniqueIDGenerator::DestroyAllIndices()
{
    for (uint32_t i = 1; i < m_Slots.size(); i++)
        if (IsInUse(i))
            DestroyPureIndex(i);
}

void UniqueIDGenerator::Cleanup()
{
    dynamic_array<uint32_t> none(m_Slots.get_memory_label());
    m_Slots.swap(none);
    m_FirstFree = kNoFreeSlot;
}
