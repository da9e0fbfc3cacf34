#pragma once
// Files held in memory under the mount point "mem:/": enough of a store for
// the virtual file system to mount, route, copy and move through (folders,
// files with their bytes, open files with a position). Paths are kept as
// given; a folder's children are the paths that continue it with "/" and one
// more component. Any thread may use it: every operation takes the store's
// lock. Copying inside the store is refused (kFileSystemErrorNotSupported);
// moving inside it renames.
#include <map>
#include "Runtime/Threads/Mutex.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

extern const char* const kMemoryFileSystemMountPoint;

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

    // Paths containing "mem:".
    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData& entry) override;
    const char* Name() override;
    bool IsDir(FileEntryData& entry) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool AtomicMove(FileEntryData& from, FileEntryData& to) override;
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    bool Exists(FileEntryData& entry) override;

private:
    struct Node
    {
        bool isDirectory;
        core::string bytes;
    };
    struct OpenFile;
    typedef std::map<core::string, Node> NodeMap;

    static core::string Key(const char* path);
    static bool IsBelow(const core::string& path, const core::string& folder);

    Mutex m_Mutex;
    core::string m_MountPoint;
    NodeMap m_Nodes;
};
