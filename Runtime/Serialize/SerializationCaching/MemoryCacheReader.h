#pragma once
// Reads a byte array (not owned): a growing array, or a fixed range read in
// place (a message received from a peer). A reader takes it whole, as one
// block; the 256-byte blocks remain for direct reads and for tests of the
// block changes (SetLocksBlocksOnly).
#include "Runtime/Serialize/SerializationCaching/CacheReaderBase.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryCacheReader : public CacheReaderBase
{
public:
    enum { kCacheSize = 256 };
    explicit MemoryCacheReader(dynamic_array<uint8_t>& bytes) : m_Bytes(&bytes), m_Data(nullptr), m_Size(0), m_LockCount(0) {}
    MemoryCacheReader(const void* data, size_t size) : m_Bytes(nullptr), m_Data(static_cast<const uint8_t*>(data)), m_Size(size), m_LockCount(0) {}

    void DirectRead(void* buffer, size_t position, size_t size) override;
    void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) override;
    void UnlockCacheBlock(int) override { m_LockCount--; }
    bool LockWholeSource(uint8_t*& start, uint8_t*& end) override;
    size_t GetCacheSize() const override { return kCacheSize; }
    core::string GetPathName() const override { return core::string("MemoryStream"); }
    size_t GetFileLength() const override { return Size(); }
    void* GetAddressOfMemory() override { return const_cast<uint8_t*>(Data()); }

    // Locks minus unlocks.
    int GetLockCount() const { return m_LockCount; }
    // Hands readers 256-byte blocks only, as a source read in blocks does
    // (the block-crossing paths of the readers under test).
    void SetLocksBlocksOnly(bool blocksOnly) { m_BlocksOnly = blocksOnly; }

private:
    const uint8_t* Data() const { return m_Bytes != nullptr ? m_Bytes->data() : m_Data; }
    size_t Size() const { return m_Bytes != nullptr ? m_Bytes->size() : m_Size; }

    dynamic_array<uint8_t>* m_Bytes;
    const uint8_t* m_Data;
    size_t m_Size;
    int m_LockCount;
    bool m_BlocksOnly = false;
};
