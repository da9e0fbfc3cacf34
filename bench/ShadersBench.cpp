// The shader data paths that run per load or per object: parsing a long
// shader text (MB/s), turning a keyword string into a keyword set against a
// hash-map lookup of the same names, registering known property names, and
// refilling, hashing and flushing property sheets.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/DynamicPropertySheet.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ParserShader.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

namespace
{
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
        for (int pass = 0; std::count(text.begin(), text.end(), '\n') < 1990; pass++)
        {
            text += "  Pass {\n    Name \"P" + std::to_string(pass) + "\"\n    Tags { \"LightMode\"=\"ForwardBase\" }\n"
                    "    ZWrite On ZTest LEqual Cull Back\n    Blend SrcAlpha OneMinusSrcAlpha\n"
                    "    Stencil { Ref 1 Comp Always Pass Replace }\n    Program \"vp\" {\n      SubProgram {\n"
                    "        Keywords { \"DIRECTIONAL\" \"SHADOWS_SCREEN\" }\n        Bind \"vertex\" Vertex\n";
            for (int p = 0; p < 20; p++)
                text += "        Vector " + std::to_string(p) + " [_Prop" + std::to_string(p) + "]\n";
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
        ShaderErrors errors;
        Prismel::ParserShader* shader = PreParseShader(text.data(), text.size(), 8, errors);
        if (shader == nullptr)
            state.SkipWithError("parse failed");
        delete shader;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_ParseShaderText2000Lines)->Unit(benchmark::kMicrosecond);

namespace
{
    const char* const kEightKeywords = "DIRECTIONAL SHADOWS_SCREEN LIGHTMAP_OFF DIRLIGHTMAP_COMBINED DYNAMICLIGHTMAP_OFF FOG_EXP2 _EMISSION VERTEXLIGHT_ON";
}

static void BM_StringToKeywordSet8(benchmark::State& state)
{
    StartRuntimeOnce();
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
    for (int i = 0; i < keywords::GetTotalKeywordCount(); i++)
        map[keywords::GetKeywordName(i)] = i;
    const std::string text(kEightKeywords);
    ShaderKeywordSet set;
    for (auto _ : state)
    {
        set.Reset();
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
            {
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
    for (int i = 0; i < 32; i++)
        names.push_back(Prismel::FastPropertyName(("_BenchVec" + std::to_string(i)).c_str()));
    ShaderPropertySheet sheet(kMemShader);
    sheet.ReservePropertyCount(32);
    sheet.ReserveValueBuffer(32 * 16);
    for (auto _ : state)
    {
        sheet.Clear(true);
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
        sheet.SetFloat(names[0], 1.0F);
        for (int i = 0; i < 64; i++)
            sheet.SetVectorQueued(names[i], Vector4f(1, 2, 3, 4), ShaderPropertySheet::kSetFlagNoLookup);
        sheet.FlushQueue();
        benchmark::DoNotOptimize(sheet.GetPropertyCount());
    }
}
BENCHMARK(BM_FlushQueue64);
