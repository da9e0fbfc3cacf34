/*
 * Links a behaviour into the fixed behaviour manager through a node it owns, and unlinks it on
 * removal or destruction.
 */
#include "Runtime/Physics2D/PhysicsUpdateBehaviour2D.h"
#include "Runtime/BaseClasses/ClassRegistry.h"

PhysicsUpdateBehaviour2D::PhysicsUpdateBehaviour2D(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_FixedUpdateNode(this)
{
}

// The node is a member, so it has to leave the manager's list before its memory goes, or the list
// would keep a dangling entry.
PhysicsUpdateBehaviour2D::~PhysicsUpdateBehaviour2D() { BaseBehaviourManager::RemoveBehaviour(m_FixedUpdateNode); }

void PhysicsUpdateBehaviour2D::AddToManager()
{
    if (BehaviourManagersExist())
        GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, kExecutionOrder);
}

void PhysicsUpdateBehaviour2D::RemoveFromManager() { BaseBehaviourManager::RemoveBehaviour(m_FixedUpdateNode); }

void RegisterClass_PhysicsUpdateBehaviour2D()
{
    RegisterInitializeClassCallback(PhysicsUpdateBehaviour2D::GetClassIDStatic(), &PhysicsUpdateBehaviour2D::RegisterClass, nullptr, nullptr, nullptr);
}
