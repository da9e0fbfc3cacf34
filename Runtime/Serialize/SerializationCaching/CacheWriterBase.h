#pragma once
// A sink of bytes taken one fixed-size block at a time, written through a
// CachedWriter.
#include <cstddef>
#include <cstdint>
#include "Runtime/Core/Containers/String.h"

class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() {}
    // The data is complete and size bytes long.
    virtual bool CompleteWriting(size_t size) = 0;
    // The base does nothing and answers false.
    virtual bool WriteHeaderAndCloseFile(void* header, size_t position, size_t size);
    virtual void LockCacheBlock(int block, uint8_t*& start, uint8_t*& end) = 0;
    virtual void UnlockCacheBlock(int block) = 0;
    virtual size_t GetCacheSize() const = 0;
    virtual core::string GetPathName() const = 0;
    virtual size_t GetFileLength() const = 0;
    // The base logs and returns null.
    virtual void* GetAddressOfMemory();
};
