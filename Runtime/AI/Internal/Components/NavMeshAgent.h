#pragma once
// NavMeshAgent (class 195): a game object that moves on the navmesh. It
// keeps its settings and stored form, registers with the navigation manager
// while enabled and, while the world plays over a navmesh, holds a slot of
// the manager's crowd. It forwards destinations, paths, moves and queries
// to the crowd and the manager; once a frame the manager has it write the
// crowd's position and a turned yaw back to its transform. Everything runs
// on the main thread except UpdateTransformGetMessageMask, which the
// manager's transform jobs call, each over its own agents.
#include <cstdint>
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/Internal/NavMeshPath.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Vector3.h"

class Transform;
class dtNavMesh;
class dtQueryFilter;

// What scripts learn of an off-mesh connection.
struct OffMeshLinkData
{
    int32_t valid;
    int32_t activated;
    int32_t instanceID;
    int32_t linkType;
    Vector3f startPosition;
    Vector3f endPosition;
};

class NavMeshAgent : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshAgent, Behaviour, 195, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    NavMeshAgent(const MemLabelId& label, ObjectCreationMode mode);
    ~NavMeshAgent() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Settings; each setter stores, clamps and tells the crowd.
    void SetRadius(float v) { m_Radius = v; UpdateActiveAgentParameters(); }
    float GetRadius() const { return m_Radius; }
    void SetHeight(float v) { m_Height = v; UpdateActiveAgentParameters(); }
    float GetHeight() const { return m_Height; }
    void SetSpeed(float v) { m_Speed = v; UpdateActiveAgentParameters(); }
    float GetSpeed() const { return m_Speed; }
    void SetAcceleration(float v) { m_Acceleration = v; UpdateActiveAgentParameters(); }
    float GetAcceleration() const { return m_Acceleration; }
    void SetAngularSpeed(float v) { m_AngularSpeed = v; UpdateActiveAgentParameters(); }
    float GetAngularSpeed() const { return m_AngularSpeed; }
    void SetStoppingDistance(float v) { m_StoppingDistance = v; UpdateActiveAgentParameters(); }
    float GetStoppingDistance() const { return m_StoppingDistance; }
    void SetAvoidancePriority(int v) { m_AvoidancePriority = v; UpdateActiveAgentParameters(); }
    int GetAvoidancePriority() const { return m_AvoidancePriority; }
    void SetObstacleAvoidanceType(int v) { m_ObstacleAvoidanceType = v; UpdateActiveAgentParameters(); }
    int GetObstacleAvoidanceType() const { return m_ObstacleAvoidanceType; }
    void SetAreaMask(uint32_t v) { m_WalkableMask = v; UpdateActiveAgentParameters(); }
    uint32_t GetAreaMask() const { return m_WalkableMask; }
    void SetAutoRepath(bool v) { m_AutoRepath = v; UpdateActiveAgentParameters(); }
    bool GetAutoRepath() const { return m_AutoRepath; }
    void SetAutoBraking(bool v) { m_AutoBraking = v; UpdateActiveAgentParameters(); }
    bool GetAutoBraking() const { return m_AutoBraking; }
    void SetAutoTraverseOffMeshLink(bool v) { m_AutoTraverseOffMeshLink = v; UpdateActiveAgentParameters(); }
    bool GetAutoTraverseOffMeshLink() const { return m_AutoTraverseOffMeshLink; }
    void SetBaseOffset(float v);
    float GetBaseOffset() const { return m_BaseOffset; }
    void SetUpdateRotation(bool v);
    bool GetUpdateRotation() const { return (m_UpdateSwitches & kUpdateRotation) != 0; }
    void SetUpdatePosition(bool v) { m_UpdateSwitches = uint8_t(v ? m_UpdateSwitches | kUpdatePosition : m_UpdateSwitches & ~kUpdatePosition); }
    bool GetUpdatePosition() const { return (m_UpdateSwitches & kUpdatePosition) != 0; }
    float GetYaw() const { return m_Yaw; }
    void SetYaw(float yaw) { m_Yaw = yaw; }

    void UpdateActiveAgentParameters();
    void FillAgentParams(dtCrowdAgentParams& params) const;
    // (horizontal, vertical) scale of the transform's lossy world scale.
    void CalculateDimensionScales(float& horizontal, float& vertical) const;
    float CalculateScaledRadius() const;
    float CalculateScaledHeight() const;

    // Crowd membership.
    void AddToCrowdSystem();
    void RemoveFromCrowdSystem();
    void OnNavMeshAdded();
    bool InCrowdSystem() const { return m_AgentHandle != -1; }
    dtCrowdHandle GetAgentHandle() const { return m_AgentHandle; }
    dtCrowd* GetCrowdSystem() const;
    dtNavMesh* GetInternalNavMesh() const;
    const dtCrowdAgent* GetInternalAgent() const;
    const dtQueryFilter* GetFilter() const;
    int GetManagerHandle() const { return m_ManagerHandle; }

    // Positions.
    Vector3f GetGroundPositionFromTransform() const;
    void SetTransformFromGroundPosition(const Vector3f& p);
    Vector3f GetGroundPosition() const;
    Vector3f GetPosition() const;
    void SetPosition(const Vector3f& p);
    void Move(const Vector3f& offset);
    bool Warp(const Vector3f& p);

    // Destination, path and state.
    bool SetDestination(const Vector3f& target);
    Vector3f GetDestination() const;
    void ResetPath();
    void Stop();
    void Resume();
    bool HasPath() const;
    float GetRemainingDistance() const;
    bool IsPathValid() const;
    bool IsPathPartial() const;
    bool IsPathStale() const;
    int GetPathStatus() const;
    bool PathPending() const;
    bool IsOnOffMeshLink() const;
    Vector3f GetVelocity() const;
    Vector3f GetDesiredVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetSteeringTarget() const;
    Vector3f GetEndPositionOfCurrentPath() const;
    void CompleteOffMeshLink();
    void SetAreaCost(unsigned int area, float cost);
    float GetAreaCost(unsigned int area) const;
    uint64_t GetInternalAnimationPolyRef() const;
    void SetInternalAnimationPolyRef(uint64_t ref);

    bool SetPath(const NavMeshPath* path);
    void CopyPath(NavMeshPath* path) const;
    bool Raycast(const Vector3f& target, NavMeshHit* hit);
    bool DistanceToEdge(NavMeshHit* hit);
    int CalculatePolygonPath(const Vector3f& target, NavMeshPath* path);
    uint32_t GetCurrentPolygonMask() const;
    bool SamplePathPosition(int areaMask, float maxDistance, NavMeshHit* hit);

    bool SetOffMeshLinkDataFlags(OffMeshLinkData* data, uint64_t ref) const;
    bool GetCurrentOffMeshLinkData(OffMeshLinkData* data) const;
    bool GetNextOffMeshLinkData(OffMeshLinkData* data) const;
    void ActivateCurrentOffMeshLink(bool activated);

    // The manager's transform jobs.
    int UpdateTransformGetMessageMask(float deltaTime, Transform** transform);
    void OnTransformChanged(int mask);
    void UpdateRotation(Transform& transform, float deltaTime);

private:
    enum { kUpdatePosition = 1, kUpdateRotation = 2 };
    Transform* GetTransformPtr() const;
    // Turns m_Yaw towards the agent's velocity (read from the transform
    // first when unknown) and returns it.
    float TurnYaw(const Transform& transform, const dtCrowdAgent& agent, float deltaTime);

    float m_Radius = 0.5f;
    float m_Height = 2.0f;
    float m_BaseOffset = 0.0f;
    float m_Speed = 3.5f;
    float m_AngularSpeed = 120.0f;
    float m_Yaw;
    float m_Acceleration = 8.0f;
    float m_StoppingDistance = 0.0f;
    dtCrowdHandle m_AgentHandle = -1;
    int32_t m_DeactivatedLinkInstanceID = 0;
    uint64_t m_DeactivatedLinkRef = 0;
    int32_t m_ManagerHandle = -1;
    int32_t m_ObstacleAvoidanceType = 4;
    uint32_t m_WalkableMask = 0xFFFFFFFFu;
    int32_t m_AvoidancePriority = 50;
    bool m_AutoTraverseOffMeshLink = true;
    bool m_AutoBraking = true;
    bool m_AutoRepath = true;
    uint8_t m_UpdateSwitches = kUpdatePosition | kUpdateRotation;
};
