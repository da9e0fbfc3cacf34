/*
 * Counts references per instance ID in one process-wide storage and marks each counted ID as a
 * root when assets are collected. AssetReference objects drive the counts: constructing or copying
 * one adds a reference, assigning moves it from the old ID to the new, and destroying gives it
 * back. ID 0 means no object. The storage comes from the start-up hook or the first use, whichever
 * is earlier.
 */
#include "Runtime/Misc/AssetReference.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    AssetReferenceStorage* g_AssetReferenceStorage = nullptr;

    // Reached from the start-up hook and from each storage access; the null check keeps a later
    // call from replacing a storage that already holds counts.
    void CreateAssetReferenceStorage(void*)
    {
        if (g_AssetReferenceStorage == nullptr)
            g_AssetReferenceStorage = new AssetReferenceStorage();
    }
    void DestroyAssetReferenceStorage(void*)
    {
        delete g_AssetReferenceStorage;
        // Cleared so that the collection callback sees there is no storage, and a later access
        // builds a new one.
        g_AssetReferenceStorage = nullptr;
    }
    RegisterRuntimeInitializeAndCleanup s_AssetReferenceStorageCallbacks(CreateAssetReferenceStorage, DestroyAssetReferenceStorage, 0);
}

AssetReferenceStorage& AssetReference::GetAssetReferenceStorage()
{
    CreateAssetReferenceStorage(nullptr);
    return *g_AssetReferenceStorage;
}

AssetReferenceStorage::AssetReferenceStorage()
{
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Register(GarbageCollectCallback);
}

AssetReferenceStorage::~AssetReferenceStorage()
{
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Unregister(GarbageCollectCallback);
}

void AssetReferenceStorage::AddReference(int instanceID)
{
    // A new ID is inserted with 0 first, so its first reference makes 1.
    m_Counts[instanceID]++;
}

void AssetReferenceStorage::ReleaseReference(int instanceID)
{
    std::unordered_map<int, int, InstanceIDHashFunctor>::iterator found = m_Counts.find(instanceID);
    // The entry must go at zero, because the callback marks each key whatever its count. With two
    // references, the first release leaves 1 and the ID stays a root; the second erases it.
    if (found != m_Counts.end() && --found->second <= 0)
        m_Counts.erase(found);
}

int AssetReferenceStorage::GetReferenceCount(int instanceID) const
{
    std::unordered_map<int, int, InstanceIDHashFunctor>::const_iterator found = m_Counts.find(instanceID);
    return found != m_Counts.end() ? found->second : 0;
}

void AssetReferenceStorage::GarbageCollectCallback(GarbageCollectorThreadState& threadState)
{
    if (g_AssetReferenceStorage == nullptr)
        return;
    for (const auto& entry : g_AssetReferenceStorage->m_Counts)
        MarkInstanceIDAsRoot(entry.first, threadState);
}

AssetReference::AssetReference(PPtr<Object> object) : m_InstanceID(object.GetInstanceID())
{
    GetAssetReferenceStorage().AddReference(m_InstanceID);
}

AssetReference::AssetReference(const AssetReference& other) : m_InstanceID(other.m_InstanceID)
{
    if (m_InstanceID != 0)
        GetAssetReferenceStorage().AddReference(m_InstanceID);
}

AssetReference& AssetReference::operator=(const AssetReference& other)
{
    // With equal IDs the count is already right; releasing first could drop it to zero for a
    // moment.
    if (this == &other || m_InstanceID == other.m_InstanceID)
        return *this;
    if (m_InstanceID != 0)
        GetAssetReferenceStorage().ReleaseReference(m_InstanceID);
    m_InstanceID = other.m_InstanceID;
    if (m_InstanceID != 0)
        GetAssetReferenceStorage().AddReference(m_InstanceID);
    return *this;
}

AssetReference::~AssetReference()
{
    if (m_InstanceID != 0)
        GetAssetReferenceStorage().ReleaseReference(m_InstanceID);
}
