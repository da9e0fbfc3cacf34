/*
 * Takes a loaded asset bundle apart in a fixed order: registry entry, objects, bundle object, file
 * streams, archive and finally the storage behind it. The serialized files named in the archive's
 * directory drive both the object pass and the stream unloading. A bundle without an archive stops
 * early, after the call that takes it out of the registry.
 */
#include "Runtime/Misc/AssetBundleUnloading.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Misc/CachingManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/FileVFS.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"

#include <cstring>
#include <set>
#include <vector>

const char* const kMemoryStoragePrefix = "mem:/";

void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects)
{
    GetAssetBundleManager().UnloadAssetBundle(&bundle);
    ArchiveStorageReader* archive = bundle.m_ArchiveStorage;
    if (archive == nullptr)
    {
        ErrorString("Resource file has already been unloaded.");
        return;
    }
    // Path and flag are copied because they are needed after the bundle that holds them has been
    // destroyed.
    const core::string storagePath = bundle.m_StoragePath;
    const bool storageIsCached = bundle.m_StorageIsCached;
    const ArchiveStorageHeader::DirectoryInfo& directory = archive->GetDirectoryInfo();
    // The first node's path gives the prefix for all files. An empty directory leaves the file
    // list empty, so the object pass is skipped while the bundle and archive still go.
    const core::string prefix = GetAbsoluteAssetBundlePrefix(directory.nodes.empty() ? core::string() : directory.nodes[0].path);
    std::vector<core::string> files;
    for (const ArchiveStorageHeader::Node& node : directory.nodes)
        if ((node.flags & ArchiveStorageHeader::kNodeSerializedFile) != 0)
            files.push_back(AppendPathName(prefix, node.path));

    PersistentManager& persistent = GetPersistentManager();
    const int bundleID = bundle.GetInstanceID();
    for (const core::string& path : files)
    {
        if (unloadAllLoadedObjects)
        {
            std::set<int> loaded;
            persistent.GetLoadedInstanceIDsAtPath(path, loaded);
            // The bundle object goes last, on its own, below.
            loaded.erase(bundleID);
            // The set holds IDs, not pointers: each is looked up just before use, and one whose
            // object is already gone is skipped.
            for (int id : loaded)
                if (Object* object = Object::IDToPointer(id))
                    DestroySingleObject(object);
        }
        persistent.RemoveObjectsFromPath(path);
    }
    bundle.m_ArchiveStorage = nullptr;
    Object* object = &bundle;
    DestroySingleObject(object);
    // Streams go before the archive they belong to is removed and released.
    UnloadAssetBundleFileStreams(files);
    GetAssetBundleFileSystem()->RemoveArchive(archive);
    archive->Release();
    // A cached bundle's folder stays in the cache; a storage of its own goes.
    if (storagePath.empty())
        return;
    if (storageIsCached)
    {
        GetCachingManager().DidUnloadAssetBundle(storagePath);
        return;
    }
    // Deleting comes before the unmount below, while a path in the memory file system can still be
    // reached.
    DeleteFileOrDirectory(storagePath);
    // A storage in memory held a mount of the memory file system.
    if (strncmp(storagePath.c_str(), kMemoryStoragePrefix, strlen(kMemoryStoragePrefix)) == 0)
        GetFileSystem().UnmountMemoryFileSystem();
}
