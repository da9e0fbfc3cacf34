// The 2D physics module's fixed step against Box2D stepped directly, side by
// side in one run:
// - a pyramid of 20 rows (210 boxes, a Rigidbody2D each with a box fixture,
//   on a static ground box) stepped 1,000 times through
//   Physics2DManager::FixedUpdate (step, trigger pass, transform write-back,
//   report pass) against b2World::Step of a copy of the same bodies in a
//   world of their own, the two steps taken in turn so both see the same
//   load of the machine (counter "ratio", target at most 1.25);
// - the same scene asleep (every body put to sleep in both worlds): the
//   write-back of sleeping bodies must cost next to nothing (target at most
//   1.05 times the bare step);
// - blocks the engine's memory manager hands out per steady step, counted
//   (no timing; expected 0).
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>
#include <vector>
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "bench/EngineAllocationCount.h"

namespace
{
    const float kDt = 0.02f;
    const int kRows = 20;
    const int kSteps = 1000;
    const float kHalf = 0.5f;

    double ThreadSeconds()
    {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }

    b2Vec2 PyramidPlace(int row, int column)
    {
        const int count = kRows - row;
        return b2Vec2((float(column) - 0.5f * float(count - 1)) * (2.0f * kHalf + 0.02f), kHalf + float(row) * 2.0f * kHalf);
    }

    void AddBoxFixture(b2Body& body, float halfX, float halfY)
    {
        b2PolygonShape box;
        box.SetAsBox(halfX, halfY);
        b2FixtureDef def;
        def.shape = &box;
        def.density = 1.0f;
        def.friction = 0.6f;
        CreateFixture(body, def, true);
    }

    struct Engine
    {
        TimeManager* time = nullptr;
        Engine()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            GameObject::InitializeMessageHandlers();
            // As in the player: pairs are found by the step, never dropped.
            SetIsWorldPlaying(true);
            time = static_cast<TimeManager*>(Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            time->SetFixedDeltaTime(kDt);
            Physics2DSettings* settings =
                static_cast<Physics2DSettings*>(Object::Produce(Physics2DSettings::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPhysics2DSettings, settings);
            settings->Reset();
            settings->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        void FixedStep()
        {
            const double fixed = time->GetFixedTime() + kDt;
            time->SetClocks(fixed, fixed, fixed, time->GetFrameCount());
            GetPhysicsManager2D()->FixedUpdate();
        }
    };

    Engine& GetEngine()
    {
        static Engine* s_Engine = new Engine();
        return *s_Engine;
    }

    // The pyramid as the engine holds it, and the same bodies in a world of
    // their own.
    struct Pyramid
    {
        std::vector<GameObject*> objects;
        std::unique_ptr<b2World> bare;
        std::vector<b2Body*> bareBodies;

        Pyramid()
        {
            Engine& engine = GetEngine();
            (void)engine;
            b2Body* ground = GetPhysicsGroundBody2D();
            b2PolygonShape groundBox;
            groundBox.SetAsBox(40.0f, 0.5f, b2Vec2(0.0f, -0.5f), 0.0f);
            b2FixtureDef groundDef;
            groundDef.shape = &groundBox;
            CreateFixture(*ground, groundDef, true);

            bare.reset(new b2World(GetPhysicsWorld2D()->GetGravity()));
            b2BodyDef bareGround;
            b2Body* bareGroundBody = bare->CreateBody(&bareGround);
            bareGroundBody->CreateFixture(&groundDef);

            for (int row = 0; row < kRows; row++)
                for (int column = 0; column < kRows - row; column++)
                {
                    const b2Vec2 at = PyramidPlace(row, column);
                    GameObject& gameObject = CreateGameObject("Box", "Transform", nullptr);
                    gameObject.GetComponentTransform().SetPosition(Vector3f(at.x, at.y, 0.0f));
                    Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D"));
                    body.SetUseAutoMass(true);
                    AddBoxFixture(*body.GetBody(), kHalf, kHalf);
                    objects.push_back(&gameObject);

                    b2BodyDef def;
                    def.type = b2_dynamicBody;
                    def.position = at;
                    def.angularDamping = 0.05f;
                    b2Body* twin = bare->CreateBody(&def);
                    b2PolygonShape box;
                    box.SetAsBox(kHalf, kHalf);
                    b2FixtureDef fixture;
                    fixture.shape = &box;
                    fixture.density = 1.0f;
                    fixture.friction = 0.6f;
                    twin->CreateFixture(&fixture);
                    bareBodies.push_back(twin);
                }
        }
        ~Pyramid()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            b2Body* ground = GetPhysicsGroundBody2D();
            while (ground->GetFixtureList() != nullptr)
                DestroyFixture(*ground, ground->GetFixtureList(), false);
        }
        void Sleep()
        {
            for (GameObject* gameObject : objects)
                gameObject->QueryComponent<Rigidbody2D>()->SetSleeping(true);
            for (b2Body* body : bareBodies)
                body->SetAwake(false);
        }
        int Awake() const
        {
            int awake = 0;
            for (const b2Body* body : bareBodies)
                awake += body->IsAwake() ? 1 : 0;
            return awake;
        }
    };

    void Run(benchmark::State& state, bool asleep)
    {
        double engineSeconds = 0, bareSeconds = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            Pyramid pyramid;
            if (asleep)
                pyramid.Sleep();
            state.ResumeTiming();
            for (int i = 0; i < kSteps; i++)
            {
                const double t0 = ThreadSeconds();
                GetEngine().FixedStep();
                const double t1 = ThreadSeconds();
                pyramid.bare->Step(kDt, 8, 3);
                const double t2 = ThreadSeconds();
                engineSeconds += t1 - t0;
                bareSeconds += t2 - t1;
            }
            state.PauseTiming();
            state.counters["awake_bare"] = pyramid.Awake();
            state.counters["contacts"] = GetPhysicsWorld2D()->GetContactCount();
            state.counters["contacts_bare"] = pyramid.bare->GetContactCount();
            state.ResumeTiming();
        }
        state.counters["ratio"] = bareSeconds > 0 ? engineSeconds / bareSeconds : 0;
        state.counters["engine_ms"] = engineSeconds * 1000.0 / double(state.iterations());
        state.counters["bare_ms"] = bareSeconds * 1000.0 / double(state.iterations());
    }

    void PyramidThroughTheManagerAgainstTheBareStep(benchmark::State& state) { Run(state, false); }
    void PyramidAsleepThroughTheManagerAgainstTheBareStep(benchmark::State& state) { Run(state, true); }

    void AllocationsPerSteadyStep(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            Pyramid pyramid;
            for (int i = 0; i < 50; i++)
                GetEngine().FixedStep();
            EngineAllocationCount count;
            count.Start();
            const int kCounted = 100;
            for (int i = 0; i < kCounted; i++)
                GetEngine().FixedStep();
            state.counters["blocks_per_step"] = double(count.Stop()) / kCounted;
            state.ResumeTiming();
        }
    }
}

BENCHMARK(PyramidThroughTheManagerAgainstTheBareStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PyramidAsleepThroughTheManagerAgainstTheBareStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllocationsPerSteadyStep)->Iterations(1);
