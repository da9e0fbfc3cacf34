// Rigidbody: forces and torques with their modes, velocities, teleports and
// scripted moves, sleeping, root motion and the body's own queries.
#include <cmath>
#include <limits>
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Dynamics/PhysicsConversions.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace korvipx;

namespace
{
    struct KitForce
    {
        // Already converted to the kit's vector type, and already multiplied by the mass where the
        // mode asked for it.
        PxVec3 vector;
        PxForceMode::Enum mode;
    };

    // Velocity change and acceleration become impulse and force scaled by
    // the stored mass; any other mode is a plain force.
    KitForce ForceForKit(const Vector3f& force, int mode, float mass)
    {
        // The kit's force-at-position helpers take only plain force and impulse, so the two
        // mass-independent modes are rewritten here. With mass 2, a velocity change of (0, 3, 0)
        // becomes the impulse (0, 6, 0), which the kit divides by the mass to give 3 again. Values
        // without a case, such as 3 or 4, act as a plain force.
        switch (mode)
        {
        case kForceModeImpulse: return {ToPx(force), PxForceMode::eIMPULSE};
        case kForceModeVelocityChange: return {ToPx(force * mass), PxForceMode::eIMPULSE};
        case kForceModeAcceleration: return {ToPx(force * mass), PxForceMode::eFORCE};
        default: return {ToPx(force), PxForceMode::eFORCE};
        }
    }

    // Torques pass the kit's own modes: the kit applies the inertia.
    PxForceMode::Enum TorqueModeForKit(int mode)
    {
        switch (mode)
        {
        case kForceModeImpulse: return PxForceMode::eIMPULSE;
        case kForceModeVelocityChange: return PxForceMode::eVELOCITY_CHANGE;
        case kForceModeAcceleration: return PxForceMode::eACCELERATION;
        default: return PxForceMode::eFORCE;
        }
    }

    // NaN compares unequal to zero, so it passes this test; the force gate needs its separate
    // finiteness test for that.
    bool IsZero(const Vector3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }
    // The kit's tolerant check: finite and roughly unit length, so small drift from repeated
    // multiplication is still accepted.
    bool IsSaneRotation(const Quaternionf& q) { return ToPx(q).isSane(); }
    const char* const kRotationNotUnit = "Rotation quaternions must be unit length.";
    // In two's complement -5 is ~4: each bit is set except bit 2.
    const int kLayerMaskAllButIgnoreRaycast = -5;
}

// The common gate of the force operations: a body outside the scene, a
// zero vector or a kinematic body takes nothing (and is not woken).
#define RIGIDBODY_FORCE_GATE(vector) \
    if (m_Actor == nullptr || !m_ActorInScene || IsZero(vector) || !IsFiniteVector(vector) || \
        (m_Actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC) != 0) \
        return

// The last argument of the kit call wakes a sleeping body, which is why the gate must come first.
void Rigidbody::AddForce(const Vector3f& force, int mode)
{
    RIGIDBODY_FORCE_GATE(force);
    const KitForce kit = ForceForKit(force, mode, m_Mass);
    m_Actor->addForce(kit.vector, kit.mode, true);
}

// The vector is in body axes. Applying it exactly at the centre of mass gives it no lever arm, so
// it adds no spin.
void Rigidbody::AddRelativeForce(const Vector3f& force, int mode)
{
    RIGIDBODY_FORCE_GATE(force);
    const KitForce kit = ForceForKit(force, mode, m_Mass);
    PxRigidBodyExt::addLocalForceAtLocalPos(*m_Actor, kit.vector, m_Actor->getCMassLocalPose().p, kit.mode, true);
}

void Rigidbody::AddTorque(const Vector3f& torque, int mode)
{
    RIGIDBODY_FORCE_GATE(torque);
    m_Actor->addTorque(ToPx(torque), TorqueModeForKit(mode), true);
}

void Rigidbody::AddRelativeTorque(const Vector3f& torque, int mode)
{
    RIGIDBODY_FORCE_GATE(torque);
    // The kit's addTorque expects world axes, so the body-space torque is rotated by the actor's
    // current rotation first.
    m_Actor->addTorque(m_Actor->getGlobalPose().q.rotate(ToPx(torque)), TorqueModeForKit(mode), true);
}

void Rigidbody::AddForceAtPosition(const Vector3f& force, const Vector3f& position, int mode)
{
    RIGIDBODY_FORCE_GATE(force);
    // The gate tests only the force; a non-finite position would otherwise reach the lever arm and
    // turn into a non-finite torque.
    if (!IsFiniteVector(position))
        return;
    const KitForce kit = ForceForKit(force, mode, m_Mass);
    PxRigidBodyExt::addForceAtPos(*m_Actor, kit.vector, ToPx(position), kit.mode, true);
}

// Pushes the body away from a centre, at the point of its shape bounds closest to that centre, so
// an off-centre hit also spins it. Kinematic bodies and zero results are not filtered here but by
// the gate in AddForceAtPosition.
void Rigidbody::AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier, int mode)
{
    if (m_Actor == nullptr || !m_ActorInScene)
        return;
    // A positive modifier lowers the centre the push comes from, which tilts the direction
    // upwards.
    const Vector3f center(position.x, position.y - upwardsModifier, position.z);
    Vector3f closest;
    float sqrDistance = 0.0f;
    ClosestPointOnBounds(position, closest, sqrDistance);
    // The point of application follows the lowered centre, but sqrDistance keeps the distance to
    // the real position, so the modifier does not change the falloff.
    if (upwardsModifier != 0.0f)
    {
        float unused = 0.0f;
        ClosestPointOnBounds(center, closest, unused);
    }
    float falloff = 1.0f;
    // Linear falloff: at squared distance 25 and radius 10 the factor is 1 - 5/10 = 0.5. At or
    // beyond the radius it is 0, and the resulting zero force neither pushes nor wakes the body. A
    // radius of zero or less skips this and applies the full force at any distance.
    if (radius > Vector3f::epsilon)
        falloff = 1.0f - std::min(std::max(std::sqrt(sqrDistance) / radius, 0.0f), 1.0f);

    Vector3f direction = closest - center;
    // When the closest point coincides with the centre there is no direction to normalize: the
    // centre of mass is tried next, then straight up.
    if (Magnitude(direction) > Vector3f::epsilon)
        direction = Normalize(direction);
    else
    {
        direction = GetWorldCenterOfMass() - center;
        if (!(Magnitude(direction) > Vector3f::epsilon))
            direction = Vector3f::yAxis;
    }
    AddForceAtPosition(direction * (force * falloff), closest, mode);
}

Vector3f Rigidbody::GetVelocity() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getLinearVelocity()) : Vector3f::zero;
}

// Components along frozen world axes are dropped before the kit sees them: with constraints 10 (X
// and Z positions), (1, 2, 3) is stored as (0, 2, 0). Non-finite input leaves the old velocity.
void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr || !IsFiniteVector(velocity))
        return;
    Vector3f v = velocity;
    if (m_Constraints & kFreezePositionX) v.x = 0.0f;
    if (m_Constraints & kFreezePositionY) v.y = 0.0f;
    if (m_Constraints & kFreezePositionZ) v.z = 0.0f;
    m_Actor->setLinearVelocity(ToPx(v), true);
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getAngularVelocity()) : Vector3f::zero;
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr || !IsFiniteVector(velocity))
        return;
    Vector3f w = velocity;
    if (m_Constraints & kFreezeRotationX) w.x = 0.0f;
    if (m_Constraints & kFreezeRotationY) w.y = 0.0f;
    if (m_Constraints & kFreezeRotationZ) w.z = 0.0f;
    m_Actor->setAngularVelocity(ToPx(w), true);
}

// Linear velocity plus the part due to spin about the centre of mass: with no linear velocity and
// an angular velocity of (0, 0, 2), a point 3 along +x from that centre moves at (0, 6, 0).
Vector3f Rigidbody::GetPointVelocity(const Vector3f& worldPoint) const
{
    if (m_Actor == nullptr)
        return Vector3f::zero;
    return FromPx(PxRigidBodyExt::getVelocityAtPos(*m_Actor, ToPx(worldPoint)));
}

Vector3f Rigidbody::GetRelativePointVelocity(const Vector3f& offset) const
{
    // The offset counts from the actor's origin, not from its centre of mass.
    if (m_Actor == nullptr)
        return Vector3f::zero;
    // The offset is in world axes: it is not rotated by the body.
    return FromPx(PxRigidBodyExt::getVelocityAtPos(*m_Actor, m_Actor->getGlobalPose().p + ToPx(offset)));
}

Vector3f Rigidbody::GetPosition() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getGlobalPose().p) : Vector3f::zero;
}

Quaternionf Rigidbody::GetRotation() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getGlobalPose().q) : Quaternionf::identity();
}

// Teleports at once and keeps the rotation. Use MovePosition where a kinematic body should travel
// to its target during the step.
void Rigidbody::SetPosition(const Vector3f& position)
{
    ForgetWrittenPose();
    if (m_Actor == nullptr || !IsFiniteVector(position))
        return;
    PxTransform pose = m_Actor->getGlobalPose();
    pose.p = ToPx(position);
    // A kinematic body gets the new place as its target as well as its pose, so both agree when
    // the next step runs. For a dynamic body interpolation is disabled instead, or it would be
    // drawn sliding across the jump.
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(pose.p);
        m_KinematicPoseFromTransform = false;
    }
    else if (m_InterpolationInfo != nullptr)
        m_InterpolationInfo->disabled = true;
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::SetRotation(const Quaternionf& rotation)
{
    ForgetWrittenPose();
    // Tested before the actor, so a bad quaternion is reported even on a body that has none.
    if (!IsSaneRotation(rotation))
    {
        DebugStringToFile(kRotationNotUnit, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    if (m_Actor == nullptr)
        return;
    PxTransform pose = m_Actor->getGlobalPose();
    pose.q = ToPx(rotation);
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(pose.q);
        m_KinematicPoseFromTransform = false;
    }
    else if (m_InterpolationInfo != nullptr)
        m_InterpolationInfo->disabled = true;
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::MovePosition(const Vector3f& position)
{
    ForgetWrittenPose();
    if (m_Actor == nullptr || !IsFiniteVector(position))
        return;
    // A kinematic body only receives a target here; its pose is left for the simulation step to
    // change.
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(ToPx(position));
        m_KinematicPoseFromTransform = false;
        return;
    }
    // Unlike SetPosition, this leaves interpolation enabled, so a dynamic body's move can still be
    // blended.
    m_Actor->setGlobalPose(PxTransform(ToPx(position), m_Actor->getGlobalPose().q), true);
}

void Rigidbody::MoveRotation(const Quaternionf& rotation)
{
    ForgetWrittenPose();
    if (!IsSaneRotation(rotation))
    {
        DebugStringToFile(kRotationNotUnit, 0, __FILE__, __LINE__, kError, GetInstanceID());
        return;
    }
    if (m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(ToPx(rotation));
        m_KinematicPoseFromTransform = false;
        return;
    }
    m_Actor->setGlobalPose(PxTransform(m_Actor->getGlobalPose().p, ToPx(rotation)), true);
}

// Sets both parts as one pose. A bad rotation is refused silently here, whereas MoveRotation logs
// an error.
void Rigidbody::Move(const Vector3f& position, const Quaternionf& rotation)
{
    ForgetWrittenPose();
    if (m_Actor == nullptr || !IsFiniteVector(position) || !IsSaneRotation(rotation))
        return;
    const PxTransform pose(ToPx(position), ToPx(rotation));
    if (m_IsKinematic)
    {
        UpdateKinematicTarget(pose);
        m_KinematicPoseFromTransform = false;
    }
    else
        m_Actor->setGlobalPose(pose, true);
}

bool Rigidbody::IsSleeping() const
{
    // A body without an actor counts as asleep.
    return m_Actor != nullptr ? m_Actor->isSleeping() : true;
}

void Rigidbody::Sleep()
{
    ForgetWrittenPose();
    if (m_Actor != nullptr)
        m_Actor->putToSleep();
}

// Applies an animation's motion once: didApply is set only at the end, so a call without an actor
// leaves the data unapplied. Kinematic bodies are placed directly, while dynamic ones get a
// velocity that covers the delta.
void Rigidbody::ApplyRootMotionBuiltin(RootMotionData* data)
{
    if (m_Actor == nullptr || data == nullptr || data->didApply)
        return;
    if (m_IsKinematic)
    {
        SetPosition(GetPosition() + data->deltaPosition);
        // Reads the pose back from the actor, so it keeps the position set just before.
        SetRotation(data->targetRotation);
    }
    else
    {
        const Quaternionf rotation = GetRotation();
        const Quaternionf inverse = Conjugate(rotation);
        const Vector3f localVelocity = RotateVectorByQuat(inverse, GetVelocity());
        // Delta over frame time gives the velocity: 0.1 at an inverse delta time of 50 is 5 per
        // second. It is taken into body axes so that only the body's own y is blended next.
        Vector3f wanted = RotateVectorByQuat(inverse, data->deltaPosition * GetTimeManager().GetInvDeltaTime());
        // Weight 1 keeps the body's current vertical velocity, weight 0 takes the animation's.
        // With weight 0.25, wanted 4 and current -8, the result is 3 - 2 = 1.
        wanted.y = (1.0f - data->gravityWeight) * wanted.y + data->gravityWeight * localVelocity.y;
        if (GetUseGravity())
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
                AddForce(manager->GetGravity() * -(1.0f - data->gravityWeight), kForceModeForce);
        // Uses the rotation read at the start, matching the inverse above; SetVelocity then still
        // drops frozen axes.
        SetVelocity(RotateVectorByQuat(rotation, wanted));
        MoveRotation(data->targetRotation);
    }
    data->didApply = true;
}

// Works on the world-aligned box of each shape, not its surface, so the answer is approximate for
// round or rotated shapes. Without an actor it returns the point itself at distance 0.
void Rigidbody::ClosestPointOnBounds(const Vector3f& point, Vector3f& closest, float& sqrDistance) const
{
    if (m_Actor == nullptr)
    {
        closest = point;
        sqrDistance = 0.0f;
        return;
    }
    const PxU32 count = m_Actor->getNbShapes();
    if (count == 0)
    {
        closest = GetWorldCenterOfMass();
        sqrDistance = SqrMagnitude(point - closest);
        return;
    }
    PhysicsPointerList<PxShape> shapes(count);
    m_Actor->getShapes(shapes.data, count);
    // Starting at infinity lets the first shape with a finite distance win; on equal distances the
    // earlier shape is kept.
    sqrDistance = std::numeric_limits<float>::infinity();
    for (PxU32 i = 0; i < count; i++)
    {
        const PxTransform pose = PxShapeExt::getGlobalPose(*shapes.data[i], *m_Actor);
        // The factor 1.0 asks for bounds without the kit's default enlargement.
        const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(shapes.data[i]->getGeometry().any(), pose, 1.0f);
        const Vector3f minimum = FromPx(bounds.minimum), maximum = FromPx(bounds.maximum);
        const AABB box((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
        Vector3f candidate;
        float candidateDistance = 0.0f;
        CalculateClosestPoint(point, box, candidate, candidateDistance);
        if (candidateDistance < sqrDistance)
        {
            sqrDistance = candidateDistance;
            closest = candidate;
        }
    }
}

int Rigidbody::GetSweepLayerMask() const
{
    const uint32_t layer = GetGameObjectPtr() != nullptr ? GetGameObject().GetLayer() : 0;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // The matrix has rows for layers 0 to 31 only. A body without a game object uses row 0.
    if (layer > 31 || manager == nullptr)
        return kLayerMaskAllButIgnoreRaycast;
    return static_cast<int>(manager->GetLayerCollisionMask(static_cast<int>(layer)));
}

bool Rigidbody::SweepTest(const Vector3f& direction, float maxDistance, int queryTriggerInteraction, RaycastHit& hit)
{
    static const ProfilerInformation s_Marker("Rigidbody.SweepTest", 3);
    PROFILER_AUTO(s_Marker, this);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // Without a manager, hit is left as the caller passed it.
    if (manager == nullptr)
        return false;
    return manager->SweepRigidbodyTest(m_Actor, direction, maxDistance, hit, GetSweepLayerMask(), queryTriggerInteraction);
}

std::vector<RaycastHit> Rigidbody::SweepTestAll(const Vector3f& direction, float maxDistance, int queryTriggerInteraction)
{
    static const ProfilerInformation s_Marker("Rigidbody.SweepTestAll", 3);
    PROFILER_AUTO(s_Marker, this);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager == nullptr)
        return std::vector<RaycastHit>();
    return manager->SweepRigidbodyTestAll(m_Actor, direction, maxDistance, GetSweepLayerMask(), queryTriggerInteraction);
}
