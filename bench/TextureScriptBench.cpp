// What scripts pay for pixels, vertices and half floats, each beside its
// baseline in the same run: GetPixels32 and SetPixels32 of a 1024 x 1024
// RGBA32 texture from C# against a memcpy of the same 4 MiB; Mesh.vertices
// of a 65,000-vertex mesh from C# against a native copy of the position
// channel, and beside both the same C# loop making a new array of that size
// and touching each of its pages, the runtime's share that the calls cannot
// avoid; 10^7 float-to-half conversions of the shared converter against a
// plain truncating bit-twiddling loop and (x86_64) the F16C instruction with
// truncation, and half-to-float likewise. Only values on which truncation
// agrees are converted (finite, in range, not denormal).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include "Runtime/Export/MathBindings.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshScriptingHelpers.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/Half.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Scripting/ScriptingObjectWrappers.h"
#include "Testing/ManagedBenchRuntime.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
    // 1024 x 1024 pixels at 4 bytes are 4,194,304 bytes a pass. The 65,000 positions of three
    // floats are 780,000 bytes, and the 10^7 conversions read or write 40 MB of floats and 20 MB
    // of halves.
    const int kSide = 1024;
    const int kMeshVertices = 65000;
    const int kHalfCount = 10000000;

    // The shared fixture: a managed runtime from the base class, then a device, a texture, a mesh
    // and a managed pixel array. The constructor aborts when a part cannot be set up, so no
    // benchmark reports a time for a call that did nothing.
    struct Bench : ManagedBenchRuntime
    {
        MonoClass* loops = nullptr;
        // A member and not a local, because SetGfxDevice receives its address and the device has
        // to outlive the constructor.
        GfxDeviceNull device;
        Texture2D* texture = nullptr;
        Mesh* mesh = nullptr;
        MonoObject* pixels = nullptr;
        uint32_t pixelsHandle = 0;

        Bench() : ManagedBenchRuntime("korvi-texture-script-bench")
        {
            // The class with the C# loops is looked up through the manager of the base class,
            // which is constructed before this body runs. Call needs it, so it comes first.
            loops = manager->GetMonoClass("TextureScriptBench", "Korvi.Tests");
            if (loops == nullptr)
                abort();
            device.SetRecording(false);
            SetGfxDevice(&device);
            texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            texture->Reset();
            if (!texture->InitTexture(kSide, kSide, kTexFormatRGBA32))
                abort();
            texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            mesh->Reset();
            mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            std::vector<Vector3f> positions(kMeshVertices);
            // The x coordinate is the vertex index, so the positions are all different; each index
            // below 65,000 is exact in a float.
            for (int i = 0; i < kMeshVertices; i++)
                positions[size_t(i)] = Vector3f(float(i), float(i % 7), float(i % 13));
            ScriptingExceptionRecord exception;
            // The arguments 0, 0, 3 name the same mesh data that the native baseline extracts, so
            // both sides of the comparison read what is stored here.
            SetMeshComponentFromArrayFromScript(*mesh, 0, 0, 3, positions.data(), kMeshVertices, kMeshVertices, exception);
            if (exception.IsSet() || mesh->GetVertexCount() != kMeshVertices)
                abort();
            int count = kSide * kSide;
            // The source array for SetPixels32 is made once, in C#, so that its creation is not
            // timed. The GC handle keeps it alive between calls, as a pointer held in native
            // memory need not.
            pixels = Call("Pixels", {&count});
            pixelsHandle = mono_gchandle_new(pixels, false);
        }

        // Arguments follow Mono's invoke convention: a value type is passed as the address of its
        // value, such as &count, and an object as its own pointer. The addressed locals must live
        // until the call returns.
        MonoObject* Call(const char* name, std::vector<void*> args) { return CallStatic(loops, name, std::move(args)); }
    };

    Bench& GetBench()
    {
        static Bench s_Bench;
        return s_Bench;
    }

    // Floats whose half is the same under every truncating conversion.
    std::vector<float> HalfSafeFloats()
    {
        // The fixed seed makes each call return the same sequence, so benchmarks that build their
        // own copy still convert identical values.
        std::vector<float> values(kHalfCount);
        uint32_t state = 12345;
        for (float& v : values)
        {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Both constants
            // are odd, so the low bit flips at each step and the signs taken from it alternate,
            // beginning with plus.
            state = state * 1664525u + 1013904223u;
            // Exponents of normal halves only: 2^-14 .. 2^15.
            v = std::ldexp(1.0f + float(state >> 9) / float(1 << 23), int(state % 29) - 14) * ((state & 1) ? -1.0f : 1.0f);
        }
        return values;
    }

    // Builds halves from their fields: sign, a biased exponent from 1 to 30, and 10 mantissa bits.
    // Exponent 0 (zero and denormals) and 31 (infinity and NaN) never occur. The first state,
    // 1238253532, gives exponent 28 and mantissa 462, so 0x71CE, which is 11888.
    std::vector<uint16_t> NormalHalves()
    {
        std::vector<uint16_t> values(kHalfCount);
        uint32_t state = 54321;
        for (uint16_t& h : values)
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t exponent = 1 + (state >> 8) % 30;
            h = static_cast<uint16_t>(((state & 1) << 15) | (exponent << 10) | ((state >> 16) & 0x3FF));
        }
        return values;
    }

    // The plain form: exponent rebiased, mantissa truncated (normal range only).
    inline uint16_t TwiddleFloatToHalf(float f)
    {
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        // 112 is the difference of the biases, 127 - 15. For 1.0f the exponent field is 127, so 15
        // is stored and the result is 0x3C00. The low 13 mantissa bits are dropped: 0x3F801FFF
        // also gives 0x3C00, where rounding to nearest would give 0x3C01. A zero input would make
        // the subtraction wrap, hence the normal range.
        return static_cast<uint16_t>(((bits >> 16) & 0x8000) | ((((bits >> 23) & 0xFF) - 112) << 10) | ((bits >> 13) & 0x3FF));
    }
    inline float TwiddleHalfToFloat(uint16_t h)
    {
        // The reverse rebias: 0x3C00 has exponent 15, 15 + 112 = 127, giving 0x3F800000 or 1.0f.
        // The widening is exact. A zero half would come out as 2^-15, so only normal halves may be
        // passed.
        const uint32_t bits = (uint32_t(h & 0x8000) << 16) | ((((h >> 10) & 0x1F) + 112) << 23) | (uint32_t(h & 0x3FF) << 13);
        float f;
        memcpy(&f, &bits, sizeof(f));
        return f;
    }
}

static void BM_GetPixels32FromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int one = 1;
    // The wrapper is fetched before the loop. The timed part is the whole call, including the step
    // from native into managed code.
    MonoObject* texture = Scripting::ScriptingWrapperFor(bench.texture);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("GetPixels32", {texture, &one}));
    // The iteration count is 64 bits wide and stands first, so the product is formed in 64 bits;
    // 1,024 iterations already make 2^32 bytes.
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

static void BM_GetPixels32MemcpyBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    // The vector is zeroed on construction, so its pages are already touched. The copy therefore
    // pays no page faults, which the new managed array may; BM_NewPixelArrayFromScript shows that
    // part.
    std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        memcpy(out.data(), bench.texture->GetTextureData()->GetData(), out.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

// The runtime's share of GetPixels32: a new array of the same size from C#,
// which the call must return, its pages touched.
static void BM_NewPixelArrayFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int length = kSide * kSide, one = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("NewPixels", {&length, &one}));
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

static void BM_SetPixels32FromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int one = 1;
    MonoObject* texture = Scripting::ScriptingWrapperFor(bench.texture);
    // The same managed array is written to the same texture each time, so this measures the
    // transfer into the texture with no new pixel array from the fixture's side.
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("SetPixels32", {texture, bench.pixels, &one}));
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

static void BM_SetPixels32MemcpyBaseline(benchmark::State& state)
{
    GetBench();
    // Both buffers are filled before the loop, so their pages are present. The declaration order
    // matters, as the size of out is read from in.
    std::vector<uint8_t> in(size_t(kSide) * kSide * 4, 7), out(in.size());
    for (auto _ : state)
    {
        memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kSide * kSide * 4);
}

static void BM_MeshVerticesFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int one = 1;
    MonoObject* mesh = Scripting::ScriptingWrapperFor(bench.mesh);
    // Each call asks C# for the vertices, so the creation of the managed array counts along with
    // the copy. The rate is given in vertices, as in the two benchmarks it is compared with.
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("Vertices", {mesh, &one}));
    state.SetItemsProcessed(state.iterations() * kMeshVertices);
}

static void BM_NewVertexArrayFromScript(benchmark::State& state)
{
    Bench& bench = GetBench();
    int length = kMeshVertices, one = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(bench.Call("NewVertices", {&length, &one}));
    state.SetItemsProcessed(state.iterations() * kMeshVertices);
}

static void BM_MeshVerticesNativeCopyBaseline(benchmark::State& state)
{
    Bench& bench = GetBench();
    std::vector<Vector3f> out(kMeshVertices);
    for (auto _ : state)
    {
        // Writes into a buffer that is allocated once, so this is the cost of reading the channel
        // alone. The buffer must hold kMeshVertices vectors, the count checked in the fixture.
        ExtractMeshComponentArray(*bench.mesh, 0, 0, 3, out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kMeshVertices);
}

static void BM_FloatToHalfConverter(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and the 10^7 inputs should be generated only once. They stay in memory
    // until exit, 40 MB for each function that has such a set.
    static const std::vector<float> values = HalfSafeFloats();
    std::vector<uint16_t> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = MathBindings::FloatToHalf(values[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

static void BM_FloatToHalfTwiddleBaseline(benchmark::State& state)
{
    static const std::vector<float> values = HalfSafeFloats();
    std::vector<uint16_t> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = TwiddleFloatToHalf(values[i]);
        benchmark::ClobberMemory();
    }
    // Checked after the loop, outside the timing. The first input is about 0.000498, with exponent
    // field 116 and mantissa 171150: 116 - 112 = 4 and 171150 >> 13 = 20, so 0x1014. Rounding to
    // nearest would give 0x1015, so a converter that rounds would fail here.
    if (out[0] != MathBindings::FloatToHalf(values[0]))
        state.SkipWithError("the baseline disagrees with the converter");
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

static void BM_HalfToFloatScriptForm(benchmark::State& state)
{
    // The halves take 20 MB, and the twiddling and F16C versions generate the same sequence from
    // the same seed.
    static const std::vector<uint16_t> values = NormalHalves();
    std::vector<float> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = MathBindings::HalfToFloat(values[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

static void BM_HalfToFloatTwiddleBaseline(benchmark::State& state)
{
    static const std::vector<uint16_t> values = NormalHalves();
    std::vector<float> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = TwiddleHalfToFloat(values[i]);
        benchmark::ClobberMemory();
    }
    // An exact comparison is right here because every half has an exact float value; the first,
    // 0x71CE, must give 11888.0f in both forms.
    if (out[0] != MathBindings::HalfToFloat(values[0]))
        state.SkipWithError("the baseline disagrees with the script form");
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

#if defined(__x86_64__)
// The target attribute allows the F16C intrinsics in this one function without enabling them for
// the whole build. The processor must therefore be asked at run time before the instruction is
// reached, or it would fault on one that lacks it.
__attribute__((target("f16c"))) static void BM_FloatToHalfF16C(benchmark::State& state)
{
    if (!__builtin_cpu_supports("f16c"))
    {
        state.SkipWithError("no F16C on this processor");
        return;
    }
    static const std::vector<float> values = HalfSafeFloats();
    std::vector<uint16_t> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = _cvtss_sh(values[i], _MM_FROUND_TO_ZERO);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}

__attribute__((target("f16c"))) static void BM_HalfToFloatF16C(benchmark::State& state)
{
    if (!__builtin_cpu_supports("f16c"))
    {
        state.SkipWithError("no F16C on this processor");
        return;
    }
    static const std::vector<uint16_t> values = NormalHalves();
    std::vector<float> out(values.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < values.size(); i++)
            out[i] = _cvtsh_ss(values[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(values.size()));
}
#endif

// Subject and baseline interleaved.
BENCHMARK(BM_GetPixels32FromScript)->Unit(benchmark::kMicrosecond);
// Subtracting the time of the new-array benchmark from that of GetPixels32 leaves roughly the
// binding's own work, which is what the memcpy should be compared with.
BENCHMARK(BM_GetPixels32MemcpyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewPixelArrayFromScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixels32FromScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetPixels32MemcpyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshVerticesFromScript)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshVerticesNativeCopyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewVertexArrayFromScript)->Unit(benchmark::kMicrosecond);
// One iteration is 10^7 conversions, so a result of 10 ms means 1 ns a value.
BENCHMARK(BM_FloatToHalfConverter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatToHalfTwiddleBaseline)->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
// Needs the same guard as the function definitions, which exist only on x86_64.
BENCHMARK(BM_FloatToHalfF16C)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_HalfToFloatScriptForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfToFloatTwiddleBaseline)->Unit(benchmark::kMillisecond);
#if defined(__x86_64__)
BENCHMARK(BM_HalfToFloatF16C)->Unit(benchmark::kMillisecond);
#endif
