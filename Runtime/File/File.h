#pragma once
// The engine's file handle over the virtual file system, and one-call helpers
// that read or write whole files. Every operation is synchronous and runs on
// the caller's thread; a File belongs to one thread at a time.
#include <cstdint>
#include <set>
#include "Runtime/Core/Containers/String.h"
#include <vector>
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/Utilities/dynamic_array.h"

class FileAccessor;

class File
{
public:
    enum Permission
    {
        kReadPermission = kFilePermissionRead,
        kWritePermission = kFilePermissionWrite
    };
    // A bit set.
    enum AutoBehavior
    {
        kNormalBehavior = 0,
        // Open retries a failing open: 5 attempts, 0.2 s apart.
        kRetryOnOpenFail = 2
    };
    typedef FileLockMode LockMode;

    enum { kOpenAttempts = 5 };
    static constexpr double kOpenRetryDelaySeconds = 0.2;

    File() {}
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const core::string& path, Permission permission, int autoBehavior = kNormalBehavior);
    bool OpenFileSystemEntry(const FileSystemEntry& entry, Permission permission, int autoBehavior = kNormalBehavior);
    // Frees entry and accessor; false (with a logged error) when the close failed.
    bool Close();

    // Reads at the accessor's own position; the current position advances by
    // the bytes read, which are returned.
    uint64_t Read(void* buffer, uint64_t size);
    // Reads at position; the current position becomes position + bytes read.
    uint64_t Read(uint64_t position, void* buffer, uint64_t size);
    // True only when all size bytes were written; the position advances by
    // what was written either way.
    bool Write(const void* buffer, uint64_t size);
    bool Write(uint64_t position, const void* buffer, uint64_t size);

    uint64_t GetPosition() const { return m_Position; }
    uint64_t GetFileLength() const;
    bool SetFileLength(uint64_t length);
    bool IsValid() const { return m_Entry != nullptr && m_Accessor != nullptr; }
    bool Lock(LockMode mode, bool unused);

    static void SetCurrentDirectory(const core::string& path);
    static core::string GetCurrentDirectory();
    static void CleanupClass();

    // The pause between open attempts; tests put a clock of their own here.
    // Null restores the real sleep.
    typedef void (*SleepFunction)(double seconds);
    static void SetOpenRetrySleepFunction(SleepFunction sleep);

private:
    void Release();

    FileSystemEntry* m_Entry = nullptr;
    FileAccessor* m_Accessor = nullptr;
    uint64_t m_Position = 0;
    core::string m_Path;
    [[maybe_unused]] int m_Reserved = 0;
};

// Helpers: each opens its own accessor, does one operation and closes it.
// True only when all size bytes were read at position.
bool ReadFromFile(const core::string& path, void* buffer, uint64_t position, uint64_t size);
// True only when all size bytes were written.
bool WriteBytesToFile(const void* data, uint64_t size, const core::string& path);
// The whole file; fails for files above 0x3FFFFFFC bytes. Never leaves a
// partial text behind.
bool ReadStringFromFile(core::string* output, const core::string& path);
// The whole file; refuses a file the array cannot hold. Never leaves a
// partial buffer behind.
bool ReadBufferFromFile(dynamic_array<uint8_t>& output, const core::string& path);
// Inserts the path of every item of the folder; always true.
bool GetFolderContentsAtPath(const core::string& path, int flags, std::set<core::string>& paths);
bool GetDeepFolderContentsAtPath(const core::string& path, std::set<core::string>& paths);
// Replaces the target with the source; a source folder is refused.
bool MoveReplaceFile(const core::string& from, const core::string& to);
bool IsFileOrDirectoryInUse(const core::string& path);
// False when the folder that would hold the file is missing.
bool CreateFile(const core::string& path, int unused1 = 0, int unused2 = 0);
