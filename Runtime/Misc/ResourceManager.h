#pragma once
// The assets scripts may load by path: a multimap from lower-case path to
// object (one path may name several objects, kept in stored order) and, per
// asset, the assets it depends on, sorted by the asset's instance ID after
// every read so lookups are binary searches. Class 147, manager-context
// slot 12; loaded with the global managers. Its references do not keep
// assets alive when unused assets are collected. Main thread, or the
// loading thread for the dependency queries of a queued load.
#include <map>
#include <vector>
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/dynamic_array.h"

class ResourceManager : public GlobalGameManager
{
    REGISTER_DERIVED_CLASS(ResourceManager, GlobalGameManager, 147, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct Dependency
    {
        DECLARE_SERIALIZE(ResourceManager_Dependency)
        PPtr<Object> m_Object;
        std::vector<PPtr<Object> > m_Dependencies;
    };
    typedef std::multimap<core::string, PPtr<Object> > Container;
    typedef std::pair<Container::const_iterator, Container::const_iterator> Range;

    ResourceManager(const MemLabelId& label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}
    ~ResourceManager() override {}

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }

    // The entries stored under the path, its ASCII capitals made small.
    Range GetPathRange(const core::string& path) const;
    Range GetAll() const { return Range(m_Container.begin(), m_Container.end()); }
    // Appends the ID and, depth first, its recorded dependencies, each once.
    void FindDependencies(int instanceID, dynamic_array<int>& out) const;
    // Loads what the asset needs before it is used: first every script
    // (class 115) reachable from it, then every other dependency, depth
    // first in stored order, each asset expanded once per pass.
    void PreloadDependencies(int instanceID);
    void ClearDependencyInfo() { m_DependentAssets.clear(); }

    // For the build writer and tests: adds an entry (the path is lower-cased)
    // and an asset's dependencies.
    void AddResource(const core::string& path, Object* object) { AddResource(path, object != nullptr ? object->GetInstanceID() : 0); }
    void AddResource(const core::string& path, int instanceID);
    void AddDependencies(Object* object, const std::vector<Object*>& dependencies);
    void AddDependencies(int instanceID, const std::vector<int>& dependencies);
    // Sorts the dependency list by the asset's instance ID (done after reads).
    void SortDependencies();

private:
    const Dependency* FindDependencyEntry(int instanceID) const;
    void PreloadDependencies(int instanceID, bool scriptsOnly, dynamic_array<int>& visited);

    Container m_Container;
    std::vector<Dependency> m_DependentAssets;
};

ResourceManager* GetResourceManagerPtr();
ResourceManager& GetResourceManager();
