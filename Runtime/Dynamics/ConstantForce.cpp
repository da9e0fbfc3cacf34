/*
 * Applies four stored vectors to the Rigidbody on the same game object at each fixed step. Loading
 * cleans the vectors, and the two manager methods link and unlink one list node, through which the
 * fixed behaviours' pass reaches FixedUpdate. The body is looked up again on each call, so no
 * pointer to it is kept between steps.
 */
#include "Runtime/Dynamics/ConstantForce.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // One bad component discards the whole vector: (1, NaN, 3) becomes (0, 0, 0), not (1, 0, 3).
    void ZeroIfNotFinite(Vector3f& v)
    {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            v = Vector3f::zero;
    }
}

ConstantForce::ConstantForce(const MemLabelId& label, ObjectCreationMode mode)
    : Behaviour(label, mode),
      m_Force(Vector3f::zero),
      m_RelativeForce(Vector3f::zero),
      m_Torque(Vector3f::zero),
      m_RelativeTorque(Vector3f::zero),
      m_FixedUpdateNode(this)
{
}

ConstantForce::~ConstantForce()
{
}

template<class TransferFunction>
void ConstantForce::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Force, "m_Force");
    transfer.Transfer(m_RelativeForce, "m_RelativeForce");
    transfer.Transfer(m_Torque, "m_Torque");
    transfer.Transfer(m_RelativeTorque, "m_RelativeTorque");
    // Only values coming in are cleaned; a write passes the fields out unchanged.
    if (transfer.IsReading())
    {
        ZeroIfNotFinite(m_Force);
        ZeroIfNotFinite(m_RelativeForce);
        ZeroIfNotFinite(m_Torque);
        ZeroIfNotFinite(m_RelativeTorque);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(ConstantForce)

void ConstantForce::Reset()
{
    Super::Reset();
    m_Force = m_RelativeForce = m_Torque = m_RelativeTorque = Vector3f::zero;
}

void ConstantForce::AddToManager()
{
    GetFixedBehaviourManager().AddBehaviour(m_FixedUpdateNode, -1);
}

void ConstantForce::RemoveFromManager()
{
    BaseBehaviourManager::RemoveBehaviour(m_FixedUpdateNode);
}

void ConstantForce::FixedUpdate()
{
    // The game object pointer is tested before GetGameObject() is used, so a component without an
    // owner ends in the error below.
    Rigidbody* body = GetGameObjectPtr() != nullptr
                          ? static_cast<Rigidbody*>(GetGameObject().QueryComponentExactTypeImplementation(Rigidbody::GetClassIDStatic()))
                          : nullptr;
    if (body == nullptr)
    {
        DebugStringToFile("ConstantForce requires a Rigidbody component, but non is present.", 0, __FILE__, __LINE__, kError,
                          GetInstanceID());
        return;
    }
    // The plain pair acts along world axes; the relative pair turns with the body.
    body->AddForce(m_Force, kForceModeForce);
    body->AddRelativeForce(m_RelativeForce, kForceModeForce);
    body->AddTorque(m_Torque, kForceModeForce);
    body->AddRelativeTorque(m_RelativeTorque, kForceModeForce);
}

void RegisterClass_ConstantForce()
{
    RegisterInitializeClassCallback(ConstantForce::GetClassIDStatic(), &ConstantForce::RegisterClass, nullptr, nullptr, nullptr);
}
