#pragma once
// Collision makes particles bounce off, slide along, lose lifetime against or
// die on surfaces: up to six planes given by transforms (planes type), or the
// colliders of the 3D or 2D world found by swept-sphere batches (world type).
// World collision bounds its cost by the per-frame ray budget: at quality 1
// and 2 a frame traces the next block of particles and serves the others
// from the plane cache of earlier hits. Contacts reflect the particle about
// the contact plane (dampen, bounce), age it (energy loss), fire collision
// sub-emitters and, with collision messages, record events.
#include <cfloat>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/ParticleSystem/PlaneColliderCache.h"
#include "Runtime/Utilities/BitField.h"

class IPhysics2D;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

// One particle's contact plane of this step. distance FLT_MAX: no contact.
// exact: the plane comes from this frame's ray over the whole movement (a
// cached plane is only a guess and must be crossed in the step to count).
struct ColliderInfo
{
    Plane plane;
    int colliderInstanceID;
    bool exact;
    int receiverInstanceID;
};

struct CollisionInfo
{
    explicit CollisionInfo(const MemLabelId& label) : colliders(label) {}
    uint32_t numRaysTraced = 0;
    uint32_t numCachedParticles = 0;
    uint32_t numPlaneContacts = 0;
    dynamic_array<ColliderInfo> colliders;
};

struct ParticleSystemCollisionParameters
{
    const MinMaxCurve* bounce;
    const MinMaxCurve* energyLoss;
    const MinMaxCurve* dampen;
    float minKillSpeedSqr;
    float maxKillSpeedSqr;
    float radiusScale;
    PlaneColliderCache_dense_hashmap* cache;
    IRaycast* raycast;
    IPhysics2D* physics2D;
    uint32_t rayBudget;
    uint32_t firstToTrace;
    float voxelSize;
};

class CollisionModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(CollisionModule)
    enum { kPlaneCollision = 0, kWorldCollision = 1 };
    enum { kCollision3D = 0, kCollision2D = 1 };
    static const int kMaxPlanes = 6;

    CollisionModule();
    CollisionModule& operator=(const CollisionModule& other);

    // Dampen [0, 1], bounce [0, 2], energy loss [0, 1]; maxKillSpeed ≥ 0 and
    // minKillSpeed ≤ it; maxCollisionShapes ≥ 0; radiusScale ≥ 0.01;
    // voxelSize ≥ 0.0001 (it divides the cache's keys).
    void CheckConsistency();
    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    void SetVoxelSize(float value) { voxelSize = ClampFinite(value, kMinVoxelSize, FLT_MAX, voxelSize); }

    // Main thread, before the update: the planes of this frame.
    void Allocate(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state) const;
    // Update start: a local simulation collides with planes in local space.
    void Cache(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state) const;
    // Post-simulation stage: contacts and responses for fromIndex … count − 1.
    void Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex,
                float dt);
    // Main thread, after the update.
    static void FreeCache(ParticleSystemState& state);
    // The cache of earlier world hits (tests and benchmarks look into it).
    PlaneColliderCache_dense_hashmap& GetPlaneCache() { return m_PlaneCache; }

    static const float kMinVoxelSize;

    int type = kPlaneCollision;
    int collisionMode = kCollision3D;
    MinMaxCurve m_Dampen{0.0F};
    MinMaxCurve m_Bounce{1.0F};
    MinMaxCurve m_EnergyLossOnCollision{0.0F};
    float minKillSpeed = 0.0F;
    float maxKillSpeed = 10000.0F;
    float radiusScale = 1.0F;
    bool collidesWithDynamic = true;
    bool interiorCollisions = true;
    int maxCollisionShapes = 256;
    BitField collidesWith{0xFFFFFFFFu};
    int quality = 0;
    float voxelSize = 0.5F;
    bool collisionMessages = false;
    PPtr<Transform> planes[kMaxPlanes];
    Rand random{0};

private:
    PlaneColliderCache_dense_hashmap m_PlaneCache;
};

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(CollisionModulePropertyBindings)

template<class TransferFunction>
void CollisionModule::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(3);
    TransferEnabled(transfer);
    transfer.Transfer(type, "type");
    transfer.Transfer(collisionMode, "collisionMode");
    const char* const planeNames[kMaxPlanes] = {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5"};
    for (int i = 0; i < kMaxPlanes; ++i)
        transfer.Transfer(planes[i], planeNames[i]);
    transfer.Transfer(m_Dampen, "m_Dampen");
    transfer.Transfer(m_Bounce, "m_Bounce");
    transfer.Transfer(m_EnergyLossOnCollision, "m_EnergyLossOnCollision");
    transfer.Transfer(minKillSpeed, "minKillSpeed");
    transfer.Transfer(maxKillSpeed, "maxKillSpeed");
    transfer.Transfer(radiusScale, "radiusScale");
    transfer.Transfer(collidesWith, "collidesWith");
    transfer.Transfer(maxCollisionShapes, "maxCollisionShapes");
    transfer.Transfer(quality, "quality");
    transfer.Transfer(voxelSize, "voxelSize");
    transfer.Transfer(collisionMessages, "collisionMessages");
    transfer.Transfer(collidesWithDynamic, "collidesWithDynamic");
    transfer.Transfer(interiorCollisions, "interiorCollisions");
    transfer.Align();
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        if (transfer.IsVersionSmallerOrEqual(1))
        {
            float dampen = m_Dampen.GetScalar(), bounce = m_Bounce.GetScalar(), energyLoss = m_EnergyLossOnCollision.GetScalar();
            transfer.Transfer(dampen, "dampen");
            transfer.Transfer(bounce, "bounce");
            transfer.Transfer(energyLoss, "energyLossOnCollision");
            m_Dampen.SetScalar(dampen);
            m_Bounce.SetScalar(bounce);
            m_EnergyLossOnCollision.SetScalar(energyLoss);
        }
        if (transfer.IsVersionSmallerOrEqual(2) && type == kWorldCollision && collisionMode == kCollision3D)
            radiusScale = 0.01F;
    }
}
