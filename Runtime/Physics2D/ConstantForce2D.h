#pragma once
// ConstantForce2D (class 247): adds a constant world force, a force in the
// body's own axes and a torque to the Rigidbody2D of its own game object
// (never a parent's) in every fixed step.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/PhysicsUpdateBehaviour2D.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class ConstantForce2D : public PhysicsUpdateBehaviour2D
{
    REGISTER_DERIVED_CLASS(ConstantForce2D, PhysicsUpdateBehaviour2D, 247, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce2D(const MemLabelId& label, ObjectCreationMode mode);
    ~ConstantForce2D() override;

    void Reset() override;
    void CheckConsistency() override;
    void FixedUpdate() override;

    const Vector2f& GetForce() const { return m_Force; }
    void SetForce(const Vector2f& force) { m_Force = force; }
    const Vector2f& GetRelativeForce() const { return m_RelativeForce; }
    void SetRelativeForce(const Vector2f& force) { m_RelativeForce = force; }
    // Degrees, applied as radians.
    float GetTorque() const { return m_Torque; }
    void SetTorque(float torque) { m_Torque = torque; }

private:
    Vector2f m_Force;
    Vector2f m_RelativeForce;
    float m_Torque;
};
