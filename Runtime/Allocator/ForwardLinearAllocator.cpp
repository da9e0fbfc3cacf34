/*
 * Carves allocations off the end of the last block by advancing its used count, and adds a block
 * when the request does not fit. Space left in earlier blocks is not revisited until purge resets
 * the allocator.
 */
#include "Runtime/Allocator/ForwardLinearAllocator.h"
#include "Runtime/Allocator/MemoryMacros.h"

LinearAllocatorBase::LinearAllocatorBase(size_t blockSize, const MemLabelId& label)
    : m_Blocks(label), m_BlockSize(blockSize == 0 ? size_t(kBlockAlignment) : blockSize), m_Label(label)
{
}

// A refused block is reported only by the list not growing, so callers must check.
void LinearAllocatorBase::add_block(size_t minimumSize)
{
    const size_t size = minimumSize > m_BlockSize ? minimumSize : m_BlockSize;
    char* memory = static_cast<char*>(KORVI_MALLOC_ALIGNED_NULL(m_Label, size, kBlockAlignment));
    if (memory == nullptr)
        return;
    m_Blocks.push_back(Block{memory, size, 0});
}

void LinearAllocatorBase::purge(bool releaseAllBlocks)
{
    // Keeps the first block unless all are to go or there is none.
    const size_t keep = releaseAllBlocks || m_Blocks.empty() ? 0 : 1;
    for (size_t i = keep; i < m_Blocks.size(); ++i)
        KORVI_FREE(m_Label, m_Blocks[i].memory);
    m_Blocks.resize_uninitialized(keep);
    if (keep != 0)
        m_Blocks[0].used = 0;
}

bool LinearAllocatorBase::Contains(const void* pointer) const
{
    const char* p = static_cast<const char*>(pointer);
    for (const Block& block : m_Blocks)
        if (p >= block.memory && p < block.memory + block.used)
            return true;
    return false;
}

void* ForwardLinearAllocator::allocate(size_t size, size_t alignment)
{
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > size_t(kBlockAlignment))
        return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (!m_Blocks.empty())
        {
            // With used at 5 and alignment 8, start becomes 8.
            Block& block = m_Blocks.back();
            // Block starts are kBlockAlignment-aligned, so aligning the offset aligns the address.
            const size_t start = (block.used + alignment - 1) & ~(alignment - 1);
            // The first test keeps the subtraction from wrapping when alignment pushes start past
            // the end.
            if (start <= block.size && size <= block.size - start)
            {
                block.used = start + size;
                return block.memory + start;
            }
        }
        if (attempt == 0)
        {
            if (size > SIZE_MAX - alignment)
                return nullptr;
            add_block(size + alignment);
            // A last block already in use means add_block added nothing.
            if (m_Blocks.empty() || m_Blocks.back().used != 0)
                return nullptr;
        }
    }
    return nullptr;
}
