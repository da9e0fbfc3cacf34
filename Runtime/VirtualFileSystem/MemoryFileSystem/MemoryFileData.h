#pragma once
// Byte stores that memory files read and write. A store is shared by
// reference count (it starts at 1; Release frees it at 0) between the memory
// file system's node and the open files over it. Every operation takes the
// store's own mutex; Lock keeps it until Unlock, so other threads wait while
// a caller works on the contiguous view.
//
// Reads copy what exists (a read past the end copies fewer bytes); writes
// answer the bytes stored. Sizes are 64-bit; a store never allocates for a
// size it cannot hold (the write stores nothing instead).
#include <cstdint>
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryFileData : public ThreadSharedObject
{
public:
    // One contiguous view of every byte (null for an empty store); the store
    // stays locked until Unlock with the same view. False when the store
    // cannot give a view.
    virtual bool Lock(void** view) = 0;
    virtual void Unlock(void* view) = 0;
    virtual uint64_t Read(uint64_t offset, uint64_t size, void* destination) = 0;
    virtual uint64_t Write(uint64_t offset, uint64_t size, const void* source) = 0;
    virtual void SetLength(uint64_t length) = 0;
    virtual uint64_t Size() = 0;
};

// One contiguous buffer. Over borrowed bytes it never grows: writes are cut
// to the bytes given. Owned bytes grow to the end of a write.
class SingleBlockMemoryFileData : public MemoryFileData
{
public:
    // data and size: wraps the bytes (takeOwnership: they were allocated with
    // KORVI_MALLOC under label and are freed by this store). size without
    // data: an empty owned buffer with that capacity. Otherwise empty.
    SingleBlockMemoryFileData(const MemLabelId& label, void* data, uint64_t size, bool takeOwnership);

    bool Lock(void** view) override;
    void Unlock(void* view) override;
    uint64_t Read(uint64_t offset, uint64_t size, void* destination) override;
    uint64_t Write(uint64_t offset, uint64_t size, const void* source) override;
    void SetLength(uint64_t length) override;
    uint64_t Size() override;

protected:
    ~SingleBlockMemoryFileData() override;

private:
    bool Reserve(uint64_t capacity);

    MemLabelId m_Label;
    uint8_t* m_Data;
    uint64_t m_Size;
    uint64_t m_Capacity;
    bool m_Owned;
    Mutex m_Mutex;
};

// Fixed-size blocks, allocated when first written; a block never written
// reads as zeros, so a sparse write costs only the blocks it touches.
class MultiBlocksMemoryFileData : public MemoryFileData
{
public:
    enum { kDefaultBlockSize = 8192 };
    // A length above this is refused (the file's length is 32-bit).
    static const uint64_t kMaxLength = 0xFFFFFFFFull;

    explicit MultiBlocksMemoryFileData(const MemLabelId& label, uint32_t blockSize = kDefaultBlockSize);

    bool Lock(void** view) override;
    void Unlock(void* view) override;
    uint64_t Read(uint64_t offset, uint64_t size, void* destination) override;
    // Stores nothing (0) when the end would pass kMaxLength.
    uint64_t Write(uint64_t offset, uint64_t size, const void* source) override;
    // A length above kMaxLength is ignored.
    void SetLength(uint64_t length) override;
    uint64_t Size() override;

protected:
    ~MultiBlocksMemoryFileData() override;

private:
    void FreeBlocksFrom(size_t first);

    MemLabelId m_Label;
    uint32_t m_BlockSize;
    dynamic_array<uint8_t*> m_Blocks;
    uint32_t m_Length;
    Mutex m_Mutex;
};
