#pragma once
// An open file over a memory byte store, with its own position and
// permission. It holds one reference to the store while open.
#include "Runtime/Allocator/MemLabels.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFile.h"

class MemoryFileData;

class MemoryFile : public IFile
{
public:
    // data null: a new empty multi-block store. Otherwise one more reference
    // to data is taken.
    MemoryFile(const MemLabelId& label, MemoryFileData* data, FilePermission permission);
    ~MemoryFile() override;

    bool IsOpen() const override { return m_Data != nullptr; }
    bool Close() override;
    bool Read(uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override;
    bool Read(uint64_t size, void* buffer, uint64_t* read) override;
    bool Write(uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Write(uint64_t size, const void* buffer, uint64_t* written) override;
    // The new position must lie inside the data (at most its size). kEnd
    // counts backwards from the end: the position becomes size - offset.
    bool Seek(int64_t offset, FileOrigin origin) override;
    uint64_t Position() const override { return m_Position; }
    bool SetLength(uint64_t length) override;
    uint64_t Size() const override;
    bool Flush() override { return true; }

    MemoryFileData* GetData() const { return m_Data; }

    // An entry serving a new memory file over bytes wrapped as single-block
    // data (see SingleBlockMemoryFileData for the bytes' ownership). The entry
    // has no path and no routing handler; the file lives as long as an entry
    // naming it.
    static FileSystemEntry CreateFileSystemEntry(const MemLabelId& label, FilePermission permission, void* bytes, uint64_t size,
                                                 bool takeOwnership);

private:
    MemoryFileData* m_Data;
    FilePermission m_Permission;
    MemLabelId m_Label;
    uint64_t m_Position;
};
