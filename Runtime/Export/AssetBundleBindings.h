#pragma once
// The hand-written bodies of the script API's asset-bundle and manifest
// calls: loads from files and memory, at once or as request objects that
// hold the bundle operations, asset loads by name and type, and the name
// lists. Main thread (the thunks check). A body never raises: it records
// the exception and returns, and the thunk raises once its locals are gone.
//
// A request object (AssetBundleCreateRequest, AssetBundleRequest) is made
// without a constructor; its pointer field owns one reference of the
// operation, released by the AsyncOperation's InternalDestroy.
#include "Runtime/Scripting/ScriptingBindingFrame.h"

class AssetBundle;
class AssetBundleLoadFromAsyncOperation;
class AssetBundleLoadAssetOperation;
class AssetBundleManifest;
struct Hash128;

namespace AssetBundleBindings
{
    ScriptingObjectPtr LoadFromFileAsync(ICallString path, uint32_t crc, uint64_t offset, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadFromFile(ICallString path, uint32_t crc, uint64_t offset, ScriptingExceptionRecord& exception);
    // A null array gives null.
    ScriptingObjectPtr LoadFromMemoryAsync(ScriptingArrayPtr binary, uint32_t crc, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadFromMemory(ScriptingArrayPtr binary, uint32_t crc, ScriptingExceptionRecord& exception);

    // Pumps the preload manager on this thread until the load is done; a
    // wait started from inside another wait (a callback the pumping runs)
    // records an invalid operation instead of pumping again.
    ScriptingObjectPtr GetAssetBundle(AssetBundleLoadFromAsyncOperation& self, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr GetMainAsset(AssetBundle& self, ScriptingExceptionRecord& exception);
    // The name with ASCII capitals folded has entries in the bundle.
    bool Contains(AssetBundle& self, ICallString name, ScriptingExceptionRecord& exception);
    // Scene bundles refuse these four with an invalid operation.
    ScriptingObjectPtr LoadAsset_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadAssetAsync_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr LoadAssetWithSubAssets_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type,
                                                      ScriptingExceptionRecord& exception);
    ScriptingObjectPtr LoadAssetWithSubAssetsAsync_Internal(AssetBundle& self, ICallString name, ScriptingObjectPtr type,
                                                            ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAllAssetNames(AssetBundle& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAllScenePaths(AssetBundle& self, ScriptingExceptionRecord& exception);
    void Unload(AssetBundle& self, bool unloadAllLoadedObjects, ScriptingExceptionRecord& exception);

    ScriptingObjectPtr GetAsset(AssetBundleLoadAssetOperation& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAllAssets(AssetBundleLoadAssetOperation& self, ScriptingExceptionRecord& exception);
}

namespace AssetBundleManifestBindings
{
    ScriptingArrayPtr GetAllAssetBundles(AssetBundleManifest& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAllAssetBundlesWithVariant(AssetBundleManifest& self, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetDirectDependencies(AssetBundleManifest& self, ICallString name, ScriptingExceptionRecord& exception);
    ScriptingArrayPtr GetAllDependencies(AssetBundleManifest& self, ICallString name, ScriptingExceptionRecord& exception);
    void GetAssetBundleHash(AssetBundleManifest& self, ICallString name, Hash128& hash, ScriptingExceptionRecord& exception);
}
