#pragma once
// SpringJoint2D (class 231, sealed): pulls its two anchors towards a rest
// distance like a damped spring; a Box2D distance joint whose frequency and
// damping ratio the Box2D layer converts from the bodies' masses.
#include "Runtime/Physics2D/Joint2D.h"

class SpringJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(SpringJoint2D, AnchoredJoint2D, 231, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpringJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~SpringJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;

    float GetDistance() const { return m_Distance; }
    void SetDistance(float distance);
    float GetDampingRatio() const { return m_DampingRatio; }
    void SetDampingRatio(float ratio);
    // Hertz; 0 holds the distance rigidly.
    float GetFrequency() const { return m_Frequency; }
    void SetFrequency(float frequency);
    bool GetAutoConfigureDistance() const { return m_AutoConfigureDistance; }
    void SetAutoConfigureDistance(bool autoConfigure) { m_AutoConfigureDistance = autoConfigure; }

private:
    void ApplySpring();

    float m_Distance;
    float m_DampingRatio;
    float m_Frequency;
    bool m_AutoConfigureDistance;
};
