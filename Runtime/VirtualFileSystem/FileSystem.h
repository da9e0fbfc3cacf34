#pragma once
// The virtual file system as the foundation sees it: one object reached through
// GetFileSystem(), serving the local POSIX file system. Relative paths are
// resolved against the file system's own current directory (not the process's
// working directory), so a test or the player can move it without chdir.
#include <cstdint>
#include "Runtime/Core/Containers/String.h"
#include <vector>

// One item found by FileSystem::Enumerate. The path comes first as a
// NUL-terminated text, as the callers rely on.
struct FileEntryInfo
{
    enum { kMaxPathLength = 1024 };
    char path[kMaxPathLength];
    bool isDirectory;
    uint64_t size;
};

// What Enumerate leaves out.
enum FileEnumerationFlag
{
    kEnumerateAll = 0,
    // Items whose name starts with "." (and their contents) are skipped.
    kEnumerateSkipHidden = 1
};

class FileSystem
{
public:
    // An empty text means "the process's working directory".
    void SetCurrentDirectory(const core::string& path);
    core::string GetCurrentDirectory() const;

    // Appends one entry per item below path (the folder itself not included);
    // entries carry absolute paths. False when path is not a folder.
    bool Enumerate(const char* path, std::vector<FileEntryInfo>& entries, bool recursive, int flags);

    // Application folders. The application path is the folder the host gave
    // the player; the others derive from it or from the user's home folder.
    core::string GetApplicationPath() const;
    void SetApplicationPath(const core::string& path);
    core::string GetApplicationFolder() const;
    core::string GetApplicationContentsPath() const;
    core::string GetApplicationManagedPath() const;
    core::string GetUserAppDataFolder() const;
    core::string GetUserAppCacheFolder() const;
    core::string GetUserConfigFolder() const;

    // Frees the stored folders (run-time cleanup).
    void ReleasePaths();

private:
    core::string m_CurrentDirectory;
    core::string m_ApplicationPath;
};

FileSystem& GetFileSystem();

// Small queries on single paths (through the file system).
bool IsFileCreated(const core::string& path);
bool IsDirectoryCreated(const core::string& path);
// Creates one folder whose parent exists; true on success.
bool CreateDirectory(const core::string& path);
// Size in bytes; 0 when the path names nothing.
uint64_t GetFileLength(const core::string& path);
// Relative paths are taken against the file system's current directory; the
// result is not normalised further. Never fails.
core::string PathToAbsolutePath(const core::string& path);
