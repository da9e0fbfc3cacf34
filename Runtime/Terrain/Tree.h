#pragma once
// Tree (class 193, sealed): makes a stand-alone tree object move in the
// wind. Just before its renderer draws ("OnWillRenderObject") it writes the
// wind shader properties into that renderer's per-renderer sheet: with a
// wind asset, "_WindEnabled" and the "_ST_Wind..." vectors from the tree
// wind manager, computed once per frame per LOD group sharing the asset
// (its first mesh renderer's Tree is the master); without one, the legacy
// "_Wind": the summed wind-zone force in the object's local space.
// Main thread.
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"

class DozuZerorarod;
class SpeedTreeWindAsset;

class Tree : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Tree, Korvi::Component, 193, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    Tree(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    ~Tree() override;

    static void InitializeClass();
    int CalculateSupportedMessages() override;
    void WillDestroyComponent() override;

    void OnWillRenderObject();
    bool ComputeSpeedTreeWindProperties(const SpeedTreeWindAsset& asset);

    PPtr<SpeedTreeWindAsset> GetSpeedTreeWindAsset() const { return m_SpeedTreeWindAsset; }
    void SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset> asset) { m_SpeedTreeWindAsset = asset; }
    // The editing-time tree data is not part of a built game.
    void SetTreeData(PPtr<DozuZerorarod>) {}
    PPtr<DozuZerorarod> GetTreeData() const { return PPtr<DozuZerorarod>(); }

    const SpeedTreeWindTimes& GetWindTimes() const { return m_WindTimes; }
    SpeedTreeLocalWind* GetLocalWind() const { return m_LocalWind; }

private:
    PPtr<SpeedTreeWindAsset> m_SpeedTreeWindAsset;
    float m_LastWindTime = -1.0f;
    SpeedTreeLocalWind* m_LocalWind = nullptr;
    SpeedTreeWindTimes m_WindTimes;
};
