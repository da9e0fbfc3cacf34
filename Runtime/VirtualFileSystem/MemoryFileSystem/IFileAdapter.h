#pragma once
// A handler that serves one open IFile, so code written against
// FileAccessor can read memory files, archive entries or a download's bytes
// without any mounted file system. The adapter lives as long as an entry
// names it (each copy of the entry counts); the last one gone deletes the
// adapter and, when it owns it, the file. Every entry of one adapter shares
// the file's position. The entries have no path; Open accepts the
// permissions the file itself accepts.
#include <atomic>
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class IFile;

class IFileAdapter : public FileSystemHandler
{
public:
    static FileSystemEntry CreateEntry(IFile* file, bool ownsFile);

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override;
    bool Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, int64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    bool CanHandle(const char*) override { return false; }
    core::string ToAbsolute(const char* path) override { return path != nullptr ? path : ""; }
    bool IsAbsoluteFilePath(const char*) override { return false; }
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override { return "IFileAdapter"; }
    bool IsDir(FileEntryData&) override { return false; }
    bool CreateAsDir(FileEntryData&) override { return false; }
    bool Delete(FileEntryData&, bool) override { return false; }
    bool Enumerate(const char*, dynamic_array<FileEntryInfo>*, bool, void**, int) override { return false; }
    bool Exists(FileEntryData&) override { return true; }

private:
    IFileAdapter(IFile* file, bool ownsFile) : m_File(file), m_OwnsFile(ownsFile), m_Entries(0) {}
    ~IFileAdapter() override;

    IFile* m_File;
    bool m_OwnsFile;
    std::atomic<int> m_Entries;
};
