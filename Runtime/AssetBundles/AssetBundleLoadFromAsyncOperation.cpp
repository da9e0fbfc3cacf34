/*
 * Mounts an opened archive, loads its serialized files and ends with a registered AssetBundle
 * object or a result code. InitializeAssetBundleStorage fills m_ArchiveStorage, and
 * TryToLoadAndInitializeAssetBundle, called by either integration path, takes it from there to
 * InitializeAssetBundle. The reader, the storage path and the memory mount belong to the operation
 * until the bundle object takes them over; whatever is still held at the end is released by the
 * destructor. A null reader with result 0 is a valid state and is not logged.
 */
#include "Runtime/AssetBundles/AssetBundleLoadFromAsyncOperation.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/CRC.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <algorithm>
#include <vector>

namespace
{
    // Apart from the empty success text, each message has exactly one %s, which GetResultStr fills
    // with the source name; a new message must keep to that. The parameter is a plain int, so
    // unlisted codes get the internal error text.
    const char* DefaultMessage(int result)
    {
        switch (result)
        {
            case kAssetBundleLoadSuccess: return "";
            case kAssetBundleLoadCancelled: return "Cancelled loading AssetBundle '%s'.";
            case kAssetBundleLoadCRCMismatch: return "AssetBundle '%s' has invalid crc!";
            case kAssetBundleLoadCacheFailed: return "Failed to initialize cache for the AssetBundle '%s'.";
            case kAssetBundleLoadNotValid: return "The '%s' file is not a valid AssetBundle.";
            case kAssetBundleLoadNoSerializedData: return "The AssetBundle '%s' can't be loaded because it doesn't have serialized data.";
            case kAssetBundleLoadIncompatible:
                return "The AssetBundle '%s' can't be loaded because it was not built with the right version or build target.";
            case kAssetBundleLoadAlreadyLoaded:
                return "The AssetBundle '%s' can't be loaded because another AssetBundle with the same files is already loaded.";
            case kAssetBundleLoadReadFailed: return "Failed to read data for the AssetBundle '%s'.";
            case kAssetBundleLoadDecompressionFailed: return "Failed to decompress data for the AssetBundle '%s'.";
            default: return "The AssetBundle '%s' can't be loaded because of internal error.";
        }
    }

    // Highest local identifier that InitializeAssetBundle tries when it looks for the bundle
    // object.
    enum { kAssetBundleFileIDs = 2 };
}

AssetBundleLoadFromAsyncOperation::AssetBundleLoadFromAsyncOperation(const core::string& sourceName)
    : m_StorageIsCached(false), m_ArchiveStorage(nullptr), m_AssetBundleInstanceID(0), m_ExpectedCRC(0), m_Result(0),
      m_SourceName(sourceName), m_CompatibilityChecks(kDefaultCompatibilityChecks), m_MountedMemoryFileSystem(false)
{
    // The pending integration's reference.
    AddRef();
}

AssetBundleLoadFromAsyncOperation::~AssetBundleLoadFromAsyncOperation()
{
    // The reader goes first, before the location it reads from is removed and before the memory
    // file system that may hold it is unmounted.
    DeleteStorage();
    // A backing location the bundle did not take over goes with the attempt.
    if (!m_StoragePath.empty())
    {
        // A cached location stays on disk and the caching manager is only told that it is no
        // longer in use; any other location is a temporary one and is deleted.
        if (m_StorageIsCached)
            GetCachingManager().DidUnloadAssetBundle(m_StoragePath);
        else
            DeleteFileOrDirectory(m_StoragePath);
    }
    if (m_MountedMemoryFileSystem)
        GetFileSystem().UnmountMemoryFileSystem();
}

void AssetBundleLoadFromAsyncOperation::SetResult(AssetBundleLoadResult result, const char* message)
{
    // The exchange succeeds only while the code is still 0. If Cancel has stored 1, a later CRC
    // mismatch finds 1 instead of 0 and returns, leaving both code and message as they were.
    int expected = 0;
    if (result == 0 || !m_Result.compare_exchange_strong(expected, static_cast<int>(result), std::memory_order_seq_cst))
        return;
    Mutex::AutoLock lock(m_ResultMutex);
    // The overload called here takes no lock; the one without parameters locks m_ResultMutex
    // itself and must not be called at this point.
    m_ResultString = message != nullptr ? core::string(message) : GetResultStr(result);
}

core::string AssetBundleLoadFromAsyncOperation::GetResultStr()
{
    Mutex::AutoLock lock(m_ResultMutex);
    return m_ResultString;
}

core::string AssetBundleLoadFromAsyncOperation::GetResultStr(AssetBundleLoadResult result) const
{
    return Format(DefaultMessage(result), m_SourceName.c_str()).c_str();
}

void AssetBundleLoadFromAsyncOperation::PrintError()
{
    const int result = m_Result.load();
    if (result == 0 || result == kAssetBundleLoadCancelled)
        return;
    Mutex::AutoLock lock(m_ResultMutex);
    ErrorString(m_ResultString.c_str());
}

// One serialized file among the nodes is enough; an empty directory gives false.
bool AssetBundleLoadFromAsyncOperation::IsDirectoryInfoValid(const ArchiveStorageHeader::DirectoryInfo& directory)
{
    for (const ArchiveStorageHeader::Node& node : directory.nodes)
        if ((node.flags & ArchiveStorageHeader::kNodeSerializedFile) != 0)
            return true;
    return false;
}

void AssetBundleLoadFromAsyncOperation::DeleteStorage()
{
    if (m_ArchiveStorage == nullptr)
        return;
    m_ArchiveStorage->Release();
    m_ArchiveStorage = nullptr;
}

int AssetBundleLoadFromAsyncOperation::InitializeAssetBundleStorage(const core::string& path, uint64_t offset, bool reportFailure)
{
    // Dropping an earlier reader lets this be called again for another path. On every non-zero
    // return m_ArchiveStorage is null, which TryToLoadAndInitializeAssetBundle relies on.
    DeleteStorage();
    m_ArchiveStorage = KORVI_NEW(ArchiveStorageReader, kMemFile)();
    if (m_ArchiveStorage->Initialize(path.c_str(), offset) != 0)
    {
        DeleteStorage();
        // The caller would otherwise see "done" with neither a bundle nor a reason.
        if (reportFailure)
            SetResult(FileSystemEntry(path.c_str()).Exists() ? kAssetBundleLoadNotValid : kAssetBundleLoadReadFailed, nullptr);
        return -1;
    }
    // Needing conversion is not a failure, so no result is set and the operation can still succeed
    // with the converted archive.
    if (!m_ArchiveStorage->HasDirectory() || m_ArchiveStorage->HasStreamBlocks())
    {
        DeleteStorage();
        return 1;
    }
    // The check sets its own result on a mismatch, whatever reportFailure says.
    if (!IsCrc32Valid())
    {
        DeleteStorage();
        return -1;
    }
    m_ArchiveStorage->MakeStorageUnused();
    return 0;
}

bool AssetBundleLoadFromAsyncOperation::IsCrc32Valid()
{
    if (m_ArchiveStorage == nullptr)
        return false;
    // An expected CRC of 0 means that none was given, and the data is not read at all.
    if (m_ExpectedCRC == 0)
        return true;
    // The CRC covers the uncompressed data of all blocks, so it does not depend on how the archive
    // is compressed. For 70000 bytes the loop reads 32768, 32768 and 4464.
    uint64_t total = 0;
    for (const ArchiveStorageHeader::StorageBlock& block : m_ArchiveStorage->GetBlocksInfo().blocks)
        total += block.uncompressedSize;
    std::vector<uint8_t> buffer(kCRCReadSize);
    uint32_t crc = CRCBegin();
    uint64_t offset = 0;
    while (offset < total)
    {
        uint64_t read = 0;
        const uint64_t size = std::min<uint64_t>(total - offset, kCRCReadSize);
        // Stopping on a zero-length read keeps the loop from running forever; the CRC of what was
        // read so far is then compared.
        if (!m_ArchiveStorage->Read(offset, size, buffer.data(), &read) || read == 0)
            break;
        crc = CRCFeed(crc, buffer.data(), static_cast<size_t>(read));
        // Advancing by the bytes actually read makes a short read harmless: the next pass
        // continues where it ended.
        offset += read;
    }
    crc = CRCDone(crc);
    if (crc == m_ExpectedCRC)
        return true;
    SetResult(kAssetBundleLoadCRCMismatch,
              Format("CRC Mismatch. Provided %x, calculated %x from data. Will not load AssetBundle '%s'", m_ExpectedCRC, crc,
                     m_SourceName.c_str()).c_str());
    return false;
}

void AssetBundleLoadFromAsyncOperation::IntegrateWithPreloadManager()
{
    GetPreloadManager().AddToQueue(this);
    Release();
}

void AssetBundleLoadFromAsyncOperation::IntegrateImmediately()
{
    if (!TryToLoadAndInitializeAssetBundle())
        PrintError();
    SetProgress(1.0f);
    // No queue handles the operation on this path, so it sets its own final status. Release comes
    // last because it may destroy the object.
    SetStatus(kIntegrated);
    Release();
}

void AssetBundleLoadFromAsyncOperation::IntegrateMainThread()
{
    if (!TryToLoadAndInitializeAssetBundle())
        PrintError();
    SetProgress(1.0f);
}

bool AssetBundleLoadFromAsyncOperation::TryToLoadAndInitializeAssetBundle()
{
    // A cancel or a failed preparation got here first; nothing is mounted yet, so dropping the
    // reader is enough.
    if (m_Result.load() != 0)
    {
        DeleteStorage();
        return false;
    }
    // Every failure to open sets a result; without one, this is a cache miss
    // that the caller answers with a download.
    if (m_ArchiveStorage == nullptr)
        return false;
    const ArchiveStorageHeader::DirectoryInfo& directory = m_ArchiveStorage->GetDirectoryInfo();
    const core::string firstPath = directory.nodes.empty() ? core::string() : directory.nodes[0].path;
    // The mount prefix and the absolute paths below are both derived from the first node's path,
    // so the files are looked up where the archive is mounted.
    m_ArchiveStorage->SetMountPrefix(GetAssetBundlePrefix(firstPath).c_str());
    const core::string prefix = GetAbsoluteAssetBundlePrefix(firstPath);
    std::vector<core::string> files;
    for (const ArchiveStorageHeader::Node& node : directory.nodes)
        if ((node.flags & ArchiveStorageHeader::kNodeSerializedFile) != 0)
            files.push_back(AppendPathName(prefix, node.path));
    if (files.empty())
    {
        SetResult(kAssetBundleLoadNoSerializedData, nullptr);
        DeleteStorage();
        return false;
    }

    // The lock is held from the check for loaded streams to the end of loading, so no other thread
    // can load the same files in between.
    PersistentManager& persistent = GetPersistentManager();
    persistent.Lock();
    for (const core::string& file : files)
    {
        // All files are checked before anything is mounted. The failure path further down unloads
        // every path in the list, which would hit the streams of the other bundle if a clash were
        // noticed only there.
        if (persistent.IsStreamLoaded(file))
        {
            persistent.Unlock();
            SetResult(kAssetBundleLoadAlreadyLoaded, nullptr);
            DeleteStorage();
            return false;
        }
    }
    AssetBundleFileSystem* bundles = GetAssetBundleFileSystem();
    bundles->AddArchive(m_ArchiveStorage);
    core::string failure;
    bool loaded = true;
    for (const core::string& file : files)
    {
        if (!persistent.LoadFileStream(file, file, kLoadFileStreamFlags))
        {
            loaded = false;
            break;
        }
    }
    if (loaded && (m_CompatibilityChecks & kCheckTypeHashes) != 0)
    {
        for (const core::string& file : files)
        {
            if (!TestAssetBundleCompatibility(file, m_SourceName, failure))
            {
                loaded = false;
                break;
            }
        }
    }
    persistent.Unlock();
    if (!loaded)
    {
        // A file stream that failed to load leaves the failure text empty, and the default text of
        // the code is used.
        SetResult(kAssetBundleLoadIncompatible, failure.empty() ? nullptr : failure.c_str());
        // Undone in reverse order: the streams read from the mounted archive, and the mount uses
        // the reader.
        UnloadAssetBundleFileStreams(files);
        bundles->RemoveArchive(m_ArchiveStorage);
        DeleteStorage();
        return false;
    }
    return InitializeAssetBundle(files[0]);
}

bool AssetBundleLoadFromAsyncOperation::InitializeAssetBundle(const core::string& filePath)
{
    PersistentManager& persistent = GetPersistentManager();
    AssetBundle* bundle = nullptr;
    // The class is compared before loading, so an object of another class under identifier 1 is
    // not loaded and 2 is tried next.
    for (int64_t local = 1; local <= kAssetBundleFileIDs && bundle == nullptr; local++)
        if (persistent.GetClassIDFromPathAndFileID(filePath, local) == AssetBundle::GetClassIDStatic())
            bundle = dynamic_pptr_cast<AssetBundle*>(ForceLoadPtr(PPtr<Object>(persistent.GetInstanceIDFromPathAndFileID(filePath, local))));
    if (bundle == nullptr)
    {
        bundle = static_cast<AssetBundle*>(Object::Produce(AssetBundle::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        bundle->Reset();
        bundle->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        bundle->m_RuntimeCompatibility = 0;
    }
    // The bundle takes over the reader, the path and the mount before the checks run. A failed
    // check can therefore give everything back through UnloadAssetBundle, and the destructor finds
    // nothing left to release.
    bundle->m_ArchiveStorage = m_ArchiveStorage;
    m_ArchiveStorage = nullptr;
    bundle->m_StoragePath = m_StoragePath;
    bundle->m_StorageIsCached = m_StorageIsCached;
    m_StoragePath.clear();
    // A storage below "mem:/" needs the memory file system while the bundle
    // reads it: the mount goes with the storage and the unload releases it.
    m_MountedMemoryFileSystem = false;

    core::string error;
    bool passed = true;
    if ((m_CompatibilityChecks & kCheckRuntimeCompatibility) != 0)
        passed = TestAssetBundleCompatibility(*bundle, m_SourceName, error);
    // Not part of the default checks, which are 1 | 2 = 3; this bit is 4 and must be set through
    // SetCompatibilityChecks.
    if (passed && (m_CompatibilityChecks & kCheckClassVersions) != 0)
    {
        // The lock covers the use of the file pointer as well as its lookup. Without a loaded file
        // the check is skipped and counts as passed.
        persistent.Lock();
        if (SerializedFile* file = persistent.GetLoadedSerializedFile(filePath))
            passed = TestAssetBundleRuntimeClassCompatibility(*bundle, file->GetAllClassIDs(), m_SourceName, error);
        persistent.Unlock();
    }
    if (!passed)
    {
        SetResult(kAssetBundleLoadIncompatible, error.c_str());
        UnloadAssetBundle(*bundle, true);
        return false;
    }
    GetAssetBundleManager().RegisterAssetBundle(bundle);
    // Stored after the registration, because a non-zero ID is what makes DidSucceed true: whoever
    // sees success finds the bundle already registered.
    m_AssetBundleInstanceID.store(bundle->GetInstanceID(), std::memory_order_seq_cst);
    return true;
}

