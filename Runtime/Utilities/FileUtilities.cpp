/*
 * Offers file and directory operations on plain path strings, mostly by wrapping the path in a
 * FileSystemEntry and asking it. Creation helpers treat an existing entry of the right kind as
 * success, and temporary names are built from a prefix and a random GUID. Failures are reported as
 * false or an empty string, so callers have to check the result. The application and user folder
 * functions at the end pass straight through to the file system object.
 */
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/File/File.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <cstdio>

#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/KorviGUID.h"

bool CreateAsFileIfNotExists(const core::string& path)
{
    FileSystemEntry entry(path);
    // An existing entry counts as success only if it is a file; a directory of that name gives
    // false.
    if (entry.Exists())
        return !entry.IsDir();
    return entry.CreateAsFile();
}

bool CreateAsDirectoryIfNotExists(const core::string& path, bool recursive)
{
    FileSystemEntry entry(path);
    if (entry.Exists())
        return entry.IsDir();
    return recursive ? CreateDirectoryRecursive(path) : entry.CreateAsDir();
}

bool CreateDirectoryRecursive(const core::string& path)
{
    // An empty path also counts as success.
    if (path.empty() || IsDirectoryCreated(path))
        return true;
    core::string parent = DeleteLastPathNameComponent(path);
    // With the parent in place a single directory is enough, unless a file already has that name.
    if (parent.empty() || IsDirectoryCreated(parent))
        return !IsFileCreated(path) && CreateDirectory(path);
    // A parent that equals the path itself ("/" or a run of slashes) cannot be
    // made by recursing further.
    if (parent == path || !CreateDirectoryRecursive(parent))
        return false;
    // The parent exists now, so this call has only the last directory left to make. For "a/b/c"
    // with only "a" present, "a/b" was made by the call above and "c" is made here.
    return CreateDirectoryRecursive(path);
}

bool DeleteFileOrDirectoryIfExists(const core::string& path, bool recursive)
{
    FileSystemEntry entry(path);
    // The separate link test lets a symbolic link be deleted even when Exists() answers false for
    // it.
    if (!entry.Exists() && !entry.IsSymLink())
        return false;
    return entry.Delete(recursive);
}

bool IsParentDirectoryCreated(const core::string& path)
{
    core::string parent = DeleteLastPathNameComponent(path);
    // A path without a parent part has nothing to check and passes.
    if (parent.empty())
        return true;
    return IsDirectoryCreated(parent);
}

bool MoveFileOrDirectoryRetriableOperation::Execute()
{
    FileSystemEntry source(m_From);
    FileSystemEntry target(m_To);
    return source.Move(target, kFileMoveRetry);
}

bool MoveFileOrDirectory(const core::string& from, const core::string& to)
{
    // The move does not create missing directories; the target's parent must be there first.
    if (!IsParentDirectoryCreated(to))
        return false;
    // A rename that only changes letter case targets the source itself.
    if (IsDirectoryCreated(to) && StrICmp(from.c_str(), to.c_str()) != 0)
        return false;
    MoveFileOrDirectoryRetriableOperation operation(from, to);
    return operation.Execute();
}

DateTime GetContentModificationDate(const core::string& path)
{
    return FileSystemEntry(path).LastModified();
}

// Appends the text of a new random GUID; false (nothing appended) when no
// random identifier could be drawn.
static bool AppendNewGUIDText(core::string& path)
{
    KorviGUID guid;
    if (!guid.Init())
        return false;
    path += GUIDToString(guid);
    return true;
}

core::string GetUniqueTempPath(const core::string& prefix)
{
    // Without random identifiers every candidate would be the same name, and
    // the loop would never end once that name exists: that is a failure.
    for (;;)
    {
        // Starts from the bare prefix each time, so the GUID of a rejected name is not kept. Only
        // a name is returned: nothing is created, and the caller has to do that.
        core::string path = prefix;
        if (!AppendNewGUIDText(path))
            return core::string();
        if (!IsFileCreated(path))
            return path;
    }
}

core::string GetUniqueTempPathInProject()
{
    return GetUniqueTempPath("Temp/KorviTempFile-");
}

core::string CreateUniqueTempDirectory(const core::string& prefix, int attempts)
{
    // A failed draw, a name already taken and a failed creation each use up one attempt. With
    // attempts at 0 or below, the result is the empty string.
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        core::string path = prefix;
        if (!AppendNewGUIDText(path))
            continue;   // Init has logged why
        FileSystemEntry entry(path);
        // The extra 64 characters hold the message text around the path; snprintf cuts off
        // anything longer.
        char message[FileEntryInfo::kMaxPathLength + 64];
        if (entry.Exists())
        {
            snprintf(message, sizeof(message), "Temporary cache directory '%s' exists", path.c_str());
            DebugStringToFile(message, 0, "Runtime/Utilities/FileUtilities", 306, kScriptingWarning);
            continue;
        }
        if (entry.CreateAsDir())
            return path;
        snprintf(message, sizeof(message), "Failed to create temporary cache directory '%s'", path.c_str());
        DebugStringToFile(message, 0, "Runtime/Utilities/FileUtilities", 313, kScriptingWarning);
    }
    return core::string();
}

bool IsDirectoryWritable(const core::string& path)
{
    // Finds out by really creating a file under a new random name, so no existing file is touched.
    core::string probe = GetUniqueTempPath(AppendPathName(path, "KorviTempFile-"));
    if (probe.empty())
        return false;
    FileSystemEntry entry(probe);
    bool created = entry.CreateAsFile();
    // The probe is removed again, and the result of that deletion does not affect the answer.
    if (created)
        entry.Delete(false);
    return created;
}

bool SetContentModificationDateToCurrentTime(const core::string& path)
{
    return FileSystemEntry(path).Touch();
}

bool IsSymlink(const core::string& path)
{
    return FileSystemEntry(path).IsSymLink();
}

core::string ResolveSymlinks(const core::string& path)
{
    if (path.empty())
        return path;
    FileSystemEntry entry(path);
    FileSystemEntry target;
    // When no target can be read, the path is returned unchanged.
    if (entry.Target(target))
        return target.Path();
    return path;
}

core::string GetProjectRelativePath(const core::string& path)
{
    core::string folder = File::GetCurrentDirectory();
    // The slash keeps a sibling from matching: with the current directory "/work/game",
    // "/work/game2/a" is not inside it. The folder itself, given without a slash, yields the empty
    // string too.
    folder += '/';
    if (!BeginsWithCaseInsensitive(path.c_str(), folder.c_str()))
        return core::string();
    // The prefix is cut by length, so the rest of the path keeps its own letter case.
    return StandardizePathName(path.substr(folder.size()));
}

core::string GetApplicationPath() { return GetFileSystem().GetApplicationPath(); }
void SetApplicationPath(const core::string& path) { GetFileSystem().SetApplicationPath(path); }
core::string GetApplicationFolder() { return GetFileSystem().GetApplicationFolder(); }
core::string GetApplicationContentsPath() { return GetFileSystem().GetApplicationContentsPath(); }
core::string GetApplicationManagedPath() { return GetFileSystem().GetApplicationManagedPath(); }
core::string GetUserAppDataFolder() { return GetFileSystem().GetUserAppDataFolder(); }
core::string GetUserAppCacheFolder() { return GetFileSystem().GetUserAppCacheFolder(); }
core::string GetUserConfigFolder() { return GetFileSystem().GetUserConfigFolder(); }
