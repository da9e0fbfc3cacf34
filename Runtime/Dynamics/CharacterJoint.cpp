// CharacterJoint: limits, springs and projection over a kit D6 joint.
#include "Runtime/Dynamics/CharacterJoint.h"
#include <cfloat>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    // Cone angle in radians, a quarter turn, written for a swing whose stored limit is 0. The
    // motion is then set to locked, so the cone keeps an opening that is not zero while the lock
    // does the holding.
    const float kLockedSwingCone = 1.5707964f;
}

CharacterJoint::CharacterJoint(const MemLabelId& label, ObjectCreationMode mode)
    : Joint(label, mode), m_SwingAxis(0.0f, 1.0f, 0.0f), m_EnableProjection(false), m_ProjectionDistance(0.0f), m_ProjectionAngle(0.0f)
{
}

CharacterJoint::~CharacterJoint()
{
}

// Version 1 kept a spring inside each limit, version 2 keeps one spring for each pair. Both
// branches end with the same members filled, so the repair after reading serves either form.
template<class TransferFunction>
void CharacterJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    JointTransferPre(transfer);
    transfer.Transfer(m_SwingAxis, "m_SwingAxis");
    if (transfer.IsOldVersion(1))
    {
        SoftJointLimit_Korvi4 low, high, swing1, swing2;
        transfer.Transfer(low, "m_LowTwistLimit");
        transfer.Transfer(high, "m_HighTwistLimit");
        transfer.Transfer(swing1, "m_Swing1Limit");
        transfer.Transfer(swing2, "m_Swing2Limit");
        // The two old springs of a pair become one. Springs 10 and 20 with dampers 1 and 0.5 give
        // spring 20 and damper 1, the larger of each, while limit and bounciness go to the two new
        // members.
        m_TwistLimitSpring = SplitOldLimitPair(low, high, m_LowTwistLimit, m_HighTwistLimit);
        m_SwingLimitSpring = SplitOldLimitPair(swing1, swing2, m_Swing1Limit, m_Swing2Limit);
    }
    else
    {
        transfer.Transfer(m_TwistLimitSpring, "m_TwistLimitSpring");
        transfer.Transfer(m_LowTwistLimit, "m_LowTwistLimit");
        transfer.Transfer(m_HighTwistLimit, "m_HighTwistLimit");
        transfer.Transfer(m_SwingLimitSpring, "m_SwingLimitSpring");
        transfer.Transfer(m_Swing1Limit, "m_Swing1Limit");
        transfer.Transfer(m_Swing2Limit, "m_Swing2Limit");
    }
    transfer.Transfer(m_EnableProjection, "m_EnableProjection");
    transfer.Align();
    transfer.Transfer(m_ProjectionDistance, "m_ProjectionDistance");
    transfer.Transfer(m_ProjectionAngle, "m_ProjectionAngle");
    JointTransferPost(transfer);
    if (transfer.IsReading())
    {
        // Values that are not finite are replaced before ClampAll, which then has ordinary numbers
        // to compare. The fallbacks 0.1 and 180 are those of Reset, so change them together.
        m_SwingAxis = ClampVectorToFiniteRange(m_SwingAxis);
        m_LowTwistLimit = FiniteSoftJointLimit(m_LowTwistLimit);
        m_HighTwistLimit = FiniteSoftJointLimit(m_HighTwistLimit);
        m_Swing1Limit = FiniteSoftJointLimit(m_Swing1Limit);
        m_Swing2Limit = FiniteSoftJointLimit(m_Swing2Limit);
        m_TwistLimitSpring = FiniteSoftJointLimitSpring(m_TwistLimitSpring);
        m_SwingLimitSpring = FiniteSoftJointLimitSpring(m_SwingLimitSpring);
        m_ProjectionDistance = JointFiniteOr(m_ProjectionDistance, 0.1f);
        m_ProjectionAngle = JointFiniteOr(m_ProjectionAngle, 180.0f);
        ClampAll();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(CharacterJoint)

void CharacterJoint::Reset()
{
    Super::Reset();
    m_TwistLimitSpring = SoftJointLimitSpring();
    m_SwingLimitSpring = SoftJointLimitSpring();
    m_LowTwistLimit = SoftJointLimit();
    m_LowTwistLimit.limit = -20.0f;
    m_HighTwistLimit = SoftJointLimit();
    m_HighTwistLimit.limit = 70.0f;
    m_Swing1Limit = SoftJointLimit();
    m_Swing1Limit.limit = 40.0f;
    m_Swing2Limit = m_Swing1Limit;
    m_ProjectionDistance = 0.1f;
    m_ProjectionAngle = 180.0f;
}

void CharacterJoint::CheckConsistency()
{
    Super::CheckConsistency();
    ClampAll();
}

void CharacterJoint::ClampAll()
{
    // The pair is clamped twice because each pass keeps one end: the first stores the low end
    // against the present high, the second stores the high end against the low just stored.
    SoftJointLimit low = m_LowTwistLimit, high = m_HighTwistLimit;
    ClampTwistLimitPair(low, high);
    m_LowTwistLimit = low;
    SoftJointLimit low2 = m_LowTwistLimit;
    high = m_HighTwistLimit;
    ClampTwistLimitPair(low2, high);
    m_HighTwistLimit = high;
    m_Swing1Limit = ClampSwingLimit(m_Swing1Limit);
    m_Swing2Limit = ClampSwingLimit(m_Swing2Limit);
    m_TwistLimitSpring = ClampLimitSpring(m_TwistLimitSpring);
    m_SwingLimitSpring = ClampLimitSpring(m_SwingLimitSpring);
    m_ProjectionDistance = JointClamp(m_ProjectionDistance, 0.0f, kJointMaxValue);
    m_ProjectionAngle = JointClamp(m_ProjectionAngle, 0.0f, 180.0f);
}

// --- Frame ---

void CharacterJoint::CalculateGlobalHingeSpace(Vector3f& anchor, Vector3f& axis, Vector3f& normal) const
{
    Transform& transform = GetOwnTransform();
    // An axis of almost no length has no direction to normalize, so x stands in for it.
    // OrthoNormalize keeps the joint axis and turns the swing axis: axis (0, 1, 0) with swing axis
    // (1, 1, 0) gives normal (1, 0, 0).
    axis = SqrMagnitude(m_Axis) < Vector3f::epsilon ? Vector3f(1.0f, 0.0f, 0.0f) : m_Axis;
    normal = m_SwingAxis;
    OrthoNormalize(&axis, &normal);
    anchor = transform.TransformPoint(m_Anchor);
    axis = transform.TransformDirection(axis);
    normal = transform.TransformDirection(normal);
}

void CharacterJoint::SetSwingAxis(const Vector3f& axis)
{
    // The axis is stored as given; CalculateGlobalHingeSpace makes it perpendicular. Only the
    // rotations are set up again, since the anchor has not moved.
    m_SwingAxis = axis;
    if (IsActive() && IsJointWritable())
        SetupAxes(kSetupRotations);
}

// --- Limits at the kit ---

void CharacterJoint::WriteTwistLimit(bool fromHigh)
{
    PxD6Joint* d6 = D6();
    // Starts from the kit's present pair so that the stiffness and damping written by
    // SetTwistLimitSpring survive a change of limit.
    PxJointAngularLimitPair pair = d6->getTwistLimit();
    pair.lower = JointDegToRad(m_LowTwistLimit.limit);
    pair.upper = JointDegToRad(m_HighTwistLimit.limit);
    // The kit pair has one restitution for both ends, so the end written last decides the bounce.
    // In Create that is the high end.
    const SoftJointLimit& from = fromHigh ? m_HighTwistLimit : m_LowTwistLimit;
    pair.restitution = from.bounciness;
    pair.contactDistance = FixAngularLimitContactDistance(pair.lower, pair.upper, from.bounciness, from.contactDistance,
                                                          JointDegToRad(from.contactDistance));
    // Set to limited first, so a twist locked by meeting ends opens again: ends at -20 and 70 stay
    // limited, while 20 and 20 lock below.
    d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eLIMITED);
    d6->setTwistLimit(pair);
    if (pair.upper == pair.lower)
        d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eLOCKED);
}

void CharacterJoint::WriteSwingLimit(bool swing2)
{
    PxD6Joint* d6 = D6();
    const SoftJointLimit& limit = swing2 ? m_Swing2Limit : m_Swing1Limit;
    // Both swings share one cone, so the present one is read and just this swing's angle is
    // replaced. Bounce and contact distance come from the swing written last.
    PxJointLimitCone cone = d6->getSwingLimit();
    const float angle = limit.limit == 0.0f ? kLockedSwingCone : JointDegToRad(limit.limit);
    (swing2 ? cone.zAngle : cone.yAngle) = angle;
    cone.restitution = limit.bounciness;
    cone.contactDistance = FixLimitConeContactDistance(cone.yAngle, cone.zAngle, limit.bounciness, limit.contactDistance,
                                                       JointDegToRad(limit.contactDistance));
    const PxD6Axis::Enum axis = swing2 ? PxD6Axis::eSWING2 : PxD6Axis::eSWING1;
    d6->setMotion(axis, PxD6Motion::eLIMITED);
    d6->setSwingLimit(cone);
    if (limit.limit == 0.0f)
        d6->setMotion(axis, PxD6Motion::eLOCKED);
}

void CharacterJoint::SetLowTwistLimit(const SoftJointLimit& limit)
{
    // Both ends are copied before anything is stored, which lets Create pass the member itself as
    // the argument. Only the low end is kept from the clamped pair: with the high end at 20, a
    // given 30 is stored as 20, and WriteTwistLimit then locks the twist.
    SoftJointLimit low = limit, high = m_HighTwistLimit;
    ClampTwistLimitPair(low, high);
    m_LowTwistLimit = low;
    if (IsJointWritable())
        WriteTwistLimit(false);
}

void CharacterJoint::SetHighTwistLimit(const SoftJointLimit& limit)
{
    SoftJointLimit low = m_LowTwistLimit, high = limit;
    ClampTwistLimitPair(low, high);
    m_HighTwistLimit = high;
    if (IsJointWritable())
        WriteTwistLimit(true);
}

void CharacterJoint::SetSwing1Limit(const SoftJointLimit& limit)
{
    m_Swing1Limit = ClampSwingLimit(limit);
    if (IsJointWritable())
        WriteSwingLimit(false);
}

void CharacterJoint::SetSwing2Limit(const SoftJointLimit& limit)
{
    m_Swing2Limit = ClampSwingLimit(limit);
    if (IsJointWritable())
        WriteSwingLimit(true);
}

void CharacterJoint::SetTwistLimitSpring(const SoftJointLimitSpring& spring)
{
    m_TwistLimitSpring = ClampLimitSpring(spring);
    if (!IsJointWritable())
        return;
    // Changes the spring on the pair the kit already holds, so the limits must have been written
    // before; Create keeps that order.
    PxJointAngularLimitPair pair = D6()->getTwistLimit();
    pair.stiffness = m_TwistLimitSpring.spring;
    pair.damping = m_TwistLimitSpring.damper;
    pair.contactDistance = FixAngularLimitContactDistance(pair.lower, pair.upper, pair.restitution, m_LowTwistLimit.contactDistance,
                                                          JointDegToRad(m_LowTwistLimit.contactDistance));
    D6()->setTwistLimit(pair);
}

void CharacterJoint::SetSwingLimitSpring(const SoftJointLimitSpring& spring)
{
    m_SwingLimitSpring = ClampLimitSpring(spring);
    if (!IsJointWritable())
        return;
    PxJointLimitCone cone = D6()->getSwingLimit();
    cone.stiffness = m_SwingLimitSpring.spring;
    cone.damping = m_SwingLimitSpring.damper;
    D6()->setSwingLimit(cone);
}

void CharacterJoint::SetEnableProjection(bool value)
{
    m_EnableProjection = value;
    if (IsJointWritable())
        m_Joint->setConstraintFlag(PxConstraintFlag::ePROJECTION, value);
}

void CharacterJoint::SetProjectionDistance(float distance)
{
    m_ProjectionDistance = JointClamp(distance, 0.0f, FLT_MAX);
    if (IsJointWritable())
        D6()->setProjectionLinearTolerance(m_ProjectionDistance);
}

void CharacterJoint::SetProjectionAngle(float degrees)
{
    m_ProjectionAngle = JointClamp(degrees, 0.0f, 180.0f);
    if (IsJointWritable())
        D6()->setProjectionAngularTolerance(JointDegToRad(m_ProjectionAngle));
}

// Brings the kit joint into line with the stored values. Motions and projection are written
// directly, then each stored limit and spring goes through its own setter, which clamps it again
// and writes it. The springs come last because their setters read back the pair and the cone that
// the limit setters wrote.
void CharacterJoint::Create()
{
    bool created = false;
    if (!PrepareD6Joint(created))
        return;
    // The visualization flag is set just when PrepareD6Joint reports a new kit joint; the rest is
    // written on each successful call.
    if (created)
        m_Joint->setConstraintFlag(PxConstraintFlag::eVISUALIZATION, PhysicsManager::GetPvdConnectionEnabled());
    PxD6Joint* d6 = D6();
    d6->setMotion(PxD6Axis::eX, PxD6Motion::eLOCKED);
    d6->setMotion(PxD6Axis::eY, PxD6Motion::eLOCKED);
    d6->setMotion(PxD6Axis::eZ, PxD6Motion::eLOCKED);
    d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eLIMITED);
    d6->setMotion(PxD6Axis::eSWING1, PxD6Motion::eLIMITED);
    d6->setMotion(PxD6Axis::eSWING2, PxD6Motion::eLIMITED);
    d6->setProjectionLinearTolerance(m_ProjectionDistance);
    d6->setProjectionAngularTolerance(JointDegToRad(m_ProjectionAngle));
    d6->setConstraintFlag(PxConstraintFlag::ePROJECTION, m_EnableProjection);
    SetLowTwistLimit(m_LowTwistLimit);
    SetHighTwistLimit(m_HighTwistLimit);
    SetSwing1Limit(m_Swing1Limit);
    SetSwing2Limit(m_Swing2Limit);
    SetTwistLimitSpring(m_TwistLimitSpring);
    SetSwingLimitSpring(m_SwingLimitSpring);
    FinalizeCreate(false);
}
} // namespace Korvi

void RegisterClass_CharacterJoint()
{
    RegisterInitializeClassCallback(Korvi::CharacterJoint::GetClassIDStatic(), &Korvi::CharacterJoint::RegisterClass, nullptr, nullptr,
                                    nullptr);
}
