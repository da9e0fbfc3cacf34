#pragma once
// Bundle creation from bytes that arrive as a stream (a download, a memory
// block, a file that cannot be read in place): the archive converter
// recompresses them into "__data" of a bundle-cache entry on disk (when a
// cache key is set and the cache has room) or of a folder below "mem:/",
// which is then opened as the bundle's storage. The cache variant loads an
// entry that is already cached; the file variant reads an archive file in
// place and converts it only when it must; the memory variant converts a
// block on the converter's own thread.
//
// Threads: FeedStream may run on the thread that receives the data; with
// blocking input the converter runs on its own thread and calls the
// listener there. Results follow the base operation's first-wins rule.
#include <atomic>
#include "Runtime/AssetBundles/AssetBundleLoadFromAsyncOperation.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageConverter.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

class AssetBundleLoadFromStreamAsyncOperation : public AssetBundleLoadFromAsyncOperation, public IArchiveStorageConverterListener
{
public:
    enum { kCachedArchiveChunkSize = 131072, kTargetBlockSize = 131072 };

    explicit AssetBundleLoadFromStreamAsyncOperation(const core::string& name);

    // False once a result is set or the storage exists (the bytes are not taken).
    bool FeedStream(const void* data, uint32_t size);
    // Once, after the last bytes.
    bool FinalizeStream();
    // Any thread: the archive size the bytes fed so far announce.
    uint64_t GetDownloadedBytes() const { return m_DownloadedBytes.load(std::memory_order_relaxed); }
    uint64_t GetExpectedStreamSize() const { return GetDownloadedBytes(); }
    float GetProgress() override;

    // The bundle-cache key of this bundle (Cache::URLToPath); empty: not cached on disk.
    void SetCacheKeyPath(const core::string& key) { m_CacheKeyPath = key; }
    const core::string& GetCacheKeyPath() const { return m_CacheKeyPath; }
    void SetBlockingInput(bool blocking) { m_BlockingInput = blocking; }
    const core::string& GetStoragePath() const { return m_StoragePath; }
    bool IsStorageCached() const { return m_StorageIsCached; }

    bool LoadCachedArchive();
    bool MoveFilesToCachePath();
    bool FinalizeArchiveCreator();
    bool TryInitializeDiskCache();
    bool TryInitializeMemoryCache();

    bool OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader* reader) override;
    bool OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader* reader) override;

protected:
    ~AssetBundleLoadFromStreamAsyncOperation() override;
    core::string DataPath() const;
    void CloseLockFile(bool deleteIt);

    // Made, used and deleted only on the feeding thread; other threads read
    // the atomics below. A priority set elsewhere reaches the converter
    // with the next bytes fed.
    ArchiveStorageConverter* m_Converter;
    int m_ConverterPriority;
    std::atomic<float> m_DownloadProgress;
    std::atomic<uint64_t> m_DownloadedBytes;
    FileAccessor m_LockFile;
    core::string m_CacheKeyPath;
    bool m_BlockingInput;
};

// A bundle straight from the cache entry of a URL and version hash; a miss
// ends without a bundle and without a result (the caller downloads).
class AssetBundleLoadFromCacheAsyncOperation : public AssetBundleLoadFromStreamAsyncOperation
{
public:
    AssetBundleLoadFromCacheAsyncOperation(const core::string& url, const Hash128& hash, uint32_t crc);
    void Execute();
    void ExecuteSynchronously();

private:
    ~AssetBundleLoadFromCacheAsyncOperation() override {}
    static void LoadJob(void* operation);

    Hash128 m_Hash;
    core::string m_URL;
};

// A bundle from an archive file at an offset, converted into memory first
// when it cannot be read in place.
class AssetBundleLoadFromFileAsyncOperation : public AssetBundleLoadFromStreamAsyncOperation
{
public:
    AssetBundleLoadFromFileAsyncOperation(const core::string& path, uint64_t offset = 0);

    // -1 failure, 0 ready, 1 the archive must be converted first.
    int LoadArchive();
    bool ConvertArchive();
    void Execute();
    void ExecuteSynchronously();

private:
    ~AssetBundleLoadFromFileAsyncOperation() override {}
    static void LoadArchiveJob(void* operation);
    static void ConvertArchiveJob(void* operation);

    core::string m_Path;
    uint64_t m_Offset;
};

// A bundle from a block of memory, converted on the converter's thread.
class AssetBundleLoadFromMemoryAsyncOperation : public AssetBundleLoadFromStreamAsyncOperation
{
public:
    AssetBundleLoadFromMemoryAsyncOperation();
    void Execute(const void* data, uint32_t size);
    void ExecuteSynchronously(const void* data, uint32_t size);

private:
    ~AssetBundleLoadFromMemoryAsyncOperation() override {}
    static void FinalizeJob(void* operation);
};
