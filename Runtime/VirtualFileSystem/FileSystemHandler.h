#pragma once
// The handler interface: the object that answers for a path. FileSystem only
// routes paths to handlers; a handler claims paths, makes them absolute, fills
// in an entry, answers queries about it, changes it on its store and serves
// the open file.
//
// Every operation takes the entry being served. Operations report failure as
// false (or 0, or the zero time) and leave the cause in the entry's lastError
// where the handler records one; nothing here logs. The defaults of
// FileSystemHandler refuse with kFileSystemErrorNotSupported (15) on the first
// entry argument. Sizes, offsets and counts are 64-bit everywhere.
//
// Handlers hold no lock of their own here; an entry belongs to one thread at a
// time, so a handler may keep per-entry state in the entry's `file`.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DateTime.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/VirtualFileSystem/FileEntryData.h"

class FileSystemEntry;

// The open-file operations only.
class FileAccessorHandler
{
public:
    virtual ~FileAccessorHandler() {}

    // On success the entry's file holds the open file and its accessorHandler
    // is the handler that serves it.
    virtual bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) = 0;
    virtual bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) = 0;
    // At the current position.
    virtual bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) = 0;
    virtual bool Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) = 0;
    // At the current position.
    virtual bool Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) = 0;
    virtual bool Close(FileEntryData& entry) = 0;
    virtual bool Seek(FileEntryData& entry, int64_t offset, FileOrigin origin) = 0;
    virtual uint64_t Position(FileEntryData& entry) = 0;
    virtual bool SetLength(FileEntryData& entry, uint64_t length) = 0;
    virtual uint64_t Size(FileEntryData& entry) = 0;
    // Makes the open file hold exactly the size bytes of buffer, written
    // from its start with any old tail cut off; the current position stays.
    // By default a positioned write and SetLength; a handler that can cut
    // its open file without finding it again by path does that instead.
    virtual bool ReplaceContents(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written);
    // The size of the open file; by default Size.
    virtual uint64_t OpenFileSize(FileEntryData& entry);
};

// Path rules of a handler mounted under a root such as "mem:/" or
// "archive:/": it handles any path naming its root, a path is absolute when
// it starts with the root, and a relative path is made absolute below it.
bool MountedPathNamesRoot(const core::string& root, const char* path);
bool MountedPathIsAbsolute(const core::string& root, const char* path);
core::string MountedPathToAbsolute(const core::string& root, const char* path);

class FileSystemHandler : public FileAccessorHandler
{
public:
    virtual bool CanHandle(const char* path) = 0;
    virtual core::string ToAbsolute(const char* path) = 0;
    virtual bool IsAbsoluteFilePath(const char* path) = 0;
    // Sets the entry's handler and accessorHandler (normally to this handler)
    // and may rewrite its path; called for every new or copied entry.
    virtual void InitializeFileEntry(FileEntryData& entry) = 0;
    // Releases what the entry holds of this handler.
    virtual void DestroyFileEntry(FileEntryData& entry) = 0;

    // A short constant naming the handler kind.
    virtual const char* Name();
    virtual bool Parent(FileEntryData& entry, core::string& out);
    virtual const char* Filename(FileEntryData& entry);
    virtual bool IsDir(FileEntryData& entry) = 0;
    virtual bool IsHidden(FileEntryData& entry);
    virtual bool IsSymLink(FileEntryData& entry);
    virtual DateTime LastModified(FileEntryData& entry);
    virtual bool IsLocked(FileEntryData& entry);
    virtual bool HasFastHash(FileEntryData& entry, Hash128& out);
    // Platform attributes (hidden, excluded from backups...); the bits belong
    // to the platform.
    virtual bool SetFlags(FileEntryData& entry, uint32_t mask, uint32_t values);
    virtual bool CreateAsFile(FileEntryData& entry);
    virtual bool CreateAsDir(FileEntryData& entry) = 0;
    virtual bool Delete(FileEntryData& entry, bool recursive) = 0;
    // By default the recursive delete, with its result.
    virtual bool MoveToTrash(FileEntryData& entry);
    virtual bool Target(FileEntryData& entry, FileSystemEntry& out);
    virtual bool Lock(FileEntryData& entry, FileLockMode mode);
    virtual bool Copy(FileEntryData& from, FileEntryData& to);
    virtual bool AtomicMove(FileEntryData& from, FileEntryData& to);
    virtual KorviGUID GetAssetGUID(FileEntryData& entry);
    virtual bool MakeLocal(FileEntryData& entry, bool flag);
    // Appends records to out (never clears it), filtered by flags (see
    // FileEnumerationFilter.h). context is a caller-owned word starting at 0.
    virtual bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) = 0;
    virtual bool Touch(FileEntryData& entry);
    virtual bool Exists(FileEntryData& entry) = 0;
};
