// HingeJoint: the choice of kit joint, the conversions from degrees and the
// measured angle and speed.
#include "Runtime/Dynamics/HingeJoint.h"
#include <cfloat>
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    const float kPi = 3.1415927f;
    // A null body gives a null actor, and the kit takes a null actor as the fixed world, so a
    // hinge without a connected body hangs from the world.
    PxRigidDynamic* ActorOf(Rigidbody* body) { return body != nullptr ? body->GetActor() : nullptr; }
}

HingeJoint::HingeJoint(const MemLabelId& label, ObjectCreationMode mode)
    : Joint(label, mode),
      m_InitialRelativeRotation(Quaternionf::identity()),
      m_UseLimits(false),
      m_UseMotor(false),
      m_UseSpring(false),
      m_UseSpringInternal(false)
{
}

HingeJoint::~HingeJoint()
{
}

// The order of these calls is the stored layout, so a field moved here moves in the data.
// m_UseSpringInternal is not stored: Create and the setters of the two flags derive it.
template<class TransferFunction>
void HingeJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    JointTransferPre(transfer);
    transfer.Transfer(m_UseSpring, "m_UseSpring");
    // A bool fills one byte, so the stream is padded before the floats that follow.
    transfer.Align();
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, "m_Limits");
    JointTransferPost(transfer);
    if (transfer.IsReading())
    {
        // Non-finite stored values would pass the clamps.
        m_Motor.targetVelocity = JointFiniteOr(m_Motor.targetVelocity, 0.0f);
        m_Motor.force = JointFiniteOr(m_Motor.force, 0.0f);
        m_Spring.spring = JointFiniteOr(m_Spring.spring, 0.0f);
        m_Spring.damper = JointFiniteOr(m_Spring.damper, 0.0f);
        m_Spring.targetPosition = JointFiniteOr(m_Spring.targetPosition, 0.0f);
        m_Limits.min = JointFiniteOr(m_Limits.min, 0.0f);
        m_Limits.max = JointFiniteOr(m_Limits.max, 0.0f);
        m_Limits.bounciness = JointFiniteOr(m_Limits.bounciness, 0.0f);
        // The one fallback that is not zero: an unreadable bounce speed becomes 0.2, while a
        // finite -1 passes here and is raised to 0 by the clamp below.
        m_Limits.bounceMinVelocity = JointFiniteOr(m_Limits.bounceMinVelocity, 0.2f);
        m_Limits.contactDistance = JointFiniteOr(m_Limits.contactDistance, 0.0f);
        // The clamps run after the replacements above, because they need finite numbers to put in
        // range and in order.
        m_Motor = ClampMotor(m_Motor);
        m_Spring = ClampSpring(m_Spring);
        m_Limits = ClampLimits(m_Limits);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(HingeJoint)

// --- Clamps ---

JointMotor HingeJoint::ClampMotor(const JointMotor& motor)
{
    JointMotor m = motor;
    m.targetVelocity = JointClamp(m.targetVelocity, -kJointMaxValue, kJointMaxValue);
    m.force = JointClamp(m.force, 0.0f, kJointMaxValue);
    return m;
}

// The target angle is cut off, not wrapped: 270 degrees is stored as 180, not as -90.
JointSpring HingeJoint::ClampSpring(const JointSpring& spring)
{
    JointSpring s = spring;
    s.spring = JointClamp(s.spring, 0.0f, kJointMaxValue);
    s.damper = JointClamp(s.damper, 0.0f, kJointMaxValue);
    s.targetPosition = JointClamp(s.targetPosition, -180.0f, 180.0f);
    return s;
}

JointLimits HingeJoint::ClampLimits(const JointLimits& limits)
{
    JointLimits l = limits;
    // Both ends are clamped before they are compared, and crossed ends are swapped rather than
    // refused: 30 and 10 become 10 and 30. Angles beyond the kit's reach, such as 200, stay as
    // given here; GetClampedLimits narrows them only on the way to the kit.
    l.max = JointClamp(l.max, -kJointMaxValue, kJointMaxValue);
    l.min = JointClamp(l.min, -kJointMaxValue, kJointMaxValue);
    if (l.max < l.min)
        std::swap(l.min, l.max);
    l.bounciness = JointClamp(l.bounciness, 0.0f, kJointMaxValue);
    l.bounceMinVelocity = JointClamp(l.bounceMinVelocity, 0.0f, kJointMaxValue);
    l.contactDistance = JointClamp(l.contactDistance, 0.0f, kJointMaxValue);
    return l;
}

// Puts the fields back in range but writes nothing to a live kit joint.
void HingeJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor = ClampMotor(m_Motor);
    m_Limits = ClampLimits(m_Limits);
    m_Spring = ClampSpring(m_Spring);
}

// --- Kit kind ---

PxRevoluteJoint* HingeJoint::Revolute() const
{
    // Any joint that is not a D6 is cast to revolute. That holds because ReleaseAndCreateJoint
    // makes only these two kinds; a third kind would need its own check here.
    return m_Joint != nullptr && !CanWriteSpring() ? static_cast<PxRevoluteJoint*>(m_Joint) : nullptr;
}

PxD6Joint* HingeJoint::D6() const
{
    return CanWriteSpring() ? static_cast<PxD6Joint*>(m_Joint) : nullptr;
}

// Asks the live joint for its kind, not the flags, so after a flag has changed it still tells what
// the kit holds. That difference is what PxJointSupportsInternalState looks for.
bool HingeJoint::CanWriteSpring() const
{
    return m_Joint != nullptr && m_Joint->getConcreteType() == PxConcreteType::eD6_JOINT;
}

bool HingeJoint::PxJointSupportsInternalState() const
{
    // With spring and motor both on, m_UseSpringInternal is false and the motor decides. With both
    // off either kind will do, so a D6 joint is kept after its spring is switched off.
    if (m_UseSpringInternal)
        return CanWriteSpring();
    if (m_UseMotor)
        return CanWriteMotor();
    return true;
}

void HingeJoint::ReleaseAndCreateJoint()
{
    PxRigidActor* old0 = nullptr;
    PxRigidActor* old1 = nullptr;
    if (m_Joint != nullptr)
    {
        // The actors are noted before the old joint is released, for the comparison at the end.
        m_Joint->getActors(old0, old1);
        CleanupPxJointInstance();
    }
    PxRigidActor* actor0 = ActorOf(GetOwnBody());
    PxRigidActor* actor1 = ActorOf(GetConnectedBody());
    if (m_UseSpringInternal)
    {
        // The joint starts with identity frames; WriteStateOnNewJoint gives it the real ones.
        PxD6Joint* d6 = PxD6JointCreate(*GetDynamicsSDK(), actor0, PxTransform(), actor1, PxTransform());
        if (d6 != nullptr)
        {
            d6->setMotion(PxD6Axis::eX, PxD6Motion::eLOCKED);
            d6->setMotion(PxD6Axis::eY, PxD6Motion::eLOCKED);
            d6->setMotion(PxD6Axis::eZ, PxD6Motion::eLOCKED);
            // The hinge turns about the x axis of the joint frame, the D6 twist. The limit values
            // themselves come later, from WriteJointLimits.
            d6->setMotion(PxD6Axis::eTWIST, m_UseLimits ? PxD6Motion::eLIMITED : PxD6Motion::eFREE);
            d6->setMotion(PxD6Axis::eSWING1, PxD6Motion::eLOCKED);
            d6->setMotion(PxD6Axis::eSWING2, PxD6Motion::eLOCKED);
        }
        m_Joint = d6;
    }
    else
        m_Joint = PxRevoluteJointCreate(*GetDynamicsSDK(), actor0, PxTransform(), actor1, PxTransform());
    if (m_Joint == nullptr)
        return;
    PxRigidActor* new0 = nullptr;
    PxRigidActor* new1 = nullptr;
    m_Joint->getActors(new0, new1);
    // A change of kind between the same two actors leaves the axes as they are. On a first
    // creation the old actors are null, so a hinge with a body asks for the setup.
    if (new0 != old0 || new1 != old1)
        m_NeedsAxesSetup = true;
    WakeJointActors();
}

// Brings a fresh kit joint, which knows only its actors, up to the stored fields. Both callers'
// needs meet here, so a setting added to the hinge must be written here too or it is lost at each
// change of kind.
void HingeJoint::WriteStateOnNewJoint(const PxTransform& frame0, const PxTransform& frame1)
{
    if (m_Joint == nullptr)
        return;
    WriteUseLimits();
    if (m_UseLimits)
        WriteJointLimits();
    if (m_UseSpringInternal)
        WriteJointSpring();
    if (m_UseMotor)
        WriteUseMotor();
    // Speed and force are written even with the motor off, since SetUseMotor later flips only the
    // enable flag and relies on them being there.
    if (Revolute() != nullptr)
        WriteJointMotor();
    m_Joint->setLocalPose(PxJointActorIndex::eACTOR0, frame0);
    m_Joint->setLocalPose(PxJointActorIndex::eACTOR1, frame1);
    WakeJointActors();
}

void HingeJoint::RebuildKeepingFrames()
{
    PxTransform frame0, frame1;
    // The frames are taken before the old joint goes and handed to the new one.
    // m_InitialRelativeRotation is left alone, so the measured angle does not jump when the kind
    // changes.
    GetLocalFrames(frame0, frame1);
    ReleaseAndCreateJoint();
    WriteStateOnNewJoint(frame0, frame1);
    FinalizeCreate(false);
}

// Needs a kit joint: m_Joint is used unchecked, and the callers test it first.
void HingeJoint::ActorRotations(Quaternionf& own, Quaternionf& connected) const
{
    own = connected = Quaternionf::identity();
    PxRigidActor* actor0 = nullptr;
    PxRigidActor* actor1 = nullptr;
    m_Joint->getActors(actor0, actor1);
    if (actor0 != nullptr)
        own = FromPx(actor0->getGlobalPose().q);
    if (actor1 != nullptr)
        connected = FromPx(actor1->getGlobalPose().q);
}

void HingeJoint::Create()
{
    // Settled first, because ReleaseAndCreateJoint picks the kind of joint by it.
    m_UseSpringInternal = m_UseSpring && !m_UseMotor;
    if (PrepareOwnBody() == nullptr)
        return;
    PrepareConnectedActor();
    RebuildKeepingFrames();
    if (m_Joint == nullptr)
        return;
    Quaternionf own, connected;
    ActorRotations(own, connected);
    // The pose at this moment becomes angle zero: GetAngle multiplies by this product, which
    // cancels to identity while neither actor has turned. Each Create therefore starts the angle
    // afresh.
    m_InitialRelativeRotation = connected * Conjugate(own);
}

// --- Setters ---

void HingeJoint::SetMotor(const JointMotor& motor)
{
    // The value is kept even when the live joint is a D6, which has no use for it; the next
    // revolute joint receives it in WriteStateOnNewJoint. SetSpring does the same the other way
    // round.
    m_Motor = ClampMotor(motor);
    if (IsJointWritable() && Revolute() != nullptr)
        WriteJointMotor();
}

void HingeJoint::SetSpring(const JointSpring& spring)
{
    m_Spring = ClampSpring(spring);
    if (IsJointWritable() && D6() != nullptr)
        WriteJointSpring();
}

void HingeJoint::SetLimits(const JointLimits& limits)
{
    m_Limits = ClampLimits(limits);
    if (!IsJointWritable())
        return;
    // The order matters on a D6 joint: WriteJointLimits sets the twist to limited or locked even
    // while limits are off, and WriteUseLimits then sets it free again.
    WriteJointLimits();
    WriteUseLimits();
}

void HingeJoint::SetUseLimits(bool value)
{
    m_UseLimits = value;
    if (!IsJointWritable())
        return;
    // A kit joint made while the limits were off never took them: it would
    // hold the hinge at the kit's own range instead.
    if (m_UseLimits)
        WriteJointLimits();
    WriteUseLimits();
}

void HingeJoint::SetUseSpring(bool value)
{
    m_UseSpring = value;
    // The motor wins over the spring: with the motor on, this stays false and the revolute joint
    // is kept.
    m_UseSpringInternal = m_UseSpring && !m_UseMotor;
    if (!IsJointWritable())
        return;
    // A rebuild writes the spring itself. Otherwise a D6 joint stays and WriteJointSpring either
    // sets the drive or zeroes it when the spring went off.
    if (!PxJointSupportsInternalState())
        RebuildKeepingFrames();
    else if (D6() != nullptr)
        WriteJointSpring();
}

void HingeJoint::SetUseMotor(bool value)
{
    m_UseMotor = value;
    m_UseSpringInternal = m_UseSpring && !m_UseMotor;
    if (!IsJointWritable())
        return;
    // Switching the motor on replaces a D6 joint, even one whose spring is already off. Switching
    // it off brings the D6 back only if the spring is on; without the spring the revolute joint
    // just loses its drive flag.
    if (!PxJointSupportsInternalState())
        RebuildKeepingFrames();
    else if (Revolute() != nullptr)
        WriteUseMotor();
}

// --- Kit writes ---

void HingeJoint::WriteJointMotor()
{
    PxRevoluteJoint* revolute = Revolute();
    if (revolute == nullptr)
        return;
    // Only the speed is converted and negated: -90 degrees per second reaches the kit as about
    // +1.571 radians per second. With free spin the drive does not brake a body that already turns
    // faster than the target.
    revolute->setDriveVelocity(-JointDegToRad(m_Motor.targetVelocity));
    revolute->setDriveForceLimit(m_Motor.force);
    revolute->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_FREESPIN, m_Motor.freeSpin != 0);
    WakeJointActors();
}

void HingeJoint::WriteUseMotor()
{
    PxRevoluteJoint* revolute = Revolute();
    if (revolute == nullptr)
        return;
    revolute->setRevoluteJointFlag(PxRevoluteJointFlag::eDRIVE_ENABLED, m_UseMotor);
    WakeJointActors();
}

void HingeJoint::WriteJointSpring()
{
    PxD6Joint* d6 = D6();
    if (d6 == nullptr)
        return;
    if (m_UseSpringInternal)
    {
        d6->setDrive(PxD6Drive::eTWIST, PxD6JointDrive(m_Spring.spring, m_Spring.damper, FLT_MAX, false));
        // The target becomes a quaternion about x from the half angle: 90 degrees gives theta
        // -1.571, so x is about -0.707 and w about 0.707.
        const float theta = -JointDegToRad(m_Spring.targetPosition);
        d6->setDrivePosition(PxTransform(PxVec3(0, 0, 0), PxQuat(std::sin(theta * 0.5f), 0, 0, std::cos(theta * 0.5f))));
    }
    else
        d6->setDrive(PxD6Drive::eTWIST, PxD6JointDrive(0, 0, FLT_MAX, false));
    WakeJointActors();
}

void HingeJoint::GetClampedLimits(float& lower, float& upper) const
{
    // Negating swaps the ends, so the lower kit limit comes from max: -30 to 45 degrees becomes
    // -45 to 30, about -0.785 to 0.524 radians. This keeps lower <= upper as long as min <= max.
    lower = JointDegToRad(JointClamp(-m_Limits.max, -kMaxLimitDegrees, kMaxLimitDegrees));
    upper = JointDegToRad(JointClamp(-m_Limits.min, -kMaxLimitDegrees, kMaxLimitDegrees));
}

void HingeJoint::WriteJointLimits()
{
    if (m_Joint == nullptr)
        return;
    float lower, upper;
    GetClampedLimits(lower, upper);
    PxJointAngularLimitPair pair(lower, upper);
    pair.restitution = m_Limits.bounciness;
    pair.bounceThreshold = m_Limits.bounceMinVelocity;
    // Zero stiffness and damping make the limit hard, so the restitution above applies instead of
    // a soft spring.
    pair.stiffness = 0;
    pair.damping = 0;
    pair.contactDistance = FixAngularLimitContactDistance(lower, upper, m_Limits.bounciness, m_Limits.contactDistance,
                                                          JointDegToRad(m_Limits.contactDistance));
    if (PxD6Joint* d6 = D6())
    {
        WriteTwistLimitAsLimited();
        d6->setTwistLimit(pair);
    }
    else if (PxRevoluteJoint* revolute = Revolute())
        revolute->setLimit(pair);
    WakeJointActors();
}

void HingeJoint::WriteTwistLimitAsLimited()
{
    PxD6Joint* d6 = D6();
    if (d6 == nullptr)
        return;
    float lower, upper;
    GetClampedLimits(lower, upper);
    // Equal ends leave no range to turn in, so the twist is locked. Ends beyond the reach can meet
    // as well: 180 and 190 both become -177.
    d6->setMotion(PxD6Axis::eTWIST, lower == upper ? PxD6Motion::eLOCKED : PxD6Motion::eLIMITED);
}

void HingeJoint::WriteUseLimits()
{
    // A D6 joint has no flag for limits; the motion of its twist axis is the switch.
    if (PxD6Joint* d6 = D6())
    {
        if (m_UseLimits)
            WriteTwistLimitAsLimited();
        else
            d6->setMotion(PxD6Axis::eTWIST, PxD6Motion::eFREE);
    }
    else if (PxRevoluteJoint* revolute = Revolute())
        revolute->setRevoluteJointFlag(PxRevoluteJointFlag::eLIMIT_ENABLED, m_UseLimits);
    WakeJointActors();
}

// --- Measures ---

float HingeJoint::GetAngle() const
{
    if (m_Joint == nullptr)
        return 0.0f;
    Quaternionf q0, q1;
    ActorRotations(q0, q1);
    // The turn of the own body relative to the connected one since Create. The own body turning
    // positively about the axis raises the angle, the connected body doing so lowers it.
    const Quaternionf r = q0 * Conjugate(q1) * m_InitialRelativeRotation;
    const float s = r.x * r.x + r.y * r.y + r.z * r.z;
    Vector3f axis(1.0f, 0.0f, 0.0f);
    float angle = 0.0f;
    // Too small a turn has no usable axis, so the angle stays 0 about x. Should x point against
    // the hinge axis, the 0 becomes 360 below and then 0 again.
    if (s >= 1e-16f)
    {
        const float length = std::sqrt(s);
        axis = Vector3f(r.x, r.y, r.z) / length;
        angle = std::fabs(r.w) < 1e-8f ? kPi : 2.0f * std::atan2(length, r.w);
    }
    float degrees = angle * (180.0f / kPi);
    // The quaternion gives a turn from 0 to 360 degrees about its own axis, which may point
    // against the hinge's. A turn of -45 arrives as 45 about the opposite axis, becomes 315 here
    // and -45 in the last step.
    if (Dot(axis, RotateVectorByQuat(q0, m_Axis)) < 0.0f)
        degrees = 360.0f - degrees;
    if (degrees > 180.0f)
        degrees -= 360.0f;
    return degrees;
}

float HingeJoint::GetVelocity() const
{
    if (m_Joint == nullptr)
        return 0.0f;
    PxRigidActor* actor0 = nullptr;
    PxRigidActor* actor1 = nullptr;
    m_Joint->getActors(actor0, actor1);
    // A missing or static actor counts as not spinning, so a hinge on the world reads its own
    // body's spin alone.
    auto spin = [](PxRigidActor* actor) {
        PxRigidBody* body = actor != nullptr ? actor->is<PxRigidBody>() : nullptr;
        return body != nullptr ? FromPx(body->getAngularVelocity()) : Vector3f::zero;
    };
    const Quaternionf q0 = actor0 != nullptr ? FromPx(actor0->getGlobalPose().q) : Quaternionf::identity();
    const Vector3f worldAxis = RotateVectorByQuat(q0, m_Axis);
    // The minus turns connected-minus-own into own-minus-connected, the same sign as GetAngle: an
    // own body spinning at 1.571 radians per second about a unit axis reads 90.
    return -Dot(spin(actor1) - spin(actor0), worldAxis) * (180.0f / kPi);
}
} // namespace Korvi

void RegisterClass_HingeJoint()
{
    RegisterInitializeClassCallback(Korvi::HingeJoint::GetClassIDStatic(), &Korvi::HingeJoint::RegisterClass, nullptr, nullptr, nullptr);
}
