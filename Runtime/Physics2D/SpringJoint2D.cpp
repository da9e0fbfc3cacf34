/*
 * Holds a rest distance, a damping ratio and a frequency, and applies them to a Box2D distance
 * joint. The three setters and Create all end in ApplySpring, which writes the whole set to the
 * joint or does nothing while there is none. Settings changed without a joint therefore wait in
 * the fields until Create.
 */
#include "Runtime/Physics2D/SpringJoint2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kSpringAnimationAwake = 16;
}

SpringJoint2D::SpringJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : AnchoredJoint2D(label, mode), m_Distance(1.0f), m_DampingRatio(0.0f), m_Frequency(1.0f), m_AutoConfigureDistance(true)
{
}

SpringJoint2D::~SpringJoint2D() {}

template<class TransferFunction>
void SpringJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_AutoConfigureDistance, "m_AutoConfigureDistance");
    transfer.Align();
    transfer.Transfer(m_Distance, "m_Distance");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    if (transfer.IsReading())
    {
        // With the flag on, Create would overwrite the distance that this older data stored.
        if (transfer.IsVersionSmallerOrEqual(3))
            m_AutoConfigureDistance = false;
        SpringJoint2D::CheckConsistency();
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SpringJoint2D)

void SpringJoint2D::Reset()
{
    Super::Reset();
    m_AutoConfigureConnectedAnchor = false;
    m_Distance = 1.0f;
    m_DampingRatio = 0.0f;
    m_Frequency = 1.0f;
    m_AutoConfigureDistance = true;
}

void SpringJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // The last arguments repeat the defaults of the constructor and Reset; the setters pass the
    // current value there instead.
    m_Distance = ClampDistance(m_Distance, 1.0f);
    m_DampingRatio = Clamped(m_DampingRatio, 0.0f, 1.0f, 0.0f);
    m_Frequency = Clamped(m_Frequency, 0.0f, 1000000.0f, 1.0f);
}

void SpringJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kSpringAnimationAwake) != 0)
    {
        // Passes the loaded fields through the setters so that an existing joint takes them over.
        SetDistance(m_Distance);
        SetDampingRatio(m_DampingRatio);
        SetFrequency(m_Frequency);
    }
}

void SpringJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2DistanceJointDef def;
    ConfigureAnchors(def.localAnchorA, def.localAnchorB);
    // The measured distance replaces the field itself, so GetDistance reports it afterwards. It
    // depends on the anchors configured just above.
    if (m_AutoConfigureDistance)
        m_Distance = ClampDistance(ConfigureDistance(def.localAnchorA, def.localAnchorB), m_Distance);
    def.length = m_Distance;
    FinalizeCreateJoint(&def);
    // Has to follow the creation, because it works on the finished joint and not on the
    // definition.
    ApplySpring();
}

// Length limits and the spring's stiffness follow the frequency.
void SpringJoint2D::ApplySpring()
{
    if (m_Joint == nullptr)
        return;
    // Frequency goes into both calls, so a change of frequency alone must refresh the distance
    // form as well.
    SetDistanceForm(*static_cast<b2DistanceJoint*>(m_Joint), m_Distance, m_Frequency);
    SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

void SpringJoint2D::SetDistance(float distance)
{
    m_Distance = ClampDistance(distance, m_Distance);
    ApplySpring();
}

void SpringJoint2D::SetDampingRatio(float ratio)
{
    m_DampingRatio = Clamped(ratio, 0.0f, 1.0f, m_DampingRatio);
    ApplySpring();
}

void SpringJoint2D::SetFrequency(float frequency)
{
    m_Frequency = Clamped(frequency, 0.0f, 1000000.0f, m_Frequency);
    ApplySpring();
}

void RegisterClass_SpringJoint2D()
{
    RegisterInitializeClassCallback(SpringJoint2D::GetClassIDStatic(), &SpringJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
