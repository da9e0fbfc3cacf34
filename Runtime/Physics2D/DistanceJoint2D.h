#pragma once
// DistanceJoint2D (class 232, sealed): keeps its two anchors at a fixed
// distance like a rod, or with max-distance-only at most at that distance
// like a rope. Both forms are a Box2D distance joint: the rod with its
// minimum and maximum length at the distance, the rope with minimum 0.
#include "Runtime/Physics2D/Joint2D.h"

class DistanceJoint2D : public AnchoredJoint2D
{
    REGISTER_DERIVED_CLASS(DistanceJoint2D, AnchoredJoint2D, 232, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    DistanceJoint2D(const MemLabelId& label, ObjectCreationMode mode);
    ~DistanceJoint2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Create() override;

    float GetDistance() const { return m_Distance; }
    // Clamped to [0.005, 1e6]; written into the live joint in place.
    void SetDistance(float distance);
    bool GetMaxDistanceOnly() const { return m_MaxDistanceOnly; }
    void SetMaxDistanceOnly(bool maxOnly);
    bool GetAutoConfigureDistance() const { return m_AutoConfigureDistance; }
    void SetAutoConfigureDistance(bool autoConfigure) { m_AutoConfigureDistance = autoConfigure; }

private:
    float m_Distance;
    bool m_MaxDistanceOnly;
    bool m_AutoConfigureDistance;
};
