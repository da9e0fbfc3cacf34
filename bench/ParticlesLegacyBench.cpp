// The legacy particles' hot paths against plain baselines in the same run
// (the machine may be shared: pin with taskset and compare ratios):
//
// - One frame of an ellipsoid emitter with an animator holding the limit of
//   16250 particles (325 born and 325 dying each 0.02 s frame) against a
//   plain loop of the same integration over the same records; the engine
//   allocations of a steady frame are reported as a counter.
// - The renderer's quads for 16250 particles (2,340,000 bytes) in modes 0
//   (plain and rotated), 1, 2 and 3 against memcpy of the same bytes and a
//   loop writing four fixed corners per particle.
// - The world collider on 16250 particles, half of them at rest, against
//   the 8125 raycasts of the moving half alone (nothing is hit): "/0"
//   through a stand-in floor whose raycast is a few instructions (the
//   collider's own work against a bare loop), "/1" through the real 3D
//   world's raycast over a floor box below the particles (the target's
//   measure: the collider against the raycasts it must make).
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/BoxCollider.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"
#include "bench/EngineAllocationCount.h"

namespace
{
    const float kStep = 0.02F;
    const size_t kParticles = kMaxLegacyParticles;

    void StartEngine()
    {
        static const bool s_Started = [] {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            return true;
        }();
        (void)s_Started;
    }

    float Step() { return kStep; }

    std::vector<Particle> RandomParticles(size_t count, bool halfAtRest = false)
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-1.0F, 1.0F);
        std::vector<Particle> particles(count);
        for (size_t i = 0; i < count; ++i)
        {
            Particle& p = particles[i];
            std::memset(&p, 0, sizeof(p));
            p.position = Vector3f(value(random), value(random), value(random) - 5.0F);
            p.velocity = halfAtRest && i % 2 == 1 ? Vector3f::zero : Vector3f(value(random), value(random), value(random));
            p.size = 0.1F;
            p.energy = p.startEnergy = 1e6F;
            p.rotation = 0.0F;
            p.color = ColorRGBA32(255, 200, 100, 255);
        }
        return particles;
    }

    // An emitter at its limit: 16250 a second living one second.
    struct SteadyEmitter
    {
        GameObject* go;
        EllipsoidParticleEmitter* emitter;
        SteadyEmitter()
        {
            StartEngine();
            SetLegacyParticleFrameDeltaSourceForTests(&Step);
            go = &CreateGameObject("Bench", "Transform", "EllipsoidParticleEmitter", "ParticleAnimator", nullptr);
            emitter = go->QueryComponent<EllipsoidParticleEmitter>();
            emitter->SetMinEmission(16250.0F);
            emitter->SetMaxEmission(16250.0F);
            emitter->SetMinEnergy(1.0F);
            emitter->SetMaxEnergy(1.0F);
            emitter->rndVelocity = Vector3f(1, 1, 1);
            ParticleAnimator& animator = *go->QueryComponent<ParticleAnimator>();
            animator.damping = 0.9F;
            animator.force = Vector3f(0, -1, 0);
            animator.sizeGrow = 0.1F;
            for (int i = 0; i < 60; ++i)
                emitter->UpdateParticleSystem(kStep);
        }
        ~SteadyEmitter()
        {
            DestroyObjectHighLevel(go);
            SetLegacyParticleFrameDeltaSourceForTests(nullptr);
        }
    };
}

static void BM_LegacyEmitterFrame(benchmark::State& state)
{
    SteadyEmitter scene;
    for (auto _ : state)
    {
        scene.emitter->UpdateParticleSystem(kStep);
        benchmark::DoNotOptimize(scene.emitter->GetParticles().data());
    }
    EngineAllocationCount count;
    count.Start();
    scene.emitter->UpdateParticleSystem(kStep);
    state.counters["allocations"] = double(count.Stop());
    state.counters["particles"] = double(scene.emitter->GetParticleCount());
}
BENCHMARK(BM_LegacyEmitterFrame)->Unit(benchmark::kMicrosecond);

// The animator's integration as a plain loop over the same records, nothing
// dying: ageing, the colour animation (the age's key and blend weight, the
// same blend of two keys), damping, force, the random force's three draws,
// turning about the rotation axis, motion, growth, the bounds and the
// spin: the arithmetic the animator does for each particle, without the
// component, its settings and the removal of the dead around it.
static void BM_LegacyEmitterFrame_PlainLoop(benchmark::State& state)
{
    std::vector<Particle> particles = RandomParticles(kParticles);
    const float damp = std::pow(0.9F, kStep), grow = std::pow(1.1F, kStep);
    const Vector3f force(0, -kStep, 0), rndStep = Vector3f::zero, axisStep = Vector3f::zero;
    uint32_t keys[5];
    for (int i = 0; i < 5; ++i)
    {
        const ColorRGBA32 c(uint8_t(255 - 40 * i), uint8_t(20 * i), 128, uint8_t(255 - 50 * i));
        std::memcpy(&keys[i], &c, sizeof(keys[i]));
    }
    Rand rand(2);
    for (auto _ : state)
    {
        Vector3f lo(1e30F, 1e30F, 1e30F), hi(-1e30F, -1e30F, -1e30F);
        for (Particle& p : particles)
        {
            p.energy -= kStep;
            if (!(p.energy > 0.0F))
                continue;
            float t = p.energy * 4.0F / p.startEnergy;
            if (!(t <= 4.0F - 0.00001F))
                t = 4.0F - 0.00001F;
            else if (!(t >= 0.0F))
                t = 0.0F;
            const int k = int(t);
            const uint32_t w = uint32_t((t - float(k)) * 255.0F + 0.5F);
            const uint32_t blended = BlendLegacyParticleColor(keys[k], keys[k + 1], w);
            std::memcpy(&p.color, &blended, sizeof(blended));
            p.velocity = p.velocity * damp + force;
            const float u1 = rand.GetFloat(), u2 = rand.GetFloat(), u3 = rand.GetFloat();
            p.velocity += Vector3f((1.0F - u1) * rndStep.x - rndStep.x * u1, (1.0F - u2) * rndStep.y - rndStep.y * u2,
                                   (1.0F - u3) * rndStep.z - rndStep.z * u3);
            p.velocity += Cross(axisStep, p.velocity);
            p.position += p.velocity * kStep;
            p.size *= grow;
            for (int axis = 0; axis < 3; ++axis)
            {
                lo[axis] = p.position[axis] < lo[axis] ? p.position[axis] : lo[axis];
                hi[axis] = p.position[axis] > hi[axis] ? p.position[axis] : hi[axis];
            }
            p.rotation += p.angularVelocity * kStep;
        }
        benchmark::DoNotOptimize(particles.data());
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
}
BENCHMARK(BM_LegacyEmitterFrame_PlainLoop)->Unit(benchmark::kMicrosecond);

static void BM_LegacyQuads(benchmark::State& state)
{
    const int mode = int(state.range(0));
    const bool rotated = state.range(1) != 0;
    std::vector<Particle> particles = RandomParticles(kParticles);
    if (rotated)
        for (Particle& p : particles)
            p.rotation = 0.5F;
    std::vector<LegacyParticleVertex> out(4 * kParticles);
    LegacyParticleRenderData data;
    data.renderMode = mode;
    data.constantMaxSize = 100.0F;
    data.lengthScale = 2.0F;
    data.particleCount = int32_t(kParticles);
    data.particles = particles.data();
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(GenerateLegacyParticleQuads(data, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * sizeof(LegacyParticleVertex)));
}
BENCHMARK(BM_LegacyQuads)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Unit(benchmark::kMicrosecond);

static void BM_LegacyQuads_Memcpy(benchmark::State& state)
{
    std::vector<LegacyParticleVertex> from(4 * kParticles), to(4 * kParticles);
    std::memset(from.data(), 1, from.size() * sizeof(LegacyParticleVertex));
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), to.size() * sizeof(LegacyParticleVertex));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(to.size() * sizeof(LegacyParticleVertex)));
}
BENCHMARK(BM_LegacyQuads_Memcpy)->Unit(benchmark::kMicrosecond);

static void BM_LegacyQuads_FixedCorners(benchmark::State& state)
{
    std::vector<Particle> particles = RandomParticles(kParticles);
    std::vector<LegacyParticleVertex> out(4 * kParticles);
    const Vector3f corners[4] = {Vector3f(-1, 1, 0), Vector3f(1, 1, 0), Vector3f(1, -1, 0), Vector3f(-1, -1, 0)};
    const float u[4] = {0, 1, 1, 0}, v[4] = {1, 1, 0, 0};
    for (auto _ : state)
    {
        LegacyParticleVertex* q = out.data();
        for (const Particle& p : particles)
            for (int c = 0; c < 4; ++c, ++q)
            {
                q->position = p.position + corners[c] * p.size;
                q->normal = Vector3f(0, 0, 1);
                q->color = p.color;
                q->u = u[c];
                q->v = v[c];
            }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size() * sizeof(LegacyParticleVertex)));
}
BENCHMARK(BM_LegacyQuads_FixedCorners)->Unit(benchmark::kMicrosecond);

namespace
{
    // A floor far below: every ray is cast in full, none hits.
    class FarFloor : public IRaycast
    {
    public:
        int BatchIntersect(const dynamic_array<BatchedRaycast>&, dynamic_array<BatchedRaycastResult>&, uint32_t, bool, int, int, bool) override { return 0; }
        void BatchOverlap(dynamic_array<BatchedOverlap>&, Collider* const*, int) override {}
        bool Raycast(const Ray& ray, float maxDistance, int, int, RaycastHit& hit) override
        {
            const float dy = ray.GetDirection().y;
            if (dy >= 0.0F)
                return false;
            const float t = (-100.0F - ray.GetOrigin().y) / dy;
            if (t > maxDistance)
                return false;
            hit.point = ray.GetPoint(t);
            hit.normal = Vector3f(0, 1, 0);
            return true;
        }
        void RaycastAll(const Ray&, float, int, int, dynamic_array<RaycastHit>&) override {}
        GameObject* GetGameObjectForRaycastHit(const RaycastHit&) override { return nullptr; }
    };

    // The real 3D world: a floor box well below the particles (z around -5,
    // y within +-1), which no step's ray reaches.
    IRaycast* RealWorld()
    {
        static IRaycast* const s_World = [] {
            StartEngine();
            TimeManager* time = static_cast<TimeManager*>(Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            PhysicsManager* manager =
                static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPhysicsManager, manager);
            manager->AwakeFromLoad(kDefaultAwakeFromLoad);
            GameObject& floor = CreateGameObject("Floor", "Transform", nullptr);
            floor.GetComponentTransform().SetPosition(Vector3f(0.0F, -3.0F, -5.0F));
            static_cast<BoxCollider*>(AddComponent(floor, "BoxCollider"))->SetSize(Vector3f(20.0F, 1.0F, 20.0F));
            return GetRaycastInterface();
        }();
        return s_World;
    }
}

static void BM_LegacyCollider(benchmark::State& state)
{
    StartEngine();
    FarFloor floor;
    IRaycast* real = state.range(0) != 0 ? RealWorld() : nullptr;
    IRaycast* previous = GetRaycastInterface();
    SetRaycastInterface(real != nullptr ? real : &floor);
    GameObject& go = CreateGameObject("Collider", "Transform", "WorldParticleCollider", nullptr);
    WorldParticleCollider& collider = *go.QueryComponent<WorldParticleCollider>();
    const std::vector<Particle> source = RandomParticles(kParticles, true);
    ParticleArray particles(kMemParticles);
    particles.assign(source.begin(), source.end());
    PrivateParticleInfo info;
    info.useWorldSpace = true;
    for (auto _ : state)
    {
        collider.UpdateParticleCollider(particles, info, kStep);
        benchmark::DoNotOptimize(particles.data());
    }
    DestroyObjectHighLevel(&go);
    SetRaycastInterface(previous);
}
BENCHMARK(BM_LegacyCollider)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

static void BM_LegacyCollider_Raycasts(benchmark::State& state)
{
    FarFloor world;
    // Through the interface, as every raycast goes.
    IRaycast* floor = state.range(0) != 0 ? RealWorld() : &world;
    benchmark::DoNotOptimize(floor);
    const std::vector<Particle> particles = RandomParticles(kParticles, true);
    for (auto _ : state)
    {
        int hits = 0;
        for (size_t i = 0; i < particles.size(); i += 2)
        {
            const Particle& p = particles[i];
            const Vector3f step = p.velocity * kStep;
            const float dist = Magnitude(step);
            RaycastHit hit;
            hits += floor->Raycast(Ray(p.position - step, step / dist), dist + p.size * 0.5F, -1, 0, hit) ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_LegacyCollider_Raycasts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

