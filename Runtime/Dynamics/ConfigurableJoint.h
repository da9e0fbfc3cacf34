#pragma once
// ConfigurableJoint (class 153, sealed): the kit's D6 joint almost as it is.
// Each of the frame's three translations and three rotations is locked,
// limited or free; one linear limit, a twist pair and a swing cone carry
// springs; six drives pull towards a target pose and velocity; projection
// and two options (frames given in world space, the bodies exchanged at the
// kit) complete it. The frame's x axis follows m_Axis, its y axis
// m_SecondaryAxis made perpendicular, its z axis their cross product.
//
// Conventions:
// - Every change of a motion, limit, spring, drive or projection rewrites
//   the whole kit state (SetupD6); the target pose and velocities are
//   written alone. Angles are degrees here and reach the kit in radians
//   with their own sign.
// - With m_SwapBodies the connected body is the kit's first actor; each
//   frame is written straight into the slot of its own actor, so creating
//   the joint again, or setting an axis, never exchanges frames twice.
// - Stored motions outside 0..2 are kept as stored and reach the kit as
//   free; a target rotation that is not unit length reaches it normalised.
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Math/Quaternion.h"

namespace Korvi
{
class ConfigurableJoint : public Joint
{
    REGISTER_DERIVED_CLASS_NAMED(ConfigurableJoint, "ConfigurableJoint", Joint, 153, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    // The stored motions (the kit's values).
    enum { kLocked = 0, kLimited = 1, kFree = 2 };
    static const int kTargetRotationMetaFlags = 2097152;

    ConfigurableJoint(const MemLabelId& label, ObjectCreationMode mode);
    ~ConfigurableJoint() override;

    void Reset() override;
    void CheckConsistency() override;
    void Create() override;
    void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    virtual void SetSecondaryAxis(const Vector3f& axis);
    const Vector3f& GetSecondaryAxis() const { return m_SecondaryAxis; }

    // --- Motions (kLocked, kLimited, kFree; stored as given) ---
    int GetXMotion() const { return m_XMotion; }
    int GetYMotion() const { return m_YMotion; }
    int GetZMotion() const { return m_ZMotion; }
    int GetAngularXMotion() const { return m_AngularXMotion; }
    int GetAngularYMotion() const { return m_AngularYMotion; }
    int GetAngularZMotion() const { return m_AngularZMotion; }
    void SetXMotion(int motion);
    void SetYMotion(int motion);
    void SetZMotion(int motion);
    void SetAngularXMotion(int motion);
    void SetAngularYMotion(int motion);
    void SetAngularZMotion(int motion);

    // --- Limits and their springs ---
    const SoftJointLimit& GetLinearLimit() const { return m_LinearLimit; }
    void SetLinearLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetLowAngularXLimit() const { return m_LowAngularXLimit; }
    void SetLowAngularXLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetHighAngularXLimit() const { return m_HighAngularXLimit; }
    void SetHighAngularXLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetAngularYLimit() const { return m_AngularYLimit; }
    void SetAngularYLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetAngularZLimit() const { return m_AngularZLimit; }
    void SetAngularZLimit(const SoftJointLimit& limit);
    const SoftJointLimitSpring& GetLinearLimitSpring() const { return m_LinearLimitSpring; }
    void SetLinearLimitSpring(const SoftJointLimitSpring& spring);
    const SoftJointLimitSpring& GetAngularXLimitSpring() const { return m_AngularXLimitSpring; }
    void SetAngularXLimitSpring(const SoftJointLimitSpring& spring);
    const SoftJointLimitSpring& GetAngularYZLimitSpring() const { return m_AngularYZLimitSpring; }
    void SetAngularYZLimitSpring(const SoftJointLimitSpring& spring);

    // --- Drives ---
    const JointDrive& GetXDrive() const { return m_XDrive; }
    void SetXDrive(const JointDrive& drive);
    const JointDrive& GetYDrive() const { return m_YDrive; }
    void SetYDrive(const JointDrive& drive);
    const JointDrive& GetZDrive() const { return m_ZDrive; }
    void SetZDrive(const JointDrive& drive);
    const JointDrive& GetAngularXDrive() const { return m_AngularXDrive; }
    void SetAngularXDrive(const JointDrive& drive);
    const JointDrive& GetAngularYZDrive() const { return m_AngularYZDrive; }
    void SetAngularYZDrive(const JointDrive& drive);
    const JointDrive& GetSlerpDrive() const { return m_SlerpDrive; }
    void SetSlerpDrive(const JointDrive& drive);
    // 0: twist and swing drives; any other value: the slerp drive.
    int GetRotationDriveMode() const { return m_RotationDriveMode; }
    void SetRotationDriveMode(int mode);

    // --- Targets (written to the kit alone) ---
    const Vector3f& GetTargetPosition() const { return m_TargetPosition; }
    void SetTargetPosition(const Vector3f& position);
    const Quaternionf& GetTargetRotation() const { return m_TargetRotation; }
    void SetTargetRotation(const Quaternionf& rotation);
    const Vector3f& GetTargetVelocity() const { return m_TargetVelocity; }
    void SetTargetVelocity(const Vector3f& velocity);
    const Vector3f& GetTargetAngularVelocity() const { return m_TargetAngularVelocity; }
    void SetTargetAngularVelocity(const Vector3f& velocity);

    // --- Projection and options ---
    // 1 turns projection on; every other value leaves it off.
    int GetProjectionMode() const { return m_ProjectionMode; }
    void SetProjectionMode(int mode);
    float GetProjectionDistance() const { return m_ProjectionDistance; }
    void SetProjectionDistance(float distance);
    float GetProjectionAngle() const { return m_ProjectionAngle; }
    void SetProjectionAngle(float degrees);
    bool GetConfiguredInWorldSpace() const { return m_ConfiguredInWorldSpace; }
    void SetConfiguredInWorldSpace(bool value);
    bool GetSwapBodies() const { return m_SwapBodies; }
    void SetSwapBodies(bool value);

    // Writes the whole kit state from the stored values.
    void SetupD6();

    // The clamps of the stored values.
    static JointDrive ClampDrive(const JointDrive& drive);
    static SoftJointLimit ClampLinearLimit(const SoftJointLimit& limit);
    // Any non-finite component makes the rotation the identity.
    static Quaternionf FiniteRotationOrIdentity(const Quaternionf& rotation);

protected:
    bool SwapsBodies() const override { return m_SwapBodies; }

private:
    korvipx::PxD6Joint* D6() const { return static_cast<korvipx::PxD6Joint*>(m_Joint); }
    // The setter kinds: the whole kit state again when writable ("keep"),
    // and a new creation when active ("rebuild").
    void ApplyKeepConfigurationSpace();
    void ApplyRebuildConfigurationSpace();
    // The common tail of Create, the frames written for the actors as
    // m_SwapBodies orders them.
    void FinalizeCreateD6();
    // The clamps in the order the consistency check runs them.
    void ClampAll();

    int m_XMotion;
    int m_YMotion;
    int m_ZMotion;
    int m_AngularXMotion;
    int m_AngularYMotion;
    int m_AngularZMotion;
    SoftJointLimitSpring m_LinearLimitSpring;
    SoftJointLimit m_LinearLimit;
    SoftJointLimitSpring m_AngularXLimitSpring;
    SoftJointLimit m_LowAngularXLimit;
    SoftJointLimit m_HighAngularXLimit;
    SoftJointLimitSpring m_AngularYZLimitSpring;
    SoftJointLimit m_AngularYLimit;
    SoftJointLimit m_AngularZLimit;
    JointDrive m_XDrive;
    JointDrive m_YDrive;
    JointDrive m_ZDrive;
    JointDrive m_AngularYZDrive;
    JointDrive m_AngularXDrive;
    JointDrive m_SlerpDrive;
    int m_ProjectionMode;
    float m_ProjectionDistance;
    float m_ProjectionAngle;
    int m_RotationDriveMode;
    bool m_ConfiguredInWorldSpace;
    bool m_SwapBodies;
    Vector3f m_TargetPosition;
    Quaternionf m_TargetRotation;
    Vector3f m_TargetVelocity;
    Vector3f m_TargetAngularVelocity;
    Vector3f m_SecondaryAxis;
};
} // namespace Korvi
