#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/File/File.h"

#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/KorviGUID.h"

bool CreateAsFileIfNotExists(const std::string& path)
{
    FileSystemEntry entry(path);
    if (entry.Exists())
        return !entry.IsDir();
    return entry.CreateAsFile();
}

bool CreateAsDirectoryIfNotExists(const std::string& path, bool recursive)
{
    FileSystemEntry entry(path);
    if (entry.Exists())
        return entry.IsDir();
    return recursive ? CreateDirectoryRecursive(path) : entry.CreateAsDir();
}

bool CreateDirectoryRecursive(const std::string& path)
{
    if (path.empty() || IsDirectoryCreated(path))
        return true;
    std::string parent = DeleteLastPathNameComponent(path);
    if (parent.empty() || IsDirectoryCreated(parent))
        return !IsFileCreated(path) && CreateDirectory(path);
    // A parent that equals the path itself ("/" or a run of slashes) cannot be
    // made by recursing further.
    if (parent == path || !CreateDirectoryRecursive(parent))
        return false;
    return CreateDirectoryRecursive(path);
}

bool DeleteFileOrDirectoryIfExists(const std::string& path, bool recursive)
{
    FileSystemEntry entry(path);
    if (!entry.Exists() && !entry.IsSymLink())
        return false;
    return entry.Delete(recursive);
}

bool IsParentDirectoryCreated(const std::string& path)
{
    std::string parent = DeleteLastPathNameComponent(path);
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

bool MoveFileOrDirectory(const std::string& from, const std::string& to)
{
    if (!IsParentDirectoryCreated(to))
        return false;
    // A rename that only changes letter case targets the source itself.
    if (IsDirectoryCreated(to) && StrICmp(from.c_str(), to.c_str()) != 0)
        return false;
    MoveFileOrDirectoryRetriableOperation operation(from, to);
    return operation.Execute();
}

DateTime GetContentModificationDate(const std::string& path)
{
    return FileSystemEntry(path).LastModified();
}

static std::string NewGUIDText()
{
    KorviGUID guid;
    guid.Init();
    return GUIDToString(guid).c_str();
}

std::string GetUniqueTempPath(const std::string& prefix)
{
    // A GUID that could not be drawn is all zero, and its name may well exist
    // already: the loop then draws again rather than reuse it.
    for (;;)
    {
        std::string path = prefix + NewGUIDText();
        if (!IsFileCreated(path))
            return path;
    }
}

std::string GetUniqueTempPathInProject()
{
    return GetUniqueTempPath("Temp/KorviTempFile-");
}

std::string CreateUniqueTempDirectory(const std::string& prefix, int attempts)
{
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        std::string path = prefix + NewGUIDText();
        FileSystemEntry entry(path);
        if (entry.Exists())
        {
            std::string message = "Temporary cache directory '" + path + "' exists";
            DebugStringToFile(message.c_str(), 0, "Runtime/Utilities/FileUtilities", 306, kScriptingWarning);
            continue;
        }
        if (entry.CreateAsDir())
            return path;
        std::string message = "Failed to create temporary cache directory '" + path + "'";
        DebugStringToFile(message.c_str(), 0, "Runtime/Utilities/FileUtilities", 313, kScriptingWarning);
    }
    return std::string();
}

bool IsDirectoryWritable(const std::string& path)
{
    std::string probe = GetUniqueTempPath(AppendPathName(path, "KorviTempFile-"));
    FileSystemEntry entry(probe);
    bool created = entry.CreateAsFile();
    if (created)
        entry.Delete(false);
    return created;
}

bool SetContentModificationDateToCurrentTime(const std::string& path)
{
    return FileSystemEntry(path).Touch();
}

bool IsSymlink(const std::string& path)
{
    return FileSystemEntry(path).IsSymLink();
}

std::string ResolveSymlinks(const std::string& path)
{
    if (path.empty())
        return path;
    FileSystemEntry entry(path);
    FileSystemEntry target;
    if (entry.Target(target))
        return target.Path();
    return path;
}

std::string GetProjectRelativePath(const std::string& path)
{
    std::string folder = File::GetCurrentDirectory() + "/";
    if (!BeginsWithCaseInsensitive(path, folder))
        return std::string();
    return StandardizePathName(path.substr(folder.size()));
}

std::string GetApplicationPath() { return GetFileSystem().GetApplicationPath(); }
void SetApplicationPath(const std::string& path) { GetFileSystem().SetApplicationPath(path); }
std::string GetApplicationFolder() { return GetFileSystem().GetApplicationFolder(); }
std::string GetApplicationContentsPath() { return GetFileSystem().GetApplicationContentsPath(); }
std::string GetApplicationManagedPath() { return GetFileSystem().GetApplicationManagedPath(); }
std::string GetUserAppDataFolder() { return GetFileSystem().GetUserAppDataFolder(); }
std::string GetUserAppCacheFolder() { return GetFileSystem().GetUserAppCacheFolder(); }
std::string GetUserConfigFolder() { return GetFileSystem().GetUserConfigFolder(); }
