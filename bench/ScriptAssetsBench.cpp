// Script calls that load data, against the native work they forward to, side
// by side: AssetBundle.LoadAsset by name from C# (10^5 loads cycling over
// the names of a 1,000-asset bundle the build writer makes) against the
// same loads through LoadNamedObjectFromAssetBundle in C++; and 10^6
// PlayerPrefs.GetInt from C# against the same read through an extern
// registered by hand (the key's conversion and the store's read, without
// the thread check and the binding's frame).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "Runtime/AssetBundles/AssetBundleTestSupport.h"
#include "Runtime/AssetBundles/AssetBundleUtility.h"
#include "Runtime/File/AsyncReadManagerThreaded.h"
#include "Runtime/Misc/PlayerPrefs.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoUtility.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Runtime/Scripting/ScriptingWrapper.h"
#include "Runtime/Serialize/PathNamePersistentManager.h"
#include "Testing/ManagedBenchRuntime.h"
#include "Tools/BuildWriter/ArchiveWriter.h"

namespace
{
    // Builds one managed runtime, one asset bundle and one stored preference, then times loops
    // over that shared data. Whichever benchmark runs first pays for the setup, before its timed
    // loop starts, and the later ones reuse the result. Script loops are found by name and invoked
    // through Mono's embedding API; each returns a total that is compared with the expected one,
    // so a loop that loaded or read nothing does not pass as a fast one. The script and native
    // bundle loops work on the same bundle and the same path strings.
    const int kAssetCount = 1000;
    const int kLoadCount = 100000;
    const int kPrefsCount = 1000000;
    const char kKey[] = "bench.runs";

    // The parameters and return type have to match the C# extern, because registration passes only
    // an untyped pointer. A null key is read as the empty string instead of being converted.
    int RawGetInt(MonoString* key, int defaultValue)
    {
        const ICallString text(key);
        return PlayerPrefs::GetInt(text.IsNull() ? std::string() : text.AsUTF8().str(), defaultValue);
    }

    // Handed to the base class as a callback. The engine's own calls are registered along with the
    // raw one, since the generated bindings in the C# loops need them. Mono resolves the extern by
    // this exact namespace, class and method text, so renaming the C# side means changing the
    // string too.
    void RegisterBenchCalls()
    {
        RegisterAllInternalCalls();
        mono_add_internal_call("Korvi.Tests.ScriptAssetsBench::RawGetInt", reinterpret_cast<const void*>(&RawGetInt));
    }

    // Pads the index to four digits, so 7 gives "asset0007" and the last asset, 999, gives
    // "asset0999".
    std::string AssetName(int i)
    {
        char name[32];
        snprintf(name, sizeof(name), "asset%04d", i);
        return name;
    }

    // The base constructor runs first and supplies the manager and the temporary folder that the
    // constructor body uses. Managed objects stored here sit in native heap memory, which the
    // collector does not treat as a root, so each needs a handle of its own or a reference from an
    // object that has one.
    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        PathNamePersistentManager persistent{0, 2};
        MonoObject* bundleObject = nullptr;
        AssetBundle* bundle = nullptr;
        MonoArray* names = nullptr;
        std::vector<core::string> nativeNames;
        ScriptingClassPtr objectClass = nullptr;
        MonoString* key = nullptr;

        Bench() : ManagedBenchRuntime("korvi-assets-bench", &RegisterBenchCalls)
        {
            loops = manager->GetMonoClass("ScriptAssetsBench", "Korvi.Tests");
            objectClass = mono_class_from_name(manager->GetEngineImage(), "KorviEngine", "Object");
            if (loops == nullptr || objectClass == nullptr)
                abort();
            // The read manager and the persistent manager are put in place before the bundle is
            // opened further down.
            InitializeAsyncReadManager();
            RegisterBundleTestClasses();
            SetPersistentManager(&persistent);

            // Each asset under its own container path, loaded by that path.
            BundleFileBuilder builder;
            for (int i = 0; i < kAssetCount; i++)
            {
                const std::string name = AssetName(i);
                const int64_t asset = builder.AddTextAsset(name.c_str());
                const std::string path = "assets/" + name + ".txt";
                builder.AddEntry(path.c_str(), asset, {asset});
                nativeNames.push_back(core::string(path.c_str()));
            }
            // The builder writes to a path while the archive writer takes bytes, so the serialized
            // file goes through disk and is read back.
            const std::string serializedPath = folder.Root() + "/serialized.tmp";
            if (!builder.Write(serializedPath))
                abort();
            std::ifstream in(serializedPath, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::vector<uint8_t> serialized((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ArchiveWriter writer(ArchiveWriter::Settings{});
            writer.AddFile("CAB-bench", serialized, ArchiveStorageHeader::kNodeSerializedFile);
            const std::vector<uint8_t> archive = writer.Build().bytes;
            const std::string bundlePath = folder.Root() + "/bench.bundle";
            std::ofstream out(bundlePath, std::ios::binary);
            out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
            // Closed explicitly because the stream lives until the constructor ends, and bytes
            // still in its buffer would be missing when the bundle is opened below.
            out.close();

            void* openArgs[] = {mono_string_new(mono_domain_get(), bundlePath.c_str())};
            bundleObject = Invoke("Open", openArgs);
            if (bundleObject == nullptr)
                abort();
            // The pinned handle is never freed, so the wrapper stays alive at a fixed address for
            // the whole process.
            mono_gchandle_new(bundleObject, true);
            bundle = static_cast<AssetBundle*>(Scripting::GetCachedPtrFromScriptingWrapper(bundleObject));
            names = mono_array_new(mono_domain_get(), mono_get_string_class(), kAssetCount);
            mono_gchandle_new(reinterpret_cast<MonoObject*>(names), true);
            // The strings need no handles of their own: the pinned array references them, and the
            // setref macro stores each with the collector's write barrier.
            for (int i = 0; i < kAssetCount; i++)
                mono_array_setref(names, i, mono_string_new(mono_domain_get(), nativeNames[static_cast<size_t>(i)].c_str()));

            // The store reads its file from the throwaway folder.
            systeminfo::SetPersistentDataPath(folder.Root().c_str());
            // The benchmark's check relies on this value: every read has to yield 3.
            PlayerPrefs::SetInt(kKey, 3);
            key = mono_string_new(mono_domain_get(), kKey);
            mono_gchandle_new(reinterpret_cast<MonoObject*>(key), true);
        }

        // Looks for a static method with one, two or three parameters and takes the first match,
        // so an overload with fewer parameters wins. The args array must fit that method: object
        // pointers for references, addresses for value types. A missing method or a managed
        // exception ends the process.
        MonoObject* Invoke(const char* name, void** args)
        {
            MonoMethod* method = nullptr;
            for (int count = 1; count <= 3 && method == nullptr; count++)
                method = mono_class_get_method_from_name(loops, name, count);
            if (method == nullptr)
                abort();
            MonoObject* exception = nullptr;
            MonoObject* result = mono_runtime_invoke(method, nullptr, args, &exception);
            if (exception != nullptr)
                abort();
            return result;
        }
        // The invoke returns a boxed value, so the named method must return an int; a void method
        // would give null here.
        int InvokeInt(const char* name, void** args) { return *static_cast<int*>(mono_object_unbox(Invoke(name, args))); }
    };

    Bench& GetBench()
    {
        // Allocated once and never deleted, so no destructor runs against the runtime at process
        // exit.
        static Bench* s_Bench = new Bench();
        return *s_Bench;
    }
}

// Every load finds its asset; a run that did not is no measurement.
static void BM_AssetBundleLoadAssetScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int count = kLoadCount;
    // The count is a value type and is passed by address, while the two managed objects are passed
    // as they are.
    void* args[] = {bench.bundleObject, bench.names, &count};
    for (auto _ : state)
        if (bench.InvokeInt("LoadByName", args) != kLoadCount)
            state.SkipWithError("an asset was not found");
    state.SetItemsProcessed(state.iterations() * kLoadCount);
}
BENCHMARK(BM_AssetBundleLoadAssetScript)->Unit(benchmark::kMillisecond);

static void BM_AssetBundleLoadNamedObjectNative(benchmark::State& state)
{
    Bench& bench = GetBench();
    for (auto _ : state)
    {
        int found = 0;
        // The modulo walks the 1,000 paths in order, so 100,000 loads visit each asset 100 times.
        for (int i = 0; i < kLoadCount; i++)
            if (LoadNamedObjectFromAssetBundle(*bench.bundle, bench.nativeNames[static_cast<size_t>(i % kAssetCount)], bench.objectClass) != nullptr)
                found++;
        if (found != kLoadCount)
            state.SkipWithError("an asset was not found");
    }
    state.SetItemsProcessed(state.iterations() * kLoadCount);
}
BENCHMARK(BM_AssetBundleLoadNamedObjectNative)->Unit(benchmark::kMillisecond);

static void BM_PlayerPrefsGetInt(benchmark::State& state, const char* loop)
{
    Bench& bench = GetBench();
    int count = kPrefsCount;
    void* args[] = {bench.key, &count};
    // With 3 stored, a full run sums to 3,000,000, which fits in an int. Raising the count or the
    // stored value much further could overflow the total.
    for (auto _ : state)
        if (bench.InvokeInt(loop, args) != 3 * kPrefsCount)
            state.SkipWithError("the stored value was not read");
    state.SetItemsProcessed(state.iterations() * kPrefsCount);
}
// Both captures share the key, the count and the check, and differ only in the C# loop they name.
BENCHMARK_CAPTURE(BM_PlayerPrefsGetInt, Generated, "GetInt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlayerPrefsGetInt, RawIcall, "GetIntRaw")->Unit(benchmark::kMillisecond);
