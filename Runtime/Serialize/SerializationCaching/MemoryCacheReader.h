#pragma once
// Reads a byte array (not owned) in 256-byte blocks.
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryCacheReader : public CacheReaderBase
{
public:
    enum { kCacheSize = 256 };
    explicit MemoryCacheReader(dynamic_array<uint8_t>& bytes) : m_Bytes(bytes), m_LockCount(0) {}

    void DirectRead(void* buffer, size_t position, size_t size) override;
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    void UnlockCacheBlock(int) override { m_LockCount--; }
    size_t GetCacheSize() const override { return kCacheSize; }
    core::string GetPathName() const override { return core::string("MemoryStream"); }
    size_t GetFileLength() const override { return m_Bytes.size(); }
    void* GetAddressOfMemory() override { return m_Bytes.data(); }

    // Locks minus unlocks.
    int GetLockCount() const { return m_LockCount; }

private:
    dynamic_array<uint8_t>& m_Bytes;
    int m_LockCount;
};
