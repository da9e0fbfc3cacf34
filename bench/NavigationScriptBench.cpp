// What a script's NavMeshPath.corners costs beside its baseline in the same
// run: the binding's CalculateCornersInternal (the corner buffer on the
// stack, the corners copied into a new managed array) on a path of about 50
// polygons, against the navigation manager's own corner query into a stack
// buffer of the same size. Both run on the real runtime over a navmesh of
// the tile writer: one tile of small triangles, the path across its
// diagonal. The engine blocks one binding call takes are a counter (0 is
// the target).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavMeshScriptBindings.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Testing/ManagedBenchRuntime.h"
#include "bench/EngineAllocationCount.h"

namespace
{
    struct Bench : ManagedBenchRuntime
    {
        navigation_tests::NavigationObjects made;
        NavMeshPath path;
        int layer = 0;

        Bench() : ManagedBenchRuntime("korvi-navigation-script-bench")
        {
            if (GetNavMeshManagerPtr() == nullptr)
                InitializeNavMeshManager();
            NavMeshTileWriter::GridSpec spec = navigation_tests::FlatSpec();
            spec.cells = 25;
            spec.cellKind = [](int, int) { return 2; };
            layer = GetNavMeshManager().LoadData(&made.MakeData({NavMeshTileWriter::Grid(spec)}));
            dtQueryFilter filter;
            const int polygons =
                layer != 0 ? GetNavMeshManager().CalculatePolygonPath(&path, Vector3f(0.1f, 0.0f, 0.2f), Vector3f(7.9f, 0.0f, 7.7f), filter) : 0;
            if (polygons < 40 || polygons > 64)
            {
                fprintf(stderr, "the benchmark's path has %d polygons, not about 50\n", polygons);
                abort();
            }
        }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }
}

static void BM_CalculateCornersInternal(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
    {
        ScriptingArrayPtr corners = NavMeshScriptBindings::CalculateCornersInternal(bench.path);
        if (scripting_array_length_safe(corners) < 2)
            abort();
        benchmark::DoNotOptimize(corners);
    }
    state.counters["polygons"] = bench.path.GetPolygonCount();
    // The engine blocks one call takes (its managed array is the runtime's).
    EngineAllocationCount count;
    count.Start();
    benchmark::DoNotOptimize(NavMeshScriptBindings::CalculateCornersInternal(bench.path));
    state.counters["engineAllocations"] = double(count.Stop());
}

static void BM_CalculatePathCornersNativeBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
    {
        Vector3f corners[64 + 2];
        const int capacity = bench.path.GetPolygonCount() + 2;
        if (capacity > 66 || GetNavMeshManager().CalculatePathCorners(corners, capacity, bench.path) < 2)
            abort();
        benchmark::DoNotOptimize(corners);
    }
}

BENCHMARK(BM_CalculateCornersInternal);
BENCHMARK(BM_CalculatePathCornersNativeBaseline);
