/*
 * Holds written data in memory for as long as the writer lives. Locking a block adds the missing
 * ones up to its index, so blocks can be locked in any order. CompleteWriting then sets the
 * length, which reads 0 until that call, and may free blocks past the end, so pointers to those
 * must not be used afterwards.
 */
#pragma once
// Writes into a list of 256-byte blocks it owns (alignment 16, under its
// label); MemoryCacherReadBlocks reads them back.
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Serialize/SerializationCaching/CacheWriterBase.h"
#include "Runtime/Utilities/dynamic_array.h"

class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    enum { kCacheSize = 256 };
    explicit BlockMemoryCacheWriter(const MemLabelId& label) : m_Label(label), m_Blocks(label), m_Size(0), m_LockCount(0) {}
    ~BlockMemoryCacheWriter() override;
    // A copy would free the same blocks a second time.
    BlockMemoryCacheWriter(const BlockMemoryCacheWriter&) = delete;
    BlockMemoryCacheWriter& operator=(const BlockMemoryCacheWriter&) = delete;

    // Records the length and keeps exactly size / 256 + 1 blocks.
    bool CompleteWriting(size_t size) override;
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    // The memory stays in place, so the index is not needed.
    void UnlockCacheBlock(int) override { m_LockCount--; }
    size_t GetCacheSize() const override { return kCacheSize; }
    core::string GetPathName() const override { return core::string("MemoryStream"); }
    size_t GetFileLength() const override { return m_Size; }

    // The array is valid until the list next changes; the writer keeps ownership of the blocks.
    uint8_t** GetBlocks() { return m_Blocks.data(); }
    size_t GetBlockCount() const { return m_Blocks.size(); }
    int GetLockCount() const { return m_LockCount; }

private:
    MemLabelId m_Label;
    dynamic_array<uint8_t*> m_Blocks;
    size_t m_Size;
    int m_LockCount;
};
