/*
 * Stores 32-bit values in blocks it owns and copies them out in order on request, with m_Used
 * holding the total so that the copy's size is known without walking the chain.
 */
#include "Runtime/Graphics/Mesh/CustomArray.h"
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"

// The minimum of 4 gives the first block room for one value, and doubling then always grows it.
CustomArray::CustomArray(size_t startSize) : m_StartSize(startSize < 4 ? 4 : startSize), m_Used(0) {}

CustomArray::~CustomArray()
{
    Clear();
}

void CustomArray::Clear()
{
    for (Block* block : m_Blocks)
        KORVI_DELETE(block, kMemGeometry);
    m_Blocks.clear();
    m_Collapsed.clear();
    m_Used = 0;
}

CustomArray& CustomArray::StoreU32(uint32_t value)
{
    Block* last = m_Blocks.empty() ? nullptr : m_Blocks.back();
    // A tail too short for the value stays unused: a block of 6 bytes takes one value, and the
    // next goes to a block of 12.
    if (last == nullptr || last->bytes.size() - last->used < sizeof(value))
    {
        Block* block = KORVI_NEW(Block, kMemGeometry)();
        block->bytes.resize_uninitialized(last == nullptr ? m_StartSize : last->bytes.size() * 2);
        m_Blocks.push_back(block);
        last = block;
    }
    memcpy(last->bytes.data() + last->used, &value, sizeof(value));
    last->used += sizeof(value);
    m_Used += sizeof(value);
    return *this;
}

void* CustomArray::Collapse(void* destination)
{
    if (destination == nullptr)
    {
        dynamic_array<uint8_t> collapsed(kMemGeometry);
        collapsed.resize_uninitialized(m_Used);
        m_Collapsed.swap(collapsed);
        if (m_Used == 0)
            return nullptr;
        destination = m_Collapsed.data();
    }
    uint8_t* to = static_cast<uint8_t*>(destination);
    for (const Block* block : m_Blocks)
    {
        if (block->used != 0)
            memcpy(to, block->bytes.data(), block->used);
        to += block->used;
    }
    return destination;
}
