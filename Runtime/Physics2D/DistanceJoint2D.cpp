/*
 * Builds a rigid Box2D distance joint from the stored distance and keeps a live joint in line with
 * later changes. Create may measure the distance first, SetDistance edits the joint in place, and
 * SetMaxDistanceOnly has it rebuilt.
 */
#include "Runtime/Physics2D/DistanceJoint2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kDistanceAnimationAwake = 16;
}

DistanceJoint2D::DistanceJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_MaxDistanceOnly(false), m_AutoConfigureDistance(true)
{
}

DistanceJoint2D::~DistanceJoint2D() {}

template<class TransferFunction>
void DistanceJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AutoConfigureDistance, "m_AutoConfigureDistance");
    // Pads after the single bool so that the float starts aligned; the order of these calls is the
    // stored layout.
    transfer.Align();
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_MaxDistanceOnly, "m_MaxDistanceOnly");
    transfer.Align();
    if (transfer.IsReading())
    {
        // Older data holds a measured distance that must be kept.
        if (transfer.IsVersionSmallerOrEqual(3))
            m_AutoConfigureDistance = false;
        DistanceJoint2D::CheckConsistency();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(DistanceJoint2D)

void DistanceJoint2D::Reset()
{
    Super::Reset();
    m_AutoConfigureConnectedAnchor = false;
    m_Distance = 1.0f;
    m_MaxDistanceOnly = false;
    m_AutoConfigureDistance = true;
}

void DistanceJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_Distance = ClampDistance(m_Distance, 1.0f);
}

void DistanceJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With this flag the field goes back through SetDistance, so a value written straight into it
    // is clamped and reaches the live joint.
    if ((mode & kDistanceAnimationAwake) != 0)
        SetDistance(m_Distance);
}

void DistanceJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2DistanceJointDef def;
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    // The measured length replaces the stored one, so GetDistance then returns it.
    if (m_AutoConfigureDistance)
        m_Distance = ClampDistance(ConfigureDistance(def.localAnchorA, def.localAnchorB), m_Distance);
    // With distance 2 the rod gets minimum 2 and maximum 2, the rope 0 and 2.
    def.length = m_Distance;
    def.maxLength = m_Distance;
    // The rope holds only the maximum; the rod both ends.
    def.minLength = m_MaxDistanceOnly ? 0.0f : m_Distance;
    // Zero stiffness means no spring: only the length limits act.
    def.stiffness = 0.0f;
    def.damping = 0.0f;
    FinalizeCreateJoint(&def);
}

void DistanceJoint2D::SetDistance(float distance)
{
    m_Distance = ClampDistance(distance, m_Distance);
    if (m_Joint == nullptr)
        return;
    b2DistanceJoint& joint = *static_cast<b2DistanceJoint*>(m_Joint);
    // The rope's minimum stays at the 0 that Create gave it, so only length and maximum are moved.
    if (m_MaxDistanceOnly)
    {
        joint.SetLength(m_Distance);
        joint.SetMaxLength(m_Distance);
    }
    else
        SetDistanceForm(joint, m_Distance, 0.0f);
}

void DistanceJoint2D::SetMaxDistanceOnly(bool maxOnly)
{
    if (m_MaxDistanceOnly == maxOnly)
        return;
    m_MaxDistanceOnly = maxOnly;
    // The minimum length differs between rod and rope, so a live joint is built again.
    if (m_Joint != nullptr)
        ReCreate(false);
}

void RegisterClass_DistanceJoint2D()
{
    RegisterInitializeClassCallback(DistanceJoint2D::GetClassIDStatic(), &DistanceJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
