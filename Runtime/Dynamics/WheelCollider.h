#pragma once
// WheelCollider (class 146, sealed): one wheel of the kit vehicle without a
// drive train that the nearest Rigidbody (on the game object or up its
// parents) carries. It has no shape: its suspension is a ray along the
// body's down axis each fixed step, and its tire forces come from the two
// friction curves through VehicleComputeTireForce. Every wheel of a body is
// a slot of the body's one vehicle (at most 20); a wheel that leaves
// disables its slot, the next wheel on the body takes it, and the vehicle
// goes when its last wheel leaves.
//
// Conventions:
// - Main thread only. Without a vehicle every kit-backed getter answers 0
//   or false and the torque and steer setters do nothing; the stored
//   fields still change.
// - Sizes follow the lossy world scale's y: global radius and suspension
//   distance are |value * s.y| (at least 1e-5).
// - Stored wheels are outside data: values that are not finite are
//   replaced by the defaults as they are read, the mass and damping rate
//   go through their clamps and the target position into [0, 1].
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/JointValues.h"
#include "Runtime/Dynamics/WheelFrictionCurve.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

// The ground contact of a wheel; the script struct takes a copy.
struct WheelHit
{
    Vector3f point;        // tire contact point
    Vector3f normal;       // contact normal
    Vector3f forwardDir;   // tire longitudinal direction
    Vector3f sidewaysDir;  // tire lateral direction
    float force;           // suspension spring force
    float forwardSlip;     // longitudinal slip
    float sidewaysSlip;    // lateral slip
    Collider* collider;    // the collider of the contact shape
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(WheelHit) == 64, "the stored form of a wheel hit is 64 bytes where pointers are 4 bytes");
#endif

class WheelCollider : public Collider
{
    REGISTER_DERIVED_CLASS(WheelCollider, Collider, 146, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    static constexpr float kMinSize = 1e-5f;
    static constexpr float kMinMass = 1e-5f;
    static constexpr float kMinDampingRate = 0.001f;
    static constexpr float kMaxSteerDegrees = 360.0f;
    static constexpr int kMaxWheelsPerVehicle = 20;

    WheelCollider(const MemLabelId& label, ObjectCreationMode mode);
    ~WheelCollider() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;
    void CheckConsistency() override;
    void Deactivate(DeactivateOperation operation) override;
    void MainThreadCleanup() override;

    // --- Collider family ---
    void Create(const Rigidbody* ignoreRigidbody) override;
    void Cleanup() override;
    void ScaleChanged() override {}
    void TransformChanged(int changeMask) override;
    Rigidbody* GetRigidbody() const override { return m_AttachedRigidbody; }
    void CreatePhysXObjIfNeeded() override;
    bool SupportsMaterial() const override { return false; }
    bool SupportsTrigger() const override { return false; }
    void SetupLayer();

    // --- Stored values ---
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const Korvi::JointSpring& GetSuspensionSpring() const { return m_SuspensionSpring; }
    void SetSuspensionSpring(const Korvi::JointSpring& spring);
    float GetSuspensionDistance() const { return m_SuspensionDistance; }
    void SetSuspensionDistance(float distance);
    float GetForceAppPointDistance() const { return m_ForceAppPointDistance; }
    void SetForceAppPointDistance(float distance);
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    float GetWheelDampingRate() const { return m_WheelDampingRate; }
    void SetWheelDampingRate(float rate);
    const WheelFrictionCurve& GetForwardFriction() const { return m_ForwardFriction; }
    void SetForwardFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetSidewaysFriction() const { return m_SidewaysFriction; }
    void SetSidewaysFriction(const WheelFrictionCurve& curve);

    // --- The wheel in its vehicle ---
    void SetMotorTorque(float torque);
    float GetMotorTorque() const;
    void SetBrakeTorque(float torque);
    float GetBrakeTorque() const;
    // Degrees, in [-360, 360]; not finite or below 1e-5 in size steers 0.
    void SetSteerAngle(float degrees);
    float GetSteerAngle() const;
    float GetRpm() const;
    bool IsGrounded() const;
    bool GetGroundHit(WheelHit& hit) const;
    float GetSprungMass() const;
    // The wheel's pose for visuals: in the body's frame, and in the world.
    void GetLocalPose(Vector3f& position, Quaternionf& rotation) const;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) const;
    // Sub-steps of the body's whole vehicle (reset to (5, 5, 1) whenever a
    // wheel joins it).
    void ConfigureVehicleSubsteps(float speedThreshold, int stepsBelowThreshold, int stepsAboveThreshold);
    int GetWheelIndex() const { return m_WheelIndex; }
    bool IsInitialized() const;

    // The scaled values the kit gets.
    float GetGlobalRadius() const;
    float GetGlobalSuspensionDistance() const;
    float GetGlobalForceAppPointDistance() const;
    Vector3f GetGlobalCenter() const;

    // Every enabled wheel of the body's vehicle takes its offsets and its
    // share of the body's mass (the body's mass or centre changed).
    static void UpdateVehicleSpringCMOffsetsAndMasses(Rigidbody& body, korvipx::PxVehicleNoDrive& vehicle, float bodyMass);
    // The kit's tire model: shader data is the wheel.
    static void VehicleComputeTireForce(const void* shaderData, float tireFriction, float longSlip, float latSlip, float camber,
                                        float wheelOmega, float wheelRadius, float recipWheelRadius, float restTireLoad,
                                        float normalisedTireLoad, float tireLoad, float gravity, float recipGravity, float& wheelTorque,
                                        float& tireLongForceMag, float& tireLatForceMag, float& tireAlignMoment);

private:
    void FinalizeCreate(Rigidbody& body);
    void AddWheelToRecreatedVehicle(Rigidbody& body);
    void AddWheelToExistingVehicle(Rigidbody& body, korvipx::PxVehicleWheelsSimData& sim, korvipx::PxVehicleWheelsDynData& dyn, int index);
    // The wheel centre and force application offsets from the body's
    // centre of mass, in its frame, into the wheel's simulation data.
    void ComputeWheelCentreOfMassOffset(const Rigidbody& body, korvipx::PxVehicleWheelsSimData& sim, int index) const;
    void UpdateTravel(korvipx::PxVehicleWheelsSimData& sim) const;
    void UpdateForceAppPoints(korvipx::PxVehicleWheelsSimData& sim) const;
    void UpdateWheelSize(korvipx::PxVehicleWheelsSimData& sim) const;
    korvipx::PxVehicleNoDrive* GetVehicle() const;
    void WakeBody() const;
    void SanitizeStoredValues();

    Vector3f m_Center;
    float m_Radius;
    Korvi::JointSpring m_SuspensionSpring;
    float m_SuspensionDistance;
    float m_ForceAppPointDistance;
    float m_Mass;
    float m_WheelDampingRate;
    WheelFrictionCurve m_ForwardFriction;
    WheelFrictionCurve m_SidewaysFriction;
    Rigidbody* m_AttachedRigidbody;
    int m_WheelIndex;
};
