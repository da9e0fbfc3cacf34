#pragma once
// Cloth of the physics kit layer: a fabric made from a triangle mesh (its
// stretch phases and tethers), and cloth actors made from a fabric, added to
// a scene and moved by the layer's own position-based solver when the scene
// is simulated.
//
// Conventions:
// - A cloth has a frame (its global pose). Particle positions, motion and
//   separation constraints and collision spheres are in that frame. Gravity
//   (the scene's, unless the actor flag eDISABLE_GRAVITY is set) and the
//   external acceleration are world-space accelerations, turned into the
//   frame at every solver iteration.
// - setTargetPose names the frame the next simulate moves to, gradually over
//   its iterations. The particles keep their place in the frame, except that
//   the frame's acceleration acts on them scaled by the inertia scale (1:
//   they keep their world-space motion; 0: they move as if glued to the
//   frame). setGlobalPose moves the frame at once, the particles with it;
//   clearInterpolation forgets the frame's motion so far.
// - A particle of inverse weight 0 is fixed in the frame (the solver never
//   moves it, only a motion constraint does).
// - One simulate of dt runs ceil(dt x solver frequency) iterations. Each
//   integrates the particles, then solves in order: the stretch phases
//   (vertical, horizontal, bending, shearing), the tethers, the motion
//   constraints, the separation constraints, collisions of the virtual
//   particles and of the particles with the collision spheres and capsules.
//   Collisions come last: a particle the step ends with lies outside every
//   sphere and capsule.
// - A cloth falls asleep when no particle has moved faster than its sleep
//   velocity for 0.4 s of simulation; a sleeping cloth is not simulated. New
//   motion constraints, a new target pose, setParticles and wakeUp wake it;
//   setting the external acceleration does not.
// - Non-finite or out-of-range values are refused with eINVALID_PARAMETER
//   and leave the cloth unchanged, so the solver never sees them.
// - A fabric ends with release() once no cloth uses it; a cloth ends with
//   release(), leaving its scene first.
#include "External/PhysX/PxPhysicsAPI.h"

namespace korvipx
{

struct PxClothFabricPhaseType
{
    enum Enum { eINVALID = 0, eVERTICAL = 1, eHORIZONTAL = 2, eBENDING = 3, eSHEARING = 4, eCOUNT = 5 };
};

// How strongly the constraints of one phase pull: stiffness is the part of
// the error one iteration corrects (0 to 1, times the multiplier); lengths
// between compressionLimit and stretchLimit times the rest length are left
// alone (1 and 1: every deviation is corrected).
struct PxClothStretchConfig
{
    PxReal stiffness = 1.0f;
    PxReal stiffnessMultiplier = 1.0f;
    PxReal compressionLimit = 1.0f;
    PxReal stretchLimit = 1.0f;
    PxClothStretchConfig() = default;
    explicit PxClothStretchConfig(PxReal s) : stiffness(s) {}
};

// A tether keeps a particle within stretchLimit times its rest distance
// (along the mesh) from the nearest fixed particle; stiffness 0 turns the
// tethers off.
struct PxClothTetherConfig
{
    PxReal stiffness = 1.0f;
    PxReal stretchLimit = 1.0f;
    PxClothTetherConfig() = default;
    PxClothTetherConfig(PxReal s, PxReal limit) : stiffness(s), stretchLimit(limit) {}
};

// 16 bytes each: the engine hands arrays of them with stride 16.
struct PxClothParticle
{
    PxVec3 pos;
    PxReal invWeight = 0;
    PxClothParticle() = default;
    PxClothParticle(const PxVec3& p, PxReal w) : pos(p), invWeight(w) {}
};
// The particle stays within radius of pos (radius 0 or less: at pos).
struct PxClothParticleMotionConstraint
{
    PxVec3 pos;
    PxReal radius = 0;
    PxClothParticleMotionConstraint() = default;
    PxClothParticleMotionConstraint(const PxVec3& p, PxReal r) : pos(p), radius(r) {}
};
// The particle stays outside the sphere of radius around pos.
struct PxClothParticleSeparationConstraint
{
    PxVec3 pos;
    PxReal radius = 0;
    PxClothParticleSeparationConstraint() = default;
    PxClothParticleSeparationConstraint(const PxVec3& p, PxReal r) : pos(p), radius(r) {}
};
struct PxClothCollisionSphere
{
    PxVec3 pos;
    PxReal radius = 0;
    PxClothCollisionSphere() = default;
    PxClothCollisionSphere(const PxVec3& p, PxReal r) : pos(p), radius(r) {}
};
static_assert(sizeof(PxClothParticle) == 16 && sizeof(PxClothParticleMotionConstraint) == 16 &&
                  sizeof(PxClothParticleSeparationConstraint) == 16 && sizeof(PxClothCollisionSphere) == 16,
              "the engine strides these arrays by 16 bytes");

// The most collision spheres and capsules a cloth takes.
constexpr PxU32 PX_CLOTH_MAX_COLLISION_SPHERES = 32;
constexpr PxU32 PX_CLOTH_MAX_COLLISION_CAPSULES = 32;

struct PxClothFlag
{
    enum Enum { eGPU = 1, eSWEPT_CONTACT = 2, eSCENE_COLLISION = 4 };
};
typedef PxU16 PxClothFlags;

struct PxDataAccessFlag
{
    enum Enum { eREADABLE = 1, eWRITABLE = 2 };
};
typedef PxU8 PxDataAccessFlags;

// The mesh a fabric is made of: points, one inverse mass per point (0:
// fixed; no data: all 1), triangles of three indices (16-bit with
// PxMeshFlag::e16_BIT_INDICES, else 32-bit). Quads are not taken.
struct PxClothMeshDesc
{
    PxBoundedData points;
    PxBoundedData invMasses;
    PxBoundedData triangles;
    PxBoundedData quads;
    PxU16 flags = 0;  // PxMeshFlag
};

class PxClothFabric
{
public:
    virtual PxU32 getNbParticles() const = 0;
    virtual PxU32 getNbPhases() const = 0;
    virtual PxClothFabricPhaseType::Enum getPhaseType(PxU32 phaseIndex) const = 0;
    // The distance constraints of a phase.
    virtual PxU32 getNbConstraints(PxU32 phaseIndex) const = 0;
    // One tether per particle that reaches a fixed particle through the mesh.
    virtual PxU32 getNbTethers() const = 0;
    virtual PxU32 getReferenceCount() const = 0;
    virtual void release() = 0;
protected:
    virtual ~PxClothFabric() {}
};

// Null, with the error, when the mesh is empty, has an index past its
// points or a non-finite point. Edges nearer the direction of gravity than
// 45 degrees make the vertical phase, the others the horizontal one; the
// far corners of triangles sharing an edge make the bending phase. With
// useGeodesicTether the tether lengths are shortest paths along the mesh's
// edges, else straight distances.
PxClothFabric* PxClothFabricCreate(PxPhysics& physics, const PxClothMeshDesc& desc, const PxVec3& gravityDirection, bool useGeodesicTether = true);

// A particle array the engine reads or writes between lock and unlock.
class PxClothParticleData
{
public:
    PxClothParticle* particles = nullptr;
    PxClothParticle* previousParticles = nullptr;
    virtual void unlock() = 0;
protected:
    virtual ~PxClothParticleData() {}
};

class PxCloth : public PxActor
{
public:
    virtual PxClothFabric* getFabric() const = 0;
    virtual PxU32 getNbParticles() const = 0;
    // previous null: the same as current (no velocity).
    virtual void setParticles(const PxClothParticle* current, const PxClothParticle* previous) = 0;
    // Null while the data is locked for writing.
    virtual PxClothParticleData* lockParticleData(PxDataAccessFlags flags) = 0;
    virtual PxClothParticleData* lockParticleData() const = 0;

    // One per particle, or null to remove them all.
    virtual void setMotionConstraints(const PxClothParticleMotionConstraint* constraints) = 0;
    virtual bool getMotionConstraints(PxClothParticleMotionConstraint* buffer) const = 0;
    virtual PxU32 getNbMotionConstraints() const = 0;
    virtual void setSeparationConstraints(const PxClothParticleSeparationConstraint* constraints) = 0;
    virtual bool getSeparationConstraints(PxClothParticleSeparationConstraint* buffer) const = 0;
    virtual PxU32 getNbSeparationConstraints() const = 0;

    // Replaces the spheres; capsules naming a sphere past the new count go.
    virtual void setCollisionSpheres(const PxClothCollisionSphere* spheres, PxU32 count) = 0;
    virtual PxU32 getNbCollisionSpheres() const = 0;
    virtual void getCollisionSpheres(PxClothCollisionSphere* buffer) const = 0;
    // A tapered capsule between two spheres; a pair already there is not added again.
    virtual void addCollisionCapsule(PxU32 first, PxU32 second) = 0;
    virtual PxU32 getNbCollisionCapsules() const = 0;

    // Each virtual particle is four values: three particle indices and an
    // entry of the weight table (the barycentric weights of the three).
    virtual void setVirtualParticles(PxU32 count, const PxU32* indices, PxU32 weightCount, const PxVec3* weights) = 0;
    virtual PxU32 getNbVirtualParticles() const = 0;

    virtual void setStretchConfig(PxClothFabricPhaseType::Enum type, const PxClothStretchConfig& config) = 0;
    virtual PxClothStretchConfig getStretchConfig(PxClothFabricPhaseType::Enum type) const = 0;
    virtual void setTetherConfig(const PxClothTetherConfig& config) = 0;
    virtual PxClothTetherConfig getTetherConfig() const = 0;

    // Per-axis part of the particle velocity (in the frame) taken away per
    // 1/60 s, 0 to 1.
    virtual void setDampingCoefficient(const PxVec3& damping) = 0;
    virtual PxVec3 getDampingCoefficient() const = 0;
    virtual void setInertiaScale(PxReal scale) = 0;
    virtual PxReal getInertiaScale() const = 0;
    // Part of the tangential motion against a collider taken away, 0 to 1.
    virtual void setFrictionCoefficient(PxReal friction) = 0;
    virtual PxReal getFrictionCoefficient() const = 0;
    // A colliding particle weighs (1 + scale) times more for the constraints after it.
    virtual void setCollisionMassScale(PxReal scale) = 0;
    virtual PxReal getCollisionMassScale() const = 0;
    virtual void setExternalAcceleration(const PxVec3& acceleration) = 0;
    virtual PxVec3 getExternalAcceleration() const = 0;
    virtual void setSolverFrequency(PxReal frequency) = 0;
    virtual PxReal getSolverFrequency() const = 0;
    virtual void setSleepLinearVelocity(PxReal threshold) = 0;
    virtual PxReal getSleepLinearVelocity() const = 0;
    virtual void setClothFlag(PxClothFlag::Enum flag, bool value) = 0;
    virtual PxClothFlags getClothFlags() const = 0;

    virtual void setTargetPose(const PxTransform& pose) = 0;
    virtual void setGlobalPose(const PxTransform& pose) = 0;
    virtual PxTransform getGlobalPose() const = 0;
    virtual void clearInterpolation() = 0;

    virtual bool isSleeping() const = 0;
    virtual void wakeUp() = 0;
    virtual void putToSleep() = 0;
};
}  // namespace korvipx
