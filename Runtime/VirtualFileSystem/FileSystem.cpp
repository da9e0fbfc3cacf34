/*
 * Resolves paths and answers questions about the local disk through POSIX calls. Single-path
 * helpers build a FileSystemEntry for each query, and relative paths go through
 * PathToAbsolutePath, which reads the current directory kept in the one shared FileSystem object.
 * Enumerate makes its folder absolute once, then walks it and appends to the caller's vector. The
 * application path has to be set before the folders derived from it mean anything.
 */
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

FileSystem& GetFileSystem()
{
    static FileSystem s_FileSystem;
    return s_FileSystem;
}

void FileSystem::SetCurrentDirectory(const core::string& path)
{
    m_CurrentDirectory = path;
}

core::string FileSystem::GetCurrentDirectory() const
{
    return m_CurrentDirectory;
}

// Appends a folder's own entry before the entries below it, in the unsorted order readdir gives. A
// folder that cannot be opened adds nothing and is not reported to the caller.
static void EnumerateFolder(const core::string& folder, std::vector<FileEntryInfo>& entries, bool recursive, int flags)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    // The folder stays open while its subfolders are walked, so a recursive walk holds one
    // descriptor per level of depth.
    while (dirent* item = readdir(dir))
    {
        const char* name = item->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if ((flags & kEnumerateSkipHidden) && name[0] == '.')
            continue;
        core::string path = AppendPathName(folder, name);
        // The limit includes the terminating NUL: a path of 1023 characters fits, one of 1024 is
        // skipped.
        if (path.size() >= FileEntryInfo::kMaxPathLength)
            continue;   // cannot be reported whole; a cut path would name another item
        struct stat info;
        struct stat linkInfo;
        // stat follows a link and supplies the type and size of what it points at, while lstat
        // tells whether the item itself is a link. A dangling link fails stat and is left out.
        if (stat(path.c_str(), &info) != 0 || lstat(path.c_str(), &linkInfo) != 0)
            continue;
        FileEntryInfo entry;
        memcpy(entry.path, path.c_str(), path.size() + 1);
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.size = entry.isDirectory ? 0 : static_cast<uint64_t>(info.st_size);
        entries.push_back(entry);
        // Linked folders are listed but not entered: a link cycle would never end.
        if (recursive && entry.isDirectory && !S_ISLNK(linkInfo.st_mode))
            EnumerateFolder(path, entries, recursive, flags);
    }
    closedir(dir);
}

bool FileSystem::Enumerate(const char* path, std::vector<FileEntryInfo>& entries, bool recursive, int flags)
{
    core::string folder = PathToAbsolutePath(path);
    if (!IsDirectoryCreated(folder))
        return false;
    EnumerateFolder(folder, entries, recursive, flags);
    return true;
}

core::string FileSystem::GetApplicationPath() const { return m_ApplicationPath; }
void FileSystem::SetApplicationPath(const core::string& path) { m_ApplicationPath = path; }
core::string FileSystem::GetApplicationFolder() const { return m_ApplicationPath; }
core::string FileSystem::GetApplicationContentsPath() const { return m_ApplicationPath; }

core::string FileSystem::GetApplicationManagedPath() const
{
    return AppendPathName(m_ApplicationPath, "resources/Data/Managed");
}

// The variable counts only when it holds an absolute path, and is then returned without the
// fallback. With XDG_CACHE_HOME set to "cache" and HOME to "/home/u", the result is "/home/u"
// joined with ".cache". An empty string means neither variable was usable.
static core::string HomeSubfolder(const char* xdgVariable, const char* fallback)
{
    const char* xdg = getenv(xdgVariable);
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return core::string();
    return AppendPathName(home, fallback);
}

core::string FileSystem::GetUserAppDataFolder() const { return HomeSubfolder("XDG_DATA_HOME", ".local/share"); }
core::string FileSystem::GetUserAppCacheFolder() const { return HomeSubfolder("XDG_CACHE_HOME", ".cache"); }
core::string FileSystem::GetUserConfigFolder() const { return HomeSubfolder("XDG_CONFIG_HOME", ".config"); }

bool IsFileCreated(const core::string& path)
{
    FileSystemEntry entry(path);
    return entry.Exists() && !entry.IsDir();
}

bool IsDirectoryCreated(const core::string& path)
{
    return FileSystemEntry(path).IsDir();
}

bool CreateDirectory(const core::string& path)
{
    return FileSystemEntry(path).CreateAsDir();
}

uint64_t GetFileLength(const core::string& path)
{
    return FileSystemEntry(path).Size();
}

core::string PathToAbsolutePath(const core::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    core::string base = GetFileSystem().GetCurrentDirectory();
    // The stored directory is used as it is, so it has to be absolute for the result to be
    // absolute. Only when none is set does the process's directory count, with "/" standing in if
    // getcwd fails.
    if (base.empty())
    {
        char buffer[4096];
        if (getcwd(buffer, sizeof(buffer)) != nullptr)
            base = buffer;
        else
            base = "/";
    }
    return path.empty() ? base : AppendPathName(base, path);
}
