// What a script pays for a terrain's heights, beside its baseline in the
// same run: TerrainData.GetHeights of a whole 513 x 513 heightmap (the
// binding's checks, a new [513, 513] managed array and the samples
// converted into it) against a memcpy of the same 263,169 floats, and the
// new managed array alone with its pages touched, the runtime's share.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainScriptBindings.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kSide = 513;

    struct Bench : ManagedBenchRuntime
    {
        TerrainData* data = nullptr;
        uint32_t handle = 0;
        std::vector<float> source = std::vector<float>(size_t(kSide) * kSide);
        std::vector<float> target = std::vector<float>(size_t(kSide) * kSide);

        Bench() : ManagedBenchRuntime("korvi-terrain-script-bench")
        {
            data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            data->Reset();
            data->AwakeFromLoad(kDefaultAwakeFromLoad);
            data->GetHeightmap().SetResolution(kSide);
            if (data->GetHeightmap().GetWidth() != kSide)
                abort();
            for (size_t i = 0; i < source.size(); ++i)
                source[i] = float(i % 977) / 977.0f;
            data->GetHeightmap().SetHeights(0, 0, kSide, kSide, source.data(), false);
            handle = mono_gchandle_new(Scripting::ScriptingWrapperFor(data), false);
        }
    };

    Bench& Fixture()
    {
        static Bench bench;
        return bench;
    }

    void BM_GetHeights513(benchmark::State& state)
    {
        Bench& b = Fixture();
        MonoObject* wrapper = mono_gchandle_get_target(b.handle);
        for (auto _ : state)
        {
            ScriptingExceptionRecord exception;
            ScriptingArrayPtr heights = TerrainScriptBindings::GetHeights(wrapper, 0, 0, kSide, kSide, exception);
            if (heights == nullptr || exception.IsSet())
                abort();
            benchmark::DoNotOptimize(heights);
        }
    }
    BENCHMARK(BM_GetHeights513);

    void BM_MemcpyHeights513Baseline(benchmark::State& state)
    {
        Bench& b = Fixture();
        for (auto _ : state)
        {
            std::memcpy(b.target.data(), b.source.data(), b.source.size() * sizeof(float));
            benchmark::ClobberMemory();
        }
    }
    BENCHMARK(BM_MemcpyHeights513Baseline);

    // The runtime's share that the call cannot avoid: the new [513, 513]
    // float array alone, each of its pages touched once.
    void BM_NewHeightArray513(benchmark::State& state)
    {
        Fixture();
        for (auto _ : state)
        {
            ScriptingArrayPtr array = scripting_array_new_2d(mono_get_single_class(), sizeof(float), kSide, kSide);
            // One write per page: a fresh large array's pages fault in on first touch.
            float* first = static_cast<float*>(scripting_array_element_ptr(array, 0, sizeof(float)));
            for (size_t i = 0; i < size_t(kSide) * kSide; i += 1024)
                first[i] = 1.0f;
            benchmark::DoNotOptimize(array);
        }
    }
    BENCHMARK(BM_NewHeightArray513);
}
