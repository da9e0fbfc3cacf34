// Scene culling and render-node extraction against their plain baselines.
//
// Culling: random boxes of which about a tenth lie inside a box frustum,
// random layers (two off the camera's mask), random LOD bytes and planar
// layer distances, culled through CullDynamicScene against a brute-force
// loop of IntersectAABBFrustumFull plus the mask test that writes an index
// list. "AllTests" turns every test on; "FrustumOnly" leaves the mask open
// and turns layer distances and LOD off, so only the planes are tested.
// Each at 10k, 100k and 1M renderers.
//
// Thread scaling: CullDynamicScene of 1M renderers with a benchmark-only job
// runner that spreads each group's block ranges over 1, 2, 4 and 8 threads
// (the engine's own queue runs jobs inline, so the ranges are split as for
// that many threads); the combine stays on the calling thread. The machine may be shared: these figures are rough.
//
// Extraction: ExtractRenderNodeQueue's two halves over 10k visible renderers
// without a job path of their own (each flattened on the main thread)
// against a memcpy of 10k nodes.
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    class BenchRenderer : public BaseRenderer
    {
    public:
        BenchRenderer() : BaseRenderer(kRendererParticleSystem) {}
        int GetLayer() const override { return 0; }
        int GetMaterialCount() const override { return 1; }
        PPtr<Material> GetMaterial(int) const override { return PPtr<Material>(); }
        void UpdateTransformInfo() override {}
    };

    void StartEngineOnce()
    {
        static bool s_Started = false;
        if (!s_Started)
        {
            s_Started = true;
            RuntimeInitialize();
            InitializeEngineNoGraphics();
        }
    }

    // Six planes of a box of half size 30 around the origin.
    void SetBoxPlanes(SceneCullingParameters& p)
    {
        const Vector3f normals[kCameraPlaneCount] = { Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                                      Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1) };
        Plane planes[kCameraPlaneCount];
        for (int i = 0; i < kCameraPlaneCount; ++i)
            planes[i] = Plane(normals[i], 30.0f);
        SetCullingPlanes(p, planes, kCameraPlaneCount);
    }

    struct Scene
    {
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        std::vector<uint8_t> lodBytes;
        LODDataArray lod;
        SceneCullingParameters parameters;
        BenchRenderer renderer;
    };

    // Boxes inside a cube of half size 64.6 around the frustum's: about a
    // tenth of them meet the frustum.
    Scene& GetScene(int count, bool allTests)
    {
        static std::vector<std::unique_ptr<Scene>> s_Scenes;
        for (auto& s : s_Scenes)
            if (int(s->nodes.size()) == count && (s->parameters.layerCull != kLayerCullNone) == allTests)
                return *s;
        StartEngineOnce();
        s_Scenes.emplace_back(new Scene);
        Scene& scene = *s_Scenes.back();
        std::mt19937 random(51);
        std::uniform_real_distribution<float> position(-64.6f, 64.6f);
        std::uniform_real_distribution<float> size(0.0f, 1.0f);
        SetBoxPlanes(scene.parameters);
        scene.lodBytes.resize(8);
        for (uint8_t& b : scene.lodBytes)
            b = uint8_t(random() & 0x7);
        if (allTests)
        {
            scene.parameters.cullingMask = 0xFFFFFFFFu & ~(1u << 5) & ~(1u << 31);
            scene.parameters.layerCull = kLayerCullPlanar;
            for (int l = 0; l < 32; ++l)
                scene.parameters.layerFarCullDistances[l] = (l % 3 == 0) ? 0.0f : 1000.0f;
            scene.lod.activeLODMask = scene.lodBytes.data();
            scene.lod.count = 8;
            scene.parameters.lodDataArrays = &scene.lod;
        }
        else
        {
            scene.parameters.cullingMask = 0xFFFFFFFFu;
            scene.parameters.layerCull = kLayerCullNone;
        }
        scene.nodes.resize(size_t(count));
        scene.bounds.resize(size_t(count));
        for (int i = 0; i < count; ++i)
        {
            SceneNode& n = scene.nodes[size_t(i)];
            n.renderer = &scene.renderer;
            n.layer = int(random() % 32);
            if (allTests && random() % 4 == 0)
            {
                n.lodGroupIndex = uint16_t(random() % 8);
                n.lodIndexMask = 1u << (random() % 3);
            }
            scene.bounds[size_t(i)] = AABB(Vector3f(position(random), position(random), position(random)), Vector3f(size(random), size(random), size(random)));
        }
        scene.parameters.renderers[kDynamicRenderers] = { scene.bounds.data(), scene.nodes.data(), count };
        return scene;
    }

    void BM_CullDynamicScene(benchmark::State& state, bool allTests)
    {
        Scene& scene = GetScene(int(state.range(0)), allTests);
        CullingOutput output;
        CreateCullingOutput(scene.parameters.renderers, output);
        for (auto _ : state)
        {
            JobFence fence, none;
            CullDynamicScene(fence, none, scene.parameters, output);
            SyncFence(fence);
            benchmark::DoNotOptimize(output.visible[kDynamicRenderers].size);
        }
        state.counters["visible"] = double(output.visible[kDynamicRenderers].size) / double(state.range(0));
        state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
        DestroyCullingOutput(output);
    }
    void BM_CullDynamicSceneAllTests(benchmark::State& state) { BM_CullDynamicScene(state, true); }
    void BM_CullDynamicSceneFrustumOnly(benchmark::State& state) { BM_CullDynamicScene(state, false); }

    void BM_BruteForceFrustumAndMask(benchmark::State& state)
    {
        Scene& scene = GetScene(int(state.range(0)), true);
        std::vector<uint32_t> indices(scene.nodes.size());
        int visible = 0;
        for (auto _ : state)
        {
            visible = 0;
            const uint32_t mask = scene.parameters.cullingMask;
            for (size_t i = 0; i < scene.nodes.size(); ++i)
                if ((LayerBit(scene.nodes[i].layer) & mask) != 0 && IntersectAABBFrustumFull(scene.bounds[i], scene.parameters.cullingPlanes))
                    indices[size_t(visible++)] = uint32_t(i);
            benchmark::DoNotOptimize(indices.data());
        }
        state.counters["visible"] = double(visible) / double(state.range(0));
        state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    }

    BENCHMARK(BM_CullDynamicSceneAllTests)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_CullDynamicSceneFrustumOnly)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
    BENCHMARK(BM_BruteForceFrustumAndMask)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

    // The benchmark's job runner: the indices of each group dealt out
    // round-robin to gThreads threads (the caller is one of them).
    int gThreads = 1;
    void RunOnThreads(JobForEachFunc function, void* userData, int count)
    {
        auto work = [=](int thread)
        {
            for (int i = thread; i < count; i += gThreads)
                function(userData, unsigned(i));
        };
        std::vector<std::thread> workers;
        for (int t = 1; t < gThreads && t < count; ++t)
            workers.emplace_back(work, t);
        work(0);
        for (std::thread& w : workers)
            w.join();
    }

    void BM_CullDynamicSceneOnThreads(benchmark::State& state)
    {
        gThreads = int(state.range(0));
        Scene& scene = GetScene(1000000, true);
        CullingOutput output;
        CreateCullingOutput(scene.parameters.renderers, output);
        // Ranges as a queue with gThreads - 1 workers would split them.
        SetSceneCullingWorkerCount(gThreads - 1);
        const JobForEachRunner previous = SetJobForEachRunner(&RunOnThreads);
        for (auto _ : state)
        {
            JobFence fence, none;
            CullDynamicScene(fence, none, scene.parameters, output);
            SyncFence(fence);
            benchmark::DoNotOptimize(output.visible[kDynamicRenderers].size);
        }
        SetJobForEachRunner(previous);
        SetSceneCullingWorkerCount(-1);
        state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
        DestroyCullingOutput(output);
    }
    BENCHMARK(BM_CullDynamicSceneOnThreads)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

    enum { kExtractedRenderers = 10000 };

    struct ExtractionScene
    {
        std::vector<BenchRenderer> renderers = std::vector<BenchRenderer>(kExtractedRenderers);
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        std::vector<uint32_t> visible;
        RendererCullData lists[kVisibleListCount];
        CullingOutput output;

        ExtractionScene()
        {
            for (BenchRenderer& r : renderers)
            {
                SceneNode node;
                node.renderer = &r;
                nodes.push_back(node);
                bounds.push_back(AABB());
                visible.push_back(uint32_t(visible.size()));
            }
            lists[kDynamicRenderers] = { bounds.data(), nodes.data(), int32_t(nodes.size()) };
            output.visible[kDynamicRenderers] = IndexList(visible.data(), int32_t(visible.size()), int32_t(visible.size()));
        }
    };

    void BM_ExtractRenderNodeQueue(benchmark::State& state)
    {
        StartEngineOnce();
        static ExtractionScene s_Scene;
        RenderNodeQueue queue;
        int pages = 0;
        for (auto _ : state)
        {
            EndRenderQueueExtraction(BeginRenderQueueExtraction(queue, s_Scene.lists, s_Scene.output, nullptr, kExtractionNone));
            pages = queue.GetPageAllocator().GetPageCount();
            state.PauseTiming();
            queue.Cleanup();
            state.ResumeTiming();
        }
        state.counters["pages"] = pages;
        state.counters["nodeBytes"] = double(sizeof(RenderNodeQueue::Node));
        state.counters["ns/node"] = benchmark::Counter(double(kExtractedRenderers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    BENCHMARK(BM_ExtractRenderNodeQueue)->Unit(benchmark::kMicrosecond);

    void BM_MemcpyRenderNodes(benchmark::State& state)
    {
        std::vector<RenderNodeQueue::Node> from(kExtractedRenderers), to(kExtractedRenderers);
        for (auto _ : state)
        {
            memcpy(static_cast<void*>(to.data()), from.data(), sizeof(RenderNodeQueue::Node) * kExtractedRenderers);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        state.counters["ns/node"] = benchmark::Counter(double(kExtractedRenderers), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    BENCHMARK(BM_MemcpyRenderNodes)->Unit(benchmark::kMicrosecond);
}
