// LOD selection for 10k groups of three LODs seen by 4 cameras.
//
// "CalculateLODDataArray": the manager's per-camera computation (masks and
// fades of every group, the clock stepped past the 1 ms reuse window before
// each camera). "PlainDistanceLoop": the baseline, a hand-written loop over
// the same points and switch distances that measures the distance, scales
// it by the view size and compares it with the three distances, writing one
// mask byte per group. "SecondCallWithinAMillisecond": the same camera again
// with the clock unchanged, which must reuse the results.
//
// Billboards, 10k nodes of two assets (a quad each) in alternating order,
// on the quiet null device: "BillboardsBatched" draws them through the
// batch path (one run and one draw per asset, written by geometry jobs);
// "BillboardsOneDrawPerNode", the baseline, draws each node alone as the
// render loop does without batching (its world matrix, then its draw).
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/Billboard/BillboardBatchManager.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    constexpr int kGroups = 10000;
    constexpr int kCameras = 4;
    const float kHeights[3] = { 0.6f, 0.3f, 0.1f };

    double s_Now = 1.0;
    double BenchClock() { return s_Now; }

    // Started once, before any scene's members, which allocate through the
    // engine.
    struct EngineStarted
    {
        EngineStarted()
        {
            static const bool s_Started = [] {
                RuntimeInitialize();
                InitializeEngineNoGraphics();
                return true;
            }();
            (void)s_Started;
        }
    };

    struct LODScene : EngineStarted
    {
        LODScene() : manager(kMemRenderer)
        {
            LODGroupManager::SetClockForTests(&BenchClock);
            std::mt19937 random(7);
            std::uniform_real_distribution<float> position(-200.0f, 200.0f);
            group = static_cast<LODGroup*>(Object::Produce(LODGroup::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            group->Reset();
            LODGroup::LODArray lods(kMemTempAlloc);
            lods.resize_initialized(3);
            for (int i = 0; i < 3; ++i)
                lods[size_t(i)].screenRelativeHeight = kHeights[i];
            group->SetLODArray(lods);
            for (int i = 0; i < kGroups; ++i)
            {
                const Vector3f p(position(random), position(random), position(random));
                points.push_back(p);
                sizes.push_back(10.0f);
                manager.AddLODGroup(*group, p, 10.0f);
            }
            for (int c = 0; c < kCameras; ++c)
            {
                CullingParameters p;
                p.lodPosition = Vector3f(float(c) * 10.0f, 0, 0);
                p.lodFieldOfView = 60.0f;
                cameras.push_back(p);
            }
            masks.resize(size_t(kGroups));
        }
        LODGroupManager manager;
        LODGroup* group = nullptr;
        std::vector<Vector3f> points;
        std::vector<float> sizes;
        std::vector<CullingParameters> cameras;
        std::vector<uint8_t> masks;
        int cameraKeys[kCameras] = {};
    };

    LODScene& Scene()
    {
        // Left to the process's end: the engine is not shut down here.
        static LODScene* s_Scene = new LODScene();
        return *s_Scene;
    }

    void CalculateLODDataArray(benchmark::State& state)
    {
        LODScene& scene = Scene();
        for (auto _ : state)
        {
            for (int c = 0; c < kCameras; ++c)
            {
                s_Now += 0.002;
                const LODDataArray data = scene.manager.CalculateLODDataArray(scene.cameras[size_t(c)],
                    reinterpret_cast<const Camera*>(&scene.cameraKeys[c]), 0.016f);
                benchmark::DoNotOptimize(data.activeLODMask[1]);
            }
        }
        state.SetItemsProcessed(state.iterations() * kGroups * kCameras);
    }

    void PlainDistanceLoop(benchmark::State& state)
    {
        LODScene& scene = Scene();
        for (auto _ : state)
        {
            for (int c = 0; c < kCameras; ++c)
            {
                const CullingParameters& p = scene.cameras[size_t(c)];
                const float view = 2.0f * std::tan(p.lodFieldOfView / 360.0f * 3.1415927f);
                for (int i = 0; i < kGroups; ++i)
                {
                    const float measure = Magnitude(scene.points[size_t(i)] - p.lodPosition) * view;
                    uint8_t mask = 0;
                    for (int l = 0; l < 3; ++l)
                    {
                        if (measure < scene.sizes[size_t(i)] / kHeights[l])
                        {
                            mask = uint8_t(1u << l);
                            break;
                        }
                    }
                    scene.masks[size_t(i)] = mask;
                }
                benchmark::DoNotOptimize(scene.masks.data());
                benchmark::ClobberMemory();
            }
        }
        state.SetItemsProcessed(state.iterations() * kGroups * kCameras);
    }

    void SecondCallWithinAMillisecond(benchmark::State& state)
    {
        LODScene& scene = Scene();
        s_Now += 0.002;
        const Camera* camera = reinterpret_cast<const Camera*>(&scene.cameraKeys[0]);
        scene.manager.CalculateLODDataArray(scene.cameras[0], camera, 0.016f);
        for (auto _ : state)
        {
            const LODDataArray data = scene.manager.CalculateLODDataArray(scene.cameras[0], camera, 0.016f);
            benchmark::DoNotOptimize(data.activeLODMask);
        }
    }
}

namespace
{
    constexpr int kBillboards = 10000;

    // A new frame as the player loop starts one: last frame's chunks expire
    // and the device rewinds its dynamic buffers.
    void NewFrame(GfxDevice& device)
    {
        DynamicVBO::NextFrame();
        device.SwapDynamicVBOBuffers(DynamicVBO::GetFrameIndex());
    }

    struct BillboardScene : EngineStarted
    {
        BillboardScene()
        {
            device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            InitializeMeshVertexFormatManager();
            if (BillboardBatchManager::Get() == nullptr)
                BillboardBatchManager::StaticInitialize(nullptr);
            const Vector2f corners[4] = { Vector2f(0, 0), Vector2f(1, 0), Vector2f(1, 1), Vector2f(0, 1) };
            const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
            for (int a = 0; a < 2; ++a)
            {
                assets[a] = new SharedBillboardData();
                assets[a]->width = 1.0f + float(a);
                assets[a]->height = 2.0f;
                assets[a]->imageTexCoords.push_back(Vector4f(0, 0, 1, 1));
                assets[a]->vertices.assign(corners, corners + 4);
                assets[a]->indices.assign(indices, indices + 6);
            }
            data.resize(kBillboards);
            items.resize(kBillboards);
            for (int i = 0; i < kBillboards; ++i)
            {
                data[size_t(i)].sharedData = assets[i % 2];
                RenderNode node;
                node.rendererData = &data[size_t(i)];
                node.sharedData.transformInfo.worldMatrix.SetTranslate(Vector3f(float(i % 100), 0, float(i / 100)));
                items[size_t(i)] = RenderMultipleItem{ queue.AddNode(node), 0 };
            }
            channels.Bind(kShaderChannelVertex, 0);
            channels.Bind(kShaderChannelTexCoord0, 1);
            channels.Bind(kShaderChannelTexCoord1, 2);
        }
        GfxDeviceNull* device = nullptr;
        SharedBillboardData* assets[2] = {};
        RenderNodeQueue queue{ kMemRenderer };
        std::vector<BillboardRenderingData> data;
        std::vector<RenderMultipleItem> items;
        ChannelAssigns channels;
    };

    // Left to the process's end: the engine is not shut down here.
    BillboardScene& Billboards()
    {
        static BillboardScene* s_Scene = new BillboardScene();
        return *s_Scene;
    }

    void BillboardsBatched(benchmark::State& state)
    {
        BillboardScene& scene = Billboards();
        RenderMultipleData batch;
        batch.items = scene.items.data();
        batch.count = kBillboards;
        batch.allowDynamicBatching = true;
        for (auto _ : state)
        {
            NewFrame(*scene.device);
            BillboardRenderer_RenderMultiple(scene.queue, batch, scene.channels);
            scene.device->EndGeometryJobFrame();
        }
        state.SetItemsProcessed(state.iterations() * kBillboards);
    }

    void BillboardsOneDrawPerNode(benchmark::State& state)
    {
        BillboardScene& scene = Billboards();
        for (auto _ : state)
        {
            NewFrame(*scene.device);
            for (const RenderMultipleItem& item : scene.items)
            {
                scene.device->SetWorldMatrixAndType(scene.queue.GetNode(item.nodeIndex).GetWorldMatrix(), kNoScaleTransform);
                BillboardRenderer_Render(scene.queue, item.nodeIndex, scene.channels, 0);
            }
            scene.device->EndGeometryJobFrame();
        }
        state.SetItemsProcessed(state.iterations() * kBillboards);
    }
}

BENCHMARK(CalculateLODDataArray)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainDistanceLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondCallWithinAMillisecond)->Unit(benchmark::kNanosecond);
BENCHMARK(BillboardsBatched)->Unit(benchmark::kMicrosecond);
BENCHMARK(BillboardsOneDrawPerNode)->Unit(benchmark::kMicrosecond);
