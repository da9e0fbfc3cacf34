// The physics kit layer against Bullet called directly, side by side:
// - 1,000 boxes falling onto a plane, through simulate + fetchResults
//   (filter shader, pair diff and reports included) and through
//   stepSimulation of a copy of the same bodies in a world of their own
//   (see Direct), 100 steps at 50 Hz timed in two phases: the first 100
//   (all falling) and 100 after the first 400 (settled); the settled phase
//   also with the two worlds' steps taken in turn in one run (both under
//   the same load of the machine);
// - 10^4 closest-hit rays through the layer's raycast and through rayTest
//   on the same world.
// And the engine's physics manager over the layer:
// - the same 1,000 boxes (a Rigidbody and a BoxCollider each, on a static
//   ground box) through PhysicsManager::FixedUpdate, write-back to the
//   transforms and report dispatch included, in the same two phases, against
//   a direct copy of the bodies the manager made;
// - PhysicsManager::Update interpolating 1,000 awake bodies against a plain
//   loop of SetPositionAndRotation on the same transforms with the same poses
//   (each frame moves them: two frame times alternate);
// - the write-back of 1,000 awake bodies in FixedUpdate: the whole fixed
//   step, the kit scene's step alone, and the scene's step followed by a
//   plain loop writing the same poses (write-back = first minus second);
// - 1,000 touching pairs recorded and dispatched (the scene's last reports
//   given to the manager again) against an empty loop over the same Bullet
//   manifolds;
// - a 10,000-triangle mesh extracted, welded and cooked (triangle and convex
//   forms) against btBvhTriangleMeshShape / btConvexHullComputer on the
//   mesh's own arrays;
// - heap requests per steady-state fixed step, counted (no timing): calls
//   that reach the C heap, and blocks the engine's memory manager hands out;
// - a chain of 200 bodies on hinge joints swinging from a point of the
//   world, stepped through PhysicsManager::FixedUpdate against the same
//   bodies and btHingeConstraints in a Bullet world of their own;
// - the suspension raycasts of 100 four-wheel cars standing on a ground box,
//   through the vehicles' batch query against the same 400 rays through
//   rayTest on the kit scene's own world, with the same exact convex cast;
// - a 32 x 32 cloth pinned along one edge, swinging, one frame each: the
//   Cloth component's late update and SetUpSkinnedBuffers, one
//   clothing-scene step at a solver frequency of 120 Hz (two iterations of
//   a 60 Hz frame) and the read-back into the skinned buffer, against
//   btSoftBody simulating the same grid (structural and shear links, the
//   same row pinned) with the same two iterations (two 120 Hz substeps of
//   one position iteration each); and
//   the heap requests of the component's steady frame, counted.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>
#include <btBulletDynamicsCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <LinearMath/btConvexHullComputer.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include "External/PhysX/PxKitSceneImpl.h"
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "bench/EngineAllocationCount.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/Dynamics/CollisionReports.h"
#include "Runtime/Dynamics/HingeJoint.h"
#include "Runtime/Dynamics/WheelCollider.h"
#include "Runtime/Dynamics/MeshCooking.h"
#include "Runtime/Dynamics/PhysXRaycast.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Dynamics/SphereCollider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Utilities/LogAssert.h"

extern btScalar gDeactivationTime;

// Every request that reaches the C heap, whoever makes it (the engine's
// allocators refilling, Bullet, the standard library).
namespace
{
std::atomic<uint64_t> g_HeapRequests{0};
inline void CountHeapRequest() { g_HeapRequests.fetch_add(1, std::memory_order_relaxed); }
}
extern "C"
{
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t size)
{
    CountHeapRequest();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    CountHeapRequest();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    CountHeapRequest();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size)
{
    CountHeapRequest();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    CountHeapRequest();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    CountHeapRequest();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}

namespace
{
using namespace korvipx;

constexpr int kBoxes = 1000;
constexpr float kDt = 0.02f;
// A largest spin no falling box reaches: the direct world has none.
constexpr float kFreeSpin = 1e4f;

struct Inline : PxCpuDispatcher
{
    void submitTask(PxBaseTask& t) override { t.run(), t.release(); }
    PxU32 getWorkerCount() const override { return 0; }
};
struct Sink : PxSimulationEventCallback
{
    size_t contacts = 0;
    void onConstraintBreak(PxConstraintInfo*, PxU32) override {}
    void onWake(PxActor**, PxU32) override {}
    void onSleep(PxActor**, PxU32) override {}
    // Made once: the points are written over by every extraction.
    PxContactPairPoint points[16];
    void onContact(const PxContactPairHeader&, const PxContactPair* p, PxU32 n) override
    {
        for (PxU32 i = 0; i < n; ++i)
            contacts += p[i].extractContacts(points, 16);
    }
    void onTrigger(PxTriggerPair*, PxU32) override {}
};

PxFilterFlags Shader(PxFilterObjectAttributes, PxFilterData d0, PxFilterObjectAttributes, PxFilterData d1, PxPairFlags& flags, const void*, PxU32)
{
    flags = PxPairFlags(((d0.word0 | d1.word0) >> 8) & 0xFFFF) | PxPairFlag::eSOLVE_CONTACT | PxPairFlag::eDETECT_DISCRETE_CONTACT;
    return PxFilterFlag::eDEFAULT;
}

btVector3 BoxPosition(int i) { return btVector3(float(i % 10) * 1.5f, 1 + float(i / 100) * 1.5f, float((i / 10) % 10) * 1.5f); }

struct Engine;
Engine& GetEngine();

// A scene of its own on the engine's physics object (there is one per
// process), with the plain shader and sink above.
struct Layer
{
    Inline dispatcher;
    Sink sink;
    PxPhysics* physics = StartedPhysics();
    static PxPhysics* StartedPhysics()
    {
        GetEngine();
        return GetDynamicsSDK();
    }
    PxScene* scene = nullptr;
    PxMaterial* material = physics->createMaterial(0.6f, 0.6f, 0);
    Layer()
    {
        PxSceneDesc desc(physics->getTolerancesScale());
        desc.gravity = PxVec3(0, -9.81f, 0);
        desc.filterShader = Shader;
        desc.cpuDispatcher = &dispatcher;
        desc.simulationEventCallback = &sink;
        scene = physics->createScene(desc);
        PxRigidStatic* ground = physics->createRigidStatic(PxTransform(PxVec3(), PxQuat(1.5707964f, PxVec3(0, 0, 1))));
        ground->createShape(PxPlaneGeometry(), *material)->setSimulationFilterData(PxFilterData(0x21C << 8, 0, 1, 0));
        scene->addActor(*ground);
    }
    void AddBoxes()
    {
        for (int i = 0; i < kBoxes; ++i)
        {
            btVector3 p = BoxPosition(i);
            PxRigidDynamic* box = physics->createRigidDynamic(PxTransform(PxVec3(p.x(), p.y(), p.z())));
            box->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *material)->setSimulationFilterData(PxFilterData(0x21C << 8, 0, 2, 0));
            PxRigidBodyExt::updateMassAndInertia(*box, 1);
            box->setMaxAngularVelocity(kFreeSpin);
            scene->addActor(*box);
        }
    }
    ~Layer()
    {
        std::vector<PxActor*> actors(scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_STATIC | PxActorTypeSelectionFlag::eRIGID_DYNAMIC));
        scene->getActors(PxActorTypeSelectionFlag::eRIGID_STATIC | PxActorTypeSelectionFlag::eRIGID_DYNAMIC, actors.data(), PxU32(actors.size()));
        for (PxActor* actor : actors)
            actor->release();
        scene->release();
        material->release();
    }
};

// Bullet called directly on the bodies of a layer scene: a world of its own
// with the scene's solver settings and gravity, and a copy of each of its
// objects in the scene world's order, with the same shapes (shared, read
// only), poses, masses and inertias, damping, sleep speeds and contact
// thresholds. Friction is the square root of the shape's material, whose
// product is then the combined friction of two equal materials. Both worlds
// simulate the same bodies; the "awake" and "height" counters show it.
struct Direct
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    std::vector<btCollisionObject*> statics;
    std::vector<btRigidBody*> bodies;
    explicit Direct(PxScene& source)
    {
        kit::KitScene& scene = static_cast<kit::KitScene&>(source);
        // Pairs the scene found before its first step are settled first, as
        // its step would, so that its world's order is final.
        scene.ConfirmProvisionalPairs();
        world.setGravity(scene.m_World->getGravity());
        static_cast<btContactSolverInfoData&>(world.getSolverInfo()) = scene.m_World->getSolverInfo();
        const btCollisionObjectArray& objects = scene.m_World->getCollisionObjectArray();
        for (int i = 0; i < objects.size(); ++i)
        {
            const btCollisionObject* o = objects[i];
            const kit::KitShape* shape = kit::ActorCore::ShapeOf(o, 0);
            const float friction = shape && shape->Material() ? std::sqrt(shape->Material()->SolverFriction()) : 0.5f;
            btCollisionShape* collisionShape = const_cast<btCollisionShape*>(o->getCollisionShape());
            const btRigidBody* body = btRigidBody::upcast(o);
            if (body && o->getUserIndex() == kit::kObjectIsActor)
            {
                const kit::ActorCore& actor = *static_cast<const kit::ActorCore*>(o->getUserPointer());
                btRigidBody::btRigidBodyConstructionInfo info(actor.m_Mass, nullptr, collisionShape, kit::Bt(actor.m_Inertia));
                info.m_startWorldTransform = o->getWorldTransform();
                info.m_linearDamping = body->getLinearDamping();
                info.m_angularDamping = body->getAngularDamping();
                info.m_linearSleepingThreshold = body->getLinearSleepingThreshold();
                info.m_angularSleepingThreshold = body->getAngularSleepingThreshold();
                info.m_friction = friction;
                auto* copy = new btRigidBody(info);
                copy->setContactProcessingThreshold(o->getContactProcessingThreshold());
                world.addRigidBody(copy);
                bodies.push_back(copy);
            }
            else
            {
                auto* copy = new btCollisionObject();
                copy->setCollisionShape(collisionShape);
                copy->setWorldTransform(o->getWorldTransform());
                copy->setFriction(friction);
                copy->setContactProcessingThreshold(o->getContactProcessingThreshold());
                world.addCollisionObject(copy);
                statics.push_back(copy);
            }
        }
    }
    ~Direct()
    {
        for (btRigidBody* b : bodies)
        {
            world.removeRigidBody(b);
            delete b;
        }
        for (btCollisionObject* o : statics)
        {
            world.removeCollisionObject(o);
            delete o;
        }
    }
    void Step() { world.stepSimulation(kDt, 0, kDt); }
    int Awake() const
    {
        int awake = 0;
        for (const btRigidBody* b : bodies)
            awake += b->getActivationState() != ISLAND_SLEEPING;
        return awake;
    }
    // The bodies' mean height: the same in both worlds while they agree.
    double Height() const
    {
        double sum = 0;
        for (const btRigidBody* b : bodies)
            sum += b->getCenterOfMassPosition().y();
        return bodies.empty() ? 0 : sum / double(bodies.size());
    }
};

// The falling boxes, their phase and the steps timed: phase 0 times the
// first 100 steps (every box falls or bounces), phase 1 the 100 steps
// after the first 400 (most boxes have settled and sleep).
constexpr int kPhaseSteps = 100;
constexpr int kSettleSteps = 400;
int UntimedSteps(const benchmark::State& state) { return state.range(0) == 0 ? 0 : kSettleSteps; }

void LayerStep(Layer& layer)
{
    layer.scene->simulate(kDt);
    layer.scene->fetchResults(true);
}

int LayerAwake(Layer& layer)
{
    PxSimulationStatistics stats;
    layer.scene->getSimulationStatistics(stats);
    return int(stats.nbActiveDynamicBodies);
}

double LayerHeight(Layer& layer)
{
    std::vector<PxActor*> actors(layer.scene->getNbActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC));
    layer.scene->getActors(PxActorTypeSelectionFlag::eRIGID_DYNAMIC, actors.data(), PxU32(actors.size()));
    double sum = 0;
    for (PxActor* actor : actors)
        sum += static_cast<PxRigidDynamic*>(actor)->getGlobalPose().p.y;
    return actors.empty() ? 0 : sum / double(actors.size());
}

void BoxesSettlingThroughTheLayer(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* layer = new Layer();
        layer->AddBoxes();
        for (int i = 0; i < UntimedSteps(state); ++i)
            LayerStep(*layer);
        state.ResumeTiming();
        for (int i = 0; i < kPhaseSteps; ++i)
            LayerStep(*layer);
        benchmark::DoNotOptimize(layer->sink.contacts);
        state.PauseTiming();
        state.counters["awake"] = LayerAwake(*layer);
        state.counters["height"] = LayerHeight(*layer);
        delete layer;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhaseSteps);
}
BENCHMARK(BoxesSettlingThroughTheLayer)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("settled")->Arg(0)->Arg(1);

void BoxesSettlingDirect(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* layer = new Layer();
        layer->AddBoxes();
        auto* direct = new Direct(*layer->scene);
        for (int i = 0; i < UntimedSteps(state); ++i)
            direct->Step();
        state.ResumeTiming();
        for (int i = 0; i < kPhaseSteps; ++i)
            direct->Step();
        state.PauseTiming();
        state.counters["awake"] = direct->Awake();
        state.counters["height"] = direct->Height();
        delete direct;
        delete layer;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhaseSteps);
}
BENCHMARK(BoxesSettlingDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("settled")->Arg(0)->Arg(1);

// The settled phase of the two above in one run, the steps taken in turn:
// one through the layer, one of the direct copy, each timed on the thread's
// clock. Both then see the same load of the machine, which the separate
// runs do not; "ratio" is the layer's time over the direct time.
double ThreadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BoxesSettledInTurnLayerAgainstDirect(benchmark::State& state)
{
    double layerSeconds = 0, directSeconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* layer = new Layer();
        layer->AddBoxes();
        auto* direct = new Direct(*layer->scene);
        for (int i = 0; i < kSettleSteps; ++i)
        {
            LayerStep(*layer);
            direct->Step();
        }
        state.ResumeTiming();
        for (int i = 0; i < kPhaseSteps; ++i)
        {
            const double t0 = ThreadSeconds();
            LayerStep(*layer);
            const double t1 = ThreadSeconds();
            direct->Step();
            const double t2 = ThreadSeconds();
            layerSeconds += t1 - t0;
            directSeconds += t2 - t1;
        }
        benchmark::DoNotOptimize(layer->sink.contacts);
        state.PauseTiming();
        state.counters["awake"] = LayerAwake(*layer);
        state.counters["awake_direct"] = direct->Awake();
        delete direct;
        delete layer;
        state.ResumeTiming();
    }
    state.counters["ratio"] = directSeconds > 0 ? layerSeconds / directSeconds : 0;
    state.SetItemsProcessed(state.iterations() * kPhaseSteps);
}
BENCHMARK(BoxesSettledInTurnLayerAgainstDirect)->Unit(benchmark::kMillisecond)->Iterations(3);

// A static field of 1,000 boxes and spheres, and 10^4 rays down into it.
struct RayField
{
    Layer layer;
    std::vector<PxVec3> origins;
    RayField()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> u(0, 50);
        for (int i = 0; i < 1000; ++i)
        {
            PxRigidStatic* a = layer.physics->createRigidStatic(PxTransform(PxVec3(u(random), 1 + u(random) * 0.1f, u(random))));
            if (i & 1)
                a->createShape(PxSphereGeometry(0.7f), *layer.material);
            else
                a->createShape(PxBoxGeometry(0.6f, 0.6f, 0.6f), *layer.material);
            layer.scene->addActor(*a);
        }
        for (int i = 0; i < 10000; ++i)
            origins.push_back(PxVec3(u(random), 20, u(random)));
        // One step puts every object in the broadphase as the engine's scene has it.
        layer.scene->simulate(kDt);
        layer.scene->fetchResults(true);
    }
};

void RaycastsThroughTheLayer(benchmark::State& state)
{
    RayField field;
    size_t hits = 0;
    for (auto _ : state)
        for (const PxVec3& o : field.origins)
        {
            PxRaycastBuffer hit;
            hits += field.layer.scene->raycast(o, PxVec3(0, -1, 0), 30, hit);
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(field.origins.size()));
}
BENCHMARK(RaycastsThroughTheLayer)->Unit(benchmark::kMillisecond);

void RaycastsDirectOnTheSameWorld(benchmark::State& state)
{
    RayField field;
    btDiscreteDynamicsWorld* world = static_cast<kit::KitScene*>(field.layer.scene)->m_World;
    size_t hits = 0;
    for (auto _ : state)
        for (const PxVec3& o : field.origins)
        {
            btVector3 from(o.x, o.y, o.z), to(o.x, o.y - 30, o.z);
            btCollisionWorld::ClosestRayResultCallback cb(from, to);
            world->rayTest(from, to, cb);
            hits += cb.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(field.origins.size()));
}
BENCHMARK(RaycastsDirectOnTheSameWorld)->Unit(benchmark::kMillisecond);

// A component standing for a script with "OnCollisionStay": its game
// object asks for stay reports, and the messages reach a counter.
class StayReceiver : public Korvi::Component
{
    REGISTER_DERIVED_CLASS(StayReceiver, Korvi::Component, 308, false, false)
public:
    StayReceiver(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
    int CalculateSupportedMessages() override { return 1; }
    static void InitializeClass()
    {
        for (const MessageIdentifier* m : {&kEnterContact, &kExitContact, &kStayContact})
            GameObject::RegisterMessageHandler(308, *m, &OnCollision, kMessageParameterCollision);
    }
    static void OnCollision(void*, int, MessageData& data) { s_Points += data.GetData<Collision>()->contactCount; }
    static size_t s_Points;
};
size_t StayReceiver::s_Points = 0;

struct AllocationCount
{
    uint64_t heap = 0;
    size_t engine = 0;
    EngineAllocationCount engineCount;
    void Start()
    {
        engineCount.Start();
        heap = g_HeapRequests.load();
    }
    void Stop()
    {
        heap = g_HeapRequests.load() - heap;
        engine = engineCount.Stop();
    }
};

// The engine started once, with a time manager and a physics manager in
// their slots; each benchmark makes and destroys its own objects.
struct Engine
{
    TimeManager* time = nullptr;
    PhysicsManager* manager = nullptr;
    Engine()
    {
        RegisterInitializeClassCallback(308, &StayReceiver::RegisterClass, &StayReceiver::InitializeClass, nullptr, nullptr);
        RuntimeInitialize();
        InitializeEngineNoGraphics();
        GameObject::InitializeMessageHandlers();
        time = static_cast<TimeManager*>(Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kTimeManager, time);
        time->SetFixedDeltaTime(kDt);
        manager = static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
        SetManagerPtrInContext(ManagerContext::kPhysicsManager, manager);
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    // Moves the clocks as the player loop does around one fixed step.
    void FixedStep()
    {
        const double fixed = time->GetFixedTime() + kDt;
        time->SetClocks(fixed, fixed, fixed, time->GetFrameCount());
        manager->FixedUpdate();
    }
};

Engine& GetEngine()
{
    static Engine engine;
    return engine;
}

struct EngineBoxes
{
    std::vector<GameObject*> objects;
    std::vector<Rigidbody*> bodies;
    // Resting: every box stands on the ground (its bottom at y = 0), so each
    // makes one touching pair with it.
    explicit EngineBoxes(bool withGround, bool gravity, int interpolation, bool resting = false, bool receivers = false)
    {
        if (withGround)
        {
            // The direct world's plane as a static box whose top face is y = 0.
            GameObject& ground = CreateGameObject("Ground", "Transform", "BoxCollider", nullptr);
            ground.GetComponentTransform().SetPosition(Vector3f(0, -50, 0));
            ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(1000, 100, 1000));
            objects.push_back(&ground);
        }
        for (int i = 0; i < kBoxes; ++i)
        {
            const btVector3 p = resting ? btVector3(float(i % 32) * 1.5f, 0.5f, float(i / 32) * 1.5f) : BoxPosition(i);
            // The receiver first, so that the collider's shape asks for reports from the start.
            GameObject& box = receivers ? CreateGameObject("Box", "Transform", "StayReceiver", "BoxCollider", nullptr)
                                        : CreateGameObject("Box", "Transform", "BoxCollider", nullptr);
            box.GetComponentTransform().SetPosition(Vector3f(p.x(), p.y(), p.z()));
            Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(box, "Rigidbody"));
            body.SetUseGravity(gravity);
            body.SetInterpolation(interpolation);
            objects.push_back(&box);
            bodies.push_back(&body);
        }
    }
    ~EngineBoxes()
    {
        for (GameObject* object : objects)
            DestroyObjectHighLevel(object, true);
    }
};

// The boxes of the engine spin as freely as the direct world's (which has no
// largest spin), so that both simulate the same motion.
EngineBoxes* FallingEngineBoxes()
{
    // A fresh scene, as the direct world's copy is: a scene that held and
    // lost bodies before keeps its broadphase's history, which changes the
    // order of pairs and so the trajectories (and how many boxes sleep).
    GetEngine().manager->RecreateScene();
    auto* boxes = new EngineBoxes(true, true, kNoInterpolation);
    for (Rigidbody* body : boxes->bodies)
        body->SetMaxAngularVelocity(kFreeSpin);
    return boxes;
}

double EngineHeight(const EngineBoxes& boxes)
{
    double sum = 0;
    for (Rigidbody* body : boxes.bodies)
        sum += body->GetActor()->getGlobalPose().p.y;
    return sum / double(boxes.bodies.size());
}

void BoxesSettlingThroughTheManager(benchmark::State& state)
{
    Engine& engine = GetEngine();
    for (auto _ : state)
    {
        state.PauseTiming();
        EngineBoxes* boxes = FallingEngineBoxes();
        for (int i = 0; i < UntimedSteps(state); ++i)
            engine.FixedStep();
        state.ResumeTiming();
        for (int i = 0; i < kPhaseSteps; ++i)
            engine.FixedStep();
        state.PauseTiming();
        int awake = 0;
        for (Rigidbody* body : boxes->bodies)
            awake += !body->IsSleeping();
        state.counters["awake"] = awake;
        state.counters["height"] = EngineHeight(*boxes);
        delete boxes;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhaseSteps);
}
BENCHMARK(BoxesSettlingThroughTheManager)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("settled")->Arg(0)->Arg(1);

// Bullet directly on the bodies the manager's colliders and rigid bodies made.
void BoxesSettlingDirectAsTheManagersBodies(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        EngineBoxes* boxes = FallingEngineBoxes();
        auto* direct = new Direct(*GetDynamicsScene());
        for (int i = 0; i < UntimedSteps(state); ++i)
            direct->Step();
        state.ResumeTiming();
        for (int i = 0; i < kPhaseSteps; ++i)
            direct->Step();
        state.PauseTiming();
        state.counters["awake"] = direct->Awake();
        state.counters["height"] = direct->Height();
        delete direct;
        delete boxes;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPhaseSteps);
}
BENCHMARK(BoxesSettlingDirectAsTheManagersBodies)->Unit(benchmark::kMillisecond)->Iterations(3)->ArgName("settled")->Arg(0)->Arg(1);

// 1,000 bodies drifting without gravity (awake, no contacts: they are 1.5
// apart and move together), one fixed step behind them.
struct Drifting
{
    Engine& engine = GetEngine();
    EngineBoxes boxes;
    explicit Drifting(int interpolation) : boxes(false, false, interpolation)
    {
        for (Rigidbody* body : boxes.bodies)
        {
            body->SetVelocity(Vector3f(1, 0, 0));
            body->SetAngularVelocity(Vector3f(0, 1, 0));
        }
        engine.FixedStep();
        engine.FixedStep();
    }
    // The frame clock a fraction of a step past the last fixed step.
    void SetFrame(double fraction)
    {
        TimeManager& time = *engine.time;
        time.SetClocks(time.GetFixedTime(), time.GetFixedTime() + kDt * fraction, time.GetFixedTime(), time.GetFrameCount());
    }
};

// Two frames between the same fixed steps, a quarter and three quarters of
// the way, alternate: every frame moves every transform, as in a game.
const double kFrames[2] = {0.25, 0.75};

void InterpolationThroughTheManager(benchmark::State& state)
{
    Drifting drifting(kInterpolate);
    int frame = 0;
    for (auto _ : state)
    {
        drifting.SetFrame(kFrames[frame ^= 1]);
        drifting.engine.manager->Update();
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(InterpolationThroughTheManager)->Unit(benchmark::kMicrosecond);

void InterpolationPlainTransformLoop(benchmark::State& state)
{
    Drifting drifting(kInterpolate);
    // The poses the manager writes in the two frames.
    std::vector<Vector3f> positions[2];
    std::vector<Quaternionf> rotations[2];
    for (int f = 0; f < 2; ++f)
    {
        drifting.SetFrame(kFrames[f]);
        drifting.engine.manager->Update();
        for (Rigidbody* body : drifting.boxes.bodies)
        {
            Vector3f p;
            Quaternionf q;
            body->GetTransform().GetPositionAndRotation(p, q);
            positions[f].push_back(p);
            rotations[f].push_back(q);
        }
    }
    PhysicsManager& manager = *drifting.engine.manager;
    int frame = 0;
    for (auto _ : state)
    {
        frame ^= 1;
        // The same message switches as the manager's frame.
        manager.SetTransformMessageEnabled(false);
        manager.SetRigidbodyTransformMessageEnabled(false);
        for (size_t i = 0; i < drifting.boxes.bodies.size(); ++i)
            drifting.boxes.bodies[i]->GetTransform().SetPositionAndRotation(positions[frame][i], rotations[frame][i]);
        manager.SetRigidbodyTransformMessageEnabled(true);
        manager.SetTransformMessageEnabled(true);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(InterpolationPlainTransformLoop)->Unit(benchmark::kMicrosecond);

// The write-back: the whole fixed step of 1,000 drifting bodies, the kit
// scene's own step of the same bodies, and that step followed by a plain
// loop writing the poses. Write-back through the manager = the first minus
// the second; against the plain loop = the third minus the second.
void WriteBackWholeFixedStep(benchmark::State& state)
{
    Drifting drifting(kNoInterpolation);
    for (auto _ : state)
        drifting.engine.FixedStep();
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(WriteBackWholeFixedStep)->Unit(benchmark::kMicrosecond);

void WriteBackSceneStepOnly(benchmark::State& state)
{
    Drifting drifting(kNoInterpolation);
    PxScene& scene = *GetDynamicsScene();
    for (auto _ : state)
    {
        scene.simulate(kDt);
        scene.fetchResults(true);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(WriteBackSceneStepOnly)->Unit(benchmark::kMicrosecond);

void WriteBackSceneStepAndPlainLoop(benchmark::State& state)
{
    Drifting drifting(kNoInterpolation);
    PxScene& scene = *GetDynamicsScene();
    PhysicsManager& manager = *drifting.engine.manager;
    for (auto _ : state)
    {
        scene.simulate(kDt);
        scene.fetchResults(true);
        manager.SetTransformMessageEnabled(false);
        for (Rigidbody* body : drifting.boxes.bodies)
        {
            const PxTransform pose = body->GetActor()->getGlobalPose();
            body->GetTransform().SetPositionAndRotation(Vector3f(pose.p.x, pose.p.y, pose.p.z), Quaternionf(pose.q.x, pose.q.y, pose.q.z, pose.q.w));
        }
        manager.SetTransformMessageEnabled(true);
    }
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(WriteBackSceneStepAndPlainLoop)->Unit(benchmark::kMicrosecond);

// 1,000 boxes standing on the ground, kept awake, each with a stay
// receiver: 1,000 touching pairs reported every step.
struct Resting
{
    Engine& engine = GetEngine();
    EngineBoxes boxes{true, true, kNoInterpolation, true, true};
    kit::KitScene& scene = *static_cast<kit::KitScene*>(GetDynamicsScene());
    Resting()
    {
        for (int i = 0; i < 5; ++i)
            Step();
    }
    void Step()
    {
        engine.manager->WakeUpScene();
        engine.FixedStep();
    }
};

void ContactsRecordedAndDispatched(benchmark::State& state)
{
    Resting resting;
    PhysicsManager& manager = *resting.engine.manager;
    size_t pairs = 0;
    for (auto _ : state)
    {
        // The scene's reports of its last step, as its fetch gives them.
        for (const kit::KitScene::ContactReport& c : resting.scene.m_Contacts)
            manager.onContact(c.header, &c.pair, 1);
        pairs = manager.GetRecordedCollisions().size();
        manager.ProcessRecordedReports();
    }
    state.counters["pairs"] = double(pairs);
    state.SetItemsProcessed(state.iterations() * int64_t(pairs));
}
BENCHMARK(ContactsRecordedAndDispatched)->Unit(benchmark::kMicrosecond);

void ContactsEmptyLoopOverTheManifolds(benchmark::State& state)
{
    Resting resting;
    btDispatcher& dispatcher = *resting.scene.m_World->getDispatcher();
    size_t pairs = 0;
    for (auto _ : state)
    {
        pairs = 0;
        btScalar sum = 0;
        const int count = dispatcher.getNumManifolds();
        for (int m = 0; m < count; ++m)
        {
            const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
            const int points = manifold.getNumContacts();
            pairs += points > 0;
            for (int p = 0; p < points; ++p)
            {
                const btManifoldPoint& point = manifold.getContactPoint(p);
                sum += point.getPositionWorldOnB().x() + point.m_normalWorldOnB.y() + point.getDistance() + point.getAppliedImpulse();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["pairs"] = double(pairs);
    state.SetItemsProcessed(state.iterations() * int64_t(pairs));
}
BENCHMARK(ContactsEmptyLoopOverTheManifolds)->Unit(benchmark::kMicrosecond);

// A 100 x 50 grid of quads over a bumpy surface: 5,151 shared vertices,
// 10,000 triangles, one readable sub-mesh.
constexpr int kGridX = 100, kGridZ = 50;
struct GridMesh
{
    std::vector<Vector3f> positions;
    std::vector<uint16_t> indices;
    // The engine starts first: run alone, this is the benchmark's first object.
    Mesh* mesh = ProduceMesh();
    static Mesh* ProduceMesh()
    {
        GetEngine();
        return static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    }
    GridMesh()
    {
        for (int z = 0; z <= kGridZ; ++z)
            for (int x = 0; x <= kGridX; ++x)
                positions.push_back(Vector3f(float(x), std::sin(x * 0.3f) * std::cos(z * 0.2f), float(z)));
        for (int z = 0; z < kGridZ; ++z)
            for (int x = 0; x < kGridX; ++x)
            {
                const uint16_t a = uint16_t(z * (kGridX + 1) + x), b = uint16_t(a + 1), c = uint16_t(a + kGridX + 1), d = uint16_t(c + 1);
                for (uint16_t i : {a, c, b, b, c, d})
                    indices.push_back(i);
            }
        mesh->ResizeVertices(uint32_t(positions.size()), 1u << kShaderChannelVertex);
        VertexData& data = mesh->GetWritableVertexData();
        for (size_t v = 0; v < positions.size(); v++)
            data.MakeStrideIterator<Vector3f>(kShaderChannelVertex)[v] = positions[v];
        mesh->SetIndexBuffer(indices.data(), uint32_t(indices.size()));
        dynamic_array<SubMesh>& subMeshes = mesh->GetWritableSubMeshes();
        subMeshes.resize_initialized(1);
        subMeshes[0].indexCount = uint32_t(indices.size());
        subMeshes[0].vertexCount = uint32_t(positions.size());
        subMeshes[0].topology = kPrimitiveTriangles;
        mesh->SetReadableAndKeepFlags(true, true, true);
    }
    ~GridMesh() { DestroySingleObject(mesh); }
};

// Through the engine to a mesh the simulation can use: extraction, welding,
// cooking into a stream, reading it back, and (triangle form) the tree the
// scene builds over it when a shape first uses it.
void CookMeshThroughTheEngine(benchmark::State& state)
{
    const bool convex = state.range(0) != 0;
    GridMesh grid;
    Matrix4x4f identity;
    identity.SetIdentity();
    for (auto _ : state)
    {
        PhysicsModuleMesh* handle = CreatePxMeshFromKorviMesh(grid.mesh, convex, identity, kNoScaleTransform);
        if (handle == nullptr)
        {
            state.SkipWithError("the mesh did not cook");
            break;
        }
        if (convex)
            static_cast<PxConvexMesh*>(handle)->release();
        else
        {
            auto* mesh = static_cast<PxTriangleMesh*>(handle);
            benchmark::DoNotOptimize(kit::TriangleMeshSimulation(*static_cast<kit::KitTriangleMesh*>(mesh)));
            mesh->release();
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid.indices.size() / 3));
}
BENCHMARK(CookMeshThroughTheEngine)->Unit(benchmark::kMillisecond)->ArgName("convex")->Arg(0)->Arg(1);

void CookMeshBulletDirect(benchmark::State& state)
{
    const bool convex = state.range(0) != 0;
    GridMesh grid;
    for (auto _ : state)
    {
        if (convex)
        {
            btConvexHullComputer hull;
            benchmark::DoNotOptimize(hull.compute(&grid.positions[0].x, sizeof(Vector3f), int(grid.positions.size()), 0, 0));
        }
        else
        {
            btIndexedMesh part;
            part.m_numTriangles = int(grid.indices.size() / 3);
            part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(grid.indices.data());
            part.m_triangleIndexStride = 3 * sizeof(uint16_t);
            part.m_numVertices = int(grid.positions.size());
            part.m_vertexBase = reinterpret_cast<const unsigned char*>(grid.positions.data());
            part.m_vertexStride = sizeof(Vector3f);
            part.m_indexType = PHY_SHORT;
            part.m_vertexType = PHY_FLOAT;
            btTriangleIndexVertexArray arrays;
            arrays.addIndexedMesh(part, PHY_SHORT);
            btBvhTriangleMeshShape shape(&arrays, true);
            benchmark::DoNotOptimize(shape.getOptimizedBvh());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid.indices.size() / 3));
}
BENCHMARK(CookMeshBulletDirect)->Unit(benchmark::kMillisecond)->ArgName("convex")->Arg(0)->Arg(1);

// Heap requests per fixed step once a scene runs steadily (counted, not
// timed): 0 drifting awake bodies (write-back), 1 resting boxes with 1,000
// touching pairs reported and dispatched, 2 the settling boxes of the
// benchmarks above once asleep (steps 400 to 450). The drifting boxes turn:
// their neighbours' bounds first overlap at 45 degrees (about step 40), and
// the kit layer files a record for each new broadphase pair, so their
// steady state starts once they have turned a quarter (step 200).
void HeapRequestsPerSteadyFixedStep(benchmark::State& state)
{
    const int phase = static_cast<int>(state.range(0));
    const int counted = 50;
    const int warmUp = phase == 0 ? 200 : phase == 1 ? 5 : kSettleSteps;
    Engine& engine = GetEngine();
    AllocationCount count;
    for (auto _ : state)
    {
        state.PauseTiming();
        Drifting* drifting = phase == 0 ? new Drifting(kNoInterpolation) : nullptr;
        Resting* resting = phase == 1 ? new Resting() : nullptr;
        EngineBoxes* settling = phase == 2 ? new EngineBoxes(true, true, kNoInterpolation) : nullptr;
        for (int i = 0; i < warmUp; ++i)
            resting != nullptr ? resting->Step() : engine.FixedStep();
        count.Start();
        for (int i = 0; i < counted; ++i)
            resting != nullptr ? resting->Step() : engine.FixedStep();
        count.Stop();
        delete drifting;
        delete resting;
        delete settling;
        state.ResumeTiming();
    }
    state.counters["heap/step"] = double(count.heap) / counted;
    state.counters["engine/step"] = double(count.engine) / counted;
}
BENCHMARK(HeapRequestsPerSteadyFixedStep)->ArgName("phase")->Arg(0)->Arg(1)->Arg(2)->Iterations(1);

// --- Scene queries: 1,000 static colliders made by the engine, 10^4 rays
// down into them; each engine query set beside Bullet called directly on
// the same world. "heap/query" counts C heap requests per query.

struct QueryField
{
    std::vector<GameObject*> objects;
    std::vector<Vector3f> origins;
    QueryField()
    {
        GetEngine();
        std::mt19937 random(3);
        std::uniform_real_distribution<float> u(0, 50);
        for (int i = 0; i < 1000; ++i)
        {
            GameObject& g = CreateGameObject("Q", "Transform", (i & 1) ? "SphereCollider" : "BoxCollider", nullptr);
            g.GetComponentTransform().SetPosition(Vector3f(u(random), 1 + u(random) * 0.1f, u(random)));
            objects.push_back(&g);
        }
        for (int i = 0; i < 10000; ++i)
            origins.push_back(Vector3f(u(random), 20, u(random)));
    }
    ~QueryField()
    {
        for (GameObject* object : objects)
            DestroyObjectHighLevel(object, true);
    }
    static btDiscreteDynamicsWorld* World() { return static_cast<kit::KitScene*>(GetDynamicsScene())->m_World; }
};

template<class Query>
void RunQueries(benchmark::State& state, Query query)
{
    QueryField field;
    size_t hits = 0;
    for (const Vector3f& o : field.origins)
        hits += query(o);
    uint64_t heap = 0, queries = 0;
    for (auto _ : state)
    {
        const uint64_t before = g_HeapRequests.load();
        for (const Vector3f& o : field.origins)
            hits += query(o);
        heap += g_HeapRequests.load() - before;
        queries += field.origins.size();
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(field.origins.size()));
    state.counters["heap/query"] = queries ? double(heap) / double(queries) : 0.0;
}

void QueryRaycastThroughTheManager(benchmark::State& state)
{
    RunQueries(state, [](const Vector3f& o) {
        RaycastHit hit;
        return size_t(GetEngine().manager->GetPhysicsQuery().Raycast(Ray(o, Vector3f(0, -1, 0)), 30, hit, -1, 0));
    });
}
BENCHMARK(QueryRaycastThroughTheManager)->Unit(benchmark::kMillisecond);

void QueryRaycastDirect(benchmark::State& state)
{
    RunQueries(state, [](const Vector3f& o) {
        btVector3 from(o.x, o.y, o.z), to(o.x, o.y - 30, o.z);
        btCollisionWorld::ClosestRayResultCallback cb(from, to);
        QueryField::World()->rayTest(from, to, cb);
        return size_t(cb.hasHit());
    });
}
BENCHMARK(QueryRaycastDirect)->Unit(benchmark::kMillisecond);

void QueryRaycastNonAllocFourThroughTheManager(benchmark::State& state)
{
    RunQueries(state, [](const Vector3f& o) {
        RaycastHit hits[4];
        return size_t(GetEngine().manager->GetPhysicsQuery().RaycastNonAlloc(Ray(o, Vector3f(0, -1, 0)), hits, 4, 30, -1, 0));
    });
}
BENCHMARK(QueryRaycastNonAllocFourThroughTheManager)->Unit(benchmark::kMillisecond);

void QueryRaycastAllHitsDirect(benchmark::State& state)
{
    RunQueries(state, [](const Vector3f& o) {
        btVector3 from(o.x, o.y, o.z), to(o.x, o.y - 30, o.z);
        btCollisionWorld::AllHitsRayResultCallback cb(from, to);
        QueryField::World()->rayTest(from, to, cb);
        return size_t(cb.m_collisionObjects.size());
    });
}
BENCHMARK(QueryRaycastAllHitsDirect)->Unit(benchmark::kMillisecond);

void QueryOverlapSphereThroughTheManager(benchmark::State& state)
{
    RunQueries(state, [](const Vector3f& o) {
        return GetEngine().manager->GetPhysicsQuery().OverlapSphere(Vector3f(o.x, 1.5f, o.z), 1.0f, -1, 0).size();
    });
}
BENCHMARK(QueryOverlapSphereThroughTheManager)->Unit(benchmark::kMillisecond);

void QueryOverlapSphereDirect(benchmark::State& state)
{
    btSphereShape sphere(1.0f);
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    RunQueries(state, [&](const Vector3f& o) {
        struct Count : btCollisionWorld::ContactResultCallback
        {
            size_t n = 0;
            btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*, int, int) override
            {
                n += cp.getDistance() <= 0;
                return 0;
            }
        } cb;
        probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(o.x, 1.5f, o.z)));
        QueryField::World()->contactTest(&probe, cb);
        return cb.n;
    });
}
BENCHMARK(QueryOverlapSphereDirect)->Unit(benchmark::kMillisecond);

// Particle rays: 10^4 short thick segments, as one batch of the raycast
// service and as 10^4 single rays; the argument is the side of the square
// (metres) they spread over: 50 is the whole field, 4 one emitter's cloud.
std::vector<BatchedRaycast> ParticleRays(const QueryField& field, float spread)
{
    std::vector<BatchedRaycast> rays;
    const float scale = spread / 50.0f;
    for (const Vector3f& o : field.origins)
    {
        const float x = 23 + (o.x - 23) * scale, z = 23 + (o.z - 23) * scale;
        rays.push_back({0, Vector3f(x, 1.6f, z), Vector3f(x + 0.05f, 1.4f, z), 0.05f});
    }
    return rays;
}

void ParticleBatchIntersect(benchmark::State& state)
{
    QueryField field;
    const std::vector<BatchedRaycast> list = ParticleRays(field, float(state.range(0)));
    dynamic_array<BatchedRaycast> rays(kMemTempAlloc);
    for (const BatchedRaycast& r : list)
        rays.push_back(r);
    dynamic_array<BatchedRaycastResult> results(kMemTempAlloc);
    results.resize_initialized(rays.size());
    int hits = 0;
    for (auto _ : state)
        hits += GetRaycastInterface()->BatchIntersect(rays, results, 0xFFFFFFFFu, true, 1024, 0, false);
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(rays.size()));
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(ParticleBatchIntersect)->Unit(benchmark::kMillisecond)->Arg(50)->Arg(4);

void ParticleSingleRaycasts(benchmark::State& state)
{
    QueryField field;
    const std::vector<BatchedRaycast> rays = ParticleRays(field, float(state.range(0)));
    int hits = 0;
    for (auto _ : state)
        for (const BatchedRaycast& r : rays)
        {
            const Vector3f d = r.to - r.from;
            const float length = Magnitude(d);
            RaycastHit hit;
            hits += GetRaycastInterface()->Raycast(Ray(r.from, d / length), length, -1, 0, hit);
        }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(rays.size()));
}
BENCHMARK(ParticleSingleRaycasts)->Unit(benchmark::kMillisecond)->Arg(50)->Arg(4);
// --- Joints and wheels ---

constexpr int kChainLinks = 200;
constexpr int kChainSteps = 100;
constexpr float kLinkHalfLength = 0.25f;

// Link i lies along +z from the world point (0, 10, 0), each hinged to the
// one before about x at their shared end; the chain swings down.
Vector3f LinkCentre(int i) { return Vector3f(0, 10, kLinkHalfLength * (2 * i + 1)); }

struct EngineChain
{
    std::vector<GameObject*> objects;
    EngineChain()
    {
        Rigidbody* previous = nullptr;
        for (int i = 0; i < kChainLinks; ++i)
        {
            GameObject& link = CreateGameObject("Link", "Transform", "BoxCollider", nullptr);
            link.GetComponentTransform().SetPosition(LinkCentre(i));
            link.QueryComponent<BoxCollider>()->SetSize(Vector3f(0.2f, 0.2f, 2 * kLinkHalfLength));
            Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(link, "Rigidbody"));
            Korvi::HingeJoint& hinge = *static_cast<Korvi::HingeJoint*>(AddComponent(link, "HingeJoint"));
            hinge.SetAxis(Vector3f(1, 0, 0));
            hinge.SetAnchor(Vector3f(0, 0, -kLinkHalfLength));
            if (previous != nullptr)
                hinge.SetConnectedBody(PPtr<Rigidbody>(previous));
            previous = &body;
            objects.push_back(&link);
        }
    }
    ~EngineChain()
    {
        for (GameObject* object : objects)
            DestroyObjectHighLevel(object, true);
    }
};

struct DirectChain
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btBoxShape box{btVector3(0.1f, 0.1f, kLinkHalfLength)};
    std::vector<btRigidBody*> bodies;
    std::vector<btHingeConstraint*> hinges;
    DirectChain()
    {
        gDeactivationTime = 0.4f;
        world.setGravity(btVector3(0, -9.81f, 0));
        box.setMargin(0.001f);
        btVector3 inertia;
        box.calculateLocalInertia(1, inertia);
        const btVector3 axis(1, 0, 0), back(0, 0, -kLinkHalfLength), front(0, 0, kLinkHalfLength);
        for (int i = 0; i < kChainLinks; ++i)
        {
            const Vector3f c = LinkCentre(i);
            btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &box, inertia);
            info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), btVector3(c.x, c.y, c.z));
            auto* b = new btRigidBody(info);
            b->setSleepingThresholds(0.1f, 0.1f);
            b->setDamping(0, 0.05f);
            world.addRigidBody(b);
            btHingeConstraint* hinge = i == 0 ? new btHingeConstraint(*b, back, axis) : new btHingeConstraint(*bodies.back(), *b, front, back, axis, axis);
            world.addConstraint(hinge, true);
            bodies.push_back(b);
            hinges.push_back(hinge);
        }
    }
    ~DirectChain()
    {
        for (btHingeConstraint* hinge : hinges)
        {
            world.removeConstraint(hinge);
            delete hinge;
        }
        for (btRigidBody* b : bodies)
        {
            world.removeRigidBody(b);
            delete b;
        }
    }
};

void HingeChainThroughTheManager(benchmark::State& state)
{
    Engine& engine = GetEngine();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* chain = new EngineChain();
        state.ResumeTiming();
        for (int i = 0; i < kChainSteps; ++i)
            engine.FixedStep();
        state.PauseTiming();
        state.counters["endY"] = chain->objects.back()->GetComponentTransform().GetPosition().y;
        delete chain;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChainSteps);
}
BENCHMARK(HingeChainThroughTheManager)->Unit(benchmark::kMillisecond)->Iterations(5);

void HingeChainDirect(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* chain = new DirectChain();
        state.ResumeTiming();
        for (int i = 0; i < kChainSteps; ++i)
            chain->world.stepSimulation(kDt, 0, kDt);
        state.PauseTiming();
        state.counters["endY"] = chain->bodies.back()->getCenterOfMassPosition().y();
        delete chain;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kChainSteps);
}
BENCHMARK(HingeChainDirect)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kCars = 100;

// 100 cars of four wheels standing on a ground box whose top is y = 0,
// settled; the wheel rays start below the chassis box.
struct EngineCars
{
    std::vector<GameObject*> objects;
    std::vector<Rigidbody*> bodies;
    std::vector<PxVehicleNoDrive*> vehicles;
    EngineCars()
    {
        Engine& engine = GetEngine();
        GameObject& ground = CreateGameObject("Ground", "Transform", "BoxCollider", nullptr);
        ground.GetComponentTransform().SetPosition(Vector3f(0, -50, 0));
        ground.QueryComponent<BoxCollider>()->SetSize(Vector3f(1000, 100, 1000));
        objects.push_back(&ground);
        for (int i = 0; i < kCars; ++i)
        {
            GameObject& car = CreateGameObject("Car", "Transform", "BoxCollider", nullptr);
            car.GetComponentTransform().SetPosition(Vector3f(float(i % 10) * 4, 0.8f, float(i / 10) * 4));
            car.QueryComponent<BoxCollider>()->SetSize(Vector3f(1, 0.3f, 1.8f));
            Rigidbody& body = *static_cast<Rigidbody*>(AddComponent(car, "Rigidbody"));
            body.SetMass(400);
            for (const Vector3f& corner : {Vector3f(-0.55f, -0.25f, 0.7f), Vector3f(0.55f, -0.25f, 0.7f), Vector3f(-0.55f, -0.25f, -0.7f),
                                           Vector3f(0.55f, -0.25f, -0.7f)})
            {
                GameObject& wheelObject = CreateGameObject("Wheel", "Transform", nullptr);
                wheelObject.GetComponentTransform().SetParent(&car.GetComponentTransform(), Transform::kLocalPositionStays);
                wheelObject.GetComponentTransform().SetLocalPosition(corner);
                static_cast<WheelCollider*>(AddComponent(wheelObject, "WheelCollider"))->SetRadius(0.3f);
            }
            objects.push_back(&car);
            bodies.push_back(&body);
        }
        for (int i = 0; i < 50; ++i)
            engine.FixedStep();
        for (Rigidbody* body : bodies)
            vehicles.push_back(body->GetVehicle());
    }
    ~EngineCars()
    {
        for (GameObject* object : objects)
            DestroyObjectHighLevel(object, true);
    }
};

void SuspensionRaycastsThroughTheBatchQuery(benchmark::State& state)
{
    EngineCars cars;
    VehicleSceneQueryData& data = *GetVehicleSceneQueryData();
    PxBatchQuery* batch = GetVehicleBatchQuery();
    size_t hits = 0;
    for (auto _ : state)
    {
        PxVehicleSuspensionRaycasts(batch, PxU32(cars.vehicles.size()), cars.vehicles.data(), data.numRaycasts, data.raycastResults);
        hits += data.raycastResults[0].hasBlock;
    }
    size_t grounded = 0;
    for (PxU32 i = 0; i < kCars * 4; ++i)
        grounded += data.raycastResults[i].hasBlock;
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = double(grounded);
    state.SetItemsProcessed(state.iterations() * kCars * 4);
}
BENCHMARK(SuspensionRaycastsThroughTheBatchQuery)->Unit(benchmark::kMicrosecond);

void SuspensionRaycastsDirect(benchmark::State& state)
{
    EngineCars cars;
    // The same rays as the last update cast them.
    std::vector<std::pair<btVector3, btVector3> > rays;
    for (Rigidbody* body : cars.bodies)
        for (int w = 0; w < 4; ++w)
        {
            const PxWheelQueryResult& r = body->GetWheelQueryResults()[w];
            const PxVec3 end = r.suspLineStart + r.suspLineDir * r.suspLineLength;
            rays.push_back({btVector3(r.suspLineStart.x, r.suspLineStart.y, r.suspLineStart.z), btVector3(end.x, end.y, end.z)});
        }
    btDiscreteDynamicsWorld* world = static_cast<kit::KitScene*>(GetDynamicsScene())->m_World;
    size_t hits = 0;
    for (auto _ : state)
        for (const auto& ray : rays)
        {
            btCollisionWorld::ClosestRayResultCallback cb(ray.first, ray.second);
            // The exact convex cast, as the kit's rays take.
            cb.m_flags = btTriangleRaycastCallback::kF_UseGjkConvexCastRaytest;
            world->rayTest(ray.first, ray.second, cb);
            hits += cb.hasHit();
        }
    benchmark::DoNotOptimize(hits);
    state.counters["hits"] = double(hits) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * int64_t(rays.size()));
}
BENCHMARK(SuspensionRaycastsDirect)->Unit(benchmark::kMicrosecond);

// --- Cloth ---

constexpr int kClothSide = 32;
constexpr float kClothSpacing = 0.05f;
constexpr float kClothFrame = 1.0f / 60.0f;

// The grid lying flat in the xz plane, vertex (i, j) at index i + j n, row
// j at z = j spacing; two triangles per square. Pinned along row 0, it
// swings down and keeps swinging (neither cloth may sleep): both solvers
// work on a cloth in motion.
struct ClothGrid
{
    std::vector<Vector3f> positions, normals;
    std::vector<uint16_t> indices;
    ClothGrid()
    {
        for (int j = 0; j < kClothSide; j++)
            for (int i = 0; i < kClothSide; i++)
            {
                positions.push_back(Vector3f(i * kClothSpacing, 0, j * kClothSpacing));
                normals.push_back(Vector3f(0, 1, 0));
            }
        for (int j = 0; j + 1 < kClothSide; j++)
            for (int i = 0; i + 1 < kClothSide; i++)
            {
                const uint16_t a = uint16_t(i + j * kClothSide), b = uint16_t(a + 1), c = uint16_t(a + kClothSide), d = uint16_t(c + 1);
                for (uint16_t v : {a, c, b, b, c, d})
                    indices.push_back(v);
            }
    }
};

// A Cloth on a skinned renderer of the grid, row 0 pinned, in the
// manager's clothing scene; the frame hands it a buffer of positions and
// normals as the renderer's skinning does. (The read-back writes the
// simulated positions into the same buffer; the pinned row stays where
// the skinning put it, and the free particles have no limit, so the next
// frame's hand-over sees the same constraints.)
struct ComponentCloth
{
    Engine& engine = GetEngine();
    ClothGrid grid;
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    GameObject* object = nullptr;
    Korvi::Cloth* cloth = nullptr;
    std::vector<Vector3f> buffer;
    bool wasPlaying = IsWorldPlaying();
    ComponentCloth()
    {
        mesh->SetVertices(grid.positions.data(), grid.positions.size());
        mesh->SetNormals(grid.normals.data(), grid.normals.size());
        mesh->SetIndices(grid.indices.data(), grid.indices.size(), 0, kPrimitiveTriangles);
        mesh->AwakeFromLoad(kDefaultAwakeFromLoad);
        object = &CreateGameObject("Flag", "Transform", "SkinnedMeshRenderer", nullptr);
        object->QueryComponent<SkinnedMeshRenderer>()->SetMesh(mesh);
        cloth = static_cast<Korvi::Cloth*>(AddComponent(*object, "Cloth"));
        dynamic_array<Korvi::ClothConstrainCoefficients> coefficients(kMemTempAlloc);
        coefficients.assign(cloth->GetCoefficients().begin(), cloth->GetCoefficients().end());
        for (int i = 0; i < kClothSide; i++)
            coefficients[cloth->GetVertexRemap()[i]].maxDistance = 0;
        cloth->SetCoefficients(coefficients.data());
        cloth->Create();
        cloth->SetSolverFrequency(120);
        cloth->SetSleepThreshold(0);
        for (size_t v = 0; v < grid.positions.size(); v++)
        {
            buffer.push_back(grid.positions[v]);
            buffer.push_back(grid.normals[v]);
        }
        SetIsWorldPlaying(true);
        engine.time->SetDeltaTimeHack(kClothFrame);
    }
    ~ComponentCloth()
    {
        DestroyObjectHighLevel(object, true);
        DestroySingleObject(mesh);
        SetIsWorldPlaying(wasPlaying);
    }
    // (The late update too: it moves the fade from the skinned to the
    // simulated positions, without which the read-back shows the skinning.)
    void Frame()
    {
        cloth->LateUpdate();
        cloth->SetUpSkinnedBuffers(&buffer[0], &buffer[1], nullptr, 2 * sizeof(Vector3f));
        engine.manager->SimulateClothingScene(*PhysicsManager::GetClothingScene());
    }
    float Lowest() const
    {
        float lowest = 0;
        for (size_t v = 0; v < buffer.size(); v += 2)
            lowest = std::min(lowest, buffer[v].y);
        return lowest;
    }
};

// The same grid as a btSoftBody of its own world: structural links and one
// diagonal per square (the patch helper's), nodes of mass 1, row 0 of
// mass 0.
struct BulletCloth
{
    btSoftBodyRigidBodyCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btSoftRigidDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btSoftBody* body = nullptr;
    BulletCloth()
    {
        world.setGravity(btVector3(0, -9.81f, 0));
        btSoftBodyWorldInfo& info = world.getWorldInfo();
        info.m_gravity = btVector3(0, -9.81f, 0);
        info.m_sparsesdf.Initialize();
        const float side = (kClothSide - 1) * kClothSpacing;
        body = btSoftBodyHelpers::CreatePatch(info, btVector3(0, 0, 0), btVector3(side, 0, 0), btVector3(0, 0, side),
                                              btVector3(side, 0, side), kClothSide, kClothSide, 0, true);
        for (int i = 0; i < kClothSide; i++)
            body->setMass(i, 0);
        body->m_cfg.piterations = 1;
        body->setActivationState(DISABLE_DEACTIVATION);
        world.addSoftBody(body);
    }
    ~BulletCloth()
    {
        world.removeSoftBody(body);
        delete body;
    }
    void Frame() { world.stepSimulation(kClothFrame, 2, kClothFrame / 2); }
    float Lowest() const
    {
        float lowest = 0;
        for (int n = 0; n < body->m_nodes.size(); n++)
            lowest = std::min(lowest, float(body->m_nodes[n].m_x.y()));
        return lowest;
    }
};

void ClothFrameThroughTheComponent(benchmark::State& state)
{
    ComponentCloth cloth;
    // Half a second of swinging first.
    for (int i = 0; i < 30; i++)
        cloth.Frame();
    for (auto _ : state)
        cloth.Frame();
    state.counters["lowest"] = cloth.Lowest();
    state.counters["asleep"] = cloth.cloth->GetPxCloth()->isSleeping();
    state.SetItemsProcessed(state.iterations() * kClothSide * kClothSide);
}
BENCHMARK(ClothFrameThroughTheComponent)->Unit(benchmark::kMicrosecond);

void ClothFrameBulletSoftBody(benchmark::State& state)
{
    BulletCloth cloth;
    for (int i = 0; i < 30; i++)
        cloth.Frame();
    for (auto _ : state)
        cloth.Frame();
    state.counters["lowest"] = cloth.Lowest();
    state.SetItemsProcessed(state.iterations() * kClothSide * kClothSide);
}
BENCHMARK(ClothFrameBulletSoftBody)->Unit(benchmark::kMicrosecond);

// Heap requests (C heap and engine blocks) per steady frame of the
// component, counted over 100 frames after 60 (no timing).
void ClothHeapRequestsPerSteadyFrame(benchmark::State& state)
{
    const int counted = 100;
    AllocationCount count;
    for (auto _ : state)
    {
        ComponentCloth cloth;
        for (int i = 0; i < 60; i++)
            cloth.Frame();
        count.Start();
        for (int i = 0; i < counted; i++)
            cloth.Frame();
        count.Stop();
    }
    state.counters["heap/frame"] = double(count.heap) / counted;
    state.counters["engine/frame"] = double(count.engine) / counted;
}
BENCHMARK(ClothHeapRequestsPerSteadyFrame)->Iterations(1);
} // namespace
