#pragma once
// RelativeJoint2D (class 254, sealed): drives body A towards a position and
// angle relative to body B (an offset in body A's frame) with a bounded
// force and torque; a Box2D motor joint. Without anchors.
#include "Runtime/Physics2D/Joint2D.h"

class RelativeJoint2D : public Joint2D
{
    REGISTER_DERIVED_CLASS(RelativeJoint2D, Joint2D, 254, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    RelativeJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~RelativeJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;

    float GetMaxForce() const { return m_MaxForce; }
    void SetMaxForce(float force);
    float GetMaxTorque() const { return m_MaxTorque; }
    void SetMaxTorque(float torque);
    float GetCorrectionScale() const { return m_CorrectionScale; }
    void SetCorrectionScale(float scale);
    bool GetAutoConfigureOffset() const { return m_AutoConfigureOffset; }
    void SetAutoConfigureOffset(bool autoConfigure) { m_AutoConfigureOffset = autoConfigure; }
    // The live joint's offsets, else the stored ones; the angle in degrees.
    Vector2f GetLinearOffset() const;
    void SetLinearOffset(const Vector2f& offset);
    float GetAngularOffset() const;
    void SetAngularOffset(float degrees);
    // The world point the joint drives body A's origin to; (0, 0) without
    // a Box2D joint.
    Vector2f GetTarget() const;

private:
    b2MotorJoint* Motor() const { return static_cast<b2MotorJoint*>(m_Joint); }

    float m_MaxForce;
    float m_MaxTorque;
    float m_CorrectionScale;
    bool m_AutoConfigureOffset;
    Vector2f m_LinearOffset;
    float m_AngularOffset;
};
