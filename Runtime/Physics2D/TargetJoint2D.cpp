/*
 * Pulls the body towards a world point with a Box2D mouse joint built from the stored anchor,
 * target, force and spring settings. The setters store a value and, while a joint exists, pass it
 * on; only a new anchor needs a rebuild. The target can also come from the game object's position,
 * on SmartReset or at each Create while the automatic flag is on. Create and CheckConsistency both
 * keep the connected body empty.
 */
#include "Runtime/Physics2D/TargetJoint2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kTargetAnimationAwake = 16;

    // Both components must be finite, so one NaN or infinity rejects the whole point.
    bool FinitePoint(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}

TargetJoint2D::TargetJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : Joint2D(label, mode),
      m_Anchor(0.0f, 0.0f),
      m_Target(0.0f, 0.0f),
      m_MaxForce(10000.0f),
      m_DampingRatio(1.0f),
      m_Frequency(5.0f),
      m_AutoConfigureTarget(true)
{
}

TargetJoint2D::~TargetJoint2D() {}

template<class TransferFunction>
void TargetJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Anchor, "m_Anchor");
    transfer.Transfer(m_Target, "m_Target");
    transfer.Transfer(m_AutoConfigureTarget, "m_AutoConfigureTarget");
    transfer.Align();
    transfer.Transfer(m_MaxForce, "m_MaxForce");
    transfer.Transfer(m_DampingRatio, "m_DampingRatio");
    transfer.Transfer(m_Frequency, "m_Frequency");
    if (transfer.IsReading())
        TargetJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(TargetJoint2D)

void TargetJoint2D::Reset()
{
    Super::Reset();
    m_Anchor = Vector2f(0.0f, 0.0f);
    m_Target = Vector2f(0.0f, 0.0f);
    m_MaxForce = 10000.0f;
    m_DampingRatio = 1.0f;
    m_Frequency = 5.0f;
    m_AutoConfigureTarget = true;
}

void TargetJoint2D::SmartReset()
{
    Super::SmartReset();
    // Done after the base reset and regardless of the automatic flag.
    AutoConfigureTarget();
}

void TargetJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    // Loaded points fall back to the origin, whereas the setters ignore a bad point and keep the
    // old one.
    if (!FinitePoint(m_Target))
        m_Target = Vector2f(0.0f, 0.0f);
    if (!FinitePoint(m_Anchor))
        m_Anchor = Vector2f(0.0f, 0.0f);
    m_MaxForce = Clamped(m_MaxForce, 0.0f, 1000000.0f, 10000.0f);
    m_DampingRatio = Clamped(m_DampingRatio, 0.0f, 1.0f, 1.0f);
    m_Frequency = Clamped(m_Frequency, 0.0f, 1000000.0f, 5.0f);
    // Forced on every check, so stored data cannot bring in a connected body.
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_EnableCollision = true;
}

void TargetJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kTargetAnimationAwake) == 0)
        return;
    // Replays the fields through the setters so that an existing joint receives them; SetTarget
    // also wakes its body.
    SetTarget(m_Target);
    SetMaxForce(m_MaxForce);
    SetDampingRatio(m_DampingRatio);
    SetFrequency(m_Frequency);
}

void TargetJoint2D::AutoConfigureTarget()
{
    GameObject* gameObject = GetGameObjectPtr();
    // Without an object or a transform the target stays as it was.
    if (gameObject == nullptr || gameObject->QueryComponentTransform() == nullptr)
        return;
    const Vector3f position = gameObject->GetComponentTransform().GetPosition();
    // The depth is dropped, and a position that is not finite leaves the old target in place.
    if (std::isfinite(position.x) && std::isfinite(position.y))
        m_Target = Vector2f(position.x, position.y);
}

void TargetJoint2D::Create()
{
    if (GetGameObjectPtr() == nullptr || !IsActive())
        return;
    // Must come before the definition is filled, since it replaces m_Target.
    if (m_AutoConfigureTarget)
        AutoConfigureTarget();
    m_ConnectedRigidBody = PPtr<Rigidbody2D>();
    m_EnableCollision = true;
    b2MouseJointDef23 def;
    def.target.Set(m_Target.x, m_Target.y);
    const Vector2f scale = ScaleOf(this);
    // The own body is body B here, so its anchor goes into localAnchorB. Scaling is per axis:
    // anchor (1, 0.5) at scale (2, 4) becomes (2, 2).
    def.localAnchorB.Set(m_Anchor.x * scale.x, m_Anchor.y * scale.y);
    def.maxForce = m_MaxForce;
    def.frequencyHz = m_Frequency;
    def.dampingRatio = m_DampingRatio;
    FinalizeCreateJoint(&def);
}

void TargetJoint2D::SetAnchor(const Vector2f& anchor)
{
    if (!FinitePoint(anchor))
        return;
    m_Anchor = anchor;
    // The anchor goes into the joint only through the definition in Create, hence the rebuild.
    if (m_Joint != nullptr)
        ReCreate(false);
}

void TargetJoint2D::SetTarget(const Vector2f& target)
{
    if (!FinitePoint(target))
        return;
    m_Target = target;
    if (m_Joint == nullptr)
        return;
    // A mouse joint can take a new target in place, so following a moving point needs no rebuild.
    Mouse()->SetTarget(b2Vec2(target.x, target.y));
    // The library wakes the body only for a target that differs.
    if (!Mouse()->GetBodyB()->IsAwake())
        Mouse()->GetBodyB()->SetAwake(true);
}

void TargetJoint2D::SetMaxForce(float force)
{
    m_MaxForce = Clamped(force, 0.0f, 1000000.0f, m_MaxForce);
    if (m_Joint != nullptr)
        Mouse()->SetMaxForce(m_MaxForce);
}

void TargetJoint2D::SetDampingRatio(float ratio)
{
    m_DampingRatio = Clamped(ratio, 0.0f, 1.0f, m_DampingRatio);
    // Frequency and damping are applied as a pair, so each of the two setters sends the other's
    // stored value along.
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

void TargetJoint2D::SetFrequency(float frequency)
{
    m_Frequency = Clamped(frequency, 0.0f, 1000000.0f, m_Frequency);
    if (m_Joint != nullptr)
        SetJointSpring(*m_Joint, m_Frequency, m_DampingRatio);
}

void RegisterClass_TargetJoint2D()
{
    RegisterInitializeClassCallback(TargetJoint2D::GetClassIDStatic(), &TargetJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
