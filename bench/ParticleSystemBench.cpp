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
// - The billboard writer on 50,000 particles (bytes per second) against
//   memcpy of the same 208 bytes per particle; uniform against per-particle
//   rotation; 10^4 mesh particles on four meshes of 24 vertices.
// - The sort of 10^5 8-byte records against std::sort of the same records;
//   then sorting the storage (records and the in-place channel permutation)
//   against the same records gathered into new channel arrays.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include <algorithm>
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include "Runtime/ParticleSystem/ParticleSystemSort.h"
#include "Runtime/ParticleSystem/ParticleSystemVertexWriters.h"
#include "Runtime/ParticleSystem/PlaneColliderCache.h"
#include "Runtime/ParticleSystem/PolynomialCurve.h"

namespace
{
    // Shared by the simulation and sort benchmarks. Their record buffers, baseline arrays and item
    // counts are all sized from it, so changing it here keeps each comparison even.
    const size_t kParticles = 100000;
    const float kStep = 0.02F;

    // A base class, so that its constructor has finished before the members and body of a derived
    // scene are built. Anything those need from a running engine is there by then.
    struct EngineStarted
    {
        EngineStarted()
        {
            // The function-local static runs the lambda on the first construction only. Two scenes
            // derive from this type, and the second finds the engine already started.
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
        // The generator has a fixed seed, so each run simulates the same particles.
        SimulationScene()
        {
            std::mt19937 random(3);
            std::uniform_real_distribution<float> value(-1.0F, 1.0F);
            std::vector<ParticleSystemParticle> records(kParticles);
            for (ParticleSystemParticle& r : records)
            {
                // Fields that are not assigned below are zero bytes, whatever the record's
                // constructor left in them.
                memset(&r, 0, sizeof(r));
                r.position = Vector3f(value(random), value(random), value(random));
                r.velocity = Vector3f(value(random), value(random), value(random));
                // With an inverse lifetime of 1e-7, a step of 0.02 adds 1e-7 * 0.02 * 100 = 2e-7
                // percent of age, so hundreds of millions of steps would pass before 100 percent.
                r.startLifetime = 1e7F;
                r.remainingLifetime = 1e7F;
            }
            particles.AddParticles(records.data(), records.size(), Vector3f::zero);
            // Written straight into the channel, which must already hold kParticles entries, so
            // this follows AddParticles. It moves x by a further 0.1 * 0.02 = 0.002 per step.
            for (size_t i = 0; i < kParticles; ++i)
                particles.animatedVelocity.assign(i, Vector3f(0.1F, 0.0F, 0.0F));
        }
        ParticleSystemReadOnlyState readOnly;
        ParticleSystemState state;
        ParticleSystemParticles particles;
    };

    // Three benchmarks share this one scene. Two of them advance it, so a later one starts from
    // the positions and ages an earlier one left; the lifetimes are long enough for the live count
    // to stay the same.
    SimulationScene& Scene()
    {
        // Built on the first call, which each benchmark makes before its timed loop, so the set-up
        // is not measured.
        static SimulationScene s_Scene;
        return s_Scene;
    }
}

static void BM_SimulateParticles(benchmark::State& s)
{
    SimulationScene& scene = Scene();
    for (auto _ : s)
    {
        // Each iteration steps on from the result of the last one; nothing is reset in between.
        ParticleSystem::SimulateParticles(scene.readOnly, scene.state, scene.particles, 0, kStep, nullptr);
        benchmark::DoNotOptimize(scene.particles.position.x.data());
    }
    // Items are particles, not steps, so the rate compares directly with the two baselines below.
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
            // Age runs from 0 to 100. A lifetime of 5 seconds has an inverse of 0.2 and gains 0.2
            // * 0.02 * 100 = 0.4 per step, reaching 100 after 250 steps.
            p.agePercent[i] += p.invStartLifetime[i] * kStep * 100.0F;
            // Both velocities count: 0.5 of its own plus 0.1 animated moves x by 0.6 * 0.02 =
            // 0.012.
            p.position.x[i] += (p.velocity.x[i] + p.animatedVelocity.x[i]) * kStep;
            p.position.y[i] += (p.velocity.y[i] + p.animatedVelocity.y[i]) * kStep;
            p.position.z[i] += (p.velocity.z[i] + p.animatedVelocity.z[i]) * kStep;
        }
        // Only counts the dead and removes none, so the array keeps its length. The test is
        // strict: an age of exactly 100 is still alive.
        for (size_t i = 0; i < n; ++i)
            dead += p.agePercent[i] > 100.0F ? 1 : 0;
        // Without a use of the count, the compiler could drop the whole second loop.
        benchmark::DoNotOptimize(dead);
        benchmark::DoNotOptimize(p.position.x.data());
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(kParticles));
}
BENCHMARK(BM_SimulateScalarBaseline);

// A lower bound rather than equal work: age, inverse lifetime and animated velocity, which the
// scalar loop also reads, are not copied.
static void BM_SimulateMemcpyBaseline(benchmark::State& s)
{
    SimulationScene& scene = Scene();
    ParticleSystemParticles& p = scene.particles;
    std::vector<float> target(kParticles * 6);
    for (auto _ : s)
    {
        const ParticleSystemFloatArray* channels[6] = {&p.position.x, &p.position.y, &p.position.z, &p.velocity.x, &p.velocity.y, &p.velocity.z};
        // The channels lie end to end in the target. Velocity x is channel 3 and starts at float
        // 300,000.
        for (int c = 0; c < 6; ++c)
            memcpy(target.data() + size_t(c) * kParticles, channels[c]->data(), kParticles * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so it cannot leave the copies out.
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
            // The cap equals the number emitted per iteration, so an empty system has room for
            // exactly one iteration's particles. The rate of zero below leaves Emit as the source
            // of particles.
            system->SetMaxNumParticles(kEmitted);
            system->GetEmissionModule().data.rate.SetScalar(0.0F);
        }
        GameObject* go;
        ParticleSystem* system;
    };

    // Both emit benchmarks use this one system, so each has to leave it empty for the next
    // iteration and for the other benchmark.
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
        // The reset is kept out of the measured time. Without it the second iteration would emit
        // into a system already at its cap. Pausing has a cost of its own, but it is paid once per
        // 10,000 emissions.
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
    // Counted in particles as in the one-at-a-time run, so the ratio of the two rates is the price
    // of splitting the work into separate calls.
    s.SetItemsProcessed(int64_t(s.iterations()) * kEmitted);
}
BENCHMARK(BM_EmitAllAtOnce);

namespace
{
    const int kEvaluations = 1000000;

    // Three keys give two segments, 0 to 0.4 and 0.4 to 1, so an evaluation has to choose between
    // them.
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
        // Filled once and then only read, so both curve benchmarks evaluate the same times in the
        // same order. About 40 percent fall before the middle key, in no predictable pattern.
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
    // Converted before the timed loop, so only evaluation is measured and not the cost of building
    // the polynomial.
    poly.BuildOptimizedCurve(ThreeKeyCurve(), 1.0F);
    const std::vector<float>& times = Times();
    for (auto _ : s)
    {
        // Summing uses each result, which stops the compiler from discarding evaluations. The
        // addition costs the same in the baseline.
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
                // Directions are not normalised. They serve only as key material here, and both
                // caches get the same values.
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
    // One plane is stored under each key, as its contents play no part in the timing.
    Plane plane;
    for (auto _ : s)
    {
        // A new cache per iteration, so the measured time includes growing it from empty, as it
        // does for the map below.
        PlaneColliderCache_dense_hashmap cache;
        for (int i = 0; i < kCacheOperations; ++i)
            cache.Replace(input.positions[size_t(i)], input.directions[size_t(i)], plane, i, i, 1.0F);
        // Find writes its results to found, a and b; counting the hits keeps the lookups from
        // being optimised away.
        int hits = 0, a = 0, b = 0;
        Plane found;
        for (int i = 0; i < kCacheOperations; ++i)
            hits += cache.Find(input.positions[size_t(i)], input.directions[size_t(i)], found, a, b, 1.0F) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    // Two operations per input, one Replace and one Find, which makes 2,000,000 items per
    // iteration.
    s.SetItemsProcessed(int64_t(s.iterations()) * kCacheOperations * 2);
}
BENCHMARK(BM_PlaneCacheReplaceFind)->Unit(benchmark::kMillisecond);

static void BM_PlaneCacheUnorderedMapBaseline(benchmark::State& s)
{
    const CacheInput& input = Input();
    Plane plane;
    for (auto _ : s)
    {
        // Starts with at least 32 buckets and rehashes as it fills. The key is the 64-bit hash
        // itself, so inputs with equal hashes share one entry and the later one overwrites the
        // earlier.
        std::unordered_map<uint64_t, PlaneData> cache(32);
        for (int i = 0; i < kCacheOperations; ++i)
            cache[ComputeHash(input.positions[size_t(i)], input.directions[size_t(i)], 1.0F)] = PlaneData{plane, i, i};
        int hits = 0;
        // Each key looked up was inserted above with the same arguments, so each lookup hits. Only
        // presence is tested; the stored data is not copied out.
        for (int i = 0; i < kCacheOperations; ++i)
            hits += cache.find(ComputeHash(input.positions[size_t(i)], input.directions[size_t(i)], 1.0F)) != cache.end() ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * kCacheOperations * 2);
}
BENCHMARK(BM_PlaneCacheUnorderedMapBaseline)->Unit(benchmark::kMillisecond);

namespace
{
    const size_t kWriterParticles = 50000;

    struct WriterScene
    {
        // The flag sets both the rotation data and temp.uniformRotation, and the two must agree:
        // the uniform setting is true only when each particle holds the same 0.5.
        explicit WriterScene(bool sameRotation)
        {
            std::mt19937 random(5);
            std::uniform_real_distribution<float> value(-1.0F, 1.0F);
            particles.array_resize(kWriterParticles);
            for (size_t i = 0; i < kWriterParticles; ++i)
            {
                particles.position.assign(i, Vector3f(value(random), value(random), 5.0F + value(random)));
                particles.velocity.assign(i, Vector3f(value(random), value(random), value(random)));
                particles.size[0][i] = 0.2F;
                // With a shared rotation no random number is drawn here, so the two scenes get
                // different positions after the first particle, though from the same distribution.
                particles.rotation[2][i] = sameRotation ? 0.5F : value(random);
                particles.color[i] = ColorRGBA32(0, 255, 255, 255);
                particles.randomSeed[i] = uint32_t(random());
            }
            // The per-draw arrays have to be allocated for the same particle count before the
            // module update below is given them.
            perDraw.Allocate(kWriterParticles, false, false);
            ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), particles, perDraw);
            temp.cameraMatrix.Get(2, 2) = -1.0F;
            // A flip of z is its own inverse, so the same matrix can serve in both directions.
            temp.cameraToWorld = temp.cameraMatrix;
            temp.depthPlane[2] = -1.0F;
            temp.perspMin = 0.0F;
            temp.perspMax = -1.0F;
            temp.uniformRotation = sameRotation;
            data.maxParticleSize = 1.0F;
            // Four vertices per particle, 200,000 in all. The writer fills this buffer anew in
            // each iteration without reallocating it.
            out.resize(kWriterParticles * 4);
        }
        ParticleSystemParticles particles;
        ParticleSystemParticlesTempData perDraw;
        ParticleSystemTempData temp;
        ParticleSystemRendererData data;
        std::vector<ParticleVertex> out;
    };

    void RunWriter(benchmark::State& s, bool sameRotation)
    {
        WriterScene scene(sameRotation);
        for (auto _ : s)
        {
            WriteBillboards(scene.data, scene.temp, scene.particles, scene.perDraw, 0, kWriterParticles, scene.out.data());
            benchmark::DoNotOptimize(scene.out.data());
            benchmark::ClobberMemory();
        }
        // 208 bytes is four vertices of 52 bytes. The number is written out here and in the memcpy
        // baseline, so a change of vertex size has to be carried into both.
        s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kWriterParticles) * 208);
    }
}

static void BM_BillboardWriterPerParticleRotation(benchmark::State& s) { RunWriter(s, false); }
BENCHMARK(BM_BillboardWriterPerParticleRotation)->Unit(benchmark::kMicrosecond);

static void BM_BillboardWriterUniformRotation(benchmark::State& s) { RunWriter(s, true); }
BENCHMARK(BM_BillboardWriterUniformRotation)->Unit(benchmark::kMicrosecond);

static void BM_BillboardMemcpyBaseline(benchmark::State& s)
{
    // Both buffers are filled on construction, so their pages have been written before the timing
    // starts.
    std::vector<uint8_t> from(kWriterParticles * 208, 1), to(kWriterParticles * 208);
    for (auto _ : s)
    {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    s.SetBytesProcessed(int64_t(s.iterations()) * int64_t(kWriterParticles) * 208);
}
BENCHMARK(BM_BillboardMemcpyBaseline)->Unit(benchmark::kMicrosecond);

static void BM_MeshParticlesFourMeshesOf24Vertices(benchmark::State& s)
{
    const size_t count = 10000;
    WriterScene scene(false);
    // The scene was built for 50,000 particles. After cutting it to 10,000, the per-draw data is
    // allocated and computed again so that the counts match.
    scene.particles.array_resize(count);
    scene.perDraw.Allocate(count, false, false);
    ParticleSystem::UpdateModulesNonIncremental(ParticleSystemNonIncrementalModules(), scene.particles, scene.perDraw);
    ParticleSystemTempMeshData m;
    m.meshCount = 4;
    m.normalTangentMask = 2;
    // Each output vertex holds 12 bytes of position, 12 of normal from offset 12 and 4 of colour
    // from offset 24, 28 in all. The vertex buffer below is sized with the same 28.
    m.vertexStride = 28;
    m.normalOffset = 12;
    m.colorOffset = 24;
    std::vector<uint16_t> list(36);
    // Not a real mesh: the 36 indices count through 0 to 23 and begin again, which keeps each one
    // inside the 24 vertices.
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = uint16_t(i % 24);
    const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal);
    for (int j = 0; j < 4; ++j)
    {
        SharedMeshData* shared = KORVI_NEW(SharedMeshData, kMemVertexData)();
        shared->m_VertexData.Resize(24, mask, 0, VertexLayouts::kVertexStreamsDefault, VertexLayouts::kVertexChannelsDefault);
        m.meshes[j].sharedMeshData = shared;
        m.meshes[j].vertexCount = 24;
        m.meshes[j].indexCount = 36;
        // The four meshes point into the same list, which must therefore stay alive and unresized
        // while they are in use.
        m.meshes[j].indices = list.data();
    }
    // Chunks of 2730 particles (65520 vertices), as the preparation cuts them.
    size_t first = 0;
    while (first < count)
    {
        // Advanced before it is stored, so the values written are chunk ends: 2730, 5460, 8190 and
        // 10000. One more particle in a chunk would make 2731 * 24 = 65,544 vertices, beyond what
        // a 16-bit index can reach.
        first = std::min(count, first + 2730);
        m.chunkFirstParticle[m.chunkCount] = int32_t(first);
        m.chunkVertexStart[m.chunkCount] = int32_t(first * 24);
        m.chunkIndexStart[m.chunkCount] = int32_t(first * 36);
        ++m.chunkCount;
    }
    std::vector<uint8_t> vertices(count * 24 * 28);
    std::vector<uint16_t> indices(count * 36);
    for (auto _ : s)
    {
        WriteMeshParticles(scene.temp, m, scene.particles, scene.perDraw, Vector3f::zero, vertices.data(), indices.data());
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    s.SetItemsProcessed(int64_t(s.iterations()) * int64_t(count));
    // Comes after the timed loop because each iteration reads the shared mesh data allocated
    // above.
    ParticleSystemGeometryJob::ReleaseMeshData(m);
}
BENCHMARK(BM_MeshParticlesFourMeshesOf24Vertices)->Unit(benchmark::kMicrosecond);

namespace
{
    std::vector<ParticleSort> SortRecords()
    {
        std::mt19937 random(9);
        // Two records more than are sorted. Both sorts are given kParticles as their length, so
        // the spare ones lie past the range.
        std::vector<ParticleSort> records(kParticles + 2);
        for (size_t i = 0; i < kParticles; ++i)
            records[i] = ParticleSort{ uint32_t(i), uint32_t(random()) };
        return records;
    }

    // 10^5 particles with shuffled ages, sorted oldest in front.
    void ShuffleAges(ParticleSystemParticles& particles)
    {
        // Seeded anew on each call, so each iteration sorts the same ages even though the previous
        // one left the storage in sorted order.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> age(0.0F, 100.0F);
        particles.array_resize(kParticles);
        for (size_t i = 0; i < kParticles; ++i)
        {
            particles.position.assign(i, Vector3f(float(i), 0.0F, 0.0F));
            particles.agePercent[i] = age(random);
        }
    }
}

static void BM_SortRecords(benchmark::State& s)
{
    const std::vector<ParticleSort> original = SortRecords();
    std::vector<ParticleSort> records;
    for (auto _ : s)
    {
        // Sorting is in place, so without a fresh copy the second iteration would get sorted
        // input. The copy is timed, but the std::sort baseline pays for the same one.
        records = original;
        IntroSortParticles(records.data(), kParticles);
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_SortRecords)->Unit(benchmark::kMillisecond);

static void BM_SortRecordsStdSortBaseline(benchmark::State& s)
{
    const std::vector<ParticleSort> original = SortRecords();
    std::vector<ParticleSort> records;
    for (auto _ : s)
    {
        records = original;
        // The end is given as begin plus kParticles, not end(), to leave out the two spare
        // records.
        std::sort(records.begin(), records.begin() + long(kParticles), CompareValue);
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_SortRecordsStdSortBaseline)->Unit(benchmark::kMillisecond);

static void BM_SortStoragePermutedInPlace(benchmark::State& s)
{
    ParticleSystemParticles particles;
    for (auto _ : s)
    {
        s.PauseTiming();
        // The last iteration left the storage sorted, so the ages are scattered again, outside the
        // measured time.
        ShuffleAges(particles);
        s.ResumeTiming();
        Sort(Matrix4x4f::identity, particles, kParticleSortOldestInFront);
        benchmark::DoNotOptimize(particles.agePercent.data());
    }
}
BENCHMARK(BM_SortStoragePermutedInPlace)->Unit(benchmark::kMillisecond);

// The same records, then every channel the storage has gathered into new arrays.
static void BM_SortStorageGatherBaseline(benchmark::State& s)
{
    ParticleSystemParticles particles;
    // Allocated once and reused, unlike the gather arrays below, whose allocation is part of each
    // timed iteration.
    std::vector<ParticleSort> records(kParticles + 2);
    for (auto _ : s)
    {
        s.PauseTiming();
        ShuffleAges(particles);
        s.ResumeTiming();
        GenerateSortIndices(records.data(), Matrix4x4f::identity, particles, kParticleSortOldestInFront);
        // From here on records[i].index names the particle that belongs in slot i.
        IntroSortParticles(records.data(), kParticles);
        // Thirteen float channels. A channel added to the storage has to be added here too, or the
        // baseline moves less data than the sort it is compared with.
        std::vector<ParticleSystemFloatArray*> channels = {
            &particles.position.x, &particles.position.y, &particles.position.z, &particles.velocity.x, &particles.velocity.y,
            &particles.velocity.z, &particles.animatedVelocity.x, &particles.animatedVelocity.y, &particles.animatedVelocity.z,
            &particles.rotation[2], &particles.size[0], &particles.agePercent, &particles.invStartLifetime };
        std::vector<float> gathered(kParticles);
        for (ParticleSystemFloatArray* channel : channels)
        {
            // A channel of another length, such as an empty one, is skipped, because the record
            // indices run up to kParticles - 1.
            if (channel->size() != kParticles)
                continue;
            // If records[0].index is 7, slot 0 takes the value of particle 7. Writing straight
            // into the channel would overwrite values that later slots still have to read.
            for (size_t i = 0; i < kParticles; ++i)
                gathered[i] = (*channel)[records[i].index];
            std::memcpy(channel->data(), gathered.data(), kParticles * sizeof(float));
        }
        // Colours and seeds are not floats, so they go through arrays of their own instead of the
        // channel list.
        std::vector<ColorRGBA32> colors(kParticles);
        std::vector<uint32_t> seeds(kParticles);
        for (size_t i = 0; i < kParticles; ++i)
        {
            colors[i] = particles.color[records[i].index];
            seeds[i] = particles.randomSeed[records[i].index];
        }
        // Copied back like the float channels, so that the storage itself ends up in sorted order,
        // as it does after Sort.
        std::memcpy(particles.color.data(), colors.data(), kParticles * sizeof(ColorRGBA32));
        std::memcpy(particles.randomSeed.data(), seeds.data(), kParticles * sizeof(uint32_t));
        benchmark::DoNotOptimize(particles.agePercent.data());
    }
}
BENCHMARK(BM_SortStorageGatherBaseline)->Unit(benchmark::kMillisecond);
