// The generated script API calls against the same work through externs
// registered by hand without the thread check or unwrapping: 10^6 reads of
// Behaviour.enabled from a C# loop, 10^6 `t.position = t.position + d` from
// C# against the hand-registered pair and against the same get/set in C++
// (the runtime's transition cost); GetComponent<T> through the fast path
// against GetComponent(Type) and GetComponent(string) on a 10-component
// object; 10^6 reads of Time.deltaTime against a hand-registered raw call;
// 10^7 module getter and setter calls against an empty hand-registered call,
// an empty mono_runtime_invoke and the engine's getter in C++;
// ICallString's UTF-8 conversion at 16, 256 (ASCII fast path) and 257
// units against the runtime's conversion; and 10^6 Material.SetFloat(int,
// float) and Camera.WorldToScreenPoint from C# against hand-registered raw
// calls doing the same (and SetFloat against the native call; the raw
// WorldToScreenPoint also behind a method of the public one's shape and as an
// extern taking and returning the Vector3 by value), on the
// recording null device with a 640 x 360 headless screen.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>
#include "Runtime/Export/ScriptBindingRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Dynamics/Rigidbody.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Testing/ManagedBenchRuntime.h"

namespace
{
    const int kLoopCount = 1000000;

    uint8_t RawGetEnabled(MonoObject* behaviour)
    {
        return static_cast<Behaviour*>(Scripting::GetCachedPtrFromScriptingWrapper(behaviour))->GetEnabled() ? 1 : 0;
    }
    void RawGetPosition(MonoObject* transform, Vector3f* value)
    {
        *value = static_cast<Transform*>(Scripting::GetCachedPtrFromScriptingWrapper(transform))->GetPosition();
    }
    void RawSetPosition(MonoObject* transform, const Vector3f* value)
    {
        static_cast<Transform*>(Scripting::GetCachedPtrFromScriptingWrapper(transform))->SetPosition(*value);
    }

    float RawDeltaTime() { return GetTimeManager().GetDeltaTime(); }
    float RawEmpty(MonoObject*) { return 0.0f; }

    void RawSetFloat(MonoObject* material, int nameID, float value)
    {
        Prismel::FastPropertyName name;
        name.index = nameID;
        static_cast<Material*>(Scripting::GetCachedPtrFromScriptingWrapper(material))->SetFloat(name, value);
    }
    void RawWorldToScreenPoint(MonoObject* camera, const Vector3f* position, Vector3f* value)
    {
        *value = static_cast<Camera*>(Scripting::GetCachedPtrFromScriptingWrapper(camera))->WorldToScreenPoint(*position);
    }

    Vector3f RawWorldToScreenPointStructByValue(MonoObject* camera, Vector3f position)
    {
        return static_cast<Camera*>(Scripting::GetCachedPtrFromScriptingWrapper(camera))->WorldToScreenPoint(position);
    }

    // Programs the null device takes without compiling anything.
    class BenchGpuProgram : public GpuProgram
    {
    };
    GpuProgram* BenchGpuProgramFactory(ShaderGpuProgramType, const dynamic_array<uint8_t>&, CreateGpuProgramOutput&) { return new BenchGpuProgram(); }

    class BenchScreen : public HeadlessScreenManager
    {
    public:
        BenchScreen() { HeadlessScreenManager::SetResolutionImmediate(640, 360, false, 0); }
    };

    void RegisterBenchCalls()
    {
        RegisterAllInternalCalls();
        mono_add_internal_call("Korvi.Tests.BindingBench::RawGetEnabled", reinterpret_cast<const void*>(&RawGetEnabled));
        mono_add_internal_call("Korvi.Tests.BindingBench::RawGetPosition", reinterpret_cast<const void*>(&RawGetPosition));
        mono_add_internal_call("Korvi.Tests.BindingBench::RawSetPosition", reinterpret_cast<const void*>(&RawSetPosition));
        mono_add_internal_call("Korvi.Tests.BindingBench::RawDeltaTime", reinterpret_cast<const void*>(&RawDeltaTime));
        mono_add_internal_call("Korvi.Tests.BindingBench::RawEmpty", reinterpret_cast<const void*>(&RawEmpty));
        mono_add_internal_call("Korvi.Tests.RenderBindingBench::RawSetFloat", reinterpret_cast<const void*>(&RawSetFloat));
        mono_add_internal_call("Korvi.Tests.RenderBindingBench::RawWorldToScreenPoint", reinterpret_cast<const void*>(&RawWorldToScreenPoint));
        mono_add_internal_call("Korvi.Tests.RenderBindingBench::RawWorldToScreenPointStructByValue",
                               reinterpret_cast<const void*>(&RawWorldToScreenPointStructByValue));
    }

    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        DozuZerorarod* script = nullptr;
        Transform* transform = nullptr;

        Bench() : ManagedBenchRuntime("korvi-bindings-bench", &RegisterBenchCalls)
        {
            loops = manager->GetMonoClass("BindingBench", "Korvi.Tests");
            MonoClass* scriptClass = manager->GetMonoClass("EmptyUpdate", "Korvi.Tests");
            if (loops == nullptr || scriptClass == nullptr)
                abort();
            GameObject& gameObject = CreateGameObject("Bench", "Transform", nullptr);
            script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(scriptClass);
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            transform = gameObject.QueryComponentTransform();
            // A body outside any physics scene: its mass is its own field.
            GameObject& ball = CreateGameObject("Ball", "Transform", "Rigidbody", nullptr);
            body = ball.QueryComponent<Rigidbody>();
            if (body == nullptr)
                abort();

            // Transform, eight scripts, then the camera the queries look for.
            GameObject& crowded = CreateGameObject("Crowded", "Transform", nullptr);
            for (int i = 0; i < 8; i++)
            {
                DozuZerorarod* filler = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
                filler->Reset();
                GameObject::AddComponentInternal(crowded, *filler);
                filler->SetClass(scriptClass);
                filler->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            }
            if (AddComponent(crowded, "Camera") == nullptr || crowded.GetComponentCount() != 10)
                abort();
            tenComponents = &crowded;

            renderLoops = manager->GetMonoClass("RenderBindingBench", "Korvi.Tests");
            if (renderLoops == nullptr)
                abort();
            SetGfxDevice(&device);
            SetGpuProgramFactory(&BenchGpuProgramFactory);
            ShaderPassContextInitialize();
            SetScreenManagerCreator([]() -> ScreenManager* { return new BenchScreen(); });
            InitScreenManager();
            shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            shader->SetScript(core::string("Shader \"Bench/Lit\" { Properties { _Shininess (\"S\", Float) = 0.5 } SubShader { Pass {"
                                           " Program \"vp\" { SubProgram \"gles \" { \"v\" } } Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }"));
            material = Material::CreateMaterial(*shader, 0);
            GameObject& eye = CreateGameObject("Eye", "Transform", "Camera", nullptr);
            camera = eye.QueryComponent<Camera>();
            if (material == nullptr || camera == nullptr)
                abort();

            if (GetTimeManagerPtr() == nullptr)
            {
                Object* time = Object::Produce(TimeManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault);
                time->Reset();
                SetManagerPtrInContext(ManagerContext::kTimeManager, time);
            }
        }
        GameObject* tenComponents = nullptr;
        Rigidbody* body = nullptr;
        MonoClass* renderLoops = nullptr;
        GfxDeviceNull device;
        Shader* shader = nullptr;
        Material* material = nullptr;
        Camera* camera = nullptr;

        // Runs the static C# loop over the receiver kLoopCount times.
        void RunLoop(const char* name, MonoObject* receiver, MonoClass* klass = nullptr, int count = kLoopCount)
        {
            MonoMethod* method = mono_class_get_method_from_name(klass != nullptr ? klass : loops, name, 2);
            if (method == nullptr)
                abort();
            void* args[] = {receiver, &count};
            MonoObject* exception = nullptr;
            benchmark::DoNotOptimize(mono_runtime_invoke(method, nullptr, args, &exception));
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

enum LoopReceiver { kScriptReceiver, kTransformReceiver, kTenComponentReceiver, kNoReceiver };

// One C# loop of kLoopCount calls per iteration, over the receiver it names.
static void BM_ScriptLoop(benchmark::State& state, const char* loop, LoopReceiver receiver)
{
    Bench& bench = GetBench();
    MonoObject* object = nullptr;
    if (receiver == kScriptReceiver)
        object = bench.script->GetInstance();
    else if (receiver == kTransformReceiver)
        object = Scripting::ScriptingWrapperFor(bench.transform);
    else if (receiver == kTenComponentReceiver)
        object = Scripting::ScriptingWrapperFor(bench.tenComponents);
    for (auto _ : state)
        bench.RunLoop(loop, object);
    state.SetItemsProcessed(state.iterations() * kLoopCount);
}
BENCHMARK_CAPTURE(BM_ScriptLoop, IcallGenerated, "Enabled", kScriptReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, IcallRawHandRegistered, "EnabledRaw", kScriptReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, TransformPositionScript, "Move", kTransformReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, TransformPositionRawIcall, "MoveRaw", kTransformReceiver)->Unit(benchmark::kMillisecond);
// Side by side: the fast path against the Type and name queries (the fast
// path should take at most 0.8 of GetComponent(Type)).
BENCHMARK_CAPTURE(BM_ScriptLoop, GetComponentGenericFastPath, "ComponentGeneric", kTenComponentReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, GetComponentByType, "ComponentByType", kTenComponentReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, GetComponentByName, "ComponentByName", kTenComponentReceiver)->Unit(benchmark::kMillisecond);
// Time.deltaTime through its generated call against a raw call (at most 1.1x).
BENCHMARK_CAPTURE(BM_ScriptLoop, TimeDeltaTimeGenerated, "DeltaTime", kNoReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLoop, TimeDeltaTimeRawIcall, "DeltaTimeRaw", kNoReceiver)->Unit(benchmark::kMillisecond);

enum RenderLoopReceiver { kMaterialReceiver, kCameraReceiver };

// One C# loop of kLoopCount render calls per iteration: the generated call
// and its hand-registered raw baseline run side by side.
static void BM_RenderScriptLoop(benchmark::State& state, const char* loop, RenderLoopReceiver receiver)
{
    Bench& bench = GetBench();
    MonoObject* object = Scripting::ScriptingWrapperFor(receiver == kMaterialReceiver ? static_cast<Object*>(bench.material) : bench.camera);
    for (auto _ : state)
        bench.RunLoop(loop, object, bench.renderLoops);
    state.SetItemsProcessed(state.iterations() * kLoopCount);
}
BENCHMARK_CAPTURE(BM_RenderScriptLoop, MaterialSetFloatGenerated, "SetFloat", kMaterialReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderScriptLoop, MaterialSetFloatRawIcall, "SetFloatRaw", kMaterialReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderScriptLoop, CameraWorldToScreenPointGenerated, "WorldToScreen", kCameraReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderScriptLoop, CameraWorldToScreenPointRawIcall, "WorldToScreenRaw", kCameraReceiver)->Unit(benchmark::kMillisecond);
// The raw call behind a C# method shaped as the public one: the generated
// call against this one is the native side's share, this one against the
// bare raw call the share of passing and returning the Vector3 by value.
BENCHMARK_CAPTURE(BM_RenderScriptLoop, CameraWorldToScreenPointRawIcallByValue, "WorldToScreenRawByValue", kCameraReceiver)->Unit(benchmark::kMillisecond);
// The raw conversion as an extern with the Vector3 by value both ways: the
// form that would spare the managed method's copies, against the bare raw call.
BENCHMARK_CAPTURE(BM_RenderScriptLoop, CameraWorldToScreenPointRawIcallStructByValue, "WorldToScreenRawStructByValue", kCameraReceiver)
    ->Unit(benchmark::kMillisecond);

// The same SetFloat loop in C++: what the runtime's transition costs on top.
// The module frame, 10^7 calls a run: the generated Rigidbody.mass getter
// (check, unwrap with its class test, the engine's getter) against an empty
// call registered by hand that takes the same receiver; the generated setter;
// mono_runtime_invoke of an empty method (the cost of entering managed code
// from native); and the engine's getter called from C++.
namespace
{
    const int kModuleLoopCount = 10000000;
}

static void BM_ModuleLoop(benchmark::State& state, const char* loop)
{
    Bench& bench = GetBench();
    MonoObject* body = Scripting::ScriptingWrapperFor(bench.body);
    for (auto _ : state)
        bench.RunLoop(loop, body, nullptr, kModuleLoopCount);
    state.SetItemsProcessed(state.iterations() * kModuleLoopCount);
}
BENCHMARK_CAPTURE(BM_ModuleLoop, BM_ModuleFieldGetter, "ModuleGetter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModuleLoop, BM_ModuleIcallEmpty, "ModuleIcallEmpty")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModuleLoop, BM_ModuleForwardingSetter, "ModuleSetter")->Unit(benchmark::kMillisecond);

static void BM_ModuleRuntimeInvokeEmpty(benchmark::State& state)
{
    Bench& bench = GetBench();
    MonoMethod* nothing = mono_class_get_method_from_name(bench.loops, "Nothing", 0);
    if (nothing == nullptr)
        abort();
    for (auto _ : state)
        for (int i = 0; i < kModuleLoopCount; i++)
            benchmark::DoNotOptimize(mono_runtime_invoke(nothing, nullptr, nullptr, nullptr));
    state.SetItemsProcessed(state.iterations() * kModuleLoopCount);
}
BENCHMARK(BM_ModuleRuntimeInvokeEmpty)->Unit(benchmark::kMillisecond);

static void BM_ModuleGetterNative(benchmark::State& state)
{
    Rigidbody* body = GetBench().body;
    for (auto _ : state)
    {
        float sum = 0;
        for (int i = 0; i < kModuleLoopCount; i++)
        {
            benchmark::DoNotOptimize(body);
            sum += body->GetMass();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kModuleLoopCount);
}
BENCHMARK(BM_ModuleGetterNative)->Unit(benchmark::kMillisecond);

// The setter's engine work alone, the baseline of the forwarding setter.
static void BM_ModuleSetterNative(benchmark::State& state)
{
    Rigidbody* body = GetBench().body;
    for (auto _ : state)
        for (int i = 0; i < kModuleLoopCount; i++)
        {
            benchmark::DoNotOptimize(body);
            body->SetMass(1.0f + float(i & 1));
        }
    state.SetItemsProcessed(state.iterations() * kModuleLoopCount);
}
BENCHMARK(BM_ModuleSetterNative)->Unit(benchmark::kMillisecond);

static void BM_MaterialSetFloatNative(benchmark::State& state)
{
    Bench& bench = GetBench();
    const Prismel::FastPropertyName name("_Shininess");
    for (auto _ : state)
        for (int i = 0; i < kLoopCount; i++)
            bench.material->SetFloat(name, i * 0.001f);
    state.SetItemsProcessed(state.iterations() * kLoopCount);
}
BENCHMARK(BM_MaterialSetFloatNative)->Unit(benchmark::kMillisecond);

static void BM_TransformPositionNative(benchmark::State& state)
{
    Transform& transform = *GetBench().transform;
    const Vector3f delta(0.001f, 0.002f, 0.003f);
    for (auto _ : state)
        for (int i = 0; i < kLoopCount; i++)
        {
            transform.SetPosition(transform.GetPosition() + delta);
            benchmark::ClobberMemory();
        }
    state.SetItemsProcessed(state.iterations() * kLoopCount);
}
BENCHMARK(BM_TransformPositionNative)->Unit(benchmark::kMillisecond);

static void BM_ICallStringAsUTF8(benchmark::State& state)
{
    GetBench();
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    MonoString* string = mono_string_new(mono_domain_get(), text.c_str());
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(string), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(ICallString(string).AsUTF8());
    mono_gchandle_free(handle);
}
BENCHMARK(BM_ICallStringAsUTF8)->Arg(16)->Arg(256)->Arg(257);

static void BM_MonoStringToUtf8(benchmark::State& state)
{
    GetBench();
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    MonoString* string = mono_string_new(mono_domain_get(), text.c_str());
    const uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(string), true);
    for (auto _ : state)
    {
        char* converted = mono_string_to_utf8(string);
        benchmark::DoNotOptimize(converted);
        mono_free(converted);
    }
    mono_gchandle_free(handle);
}
BENCHMARK(BM_MonoStringToUtf8)->Arg(16)->Arg(256)->Arg(257);
