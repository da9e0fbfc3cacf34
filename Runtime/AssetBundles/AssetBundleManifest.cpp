/*
 * Answers questions about a set of bundles that are linked by integer index. A query folds the
 * given name, finds its index by scanning the name table, follows the index into the info table
 * and turns dependency indices back into names. The tables are separate, so an index can lack a
 * name or an info record: the first gives an empty string, the second no dependencies or a default
 * hash. List queries clear their output first and sort it last.
 */
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/Word.h"

#include <algorithm>

template<class TransferFunction>
void AssetBundleManifest::AssetBundleInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(hash, "AssetBundleHash");
    transfer.Transfer(dependencies, "AssetBundleDependencies");
}

AssetBundleManifest::AssetBundleManifest(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    SetHideFlags(kDefaultHideFlags);
}

template<class TransferFunction>
void AssetBundleManifest::Transfer(TransferFunction& transfer)
{
    // Base class fields come first. The order of these calls is the stored layout, which a file
    // without type trees gives no other description of.
    Super::Transfer(transfer);
    transfer.Transfer(m_AssetBundleNames, "AssetBundleNames");
    transfer.Transfer(m_AssetBundlesWithVariant, "AssetBundlesWithVariant");
    transfer.Transfer(m_AssetBundleInfos, "AssetBundleInfos");
}

IMPLEMENT_OBJECT_SERIALIZE(AssetBundleManifest)

namespace
{
    // Compares bytes, so empty names come first. Duplicates are kept: two dependencies without a
    // name give two empty strings.
    void SortAndKeep(std::vector<core::string>& out)
    {
        std::sort(out.begin(), out.end(), [](const core::string& a, const core::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    }
}

core::string AssetBundleManifest::NameOf(int index) const
{
    std::map<int, core::string>::const_iterator found = m_AssetBundleNames.find(index);
    return found != m_AssetBundleNames.end() ? found->second : core::string();
}

// The table is keyed by index, so this is a linear scan, and the lowest index wins if a name
// occurs twice. Only the query is folded; stored names must already be in folded form.
int AssetBundleManifest::GetAssetBundleIndex(const core::string& name) const
{
    const core::string folded = FoldAssetBundlePath(name);
    for (const auto& entry : m_AssetBundleNames)
        if (entry.second.size() == folded.size() && memcmp(entry.second.c_str(), folded.c_str(), folded.size()) == 0)
            return entry.first;
    return -1;
}

void AssetBundleManifest::GetAllAssetBundles(std::vector<core::string>& out) const
{
    out.clear();
    for (const auto& entry : m_AssetBundleNames)
        out.push_back(entry.second);
    SortAndKeep(out);
}

void AssetBundleManifest::GetAllAssetBundlesWithVariant(std::vector<core::string>& out) const
{
    out.clear();
    for (int index : m_AssetBundlesWithVariant)
        out.push_back(NameOf(index));
    SortAndKeep(out);
}

void AssetBundleManifest::CollectDirectDependencies(const core::string& name, std::vector<core::string>& out) const
{
    // Cleared before the lookup, so an unknown name leaves an empty list and not the caller's
    // earlier results.
    out.clear();
    const int index = GetAssetBundleIndex(name);
    if (index == -1)
        return;
    std::map<int, AssetBundleInfo>::const_iterator info = m_AssetBundleInfos.find(index);
    if (info != m_AssetBundleInfos.end())
        for (int dependency : info->second.dependencies)
            out.push_back(NameOf(dependency));
    SortAndKeep(out);
}

void AssetBundleManifest::CollectAllDependencies(const core::string& name, std::vector<core::string>& out) const
{
    out.clear();
    const int index = GetAssetBundleIndex(name);
    if (index == -1)
        return;
    // The starting index is not entered here, so a cycle can add it later. For shared in the
    // manifest test, index 2 leads to 1 and 7, and 1 leads back to 2, giving 1, 2 and 7.
    std::set<int> visited;
    std::vector<int> pending(1, index);
    // Depth first without recursion: a long chain cannot exhaust the stack.
    while (!pending.empty())
    {
        const int current = pending.back();
        pending.pop_back();
        std::map<int, AssetBundleInfo>::const_iterator info = m_AssetBundleInfos.find(current);
        if (info == m_AssetBundleInfos.end())
            continue;
        // Indices are marked when pushed, so a shared dependency is not queued twice. Pushing in
        // reverse makes the smallest index come off the stack first; the result does not depend on
        // it.
        for (std::set<int>::const_reverse_iterator it = info->second.dependencies.rbegin(); it != info->second.dependencies.rend(); ++it)
            if (visited.insert(*it).second)
                pending.push_back(*it);
    }
    // Takes out the bundle itself, which is present only if a cycle led back to it.
    visited.erase(index);
    for (int dependency : visited)
        out.push_back(NameOf(dependency));
    SortAndKeep(out);
}

Hash128 AssetBundleManifest::GetAssetBundleHash(const core::string& name) const
{
    const int index = GetAssetBundleIndex(name);
    if (index == -1)
    {
        WarningString(Format("AssetBundle with name \"%s\" doesn't exist in the AssetBundleManifest.", name.c_str()).c_str());
        return Hash128();
    }
    std::map<int, AssetBundleInfo>::const_iterator info = m_AssetBundleInfos.find(index);
    // A known name without an info record gives the default hash without a warning.
    return info != m_AssetBundleInfos.end() ? info->second.hash.value : Hash128();
}

void RegisterClass_AssetBundleManifest()
{
    RegisterInitializeClassCallback(AssetBundleManifest::GetClassIDStatic(), &AssetBundleManifest::RegisterClass, nullptr, nullptr, nullptr);
}
