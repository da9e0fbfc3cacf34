#pragma once
// Loading assets of a loaded bundle by name and managed type on the loading
// thread: one asset (the first entry whose class matches) or all matching
// ones. The construction picks the matching container entries and the
// preload objects they need; the loading thread adds what the bundles this
// bundle depends on hold and loads what is not resident; the queries hand
// out the loaded objects whose managed class is the requested one or derives
// from it. A query made before the load finished loads synchronously.
//
// Threads: construction, queries and destruction on the main thread;
// Perform on the loading thread. A bundle unloaded while a load of it is
// pending is forgotten by the load first (ForgetAssetBundle): what was not
// loaded by then is not loaded, and nothing reads the destroyed bundle.
//
// The type is a managed class (the script binding takes it from the
// System.Type); classes are runtime structures the collector does not move.
#include <map>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/Mutex.h"

class AssetBundleLoadAssetOperation : public LoadOperation
{
public:
    typedef std::multimap<core::string, AssetBundle::AssetInfo> FoundAssets;

    // An empty name selects every asset. Queued on the preload manager, or
    // done at once when nothing is left to load; the caller owns the
    // returned reference.
    static AssetBundleLoadAssetOperation* LoadAsset(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type, bool all);

    // The first loaded asset of the type, or null.
    Object* GetLoadedAsset();
    // Every loaded asset of the type, in name order.
    void GetAllLoadedAssets(dynamic_array<Object*>& out);
    void GetLoadedAssets(dynamic_array<Object*>& out, bool firstOnly);
    // Loads every object of the full preload list synchronously.
    void ForceLoadAssets();
    void PreparePreloadAssets(bool all);
    // Replaces both lists by their full, ordered preload lists (dependencies
    // of other bundles included) and copies the to-load list into out.
    void CollectFullPreloadDataDependencies(dynamic_array<int>& out);
    void Perform() override;
    // The bundle is being unloaded (main thread): waits for a dependency
    // collection running on the loading thread, then drops the pointer.
    void ForgetAssetBundle();
    AssetBundle* GetAssetBundle() const { return m_AssetBundle; }

    // Appends the main asset's preload slice; its instance ID, or 0 when the
    // bundle has no main asset.
    static int PrepareMainAssetPreloadList(AssetBundle& bundle, dynamic_array<int>& list);

    const FoundAssets& GetFoundAssets() const { return m_FoundAssets; }
    const dynamic_array<int>& GetToLoad() const { return m_ToLoad; }
    const dynamic_array<int>& GetResident() const { return m_Resident; }

private:
    AssetBundleLoadAssetOperation(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type);
    ~AssetBundleLoadAssetOperation() override;

    AssetBundle* m_AssetBundle;
    core::string m_AssetName;
    ScriptingClassPtr m_Type;
    FoundAssets m_FoundAssets;
    dynamic_array<int> m_ToLoad;
    dynamic_array<int> m_Resident;
    // The loading thread's Perform and a script's early query on the main
    // thread (ForceLoadAssets) both replace the two lists.
    Mutex m_ListsMutex;
};
