#pragma once
// The physics object and scene of the layer (internal).
#include "External/PhysX/PxKitScene.h"

namespace korvipx
{
namespace kit
{
MeshSimulation* TriangleMeshSimulation(KitTriangleMesh& mesh);
class KitScene;
// Joints: written to the scene's world before its step, breaks collected
// after it; a scene's or an actor's end takes its constraints out first.
void SyncJoints(KitScene& scene);
void CollectJointBreaks(KitScene& scene);
void RemoveJointsFromWorld(KitScene& scene);
void DetachJoints(ActorCore& actor);
// The simulation centres a terrain on its bounds; `offset` places it where
// the kit's starts, at the corner sample and height 0.
btCollisionShape* HeightFieldShape(const PxHeightFieldGeometry& g, PxTransform& offset);
// The layer's state of an actor made by KitPhysics (null for others).
ActorCore* CoreOf(PxActor& actor);
const ActorCore* CoreOf(const PxActor& actor);

// Simulation objects are made and ended here, in the layer's allocator: a
// plain delete would run the library's own deleting destructors, whose
// operator delete a host process may bind to another allocator than the
// operator new of the layer (a sanitizer's, in the player library).
template <class T, class... Args>
T* BulletNew(Args&&... args)
{
    return new (btAlignedAlloc(sizeof(T), 16)) T(std::forward<Args>(args)...);
}
template <class T>
void BulletDelete(T* object)
{
    if (object)
    {
        object->~T();
        btAlignedFree(object);
    }
}

class KitPhysics final : public PxPhysics
{
public:
    explicit KitPhysics(PxFoundation& f, const PxTolerancesScale& s) : m_Foundation(f), m_Scale(s) {}
    PxScene* createScene(const PxSceneDesc& desc) override;
    PxMaterial* createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution) override;
    PxU32 getNbMaterials() const override { return PxU32(m_Materials.size()); }
    PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex) const override;
    PxRigidDynamic* createRigidDynamic(const PxTransform& pose) override;
    PxRigidStatic* createRigidStatic(const PxTransform& pose) override;
    PxConvexMesh* createConvexMesh(PxInputStream& stream) override;
    PxTriangleMesh* createTriangleMesh(PxInputStream& stream) override;
    PxHeightField* createHeightField(const PxHeightFieldDesc& desc) override;
    PxCloth* createCloth(const PxTransform& pose, PxClothFabric& fabric, const PxClothParticle* particles, PxU16 flags) override;
    const PxTolerancesScale& getTolerancesScale() const override { return m_Scale; }
    PxFoundation& getFoundation() override { return m_Foundation; }
    void release() override;
    void Forget(KitMaterial* m) { m_Materials.erase(std::remove(m_Materials.begin(), m_Materials.end(), m), m_Materials.end()); }

    PxFoundation& m_Foundation;
    PxTolerancesScale m_Scale;
    std::vector<KitMaterial*, Allocator<KitMaterial*>> m_Materials;
};

class KitScene final : public PxScene, public btOverlapFilterCallback, public PxTaskManager
{
public:
    KitScene(KitPhysics& physics, const PxSceneDesc& desc);
    ~KitScene() override;
    void setGravity(const PxVec3& g) override;
    PxVec3 getGravity() const override { return m_Gravity; }
    void setBounceThresholdVelocity(PxReal v) override;
    PxReal getBounceThresholdVelocity() const override { return m_Bounce; }
    void setSimulationEventCallback(PxSimulationEventCallback* callback, PxU32 client) override;
    PxSimulationEventCallback* getSimulationEventCallback(PxU32) const override { return m_Callback; }
    PxU32 getFlags() const override { return m_Desc.flags; }
    void simulate(PxReal elapsedTime, PxBaseTask* completionTask, void* scratch, PxU32 scratchSize, bool controlSimulation) override;
    bool checkResults(bool) override { return m_Stepped; }
    bool fetchResults(bool block, PxU32* errorState) override;
    void getSimulationStatistics(PxSimulationStatistics& stats) const override;
    PxTaskManager* getTaskManager() const override { return const_cast<KitScene*>(this); }
    PxCpuDispatcher* getCpuDispatcher() const override { return m_Desc.cpuDispatcher; }
    void addActor(PxActor& actor) override;
    void removeActor(PxActor& actor, bool wakeOnLostTouch) override;
    PxU32 getNbActors(PxU32 selection) const override;
    PxActor** getActiveActors(PxU32& nbActorsOut) override;
    PxU32 getActors(PxU32 selection, PxActor** buffer, PxU32 bufferSize, PxU32 startIndex) const override;
    void resetFiltering(PxActor& actor) override;
    PxBatchQuery* createBatchQuery(const PxBatchQueryDesc& desc) override;
    bool raycast(const PxVec3& origin, const PxVec3& unitDir, PxReal distance, PxRaycastCallback& hits, PxHitFlags hitFlags,
                 const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall, const void* cache) const override;
    bool sweep(const PxGeometry& geometry, const PxTransform& pose, const PxVec3& unitDir, PxReal distance, PxSweepCallback& hits,
               PxHitFlags hitFlags, const PxQueryFilterData& filterData, PxQueryFilterCallback* filterCall, const void* cache,
               PxReal inflation) const override;
    bool overlap(const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hits, const PxQueryFilterData& filterData,
                 PxQueryFilterCallback* filterCall) const override;
    PxPhysics& getPhysics() override { return m_Physics; }
    void release() override;

    // The filter shader's record for the pair, evaluated once; null when suppressed.
    const PairRecord* Decide(KitShape* a, KitShape* b);
    // The filter shader's answer for a pair key, asked now.
    PairRecord AskFilterShader(const ShapePairKey& key) const;
    // Asks again about the pairs decided outside a step; pairs whose answer
    // changed are found again by their actors' broadphase entries.
    void ConfirmProvisionalPairs();
    // Forgets the decisions of pairs whose bounds no longer overlap (they
    // are asked again when they meet again), once the records have doubled
    // since the last time, so they stay in proportion to the pairs alive.
    void ForgetSeparatedPairs();
    bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override;
    // Forgets the filter decisions and touches of an actor's shapes.
    void ForgetShapes(const ActorCore& actor, const KitShape* only = nullptr);
    void Step();

    KitPhysics& m_Physics;
    PxSceneDesc m_Desc;
    PxVec3 m_Gravity;
    PxReal m_Bounce;
    PxSimulationEventCallback* m_Callback;
    std::vector<ActorCore*, Allocator<ActorCore*>> m_Actors;
    // How many of them are dynamic and static: counted without a pass.
    PxU32 m_DynamicActors = 0, m_StaticActors = 0;
    btDefaultCollisionConfiguration* m_Config = nullptr;
    btCollisionDispatcher* m_Dispatcher = nullptr;
    btHashedOverlappingPairCache* m_PairCache = nullptr;
    btDbvtBroadphase* m_Broadphase = nullptr;
    btSequentialImpulseConstraintSolver* m_Solver = nullptr;
    btDiscreteDynamicsWorld* m_World = nullptr;
    PxReal m_Dt = 0;
    bool m_Stepped = false;
    PairMap<PairRecord> m_Records;
    // Touching pairs: those seen in this step (Touch::seen == m_StepIndex)
    // and, until this step's reports are made, those of the step before. The
    // entries of pairs that keep touching are reused from step to step.
    PairMap<Touch> m_Touching;
    PxU32 m_StepIndex = 0;
    bool m_InStep = false;
    size_t m_ForgetSeparatedAt = 64;
    std::vector<ShapePairKey, Allocator<ShapePairKey>> m_Provisional;
    // The reports made from the difference, delivered by fetchResults; their
    // points lie in one array kept between steps.
    struct ContactReport
    {
        PxContactPairHeader header;
        PxContactPair pair;
        size_t firstPoint = 0;
    };
    std::vector<ContactReport, Allocator<ContactReport>> m_Contacts;
    std::vector<PxContactPairPoint, Allocator<PxContactPairPoint>> m_ContactPoints;
    // The touch of `key` in this step, its points emptied when first seen.
    Touch& Touched(const ShapePairKey& key, const PairRecord& record);
    // The same for a pair the step's contacts name; null when the filter
    // shader's decision keeps it away. A pair that touched in the step
    // before keeps its decision while no decision changed since.
    // `remembered`, the entry of `manifold`'s place among the step's
    // manifolds, holds the last pair it named, so that pairs touching from
    // step to step are not looked up.
    struct ManifoldTouch;
    Touch* TouchedInStep(KitShape* a, KitShape* b, const btPersistentManifold* manifold, ManifoldTouch& remembered);
    struct ManifoldTouch
    {
        const btPersistentManifold* manifold = nullptr;
        Touch* touch = nullptr;
        // The lone shapes (LoneShapeOf) of the two objects the manifold at
        // this index last joined, while no shape was rebuilt or forgotten
        // (the filter epoch): pairs that go on touching need no look at
        // their objects.
        const btCollisionObject* objects[2] = {nullptr, nullptr};
        KitShape* lone[2] = {nullptr, nullptr};
        PxU32 shapesEpoch = 0;
    };
    std::vector<ManifoldTouch, Allocator<ManifoldTouch>> m_ManifoldTouches;
    // Counts the changes that may alter decisions of pairs (records
    // forgotten, shape flags changed); a touch holds the count it saw.
    PxU32 m_FilterEpoch = 0;
    std::vector<PxTriggerPair, Allocator<PxTriggerPair>> m_Triggers;
    // Trigger pairs that touched when one of their shapes left the scene:
    // reported lost, with the removed-shape flags, first among the next
    // step's trigger reports.
    std::vector<PxTriggerPair, Allocator<PxTriggerPair>> m_RemovedTriggers;
    std::vector<PxActor*, Allocator<PxActor*>> m_Woken, m_Slept;
    // The dynamic actors awake after the last step (getActiveActors).
    std::vector<PxActor*, Allocator<PxActor*>> m_Active;
    // Joints the last step broke, reported by fetchResults.
    std::vector<PxConstraintInfo, Allocator<PxConstraintInfo>> m_BrokenJoints;
    PxU32 m_NewPairs = 0, m_LostPairs = 0, m_TouchingPairs = 0;
    // The material values of the first object whose contacts could do
    // without the material callback. The simulation multiplies the two
    // objects' values of a pair; objects whose shapes all have these values
    // carry the square roots of their combination instead of the callback,
    // so pairs of them get the combination without a call per point, and a
    // pair with any other object still has the callback.
    bool m_HasPlainMaterials = false;
    MaterialValues m_PlainMaterials;
    // Whether `values` are the plain ones (taken as such when none are yet).
    bool PlainMaterials(const MaterialValues& values);
    // g_MaterialChanges when the objects' combining was last looked at.
    PxU32 m_MaterialChangesSeen = 0;
    // Cloth actors (PxKitCloth.cpp), simulated after the rigid bodies.
    std::vector<PxActor*, Allocator<PxActor*>> m_Cloths;
};
} // namespace kit
} // namespace korvipx
