// Copying and moving entries across handlers.
//
// A copy with kCopyMoveReplace over an existing target writes a temporary
// copy beside the target and only then puts it in the target's place, so a
// copy that fails leaves the target as it was. A copying move removes what it
// copied when it fails, but never a target that was there before it began.
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/FileStreamCopy.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"
#include "Runtime/Utilities/KorviGUID.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

// The log modes of the move's messages: an error, and an error that leaves
// data where the user must look for it.
static const int kMoveErrorMode = kError;
static const int kMoveDataAtRiskMode = kError | kFatal;

#define LOG_MOVE(mode, ...) \
    do { char text_[3 * FileEntryData::kMaxPathLength + 160]; snprintf(text_, sizeof(text_), __VA_ARGS__); \
         DebugStringToFile(text_, 0, __FILE__, __LINE__, mode); } while (0)

static void LogCleanupFailure(const FileSystemEntry& source, const FileSystemEntry& target)
{
    LOG_MOVE(kMoveErrorMode, "Unable to cleanup copied data after failed file move operation from '%s' to '%s'.", source.Path(), target.Path());
}

static void LogRollbackFailure(const FileSystemEntry& source, const FileSystemEntry& target, const FileSystemEntry& backup)
{
    LOG_MOVE(kMoveDataAtRiskMode, "Error while rolling data back after failed file move operation from '%s' to '%s'. Backup is located at '%s'",
        source.Path(), target.Path(), backup.Path());
}

// A name beside the target that nothing else uses; false when none can be
// made (no random identifier, or the path would be too long).
static bool MakeTemporarySibling(const FileSystemEntry& target, FileSystemEntry& temporary)
{
    KorviGUID guid;
    if (!guid.Init())
        return false;
    core::string path = target.Path();
    path += ".";
    path += GUIDToString(guid);
    path += ".tmp";
    return temporary.Set(path.c_str()) && temporary.handler != nullptr && !temporary.Exists();
}

static bool CopyFile(FileSystemEntry& source, FileSystemEntry& target)
{
    if (source.handler == target.handler && source.accessorHandler == target.accessorHandler)
        return source.handler->Copy(source, target);
    return CopyFileContents(source, target);
}

static bool CopyFolderInto(FileSystemEntry& source, FileSystemEntry& target)
{
    dynamic_array<FileEntryInfo> contents(kMemTempAlloc);
    void* context = nullptr;
    source.handler->Enumerate(source.Path(), &contents, false, &context, 0);
    target.CreateAsDir();   // an existing folder is copied into
    for (const FileEntryInfo& item : contents)
    {
        FileSystemEntry child(item.path);
        core::string childTarget = target.Path();
        childTarget += "/";
        childTarget += child.Filename();
        FileSystemEntry targetChild(childTarget.c_str());
        if (!child.CopyTo(targetChild, kCopyMoveReplace))
            return false;
    }
    return true;
}

bool FileSystemEntry::CopyTo(FileSystemEntry& target, int flags)
{
    if (handler == nullptr || target.handler == nullptr)
        return false;
    // Writing the target would empty the very file being read.
    if (handler == target.handler && handler->ToAbsolute(path) == handler->ToAbsolute(target.path))
    {
        lastError = kFileSystemErrorUnknown;
        return false;
    }
    const bool folder = handler->IsDir(*this);
    if (!folder && (flags & kCopyMoveRestore) != 0 && Exists())
        return true;

    if ((flags & kCopyMoveReplace) == 0 || !target.Exists())
        return folder ? CopyFolderInto(*this, target) : CopyFile(*this, target);

    FileSystemEntry temporary;
    if (!MakeTemporarySibling(target, temporary))
        return false;
    if (!(folder ? CopyFolderInto(*this, temporary) : CopyFile(*this, temporary)))
    {
        temporary.Delete(true);
        return false;
    }
    // A folder cannot be renamed over, and a file not over a folder: the old
    // target goes first, now that its replacement is complete.
    if ((folder || target.IsDir()) && !target.Delete(true))
    {
        temporary.Delete(true);
        return false;
    }
    // Should the rename fail, the copy stays at the temporary name rather
    // than being thrown away with the target already gone.
    return temporary.AtomicMove(target);
}

bool FileSystemEntry::Move(FileSystemEntry& target, int flags)
{
    if (AtomicMove(target))
        return true;
    if (lastError != kFileSystemErrorNotSupported && lastError != kFileSystemErrorCrossDevice)
        return false;

    const bool backup = (flags & kCopyMoveBackup) != 0 && (flags & kCopyMoveReplace) == 0 && target.Exists();
    FileSystemEntry backupEntry;
    if (backup)
    {
        if (!backupEntry.Set(AppendPathNameExtension(target.Path(), "bak").c_str()) || !target.AtomicMove(backupEntry))
            return false;
        backupEntry.SetFlags(11, 3);
    }

    if (MoveByCopying(target, flags))
    {
        if (backup && !backupEntry.Delete(true))
            LOG_MOVE(kMoveErrorMode, "Unable to delete backup after file move operation from '%s' to '%s'.", Path(), target.Path());
        return true;
    }
    if (backup && !backupEntry.AtomicMove(target))
        LogRollbackFailure(*this, target, backupEntry);
    return false;
}

bool FileSystemEntry::MoveByCopying(FileSystemEntry& target, int flags)
{
    const bool targetExisted = target.Exists();
    if (!CopyTo(target, flags))
    {
        // Only a copy this move made is removed; a target that was there
        // before stays (with kCopyMoveReplace it is even untouched).
        if (!targetExisted && target.Exists() && !target.Delete(true))
            LogCleanupFailure(*this, target);
        return false;
    }

    if (!IsDir())
    {
        if (Delete(false))
            return true;
        if (!target.Delete(false))
            LogCleanupFailure(*this, target);
        return false;
    }

    FileSystemEntry temporary;
    FileSystemEntry* doomed = &temporary;
    const bool named = temporary.Set(AppendPathNameExtension(Path(), "tmp").c_str());
    if (!named || !AtomicMove(temporary))
    {
        // Without a usable temporary name the source is deleted in place.
        if (named && lastError != kFileSystemErrorNotSupported && lastError != kFileSystemErrorCrossDevice)
        {
            if (!target.Delete(true))
                LogCleanupFailure(*this, target);
            return false;
        }
        doomed = this;
    }
    if (doomed->Delete(true))
        return true;

    lastError = doomed->lastError;
    FileSystemEntry source(Path());
    if (!target.CopyTo(source, kCopyMoveRestore))
        LogRollbackFailure(*this, target, target);
    return false;
}
