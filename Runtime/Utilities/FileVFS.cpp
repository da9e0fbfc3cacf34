/*
 * Answers questions about paths by forwarding them to the virtual file system, either directly or
 * through an entry made for that one call. No answer is kept, so each one can be outdated as soon
 * as another process touches the path. The two kind checks and CreateDirectory make the path
 * absolute first, while the getters at the end pass it on as given.
 */
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

bool IsFileCreated(const core::string& path)
{
    FileSystemEntry entry(PathToAbsolutePath(path));
    return entry.Exists() && !entry.IsDir();
}

bool IsDirectoryCreated(const core::string& path)
{
    return FileSystemEntry(PathToAbsolutePath(path)).FolderExists();
}

bool IsAbsoluteFilePath(const core::string& path) { return GetFileSystem().IsAbsoluteFilePath(path.c_str()); }
core::string PathToAbsolutePath(const core::string& path) { return GetFileSystem().ToAbsolute(path.c_str()); }
bool DeleteFile(const core::string& path) { return GetFileSystem().Delete(path.c_str(), false); }
bool DeleteFileOrDirectory(const core::string& path) { return GetFileSystem().Delete(path.c_str(), true); }

bool CreateDirectory(const core::string& path)
{
    const core::string absolute = PathToAbsolutePath(path);
    FileSystemEntry entry(absolute);
    // A file already at this path gives false without a printed line.
    if (entry.Exists())
        return entry.IsDir();
    if (entry.CreateAsDir())
        return true;
    printf_console("CreateDirectory '%s' failed: %s\n", absolute.c_str(), GetFileSystem().LastErrorMessage().c_str());
    return false;
}

// The system's words for a file that is not there (ENOENT).
const char* const kFileMissingText = "No such file or directory";

core::string DescribeFileReadFailure(const core::string& path)
{
    // This has to come before the length check, because a missing file also has length 0 and would
    // be called empty. A folder is reported as missing too.
    if (!IsFileCreated(path))
        return kFileMissingText;
    if (GetFileLength(path) == 0)
        return "the file is empty";
    const core::string system = GetFileSystem().LastErrorMessage();
    return system.empty() ? core::string("the file could not be read") : system;
}

uint64_t GetFileLength(const core::string& path) { return FileSystemEntry(path).Size(); }
bool SetFileFlags(const core::string& path, uint32_t mask, uint32_t values) { return FileSystemEntry(path).SetFlags(mask, values); }
bool IsPathCreated(const core::string& path) { return FileSystemEntry(path).Exists(); }
bool isHiddenFile(const core::string& path) { return FileSystemEntry(path).isHidden(); }
