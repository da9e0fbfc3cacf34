/*
 * Pushes the Rigidbody2D on the same game object with two stored forces and a torque in each
 * FixedUpdate. The values come from the setters, Reset or serialized data, and a read ends in
 * CheckConsistency, which turns non-finite values into zero.
 */
#include "Runtime/Physics2D/ConstantForce2D.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Physics2D/PhysicsUtility2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

namespace
{
    bool ForceFinite(const Vector2f& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
}

ConstantForce2D::ConstantForce2D(const MemLabelId& label, ObjectCreationMode mode)
    : PhysicsUpdateBehaviour2D(label, mode), m_Force(0.0f, 0.0f), m_RelativeForce(0.0f, 0.0f), m_Torque(0.0f)
{
}

ConstantForce2D::~ConstantForce2D() {}

template<class TransferFunction>
void ConstantForce2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
    // Runs after all three fields are read, so NaN or infinity in the data is gone before
    // FixedUpdate can use it.
    if (transfer.IsReading())
        ConstantForce2D::CheckConsistency();
}

IMPLEMENT_OBJECT_SERIALIZE(ConstantForce2D)

void ConstantForce2D::Reset()
{
    Super::Reset();
    m_Force = Vector2f(0.0f, 0.0f);
    m_RelativeForce = Vector2f(0.0f, 0.0f);
    m_Torque = 0.0f;
}

void ConstantForce2D::CheckConsistency()
{
    Super::CheckConsistency();
    // One bad component clears the whole vector: (NaN, 5) becomes (0, 0), not (0, 5).
    if (!ForceFinite(m_Force))
        m_Force = Vector2f(0.0f, 0.0f);
    if (!ForceFinite(m_RelativeForce))
        m_RelativeForce = Vector2f(0.0f, 0.0f);
    if (!std::isfinite(m_Torque))
        m_Torque = 0.0f;
}

void ConstantForce2D::FixedUpdate()
{
    // Looked up anew in every step, so a body added or removed later is noticed; without one
    // nothing is applied.
    Korvi::Component* found = GetGameObject().QueryComponentExactTypeImplementation(Rigidbody2D::GetClassIDStatic());
    if (found == nullptr)
        return;
    Rigidbody2D& body = static_cast<Rigidbody2D&>(*found);
    body.AddForce(m_Force, 0);
    body.AddRelativeForce(m_RelativeForce, 0);
    // A stored torque of 90 is applied as about 1.571.
    body.AddTorque(m_Torque * PhysicsUtility2D::kDegreesToRadians, 0);
}

void RegisterClass_ConstantForce2D()
{
    RegisterInitializeClassCallback(ConstantForce2D::GetClassIDStatic(), &ConstantForce2D::RegisterClass, nullptr, nullptr, nullptr);
}
