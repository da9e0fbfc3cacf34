/*
 * Maps block numbers straight to the caller's block pointers, so locking copies nothing and
 * unlocking has nothing to release.
 */
#pragma once
// Reads an array of separately allocated blocks (not owned), for example
// what a BlockMemoryCacheWriter wrote.
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"

class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    // cacheSize must match the size the blocks were filled with, as it locates every position: 600
    // bytes in 256-byte blocks leave 88 in block 2.
    MemoryCacherReadBlocks(uint8_t** blocks, size_t fileLength, size_t cacheSize)
        : m_Blocks(blocks), m_FileLength(fileLength), m_CacheSize(cacheSize) {}

    void DirectRead(void* buffer, size_t position, size_t size) override { ReadFileCache(*this, buffer, position, size); }
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    void UnlockCacheBlock(int) override {}
    size_t GetCacheSize() const override { return m_CacheSize; }
    core::string GetPathName() const override { return core::string("none"); }
    size_t GetFileLength() const override { return m_FileLength; }

private:
    uint8_t** m_Blocks;
    size_t m_FileLength;
    size_t m_CacheSize;
};
