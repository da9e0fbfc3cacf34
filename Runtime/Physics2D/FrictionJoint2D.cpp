/*
 * Limits how strongly two bodies resist sliding and turning against each other, using a Box2D
 * friction joint. The two limits are clamped on load and in the setters, copied into the
 * definition by Create, and written to the live joint when a setter runs while one exists. No
 * reference angle is involved, so the class needs no cleanup of its own.
 */
#include "Runtime/Physics2D/FrictionJoint2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kFrictionAnimationAwake = 16;
}

FrictionJoint2D::FrictionJoint2D(const MemLabelId& label, ObjectCreationMode mode) : AnchoredJoint2D(label, mode), m_MaxForce(1.0f), m_MaxTorque(1.0f) {}

FrictionJoint2D::~FrictionJoint2D() {}

template<class TransferFunction>
void FrictionJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MaxForce, "m_MaxForce");
    transfer.Transfer(m_MaxTorque, "m_MaxTorque");
    // Only reading can bring in out-of-range limits, so writing skips the check.
    if (transfer.IsReading())
        FrictionJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(FrictionJoint2D)

void FrictionJoint2D::Reset()
{
    Super::Reset();
    m_MaxForce = 1.0f;
    m_MaxTorque = 1.0f;
}

void FrictionJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_MaxForce = Clamped(m_MaxForce, 0.0f, 1000000.0f, 1.0f);
    m_MaxTorque = Clamped(m_MaxTorque, 0.0f, 1000000.0f, 1.0f);
}

void FrictionJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With bit 16 set, the fields may have changed under an existing joint; the setters clamp them
    // again and update it in place.
    if ((mode & kFrictionAnimationAwake) == 0)
        return;
    SetMaxForce(m_MaxForce);
    SetMaxTorque(m_MaxTorque);
}

void FrictionJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2FrictionJointDef def;
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    // Both limits are handed over unconverted, and creation needs no follow-up call because the
    // definition carries them.
    def.maxForce = m_MaxForce;
    def.maxTorque = m_MaxTorque;
    FinalizeCreateJoint(&def);
}

void FrictionJoint2D::SetMaxForce(float force)
{
    m_MaxForce = Clamped(force, 0.0f, 1000000.0f, m_MaxForce);
    // Without a joint the value just stays in the field until Create copies it.
    if (m_Joint != nullptr)
        static_cast<b2FrictionJoint*>(m_Joint)->SetMaxForce(m_MaxForce);
}

void FrictionJoint2D::SetMaxTorque(float torque)
{
    m_MaxTorque = Clamped(torque, 0.0f, 1000000.0f, m_MaxTorque);
    if (m_Joint != nullptr)
        static_cast<b2FrictionJoint*>(m_Joint)->SetMaxTorque(m_MaxTorque);
}

void RegisterClass_FrictionJoint2D()
{
    RegisterInitializeClassCallback(FrictionJoint2D::GetClassIDStatic(), &FrictionJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
