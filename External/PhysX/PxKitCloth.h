/*
 * Splits a cloth into a fabric, which holds the particle pairs and their lengths, and an actor,
 * which holds what changes from step to step. KitCloth::Simulate walks the fabric's phases and
 * tethers and takes their stiffness and limits from the actor's own settings. Positions are kept
 * in the cloth's frame, and a particle's velocity is not stored: it is the difference between its
 * current and previous position. The arrays refer to one another by plain index, which the solver
 * uses unchecked, so they must be kept consistent with each other.
 */
#pragma once
// Internals of the layer's cloth: the fabric's constraint lists, the cloth
// actor's state, and the solver that steps it (PxKitClothSolver.cpp). Not
// seen by the engine.
#include <vector>
#include "External/PhysX/PxKitInternal.h"

namespace korvipx
{
namespace kit
{
class KitScene;

// One distance constraint between two particles.
struct ClothConstraint
{
    // Indices into the cloth's particles. A correction is shared by inverse weight: with weights 1
    // and 3, a takes a quarter of it and b the rest; if both are 0 the pair is skipped.
    PxU32 a, b;
    // Scaled by the phase's compression and stretch limits, between which nothing is corrected.
    // With rest 2 and a stretch limit of 1.1, a pair 2.5 apart is pulled towards 2.2.
    PxReal rest;
};

// A particle's tether: the fixed particle it hangs from and how far along
// the mesh that one lies.
struct ClothTether
{
    // The solver moves only the particle; the anchor is just read for its position.
    PxU32 particle, anchor;
    // Works like a rope: the particle is pulled in beyond this length times the tether stretch
    // limit, and left alone when nearer.
    PxReal length;
};

class KitClothFabric final : public PxClothFabric
{
public:
    PxU32 getNbParticles() const override { return m_ParticleCount; }
    PxU32 getNbPhases() const override { return PxU32(m_Phases.size()); }
    PxClothFabricPhaseType::Enum getPhaseType(PxU32 phaseIndex) const override;
    PxU32 getNbConstraints(PxU32 phaseIndex) const override;
    PxU32 getNbTethers() const override { return PxU32(m_Tethers.size()); }
    PxU32 getReferenceCount() const override { return m_References; }
    void release() override;

    struct Phase
    {
        // Picks the entry of KitCloth::m_Stretch, so it must be below eCOUNT.
        PxClothFabricPhaseType::Enum type;
        std::vector<ClothConstraint, Allocator<ClothConstraint>> constraints;
    };
    PxU32 m_ParticleCount = 0;
    // Solved in this order, each phase starting from the positions the one before left, so
    // reordering them changes the result.
    std::vector<Phase, Allocator<Phase>> m_Phases;
    std::vector<ClothTether, Allocator<ClothTether>> m_Tethers;
    PxU32 m_References = 0;
};

class KitCloth final : public PxCloth, private PxClothParticleData
{
public:
    KitCloth(KitClothFabric& fabric, const PxTransform& pose, const PxClothParticle* particles, PxU16 flags);
    ~KitCloth() override;

    // PxActor
    PxActorType::Enum getType() const override { return PxActorType::eCLOTH; }
    PxScene* getScene() const override;
    void setActorFlag(PxActorFlag::Enum flag, bool value) override;
    PxU8 getActorFlags() const override { return m_ActorFlags; }
    PxBounds3 getWorldBounds(PxReal inflation) const override;
    void release() override;

    // PxCloth
    PxClothFabric* getFabric() const override { return &m_Fabric; }
    PxU32 getNbParticles() const override { return PxU32(m_Particles.size()); }
    void setParticles(const PxClothParticle* current, const PxClothParticle* previous) override;
    PxClothParticleData* lockParticleData(PxDataAccessFlags flags) override;
    PxClothParticleData* lockParticleData() const override;
    void setMotionConstraints(const PxClothParticleMotionConstraint* constraints) override;
    bool getMotionConstraints(PxClothParticleMotionConstraint* buffer) const override;
    PxU32 getNbMotionConstraints() const override { return PxU32(m_Motion.size()); }
    void setSeparationConstraints(const PxClothParticleSeparationConstraint* constraints) override;
    bool getSeparationConstraints(PxClothParticleSeparationConstraint* buffer) const override;
    PxU32 getNbSeparationConstraints() const override { return PxU32(m_Separation.size()); }
    void setCollisionSpheres(const PxClothCollisionSphere* spheres, PxU32 count) override;
    PxU32 getNbCollisionSpheres() const override { return PxU32(m_Spheres.size()); }
    void getCollisionSpheres(PxClothCollisionSphere* buffer) const override;
    void addCollisionCapsule(PxU32 first, PxU32 second) override;
    PxU32 getNbCollisionCapsules() const override { return PxU32(m_Capsules.size()); }
    void setVirtualParticles(PxU32 count, const PxU32* indices, PxU32 weightCount, const PxVec3* weights) override;
    PxU32 getNbVirtualParticles() const override { return PxU32(m_Virtual.size()); }
    void setStretchConfig(PxClothFabricPhaseType::Enum type, const PxClothStretchConfig& config) override;
    PxClothStretchConfig getStretchConfig(PxClothFabricPhaseType::Enum type) const override;
    void setTetherConfig(const PxClothTetherConfig& config) override;
    PxClothTetherConfig getTetherConfig() const override { return m_Tether; }
    void setDampingCoefficient(const PxVec3& damping) override;
    PxVec3 getDampingCoefficient() const override { return m_Damping; }
    void setInertiaScale(PxReal scale) override;
    PxReal getInertiaScale() const override { return m_InertiaScale; }
    void setFrictionCoefficient(PxReal friction) override;
    PxReal getFrictionCoefficient() const override { return m_Friction; }
    void setCollisionMassScale(PxReal scale) override;
    PxReal getCollisionMassScale() const override { return m_CollisionMassScale; }
    void setExternalAcceleration(const PxVec3& acceleration) override;
    PxVec3 getExternalAcceleration() const override { return m_ExternalAcceleration; }
    void setSolverFrequency(PxReal frequency) override;
    PxReal getSolverFrequency() const override { return m_SolverFrequency; }
    void setSleepLinearVelocity(PxReal threshold) override;
    PxReal getSleepLinearVelocity() const override { return m_SleepVelocity; }
    void setClothFlag(PxClothFlag::Enum flag, bool value) override;
    PxClothFlags getClothFlags() const override { return m_Flags; }
    void setTargetPose(const PxTransform& pose) override;
    void setGlobalPose(const PxTransform& pose) override;
    PxTransform getGlobalPose() const override { return m_Pose; }
    void clearInterpolation() override;
    bool isSleeping() const override { return m_Sleeping; }
    void wakeUp() override;
    void putToSleep() override;

    // PxClothParticleData
    void unlock() override;

    // One simulate of the scene (PxKitClothSolver.cpp).
    void Simulate(PxReal dt, const PxVec3& gravity);

    // Held by reference and read in every step, so the fabric must outlive the cloth.
    KitClothFabric& m_Fabric;
    KitScene* m_Scene = nullptr;
    PxU8 m_ActorFlags = PxActorFlag::eVISUALIZATION;
    PxClothFlags m_Flags = 0;
    // Both need the same length, as the solver indexes them together. Changing a position in just
    // one of them changes that particle's velocity; falling asleep copies current over previous to
    // clear it.
    std::vector<PxClothParticle, Allocator<PxClothParticle>> m_Particles, m_Previous;
    // Applied only when there is one per particle. A radius of 0 or less pins the particle to the
    // constraint's position, even one with zero inverse weight.
    std::vector<PxClothParticleMotionConstraint, Allocator<PxClothParticleMotionConstraint>> m_Motion;
    std::vector<PxClothParticleSeparationConstraint, Allocator<PxClothParticleSeparationConstraint>> m_Separation;
    // Capsules index into this list, so removing spheres must not leave a capsule pointing past
    // the end.
    std::vector<PxClothCollisionSphere, Allocator<PxClothCollisionSphere>> m_Spheres;
    struct Capsule
    {
        // The two end spheres. The radius is interpolated between them: radii 1 and 3 give 2
        // halfway along.
        PxU32 first, second;
    };
    std::vector<Capsule, Allocator<Capsule>> m_Capsules;
    struct VirtualParticle
    {
        PxU32 index[3];
        // Index into m_VirtualWeights, whose x, y and z blend the three particles into one point.
        // Pushing that point out moves each particle by its share times its inverse weight,
        // normalised so that the point itself moves the full distance.
        PxU32 weight;
    };
    std::vector<VirtualParticle, Allocator<VirtualParticle>> m_Virtual;
    std::vector<PxVec3, Allocator<PxVec3>> m_VirtualWeights;
    // The weight each particle has in the constraints (lowered while it collides).
    std::vector<PxReal, Allocator<PxReal>> m_SolveWeights;
    PxClothStretchConfig m_Stretch[PxClothFabricPhaseType::eCOUNT];
    PxClothTetherConfig m_Tether;
    // Velocity share lost per 1/60 s on each axis, rescaled to the iteration length: 0.2 keeps 0.8
    // over one iteration of 1/60 s, or about 0.894 in each of two half as long.
    PxVec3 m_Damping;
    // At 0 the particles are carried along rigidly with the frame; at 1 they feel its whole
    // acceleration and lag behind.
    PxReal m_InertiaScale = 1;
    // Share of the sliding motion removed at each contact: 0.25 turns a slide of 4 into 3. Virtual
    // particles are pushed out without friction.
    PxReal m_Friction = 0;
    PxReal m_CollisionMassScale = 0;
    // In world space; every iteration rotates it into the frame's new orientation.
    PxVec3 m_ExternalAcceleration;
    // Sets the iterations per step, from 1 to 100: a step of 0.05 s at 60 takes 3.
    PxReal m_SolverFrequency = 60;
    // Compared with the fastest particle's speed in the last iteration, measured in the cloth's
    // frame. At 0 the cloth does not fall asleep by itself.
    PxReal m_SleepVelocity = 0;
    // The frame now and at the solver's previous iteration (for its
    // acceleration), and the one the next simulate moves to.
    PxTransform m_Pose, m_PreviousPose, m_Target;
    bool m_Sleeping = false;
    // Simulated time spent below the sleep speed without a break; one faster step sets it back to
    // 0.
    PxReal m_StillTime = 0;
    // Mutable so that const methods can change it too.
    mutable PxU8 m_Lock = 0;
};

// Cloths in a scene (the scene's hooks for them).
bool AddClothToScene(KitScene& scene, PxActor& actor);
bool RemoveClothFromScene(KitScene& scene, PxActor& actor);
void SimulateCloths(KitScene& scene, PxReal dt);
}  // namespace kit
}  // namespace korvipx
