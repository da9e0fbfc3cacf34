// Scheduling and building the ribbons of 1,000 line renderers of 100 world
// points each for one camera, on the null device.
//
// "OneChunkForAllLines": the culling hook with all 1,000 lines at once, as
// scene culling calls it: one chunk, one schedule. "OneChunkPerLine": the
// baseline, the hook called once per line: a chunk and a schedule each.
// Both start a new dynamic-buffer frame per iteration so every ribbon is
// built again. "SecondRenderOfTheSameCamera": the hook again in the same
// frame and view, which must schedule nothing.
//
// The same two on Mesa's software GL (llvmpipe, EGL surfaceless) through the
// OpenGL ES device, where a chunk is a mapped stretch of a GL buffer written
// and handed back to GL ("...OnMesa"): the null device's chunks cost nearly
// nothing, so there the per-chunk work hardly shows beside the ribbons. The
// Mesa device becomes the current device for those runs only.
#include <benchmark/benchmark.h>
#include <SDL/SDL.h>
#include <cstdlib>
#include <vector>
#include "PlatformDependent/LYRPlayer/ContextGLES.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/LineRenderer/LineRenderer.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    constexpr int kLines = 1000;
    constexpr int kPoints = 100;

    // A new frame as the player loop starts one: last frame's chunks expire
    // and the device rewinds its dynamic buffers.
    void NewFrame(GfxDevice& device)
    {
        DynamicVBO::NextFrame();
        device.SwapDynamicVBOBuffers(DynamicVBO::GetFrameIndex());
    }

    struct LineScene
    {
        LineScene()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            GetScreenManager().SetResolutionImmediate(1280, 720, true, 60);
            GameObject& cameraObject = CreateGameObject("Camera", "Transform", "Camera", nullptr);
            camera = cameraObject.QueryComponent<Camera>();
            std::vector<Vector3f> points(kPoints);
            for (int l = 0; l < kLines; ++l)
            {
                for (int p = 0; p < kPoints; ++p)
                    points[size_t(p)] = Vector3f(float(p) * 0.1f - 5.0f, float(l % 40) * 0.2f - 4.0f, 10.0f + float(l / 40));
                GameObject& gameObject = CreateGameObject("Line", "Transform", "LineRenderer", nullptr);
                LineRenderer* line = gameObject.QueryComponent<LineRenderer>();
                line->SetVertexCount(kPoints);
                line->SetPositions(points.data(), kPoints);
                line->GetTransformInfo();
                lines.push_back(line);
            }
            view = camera->GetWorldToCameraMatrix();
        }
        GfxDeviceNull* device = nullptr;
        Camera* camera = nullptr;
        std::vector<BaseRenderer*> lines;
        Matrix4x4f view;
    };

    // Left to the process's end: the engine is not shut down here.
    LineScene& Scene()
    {
        static LineScene* s_Scene = new LineScene();
        return *s_Scene;
    }

    // The OpenGL ES device on Mesa, made once after the scene (null when
    // Mesa gives no context).
    GfxDevice* MesaDevice()
    {
        static GfxDevice* s_Device = nullptr;
        static bool s_Tried = false;
        if (!s_Tried)
        {
            s_Tried = true;
            Scene();
            setenv("SDL_VIDEODRIVER", "dummy", 0);
            setenv("EGL_PLATFORM", "surfaceless", 0);
            if (SDL_Init(SDL_INIT_VIDEO) == 0 && ContextGLES::Create())
            {
                ContextGLES::RegisterDisplayContext();
                s_Device = CreateGLESGfxDevice(kGfxRendererOpenGLES20);
            }
        }
        return s_Device;
    }

    // The scene's device current for the scope (the Mesa one, or the null one).
    struct CurrentDevice
    {
        explicit CurrentDevice(GfxDevice& device) { SetGfxDevice(&device); }
        ~CurrentDevice() { SetGfxDevice(Scene().device); }
    };

    void ScheduleAllAtOnce(GfxDevice& device, benchmark::State& state)
    {
        LineScene& scene = Scene();
        for (auto _ : state)
        {
            NewFrame(device);
            LineRenderer::RendererCullingOutputReady(scene.lines.data(), kLines, *scene.camera, scene.view);
            device.EndGeometryJobFrame();
        }
        state.SetItemsProcessed(state.iterations() * kLines);
    }

    void ScheduleOneByOne(GfxDevice& device, benchmark::State& state)
    {
        LineScene& scene = Scene();
        for (auto _ : state)
        {
            NewFrame(device);
            for (BaseRenderer*& line : scene.lines)
                LineRenderer::RendererCullingOutputReady(&line, 1, *scene.camera, scene.view);
            device.EndGeometryJobFrame();
        }
        state.SetItemsProcessed(state.iterations() * kLines);
    }

    void OneChunkForAllLines(benchmark::State& state) { ScheduleAllAtOnce(*Scene().device, state); }
    void OneChunkPerLine(benchmark::State& state) { ScheduleOneByOne(*Scene().device, state); }

    void OneChunkForAllLinesOnMesa(benchmark::State& state)
    {
        GfxDevice* device = MesaDevice();
        if (device == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        CurrentDevice current(*device);
        ScheduleAllAtOnce(*device, state);
    }

    void OneChunkPerLineOnMesa(benchmark::State& state)
    {
        GfxDevice* device = MesaDevice();
        if (device == nullptr)
        {
            state.SkipWithError("no Mesa EGL context");
            return;
        }
        CurrentDevice current(*device);
        ScheduleOneByOne(*device, state);
    }

    void SecondRenderOfTheSameCamera(benchmark::State& state)
    {
        LineScene& scene = Scene();
        NewFrame(*scene.device);
        LineRenderer::RendererCullingOutputReady(scene.lines.data(), kLines, *scene.camera, scene.view);
        for (auto _ : state)
            LineRenderer::RendererCullingOutputReady(scene.lines.data(), kLines, *scene.camera, scene.view);
        scene.device->EndGeometryJobFrame();
        state.SetItemsProcessed(state.iterations() * kLines);
    }
}

BENCHMARK(OneChunkForAllLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneChunkPerLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondRenderOfTheSameCamera)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneChunkForAllLinesOnMesa)->Unit(benchmark::kMicrosecond);
BENCHMARK(OneChunkPerLineOnMesa)->Unit(benchmark::kMicrosecond);
