#pragma once
// The table of contents of a loaded asset bundle (class 142): its assets by
// lower-case path with the slice of the preload table each needs, the main
// asset, the class versions it was built with, its name and the bundles it
// depends on. It is stored in the bundle (local identifier 1 or 2 of its first
// serialized file); at run time it also keeps a lookup by instance ID and by
// file name, and the archive and disk location that back it.
//
// Damaged data: every preload slice (preloadIndex, preloadSize) is checked
// against the preload table when the bundle is read; a slice that does not
// lie inside the table is reported once and emptied, so no lookup reads
// outside the table. HasInvalidPreloadData tells the loader.
//
// Threads: the containers are written only while the object is read; they
// are read afterwards on the main thread and on the loading thread under the
// bundle manager's read lock. The bundle takes no lock itself.
#include <map>
#include <unordered_map>
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/dynamic_array.h"

class ArchiveStorageReader;

class AssetBundle : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundle, NamedObject, 142, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct AssetInfo
    {
        DECLARE_SERIALIZE(AssetInfo)
        int32_t preloadIndex = 0;
        int32_t preloadSize = 0;
        PPtr<Object> asset;
    };
    struct ClassCompatibility
    {
        int16_t version;
        int16_t minimumVersion;
    };
    typedef std::multimap<core::string, AssetInfo> AssetMap;
    typedef std::pair<AssetMap::const_iterator, AssetMap::const_iterator> range;

    // The root under which the files of loaded bundles are mounted.
    static const char* const kAssetBundleRootPath;   // "archive:/"
    enum { kCurrentVersion = 3, kDefaultHideFlags = 0x3D };

    AssetBundle(const MemLabelId& label, ObjectCreationMode mode);
    ~AssetBundle() override;

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // The container entries a path or file name selects (see the .cpp).
    range GetPathRange(const core::string& path) const;
    range GetAll() const { return range(m_Container.begin(), m_Container.end()); }
    // Appends the asset's preload list; false when the asset has no entry.
    bool GetPreloadData(int instanceID, dynamic_array<int>& ids) const;
    // Appends the entry's slice of the preload table; false (nothing
    // appended) for a slice outside the table.
    bool AppendPreloadSlice(const AssetInfo& info, dynamic_array<int>& ids) const;
    // The first asset the path selects whose class derives from classID.
    Object* GetImpl(int classID, const core::string& path) const;
    void DebugPrintContents() const;
    void BuildLookupAndNameContainerFromPathContainer();
    bool HasInvalidPreloadData() const { return m_HasInvalidPreloadData; }

    uint32_t m_RuntimeCompatibility;
    AssetInfo m_MainAsset;
    std::vector<PPtr<Object> > m_PreloadTable;
    AssetMap m_Container;
    AssetMap m_NameContainer;
    std::unordered_map<int, const AssetInfo*> m_Lookup;
    ArchiveStorageReader* m_ArchiveStorage;
    core::string m_StoragePath;
    bool m_StorageIsCached;
    core::string m_AssetBundleName;
    std::vector<core::string> m_Dependencies;
    std::map<int, int> m_ClassVersionMap;
    bool m_IsStreamedSceneAssetBundle;

private:
    template<class TransferFunction>
    void TransferCurrentForm(TransferFunction& transfer, bool readCompatibility);
    void ValidatePreloadSlices();

    bool m_HasInvalidPreloadData;
};

// The form bundle paths and names are stored in: ASCII capitals folded to
// lower case, '\\' turned into '/'.
core::string FoldAssetBundlePath(const core::string& path);

// The class versions a bundle must carry to be read: class ID to
// (version, minimum version). Written during class initialisation.
void SetAssetBundleCompatibility(int classID, int version, int minimumVersion);
// (0, 0) for a class without an entry.
AssetBundle::ClassCompatibility GetAssetBundleCompatibility(int classID);
// Every registered class, by class ID.
const std::map<int, AssetBundle::ClassCompatibility>& GetAllAssetBundleCompatibilities();
