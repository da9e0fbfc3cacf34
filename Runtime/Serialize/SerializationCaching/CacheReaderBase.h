#pragma once
// A source of bytes handed out one fixed-size block at a time, read through
// a CachedReader.
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() {}
    // Copies a range straight into buffer, bypassing the blocks.
    virtual void DirectRead(void* buffer, size_t position, size_t size) = 0;
    // Makes the block available: [start, end) are its valid bytes.
    virtual void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    // A source lying in one piece of memory may hand it out whole as block
    // 0: [start, end) all its bytes, locked until UnlockCacheBlock(0). A
    // reader then never changes blocks. False (nothing locked) for sources
    // read in blocks, as the base's are.
    virtual bool LockWholeSource(uint8_t*& start, uint8_t*& end) { (void)start; (void)end; return false; }
    // The block size in bytes (a multiple of 4).
    virtual size_t GetCacheSize() const = 0;
    // Blocks of size bytes (a multiple of 4) from the next read on: a reader
    // takes the block size when it starts, so this is only done between
    // reads, with no block locked. False (nothing changes) when a block is
    // locked or the cacher's block size is fixed, as the base's is.
    virtual bool SetCacheSize(size_t size) { (void)size; return false; }
    virtual core::string GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    // The whole source when it is one memory block; the base logs and returns null.
    virtual void* GetAddressOfMemory();
    // True when the last LockCacheBlock or DirectRead could not read its
    // bytes (it then handed out zeros; the cacher has reported the cause).
    virtual bool LastReadFailed() const { return false; }
};

// A direct read made of locking, copying from and unlocking each block in turn.
void ReadFileCache(CacheReaderBase& cacher, void* buffer, size_t position, size_t size);
