#pragma once
// HingeJoint (class 59, sealed): its body turns about the joint axis against
// the connected body or the world, with an optional motor (target speed),
// spring (towards a target angle) and angle limits, all in degrees. The kit
// joint is revolute, or a D6 joint with only the twist free while the spring
// is on and the motor off; the hinge changes kind keeping its frames. The
// hinge hands its angles to the kit negated (the kit measures the connected
// side against the own side).
#include "Runtime/Dynamics/Joint.h"
#include "Runtime/Math/Quaternion.h"

namespace Korvi
{
class HingeJoint : public Joint
{
    REGISTER_DERIVED_CLASS_NAMED(HingeJoint, "HingeJoint", Joint, 59, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The hinge never hands the kit a limit beyond this many degrees.
    static constexpr float kMaxLimitDegrees = 177.0f;

    HingeJoint(const MemLabelId& label, ObjectCreationMode mode);
    ~HingeJoint() override;

    void CheckConsistency() override;
    void Create() override;

    const JointMotor& GetMotor() const { return m_Motor; }
    void SetMotor(const JointMotor& motor);
    const JointSpring& GetSpring() const { return m_Spring; }
    void SetSpring(const JointSpring& spring);
    const JointLimits& GetLimits() const { return m_Limits; }
    void SetLimits(const JointLimits& limits);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool value);
    bool GetUseSpring() const { return m_UseSpring; }
    void SetUseSpring(bool value);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool value);
    // Degrees in (-180, 180], 0 without a kit joint.
    float GetAngle() const;
    // Degrees per second, 0 without a kit joint.
    float GetVelocity() const;
    const Quaternionf& GetInitialRelativeRotation() const { return m_InitialRelativeRotation; }

    // The kit joint's kind against the flags.
    bool CanWriteSpring() const;
    bool CanWriteMotor() const { return !CanWriteSpring(); }
    bool PxJointSupportsInternalState() const;
    // Kit limits in radians, negated and within the hinge's reach.
    void GetClampedLimits(float& lower, float& upper) const;

    static JointMotor ClampMotor(const JointMotor& motor);
    static JointSpring ClampSpring(const JointSpring& spring);
    static JointLimits ClampLimits(const JointLimits& limits);

private:
    void ReleaseAndCreateJoint();
    void WriteStateOnNewJoint(const korvipx::PxTransform& frame0, const korvipx::PxTransform& frame1);
    void RebuildKeepingFrames();
    void WriteJointMotor();
    void WriteUseMotor();
    void WriteJointSpring();
    void WriteJointLimits();
    void WriteTwistLimitAsLimited();
    void WriteUseLimits();
    korvipx::PxRevoluteJoint* Revolute() const;
    korvipx::PxD6Joint* D6() const;
    // Global rotations of the own and connected actors (identity for none).
    void ActorRotations(Quaternionf& own, Quaternionf& connected) const;

    JointLimits m_Limits;
    JointSpring m_Spring;
    JointMotor m_Motor;
    Quaternionf m_InitialRelativeRotation;
    bool m_UseLimits;
    bool m_UseMotor;
    bool m_UseSpring;
    bool m_UseSpringInternal;
};
} // namespace Korvi
