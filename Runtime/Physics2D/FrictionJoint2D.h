#pragma once
// FrictionJoint2D (class 256, sealed): resists the relative movement and
// turning of its bodies at the anchors with a bounded force and torque,
// like friction seen from above; a Box2D friction joint.
#include "Runtime/Physics2D/Joint2D.h"

class FrictionJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(FrictionJoint2D, AnchoredJoint2D, 256, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    FrictionJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~FrictionJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;

    float GetMaxForce() const { return m_MaxForce; }
    void SetMaxForce(float force);
    float GetMaxTorque() const { return m_MaxTorque; }
    void SetMaxTorque(float torque);

private:
    float m_MaxForce;
    float m_MaxTorque;
};
