#pragma once
// Lookups over loaded bundles: the folder a bundle's files mount under, its
// scene names, and the compatibility tests a bundle must pass to be loaded.
#include <vector>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/dynamic_bitset.h"

class AssetBundle;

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
