#pragma once
// The placed trees of a terrain and their prototypes, as stored. The stored
// fields sit inside the detail database's node (they open no node of their
// own); DetailDatabase::Transfer calls TransferFields in place. A tree's
// world position is its normalised position times the heightmap size plus
// the terrain's position, component by component.
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializeTraits.h"

class TerrainData;

struct TreeInstance
{
    DECLARE_SERIALIZE(TreeInstance)
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    float widthScale = 1.0f;
    float heightScale = 1.0f;
    float rotation = 0.0f;
    ColorRGBA32 color = ColorRGBA32(255, 255, 255, 255);
    ColorRGBA32 lightmapColor = ColorRGBA32(255, 255, 255, 255);
    int index = 0;
    // Not stored.
    float sqrCameraDistance = 0.0f;
};

template<class TransferFunction>
void TreeInstance::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(widthScale, "widthScale");
    transfer.Transfer(heightScale, "heightScale");
    transfer.Transfer(rotation, "rotation");
    transfer.Transfer(color, "color");
    transfer.Transfer(lightmapColor, "lightmapColor");
    transfer.Transfer(index, "index");
}

struct TreePrototype
{
    DECLARE_SERIALIZE(TreePrototype)
    PPtr<GameObject> prefab;
    float bendFactor = 0.0f;
};

template<class TransferFunction>
void TreePrototype::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(prefab, "prefab");
    transfer.Transfer(bendFactor, "bendFactor");
}

class TreeDatabase
{
public:
    explicit TreeDatabase(TerrainData* owner) : m_TerrainData(owner) {}

    TerrainData* GetTerrainData() const { return m_TerrainData; }
    std::vector<TreeInstance>& GetInstances() { return m_Instances; }
    const std::vector<TreeInstance>& GetInstances() const { return m_Instances; }
    std::vector<TreePrototype>& GetTreePrototypes() { return m_TreePrototypes; }
    const std::vector<TreePrototype>& GetTreePrototypes() const { return m_TreePrototypes; }
    // Set when the enclosing stored node is version 1 or older: those
    // prototypes were placed without their prefab's scale.
    bool GetLegacyUnscaledPrototypes() const { return m_LegacyUnscaledPrototypes; }

    // Appends the instance; false (nothing added) when its prototype index
    // names no prototype.
    bool AddTree(const TreeInstance& instance);
    // The steps of the tree code on load and unload; none has work here yet
    // (readers of instances check the prototype index themselves).
    void RefreshPrototypes() {}
    void ValidateTrees() {}
    void MainThreadCleanup() {}

    // The two stored fields, written into the enclosing node.
    template<class TransferFunction>
    void TransferFields(TransferFunction& transfer, int enclosingVersion);

private:
    TerrainData* m_TerrainData;
    std::vector<TreeInstance> m_Instances;
    std::vector<TreePrototype> m_TreePrototypes;
    bool m_LegacyUnscaledPrototypes = false;
};

template<class TransferFunction>
void TreeDatabase::TransferFields(TransferFunction& transfer, int enclosingVersion)
{
    transfer.Transfer(m_Instances, "m_TreeInstances");
    transfer.Transfer(m_TreePrototypes, "m_TreePrototypes");
    if (transfer.IsReading() && enclosingVersion <= 1)
        m_LegacyUnscaledPrototypes = true;
}
