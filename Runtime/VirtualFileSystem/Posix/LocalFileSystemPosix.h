#pragma once
// The platform's local handler: every path no mounted handler claims. Open
// files are C streams (the entry's file is a FILE*), unbuffered, so a write's
// count is what reached the file and positioned reads and writes (pread and
// pwrite on the stream's descriptor) stay coherent with the stream without
// moving its position. Offsets, sizes and lengths are 64-bit end to end.
//
// Relative paths resolve against the file system's current directory and "~"
// against the home directory, at each operation; an empty path names nothing.
// Failures leave the translated errno in the entry's lastError (see
// ConvertErrnoToFileSystemError); read and write errors are 9.
//
// Locks are advisory flock locks held by the entry's stream: taken without
// waiting, released by kFileLockUnlock or when the entry is destroyed.
#include "Runtime/Threads/Mutex.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

// 0 → 0; EPERM, EACCES → 9; ENOENT → 1; EXDEV → 10; any other → 14.
FileSystemError ConvertErrnoToFileSystemError(int error);

class LocalFileSystemPosix : public LocalFileSystemHandler
{
public:
    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    // The system's text for the error of this thread's last failed call.
    core::string LastErrorMessage() override;
    bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override;
    bool Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, int64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;
    // Through the open descriptor: no second look-up of the path.
    bool ReplaceContents(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) override;
    uint64_t OpenFileSize(FileEntryData& entry) override;

    core::string ToAbsolute(const char* path) override;
    // Closes a stream the entry still holds (a lock's).
    void DestroyFileEntry(FileEntryData& entry) override;
    bool Parent(FileEntryData& entry, core::string& out) override;
    const char* Filename(FileEntryData& entry) override;
    bool IsDir(FileEntryData& entry) override;
    bool IsHidden(FileEntryData& entry) override;
    bool IsSymLink(FileEntryData& entry) override;
    DateTime LastModified(FileEntryData& entry) override;
    bool IsLocked(FileEntryData& entry) override;
    bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t values) override;
    // Creates a new empty file; an existing file is left alone and refused.
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    // Never follows a symbolic link: a link (to a folder too) is unlinked.
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool Target(FileEntryData& entry, FileSystemEntry& out) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Copy(FileEntryData& from, FileEntryData& to) override;
    bool AtomicMove(FileEntryData& from, FileEntryData& to) override;
    // Linked folders are listed (isSymLink set) but not entered: a link cycle
    // would never end. A path too long to report is left out and makes the
    // result false.
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    // Sets the modification time to now.
    bool Touch(FileEntryData& entry) override;
    bool Exists(FileEntryData& entry) override;

    core::string GetApplicationPath() override;
    core::string GetApplicationFolder() override;
    core::string GetApplicationContentsPath() override;
    core::string GetApplicationManagedPath() override;
    // HOME + ".config/korvi3d", created when missing; "" without HOME.
    core::string GetUserConfigFolder() override;
    core::string GetUserAppDataFolder() override;
    core::string GetUserAppCacheFolder() override;

    // HOME, else the password database's home of the current user; cached
    // once found.
    core::string GetHomeDirectoryPath();

    // The rename behind AtomicMove; tests put one of their own here to make
    // a move fail as it would across devices. Null restores rename(2).
    typedef int (*RenameFunction)(const char* from, const char* to);
    static void SetRenameFunction(RenameFunction rename);

private:
    // The path the system is given for the entry.
    core::string SystemPath(const FileEntryData& entry);

    Mutex m_HomeMutex;
    core::string m_HomeDirectory;
};
