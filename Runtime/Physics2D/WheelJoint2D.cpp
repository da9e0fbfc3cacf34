/*
 * Keeps a wheel joint's suspension and motor settings and hands them to a Box2D wheel joint.
 * Create builds the joint definition from the stored fields; after that the motor setters write
 * straight to the live joint, while a suspension change rebuilds it. The setters store their
 * values first, so settings made while m_Joint is null take effect at the next Create. Speeds and
 * the suspension angle are held in degrees and converted to radians where they reach Box2D.
 */
#include "Runtime/Physics2D/WheelJoint2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kWheelAnimationAwake = 16;
    const float kWheelMinimumTimeStep = 0.0001f;
}

WheelJoint2D::WheelJoint2D(const MemLabelId& label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode), m_UseMotor(false) {}

WheelJoint2D::~WheelJoint2D() {}

template<class TransferFunction>
void WheelJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Suspension, "m_Suspension");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    if (transfer.IsReading())
        WheelJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(WheelJoint2D)

void WheelJoint2D::Reset()
{
    Super::Reset();
    m_Suspension = JointSuspension2D();
    m_Motor = JointMotor2D();
    m_UseMotor = false;
}

void WheelJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Motor.CheckConsistency();
    m_Suspension.CheckConsistency();
}

void WheelJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kWheelAnimationAwake) == 0)
        return;
    // SetMotor switches the motor on, so the loaded flag is saved first and put back afterwards.
    // Without this a joint stored with its motor off would start turning.
    const bool useMotor = m_UseMotor;
    SetMotor(m_Motor);
    SetUseMotor(useMotor);
}

void WheelJoint2D::Create()
{
    // A wheel needs a body to turn.
    Rigidbody2D* connected = GetConnectedRigidbody();
    if (connected == nullptr || !CanCreate())
        return;
    b2WheelJointDef def;
    const Vector2f a = ScaleOf(this);
    const Vector2f b = ScaleOf(connected);
    // Anchors are scaled per axis: an anchor of (0.5, 1) on a body scaled by (2, 3) becomes (1,
    // 3).
    def.localAnchorA.Set(m_Anchor.x * a.x, m_Anchor.y * a.y);
    def.localAnchorB.Set(m_ConnectedAnchor.x * b.x, m_ConnectedAnchor.y * b.y);
    // Degrees to radians: 90 / 360 * 2 * pi is pi / 2, which gives the axis (0, 1).
    const float theta = m_Suspension.m_Angle / 360.0f * 2.0f * b2_pi;
    def.localAxisA.Set(std::cos(theta), std::sin(theta));
    def.enableMotor = m_UseMotor;
    def.motorSpeed = m_Motor.m_MotorSpeed * PhysicsUtility2D::kDegreesToRadians;
    def.maxMotorTorque = m_Motor.m_MaximumMotorForce;
    FinalizeCreateJoint(&def);
    // The definition above carries no spring values, so they are set on the finished joint, if
    // there is one.
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Suspension.m_Frequency, m_Suspension.m_DampingRatio);
}

void WheelJoint2D::SetSuspension(const JointSuspension2D& suspension)
{
    const JointSuspension2D old = m_Suspension;
    m_Suspension.m_DampingRatio = Clamped(suspension.m_DampingRatio, 0.0f, 1.0f, old.m_DampingRatio);
    m_Suspension.m_Frequency = Clamped(suspension.m_Frequency, 0.0f, 1000000.0f, old.m_Frequency);
    m_Suspension.m_Angle = Clamped(suspension.m_Angle, -1000000.0f, 1000000.0f, old.m_Angle);
    // Box2D fixes a wheel joint's axis at creation, so a new angle needs a new joint.
    if (m_Joint != nullptr)
        ReCreate(false);
}

void WheelJoint2D::SetUseMotor(bool use)
{
    m_UseMotor = use;
    if (m_Joint != nullptr)
        Wheel()->EnableMotor(use);
}

void WheelJoint2D::SetMotor(const JointMotor2D& motor)
{
    m_Motor = m_Motor.Clamped(motor);
    // The flag is set even without a joint, so a later Create starts with the motor on.
    SetUseMotor(true);
    if (m_Joint == nullptr)
        return;
    Wheel()->SetMotorSpeed(m_Motor.m_MotorSpeed * PhysicsUtility2D::kDegreesToRadians);
    Wheel()->SetMaxMotorTorque(m_Motor.m_MaximumMotorForce);
}

float WheelJoint2D::GetJointTranslation() const { return m_Joint != nullptr ? Wheel()->GetJointTranslation() : 0.0f; }

float WheelJoint2D::GetJointSpeed() const
{
    return m_Joint != nullptr ? Wheel()->GetJointAngularSpeed() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

float WheelJoint2D::GetMotorTorque(float timeStep) const
{
    // The negated comparison also turns away a NaN time step, which a plain "less than" test would
    // let through.
    if (m_Joint == nullptr || !(timeStep >= kWheelMinimumTimeStep))
        return 0.0f;
    // Box2D takes the inverse step: 0.02 seconds is passed as 50.
    return Wheel()->GetMotorTorque(1.0f / timeStep);
}

void RegisterClass_WheelJoint2D()
{
    RegisterInitializeClassCallback(WheelJoint2D::GetClassIDStatic(), &WheelJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
