// Drawing from scripts against the same work done natively, on the recording
// null device: Graphics.DrawMesh of 1,000 meshes from a C# loop against 1,000
// native one-frame mesh renderers of the same meshes and material through the
// render loop's list (both cleared after each frame), and the same C# loop
// into a native function that does nothing, the least such a loop can cost
// (the call into native code and back); 10^4 GL quads of four
// GL.Vertex3 each from C# against the same C# loop over hand-registered raw
// calls that forward to the device's immediate mode, and against the native
// immediate loop itself.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <vector>
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RendererScene.h"
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/Export/ShaderBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kMeshCount = 1000;
    const int kQuadCount = 10000;

    void RawBegin(int mode) { GetGfxDevice().ImmediateBegin(mode == 7 ? kPrimitiveQuads : kPrimitiveTriangles, s_ScriptingCurrentChannels); }
    void RawVertex3(float x, float y, float z) { GetGfxDevice().ImmediateVertex(x, y, z); }
    void RawEnd() { GetGfxDevice().ImmediateEnd(); }
    void RawEmptyDraw(void*, void*, void*, void*, void*) {}

    void RegisterBenchCalls()
    {
        RegisterAllInternalCalls();
        mono_add_internal_call("Korvi.Tests.ScriptDrawingBench::RawBegin", reinterpret_cast<const void*>(&RawBegin));
        mono_add_internal_call("Korvi.Tests.ScriptDrawingBench::RawVertex3", reinterpret_cast<const void*>(&RawVertex3));
        mono_add_internal_call("Korvi.Tests.ScriptDrawingBench::RawEnd", reinterpret_cast<const void*>(&RawEnd));
        mono_add_internal_call("Korvi.Tests.ScriptDrawingBench::RawEmptyDraw", reinterpret_cast<const void*>(&RawEmptyDraw));
    }

    class BenchGpuProgram : public GpuProgram
    {
    };
    GpuProgram* BenchGpuProgramFactory(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&) { return new BenchGpuProgram(); }

    class BenchScreen : public HeadlessScreenManager
    {
    public:
        BenchScreen() { HeadlessScreenManager::SetResolutionImmediate(640, 360, false, 0); }
    };

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        GfxDeviceNull device;
        Shader* shader = nullptr;
        Material* material = nullptr;
        std::vector<Mesh*> meshes;
        MonoArray* meshArray = nullptr;
        uint32_t meshArrayHandle = 0;

        Bench() : ManagedBenchRuntime("korvi-drawing-bench", &RegisterBenchCalls)
        {
            loops = manager->GetMonoClass("ScriptDrawingBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            SetGfxDevice(&device);
            device.SetRecording(false);
            SetGpuProgramFactory(&BenchGpuProgramFactory);
            ShaderPassContextInitialize();
            SetScreenManagerCreator([]() -> ScreenManager* { return new BenchScreen(); });
            InitScreenManager();
            shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            shader->SetScript(core::string("Shader \"Bench/Drawn\" { SubShader { Pass {"
                                           " Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }"));
            material = Material::CreateMaterial(*shader, 0);
            if (material == nullptr)
                abort();
            for (int i = 0; i < kMeshCount; i++)
            {
                Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                mesh->Reset();
                const Vector3f corners[3] = {Vector3f(0, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 0, 0)};
                const uint16_t indices[3] = {0, 1, 2};
                mesh->SetVertices(corners, 3);
                mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles);
                meshes.push_back(mesh);
            }
            MonoObject* first = static_cast<MonoObject*>(Scripting::ScriptingWrapperFor(meshes[0]));
            meshArray = mono_array_new(mono_domain_get(), mono_object_get_class(first), kMeshCount);
            meshArrayHandle = mono_gchandle_new(reinterpret_cast<MonoObject*>(meshArray), true);
            for (int i = 0; i < kMeshCount; i++)
                mono_array_setref(meshArray, i, static_cast<MonoObject*>(Scripting::ScriptingWrapperFor(meshes[i])));
        }

        void Run(const char* name, std::vector<void*> args)
        {
            MonoMethod* method = mono_class_get_method_from_name(loops, name, static_cast<int>(args.size()));
            if (method == nullptr)
                abort();
            MonoObject* exception = nullptr;
            benchmark::DoNotOptimize(mono_runtime_invoke(method, nullptr, args.data(), &exception));
            if (exception != nullptr)
                abort();
        }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }
}

// Side by side: the scripts' 1,000 draws per frame against the native ones
// (target: at most 1.2x).
static void BM_DrawMeshFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    MonoObject* material = static_cast<MonoObject*>(Scripting::ScriptingWrapperFor(bench.material));
    IntermediateRenderers& list = GetRendererScene().GetIntermediateRenderers();
    for (auto _ : state)
    {
        bench.Run("DrawMeshes", {bench.meshArray, material});
        list.Clear();
    }
    state.SetItemsProcessed(state.iterations() * kMeshCount);
}
BENCHMARK(BM_DrawMeshFromScript)->Unit(benchmark::kMicrosecond);

// The least such a loop can cost: the same 1,000 calls from C# into a
// hand-registered native function with the same arguments that does nothing.
static void BM_DrawMeshEmptyCallFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    MonoObject* material = static_cast<MonoObject*>(Scripting::ScriptingWrapperFor(bench.material));
    for (auto _ : state)
        bench.Run("EmptyDraws", {bench.meshArray, material});
    state.SetItemsProcessed(state.iterations() * kMeshCount);
}
BENCHMARK(BM_DrawMeshEmptyCallFromScript)->Unit(benchmark::kMicrosecond);

static void BM_DrawMeshNative(benchmark::State& state)
{
    Bench& bench = GetBench();
    IntermediateRenderers& list = GetRendererScene().GetIntermediateRenderers();
    const PPtr<Material> material(bench.material);
    for (auto _ : state)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        for (int i = 0; i < kMeshCount; i++)
        {
            matrix.Get(0, 3) = i * 0.01f;
            benchmark::DoNotOptimize(AddMeshIntermediateRenderer(matrix, bench.meshes[i], material, 0, static_cast<ShadowCastingMode>(1), true, 0, nullptr));
        }
        list.Clear();
    }
    state.SetItemsProcessed(state.iterations() * kMeshCount);
}
BENCHMARK(BM_DrawMeshNative)->Unit(benchmark::kMicrosecond);

// Side by side: the generated GL calls against hand-registered raw calls
// (target: at most 1.1x), and the native immediate loop.
static void BM_GLQuadsFromScript(benchmark::State& state, const char* loop)
{
    Bench& bench = GetBench();
    int count = kQuadCount;
    for (auto _ : state)
        bench.Run(loop, {&count});
    state.SetItemsProcessed(state.iterations() * kQuadCount);
}
BENCHMARK_CAPTURE(BM_GLQuadsFromScript, Generated, "Quads")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GLQuadsFromScript, RawHandRegistered, "QuadsRaw")->Unit(benchmark::kMicrosecond);

static void BM_GLQuadsNative(benchmark::State& state)
{
    GetBench();
    GfxDevice& device = GetGfxDevice();
    for (auto _ : state)
    {
        device.ImmediateBegin(kPrimitiveQuads, s_ScriptingCurrentChannels);
        for (int i = 0; i < kQuadCount; i++)
        {
            const float x = (i % 100) * 0.01f, y = (i / 100) * 0.01f;
            device.ImmediateVertex(x, y, 0);
            device.ImmediateVertex(x, y + 0.01f, 0);
            device.ImmediateVertex(x + 0.01f, y + 0.01f, 0);
            device.ImmediateVertex(x + 0.01f, y, 0);
        }
        device.ImmediateEnd();
    }
    state.SetItemsProcessed(state.iterations() * kQuadCount);
}
BENCHMARK(BM_GLQuadsNative)->Unit(benchmark::kMicrosecond);
