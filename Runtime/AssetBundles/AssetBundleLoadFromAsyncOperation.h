#pragma once
// Turning an archive into a loaded asset bundle. The derived operations get
// the archive (a file here; caches, downloads and memory blocks elsewhere)
// and open it with InitializeAssetBundleStorage, which also checks the CRC
// of its data; integration on the main thread mounts it, loads the headers
// of its serialized files, runs the selected compatibility checks, finds or
// makes the AssetBundle object and registers it.
//
// The outcome is one result code with a message; the first code set wins
// and a failure is logged once by integration (a cancel is not logged).
// After a failure everything the attempt took is given back: file streams,
// the archive mount, the bundle object, the reader and a temporary folder.
//
// Threads: SetResult may run on the thread that prepares the archive while
// the main thread polls IsDone or reads the message: the code is atomic and
// the message is under its own mutex. Integration runs on the main thread.
// Created with two references: the creator's, and one the pending
// integration drops (IntegrateWithPreloadManager / IntegrateImmediately).
#include <atomic>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"

class ArchiveStorageReader;

enum AssetBundleLoadResult
{
    kAssetBundleLoadSuccess = 0,
    kAssetBundleLoadCancelled = 1,
    kAssetBundleLoadCRCMismatch = 2,
    kAssetBundleLoadCacheFailed = 3,
    kAssetBundleLoadNotValid = 4,
    kAssetBundleLoadNoSerializedData = 5,
    kAssetBundleLoadIncompatible = 6,
    kAssetBundleLoadAlreadyLoaded = 7,
    kAssetBundleLoadReadFailed = 8,
    kAssetBundleLoadDecompressionFailed = 9
};

class AssetBundleLoadFromAsyncOperation : public PreloadManagerOperation
{
public:
    // Bits of the compatibility checks run at creation.
    enum
    {
        kCheckTypeHashes = 1 << 0,
        kCheckRuntimeCompatibility = 1 << 1,
        kCheckClassVersions = 1 << 2,
        kDefaultCompatibilityChecks = kCheckTypeHashes | kCheckRuntimeCompatibility
    };
    enum { kCRCReadSize = 32768, kLoadFileStreamFlags = 0x100 };

    explicit AssetBundleLoadFromAsyncOperation(const core::string& sourceName);

    // Only the first non-zero result is kept; a null message takes the
    // code's default text.
    void SetResult(AssetBundleLoadResult result, const char* message);
    AssetBundleLoadResult GetResult() const { return static_cast<AssetBundleLoadResult>(m_Result.load()); }
    core::string GetResultStr();
    // The default text of a code, naming the source.
    core::string GetResultStr(AssetBundleLoadResult result) const;
    void Cancel() { SetResult(kAssetBundleLoadCancelled, nullptr); }
    void PrintError();
    bool DidSucceed() const { return m_Result.load() == 0 && m_AssetBundleInstanceID.load() != 0; }
    int GetAssetBundleInstanceID() const { return m_AssetBundleInstanceID.load(); }

    bool IsDone() override { return m_Result.load() != 0 || PreloadManagerOperation::IsDone(); }
    void Perform() override {}
    void IntegrateMainThread() override;
    core::string GetDebugName() override { return "AssetBundleCreateAsyncOperation"; }

    int GetCompatibilityChecks() const { return m_CompatibilityChecks; }
    void SetCompatibilityChecks(int checks) { m_CompatibilityChecks = checks; }
    void SetExpectedCRC(uint32_t crc) { m_ExpectedCRC = crc; }

    static bool IsDirectoryInfoValid(const ArchiveStorageHeader::DirectoryInfo& directory);
    // Opens the archive: 0 ready, 1 it must be converted first (no
    // directory yet, or streamed blocks), -1 failure. A failure that is not
    // a CRC mismatch sets result 4 (8 when the file is missing) unless
    // reportFailure is false (a cache entry that turns out damaged is a miss).
    int InitializeAssetBundleStorage(const core::string& path, uint64_t offset, bool reportFailure = true);
    bool IsCrc32Valid();
    void DeleteStorage();

    void IntegrateWithPreloadManager();
    void IntegrateImmediately();
    bool TryToLoadAndInitializeAssetBundle();
    bool InitializeAssetBundle(const core::string& filePath);

protected:
    ~AssetBundleLoadFromAsyncOperation() override;

    core::string m_StoragePath;
    bool m_StorageIsCached;
    ArchiveStorageReader* m_ArchiveStorage;
    std::atomic<int> m_AssetBundleInstanceID;
    uint32_t m_ExpectedCRC;
    std::atomic<int> m_Result;
    core::string m_ResultString;
    Mutex m_ResultMutex;
    core::string m_SourceName;
    int m_CompatibilityChecks;
    // This operation holds a mount of the memory file system (its storage
    // lies below "mem:/"); the bundle takes it over with the storage.
    bool m_MountedMemoryFileSystem;
};

