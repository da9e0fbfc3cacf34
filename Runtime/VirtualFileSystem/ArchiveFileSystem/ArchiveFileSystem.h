#pragma once
// A read-only handler that publishes the entries of mounted archives as files
// below one root path: the packaged data file beside the data folder, and the
// files of loaded bundles. Archives are mounted from a path, from an
// initialised reader, or from memory. An entry path is the reader's mount
// prefix plus the node's path; when two archives publish the same path, the
// later mount wins, and unmounting either erases that path.
//
// Threads: mounting, lookups and enumeration take the handler's mutex; reads
// of an open file go through the reader's own locks. An open file keeps its
// reader alive after an unmount. Nothing logs.
#include <map>
#include <sparsehash/dense_hash_map>
#include "Runtime/Threads/Mutex.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/IFile.h"

class ArchiveStorageReader;
class MemoryFileSystem;

// An open archive entry: reads the node's bytes through the reader.
class ArchiveReadFile : public IFile
{
public:
    ArchiveReadFile(ArchiveStorageReader* reader, const ArchiveStorageHeader::Node* node);
    ~ArchiveReadFile() override;

    bool IsOpen() const override { return m_Reader != nullptr; }
    bool Close() override;
    bool Read(uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool Read(uint64_t size, void* buffer, uint64_t* bytesRead) override;
    bool Write(uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(uint64_t, const void*, uint64_t*) override { return false; }
    // The target must lie before the node's end. kEnd counts back from it.
    bool Seek(int64_t offset, FileOrigin origin) override;
    uint64_t Position() const override { return m_Position; }
    bool SetLength(uint64_t) override { return false; }
    uint64_t Size() const override;
    bool Flush() override { return true; }

private:
    ArchiveStorageReader* m_Reader;
    const ArchiveStorageHeader::Node* m_Node;
    uint64_t m_Position;
};

class ArchiveFileSystem : public FileSystemHandler
{
public:
    // A trailing '/' of root is dropped.
    explicit ArchiveFileSystem(const char* root);
    ~ArchiveFileSystem() override;

    // Opens and mounts the archive at path, its entries under prefix. False
    // when it cannot be read or the path is already mounted.
    virtual bool MountArchive(const char* path, const char* prefix = nullptr);
    // Publishes an initialised reader; the caller keeps its reference.
    bool MountArchive(ArchiveStorageReader* reader);
    // Mounts an archive held in memory (takeOwnership: allocated with
    // KORVI_MALLOC under kMemFile and freed with the mount).
    bool MountArchiveFromMemory(const void* data, uint32_t size, bool takeOwnership);
    bool UnmountArchive(const char* path);
    bool UnmountArchive(ArchiveStorageReader* reader);
    bool UnmountArchiveFromMemory(const void* data);
    bool HasMountedArchives();
    const core::string& MountFolder() const { return m_RootPath; }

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
    const char* Filename(FileEntryData& entry) override;
    bool IsDir(FileEntryData& entry) override;
    bool CreateAsFile(FileEntryData& entry) override;
    bool CreateAsDir(FileEntryData& entry) override;
    bool Delete(FileEntryData& entry, bool recursive) override;
    bool MoveToTrash(FileEntryData& entry) override;
    bool Lock(FileEntryData& entry, FileLockMode mode) override;
    bool Copy(FileEntryData& from, FileEntryData& to) override;
    bool Touch(FileEntryData& entry) override;
    bool Enumerate(const char* path, dynamic_array<FileEntryInfo>* out, bool recursive, void** context, int flags) override;
    bool Exists(FileEntryData& entry) override;

private:
    struct ArchiveItem
    {
        ArchiveStorageReader* reader;
        const ArchiveStorageHeader::Node* node;
    };
    struct Djb2Hash
    {
        size_t operator()(const core::string& text) const;
    };
    typedef google::dense_hash_map<core::string, ArchiveStorageReader*, Djb2Hash> PathMounts;
    typedef std::map<const void*, std::pair<uint32_t, ArchiveStorageReader*> > MemoryMounts;
    typedef std::map<core::string, ArchiveItem> Items;

    void AddStorage(ArchiveStorageReader* reader);
    void RemoveStorage(ArchiveStorageReader* reader);
    // Under m_Mutex.
    const ArchiveItem* FindItemByPath(const char* path);
    core::string GetLocalPath(const char* path) const;

    core::string m_RootPath;
    std::vector<ArchiveStorageReader*> m_Readers;
    PathMounts m_PathMounts;
    MemoryMounts m_MemoryMounts;
    Mutex m_Mutex;
    Items m_Items;
    MemoryFileSystem* m_MemoryFileSystem;
    uint32_t m_MemoryArchiveCounter;
};
