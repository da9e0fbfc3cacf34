#pragma once
// Makes "archive:/" paths of loaded bundles resolvable. The handler
// ("ArchiveRedirect") never serves a file: when an entry is made for one of
// its paths it hands the entry to the handler that holds the file: the
// target of a path mapping, else its own archive file system (where the
// archives of all loaded bundles are mounted), else the local disk, where
// such a path does not exist. It is in the global mount table while any
// archive or mapping is registered.
//
// Threads: bundles are registered and removed on the main thread while the
// loading thread makes entries for "archive:/" paths; the path map and the
// archive file system's creation are guarded by the handler's own
// reader/writer lock (routing reads it, registration writes it). The lock is
// never held while the global mount table is changed.
#include <atomic>
#include <sparsehash/dense_hash_map>
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/VirtualFileSystem/FileSystemHandler.h"

class ArchiveFileSystem;
class ArchiveStorageReader;

// The root under which the files of loaded bundles appear.
extern const char* const kAssetBundleFileSystemRoot;   // "archive:/"

class AssetBundleFileSystem : public FileSystemHandler
{
public:
    AssetBundleFileSystem();
    ~AssetBundleFileSystem() override;

    bool AddArchive(ArchiveStorageReader* reader);
    bool AddArchive(const char* archivePath);
    void RemoveArchive(ArchiveStorageReader* reader);
    void RemoveArchive(const char* archivePath);
    // Entries for path (below the root) are made for targetPath instead.
    void AddPath(const char* path, const char* targetPath);
    void RemovePath(const char* path);
    void MountToGlobalFileSystem();
    void TryUnmountFromGlobalFileSystem();
    const char* GetRelativeFileSystemPath(const char* path) const;
    bool IsMounted() const { return m_Mounted.load(); }

    bool Open(FileEntryData&, FilePermission, FileAutoBehavior) override { return false; }
    bool Read(FileEntryData&, uint64_t, uint64_t, void*, uint64_t*) override { return false; }
    bool Read(FileEntryData&, uint64_t, void*, uint64_t*) override { return false; }
    bool Write(FileEntryData&, uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(FileEntryData&, uint64_t, const void*, uint64_t*) override { return false; }
    bool Close(FileEntryData&) override { return false; }
    bool Seek(FileEntryData&, int64_t, FileOrigin) override { return false; }
    uint64_t Position(FileEntryData&) override { return 0; }
    bool SetLength(FileEntryData&, uint64_t) override { return false; }
    uint64_t Size(FileEntryData&) override { return 0; }

    // Paths that begin with the root.
    bool CanHandle(const char* path) override;
    core::string ToAbsolute(const char* path) override;
    bool IsAbsoluteFilePath(const char* path) override;
    void InitializeFileEntry(FileEntryData& entry) override;
    void DestroyFileEntry(FileEntryData&) override {}
    const char* Name() override { return "ArchiveRedirect"; }
    bool IsDir(FileEntryData&) override { return false; }
    bool CreateAsDir(FileEntryData&) override { return false; }
    bool Delete(FileEntryData&, bool) override { return false; }
    bool Enumerate(const char*, dynamic_array<FileEntryInfo>*, bool, void**, int) override { return false; }
    bool Exists(FileEntryData&) override { return false; }

private:
    struct Djb2Hash
    {
        size_t operator()(const core::string& text) const;
    };
    typedef google::dense_hash_map<core::string, core::string, Djb2Hash> PathMap;

    ArchiveFileSystem* GetOrCreateArchives();

    PathMap m_PathMap;
    ArchiveFileSystem* m_Archives;
    core::string m_Root;
    std::atomic<bool> m_Mounted;
    ReadWriteLock m_Lock;
};

// The one instance, created on first use and destroyed at run-time cleanup.
AssetBundleFileSystem* GetAssetBundleFileSystem();
