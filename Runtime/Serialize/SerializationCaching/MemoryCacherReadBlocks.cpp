#include "Runtime/Serialize/SerializationCaching/MemoryCacherReadBlocks.h"

void MemoryCacherReadBlocks::LockCacheBlock(int block, uint8_t*& start, uint8_t*& end)
{
    const size_t offset = static_cast<size_t>(block) * m_CacheSize;
    if (offset >= m_FileLength)
    {
        // No such block: an empty one (the reader's bounds test reports reads).
        static uint8_t s_Empty = 0;
        start = end = &s_Empty;
        return;
    }
    start = m_Blocks[block];
    end = start + (m_FileLength - offset < m_CacheSize ? m_FileLength - offset : m_CacheSize);
}
