/*
 * Keeps the table of loaded bundles and answers two kinds of question from it: where a scene's
 * file is mounted, and which objects must be loaded along with a set of assets. Registering fills
 * the name and scene tables, and unloading takes the bundle's entries out and makes its queued
 * asset loads forget it. The preload path runs from CollectPreloadDataDependencies through the
 * recursive walk, which asks CollectPreloadData for each object's owner, to a sort that fixes the
 * load order. Two hooks installed at start-up let scene loading and garbage collection call in,
 * and shutdown removes them before the manager goes.
 */
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/SceneManager/SceneManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageReader.h"

#include <algorithm>

namespace
{
    // Null until start-up or the first GetAssetBundleManager call, so the hooks below test it
    // before use.
    AssetBundleManager* g_AssetBundleManager = nullptr;

    // What finished bundle asset loads hold but have not handed out yet
    // stays alive through a collection of unused objects.
    void MarkPendingBundleLoadsAsRoots(GarbageCollectorThreadState& threadState)
    {
        if (g_AssetBundleManager == nullptr)
            return;
        dynamic_array<int> pending(kMemTempAlloc);
        g_AssetBundleManager->CollectPreloadObjectsFromAssetBundleLoadAssetOperations(pending);
        for (int id : pending)
            MarkInstanceIDAsRoot(id, threadState);
    }

    // An empty result means no bundle supplied a path, either because there is no manager or
    // because its lookup failed.
    core::string AssetBundleScenePath(const core::string& sceneName)
    {
        return g_AssetBundleManager != nullptr ? g_AssetBundleManager->GetAssetBundleScenePath(sceneName) : core::string();
    }

    // May run twice: once from GetAssetBundleManager on early use and again at start-up. The
    // second run keeps the existing manager and the bundles already registered in it.
    void CreateAssetBundleManager(void*)
    {
        if (g_AssetBundleManager == nullptr)
            g_AssetBundleManager = KORVI_NEW(AssetBundleManager, kMemManager)();
        // Scenes loaded by name look in the loaded bundles first.
        SetAssetBundleScenePathFunction(AssetBundleScenePath);
        GarbageCollectionCallbacks& callbacks = GarbageCollectionCallbacks::Get();
        // The check keeps a repeated run from adding the callback a second time, which would mark
        // the same roots twice.
        if (!callbacks.markGarbageCollectionRoots.IsRegistered(&MarkPendingBundleLoadsAsRoots))
            callbacks.markGarbageCollectionRoots.Register(&MarkPendingBundleLoadsAsRoots);
    }
    // Both hooks come off before the manager is deleted, so neither scene loading nor a collection
    // can reach a destroyed object.
    void DestroyAssetBundleManager(void*)
    {
        GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Unregister(&MarkPendingBundleLoadsAsRoots);
        SetAssetBundleScenePathFunction(nullptr);
        if (g_AssetBundleManager != nullptr)
            KORVI_DELETE(g_AssetBundleManager, kMemManager);
    }
    RegisterRuntimeInitializeAndCleanup s_AssetBundleManagerCallbacks(CreateAssetBundleManager, DestroyAssetBundleManager, 1);

    // Orders by script flag, then file index, then local identifier. With the flag at -1 for
    // scripts, a script at file 7 sorts before a non-script at file 2, and two non-scripts in file
    // 2 with identifiers 5 and 9 keep that order. Entries with equal keys have no defined order
    // among themselves.
    bool SortPreloadDataByIdentifier(const AssetBundleManager::PreloadData& a, const AssetBundleManager::PreloadData& b)
    {
        if (a.isScript != b.isScript)
            return a.isScript < b.isScript;
        if (a.identifier.serializedFileIndex != b.identifier.serializedFileIndex)
            return a.identifier.serializedFileIndex < b.identifier.serializedFileIndex;
        return a.identifier.localIdentifierInFile < b.identifier.localIdentifierInFile;
    }
}

AssetBundleManager& GetAssetBundleManager()
{
    // Before start-up ran (tests that run without it) it is made on first use.
    if (g_AssetBundleManager == nullptr)
        CreateAssetBundleManager(nullptr);
    return *g_AssetBundleManager;
}

void AssetBundleManager::RegisterAssetBundle(AssetBundle* bundle)
{
    if (bundle == nullptr)
        return;
    std::vector<core::string> scenes;
    GetAllSceneNamesFromAssetBundle(*bundle, scenes);
    AutoWriteLockHelper lock(m_Lock);
    // The newest bundle takes over a name, while a scene stays with the bundle that registered it
    // first, because insert leaves an existing entry alone. A nameless bundle gets no name entry
    // but still registers its scenes.
    if (!bundle->m_AssetBundleName.empty())
        m_BundlesByName[bundle->m_AssetBundleName] = bundle;
    for (const core::string& scene : scenes)
        if (!m_Scenes.insert(std::make_pair(scene, bundle)).second)
            WarningStringMsg("Level '%s' is already registered with another AssetBundle", scene.c_str());
}

void AssetBundleManager::UnloadAssetBundle(AssetBundle* bundle)
{
    if (bundle == nullptr)
        return;
    // The same listing that registration used gives the scene keys to remove, so the bundle's
    // container must still be intact here.
    std::vector<core::string> scenes;
    GetAllSceneNamesFromAssetBundle(*bundle, scenes);
    std::vector<AssetBundleLoadAssetOperation*> loads;
    {
        AutoWriteLockHelper lock(m_Lock);
        UnregisterAssetBundleLocked(bundle, scenes);
        for (AssetBundleLoadAssetOperation* operation : m_PendingOperations)
            if (operation->GetAssetBundle() == bundle)
                loads.push_back(operation);
    }
    // Asset loads of the bundle may still be queued, or collecting on the
    // loading thread (which holds the load's lock and then takes this
    // manager's): they forget it outside this lock, before it is destroyed.
    // Loads are made and destroyed on the main thread only, as this runs.
    for (AssetBundleLoadAssetOperation* operation : loads)
        operation->ForgetAssetBundle();
}

// The caller must hold the write lock. Calling it for a bundle that was never registered, or twice
// for one that was, removes nothing that belongs to another bundle.
void AssetBundleManager::UnregisterAssetBundleLocked(AssetBundle* bundle, const std::vector<core::string>& scenes)
{
    // A newer bundle of the same name may have taken the entry over: only the
    // entry that names this bundle goes.
    std::map<core::string, AssetBundle*>::iterator named = m_BundlesByName.find(bundle->m_AssetBundleName);
    if (named != m_BundlesByName.end() && named->second == bundle)
        m_BundlesByName.erase(named);
    for (const core::string& scene : scenes)
    {
        std::map<core::string, AssetBundle*>::iterator found = m_Scenes.find(scene);
        if (found != m_Scenes.end() && found->second == bundle)
            m_Scenes.erase(found);
    }
}

// The lock covers the lookup alone, so the returned pointer is good only until that bundle is
// unloaded and destroyed.
AssetBundle* AssetBundleManager::FindBundleByName(const core::string& name)
{
    AutoReadLockHelper lock(m_Lock);
    std::map<core::string, AssetBundle*>::const_iterator found = m_BundlesByName.find(name);
    return found != m_BundlesByName.end() ? found->second : nullptr;
}

// Builds the path from the folder of the archive's first file, not from the scene name alone. For
// scene cave in an archive whose first file is BuildPlayer-Forest.sharedAssets, the prefix is
// archive:/BuildPlayer-Forest/ and the result archive:/BuildPlayer-Forest/BuildPlayer-cave.
core::string AssetBundleManager::GetAssetBundleScenePath(const core::string& sceneName)
{
    core::string firstFile;
    {
        AutoReadLockHelper lock(m_Lock);
        std::map<core::string, AssetBundle*>::const_iterator found = m_Scenes.find(sceneName);
        if (found == m_Scenes.end())
            return core::string();
        ArchiveStorageReader* archive = found->second->m_ArchiveStorage;
        if (archive == nullptr || !archive->HasDirectory() || archive->GetDirectoryInfo().nodes.empty())
            return core::string();
        // Copied while the lock is held, since the bundle and its archive may go once it is
        // released.
        firstFile = archive->GetDirectoryInfo().nodes[0].path;
    }
    core::string name("BuildPlayer-");
    name += sceneName;
    return AppendPathName(GetAbsoluteAssetBundlePrefix(firstFile), name);
}

AssetBundle* AssetBundleManager::CollectPreloadData(int instanceID, AssetBundle* bundle, const std::vector<core::string>& dependencies,
                                                    dynamic_array<int>& ids)
{
    // Taken afresh for each object and released before the walk recurses. Holding a read lock
    // across a nested one could deadlock when a writer is waiting in between.
    AutoReadLockHelper lock(m_Lock);
    if (bundle != nullptr && bundle->GetPreloadData(instanceID, ids))
        return bundle;
    // Names are tried in list order and the first bundle that has the asset wins. A dependency
    // that is not loaded is skipped without an error.
    for (const core::string& name : dependencies)
    {
        std::map<core::string, AssetBundle*>::const_iterator found = m_BundlesByName.find(name);
        if (found != m_BundlesByName.end() && found->second->GetPreloadData(instanceID, ids))
            return found->second;
    }
    return nullptr;
}

// On return visited holds the input ids and everything reached from them. Dependencies are
// resolved from the viewpoint of the bundle being walked, so a step into another bundle switches
// to that bundle's own dependency list.
void AssetBundleManager::CollectPreloadDataRecursively(AssetBundle* bundle, const std::vector<core::string>& dependencies,
                                                       const dynamic_array<int>& ids, std::set<int>& visited)
{
    dynamic_array<int> scratch(kMemTempAlloc);
    for (size_t i = 0; i < ids.size(); i++)
    {
        const int id = ids[i];
        // Marking an id before following it is what ends the walk when bundles refer to each other
        // in a circle.
        if (!visited.insert(id).second)
            continue;
        // An object already in memory stays in the result, but its own references are not
        // followed.
        if (Object::IDToPointer(id) != nullptr)
            continue;
        AssetBundle* owner = CollectPreloadData(id, bundle, dependencies, scratch);
        if (owner != nullptr && owner != bundle)
        {
            CollectPreloadDataRecursively(owner, owner->m_Dependencies, scratch, visited);
            scratch.clear();
        }
    }
    // What this bundle's own slices added is followed within this bundle.
    if (!scratch.empty())
        CollectPreloadDataRecursively(bundle, dependencies, scratch, visited);
}

void AssetBundleManager::AddPreloadData(int instanceID, std::vector<PreloadData>& list, bool scriptsOnly)
{
    PersistentManager* manager = GetPersistentManagerPtr();
    // Without a persistent manager nothing counts as a script, so a scripts-only request then adds
    // nothing.
    const bool isScript = manager != nullptr && manager->GetSerializedClassID(instanceID) == kMonoScriptClassID;
    if (scriptsOnly && !isScript)
        return;
    PreloadData data;
    data.instanceID = instanceID;
    // The global place, not one local to a file being written (outside a
    // write that is no place at all, and every object would sort as equal).
    if (manager == nullptr || !manager->InstanceIDToSerializedObjectIdentifier(instanceID, data.identifier))
        data.identifier = SerializedObjectIdentifier(0, 0);
    data.isScript = isScript ? -1 : 0;
    list.push_back(data);
}

void AssetBundleManager::CollectPreloadDataDependencies(AssetBundle* bundle, const std::vector<core::string>& dependencies, bool scriptsOnly,
                                                        dynamic_array<int>& ids)
{
    if (ids.empty())
        return;
    std::vector<PreloadData> list;
    // Without dependencies the ids are only filtered and sorted: no preload list is followed and
    // duplicates stay. The other branch goes through a set, so each id appears once.
    if (dependencies.empty())
    {
        for (size_t i = 0; i < ids.size(); i++)
            AddPreloadData(ids[i], list, scriptsOnly);
    }
    else
    {
        std::set<int> visited;
        CollectPreloadDataRecursively(bundle, dependencies, ids, visited);
        for (int id : visited)
            AddPreloadData(id, list, scriptsOnly);
    }
    std::sort(list.begin(), list.end(), SortPreloadDataByIdentifier);
    ids.clear();
    for (const PreloadData& data : list)
        ids.push_back(data.instanceID);
}

void AssetBundleManager::AddAssetBundleLoadAssetOperation(AssetBundleLoadAssetOperation* operation)
{
    if (operation == nullptr)
        return;
    AutoWriteLockHelper lock(m_Lock);
    m_PendingOperations.insert(operation);
}

// Removing an operation that was never added, or was already removed, does nothing.
void AssetBundleManager::RemoveAssetBundleLoadAssetOperation(AssetBundleLoadAssetOperation* operation)
{
    AutoWriteLockHelper lock(m_Lock);
    m_PendingOperations.erase(operation);
}

void AssetBundleManager::CollectPreloadObjectsFromAssetBundleLoadAssetOperations(dynamic_array<int>& ids)
{
    std::set<int> collected;
    {
        AutoReadLockHelper lock(m_Lock);
        for (AssetBundleLoadAssetOperation* operation : m_PendingOperations)
        {
            // An unfinished load is passed over, so its lists are read only once it reports being
            // done.
            if (!operation->IsDone())
                continue;
            collected.insert(operation->GetToLoad().begin(), operation->GetToLoad().end());
            collected.insert(operation->GetResident().begin(), operation->GetResident().end());
        }
    }
    for (int id : collected)
        ids.push_back(id);
}
