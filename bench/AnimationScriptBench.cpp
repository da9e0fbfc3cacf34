// What scripts pay to reach an animator's parameters, from C#, beside the
// baselines in the same run: 10^6 SetFloat by a 16-character name against
// SetFloat by its hash (the name is hashed from the managed string as it
// is: no copy, so no engine allocation; "engineAllocationsPerCall"), and
// Animator.StringToHash against a raw internal call registered here that
// converts the string to UTF-8 and hashes it with zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Animation/AnimatorController.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/ManagedBenchRuntime.h"
#include "bench/EngineAllocationCount.h"

namespace
{
    const int kCalls = 1000000;

    int32_t RawZlibHash(MonoString* name)
    {
        if (name == nullptr)
            return 0;
        char* utf8 = mono_string_to_utf8(name);
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(utf8), uInt(strlen(utf8)));
        mono_free(utf8);
        return int32_t(crc);
    }

    template<class T>
    T& Asset()
    {
        T* object = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        return *object;
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        Animator* animator = nullptr;

        Bench() : ManagedBenchRuntime("korvi-animation-script-bench")
        {
            mono_add_internal_call("Korvi.Tests.AnimationScriptBench::RawZlibHash", reinterpret_cast<const void*>(&RawZlibHash));
            loops = manager->GetMonoClass("AnimationScriptBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            AnimationClip& a = Asset<AnimationClip>();
            AnimationClip& b = Asset<AnimationClip>();
            controller_test::MakeCurveClip(a, "A", [](float t) { return t; }, 1.0F);
            controller_test::MakeCurveClip(b, "B", [](float t) { return t; }, 1.0F);
            AnimatorController& controller = Asset<AnimatorController>();
            // The float parameter under the loops' 16-character name.
            controller_test::BuildTwoStateController(controller, a, b, controller_test::kOneLayer, controller_test::kExitTime, 0.25F, "SpeedOfTheDancer");
            GameObject& rig = CreateGameObject("Rig", "Transform", nullptr);
            animator = static_cast<Animator*>(AddComponent(rig, Animator::GetClassIDStatic(), nullptr, nullptr));
            animator->SetRuntimeAnimatorController(&controller);
            float value = 0.0F;
            if (!animator->Prepare() || animator->GetFloat(int(Animator::StringToCRC32("SpeedOfTheDancer")), value) != kGetSetSuccess)
                abort();
        }

        MonoObject* Call(const char* name, std::vector<void*> args) { return CallStatic(loops, name, std::move(args)); }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }

    void TimeLoop(benchmark::State& state, const char* loop, bool withAnimator)
    {
        Bench& bench = GetBench();
        auto run = [&](int count) {
            if (withAnimator)
                bench.Call(loop, {Scripting::ScriptingWrapperFor(bench.animator), &count});
            else
                bench.Call(loop, {&count});
        };
        for (auto _ : state)
            run(kCalls);
        state.SetItemsProcessed(state.iterations() * kCalls);
        // Counted on a short run of their own: the count logs every block.
        const int kCounted = 1000;
        EngineAllocationCount allocations;
        allocations.Start();
        run(kCounted);
        state.counters["engineAllocationsPerCall"] = double(allocations.Stop()) / kCounted;
    }
}

static void BM_SetFloatBy16CharacterName(benchmark::State& state) { TimeLoop(state, "SetFloatByName", true); }
// The baseline: the same parameter by its hash.
static void BM_SetFloatByIDBaseline(benchmark::State& state) { TimeLoop(state, "SetFloatByID", true); }
static void BM_StringToHash(benchmark::State& state) { TimeLoop(state, "StringToHash", false); }
// The baseline: a raw internal call hashing the UTF-8 bytes with zlib.
static void BM_RawZlibHashBaseline(benchmark::State& state) { TimeLoop(state, "RawHash", false); }

BENCHMARK(BM_SetFloatBy16CharacterName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFloatByIDBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringToHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawZlibHashBaseline)->Unit(benchmark::kMillisecond);
