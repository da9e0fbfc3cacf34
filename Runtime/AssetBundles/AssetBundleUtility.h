#pragma once
// Lookups over loaded bundles: the folder a bundle's files mount under, its
// scene names, the compatibility tests a bundle must pass to be loaded, and
// the synchronous loads of its assets by name and managed type.
//
// Main thread. The loaders load through the persistent manager and take the
// bundle manager's read lock; they return null or append nothing when an
// asset is missing or of another type, and log nothing.
#include <vector>
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Utilities/dynamic_bitset.h"

// "CAB…" and "CustomAssetBundle…": the name and '/'; "BuildPlayer…": the name
// without extension and '/'; anything else (case-sensitive): empty.
core::string GetAssetBundlePrefix(const core::string& fileName);
// "archive:/" followed by GetAssetBundlePrefix.
core::string GetAbsoluteAssetBundlePrefix(const core::string& fileName);
bool IsAssetBundleFilename(const core::string& fileName);
// The text after the last '/', cut before its last '.'.
core::string GetFileNameWithoutExtension(const core::string& path);
// A scene bundle's scene names (its keys' file names, in container order).
void GetAllSceneNamesFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& names);
// A scene bundle's container keys, in container order.
void GetAllScenePathsFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& paths);
// An asset bundle's container keys, each path once (sub-assets share it).
void GetAllAssetNamesFromAssetBundle(const AssetBundle& bundle, std::vector<core::string>& names);
// Fails (with the message in error) for a bundle built for a runtime that
// cannot read it.
bool TestAssetBundleCompatibility(const AssetBundle& bundle, const core::string& bundleName, core::string& error);
// Fails for a bundle that stores a registered class (classIDs: the classes
// its first file stores) at a version below the class's minimum.
bool TestAssetBundleRuntimeClassCompatibility(const AssetBundle& bundle, const dynamic_bitset& classIDs, const core::string& bundleName,
                                              core::string& error);
// Fails for a file (loaded in the persistent manager) whose stored type
// hashes differ from the build's; a file with type trees always passes.
bool TestAssetBundleCompatibility(const core::string& filePath, const core::string& bundleName, core::string& error);
// Unloads the persistent manager's stream of each path, in order.
void UnloadAssetBundleFileStreams(const std::vector<core::string>& filePaths);

// Whether the managed class of a native class ID (or of its nearest ancestor
// with one) is type or derives from it; false without a managed runtime.
bool ScriptingClassOfClassIDIsSubclassOf(int classID, ScriptingClassPtr type);
// Whether the object's managed wrapper is of class type or derives from it.
bool ObjectWrapperIsSubclassOf(Object* object, ScriptingClassPtr type);

// The main asset, loaded with what it needs; null when the bundle has none.
Object* LoadMainObjectFromAssetBundle(AssetBundle& bundle);
// Appends the assets of the range whose managed class matches, each loaded
// with its preload objects (its scripts first).
void LoadAssetsFromAssetBundle(AssetBundle& bundle, AssetBundle::range range, ScriptingClassPtr type, bool stopAtFirst,
                               dynamic_array<Object*>& objects);
// Every matching asset of the name (of the whole bundle for an empty name).
void LoadAssetWithSubAssetFromAssetBundle(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type,
                                          dynamic_array<Object*>& objects);
// The first matching asset of the name, or null.
Object* LoadNamedObjectFromAssetBundle(AssetBundle& bundle, const core::string& name, ScriptingClassPtr type);
