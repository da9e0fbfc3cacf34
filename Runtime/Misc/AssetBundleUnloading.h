#pragma once
// Unloading one asset bundle: out of the bundle registry, its objects
// detached from their files (or destroyed with them), the bundle object
// destroyed, its file streams unloaded, its archive unmounted and released,
// and its backing temporary location deleted. Main thread.
class AssetBundle;

// With unloadAllLoadedObjects the objects loaded from the bundle are
// destroyed too; otherwise they stay alive, detached from the bundle.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects);
