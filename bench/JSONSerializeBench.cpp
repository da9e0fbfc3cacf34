// ToJson and FromJson of a script object holding a 1,000-element int array
// (through the JSON utility, its command queue rebuilt per call, against the
// fake managed runtime of the tests), against rapidjson's own parse and
// compact write of the same text; and the native transferers alone on a
// 1,000-element array.
#include <benchmark/benchmark.h>
#include <string>
#include <vector>
#include "Runtime/JSONSerialize/FakeScriptingBackend.h"
#include "Runtime/JSONSerialize/JSONRead.h"
#include "Runtime/JSONSerialize/JSONUtility.h"
#include "Runtime/JSONSerialize/JSONWrite.h"
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace
{
// Element count of the managed array in Sample() and of the native array in
// BM_JSONWriteNativeArray, so the timings of the two levels cover the same amount of data.
const int kElements = 1000;

struct ArrayObject
{
    MonoClass* klass;
    ScriptingObjectPtr object;
    std::string text;
};

// Built on the first call and shared by the benchmarks that follow. The text is produced by ToJson
// from the finished object, so the readers parse what the writer emits.
ArrayObject& Sample()
{
    static ArrayObject sample = [] {
        FakeScriptingBackend& backend = FakeScriptingBackend::Get();
        backend.Reset();
        ArrayObject s;
        s.klass = backend.AddClass("ArrayObject");
        backend.AddField(s.klass, "values", kScriptingTypeSZArray, backend.int32Class);
        s.object = backend.NewObject(s.klass);
        // The 4 is the element size in bytes and must stay sizeof(int32_t), since the loop below
        // writes through an int32_t pointer. The values run from -3000000 to 4911081 and turn
        // positive at i = 379 (1301), which mixes signs and digit counts.
        ScriptingArrayPtr values = scripting_array_new(backend.int32Class, 4, kElements);
        for (int i = 0; i < kElements; i++)
            *static_cast<int32_t*>(scripting_array_element_ptr(values, i, 4)) = i * 7919 - 3000000;
        FakeScriptingBackend::FieldOf<ScriptingArrayPtr>(s.object, s.klass, "values") = values;
        // Must follow the field assignment above, or the text would lack the numbers. The 0
        // corresponds to the false passed in BM_JsonUtilityToJson, whose byte rate is worked out
        // from this text's size.
        s.text = scripting_cpp_string_for(JsonUtility_CUSTOM_ToJson(s.object, 0));
        return s;
    }();
    return sample;
}

void BM_JsonUtilityToJson(benchmark::State& state)
{
    ArrayObject& s = Sample();
    for (auto _ : state)
    {
        KorviStr text;
        JSONUtility::SerializeObject(s.object, text, false);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_JsonUtilityToJson);

void BM_JsonUtilityFromJsonOverwrite(benchmark::State& state)
{
    ArrayObject& s = Sample();
    std::vector<char> buffer;
    for (auto _ : state)
    {
        // The copy is remade untimed, so each call starts from the same bytes whatever the last
        // one did to the buffer. The terminator is needed because the text is passed without a
        // length.
        state.PauseTiming();
        buffer.assign(s.text.begin(), s.text.end());
        buffer.push_back('\0');
        state.ResumeTiming();
        std::string error;
        // The text came from this same object, so a successful read stores the numbers the array
        // already holds.
        benchmark::DoNotOptimize(JSONUtility::DeserializeObjectOverwriting(buffer.data(), s.object, error));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_JsonUtilityFromJsonOverwrite);

void BM_RapidjsonWrite(benchmark::State& state)
{
    ArrayObject& s = Sample();
    rapidjson::Document document;
    // Parsed once ahead of the loop, so that writing alone is timed.
    document.Parse(s.text.c_str());
    for (auto _ : state)
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    // Counts the engine's text rather than rapidjson's output, which keeps the byte rates of the
    // benchmarks on one scale.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_RapidjsonWrite);

void BM_RapidjsonParseInSitu(benchmark::State& state)
{
    ArrayObject& s = Sample();
    std::vector<char> buffer;
    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.assign(s.text.begin(), s.text.end());
        buffer.push_back('\0');
        state.ResumeTiming();
        rapidjson::Document document;
        // Parsing in situ decodes strings inside the buffer and leaves the document pointing into
        // it, so the buffer must outlive the document and be refilled before the next parse.
        document.ParseInsitu(buffer.data());
        benchmark::DoNotOptimize(document.IsObject());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.text.size()));
}
BENCHMARK(BM_RapidjsonParseInSitu);

struct NativeArrayObject
{
    std::vector<int32_t> values;
    static const char* GetTypeString() { return "NativeArrayObject"; }
    // One template serves both JSONWrite and JSONRead. The name must match the field added in
    // Sample(), because BM_JSONReadNativeArray reads that object's text.
    template<class T> void Transfer(T& transfer) { transfer.Transfer(values, "values"); }
};

void BM_JSONWriteNativeArray(benchmark::State& state)
{
    NativeArrayObject object;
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
    const std::string& text = Sample().text;
    // Kept across iterations, so the vector is not destroyed and built again for each read.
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
