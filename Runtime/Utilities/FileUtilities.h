#pragma once
// Small file-system tasks over the virtual file system. Every operation answers
// false (or an empty text) on failure; only CreateUniqueTempDirectory logs.
#include <string>
#include "Runtime/Utilities/DateTime.h"

// An existing entry answers whether it is a file; otherwise the file is created.
bool CreateAsFileIfNotExists(const std::string& path);
// An existing entry answers whether it is a folder; otherwise the folder is
// created (with its parents when recursive).
bool CreateAsDirectoryIfNotExists(const std::string& path, bool recursive);
bool CreateDirectoryRecursive(const std::string& path);
// False when nothing is there.
bool DeleteFileOrDirectoryIfExists(const std::string& path, bool recursive);
// True when the path has no parent part.
bool IsParentDirectoryCreated(const std::string& path);
// Refused when the destination's folder is missing, or when the destination
// folder exists (unless the paths differ only in letter case).
bool MoveFileOrDirectory(const std::string& from, const std::string& to);

// Prefix + the text of a new random GUID, naming no existing file.
std::string GetUniqueTempPath(const std::string& prefix);
std::string GetUniqueTempPathInProject();
// Empty when every attempt failed.
std::string CreateUniqueTempDirectory(const std::string& prefix, int attempts);
bool IsDirectoryWritable(const std::string& path);

DateTime GetContentModificationDate(const std::string& path);
bool SetContentModificationDateToCurrentTime(const std::string& path);
bool IsSymlink(const std::string& path);
// The link target's path for a link, else the path itself.
std::string ResolveSymlinks(const std::string& path);
// The path relative to the current folder, or empty when it lies outside.
std::string GetProjectRelativePath(const std::string& path);

// Application folders, each the file system's answer.
std::string GetApplicationPath();
void SetApplicationPath(const std::string& path);
std::string GetApplicationFolder();
std::string GetApplicationContentsPath();
std::string GetApplicationManagedPath();
std::string GetUserAppDataFolder();
std::string GetUserAppCacheFolder();
std::string GetUserConfigFolder();

// The move behind MoveFileOrDirectory: the entry's move in its retrying mode.
class MoveFileOrDirectoryRetriableOperation
{
public:
    MoveFileOrDirectoryRetriableOperation(const std::string& from, const std::string& to) : m_From(from), m_To(to) {}
    bool Execute();

private:
    std::string m_From;
    std::string m_To;
};
