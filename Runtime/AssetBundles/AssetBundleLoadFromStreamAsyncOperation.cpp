/*
 * Turns archive bytes into opened bundle storage and hands the operation on for integration. Fed
 * bytes pass through a converter, whose callbacks check the directory, choose a disk or memory
 * folder and open the target file there; finalizing then checks the CRC, moves a disk entry into
 * place and opens it. The cache and file variants try to open an existing archive directly, and
 * the file variant falls back to conversion. A set result or an existing storage stops the stream
 * functions, and the jobs end in integration on failure too, so a waiting caller sees the
 * operation finish.
 */
#include "Runtime/AssetBundles/AssetBundleLoadFromStreamAsyncOperation.h"
#include "Runtime/AssetBundles/BackgroundJobQueue.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

#include <algorithm>

namespace
{
    // Names the memory folder when the archive's directory is not available or lists no nodes.
    const char* const kDefaultMemoryFolderName = "KorviAssetBundle";
    enum { kTempFolderAttempts = 100, kOutputFolderFlags = 3 };
}

// ---- stream -----------------------------------------------------------------

AssetBundleLoadFromStreamAsyncOperation::AssetBundleLoadFromStreamAsyncOperation(const core::string& name)
    : AssetBundleLoadFromAsyncOperation(name), m_Converter(nullptr), m_ConverterPriority(0), m_DownloadProgress(0.0f), m_DownloadedBytes(0), m_BlockingInput(false)
{
}

// The converter holds this object as its listener and may call it from its own thread, so it goes
// first, while the members its callbacks use still exist.
AssetBundleLoadFromStreamAsyncOperation::~AssetBundleLoadFromStreamAsyncOperation()
{
    delete m_Converter;
    CloseLockFile(false);
}

// The handle is closed before the file is deleted because Windows does not normally delete a file
// that is open. An empty storage path means no folder was chosen, so there is no lock file to
// remove. Calling this twice does no harm.
void AssetBundleLoadFromStreamAsyncOperation::CloseLockFile(bool deleteIt)
{
    if (m_LockFile.IsOpen())
        m_LockFile.Close();
    if (deleteIt && !m_StoragePath.empty())
        DeleteFile(AppendPathName(m_StoragePath, kCacheLockFilename));
}

// Follows m_StoragePath: the temporary folder while converting, the final cache entry once
// MoveFilesToCachePath has succeeded.
core::string AssetBundleLoadFromStreamAsyncOperation::DataPath() const
{
    return AppendPathName(m_StoragePath, kCachedArchiveFilename);
}

// Receiving the data counts for nine tenths and the base operation's progress for one tenth. With
// the download at 0.5 and the base at 0.5 this gives 0.45 + 0.05 = 0.5. It jumps to 1 once the
// bundle has an instance identifier.
float AssetBundleLoadFromStreamAsyncOperation::GetProgress()
{
    if (m_AssetBundleInstanceID.load() != 0)
        return 1.0f;
    return AssetBundleLoadFromAsyncOperation::GetProgress() * 0.1f + m_DownloadProgress.load(std::memory_order_relaxed) * 0.9f;
}

bool AssetBundleLoadFromStreamAsyncOperation::FeedStream(const void* data, uint32_t size)
{
    if (m_Result.load() != 0 || m_ArchiveStorage != nullptr)
        return false;
    const int priority = GetPriority();
    // The converter is made with the first call, so SetBlockingInput has no effect after that.
    // Later calls pass the priority on when it has changed.
    if (m_Converter == nullptr)
    {
        m_Converter = new ArchiveStorageConverter(this, m_BlockingInput);
        m_Converter->SetPriority(static_cast<ThreadPriority>(priority));
        m_ConverterPriority = priority;
    }
    else if (priority != m_ConverterPriority)
    {
        m_Converter->SetPriority(static_cast<ThreadPriority>(priority));
        m_ConverterPriority = priority;
    }
    // An empty or null chunk is not handed to the converter and counts as success.
    const bool failed = size != 0 && data != nullptr && m_Converter->ProcessData(data, size) < 0;
    m_DownloadedBytes.store(m_Converter->GetOriginalArchiveSize(), std::memory_order_relaxed);
    if (failed)
    {
        // If a callback already set a more exact result during ProcessData, such as an invalid
        // directory or a cache failure, that one stays, because the first result wins.
        SetResult(kAssetBundleLoadDecompressionFailed, nullptr);
        return false;
    }
    m_DownloadProgress.store(m_Converter->GetProgress(), std::memory_order_relaxed);
    return true;
}

// Returning false tells the converter to stop. The result is set here so that the caller's general
// decompression error does not replace it.
bool AssetBundleLoadFromStreamAsyncOperation::OnArchiveStorageDirectoryInfoProcessed(ArchiveStorageConverter*, ArchiveStorageReader* reader)
{
    if (IsDirectoryInfoValid(reader->GetDirectoryInfo()))
        return true;
    SetResult(kAssetBundleLoadNotValid, nullptr);
    return false;
}

// Decides where the converted archive goes, so nothing can be written before it succeeds. The
// folder comes first, then the lock file inside it, then the target archive.
bool AssetBundleLoadFromStreamAsyncOperation::OnArchiveStorageBlocksInfoProcessed(ArchiveStorageConverter* converter, ArchiveStorageReader*)
{
    // Disk is preferred and memory is the fallback. Failing to use the disk cache is therefore not
    // an error by itself; the operation fails when both refuse.
    if (!TryInitializeDiskCache() && !TryInitializeMemoryCache())
    {
        SetResult(kAssetBundleLoadCacheFailed, nullptr);
        return false;
    }
    SetFileFlags(m_StoragePath, kOutputFolderFlags, kOutputFolderFlags);
    FileSystemEntry lockEntry(AppendPathName(m_StoragePath, kCacheLockFilename).c_str());
    if (!m_LockFile.Open(lockEntry, kWritePermission))
    {
        SetResult(kAssetBundleLoadCacheFailed, nullptr);
        return false;
    }
    // Another process cleaning the temporary folders keeps away from a
    // locked entry; a file system without locks only loses that guard.
    FileSystemEntry held(lockEntry);
    held.Lock(kFileLockExclusive, nullptr);
    // The target is recompressed with LZ4 or stored plain, whatever codec the source used. The
    // setting applies to memory folders as well.
    const CompressionType codec = GetCachingManager().GetCompressionEnabled() ? kCompressionLz4 : kCompressionNone;
    if (!converter->InitializeTargetArchive(DataPath(), codec, kTargetBlockSize))
    {
        SetResult(kAssetBundleLoadDecompressionFailed, nullptr);
        return false;
    }
    return true;
}

// Returns false without setting a result, which sends the caller to the memory folder. On success
// the data goes to a temporary folder, so an unfinished conversion does not appear under the cache
// key.
bool AssetBundleLoadFromStreamAsyncOperation::TryInitializeDiskCache()
{
    if (m_CacheKeyPath.empty())
        return false;
    CachingManager& caching = GetCachingManager();
    Cache* cache = caching.GetCurrentCache();
    if (cache == nullptr)
        return false;
    // An old entry for the same key has to go first, because the finished folder is later moved to
    // that path.
    const core::string entry = cache->GetFolder(m_CacheKeyPath, false);
    if (!entry.empty() && IsDirectoryCreated(entry) && !DeleteFileOrDirectory(entry))
    {
        WarningString(Format("Couldn't remove existing cached file '%s'.", entry.c_str()).c_str());
        return false;
    }
    // Space is judged by the uncompressed size even when the target will be compressed. With 50 MB
    // needed and 30 MB free, FreeSpace is asked for 50 MB, and if it cannot provide that the
    // bundle goes to memory.
    const uint64_t needed = m_Converter != nullptr ? m_Converter->GetUncompressedArchiveSize() : 0;
    const int64_t free = cache->GetCachingDiskSpaceFree();
    if (static_cast<uint64_t>(free) < needed && !cache->FreeSpace(needed))
    {
        WarningString("Not enough space in cache to write file.");
        return false;
    }
    const core::string temp = caching.GetTempFolder();
    if (temp.empty() || !IsDirectoryCreated(temp))
    {
        WarningString(Format("Couldn't create temporary cache directory '%s'!", temp.c_str()).c_str());
        return false;
    }
    m_StoragePath = temp;
    m_StorageIsCached = true;
    return true;
}

bool AssetBundleLoadFromStreamAsyncOperation::TryInitializeMemoryCache()
{
    // Clearing the key makes MoveFilesToCachePath return at once, so a bundle converted into
    // memory stays where it is.
    m_CacheKeyPath.clear();
    // The flag keeps one operation from mounting the memory file system more than once.
    if (!m_MountedMemoryFileSystem)
    {
        GetFileSystem().MountMemoryFileSystem();
        m_MountedMemoryFileSystem = true;
    }
    const ArchiveStorageHeader::DirectoryInfo* directory = m_Converter != nullptr ? m_Converter->GetDirectoryInfo() : nullptr;
    core::string prefix(kMemoryStoragePrefix);
    // Naming the folder after the archive's first node makes it recognisable;
    // CreateUniqueTempDirectory takes care of clashes.
    prefix += directory != nullptr && !directory->nodes.empty() ? directory->nodes[0].path : core::string(kDefaultMemoryFolderName);
    m_StoragePath = CreateUniqueTempDirectory(prefix, kTempFolderAttempts);
    m_StorageIsCached = false;
    return !m_StoragePath.empty();
}

// The decompression error is a fallback for failures that set no result of their own. A CRC
// mismatch or cache error reported further down is kept.
bool AssetBundleLoadFromStreamAsyncOperation::FinalizeStream()
{
    if (m_Result.load() != 0 || m_ArchiveStorage != nullptr)
        return false;
    if (FinalizeArchiveCreator())
    {
        m_DownloadProgress.store(1.0f, std::memory_order_relaxed);
        return true;
    }
    SetResult(kAssetBundleLoadDecompressionFailed, nullptr);
    return false;
}

// Order is essential: finish and delete the converter, check the CRC, move the files, then open
// the storage at its final path. A stream that received no feed at all has no converter and fails
// at once.
bool AssetBundleLoadFromStreamAsyncOperation::FinalizeArchiveCreator()
{
    if (m_Converter == nullptr)
        return false;
    uint32_t crc = 0;
    const bool finished = m_Converter->FinalizeTargetArchive(&crc);
    // Clearing the pointer keeps the destructor from deleting it again. The result is read only
    // after finalizing, since a callback may have set one in the meantime.
    delete m_Converter;
    m_Converter = nullptr;
    if (!finished || m_Result.load() != 0)
        return false;
    if (m_ExpectedCRC != 0)
    {
        // Zero here means the converter supplied no CRC, so the written file is opened once to
        // have the expected value checked there. That trial storage is dropped again because the
        // file may still have to move.
        if (crc == 0)
        {
            if (InitializeAssetBundleStorage(DataPath(), 0) != 0)
                return false;
            DeleteStorage();
        }
        else if (crc != m_ExpectedCRC)
        {
            SetResult(kAssetBundleLoadCRCMismatch,
                      Format("CRC Mismatch. Provided %x, calculated %x from data. Will not load AssetBundle '%s'", m_ExpectedCRC, crc,
                             m_SourceName.c_str()).c_str());
            return false;
        }
        // The value has been verified by now, and clearing it spares the final open a second
        // check.
        m_ExpectedCRC = 0;
    }
    if (!MoveFilesToCachePath())
        return false;
    // Anything but 0 is a failure here, including 1, the answer that an archive needs converting,
    // since this one has just been converted.
    return InitializeAssetBundleStorage(DataPath(), 0) == 0;
}

// Publishes the temporary folder as the cache entry. The info file is written before the move, so
// the entry arrives complete with its description.
bool AssetBundleLoadFromStreamAsyncOperation::MoveFilesToCachePath()
{
    if (m_CacheKeyPath.empty())
        return true;
    CachingManager& caching = GetCachingManager();
    const std::vector<std::string> files(1, kCachedArchiveFilename);
    const uint64_t infoBytes = CachingManager::WriteInfoFile(m_StoragePath, files);
    if (infoBytes == 0)
    {
        SetResult(kAssetBundleLoadCacheFailed,
                  Format("Couldn't write cache header file when caching AssetBundle '%s'.", m_SourceName.c_str()).c_str());
        return false;
    }
    // Measured while DataPath still points at the temporary folder. It is added to the info file's
    // size below, so 1000 data bytes and 40 info bytes are booked as 1040.
    const uint64_t dataBytes = GetFileLength(DataPath());
    // The lock is released and its file removed before the move, so that it does not become part
    // of the entry and no open handle holds the folder.
    CloseLockFile(true);
    Cache* cache = caching.GetCurrentCache();
    // An empty key stands for the cache's own folder, which is created if needed so that the move
    // has a parent to go to.
    if (cache->GetFolder(core::string(), true).empty())
    {
        SetResult(kAssetBundleLoadCacheFailed, Format("Couldn't create cache folder '%s' when caching AssetBundle '%s'.", m_StoragePath.c_str(),
                                                      m_SourceName.c_str()).c_str());
        return false;
    }
    const core::string entry = cache->GetFolder(m_CacheKeyPath, false);
    if (!caching.MoveTempFolder(m_StoragePath, entry))
    {
        SetResult(kAssetBundleLoadCacheFailed, Format("Couldn't move cache data '%s' into place '%s' when caching AssetBundle '%s'.",
                                                      m_StoragePath.c_str(), entry.c_str(), m_SourceName.c_str()).c_str());
        return false;
    }
    caching.DidLoadAssetBundle(entry);
    cache->AddToCache(entry, infoBytes + dataBytes);
    // From here on DataPath names the moved file, which FinalizeArchiveCreator opens next.
    m_StoragePath = entry;
    m_StorageIsCached = true;
    return true;
}

// A miss returns false and leaves the result unset, which is how a caller tells it from a CRC
// mismatch.
bool AssetBundleLoadFromStreamAsyncOperation::LoadCachedArchive()
{
    if (m_CacheKeyPath.empty())
        return false;
    CachingManager& caching = GetCachingManager();
    Cache* cache = caching.GetCurrentCache();
    // Having no current cache and having no entry both end up as an empty path, so one test covers
    // them.
    const core::string entry = cache != nullptr ? cache->GetFolder(m_CacheKeyPath, false) : core::string();
    if (entry.empty())
        return false;
    std::vector<std::string> files;
    int32_t stamp = 0;
    if (CachingManager::ReadInfoFile(entry, &stamp, &files))
    {
        // One time stamp is used for the info file and the cache's own record, so the two agree on
        // when the entry was last used.
        const int32_t now = CachingManager::GenerateTimeStamp();
        CachingManager::WriteInfoFile(entry, files, now);
        cache->UpdateTimestamp(entry, now);
        if (InitializeAssetBundleStorage(AppendPathName(entry, kCachedArchiveFilename), 0, false) == 0)
        {
            caching.DidLoadAssetBundle(entry);
            m_StoragePath = entry;
            m_StorageIsCached = true;
            return true;
        }
        // A CRC mismatch is the caller's answer; any other damage is a miss.
        if (m_Result.load() != 0)
            return false;
    }
    // Reached when the info file cannot be read or the archive does not open. Removing the entry
    // keeps the next request from running into the same damage.
    DeleteFileOrDirectory(entry);
    return false;
}

// ---- cache ------------------------------------------------------------------

AssetBundleLoadFromCacheAsyncOperation::AssetBundleLoadFromCacheAsyncOperation(const core::string& url, const Hash128& hash, uint32_t crc)
    : AssetBundleLoadFromStreamAsyncOperation(url), m_Hash(hash), m_URL(url)
{
    SetBlockingInput(true);
    SetExpectedCRC(crc);
}

// The return value is not needed: hit, miss and mismatch all go on to integration, which finds the
// storage or the result in the operation.
void AssetBundleLoadFromCacheAsyncOperation::LoadJob(void* userData)
{
    AssetBundleLoadFromCacheAsyncOperation* operation = static_cast<AssetBundleLoadFromCacheAsyncOperation*>(userData);
    if (operation->GetResult() != kAssetBundleLoadCancelled)
        operation->LoadCachedArchive();
    operation->IntegrateWithPreloadManager();
}

void AssetBundleLoadFromCacheAsyncOperation::Execute()
{
    // The key is set before the job is scheduled because LoadCachedArchive reads it, and the queue
    // may run the job at once.
    SetCacheKeyPath(Cache::URLToPath(m_URL, m_Hash));
    GetBackgroundJobQueue()->ScheduleJob(LoadJob, this);
}

void AssetBundleLoadFromCacheAsyncOperation::ExecuteSynchronously()
{
    SetCacheKeyPath(Cache::URLToPath(m_URL, m_Hash));
    LoadCachedArchive();
    IntegrateImmediately();
}

// ---- file -------------------------------------------------------------------

AssetBundleLoadFromFileAsyncOperation::AssetBundleLoadFromFileAsyncOperation(const core::string& path, uint64_t offset)
    : AssetBundleLoadFromStreamAsyncOperation(path), m_Path(path), m_Offset(offset)
{
}

int AssetBundleLoadFromFileAsyncOperation::LoadArchive()
{
    return InitializeAssetBundleStorage(m_Path, m_Offset);
}

// Reads the file in chunks from the offset and feeds them on. With 300000 bytes, offset 0 and full
// reads, the chunks are 131072, 131072 and 37856, and the next read of 0 bytes leads to
// FinalizeStream.
bool AssetBundleLoadFromFileAsyncOperation::ConvertArchive()
{
    FileAccessor file;
    if (!file.Open(m_Path.c_str(), kReadPermission) || !file.Seek(static_cast<int64_t>(m_Offset), kBeginning))
        return false;
    const uint64_t size = std::min<uint64_t>(kCachedArchiveChunkSize, file.Size());
    dynamic_array<uint8_t> buffer(kMemFile);
    // At least one byte is kept, so an empty file still makes a real read request and reaches the
    // end-of-data branch.
    buffer.resize_uninitialized(static_cast<size_t>(std::max<uint64_t>(size, 1)));
    // This already runs inside a job or a synchronous call, so the converter needs no thread of
    // its own. It must be set before the first FeedStream, which creates the converter.
    SetBlockingInput(false);
    for (;;)
    {
        uint64_t read = 0;
        if (!file.Read(buffer.size(), buffer.data(), &read) || read == 0)
        {
            file.Close();
            return FinalizeStream();
        }
        if (!FeedStream(buffer.data(), static_cast<uint32_t>(read)))
        {
            file.Close();
            return false;
        }
    }
}

void AssetBundleLoadFromFileAsyncOperation::ConvertArchiveJob(void* userData)
{
    AssetBundleLoadFromFileAsyncOperation* operation = static_cast<AssetBundleLoadFromFileAsyncOperation*>(userData);
    if (operation->GetResult() != kAssetBundleLoadCancelled)
        operation->ConvertArchive();
    operation->IntegrateWithPreloadManager();
}

// First of two stages. An archive that opens in place, fails or was cancelled is integrated here,
// and one that needs converting is passed to ConvertArchiveJob.
void AssetBundleLoadFromFileAsyncOperation::LoadArchiveJob(void* userData)
{
    AssetBundleLoadFromFileAsyncOperation* operation = static_cast<AssetBundleLoadFromFileAsyncOperation*>(userData);
    if (operation->GetResult() != kAssetBundleLoadCancelled && operation->LoadArchive() == 1)
    {
        GetBackgroundJobQueue()->ScheduleJob(ConvertArchiveJob, operation);
        // The second job does the integration, so falling through would integrate twice. The queue
        // may run that job inside ScheduleJob, so the operation is not touched after it.
        return;
    }
    operation->IntegrateWithPreloadManager();
}

void AssetBundleLoadFromFileAsyncOperation::Execute()
{
    GetBackgroundJobQueue()->ScheduleJob(LoadArchiveJob, this);
}

// Both stages run on the calling thread without the queue, and integration follows whatever they
// returned.
void AssetBundleLoadFromFileAsyncOperation::ExecuteSynchronously()
{
    if (LoadArchive() == 1)
        ConvertArchive();
    IntegrateImmediately();
}

// ---- memory -----------------------------------------------------------------

AssetBundleLoadFromMemoryAsyncOperation::AssetBundleLoadFromMemoryAsyncOperation() : AssetBundleLoadFromStreamAsyncOperation("Memory")
{
    SetBlockingInput(true);
}

void AssetBundleLoadFromMemoryAsyncOperation::FinalizeJob(void* userData)
{
    AssetBundleLoadFromMemoryAsyncOperation* operation = static_cast<AssetBundleLoadFromMemoryAsyncOperation*>(userData);
    if (operation->GetResult() != kAssetBundleLoadCancelled)
        operation->FinalizeStream();
    operation->IntegrateWithPreloadManager();
}

// Feeding happens on the calling thread and only the finalizing is queued. If the bytes are
// refused there is nothing to finalize, but the operation is still integrated so that it completes
// with its result.
void AssetBundleLoadFromMemoryAsyncOperation::Execute(const void* data, uint32_t size)
{
    if (FeedStream(data, size))
        GetBackgroundJobQueue()->ScheduleJob(FinalizeJob, this);
    else
        IntegrateWithPreloadManager();
}

void AssetBundleLoadFromMemoryAsyncOperation::ExecuteSynchronously(const void* data, uint32_t size)
{
    if (FeedStream(data, size))
        FinalizeStream();
    IntegrateImmediately();
}
