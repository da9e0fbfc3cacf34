#pragma once
// Unloading one asset bundle: out of the bundle registry, its objects
// detached from their files (or destroyed with them), the bundle object
// destroyed, its file streams unloaded, its archive unmounted and released,
// and its backing temporary location deleted. Main thread.
class AssetBundle;

// Storage paths below this root are folders of the memory file system; the
// bundle that owns one holds a mount of it until it is unloaded.
extern const char* const kMemoryStoragePrefix;   // "mem:/"

// With unloadAllLoadedObjects the objects loaded from the bundle are
// destroyed too; otherwise they stay alive, detached from the bundle.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects);
