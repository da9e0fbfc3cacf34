#pragma once
// TargetJoint2D (class 257, sealed): pulls a point of its own body towards
// a world target with a bounded force through a spring; a Box2D mouse joint
// against the ground body with the bodies swapped, so its own body is the
// one pulled. It never has a connected body.
#include "Runtime/Physics2D/Joint2D.h"

class TargetJoint2D : public Joint2D
{
    REGISTER_DERIVED_CLASS(TargetJoint2D, Joint2D, 257, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    TargetJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~TargetJoint2D() override;

    void Reset() override;
    // Added to an object: the target starts where the object is.
    void SmartReset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;
    bool SwapBodies() const override { return true; }
    bool UseConnectedBody() const override { return false; }

    const Vector2f& GetAnchor() const { return m_Anchor; }
    void SetAnchor(const Vector2f& anchor);
    const Vector2f& GetTarget() const { return m_Target; }
    // Moving the target wakes the body.
    void SetTarget(const Vector2f& target);
    bool GetAutoConfigureTarget() const { return m_AutoConfigureTarget; }
    void SetAutoConfigureTarget(bool autoConfigure) { m_AutoConfigureTarget = autoConfigure; }
    float GetMaxForce() const { return m_MaxForce; }
    void SetMaxForce(float force);
    float GetDampingRatio() const { return m_DampingRatio; }
    void SetDampingRatio(float ratio);
    float GetFrequency() const { return m_Frequency; }
    void SetFrequency(float frequency);
    // The target at the game object's world position.
    void AutoConfigureTarget();

private:
    b2MouseJoint* Mouse() const { return static_cast<b2MouseJoint*>(m_Joint); }

    Vector2f m_Anchor;
    Vector2f m_Target;
    float m_MaxForce;
    float m_DampingRatio;
    float m_Frequency;
    bool m_AutoConfigureTarget;
};
