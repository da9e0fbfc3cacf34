#pragma once
// Joints of the physics kit layer: revolute, D6, distance and fixed joints
// between two actors (or an actor and the world, a null actor).
//
// Conventions:
// - A joint is made by its Px...JointCreate function and ends with release().
//   Releasing an actor detaches it from its joints first: they then hold on
//   to the world at the frame the actor had.
// - Local poses are in each actor's frame (the body's actor frame, not its
//   centre of mass); for the world, in world space. The joint's axis is the x
//   axis of the frames; twist is about x, swing1 about y, swing2 about z.
// - Angles are radians. The angle of a joint is the rotation of actor1's
//   frame relative to actor0's frame about the x axis; drive velocities are
//   actor1's angular velocity relative to actor0's.
// - Non-finite values are refused with eINVALID_PARAMETER and leave the joint
//   unchanged.
// - A joint that the step found over its break force (or torque) is marked
//   eBROKEN, takes no further part in the simulation and is reported once
//   through onConstraintBreak at the next fetchResults.
#include <algorithm>
#include "External/PhysX/PxMath.h"

namespace korvipx
{
class PxPhysics;
class PxRigidActor;
class PxScene;

struct PxJointActorIndex
{
    enum Enum { eACTOR0 = 0, eACTOR1 = 1 };
};

struct PxConstraintFlag
{
    enum Enum
    {
        eBROKEN = 1,
        ePROJECT_TO_ACTOR0 = 2,
        ePROJECT_TO_ACTOR1 = 4,
        ePROJECTION = 6,
        eCOLLISION_ENABLED = 8,
        eVISUALIZATION = 32,
        eDRIVE_LIMITS_ARE_FORCES = 64,
        eDISABLE_PREPROCESSING = 512
    };
};
typedef PxU16 PxConstraintFlags;

// The kit's constraint behind a joint: its solver force and preprocessing.
class PxConstraint
{
public:
    // The force and torque the last step applied through the joint (on
    // actor0, world space); zero before the first step.
    virtual void getForce(PxVec3& linear, PxVec3& angular) const = 0;
    virtual void setMinResponseThreshold(PxReal threshold) = 0;
    virtual PxReal getMinResponseThreshold() const = 0;
    virtual PxConstraintFlags getFlags() const = 0;
    // The joint this constraint belongs to.
    virtual void* getExternalReference() const = 0;
protected:
    virtual ~PxConstraint() {}
};

class PxJoint
{
public:
    virtual void setActors(PxRigidActor* actor0, PxRigidActor* actor1) = 0;
    virtual void getActors(PxRigidActor*& actor0, PxRigidActor*& actor1) const = 0;
    virtual void setLocalPose(PxJointActorIndex::Enum actor, const PxTransform& localPose) = 0;
    virtual PxTransform getLocalPose(PxJointActorIndex::Enum actor) const = 0;
    virtual void setBreakForce(PxReal force, PxReal torque) = 0;
    virtual void getBreakForce(PxReal& force, PxReal& torque) const = 0;
    virtual void setConstraintFlag(PxConstraintFlag::Enum flag, bool value) = 0;
    virtual PxConstraintFlags getConstraintFlags() const = 0;
    virtual PxConstraint* getConstraint() const = 0;
    virtual PxU16 getConcreteType() const = 0;
    virtual PxScene* getScene() const = 0;
    virtual void release() = 0;
    void* userData = nullptr;
protected:
    virtual ~PxJoint() {}
};

// Limits: restitution and bounce threshold as the kit stores them; the
// simulation beneath honours the range and treats the rest as softness.
struct PxJointLimitParameters
{
    PxReal restitution = 0;
    PxReal bounceThreshold = 0;
    PxReal stiffness = 0;
    PxReal damping = 0;
    PxReal contactDistance = 0;
    bool isValid() const
    {
        return std::isfinite(restitution) && restitution >= 0 && restitution <= 1 && std::isfinite(bounceThreshold) &&
               bounceThreshold >= 0 && std::isfinite(stiffness) && stiffness >= 0 && std::isfinite(damping) && damping >= 0 &&
               std::isfinite(contactDistance) && contactDistance >= 0;
    }
};

struct PxJointAngularLimitPair : PxJointLimitParameters
{
    PxReal upper = 0, lower = 0;
    PxJointAngularLimitPair() = default;
    PxJointAngularLimitPair(PxReal lowerLimit, PxReal upperLimit, PxReal contactDist = -1.0f) : upper(upperLimit), lower(lowerLimit)
    {
        // The kit's own default distance: a tenth of the range, at most 0.49 rad.
        contactDistance = contactDist < 0 ? std::min(0.1f * (upperLimit - lowerLimit), 0.49f) : contactDist;
    }
    bool isValid() const
    {
        return PxJointLimitParameters::isValid() && std::isfinite(upper) && std::isfinite(lower) && upper >= lower &&
               upper - lower < 4 * 3.1415927f;
    }
};

struct PxJointLimitCone : PxJointLimitParameters
{
    PxReal yAngle = 3.1415927f / 2, zAngle = 3.1415927f / 2;
    PxJointLimitCone() = default;
    PxJointLimitCone(PxReal y, PxReal z, PxReal contactDist = -1.0f) : yAngle(y), zAngle(z)
    {
        contactDistance = contactDist < 0 ? std::min(0.1f * std::min(y, z), 0.49f) : contactDist;
    }
    bool isValid() const
    {
        return PxJointLimitParameters::isValid() && std::isfinite(yAngle) && std::isfinite(zAngle) && yAngle > 0 && zAngle > 0 &&
               yAngle < 3.1415927f && zAngle < 3.1415927f;
    }
};

struct PxJointLinearLimit : PxJointLimitParameters
{
    PxReal value = 3.4028235e38f;
    PxJointLinearLimit() = default;
    explicit PxJointLinearLimit(PxReal extent, PxReal contactDist = 0.01f) : value(extent) { contactDistance = contactDist; }
    bool isValid() const { return PxJointLimitParameters::isValid() && std::isfinite(value) && value >= 0; }
};

// ---------------------------------------------------------------------------
struct PxRevoluteJointFlag
{
    enum Enum { eLIMIT_ENABLED = 1, eDRIVE_ENABLED = 2, eDRIVE_FREESPIN = 4 };
};
typedef PxU16 PxRevoluteJointFlags;

class PxRevoluteJoint : public PxJoint
{
public:
    virtual PxReal getAngle() const = 0;
    virtual PxReal getVelocity() const = 0;
    virtual void setLimit(const PxJointAngularLimitPair& limits) = 0;
    virtual PxJointAngularLimitPair getLimit() const = 0;
    virtual void setDriveVelocity(PxReal velocity) = 0;
    virtual PxReal getDriveVelocity() const = 0;
    virtual void setDriveForceLimit(PxReal limit) = 0;
    virtual PxReal getDriveForceLimit() const = 0;
    virtual void setRevoluteJointFlag(PxRevoluteJointFlag::Enum flag, bool value) = 0;
    virtual PxRevoluteJointFlags getRevoluteJointFlags() const = 0;
};

struct PxD6Axis
{
    enum Enum { eX = 0, eY = 1, eZ = 2, eTWIST = 3, eSWING1 = 4, eSWING2 = 5, eCOUNT = 6 };
};
struct PxD6Motion
{
    enum Enum { eLOCKED = 0, eLIMITED = 1, eFREE = 2 };
};
struct PxD6Drive
{
    enum Enum { eX = 0, eY = 1, eZ = 2, eSWING = 3, eTWIST = 4, eSLERP = 5, eCOUNT = 6 };
};
struct PxD6JointDriveFlag
{
    enum Enum { eACCELERATION = 1 };
};

struct PxD6JointDrive
{
    PxReal stiffness = 0;
    PxReal damping = 0;
    PxReal forceLimit = 3.4028235e38f;
    PxU32 flags = 0;
    PxD6JointDrive() = default;
    PxD6JointDrive(PxReal s, PxReal d, PxReal limit, bool isAcceleration = false)
        : stiffness(s), damping(d), forceLimit(limit), flags(isAcceleration ? PxD6JointDriveFlag::eACCELERATION : 0) {}
    bool isValid() const
    {
        return std::isfinite(stiffness) && stiffness >= 0 && std::isfinite(damping) && damping >= 0 && forceLimit >= 0 &&
               !std::isnan(forceLimit);
    }
};

// The cone of the swing axes is kept by a limit per swing axis, and the
// slerp drive by the twist and swing drives; projection is stored only.
class PxD6Joint : public PxJoint
{
public:
    virtual void setMotion(PxD6Axis::Enum axis, PxD6Motion::Enum type) = 0;
    virtual PxD6Motion::Enum getMotion(PxD6Axis::Enum axis) const = 0;
    virtual void setLinearLimit(const PxJointLinearLimit& limit) = 0;
    virtual PxJointLinearLimit getLinearLimit() const = 0;
    virtual void setTwistLimit(const PxJointAngularLimitPair& limit) = 0;
    virtual PxJointAngularLimitPair getTwistLimit() const = 0;
    virtual void setSwingLimit(const PxJointLimitCone& limit) = 0;
    virtual PxJointLimitCone getSwingLimit() const = 0;
    virtual void setDrive(PxD6Drive::Enum index, const PxD6JointDrive& drive) = 0;
    virtual PxD6JointDrive getDrive(PxD6Drive::Enum index) const = 0;
    virtual void setDrivePosition(const PxTransform& pose) = 0;
    virtual PxTransform getDrivePosition() const = 0;
    virtual void setDriveVelocity(const PxVec3& linear, const PxVec3& angular) = 0;
    virtual void getDriveVelocity(PxVec3& linear, PxVec3& angular) const = 0;
    virtual void setProjectionLinearTolerance(PxReal tolerance) = 0;
    virtual PxReal getProjectionLinearTolerance() const = 0;
    virtual void setProjectionAngularTolerance(PxReal tolerance) = 0;
    virtual PxReal getProjectionAngularTolerance() const = 0;
};

struct PxDistanceJointFlag
{
    enum Enum { eMAX_DISTANCE_ENABLED = 2, eMIN_DISTANCE_ENABLED = 4, eSPRING_ENABLED = 8 };
};
typedef PxU16 PxDistanceJointFlags;

// Keeps the distance of the two anchors in [min, max] (each bound when its
// flag is on); beyond the tolerance a spring pulls back when eSPRING_ENABLED,
// a hard limit holds otherwise.
class PxDistanceJoint : public PxJoint
{
public:
    virtual PxReal getDistance() const = 0;
    virtual void setMinDistance(PxReal distance) = 0;
    virtual PxReal getMinDistance() const = 0;
    virtual void setMaxDistance(PxReal distance) = 0;
    virtual PxReal getMaxDistance() const = 0;
    virtual void setTolerance(PxReal tolerance) = 0;
    virtual PxReal getTolerance() const = 0;
    virtual void setStiffness(PxReal stiffness) = 0;
    virtual PxReal getStiffness() const = 0;
    virtual void setDamping(PxReal damping) = 0;
    virtual PxReal getDamping() const = 0;
    virtual void setDistanceJointFlags(PxDistanceJointFlags flags) = 0;
    virtual PxDistanceJointFlags getDistanceJointFlags() const = 0;
};

class PxFixedJoint : public PxJoint
{
public:
    virtual void setProjectionLinearTolerance(PxReal tolerance) = 0;
    virtual PxReal getProjectionLinearTolerance() const = 0;
    virtual void setProjectionAngularTolerance(PxReal tolerance) = 0;
    virtual PxReal getProjectionAngularTolerance() const = 0;
};

// Null when both actors are null, both are the same actor, or a pose is not valid.
PxRevoluteJoint* PxRevoluteJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1);
PxD6Joint* PxD6JointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0, PxRigidActor* actor1,
                           const PxTransform& localFrame1);
PxDistanceJoint* PxDistanceJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0,
                                       PxRigidActor* actor1, const PxTransform& localFrame1);
PxFixedJoint* PxFixedJointCreate(PxPhysics& physics, PxRigidActor* actor0, const PxTransform& localFrame0, PxRigidActor* actor1,
                                 const PxTransform& localFrame1);
} // namespace korvipx
