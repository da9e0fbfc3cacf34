#pragma once
// The path object every part of the engine uses. Making an entry routes the
// path through the file system to the handler that answers for it; every
// query and change afterwards goes to that handler. Without a handler (an
// empty entry, or a path too long to keep) every query answers false, 0 or
// the zero time.
//
// An entry holds nothing open unless a handler's operation put a file into it
// (the local handler's Lock does); that file is released when the entry is
// destroyed, reassigned or reset. Copies are independent entries for the
// same path. An entry belongs to one thread at a time.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DateTime.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/VirtualFileSystem/FileEntryData.h"

class FileAccessor;
class FileSystemHandler;

class FileSystemEntry : public FileEntryData
{
public:
    FileSystemEntry() {}
    explicit FileSystemEntry(const char* path) { Set(path); }
    explicit FileSystemEntry(const core::string& path) { Set(path.c_str()); }
    // The given handler initialises the entry; the path is not routed.
    FileSystemEntry(const char* path, FileSystemHandler* handler);
    FileSystemEntry(const FileEntryData& data) : FileEntryData(data) {}
    FileSystemEntry(const FileSystemEntry& other) : FileEntryData(other) {}
    FileSystemEntry& operator=(const FileEntryData& data);
    FileSystemEntry& operator=(const FileSystemEntry& other);

    // Resets the entry and routes the path anew. Backslashes become '/'.
    // False when the path is longer than kMaxPathLength (the entry is then
    // empty with lastError kFileSystemErrorUnknown).
    bool Set(const char* path);

    const char* Path() const { return path; }
    // The text after the last '/', else after the last '\\', else the path.
    const char* Filename() const;
    FileSystemError LastError() const { return lastError; }

    bool Exists() const;
    bool IsDir() const;
    // A folder that exists.
    bool FolderExists() const;
    bool isHidden() const;
    bool IsSymLink() const;
    // Whether someone else holds the item (see the handler's IsLocked).
    bool IsLocked() const;
    DateTime LastModified() const;
    // The length in bytes as the serving handler reports it.
    uint64_t Size() const;
    bool Touch();
    bool SetFlags(uint32_t mask, uint32_t values);
    bool CreateAsFile();
    bool CreateAsDir();
    bool Delete(bool recursive);
    bool MoveToTrash();
    // For a link, out names what it points at (as stored); otherwise the
    // handler decides (the local handler gives the entry's own path).
    bool Target(FileSystemEntry& out) const;
    KorviGUID GetAssetGUID() const;
    bool MakeLocal(bool flag);
    // out becomes the entry of the parent path, routed anew.
    bool Parent(FileSystemEntry& out) const;
    // Clears out; false when the path exists on the local disk, otherwise
    // the handler's answer.
    bool HasFastHash(Hash128& out) const;
    // Whether the local disk has the path.
    bool IsLocal() const;

    // A rename inside one handler. Entries of different handlers fail with
    // kFileSystemErrorCrossDevice.
    bool AtomicMove(FileSystemEntry& target);
    // Takes (kFileLockShared, kFileLockExclusive) or releases
    // (kFileLockUnlock) an advisory lock. With an accessor, the file holding
    // the lock is handed over to it: the accessor becomes its one owner (its
    // Close releases the lock) and this entry holds nothing afterwards.
    bool Lock(int mode, FileAccessor* accessor);

    // Copying and moving across handlers (flags: FileSystemCopyMoveFlags).
    //
    // CopyTo copies a file, or a folder with everything below it, from this
    // entry to the target: through the handler's own Copy when both entries
    // have the same handlers, else as a stream copy in chunks of
    // kFileCopyChunkSize. With kCopyMoveReplace an existing target is
    // replaced only once the copy beside it is complete, so a failed copy
    // leaves it as it was. kCopyMoveRestore makes a file copy whose source
    // exists succeed without copying. A file is never copied onto itself.
    //
    // Move renames (AtomicMove) where it can; when the rename is refused as
    // unsupported or across devices it copies and then deletes the source
    // (MoveByCopying). With kCopyMoveBackup (and not kCopyMoveReplace) an
    // existing target is first renamed to its path + ".bak", deleted after
    // success and renamed back after a failure. A failed copying move
    // removes only what it copied. The messages of a clean-up or roll-back
    // that fails are logged as errors naming the paths.
    bool CopyTo(FileSystemEntry& target, int flags);
    bool Move(FileSystemEntry& target, int flags);
    bool MoveByCopying(FileSystemEntry& target, int flags);

private:
    FileSystemEntry& Self() const { return const_cast<FileSystemEntry&>(*this); }
};
