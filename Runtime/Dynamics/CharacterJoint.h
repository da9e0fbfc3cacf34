#pragma once
// CharacterJoint (class 144, sealed): a ball and socket over a kit D6 joint,
// positions locked, the twist about the joint axis limited to a range and
// the swing to a cone about the frame's y (swing 1) and z (swing 2) axes,
// with springs on the limits and optional projection. The frame's y axis
// follows m_SwingAxis made perpendicular to the joint axis. Angles are
// degrees here and reach the kit in radians with their own sign.
#include "Runtime/Dynamics/Joint.h"

namespace Korvi
{
class CharacterJoint : public Joint
{
    REGISTER_DERIVED_CLASS_NAMED(CharacterJoint, "CharacterJoint", Joint, 144, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum { kSerializeVersion = 2 };

    CharacterJoint(const MemLabelId& label, ObjectCreationMode mode);
    ~CharacterJoint() override;

    void Reset() override;
    void CheckConsistency() override;
    void Create() override;
    void CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const override;
    virtual void SetSwingAxis(const Vector3f& axis);

    const Vector3f& GetSwingAxis() const { return m_SwingAxis; }
    const SoftJointLimit& GetLowTwistLimit() const { return m_LowTwistLimit; }
    void SetLowTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetHighTwistLimit() const { return m_HighTwistLimit; }
    void SetHighTwistLimit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing1Limit() const { return m_Swing1Limit; }
    void SetSwing1Limit(const SoftJointLimit& limit);
    const SoftJointLimit& GetSwing2Limit() const { return m_Swing2Limit; }
    void SetSwing2Limit(const SoftJointLimit& limit);
    const SoftJointLimitSpring& GetTwistLimitSpring() const { return m_TwistLimitSpring; }
    void SetTwistLimitSpring(const SoftJointLimitSpring& spring);
    const SoftJointLimitSpring& GetSwingLimitSpring() const { return m_SwingLimitSpring; }
    void SetSwingLimitSpring(const SoftJointLimitSpring& spring);
    bool GetEnableProjection() const { return m_EnableProjection; }
    void SetEnableProjection(bool value);
    float GetProjectionDistance() const { return m_ProjectionDistance; }
    void SetProjectionDistance(float distance);
    float GetProjectionAngle() const { return m_ProjectionAngle; }
    void SetProjectionAngle(float degrees);

private:
    // The clamps of every stored value, in the order the consistency check runs them.
    void ClampAll();
    korvipx::PxD6Joint* D6() const { return static_cast<korvipx::PxD6Joint*>(m_Joint); }
    // Writes the twist pair from both stored ends; `fromHigh` says whose
    // bounce and contact distance the pair takes.
    void WriteTwistLimit(bool fromHigh);
    void WriteSwingLimit(bool swing2);

    Vector3f m_SwingAxis;
    SoftJointLimitSpring m_TwistLimitSpring;
    SoftJointLimit m_LowTwistLimit;
    SoftJointLimit m_HighTwistLimit;
    SoftJointLimitSpring m_SwingLimitSpring;
    SoftJointLimit m_Swing1Limit;
    SoftJointLimit m_Swing2Limit;
    bool m_EnableProjection;
    float m_ProjectionDistance;
    float m_ProjectionAngle;
};
} // namespace Korvi
