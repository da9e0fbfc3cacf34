// What scripts pay to drive particle systems, from C#, beside the baselines
// in the same run: a synchronised setter with no update outstanding against
// the renderer's generated field setter (the same call frame without the
// wait); GetParticles of 10,000 particles against memcpy of 10,000 × 120
// bytes; and a frame of 100 systems with 20 getters and 20 setters each
// between the start and the end of the particle update, whose finishing
// step runs once ("finishingStepsPerFrame").
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Scripting/ModuleScriptingClassTables.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kCalls = 1000;
    const int kParticles = 10000;
    const int kSystems = 100;

    ParticleSystem& MakeSystem(const char* name)
    {
        ParticleSystem& system = *CreateGameObject(name, "Transform", "ParticleSystem", nullptr).QueryComponent<ParticleSystem>();
        system.GetEmissionModule().data.rate.SetScalar(0.0F);
        system.SetMaxNumParticles(kParticles);
        return system;
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        ParticleSystem* full = nullptr;
        std::vector<ParticleSystem*> systems;
        ScriptingArrayPtr systemArray = nullptr;
        ScriptingArrayPtr particleArray = nullptr;

        Bench() : ManagedBenchRuntime("korvi-particle-script-bench")
        {
            loops = manager->GetMonoClass("ParticleScriptBench", "Korvi.Tests");
            if (loops == nullptr || gParticleSystemManager == nullptr)
                abort();
            // The update phases run on a frame delta of their own: no time manager here.
            SetParticleFrameDeltaSourceForTests([] { return 0.02F; });
            full = &MakeSystem("Full");
            full->Emit(kParticles);
            if (full->GetParticleCount() != size_t(kParticles))
                abort();
            particleArray = scripting_array_new(GetParticleSystemScriptingClasses().particleSystemParticle, sizeof(ParticleSystemParticle), kParticles);
            MonoClass* systemClass = mono_object_get_class(reinterpret_cast<MonoObject*>(Scripting::ScriptingWrapperFor(full)));
            systemArray = scripting_array_new(systemClass, sizeof(ScriptingObjectPtr), kSystems);
            for (int i = 0; i < kSystems; ++i)
            {
                systems.push_back(&MakeSystem("Frame"));
                systems.back()->Play();
                SetScriptingArrayObjectElement(systemArray, i, Scripting::ScriptingWrapperFor(systems.back()));
            }
            mono_gchandle_new(reinterpret_cast<MonoObject*>(particleArray), true);
            mono_gchandle_new(reinterpret_cast<MonoObject*>(systemArray), true);
        }

        MonoObject* Call(const char* name, std::vector<void*> args) { return CallStatic(loops, name, std::move(args)); }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }
}

static void BM_SyncedSetterWithNothingOutstanding(benchmark::State& state)
{
    Bench& bench = GetBench();
    int count = kCalls;
    for (auto _ : state)
        bench.Call("SetLoop", {Scripting::ScriptingWrapperFor(bench.full), &count});
    state.SetItemsProcessed(state.iterations() * kCalls);
}

// The baseline: a generated field setter of the renderer.
static void BM_FieldSetterBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    ParticleSystemRenderer* renderer = bench.full->GetGameObject().QueryComponent<ParticleSystemRenderer>();
    int count = kCalls;
    for (auto _ : state)
        bench.Call("SetLengthScale", {Scripting::ScriptingWrapperFor(renderer), &count});
    state.SetItemsProcessed(state.iterations() * kCalls);
}

static void BM_GetParticlesOf10000(benchmark::State& state)
{
    Bench& bench = GetBench();
    // The frame benchmark ages the system's particles: a full set again.
    bench.full->Clear();
    bench.full->Emit(kParticles);
    if (bench.full->GetParticleCount() != size_t(kParticles))
        abort();
    int count = 1;
    for (auto _ : state)
        bench.Call("GetParticles", {Scripting::ScriptingWrapperFor(bench.full), bench.particleArray, &count});
    state.SetBytesProcessed(state.iterations() * int64_t(kParticles) * int64_t(sizeof(ParticleSystemParticle)));
}

// The baseline: the same bytes copied by memcpy.
static void BM_MemcpyOf10000ParticlesBaseline(benchmark::State& state)
{
    std::vector<ParticleSystemParticle> from(kParticles), to(kParticles);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), sizeof(ParticleSystemParticle) * kParticles);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kParticles) * int64_t(sizeof(ParticleSystemParticle)));
}

static void BM_FrameOf100SystemsWith40Calls(benchmark::State& state)
{
    Bench& bench = GetBench();
    int64_t steps = 0;
    for (auto _ : state)
    {
        ParticleSystem::BeginUpdateAll();
        const bool outstanding = gParticleSystemManager->updateJobsPending;
        bench.Call("Frame", {bench.systemArray});
        steps += outstanding && !gParticleSystemManager->updateJobsPending ? 1 : 0;
        ParticleSystem::SyncJobs(true);
        ParticleSystem::EndUpdateAll();
    }
    state.SetItemsProcessed(state.iterations() * kSystems * 40);
    state.counters["finishingStepsPerFrame"] = benchmark::Counter(double(steps) / double(state.iterations()));
}

BENCHMARK(BM_SyncedSetterWithNothingOutstanding);
BENCHMARK(BM_FieldSetterBaseline);
BENCHMARK(BM_GetParticlesOf10000);
BENCHMARK(BM_MemcpyOf10000ParticlesBaseline);
BENCHMARK(BM_FrameOf100SystemsWith40Calls);
