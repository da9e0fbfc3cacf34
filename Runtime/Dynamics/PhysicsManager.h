#pragma once
// The global game manager of 3D physics (class 55, manager-context slot 9):
// the project's physics settings and layer collision matrix, the owner of
// the physics kit and its scene (created when the class is initialised,
// before any manager loads), the kit's simulation event receiver, and the
// fixed step that simulates the scene and writes body poses back to
// transforms, with interpolation between steps.
//
// Conventions:
// - Main thread only. The kit runs its tasks inline on the calling thread.
// - Without a kit (it failed to load) every operation that needs it does
//   nothing: setters keep their stored value, the fixed step only reports
//   setup errors.
// - Stored settings are outside data: non-finite gravity, thresholds and
//   offsets are refused (the stored value stays), iteration counts are
//   clamped, and the layer matrix always has 32 rows after reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Profiler/PhysicsStats.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Utilities/dynamic_bitset.h"

#include "Runtime/Dynamics/CollisionReports.h"
#include "Runtime/Dynamics/PhysicsQuery.h"

class Rigidbody;
class Collider;
class PhysicMaterial;
class SkinnedMeshRenderer;
struct RigidbodyInterpolationInfo;
typedef ListNode<Rigidbody> RigidbodyListNode;

// A problem a collider reports for the next fixed step. The record lives
// in the collider that reports it; the collider links it into the manager
// (AddSetupError) and unlinks it (RemoveMsg) when it rebuilds its shape.
struct SetupError : public ListElement
{
    // Unlinks the record; nothing when it is not linked.
    void RemoveMsg() { RemoveFromList(); }

    std::string message;
    Object* collider = nullptr;
    bool isWarning = false;
    // Set by mesh colliders with a mesh: the mesh's name is described too.
    bool hasMesh = false;
    std::string meshName;
};

class PhysicsManager : public GlobalGameManager, public korvipx::PxSimulationEventCallback
{
    REGISTER_DERIVED_CLASS(PhysicsManager, GlobalGameManager, 55, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kSerializeVersion = 2,
        kNumLayers = 32,
        kMaxSortDepth = 64,
        kVehicleCapacity = 256,
        kVehicleQueryRaycasts = 128,
        kVehicleQueryExtraRaycasts = 32,
        kDefaultSolverIterations = 6,
        kDefaultSolverVelocityIterations = 1
    };
    static const uint32_t kErrorLevelMask = 0xFFFFFF7D;
    static const int kPvdPort = 5425;

    PhysicsManager(const MemLabelId& label, ObjectCreationMode mode);
    ~PhysicsManager() override;

    // The kit's event callbacks: reports are only recorded during the
    // fetch and dispatched at the end of the fixed step; wake and sleep do
    // nothing.
    void onTrigger(korvipx::PxTriggerPair* pairs, korvipx::PxU32 count) override;
    void onContact(const korvipx::PxContactPairHeader& header, const korvipx::PxContactPair* pairs, korvipx::PxU32 count) override;
    void onConstraintBreak(korvipx::PxConstraintInfo* constraints, korvipx::PxU32 count) override;
    void onWake(korvipx::PxActor**, korvipx::PxU32) override {}
    void onSleep(korvipx::PxActor**, korvipx::PxU32) override {}

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;

    // --- Kit and scene life cycle ---
    static void InitializeClass();
    static void CleanupClass();
    static bool CreateDynamicsScene(bool enableAdaptiveForce);
    static void CleanupDynamicsScene();
    // After a world's objects were destroyed: a fresh scene, only when the
    // old one holds no actor.
    void RecreateScene();
    void CreateReports();
    void CleanupReports();
    // Made on first request (by a cloth); released by the cloth update once
    // no cloth is left in it.
    static korvipx::PxScene* GetClothingScene();
    static korvipx::PxScene* GetClothingSceneIfMade();
    static void ReleaseClothingScene();
    static bool CreatePvdConnection();
    static void ReleasePvdConnection();
    static bool GetPvdConnectionEnabled();
    // Every physic material lets its kit material go (before the scene is
    // made again).
    static void ReleasePxMaterials();
    static korvipx::PxMaterial* s_HoleMaterial;
    static korvipx::PxMaterial* s_WheelMaterial;

    // --- Settings ---
    const Vector3f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector3f& gravity);
    float GetBounceThreshold() const { return m_BounceThreshold; }
    void SetBounceThreshold(float threshold);
    // What a new manager starts with, and what a collider made while no
    // manager exists takes (the kit refuses an offset of 0).
    static constexpr float kDefaultContactOffset = 0.01f;
    float GetDefaultContactOffset() const { return m_DefaultContactOffset; }
    void SetDefaultContactOffset(float offset);
    float GetSleepThreshold() const { return m_SleepThreshold; }
    void SetSleepThreshold(float threshold);
    int GetDefaultSolverIterations() const { return m_DefaultSolverIterations; }
    void SetDefaultSolverIterations(int iterations);
    int GetDefaultSolverVelocityIterations() const { return m_DefaultSolverVelocityIterations; }
    void SetDefaultSolverVelocityIterations(int iterations);
    bool GetQueriesHitTriggers() const { return m_QueriesHitTriggers; }
    void SetQueriesHitTriggers(bool hit) { m_QueriesHitTriggers = hit; }
    bool GetEnableAdaptiveForce() const { return m_EnableAdaptiveForce; }
    void SetEnableAdaptiveForce(bool enable) { m_EnableAdaptiveForce = enable; }
    // Kept for old scripts: no effect, always 0.
    void SetSleepVelocity(float) {}
    void SetSleepAngularVelocity(float) {}
    float GetSleepVelocity() const { return 0.0f; }
    float GetSleepAngularVelocity() const { return 0.0f; }
    PPtr<PhysicMaterial> GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<PhysicMaterial> material);
    // Copies the default material into the kit's first material (or the
    // built-in values 0.6 / 0.6 / 0 without one).
    void SetupDefaultMaterial();
    static korvipx::PxMaterial* GetDefaultPxMaterial();

    // --- Layer collision matrix ---
    bool GetIgnoreCollision(int layer1, int layer2) const;
    void IgnoreCollision(int layer1, int layer2, bool ignore);
    // The colliders' ignore lists, read from the filter words 1 and 3.
    static bool GetIgnoreCollision(const korvipx::PxFilterData* data0, const korvipx::PxFilterData* data1);
    void IgnoreCollision(Collider& collider0, Collider& collider1, bool ignore);
    // Bit j of row i set: layers i and j collide. Always 32 rows.
    uint32_t GetLayerCollisionMask(int layer) const;
    const std::vector<uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }

    // --- Frame work ---
    void FixedUpdate();
    void Update();
    void ResetInterpolatedTransformPosition();
    // UpdateCloths, then FinishUpdatingCloths: the cloth renderers skinned,
    // the clothing scene stepped and read back, the renderers uploaded.
    void SkinnedClothUpdate();
    void UpdateCloths();
    void SimulateClothingScene(korvipx::PxScene& scene);
    void FinishUpdatingCloths();
    float GetSmoothedClothDeltaTime() const { return m_SmoothedClothDeltaTime; }
    // The skinned mesh renderers' cloth passes, installed from above (the
    // renderers stand above physics): skin every visible renderer that feeds
    // a cloth, listing them; upload the listed renderers' simulated vertices.
    typedef dynamic_array<SkinnedMeshRenderer*> ClothRendererList;
    struct ClothRendererPasses
    {
        void (*skin)(ClothRendererList& renderers) = nullptr;
        void (*upload)(const ClothRendererList& renderers) = nullptr;
    };
    static void SetClothRendererPasses(const ClothRendererPasses& passes);
    void RefreshWhenPaused() {}
    // Files the body's node at the end of list depth (unlinking it first);
    // a depth past 62 is reported and filed under 63. Returns the depth used.
    int AddBody(int depth, RigidbodyListNode& node);
    // How many bodies the fixed steps' write-back has looked at so far (a
    // sleeping body that nothing moved is not looked at).
    uint64_t GetWriteBackVisits() const { return m_WriteBackVisits; }
    void AddInterpolationInfo(RigidbodyInterpolationInfo& info);
    // Switches the transform-changed message for every collider class (the
    // message handler's per-class switch) and records the state.
    void SetTransformMessageEnabled(bool enable);
    bool IsTransformMessageEnabled() const { return m_TransformMessageEnabled; }
    // The same for the Rigidbody class, off while the frame's interpolation
    // writes body transforms.
    void SetRigidbodyTransformMessageEnabled(bool enable);
    bool IsRigidbodyTransformMessageEnabled() const { return m_RigidbodyTransformMessagesEnabled; }
    void WakeUpScene();
    void GetPerformanceStats(PhysicsStats& stats);
    void AddSetupError(SetupError& error) { m_SetupErrors.push_back(error); }
    double GetSimulatedTime() const { return m_SimulatedTime; }
    // The classes whose transform-changed message is off while physics
    // writes transforms back (every non-abstract collider class).
    dynamic_array<int>& GetColliderClassIDs() { return m_ColliderClassIDs; }

    // --- Reports (recorded during the fetch, dispatched after write-back) ---
    void ProcessRecordedReports();
    void ExecuteDeferredTriggerErase();
    void RemoveFromTriggerEnterCacheIfRequired(const Collider* collider);
    void RemoveFromTriggerEnterCacheIfRequired(const Rigidbody* body);
    void AddToTriggerStayStatesIfRequired(const Collider* collider);
    void AddToTriggerStayStatesIfRequired(const Rigidbody* body);
    void ClearTriggerStates();
    TriggerStayStates& GetTriggerStayStates() { return m_TriggerStayStates; }
    TriggerStayStates& GetTriggerPairStates() { return m_TriggerPairStates; }
    const dynamic_array<Collision>& GetRecordedCollisions() const { return m_RecordedCollisions; }
    const dynamic_array<RecordedTrigger>& GetRecordedTriggers() const { return m_RecordedTriggers; }

    // --- Vehicle registry ---
    // The wheel colliders register each body's kit vehicle with its wheel
    // query results (one per wheel, owned by the body); the actor's user
    // data is the owning Rigidbody. A vehicle's index moves when another
    // one leaves (the owner is told through SetVehicleIndex).
    // Every stored wheel result touching the collider's shape forgets it
    // and is in the air.
    void ResetWheelQueriesTouchingCollider(Collider* collider);
    int AddVehicle(korvipx::PxVehicleNoDrive* vehicle, int wheelCount, korvipx::PxWheelQueryResult* wheelQueryResults);
    void RemoveVehicle(korvipx::PxVehicleNoDrive* vehicle, int index);
    void InvalidateVehicle(int index);
    // The vehicle tags of refreshed vehicles, the query buffers, then the
    // suspension raycasts and the update of every vehicle.
    void UpdateVehicles(float deltaTime);
    static int GetTotalWheelCount();
    static int GetVehicleCount();
    // The room the scene's vehicle storage holds, the refresh bits and the
    // tire friction table, for checks of a scene's set-up.
    struct VehicleStorage
    {
        size_t vehicleCapacity = 0;
        size_t wheelResultCapacity = 0;
        size_t refreshListCapacity = 0;
        size_t refreshBits = 0;
        size_t refreshBitsSet = 0;
        const korvipx::PxVehicleDrivableSurfaceToTireFrictionPairs* frictionPairs = nullptr;
    };
    static VehicleStorage GetVehicleStorage();

    // How many fixed steps really simulated the scene (tests and the bench).
    int GetSimulationCount() const { return m_SimulationCount; }

    // --- Scene queries (forwarded unchanged to the manager's query engine) ---
    Korvi::PhysicsQuery& GetPhysicsQuery() { return m_PhysicsQuery; }
    bool RaycastTest(const Ray& ray, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.RaycastTest(ray, maxDistance, layerMask, qti); }
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit, int layerMask, int qti) { return m_PhysicsQuery.Raycast(ray, maxDistance, hit, layerMask, qti); }
    const std::vector<RaycastHit>& RaycastAll(const Ray& ray, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.RaycastAll(ray, maxDistance, layerMask, qti); }
    int RaycastNonAlloc(const Ray& ray, RaycastHit* hits, int capacity, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.RaycastNonAlloc(ray, hits, capacity, maxDistance, layerMask, qti); }
    bool SphereTest(const Vector3f& c, float r, int layerMask, int qti) { return m_PhysicsQuery.SphereTest(c, r, layerMask, qti); }
    bool BoxTest(const Vector3f& c, const Vector3f& e, const Quaternionf& q, int layerMask, int qti) { return m_PhysicsQuery.BoxTest(c, e, q, layerMask, qti); }
    bool CapsuleTest(Vector3f p0, Vector3f p1, float r, int layerMask, int qti) { return m_PhysicsQuery.CapsuleTest(p0, p1, r, layerMask, qti); }
    const std::vector<Collider*>& OverlapSphere(const Vector3f& c, float r, int layerMask, int qti) { return m_PhysicsQuery.OverlapSphere(c, r, layerMask, qti); }
    int OverlapSphereNonAlloc(const Vector3f& c, float r, Collider** out, int capacity, int layerMask, int qti) { return m_PhysicsQuery.OverlapSphereNonAlloc(c, r, out, capacity, layerMask, qti); }
    const std::vector<Collider*>& OverlapBox(const Vector3f& c, const Vector3f& e, const Quaternionf& q, int layerMask, int qti) { return m_PhysicsQuery.OverlapBox(c, e, q, layerMask, qti); }
    int OverlapBoxNonAlloc(const Vector3f& c, const Vector3f& e, const Quaternionf& q, Collider** out, int capacity, int layerMask, int qti) { return m_PhysicsQuery.OverlapBoxNonAlloc(c, e, q, out, capacity, layerMask, qti); }
    const std::vector<Collider*>& OverlapCapsule(const Vector3f& p0, const Vector3f& p1, float r, int layerMask, int qti) { return m_PhysicsQuery.OverlapCapsule(p0, p1, r, layerMask, qti); }
    int OverlapCapsuleNonAlloc(const Vector3f& p0, const Vector3f& p1, float r, Collider** out, int capacity, int layerMask, int qti) { return m_PhysicsQuery.OverlapCapsuleNonAlloc(p0, p1, r, out, capacity, layerMask, qti); }
    bool BoxCast(const Vector3f& c, const Vector3f& e, const Vector3f& dir, const Quaternionf& q, float maxDistance, RaycastHit& hit, int layerMask, int qti) { return m_PhysicsQuery.BoxCast(c, e, dir, q, maxDistance, hit, layerMask, qti); }
    const std::vector<RaycastHit>& BoxCastAll(const Vector3f& c, const Vector3f& e, const Vector3f& dir, const Quaternionf& q, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.BoxCastAll(c, e, dir, q, maxDistance, layerMask, qti); }
    int BoxCastNonAlloc(const Vector3f& c, const Vector3f& e, const Vector3f& dir, RaycastHit* hits, int capacity, const Quaternionf& q, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.BoxCastNonAlloc(c, e, dir, hits, capacity, q, maxDistance, layerMask, qti); }
    bool CapsuleCast(const Vector3f& p0, const Vector3f& p1, float r, const Vector3f& dir, float maxDistance, RaycastHit& hit, int layerMask, int qti) { return m_PhysicsQuery.CapsuleCast(p0, p1, r, dir, maxDistance, hit, layerMask, qti); }
    const std::vector<RaycastHit>& CapsuleCastAll(const Vector3f& p0, const Vector3f& p1, float r, const Vector3f& dir, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.CapsuleCastAll(p0, p1, r, dir, maxDistance, layerMask, qti); }
    int CapsuleCastNonAlloc(const Vector3f& p0, const Vector3f& p1, float r, const Vector3f& dir, RaycastHit* hits, int capacity, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.CapsuleCastNonAlloc(p0, p1, r, dir, hits, capacity, maxDistance, layerMask, qti); }
    bool SweepRigidbodyTest(korvipx::PxRigidActor* actor, const Vector3f& dir, float maxDistance, RaycastHit& hit, int layerMask, int qti) { return m_PhysicsQuery.SweepRigidbodyTest(actor, dir, maxDistance, hit, layerMask, qti); }
    const std::vector<RaycastHit>& SweepRigidbodyTestAll(korvipx::PxRigidActor* actor, const Vector3f& dir, float maxDistance, int layerMask, int qti) { return m_PhysicsQuery.SweepRigidbodyTestAll(actor, dir, maxDistance, layerMask, qti); }

private:
    static void LogSetupError(SetupError& error);
    void DispatchTriggerMessage(Collider& trigger, Collider& other, const MessageIdentifier& message);
    void ProcessTriggerEnterExits();
    void ProcessTriggerStays();
    void ProcessContacts();
    void ProcessJointBreaks();
    void ApplyGravityAndBounce();

    Vector3f m_Gravity;
    float m_SleepThreshold;
    float m_DefaultContactOffset;
    float m_BounceThreshold;
    bool m_QueriesHitTriggers;
    bool m_EnableAdaptiveForce;
    bool m_TransformMessageEnabled;
    bool m_RigidbodyTransformMessagesEnabled = true;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    int m_DefaultSolverIterations;
    int m_DefaultSolverVelocityIterations;
    dynamic_array<int> m_ColliderClassIDs;
    List<RigidbodyInterpolationInfo> m_InterpolatedBodies;
    float m_SmoothedClothDeltaTime;
    ClothRendererList m_ClothRenderers{kMemPhysics};
    List<RigidbodyListNode> m_SortedBodies[kMaxSortDepth];
    // The write-back's awake bodies by depth, refilled at each step (their
    // storage is kept from step to step).
    dynamic_array<Rigidbody*> m_AwakeByDepth[kMaxSortDepth];
    uint64_t m_WriteBackVisits = 0;
    List<SetupError> m_SetupErrors;
    std::vector<uint32_t> m_LayerCollisionMatrix;
    double m_SimulatedTime;
    bool m_RigidbodyClassPresent;
    int m_SimulationCount;
    dynamic_array<Collision> m_RecordedCollisions{kMemPhysics};
    dynamic_array<RecordedTrigger> m_RecordedTriggers{kMemPhysics};
    dynamic_array<int> m_BrokenJoints{kMemPhysics};
    TriggerStayStates m_TriggerStayStates;
    TriggerStayStates m_TriggerPairStates;
    Korvi::PhysicsQuery m_PhysicsQuery;
};

// The main scene's filter shader and the vehicles' suspension-ray pre-filter.
korvipx::PxFilterFlags _SimulationFilterShader(korvipx::PxFilterObjectAttributes attributes0, korvipx::PxFilterData filterData0,
                                               korvipx::PxFilterObjectAttributes attributes1, korvipx::PxFilterData filterData1,
                                               korvipx::PxPairFlags& pairFlags, const void* constantBlock, korvipx::PxU32 constantBlockSize);
korvipx::PxQueryHitType::Enum WheelRaycastPreFilter(korvipx::PxFilterData queryFilterData, korvipx::PxFilterData objectFilterData,
                                                    const void* constantBlock, korvipx::PxU32 constantBlockSize, korvipx::PxHitFlags& hitFlags);

PhysicsManager& GetPhysicsManager();
PhysicsManager* GetPhysicsManagerPtr();

// The kit objects made when the manager's class is initialised; null before
// and after, and when the kit failed to load.
korvipx::PxPhysics* GetDynamicsSDK();
korvipx::PxScene* GetDynamicsScene();
korvipx::PxCooking* GetCooking();
korvipx::PxFoundation* GetDynamicsFoundation();

// The kit's adapters, kept where tests can drive them.
class NovodexAllocator : public korvipx::PxAllocatorCallback
{
public:
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* ptr) override;
};

class ErrorStream : public korvipx::PxErrorCallback
{
public:
    void reportError(korvipx::PxErrorCode::Enum code, const char* message, const char* file, int line) override;
};

// Runs every kit task at once on the submitting thread, under a marker named
// "PhysX." and the task's name (at most 127 characters of it).
class PhysxJobDispatcher : public korvipx::PxCpuDispatcher
{
public:
    void submitTask(korvipx::PxBaseTask& task) override;
    korvipx::PxU32 getWorkerCount() const override { return 0; }
    // The marker name of the last task run.
    const char* GetLastMarkerName() const { return m_LastMarker; }
private:
    char m_LastMarker[6 + 127 + 1] = {};
};

// The task the kit runs when a simulation completes.
class CompletionTask : public korvipx::PxBaseTask
{
public:
    void run() override { m_Done = true; }
    const char* getName() const override { return "Completion Task"; }
    void Prepare() { m_Done = false; }
    bool IsDone() const { return m_Done; }
private:
    bool m_Done = false;
};

PhysxJobDispatcher& GetPhysxJobDispatcher();

// One allocation for n vehicle raycasts: the header, then n results and n hits.
struct VehicleSceneQueryData
{
    korvipx::PxRaycastQueryResult* raycastResults;
    korvipx::PxRaycastHit* raycastHits;
    korvipx::PxBatchQueryPreFilterShader preFilterShader;
    void* postFilterShader;
    void* spare;
    korvipx::PxU32 numRaycasts;

    static VehicleSceneQueryData* Allocate(korvipx::PxU32 numRaycasts);
    static void Free(VehicleSceneQueryData* data);
    korvipx::PxBatchQuery* CreateBatchQuery(korvipx::PxScene& scene);
};
VehicleSceneQueryData* GetVehicleSceneQueryData();
// The batch query the vehicles' suspension raycasts go through.
korvipx::PxBatchQuery* GetVehicleBatchQuery();
