/*
 * Maps resource paths to objects and keeps, for each object, the list of objects it depends on.
 * Paths are lowercased both when added and when looked up, so lookups ignore ASCII case. The
 * dependency list is kept sorted by instance ID, after reading and after each addition, because
 * lookups use binary search. On top of that search, dependencies can be collected into a list or
 * loaded ahead of use.
 */
#include "Runtime/Misc/ResourceManager.h"
#include <algorithm>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
    enum { kMonoScriptClassID = 115 };

    // Changes only A to Z, so "Textures/Rock" becomes "textures/rock" and bytes of non-ASCII
    // characters stay as they are.
    core::string ToLowerASCII(const core::string& text)
    {
        core::string lower = text;
        for (size_t i = 0; i < lower.size(); i++)
            if (lower[i] >= 'A' && lower[i] <= 'Z')
                lower[i] = static_cast<char>(lower[i] - 'A' + 'a');
        return lower;
    }

    // Sorting and searching must share this order, or the binary search would miss entries.
    bool DependencyLess(const ResourceManager::Dependency& a, const ResourceManager::Dependency& b)
    {
        return a.m_Object.GetInstanceID() < b.m_Object.GetInstanceID();
    }
}

template<class TransferFunction>
void ResourceManager::Dependency::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Object, "m_Object");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
}

template<class TransferFunction>
void ResourceManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_DependentAssets, "m_DependentAssets");
    if (transfer.IsReading())
        SortDependencies();
}

IMPLEMENT_OBJECT_SERIALIZE(ResourceManager)

void ResourceManager::SortDependencies()
{
    // Stable, so of several entries for one object the earliest added stays first, and that is the
    // one FindDependencyEntry returns.
    std::stable_sort(m_DependentAssets.begin(), m_DependentAssets.end(), DependencyLess);
}

ResourceManager::Range ResourceManager::GetPathRange(const core::string& path) const
{
    return m_Container.equal_range(ToLowerASCII(path));
}

// The pointer leads into the vector, so a later AddDependencies can invalidate it.
const ResourceManager::Dependency* ResourceManager::FindDependencyEntry(int instanceID) const
{
    Dependency key;
    key.m_Object = PPtr<Object>(instanceID);
    std::vector<Dependency>::const_iterator found =
        std::lower_bound(m_DependentAssets.begin(), m_DependentAssets.end(), key, DependencyLess);
    if (found == m_DependentAssets.end() || found->m_Object.GetInstanceID() != instanceID)
        return nullptr;
    return &*found;
}

// The output doubles as the visited set, which ends cycles: if 1 needs 2 and 2 needs 1, the result
// is 1, 2. IDs already in out on entry are not expanded.
void ResourceManager::FindDependencies(int instanceID, dynamic_array<int>& out) const
{
    if (std::find(out.begin(), out.end(), instanceID) != out.end())
        return;
    out.push_back(instanceID);
    const Dependency* entry = FindDependencyEntry(instanceID);
    if (entry == nullptr)
        return;
    for (const PPtr<Object>& dependency : entry->m_Dependencies)
        FindDependencies(dependency.GetInstanceID(), out);
}

// Loads scripts throughout the whole graph first, then everything else. The visited list is
// cleared in between, or the second pass would stop at the root. The root itself is loaded only if
// a dependency leads back to it.
void ResourceManager::PreloadDependencies(int instanceID)
{
    dynamic_array<int> visited(kMemTempAlloc);
    PreloadDependencies(instanceID, true, visited);
    visited.clear();
    PreloadDependencies(instanceID, false, visited);
}

void ResourceManager::PreloadDependencies(int instanceID, bool scriptsOnly, dynamic_array<int>& visited)
{
    if (std::find(visited.begin(), visited.end(), instanceID) != visited.end())
        return;
    const Dependency* entry = FindDependencyEntry(instanceID);
    if (entry == nullptr)
        return;
    visited.push_back(instanceID);
    for (const PPtr<Object>& dependency : entry->m_Dependencies)
    {
        const int id = dependency.GetInstanceID();
        // The class is checked without loading, so the scripts pass doesn't pull in other objects.
        // It still recurses through them to reach scripts deeper down.
        if (!scriptsOnly || GetClassIDWithoutLoadingObject(id) == kMonoScriptClassID)
            InstanceIDToObject(id);
        PreloadDependencies(id, scriptsOnly, visited);
    }
}

void ResourceManager::AddResource(const core::string& path, int instanceID)
{
    m_Container.insert(Container::value_type(ToLowerASCII(path), PPtr<Object>(instanceID)));
}

void ResourceManager::AddDependencies(Object* object, const std::vector<Object*>& dependencies)
{
    std::vector<int> ids;
    // Null objects are recorded as instance ID 0, keeping the list's length and order.
    for (Object* dependency : dependencies)
        ids.push_back(dependency != nullptr ? dependency->GetInstanceID() : 0);
    AddDependencies(object != nullptr ? object->GetInstanceID() : 0, ids);
}

void ResourceManager::AddDependencies(int instanceID, const std::vector<int>& dependencies)
{
    Dependency entry;
    entry.m_Object = PPtr<Object>(instanceID);
    for (int dependency : dependencies)
        entry.m_Dependencies.push_back(PPtr<Object>(dependency));
    m_DependentAssets.push_back(entry);
    SortDependencies();
}

ResourceManager* GetResourceManagerPtr()
{
    return static_cast<ResourceManager*>(GetManagerPtrFromContext(ManagerContext::kResourceManager));
}

ResourceManager& GetResourceManager()
{
    // Dereferences without a check, so the manager must already exist; use the pointer version
    // where it may not.
    return *GetResourceManagerPtr();
}

void RegisterClass_ResourceManager()
{
    RegisterInitializeClassCallback(ResourceManager::GetClassIDStatic(), &ResourceManager::RegisterClass, nullptr, nullptr, nullptr);
}
