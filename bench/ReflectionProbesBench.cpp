// Realtime reflection probes on the recording null device (recording off),
// the player started on the demo's game folder with its probe and mirror
// sphere (korvi-gamefolder --reflection), whose built-in "Hidden/Cube*"
// shaders the passes draw with:
// - one whole 128-pixel refresh of the probe through the manager (six faces
//   captured, the blur chain, the glossiness resample and the copy into the
//   probe's own texture); its convolution and presentation alone, against a
//   plain loop drawing the same number of face quads into the same texture
//   with one fixed material set up once. Counters: quads, material pass
//   set-ups and engine allocations per refresh (counted once, after a
//   first refresh, outside the timing);
// - 30 frames of a probe refreshing every frame in each time-slicing mode:
//   the longest and the mean frame (manual time is the longest frame);
// - the renderer pool's key, chained SpookyHash-128 over the six texture
//   settings, against std::hash over the same settings packed in a struct.
// Quote every figure as a ratio against its baseline of the same run.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraStandaloneRender.h"
#include "Runtime/Camera/ReflectionProbe.h"
#include "Runtime/Camera/ReflectionProbeConvolution.h"
#include "Runtime/Camera/ReflectionProbeRenderer.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/ColorSpaceConversion.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "bench/DemoPlayerStart.h"
#include "bench/EngineAllocationCount.h"

namespace
{
    const int kSlicedFrames = 30;

    struct World
    {
        bool started = false;
        bool ok = false;
        ReflectionProbe* probe = nullptr;
        int frame = 1000;
    };
    World s_World;

    bool StartOnce()
    {
        if (s_World.started)
            return s_World.ok;
        s_World.started = true;
        if (!demo_player_start::StartNullDevicePlayer(demo_player_start::WriteDemoFolder("korvi-probes-bench", "--reflection")))
            return false;
        if (GetNullGfxDevice() == nullptr || GetReflectionProbesPtr() == nullptr || GetQualitySettingsPtr() == nullptr)
            return false;
        GetNullGfxDevice()->SetRecording(false);
        // A device of the ES 3 level: mip-mapped cube render textures, so
        // probes get their whole chain.
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.isES2Level = false;
        caps.shaderLevel = 40;
        caps.hasRenderTextureMips = true;
        caps.supportsRenderTextures = true;
        caps.supportsRenderToCubemap = true;
        for (bool& format : caps.supportsRenderTextureFormat)
            format = true;
        GetQualitySettings().SetRealtimeReflectionProbes(true);
        const dynamic_array<ReflectionProbe*>& probes = GetReflectionProbes().GetActiveProbes();
        if (probes.size() != 1 || !ReflectionProbes::IsSmoothnessSupported())
            return false;
        s_World.probe = probes[0];
        s_World.probe->SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
        s_World.ok = true;
        return true;
    }

    // One manager update in the next frame, which ends as the player loop
    // ends one: last frame's dynamic chunks expire and the device rewinds
    // its dynamic buffers (without that, the passes' quads would fill new
    // streaming buffers refresh after refresh).
    void Frame()
    {
        GetTimeManager().SetClocks(0, 0, 0, ++s_World.frame);
        GetReflectionProbes().Update();
        DynamicVBO::NextFrame();
        if (GetGfxDevice().GetDynamicVBOIfCreated() != nullptr)
            GetGfxDevice().SwapDynamicVBOBuffers(DynamicVBO::GetFrameIndex());
    }

    void RefreshWhole()
    {
        s_World.probe->ScheduleRender(ReflectionProbe::kTimeSlicingNone, PPtr<RenderTexture>(), true);
        Frame();
    }

    // The passes after the capture: the first blur level, the rest of the
    // chain with its resample, and the copy into the probe's texture.
    void ConvolveAndPresent()
    {
        ReflectionProbes& probes = GetReflectionProbes();
        probes.BlurProbeFaces(s_World.probe, ReflectionProbe::kAllFacesMask);
        probes.BlurMipmapLevelsFrom(s_World.probe, 2);
        probes.PresentProbe(s_World.probe);
    }

    void ReportPerRefresh(benchmark::State& state, const std::function<void()>& refresh)
    {
        refresh();
        const CubePassStats before = GetCubePassStats();
        EngineAllocationCount count;
        count.Start();
        refresh();
        const size_t allocations = count.Stop();
        state.counters["quads"] = double(GetCubePassStats().quads - before.quads);
        state.counters["pass_setups"] = double(GetCubePassStats().passSetups - before.passSetups);
        state.counters["allocations"] = double(allocations);
    }
}

static void BM_ProbeWholeRefresh(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    ReportPerRefresh(state, &RefreshWhole);
    for (auto _ : state)
        RefreshWhole();
}
BENCHMARK(BM_ProbeWholeRefresh)->Unit(benchmark::kMicrosecond);

static void BM_ProbeConvolveAndPresent(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    RefreshWhole();
    const auto passes = [] {
        // Lent again for each run, as the jobs of one refresh hold it.
        s_World.probe->GetCachedRenderer();
        ConvolveAndPresent();
    };
    ReportPerRefresh(state, passes);
    for (auto _ : state)
        passes();
}
BENCHMARK(BM_ProbeConvolveAndPresent)->Unit(benchmark::kMicrosecond);

// The same quads as one convolution and presentation, into the renderer's
// texture with the copy material set up once and the same per-quad values.
static void BM_PlainCubeQuadLoop(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    RefreshWhole();
    s_World.probe->GetCachedRenderer();
    const CubePassStats before = GetCubePassStats();
    ConvolveAndPresent();
    const int quads = GetCubePassStats().quads - before.quads;
    // The probe's renderer, free in the pool again.
    ProbeRenderer* renderer = GetReflectionProbes().GetRendererPool()[0];
    RenderTexture* target = renderer->GetFirstTexture();
    Shader* shader = GetScriptMapper().FindShader("Hidden/CubeCopy");
    Material* material = shader != nullptr ? Material::CreateMaterial(*shader, Material::kEngineInternalHideFlags) : nullptr;
    if (material == nullptr || target == nullptr)
    {
        state.SkipWithError("no copy shader or texture");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    const Prismel::FastPropertyName mainTex("_MainTex"), level("_Level");
    const int levels = 8;
    for (auto _ : state)
    {
        AutoGfxDeviceBeginEndFrame frame;
        MaterialStateCache cache(device);
        cache.SetMaterial(material);
        float z = kCubePassFirstQuadDepth;
        for (int q = 0; q < quads; ++q)
        {
            cache.SetTexture(mainTex, renderer->GetSecondTexture());
            cache.SetFloat(level, float(q % levels));
            DrawCubeFaceQuad(cache, target, (q / 6) % levels, q % 6, z);
            z -= kCubePassQuadDepthStep;
        }
        RenderTexture::SetBackbufferActive();
    }
    state.counters["quads"] = double(quads);
    state.counters["pass_setups"] = 1;
    DestroySingleObject(material);
}
BENCHMARK(BM_PlainCubeQuadLoop)->Unit(benchmark::kMicrosecond);

// 30 frames of a probe refreshing every frame in one time-slicing mode.
static void BM_TimeSlicedFrames(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    ReflectionProbe& probe = *s_World.probe;
    probe.SetTimeSlicingMode(ReflectionProbe::TimeSlicingMode(state.range(0)));
    probe.SetRefreshMode(ReflectionProbe::kRefreshEveryFrame);
    double longestSum = 0.0, meanSum = 0.0;
    for (auto _ : state)
    {
        double longest = 0.0, total = 0.0;
        for (int f = 0; f < kSlicedFrames; ++f)
        {
            const auto start = std::chrono::steady_clock::now();
            Frame();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, seconds);
            total += seconds;
        }
        state.SetIterationTime(longest);
        longestSum += longest;
        meanSum += total / kSlicedFrames;
    }
    state.counters["longest_ms"] = longestSum * 1000.0 / double(state.iterations());
    state.counters["mean_ms"] = meanSum * 1000.0 / double(state.iterations());
    probe.SetRefreshMode(ReflectionProbe::kRefreshViaScripting);
    // Finish what the last frames left queued, so the next benchmark starts clean.
    for (int f = 0; f < ReflectionProbe::GetTimeSlicedJobCountPerProbe() && GetReflectionProbes().GetPendingJobCount() > 0; ++f)
        Frame();
}
// On a loaded machine a preempted frame lengthens the longest one; the
// repetitions' minimum ("_min") is the figure least touched by that.
BENCHMARK(BM_TimeSlicedFrames)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

static void BM_PoolKeyChainedSpooky(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    const ReflectionProbe& probe = *s_World.probe;
    for (auto _ : state)
    {
        Hash128 key = ReflectionProbes::CalculateRendererKey(probe);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PoolKeyChainedSpooky);

// The same six settings read the same way, packed and hashed by std::hash.
static void BM_PoolKeyStdHashPacked(benchmark::State& state)
{
    if (!StartOnce())
    {
        state.SkipWithError("the player did not start on the demo's folder");
        return;
    }
    const ReflectionProbe& probe = *s_World.probe;
    struct Packed
    {
        int32_t gpu, type, resolution, colorSpace;
        uint8_t hdr, srgb, pad[2];
    };
    for (auto _ : state)
    {
        Packed packed = {};
        packed.gpu = IsGfxDevice() ? GetGfxDevice().GetCurrentGPU() : 0;
        packed.type = probe.GetType();
        packed.resolution = probe.GetResolution();
        packed.hdr = probe.GetHDR() ? 1 : 0;
        packed.colorSpace = GetActiveColorSpace();
        packed.srgb = packed.colorSpace == 1 && !probe.GetHDR() ? 1 : 0;
        size_t key = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&packed), sizeof(packed)));
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PoolKeyStdHashPacked);
