#pragma once
// A handle to one path of the file system. Copies are independent handles to
// the same path; nothing is held open by an entry.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DateTime.h"

class FileAccessor;

// The values are stored in callers' own enums (File::Permission).
enum FilePermission
{
    kFilePermissionRead = 0,
    kFilePermissionWrite = 1
};

enum FileLockMode
{
    kFileLockNone = 0,      // releases a lock taken through this path
    kFileLockShared = 1,
    kFileLockExclusive = 2
};

// How Move treats a busy or briefly unavailable target.
enum FileMoveMode
{
    kFileMoveOnce = 0,
    kFileMoveRetry = 2
};

class FileSystemEntry
{
public:
    FileSystemEntry() {}
    explicit FileSystemEntry(const char* path);
    explicit FileSystemEntry(const core::string& path);

    const char* Path() const { return m_Path.c_str(); }
    // 64-bit length in bytes; 0 for a missing item or a folder.
    uint64_t Size() const;
    bool Exists() const;
    bool IsDir() const;
    bool IsSymLink() const;
    // Whether another holder has the item locked (see Lock).
    bool IsLocked() const;

    bool CreateAsFile();
    bool CreateAsDir();
    bool Delete(bool recursive);
    // Renames to target's path; kFileMoveRetry retries a failing rename a few
    // times with a short pause.
    bool Move(FileSystemEntry& target, int mode);
    // The zero time for a missing item.
    DateTime LastModified() const;
    // Sets the modification time to now.
    bool Touch();
    // When the path is a symbolic link: true and target names what it points at.
    bool Target(FileSystemEntry& target) const;
    // Takes (or with kFileLockNone releases) an advisory lock on the item.
    // With an accessor the lock is taken on its open file, otherwise on a
    // handle the file system keeps until the lock is released.
    bool Lock(int mode, FileAccessor* accessor);

private:
    core::string m_Path;
};
