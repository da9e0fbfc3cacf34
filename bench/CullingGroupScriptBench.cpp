// What scripts pay for culling-group queries and frustum box tests, each
// beside its baseline in the same run: a query of 10^5 visible spheres into
// a result buffer and counting only, against a plain loop over a uint8_t
// state array; GeometryUtility.TestPlanesAABB 10^6 times from C# through its
// binding, against the same C# loop over a raw internal call that calls
// IntersectAABBFrustum itself (and over one taking the box by value).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    // Signed here, but cast to unsigned where a query takes a capacity or returns a count.
    const int kSpheres = 100000;
    const int kBoxTests = 1000000;
    // An arbitrary id: the group's target and the cull in the constructor must carry the same one,
    // or the check after the cull aborts.
    const int kCamera = 4242;

    // Reads the planes in place from the managed array's first element. The array must hold at
    // least six, since 0x3F sets bits 0 to 5, one per plane.
    bool RawTestPlanesAABB(MonoArray* planes, const AABB* bounds)
    {
        return IntersectAABBFrustum(*bounds, reinterpret_cast<const Plane*>(mono_array_addr_with_size(planes, sizeof(Plane), 0)), 0x3F);
    }

    // Differs from the call above only in how the box arrives, so the gap between their timings is
    // the cost of passing it.
    bool RawTestPlanesAABBStructByValue(MonoArray* planes, AABB bounds)
    {
        return IntersectAABBFrustum(bounds, reinterpret_cast<const Plane*>(mono_array_addr_with_size(planes, sizeof(Plane), 0)), 0x3F);
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        std::vector<Vector4f> spheres;
        std::vector<uint8_t> states;
        std::vector<unsigned> result;
        CullingGroup* group = nullptr;

        // The internal calls are registered before any managed loop runs, because Mono looks them
        // up by these exact names when a method first needs them.
        Bench() : ManagedBenchRuntime("korvi-culling-group-script-bench")
        {
            mono_add_internal_call("Korvi.Tests.CullingGroupScriptBench::RawTestPlanesAABB", reinterpret_cast<const void*>(&RawTestPlanesAABB));
            mono_add_internal_call("Korvi.Tests.CullingGroupScriptBench::RawTestPlanesAABBStructByValue",
                                   reinterpret_cast<const void*>(&RawTestPlanesAABBStructByValue));
            loops = manager->GetMonoClass("CullingGroupScriptBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            CullingGroupManager::InitializeClass();
            spheres.resize(kSpheres);
            // A grid of 100 x 100 x 10 distinct centres: i = 12345 gives x = 45, y = 123 % 100 =
            // 23, z = 1.
            for (int i = 0; i < kSpheres; i++)
                spheres[size_t(i)] = Vector4f(float(i % 100), float(i / 100 % 100), float(i / 10000), 0.5f);
            group = new CullingGroup();
            group->Init();
            group->SetTargetCamera(kCamera);
            // The vector is a member and is not resized after this, so the pointer stays valid as
            // long as the bench.
            group->SetBoundingSpheres(spheres.data(), unsigned(kSpheres));
            group->SetEventSink([](CullingGroup&, const CullingGroupEvent*, unsigned, void*) {}, nullptr);
            // A cull without planes: every sphere visible, as the baseline's states.
            SceneCullingParameters parameters;
            CullingOutput output;
            JobFence none;
            CullingGroupManager::Get()->CullAndSendEvents(parameters, kCamera, output, none);
            // Counting with a null buffer proves that the cull marked all spheres visible;
            // otherwise the queries would do less work than the baseline loop.
            if (group->QueryIndices(true, -1, kCullingQueryIgnoreDistance, nullptr, 0, 0) != unsigned(kSpheres))
                abort();
            states.assign(size_t(kSpheres), uint8_t(0x80));
            // Sized once for the largest result, so no timed loop allocates.
            result.resize(size_t(kSpheres));
        }

        int Call(const char* name, int count) { return CallIntMethod(loops, name, count); }
    };

    Bench& GetBench()
    {
        // Built by the first benchmark that runs and shared by the rest. Each fetches it before
        // its state loop, which keeps the setup out of the timing.
        static Bench s_Bench;
        return s_Bench;
    }
}

static void BM_CullingGroupQueryIntoBuffer(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.group->QueryIndices(true, -1, kCullingQueryIgnoreDistance, bench.result.data(), 0, unsigned(kSpheres)));
}

// The same filter as the buffer query, so the difference between the two is the cost of writing
// the indices.
static void BM_CullingGroupQueryCountOnly(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.group->QueryIndices(true, -1, kCullingQueryIgnoreDistance, nullptr, 0, 0));
}

static void BM_StateArrayLoopBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
    {
        unsigned found = 0;
        const uint8_t* states = bench.states.data();
        unsigned* out = bench.result.data();
        // found never exceeds i, so the writes stay inside the result buffer; with every state
        // 0x80 the branch is always taken.
        for (unsigned i = 0; i < unsigned(kSpheres); i++)
            if ((states[i] & 0x80) != 0)
                out[found++] = i;
        benchmark::DoNotOptimize(found);
        // Makes the stores into the buffer count as observed, so the compiler can't drop them.
        benchmark::ClobberMemory();
    }
}

static void BM_TestPlanesAABBFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    // One native-to-managed call covers the whole loop, so its own cost is spread over 10^6 tests.
    // A returned number other than kBoxTests stops the run.
    for (auto _ : state)
        if (bench.Call("TestPlanes", kBoxTests) != kBoxTests)
            abort();
}

static void BM_TestPlanesAABBRawCallBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        if (bench.Call("RawTestPlanes", kBoxTests) != kBoxTests)
            abort();
}

// The raw test as an extern taking the box by value, against the raw call.
static void BM_TestPlanesAABBRawCallStructByValue(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        if (bench.Call("RawTestPlanesStructByValue", kBoxTests) != kBoxTests)
            abort();
}

// With 10^5 spheres per iteration, 100 microseconds means 1 ns per sphere.
BENCHMARK(BM_CullingGroupQueryIntoBuffer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CullingGroupQueryCountOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateArrayLoopBaseline)->Unit(benchmark::kMicrosecond);
// With 10^6 tests per iteration, the milliseconds shown read directly as nanoseconds per test.
BENCHMARK(BM_TestPlanesAABBFromScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPlanesAABBRawCallBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestPlanesAABBRawCallStructByValue)->Unit(benchmark::kMillisecond);
