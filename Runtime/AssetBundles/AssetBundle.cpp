/*
 * Holds the table of contents of an asset bundle: reads and writes it, and finds assets by path,
 * file name or bare name. Reading brings older forms into the current one, empties slices that do
 * not fit the preload table, and then derives two indexes from the path container, one by name
 * without extension and one by instance ID. Path queries are folded before the lookup, while
 * preload queries go from an instance ID to a slice of the shared preload table. A process-wide
 * registry beside the class keeps a version pair per class ID.
 */
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/VirtualFileSystem/AssetBundleFileSystem/AssetBundleFileSystem.h"
#include "Runtime/Utilities/LogAssert.h"

#include <cstring>
#include <type_traits>

const char* const AssetBundle::kAssetBundleRootPath = kAssetBundleFileSystemRoot;

namespace
{
    // Written during class initialisation on the main thread, read afterwards.
    std::map<int, AssetBundle::ClassCompatibility>& CompatibilityRegistry()
    {
        // Constructed on the first call, so a class can register itself without depending on the
        // order of static initialisation.
        static std::map<int, AssetBundle::ClassCompatibility> s_Registry;
        return s_Registry;
    }

    // Shaders are the one class whose stored form a bundle must match; the
    // pair is registered with the bundle class, so that the shaders need not
    // know about bundles.
    const int kShaderClassID = 48;

    // Returns a pointer into path, so the result lives only as long as that string. Only forward
    // slashes separate.
    const char* LastComponent(const char* path)
    {
        const char* slash = strrchr(path, '/');
        return slash != nullptr ? slash + 1 : path;
    }
}

// Turns "Assets\UI\Icon.PNG" into "assets/ui/icon.png". Only ASCII letters change, whatever the
// locale; other bytes pass through, so the length stays the same.
core::string FoldAssetBundlePath(const core::string& path)
{
    core::string lowered(path);
    for (size_t i = 0; i < lowered.size(); i++)
    {
        if (lowered[i] >= 'A' && lowered[i] <= 'Z')
            lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
        else if (lowered[i] == '\\')
            lowered[i] = '/';
    }
    return lowered;
}

void SetAssetBundleCompatibility(int classID, int version, int minimumVersion)
{
    // Creates the entry or overwrites an earlier one, so the last registration of a class wins.
    AssetBundle::ClassCompatibility& entry = CompatibilityRegistry()[classID];
    entry.version = static_cast<int16_t>(version);
    entry.minimumVersion = static_cast<int16_t>(minimumVersion);
}

const std::map<int, AssetBundle::ClassCompatibility>& GetAllAssetBundleCompatibilities() { return CompatibilityRegistry(); }

// An unregistered class gives {0, 0}; find is used so that asking does not add an entry to the
// registry.
AssetBundle::ClassCompatibility GetAssetBundleCompatibility(int classID)
{
    std::map<int, AssetBundle::ClassCompatibility>::const_iterator found = CompatibilityRegistry().find(classID);
    if (found == CompatibilityRegistry().end())
        return AssetBundle::ClassCompatibility{0, 0};
    return found->second;
}

// The two integers describe the slice of m_PreloadTable from preloadIndex up to, but not
// including, preloadIndex + preloadSize.
template<class TransferFunction>
void AssetBundle::AssetInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(preloadIndex, "preloadIndex");
    transfer.Transfer(preloadSize, "preloadSize");
    transfer.Transfer(asset, "asset");
}

AssetBundle::AssetBundle(const MemLabelId& label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_RuntimeCompatibility(1), m_ArchiveStorage(nullptr), m_StorageIsCached(false),
    m_IsStreamedSceneAssetBundle(false), m_HasInvalidPreloadData(false)
{
    SetHideFlags(kDefaultHideFlags);
}

// The archive reference and the backing path are released by the unload.
AssetBundle::~AssetBundle() {}

// The order of the calls is the stored layout, so fields cannot be moved around without a new
// version. Writing always stores the real compatibility value; readCompatibility matters only when
// reading.
template<class TransferFunction>
void AssetBundle::TransferCurrentForm(TransferFunction& transfer, bool readCompatibility)
{
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    transfer.Transfer(m_ClassVersionMap, "m_ClassVersionMap");
    if (readCompatibility || !transfer.IsReading())
        transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
    else
    {
        // A version-2 tree has the field but it is not taken.
        uint32_t ignored = 0;
        // The field still has to be consumed to keep the order of the reads, while
        // m_RuntimeCompatibility stays at the 0 set by Transfer.
        transfer.Transfer(ignored, "m_RuntimeCompatibility");
    }
    transfer.Transfer(m_AssetBundleName, "m_AssetBundleName");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    transfer.Align();
}

template<class TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kCurrentVersion);
    // The constructor's 1 is for bundles made in memory. Starting a read from 0 means that data of
    // version 1 or 2 ends with 0, and only the current form supplies a value.
    if (transfer.IsReading())
        m_RuntimeCompatibility = 0;
    // Only SafeBinaryRead is asked about old versions here; every other transfer takes the data to
    // be in the current form.
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        if (transfer.IsOldVersion(1))
        {
            // The first form: paths to assets, no preload slices.
            std::map<core::string, PPtr<Object> > container;
            PPtr<Object> mainAsset;
            transfer.Transfer(container, "m_Container");
            transfer.Transfer(mainAsset, "m_MainAsset");
            m_Container.clear();
            for (const auto& entry : container)
            {
                AssetInfo info;
                info.asset = entry.second;
                m_Container.insert(AssetMap::value_type(entry.first, info));
            }
            m_MainAsset = AssetInfo();
            m_MainAsset.asset = mainAsset;
        }
        else
            TransferCurrentForm(transfer, !transfer.IsOldVersion(2));
    }
    else
        TransferCurrentForm(transfer, true);
    // Must precede the rebuild below, which copies the entries into m_NameContainer: slices
    // corrected later would stay wrong in those copies.
    if (transfer.IsReading())
        ValidatePreloadSlices();
    BuildLookupAndNameContainerFromPathContainer();
}

IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

void AssetBundle::ValidatePreloadSlices()
{
    const int64_t tableSize = static_cast<int64_t>(m_PreloadTable.size());
    bool invalid = false;
    auto check = [&](AssetInfo& info) {
        // The sum is made in 64 bits so that a huge index cannot wrap round to a negative number
        // and pass. With a table of 10, index 8 and size 2 fit exactly, while size 3 reaches 11
        // and is rejected.
        if (info.preloadIndex < 0 || info.preloadSize < 0 || int64_t(info.preloadIndex) + info.preloadSize > tableSize)
        {
            // An empty slice at 0 always fits, so the asset can still be found and merely has no
            // preload list.
            info.preloadIndex = 0;
            info.preloadSize = 0;
            invalid = true;
        }
    };
    check(m_MainAsset);
    for (AssetMap::iterator it = m_Container.begin(); it != m_Container.end(); ++it)
        check(it->second);
    m_HasInvalidPreloadData = invalid;
    if (invalid)
        ErrorStringMsg("AssetBundle '%s' has preload entries outside its preload table; they are ignored.", GetName());
}

// Both indexes depend on m_Container, and m_Lookup points straight at its entries, so this has to
// run again after any change to the container.
void AssetBundle::BuildLookupAndNameContainerFromPathContainer()
{
    m_NameContainer.clear();
    m_Lookup.clear();
    for (AssetMap::const_iterator it = m_Container.begin(); it != m_Container.end(); ++it)
    {
        core::string name(LastComponent(it->first.c_str()));
        // Only the last extension is cut: "ui/icon.png" is filed under "icon", and "data.tar.gz"
        // under "data.tar".
        const char* dot = strrchr(name.c_str(), '.');
        if (dot != nullptr)
            name.resize(static_cast<size_t>(dot - name.c_str()));
        m_NameContainer.insert(AssetMap::value_type(name, it->second));
        // Insert does not replace, so when one object is listed under several paths, the first
        // entry in container order supplies its preload slice.
        m_Lookup.insert(std::make_pair(it->second.asset.GetInstanceID(), &it->second));
    }
}

// Tries the whole path first, then a file name with extension, then a bare name; a query
// containing a slash gets only the first attempt. Just the query is folded, so stored keys are
// expected to be in folded form already. The range may come from m_Container or from
// m_NameContainer, so callers must compare its ends only with each other.
AssetBundle::range AssetBundle::GetPathRange(const core::string& path) const
{
    const core::string lowered = FoldAssetBundlePath(path);
    range found = m_Container.equal_range(lowered);
    if (found.first != found.second || strchr(lowered.c_str(), '/') != nullptr)
        return found;
    const char* dot = strrchr(lowered.c_str(), '.');
    // A dot at the very end, as in "icon.", does not count as an extension and falls through to
    // the name lookup.
    if (dot != nullptr && dot[1] != '\0')
    {
        // No index exists for file names, so this is a linear scan. It stops at the first matching
        // path and returns the entries of that key alone.
        for (AssetMap::const_iterator it = m_Container.begin(); it != m_Container.end(); ++it)
            if (strcmp(LastComponent(it->first.c_str()), lowered.c_str()) == 0)
                return m_Container.equal_range(it->first);
        return range(m_Container.end(), m_Container.end());
    }
    return m_NameContainer.equal_range(lowered);
}

// Appends to ids without clearing them. False means that the ID is not in this bundle or that its
// slice does not fit the table.
bool AssetBundle::GetPreloadData(int instanceID, dynamic_array<int>& ids) const
{
    std::unordered_map<int, const AssetInfo*>::const_iterator found = m_Lookup.find(instanceID);
    if (found == m_Lookup.end())
        return false;
    return AppendPreloadSlice(*found->second, ids);
}

bool AssetBundle::AppendPreloadSlice(const AssetInfo& info, dynamic_array<int>& ids) const
{
    // Slices were checked on reading; one set by code is checked here.
    if (info.preloadIndex < 0 || info.preloadSize < 0 || size_t(info.preloadIndex) + size_t(info.preloadSize) > m_PreloadTable.size())
        return false;
    for (int32_t i = 0; i < info.preloadSize; i++)
        ids.push_back(m_PreloadTable[static_cast<size_t>(info.preloadIndex + i)].GetInstanceID());
    return true;
}

// Several entries may match one query, so the first whose object exists and derives from classID
// is returned; entries of other types are passed over.
Object* AssetBundle::GetImpl(int classID, const core::string& path) const
{
    range found = GetPathRange(path);
    for (AssetMap::const_iterator it = found.first; it != found.second; ++it)
    {
        Object* object = it->second.asset;
        if (object != nullptr && object->IsDerivedFrom(classID))
            return object;
    }
    return nullptr;
}

void AssetBundle::DebugPrintContents() const
{
    for (AssetMap::const_iterator it = m_Container.begin(); it != m_Container.end(); ++it)
        printf_console("- %s\n", it->first.c_str());
}

void RegisterClass_AssetBundle()
{
    RegisterInitializeClassCallback(AssetBundle::GetClassIDStatic(), &AssetBundle::RegisterClass, nullptr, nullptr, nullptr);
    // From here on shaders report {1, 1} rather than the {0, 0} of an unregistered class.
    SetAssetBundleCompatibility(kShaderClassID, 1, 1);
}
