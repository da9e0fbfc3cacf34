#pragma once
// PhysicsUpdateBehaviour2D (class 246, abstract): the base of the 2D
// components that act in the fixed step through the fixed behaviour
// manager, in the scripts' FixedUpdate pass (before that step's
// simulation), at execution order -1.
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GameCode/BehaviourManager.h"

class PhysicsUpdateBehaviour2D : public Behaviour
{
    REGISTER_DERIVED_CLASS(PhysicsUpdateBehaviour2D, Behaviour, 246, true, false)
public:
    enum { kExecutionOrder = -1 };

    PhysicsUpdateBehaviour2D(const MemLabelId& label, ObjectCreationMode mode);
    ~PhysicsUpdateBehaviour2D() override;

    void AddToManager() override;
    void RemoveFromManager() override;

private:
    BehaviourListNode m_FixedUpdateNode;
};
