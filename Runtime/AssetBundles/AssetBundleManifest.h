#pragma once
// The manifest a build stores beside a set of bundles (class 290): every
// bundle of the set by index with its name, version hash and direct
// dependencies, and the bundles that exist in variants. Names are stored in
// lower case with '/'; a lookup folds ASCII capitals and turns '\\' into
// '/'. Every list comes back sorted byte-wise.
#include <map>
#include <set>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Misc/BuildSettings.h"

class AssetBundleManifest : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundleManifest, NamedObject, 290, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct AssetBundleInfo
    {
        DECLARE_SERIALIZE(AssetBundleInfo)
        SerializedHash128 hash;
        std::set<int> dependencies;
    };
    enum { kDefaultHideFlags = 0x3D };

    AssetBundleManifest(const MemLabelId& label, ObjectCreationMode mode);
    ~AssetBundleManifest() override {}

    // -1 for an unknown name.
    int GetAssetBundleIndex(const core::string& name) const;
    void GetAllAssetBundles(std::vector<core::string>& out) const;
    void GetAllAssetBundlesWithVariant(std::vector<core::string>& out) const;
    void CollectDirectDependencies(const core::string& name, std::vector<core::string>& out) const;
    // Everything reachable through dependencies, the bundle itself left out.
    void CollectAllDependencies(const core::string& name, std::vector<core::string>& out) const;
    // All-zero (with a warning) for an unknown name.
    Hash128 GetAssetBundleHash(const core::string& name) const;

    std::map<int, AssetBundleInfo> m_AssetBundleInfos;
    std::map<int, core::string> m_AssetBundleNames;
    std::set<int> m_AssetBundlesWithVariant;

private:
    core::string NameOf(int index) const;
};
