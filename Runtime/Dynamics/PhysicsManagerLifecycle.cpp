// The physics kit and its scenes: created when the manager's class is
// initialised, recreated after a world change with an empty scene, released
// when the class is cleaned up. Also the kit's adapters (allocator, errors,
// task dispatcher), the vehicle registry's storage and the player-loop slots.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Dynamics/CharacterController.h"
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysXRaycast.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RuntimeStatic.h"
#include "Runtime/Allocator/STLAllocator.h"

using namespace korvipx;

// The hole and wheel materials belong to the kit and not to a scene, so they outlive a scene
// change: CreateDynamicsScene makes them once and later only resets their values, and CleanupClass
// releases them.
PxMaterial* PhysicsManager::s_HoleMaterial = nullptr;
PxMaterial* PhysicsManager::s_WheelMaterial = nullptr;

namespace
{
    // The foundation keeps references to the allocator and the error stream, and both scenes point
    // at the dispatcher, so these three are statics that outlive every kit object.
    NovodexAllocator s_Allocator;
    ErrorStream s_ErrorStream;
    PhysxJobDispatcher s_Dispatcher;

    PxFoundation* s_Foundation = nullptr;
    PxPhysics* s_Physics = nullptr;
    PxCooking* s_Cooking = nullptr;
    PxScene* s_Scene = nullptr;
    // Made by GetClothingScene on first demand, so null is a normal state here. It goes with the
    // main scene in CleanupDynamicsScene, or earlier through ReleaseClothingScene.
    PxScene* s_ClothingScene = nullptr;
    PxMaterial* s_DefaultMaterial = nullptr;

    // Vehicle registry (the wheel colliders fill it): its four containers
    // and what they hold are physics memory, made when first used.
    template<class T>
    using PhysicsVector = std::vector<T, stl_allocator<T, kMemPhysicsId, 16> >;
    struct PhysicsBitset : dynamic_bitset
    {
        PhysicsBitset() : dynamic_bitset(kMemPhysics) {}
    };
    // This array and s_WheelQueryResults run in parallel: entry i of both describes the same
    // vehicle. AddVehicle and RemoveVehicle change them together, and UpdateVehicles passes both
    // to the kit under one count.
    RuntimeStatic<PhysicsVector<PxVehicleNoDrive*> > s_Vehicles(kMemPhysics, 16, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
    RuntimeStatic<PhysicsVector<PxVehicleWheelQueryResult> > s_WheelQueryResults(kMemPhysics, 16, nullptr, nullptr,
                                                                                 kRuntimeStaticCreateOnFirstUse);
    // Holds the indices whose filter data must be written again at the next UpdateVehicles. An
    // entry counts only while its bit in s_VehicleRefreshBits is set, so a stale entry may stay in
    // the list.
    RuntimeStatic<PhysicsVector<int> > s_VehicleRefreshList(kMemPhysics, 16, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
    RuntimeStatic<PhysicsBitset> s_VehicleRefreshBits(kMemPhysics, 16, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
    // Counts wheel slots in whole groups of four per vehicle, not real wheels: a vehicle with six
    // wheels adds 8. UpdateVehicles sizes the raycast buffers from it.
    int s_TotalWheelCount = 0;
    // The batch query writes into the buffers of this block, so the two are made and dropped as a
    // pair: the query is released first, then the memory.
    VehicleSceneQueryData* s_VehicleQueryData = nullptr;
    PxBatchQuery* s_VehicleBatchQuery = nullptr;
    PxVehicleDrivableSurfaceToTireFrictionPairs* s_TireFrictionPairs = nullptr;

    // The gravity both scenes start with. The clothing scene takes the manager's value as soon as
    // it is made, if there is a manager.
    const PxVec3 kSceneGravity(0.0f, -9.81f, 0.0f);
    const uint16_t kPhysicsProfilerGroup = 3;

    void ClearVehicleRefreshBits()
    {
        for (size_t i = 0; i < s_VehicleRefreshBits->size(); i++)
            s_VehicleRefreshBits->reset_(i);
    }

    // Used by the clothing scene. Every pair is solved with discrete contacts, whatever its
    // attributes or filter data, and no flag asks for contact reports.
    PxFilterFlags DefaultSimulationFilterShader(PxFilterObjectAttributes, PxFilterData, PxFilterObjectAttributes, PxFilterData,
                                                PxPairFlags& pairFlags, const void*, PxU32)
    {
        pairFlags = PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
        return PxFilterFlag::eDEFAULT;
    }

    // The player-loop slots: each fetches the manager and does nothing
    // without one.
    void PhysicsRefreshWhenPaused()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->RefreshWhenPaused();
    }
    void PhysicsResetInterpolatedTransformPosition()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->ResetInterpolatedTransformPosition();
    }
    void PhysicsFixedUpdate()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->FixedUpdate();
    }
    void PhysicsUpdate()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->Update();
    }
    void PhysicsSkinnedClothUpdate()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->SkinnedClothUpdate();
    }
    void PhysicsRecreateScene()
    {
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->RecreateScene();
    }

    // Resetting an existing material in place keeps the pointer valid for whoever holds it, and
    // brings back the starting values if they were changed during the last scene.
    PxMaterial* MakeOrResetMaterial(PxMaterial* material, PxReal staticFriction, PxReal dynamicFriction, PxReal restitution)
    {
        if (material == nullptr)
            return s_Physics->createMaterial(staticFriction, dynamicFriction, restitution);
        material->setStaticFriction(staticFriction);
        material->setDynamicFriction(dynamicFriction);
        material->setRestitution(restitution);
        return material;
    }
}

// --- Adapters ---

void* NovodexAllocator::allocate(size_t size, const char*, const char*, int)
{
    // The kit requires 16-byte alignment from its allocator, whatever size it asks for.
    return KORVI_MALLOC_ALIGNED_NULL(kMemPhysics, size, 16);
}

void NovodexAllocator::deallocate(void* ptr)
{
    KORVI_FREE(kMemPhysics, ptr);
}

// Debug and performance warnings are dropped. A code without a case of its own is logged as an
// error with the file and line the kit reports, not those of this adapter.
void ErrorStream::reportError(PxErrorCode::Enum code, const char* message, const char* file, int line)
{
    switch (code)
    {
    case PxErrorCode::eDEBUG_WARNING:
    case PxErrorCode::ePERF_WARNING:
        return;
    case PxErrorCode::eDEBUG_INFO:
        DebugStringToFile(message, 0, __FILE__, __LINE__, kLog);
        DebugStringToFile(message, 0, file, line, kError);
        return;
    default:
        DebugStringToFile(message, 0, file, line, kError);
        return;
    }
}

// Since the task runs before this call returns, a submitter must not hold anything the task itself
// needs. Releasing a task can submit its continuation, so this method may be entered again from
// within itself.
void PhysxJobDispatcher::submitTask(PxBaseTask& task)
{
    // The job queue of this player runs every job at once on the submitting
    // thread: the task runs inline, under its marker.
    static const char kPrefix[] = "PhysX.";
    const char* name = task.getName();
    strcpy(m_LastMarker, kPrefix);
    // The size of kPrefix counts its terminator, so the limit is exact: 6 prefix characters, at
    // most the buffer size minus 7 from the name, and 1 terminator fill the buffer. Longer names
    // are cut, and a task without a name is shown as the bare prefix.
    strncat(m_LastMarker, name != nullptr ? name : "", sizeof(m_LastMarker) - sizeof(kPrefix));
    // The marker is looked up before the task runs, because a nested submit overwrites
    // m_LastMarker.
    const ProfilerInformation* marker = profiler_get_info_for_name(m_LastMarker, kPhysicsProfilerGroup);
    profiler_begin_object(marker, nullptr);
    task.run();
    // The release comes before the marker is closed, so continuations it starts are nested under
    // this task in the profiler.
    task.release();
    profiler_end();
}

PhysxJobDispatcher& GetPhysxJobDispatcher()
{
    return s_Dispatcher;
}

// --- Vehicle query data ---

VehicleSceneQueryData* VehicleSceneQueryData::Allocate(PxU32 numRaycasts)
{
    // One block holds the header, then all the results, then all the hits. With 8 raycasts the
    // hits start 8 results after the end of the header. A single free therefore releases
    // everything, and the two inner pointers must never be freed on their own.
    const size_t size = sizeof(VehicleSceneQueryData) + numRaycasts * (sizeof(PxRaycastQueryResult) + sizeof(PxRaycastHit));
    void* memory = KORVI_MALLOC_ALIGNED(kMemPhysics, size, 16);
    VehicleSceneQueryData* data = static_cast<VehicleSceneQueryData*>(memory);
    uint8_t* after = static_cast<uint8_t*>(memory) + sizeof(VehicleSceneQueryData);
    data->raycastResults = reinterpret_cast<PxRaycastQueryResult*>(after);
    data->raycastHits = reinterpret_cast<PxRaycastHit*>(after + numRaycasts * sizeof(PxRaycastQueryResult));
    for (PxU32 i = 0; i < numRaycasts; i++)
    {
        // The block is raw memory, so each result and hit is constructed in place before the kit
        // sees it.
        new (&data->raycastResults[i]) PxRaycastQueryResult();
        new (&data->raycastHits[i]) PxRaycastHit();
    }
    data->preFilterShader = &WheelRaycastPreFilter;
    data->postFilterShader = nullptr;
    data->spare = nullptr;
    data->numRaycasts = numRaycasts;
    return data;
}

void VehicleSceneQueryData::Free(VehicleSceneQueryData* data)
{
    if (data != nullptr)
        KORVI_FREE(kMemPhysics, data);
}

// The query keeps pointers into this block, so the block must live until the query is released.
// The touch buffer has room for one hit per raycast.
PxBatchQuery* VehicleSceneQueryData::CreateBatchQuery(PxScene& scene)
{
    PxBatchQueryDesc desc;
    desc.maxRaycastsPerExecute = numRaycasts;
    desc.userRaycastResultBuffer = raycastResults;
    desc.userRaycastTouchBuffer = raycastHits;
    desc.raycastTouchBufferSize = numRaycasts;
    desc.preFilterShader = preFilterShader;
    return scene.createBatchQuery(desc);
}

// Null while there is no scene. UpdateVehicles may replace both the data and the batch query when
// wheels are added, so fetch them anew instead of keeping the pointers over a step.
VehicleSceneQueryData* GetVehicleSceneQueryData()
{
    return s_VehicleQueryData;
}

PxBatchQuery* GetVehicleBatchQuery()
{
    return s_VehicleBatchQuery;
}

// --- Kit life cycle ---

PxPhysics* GetDynamicsSDK() { return s_Physics; }
// The scene is replaced after a world change, so a kept pointer goes stale, while the physics,
// cooking and foundation objects stay until the class is cleaned up.
PxScene* GetDynamicsScene() { return s_Scene; }
PxCooking* GetCooking() { return s_Cooking; }
PxFoundation* GetDynamicsFoundation() { return s_Foundation; }

// Builds the kit from the bottom up: foundation, physics, optional modules, extensions, cooking,
// vehicles, then the first scene. A failure of the foundation or the physics object is logged and
// the rest of the kit is left out, but the player-loop slots are still filled.
void PhysicsManager::InitializeClass()
{
    // Called again without the clean-up between (the classes started twice in
    // one process), the live kit stays: a second foundation would be refused,
    // and its null answer would lose the live one, so that no later start could
    // make a kit again.
    if (s_Foundation != nullptr)
        return;
    RegisterAllowNameConversion(PhysicsManager::GetClassStringStatic(), "m_BounceTreshold", "m_BounceThreshold");
    PhysXRaycast::InitializeClass();

    s_Foundation = PxCreateFoundation(PX_PHYSICS_VERSION, s_Allocator, s_ErrorStream);
    if (s_Foundation == nullptr)
        ErrorString("Couldn't load physics");
    else
    {
        s_Foundation->setErrorLevel(kErrorLevelMask);
        // The physics object keeps this scale and both scene descriptions read it back from there.
        // Cooking gets the same one, so cooked meshes and simulation agree on the size of the
        // world.
        PxTolerancesScale scale;
        scale.length = 1.0f;
        scale.mass = 1000.0f;
        scale.speed = 10.0f;
        s_Physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *s_Foundation, scale, false, nullptr);
        if (s_Physics == nullptr)
            ErrorString("Couldn't load physics");
        else
        {
            // The base physics object comes without these optional modules. They must be
            // registered before the first scene is made, since a scene only supports the features
            // known by then.
            PxRegisterArticulations(*s_Physics);
            PxRegisterHeightFields(*s_Physics);
            PxRegisterCloth(*s_Physics);
            PxRegisterParticles(*s_Physics);
            if (!PxInitExtensions(*s_Physics))
                ErrorString("PxInitExtensions failed!");

            PxCookingParams params(scale);
            const PxU32 kTargetPlatformARM = 3;
            params.targetPlatform = kTargetPlatformARM;
            // The cooking lengths follow the scale: with a length of 1 the skin is 0.025 and the
            // area epsilon 0.06. The epsilon is an area, hence the squared length.
            params.skinWidth = 0.025f * scale.length;
            params.areaTestEpsilon = 0.06f * scale.length * scale.length;
            params.suppressTriangleMeshRemapTable = false;
            params.buildTriangleAdjacencies = false;
            params.meshPreprocessParams = 0;
            params.meshWeldTolerance = 0.0f;
            params.meshCookingHint = 0;
            params.meshSizePerformanceTradeOff = 0.55f;
            s_Cooking = PxCreateCooking(PX_PHYSICS_VERSION, *s_Foundation, params);

            PxInitVehicleSDK(*s_Physics);
            // The manager's own settings are not read here, so the first scene starts without
            // adaptive force. RecreateScene passes the manager's setting.
            CreateDynamicsScene(false);
        }
    }

    gPlayerLoopCallbacks.Physics7 = &PhysicsRefreshWhenPaused;
    gPlayerLoopCallbacks.Physics10 = &PhysicsResetInterpolatedTransformPosition;
    gPlayerLoopCallbacks.Physics14 = &PhysicsFixedUpdate;
    gPlayerLoopCallbacks.Physics17 = &PhysicsUpdate;
    gPlayerLoopCallbacks.Physics34 = &PhysicsSkinnedClothUpdate;
    CallbackArray& destroyed = GlobalCallbacks::Get().didDestroyWorld;
    // CleanupClass leaves the callback registered, so a second start in the same process finds it
    // here. Without the check the scene would be recreated twice per world change.
    if (!destroyed.IsRegistered(&PhysicsRecreateScene))
        destroyed.Register(&PhysicsRecreateScene);
}

// Takes the kit down in the reverse direction: what lives in the scene, the scene, cooking,
// extensions, the shared materials, physics and at last the foundation, which must outlive
// everything made from it. Each pointer is cleared, so a second call finds nothing to release and
// InitializeClass can start again.
void PhysicsManager::CleanupClass()
{
    PhysXRaycast::CleanupClass();
    if (s_Physics != nullptr)
    {
        // The kit takes its materials with it: no physic material may keep
        // one to release into a later kit.
        ReleasePxMaterials();
        // Must come before the scene is released, because the callback is taken off the live
        // scene.
        if (PhysicsManager* manager = GetPhysicsManagerPtr())
            manager->CleanupReports();
        CleanupDynamicsScene();
        // Swapping with an empty vector gives the memory back, whereas the clear in
        // CleanupDynamicsScene keeps the capacity for the next scene.
        PhysicsVector<PxVehicleNoDrive*>().swap(*s_Vehicles);
        PhysicsVector<PxVehicleWheelQueryResult>().swap(*s_WheelQueryResults);
        PhysicsVector<int>().swap(*s_VehicleRefreshList);
        if (s_Cooking != nullptr)
            s_Cooking->release();
        s_Cooking = nullptr;
        PxCloseExtensions();
        PxCloseVehicleSDK();
        if (s_DefaultMaterial != nullptr)
            s_DefaultMaterial->release();
        s_DefaultMaterial = nullptr;
        if (s_HoleMaterial != nullptr)
            s_HoleMaterial->release();
        if (s_WheelMaterial != nullptr)
            s_WheelMaterial->release();
        s_HoleMaterial = s_WheelMaterial = nullptr;
        s_Physics->release();
        s_Physics = nullptr;
    }
    // Also after a failed physics creation: a live foundation would refuse
    // the next start.
    if (s_Foundation != nullptr)
        s_Foundation->release();
    s_Foundation = nullptr;
}

// Makes the main scene and all that depends on it: controller manager, shared materials, vehicle
// registry and raycast buffers. Any earlier scene must already have gone through
// CleanupDynamicsScene, since the pointers are overwritten here without a release. Returns false
// without a physics object or when the kit refuses the scene.
bool PhysicsManager::CreateDynamicsScene(bool enableAdaptiveForce)
{
    if (s_Physics == nullptr)
        return false;
    PxSceneDesc desc(s_Physics->getTolerancesScale());
    desc.gravity = kSceneGravity;
    if (desc.cpuDispatcher == nullptr)
        desc.cpuDispatcher = &s_Dispatcher;
    if (desc.filterShader == nullptr)
        desc.filterShader = &_SimulationFilterShader;
    desc.flags = PxSceneFlag::eENABLE_CCD | (enableAdaptiveForce ? PxSceneFlag::eADAPTIVE_FORCE : 0);
    s_Scene = s_Physics->createScene(desc);
    if (s_Scene == nullptr)
    {
        ErrorString("Couldn't create the physics scene");
        return false;
    }
    CreatePvdConnection();
    // The controller manager lives with the scene (made at class
    // initialisation and with each new scene).
    CharacterController::CreateControllerManager();
    s_Scene->setGravity(kSceneGravity);
    s_ClothingScene = nullptr;

    // The kit's first material is what shapes without a physic material
    // use, and what the project's default material is copied into: made
    // before the hole and wheel materials so that it is not one of them.
    if (s_DefaultMaterial == nullptr)
        s_DefaultMaterial = s_Physics->createMaterial(0.6f, 0.6f, 0.0f);
    s_HoleMaterial = MakeOrResetMaterial(s_HoleMaterial, 1.0f, 1.0f, 0.01f);
    s_WheelMaterial = MakeOrResetMaterial(s_WheelMaterial, 0.0f, 0.0f, 1.0f);
    // The wheel material's friction values are already zero; the flag makes the solver skip
    // friction for its contacts altogether.
    if (s_WheelMaterial != nullptr)
        s_WheelMaterial->setFlag(PxMaterialFlag::eDISABLE_FRICTION, true);

    // Reserving up front keeps the first vehicles from growing the arrays. The capacity is no
    // limit: the arrays and the bits grow when more vehicles are added.
    s_Vehicles->reserve(kVehicleCapacity);
    s_WheelQueryResults->reserve(kVehicleCapacity);
    s_VehicleRefreshList->reserve(kVehicleCapacity);
    s_VehicleRefreshBits->resize(kVehicleCapacity);
    ClearVehicleRefreshBits();
    s_TotalWheelCount = 0;

    s_VehicleQueryData = VehicleSceneQueryData::Allocate(kVehicleQueryRaycasts);
    s_VehicleBatchQuery = s_VehicleQueryData->CreateBatchQuery(*s_Scene);
    // One tire type on one surface type, the surface of every material
    // (the null one): the wheels' friction curves scale their own forces.
    s_TireFrictionPairs = PxVehicleDrivableSurfaceToTireFrictionPairs::allocate(1, 1);
    if (s_TireFrictionPairs != nullptr)
    {
        const PxMaterial* surfaceMaterials[1] = {nullptr};
        PxVehicleDrivableSurfaceType surfaceTypes[1];
        surfaceTypes[0].mType = 0;
        s_TireFrictionPairs->setup(1, 1, surfaceMaterials, surfaceTypes);
    }
    return true;
}

// Releases the scene's dependents before the scene itself: the batch query was made by the scene
// and reads the query data, so it goes ahead of both. Every step accepts a null pointer, so this
// also works after a scene that was only partly made.
void PhysicsManager::CleanupDynamicsScene()
{
    ReleasePvdConnection();
    if (s_VehicleBatchQuery != nullptr)
        s_VehicleBatchQuery->release();
    s_VehicleBatchQuery = nullptr;
    VehicleSceneQueryData::Free(s_VehicleQueryData);
    s_VehicleQueryData = nullptr;
    if (s_TireFrictionPairs != nullptr)
        s_TireFrictionPairs->release();
    s_TireFrictionPairs = nullptr;
    s_Vehicles->clear();
    s_WheelQueryResults->clear();
    s_VehicleRefreshList->clear();
    s_VehicleRefreshBits->resize(0);
    // Registry indices handed out earlier mean nothing after this point, as the registry is
    // emptied without telling the vehicles' owners.
    s_TotalWheelCount = 0;
    if (s_ClothingScene != nullptr)
    {
        s_ClothingScene->fetchResults(false);
        s_ClothingScene->release();
        s_ClothingScene = nullptr;
    }
    // Its controllers' actors belong to the scene: they go first.
    CharacterController::CleanupControllerManager();
    if (s_Scene != nullptr)
        s_Scene->release();
    s_Scene = nullptr;
}

// Swaps the scene for a fresh one once the old world is gone. The kit and its shared materials
// stay; only the scene and what hangs on it are remade.
void PhysicsManager::RecreateScene()
{
    if (s_Physics == nullptr || s_Scene == nullptr)
        return;
    // Waits for a running step to end, so that the actors are counted, and the scene released,
    // with no simulation under way.
    s_Scene->fetchResults(true);
    const PxU32 selection = PxActorTypeSelectionFlag::eRIGID_DYNAMIC | PxActorTypeSelectionFlag::eRIGID_STATIC;
    // A rigid actor still in the scene means that something survived the world change. Releasing
    // the scene would pull it from under its owner, so the old scene is kept.
    if (s_Scene->getNbActors(selection) != 0)
        return;
    static const ProfilerInformation s_RecreateMarker("Physics.RecreatePhysicsScene", kPhysicsProfilerGroup);
    PROFILER_AUTO(s_RecreateMarker, nullptr);
    ClearTriggerStates();
    // The order matters: the reports are detached while the old scene exists, and CreateReports
    // needs the new one. The physic materials let go of their kit materials before the swap and
    // get new ones after it.
    CleanupReports();
    ReleasePxMaterials();
    CleanupDynamicsScene();
    CreateDynamicsScene(m_EnableAdaptiveForce);
    CreateReports();
    // Every physic material regains a kit material in the new scene.
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::FindObjectsOfType(PhysicMaterial::GetClassIDStatic(), materials);
    for (Object* material : materials)
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The new scene only has the built-in start values, so the manager is awakened again, last of
    // all, with the scene, reports and materials in place.
    AwakeFromLoad(kDefaultAwakeFromLoad);
}

void PhysicsManager::ReleasePxMaterials()
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::FindObjectsOfType(PhysicMaterial::GetClassIDStatic(), materials);
    for (Object* material : materials)
        static_cast<PhysicMaterial*>(material)->ReleasePxMaterial();
}

void PhysicsManager::CreateReports()
{
    if (s_Scene == nullptr)
        return;
    s_Scene->setSimulationEventCallback(nullptr, 0);
    s_Scene->setSimulationEventCallback(this, 0);
}

// Only removes the callback if it is this manager's own, so that another receiver set on the scene
// is left alone.
void PhysicsManager::CleanupReports()
{
    if (s_Scene != nullptr && s_Scene->getSimulationEventCallback(0) == this)
        s_Scene->setSimulationEventCallback(nullptr, 0);
}

// Makes the scene on the first call and returns the same one afterwards. Returns null without a
// physics object or when creation fails, and in both cases the next call tries again. Use
// GetClothingSceneIfMade to ask without creating.
PxScene* PhysicsManager::GetClothingScene()
{
    if (s_ClothingScene == nullptr && s_Physics != nullptr)
    {
        PxSceneDesc desc(s_Physics->getTolerancesScale());
        desc.gravity = kSceneGravity;
        desc.cpuDispatcher = &s_Dispatcher;
        desc.filterShader = &DefaultSimulationFilterShader;
        desc.flags = 0;
        s_ClothingScene = s_Physics->createScene(desc);
        if (s_ClothingScene != nullptr)
            if (PhysicsManager* manager = GetPhysicsManagerPtr())
            {
                const Vector3f& g = manager->GetGravity();
                s_ClothingScene->setGravity(PxVec3(g.x, g.y, g.z));
            }
    }
    return s_ClothingScene;
}

PxScene* PhysicsManager::GetClothingSceneIfMade()
{
    return s_ClothingScene;
}

void PhysicsManager::ReleaseClothingScene()
{
    if (s_ClothingScene != nullptr)
        s_ClothingScene->release();
    s_ClothingScene = nullptr;
}

// The kit layer of this player has no visual-debugger connection manager:
// no connection is ever attempted.
bool PhysicsManager::CreatePvdConnection() { return false; }
void PhysicsManager::ReleasePvdConnection() {}
bool PhysicsManager::GetPvdConnectionEnabled() { return false; }

// --- Vehicle registry ---

namespace
{
    // The bit keeps an index from being queued twice between two updates. The index must not be
    // negative: the cast would turn it into a huge size. AddVehicle and RemoveVehicle only pass
    // valid indices, and InvalidateVehicle checks first.
    void QueueVehicleRefresh(int index)
    {
        if (static_cast<size_t>(index) >= s_VehicleRefreshBits->size())
            s_VehicleRefreshBits->resize(static_cast<size_t>(index) + 1);
        if (s_VehicleRefreshBits->test_(index))
            return;
        s_VehicleRefreshList->push_back(index);
        s_VehicleRefreshBits->set_(index);
    }
    // Clears the two lowest bits: 7 becomes 4 and 8 stays 8. Adding 3 first turns it into rounding
    // up.
    int RoundDownToFour(int n) { return n & ~3; }
}

int PhysicsManager::GetTotalWheelCount() { return s_TotalWheelCount; }

// A snapshot of the registry's storage. Only the number of set bits needs a walk; the rest is read
// directly.
PhysicsManager::VehicleStorage PhysicsManager::GetVehicleStorage()
{
    VehicleStorage storage;
    storage.vehicleCapacity = s_Vehicles->capacity();
    storage.wheelResultCapacity = s_WheelQueryResults->capacity();
    storage.refreshListCapacity = s_VehicleRefreshList->capacity();
    storage.refreshBits = s_VehicleRefreshBits->size();
    for (size_t i = 0; i < s_VehicleRefreshBits->size(); i++)
        if (s_VehicleRefreshBits->test_(i))
            storage.refreshBitsSet++;
    storage.frictionPairs = s_TireFrictionPairs;
    return storage;
}
int PhysicsManager::GetVehicleCount() { return static_cast<int>(s_Vehicles->size()); }

// The returned index holds until a removal moves this vehicle, which the owner learns through
// SetVehicleIndex. The query results are stored as a pointer, so the caller's array must stay
// alive, with at least wheelCount entries, as long as the vehicle is registered.
int PhysicsManager::AddVehicle(PxVehicleNoDrive* vehicle, int wheelCount, PxWheelQueryResult* wheelQueryResults)
{
    // The kit casts suspension rays in blocks of four wheels, so each vehicle takes whole blocks.
    // From 0, six wheels give 9, rounded down to 8; four more give 15, rounded down to 12.
    s_TotalWheelCount = RoundDownToFour(s_TotalWheelCount + wheelCount + 3);
    const int index = static_cast<int>(s_Vehicles->size());
    s_Vehicles->push_back(vehicle);
    PxVehicleWheelQueryResult results;
    results.wheelQueryResults = wheelQueryResults;
    results.nbWheelQueryResults = static_cast<PxU32>(std::max(0, wheelCount));
    s_WheelQueryResults->push_back(results);
    QueueVehicleRefresh(index);
    return index;
}

// Fills the gap with the last vehicle, so the arrays stay dense and removal takes constant time.
// With A, B, C at 0, 1, 2, removing A puts C at 0 and tells its owner. The vehicle must be the one
// stored at the index and still alive, as its wheel count is read here.
void PhysicsManager::RemoveVehicle(PxVehicleNoDrive* vehicle, int index)
{
    const int last = static_cast<int>(s_Vehicles->size()) - 1;
    if (index < 0 || index > last)
        return;
    const int wheelCount = vehicle != nullptr ? static_cast<int>(vehicle->getNbWheels()) : 0;
    // Undoes the rounding of AddVehicle: the total is a multiple of four, so 12 minus six wheels
    // is 6, rounded down to 4, which takes off the same 8 slots that were added.
    s_TotalWheelCount = RoundDownToFour(std::max(0, s_TotalWheelCount - wheelCount));
    if (index != last)
    {
        (*s_Vehicles)[index] = (*s_Vehicles)[last];
        (*s_WheelQueryResults)[index] = (*s_WheelQueryResults)[last];
        // The moved vehicle's filter data still carries the tag of its old index, so it must be
        // written again.
        QueueVehicleRefresh(index);
        PxVehicleNoDrive* moved = (*s_Vehicles)[index];
        if (moved != nullptr && moved->getRigidDynamicActor() != nullptr)
            if (Rigidbody* owner = static_cast<Rigidbody*>(moved->getRigidDynamicActor()->userData))
                owner->SetVehicleIndex(index);
    }
    s_Vehicles->pop_back();
    s_WheelQueryResults->pop_back();
    // The last index no longer exists. Its entry may remain in the refresh list, but with the bit
    // cleared UpdateVehicles passes over it. A vehicle added later at this index can set the bit
    // and queue itself anew.
    if (static_cast<size_t>(last) < s_VehicleRefreshBits->size())
        s_VehicleRefreshBits->reset_(last);
}

void PhysicsManager::InvalidateVehicle(int index)
{
    if (index >= 0)
        QueueVehicleRefresh(index);
}

// Makes wheels forget a shape they last touched, so that no result keeps a pointer to it after it
// goes. Such wheels count as airborne until the next update casts their rays again.
void PhysicsManager::ResetWheelQueriesTouchingCollider(Collider* collider)
{
    PxShape* shape = collider != nullptr ? collider->GetShape() : nullptr;
    if (shape == nullptr)
        return;
    for (PxVehicleWheelQueryResult& results : *s_WheelQueryResults)
        for (PxU32 i = 0; results.wheelQueryResults != nullptr && i < results.nbWheelQueryResults; i++)
        {
            PxWheelQueryResult& result = results.wheelQueryResults[i];
            if (result.tireContactShape != shape)
                continue;
            result.tireContactActor = nullptr;
            result.tireContactShape = nullptr;
            result.isInAir = true;
        }
}

// Runs one vehicle step: rewrites the filter data of queued vehicles, enlarges the raycast buffers
// if needed, casts the suspension rays and then updates the wheels. The refresh part also runs
// without a scene or vehicles, so the queue is always emptied.
void PhysicsManager::UpdateVehicles(float deltaTime)
{
    for (int index : *s_VehicleRefreshList)
    {
        if (static_cast<size_t>(index) >= s_VehicleRefreshBits->size() || !s_VehicleRefreshBits->test_(index))
            continue;
        // Cleared at once, so that a second entry for the same index, left by a removal followed
        // by an add, is skipped.
        s_VehicleRefreshBits->reset_(index);
        if (static_cast<size_t>(index) >= s_Vehicles->size() || (*s_Vehicles)[index] == nullptr)
            continue;
        PxVehicleNoDrive& vehicle = *(*s_Vehicles)[index];
        // The tag sits in the upper 16 bits of word2 and starts at one: index 0 gives 0x00010000
        // and index 2 gives 0x00030000. Zero there thus means no vehicle, which holds for indices
        // below 65535. The lower 16 bits belong to others and are kept.
        const PxU32 tag = static_cast<PxU32>(index + 1) << 16;
        if (PxRigidDynamic* actor = vehicle.getRigidDynamicActor())
        {
            const PxU32 kBatch = 8;
            PxShape* shapes[kBatch];
            // Shapes are read in batches of eight to avoid an allocation: ten shapes take two
            // rounds, starting at 0 and 8 and yielding 8 and 2.
            for (PxU32 start = 0; start < actor->getNbShapes(); start += kBatch)
            {
                const PxU32 got = actor->getShapes(shapes, kBatch, start);
                for (PxU32 i = 0; i < got; i++)
                {
                    PxFilterData data = shapes[i]->getQueryFilterData();
                    data.word2 = tag | (data.word2 & 0xFFFF);
                    shapes[i]->setQueryFilterData(data);
                }
            }
        }
        // The wheels' rays get the same tag as the vehicle's own shapes, so a filter can tell by
        // comparing the upper halves that a ray meets its own vehicle.
        for (PxU32 wheel = 0; wheel < vehicle.getNbWheels(); wheel++)
        {
            PxFilterData data = vehicle.mWheelsSimData.getSceneQueryFilterData(wheel);
            data.word2 = tag | (data.word2 & 0xFFFF);
            vehicle.mWheelsSimData.setSceneQueryFilterData(wheel, data);
        }
    }
    s_VehicleRefreshList->clear();
    ClearVehicleRefreshBits();

    // The buffers only grow. The extra raycasts leave room for more wheels, so that adding
    // vehicles one by one does not reallocate at each step.
    if (s_Scene != nullptr && (s_VehicleQueryData == nullptr || s_VehicleQueryData->numRaycasts < static_cast<PxU32>(s_TotalWheelCount)))
    {
        if (s_VehicleBatchQuery != nullptr)
            s_VehicleBatchQuery->release();
        VehicleSceneQueryData::Free(s_VehicleQueryData);
        s_VehicleQueryData = VehicleSceneQueryData::Allocate(static_cast<PxU32>(s_TotalWheelCount) + kVehicleQueryExtraRaycasts);
        s_VehicleBatchQuery = s_VehicleQueryData->CreateBatchQuery(*s_Scene);
    }

    if (s_Vehicles->empty() || s_Scene == nullptr || s_VehicleBatchQuery == nullptr || s_VehicleQueryData == nullptr)
        return;
    const PxU32 count = static_cast<PxU32>(s_Vehicles->size());
    // The rays must be cast first: the update below reads the ground hits they leave in the
    // buffers behind the batch query.
    PxVehicleSuspensionRaycasts(s_VehicleBatchQuery, count, s_Vehicles->data(), s_VehicleQueryData->numRaycasts,
                                s_VehicleQueryData->raycastResults);
    PxVehicleUpdates(deltaTime, s_Scene->getGravity(), s_TireFrictionPairs, count, s_Vehicles->data(), s_WheelQueryResults->data());
}

// The queue counts as well: after the last vehicle is removed its entry can remain, and one more
// UpdateVehicles is needed to clear it.
bool PhysicsVehiclesPending()
{
    return !s_Vehicles->empty() || !s_VehicleRefreshList->empty();
}

void RegisterClass_PhysicsManager()
{
    RegisterInitializeClassCallback(PhysicsManager::GetClassIDStatic(), &PhysicsManager::RegisterClass,
                                    &PhysicsManager::InitializeClass, nullptr, &PhysicsManager::CleanupClass);
}
