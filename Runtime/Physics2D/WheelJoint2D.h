#pragma once
// WheelJoint2D (class 235, sealed): a wheel on a suspension. The connected
// body turns freely and moves along the suspension axis against a spring,
// optionally turned by a motor; a Box2D wheel joint. It needs a connected
// body and never places the connected anchor itself.
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/JointValues2D.h"

class WheelJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(WheelJoint2D, AnchoredJoint2D, 235, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    WheelJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~WheelJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;

    const JointSuspension2D& GetSuspension() const { return m_Suspension; }
    // Rebuilds the joint.
    void SetSuspension(const JointSuspension2D& suspension);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Degrees per second and a torque; switches the motor on.
    void SetMotor(const JointMotor2D& motor);
    float GetJointTranslation() const;
    // The bodies' relative turning speed, degrees per second.
    float GetJointSpeed() const;
    float GetMotorTorque(float timeStep) const;

private:
    b2WheelJoint* Wheel() const { return static_cast<b2WheelJoint*>(m_Joint); }

    JointSuspension2D m_Suspension;
    JointMotor2D m_Motor;
    bool m_UseMotor;
};
