/*
 * Serves queries and changes by passing the entry's stored path to a POSIX call each time, so
 * nothing is cached and two queries in a row may see different states of the disk. The path is
 * made absolute on construction, which keeps an entry unaffected by later changes of the current
 * directory. Locks taken without an accessor are shared state: a mutex-guarded table keeps their
 * descriptors open, beyond the life of the entry, until Lock releases them.
 */
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/Threads/Mutex.h"

#include "Runtime/Utilities/PathNameUtility.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// A null path is treated as empty and so names the current directory.
FileSystemEntry::FileSystemEntry(const char* path) : m_Path(PathToAbsolutePath(path ? path : "")) {}
FileSystemEntry::FileSystemEntry(const core::string& path) : m_Path(PathToAbsolutePath(path)) {}

uint64_t FileSystemEntry::Size() const
{
    struct stat info;
    if (stat(m_Path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool FileSystemEntry::Exists() const
{
    struct stat info;
    return stat(m_Path.c_str(), &info) == 0;
}

bool FileSystemEntry::IsDir() const
{
    struct stat info;
    return stat(m_Path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSystemEntry::IsSymLink() const
{
    struct stat info;
    // stat would follow the link and describe its target, so only lstat can recognise one.
    return lstat(m_Path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

namespace
{
    // Locks taken without an accessor: the descriptor that holds each one.
    struct HeldLocks
    {
        Mutex mutex;
        // Keyed by the text of the absolute path, so a lock taken through one entry can be
        // released through another with the same text.
        std::map<core::string, int> descriptors;
    };
    HeldLocks& GetHeldLocks()
    {
        static HeldLocks s_Locks;
        return s_Locks;
    }
}

bool FileSystemEntry::IsLocked() const
{
    // flock locks belong to the open file description, so a fresh descriptor
    // sees locks held through any other one, in this process as in others.
    int fd = open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Asking for the exclusive lock makes shared holders conflict as well. If the probe is
    // granted, closing the descriptor gives it up again.
    bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

bool FileSystemEntry::Lock(int mode, FileAccessor* accessor)
{
    // A mode other than none or shared means exclusive. LOCK_NB is added at each use, so a
    // conflict returns false instead of waiting.
    int operation = mode == kFileLockNone ? LOCK_UN : (mode == kFileLockShared ? LOCK_SH : LOCK_EX);
    if (accessor != nullptr)
        return accessor->IsOpen() && flock(accessor->GetDescriptor(), operation | LOCK_NB) == 0;

    HeldLocks& locks = GetHeldLocks();
    Mutex::AutoLock lock(locks.mutex);
    std::map<core::string, int>::iterator found = locks.descriptors.find(m_Path);
    if (mode == kFileLockNone)
    {
        if (found == locks.descriptors.end())
            return false;
        close(found->second);   // closing the last descriptor releases the lock
        locks.descriptors.erase(found);
        return true;
    }
    // A descriptor already in the table is reused, so a shared lock can be converted to exclusive.
    // A second descriptor would conflict with the first, even within this process.
    int fd = found != locks.descriptors.end() ? found->second : open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (flock(fd, operation | LOCK_NB) != 0)
    {
        if (found == locks.descriptors.end())
            close(fd);
        return false;
    }
    locks.descriptors[m_Path] = fd;
    return true;
}

bool FileSystemEntry::CreateAsFile()
{
    // Without O_TRUNC an existing file keeps its contents and the call still succeeds.
    int fd = open(m_Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool FileSystemEntry::CreateAsDir()
{
    return mkdir(m_Path.c_str(), 0755) == 0;
}

static bool DeleteRecursive(const core::string& path)
{
    struct stat info;
    // lstat makes a link to a folder be unlinked as a link; its target's contents are not entered.
    if (lstat(path.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return unlink(path.c_str()) == 0;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    while (dirent* item = readdir(dir))
    {
        if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0)
            continue;
        // The recursive call stands before "&& ok" so that the remaining items are still deleted
        // after one has failed.
        ok = DeleteRecursive(AppendPathName(path, item->d_name)) && ok;
    }
    closedir(dir);
    return rmdir(path.c_str()) == 0 && ok;
}

bool FileSystemEntry::Delete(bool recursive)
{
    struct stat info;
    if (lstat(m_Path.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return unlink(m_Path.c_str()) == 0;
    return recursive ? DeleteRecursive(m_Path) : rmdir(m_Path.c_str()) == 0;
}

bool FileSystemEntry::Move(FileSystemEntry& target, int mode)
{
    // Retrying makes at most 5 attempts with a 50 ms pause after each busy one, about 250 ms in
    // total.
    const int attempts = mode == kFileMoveRetry ? 5 : 1;
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        if (rename(m_Path.c_str(), target.m_Path.c_str()) == 0)
            return true;
        // Only a busy target is worth waiting for; a missing source stays missing.
        if (errno != EBUSY && errno != ETXTBSY && errno != EAGAIN)
            return false;
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

DateTime FileSystemEntry::LastModified() const
{
    struct stat info;
    if (stat(m_Path.c_str(), &info) != 0)
        return DateTime();
    DateTime result;
    UnixTimeToKorviTime(static_cast<int64_t>(info.st_mtime), result);
    return result;
}

bool FileSystemEntry::Touch()
{
    return utimensat(AT_FDCWD, m_Path.c_str(), nullptr, 0) == 0;
}

bool FileSystemEntry::Target(FileSystemEntry& target) const
{
    if (!IsSymLink())
        return false;
    char resolved[PATH_MAX];
    // realpath follows the whole chain of links and fails when the end is missing; target is then
    // left unchanged.
    if (realpath(m_Path.c_str(), resolved) == nullptr)
        return false;
    target.m_Path = resolved;
    return true;
}
