/*
 * Registrations flow in through AddArchive and AddPath, and lookups flow out through
 * InitializeFileEntry, which gives each entry to the handler that will serve it. m_Lock guards the
 * path map and the archive pointer, while m_Mounted records whether this handler is in the global
 * mount table. Adding mounts the handler first and registers second; removing unregisters first
 * and then tries to unmount. Each step lets go of m_Lock before it calls into the mount table or
 * another handler.
 */
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

#include <cstring>

const char* const kAssetBundleFileSystemRoot = "archive:/";

namespace
{
    // Atomic so that callers after the first can fetch the instance without taking
    // g_CreationMutex.
    std::atomic<AssetBundleFileSystem*> g_AssetBundleFileSystem(nullptr);
    Mutex g_CreationMutex;

    void DestroyAssetBundleFileSystem(void*)
    {
        // The pointer is swapped out before the delete, so a later GetAssetBundleFileSystem sees
        // null and not a deleted object.
        AssetBundleFileSystem* fileSystem = g_AssetBundleFileSystem.exchange(nullptr);
        if (fileSystem != nullptr)
            KORVI_DELETE(fileSystem, kMemFile);
    }
    RegisterRuntimeInitializeAndCleanup s_AssetBundleFileSystemCleanup(nullptr, DestroyAssetBundleFileSystem, 0);
}

AssetBundleFileSystem* GetAssetBundleFileSystem()
{
    // A non-null pointer is stored only after construction has finished, so this path can return
    // it without the mutex.
    AssetBundleFileSystem* fileSystem = g_AssetBundleFileSystem.load();
    if (fileSystem != nullptr)
        return fileSystem;
    Mutex::AutoLock lock(g_CreationMutex);
    // Checked again under the mutex: another thread may have created the instance between the
    // first load and the lock, and a second one would replace it.
    if (g_AssetBundleFileSystem.load() == nullptr)
        g_AssetBundleFileSystem.store(KORVI_NEW(AssetBundleFileSystem, kMemFile)());
    return g_AssetBundleFileSystem.load();
}

size_t AssetBundleFileSystem::Djb2Hash::operator()(const core::string& text) const
{
    // Each byte is added as unsigned, so characters above 127 do not turn into huge sign-extended
    // values. For "a": 5381 * 33 + 97 = 177670. Overflow just wraps, as size_t is unsigned.
    size_t hash = 5381;
    for (size_t i = 0; i < text.size(); i++)
        hash = hash * 33 + static_cast<unsigned char>(text[i]);
    return hash;
}

AssetBundleFileSystem::AssetBundleFileSystem() : m_Archives(nullptr), m_Root(kAssetBundleFileSystemRoot), m_Mounted(false)
{
    // dense_hash_map needs its empty key before the first insertion and its deleted key before the
    // first erase, and neither may be stored as a real key. That is why AddPath, RemovePath and
    // InitializeFileEntry screen out both.
    m_PathMap.set_empty_key(core::string());
    m_PathMap.set_deleted_key(core::string("<>"));
}

AssetBundleFileSystem::~AssetBundleFileSystem()
{
    if (m_Archives != nullptr)
        KORVI_DELETE(m_Archives, kMemFile);
}

const char* AssetBundleFileSystem::GetRelativeFileSystemPath(const char* path) const
{
    const char* text = path != nullptr ? path : "";
    if (strncmp(text, m_Root.c_str(), m_Root.size()) == 0)
        text += m_Root.size();
    while (*text == '/')
        text++;
    return text;
}

// A case-sensitive prefix test; null is refused.
bool AssetBundleFileSystem::CanHandle(const char* path) { return path != nullptr && strncmp(path, m_Root.c_str(), m_Root.size()) == 0; }
bool AssetBundleFileSystem::IsAbsoluteFilePath(const char* path) { return CanHandle(path); }
core::string AssetBundleFileSystem::ToAbsolute(const char* path)
{
    return CanHandle(path) ? core::string(path) : AppendPathName(m_Root, path != nullptr ? path : "");
}

void AssetBundleFileSystem::MountToGlobalFileSystem()
{
    bool expected = false;
    // Only the caller that turns the flag from false to true mounts, so repeated registrations put
    // the handler in the table once.
    if (m_Mounted.compare_exchange_strong(expected, true))
        GetFileSystem().MountHandler(this);
}

void AssetBundleFileSystem::TryUnmountFromGlobalFileSystem()
{
    {
        // The read lock ends with this block, before UnmountHandler is called. One remaining
        // mapping or mounted archive is enough to keep the handler in the table.
        AutoReadLockHelper lock(m_Lock);
        // Only path mappings were ever registered: stay mounted.
        if (!m_Mounted.load() || !m_PathMap.empty() || m_Archives == nullptr || m_Archives->HasMountedArchives())
            return;
    }
    bool expected = true;
    if (m_Mounted.compare_exchange_strong(expected, false))
        GetFileSystem().UnmountHandler(this);
}

ArchiveFileSystem* AssetBundleFileSystem::GetOrCreateArchives()
{
    // Creation needs the write lock. The pointer can be used after the lock is released because,
    // once set, it does not change until the destructor.
    AutoWriteLockHelper lock(m_Lock);
    if (m_Archives == nullptr)
        m_Archives = KORVI_NEW(ArchiveFileSystem, kMemFile)(m_Root.c_str());
    return m_Archives;
}

bool AssetBundleFileSystem::AddArchive(ArchiveStorageReader* reader)
{
    MountToGlobalFileSystem();
    if (GetOrCreateArchives()->MountArchive(reader))
        return true;
    // On failure the mount made above is taken back, unless another archive or mapping still needs
    // it.
    TryUnmountFromGlobalFileSystem();
    return false;
}

bool AssetBundleFileSystem::AddArchive(const char* archivePath)
{
    MountToGlobalFileSystem();
    if (GetOrCreateArchives()->MountArchive(archivePath))
        return true;
    TryUnmountFromGlobalFileSystem();
    return false;
}

void AssetBundleFileSystem::RemoveArchive(ArchiveStorageReader* reader)
{
    ArchiveFileSystem* archives;
    {
        // Only the pointer is read under the lock. TryUnmountFromGlobalFileSystem takes m_Lock
        // itself, so it must be free again by then.
        AutoReadLockHelper lock(m_Lock);
        archives = m_Archives;
    }
    if (archives == nullptr)
        return;
    archives->UnmountArchive(reader);
    TryUnmountFromGlobalFileSystem();
}

void AssetBundleFileSystem::RemoveArchive(const char* archivePath)
{
    ArchiveFileSystem* archives;
    {
        AutoReadLockHelper lock(m_Lock);
        archives = m_Archives;
    }
    if (archives == nullptr)
        return;
    archives->UnmountArchive(archivePath);
    TryUnmountFromGlobalFileSystem();
}

void AssetBundleFileSystem::AddPath(const char* path, const char* targetPath)
{
    MountToGlobalFileSystem();
    const core::string relative(GetRelativeFileSystemPath(path));
    // The map's reserved keys name nothing.
    if (relative.empty() || relative == "<>")
        return;
    AutoWriteLockHelper lock(m_Lock);
    // Adding a path a second time replaces its target.
    m_PathMap[relative] = targetPath != nullptr ? targetPath : "";
}

void AssetBundleFileSystem::RemovePath(const char* path)
{
    const core::string relative(GetRelativeFileSystemPath(path));
    if (!relative.empty() && relative != "<>")
    {
        // The write lock is confined to this block because TryUnmountFromGlobalFileSystem below
        // takes the same lock for reading. Removing an unknown path leaves the map as it was.
        AutoWriteLockHelper lock(m_Lock);
        PathMap::iterator found = m_PathMap.find(relative);
        if (found != m_PathMap.end())
            m_PathMap.erase(found);
    }
    TryUnmountFromGlobalFileSystem();
}

void AssetBundleFileSystem::InitializeFileEntry(FileEntryData& entry)
{
    // A copy, taken before SetPathText overwrites entry.path with the target.
    const core::string relative(GetRelativeFileSystemPath(entry.path));
    core::string target;
    FileSystemHandler* handler = nullptr;
    {
        // The target is copied out, not referenced, since a registration on another thread may
        // move or erase the map's element once the lock is gone.
        AutoReadLockHelper lock(m_Lock);
        PathMap::const_iterator found = relative.empty() || relative == "<>" ? m_PathMap.end() : m_PathMap.find(relative);
        if (found != m_PathMap.end())
            target = found->second;
        else
            handler = m_Archives;
    }
    if (!target.empty())
    {
        // A target too long to keep is refused (the entry is left empty)
        // rather than cut into another path.
        if (!entry.SetPathText(target.c_str()))
        {
            // With both handlers null, FileAccessor::Open on this entry answers false.
            entry.handler = nullptr;
            entry.accessorHandler = nullptr;
            return;
        }
        // The handler is looked up again from the new text, so from here on the entry carries the
        // target's path and handler.
        GetFileSystem().GetHandlerForPath(entry.path)->InitializeFileEntry(entry);
        return;
    }
    // No archive file system has been created yet, so the entry keeps its "archive:/" text and
    // goes to the local disk handler.
    if (handler == nullptr)
        handler = GetFileSystem().LocalFileSystem();
    handler->InitializeFileEntry(entry);
}
