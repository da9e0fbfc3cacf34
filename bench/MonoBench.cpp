// Managed calls and string conversion on the embedded runtime (warm):
// ScriptingInvocation of an empty static and an empty instance method
// against the raw mono_runtime_invoke and a C++ virtual call, and
// MonoStringToCpp of 16, 256 (stack fast path) and 257 (runtime path) units;
// 10,000 script components' Update through the behaviour manager against the
// same count of raw mono_runtime_invoke calls; script fields (at the end);
// loading the demo game's assembly from memory with and without the check
// user assemblies pass before they run.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/GameCode/BehaviourManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Mono/DozuZerorarod.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoRuntime.h"
#include "Runtime/Mono/MonoScriptCache.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/ScriptFieldTransfer.h"
#include "Runtime/Mono/SerializationBackend_DirectMemoryAccess/SerializationCache.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/ProxyTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONUtility.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include "Runtime/Mono/MonoAssemblyVerification.h"
#include "Testing/AssemblyMethodBodies.h"
#include "Testing/ManagedBenchRuntime.h"
#include "bench/BlockCopyBaseline.h"

namespace
{
    // Adds to the shared bench runtime the one managed class that the single-call benchmarks below
    // use. Looking it up once in the constructor keeps the search by name out of their loops.
    struct Runtime : ManagedBenchRuntime
    {
        MonoClass* derived = nullptr;

        Runtime() : ManagedBenchRuntime("korvi-mono-bench")
        {
            // A missing test class ends the process at once, because the benchmarks pass this
            // pointer straight to Mono without checking it again.
            derived = manager->GetMonoClass("DerivedScript", "Korvi.Tests");
            if (derived == nullptr)
                abort();
        }
    };

    Runtime& GetRuntime()
    {
        // The function-local static starts the runtime on the first call and keeps it until exit.
        // Benchmarks call this before their timed loop, so whichever runs first pays for the
        // start-up without counting it.
        static Runtime s_Runtime;
        return s_Runtime;
    }

    struct Callee
    {
        virtual ~Callee() {}
        virtual void Empty() {}
    };
    struct EmptyCallee : Callee
    {
        // The clobber gives the body an effect the compiler must respect, so the call cannot be
        // dropped as doing nothing.
        void Empty() override { benchmark::ClobberMemory(); }
    };
}

static void BM_RawInvokeStatic(benchmark::State& state)
{
    // The last argument is the parameter count, so this matches an overload named Empty that takes
    // no arguments.
    MonoMethod* method = mono_class_get_method_from_name(GetRuntime().derived, "Empty", 0);
    for (auto _ : state)
    {
        // With an exception slot passed in, Mono stores a thrown managed exception there and
        // returns instead of treating it as unhandled. The slot is cleared on each round.
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(mono_runtime_invoke(method, nullptr, nullptr, &exception));
    }
}
BENCHMARK(BM_RawInvokeStatic);

static void BM_ScriptingInvocationStatic(benchmark::State& state)
{
    MonoMethod* method = mono_class_get_method_from_name(GetRuntime().derived, "Empty", 0);
    // The method is wrapped once outside the loop, so the loop times only building the invocation
    // and running it.
    ScriptingMethodMono prepared = scripting_produce_method_from_backend(method);
    for (auto _ : state)
    {
        ScriptingInvocation invocation(prepared);
        benchmark::DoNotOptimize(invocation.Invoke());
    }
}
BENCHMARK(BM_ScriptingInvocationStatic);

static void BM_RawInvokeInstance(benchmark::State& state)
{
    MonoMethod* method = mono_class_get_method_from_name(GetRuntime().derived, "EmptyInstance", 0);
    // mono_object_new allocates the instance without running a constructor, which is enough for
    // calling an empty method.
    MonoObject* target = mono_object_new(mono_domain_get(), GetRuntime().derived);
    // The second argument asks for a pinned handle: the object is neither collected nor moved
    // while the loop uses the raw target pointer. The handle has to be freed after the loop, or
    // the object would stay alive for the rest of the process.
    uint32_t handle = mono_gchandle_new(target, true);
    for (auto _ : state)
    {
        MonoObject* exception = nullptr;
        benchmark::DoNotOptimize(mono_runtime_invoke(method, target, nullptr, &exception));
    }
    mono_gchandle_free(handle);
}
BENCHMARK(BM_RawInvokeInstance);

static void BM_ScriptingInvocationInstance(benchmark::State& state)
{
    MonoMethod* method = mono_class_get_method_from_name(GetRuntime().derived, "EmptyInstance", 0);
    MonoObject* target = mono_object_new(mono_domain_get(), GetRuntime().derived);
    // Pinned for the same reason as in the raw variant, so that both loops call on a target that
    // stays at a fixed address.
    uint32_t handle = mono_gchandle_new(target, true);
    ScriptingMethodMono prepared = scripting_produce_method_from_backend(method);
    for (auto _ : state)
    {
        ScriptingInvocation invocation(target, prepared);
        benchmark::DoNotOptimize(invocation.Invoke());
    }
    mono_gchandle_free(handle);
}
BENCHMARK(BM_ScriptingInvocationInstance);

static void BM_CppVirtualCall(benchmark::State& state)
{
    EmptyCallee concrete;
    Callee* callee = &concrete;
    // Passing the pointer through DoNotOptimize makes the compiler forget that it points to an
    // EmptyCallee. Otherwise it could resolve the call statically, and the loop would no longer
    // measure a virtual dispatch.
    benchmark::DoNotOptimize(callee);
    for (auto _ : state)
        callee->Empty();
}
BENCHMARK(BM_CppVirtualCall);

static void BM_MonoStringToCpp(benchmark::State& state)
{
    // Called only for its effect: the runtime has to be up before a managed string can be created.
    GetRuntime();
    // Each 'a' is one byte here and one UTF-16 unit in the managed string, so the argument is also
    // the length in units. Arguments 256 and 257 therefore fall on either side of the fast path's
    // limit.
    const std::string text(static_cast<size_t>(state.range(0)), 'a');
    MonoString* string = MonoStringNew(text.c_str());
    uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(string), true);
    // The returned C++ string is built and destroyed in every round, so any allocation it makes is
    // part of the measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(MonoStringToCpp(string));
    mono_gchandle_free(handle);
}
BENCHMARK(BM_MonoStringToCpp)->Arg(16)->Arg(256)->Arg(257);

namespace
{
    const int kScriptCount = 10000;

    // kScriptCount active game objects, each with one script component whose
    // class has only an empty Update.
    std::vector<DozuZerorarod*>& UpdateScripts()
    {
        // The scripts are created once and shared by the two update benchmarks. A repeated call
        // returns the same list, so the behaviour manager does not gain another 10,000 scripts
        // each time the library reruns a benchmark.
        static std::vector<DozuZerorarod*> s_Scripts;
        if (!s_Scripts.empty())
            return s_Scripts;
        MonoClass* klass = GetRuntime().manager->GetMonoClass("EmptyUpdate", "Korvi.Tests");
        if (klass == nullptr)
            abort();
        for (int i = 0; i < kScriptCount; i++)
        {
            GameObject& gameObject = CreateGameObject("Scripted", "Transform", nullptr);
            DozuZerorarod* script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            // The component is attached to its game object before it gets its class and is awoken.
            // AwakeFromLoad comes last, when both the owner and the script class are in place.
            GameObject::AddComponentInternal(gameObject, *script);
            script->SetClass(klass);
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            s_Scripts.push_back(script);
        }
        return s_Scripts;
    }
}

static void BM_BehaviourManagerUpdate10000Scripts(benchmark::State& state)
{
    // Only the side effect matters here: the scripts must exist before the manager's Update is
    // timed.
    UpdateScripts();
    for (auto _ : state)
        GetBehaviourManager().Update();
    // Counts script calls rather than manager passes: 3 iterations report 30,000 items. The raw
    // variant counts the same way, so the two item rates compare directly.
    state.SetItemsProcessed(state.iterations() * kScriptCount);
}
BENCHMARK(BM_BehaviourManagerUpdate10000Scripts);

static void BM_RawInvokeUpdate10000Scripts(benchmark::State& state)
{
    std::vector<DozuZerorarod*>& scripts = UpdateScripts();
    // All the scripts were given the same class, so the method looked up on the first one is valid
    // for every instance.
    MonoMethod* update = mono_class_get_method_from_name(scripts[0]->GetClass(), "Update", 0);
    // The managed instances are gathered beforehand so that the loop walks a flat array of
    // pointers and times the invokes, not GetInstance.
    std::vector<MonoObject*> instances;
    for (DozuZerorarod* script : scripts)
        instances.push_back(script->GetInstance());
    for (auto _ : state)
        for (MonoObject* instance : instances)
        {
            MonoObject* exception = nullptr;
            benchmark::DoNotOptimize(mono_runtime_invoke(update, instance, nullptr, &exception));
        }
    state.SetItemsProcessed(state.iterations() * kScriptCount);
}
BENCHMARK(BM_RawInvokeUpdate10000Scripts);

// ToJson and FromJson of a script object holding a 1,000-element int array
// (through the JSON utility over the running managed runtime), against
// rapidjson's own parse and compact write of the same text; and the native
// transferers alone on a 1,000-element array.
namespace
{
const int kElements = 1000;

// A managed object under a pinned handle, kept together with the JSON text it serializes to. The
// text is the common input of the parse benchmarks and the byte count behind the throughput
// figures.
struct ArrayObject
{
    ScriptingObjectPtr object = nullptr;
    uint32_t handle = 0;
    std::string text;
};

ArrayObject& JsonSample()
{
    // The lambda runs once, on the first call, and fills the sample that the JSON benchmarks
    // share. It starts the managed runtime if no earlier benchmark has done so.
    static ArrayObject sample = [] {
        Runtime& runtime = GetRuntime();
        MonoClass* klass = runtime.manager->GetMonoClass("IntArrayHolder", "Korvi.Tests.Json");
        if (klass == nullptr)
            abort();
        ArrayObject s;
        MonoObject* object = mono_object_new(mono_domain_get(), klass);
        // Runs the class's default constructor, which mono_object_new leaves out.
        mono_runtime_object_init(object);
        // Pinned for the whole run: the benchmark keeps a raw pointer to it.
        s.handle = mono_gchandle_new(object, true);
        MonoArray* values = mono_array_new(mono_domain_get(), mono_get_int32_class(), kElements);
        // Spreads the values over both signs and several digit counts: element 0 is -3000000,
        // element 378 is -6618, element 379 is 1301 and element 999 is 4911081. All of them fit in
        // an int32.
        for (int i = 0; i < kElements; i++)
            mono_array_set(values, int32_t, i, i * 7919 - 3000000);
        MonoClassField* field = mono_class_get_field_from_name(klass, "values");
        // For a field of reference type Mono takes the object pointer itself, not the address of a
        // variable holding it. From here on the pinned holder keeps the array reachable, so the
        // array needs no handle of its own.
        mono_field_set_value(object, field, values);
        s.object = reinterpret_cast<ScriptingObjectPtr>(object);
        KorviStr text;
        JSONUtility::SerializeObject(s.object, text, false);
        s.text.assign(text.c_str(), text.size());
        return s;
    }();
    return sample;
}

void BM_JsonUtilityToJson(benchmark::State& state)
{
    ArrayObject& s = JsonSample();
    for (auto _ : state)
    {
        // A new string each round means that growing the output buffer is part of the cost, as it
        // is for a caller who starts with an empty one.
        KorviStr text;
        JSONUtility::SerializeObject(s.object, text, false);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_JsonUtilityToJson);

void BM_JsonUtilityFromJsonOverwrite(benchmark::State& state)
{
    ArrayObject& s = JsonSample();
    std::vector<char> buffer;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The call below receives a writable buffer, so every round starts from a fresh copy of
        // the text, made while the timer is paused. The vector keeps its capacity between rounds.
        buffer.assign(s.text.begin(), s.text.end());
        // Only a pointer is passed on, without a length, so the text has to end in a null
        // character.
        buffer.push_back('\0');
        state.ResumeTiming();
        std::string error;
        benchmark::DoNotOptimize(JSONUtility::DeserializeObjectOverwriting(buffer.data(), s.object, error));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_JsonUtilityFromJsonOverwrite);

void BM_RapidjsonWrite(benchmark::State& state)
{
    ArrayObject& s = JsonSample();
    rapidjson::Document document;
    // Parsed once outside the loop. Accept then replays the finished tree into the writer as
    // events, so the loop measures writing alone.
    document.Parse(s.text.c_str());
    for (auto _ : state)
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_RapidjsonWrite);

void BM_RapidjsonParseInSitu(benchmark::State& state)
{
    ArrayObject& s = JsonSample();
    std::vector<char> buffer;
    for (auto _ : state)
    {
        state.PauseTiming();
        // ParseInsitu decodes strings inside the buffer and overwrites it, so the text must be
        // restored before each parse. The copy is made with the timer paused.
        buffer.assign(s.text.begin(), s.text.end());
        buffer.push_back('\0');
        state.ResumeTiming();
        // The parsed document may point into the buffer. Declared inside the loop, it is destroyed
        // before the next round refills that memory, and its destruction is timed too.
        rapidjson::Document document;
        document.ParseInsitu(buffer.data());
        benchmark::DoNotOptimize(document.IsObject());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_RapidjsonParseInSitu);

// Native counterpart of the managed array holder. One Transfer template serves both the JSON
// writer and the reader, and its field name "values" matches the managed field, which is why the
// reader benchmark can use the sample text unchanged.
struct NativeArrayObject
{
    std::vector<int32_t> values;
    static const char* GetTypeString() { return "NativeArrayObject"; }
    template<class T> void Transfer(T& transfer) { transfer.Transfer(values, "values"); }
};

void BM_JSONWriteNativeArray(benchmark::State& state)
{
    NativeArrayObject object;
    // The same formula as in the managed sample, so both writers format identical numbers.
    for (int i = 0; i < kElements; i++)
        object.values.push_back(i * 7919 - 3000000);
    for (auto _ : state)
    {
        JSONWrite writer(0);
        SerializeTraits<NativeArrayObject>::Transfer(object, writer);
        KorviStr text;
        writer.OutputToString(text);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_JSONWriteNativeArray);

void BM_JSONReadNativeArray(benchmark::State& state)
{
    const std::string& text = JsonSample().text;
    // The target lives outside the loop, so later rounds read into a vector that already holds the
    // elements.
    NativeArrayObject object;
    for (auto _ : state)
    {
        JSONRead reader(text.c_str(), 0);
        SerializeTraits<NativeArrayObject>::Transfer(object, reader);
        benchmark::DoNotOptimize(object.values.data());
    }
}
BENCHMARK(BM_JSONReadNativeArray);
}

// Script fields: 1,000 instances of a 20-field script class written and read
// back through the streamed transfers, once with the class's queues compiled
// on the first transfer of every round and once with them cached; and a
// float[100000] field read by the streamed reader against the safe reader
// over its described tree.
namespace
{
// Holds what the script field benchmarks share: 1,000 pinned instances of the 20-field class, and
// one object with a large float array together with its serialized bytes and the type tree
// describing them. The constructor prepares everything once, outside the timed loops.
struct ScriptFieldBench
{
    MonoClass* twenty = nullptr;
    MonoClass* floats = nullptr;
    MonoScriptCache* cache = nullptr;
    std::vector<MonoObject*> objects;
    std::vector<uint32_t> handles;
    MonoObject* bigFloats = nullptr;
    dynamic_array<uint8_t> floatBytes{kMemDefault};
    TypeTree floatTree{kMemDefault};

    ScriptFieldBench()
    {
        GetRuntime();
        twenty = GetRuntime().manager->GetMonoClass("Twenty", "Korvi.Tests.Fields");
        floats = GetRuntime().manager->GetMonoClass("BigFloats", "Korvi.Tests.Fields");
        if (twenty == nullptr || floats == nullptr)
            abort();
        // The cache passed to each transfer of the 20-field class. The compiled queues hang off
        // its serializationData, which the first benchmark below clears and the second leaves
        // alone.
        cache = FindOrCreateMonoScriptCache(twenty, 0, nullptr);
        for (int i = 0; i < 1000; i++)
        {
            MonoObject* object = mono_object_new(mono_domain_get(), twenty);
            mono_runtime_object_init(object);
            // Pinned because the objects vector stores raw pointers in native memory, which the
            // collector would not update if an object moved.
            handles.push_back(mono_gchandle_new(object, true));
            objects.push_back(object);
        }
        bigFloats = mono_object_new(mono_domain_get(), floats);
        handles.push_back(mono_gchandle_new(bigFloats, true));
        MonoArray* values = mono_array_new(mono_domain_get(), mono_get_single_class(), 100000);
        for (int i = 0; i < 100000; i++)
            mono_array_set(values, float, i, float(i) * 0.5F);
        mono_field_set_value(bigFloats, mono_class_get_field_from_name(floats, "values"), values);
        MemoryCacheWriter cacher(floatBytes);
        StreamedBinaryWrite<false> writer;
        writer.Init(0, BuildTargetSelection::RunningPlayer()).InitWrite(cacher);
        TransferScriptingObject(writer, bigFloats, floats, nullptr);
        // Finishes the cached writer so that buffered data reaches floatBytes. Without it the
        // readers could find the stream incomplete.
        writer.GetCachedWriter().CompleteWriting();
        // Runs the same object through a proxy transfer that records the layout in floatTree
        // instead of writing values. The transfer has to sit between BeginTransfer and EndTransfer
        // so that the fields become children of the "Base" root.
        ProxyTransfer proxy(floatTree, 0, nullptr, 0);
        proxy.BeginTransfer("Base", "Generic Mono", nullptr, 0);
        TransferScriptingObject(proxy, bigFloats, floats, nullptr);
        proxy.EndTransfer();
    }

    // Writes every object into one stream and reads them back in order.
    void WriteAndReadAll()
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        {
            // The inner scope finishes and destroys the writer and its cache before the same byte
            // array is opened for reading.
            MemoryCacheWriter cacher(bytes);
            StreamedBinaryWrite<false> writer;
            writer.Init(0, BuildTargetSelection::RunningPlayer()).InitWrite(cacher);
            for (MonoObject* object : objects)
                TransferScriptingObject(writer, object, twenty, cache);
            writer.GetCachedWriter().CompleteWriting();
        }
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& in = reader.Init(0);
        in.InitRead(cacher, 0, bytes.size());
        // The stream is read back with the same class, cache and object order as it was written.
        // This loop adds no separators or names, so a different order or class would misread
        // everything after it.
        for (MonoObject* object : objects)
            TransferScriptingObject(reader, object, twenty, cache);
        in.End();
    }
};

ScriptFieldBench& GetScriptFieldBench()
{
    static ScriptFieldBench s_Bench;
    return s_Bench;
}
}

static void BM_ScriptFields1000x20_CompiledOnFirstTransfer(benchmark::State& state)
{
    ScriptFieldBench& bench = GetScriptFieldBench();
    for (auto _ : state)
    {
        // Takes the compiled queues out of the cache atomically and deletes them, leaving null, so
        // the first object written in this round has to compile them again. The other transfers of
        // the round reuse the result. The deletion is inside the timed region as well.
        DeleteCachedSerializationData(bench.cache->serializationData.exchange(nullptr));
        bench.WriteAndReadAll();
    }
}
BENCHMARK(BM_ScriptFields1000x20_CompiledOnFirstTransfer)->Unit(benchmark::kMicrosecond);

static void BM_ScriptFields1000x20_Cached(benchmark::State& state)
{
    ScriptFieldBench& bench = GetScriptFieldBench();
    // One untimed round makes sure the queues exist, even if this benchmark runs alone or right
    // after the one that discards them.
    bench.WriteAndReadAll();
    for (auto _ : state)
        bench.WriteAndReadAll();
}
BENCHMARK(BM_ScriptFields1000x20_Cached)->Unit(benchmark::kMicrosecond);

static void BM_ScriptFieldFloats100000_StreamedRead(benchmark::State& state)
{
    ScriptFieldBench& bench = GetScriptFieldBench();
    for (auto _ : state)
    {
        MemoryCacheReader cacher(bench.floatBytes);
        StreamedBinaryRead<false> reader;
        CachedReader& in = reader.Init(0);
        in.InitRead(cacher, 0, bench.floatBytes.size());
        // No script cache is passed here or in the safe read below, so the two differ in the
        // reader and not in how the fields were looked up.
        TransferScriptingObject(reader, bench.bigFloats, bench.floats, nullptr);
        in.End();
    }
}
BENCHMARK(BM_ScriptFieldFloats100000_StreamedRead)->Unit(benchmark::kMicrosecond);

static void BM_ScriptFieldFloats100000_SafeRead(benchmark::State& state)
{
    ScriptFieldBench& bench = GetScriptFieldBench();
    for (auto _ : state)
    {
        MemoryCacheReader cacher(bench.floatBytes);
        SafeBinaryRead reader;
        // Unlike the streamed reader, this one also gets the type tree, which tells it what the
        // stored bytes contain. The byte range is again the whole buffer.
        CachedReader& in = reader.Init(bench.floatTree.Root(), 0, bench.floatBytes.size(), 0, kMemTempAlloc);
        in.InitRead(cacher, 0, bench.floatBytes.size());
        ConversionFunction* converter = nullptr;
        // Opens the root node with the name and type that the proxy recorded. The fields are then
        // matched beneath it, and EndTransfer must close it before the reader ends.
        reader.BeginTransfer("Base", "Generic Mono", &converter, true);
        TransferScriptingObject(reader, bench.bigFloats, bench.floats, nullptr);
        reader.EndTransfer();
        in.End();
    }
}
BENCHMARK(BM_ScriptFieldFloats100000_SafeRead)->Unit(benchmark::kMicrosecond);

// A script filter's warm, empty OnAudioFilterRead on a stereo block of 1024
// frames as the kit's unit runs it (the block copied into the shared managed
// array, the method invoked, the array copied out) against invoking the same
// empty method on a preallocated array through ScriptingInvocation directly,
// with a memcpy of the block's bytes for scale. The managed heap bytes each
// block adds are counted (a filter must allocate nothing per block).
#include <cstring>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioCustomFilter.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioModule.h"
#include "Runtime/BaseClasses/ManagerContext.h"

namespace
{
    // A minimal audio setup for the filter benchmarks: an audio manager and one game object whose
    // script has an audio callback. Construction order matters, since the runtime, the audio
    // module and the manager must exist before the script's DSP is created.
    struct FilterScene
    {
        AudioManager* audio = nullptr;
        DozuZerorarod* script = nullptr;
        FMOD::DSP* dsp = nullptr;
        FilterScene()
        {
            GetRuntime();
            InitializeAudioModule();
            // The output choice is set before the manager is created and awoken, and put back to
            // None afterwards, so the pull output does not carry over to a later system.
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            audio = static_cast<AudioManager*>(Object::Produce(AudioManager::GetClassIDStatic(), 0, kMemManager, kCreateObjectDefault));
            // Registered in the manager context before it awakes, so code that looks up the audio
            // manager from then on finds this one.
            SetManagerPtrInContext(ManagerContext::kAudioManager, audio);
            audio->AwakeFromLoad(kDefaultAwakeFromLoad);
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            GameObject& holder = CreateGameObject("Filter", "Transform", nullptr);
            script = static_cast<DozuZerorarod*>(Object::Produce(114, 0, kMemBaseObject, kCreateObjectDefault));
            script->Reset();
            GameObject::AddComponentInternal(holder, *script);
            script->SetClass(GetRuntime().manager->GetMonoClass("AudioEmpty", "Korvi.Tests"));
            script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            dsp = script->GetOrCreateDSP();
            // Without a DSP or a managed instance there would be no filter to measure, so the
            // bench stops here instead of reporting numbers for nothing.
            if (dsp == nullptr || script->GetInstance() == nullptr)
                abort();
        }
    };

    FilterScene& GetFilterScene()
    {
        static FilterScene s_Scene;
        return s_Scene;
    }

    const unsigned kFilterFrames = 1024;
}

static void BM_AudioFilterRead(benchmark::State& state)
{
    FilterScene& scene = GetFilterScene();
    // A hand-made state stands in for the mixer's: it names the script's DSP as the instance and
    // carries no plugin data. The callback can then be called directly, without a running mix.
    FMOD_DSP_STATE dspState = {scene.dsp, nullptr};
    std::vector<float> in(kFilterFrames * 2, 0.25f), out(kFilterFrames * 2);
    AudioCustomFilter::readCallback(&dspState, in.data(), out.data(), kFilterFrames, 2, 2); // warm: arrays made, method compiled
    // Taken after the warm-up call, so one-time allocations do not count. A new managed array per
    // block would show up clearly: 1024 frames of 2 channels are 2048 floats, or 8192 bytes. The
    // figure is a net change, so a collection during the loop lowers it.
    const int64_t before = scripting_gc_get_used_size();
    for (auto _ : state)
    {
        AudioCustomFilter::readCallback(&dspState, in.data(), out.data(), kFilterFrames, 2, 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["managed_bytes_per_block"] =
        static_cast<double>(scripting_gc_get_used_size() - before) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_AudioFilterRead);

static void BM_AudioFilterDirectInvocation(benchmark::State& state)
{
    FilterScene& scene = GetFilterScene();
    ScriptingObjectPtr instance = scene.script->GetInstance();
    ScriptingMethodMono method = scene.script->GetMethod(kAudioFilterRead);
    // Allocated once and pinned, so the loop adds no array of its own and copies no samples. The
    // difference from the callback benchmark is the cost of the surrounding work.
    MonoArray* samples = mono_array_new(mono_domain_get(), mono_get_single_class(), kFilterFrames * 2);
    uint32_t handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(samples), true);
    const int64_t before = scripting_gc_get_used_size();
    for (auto _ : state)
    {
        ScriptingInvocation invocation(instance, method);
        // Arguments are passed in the order of the managed signature: the sample array first, then
        // the channel count.
        invocation.arguments.AddArray(samples);
        invocation.arguments.AddInt(2);
        benchmark::DoNotOptimize(invocation.Invoke());
    }
    state.counters["managed_bytes_per_block"] =
        static_cast<double>(scripting_gc_get_used_size() - before) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
    mono_gchandle_free(handle);
}
BENCHMARK(BM_AudioFilterDirectInvocation);

static void BM_AudioFilterBlockMemcpy(benchmark::State& state) { RunBlockCopyBaseline(state, std::vector<float>(kFilterFrames * 2, 0.25f)); }
BENCHMARK(BM_AudioFilterBlockMemcpy);

namespace
{
    // The demo's assembly, read once. The runtime hands back an assembly
    // already loaded under a name, so every load renames its copy ("Game"
    // becomes four other letters, counted up).
    struct DemoAssembly
    {
        // Holds the most recently named copy, not the original file. Each load overwrites the name
        // in place.
        std::string bytes;
        // Offsets of the name within the bytes. They stay valid through every rename because four
        // characters are always replaced by exactly four.
        std::vector<size_t> nameAt;
        unsigned next = 0;

        DemoAssembly()
        {
            FILE* file = fopen(KORVI_MANAGED_BUILD_DIR "/Demo/Game.dll", "rb");
            if (file == nullptr)
                abort();
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                bytes.append(buffer, n);
            fclose(file);
            nameAt = FindAssemblyNameBytes(bytes, "Game");
            if (nameAt.empty())
                abort();
        }

        // The bytes of copy number (named, not loaded).
        const std::string& NameCopy(unsigned number)
        {
            // Writes the number in base 26 behind a fixed Q, last letter fastest: 0 gives Qaaa, 1
            // gives Qaab, 26 gives Qaba. Names repeat after 17,576 copies, and a repeated name
            // would return the assembly already loaded.
            char name[4] = {'Q', 'a', 'a', 'a'};
            for (int i = 3; i >= 1; i--, number /= 26)
                name[i] = static_cast<char>('a' + number % 26);
            for (size_t at : nameAt)
                bytes.replace(at, 4, name, 4);
            return bytes;
        }

        MonoAssembly* LoadCopy()
        {
            NameCopy(next++);
            MonoImageOpenStatus status = MONO_IMAGE_OK;
            // The first true asks Mono to copy the data, so the buffer can be renamed for the next
            // load while this image stays in use.
            MonoImage* image = mono_image_open_from_data_with_name(&bytes[0], static_cast<uint32_t>(bytes.size()), true, &status, false,
                                                                   "/bench/Game.dll");
            if (image == nullptr)
                abort();
            MonoAssembly* assembly = mono_assembly_load_from_full(image, "/bench/Game.dll", &status, false);
            // Drops only the reference from opening the image. The loaded assembly keeps its own,
            // so callers can still fetch the image from it.
            mono_image_close(image);
            return assembly;
        }
    };

    DemoAssembly& GetDemoAssembly()
    {
        static DemoAssembly s_Assembly;
        return s_Assembly;
    }

    void BM_UserAssemblyLoad(benchmark::State& state)
    {
        GetRuntime();
        DemoAssembly& demo = GetDemoAssembly();
        for (auto _ : state)
            benchmark::DoNotOptimize(demo.LoadCopy());
    }
    // The fixed count limits how many assemblies pile up, since none is unloaded, and how many
    // names are used. Renaming is timed here as in the two variants below, so the differences
    // between them show the cost of the check.
    BENCHMARK(BM_UserAssemblyLoad)->Iterations(300);

    void BM_UserAssemblyLoadAndCheck(benchmark::State& state)
    {
        GetRuntime();
        DemoAssembly& demo = GetDemoAssembly();
        for (auto _ : state)
        {
            MonoAssembly* assembly = demo.LoadCopy();
            std::string reason;
            // A rejected assembly aborts the run, since timing an early failure would make the
            // check look cheaper than it is.
            if (!VerifyUserAssemblyImage(mono_assembly_get_image(assembly), &reason))
                abort();
        }
    }
    BENCHMARK(BM_UserAssemblyLoadAndCheck)->Iterations(300);

    // The folder source is registered as a plain function that captures nothing, so the path has
    // to live at namespace scope.
    std::string s_RecordFolder;
    std::string BenchRecordFolder() { return s_RecordFolder; }

    // A later start of an unchanged game: the copy's pass is in the record
    // (put there while the timer is paused, for as many copies as the record
    // keeps at a time), so the check is the digest and the look-up. The plain
    // load above is its baseline.
    void BM_UserAssemblyLoadAndRememberedCheck(benchmark::State& state)
    {
        MonoImage* engine = GetRuntime().manager->GetEngineImage();
        DemoAssembly& demo = GetDemoAssembly();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/korvi-bench-record-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            abort();
        s_RecordFolder = folder;
        SetVerifiedAssemblyRecordFolderSource(&BenchRecordFolder);
        // Number of the first copy not yet recorded. It never falls behind demo.next: when the two
        // meet, the recorded copies are used up and the next batch is added. Starting from 600, a
        // batch covers 600 up to 599 plus the record's capacity.
        unsigned remembered = demo.next;
        for (auto _ : state)
        {
            if (remembered == demo.next)
            {
                state.PauseTiming();
                for (int i = 0; i < kVerifiedAssemblyRecordEntries; i++, remembered++)
                {
                    // Names the copy without advancing demo.next. The bytes depend only on the
                    // number, so LoadCopy later reproduces exactly what was recorded here.
                    const std::string& copy = demo.NameCopy(remembered);
                    RememberUserAssembly(copy.data(), copy.size(), engine);
                }
                state.ResumeTiming();
            }
            MonoAssembly* assembly = demo.LoadCopy();
            std::string reason;
            // demo.bytes still holds the copy that LoadCopy just named, so the digest is taken
            // over the same bytes that were loaded. Naming another copy in between would break
            // that match.
            if (!CheckUserAssembly(demo.bytes.data(), demo.bytes.size(), mono_assembly_get_image(assembly), engine, &reason))
                abort();
        }
        // The source is unset before the folder goes away, so later checks do not look there. The
        // record file is removed first because rmdir only deletes an empty directory.
        SetVerifiedAssemblyRecordFolderSource(nullptr);
        remove((s_RecordFolder + "/" + kVerifiedAssemblyRecordName).c_str());
        rmdir(folder);
    }
    BENCHMARK(BM_UserAssemblyLoadAndRememberedCheck)->Iterations(300);
}
