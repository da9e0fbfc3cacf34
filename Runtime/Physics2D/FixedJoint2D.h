#pragma once
// FixedJoint2D (class 255, sealed): welds its two bodies at the anchors,
// rigidly (frequency 0) or through a spring; a Box2D weld joint whose
// spring the Box2D layer converts from the bodies' masses. The rest angle
// is kept across re-creations that do not discard it.
#include "Runtime/Physics2D/Joint2D.h"

class FixedJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(FixedJoint2D, AnchoredJoint2D, 255, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    FixedJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~FixedJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;
    void Cleanup(bool discard) override;

    float GetDampingRatio() const { return m_DampingRatio; }
    void SetDampingRatio(float ratio);
    float GetFrequency() const { return m_Frequency; }
    void SetFrequency(float frequency);
    // Degrees; 0 without a Box2D joint.
    float GetReferenceAngle() const;

private:
    float m_DampingRatio;
    float m_Frequency;
    KeptReferenceAngle2D m_Kept;
};
