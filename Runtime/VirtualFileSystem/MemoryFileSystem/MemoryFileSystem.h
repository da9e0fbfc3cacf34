#pragma once
// Files held in memory under a mount point ("mem:/" for the file system's
// own instance). Each file is a node with a shared byte store
// (MemoryFileData); folders are nodes without one. Keys are the path below
// the mount point, lower-cased (ASCII) with no leading or trailing '/', so
// "mem:/Dir/A.bin" and "mem:/dir/a.BIN" are one file. Parent folders are
// implicit: a key below a folder's key is inside it whether or not the folder
// has a node.
//
// Open states: a file opened for writing (any permission but read) shuts out
// every other open until it is closed; files opened for reading do not stop
// a writer. Copying inside the store is refused (kFileSystemErrorNotSupported);
// AtomicMove moves files only.
//
// Threads: the mutex guards the node map and the open states; open files are
// used without it (their stores lock themselves). Nothing logs.
#include <map>
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/DateTime.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

extern const char* const kMemoryFileSystemMountPoint;

class MemoryFileData;

class MemoryFileSystem : public FileSystemHandler
{
public:
    explicit MemoryFileSystem(const char* mountPoint);
    ~MemoryFileSystem() override;

    bool Open(FileEntryData& entry, FilePermission permission, FileAutoBehavior behavior) override;
    bool Read(FileEntryData& entry, uint64_t offset, uint64_t size, void* buffer, uint64_t* read) override;
    bool Read(FileEntryData& entry, uint64_t size, void* buffer, uint64_t* read) override;
    bool Write(FileEntryData& entry, uint64_t offset, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Write(FileEntryData& entry, uint64_t size, const void* buffer, uint64_t* written) override;
    bool Close(FileEntryData& entry) override;
    bool Seek(FileEntryData& entry, int64_t offset, FileOrigin origin) override;
    uint64_t Position(FileEntryData& entry) override;
    bool SetLength(FileEntryData& entry, uint64_t length) override;
    uint64_t Size(FileEntryData& entry) override;

    // Paths in which the root occurs.
    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    // Paths that begin with the root.
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool Parent(FileEntryData& entry, core::string& out) override;
    bool IsDir(FileEntryData& entry) override;
    DateTime LastModified(FileEntryData& entry) override;
    bool IsLocked(FileEntryData& entry) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool AtomicMove(FileEntryData& from, FileEntryData& to) override;
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    bool Exists(FileEntryData& entry) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Touch(FileEntryData& entry) override;

    // The node of path (created as a file node when missing) takes new
    // single-block data over the bytes (see SingleBlockMemoryFileData).
    bool CreateFileFromData(const char* path, void* bytes, uint64_t size, bool takeOwnership);
    // Pins the file's bytes as one view until UnlockFileData.
    bool LockFileData(const char* path, void** view, uint64_t* size);
    bool UnlockFileData(const char* path, void* view);
    // References held on the file's data (its node's and each open file's).
    int GetFileRefCount(const char* path);
    // Only the root folder is left.
    bool IsEmpty();

    core::string GetRelativeCaseInsensitivePath(const char* path) const;

private:
    enum OpenState { kOpenForReading = 1, kOpenForWriting = 2, kClosed = 8 };
    struct Node
    {
        MemoryFileData* data;   // null for a folder
        DateTime lastModified;
        int openState;
    };
    typedef std::map<core::string, Node*> NodeMap;

    Node* FindNode(const core::string& key);
    // The file's data with one more reference, or null.
    MemoryFileData* AcquireFileData(const char* path);
    Node* FindNodeOrCreate(const core::string& key, bool asFolder);
    void FreeNode(Node* node);
    static bool IsInside(const core::string& key, const core::string& folder);

    NodeMap m_Nodes;
    Mutex m_Mutex;
    core::string m_Root;
};
