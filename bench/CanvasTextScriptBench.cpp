// What scripts pay to read a text generator's vertices into a List and to
// split a vertex List into six stream Lists, from C#, for 4,000 vertices,
// beside the baseline in the same run: a C++ loop splitting the same
// vertices into six native arrays. Reported per vertex (items), with the
// managed bytes allocated per call ("managedBytes", 0 once the lists hold
// their arrays: the backing arrays are reused).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <utility>
#include <vector>
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/TextRendering/BoxFontTestSupport.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/ScriptingTextGenerator.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kCharacters = 1000;  // 4,000 vertices with the end's
    const int kCallsPerIteration = 16;

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        TextRenderingPrivate::Font* font = nullptr;
        int vertices = 0;

        Bench() : ManagedBenchRuntime("korvi-canvas-text-script-bench")
        {
            loops = manager->GetMonoClass("CanvasTextBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            font = static_cast<TextRenderingPrivate::Font*>(
                Object::Produce(TextRenderingPrivate::Font::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            TextRenderingTests::SetUpBoxFont(*font);
            int characters = kCharacters;
            vertices = *static_cast<int*>(mono_object_unbox(Call("Prepare", {Scripting::ScriptingWrapperFor(font), &characters})));
            if (vertices != 4 * kCharacters)
                abort();
        }

        MonoObject* Call(const char* name, std::vector<void*> args) { return CallStatic(loops, name, std::move(args)); }

        int64_t Loop(const char* name)
        {
            int count = kCallsPerIteration;
            return *static_cast<int64_t*>(mono_object_unbox(Call(name, {&count})));
        }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }

    void RunScriptLoop(benchmark::State& state, const char* name)
    {
        Bench& bench = GetBench();
        bench.Loop(name);  // the first frame may still grow the lists
        int64_t bytes = 0;
        for (auto _ : state)
            bytes += bench.Loop(name);
        state.SetItemsProcessed(state.iterations() * kCallsPerIteration * bench.vertices);
        state.counters["managedBytes"] = benchmark::Counter(double(bytes) / double(state.iterations() * kCallsPerIteration));
    }
}

static void BM_GetVerticesInternalFromScript(benchmark::State& state) { RunScriptLoop(state, "GetVertices"); }

static void BM_SplitUIVertexStreamsInternalFromScript(benchmark::State& state) { RunScriptLoop(state, "Split"); }

// The baseline: the same vertices split into six native arrays by a plain loop.
static void BM_SplitIntoNativeArraysBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    TextRenderingPrivate::ScriptingTextGenerator generator;
    const std::string text(kCharacters - 1, 'A');
    TextRenderingPrivate::ScriptingTextGenerator::GetStringRenderInfo(generator, text.c_str(), bench.font, ColorRGBA32(255, 255, 255, 255), 16,
                                                                      1, 1, 0, false, false, 10, 20, 1, 1, false, 0, Vector2f(100, 100),
                                                                      Vector2f(0.5f, 0.5f), false, false, false);
    const dynamic_array<UI::UIVertex>& source = generator.GetVertices();
    const size_t n = source.size();
    std::vector<Vector3f> positions(n), normals(n);
    std::vector<ColorRGBA32> colors(n);
    std::vector<Vector2f> uv0(n), uv1(n);
    std::vector<Vector4f> tangents(n);
    for (auto _ : state)
    {
        for (int call = 0; call < kCallsPerIteration; ++call)
        {
            for (size_t i = 0; i < n; ++i)
                positions[i] = source[i].position;
            for (size_t i = 0; i < n; ++i)
                normals[i] = source[i].normal;
            for (size_t i = 0; i < n; ++i)
                colors[i] = source[i].color;
            for (size_t i = 0; i < n; ++i)
                uv0[i] = source[i].uv0;
            for (size_t i = 0; i < n; ++i)
                uv1[i] = source[i].uv1;
            for (size_t i = 0; i < n; ++i)
                tangents[i] = source[i].tangent;
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration * int64_t(n));
}

BENCHMARK(BM_GetVerticesInternalFromScript);
BENCHMARK(BM_SplitUIVertexStreamsInternalFromScript);
BENCHMARK(BM_SplitIntoNativeArraysBaseline);
