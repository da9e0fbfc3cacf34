#pragma once
// An open file that is not a path of a handler: memory files and the files
// inside archives. Sizes and offsets are 64-bit; failures answer false (or 0)
// and log nothing. One thread uses an open file at a time.
#include <cstdint>
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

class IFile
{
public:
    IFile() {}
    virtual ~IFile() {}
    IFile(const IFile&) = delete;
    IFile& operator=(const IFile&) = delete;

    virtual bool IsOpen() const = 0;
    virtual bool Close() = 0;
    virtual bool Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* read) = 0;
    // At the current position.
    virtual bool Read(uint64_t size, void* buffer, uint64_t* read) = 0;
    virtual bool Write(uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) = 0;
    // At the current position.
    virtual bool Write(uint64_t size, const void* buffer, uint64_t* written) = 0;
    virtual bool Seek(int64_t offset, FileOrigin origin) = 0;
    virtual uint64_t Position() const = 0;
    virtual bool SetLength(uint64_t length) = 0;
    virtual uint64_t Size() const = 0;
    virtual bool Flush() = 0;
};
