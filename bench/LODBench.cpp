// LOD selection for 10k groups of three LODs seen by 4 cameras.
//
// "CalculateLODDataArray": the manager's per-camera computation (masks and
// fades of every group, the clock stepped past the 1 ms reuse window before
// each camera). "PlainDistanceLoop": the baseline, a hand-written loop over
// the same points and switch distances that measures the distance, scales
// it by the view size and compares it with the three distances, writing one
// mask byte per group. "SecondCallWithinAMillisecond": the same camera again
// with the clock unchanged, which must reuse the results.
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Graphics/LOD/LODGroup.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"

namespace
{
    constexpr int kGroups = 10000;
    constexpr int kCameras = 4;
    const float kHeights[3] = { 0.6f, 0.3f, 0.1f };

    double s_Now = 1.0;
    double BenchClock() { return s_Now; }

    // Started before the scene's members, which allocate through the engine.
    struct EngineStarted
    {
        EngineStarted()
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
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

BENCHMARK(CalculateLODDataArray)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainDistanceLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(SecondCallWithinAMillisecond)->Unit(benchmark::kNanosecond);
