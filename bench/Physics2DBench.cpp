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
//   (no timing; expected 0);
// - 10,000 contact callbacks (begin, pre-solve, end: one record lookup
//   each, as the contact listener makes them) on the listener's
//   dense_hash_map against std::unordered_map with the same key and hash
//   (target at most 0.8);
// - the report pass over 1,000 staying pairs whose objects handle none of
//   the messages: time per pass and blocks handed out per pass;
// - 1,000 transform moves of bodies whose box colliders move with them
//   (no rebuild) against the same moves of bodies without colliders
//   (target at most 1.2), and against bodies with a bare box fixture
//   (whose broad-phase proxy moves as well);
// - the polygon collider's decomposition of a 200-point concave outline
//   into convex fixtures' shapes against GLU's triangulation of the same
//   outline, where the machine has GLU (target at most 2).
// - RaycastAll through 1,000 static boxes against b2World::RayCast with a
//   collect-all callback on the same world (target at most 1.3);
// - CircleCastAll over the same boxes against a plain loop of
//   b2TimeOfImpact over the proxies the swept box finds (target at most
//   1.3);
// - QueryProxyAABB against b2World::QueryAABB on the same tree (target at
//   most 1.1);
// - a fixed step with 100 bodies in a buoyancy effector against the same
//   step with the effector switched off (target at most 1.5).
// - a 50-link hinge chain whose joints have finite break forces (so the
//   break pass checks all 50 after each step; argument 1) stepped 1,000
//   times through FixedUpdate against b2World::Step of the same chain
//   built bare in a world of its own (target at most 1.2), and the same
//   without break limits (argument 0): the difference of the two ratios is
//   what the break check costs, the rest is the fixed step's own work
//   (transform write-back, movement state);
// - re-creating 100 distance joints after a mass change of their bodies
//   against creating them once (target at most 1.5).
// Each pair is measured in turn within one run (thread CPU time), so both
// see the same load of the shared machine; pin the program to a core
// (taskset) for steadier figures.
#include <benchmark/benchmark.h>
#include <cmath>
#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>
#if KORVI_HAVE_GLU
#include "External/libtess2/GluTriangulation.h"
#endif
#include "External/Box2D/Box2D.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Physics2D/BoxCollider2D.h"
#include "Runtime/Physics2D/BuoyancyEffector2D.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/DistanceJoint2D.h"
#include "Runtime/Physics2D/HingeJoint2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/PolygonCollider2D.h"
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

namespace
{
    // --- Contact records ---

    // The listener's per-callback work on a record map: begin finds or
    // inserts the pair's record, pre-solve finds it and updates it, end
    // finds it and lowers its touch count.
    template<class Map>
    double Callbacks(Map& map, const std::vector<ColliderPair2D>& pairs)
    {
        const double t0 = ThreadSeconds();
        for (const ColliderPair2D& pair : pairs)
        {
            Collision2D& record = map[pair];
            record.touchCount++;
            record.contactMode = Collision2D::kContactEnter;
        }
        for (const ColliderPair2D& pair : pairs)
        {
            auto found = map.find(pair);
            if (found != map.end())
                found->second.contactCount = 2;
        }
        for (const ColliderPair2D& pair : pairs)
        {
            auto found = map.find(pair);
            if (found != map.end() && --found->second.touchCount == 0)
                found->second.contactMode = Collision2D::kContactExit;
        }
        const double t1 = ThreadSeconds();
        benchmark::DoNotOptimize(map.size());
        return t1 - t0;
    }

    void ContactCallbacksDenseAgainstUnorderedMap(benchmark::State& state)
    {
        // 10,000 callbacks: a third of them each of begin, pre-solve, end.
        const int kPairs = 3334;
        std::vector<ColliderPair2D> pairs;
        for (int i = 0; i < kPairs; i++)
        {
            ColliderPair2D pair;
            pair.first = reinterpret_cast<Collider2D*>(uintptr_t(0x10000 + 64 * i));
            pair.second = reinterpret_cast<Collider2D*>(uintptr_t(0x90000 + 64 * ((i * 7) % kPairs)));
            pair.firstID = 2 * i + 1000;
            pair.secondID = 2 * ((i * 7) % kPairs) + 9001;
            pairs.push_back(pair);
        }
        double dense = 0, unordered = 0;
        for (auto _ : state)
        {
            CollisionListener2D::CollisionMap denseMap;
            ColliderPair2D empty, deleted;
            deleted.first = deleted.second = reinterpret_cast<Collider2D*>(~uintptr_t(0));
            denseMap.set_empty_key(empty);
            denseMap.set_deleted_key(deleted);
            std::unordered_map<ColliderPair2D, Collision2D, ColliderPairHashFunctor2D> unorderedMap;
            // The listener keeps its map from step to step: warm both.
            Callbacks(denseMap, pairs);
            Callbacks(unorderedMap, pairs);
            for (int round = 0; round < 20; round++)
            {
                dense += Callbacks(denseMap, pairs);
                unordered += Callbacks(unorderedMap, pairs);
            }
        }
        state.counters["ratio"] = unordered > 0 ? dense / unordered : 0;
        state.counters["dense_us"] = dense * 1e6 / double(20 * state.iterations());
        state.counters["unordered_us"] = unordered * 1e6 / double(20 * state.iterations());
    }

    // --- Reports and moves ---

    // Crates that never sleep resting side by side on a ground box (with
    // box colliders), or floating bodies with a bare box fixture each or
    // with nothing.
    enum CrateShape
    {
        kBodyAlone,
        kBoxCollider,
        kBareFixture
    };
    struct RestingCrates
    {
        std::vector<GameObject*> objects;
        RestingCrates(int count, CrateShape shape)
        {
            GetEngine();
            const bool colliders = shape == kBoxCollider;
            if (colliders)
            {
                GameObject& ground = CreateGameObject("Ground", "Transform", nullptr);
                ground.GetComponentTransform().SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
                static_cast<BoxCollider2D*>(AddComponent(ground, "BoxCollider2D"))->SetSize(Vector2f(float(count) * 1.5f + 10.0f, 1.0f));
                objects.push_back(&ground);
            }
            for (int i = 0; i < count; i++)
            {
                GameObject& gameObject = CreateGameObject("Crate", "Transform", nullptr);
                gameObject.GetComponentTransform().SetPosition(Vector3f(float(i) * 1.5f - float(count) * 0.75f, 0.5f, 0.0f));
                Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D"));
                body.SetSleepMode(kNeverSleep2D);
                if (colliders)
                    AddComponent(gameObject, "BoxCollider2D");
                else
                    body.SetGravityScale(0.0f);
                if (shape == kBareFixture)
                    AddBoxFixture(*body.GetBody(), kHalf, kHalf);
                objects.push_back(&gameObject);
            }
        }
        ~RestingCrates()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
        }
    };

    void ReportPassOverStaysWithoutHandlers(benchmark::State& state)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            RestingCrates crates(1000, kBoxCollider);
            for (int i = 0; i < 20; i++)
                GetEngine().FixedStep();
            CollisionListener2D& listener = *GetCollisionListener2D();
            // The records stay; each pass reports every one of them.
            const int kPasses = 50;
            double seconds = 0;
            EngineAllocationCount count;
            count.Start();
            for (int i = 0; i < kPasses; i++)
            {
                const double t0 = ThreadSeconds();
                listener.ReportCollisions();
                seconds += ThreadSeconds() - t0;
            }
            state.counters["blocks_per_pass"] = double(count.Stop()) / kPasses;
            state.counters["records"] = double(listener.GetCollisions().size());
            state.counters["pass_us"] = seconds * 1e6 / kPasses;
            state.ResumeTiming();
        }
    }

    double MoveAll(const std::vector<GameObject*>& objects, float dy)
    {
        const double t0 = ThreadSeconds();
        for (GameObject* gameObject : objects)
            if (gameObject->QueryComponent<Rigidbody2D>() != nullptr)
            {
                Transform& transform = gameObject->GetComponentTransform();
                const Vector3f p = transform.GetPosition();
                transform.SetPosition(Vector3f(p.x, p.y + dy, p.z));
            }
        return ThreadSeconds() - t0;
    }

    void TransformMovesWithCollidersAgainstBodiesAlone(benchmark::State& state)
    {
        double withColliders = 0, alone = 0, bare = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            RestingCrates crates(1000, kBoxCollider);
            RestingCrates bodies(1000, kBodyAlone);
            RestingCrates fixtures(1000, kBareFixture);
            for (int round = 0; round < 10; round++)
            {
                const float dy = (round & 1) ? -0.25f : 0.25f;
                withColliders += MoveAll(crates.objects, dy);
                alone += MoveAll(bodies.objects, dy);
                bare += MoveAll(fixtures.objects, dy);
            }
            state.ResumeTiming();
        }
        // Against bodies alone, and against bodies whose box fixture is
        // the library's own (its proxy moves too): the collider's own share.
        state.counters["ratio"] = alone > 0 ? withColliders / alone : 0;
        state.counters["ratio_bare_fixture"] = bare > 0 ? withColliders / bare : 0;
        state.counters["with_colliders_us"] = withColliders * 1e6 / double(10 * state.iterations());
        state.counters["alone_us"] = alone * 1e6 / double(10 * state.iterations());
        state.counters["bare_fixture_us"] = bare * 1e6 / double(10 * state.iterations());
    }

    // --- Decomposition ---

    // A 200-point star: every other point a reflex corner.
    Polygon2D::Path ConcaveOutline()
    {
        Polygon2D::Path path(kMemDynamicArray);
        for (int i = 0; i < 200; i++)
        {
            const float r = (i & 1) ? 6.0f : 10.0f;
            const float a = -6.2831853f * float(i) / 200.0f;
            path.push_back(Vector2f(r * std::cos(a), r * std::sin(a)));
        }
        return path;
    }

    void DecompositionAgainstGluTriangulation(benchmark::State& state)
    {
        GetEngine();
        GameObject& gameObject = CreateGameObject("Polygon", "Transform", nullptr);
        PolygonCollider2D& polygon = *static_cast<PolygonCollider2D*>(AddComponent(gameObject, "PolygonCollider2D"));
        const Polygon2D::Path outline = ConcaveOutline();
        polygon.GetPoly().SetPath(0, outline);
        Matrix4x4f identity;
        identity.SetIdentity();
#if KORVI_HAVE_GLU
        std::vector<std::vector<float>> contours(1);
        for (const Vector2f& p : outline)
            contours[0].insert(contours[0].end(), {p.x, p.y});
#endif
        double ours = 0, glu = 0;
        size_t pieces = 0;
        for (auto _ : state)
        {
            for (int round = 0; round < 50; round++)
            {
                dynamic_array<b2PolygonShape> block(kMemTempAlloc);
                dynamic_array<b2Shape*> shapes(kMemTempAlloc);
                const double t0 = ThreadSeconds();
                polygon.ExtractConvexShapes(block, shapes, identity);
                const double t1 = ThreadSeconds();
                ours += t1 - t0;
                pieces = shapes.size();
#if KORVI_HAVE_GLU
                GluTriangulation triangulation;
                const double t2 = ThreadSeconds();
                triangulation.Run(contours, GLU_TESS_WINDING_ODD);
                glu += ThreadSeconds() - t2;
                benchmark::DoNotOptimize(triangulation.triangles.data());
#endif
            }
        }
        state.counters["pieces"] = double(pieces);
        state.counters["ours_us"] = ours * 1e6 / double(50 * state.iterations());
        state.counters["glu_us"] = glu * 1e6 / double(50 * state.iterations());
        state.counters["ratio"] = glu > 0 ? ours / glu : 0;
        DestroyObjectHighLevel(&gameObject, true);
    }
}

namespace
{
    // --- Queries ---

    // 1,000 static unit boxes in a 50 × 20 grid, 2 units apart.
    struct BoxField
    {
        std::vector<GameObject*> objects;
        BoxField()
        {
            GetEngine();
            for (int i = 0; i < 1000; i++)
            {
                GameObject& gameObject = CreateGameObject("Static", "Transform", nullptr);
                gameObject.GetComponentTransform().SetPosition(Vector3f(float(i % 50) * 2.0f, float(i / 50) * 2.0f, 0.0f));
                AddComponent(gameObject, "BoxCollider2D");
                objects.push_back(&gameObject);
            }
        }
        ~BoxField()
        {
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
        }
    };

    struct CollectAll : b2RayCastCallback
    {
        int hits = 0;
        float ReportFixture(b2Fixture*, const b2Vec2&, const b2Vec2&, float) override
        {
            hits++;
            return 1.0f;
        }
    };

    // Diagonal rays across the field, each through dozens of boxes.
    b2Vec2 RayStart(int i) { return b2Vec2(-1.0f, float(i % 20) * 0.37f); }
    b2Vec2 RayEnd(int i) { return b2Vec2(99.0f, 38.0f - float(i % 20) * 0.41f); }

    void RaycastAllAgainstTheWorldsRayCast(benchmark::State& state)
    {
        BoxField field;
        Physics2DManager& manager = *GetPhysicsManager2D();
        b2World& world = *GetPhysicsWorld2D();
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        double ours = 0, bare = 0;
        size_t found = 0;
        for (auto _ : state)
            for (int i = 0; i < 200; i++)
            {
                const b2Vec2 a = RayStart(i), b = RayEnd(i);
                const double t0 = ThreadSeconds();
                manager.LinecastAll(Vector2f(a.x, a.y), Vector2f(b.x, b.y), 0xFFFFFFFFu, -INFINITY, INFINITY, nullptr, false, hits);
                const double t1 = ThreadSeconds();
                CollectAll collect;
                world.RayCast(&collect, a, b);
                bare += ThreadSeconds() - t1;
                ours += t1 - t0;
                found = hits.size();
                benchmark::DoNotOptimize(collect.hits);
            }
        state.counters["hits"] = double(found);
        state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    }

    struct ProxyCollector : b2QueryProxyCallback
    {
        std::vector<b2FixtureProxy> proxies;
        bool ReportFixtureProxy(const b2FixtureProxy* proxy) override
        {
            proxies.push_back(*proxy);
            return true;
        }
    };

    struct FixtureCollector : b2QueryCallback
    {
        int count = 0;
        bool ReportFixture(b2Fixture*) override
        {
            count++;
            return true;
        }
    };

    void CircleCastAllAgainstAPlainTimeOfImpactLoop(benchmark::State& state)
    {
        BoxField field;
        Physics2DManager& manager = *GetPhysicsManager2D();
        b2World& world = *GetPhysicsWorld2D();
        dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
        b2CircleShape circle;
        circle.m_radius = 0.3f;
        ProxyCollector collector;
        double ours = 0, bare = 0;
        int touching = 0;
        for (auto _ : state)
            for (int i = 0; i < 200; i++)
            {
                const b2Vec2 a = RayStart(i), b = RayEnd(i);
                const double t0 = ThreadSeconds();
                manager.CircleCastAll(Vector2f(a.x, a.y), 0.3f, Vector2f(b.x - a.x, b.y - a.y), (b - a).Length(), 0xFFFFFFFFu, -INFINITY, INFINITY,
                                      nullptr, false, hits);
                const double t1 = ThreadSeconds();
                b2AABB swept;
                swept.lowerBound = b2Min(a, b) - b2Vec2(0.3f, 0.3f);
                swept.upperBound = b2Max(a, b) + b2Vec2(0.3f, 0.3f);
                collector.proxies.clear();
                QueryProxyAABB(world, &collector, swept);
                b2TOIInput input;
                input.proxyA.Set(&circle, 0);
                input.sweepA.localCenter.SetZero();
                input.sweepA.c0 = a;
                input.sweepA.c = b;
                input.sweepA.a0 = input.sweepA.a = input.sweepA.alpha0 = 0.0f;
                input.tMax = 1.0f;
                for (const b2FixtureProxy& proxy : collector.proxies)
                {
                    const b2Body* body = proxy.fixture->GetBody();
                    input.proxyB.Set(proxy.fixture->GetShape(), proxy.childIndex);
                    input.sweepB.localCenter = body->GetLocalCenter();
                    input.sweepB.c0 = input.sweepB.c = body->GetWorldCenter();
                    input.sweepB.a0 = input.sweepB.a = body->GetAngle();
                    input.sweepB.alpha0 = 0.0f;
                    b2TOIOutput output;
                    b2TimeOfImpact(&output, &input);
                    touching += output.state == b2TOIOutput::e_touching ? 1 : 0;
                }
                bare += ThreadSeconds() - t1;
                ours += t1 - t0;
            }
        benchmark::DoNotOptimize(touching);
        state.counters["hits"] = double(hits.size());
        state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    }

    void QueryProxyAABBAgainstTheWorldsQueryAABB(benchmark::State& state)
    {
        BoxField field;
        b2World& world = *GetPhysicsWorld2D();
        ProxyCollector proxies;
        double ours = 0, bare = 0;
        for (auto _ : state)
            for (int i = 0; i < 2000; i++)
            {
                b2AABB box;
                box.lowerBound = b2Vec2(float(i % 90), float(i % 35));
                box.upperBound = box.lowerBound + b2Vec2(8.0f, 4.0f);
                proxies.proxies.clear();
                const double t0 = ThreadSeconds();
                QueryProxyAABB(world, &proxies, box);
                const double t1 = ThreadSeconds();
                FixtureCollector fixtures;
                world.QueryAABB(&fixtures, box);
                bare += ThreadSeconds() - t1;
                ours += t1 - t0;
                benchmark::DoNotOptimize(fixtures.count);
            }
        state.counters["proxies"] = double(proxies.proxies.size());
        state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    }

    // --- Effectors ---

    void StepInABuoyancyEffectorAgainstTheSameStepWithoutIt(benchmark::State& state)
    {
        GetEngine();
        GameObject& water = CreateGameObject("Water", "Transform", nullptr);
        BoxCollider2D& pool = *static_cast<BoxCollider2D*>(AddComponent(water, "BoxCollider2D"));
        pool.SetSize(Vector2f(60.0f, 20.0f));
        pool.SetIsTrigger(true);
        pool.SetUsedByEffector(true);
        BuoyancyEffector2D& buoyancy = *static_cast<BuoyancyEffector2D*>(AddComponent(water, "BuoyancyEffector2D"));
        buoyancy.SetSurfaceLevel(2.0f);
        // Weightless boxes, half of them across the surface: the same
        // contacts with and without the effector acting on them.
        std::vector<GameObject*> bodies;
        for (int i = 0; i < 100; i++)
        {
            GameObject& gameObject = CreateGameObject("Floater", "Transform", nullptr);
            gameObject.GetComponentTransform().SetPosition(Vector3f(float(i % 25) * 2.0f - 25.0f, float(i / 25) * 1.5f - 1.0f, 0.0f));
            Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D"));
            body.SetGravityScale(0.0f);
            body.SetSleepMode(0);
            AddComponent(gameObject, "BoxCollider2D");
            bodies.push_back(&gameObject);
        }
        for (int i = 0; i < 5; i++)
            GetEngine().FixedStep();
        double with = 0, without = 0;
        for (auto _ : state)
            for (const bool on : {true, false})
            {
                buoyancy.SetEnabled(on);
                const double t0 = ThreadSeconds();
                for (int i = 0; i < 100; i++)
                    GetEngine().FixedStep();
                (on ? with : without) += ThreadSeconds() - t0;
            }
        state.counters["contacts"] = double(buoyancy.GetContacts().size());
        state.counters["ratio"] = without > 0 ? with / without : 0;
        for (GameObject* gameObject : bodies)
            DestroyObjectHighLevel(gameObject, true);
        DestroyObjectHighLevel(&water, true);
    }
}

namespace
{
    // --- Joints ---

    const int kChainLinks = 50;

    void HingeChainThroughTheManagerAgainstTheBareStep(benchmark::State& state)
    {
        double engineSeconds = 0, bareSeconds = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            GetEngine();
            std::vector<GameObject*> links;
            b2World bare(GetPhysicsWorld2D()->GetGravity());
            b2BodyDef groundDef;
            b2Body* bareAbove = bare.CreateBody(&groundDef);
            Rigidbody2D* above = nullptr;
            for (int i = 0; i < kChainLinks; i++)
            {
                const b2Vec2 at(0.5f * float(i + 1), 10.0f);
                GameObject& gameObject = CreateGameObject("Link", "Transform", nullptr);
                gameObject.GetComponentTransform().SetPosition(Vector3f(at.x, at.y, 0.0f));
                Rigidbody2D& body = *static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D"));
                HingeJoint2D& hinge = *static_cast<HingeJoint2D*>(AddComponent(gameObject, "HingeJoint2D"));
                hinge.SetAnchor(Vector2f(-0.25f, 0.0f));
                if (above != nullptr)
                    hinge.SetConnectedBody(above);
                if (state.range(0) != 0)
                    hinge.SetBreakForce(1e9f);
                links.push_back(&gameObject);
                above = &body;

                b2BodyDef def;
                def.type = b2_dynamicBody;
                def.position = at;
                b2Body* twin = bare.CreateBody(&def);
                b2MassData mass;
                body.GetBody()->GetMassData(&mass);
                twin->SetMassData(&mass);
                b2RevoluteJointDef joint;
                joint.Initialize(bareAbove, twin, at - b2Vec2(0.25f, 0.0f));
                bare.CreateJoint(&joint);
                bareAbove = twin;
            }
            state.ResumeTiming();
            for (int i = 0; i < kSteps; i++)
            {
                const double t0 = ThreadSeconds();
                GetEngine().FixedStep();
                const double t1 = ThreadSeconds();
                bare.Step(kDt, 8, 3);
                const double t2 = ThreadSeconds();
                engineSeconds += t1 - t0;
                bareSeconds += t2 - t1;
            }
            state.PauseTiming();
            state.counters["joints"] = GetPhysicsWorld2D()->GetJointCount();
            for (GameObject* gameObject : links)
                DestroyObjectHighLevel(gameObject, true);
            state.ResumeTiming();
        }
        state.counters["ratio"] = bareSeconds > 0 ? engineSeconds / bareSeconds : 0;
        state.counters["engine_ms"] = engineSeconds * 1000.0 / double(state.iterations());
        state.counters["bare_ms"] = bareSeconds * 1000.0 / double(state.iterations());
    }

    void RecreatingJointsAfterAMassChangeAgainstCreatingThem(benchmark::State& state)
    {
        const int kJoints = 100;
        double createSeconds = 0, recreateSeconds = 0;
        for (auto _ : state)
        {
            state.PauseTiming();
            GetEngine();
            std::vector<GameObject*> objects;
            std::vector<DistanceJoint2D*> joints;
            std::vector<Rigidbody2D*> bodies;
            for (int i = 0; i < kJoints; i++)
            {
                GameObject& gameObject = CreateGameObject("Rod", "Transform", nullptr);
                gameObject.GetComponentTransform().SetPosition(Vector3f(float(i), 5.0f, 0.0f));
                bodies.push_back(static_cast<Rigidbody2D*>(AddComponent(gameObject, "Rigidbody2D")));
                objects.push_back(&gameObject);
            }
            const double t0 = ThreadSeconds();
            for (GameObject* gameObject : objects)
                joints.push_back(static_cast<DistanceJoint2D*>(AddComponent(*gameObject, "DistanceJoint2D")));
            const double t1 = ThreadSeconds();
            for (Rigidbody2D* body : bodies)
                body->SetMass(2.0f);
            const double t2 = ThreadSeconds();
            for (DistanceJoint2D* joint : joints)
                joint->ReCreate(false);
            const double t3 = ThreadSeconds();
            createSeconds += t1 - t0;
            recreateSeconds += t3 - t2;
            for (GameObject* gameObject : objects)
                DestroyObjectHighLevel(gameObject, true);
            state.ResumeTiming();
        }
        state.counters["ratio"] = createSeconds > 0 ? recreateSeconds / createSeconds : 0;
        state.counters["create_us"] = createSeconds * 1e6 / double(state.iterations());
        state.counters["recreate_us"] = recreateSeconds * 1e6 / double(state.iterations());
    }
}

BENCHMARK(PyramidThroughTheManagerAgainstTheBareStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PyramidAsleepThroughTheManagerAgainstTheBareStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AllocationsPerSteadyStep)->Iterations(1);
BENCHMARK(ContactCallbacksDenseAgainstUnorderedMap)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(ReportPassOverStaysWithoutHandlers)->Iterations(1);
BENCHMARK(TransformMovesWithCollidersAgainstBodiesAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DecompositionAgainstGluTriangulation)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RaycastAllAgainstTheWorldsRayCast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CircleCastAllAgainstAPlainTimeOfImpactLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(QueryProxyAABBAgainstTheWorldsQueryAABB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(StepInABuoyancyEffectorAgainstTheSameStepWithoutIt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(HingeChainThroughTheManagerAgainstTheBareStep)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RecreatingJointsAfterAMassChangeAgainstCreatingThem)->Unit(benchmark::kMicrosecond)->Iterations(20);
