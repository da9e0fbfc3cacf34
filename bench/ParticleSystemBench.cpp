// The particle simulation's hot paths against plain baselines in the same
// run (the machine may be shared: pin with taskset and compare ratios):
//
// - SimulateParticles on 10^5 live particles (one step, none dying) against
//   a plain scalar loop of the same arithmetic over the same channels, and
//   against memcpy of the position and velocity channels (the bandwidth floor).
// - 10^4 script Emit(1) calls against one Emit(10^4) on a system on a game
//   object (each iteration starts from an empty system).
// - OptimizedPolynomialCurve::Evaluate against AnimationCurve::Evaluate of
//   the same three-key curve, 10^6 evaluations over the lifetime.
// - 10^6 plane-cache Replace then Find against std::unordered_map with the
//   same keys.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/PlaneColliderCache.h"
#include "Runtime/ParticleSystem/PolynomialCurve.h"

namespace
{
    const size_t kParticles = 100000;
    const float kStep = 0.02F;

    struct EngineStarted
    {
        EngineStarted()
        {
            static const bool s_Started = [] {
                RuntimeInitialize();
                InitializeEngineNoGraphics();
                return true;
            }();
            (void)s_Started;
        }
    };

    // 10^5 particles with lifetimes long enough that none dies while timed.
    struct SimulationScene : EngineStarted
    {
        SimulationScene()
        {
            std::mt19937 random(3);
            std::uniform_real_distribution<float> value(-1.0F, 1.0F);
            std::vector<ParticleSystemParticle> records(kParticles);
            for (ParticleSystemParticle& r : records)
            {
                memset(&r, 0, sizeof(r));
                r.position = Vector3f(value(random), value(random), value(random));
                r.velocity = Vector3f(value(random), value(random), value(random));
                r.startLifetime = 1e7F;
                r.remainingLifetime = 1e7F;
            }
            particles.AddParticles(records.data(), records.size(), Vector3f::zero);
            for (size_t i = 0; i < kParticles; ++i)
                particles.animatedVelocity.assign(i, Vector3f(0.1F, 0.0F, 0.0F));
        }
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
        ParticleSystemParticles particles;
    };

    SimulationScene& Scene()
    {
        static SimulationScene s_Scene;
        return s_Scene;
    }
}

static void BM_SimulateParticles(benchmark::State& s)
{
    SimulationScene& scene = Scene();
    for (auto _ : s)
    {
        ParticleSystem::SimulateParticles(scene.readOnly, scene.state, scene.particles, 0, kStep, nullptr);
        benchmark::DoNotOptimize(scene.particles.position.x.data());
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(kParticles));
}
BENCHMARK(BM_SimulateParticles);

// The same ageing and integration as a plain loop, and the death test.
static void BM_SimulateScalarBaseline(benchmark::State& s)
{
    SimulationScene& scene = Scene();
    ParticleSystemParticles& p = scene.particles;
    for (auto _ : s)
    {
        size_t dead = 0;
        const size_t n = p.array_size();
        for (size_t i = 0; i < n; ++i)
        {
            p.agePercent[i] += p.invStartLifetime[i] * kStep * 100.0F;
            p.position.x[i] += (p.velocity.x[i] + p.animatedVelocity.x[i]) * kStep;
            p.position.y[i] += (p.velocity.y[i] + p.animatedVelocity.y[i]) * kStep;
            p.position.z[i] += (p.velocity.z[i] + p.animatedVelocity.z[i]) * kStep;
        }
        for (size_t i = 0; i < n; ++i)
            dead += p.agePercent[i] > 100.0F ? 1 : 0;
        benchmark::DoNotOptimize(dead);
        benchmark::DoNotOptimize(p.position.x.data());
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(kParticles));
}
BENCHMARK(BM_SimulateScalarBaseline);

static void BM_SimulateMemcpyBaseline(benchmark::State& s)
{
    SimulationScene& scene = Scene();
    ParticleSystemParticles& p = scene.particles;
    std::vector<float> target(kParticles * 6);
    for (auto _ : s)
    {
        const ParticleSystemFloatArray* channels[6] = {&p.position.x, &p.position.y, &p.position.z, &p.velocity.x, &p.velocity.y, &p.velocity.z};
        for (int c = 0; c < 6; ++c)
            memcpy(target.data() + size_t(c) * kParticles, channels[c]->data(), kParticles * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(kParticles));
}
BENCHMARK(BM_SimulateMemcpyBaseline);

namespace
{
    const int kEmitted = 10000;

    struct EmitScene : EngineStarted
    {
        EmitScene()
        {
            go = &CreateGameObject("Bench", "Transform", "ParticleSystem", nullptr);
            system = go->QueryComponent<ParticleSystem>();
            system->SetMaxNumParticles(kEmitted);
            system->GetEmissionModule().data.rate.SetScalar(0.0F);
        }
        GameObject* go;
        ParticleSystem* system;
    };

    EmitScene& Emitter()
    {
        static EmitScene s_Scene;
        return s_Scene;
    }
}

static void BM_EmitOneAtATime(benchmark::State& s)
{
    ParticleSystem& system = *Emitter().system;
    for (auto _ : s)
    {
        for (int i = 0; i < kEmitted; ++i)
            system.Emit(1);
        s.PauseTiming();
        system.Clear(0);
        system.RemoveFromManager();
        s.ResumeTiming();
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kEmitted);
}
BENCHMARK(BM_EmitOneAtATime);

static void BM_EmitAllAtOnce(benchmark::State& s)
{
    ParticleSystem& system = *Emitter().system;
    for (auto _ : s)
    {
        system.Emit(kEmitted);
        s.PauseTiming();
        system.Clear(0);
        system.RemoveFromManager();
        s.ResumeTiming();
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kEmitted);
}
BENCHMARK(BM_EmitAllAtOnce);

namespace
{
    const int kEvaluations = 1000000;

    AnimationCurve ThreeKeyCurve()
    {
        const AnimationCurve::Keyframe keys[3] = {AnimationCurve::Keyframe(0.0F, 0.0F, 0.0F, 2.0F), AnimationCurve::Keyframe(0.4F, 1.0F),
                                                  AnimationCurve::Keyframe(1.0F, 0.2F, -1.0F, 0.0F)};
        AnimationCurve curve;
        curve.Assign(keys, keys + 3);
        return curve;
    }

    // Lifetime fractions in the order particles of a system meet them:
    // scattered, not sorted.
    const std::vector<float>& Times()
    {
        static std::vector<float> s_Times = [] {
            std::vector<float> t(kEvaluations);
            std::mt19937 random(11);
            std::uniform_real_distribution<float> u(0.0F, 1.0F);
            for (float& v : t)
                v = u(random);
            return t;
        }();
        return s_Times;
    }
}

static void BM_CurveOptimizedPolynomial(benchmark::State& s)
{
    OptimizedPolynomialCurve poly;
    poly.BuildOptimizedCurve(ThreeKeyCurve(), 1.0F);
    const std::vector<float>& times = Times();
    for (auto _ : s)
    {
        float sum = 0.0F;
        for (float t : times)
            sum += poly.Evaluate(t);
        benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kEvaluations);
}
BENCHMARK(BM_CurveOptimizedPolynomial);

static void BM_CurveAnimationCurveBaseline(benchmark::State& s)
{
    const AnimationCurve curve = ThreeKeyCurve();
    const std::vector<float>& times = Times();
    for (auto _ : s)
    {
        float sum = 0.0F;
        for (float t : times)
            sum += curve.Evaluate(t);
        benchmark::DoNotOptimize(sum);
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kEvaluations);
}
BENCHMARK(BM_CurveAnimationCurveBaseline);

namespace
{
    const int kCacheOperations = 1000000;

    struct CacheInput
    {
        std::vector<Vector3f> positions, directions;
        CacheInput()
        {
            std::mt19937 random(5);
            std::uniform_real_distribution<float> p(-50.0F, 50.0F), d(-1.0F, 1.0F);
            for (int i = 0; i < kCacheOperations; ++i)
            {
                positions.push_back(Vector3f(p(random), p(random), p(random)));
                directions.push_back(Vector3f(d(random), d(random), d(random)));
            }
        }
    };

    const CacheInput& Input()
    {
        static CacheInput s_Input;
        return s_Input;
    }
}

static void BM_PlaneCacheReplaceFind(benchmark::State& s)
{
    const CacheInput& input = Input();
    Plane plane;
    for (auto _ : s)
    {
        PlaneColliderCache_dense_hashmap cache;
        for (int i = 0; i < kCacheOperations; ++i)
            cache.Replace(input.positions[size_t(i)], input.directions[size_t(i)], plane, i, i, 1.0F);
        int hits = 0, a = 0, b = 0;
        Plane found;
        for (int i = 0; i < kCacheOperations; ++i)
            hits += cache.Find(input.positions[size_t(i)], input.directions[size_t(i)], found, a, b, 1.0F) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kCacheOperations * 2);
}
BENCHMARK(BM_PlaneCacheReplaceFind)->Unit(benchmark::kMillisecond);

static void BM_PlaneCacheUnorderedMapBaseline(benchmark::State& s)
{
    const CacheInput& input = Input();
    Plane plane;
    for (auto _ : s)
    {
        std::unordered_map<uint64_t, PlaneData> cache(32);
        for (int i = 0; i < kCacheOperations; ++i)
            cache[ComputeHash(input.positions[size_t(i)], input.directions[size_t(i)], 1.0F)] = PlaneData{plane, i, i};
        int hits = 0;
        for (int i = 0; i < kCacheOperations; ++i)
            hits += cache.find(ComputeHash(input.positions[size_t(i)], input.directions[size_t(i)], 1.0F)) != cache.end() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kCacheOperations * 2);
}
BENCHMARK(BM_PlaneCacheUnorderedMapBaseline)->Unit(benchmark::kMillisecond);
