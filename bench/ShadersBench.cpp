// The shader data paths that run per load or per object: parsing a long
// shader text (MB/s), turning a keyword string into a keyword set against a
// hash-map lookup of the same names, registering known property names,
// refilling, hashing and flushing property sheets; loading a built shader
// against its decompression and parse alone, and a repeated variant
// selection against one hash-map probe; a material's pass set-up against
// the bare pass, and its uncovered property writes against a plain sheet.
// The UV distribution metric of a 100,000-triangle mesh against one sort of
// its 100,000 triangle areas.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/Compression.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheReader.h"
#include "Runtime/Serialize/SerializationCaching/MemoryCacheWriter.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryRead.h"
#include "Runtime/Serialize/TransferFunctions/StreamedBinaryWrite.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/Pass.h"
#include "Runtime/Shaders/ShaderImpl/Program.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/DynamicPropertySheet.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/UVDistributionMetric.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Tools/BuildWriter/ShaderWriter.h"

namespace
{
    // The guard lets each benchmark call this first, so one picked by a filter on the command line
    // works alone, while a full run starts the runtime a single time. Nothing here shuts the
    // runtime down again.
    void StartRuntimeOnce()
    {
        static bool started = false;
        if (!started)
        {
            started = true;
            RuntimeInitialize();
        }
    }

    // About 2000 lines: properties, then passes with state blocks, texture
    // stages and programs whose sub-programs list parameters.
    std::string MakeLongShader()
    {
        std::string text = "Shader \"Bench/Long\" {\nProperties {\n";
        for (int i = 0; i < 100; i++)
            text += "  _Prop" + std::to_string(i) + " (\"Property " + std::to_string(i) + "\", Range(0, 1)) = 0.5\n";
        text += "}\nSubShader {\n  Tags { \"Queue\"=\"Geometry\" \"RenderType\"=\"Opaque\" }\n  LOD 200\n";
        // The newlines decide the length: 106 stand before the first pass and each pass adds 35,
        // so the loop stops after 54 passes at 1996, and the closing text makes 1999. The recount
        // before each pass rescans the whole text, which costs nothing measured because the text
        // is built before the timed loop.
        for (int pass = 0; std::count(text.begin(), text.end(), '\n') < 1990; pass++)
        {
            text += "  Pass {\n    Name \"P" + std::to_string(pass) + "\"\n    Tags { \"LightMode\"=\"ForwardBase\" }\n"
                    "    ZWrite On ZTest LEqual Cull Back\n    Blend SrcAlpha OneMinusSrcAlpha\n"
                    "    Stencil { Ref 1 Comp Always Pass Replace }\n    Program \"vp\" {\n      SubProgram {\n"
                    "        Keywords { \"DIRECTIONAL\" \"SHADOWS_SCREEN\" }\n        Bind \"vertex\" Vertex\n";
            // The parameters name _Prop0 to _Prop19, which lie within the 100 properties declared
            // above; keep this count at or below that one.
            for (int p = 0; p < 20; p++)
                text += "        Vector " + std::to_string(p) + " [_Prop" + std::to_string(p) + "]\n";
            // The doubled backslashes leave a backslash and an n in the text, so the program
            // source is one quoted string on one line and adds nothing to the newline count.
            text += "        \"#version 100\\nattribute vec4 _glesVertex;\\nvoid main() { gl_Position = _glesVertex; }\"\n      }\n    }\n"
                    "    SetTexture [_MainTex] { combine texture * primary double, texture }\n  }\n";
        }
        text += "}\nFallback \"Diffuse\"\n}\n";
        return text;
    }
}

static void BM_ParseShaderText2000Lines(benchmark::State& state)
{
    StartRuntimeOnce();
    const std::string text = MakeLongShader();
    for (auto _ : state)
    {
        // A new error list per iteration keeps messages of one parse from piling up in the next.
        ShaderErrors errors;
        Prismel::ParserShader* shader = PreParseShader(text.data(), text.size(), 8, errors);
        if (shader == nullptr)
            state.SkipWithError("parse failed");
        // The caller owns the parsed model. Freeing it inside the loop makes its destruction part
        // of the measured time.
        delete shader;
    }
    // Iterations times text size gives the library the bytes for its throughput figure; the cast
    // to 64 bits comes before the multiplication, so long runs do not overflow.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_ParseShaderText2000Lines)->Unit(benchmark::kMicrosecond);

namespace
{
    // Single spaces separate the names. The hash-map benchmark splits on exactly that character,
    // so both benchmarks see the same eight names.
    const char* const kEightKeywords = "DIRECTIONAL SHADOWS_SCREEN LIGHTMAP_OFF DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_OFF FOG_EXP2 _EMISSION VERTEXLIGHT_ON";
}

static void BM_StringToKeywordSet8(benchmark::State& state)
{
    StartRuntimeOnce();
    // The string is converted once, outside the loop, so that only the parsing into the set is
    // timed.
    const KorviStr text(kEightKeywords);
    ShaderKeywordSet set;
    for (auto _ : state)
    {
        keywords::StringToKeywordSet(text, set);
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_StringToKeywordSet8);

// The same eight names split and looked up in a std::unordered_map.
static void BM_UnorderedMapLookup8(benchmark::State& state)
{
    StartRuntimeOnce();
    std::unordered_map<std::string, int> map;
    // The map holds the names registered at this moment, each with its keyword number, which is
    // what Enable takes further down. A name that is not in the map is passed over by the lookup.
    for (int i = 0; i < keywords::GetTotalKeywordCount(); i++)
        map[keywords::GetKeywordName(i)] = i;
    const std::string text(kEightKeywords);
    ShaderKeywordSet set;
    for (auto _ : state)
    {
        // The set outlives the iteration, so it is emptied first; otherwise bits from the previous
        // round would remain.
        set.Reset();
        size_t start = 0;
        while (start < text.size())
        {
            // For the first name, start is 0 and the space is found at 11, so the substring is the
            // 11 letters of DIRECTIONAL and the next search starts at 12. The last name has no
            // space after it: end becomes the text's size and start passes it, which ends the
            // loop.
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            // Two spaces in a row would give an empty name, which is skipped.
            if (end > start)
            {
                // Each lookup builds a temporary std::string from the substring, and that cost is
                // part of the figure.
                std::unordered_map<std::string, int>::const_iterator it = map.find(text.substr(start, end - start));
                if (it != map.end())
                    set.Enable(it->second);
            }
            start = end + 1;
        }
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_UnorderedMapLookup8);

static void BM_FastPropertyNameKnownText(benchmark::State& state)
{
    StartRuntimeOnce();
    // Registers the text before timing starts, so even the first timed construction meets a known
    // name.
    Prismel::FastPropertyName warm("_BenchKnownName");
    for (auto _ : state)
    {
        Prismel::FastPropertyName name("_BenchKnownName");
        benchmark::DoNotOptimize(name.index);
    }
}
BENCHMARK(BM_FastPropertyNameKnownText);

// A 32-vector sheet emptied with Clear(true) and refilled, then hashed.
static void BM_RefillAndHashSheet32Vectors(benchmark::State& state)
{
    StartRuntimeOnce();
    std::vector<Prismel::FastPropertyName> names;
    // The names are made ahead of the loop, so the timed part holds no string building or name
    // registration.
    for (int i = 0; i < 32; i++)
        names.push_back(Prismel::FastPropertyName(("_BenchVec" + std::to_string(i)).c_str()));
    ShaderPropertySheet sheet(kMemShader);
    sheet.ReservePropertyCount(32);
    // Room for 32 vectors of four 4-byte floats, 512 bytes, is set aside up front, so that
    // refilling does not have to grow the buffer.
    sheet.ReserveValueBuffer(32 * 16);
    for (auto _ : state)
    {
        sheet.Clear(true);
        // The 32 names are distinct and the sheet has just been cleared, so no earlier entry
        // exists that skipping the lookup could duplicate. Using the flag with a repeated name
        // would break that condition.
        for (int i = 0; i < 32; i++)
            sheet.SetVector(names[i], Vector4f(static_cast<float>(i), 1, 2, 3), ShaderPropertySheet::kSetFlagNoLookup);
        sheet.ComputeHash();
        benchmark::DoNotOptimize(sheet.GetHash());
    }
}
BENCHMARK(BM_RefillAndHashSheet32Vectors);

static void BM_FlushQueue64(benchmark::State& state)
{
    StartRuntimeOnce();
    std::vector<Prismel::FastPropertyName> names;
    for (int i = 0; i < 64; i++)
        names.push_back(Prismel::FastPropertyName(("_BenchQueued" + std::to_string(i)).c_str()));
    DynamicPropertySheet sheet(kMemShader);
    sheet.ReservePropertyCount(80);
    sheet.ReserveValueBuffer(80 * 16);
    for (auto _ : state)
    {
        sheet.Clear(true);
        // The first name is set directly and then queued as well, so the flush meets one name the
        // sheet already holds, as a float, and 63 it does not.
        sheet.SetFloat(names[0], 1.0F);
        for (int i = 0; i < 64; i++)
            sheet.SetVectorQueued(names[i], Vector4f(1, 2, 3, 4), ShaderPropertySheet::kSetFlagNoLookup);
        sheet.FlushQueue();
        benchmark::DoNotOptimize(sheet.GetPropertyCount());
    }
}
BENCHMARK(BM_FlushQueue64);

// --- built shaders and variant selection -------------------------------------------

namespace
{
    // The engine as the player starts it, without graphics, on the null device.
    void StartEngineOnce()
    {
        // The pointer doubles as the flag for having started. The device is never deleted here,
        // since it stays the current one for the benchmarks that follow.
        static GfxDeviceNull* s_Device = nullptr;
        if (s_Device != nullptr)
            return;
        StartRuntimeOnce();
        InitializeEngineNoGraphics();
        s_Device = new GfxDeviceNull();
        // Quiet: the call log is a test facility no real device has, and its
        // string records would be counted as the cost of building states.
        s_Device->SetRecording(false);
        SetGfxDevice(s_Device);
        ShaderPassContextInitialize();
    }

    // About 100 KB of text: 250 passes, each a vertex and a fragment program
    // read from the blob (500 sub-programs in all).
    ShaderStoredForm MakeBuiltShader()
    {
        std::string text = "Shader \"Bench/Built\" {\nProperties { _Color (\"Color\", Color) = (1,1,1,1) }\nSubShader {\n";
        std::vector<GpuProgramRecord> records;
        for (int pass = 0; pass < 250; pass++)
        {
            // A pass comes to roughly 450 bytes of text, 180 of them this padding value, which is
            // how 250 passes reach the intended size.
            text += "  Pass {\n    Name \"P" + std::to_string(pass) + "\"\n    Tags { \"LightMode\"=\"ForwardBase\" \"Padding\"=\"" + std::string(180, 'x') +
                "\" }\n    ZWrite On ZTest LEqual Cull Back Blend SrcAlpha OneMinusSrcAlpha\n";
            for (const char* stage : { "vp", "fp" })
            {
                // The index is the record count before this record is appended, so it equals the
                // record's place in the list: pass 0 uses 0 and 1, and the fragment program of
                // pass 3 uses 7. Appending the record before writing this text would shift every
                // reference by one.
                text += std::string("    Program \"") + stage + "\" { SubProgram \"gles \" { GpuProgramIndex " + std::to_string(records.size()) + " } }\n";
                GpuProgramRecord r;
                r.programType = 5;
                r.keywords = { "DIRECTIONAL" };
                // Stage and pass number make each record's code different, for example vp0 and
                // fp0; the 100 spaces only add length.
                r.code = std::string(stage) + std::to_string(pass) + std::string(100, ' ');
                GpuProgramRecord::ParamBlock loose;
                // Four parameters in one block per record make 2000 across the 500 records.
                for (int p = 0; p < 4; p++)
                {
                    GpuProgramRecord::Param param;
                    param.name = "_Param" + std::to_string(p);
                    param.index = p;
                    loose.params.push_back(param);
                }
                r.blocks = { loose };
                records.push_back(r);
            }
            text += "  }\n";
        }
        text += "}\n}\n";
        return MakeShaderStoredForm("Built", text, records);
    }

    // Serialises the form into memory through the same kind of cached binary stream that the load
    // benchmark reads back. Writing has to be completed before the bytes are returned, because the
    // cached writer may still hold data that has not reached the array.
    dynamic_array<uint8_t> StoredBytes(ShaderStoredForm& form)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        MemoryCacheWriter cacher(bytes);
        StreamedBinaryWrite<false> writer;
        CachedWriter& cache = writer.Init(0, BuildTargetSelection::RunningPlayer());
        cache.InitWrite(cacher);
        writer.Transfer(form, "Base");
        cache.CompleteWriting();
        return bytes;
    }
}

// Read (with its LZ4 blob), decompress, parse and build the runtime shader.
// Destroying it again is outside the timed part: the floor below frees only
// the parsed model, which the load frees too.
static void BM_LoadBuiltShader500SubPrograms(benchmark::State& state)
{
    StartEngineOnce();
    ShaderStoredForm form = MakeBuiltShader();
    dynamic_array<uint8_t> bytes = StoredBytes(form);
    for (auto _ : state)
    {
        // Each iteration loads into a newly produced object, so no state from an earlier load is
        // reused.
        Shader* shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        MemoryCacheReader cacher(bytes);
        StreamedBinaryRead<false> reader;
        CachedReader& cache = reader.Init(0);
        cache.InitRead(cacher, 0, bytes.size());
        // The transfer fills the shader's stored fields from the bytes, and the two awake calls
        // then run on what was read. The reader is ended before them, as they need nothing more
        // from the stream.
        shader->VirtualRedirectTransfer(reader);
        cache.End();
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDefaultAwakeFromLoad);
        // An unsupported shader is reported as a failure only when a default runtime shader
        // exists; without one the check stays silent.
        if (!shader->IsSupported() && Shader::GetDefaultRuntimeShader() != nullptr)
            state.SkipWithError("the shader did not build");
        state.PauseTiming();
        DestroySingleObject(shader);
        state.ResumeTiming();
    }
    state.counters["text_KB"] = static_cast<double>(form.script.size()) / 1024.0;
}
BENCHMARK(BM_LoadBuiltShader500SubPrograms)->Unit(benchmark::kMillisecond);

// The floor of the above: LZ4 decompression of the blob and the parse of the text alone.
static void BM_DecompressAndPreParseSameShader(benchmark::State& state)
{
    StartEngineOnce();
    const ShaderStoredForm form = MakeBuiltShader();
    IDecompressor* decompressor = CreateDecompressor(kCompressionLz4HC, kMemTempAlloc);
    std::vector<uint8_t> blob(form.decompressedSize);
    for (auto _ : state)
    {
        // Both sizes are passed by pointer, so they are set anew for each call rather than carried
        // over from the last one.
        size_t in = form.subProgramBlob.size(), out = blob.size();
        decompressor->DecompressMemory(form.subProgramBlob.data(), &in, blob.data(), &out);
        ShaderErrors errors;
        Prismel::ParserShader* parsed = PreParseShader(form.script.c_str(), form.script.size(), 4, errors);
        benchmark::DoNotOptimize(parsed);
        delete parsed;
    }
    KORVI_DELETE(decompressor, kMemTempAlloc);
}
BENCHMARK(BM_DecompressAndPreParseSameShader)->Unit(benchmark::kMillisecond);

// A repeated selection (a match-cache hit) among 200 variants.
static void BM_RepeatedVariantSelection(benchmark::State& state)
{
    StartEngineOnce();
    Prismel::Program* program = KORVI_NEW(Prismel::Program, kMemShader)(200, kShaderVertex);
    dynamic_array<uint8_t> code(kMemTempAlloc);
    code.push_back('x');
    for (int v = 0; v < 200; v++)
    {
        ShaderKeywordSet k;
        // The two keywords encode v: the remainder picks 40 to 47 and the quotient 50 to 74. As
        // 200 is 8 times 25, every variant gets a different pair.
        k.Enable(40 + v % 8);
        k.Enable(50 + v / 8);
        program->AddSubProgram(KORVI_NEW(Prismel::SubProgram, kMemShader)(5, code, nullptr, k));
    }
    ShaderKeywordSet wanted;
    // Keywords 43 and 60 mean remainder 3 and quotient 10, so exactly one variant, v = 83, has
    // both.
    wanted.Enable(43);
    wanted.Enable(60);
    Prismel::ShaderSnippetResult result;
    // This untimed call makes the first selection, so each timed call repeats one already made
    // with the same keywords.
    program->GetMatchingSubProgram(nullptr, nullptr, wanted, nullptr, result);
    for (auto _ : state)
        benchmark::DoNotOptimize(program->GetMatchingSubProgram(nullptr, nullptr, wanted, nullptr, result));
    program->Release();
}
BENCHMARK(BM_RepeatedVariantSelection);

// The floor: one std::unordered_map probe with a 32-byte key.
static void BM_UnorderedMapProbe32ByteKey(benchmark::State& state)
{
    std::unordered_map<std::string, int> map;
    for (int v = 0; v < 200; v++)
        map.emplace(std::string(32, static_cast<char>('A' + v % 50)) + std::to_string(v), v);
    // The key is 30 letters H followed by 43, 32 characters in all. The 200 keys above have 33 to
    // 35 characters, so this one equals none of them; it is added as entry 201 and the timed probe
    // is always a hit.
    const std::string key = std::string(32, 'A' + 7).substr(0, 30) + "43";
    map.emplace(key, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find(key));
}
BENCHMARK(BM_UnorderedMapProbe32ByteKey);

namespace
{
    // A material on a one-pass shader whose cull mode reads "_Cull", quiet
    // null device (nothing recorded), one pass with the shared context.
    struct MaterialBenchScene
    {
        Shader* shader = nullptr;
        Material* material = nullptr;
        Prismel::Pass* pass = nullptr;
        MaterialBenchScene()
        {
            StartEngineOnce();
            // The cast relies on the current device being the null one, which StartEngineOnce
            // installs just before.
            static_cast<GfxDeviceNull&>(GetGfxDevice()).SetRecording(false);
            shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            // Cull reads _Cull, so the pass state depends on a material property, while nothing in
            // the pass refers to _Gloss. The benchmark of uncovered writes depends on that: use
            // _Gloss in a state here and it would measure something else.
            shader->SetScript(core::string("Shader \"Bench/Material\" { Properties { _Color (\"C\", Color) = (1,1,1,1) _Cull (\"Cull\", Float) = 2 "
                                           "_Gloss (\"G\", Float) = 0.5 } SubShader { Pass { Cull [_Cull] Program \"vp\" { SubProgram \"gles \" { \"v\" } } "
                                           "Program \"fp\" { SubProgram \"gles \" { \"f\" } } } } }"));
            material = Material::CreateMaterial(*shader, 0);
            // The pass belongs to the runtime shader, so the pointer is good only while the shader
            // lives and is not released by this scene.
            pass = shader->GetRuntimeShader()->GetActiveSubShader().GetPass(0);
        }
        ~MaterialBenchScene()
        {
            // The material was created on the shader, so it goes first, while the shader still
            // exists.
            DestroySingleObject(material);
            DestroySingleObject(shader);
        }
    };
}

// Pass set-up of an unchanged material ...
static void BM_MaterialSetPassFastUnchanged(benchmark::State& state)
{
    MaterialBenchScene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.material->SetPassFast(scene.pass, *g_SharedPassContext, scene.shader, 0));
}
BENCHMARK(BM_MaterialSetPassFastUnchanged);

// ... against the pass applied directly with the same sheet and state key.
static void BM_PassApplyPassSameSheet(benchmark::State& state)
{
    MaterialBenchScene scene;
    // The reference is held across the loop, so the state key and the sheet stay valid without
    // being fetched again. It is given back before the scene's destructor destroys the material.
    SharedMaterialData* data = scene.material->AcquireSharedMaterialData();
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.pass->ApplyPass(data->stateKeyHash, &data->properties, *g_SharedPassContext, scene.shader, 0, nullptr, nullptr));
    data->Release();
}
BENCHMARK(BM_PassApplyPassSameSheet);

// 10,000 writes of a property no hash covers, on the material ...
static void BM_Material10kSetFloatUncovered(benchmark::State& state)
{
    MaterialBenchScene scene;
    const Prismel::FastPropertyName gloss("_Gloss");
    // The counter is shared by all materials and keeps running, so its value is noted after the
    // scene is built; the difference reported below then leaves out set-up and earlier benchmarks.
    // It is a total over all iterations, not a count per write.
    const unsigned hashes = SharedMaterialData::s_HashUpdateCount;
    // The values run from 0 to 9999 and then start over, so no write within the loop repeats the
    // value just before it.
    for (auto _ : state)
        for (int i = 0; i < 10000; i++)
            scene.material->SetFloat(gloss, static_cast<float>(i));
    state.counters["hashRecomputes"] = static_cast<double>(SharedMaterialData::s_HashUpdateCount - hashes);
}
BENCHMARK(BM_Material10kSetFloatUncovered);

// ... against the same writes on a plain sheet.
static void BM_Sheet10kSetFloat(benchmark::State& state)
{
    StartEngineOnce();
    ShaderPropertySheet sheet(kMemMaterial);
    const Prismel::FastPropertyName gloss("_Gloss");
    // With these two, the sheet holds the same properties as the material's shader declares.
    // _Gloss itself is added by the very first timed write; the later ones overwrite it.
    sheet.SetFloat(Prismel::FastPropertyName("_Cull"), 2.0f);
    sheet.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(1, 1, 1, 1));
    for (auto _ : state)
        for (int i = 0; i < 10000; i++)
            sheet.SetFloat(gloss, static_cast<float>(i));
}
BENCHMARK(BM_Sheet10kSetFloat);

namespace
{
    // Must equal columns times rows times two in the mesh below, 250 x 200 x 2. It feeds only the
    // items-per-second figures, so a changed grid would skew them without any error.
    const int kMetricTriangles = 100000;

    // A 250 x 200 grid of quads (two triangles each) over a gently bent
    // sheet, UVs stretched unevenly so the areas and ratios differ.
    Mesh* MakeMetricMesh()
    {
        StartEngineOnce();
        const int columns = 250, rows = 200;
        std::vector<Vector3f> positions;
        std::vector<Vector2f> uvs;
        // Both loops include their upper bound, since 250 quads need 251 vertices in a row: 251 x
        // 201 makes 50,451 vertices.
        for (int y = 0; y <= rows; y++)
            for (int x = 0; x <= columns; x++)
            {
                const float fx = float(x) / columns, fy = float(y) / rows;
                // The sheet widens from 1 to 1.3 as y grows and curves in z, so the far corner
                // lies at (1.3, 1, 0.2).
                positions.push_back(Vector3f(fx * (1.0f + 0.3f * fy), fy, 0.2f * fx * fx));
                // Squaring u packs the texture unevenly along x: halfway across, u is only 0.25.
                uvs.push_back(Vector2f(fx * fx, fy));
            }
        std::vector<uint32_t> indices;
        for (int y = 0; y < rows; y++)
            for (int x = 0; x < columns; x++)
            {
                // A row holds columns + 1 vertices, so the vertex above a is 251 further on. The
                // first quad of row 1 has a = 251, b = 252, c = 502 and d = 503, and its two
                // triangles share the diagonal from a to d with the same winding.
                const uint32_t a = uint32_t(y * (columns + 1) + x), b = a + 1, c = a + uint32_t(columns + 1), d = c + 1;
                indices.insert(indices.end(), { a, b, d, a, d, c });
            }
        // The caller owns the mesh and has to destroy it with DestroySingleObject, as both
        // benchmarks below do.
        Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        mesh->SetVertices(positions.data(), positions.size());
        mesh->SetUv(0, uvs.data(), uvs.size());
        mesh->SetIndices(indices.data(), indices.size(), 0, kPrimitiveTriangles);
        return mesh;
    }
}

static void BM_UVDistributionOf100kTriangles(benchmark::State& state)
{
    Mesh* mesh = MakeMetricMesh();
    for (auto _ : state)
        benchmark::DoNotOptimize(ApproximateUVDistribution(*mesh, 0));
    state.SetItemsProcessed(state.iterations() * kMetricTriangles);
    DestroySingleObject(mesh);
}
BENCHMARK(BM_UVDistributionOf100kTriangles)->Unit(benchmark::kMillisecond);

// The baseline: one sort of the same 100,000 areas, copied fresh each time.
static void BM_SortOf100kTriangleAreas(benchmark::State& state)
{
    Mesh* mesh = MakeMetricMesh();
    dynamic_array<uint32_t> indices(kMemTempAlloc);
    mesh->GetTriangles(indices);
    // Sized to the vertex count first, because the extraction writes through a bare pointer that
    // carries no length.
    std::vector<Vector3f> positions(mesh->GetVertexCount());
    mesh->ExtractVertexArray(positions.data());
    std::vector<float> areas;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const Vector3f& p0 = positions[indices[t]];
        // Half the length of the cross product of two edges is the triangle's area; near the
        // origin the edges are about 0.004 and 0.005 long, giving 0.00001.
        areas.push_back(0.5f * Magnitude(Cross(positions[indices[t + 1]] - p0, positions[indices[t + 2]] - p0)));
    }
    std::vector<float> work(areas.size());
    for (auto _ : state)
    {
        // Sorting works in place, so without this copy every round after the first would sort data
        // already in order. The copy is timed too, but needs no allocation because work already
        // has the full size.
        std::copy(areas.begin(), areas.end(), work.begin());
        std::sort(work.begin(), work.end(), std::greater<float>());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * kMetricTriangles);
    DestroySingleObject(mesh);
}
BENCHMARK(BM_SortOf100kTriangleAreas)->Unit(benchmark::kMillisecond);
