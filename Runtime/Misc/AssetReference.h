#pragma once
// Keeps an asset alive while something outside the object graph uses it:
// each AssetReference counts one reference to an instance ID in the
// process-wide AssetReferenceStorage, whose IDs the unused-asset collection
// treats as roots. Main thread only.
#include <unordered_map>
#include "Runtime/BaseClasses/PPtr.h"

struct GarbageCollectorThreadState;

class AssetReferenceStorage
{
public:
    // Registers the storage's roots with the collection hooks.
    AssetReferenceStorage();
    ~AssetReferenceStorage();

    void AddReference(int instanceID);
    // Only for an ID that holds a reference.
    void ReleaseReference(int instanceID);
    // 0 for an ID without references.
    int GetReferenceCount(int instanceID) const;
    size_t GetReferencedCount() const { return m_Counts.size(); }

    static void GarbageCollectCallback(GarbageCollectorThreadState& threadState);

private:
    std::unordered_map<int, int, InstanceIDHashFunctor> m_Counts;
};

class AssetReference
{
public:
    AssetReference() : m_InstanceID(0) {}
    // The reference must name an object.
    explicit AssetReference(PPtr<Object> object);
    AssetReference(const AssetReference& other);
    AssetReference& operator=(const AssetReference& other);
    ~AssetReference();

    int GetInstanceID() const { return m_InstanceID; }

    // Made on first use; destroyed at shutdown.
    static AssetReferenceStorage& GetAssetReferenceStorage();

private:
    int m_InstanceID;
};
