/*
 * Adds memory blocks as they are locked, trims or fills up the list once the length is known, and
 * frees what remains on destruction.
 */
#include "Runtime/Serialize/SerializationCaching/BlockMemoryCacheWriter.h"
#include "Runtime/Allocator/MemoryManager.h"

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    for (size_t i = 0; i < m_Blocks.size(); i++)
        KORVI_FREE(m_Label, m_Blocks[i]);
}

void BlockMemoryCacheWriter::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    m_LockCount++;
    // Growing the list moves only the pointers, so blocks handed out earlier keep their addresses.
    while (m_Blocks.size() <= static_cast<size_t>(block))
        m_Blocks.push_back(static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(m_Label, kCacheSize, 16)));
    start = m_Blocks[block];
    end = start + kCacheSize;
}

bool BlockMemoryCacheWriter::CompleteWriting(size_t size)
{
    m_Size = size;
    // Size 512 keeps 3 blocks: the end position itself has a block too, as it does for size 0.
    const size_t keep = size / kCacheSize + 1;
    while (m_Blocks.size() > keep)
    {
        KORVI_FREE(m_Label, m_Blocks.back());
        m_Blocks.pop_back();
    }
    while (m_Blocks.size() < keep)
        m_Blocks.push_back(static_cast<uint8_t*>(KORVI_MALLOC_ALIGNED(m_Label, kCacheSize, 16)));
    return true;
}
