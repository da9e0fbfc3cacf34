#pragma once
// Small file-system tasks over the virtual file system. Every operation answers
// false (or an empty text) on failure; only CreateUniqueTempDirectory logs.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/DateTime.h"

// An existing entry answers whether it is a file; otherwise the file is created.
bool CreateAsFileIfNotExists(const core::string& path);
// An existing entry answers whether it is a folder; otherwise the folder is
// created (with its parents when recursive).
bool CreateAsDirectoryIfNotExists(const core::string& path, bool recursive);
bool CreateDirectoryRecursive(const core::string& path);
// False when nothing is there.
bool DeleteFileOrDirectoryIfExists(const core::string& path, bool recursive);
// True when the path has no parent part.
bool IsParentDirectoryCreated(const core::string& path);
// Refused when the destination's folder is missing, or when the destination
// folder exists (unless the paths differ only in letter case).
bool MoveFileOrDirectory(const core::string& from, const core::string& to);

// Prefix + the text of a new random GUID, naming no existing file; empty when
// no random GUID can be drawn.
core::string GetUniqueTempPath(const core::string& prefix);
core::string GetUniqueTempPathInProject();
// Empty when every attempt failed.
core::string CreateUniqueTempDirectory(const core::string& prefix, int attempts);
bool IsDirectoryWritable(const core::string& path);

DateTime GetContentModificationDate(const core::string& path);
bool SetContentModificationDateToCurrentTime(const core::string& path);
bool IsSymlink(const core::string& path);
// The link target's path for a link, else the path itself.
core::string ResolveSymlinks(const core::string& path);
// The path relative to the current folder, or empty when it lies outside.
core::string GetProjectRelativePath(const core::string& path);

// Application folders, each the file system's answer.
core::string GetApplicationPath();
void SetApplicationPath(const core::string& path);
core::string GetApplicationFolder();
core::string GetApplicationContentsPath();
core::string GetApplicationManagedPath();
core::string GetUserAppDataFolder();
core::string GetUserAppCacheFolder();
core::string GetUserConfigFolder();

// The move behind MoveFileOrDirectory: the entry's move in its retrying mode.
class MoveFileOrDirectoryRetriableOperation
{
public:
    MoveFileOrDirectoryRetriableOperation(const core::string& from, const core::string& to) : m_From(from), m_To(to) {}
    bool Execute();

private:
    core::string m_From;
    core::string m_To;
};
