#pragma once
// Writes into a growing byte array (not owned) in 256-byte blocks.
#include "Runtime/Serialize/SerializationCaching/CacheWriterBase.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryCacheWriter : public CacheWriterBase
{
public:
    enum { kCacheSize = 256 };
    explicit MemoryCacheWriter(dynamic_array<uint8_t>& bytes) : m_Bytes(bytes), m_LockCount(0) {}

    // Sets the array's length to size and trims owned room to it.
    bool CompleteWriting(size_t size) override;
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    void UnlockCacheBlock(int) override { m_LockCount--; }
    size_t GetCacheSize() const override { return kCacheSize; }
    core::string GetPathName() const override { return core::string("MemoryStream"); }
    size_t GetFileLength() const override { return m_Bytes.size(); }
    void* GetAddressOfMemory() override { return m_Bytes.data(); }

    int GetLockCount() const { return m_LockCount; }

private:
    dynamic_array<uint8_t>& m_Bytes;
    int m_LockCount;
};
