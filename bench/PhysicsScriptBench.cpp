// What scripts pay for scene queries, beside the baseline in one run: 10^5
// Physics.RaycastNonAlloc calls from C# (an 8-element array, 5 hits) against
// the same C# loop over an extern registered by hand that runs the native
// query into a list it reuses; the managed bytes each call allocates; and
// RaycastAll quoted beside them. The scene is five unit boxes stacked under
// the ray in the physics manager's scene; the program stops at once unless
// the native query and both script forms see all five.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/PhysicsManager.h"
#include "Runtime/Dynamics/PhysicsQuery.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include <mono/metadata/mono-gc.h>
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kCalls = 100000;
    const Vector3f kOrigin(0.0f, 12.0f, 0.0f);
    const Vector3f kDown(0.0f, -1.0f, 0.0f);

    RaycastHit gReusedHits[8];

    int RawRaycastNonAlloc(const Vector3f* origin, const Vector3f* direction, float maxDistance)
    {
        return GetPhysicsManager().GetPhysicsQuery().RaycastNonAlloc(Ray(*origin, *direction), gReusedHits, 8, maxDistance, -1, 0);
    }

    void RegisterBenchCalls()
    {
        RegisterAllInternalCalls();
        mono_add_internal_call("Korvi.Tests.PhysicsQueryBench::RawRaycastNonAlloc", reinterpret_cast<const void*>(&RawRaycastNonAlloc));
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        std::vector<GameObject*> boxes;

        Bench() : ManagedBenchRuntime("korvi-physics-script-bench", &RegisterBenchCalls)
        {
            loops = manager->GetMonoClass("PhysicsQueryBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            GameObject::InitializeMessageHandlers();
            if (GetTimeManagerPtr() == nullptr)
            {
                Object* time = Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault);
                time->Reset();
                SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            }
            PhysicsManager* physics = static_cast<PhysicsManager*>(Object::Produce(PhysicsManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            SetManagerPtrInContext(ManagerContext::kPhysicsManager, physics);
            physics->AwakeFromLoad(kDefaultAwakeFromLoad);
            SetIsWorldPlaying(true);
            for (int i = 0; i < 5; ++i)
            {
                GameObject& box = CreateGameObject("Box", "Transform", "BoxCollider", nullptr);
                box.GetComponentTransform().SetPosition(Vector3f(0.0f, 0.5f + 2.0f * float(i), 0.0f));
                boxes.push_back(&box);
            }
            // Every query must see the five boxes, native and scripted.
            if (RawRaycastNonAlloc(&kOrigin, &kDown, 30.0f) != 5 || Loop("NonAlloc", 1) != 5 || Loop("All", 1) != 5)
                abort();
        }

        int64_t AllocatedBytes()
        {
            MonoMethod* method = mono_class_get_method_from_name(loops, "AllocatedBytes", 0);
            MonoObject* exception = nullptr;
            MonoObject* value = method ? mono_runtime_invoke(method, nullptr, nullptr, &exception) : nullptr;
            if (exception != nullptr || value == nullptr)
                abort();
            return *static_cast<int64_t*>(mono_object_unbox(value));
        }

        int Loop(const char* name, int count)
        {
            MonoMethod* method = mono_class_get_method_from_name(loops, name, 2);
            if (method == nullptr)
                abort();
            Vector3f origin = kOrigin;
            void* args[] = {&origin, &count};
            MonoObject* exception = nullptr;
            MonoObject* value = mono_runtime_invoke(method, nullptr, args, &exception);
            if (exception != nullptr || value == nullptr)
                abort();
            return *static_cast<int*>(mono_object_unbox(value));
        }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }
}

// One C# loop of 10^5 queries per iteration; over a loop of 1,000 first,
// per call: "used size/call" what the collector's used size grew by (its
// nursery buffers hide small allocations from it), "allocated/call" the
// managed bytes the thread allocated.
static void BM_ScriptRaycast(benchmark::State& state, const char* loop)
{
    Bench& bench = GetBench();
    // Few enough calls that no collection comes between the two sizes even
    // for RaycastAll's arrays.
    const int kCountedCalls = 1000;
    int hits = bench.Loop(loop, kCountedCalls);
    const int64_t before = mono_gc_get_used_size();
    const int64_t allocatedBefore = bench.AllocatedBytes();
    hits += bench.Loop(loop, kCountedCalls);
    const int64_t allocated = bench.AllocatedBytes() - allocatedBefore;
    const int64_t grown = mono_gc_get_used_size() - before;
    for (auto _ : state)
        hits += bench.Loop(loop, kCalls);
    benchmark::DoNotOptimize(hits);
    state.counters["hits/call"] = double(hits) / double(2 * kCountedCalls + kCalls * state.iterations());
    state.counters["used size/call"] = double(grown) / double(kCountedCalls);
    state.counters["allocated/call"] = double(allocated) / double(kCountedCalls);
    state.SetItemsProcessed(state.iterations() * kCalls);
}
// Side by side: the script API (target at most 1.3x the raw extern, no
// managed bytes per call) and RaycastAll, quoted.
BENCHMARK_CAPTURE(BM_ScriptRaycast, RaycastNonAlloc, "NonAlloc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptRaycast, RawExternNativeQuery, "Raw")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptRaycast, RaycastAll, "All")->Unit(benchmark::kMillisecond);
