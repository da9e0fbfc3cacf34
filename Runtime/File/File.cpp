/*
 * Provides file access in two forms: a File object that keeps an entry and an accessor between
 * calls, and free functions that open a path, do one job and return. Opening a File creates both
 * objects; reads, writes and length changes then go through the accessor, while the length query
 * and locking go through the entry. m_Position follows the transfers by the byte counts the
 * accessor reports. Folder listing and the current directory are passed on to the global file
 * system.
 */
#include "Runtime/File/File.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/MoveReplaceFileOperation.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Allocator/MemoryManager.h"

#include "Runtime/Threads/Thread.h"

// Shared by all File objects, so replacing it affects every open that retries.
static File::SleepFunction s_OpenRetrySleep = Thread::Sleep;

void File::SetOpenRetrySleepFunction(SleepFunction sleep)
{
    // Null restores Thread::Sleep, so the retry loop can call the pointer unchecked.
    s_OpenRetrySleep = sleep != nullptr ? sleep : Thread::Sleep;
}

// Frees without closing or reporting anything; callers close the accessor first.
void File::Release()
{
    if (m_Accessor != nullptr)
        KORVI_DELETE(m_Accessor, kMemResource);
    if (m_Entry != nullptr)
        KORVI_DELETE(m_Entry, kMemResource);
}

bool File::Open(const core::string& path, Permission permission, int autoBehavior)
{
    FileSystemEntry entry(path);
    return OpenFileSystemEntry(entry, permission, autoBehavior);
}

bool File::OpenFileSystemEntry(const FileSystemEntry& entry, Permission permission, int autoBehavior)
{
    // A File can be reopened without an explicit Close. The result of this implicit close is
    // dropped, whereas Close logs a failure and returns it.
    if (m_Accessor != nullptr)
        m_Accessor->Close();
    Release();
    m_Position = 0;

    // Open passes a local entry that is gone once it returns, so the File keeps its own copy for
    // later length and lock calls.
    m_Entry = KORVI_NEW(FileSystemEntry, kMemResource)(entry);
    m_Accessor = KORVI_NEW(FileAccessor, kMemResource)();

    // The delay comes before each attempt except the first, and none follows the last: three
    // attempts would mean two waits, all blocking the calling thread.
    const int attempts = (autoBehavior & kRetryOnOpenFail) ? kOpenAttempts : 1;
    for (int attempt = 0; attempt < attempts; attempt++)
    {
        if (attempt > 0)
            s_OpenRetrySleep(kOpenRetryDelaySeconds);
        if (m_Accessor->Open(*m_Entry, permission, 0))
            return true;
    }
    Close();
    return false;
}

bool File::Close()
{
    bool ok = true;
    if (m_Accessor != nullptr && !m_Accessor->Close())
    {
        // The message takes its path from the entry, so Release has to come afterwards. Both
        // objects are freed even when the close fails.
        ErrorStringMsg("Closing file %s", m_Entry != nullptr ? m_Entry->Path() : "");
        ok = false;
    }
    Release();
    return ok;
}

uint64_t File::Read(void* buffer, uint64_t size)
{
    if (m_Accessor == nullptr)
        return 0;
    uint64_t count = 0;
    // The accessor's status is not passed on; a shortfall shows only in the count. If 60 of 100
    // bytes arrive, 60 is returned and m_Position moves by 60.
    m_Accessor->Read(size, buffer, &count);
    m_Position += count;
    return count;
}

uint64_t File::Read(uint64_t position, void* buffer, uint64_t size)
{
    if (m_Accessor == nullptr)
        return 0;
    uint64_t count = 0;
    m_Accessor->Read(position, size, buffer, &count);
    // Set, not advanced: 50 bytes read at position 200 leave 250, wherever the position was
    // before.
    m_Position = position + count;
    return count;
}

bool File::Write(const void* buffer, uint64_t size)
{
    if (m_Accessor == nullptr)
        return false;
    uint64_t count = 0;
    bool ok = m_Accessor->Write(size, buffer, &count);
    m_Position += count;
    // A partial write returns false, yet m_Position has already moved past the bytes that were
    // written.
    return ok && count == size;
}

bool File::Write(uint64_t position, const void* buffer, uint64_t size)
{
    if (m_Accessor == nullptr)
        return false;
    uint64_t count = 0;
    bool ok = m_Accessor->Write(position, size, buffer, &count);
    m_Position = position + count;
    return ok && count == size;
}

uint64_t File::GetFileLength() const
{
    // Zero means either an empty file or no entry.
    return m_Entry != nullptr ? m_Entry->Size() : 0;
}

bool File::SetFileLength(uint64_t length)
{
    return m_Accessor != nullptr && m_Accessor->SetLength(length);
}

bool File::Lock(LockMode mode, bool)
{
    // The unnamed second argument has no effect.
    return m_Entry != nullptr && m_Entry->Lock(mode, nullptr);
}

void File::SetCurrentDirectory(const core::string& path)
{
    GetFileSystem().SetCurrentDirectory(path);
}

core::string File::GetCurrentDirectory()
{
    return GetFileSystem().GetCurrentDirectory();
}

void File::CleanupClass()
{
    GetFileSystem().SetCurrentDirectory(core::string());
}

bool ReadFromFile(const core::string& path, void* buffer, uint64_t position, uint64_t size)
{
    FileAccessor accessor;
    if (!accessor.Open(FileSystemEntry(path), kFilePermissionRead, 0))
        return false;
    uint64_t count = 0;
    bool ok = accessor.Read(position, size, buffer, &count);
    accessor.Close();
    // A short read counts as failure, though the buffer may already hold the first part of the
    // range.
    return ok && count == size;
}

// Close stands left of the && so that it runs even after a failed write.
bool WriteBytesToFile(const void* data, uint64_t size, const core::string& path)
{
    FileAccessor accessor;
    if (!accessor.Open(FileSystemEntry(path), kFilePermissionWrite, 0))
        return false;
    uint64_t count = 0;
    bool ok = accessor.Write(size, data, &count);
    // A write that the close could not flush is not a written file.
    ok = accessor.Close() && ok;
    return ok && count == size;
}

static const uint64_t kMaxStringFileSize = 0x3FFFFFFC;

// A failed open or an oversized file leaves output untouched; a failed or short read clears it.
bool ReadStringFromFile(core::string* output, const core::string& path)
{
    FileSystemEntry entry(path);
    FileAccessor accessor;
    if (!accessor.Open(entry, kFilePermissionRead, 0))
        return false;
    uint64_t size = entry.Size();
    if (size > kMaxStringFileSize)
        return false;
    // The limit checked above fits in 32 bits, so this cast loses nothing.
    output->resize(static_cast<size_t>(size));
    uint64_t count = 0;
    // An empty file skips the read, which also avoids taking the address of a first character, and
    // succeeds with an empty string.
    if (size > 0 && (!accessor.Read(0, size, &(*output)[0], &count) || count != size))
    {
        output->clear();
        return false;
    }
    return true;
}

bool ReadBufferFromFile(dynamic_array<uint8_t>& output, const core::string& path)
{
    FileSystemEntry entry(path);
    FileAccessor accessor;
    if (!accessor.Open(entry, kFilePermissionRead, 0))
        return false;
    uint64_t size = entry.Size();
    // The buffer is sized in 32 bits on the target; a larger file must not be
    // read as its low 32 bits.
    if (size > 0xFFFFFFFFull || size > SIZE_MAX / 2)
        return false;
    // The size fits size_t here. Skipping initialization is fine because the read either fills the
    // whole buffer or the buffer is cleared.
    output.resize_uninitialized(static_cast<size_t>(size));
    uint64_t count = 0;
    if (size > 0 && (!accessor.Read(0, size, output.data(), &count) || count != size))
    {
        output.clear();
        return false;
    }
    return true;
}

// Adds to paths without clearing it, so results of several calls accumulate and duplicates merge.
// The return value is true even when nothing was found.
bool GetFolderContentsAtPath(const core::string& path, int flags, std::set<core::string>& paths)
{
    std::vector<FileEntryInfo> entries;
    GetFileSystem().Enumerate(path.c_str(), entries, false, flags);
    for (const FileEntryInfo& entry : entries)
        paths.insert(entry.path);
    return true;
}

bool GetDeepFolderContentsAtPath(const core::string& path, std::set<core::string>& paths)
{
    std::vector<FileEntryInfo> entries;
    GetFileSystem().Enumerate(path.c_str(), entries, true, kEnumerateAll);
    for (const FileEntryInfo& entry : entries)
        paths.insert(entry.path);
    return true;
}

bool MoveReplaceFile(const core::string& from, const core::string& to)
{
    if (IsDirectoryCreated(from))
    {
        ErrorStringMsg("Path %s is a directory", from.c_str());
        return false;
    }
    MoveReplaceFileOperation operation(from, to);
    return operation.Execute();
}

bool IsFileOrDirectoryInUse(const core::string& path)
{
    return FileSystemEntry(path).IsLocked();
}

// The parent folder is not created: a path whose folder part is missing on disk fails, and one
// without a folder part skips the check. Both int arguments are ignored.
bool CreateFile(const core::string& path, int, int)
{
    core::string folder = DeleteLastPathNameComponent(path);
    if (!folder.empty() && !IsDirectoryCreated(folder))
        return false;
    FileSystemEntry entry(path);
    return entry.CreateAsFile();
}
