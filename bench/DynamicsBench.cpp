// The physics kit layer against Bullet called directly, side by side:
// - 1,000 boxes falling onto a plane and settling, 300 steps at 50 Hz, through
//   simulate + fetchResults (filter shader, pair diff and reports included)
//   and through stepSimulation of the same bodies built directly;
// - 10^4 closest-hit rays through the layer's raycast and through rayTest
//   on the same world.
// And the engine's physics manager over the layer:
// - the same 1,000 boxes (a Rigidbody and a BoxCollider each, on a static
//   ground box) settling through PhysicsManager::FixedUpdate, write-back to
//   the transforms and report dispatch included, against the direct Bullet
//   world above;
// - PhysicsManager::Update interpolating 1,000 awake bodies against a plain
//   loop of SetPositionAndRotation on the same transforms with the same poses.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <random>
#include <vector>
#include <btBulletDynamicsCommon.h>
#include "External/PhysX/PxKitSceneImpl.h"
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"

extern btScalar gDeactivationTime;

namespace
{
using namespace korvipx;

constexpr int kBoxes = 1000;
constexpr int kSteps = 300;
constexpr float kDt = 0.02f;

struct Malloc : PxAllocatorCallback
{
    void* allocate(size_t size, const char*, const char*, int) override { return aligned_alloc(16, (size + 15) & ~size_t(15)); }
    void deallocate(void* p) override { free(p); }
};
struct Quiet : PxErrorCallback
{
    void reportError(PxErrorCode::Enum, const char*, const char*, int) override {}
};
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
    void onContact(const PxContactPairHeader&, const PxContactPair* p, PxU32 n) override
    {
        PxContactPairPoint points[16];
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

struct Layer
{
    Malloc allocator;
    Quiet errors;
    Inline dispatcher;
    Sink sink;
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, allocator, errors);
    PxPhysics* physics = PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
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
            scene->addActor(*box);
        }
    }
    ~Layer()
    {
        physics->release();
        foundation->release();
    }
};

struct Direct
{
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btStaticPlaneShape plane{btVector3(0, 1, 0), 0};
    btBoxShape box{btVector3(0.5f, 0.5f, 0.5f)};
    btCollisionObject ground;
    std::vector<btRigidBody*> bodies;
    Direct()
    {
        gDeactivationTime = 0.4f;
        world.setGravity(btVector3(0, -9.81f, 0));
        box.setMargin(0.001f);
        ground.setCollisionShape(&plane);
        ground.setFriction(0.7745967f);
        world.addCollisionObject(&ground);
        btVector3 inertia;
        box.calculateLocalInertia(1, inertia);
        for (int i = 0; i < kBoxes; ++i)
        {
            btRigidBody::btRigidBodyConstructionInfo info(1, nullptr, &box, inertia);
            info.m_startWorldTransform = btTransform(btQuaternion::getIdentity(), BoxPosition(i));
            auto* b = new btRigidBody(info);
            // As the layer's bodies: the kit's default damping and sleep
            // speeds, and friction whose product is the materials' 0.6.
            b->setSleepingThresholds(0.1f, 0.1f);
            b->setDamping(0, 0.05f);
            b->setFriction(0.7745967f);
            world.addRigidBody(b);
            bodies.push_back(b);
        }
    }
    ~Direct()
    {
        for (btRigidBody* b : bodies)
        {
            world.removeRigidBody(b);
            delete b;
        }
        world.removeCollisionObject(&ground);
    }
};

void BoxesSettlingThroughTheLayer(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* layer = new Layer();
        layer->AddBoxes();
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i)
        {
            layer->scene->simulate(kDt);
            layer->scene->fetchResults(true);
        }
        benchmark::DoNotOptimize(layer->sink.contacts);
        state.PauseTiming();
        PxSimulationStatistics stats;
        layer->scene->getSimulationStatistics(stats);
        state.counters["awake"] = stats.nbActiveDynamicBodies;
        delete layer;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BoxesSettlingThroughTheLayer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BoxesSettlingDirect(benchmark::State& state)
{
    const int steps = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* direct = new Direct();
        state.ResumeTiming();
        for (int i = 0; i < steps; ++i)
            direct->world.stepSimulation(kDt, 0, kDt);
        state.PauseTiming();
        int awake = 0;
        for (btRigidBody* b : direct->bodies)
            awake += b->getActivationState() != ISLAND_SLEEPING;
        state.counters["awake"] = awake;
        delete direct;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}
// 100 steps: every box still falls or bounces (the awake phase); 300: most settle.
BENCHMARK(BoxesSettlingDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(kSteps);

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

// The engine started once, with a time manager and a physics manager in
// their slots; each benchmark makes and destroys its own objects.
struct Engine
{
    TimeManager* time = nullptr;
    PhysicsManager* manager = nullptr;
    Engine()
    {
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
    explicit EngineBoxes(bool withGround, bool gravity, int interpolation)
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
            const btVector3 p = BoxPosition(i);
            GameObject& box = CreateGameObject("Box", "Transform", "BoxCollider", nullptr);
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

void BoxesSettlingThroughTheManager(benchmark::State& state)
{
    const int steps = static_cast<int>(state.range(0));
    Engine& engine = GetEngine();
    for (auto _ : state)
    {
        state.PauseTiming();
        auto* boxes = new EngineBoxes(true, true, kNoInterpolation);
        state.ResumeTiming();
        for (int i = 0; i < steps; ++i)
            engine.FixedStep();
        state.PauseTiming();
        int awake = 0;
        for (Rigidbody* body : boxes->bodies)
            awake += !body->IsSleeping();
        state.counters["awake"] = awake;
        delete boxes;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BoxesSettlingThroughTheManager)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(100)->Arg(kSteps);

// 1,000 bodies drifting without gravity (awake, no contacts: they are 1.5
// apart and move together), one fixed step behind them.
struct Drifting
{
    Engine& engine = GetEngine();
    EngineBoxes boxes{false, false, kInterpolate};
    std::vector<Vector3f> positions;
    std::vector<Quaternionf> rotations;
    Drifting()
    {
        for (Rigidbody* body : boxes.bodies)
        {
            body->SetVelocity(Vector3f(1, 0, 0));
            body->SetAngularVelocity(Vector3f(0, 1, 0));
        }
        engine.FixedStep();
        engine.FixedStep();
        // Half-way to the next step.
        TimeManager& time = *engine.time;
        time.SetClocks(time.GetFixedTime(), time.GetFixedTime() + kDt * 0.5, time.GetFixedTime(), time.GetFrameCount());
        for (Rigidbody* body : boxes.bodies)
        {
            positions.push_back(body->GetPosition());
            rotations.push_back(body->GetRotation());
        }
    }
};

void InterpolationThroughTheManager(benchmark::State& state)
{
    Drifting drifting;
    for (auto _ : state)
        GetEngine().manager->Update();
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(InterpolationThroughTheManager)->Unit(benchmark::kMicrosecond);

void InterpolationPlainTransformLoop(benchmark::State& state)
{
    Drifting drifting;
    for (auto _ : state)
        for (size_t i = 0; i < drifting.boxes.bodies.size(); ++i)
            drifting.boxes.bodies[i]->GetTransform().SetPositionAndRotation(drifting.positions[i], drifting.rotations[i]);
    state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(InterpolationPlainTransformLoop)->Unit(benchmark::kMicrosecond);
} // namespace
