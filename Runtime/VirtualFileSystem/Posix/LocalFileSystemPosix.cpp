// 64-bit file offsets and sizes on the 32-bit target too (off_t, fseeko,
// pread, stat, truncate): the build defines _FILE_OFFSET_BITS=64 for every unit.
#include "Runtime/VirtualFileSystem/Posix/LocalFileSystemPosix.h"
#include "Runtime/VirtualFileSystem/FileEnumerationFilter.h"
#include "Runtime/VirtualFileSystem/FileStreamCopy.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries out file and folder operations on local paths by turning each FileEntryData into POSIX
// and C stream calls. Operations on contents (Read, Write, Seek, Lock) go through the stream that
// Open stores in entry.file, while queries and changes to the tree resolve the entry's path anew
// through SystemPath and need no open stream. Sequential reads and writes move the stream's
// position; positioned ones use its descriptor and leave the position alone, which works because
// Open turns buffering off. Many system failures pass through SetErrorFromErrno, which fills
// lastError and the per-thread errno behind LastErrorMessage. The casts to off_t further down rely
// on the width asserted here.
static_assert(sizeof(off_t) == 8, "file offsets are 64-bit");

// Several different errors share one result: EEXIST from creating over a file and ENOTEMPTY from
// removing a full folder both come out as kFileSystemErrorUnknown. EXDEV has its own code so that
// a caller of AtomicMove can tell that a rename cannot do the job.
FileSystemError ConvertErrnoToFileSystemError(int error)
{
    switch (error)
    {
        case 0: return kFileSystemErrorNone;
        case EPERM:
        case EACCES: return kFileSystemErrorAccessDenied;
        case ENOENT: return kFileSystemErrorNotFound;
        case EXDEV: return kFileSystemErrorCrossDevice;
        default: return kFileSystemErrorUnknown;
    }
}

// One pointer for the whole process, shared by all instances and read without a lock, so swap it
// only while no AtomicMove is running.
static LocalFileSystemPosix::RenameFunction s_Rename = ::rename;

void LocalFileSystemPosix::SetRenameFunction(RenameFunction rename)
{
    s_Rename = rename != nullptr ? rename : ::rename;
}

static FILE* StreamOf(const FileEntryData& entry) { return static_cast<FILE*>(entry.file); }

// The system's own error of this thread's last failed call, for the message
// that reports it (the entry keeps only the translated code).
static thread_local int s_LastFailedErrno = 0;

// Call this directly after the system call it reports on, because any call in between may
// overwrite errno. Cleanup that has to come first must save errno and put it back, as Open and
// Lock do. Returns ok unchanged so callers can return the result in one step.
static bool SetErrorFromErrno(FileEntryData& entry, bool ok)
{
    if (!ok)
        s_LastFailedErrno = errno;
    entry.lastError = ok ? kFileSystemErrorNone : ConvertErrnoToFileSystemError(errno);
    return ok;
}

// A later success does not clear the stored error, so the text is meaningful only right after a
// failure. It is empty while no failure has been recorded on the calling thread.
core::string LocalFileSystemPosix::LastErrorMessage()
{
    return s_LastFailedErrno != 0 ? core::string(strerror(s_LastFailedErrno)) : core::string();
}

// One system call moves at most this much: read and write take at most
// SSIZE_MAX bytes, which is 2 GiB - 1 on the 32-bit target.
static const uint64_t kMaxTransfer = 0x40000000;
// The largest offset off_t can hold; a larger unsigned value would turn negative in the cast.
static const uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

core::string LocalFileSystemPosix::SystemPath(const FileEntryData& entry)
{
    // An empty path must stay empty so that the system call fails with ENOENT; resolving it could
    // name the current directory instead.
    if (entry.path[0] == '\0')
        return core::string();
    return ToAbsolute(entry.path);
}

core::string LocalFileSystemPosix::ToAbsolute(const char* path)
{
    if (IsAbsoluteFilePath(path))
        return path;
    // Only the "~" itself is replaced: with the home directory /home/u, "~/a" becomes "/home/u"
    // plus "/a".
    if (path != nullptr && path[0] == '~')
    {
        core::string expanded = GetHomeDirectoryPath();
        expanded += path + 1;
        return expanded;
    }
    return LocalFileSystemHandler::ToAbsolute(path);
}

core::string LocalFileSystemPosix::GetHomeDirectoryPath()
{
    // Held for the whole look-up, so two threads cannot fill or read m_HomeDirectory at the same
    // time.
    Mutex::AutoLock lock(m_HomeMutex);
    // An empty string doubles as "not found yet", so an unsuccessful look-up is tried again on the
    // next call.
    if (!m_HomeDirectory.empty())
        return m_HomeDirectory;
    core::string home;
    if (const char* variable = getenv("HOME"))
        home = variable;
    else
    {
        struct passwd record;
        struct passwd* found = nullptr;
        // getpwuid_r places the strings of the record in this buffer, so pw_dir has to be copied
        // into home before the buffer goes out of scope.
        char buffer[4096];
        if (getpwuid_r(getuid(), &record, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
            home = found->pw_dir;
    }
    m_HomeDirectory = home;
    return home;
}

// ---- open files ------------------------------------------------------------

bool LocalFileSystemPosix::Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior)
{
    // The open flags of the C library's "rb", "wb", "r+b" and "ab", except
    // that read-write creates a missing file without emptying an existing one
    // (a "w+b" retry would), and no descriptor leaks into child processes.
    static const struct { int flags; const char* mode; } kModes[] = {
        {O_RDONLY, "rb"},
        {O_WRONLY | O_CREAT | O_TRUNC, "wb"},
        {O_RDWR | O_CREAT, "r+b"},
        {O_WRONLY | O_CREAT | O_APPEND, "ab"},
    };
    // Reopening an entry gives up its previous stream first; overwriting entry.file would leak it,
    // along with any flock it holds.
    if (entry.file != nullptr)
        Close(entry);
    entry.handler = this;
    entry.accessorHandler = this;
    // The permission indexes kModes, so it has to be checked before the table is used, and the
    // rows must stay in the order of the enum's values.
    if (permission < kReadPermission || permission > kAppendPermission)
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    const core::string path = SystemPath(entry);
    // A signal can interrupt open before it has done anything, so EINTR means try again, not
    // failure. The 0666 for new files is narrowed by the process's umask.
    int descriptor;
    do
        descriptor = open(path.c_str(), kModes[permission].flags | O_CLOEXEC, 0666);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return SetErrorFromErrno(entry, false);
    // On success the stream owns the descriptor and fclose closes both. On failure the descriptor
    // is still ours to close.
    FILE* stream = fdopen(descriptor, kModes[permission].mode);
    if (stream == nullptr)
    {
        // close may change errno, so the error from fdopen is kept across it.
        int error = errno;
        close(descriptor);
        errno = error;
        return SetErrorFromErrno(entry, false);
    }
    // Has to come before any other operation on the stream. With a buffer, bytes from fwrite could
    // still be in memory when pread, pwrite or fstat look at the descriptor.
    setvbuf(stream, nullptr, _IONBF, 0);
    // O_APPEND sends writes to the end, but the offset after open is 0; the seek makes Position
    // report the end before the first write.
    if (permission == kAppendPermission && fseeko(stream, 0, SEEK_END) != 0)
    {
        int error = errno;
        fclose(stream);
        errno = error;
        return SetErrorFromErrno(entry, false);
    }
    entry.file = stream;
    entry.lastError = kFileSystemErrorNone;
    return true;
}

// The count pointers are optional. Readers and writers set the count to 0 first, so early returns
// leave a defined value.
static void SetCount(uint64_t* count, uint64_t value)
{
    if (count != nullptr)
        *count = value;
}

// Reads from the stream's position and advances it. Returns true only if at least one byte
// arrived, so at the end of the file it returns false with lastError set to none; callers tell the
// end from an error by lastError.
bool LocalFileSystemPosix::Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read)
{
    SetCount(read, 0);
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // The end-of-file mark would otherwise stay set and hide bytes appended
    // since; the error mark must say what this read did.
    clearerr(stream);
    uint64_t done = 0;
    while (done < size)
    {
        // A request of 2.5 GiB goes out as chunks of 1 GiB, 1 GiB and 0.5 GiB.
        size_t chunk = static_cast<size_t>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
        size_t got = fread(static_cast<char*>(buffer) + done, 1, chunk, stream);
        done += got;
        // fread comes back short only at the end of the file or on an error; ferror below tells
        // which.
        if (got < chunk)
            break;
    }
    SetCount(read, done);
    entry.lastError = ferror(stream) ? kFileSystemErrorAccessDenied : kFileSystemErrorNone;
    return entry.lastError == kFileSystemErrorNone && done > 0;
}

// Unlike the sequential read, reaching the end of the file counts as success here: reading 100
// bytes at offset 50 of a 60-byte file returns true with a count of 10, and at offset 60 true with
// 0.
bool LocalFileSystemPosix::Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read)
{
    SetCount(read, 0);
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // Written as a subtraction because offset + size could wrap around. With offset at kMaxOffset
    // - 10, a size of 10 passes and 11 is refused.
    if (offset > kMaxOffset || size > kMaxOffset - offset)
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    const int descriptor = fileno(stream);
    uint64_t done = 0;
    bool ok = true;
    while (done < size)
    {
        size_t chunk = static_cast<size_t>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
        ssize_t got = pread(descriptor, static_cast<char*>(buffer) + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        // pread may return fewer bytes than asked without being at the end, so the loop goes on
        // until it returns 0 or fails.
        if (got <= 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    SetCount(read, done);
    entry.lastError = ok ? kFileSystemErrorNone : kFileSystemErrorAccessDenied;
    return ok;
}

// Writes at the stream's position and advances it. Anything less than the full size is a failure,
// but the count still tells how much was written.
bool LocalFileSystemPosix::Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    SetCount(written, 0);
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    clearerr(stream);
    uint64_t done = 0;
    while (done < size)
    {
        size_t chunk = static_cast<size_t>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
        size_t put = fwrite(static_cast<const char*>(buffer) + done, 1, chunk, stream);
        done += put;
        if (put < chunk)
            break;
    }
    SetCount(written, done);
    // A size of 0 succeeds, since nothing was asked and nothing is missing.
    bool ok = !ferror(stream) && done == size;
    entry.lastError = ok ? kFileSystemErrorNone : kFileSystemErrorAccessDenied;
    return ok;
}

bool LocalFileSystemPosix::Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written)
{
    SetCount(written, 0);
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    if (offset > kMaxOffset || size > kMaxOffset - offset)
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    const int descriptor = fileno(stream);
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < size)
    {
        size_t chunk = static_cast<size_t>(size - done < kMaxTransfer ? size - done : kMaxTransfer);
        ssize_t put = pwrite(descriptor, static_cast<const char*>(buffer) + done, chunk, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too: no progress was made, and going round again might never end.
        // Bytes from earlier rounds stay in the file and in the count.
        if (put <= 0)
            ok = false;
        else
            done += static_cast<uint64_t>(put);
    }
    SetCount(written, done);
    entry.lastError = ok ? kFileSystemErrorNone : kFileSystemErrorAccessDenied;
    return ok;
}

// Closing an entry that holds no stream succeeds, so cleanup paths can call this without checking.
bool LocalFileSystemPosix::Close(FileEntryData& entry)
{
    entry.lastError = kFileSystemErrorNone;
    FILE* stream = StreamOf(entry);
    // Cleared before fclose, because the stream is unusable afterwards even when fclose reports an
    // error; the entry must not keep a pointer to it.
    entry.file = nullptr;
    if (stream == nullptr)
        return true;
    return SetErrorFromErrno(entry, fclose(stream) == 0);
}

bool LocalFileSystemPosix::Seek(FileEntryData& entry, int64_t offset, FileOrigin origin)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return false;
    // Any origin other than kCurrent and kEnd counts from the start of the file.
    int whence = origin == kCurrent ? SEEK_CUR : (origin == kEnd ? SEEK_END : SEEK_SET);
    return SetErrorFromErrno(entry, fseeko(stream, static_cast<off_t>(offset), whence) == 0);
}

uint64_t LocalFileSystemPosix::Position(FileEntryData& entry)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return 0;
    off_t position = ftello(stream);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

// Works on the path, so the entry need not be open, but the file has to exist. Growing a file
// fills the new part with zeros, and the position of an open stream does not move.
bool LocalFileSystemPosix::SetLength(FileEntryData& entry, uint64_t length)
{
    if (length > kMaxOffset)
    {
        entry.lastError = kFileSystemErrorUnknown;
        return false;
    }
    return SetErrorFromErrno(entry, truncate(SystemPath(entry).c_str(), static_cast<off_t>(length)) == 0);
}

// Gives 0 for a file that cannot be examined as well as for an empty one; use Exists to tell them
// apart.
uint64_t LocalFileSystemPosix::Size(FileEntryData& entry)
{
    struct stat info;
    if (stat(SystemPath(entry).c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool LocalFileSystemPosix::ReplaceContents(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written)
{
    // The positioned write checks the stream and the range; the stream is
    // unbuffered, so nothing of stdio's is pending behind the descriptor.
    if (!Write(entry, 0, size, buffer, written))
        return false;
    // The cut comes after the write: putting 40 bytes into a 100-byte file overwrites the first
    // 40, then drops the other 60. If the write fails, the length is not cut, so old bytes can
    // remain behind the new ones.
    const int descriptor = fileno(StreamOf(entry));
    int result;
    do
        result = ftruncate(descriptor, static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return SetErrorFromErrno(entry, result == 0);
}

// Asks the descriptor, so the answer stays with the opened file even if its path has since been
// renamed or replaced. Without a stream it falls back to the path.
uint64_t LocalFileSystemPosix::OpenFileSize(FileEntryData& entry)
{
    FILE* stream = StreamOf(entry);
    if (stream == nullptr)
        return Size(entry);
    struct stat info;
    if (fstat(fileno(stream), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

void LocalFileSystemPosix::DestroyFileEntry(FileEntryData& entry)
{
    // The entry is the one owner of a lock's stream; closing it releases the lock.
    if (entry.file != nullptr)
        Close(entry);
}

// ---- entry queries and changes ---------------------------------------------

bool LocalFileSystemPosix::Parent(FileEntryData& entry, core::string& out)
{
    core::string text = entry.path;
    for (char& c : text)
        if (c == '\\')
            c = '/';
    size_t length = text.size();
    while (length > 0 && text[length - 1] == '/')
        length--;
    while (length > 0 && text[length - 1] != '/')
        length--;
    if (length == 0)
        return false;
    out = text.substr(0, length - 1);
    return true;
}

const char* LocalFileSystemPosix::Filename(FileEntryData& entry)
{
    return FilenameOfPath(entry.path);
}

// stat follows links, so a link to a folder counts as a folder; code that must not enter links
// checks IsSymLink as well.
bool LocalFileSystemPosix::IsDir(FileEntryData& entry)
{
    struct stat info;
    return stat(SystemPath(entry).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LocalFileSystemPosix::IsHidden(FileEntryData&) { return false; }

// lstat looks at the link itself, so a link whose target is gone is still recognised.
bool LocalFileSystemPosix::IsSymLink(FileEntryData& entry)
{
    struct stat info;
    return lstat(SystemPath(entry).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// When the path cannot be examined, the result is a default DateTime.
DateTime LocalFileSystemPosix::LastModified(FileEntryData& entry)
{
    DateTime result;
    struct stat info;
    if (stat(SystemPath(entry).c_str(), &info) == 0)
        UnixTimeToKorviTime(static_cast<int64_t>(info.st_mtime), result);
    return result;
}

bool LocalFileSystemPosix::IsLocked(FileEntryData& entry)
{
    if (IsDir(entry))
    {
        // A folder counts as locked as soon as one of its entries does. Only direct children are
        // listed, since each child answers for itself.
        dynamic_array<FileEntryInfo> contents(kMemTempAlloc);
        void* context = nullptr;
        Enumerate(entry.path, &contents, false, &context, 0);
        for (const FileEntryInfo& item : contents)
            if (FileSystemEntry(item.path).IsLocked())
                return true;
        return false;
    }
    if (!Exists(entry))
        return false;
    // flock locks belong to the open stream, so a stream of our own sees a
    // lock held through any other one, in this process as in others.
    FileEntryData probe(entry);
    // A file that exists but cannot be opened for reading is reported as locked.
    if (!Open(probe, kReadPermission, kFileAutoBehaviorNormal))
        return true;
    const int descriptor = fileno(StreamOf(probe));
    // Asking for the exclusive lock makes a shared holder count as well, because the two cannot
    // coexist. LOCK_NB makes the probe fail at once instead of waiting for the holder.
    bool locked = flock(descriptor, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        flock(descriptor, LOCK_UN | LOCK_NB);
    Close(probe);
    return locked;
}

bool LocalFileSystemPosix::SetFlags(FileEntryData&, uint32_t, uint32_t) { return true; }

bool LocalFileSystemPosix::CreateAsFile(FileEntryData& entry)
{
    // O_EXCL makes the existence check and the creation one step, so of two callers racing for the
    // same name only one succeeds.
    int descriptor = open(SystemPath(entry).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0)
        close(descriptor);
    return SetErrorFromErrno(entry, descriptor >= 0);
}

// Creates a single level; a missing parent fails with ENOENT, reported as
// kFileSystemErrorNotFound.
bool LocalFileSystemPosix::CreateAsDir(FileEntryData& entry)
{
    return SetErrorFromErrno(entry, mkdir(SystemPath(entry).c_str(), 0755) == 0);
}

bool LocalFileSystemPosix::Delete(FileEntryData& entry, bool recursive)
{
    const core::string path = SystemPath(entry);
    if (IsDir(entry))
    {
        // IsDir follows links, so a link to a folder gets this far; entering it would delete the
        // contents of the folder it points to.
        const bool link = IsSymLink(entry);
        if (recursive && !link)
        {
            dynamic_array<FileEntryInfo> contents(kMemTempAlloc);
            void* context = nullptr;
            Enumerate(path.c_str(), &contents, false, &context, 0);
            // A child that stays makes the folder's own removal fail below.
            for (const FileEntryInfo& item : contents)
                FileSystemEntry(item.path).Delete(true);
        }
        // rmdir removes only empty folders, so a non-recursive delete of a folder with contents
        // fails and leaves it whole.
        if (!link)
            return SetErrorFromErrno(entry, rmdir(path.c_str()) == 0);
    }
    // Files and links of either kind end up here, and so do missing paths, which fail with ENOENT.
    return SetErrorFromErrno(entry, unlink(path.c_str()) == 0);
}

bool LocalFileSystemPosix::Target(FileEntryData& entry, FileSystemEntry& out)
{
    // An entry that is not a link is its own target.
    if (!IsSymLink(entry))
        return out.Set(entry.path);
    enum { kLinkBufferSize = 1024 };
    char text[kLinkBufferSize];
    ssize_t length = readlink(SystemPath(entry).c_str(), text, sizeof(text));
    // A link text that fills the buffer may have been cut: refused.
    if (length < 0 || length >= static_cast<ssize_t>(sizeof(text)))
        return SetErrorFromErrno(entry, false);
    // readlink writes no terminating zero. The check above leaves at most 1023 characters, so this
    // index is inside the buffer.
    text[length] = '\0';
    return out.Set(text);
}

// Unlocking needs the stream that took the lock and closes it. Locking reuses a stream the entry
// already has, or opens one for reading and writing, which creates a missing file.
bool LocalFileSystemPosix::Lock(FileEntryData& entry, FileLockMode mode)
{
    if (mode == kFileLockUnlock)
    {
        FILE* stream = StreamOf(entry);
        if (stream == nullptr || flock(fileno(stream), LOCK_UN) != 0)
            return false;
        return Close(entry);
    }
    if (mode != kFileLockShared && mode != kFileLockExclusive)
        return false;
    if (entry.file == nullptr && !Open(entry, kReadWritePermission, kFileAutoBehaviorLockOpen))
        return false;
    if (flock(fileno(StreamOf(entry)), (mode == kFileLockShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0)
        return true;
    // Close resets lastError and may change errno, so the flock error is restored and recorded
    // last. Closing also gives up any lock the entry's stream held before the attempt.
    int error = errno;
    Close(entry);
    errno = error;
    return SetErrorFromErrno(entry, false);
}

// The entries contribute only their paths; the streams they may hold are not used.
bool LocalFileSystemPosix::Copy(FileEntryData& from, FileEntryData& to)
{
    return CopyFileContents(FileSystemEntry(from.path), FileSystemEntry(to.path));
}

// rename replaces an existing target file in one step. A failure is recorded in the source entry
// only; across devices that is kFileSystemErrorCrossDevice.
bool LocalFileSystemPosix::AtomicMove(FileEntryData& from, FileEntryData& to)
{
    const core::string source = SystemPath(from);
    const core::string target = SystemPath(to);
    return SetErrorFromErrno(from, s_Rename(source.c_str(), target.c_str()) == 0);
}

// Appends to out without clearing it, and lists a folder before its contents. Entries gathered
// before a failure stay in out.
bool LocalFileSystemPosix::Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags)
{
    const core::string folder = path != nullptr && path[0] != '\0' ? ToAbsolute(path) : core::string();
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return false;
    core::string prefix = folder;
    // The root folder already ends in a slash; other folders need one before the name.
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    bool complete = true;
    while (struct dirent* item = readdir(directory))
    {
        const char* name = item->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        core::string itemPath = prefix;
        itemPath += name;
        // Equality is refused too, since the copy below also needs room for the terminating zero.
        if (itemPath.size() >= FileEntryInfo::kMaxPathLength)
        {
            complete = false;
            continue;
        }
        FileEntryInfo info;
        memcpy(info.path, itemPath.c_str(), itemPath.size() + 1);
        info.lastModified = DateTime();
        info.isDirectory = false;
        info.isHidden = name[0] == '.';
        struct stat status;
        // Follows links, so a link reports its target's kind and time. A link with a missing
        // target is still listed, as a non-folder with the default time.
        if (stat(info.path, &status) == 0)
        {
            info.isDirectory = S_ISDIR(status.st_mode);
            UnixTimeToKorviTime(static_cast<int64_t>(status.st_mtime), info.lastModified);
        }
        struct stat linkStatus;
        info.isSymLink = lstat(info.path, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode);
        // Runs before the recursion, so dropping a folder also drops everything beneath it.
        if (IsEntryDroppedByEnumerationFilter(info, name, flags))
            continue;
        out->push_back(info);
        // A subfolder that cannot be read completely ends the whole walk, and the open directory
        // has to be closed on that way out too.
        if (recursive && info.isDirectory && !info.isSymLink && !Enumerate(info.path, out, true, context, flags))
        {
            closedir(directory);
            return false;
        }
    }
    closedir(directory);
    return complete;
}

// A null time array sets both access and modification time to now. A missing file is not created.
bool LocalFileSystemPosix::Touch(FileEntryData& entry)
{
    return SetErrorFromErrno(entry, utimensat(AT_FDCWD, SystemPath(entry).c_str(), nullptr, 0) == 0);
}

// access follows links, so a link with a missing target does not exist by this test, though
// IsSymLink still finds it.
bool LocalFileSystemPosix::Exists(FileEntryData& entry)
{
    return access(SystemPath(entry).c_str(), F_OK) == 0;
}

// ---- application and user folders -------------------------------------------

core::string LocalFileSystemPosix::GetApplicationPath() { return ms_ApplicationPath; }
// The folders build on one another: for an application at /opt/game/player they are /opt/game,
// /opt/game/Data and /opt/game/Data/Managed.
core::string LocalFileSystemPosix::GetApplicationFolder() { return DeleteLastPathNameComponent(GetApplicationPath()); }
core::string LocalFileSystemPosix::GetApplicationContentsPath() { return AppendPathName(GetApplicationFolder(), "Data"); }
core::string LocalFileSystemPosix::GetApplicationManagedPath() { return AppendPathName(GetApplicationContentsPath(), "Managed"); }

// Reads HOME on each call and does not use GetHomeDirectoryPath, so neither its cache nor the
// password database plays a part.
core::string LocalFileSystemPosix::GetUserConfigFolder()
{
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        return core::string();
    core::string path = AppendPathName(home, ".config/korvi3d");
    if (!IsDirectoryCreated(path))
    {
        printf_console("Creating user config folder: %s\n", path.c_str());
        // Mode 0700 keeps other users out of the folder.
        mkdir(path.c_str(), 0700);
    }
    return path;
}

core::string LocalFileSystemPosix::GetUserAppDataFolder() { return GetUserConfigFolder(); }

core::string LocalFileSystemPosix::GetUserAppCacheFolder()
{
    core::string data = GetUserAppDataFolder();
    // Without a data folder there is nowhere to put the cache, so the empty path is passed on and
    // nothing is created.
    if (data.empty())
        return data;
    core::string path = AppendPathName(data, "Caches");
    CreateDirectory(path);
    return path;
}
