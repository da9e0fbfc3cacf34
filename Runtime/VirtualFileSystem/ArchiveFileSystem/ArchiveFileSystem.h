#pragma once
// The handler of mounted archives, as far as the file system needs it before
// archives can be read: it is made with a mount folder, claims the paths
// below it, and mounting an archive reports whether the archive was taken.
// This player cannot read archives yet, so MountArchive refuses and the
// handler holds nothing: every query answers false or 0.
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class ArchiveStorageReader;

class ArchiveFileSystem : public FileSystemHandler
{
public:
    explicit ArchiveFileSystem(const char* mountFolder);

    // reader null: the archive is opened from its path. False when it could
    // not be mounted.
    virtual bool MountArchive(const char* path, ArchiveStorageReader* reader);
    const core::string& MountFolder() const { return m_MountFolder; }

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

    // Paths that begin with the mount folder.
    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool IsDir(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    bool Exists(FileEntryData& entry) override;

private:
    core::string m_MountFolder;
};
