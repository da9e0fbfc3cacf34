/*
 * Lets two bodies turn about a shared point through a Box2D revolute joint, with an optional motor
 * and angle range. The fields hold degrees while Box2D works in radians, so conversion happens
 * wherever an angle or speed crosses between them. Setters store first and then update the live
 * joint if there is one; Create builds a new joint from the same fields. Cleanup passes the
 * reference angle to m_Kept, so a rebuilt joint can go on measuring from the same zero.
 */
#include "Runtime/Physics2D/HingeJoint2D.h"
#include <algorithm>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kHingeAnimationAwake = 16;
    const float kHingeMinimumTimeStep = 0.0001f;
}

HingeJoint2D::HingeJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_UseMotor(false), m_UseLimits(false)
{
}

HingeJoint2D::~HingeJoint2D() {}

template<class TransferFunction>
void HingeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    // Pads after the one-byte bool; the align calls and the field order are part of the serialized
    // layout, so changing either shifts the data that follows.
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_AngleLimits, "m_AngleLimits");
    if (transfer.IsReading())
        HingeJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(HingeJoint2D)

void HingeJoint2D::Reset()
{
    Super::Reset();
    m_Motor = JointMotor2D();
    m_AngleLimits = JointAngleLimits2D();
    m_UseMotor = false;
    m_UseLimits = false;
}

void HingeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    m_AngleLimits.CheckConsistency();
}

void HingeJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kHingeAnimationAwake) == 0)
        return;
    // The setters switch motor and limits on; the stored switches win.
    const bool useMotor = m_UseMotor;
    const bool useLimits = m_UseLimits;
    SetMotor(m_Motor);
    SetLimits(m_AngleLimits);
    // For a stored m_UseMotor of false, SetMotor has just made it true in the field and the joint,
    // and this call puts both back to false. Limits work the same way, so these two calls must
    // come last.
    SetUseMotor(useMotor);
    SetUseLimits(useLimits);
}

void HingeJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    b2RevoluteJointDef def;
    def.enableLimit = m_UseLimits;
    // The fields may hold the bounds in either order, but Box2D expects lower not above upper.
    // Bounds of 90 and -30 become about -0.524 and 1.571 radians.
    def.lowerAngle = std::min(m_AngleLimits.m_LowerAngle, m_AngleLimits.m_UpperAngle) * PhysicsUtility2D::kDegreesToRadians;
    def.upperAngle = std::max(m_AngleLimits.m_LowerAngle, m_AngleLimits.m_UpperAngle) * PhysicsUtility2D::kDegreesToRadians;
    def.enableMotor = m_UseMotor;
    // Speed is converted, so 180 degrees per second becomes about 3.14 radians per second; the
    // torque on the next line is not an angle and passes unchanged.
    def.motorSpeed = m_Motor.m_MotorSpeed * PhysicsUtility2D::kDegreesToRadians;
    def.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    // Box2D measures the joint angle relative to this value, so it also decides where the limits
    // lie.
    def.referenceAngle = m_Kept.ForCreate(*bodyA, *bodyB);
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    FinalizeCreateJoint(&def);
}

void HingeJoint2D::Cleanup(bool discard)
{
    // The angle must be taken while the joint still exists, hence before the base cleanup.
    m_Kept.OnCleanup(discard, m_Joint != nullptr ? Revolute()->GetReferenceAngle() : 0.0f, m_Joint != nullptr);
    Super::Cleanup(discard);
}

void HingeJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Revolute()->EnableMotor(use);
}

void HingeJoint2D::SetUseLimits(bool use)
{
    m_UseLimits = use;
    if (m_Joint != nullptr)
        Revolute()->EnableLimit(use);
}

void HingeJoint2D::SetMotor(const JointMotor2D& motor)
{
    m_Motor = m_Motor.Clamped(motor);
    // Placed ahead of the null check so the switch is remembered for Create even when there is no
    // joint yet.
    SetUseMotor(true);
    if (m_Joint == nullptr)
        return;
    Revolute()->SetMotorSpeed(m_Motor.m_MotorSpeed * PhysicsUtility2D::kDegreesToRadians);
    Revolute()->SetMaxMotorTorque(m_Motor.m_MaximumMotorForce);
}

void HingeJoint2D::SetLimits(const JointAngleLimits2D& limits)
{
    const JointAngleLimits2D old = m_AngleLimits;
    // AwakeFromLoad passes m_AngleLimits itself as the argument; that works because each bound is
    // read before it is overwritten. The bounds are stored unsorted, and sorting happens only on
    // the way to Box2D.
    m_AngleLimits.m_LowerAngle = Clamped(limits.m_LowerAngle, -1000000.0f, 1000000.0f, old.m_LowerAngle);
    m_AngleLimits.m_UpperAngle = Clamped(limits.m_UpperAngle, -1000000.0f, 1000000.0f, old.m_UpperAngle);
    SetUseLimits(true);
    if (m_Joint == nullptr)
        return;
    Revolute()->SetLimits(std::min(m_AngleLimits.m_LowerAngle, m_AngleLimits.m_UpperAngle) * PhysicsUtility2D::kDegreesToRadians,
                          std::max(m_AngleLimits.m_LowerAngle, m_AngleLimits.m_UpperAngle) * PhysicsUtility2D::kDegreesToRadians);
}

int HingeJoint2D::GetLimitState() const
{
    if (m_Joint == nullptr)
        return 0;
    // All angles here stay in radians, matching b2_angularSlop; converting some of them to degrees
    // would break the comparison.
    return JointLimitState2D(Revolute()->IsLimitEnabled(), Revolute()->GetLowerLimit(), Revolute()->GetUpperLimit(),
                             Revolute()->GetJointAngle(), b2_angularSlop);
}

float HingeJoint2D::GetReferenceAngle() const
{
    return m_Joint != nullptr ? Revolute()->GetReferenceAngle() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetJointAngle() const
{
    return m_Joint != nullptr ? Revolute()->GetJointAngle() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetJointSpeed() const
{
    return m_Joint != nullptr ? Revolute()->GetJointSpeed() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

float HingeJoint2D::GetMotorTorque(float timeStep) const
{
    // The negated comparison also turns away NaN, along with zero, negative and very small steps,
    // so the division below cannot blow up.
    if (m_Joint == nullptr || !(timeStep >= kHingeMinimumTimeStep))
        return 0.0f;
    // Box2D takes the inverse step: 0.02 seconds is passed as 50.
    return Revolute()->GetMotorTorque(1.0f / timeStep);
}

void RegisterClass_HingeJoint2D()
{
    RegisterInitializeClassCallback(HingeJoint2D::GetClassIDStatic(), &HingeJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
