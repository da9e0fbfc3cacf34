/*
 * Holds two bodies in a fixed relative pose with a Box2D weld joint, optionally softened by a
 * spring. Loading and the setters bring damping ratio and frequency into range, Create builds the
 * weld from them, and later changes go straight into the live joint while m_Joint is set. Cleanup
 * reports the joint's reference angle to m_Kept, which supplies the angle for the next Create.
 */
#include "Runtime/Physics2D/FixedJoint2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kFixedAnimationAwake = 16;
}

FixedJoint2D::FixedJoint2D(const MemLabelId& label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode), m_DampingRatio(0.0f), m_Frequency(0.0f) {}

FixedJoint2D::~FixedJoint2D() {}

template<class TransferFunction>
void FixedJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    // Values just read are clamped before use; the qualified call bypasses virtual dispatch, so
    // exactly this class's check and its base chain run.
    if (transfer.IsReading())
        FixedJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(FixedJoint2D)

void FixedJoint2D::Reset()
{
    Super::Reset();
    m_DampingRatio = 0.0f;
    m_Frequency = 0.0f;
}

void FixedJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_DampingRatio = Clamped(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    m_Frequency = Clamped(m_Frequency, 0.0f, 1000000.0f, 0.0f);
}

void FixedJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Without bit 16 in the mode, nothing is pushed to the joint here.
    if ((mode & kFixedAnimationAwake) == 0)
        return;
    SetDampingRatio(m_DampingRatio);
    SetFrequency(m_Frequency);
}

void FixedJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2Body* bodyA = FetchBodyA();
    b2Body* bodyB = FetchBodyB();
    if (bodyA == nullptr || bodyB == nullptr)
        return;
    b2WeldJointDef def;
    def.referenceAngle = m_Kept.ForCreate(*bodyA, *bodyB);
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    FinalizeCreateJoint(&def);
    // The spring is set on the finished joint, not in the definition, so it has to follow
    // FinalizeCreateJoint.
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

void FixedJoint2D::Cleanup(bool discard)
{
    // Runs before the base cleanup because the angle is read from the live joint. The last
    // argument separates a real angle of 0 from the 0 passed when there is no joint.
    m_Kept.OnCleanup(discard, m_Joint != nullptr ? static_cast<b2WeldJoint*>(m_Joint)->GetReferenceAngle() : 0.0f, m_Joint != nullptr);
    Super::Cleanup(discard);
}

void FixedJoint2D::SetDampingRatio(float ratio)
{
    m_DampingRatio = Clamped(ratio, 0.0f, 1.0f, m_DampingRatio);
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

void FixedJoint2D::SetFrequency(float frequency)
{
    m_Frequency = Clamped(frequency, 0.0f, 1000000.0f, m_Frequency);
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

float FixedJoint2D::GetReferenceAngle() const
{
    return m_Joint != nullptr ? static_cast<b2WeldJoint*>(m_Joint)->GetReferenceAngle() * PhysicsUtility2D::kRadiansToDegrees : 0.0f;
}

void RegisterClass_FixedJoint2D()
{
    RegisterInitializeClassCallback(FixedJoint2D::GetClassIDStatic(), &FixedJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
