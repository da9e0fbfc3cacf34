#pragma once
// An open file of the file system with a position of its own.
#include <cstdint>
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

class FileAccessor
{
public:
    FileAccessor() {}
    ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    // Permission 0 reads an existing file; 1 creates or truncates it for
    // writing (and reading). autoBehavior is accepted for the callers' sake.
    bool Open(const FileSystemEntry& entry, int permission, int autoBehavior);
    bool Close();
    bool IsOpen() const { return m_Descriptor >= 0; }

    // True when no system error occurred; count is the number of bytes moved,
    // which is less than size only at the end of the file (read) or when the
    // system refused the rest (write, then false).
    bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t* count);
    bool Read(uint64_t size, void* buffer, uint64_t* count);
    bool Write(uint64_t position, uint64_t size, const void* data, uint64_t* count);
    bool Write(uint64_t size, const void* data, uint64_t* count);
    bool SetLength(uint64_t length);

    int GetDescriptor() const { return m_Descriptor; }

private:
    int m_Descriptor = -1;
    uint64_t m_Position = 0;
};
