// SpringJoint and FixedJoint: their stored forms and kit joints.
#include "Runtime/Dynamics/SpringJoint.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"

using namespace korvipx;

namespace Korvi
{
namespace
{
    float ClampSpringValue(float value) { return JointClamp(value, 0.0f, kJointMaxValue); }

    // Both joint kinds keep an unbroken kit joint and replace a broken one.
    template<class Make>
    void KeepOrMakeJoint(PxJoint*& joint, Rigidbody& own, Rigidbody* connected, Make make)
    {
        // A joint that has not broken is kept, so Create can run again on it and only refresh its
        // settings.
        if (joint != nullptr && (joint->getConstraintFlags() & PxConstraintFlag::eBROKEN))
        {
            joint->release();
            // Cleared so that the test below makes a replacement and the released pointer is not
            // used again.
            joint = nullptr;
        }
        // Without a connected body the second actor is null, which ties the joint to the world.
        if (joint == nullptr)
            joint = make(*GetDynamicsSDK(), own.GetActor(), PxTransform(), connected != nullptr ? connected->GetActor() : nullptr, PxTransform());
    }
}

// These defaults are repeated in Reset and as the fallbacks in Transfer; change all three
// together.
SpringJoint::SpringJoint(const MemLabelId& label, ObjectCreationMode mode)
    : Joint(label, mode), m_MinDistance(0.0f), m_MaxDistance(0.0f), m_Spring(10.0f), m_Damper(0.2f), m_Tolerance(0.025f)
{
}

SpringJoint::~SpringJoint()
{
}

template<class TransferFunction>
void SpringJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializeVersion);
    JointTransferPreNoAxis(transfer);
    transfer.Transfer(m_Spring, "m_Spring", kJointHideInInspector);
    transfer.Transfer(m_Damper, "m_Damper", kJointHideInInspector);
    transfer.Transfer(m_MinDistance, "m_MinDistance", kJointHideInInspector);
    transfer.Transfer(m_MaxDistance, "m_MaxDistance", kJointHideInInspector);
    transfer.Transfer(m_Tolerance, "m_Tolerance", kJointHideInInspector);
    JointTransferPost(transfer);
    // Only loaded data needs repair, and it is done after all fields are in. A finite value is
    // clamped, so a stored spring of -3 becomes 0, while a non-finite one is first replaced by the
    // default.
    if (transfer.IsReading())
    {
        m_Spring = ClampSpringValue(JointFiniteOr(m_Spring, 10.0f));
        m_Damper = ClampSpringValue(JointFiniteOr(m_Damper, 0.2f));
        m_MinDistance = ClampSpringValue(JointFiniteOr(m_MinDistance, 0.0f));
        m_MaxDistance = ClampSpringValue(JointFiniteOr(m_MaxDistance, 0.0f));
        m_Tolerance = JointClamp(JointFiniteOr(m_Tolerance, 0.025f), kMinTolerance, kJointMaxValue);
    }
}

IMPLEMENT_OBJECT_SERIALIZE(SpringJoint)

void SpringJoint::Reset()
{
    Super::Reset();
    m_MinDistance = 0.0f;
    m_MaxDistance = 0.0f;
    m_Spring = 10.0f;
    m_Damper = 0.2f;
    m_Tolerance = 0.025f;
}

// A minimum above the maximum is left as it is here; WriteDistances puts the pair in order for the
// kit.
void SpringJoint::CheckConsistency()
{
    Super::CheckConsistency();
    m_Spring = ClampSpringValue(m_Spring);
    m_Damper = ClampSpringValue(m_Damper);
    m_MinDistance = ClampSpringValue(m_MinDistance);
    m_MaxDistance = ClampSpringValue(m_MaxDistance);
    m_Tolerance = JointClamp(m_Tolerance, kMinTolerance, kJointMaxValue);
}

void SpringJoint::SetSpring(float spring)
{
    // The field is updated even when no joint can be written; Create hands the stored value over
    // later. The other setters follow the same pattern.
    m_Spring = ClampSpringValue(spring);
    if (IsJointWritable())
        Distance()->setStiffness(m_Spring);
}

void SpringJoint::SetDamper(float damper)
{
    m_Damper = ClampSpringValue(damper);
    if (IsJointWritable())
        Distance()->setDamping(m_Damper);
}

void SpringJoint::SetMinDistance(float distance)
{
    m_MinDistance = ClampSpringValue(distance);
    // Both limits are rewritten because one change can swap their roles: with a maximum of 2,
    // raising the minimum from 1 to 5 moves the kit's range from 1-2 to 2-5.
    if (IsJointWritable())
        WriteDistances();
}

void SpringJoint::SetMaxDistance(float distance)
{
    m_MaxDistance = ClampSpringValue(distance);
    if (IsJointWritable())
        WriteDistances();
}

void SpringJoint::SetTolerance(float tolerance)
{
    m_Tolerance = JointClamp(tolerance, kMinTolerance, kJointMaxValue);
    if (IsJointWritable())
        Distance()->setTolerance(m_Tolerance);
}

// Needs an existing joint: Distance() only casts m_Joint, so callers check first.
void SpringJoint::WriteDistances()
{
    Distance()->setMinDistance(std::min(m_MinDistance, m_MaxDistance));
    Distance()->setMaxDistance(std::max(m_MinDistance, m_MaxDistance));
}

void SpringJoint::Create()
{
    Rigidbody* own = PrepareOwnBody();
    if (own == nullptr)
        return;
    PrepareConnectedActor();
    KeepOrMakeJoint(m_Joint, *own, GetConnectedBody(), PxDistanceJointCreate);
    // Creation can fail, and the writes below would go through a null pointer.
    if (m_Joint == nullptr)
        return;
    PxDistanceJoint* distance = Distance();
    distance->setStiffness(m_Spring);
    distance->setDamping(m_Damper);
    distance->setTolerance(m_Tolerance);
    WriteDistances();
    // Limits and spring take effect only with their flags set; the OR keeps flags already there.
    distance->setDistanceJointFlags(distance->getDistanceJointFlags() | PxDistanceJointFlag::eMAX_DISTANCE_ENABLED |
                                    PxDistanceJointFlag::eMIN_DISTANCE_ENABLED | PxDistanceJointFlag::eSPRING_ENABLED);
    FinalizeCreate(false);
}

// --- FixedJoint ---

FixedJoint::FixedJoint(const MemLabelId& label, ObjectCreationMode mode) : Joint(label, mode)
{
}

FixedJoint::~FixedJoint()
{
}

template<class TransferFunction>
void FixedJoint::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    JointTransferConnectedBodyOnly(transfer);
    JointTransferPost(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(FixedJoint)

void FixedJoint::Reset()
{
    Super::Reset();
    // Set after the base reset so that zero is the final value.
    m_Anchor = Vector3f::zero;
}

void FixedJoint::Create()
{
    Rigidbody* own = PrepareOwnBody();
    if (own == nullptr)
        return;
    PrepareConnectedActor();
    // A fixed joint has no values of its own to push, so only the joint itself is kept or made.
    KeepOrMakeJoint(m_Joint, *own, GetConnectedBody(), PxFixedJointCreate);
    FinalizeCreate(false);
}
} // namespace Korvi

void RegisterClass_SpringJoint()
{
    RegisterInitializeClassCallback(Korvi::SpringJoint::GetClassIDStatic(), &Korvi::SpringJoint::RegisterClass, nullptr, nullptr, nullptr);
}

void RegisterClass_FixedJoint()
{
    RegisterInitializeClassCallback(Korvi::FixedJoint::GetClassIDStatic(), &Korvi::FixedJoint::RegisterClass, nullptr, nullptr, nullptr);
}
