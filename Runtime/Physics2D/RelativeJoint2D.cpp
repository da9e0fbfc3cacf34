/*
 * Keeps the settings of a motor joint and carries them into Box2D. The stored fields come first:
 * loading puts them in range, Create builds the joint definition from them, and each setter with a
 * Box2D counterpart changes its field and then the live joint, if there is one. Angles are stored
 * in degrees and become radians only where Box2D takes them. With auto-configure on, Create also
 * writes the measured offsets back into the fields, so they follow the bodies' pose at that
 * moment.
 */
#include "Runtime/Physics2D/RelativeJoint2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    const int kRelativeAnimationAwake = 16;
}

RelativeJoint2D::RelativeJoint2D(const MemLabelId& label, ObjectCreationMode mode)
    : Joint2D(label, mode),
      m_MaxForce(10000.0f),
      m_MaxTorque(10000.0f),
      m_CorrectionScale(0.3f),
      m_AutoConfigureOffset(true),
      m_LinearOffset(0.0f, 0.0f),
      m_AngularOffset(0.0f)
{
}

RelativeJoint2D::~RelativeJoint2D() {}

template<class TransferFunction>
void RelativeJoint2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_MaxForce, "m_MaxForce");
    transfer.Transfer(m_MaxTorque, "m_MaxTorque");
    transfer.Transfer(m_CorrectionScale, "m_CorrectionScale");
    transfer.Transfer(m_AutoConfigureOffset, "m_AutoConfigureOffset");
    transfer.Align();
    transfer.Transfer(m_LinearOffset, "m_LinearOffset");
    transfer.Transfer(m_AngularOffset, "m_AngularOffset");
    if (transfer.IsReading())
        RelativeJoint2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(RelativeJoint2D)

void RelativeJoint2D::Reset()
{
    Super::Reset();
    m_MaxForce = 10000.0f;
    m_MaxTorque = 10000.0f;
    m_CorrectionScale = 0.3f;
    m_AutoConfigureOffset = true;
    m_LinearOffset = Vector2f(0.0f, 0.0f);
    m_AngularOffset = 0.0f;
}

void RelativeJoint2D::CheckConsistency()
{
    Super::CheckConsistency();
    m_MaxForce = Clamped(m_MaxForce, 0.0f, 1000000.0f, 10000.0f);
    m_MaxTorque = Clamped(m_MaxTorque, 0.0f, 1000000.0f, 10000.0f);
    m_CorrectionScale = Clamped(m_CorrectionScale, 0.0f, 1.0f, 0.3f);
    if (!std::isfinite(m_LinearOffset.x) || !std::isfinite(m_LinearOffset.y))
        m_LinearOffset = Vector2f(0.0f, 0.0f);
    if (!std::isfinite(m_AngularOffset))
        m_AngularOffset = 0.0f;
}

void RelativeJoint2D::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Without this bit the fields are only stored. With it, sending each one through its own
    // setter puts it in range and hands it to a joint that already exists.
    if ((mode & kRelativeAnimationAwake) == 0)
        return;
    SetMaxForce(m_MaxForce);
    SetMaxTorque(m_MaxTorque);
    SetCorrectionScale(m_CorrectionScale);
    SetLinearOffset(m_LinearOffset);
    SetAngularOffset(m_AngularOffset);
}

void RelativeJoint2D::Create()
{
    if (!CanCreate())
        return;
    b2MotorJointDef def;
    def.maxForce = m_MaxForce;
    def.maxTorque = m_MaxTorque;
    def.correctionFactor = m_CorrectionScale;
    if (m_AutoConfigureOffset)
    {
        b2Body* bodyA = FetchBodyA();
        b2Body* bodyB = FetchBodyB();
        // Measuring needs both poses, so a missing body means no joint, and the stored offsets
        // stay untouched.
        if (bodyA == nullptr || bodyB == nullptr)
            return;
        // Body B's origin in body A's frame, so the joint holds the bodies
        // where they are.
        const b2Vec2 local = b2MulT(bodyA->GetTransform().q, bodyB->GetPosition() - bodyA->GetPosition());
        // For example, with body A at (1, 0) turned 90 degrees and body B at (1, 2), the
        // difference (0, 2) turned back by 90 degrees gives a linear offset of (2, 0).
        m_LinearOffset = Vector2f(local.x, local.y);
        m_AngularOffset = (bodyB->GetAngle() - bodyA->GetAngle()) * PhysicsUtility2D::kRadiansToDegrees;
    }
    def.linearOffset.Set(m_LinearOffset.x, m_LinearOffset.y);
    def.angularOffset = m_AngularOffset * PhysicsUtility2D::kDegreesToRadians;
    FinalizeCreateJoint(&def);
}

void RelativeJoint2D::SetMaxForce(float force)
{
    // The current value is the fallback here, where CheckConsistency passes the default.
    m_MaxForce = Clamped(force, 0.0f, 1000000.0f, m_MaxForce);
    if (m_Joint != nullptr)
        Motor()->SetMaxForce(m_MaxForce);
}

void RelativeJoint2D::SetMaxTorque(float torque)
{
    m_MaxTorque = Clamped(torque, 0.0f, 1000000.0f, m_MaxTorque);
    if (m_Joint != nullptr)
        Motor()->SetMaxTorque(m_MaxTorque);
}

void RelativeJoint2D::SetCorrectionScale(float scale)
{
    m_CorrectionScale = Clamped(scale, 0.0f, 1.0f, m_CorrectionScale);
    if (m_Joint != nullptr)
        Motor()->SetCorrectionFactor(m_CorrectionScale);
}

Vector2f RelativeJoint2D::GetLinearOffset() const
{
    if (m_Joint == nullptr)
        return m_LinearOffset;
    const b2Vec2 offset = Motor()->GetLinearOffset();
    return Vector2f(offset.x, offset.y);
}

void RelativeJoint2D::SetLinearOffset(const Vector2f& offset)
{
    // One bad component refuses the whole offset, so the field and the joint keep agreeing.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    m_LinearOffset = offset;
    if (m_Joint != nullptr)
        Motor()->SetLinearOffset(b2Vec2(offset.x, offset.y));
}

float RelativeJoint2D::GetAngularOffset() const
{
    return m_Joint != nullptr ? Motor()->GetAngularOffset() * PhysicsUtility2D::kRadiansToDegrees : m_AngularOffset;
}

void RelativeJoint2D::SetAngularOffset(float degrees)
{
    if (!std::isfinite(degrees))
        return;
    m_AngularOffset = degrees;
    if (m_Joint != nullptr)
        Motor()->SetAngularOffset(degrees * PhysicsUtility2D::kDegreesToRadians);
}

Vector2f RelativeJoint2D::GetTarget() const
{
    if (m_Joint == nullptr)
        return Vector2f(0.0f, 0.0f);
    const b2Body* bodyB = m_Joint->GetBodyB();
    // Body A's goal angle is body B's angle less the angular offset, and the linear offset is
    // measured in that goal frame, not in body A's present one. With body B at (3, 0) and 90
    // degrees, an angular offset of 90 and a linear offset of (2, 0), the turn is 0 and the target
    // is (1, 0).
    const b2Rot turn(bodyB->GetAngle() - Motor()->GetAngularOffset());
    const b2Vec2 target = bodyB->GetPosition() - b2Mul(turn, Motor()->GetLinearOffset());
    return Vector2f(target.x, target.y);
}

void RegisterClass_RelativeJoint2D()
{
    RegisterInitializeClassCallback(RelativeJoint2D::GetClassIDStatic(), &RelativeJoint2D::RegisterClass, nullptr, nullptr, nullptr);
}
