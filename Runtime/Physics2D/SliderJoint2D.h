#pragma once
// SliderJoint2D (class 234, sealed): body B slides relative to body A along
// one axis without turning, optionally driven by a motor and held within a
// translation range; a Box2D prismatic joint. The axis direction can be
// taken from the anchors at every creation; the rest angle is kept across
// re-creations that do not discard it.
#include "Runtime/Physics2D/Joint2D.h"
#include "Runtime/Physics2D/JointValues2D.h"

class SliderJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SliderJoint2D, AnchoredJoint2D, 234, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    SliderJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~SliderJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;
    void Cleanup(bool discard) override;

    // Degrees; a new angle rebuilds the joint with the current rest angle.
    float GetAngle() const { return m_Angle; }
    void SetAngle(float angle);
    bool GetAutoConfigureAngle() const { return m_AutoConfigureAngle; }
    void SetAutoConfigureAngle(bool autoConfigure) { m_AutoConfigureAngle = autoConfigure; }
    bool GetUseMotor() const { return m_UseMotor; }
    void SetUseMotor(bool use);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetUseLimits(bool use);
    const JointMotor2D& GetMotor() const { return m_Motor; }
    // Units per second and a force; switches the motor on.
    void SetMotor(const JointMotor2D& motor);
    const JointTranslationLimits2D& GetLimits() const { return m_TranslationLimits; }
    // Switches the limits on.
    void SetLimits(const JointTranslationLimits2D& limits);
    int GetLimitState() const;
    float GetReferenceAngle() const;
    float GetJointTranslation() const;
    // Units per second along the axis.
    float GetJointSpeed() const;
    float GetMotorForce(float timeStep) const;

    // The axis from the own anchor to the connected one, in degrees.
    void ConfigureAngle(const b2Vec2& localAnchorA, const b2Vec2& localAnchorB);

private:
    b2PrismaticJoint* Prismatic() const { return static_cast<b2PrismaticJoint*>(m_Joint); }

    float m_Angle;
    JointMotor2D m_Motor;
    JointTranslationLimits2D m_TranslationLimits;
    bool m_UseMotor;
    bool m_UseLimits;
    bool m_AutoConfigureAngle;
    KeptReferenceAngle2D m_Kept;
};
