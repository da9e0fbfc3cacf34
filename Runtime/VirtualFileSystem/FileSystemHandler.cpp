/*
 * Supplies the behaviour a handler inherits for operations it does not override, and the path
 * rules shared by handlers mounted under a root. Some defaults refuse and record a cause, others
 * return a bare false or empty value. The remaining ones are built from virtual operations, so
 * they end in the derived handler's own code.
 */
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"
#include <cstring>
#include "Runtime/Utilities/PathNameUtility.h"

static bool NotSupported(FileEntryData& entry)
{
    entry.lastError = kFileSystemErrorNotSupported;
    return false;
}

bool FileAccessorHandler::ReplaceContents(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    // Starts at 0 so that the caller gets a defined count even when Write fails without setting
    // it.
    uint64_t done = 0;
    // The chain stops at the first failure: after a short write, say 6 of 10 bytes, SetLength is
    // not reached and the old tail stays.
    const bool ok = Write(entry, 0, size, buffer, &done) && done == size && SetLength(entry, size);
    if (written != nullptr)
        *written = done;
    return ok;
}

uint64_t FileAccessorHandler::OpenFileSize(FileEntryData& entry) { return Size(entry); }

const char* FileSystemHandler::Name() { return ""; }
bool FileSystemHandler::Parent(FileEntryData&, core::string&) { return false; }
const char* FileSystemHandler::Filename(FileEntryData&) { return nullptr; }
bool FileSystemHandler::IsHidden(FileEntryData& entry) { return NotSupported(entry); }
bool FileSystemHandler::IsSymLink(FileEntryData& entry) { return NotSupported(entry); }

DateTime FileSystemHandler::LastModified(FileEntryData& entry)
{
    NotSupported(entry);
    return DateTime();
}

bool FileSystemHandler::IsLocked(FileEntryData& entry) { return NotSupported(entry); }

bool FileSystemHandler::HasFastHash(FileEntryData&, Hash128& out)
{
    // Clears whatever the caller's hash held, so a false result never leaves a stale value behind.
    out.Reset();
    return false;
}

bool FileSystemHandler::SetFlags(FileEntryData&, uint32_t, uint32_t) { return false; }
bool FileSystemHandler::CreateAsFile(FileEntryData&) { return false; }

// Callers learn whether the entry is gone: a trash that silently kept the
// entry would be reported as removed.
bool FileSystemHandler::MoveToTrash(FileEntryData& entry) { return Delete(entry, true); }

bool FileSystemHandler::Target(FileEntryData& entry, FileSystemEntry&) { return NotSupported(entry); }
bool FileSystemHandler::Lock(FileEntryData& entry, FileLockMode) { return NotSupported(entry); }
bool FileSystemHandler::Copy(FileEntryData& from, FileEntryData&) { return NotSupported(from); }
bool FileSystemHandler::AtomicMove(FileEntryData& from, FileEntryData&) { return NotSupported(from); }
KorviGUID FileSystemHandler::GetAssetGUID(FileEntryData&) { return KorviGUID(); }
bool FileSystemHandler::MakeLocal(FileEntryData& entry, bool) { return NotSupported(entry); }
bool FileSystemHandler::Touch(FileEntryData& entry) { return NotSupported(entry); }

bool MountedPathNamesRoot(const core::string& root, const char* path)
{
    // Finds the root anywhere in the path, unlike the prefix test below: for root "mem:/",
    // "x/mem:/a" names the root but is not absolute.
    return path != nullptr && strstr(path, root.c_str()) != nullptr;
}

bool MountedPathIsAbsolute(const core::string& root, const char* path)
{
    return path != nullptr && strncmp(path, root.c_str(), root.size()) == 0;
}

core::string MountedPathToAbsolute(const core::string& root, const char* path)
{
    return AppendPathName(root, path != nullptr ? path : "");
}
