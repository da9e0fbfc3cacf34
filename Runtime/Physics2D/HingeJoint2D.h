#pragma once
// HingeJoint2D (class 233, sealed): the two bodies turn about a shared
// point, optionally driven by a motor and held within an angle range; a
// Box2D revolute joint. The rest angle is kept across re-creations that do
// not discard it.
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/JointValues2D.h"

class HingeJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(HingeJoint2D, AnchoredJoint2D, 233, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~HingeJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;
    void Cleanup(bool discard) override;

    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use);
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Stores the clamped motor and switches it on.
    void SetMotor(const JointMotor2D& motor);
    const JointAngleLimits2D& GetLimits() const { return m_AngleLimits; }
    // Stores the clamped limits and switches them on.
    void SetLimits(const JointAngleLimits2D& limits);
    // Without a Box2D joint each is 0; angles in degrees.
    int GetLimitState() const;
    float GetReferenceAngle() const;
    float GetJointAngle() const;
    float GetJointSpeed() const;
    float GetMotorTorque(float timeStep) const;

private:
    b2RevoluteJoint* Revolute() const { return static_cast<b2RevoluteJoint*>(m_Joint); }

    JointMotor2D m_Motor;
    JointAngleLimits2D m_AngleLimits;
    bool m_UseMotor;
    bool m_UseLimits;
    KeptReferenceAngle2D m_Kept;
};
