// What scripts pay for a 2D NonAlloc ray beside its baseline in the same
// run: 10^5 Physics2D.RaycastNonAlloc calls from C# into an array of 8 that
// 5 boxes fill, through the generated binding, against the same C# loop over
// a raw internal call that runs the manager's query into a list it reuses
// and writes the hits with the same writer. The managed bytes the binding's
// loop allocates per call are a counter (0 is the target).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DModule.h"
#include "Runtime/Physics2D/Physics2DQueries.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kCalls = 100000;
    const int kHits = 5;

    int RawRaycastNonAlloc(const Vector2f* origin, const Vector2f* direction, MonoArray* results, float distance)
    {
        static dynamic_array<RaycastHit2D> s_Hits(kMemTempAlloc);
        GetPhysicsManager2D()->RaycastAll(*origin, *direction, distance, ~0u, -INFINITY, INFINITY, nullptr, false, s_Hits);
        return WriteRaycastHits2DToScripting(reinterpret_cast<ScriptingArrayPtr>(results), s_Hits.data(), static_cast<int>(s_Hits.size()));
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;

        Bench() : ManagedBenchRuntime("korvi-physics2d-script-bench")
        {
            mono_add_internal_call("Korvi.Tests.Physics2DScriptBench::RawRaycastNonAlloc", reinterpret_cast<const void*>(&RawRaycastNonAlloc));
            loops = manager->GetMonoClass("Physics2DScriptBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            if (GetTimeManagerPtr() == nullptr)
                InstallManager<TimeManager>(ManagerContext::kTimeManager);
            if (GetIPhysics2D() == nullptr)
                InitializePhysics2DModule();
            Physics2DSettings* settings = InstallManager<Physics2DSettings>(ManagerContext::kPhysics2DSettings);
            settings->Reset();
            settings->AwakeFromLoad(kDefaultAwakeFromLoad);
            for (int i = 0; i < kHits; i++)
                CreateGameObject("Box", "Transform", "BoxCollider2D", nullptr).GetComponentTransform().SetPosition(Vector3f(2.0f + 2.0f * i, 0, 0));
            if (Call("Script", 1) != kHits || Call("Raw", 1) != kHits)
                abort();
        }

        int Call(const char* name, int count) { return CallIntMethod(loops, name, count); }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }
}

static void BM_RaycastNonAllocFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        if (bench.Call("Script", kCalls) != kCalls * kHits)
            abort();
    state.counters["managedBytesPerCall"] = double(bench.Call("ScriptBytes", kCalls)) / kCalls;
}

static void BM_RaycastNonAllocRawCallBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
        if (bench.Call("Raw", kCalls) != kCalls * kHits)
            abort();
}

BENCHMARK(BM_RaycastNonAllocFromScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RaycastNonAllocRawCallBaseline)->Unit(benchmark::kMillisecond);
