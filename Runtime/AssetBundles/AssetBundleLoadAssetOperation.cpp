/*
 * Picks the container entries of a bundle that a load by name and managed type may need, then gets
 * them into memory on the loading thread or at once on demand. Construction fills m_FoundAssets
 * with candidates and splits their preload slices between m_ToLoad and m_Resident; Perform or
 * ForceLoadAssets later replaces both lists under m_ListsMutex. The queries walk m_FoundAssets and
 * test the loaded objects again, because the class test made before loading cannot settle the
 * managed class of a script component.
 */
#include "Runtime/AssetBundles/AssetBundleLoadAssetOperation.h"
#include "Runtime/BaseClasses/CoreClassIDs.h"
#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PersistentManager.h"

#include <algorithm>

namespace
{
    const ProfilerInformation kLoadAssetAsyncMarker("AssetBundle.LoadAssetAsync", kLoadingProfilerGroup);
    const ProfilerInformation kCollectMarker("AssetBundle.LoadAssetAsync [Collecting dependencies]", kLoadingProfilerGroup);
    const ProfilerInformation kAssetMarker("AssetBundle.asset", kLoadingProfilerGroup);
    const ProfilerInformation kAllAssetsMarker("AssetBundle.allAssets", kLoadingProfilerGroup);
    // A known cost: every sample of it is listed as the frame's warning.
    const ProfilerInformation kForcedMarker("AssetBundle.asset/allAssets [Forced assets loading]", kGroupLoading, true);
}

AssetBundleLoadAssetOperation* AssetBundleLoadAssetOperation::LoadAsset(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type,
                                                                        bool all)
{
    PROFILER_AUTO(kLoadAssetAsyncMarker, &bundle);
    AssetBundleLoadAssetOperation* operation = new AssetBundleLoadAssetOperation(bundle, name, type);
    operation->PreparePreloadAssets(all);
    // With no candidates, or with candidates that are all resident, m_ToLoad stays empty and the
    // operation skips the queue.
    if (operation->m_ToLoad.empty())
        operation->SetNoWorkToDo();
    else
        GetPreloadManager().AddToQueue(operation);
    return operation;
}

AssetBundleLoadAssetOperation::AssetBundleLoadAssetOperation(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type)
    : m_AssetBundle(&bundle), m_AssetName(name), m_Type(type), m_ToLoad(kMemThread), m_Resident(kMemDynamicArray)
{
    core::string debugName("Loading AssetBundle asset: ");
    debugName += name;
    SetDebugName(debugName);
    GetAssetBundleManager().AddAssetBundleLoadAssetOperation(this);
}

AssetBundleLoadAssetOperation::~AssetBundleLoadAssetOperation()
{
    GetAssetBundleManager().RemoveAssetBundleLoadAssetOperation(this);
}

void AssetBundleLoadAssetOperation::PreparePreloadAssets(bool all)
{
    const AssetBundle::range candidates = m_AssetName.empty() ? m_AssetBundle->GetAll() : m_AssetBundle->GetPathRange(m_AssetName);
    PersistentManager* persistent = GetPersistentManagerPtr();
    for (AssetBundle::AssetMap::const_iterator it = candidates.first; it != candidates.second; ++it)
    {
        const AssetBundle::AssetInfo& info = it->second;
        const int instanceID = info.asset.GetInstanceID();
        // The stored class is asked for, so an asset need not be loaded to be judged; -1, also
        // used when there is no persistent manager, drops the entry.
        const int classID = persistent != nullptr ? persistent->GetSerializedClassID(instanceID) : -1;
        if (classID == -1)
            continue;
        const bool matches = ScriptingClassOfClassIDIsSubclassOf(classID, m_Type);
        // A script component stays a candidate even without a match, and only a sure match ends a
        // single-asset search. With entries script, texture, texture and a texture type, the
        // script and the first texture are taken and the second is not.
        if (classID != kScriptComponentClassID && !matches)
            continue;
        m_FoundAssets.insert(*it);
        // Whether the asset itself is resident decides where its whole slice goes; its preload
        // objects are not looked at one by one. A slice outside the table adds nothing, yet the
        // entry stays in m_FoundAssets.
        m_AssetBundle->AppendPreloadSlice(info, Object::IDToPointer(instanceID) != nullptr ? m_Resident : m_ToLoad);
        if (matches && !all)
            break;
    }
    // Entries can share preload objects, and unique drops only neighbouring repeats, so the sort
    // must come first: 7, 5, 5, 9 becomes 5, 7, 9.
    std::sort(m_ToLoad.begin(), m_ToLoad.end());
    m_ToLoad.erase(std::unique(m_ToLoad.begin(), m_ToLoad.end()), m_ToLoad.end());
}

void AssetBundleLoadAssetOperation::CollectFullPreloadDataDependencies(dynamic_array<int>& out)
{
    PROFILER_AUTO(kCollectMarker, nullptr);
    // Held for the whole collection, so ForgetAssetBundle cannot clear the pointer between the
    // null test and its last use.
    Mutex::AutoLock lock(m_ListsMutex);
    // An unloaded bundle's files are gone: nothing of it is left to load.
    if (m_AssetBundle == nullptr)
    {
        out.clear();
        return;
    }
    AssetBundleManager& manager = GetAssetBundleManager();
    manager.CollectPreloadDataDependencies(m_AssetBundle, m_AssetBundle->m_Dependencies, false, m_ToLoad);
    manager.CollectPreloadDataDependencies(m_AssetBundle, m_AssetBundle->m_Dependencies, false, m_Resident);
    out.assign(m_ToLoad.begin(), m_ToLoad.end());
}

void AssetBundleLoadAssetOperation::ForgetAssetBundle()
{
    Mutex::AutoLock lock(m_ListsMutex);
    m_AssetBundle = nullptr;
}

void AssetBundleLoadAssetOperation::Perform()
{
    CollectFullPreloadDataDependencies(m_InstanceIDs);
    LoadOperation::Perform();
}

void AssetBundleLoadAssetOperation::ForceLoadAssets()
{
    PROFILER_AUTO(kForcedMarker, nullptr);
    // The IDs go into a local list because Perform may be filling or using m_InstanceIDs on the
    // loading thread; the mutex is free again before the loads start.
    dynamic_array<int> ids(kMemTempAlloc);
    CollectFullPreloadDataDependencies(ids);
    for (size_t i = 0; i < ids.size(); i++)
        ForceLoadPtr(PPtr<Object>(ids[i]));
}

void AssetBundleLoadAssetOperation::GetLoadedAssets(dynamic_array<Object*>& out, bool firstOnly)
{
    out.clear();
    if (!IsDone())
        ForceLoadAssets();
    for (FoundAssets::const_iterator it = m_FoundAssets.begin(); it != m_FoundAssets.end(); ++it)
    {
        Object* object = it->second.asset;
        if (!ObjectWrapperIsSubclassOf(object, m_Type))
            continue;
        out.push_back(object);
        if (firstOnly)
            break;
    }
}

Object* AssetBundleLoadAssetOperation::GetLoadedAsset()
{
    PROFILER_AUTO(kAssetMarker, nullptr);
    dynamic_array<Object*> objects(kMemTempAlloc);
    GetLoadedAssets(objects, true);
    return objects.empty() ? nullptr : objects[0];
}

void AssetBundleLoadAssetOperation::GetAllLoadedAssets(dynamic_array<Object*>& out)
{
    PROFILER_AUTO(kAllAssetsMarker, nullptr);
    GetLoadedAssets(out, false);
}

int AssetBundleLoadAssetOperation::PrepareMainAssetPreloadList(AssetBundle& bundle, dynamic_array<int>& list)
{
    const AssetBundle::AssetInfo& main = bundle.m_MainAsset;
    // An ID of 0 with a non-empty slice still gets past this test: the slice is appended and 0 is
    // returned.
    if (main.asset.GetInstanceID() == 0 && main.preloadSize == 0)
        return 0;
    bundle.AppendPreloadSlice(main, list);
    return main.asset.GetInstanceID();
}
