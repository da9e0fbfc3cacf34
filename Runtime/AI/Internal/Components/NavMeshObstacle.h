#pragma once
// NavMeshObstacle (class 208): a box or capsule around a game object that
// agents must not walk through. Each frame the navigation manager asks it
// whether it moved or came to rest (UpdateState) and then uses it either as
// a crowd obstacle that agents steer around or, while it carves and rests,
// as a carve record cut out of the tiles under it. The component keeps the
// shape, watches its transform and bumps m_Version whenever the carved shape
// must be rebuilt. Main thread only.
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveData.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

class Transform;

class NavMeshObstacle : public Behaviour
{
    REGISTER_DERIVED_CLASS(NavMeshObstacle, Behaviour, 208, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Change bits of m_Status.
    enum
    {
        kPositionChanged = 1,
        kRotationChanged = 2,
        kScaleChanged = 4,
        // The shape or a carving setting changed, or the obstacle was just
        // loaded or registered: a fresh snapshot and a new version.
        kForceRebuild = 8
    };

    NavMeshObstacle(const MemLabelId& label, ObjectCreationMode mode);
    ~NavMeshObstacle() override;

    static void InitializeClass();
    static void CleanupClass() {}
    static const Vector3f s_DefaultBoxExtents;
    static const Vector3f s_DefaultCylinderExtents;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    int CalculateSupportedMessages() override { return 32; }
    void AddToManager() override;
    void RemoveFromManager() override;
    void OnNavMeshInitialize() {}
    void OnNavMeshCleanup() {}

    void SetShape(NavMeshObstacleShape shape);
    NavMeshObstacleShape GetShape() const { return m_Shape; }
    void SetCenter(const Vector3f& center);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetExtents(const Vector3f& extents);
    const Vector3f& GetExtents() const { return m_Extents; }
    void SetRadius(float radius);
    float GetRadius() const { return m_Extents.x; }
    void SetHeight(float height);
    float GetHeight() const { return m_Extents.y * 2.0f; }
    void SetCarving(bool carve);
    bool GetCarving() const { return m_Carve; }
    void SetCarveOnlyStationary(bool value);
    bool GetCarveOnlyStationary() const { return m_CarveOnlyStationary; }
    void SetMoveThreshold(float value);
    float GetMoveThreshold() const { return m_MoveThreshold; }
    void SetTimeToStationary(float value) { m_TimeToStationary = value; }
    float GetTimeToStationary() const { return m_TimeToStationary; }
    void SetVelocity(const Vector3f& velocity);
    const Vector3f& GetVelocity() const { return m_Velocity; }
    void FitExtents();

    Vector3f GetWorldCenter() const;
    Vector3f GetWorldExtents() const;
    void GetWorldCenterAndAxes(Vector3f& center, Vector3f& xAxis, Vector3f& yAxis, Vector3f& zAxis) const;
    void GetCarveData(NavMeshCarveData& out) const;

    bool HasMoved(float threshold) const;
    void UpdateState();
    void SnapshotTransform();
    void OnTransformChanged(int mask);

    bool IsMoving() const { return m_Moving != 0; }
    int GetVersion() const { return m_Version; }
    int GetStatus() const { return m_Status; }
    int GetManagerHandle() const { return m_ManagerHandle; }

private:
    Transform* GetTransformPtr() const;
    // Asks the manager to visit the obstacle at its next update; changes
    // reach it this way instead of by polling the transform each frame.
    void QueueUpdate();
    void ForceRebuild();

    int m_ManagerHandle = -1;
    NavMeshObstacleShape m_Shape = kObstacleShapeBox;
    Vector3f m_Center = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_Extents = Vector3f(0.5f, 1.0f, 0.5f);
    bool m_Carve = false;
    bool m_CarveOnlyStationary = true;
    float m_MoveThreshold = 0.1f;
    float m_TimeToStationary = 0.5f;
    Vector3f m_Velocity = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_LastPosition = Vector3f(0.0f, 0.0f, 0.0f);
    Quaternionf m_LastRotation = Quaternionf::identity();
    Vector3f m_LastScale = Vector3f(1.0f, 1.0f, 1.0f);
    float m_LastExtentsSqr = 0.0f;
    int m_Status = kForceRebuild;
    int m_Moving = 0;
    float m_StationaryTime = 0.0f;
    int m_Version = 0;
};
