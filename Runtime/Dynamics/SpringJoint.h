#pragma once
// SpringJoint (class 145, sealed) keeps the distance of its two anchors in
// [m_MinDistance, m_MaxDistance] and pulls with a spring outside it, over a
// kit distance joint. FixedJoint (class 138, sealed) locks its body to the
// connected body (or the world) in their relative pose at creation.
#include "Runtime/Dynamics/Joint.h"

namespace Korvi
{
class SpringJoint : public Joint
{
    REGISTER_DERIVED_CLASS_NAMED(SpringJoint, "SpringJoint", Joint, 145, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };
    static constexpr float kMinTolerance = 1e-20f;

    SpringJoint(const MemLabelId& label, ObjectCreationMode mode);
    ~SpringJoint() override;

    void Reset() override;
    void CheckConsistency() override;
    void Create() override;

    float GetSpring() const { return m_Spring; }
    void SetSpring(float spring);
    float GetDamper() const { return m_Damper; }
    void SetDamper(float damper);
    float GetMinDistance() const { return m_MinDistance; }
    void SetMinDistance(float distance);
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMaxDistance(float distance);
    float GetTolerance() const { return m_Tolerance; }
    void SetTolerance(float tolerance);

private:
    korvipx::PxDistanceJoint* Distance() const { return static_cast<korvipx::PxDistanceJoint*>(m_Joint); }
    // The kit gets the range in order whatever the stored pair is.
    void WriteDistances();

    float m_MinDistance;
    float m_MaxDistance;
    float m_Spring;
    float m_Damper;
    float m_Tolerance;
};

class FixedJoint : public Joint
{
    REGISTER_DERIVED_CLASS_NAMED(FixedJoint, "FixedJoint", Joint, 138, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    FixedJoint(const MemLabelId& label, ObjectCreationMode mode);
    ~FixedJoint() override;

    void Reset() override;
    void Create() override;
};
} // namespace Korvi
