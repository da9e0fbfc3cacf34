// The player's frame on Mesa's software GL (llvmpipe, EGL surfaceless, a
// 256 x 256 window): scenes of 100, 1,000 and 10,000 of the demo's cubes in
// a grid in front of the demo's camera (the game folder written by the
// game-folder tool at that size, the player started on it as it starts,
// with the GLES device driven directly), each frame culled, extracted,
// sorted, cleared and drawn through the forward loop by the render manager,
// against a raw-GL loop over the same cubes: one glUniformMatrix4fv of the
// cube's matrix and one 36-index glDrawElements per cube with the program,
// buffers and attributes the engine's own draw left bound. Both frames start
// with a clear and end in the same one-pixel read-back, which waits for the
// rasteriser. "draws" is the device's draw count per frame (it must equal
// the cube count). EngineFrameLitOnMesa is the same frame with 8 more cubes
// of the demo's lit shader (its forward-base pass, and the forward-add pass
// of the demo's point lamp they stand beside) against the same raw loop:
// what lighting costs when a few objects use it. The scene is written with
// the demo's lit cube, so its sun and lamp are in every scene; the grid's
// cubes draw with the demo's unlit mesh and material. Times are wall-clock; the CPU column is the whole
// process's (the engine's job threads and the rasteriser's threads work
// beside the main thread). EngineGLCallsPerFrame times nothing: it counts
// the GL calls of one engine frame by entry (printed to stderr), so that any
// call beyond the raw loop's one matrix upload and one draw per cube shows.
//
// Instructions per cube, beside the times: callgrind over one steady engine
// frame,
//   LP_NUM_THREADS=1 valgrind --tool=callgrind --compress-strings=no
//     --toggle-collect='(anonymous namespace)::EngineFrame(GfxDeviceGLES&)'
//     --dump-after='(anonymous namespace)::EngineFrame(GfxDeviceGLES&)'
//     KorviRenderLoopGLESBench --benchmark_filter='EngineFrameOnMesa/10000'
//     --benchmark_min_time=0.01
// (the second dump is a steady frame; the first compiles Mesa's shaders).
// The engine's own work is the frame less the inclusive cost of its calls
// into Mesa; the raw loop's is one 4x4 product and the loop (under a
// hundred instructions a cube), the rest of both is the same Mesa draw
// path. Measured: about 8,800 instructions a cube in Mesa; the engine's own
// 3,546 before and 2,897 after the thin draw path; the mesh renderers'
// extraction 662 before and 567 after render nodes kept what they took of
// their materials across frames, 478 once probe-free frames skip the probe
// searches; the opaque sort 162 before and 58 after it kept last frame's
// order for unchanged inputs, per-object light culling 105 before and 59
// after it passed over unlit nodes a material at a time (the whole frame
// 11,357 and 11,223 a cube). Memory traffic: the same run with
// --cache-sim=yes --LL=2097152,16,64 gives about 44 last-level read misses
// a cube with a mesh run drawn whole at its end and 39 once it is drawn in
// pieces of 128 while the loop's walk still has them in cache (first-level
// data misses about 114 and 113 a cube); about 39 before and 28 after the
// render node was laid out on whole cache lines by who reads it (the passes
// over every node read its first two), a renderer's kept material slots
// each held its subset beside it and the mesh record left its prepared
// buffers out (first-level 129 and 98; instructions 11,226 and 11,239).
// The mesh function's walk drawing the next node of its run's mesh from
// the buffers and range it kept, without reading the item again: the
// engine's own instructions 2,096 -> 1,993 a cube, its first-level
// instruction misses 22.0 -> 9.3, the whole frame's 131.1 -> 99.6 (Mesa's
// draw path keeps more of its code in the cache between draws).
// The raw loop by the same tool (two runs of 1 and 5 iterations, the
// difference a frame): about 11,080 instructions a cube, some 230 more than
// the whole engine frame's 10,850 (its Mesa path allocates and frees per
// draw, about 470 of them), 83 first-level instruction misses a cube
// against the engine frame's 100, and 31 first-level data read misses and
// 21 write misses against 85 and 42 (the engine's own 48 and 11): what is
// left of the engine's time over the raw loop follows its data misses more
// than its instructions.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/ApiGLESEntries.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "bench/DemoPlayerStart.h"

namespace
{
    const char* const kCubeName = "Cube";
    const char* const kCameraName = "Main Camera";
    const int kScreenSize = 256;
    // Grid spacing and distance: every cube of the largest scene in view.
    const float kSpacing = 0.4f;
    const float kDistance = 60.0f;
    // The lit cubes: a row beside the demo's lamp, in front of the grid.
    const int kLitCubeCount = 8;
    const char* const kUnlitCubeAssetName = "DemoCube";

    struct Player
    {
        bool started = false;
        std::string folder;
        Camera* camera = nullptr;
        GameObject* cube = nullptr;
        GfxDeviceGLES* device = nullptr;
        std::vector<GameObject*> extra;
        PPtr<Mesh> unlitMesh, litMesh;
        PPtr<Material> unlitMaterial, litMaterial;
    };
    Player s_Player;

    // The instance ID of the loaded object of the class with the name; 0 for none.
    int FindNamedObject(int classID, const char* name)
    {
        dynamic_array<Object*> found(kMemTempAlloc);
        Object::FindObjectsOfType(classID, found);
        for (Object* o : found)
            if (std::strcmp(o->GetName(), name) == 0)
                return o->GetInstanceID();
        return 0;
    }

    bool StartPlayerOnce()
    {
        if (s_Player.started)
            return s_Player.device != nullptr;
        s_Player.started = true;
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("EGL_PLATFORM", "surfaceless", 0);
        unsetenv("DISPLAY");
        s_Player.folder = demo_player_start::WriteDemoFolder(
            "korvi-renderloop-gles-bench", "--lit-cube --screen " + std::to_string(kScreenSize) + "x" + std::to_string(kScreenSize));
        if (!demo_player_start::StartEngineOnFolder(s_Player.folder))
            return false;
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        ContextGLES::RegisterDisplayContext();
        RegisterGLESGfxDeviceFactory();
        if (!InitializeGfxDevice(kGfxCreateFlagDirect) || !PlayerInitEngineGraphics())
            return false;
        PlayerLoadFirstScene();
        GameObject* camera = demo_player_start::FindNamedGameObject(kCameraName);
        s_Player.cube = demo_player_start::FindNamedGameObject(kCubeName);
        if (camera == nullptr || s_Player.cube == nullptr)
            return false;
        s_Player.camera = camera->QueryComponent<Camera>();
        // The scene's cube is the lit one; the grid draws the unlit cube
        // the shared assets also hold.
        MeshFilter& filter = *s_Player.cube->QueryComponent<MeshFilter>();
        MeshRenderer& renderer = *s_Player.cube->QueryComponent<MeshRenderer>();
        s_Player.litMesh = filter.GetSharedMesh();
        s_Player.litMaterial = renderer.GetMaterial(0);
        s_Player.unlitMesh = PPtr<Mesh>(FindNamedObject(Mesh::GetClassIDStatic(), kUnlitCubeAssetName));
        s_Player.unlitMaterial = PPtr<Material>(FindNamedObject(Material::GetClassIDStatic(), kUnlitCubeAssetName));
        if (s_Player.unlitMesh.GetInstanceID() == 0 || s_Player.unlitMaterial.GetInstanceID() == 0)
            return false;
        filter.SetSharedMesh(s_Player.unlitMesh);
        renderer.SetMaterial(s_Player.unlitMaterial, 0);
        s_Player.device = dynamic_cast<GfxDeviceGLES*>(&GetRealGfxDevice());
        return s_Player.device != nullptr;
    }


    // A counting shim in front of every GL entry of the device's table, for
    // one frame at a time: how many GL calls of each kind the frame makes.
    namespace glcount
    {
        enum Entry
        {
#define KORVI_GLCOUNT_ENUM(name) k_##name,
#define KORVI_GLCOUNT_ENUM_EXTRA(type, name) k_##name,
            KORVI_GLES20_ENTRIES(KORVI_GLCOUNT_ENUM) KORVI_GLES30_ENTRIES(KORVI_GLCOUNT_ENUM) KORVI_GLES31_ENTRIES(KORVI_GLCOUNT_ENUM)
            KORVI_GLES32_ENTRIES(KORVI_GLCOUNT_ENUM) KORVI_GL_EXTRA_ENTRIES(KORVI_GLCOUNT_ENUM_EXTRA)
            kEntryCount
        };
        const char* const kNames[] = {
#define KORVI_GLCOUNT_NAME(name) #name,
#define KORVI_GLCOUNT_NAME_EXTRA(type, name) #name,
            KORVI_GLES20_ENTRIES(KORVI_GLCOUNT_NAME) KORVI_GLES30_ENTRIES(KORVI_GLCOUNT_NAME) KORVI_GLES31_ENTRIES(KORVI_GLCOUNT_NAME)
            KORVI_GLES32_ENTRIES(KORVI_GLCOUNT_NAME) KORVI_GL_EXTRA_ENTRIES(KORVI_GLCOUNT_NAME_EXTRA)
        };
        uint64_t s_Counts[kEntryCount];

        template<int N, typename F> struct Shim;
        template<int N, typename R, typename... A> struct Shim<N, R (GL_APIENTRYP)(A...)>
        {
            static R (GL_APIENTRYP real)(A...);
            static R GL_APIENTRY Call(A... a) { s_Counts[N]++; return real(a...); }
        };
        template<int N, typename R, typename... A> R (GL_APIENTRYP Shim<N, R (GL_APIENTRYP)(A...)>::real)(A...) = nullptr;

        template<int N, typename F> void Install(F& entry)
        {
            if (entry == nullptr || entry == &Shim<N, F>::Call)
                return;
            Shim<N, F>::real = entry;
            entry = &Shim<N, F>::Call;
        }
        template<int N, typename F> void Remove(F& entry)
        {
            if (entry == &Shim<N, F>::Call)
                entry = Shim<N, F>::real;
        }

        void InstallAll(GLESFunctions& api)
        {
#define KORVI_GLCOUNT_INSTALL(name) Install<k_##name>(api.name);
#define KORVI_GLCOUNT_INSTALL_EXTRA(type, name) Install<k_##name>(api.name);
            KORVI_GLES20_ENTRIES(KORVI_GLCOUNT_INSTALL) KORVI_GLES30_ENTRIES(KORVI_GLCOUNT_INSTALL) KORVI_GLES31_ENTRIES(KORVI_GLCOUNT_INSTALL)
            KORVI_GLES32_ENTRIES(KORVI_GLCOUNT_INSTALL) KORVI_GL_EXTRA_ENTRIES(KORVI_GLCOUNT_INSTALL_EXTRA)
        }
        void RemoveAll(GLESFunctions& api)
        {
#define KORVI_GLCOUNT_REMOVE(name) Remove<k_##name>(api.name);
#define KORVI_GLCOUNT_REMOVE_EXTRA(type, name) Remove<k_##name>(api.name);
            KORVI_GLES20_ENTRIES(KORVI_GLCOUNT_REMOVE) KORVI_GLES30_ENTRIES(KORVI_GLCOUNT_REMOVE) KORVI_GLES31_ENTRIES(KORVI_GLCOUNT_REMOVE)
            KORVI_GLES32_ENTRIES(KORVI_GLCOUNT_REMOVE) KORVI_GL_EXTRA_ENTRIES(KORVI_GLCOUNT_REMOVE_EXTRA)
        }
        uint64_t Total()
        {
            uint64_t total = 0;
            for (uint64_t c : s_Counts)
                total += c;
            return total;
        }
        void Reset() { std::memset(s_Counts, 0, sizeof(s_Counts)); }
        void Print(const char* what, int cubes)
        {
            std::fprintf(stderr, "%s, %d cubes: %llu GL calls per frame\n", what, cubes, static_cast<unsigned long long>(Total()));
            for (int i = 0; i < kEntryCount; i++)
                if (s_Counts[i] != 0)
                    std::fprintf(stderr, "  %-28s %8llu  (%.3f per cube)\n", kNames[i], static_cast<unsigned long long>(s_Counts[i]), double(s_Counts[i]) / cubes);
        }
    }

    float CubeX(int i, int side) { return float(i % side - side / 2) * kSpacing; }
    float CubeY(int i, int side) { return float(i / side - side / 2) * kSpacing; }
    int GridSide(int count) { return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))); }

    GameObject& MakeCube(PPtr<Mesh> mesh, PPtr<Material> material)
    {
        GameObject& cube = CreateGameObject(kCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr);
        s_Player.extra.push_back(&cube);
        cube.QueryComponent<MeshFilter>()->SetSharedMesh(mesh);
        MeshRenderer& renderer = *cube.QueryComponent<MeshRenderer>();
        renderer.SetMaterialCount(1);
        renderer.SetMaterial(material, 0);
        return cube;
    }

    // The scene's cube and count - 1 copies on its mesh and material, in a
    // square grid facing the camera; then lit cubes of the demo's lit mesh
    // and material in a row beside its lamp.
    void ArrangeCubes(int count, int lit = 0)
    {
        for (GameObject* o : s_Player.extra)
            DestroyObjectHighLevel(o, true);
        s_Player.extra.clear();
        for (int i = 0; i < lit; i++)
            MakeCube(s_Player.litMesh, s_Player.litMaterial)
                .GetComponentTransform()
                .SetPosition(Vector3f(-1.75f + 0.5f * float(i), 0.8f, 5.0f));
        const MeshFilter& filter = *s_Player.cube->QueryComponent<MeshFilter>();
        const MeshRenderer& renderer = *s_Player.cube->QueryComponent<MeshRenderer>();
        const int side = GridSide(count);
        for (int i = 0; i < count; i++)
        {
            GameObject* cube = s_Player.cube;
            if (i > 0)
                cube = &MakeCube(filter.GetSharedMesh(), renderer.GetMaterial(0));
            cube->GetComponentTransform().SetPosition(Vector3f(CubeX(i, side), CubeY(i, side), kDistance));
        }
    }

    void ReadOnePixel(ApiGLES& api)
    {
        uint8_t pixel[4];
        api.glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel);
    }

    // The player's frame: every camera culled and rendered by the render
    // manager. Returns the device's draw calls of the frame.
    int EngineFrame(GfxDeviceGLES& device)
    {
        device.ResetFrameStats();
        device.BeginFrameStats();
        device.BeginFrame();
        GetRenderManager().RenderCameras();
        ReadOnePixel(device.GetApi());
        device.EndFrame();
        return device.GetFrameStats().GetDrawStats().calls;
    }

    // The player started, the scene of state.range(0) cubes arranged and one
    // frame drawn before measuring; null (the run skipped) without a player.
    GfxDeviceGLES* PrepareEngineFrames(benchmark::State& state, int lit = 0)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder with the GLES device");
            return nullptr;
        }
        ArrangeCubes(static_cast<int>(state.range(0)), lit);
        EngineFrame(*s_Player.device);
        return s_Player.device;
    }

    void RunEngineFrames(benchmark::State& state, int lit)
    {
        GfxDeviceGLES* prepared = PrepareEngineFrames(state, lit);
        if (prepared == nullptr)
            return;
        GfxDeviceGLES& device = *prepared;
        int64_t draws = 0;
        for (auto _ : state)
            draws += EngineFrame(device);
        state.counters["draws"] = double(draws) / double(state.iterations());
    }

    void EngineFrameOnMesa(benchmark::State& state) { RunEngineFrames(state, 0); }

    // The grid and the lit cubes: the device's draws per frame are the
    // grid's cubes and each lit cube's passes.
    void EngineFrameLitOnMesa(benchmark::State& state) { RunEngineFrames(state, kLitCubeCount); }

    // The column-major model-view-projection of the camera and a cube at (x, y, kDistance).
    void CubeMVP(const Matrix4x4f& viewProjection, float x, float y, float out[16])
    {
        Matrix4x4f model;
        model.SetTranslate(Vector3f(x, y, kDistance));
        Matrix4x4f mvp = viewProjection;
        mvp *= model;
        memcpy(out, mvp.GetPtr(), sizeof(float) * 16);
    }

    void RawGLFrameOnMesa(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder with the GLES device");
            return;
        }
        const int count = static_cast<int>(state.range(0));
        // One engine frame of one cube leaves the cube's program, buffers and
        // attributes bound, and the program's other uniforms set.
        ArrangeCubes(1);
        GfxDeviceGLES& device = *s_Player.device;
        EngineFrame(device);
        ApiGLES& api = device.GetApi();
        GLint program = 0;
        api.glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        const GLint mvpLocation = program != 0 ? api.glGetUniformLocation(GLuint(program), "glstate_matrix_mvp") : -1;
        if (mvpLocation < 0)
        {
            state.SkipWithError("the engine's draw left no program with the matrix uniform bound");
            return;
        }
        const Matrix4x4f viewProjection = s_Player.camera->GetWorldToClipMatrix();
        const int side = GridSide(count);
        // Each cube's model matrix, as any renderer keeps it; the product with
        // the camera's is made per draw inside the timed loop, as it must be
        // for objects and cameras that move.
        std::vector<Matrix4x4f> models(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            models[size_t(i)].SetTranslate(Vector3f(CubeX(i, side), CubeY(i, side), kDistance));
        const ColorRGBAf background = s_Player.camera->GetBackgroundColor();
        int64_t draws = 0;
        for (auto _ : state)
        {
            api.glClearColor(background.r, background.g, background.b, background.a);
            api.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            for (int i = 0; i < count; i++)
            {
                Matrix4x4f mvp = viewProjection;
                mvp *= models[size_t(i)];
                api.glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, mvp.GetPtr());
                api.glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_SHORT, nullptr);
            }
            draws += count;
            ReadOnePixel(api);
        }
        state.counters["draws"] = double(draws) / double(state.iterations());
        // The engine's uniform cache believes the first cube's matrix is set.
        float first[16];
        CubeMVP(viewProjection, CubeX(0, side), CubeY(0, side), first);
        api.glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, first);
    }

    // Not a timing: the GL calls of one engine frame, counted by a shim in
    // front of the device's table (the breakdown goes to stderr).
    void EngineGLCallsPerFrame(benchmark::State& state)
    {
        GfxDeviceGLES* prepared = PrepareEngineFrames(state);
        if (prepared == nullptr)
            return;
        GfxDeviceGLES& device = *prepared;
        const int count = static_cast<int>(state.range(0));
        uint64_t calls = 0;
        for (auto _ : state)
        {
            glcount::Reset();
            glcount::InstallAll(device.GetApi());
            EngineFrame(device);
            glcount::RemoveAll(device.GetApi());
            calls = glcount::Total();
        }
        // Once per scene size, however often the benchmark is repeated.
        static std::vector<int> s_Printed;
        if (std::find(s_Printed.begin(), s_Printed.end(), count) == s_Printed.end())
        {
            s_Printed.push_back(count);
            glcount::Print("engine frame", count);
        }
        state.counters["gl_calls"] = double(calls);
        state.counters["gl_calls_per_cube"] = double(calls) / double(count);
    }
}

// Each engine scene beside its raw-GL baseline, so both see the same machine load.
BENCHMARK(EngineFrameOnMesa)->Arg(100)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawGLFrameOnMesa)->Arg(100)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(EngineFrameOnMesa)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(EngineFrameLitOnMesa)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawGLFrameOnMesa)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(EngineFrameOnMesa)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(EngineFrameLitOnMesa)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawGLFrameOnMesa)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(EngineGLCallsPerFrame)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
