// The physics manager: what it passes to the kit when it starts, fails and
// recreates its scene (on the recording fake, so the values are exact), the
// kit's error adapter and task dispatcher, the settings with their checks
// and stored forms, the layer matrix, the module with its services and the
// player-loop slots.
#include <cstring>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Dynamics/DynamicsTestSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Profiler/KorviProfiler.h"
#include "Runtime/Dynamics/MemoryStream.h"
#include "Runtime/Dynamics/PhysicMaterial.h"
#include "Runtime/Dynamics/PhysicsModule.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Tools/BuildWriter/SerializedFileWriter.h"

using namespace korvipx;

namespace
{
using PhysicsKit = RecordingPhysicsTest;

// The fixture keeps the log of the start in startLog. The test checks that log for order, then
// asks the live objects for what the start left in them.
TEST_F(PhysicsKit, StartsWithTheKitVersionErrorMaskScaleAndScene)
{
    // These lines must come in this order, but others may stand between them. The error mask
    // 0xFFFFFF7D has just bits 1 and 7 clear, which are the kit's codes for debug warnings and
    // performance warnings.
    const std::vector<std::string> expectedInOrder = {
        "PxCreateFoundation(" + std::to_string(0x03030100) + ")",
        "setErrorLevel(" + std::to_string(0xFFFFFF7Du) + ")",
        "PxCreateBasePhysics(" + std::to_string(0x03030100) + ", 0, null)",
        "PxRegisterArticulations()",
        "PxRegisterHeightFields()",
        "PxRegisterCloth()",
        "PxRegisterParticles()",
        "PxInitExtensions()",
        "PxCreateCooking(" + std::to_string(0x03030100) + ")",
        "PxInitVehicleSDK()",
        "createScene((0, -9.81, 0), 4, 2)",
        "setGravity((0, -9.81, 0))",
        "createMaterial(0.6, 0.6, 0)",
        "createMaterial(1, 1, 0.01)",
        "createMaterial(0, 0, 1)",
        "PxVehicleDrivableSurfaceToTireFrictionPairs::allocate(1, 1)",
        "PxVehicleDrivableSurfaceToTireFrictionPairs::setup(1, 1, [null], [0])",
    };
    size_t at = 0;
    // The index moves on only when a log line equals the next awaited one. A call that came too
    // early is passed over, so the index stops at it and the message below names it.
    for (const std::string& line : startLog)
        if (at < expectedInOrder.size() && line == expectedInOrder[at])
            at++;
    EXPECT_EQ(at, expectedInOrder.size()) << "missing from the start: " << (at < expectedInOrder.size() ? expectedInOrder[at] : "");

    const PxTolerancesScale& scale = GetDynamicsSDK()->getTolerancesScale();
    EXPECT_EQ(scale.length, 1.0f);
    EXPECT_EQ(scale.mass, 1000.0f);
    EXPECT_EQ(scale.speed, 10.0f);
    EXPECT_EQ(GetDynamicsFoundation()->getErrorLevel(), 0xFFFFFF7Du);

    const PxCookingParams params = GetCooking()->getParams();
    EXPECT_EQ(params.targetPlatform, 3u);
    EXPECT_FLOAT_EQ(params.skinWidth, 0.025f);
    EXPECT_FLOAT_EQ(params.areaTestEpsilon, 0.06f);
    EXPECT_FALSE(params.suppressTriangleMeshRemapTable);
    EXPECT_FALSE(params.buildTriangleAdjacencies);
    EXPECT_EQ(params.meshPreprocessParams, 0u);
    EXPECT_EQ(params.meshWeldTolerance, 0.0f);
    EXPECT_EQ(params.meshCookingHint, 0u);
    EXPECT_FLOAT_EQ(params.meshSizePerformanceTradeOff, 0.55f);

    // The whole flag word is compared, not a single bit, so this also proves that the adaptive
    // force flag is off by default.
    EXPECT_EQ(GetDynamicsScene()->getFlags(), static_cast<PxU32>(PxSceneFlag::eENABLE_CCD));
    EXPECT_EQ(GetDynamicsScene()->getGravity(), PxVec3(0, -9.81f, 0));
    ASSERT_NE(GetVehicleSceneQueryData(), nullptr);
    EXPECT_EQ(GetVehicleSceneQueryData()->numRaycasts, 128u);
    EXPECT_NE(GetVehicleBatchQuery(), nullptr);
    // Room for 256 vehicles, their wheel results and refreshes; 256 clear bits.
    const PhysicsManager::VehicleStorage storage = PhysicsManager::GetVehicleStorage();
    // The capacities are lower bounds, because a container may reserve more than it was asked for.
    // The number of refresh bits is exact.
    EXPECT_GE(storage.vehicleCapacity, 256u);
    EXPECT_GE(storage.wheelResultCapacity, 256u);
    EXPECT_GE(storage.refreshListCapacity, 256u);
    EXPECT_EQ(storage.refreshBits, 256u);
    EXPECT_EQ(storage.refreshBitsSet, 0u);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 0);
    // One tire type on one surface type, the null material's type 0.
    ASSERT_NE(storage.frictionPairs, nullptr);
    EXPECT_EQ(storage.frictionPairs->getNbTireTypes(), 1u);
    EXPECT_EQ(storage.frictionPairs->getNbSurfaceTypes(), 1u);
    EXPECT_EQ(storage.frictionPairs->getDrivableSurfaceMaterial(0), nullptr);
    EXPECT_EQ(storage.frictionPairs->getDrivableSurfaceType(0), 0u);
    EXPECT_FALSE(PhysicsManager::GetPvdConnectionEnabled());
    // The manager itself receives the scene's simulation events, so a scene made later has to be
    // given the same pointer again.
    EXPECT_EQ(GetDynamicsScene()->getSimulationEventCallback(0), manager);
}

TEST_F(PhysicsKit, AdaptiveForceAddsItsSceneFlag)
{
    // The scene made by the fixture's start has to go first. The argument to the creation call
    // then stands for the adaptive force setting, and the flag word gains that one flag next to
    // CCD.
    PhysicsManager::CleanupDynamicsScene();
    ASSERT_TRUE(PhysicsManager::CreateDynamicsScene(true));
    EXPECT_EQ(GetDynamicsScene()->getFlags(), static_cast<PxU32>(PxSceneFlag::eENABLE_CCD | PxSceneFlag::eADAPTIVE_FORCE));
}

TEST_F(PhysicsKit, MaterialsAreResetNotRemadeWhenTheSceneIsRecreated)
{
    PxMaterial* hole = PhysicsManager::s_HoleMaterial;
    PxMaterial* wheel = PhysicsManager::s_WheelMaterial;
    ASSERT_NE(hole, nullptr);
    ASSERT_NE(wheel, nullptr);
    // Each value set here differs from the one the material was made with, so a recreation that
    // skipped the reset would show. The hole material starts at 1, 1, 0.01, and the wheel material
    // at 0, 0, 1 with friction disabled.
    hole->setRestitution(0.5f);
    wheel->setFlag(PxMaterialFlag::eDISABLE_FRICTION, false);
    wheel->setStaticFriction(0.7f);
    // Clearing the log drops the createMaterial lines of the first start, so the count below
    // covers the recreation alone.
    PxKitRecorder::clear();
    manager->RecreateScene();
    EXPECT_EQ(CountLogged("createMaterial"), 0u);
    // The pointer must stay the same across scenes, so that whatever refers to the static material
    // still refers to a live one.
    EXPECT_EQ(PhysicsManager::s_HoleMaterial, hole);
    EXPECT_EQ(hole->getStaticFriction(), 1.0f);
    EXPECT_EQ(hole->getDynamicFriction(), 1.0f);
    EXPECT_FLOAT_EQ(hole->getRestitution(), 0.01f);
    EXPECT_EQ(wheel->getStaticFriction(), 0.0f);
    EXPECT_EQ(wheel->getDynamicFriction(), 0.0f);
    EXPECT_EQ(wheel->getRestitution(), 1.0f);
    EXPECT_NE(wheel->getFlags() & PxMaterialFlag::eDISABLE_FRICTION, 0u);
    // The new scene has the manager's settings and reports.
    EXPECT_EQ(GetDynamicsScene()->getSimulationEventCallback(0), manager);
}

TEST_F(PhysicsKit, RecreatesTheSceneOnlyWhenItHoldsNoActor)
{
    PxScene* before = GetDynamicsScene();
    PxRigidStatic* left = GetDynamicsSDK()->createRigidStatic(PxTransform());
    before->addActor(*left);
    // One actor is enough to block the call, even a static one without shapes. The old scene then
    // stays in place untouched.
    manager->RecreateScene();
    EXPECT_EQ(GetDynamicsScene(), before);
    // Releasing the actor also takes it out of the scene, which leaves the scene empty and lets
    // the next call through.
    left->release();
    PxKitRecorder::clear();
    manager->RecreateScene();
    // A new scene may land at the address of the old one, so the logged call is the proof here and
    // not a comparison of pointers.
    EXPECT_EQ(CountLogged("createScene"), 1u);
    // The new scene has vehicle storage and a friction table of its own.
    EXPECT_EQ(CountLogged("PxVehicleDrivableSurfaceToTireFrictionPairs::setup(1, 1, [null], [0])"), 1u);
    EXPECT_EQ(PhysicsManager::GetVehicleStorage().refreshBits, 256u);
}

// One round of the failure test: the kit call that is made to fail, the text the log must then
// contain, and whether the SDK and the scene exist afterwards.
struct KitFailure
{
    const char* call;
    const char* error;
    bool kitExists;
};

TEST_F(PhysicsKit, CreationFailuresAreReportedAndTheSlotsStillFilled)
{
    const KitFailure cases[] = {
        {"PxCreateFoundation", "Couldn't load physics", false},
        {"PxCreateBasePhysics", "Couldn't load physics", false},
        {"PxInitExtensions", "PxInitExtensions failed!", true},
    };
    // The manager is removed before the class is cleaned up, the same order as in the second-start
    // test below. The rounds then run with no manager installed.
    RemoveManager(ManagerContext::kPhysicsManager);
    for (const KitFailure& c : cases)
    {
        // The cleanup ends the kit of the round before, or the fixture's own in the first round,
        // so each start begins from nothing.
        PhysicsManager::CleanupClass();
        // The slot is emptied by hand, so finding it filled afterwards proves that this start
        // filled it and not an earlier one.
        gPlayerLoopCallbacks.Physics14 = nullptr;
        PxKitRecorder::failNext(c.call);
        LogCapture log;
        PhysicsManager::InitializeClass();
        EXPECT_NE(log.Text().find(c.error), std::string::npos) << c.call;
        // A failed foundation or SDK leaves neither SDK nor scene. Failed extensions are only
        // reported, and the start goes on to make both.
        EXPECT_EQ(GetDynamicsSDK() != nullptr, c.kitExists) << c.call;
        EXPECT_EQ(GetDynamicsScene() != nullptr, c.kitExists) << c.call;
        EXPECT_NE(gPlayerLoopCallbacks.Physics14, nullptr) << c.call;
        // The start registers its world callback even when the kit is missing, so the registration
        // must not depend on the SDK.
        EXPECT_GT(GlobalCallbacks::Get().didDestroyWorld.GetNumRegistered(), 0) << c.call;
    }
    // Without a kit the manager, its settings and its fixed step do nothing harmful.
    PhysicsManager::CleanupClass();
    // This leaves the process without an SDK for the rest of the test. The error it logs is caught
    // by the capture in the block below.
    PxKitRecorder::failNext("PxCreateBasePhysics");
    {
        LogCapture quiet;
        PhysicsManager::InitializeClass();
    }
    manager = InstallManager<PhysicsManager>(ManagerContext::kPhysicsManager);
    // Without a kit the iteration count is not taken: 100 lies within the allowed 1 to 255, yet
    // the default 6 stays. Gravity, in contrast, is stored in the manager even when there is no
    // scene to pass it to.
    manager->SetDefaultSolverIterations(100);
    EXPECT_EQ(manager->GetDefaultSolverIterations(), 6);
    manager->SetGravity(Vector3f(0, -1, 0));
    EXPECT_EQ(manager->GetGravity().y, -1.0f);
    // These calls have no result to compare. What counts is that they return while there is
    // neither SDK nor scene.
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    manager->FixedUpdate();
    manager->RecreateScene();
}

TEST_F(PhysicsKit, ASecondStartKeepsTheLiveKitAndTheCleanupStillEndsIt)
{
    PxFoundation* foundation = GetDynamicsFoundation();
    PxPhysics* sdk = GetDynamicsSDK();
    PxScene* scene = GetDynamicsScene();
    ASSERT_NE(foundation, nullptr);
    {
        LogCapture log;
        // The kit is already live here. The call must notice that and leave the foundation, SDK
        // and scene alone without logging anything.
        PhysicsManager::InitializeClass();
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(GetDynamicsFoundation(), foundation);
    EXPECT_EQ(GetDynamicsSDK(), sdk);
    EXPECT_EQ(GetDynamicsScene(), scene);
    RemoveManager(ManagerContext::kPhysicsManager);
    // One cleanup ends the kit although the start ran twice, so starts are not counted and need no
    // matching number of cleanups.
    PhysicsManager::CleanupClass();
    EXPECT_EQ(GetDynamicsFoundation(), nullptr);
    // The kit ended, so the next start makes one again.
    {
        LogCapture log;
        PhysicsManager::InitializeClass();
        // Only the load failure is ruled out here, so other lines in the log would not fail the
        // test.
        EXPECT_EQ(log.Text().find("Couldn't load physics"), std::string::npos) << log.Text();
    }
    EXPECT_NE(GetDynamicsSDK(), nullptr);
    // The earlier manager was removed above, so the new kit needs a new one, which is then woken
    // as after a load.
    manager = InstallManager<PhysicsManager>(ManagerContext::kPhysicsManager);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
}

TEST_F(PhysicsKit, ErrorAdapterReportsByKitCode)
{
    // The number of log entries expected for one error code, and their types in order. A debug
    // info gives two entries, a plain log line and then an error, while the two warnings give
    // none.
    struct Case
    {
        PxErrorCode::Enum code;
        size_t entries;
        std::vector<LogType> types;
    } cases[] = {
        {PxErrorCode::eDEBUG_INFO, 2, {LogType_Log, LogType_Error}},
        {PxErrorCode::eDEBUG_WARNING, 0, {}},
        {PxErrorCode::ePERF_WARNING, 0, {}},
        {PxErrorCode::eINVALID_PARAMETER, 1, {LogType_Error}},
        {PxErrorCode::eINTERNAL_ERROR, 1, {LogType_Error}},
    };
    // The adapter is called directly, so the foundation's error mask plays no part. The adapter
    // drops the two warning codes by itself.
    ErrorStream stream;
    for (const Case& c : cases)
    {
        LogCapture log;
        stream.reportError(c.code, "kit says", "kitfile.cpp", 12);
        EXPECT_EQ(CapturedLogTypes().size(), c.entries) << c.code;
        // The loop stops at the shorter of the two lists, so a missing entry fails the count above
        // instead of being read past the end.
        for (size_t i = 0; i < c.types.size() && i < CapturedLogTypes().size(); i++)
            EXPECT_EQ(CapturedLogTypes()[i], c.types[i]) << c.code;
    }
}

TEST_F(PhysicsKit, DispatcherRunsTasksInlineUnderTheirMarkers)
{
    // A task that counts its calls. The pointer from getName points into the string, so it goes
    // stale when name is assigned again, and the dispatcher has to copy the text to keep it.
    struct NamedTask : PxBaseTask
    {
        std::string name;
        int runs = 0, releases = 0;
        void run() override { runs++; }
        const char* getName() const override { return name.c_str(); }
        void release() override { releases++; }
    };
    // Run-time names are the calling thread's markers: the thread needs a recorder.
    const bool ownProfiler = KorviProfiler::Get() == nullptr;
    // The profiler is started only when there is none, and ended at the end of the test under the
    // same condition, so one that was already running is left as it was.
    if (ownProfiler)
        KorviProfiler::Initialize();
    NamedTask task;
    task.name = std::string(200, 'n');
    // The task has run and been released by the time submitTask returns, so the counts can be read
    // straight away without waiting.
    GetPhysxJobDispatcher().submitTask(task);
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(task.releases, 1);
    // The 200 characters of the name are cut to 127. With the six of the prefix the marker has 133
    // characters, and the lookup below has to use this cut form.
    const std::string marker = "PhysX." + std::string(127, 'n');
    EXPECT_EQ(std::string(GetPhysxJobDispatcher().GetLastMarkerName()), marker);
    // The task ran under the physics group's marker of that name, one record per name.
    const ProfilerInformation* info = profiler_get_info_for_name(marker.c_str(), 3);
    EXPECT_STREQ(info->name, marker.c_str());
    EXPECT_EQ(info->group, 3);
    task.name = "Other";
    GetPhysxJobDispatcher().submitTask(task);
    // The second task has another name, so it must get a record of its own and leave the first
    // record where it was.
    EXPECT_EQ(profiler_get_info_for_name(marker.c_str(), 3), info);
    EXPECT_NE(profiler_get_info_for_name("PhysX.Other", 3), info);
    EXPECT_EQ(profiler_get_info_for_name(marker.c_str(), 6), info) << "one record per name; its first group stays";
    CompletionTask completion;
    EXPECT_STREQ(completion.getName(), "Completion Task");
    // With no workers the dispatcher owns no threads, which fits the tasks running on the thread
    // that submits them.
    EXPECT_EQ(GetPhysxJobDispatcher().getWorkerCount(), 0u);
    if (ownProfiler)
        KorviProfiler::Cleanup();
}

TEST_F(PhysicsKit, InitializeFillsThePlayerLoopSlots)
{
    PlayerLoopCallbacks::Callback* slots[] = {&gPlayerLoopCallbacks.Physics7, &gPlayerLoopCallbacks.Physics10,
                                             &gPlayerLoopCallbacks.Physics14, &gPlayerLoopCallbacks.Physics17,
                                             &gPlayerLoopCallbacks.Physics34};
    for (PlayerLoopCallbacks::Callback* slot : slots)
        ASSERT_NE(*slot, nullptr);
    // Slot 14 is the fixed step: it advances the simulated time.
    gPlayerLoopCallbacks.Physics14();
    EXPECT_DOUBLE_EQ(manager->GetSimulatedTime(), 0.02f);
}

// Kit vehicles without an actor: the registry counts their wheels.
struct KitVehicles
{
    std::vector<PxVehicleNoDrive*> vehicles;
    PxVehicleNoDrive* Add(PxU32 wheels)
    {
        vehicles.push_back(PxVehicleNoDrive::allocate(wheels));
        return vehicles.back();
    }
    // Frees the vehicles but does not unregister them. A test has to take each one out of the
    // manager before this object goes out of scope, or the manager would be left with dangling
    // pointers.
    ~KitVehicles()
    {
        for (PxVehicleNoDrive* vehicle : vehicles)
            vehicle->free();
    }
};

TEST_F(PhysicsKit, VehicleWheelTotalsRoundUpToFour)
{
    KitVehicles kit;
    PxVehicleNoDrive* a = kit.Add(4);
    PxVehicleNoDrive* b = kit.Add(4);
    PxVehicleNoDrive* c = kit.Add(6);
    // The result is the index of the vehicle in the registry, and RemoveVehicle expects that index
    // back together with the pointer.
    EXPECT_EQ(manager->AddVehicle(a, 4, nullptr), 0);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 4);
    manager->AddVehicle(b, 4, nullptr);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 8);
    manager->AddVehicle(c, 6, nullptr);
    // The six wheels of the third vehicle count as 8, the next multiple of four, so the total is 4
    // + 4 + 8 = 16.
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 16);
    manager->RemoveVehicle(c, 2);
    // The removal takes off the same rounded 8 that was added. Taking off the plain 6 would leave
    // 10.
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 8);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 2);
    // Removing the first moves the last into its place.
    manager->RemoveVehicle(a, 0);
    EXPECT_EQ(PhysicsManager::GetVehicleCount(), 1);
    // This vehicle was added at index 1. The removal of the first one moved it to index 0, so the
    // index from its registration is no longer valid.
    manager->RemoveVehicle(b, 0);
    EXPECT_EQ(PhysicsManager::GetTotalWheelCount(), 0);
}

TEST_F(PhysicsKit, VehicleQueryBuffersGrowPastTheTotalWheelCount)
{
    KitVehicles kit;
    for (int i = 0; i < 40; i++)
        manager->AddVehicle(kit.Add(4), 4, nullptr);
    // The 40 vehicles have 160 wheels, more than the 128 raycasts the buffers start with. After an
    // update the buffers hold the total and 32 more, which is 192.
    manager->UpdateVehicles(0.02f);
    EXPECT_EQ(GetVehicleSceneQueryData()->numRaycasts, 160u + 32u);
    // Removing from the back keeps index and vehicle in step. From the front, the last vehicle
    // would move into each gap and the loop index would name the wrong one.
    for (int i = static_cast<int>(kit.vehicles.size()) - 1; i >= 0; i--)
        manager->RemoveVehicle(kit.vehicles[i], i);
}

// --- Settings ---

using PhysicsSettings = RecordingPhysicsTest;

TEST_F(PhysicsSettings, DefaultsAndChecks)
{
    EXPECT_EQ(manager->GetGravity().y, -9.81f);
    EXPECT_EQ(manager->GetSleepThreshold(), 0.005f);
    EXPECT_EQ(manager->GetDefaultContactOffset(), 0.01f);
    EXPECT_EQ(manager->GetBounceThreshold(), 2.0f);
    EXPECT_TRUE(manager->GetQueriesHitTriggers());
    EXPECT_FALSE(manager->GetEnableAdaptiveForce());
    EXPECT_EQ(manager->GetDefaultSolverIterations(), 6);
    EXPECT_EQ(manager->GetDefaultSolverVelocityIterations(), 1);
    EXPECT_EQ(manager->GetSleepVelocity(), 0.0f);

    // NaN compares false with everything, so a check for "zero or less" would let it through. The
    // value has to be required to be greater than zero.
    for (float bad : {0.0f, -1.0f, std::nanf("")})
    {
        LogCapture log;
        manager->SetDefaultContactOffset(bad);
        EXPECT_NE(log.Text().find("The default contact offset must be greater than zero"), std::string::npos) << bad;
        EXPECT_EQ(manager->GetDefaultContactOffset(), 0.01f);
    }
    // Both iteration setters clamp to 1 to 255 and do not refuse: 0 and -3 become 1, 1000 becomes
    // 255, and 12 is kept.
    struct { int in, out; } iterations[] = {{0, 1}, {1000, 255}, {-3, 1}, {12, 12}};
    for (auto c : iterations)
    {
        manager->SetDefaultSolverIterations(c.in);
        manager->SetDefaultSolverVelocityIterations(c.in);
        EXPECT_EQ(manager->GetDefaultSolverIterations(), c.out) << c.in;
        EXPECT_EQ(manager->GetDefaultSolverVelocityIterations(), c.out) << c.in;
    }
    PxKitRecorder::clear();
    // This is the gravity the manager already has, so no call may reach the scene.
    manager->SetGravity(Vector3f(0, -9.81f, 0));
    EXPECT_EQ(CountLogged("setGravity"), 0u);
    manager->SetGravity(Vector3f(1, 2, 3));
    EXPECT_TRUE(Logged("setGravity((1, 2, 3))"));
    // One NaN component is enough to refuse the whole vector, so x stays at the 1 set just before.
    manager->SetGravity(Vector3f(std::nanf(""), 0, 0));
    EXPECT_EQ(manager->GetGravity().x, 1.0f);
    manager->SetBounceThreshold(3.0f);
    EXPECT_TRUE(Logged("setBounceThresholdVelocity(3)"));
}

TEST_F(PhysicsSettings, LayerMatrixChecksLayersAndJudgesFromTheFirstRow)
{
    {
        LogCapture log;
        // Layer 32 is one past the last of the 32 rows. The query reports it and answers false
        // instead of reading outside the matrix.
        EXPECT_FALSE(manager->GetIgnoreCollision(32, 0));
        EXPECT_NE(log.Text().find("layer numbers must be between 0 and 31"), std::string::npos);
        manager->IgnoreCollision(-1, 0, true);
        // The second layer of the refused call was valid, but its row must still have all bits
        // set.
        EXPECT_EQ(manager->GetLayerCollisionMask(0), 0xFFFFFFFFu);
    }
    // Two dynamic actors, one with a shape on layer 3; and a static one on layer 3.
    PxPhysics& sdk = *GetDynamicsSDK();
    PxScene& scene = *GetDynamicsScene();
    PxRigidDynamic* onThree = sdk.createRigidDynamic(PxTransform());
    // The first word of a shape's filter data holds its layer, and this is what decides whether
    // the actor is touched by a change to that layer.
    onThree->createShape(PxSphereGeometry(1), *PhysicsManager::s_HoleMaterial)->setSimulationFilterData(PxFilterData(3, 0, 0, 0));
    PxRigidDynamic* onFive = sdk.createRigidDynamic(PxTransform());
    onFive->createShape(PxSphereGeometry(1), *PhysicsManager::s_HoleMaterial)->setSimulationFilterData(PxFilterData(5, 0, 0, 0));
    PxRigidStatic* staticThree = sdk.createRigidStatic(PxTransform());
    staticThree->createShape(PxSphereGeometry(1), *PhysicsManager::s_HoleMaterial)->setSimulationFilterData(PxFilterData(3, 0, 0, 0));
    scene.addActor(*onThree);
    scene.addActor(*onFive);
    scene.addActor(*staticThree);
    PxKitRecorder::clear();

    manager->IgnoreCollision(3, 3, true);
    // With both layers the same only one bit changes: row 3 goes from 0xFFFFFFFF to 0xFFFFFFF7.
    EXPECT_EQ(manager->GetLayerCollisionMask(3), ~(1u << 3));
    EXPECT_TRUE(manager->GetIgnoreCollision(3, 3));
    // One of the three actors is filtered again, the dynamic one on layer 3. The static actor on
    // that layer and the dynamic one on layer 5 add no call.
    EXPECT_EQ(CountLogged("resetFiltering"), 1u);

    // Row 1 says they collide, row 2 disagrees: setting "collide" does nothing.
    manager->IgnoreCollision(2, 1, true);
    std::vector<uint32_t> before = manager->GetLayerCollisionMatrix();
    // The manager's own calls keep the two halves of the matrix equal, so the mismatch is made by
    // writing to the row directly. Row 1 gets bit 2 back while row 2 still has bit 1 clear.
    const_cast<std::vector<uint32_t>&>(manager->GetLayerCollisionMatrix())[1] |= 1u << 2;
    PxKitRecorder::clear();
    // Row 1 already says what is asked for, so the call ends before it writes anything. Row 2
    // keeps its cleared bit and no actor is filtered again.
    manager->IgnoreCollision(1, 2, false);
    EXPECT_EQ(manager->GetLayerCollisionMask(2) & (1u << 1), 0u);
    EXPECT_EQ(CountLogged("resetFiltering"), 0u);
    onThree->release();
    onFive->release();
    staticThree->release();
}

// The stored forms: the current version written and read back by both
// readers, version 1's trigger flag and the misspelt bounce field, a short
// matrix, and damaged values.
struct StoredManagerV1
{
    // The name has to be that of the real manager, since this type stands in for it when the data
    // is written.
    static const char* GetTypeString() { return "PhysicsManager"; }
    template<class T> void Transfer(T& transfer)
    {
        // The version is what tells the reader that this is the older layout. Together with the
        // field names below it forms the description the manager is read from.
        transfer.SetVersion(1);
        transfer.Transfer(gravity, "m_Gravity");
        transfer.Transfer(material, "m_DefaultMaterial");
        transfer.Transfer(bounce, "m_BounceTreshold");
        transfer.Transfer(sleep, "m_SleepThreshold");
        transfer.Transfer(offset, "m_DefaultContactOffset");
        transfer.Transfer(iterations, "m_SolverIterationCount");
        transfer.Transfer(velocityIterations, "m_SolverVelocityIterations");
        transfer.Transfer(raycastsHitTriggers, "m_RaycastsHitTriggers");
        transfer.Transfer(adaptive, "m_EnableAdaptiveForce");
        // The two bools take two bytes. Aligning here pads them to four, so that the matrix starts
        // on a four-byte boundary.
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
    Vector3f gravity = Vector3f(0, -3, 0);
    PPtr<PhysicMaterial> material;
    float bounce = 4.5f;
    float sleep = 0.25f;
    float offset = 0.0f;  // refused: the default stays
    // Zero and the 1000 below lie outside 1 to 255 on either side, so reading must clamp them to 1
    // and 255.
    int32_t iterations = 0;
    int32_t velocityIterations = 1000;
    bool raycastsHitTriggers = false;
    bool adaptive = true;
    std::vector<uint32_t> matrix = {0x1u, 0x2u};
};

TEST_F(PhysicsSettings, ReadsVersionOneDataTheRenameAndAShortMatrix)
{
    StoredManagerV1 stored;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    TypeTree tree(kMemTempAlloc);
    // This writes both the values and the type tree that describes them. The safe reader needs the
    // tree to find fields by name when the stored layout is not the current one.
    WriteValueAndTree(stored, "PhysicsManager", 0, bytes, tree);
    MemoryCacheReader cacher(bytes);
    SafeBinaryRead reader;
    LogCapture log;
    CachedReader& cache = reader.Init(tree.Root(), 0, bytes.size(), 0, kMemTempAlloc);
    cache.InitRead(cacher, 0, bytes.size());
    manager->VirtualRedirectTransfer(reader);
    cache.End();

    EXPECT_EQ(manager->GetGravity().y, -3.0f);
    EXPECT_EQ(manager->GetBounceThreshold(), 4.5f);
    EXPECT_EQ(manager->GetSleepThreshold(), 0.25f);
    EXPECT_EQ(manager->GetDefaultContactOffset(), 0.01f);
    EXPECT_EQ(manager->GetDefaultSolverIterations(), 1);
    EXPECT_EQ(manager->GetDefaultSolverVelocityIterations(), 255);
    // The old raycast flag is carried over to the wider query setting. The stored false differs
    // from the default true, so a flag that was not carried over would show.
    EXPECT_FALSE(manager->GetQueriesHitTriggers());
    EXPECT_TRUE(manager->GetEnableAdaptiveForce());
    const std::vector<uint32_t>& matrix = manager->GetLayerCollisionMatrix();
    // Only two rows were stored. The matrix is still filled up to 32, and the added rows have all
    // bits set, so those layers collide with everything.
    ASSERT_EQ(matrix.size(), 32u);
    EXPECT_EQ(matrix[0], 0x1u);
    EXPECT_EQ(matrix[1], 0x2u);
    for (size_t i = 2; i < 32; i++)
        EXPECT_EQ(matrix[i], 0xFFFFFFFFu) << i;
}

TEST_F(PhysicsSettings, StoredFormRoundTripsAndRefusesDamage)
{
    manager->SetGravity(Vector3f(0, -2, 0));
    manager->SetQueriesHitTriggers(false);
    manager->IgnoreCollision(4, 7, true);
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    {
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        manager->VirtualRedirectTransfer(writer);
        cache.CompleteWriting();
    }
    // gravity(12) material(12) bounce sleep offset iterations velocity (20) flags(4) count(4) + 32 rows.
    ASSERT_EQ(bytes.size(), 12u + 12u + 20u + 4u + 4u + 32u * 4u);
    // Damage the gravity and the first iteration count.
    const float nan = std::nanf("");
    // The first four bytes are the x of the gravity.
    memcpy(bytes.data(), &nan, 4);
    const int32_t hugeIterations = 1 << 30;
    // The offset is 36: 12 bytes of gravity, 12 of the material reference, and 12 for the three
    // floats before the iteration count.
    memcpy(bytes.data() + 12 + 12 + 12, &hugeIterations, 4);

    // The data is read into a second manager, so values left in the installed one cannot pass for
    // read ones. This object is not installed and has to be destroyed at the end of the test.
    PhysicsManager* read = static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
    MemoryCacheReader cacher(bytes);
    StreamedBinaryRead<false> reader;
    CachedReader& cache = reader.Init(0);
    cache.InitRead(cacher, 0, bytes.size());
    read->VirtualRedirectTransfer(reader);
    cache.End();
    // Only x was damaged, but the stored y of -2 is dropped with it. The gravity is taken or
    // refused as a whole, and here the default stays.
    EXPECT_EQ(read->GetGravity().y, -9.81f);
    // A count that is too large is clamped, not refused, so this gives 255 and not the default 6.
    EXPECT_EQ(read->GetDefaultSolverIterations(), 255);
    EXPECT_FALSE(read->GetQueriesHitTriggers());
    // The pair was set as 4 and 7 and is asked for as 7 and 4, which checks that both rows were
    // stored and read.
    EXPECT_TRUE(read->GetIgnoreCollision(7, 4));
    DestroySingleObject(read);
}

TEST_F(PhysicsSettings, ResetRestoresDefaultsAndKeepsTheOthers)
{
    manager->SetGravity(Vector3f(0, 1, 0));
    manager->SetBounceThreshold(7.0f);
    manager->SetDefaultSolverIterations(30);
    manager->SetSleepThreshold(0.5f);
    manager->IgnoreCollision(0, 1, true);
    manager->Reset();
    EXPECT_EQ(manager->GetGravity().y, -9.81f);
    EXPECT_EQ(manager->GetBounceThreshold(), 2.0f);
    EXPECT_EQ(manager->GetDefaultSolverIterations(), 6);
    // The sleep threshold and the layer matrix are not among the values Reset puts back, so they
    // keep what was set before it.
    EXPECT_EQ(manager->GetSleepThreshold(), 0.5f);
    EXPECT_TRUE(manager->GetIgnoreCollision(0, 1));
}

// --- The module ---

TEST(PhysicsModule, RegistersItsClassesInOrderAndPublishesTheService)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    // What the module's registration did when the engine started: every
    // class of the module, the mesh collider and the cloth included, in the
    // module's order.
    const dynamic_array<ClassIDType>& classes = GetPhysicsModuleClassIDs();
    const std::vector<std::string> expected = {
        "Rigidbody", "PhysicsManager", "Collider", "Joint", "HingeJoint", "MeshCollider", "BoxCollider", "ConstantForce", "PhysicMaterial",
        "SphereCollider", "CapsuleCollider", "FixedJoint", "CharacterController", "CharacterJoint", "SpringJoint", "WheelCollider",
        "ConfigurableJoint", "Cloth"};
    std::vector<std::string> registered;
    for (ClassIDType classID : classes)
    {
        // A class has to be both registered and built into the runtime type table. Without its
        // type the name lookup below would have nothing to work on, hence the assertion on the
        // next line.
        EXPECT_NE(GetRegisterClassCallback(classID), nullptr) << classID;
        ASSERT_NE(Object::ClassIDToRTTI(classID), nullptr) << classID;
        registered.push_back(Object::ClassIDToString(classID));
    }
    // Comparing the whole lists checks the order and the number of classes as well, so a class
    // added to the module has to be added here in its place.
    EXPECT_EQ(registered, expected);
    EXPECT_TRUE(Object::IsClassIDSealed(54));

    IPhysics* installed = GetIPhysics();
    ASSERT_NE(installed, nullptr);
    CleanupPhysicsModule();
    EXPECT_EQ(GetIPhysics(), nullptr);
    // The service is published again after the cleanup took it away. Later tests call GetIPhysics
    // and use the result without checking it for null.
    InitializePhysicsModule();
    EXPECT_NE(GetIPhysics(), nullptr);
    // Bytes the kit refuses give no mesh and stay the caller's.
    const uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_EQ(GetIPhysics()->CreateNxMeshFromNxStream(true, junk, sizeof(junk)), nullptr);
    EXPECT_EQ(junk[0], 1);
}
}

namespace
{
using PhysicsService = RecordingPhysicsTest;

TEST_F(PhysicsService, HeightFieldsAreMadeAndReleasedThroughTheKit)
{
    IPhysics& physics = *GetIPhysics();
    PxHeightFieldSample samples[2 * 3];
    // The samples get the heights 0, 10, 20, 30, 40 and 50. They lie row by row, so row 1, column
    // 2 is index 1 * 3 + 2 = 5, with height 50.
    for (int i = 0; i < 6; i++)
        samples[i].height = static_cast<PxI16>(10 * i);
    PxHeightFieldDesc desc;
    desc.nbRows = 2;
    desc.nbColumns = 3;
    desc.samples = samples;
    PxKitRecorder::clear();
    PxHeightField* field = physics.CreateNxHeightField(desc);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(Logged("createHeightField(2, 3)"));
    EXPECT_EQ(field->getNbRows(), 2u);
    EXPECT_EQ(field->getNbColumns(), 3u);
    EXPECT_EQ(field->getHeight(1, 2), 50.0f) << "row 1, column 2: the last sample";
    physics.ReleaseHeightField(field);
    EXPECT_TRUE(Logged("PxHeightField::release()"));
    // Releasing null is allowed and does nothing.
    physics.ReleaseHeightField(nullptr);

    // A description the kit refuses gives no height field.
    desc.nbRows = 1;
    {
        LogCapture log;
        // The caller gets null and the log names the call that failed, so null has to be expected
        // from this function.
        EXPECT_EQ(physics.CreateNxHeightField(desc), nullptr);
        EXPECT_NE(log.Text().find("createHeightField"), std::string::npos) << log.Text();
    }
}

TEST_F(PhysicsService, DeletingAStreamFreesItAndItsBuffer)
{
    // Two memory labels are watched, because the stream object is allocated under the physics
    // label and the buffer it grows under the file label.
    const size_t before = GetMemoryManager().GetAllocatedMemory(kMemPhysics);
    const size_t fileBefore = GetMemoryManager().GetAllocatedMemory(kMemFile);
    MemoryStream* stream = KORVI_NEW(MemoryStream, kMemPhysics)(nullptr, 0);
    const std::vector<uint8_t> bytes(10000, 7);
    ASSERT_EQ(stream->write(bytes.data(), static_cast<PxU32>(bytes.size())), bytes.size());
    // The write has to allocate for the last check to mean anything. If the buffer had taken no
    // memory, a leak of it could not show.
    EXPECT_GT(GetMemoryManager().GetAllocatedMemory(kMemFile), fileBefore);
    GetIPhysics()->DeleteMemoryStream(stream);
    // Both totals must be back at their starting values, so deleting the stream has to free the
    // object and the buffer it owns.
    EXPECT_EQ(GetMemoryManager().GetAllocatedMemory(kMemPhysics), before);
    EXPECT_EQ(GetMemoryManager().GetAllocatedMemory(kMemFile), fileBefore);
    GetIPhysics()->DeleteMemoryStream(nullptr);
}
}
