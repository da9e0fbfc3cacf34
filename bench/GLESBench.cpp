// The OpenGL ES device on Mesa (llvmpipe, headless). The wrapper's state
// cache: 10^5 state changes through the cache against the same raw GL calls
// (most repeat what is bound, as a frame's draws do; the counters give the
// GL calls each way). Programs: creation of GLSL programs with a cold and a
// warm program-binary cache (new sources for every cold program, so Mesa's own shader cache never hits). Drawing: 10,000
// draws with parameter-buffer application against the same raw GL calls
// (counters: GL calls per draw, buffer uploads and attribute pointers per
// frame; a warm frame needs neither). Per draw both sides pay the same
// copy inside llvmpipe: whenever a uniform changed since the last draw it
// copies its whole fragment-stage state (some 33 KB, mostly the table of
// texture slots) into the frame's binning memory, freshly faulted in as the
// frame grows; draws with unchanged uniforms make no such copy.
// Compute (registered last: it restarts the device at the ES 3.1 level,
// which the benchmarks before it never see): 1,000 dispatches of a
// one-group kernel through ComputeShader against glDispatchCompute issued
// raw with the same program source, bindings and barrier.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <cstdlib>
#include <cstring>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxRenderStates.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/GfxContextGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/ShaderCacheGLES.h"
#include "Runtime/GfxDevice/opengles/VertexInputGLES.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/ComputeBuffer.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Misc/SystemInfo.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Testing/ManagedTestFolder.h"
#include <string>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    const int kStateChanges = 100000;
    int s_RawCalls = 0;

    GfxDeviceGLES* s_Device = nullptr;

    ApiGLES* StartDeviceOnce()
    {
        static bool started = false;
        if (!started)
        {
            started = true;
            setenv("SDL_VIDEODRIVER", "dummy", 0);
            setenv("EGL_PLATFORM", "surfaceless", 0);
            // Mesa offers program binaries only with its shader cache on;
            // a private folder keeps the benchmark's entries out of the home.
            // (Cold programs have new sources, so that cache never hits.)
            const std::string mesaCache = TemporaryFolderUntilExit("korvi-gles-bench-mesa");
            if (!mesaCache.empty())
                setenv("MESA_SHADER_CACHE_DIR", mesaCache.c_str(), 0);
            RuntimeInitialize();
            // The compute benchmarks make compute shader objects.
            InitializeEngineNoGraphics();
            if (SDL_Init(SDL_INIT_VIDEO) != 0 || !ContextGLES::Create())
                return nullptr;
            ContextGLES::RegisterDisplayContext();
            s_Device = static_cast<GfxDeviceGLES*>(CreateGLESGfxDevice(kGfxRendererOpenGLES20));
            SetGfxDevice(s_Device);
        }
        return s_Device != nullptr ? &s_Device->GetApi() : nullptr;
    }

    // A frame-like sequence: four textures over two units, two buffers, the
    // blend and depth switches, the cull mode; each changes every 64th step,
// as state does between batches of draws.
    template<typename Apply>
    void RunSequence(Apply&& apply, const GLuint* textures, const GLuint* buffers)
    {
        for (int i = 0; i < kStateChanges; i++)
        {
            const int phase = i >> 6;
            switch (i % 5)
            {
                case 0: apply.Texture(i & 1, textures[phase & 3]); break;
                case 1: apply.Buffer(buffers[phase & 1]); break;
                case 2: apply.Cap(GL_BLEND, (phase & 1) != 0); break;
                case 3: apply.Cap(GL_DEPTH_TEST, (phase & 2) != 0); break;
                default: apply.Cull((phase & 1) ? GL_FRONT : GL_BACK); break;
            }
        }
    }

    struct Cached
    {
        ApiGLES& api;
        void Texture(int unit, GLuint t) { api.BindTexture(unit, t, kTexDim2D); }
        void Buffer(GLuint b) { api.BindArrayBuffer(b); }
        void Cap(GLenum cap, bool on)
        {
            const gl::EnabledCap c = cap == GL_BLEND ? gl::kBlend : gl::kDepthTest;
            if (on) api.Enable(c); else api.Disable(c);
        }
        void Cull(GLenum face) { api.SetCullMode(face == GL_FRONT ? kCullFront : kCullBack); }
    };

    struct Raw
    {
        ApiGLES& api;
        void Texture(int unit, GLuint t) { api.glActiveTexture(GL_TEXTURE0 + unit); api.glBindTexture(GL_TEXTURE_2D, t); s_RawCalls += 2; }
        void Buffer(GLuint b) { api.glBindBuffer(GL_ARRAY_BUFFER, b); s_RawCalls++; }
        void Cap(GLenum cap, bool on) { if (on) api.glEnable(cap); else api.glDisable(cap); s_RawCalls++; }
        void Cull(GLenum face) { api.glCullFace(face); s_RawCalls++; }
    };

    // A counting shim in front of one entry of the table. Keyed by the entry
    // itself: entries of the same signature (glEnable and glDisable) must not
    // share the saved real function.
    template<auto Member, typename Entry> struct EntryCounterOf;
    template<auto Member, typename R, typename... A>
    struct EntryCounterOf<Member, R (*)(A...)>
    {
        static inline R (*real)(A...) = nullptr;
        static inline int count = 0;
        static R Call(A... args) { count++; return real(args...); }
        static void Install(GLESFunctions& api)
        {
            count = 0;
            real = api.*Member;
            if (real != nullptr)
                api.*Member = &Call;
        }
        static void Remove(GLESFunctions& api)
        {
            if (real != nullptr)
                api.*Member = real;
        }
    };
    template<auto Member>
    using EntryCounter = EntryCounterOf<Member, std::remove_reference_t<decltype(std::declval<GLESFunctions&>().*Member)>>;
#define KORVI_BENCH_INSTALL(name) EntryCounter<&GLESFunctions::name>::Install(api);
#define KORVI_BENCH_REMOVE(name) EntryCounter<&GLESFunctions::name>::Remove(api);
#define KORVI_BENCH_SUM(name) total += EntryCounter<&GLESFunctions::name>::count;

    // The GL calls that reach the driver while run runs: every ES 2.0 and 3.0 entry.
    template<typename Run>
    int CountGLCalls(GLESFunctions& api, Run&& run)
    {
        KORVI_GLES20_ENTRIES(KORVI_BENCH_INSTALL)
        KORVI_GLES30_ENTRIES(KORVI_BENCH_INSTALL)
        run();
        KORVI_GLES20_ENTRIES(KORVI_BENCH_REMOVE)
        KORVI_GLES30_ENTRIES(KORVI_BENCH_REMOVE)
        int total = 0;
        KORVI_GLES20_ENTRIES(KORVI_BENCH_SUM)
        KORVI_GLES30_ENTRIES(KORVI_BENCH_SUM)
        return total;
    }
    // The calls to one entry during the last count.
    template<auto Member>
    int CallsTo() { return EntryCounter<Member>::count; }

    void BM_StateChangesThroughTheCache(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GLuint textures[4], buffers[2];
        api->glGenTextures(4, textures);
        api->glGenBuffers(2, buffers);
        // Count the GL calls that reach the driver once, outside the timing.
        Cached cached{ *api };
        const int glCalls = CountGLCalls(*api, [&] { RunSequence(cached, textures, buffers); });
        for (auto _ : state)
            RunSequence(cached, textures, buffers);
        state.counters["gl_calls_per_1e5"] = glCalls;
        state.SetItemsProcessed(state.iterations() * kStateChanges);
    }
    BENCHMARK(BM_StateChangesThroughTheCache)->Unit(benchmark::kMillisecond);

    void BM_SameStateChangesAsRawGL(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GLuint textures[4], buffers[2];
        api->glGenTextures(4, textures);
        api->glGenBuffers(2, buffers);
        Raw raw{ *api };
        s_RawCalls = 0;
        RunSequence(raw, textures, buffers);
        const int glCalls = s_RawCalls;
        for (auto _ : state)
            RunSequence(raw, textures, buffers);
        state.counters["gl_calls_per_1e5"] = glCalls;
        state.SetItemsProcessed(state.iterations() * kStateChanges);
        // The wrapper's cache no longer matches what GL has bound.
        GetRealGfxDevice().InvalidateState();
    }
    BENCHMARK(BM_SameStateChangesAsRawGL)->Unit(benchmark::kMillisecond);
}

namespace
{
    const int kBenchPrograms = 20;
    const int kBenchDraws = 10000;

    std::string BenchProgramCode(int variant)
    {
        return "#ifdef VERTEX\nattribute vec4 _glesVertex;\nattribute vec4 _glesColor;\nuniform mat4 glstate_matrix_mvp;\n"
               "varying lowp vec4 c;\nvoid main() { gl_Position = glstate_matrix_mvp * _glesVertex; c = _glesColor * "
            + std::to_string(variant) + ".0; }\n#endif\n"
               "#ifdef FRAGMENT\nprecision mediump float;\nuniform vec4 _Color;\nvarying lowp vec4 c;\n"
               "void main() { gl_FragColor = c * _Color; }\n#endif\n";
    }

    dynamic_array<uint8_t> BenchBytes(const std::string& code)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        bytes.resize_uninitialized(code.size());
        memcpy(bytes.data(), code.data(), code.size());
        return bytes;
    }

    // A cache folder of the benchmark's own, made once; it goes when the
    // program ends.
    const std::string& BenchCacheFolder(ApiGLES& api)
    {
        static std::string s_Folder;
        if (s_Folder.empty())
        {
            s_Folder = TemporaryFolderUntilExit("korvi-gles-bench");
            ShutdownShaderCacheGLES();
            systeminfo::SetTemporaryCachePath(s_Folder.c_str());
            InitShaderCacheGLES(api);
        }
        return s_Folder;
    }

    int CreateBenchPrograms(int firstVariant, int& fromCache)
    {
        int supported = 0;
        for (int i = 0; i < kBenchPrograms; i++)
        {
            CreateGpuProgramOutput output;
            GlslGpuProgramGLES* program = static_cast<GlslGpuProgramGLES*>(
                CreateGlslGpuProgramGLES(5, BenchBytes(BenchProgramCode(firstVariant + i)), output));
            supported += program->IsSupported() ? 1 : 0;
            fromCache += program->WasLoadedFromCache() ? 1 : 0;
            // A driver may finish a program at its first draw: draw one point with it.
            gGL->BindProgram(program->GetGLProgram(), false);
            gGL->glDrawArrays(GL_POINTS, 0, 1);
            delete_internal(program, kMemGfxDevice);
        }
        gGL->glFinish();
        return supported;
    }

    // Cold: every program is new to the cache (compiled, linked, stored).
    void BM_ProgramCreationColdCache(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr || !GetGraphicsCaps().gles.hasProgramBinary)
        {
            state.SkipWithError("no Mesa EGL context with program binaries");
            return;
        }
        BenchCacheFolder(*api);
        static int s_Variant = 1000;
        int fromCache = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(CreateBenchPrograms(s_Variant, fromCache));
            s_Variant += kBenchPrograms;
        }
        state.counters["loaded_from_cache"] = fromCache;
        state.SetItemsProcessed(state.iterations() * kBenchPrograms);
    }
    BENCHMARK(BM_ProgramCreationColdCache)->Unit(benchmark::kMillisecond);

    // Warm: the same programs again, every one loaded from its stored binary.
    // Both count the program's first draw.
    void BM_ProgramCreationWarmCache(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr || !GetGraphicsCaps().gles.hasProgramBinary)
        {
            state.SkipWithError("no Mesa EGL context with program binaries");
            return;
        }
        BenchCacheFolder(*api);
        int fromCache = 0;
        CreateBenchPrograms(1, fromCache);
        fromCache = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(CreateBenchPrograms(1, fromCache));
        state.counters["loaded_from_cache"] = benchmark::Counter(fromCache, benchmark::Counter::kAvgIterations);
        state.SetItemsProcessed(state.iterations() * kBenchPrograms);
    }
    BENCHMARK(BM_ProgramCreationWarmCache)->Unit(benchmark::kMillisecond);

    class BenchBufferGLES : public GfxBuffer
    {
    public:
        explicit BenchBufferGLES(GLuint buffer) : GfxBuffer(kGfxBufferTargetVertex), name(buffer) {}
        static GLuint Resolve(const GfxBuffer* buffer) { return static_cast<const BenchBufferGLES*>(buffer)->name; }
        GLuint name;
    };

    struct BenchVertex
    {
        float x, y, z;
        uint8_t rgba[4];
    };

    // One triangle of a few pixels, two materials alternating, as a frame's
    // draws of small objects do; everything the draw needs is set per draw.
    struct DrawBenchScene
    {
        explicit DrawBenchScene(GfxDeviceGLES& device) : api(device.GetApi())
        {
            const BenchVertex vertices[3] = { { -1, -1, 0, { 255, 255, 255, 255 } }, { -0.99f, -1, 0, { 255, 255, 255, 255 } },
                                              { -1, -0.99f, 0, { 255, 255, 255, 255 } } };
            vbName = api.CreateBuffer(gl::kArrayBuffer, sizeof(vertices), vertices, GL_STATIC_DRAW);
            vb = new BenchBufferGLES(vbName);
            program = static_cast<GlslGpuProgramGLES*>(CreateGlslGpuProgramGLES(5, BenchBytes(BenchProgramCode(1)), output));
            VertexChannelsInfo layout;
            layout.channels[kShaderChannelVertex].format = kChannelFormatFloat;
            layout.channels[kShaderChannelVertex].dimension = 3;
            layout.channels[kShaderChannelColor].offset = 12;
            layout.channels[kShaderChannelColor].format = kChannelFormatColor;
            layout.channels[kShaderChannelColor].dimension = 4;
            decl = device.GetVertexDeclaration(layout);
            for (int m = 0; m < 2; m++)
            {
                ShaderPropertySheet sheet(kMemShader);
                sheet.SetVector(Prismel::FastPropertyName("_Color"), Vector4f(m ? 1.0f : 0.5f, 1, 1, 1));
                buffers[m].clear();
                output.CreateParams().PrepareValues(&sheet, nullptr, buffers[m]);
            }
            const GLuint glProgram = program->GetGLProgram();
            colorLocation = api.glGetUniformLocation(glProgram, "_Color");
            mvpLocation = api.glGetUniformLocation(glProgram, "glstate_matrix_mvp");
        }
        ~DrawBenchScene()
        {
            GetRealGfxDevice().InvalidateState();
            GpuProgram* none[kShaderTypeCount] = {};
            const GpuProgramParameters* noParams[kShaderTypeCount] = {};
            const uint8_t* noBuffers[kShaderTypeCount] = {};
            static_cast<GfxDeviceGLES&>(GetRealGfxDevice()).SetShadersThreadable(none, noParams, noBuffers);
            delete_internal(program, kMemGfxDevice);
            delete vb;
            api.DeleteBuffer(vbName);
        }

        ApiGLES& api;
        CreateGpuProgramOutput output;
        GlslGpuProgramGLES* program = nullptr;
        GLuint vbName = 0;
        BenchBufferGLES* vb = nullptr;
        VertexDeclaration* decl = nullptr;
        dynamic_array<uint8_t> buffers[2] = { dynamic_array<uint8_t>(kMemTempAlloc), dynamic_array<uint8_t>(kMemTempAlloc) };
        GLint colorLocation = -1, mvpLocation = -1;
    };

    // What one frame of draws asks of the driver: GL calls per draw, and
    // over the whole frame the buffer (re)specifications and the vertex
    // attribute pointers set.
    template<typename Frame>
    void CountDrawCalls(benchmark::State& state, GLESFunctions& api, Frame& frame)
    {
        const int calls = CountGLCalls(api, frame);
        state.counters["gl_calls_per_draw"] = double(calls) / kBenchDraws;
        state.counters["buffer_data_per_frame"] =
            CallsTo<&GLESFunctions::glBufferData>() + CallsTo<&GLESFunctions::glBufferSubData>() + CallsTo<&GLESFunctions::glMapBufferRange>();
        state.counters["attrib_pointers_per_frame"] = CallsTo<&GLESFunctions::glVertexAttribPointer>() + CallsTo<&GLESFunctions::glVertexAttribIPointer>();
    }

    void BM_DrawsWithParameterApplication(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GfxDeviceGLES& device = static_cast<GfxDeviceGLES&>(GetRealGfxDevice());
        SetBufferNameResolverGLES(&BenchBufferGLES::Resolve);
        DrawBenchScene scene(device);
        GfxRasterState raster;
        raster.cullMode = kCullOff;
        device.SetRasterState(device.CreateRasterState(raster));
        GpuProgram* programs[kShaderTypeCount] = {};
        const GpuProgramParameters* params[kShaderTypeCount] = {};
        const uint8_t* buffers[kShaderTypeCount] = {};
        programs[kShaderVertex] = scene.program;
        params[kShaderVertex] = &scene.output.CreateParams();
        VertexStreamSource stream;
        stream.buffer = scene.vb;
        stream.stride = sizeof(BenchVertex);
        DrawBuffersRange range;
        range.vertexCount = 3;
        const ChannelAssigns& channels = scene.output.CreateChannelAssigns();
        Matrix4x4f world;
        for (int i = 0; i < 16; i++)
            world[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        auto frame = [&] {
            for (int i = 0; i < kBenchDraws; i++)
            {
                buffers[kShaderVertex] = scene.buffers[i & 1].data();
                device.SetShadersThreadable(programs, params, buffers);
                world[12] = (i & 1) ? 0.001f : 0.0f;
                device.SetWorldMatrix(world);
                device.DrawBuffers(nullptr, &stream, 1, &range, 1, scene.decl, channels);
            }
            api->glFinish();
        };
        // One frame makes the caches warm, the next is counted.
        frame();
        CountDrawCalls(state, *api, frame);
        for (auto _ : state)
            frame();
        SetBufferNameResolverGLES(nullptr);
        state.SetItemsProcessed(state.iterations() * kBenchDraws);
    }
    BENCHMARK(BM_DrawsWithParameterApplication)->Unit(benchmark::kMillisecond);

    void BM_SameDrawsAsRawGL(benchmark::State& state)
    {
        ApiGLES* api = StartDeviceOnce();
        if (api == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        GfxDeviceGLES& device = static_cast<GfxDeviceGLES&>(GetRealGfxDevice());
        DrawBenchScene scene(device);
        api->glDisable(GL_CULL_FACE);
        const GLuint program = scene.program->GetGLProgram();
        const float colors[2][4] = { { 0.5f, 1, 1, 1 }, { 1, 1, 1, 1 } };
        float world[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
        auto frame = [&] {
            for (int i = 0; i < kBenchDraws; i++)
            {
                api->glUseProgram(program);
                api->glUniform4fv(scene.colorLocation, 1, colors[i & 1]);
                world[12] = (i & 1) ? 0.001f : 0.0f;
                api->glUniformMatrix4fv(scene.mvpLocation, 1, GL_FALSE, world);
                api->glBindBuffer(GL_ARRAY_BUFFER, scene.vbName);
                api->glEnableVertexAttribArray(0);
                api->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(BenchVertex), nullptr);
                api->glEnableVertexAttribArray(1);
                api->glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(BenchVertex), reinterpret_cast<const void*>(12));
                api->glDrawArrays(GL_TRIANGLES, 0, 3);
            }
            api->glFinish();
        };
        frame();
        CountDrawCalls(state, *api, frame);
        for (auto _ : state)
            frame();
        state.SetItemsProcessed(state.iterations() * kBenchDraws);
    }
    BENCHMARK(BM_SameDrawsAsRawGL)->Unit(benchmark::kMillisecond);

    const int kBenchDispatches = 1000;
    const char* const kOneGroupKernel =
        "#version 310 es\n"
        "layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;\n"
        "layout(std140, binding = 0) uniform BenchParams { uint _Scale; };\n"
        "layout(std430, binding = 1) buffer _Values { uint values[]; };\n"
        "void main() { values[gl_GlobalInvocationID.x] += _Scale; }\n";

    // The device again at the ES 3.1 level, once; null without compute.
    GfxDeviceGLES* StartComputeDeviceOnce()
    {
        static bool restarted = false;
        if (StartDeviceOnce() == nullptr)
            return nullptr;
        if (!restarted)
        {
            restarted = true;
            SetGfxDevice(nullptr);
            KORVI_DELETE(s_Device, kMemGfxDevice);
            s_Device = KORVI_NEW_ALIGNED(GfxDeviceGLES, kMemGfxDevice, 16)();
            if (!s_Device->Init(kGfxLevelES31))
            {
                KORVI_DELETE(s_Device, kMemGfxDevice);
                return nullptr;
            }
            SetGfxDevice(s_Device);
        }
        return s_Device != nullptr && GetGraphicsCaps().supportsComputeShaders ? s_Device : nullptr;
    }

    void BM_DispatchesThroughComputeShader(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartComputeDeviceOnce();
        if (device == nullptr)
            return state.SkipWithError("no ES 3.1 compute on this Mesa");
        ComputeShader* shader =
            static_cast<ComputeShader*>(Object::Produce(ComputeShader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        ComputeShaderKernel kernel;
        kernel.name = Prismel::FastPropertyName("CSMain");
        kernel.code.assign(kOneGroupKernel, kOneGroupKernel + strlen(kOneGroupKernel));
        ComputeShaderVariant variant;
        variant.targetRenderer = device->GetRenderer();
        variant.targetLevel = GetGraphicsCaps().gles.featureLevel;
        variant.kernels.push_back(kernel);
        shader->GetVariants().push_back(variant);
        shader->AwakeFromLoad(kDidLoadFromDisk);
        const int index = shader->FindKernel(Prismel::FastPropertyName("CSMain"));
        ComputeBuffer values(1, 4, 0);
        const uint32_t scale = 1;
        shader->SetValueParam(Prismel::FastPropertyName("_Scale"), 4, &scale);
        if (index < 0 || !shader->SetBufferParam(unsigned(index), Prismel::FastPropertyName("_Values"), values.GetBufferID()))
        {
            DestroySingleObject(shader);
            return state.SkipWithError("the kernel did not load");
        }
        for (auto _ : state)
        {
            for (int i = 0; i < kBenchDispatches; i++)
                shader->DispatchComputeShader(unsigned(index), 1, 1, 1);
            device->GetApi().glFinish();
        }
        state.SetItemsProcessed(state.iterations() * kBenchDispatches);
        DestroySingleObject(shader);
    }
    BENCHMARK(BM_DispatchesThroughComputeShader)->Unit(benchmark::kMillisecond);

    void BM_SameDispatchesAsRawGL(benchmark::State& state)
    {
        GfxDeviceGLES* device = StartComputeDeviceOnce();
        if (device == nullptr)
            return state.SkipWithError("no ES 3.1 compute on this Mesa");
        ApiGLES& api = device->GetApi();
        GLuint stage = api.CreateShader(gl::kComputeShaderStage, kOneGroupKernel);
        GLuint program = api.CreateComputeProgram(stage);
        api.DeleteShader(stage);
        GLuint buffers[2] = { 0, 0 };
        api.glGenBuffers(2, buffers);
        const uint32_t scale[4] = { 1, 0, 0, 0 };
        api.glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
        api.glBufferData(GL_UNIFORM_BUFFER, sizeof(scale), scale, GL_DYNAMIC_DRAW);
        api.glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
        api.glBufferData(GL_SHADER_STORAGE_BUFFER, 4, scale, GL_DYNAMIC_DRAW);
        for (auto _ : state)
        {
            for (int i = 0; i < kBenchDispatches; i++)
            {
                api.glUseProgram(program);
                api.glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[0]);
                api.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
                // The previous dispatch wrote the buffer this one reads.
                api.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
                api.glDispatchCompute(1, 1, 1);
            }
            api.glFinish();
        }
        state.SetItemsProcessed(state.iterations() * kBenchDispatches);
        api.glDeleteBuffers(2, buffers);
        api.glDeleteProgram(program);
        // The wrapper's caches no longer match what was bound here.
        device->InvalidateState();
    }
    BENCHMARK(BM_SameDispatchesAsRawGL)->Unit(benchmark::kMillisecond);
}
