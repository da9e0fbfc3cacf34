#pragma once
// ConstantForce (class 75): pushes the Rigidbody on its own game object with
// the same world and local force and torque every fixed step, in the fixed
// behaviours' pass (before that step's simulation). Main thread only.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Math/Vector3.h"

class ConstantForce : public Behaviour
{
    REGISTER_DERIVED_CLASS(ConstantForce, Behaviour, 75, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    ConstantForce(const MemLabelId& label, ObjectCreationMode mode);
    ~ConstantForce() override;

    void Reset() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Plain fields for scripts; stored non-finite components read as 0.
    Vector3f m_Force;
    Vector3f m_RelativeForce;
    Vector3f m_Torque;
    Vector3f m_RelativeTorque;

private:
    BehaviourListNode m_FixedUpdateNode;
};
