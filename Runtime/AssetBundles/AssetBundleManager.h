#pragma once
// The registry of loaded bundles: by bundle name (to follow an asset's
// references into the bundles its bundle depends on) and by scene name (to
// load a scene by name). It does not own the bundles; the unload removes a
// bundle before destroying it.
//
// Threads: the tables are read on the main thread and on the loading thread
// and guarded by one writer-preferring reader/writer lock; no method holds it
// while calling another that takes it.
//
#include <map>
#include <set>
#include <unordered_set>
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/ReadWriteLock.h"
#include "Runtime/Utilities/dynamic_array.h"

class AssetBundle;
class AssetBundleLoadAssetOperation;

class AssetBundleManager
{
public:
    struct PreloadData
    {
        int32_t instanceID;
        // The stored place: file index and local identifier (both 0 when
        // the persistent manager knows none).
        SerializedObjectIdentifier identifier;
        int32_t isScript;   // -1 for a script, 0 otherwise
    };
    enum { kMonoScriptClassID = 115 };

    void RegisterAssetBundle(AssetBundle* bundle);
    void UnloadAssetBundle(AssetBundle* bundle);
    // The mounted path of the scene's file; empty when no loaded bundle holds it.
    core::string GetAssetBundleScenePath(const core::string& sceneName);
    // The bundle (this one, else the first registered dependency) whose
    // preload list of the asset was appended; null when none had it.
    AssetBundle* CollectPreloadData(int instanceID, AssetBundle* bundle, const std::vector<core::string>& dependencies, dynamic_array<int>& ids);
    void CollectPreloadDataRecursively(AssetBundle* bundle, const std::vector<core::string>& dependencies, const dynamic_array<int>& ids,
                                       std::set<int>& visited);
    // Replaces ids by the complete, ordered list that loading them needs:
    // scripts first, then by file and local identifier.
    void CollectPreloadDataDependencies(AssetBundle* bundle, const std::vector<core::string>& dependencies, bool scriptsOnly,
                                        dynamic_array<int>& ids);
    void AddPreloadData(int instanceID, std::vector<PreloadData>& list, bool scriptsOnly);

    AssetBundle* FindBundleByName(const core::string& name);

    // The asset loads that exist, so that the unloading of unused assets
    // keeps what they loaded. Add ignores null.
    void AddAssetBundleLoadAssetOperation(AssetBundleLoadAssetOperation* operation);
    void RemoveAssetBundleLoadAssetOperation(AssetBundleLoadAssetOperation* operation);
    // Appends, ascending and each once, the objects of both lists of every
    // finished asset load.
    void CollectPreloadObjectsFromAssetBundleLoadAssetOperations(dynamic_array<int>& ids);

private:
    void UnregisterAssetBundleLocked(AssetBundle* bundle, const std::vector<core::string>& scenes);

    std::map<core::string, AssetBundle*> m_BundlesByName;
    std::map<core::string, AssetBundle*> m_Scenes;
    std::unordered_set<AssetBundleLoadAssetOperation*> m_PendingOperations;
    ReadWriteLock m_Lock;
};

// Created at engine start (start-up order 1), destroyed at shutdown.
AssetBundleManager& GetAssetBundleManager();
