#pragma once
// Rigidbody (class 54, sealed): the component that makes a game object a
// simulated body. It owns one dynamic kit actor (user data: this body); the
// colliders of the game object and its descendants attach their shapes to
// it. The actor exists from AwakeFromLoad (in the scene while the game
// object is active) to MainThreadCleanup.
//
// Conventions:
// - Main thread only, between simulation steps.
// - Without an actor every setter stores its value (the next creation
//   applies it) and every getter answers the stored or a neutral value.
// - Values the kit cannot survive (NaN, infinities) are refused: a NaN mass
//   keeps the old mass and is reported once per body.
#include <vector>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/RootMotionData.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Interfaces/RaycastHit.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LinkedList.h"

class Rigidbody;
class Transform;
typedef ListNode<Rigidbody> RigidbodyListNode;

enum RigidbodyInterpolation
{
    kNoInterpolation = 0,
    kInterpolate = 1,
    kExtrapolate = 2
};

enum RigidbodyConstraints
{
    kFreezeNone = 0,
    kFreezePositionX = 2,
    kFreezePositionY = 4,
    kFreezePositionZ = 8,
    kFreezePosition = kFreezePositionX | kFreezePositionY | kFreezePositionZ,
    kFreezeRotationX = 16,
    kFreezeRotationY = 32,
    kFreezeRotationZ = 64,
    kFreezeRotation = kFreezeRotationX | kFreezeRotationY | kFreezeRotationZ
};

enum CollisionDetectionMode
{
    kDiscreteCollisionDetection = 0,
    kContinuousCollisionDetection = 1,
    kContinuousDynamicCollisionDetection = 2
};

// The engine's force modes, as scripts and ConstantForce pass them.
enum ForceMode
{
    kForceModeForce = 0,
    kForceModeImpulse = 1,
    kForceModeVelocityChange = 2,
    kForceModeAcceleration = 5
};

// The pose of an interpolating body before the last simulation step.
struct RigidbodyInterpolationInfo : public ListElement
{
    Vector3f position = Vector3f::zero;
    Quaternionf rotation = Quaternionf::identity();
    // The awake actor's pose the last step wrote back, so that the frames
    // until the next step need not ask the kit for it again. Valid until
    // anything moves the actor, changes its mass frame, kinematic state or
    // sleep (the body forgets it then).
    Vector3f writtenPosition = Vector3f::zero;
    Quaternionf writtenRotation = Quaternionf::identity();
    bool writtenPoseValid = false;
    Rigidbody* body = nullptr;
    // Set when the body was teleported: no blending across the jump.
    bool disabled = true;
};


class Rigidbody : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(Rigidbody, Korvi::Component, 54, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinMass = 1e-7f;
    static constexpr float kMaxMass = 1e9f;

    Rigidbody(const MemLabelId& label, ObjectCreationMode mode);
    ~Rigidbody() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SupportedMessagesDidChange(int mask) override;
    void Deactivate(DeactivateOperation operation) override;

    // --- Actor life cycle ---
    void Create(bool addToScene);
    void CleanupInternal(bool recreateColliders);
    // Every collider whose shape is on the actor makes its shape again.
    void RecreateAttachedColliders();
    bool HasConcaveMeshCollider() const;
    void UpdateSortedBody();
    void UpdateInterpolationNode();
    korvipx::PxRigidDynamic* GetActor() const { return m_Actor; }
    bool IsActorInScene() const { return m_ActorInScene; }

    // --- State and mass ---
    void SetInterpolation(int interpolation);
    int GetInterpolation() const { return m_Interpolate; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetMass(float mass);
    float GetMass() const;
    void SetDensity(float density);
    void SetCenterOfMass(const Vector3f& center);
    Vector3f GetCenterOfMass() const;
    void ResetCenterOfMass();
    void SetInertiaTensor(const Vector3f& tensor);
    Vector3f GetInertiaTensor() const;
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    Quaternionf GetInertiaTensorRotation() const;
    void ResetInertiaTensor();
    Vector3f GetWorldCenterOfMass() const;
    void UpdateMassDistribution();
    void SetDrag(float drag);
    float GetDrag() const;
    void SetAngularDrag(float drag);
    float GetAngularDrag() const;
    void SetUseGravity(bool use);
    bool GetUseGravity() const;
    void SetConstraints(int constraints);
    int GetConstraints() const { return m_Constraints; }
    void SetFreezeRotation(bool freeze);
    bool GetFreezeRotation() const { return (m_Constraints & kFreezeRotation) == kFreezeRotation; }
    void ApplyConstraints();
    void SetCollisionDetectionMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetDetectCollisions(bool detect);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetMaxDepenetrationVelocity(float velocity);
    float GetMaxDepenetrationVelocity() const;
    void SetMaxAngularVelocity(float velocity);
    float GetMaxAngularVelocity() const;
    void SetSolverIterations(int iterations);
    int GetSolverIterations() const;
    void SetSolverVelocityIterations(int iterations);
    int GetSolverVelocityIterations() const;
    void SetSleepThreshold(float threshold);
    float GetSleepThreshold() const;
    // Kept for old scripts: no effect.
    void SetSleepVelocity(float) {}
    void SetSleepAngularVelocity(float) {}
    void SetUseConeFriction(bool) {}
    float GetSleepVelocity() const { return 0.0f; }
    float GetSleepAngularVelocity() const { return 0.0f; }
    bool GetUseConeFriction() const { return false; }

    // --- Transform synchronisation ---
    void FetchPoseFromTransform();
    void TransformChanged(int changeMask);
    void UpdateKinematicTarget(const korvipx::PxTransform& pose);
    void UpdateKinematicTarget(const korvipx::PxVec3& position);
    void UpdateKinematicTarget(const korvipx::PxQuat& rotation);
    bool IsKinematicPoseFromTransform() const { return m_KinematicPoseFromTransform; }
    RigidbodyInterpolationInfo* GetInterpolationInfo() const { return m_InterpolationInfo; }
    // Whether the manager writes the body's pose back after each step, and
    // at which hierarchy depth (the list it was filed under).
    bool IsSortedForWriteBack() const { return m_SortedNode.IsInList(); }
    int GetSortedDepth() const { return m_SortedDepth; }
    // The actor's pose, mass frame, kinematic state or sleep changed outside
    // the step: the pose kept for interpolation is out of date.
    void ForgetWrittenPose()
    {
        if (m_InterpolationInfo != nullptr)
            m_InterpolationInfo->writtenPoseValid = false;
    }

    // --- Forces, velocities and moves ---
    void AddForce(const Vector3f& force, int mode = kForceModeForce);
    void AddRelativeForce(const Vector3f& force, int mode = kForceModeForce);
    void AddTorque(const Vector3f& torque, int mode = kForceModeForce);
    void AddRelativeTorque(const Vector3f& torque, int mode = kForceModeForce);
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, int mode = kForceModeForce);
    void AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier, int mode = kForceModeForce);
    Vector3f GetVelocity() const;
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetPointVelocity(const Vector3f& worldPoint) const;
    Vector3f GetRelativePointVelocity(const Vector3f& offset) const;
    Vector3f GetPosition() const;
    Quaternionf GetRotation() const;
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void MovePosition(const Vector3f& position);
    void MoveRotation(const Quaternionf& rotation);
    void Move(const Vector3f& position, const Quaternionf& rotation);
    bool IsSleeping() const;
    void Sleep();
    void WakeUp();
    static void WakeupPxActorIfPossible(korvipx::PxActor* actor);
    void ApplyRootMotionBuiltin(RootMotionData* data);
    void ClosestPointOnBounds(const Vector3f& point, Vector3f& closest, float& sqrDistance) const;
    // The queries come with the scene queries: until then nothing is hit.
    bool SweepTest(const Vector3f& direction, float maxDistance, int queryTriggerInteraction, RaycastHit& hit);
    std::vector<RaycastHit> SweepTestAll(const Vector3f& direction, float maxDistance, int queryTriggerInteraction);
    // The layer mask the sweeps use: the collision row of the body's layer.
    int GetSweepLayerMask() const;

    // --- Vehicles (the wheel colliders set them) ---
    // The body's kit vehicle and its wheel query results (one per wheel)
    // belong to its wheel colliders; the registry index is -1 without one.
    void SetVehicleIndex(int index) { m_VehicleIndex = index; }
    int GetVehicleIndex() const { return m_VehicleIndex; }
    korvipx::PxVehicleNoDrive* GetVehicle() const { return m_Vehicle; }
    void SetVehicle(korvipx::PxVehicleNoDrive* vehicle) { m_Vehicle = vehicle; }
    korvipx::PxWheelQueryResult* GetWheelQueryResults() const { return m_WheelQueryResults; }
    void SetWheelQueryResults(korvipx::PxWheelQueryResult* results) { m_WheelQueryResults = results; }
    void InvalidateAssociatedVehicle();

    Transform& GetTransform() const;

private:
    void ApplyStoredState();
    void SetMassFromStore(float mass);
    korvipx::PxRigidDynamic* ActorIfAlive() const { return m_Actor; }

    RigidbodyListNode m_SortedNode;
    int m_SortedDepth = 0;
    korvipx::PxRigidDynamic* m_Actor;
    void UpdateVehicleMasses();

    korvipx::PxVehicleNoDrive* m_Vehicle;
    korvipx::PxWheelQueryResult* m_WheelQueryResults;
    int m_VehicleIndex;
    float m_Mass;
    float m_Drag;
    float m_AngularDrag;
    bool m_ActorInScene;
    bool m_ImplicitInertiaTensor;
    bool m_ImplicitCenterOfMass;
    bool m_UseGravity;
    bool m_IsKinematic;
    int m_Constraints;
    int m_CollisionDetection;
    int m_AppliedCollisionDetection;
    bool m_DetectCollisions;
    bool m_AppliedDetectCollisions;
    uint8_t m_Interpolate;
    bool m_KinematicPoseFromTransform;
    bool m_ReportedNonFiniteMass;
    RigidbodyInterpolationInfo* m_InterpolationInfo;
    // The inertia of each axis a rotation freeze zeroed: a tensor the script
    // set has no shape sum to come back from when the freeze is released.
    Vector3f m_FrozenInertia = Vector3f::one;
};
