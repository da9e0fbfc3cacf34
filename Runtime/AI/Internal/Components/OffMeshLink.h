#pragma once
// OffMeshLink (class 191): joins the world positions of two transforms with
// an off-mesh connection of the live navmesh, so agents can cross a gap the
// mesh does not cover. The connection carries the component's instance ID
// as its user ID. It is made at the manager's next update after the link
// registers, and made anew when its area changes, when it is marked dirty
// or, with auto-update, when an end moved more than the connection radius.
// Main thread only.
#include <cstdint>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector3.h"

class Transform;

class OffMeshLink : public Behaviour
{
    REGISTER_DERIVED_CLASS(OffMeshLink, Behaviour, 191, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    OffMeshLink(const MemLabelId& label, ObjectCreationMode mode);
    ~OffMeshLink() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override {}
    void SmartReset() override {}
    void AddToManager() override;
    void RemoveFromManager() override;

    void UpdatePositions();
    void UpdateMovedPositions();
    bool HasEndpointsMoved() const;
    void AddConnection();
    void RemoveConnection();
    // The mesh goes with the connection; the first update over the next
    // mesh (the manager runs none without one) links the ends again.
    void OnNavMeshCleanup()
    {
        RemoveConnection();
        m_PositionsDirty = true;
    }

    void SetCostOverride(float cost);
    float GetCostOverride() const { return m_CostOverride; }
    void SetBiDirectional(bool value) { m_BiDirectional = value; }
    bool GetBiDirectional() const { return m_BiDirectional; }
    void SetActivated(bool value);
    bool GetActivated() const { return m_Activated; }
    bool GetOccupied() const;
    void SetArea(unsigned int area);
    unsigned int GetArea() const { return m_AreaIndex; }
    void SetAutoUpdatePositions(bool value) { m_AutoUpdatePositions = value; }
    bool GetAutoUpdatePositions() const { return m_AutoUpdatePositions; }
    void SetStartTransform(Transform* transform);
    void SetEndTransform(Transform* transform);
    Transform* GetStartTransform() const;
    Transform* GetEndTransform() const;

    uint64_t GetConnectionRef() const { return m_ConnectionRef; }
    bool GetPositionsDirty() const { return m_PositionsDirty; }
    // Set: the manager's next update makes the connection anew.
    void SetPositionsDirty(bool dirty) { m_PositionsDirty = dirty; }
    int GetManagerHandle() const { return m_ManagerHandle; }

private:
    uint64_t m_ConnectionRef = 0;
    PPtr<Transform> m_Start;
    PPtr<Transform> m_End;
    Vector3f m_CachedEndPosition;
    Vector3f m_CachedStartPosition;
    float m_ConnectionRadius = 0.5f;
    float m_CostOverride = -1.0f;
    unsigned int m_AreaIndex = 0;
    int m_ManagerHandle = -1;
    bool m_AutoUpdatePositions = false;
    bool m_PositionsDirty = false;
    bool m_BiDirectional = true;
    bool m_Activated = true;
};
