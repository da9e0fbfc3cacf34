#pragma once
// The fixed codes of the virtual file system and the enumeration record.
// Every value here is part of the file system's contract with its callers and
// handlers: none may change.
#include <cstdint>
#include "Runtime/Utilities/DateTime.h"

// The cause of a failure, kept in an entry's lastError. No other value occurs.
enum FileSystemError
{
    kFileSystemErrorNone = 0,
    kFileSystemErrorNotFound = 1,       // the system reports no such file
    kFileSystemErrorAccessDenied = 9,   // permission refused, or a stream read or write error
    kFileSystemErrorCrossDevice = 10,   // a move between handlers or across devices
    kFileSystemErrorUnknown = 14,       // any other system error, an open that gave no file, a path too long to keep
    kFileSystemErrorNotSupported = 15   // the handler does not offer the operation
};

enum FilePermission
{
    kReadPermission = 0,
    kWritePermission = 1,       // creates the file or empties it
    kReadWritePermission = 2,   // creates the file when missing, keeps its bytes
    kAppendPermission = 3,
    // The names the foundation's callers use.
    kFilePermissionRead = kReadPermission,
    kFilePermissionWrite = kWritePermission
};

// Passed unchanged to a handler's Open; no handler of this player reads it.
enum FileAutoBehavior
{
    kFileAutoBehaviorNormal = 0,
    kFileAutoBehaviorLockOpen = 1   // the open the local handler makes to take a lock
};

enum FileOrigin
{
    kBeginning = 1,
    kCurrent = 2,
    kEnd = 3
};

// The values of the POSIX flock operations.
enum FileLockMode
{
    kFileLockShared = 1,
    kFileLockExclusive = 2,
    kFileLockUnlock = 8,
    // The name the foundation's callers use for releasing a lock.
    kFileLockNone = kFileLockUnlock
};

// Bits; 0 admits every entry. See FileEnumerationFilter.h for how they drop
// entries.
enum FileEnumerationFlag
{
    kEnumerateAll = 0,
    kEnumerateHiddenFiles = 0x02,
    kEnumerateHiddenFolders = 0x04,
    kEnumerateFiles = 0x08,
    kEnumerateFolders = 0x10,
    kEnumerateSkipVersionControl = 0x20,
    kEnumerateSkipTemporary = 0x40,
    // Visible files and folders only: a hidden folder is not entered either.
    kEnumerateSkipHidden = kEnumerateFiles | kEnumerateFolders
};

// Bits of FileSystemEntry::CopyTo, Move and MoveByCopying.
enum FileSystemCopyMoveFlags
{
    kCopyMoveNone = 0,
    kCopyMoveReplace = 1,   // an existing target is replaced
    kCopyMoveBackup = 2,    // a copying move keeps the old target until it has succeeded
    kCopyMoveRestore = 4    // the roll-back copy of a failed copying move
};

// The names the foundation's callers give the move modes: the retrying move
// is the move that keeps a backup of the target while it copies.
enum FileMoveMode
{
    kFileMoveOnce = kCopyMoveNone,
    kFileMoveRetry = kCopyMoveBackup
};

// One enumeration result, appended to the caller's array.
struct FileEntryInfo
{
    // Room for the full path and its NUL; a longer path is not reported (a cut
    // path could name another file).
    enum { kMaxPathLength = 1072 };

    char path[kMaxPathLength];
    DateTime lastModified;
    bool isDirectory;
    bool isSymLink;
    bool isHidden;
};
