// The per-object forward light choice against a plain bucketing loop, the
// four-lane attenuation against a scalar loop, and the CRC-32 of the light
// animation paths against zlib's.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include <zlib.h>
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Utilities/CRC.h"

namespace
{
    const int kObjects = 10000, kLights = 8;

    struct Scene
    {
        ActiveLights active;
        std::vector<CulledLight> lists;   // kLights per object
        std::vector<ForwardLightsObject> objects;
        Scene()
        {
            for (int l = 0; l < kLights; ++l)
            {
                ActiveLight light;
                light.lightType = l == 0 ? kLightDirectional : kLightPoint;
                light.position = Vector3f(float(l), 1.0f, float(l % 3));
                light.range = 10.0f;
                active.lights.push_back(light);
            }
            active.hasMainLight = true;
            for (int o = 0; o < kObjects; ++o)
            {
                ForwardLightsObject object;
                object.worldAABB = AABB(Vector3f(float(o % 100) * 0.1f, 0, float(o / 100) * 0.1f), Vector3f(0.5f, 0.5f, 0.5f));
                objects.push_back(object);
                for (int l = 0; l < kLights; ++l)
                    lists.push_back(CulledLight{ l, float(kLights - l) + float(o % 7) * 0.01f });
            }
        }
    };
    const Scene& GetScene()
    {
        static const Scene s_Scene;
        return s_Scene;
    }
}

static void BM_FindForwardLightsForObject(benchmark::State& state)
{
    const Scene& scene = GetScene();
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    ForwardLightsParams params;
    params.pixelLightCount = 2;
    for (auto _ : state)
    {
        buffer.resize_uninitialized(0);
        for (int o = 0; o < kObjects; ++o)
            FindForwardLightsForObject(buffer, &scene.lists[size_t(o) * kLights], kLights, scene.active, scene.objects[size_t(o)], true, params);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FindForwardLightsForObject);

// The same lights put into main, pixel, vertex and SH buckets by importance, without blending.
static void BM_PlainLightBuckets(benchmark::State& state)
{
    const Scene& scene = GetScene();
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    for (auto _ : state)
    {
        buffer.resize_uninitialized(0);
        for (int o = 0; o < kObjects; ++o)
        {
            const CulledLight* list = &scene.lists[size_t(o) * kLights];
            const ActiveLight* main = nullptr;
            const ActiveLight* buckets[kLights];
            int pixel = 0, vertex = 0;
            SphericalHarmonicsL2 sh = {};
            for (int l = 0; l < kLights; ++l)
            {
                const ActiveLight* light = &scene.active.lights[size_t(list[l].lightIndex)];
                if (main == nullptr && light->lightType == kLightDirectional)
                    main = light;
                else if (pixel < 2)
                    buckets[pixel++] = light;
                else if (vertex < 4)
                    buckets[pixel + vertex++] = light;
                else
                    sh.AddDirectionalLight(light->position, light->linearColor);
            }
            const size_t at = buffer.size();
            buffer.resize_uninitialized(at + sizeof(sh) + sizeof(main) + sizeof(const ActiveLight*) * size_t(pixel + vertex), true);
            memcpy(buffer.data() + at, &sh, sizeof(sh));
            memcpy(buffer.data() + at + sizeof(sh), &main, sizeof(main));
            memcpy(buffer.data() + at + sizeof(sh) + sizeof(main), buckets, sizeof(const ActiveLight*) * size_t(pixel + vertex));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_PlainLightBuckets);

static void BM_LightAttenuateApproxFourLanes(benchmark::State& state)
{
    std::vector<float> d2(4096), r2(4096, 100.0f), out(4096);
    for (size_t i = 0; i < d2.size(); ++i)
        d2[i] = float(i % 200);
    for (auto _ : state)
    {
        for (size_t i = 0; i < d2.size(); i += 4)
            LightAttenuateApprox(&d2[i], &r2[i], &out[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(d2.size()));
}
BENCHMARK(BM_LightAttenuateApproxFourLanes);

static void BM_ScalarAttenuationLoop(benchmark::State& state)
{
    std::vector<float> d2(4096), r2(4096, 100.0f), out(4096);
    for (size_t i = 0; i < d2.size(); ++i)
        d2[i] = float(i % 200);
    for (auto _ : state)
    {
        for (size_t i = 0; i < d2.size(); ++i)
            out[i] = 1.0f / (1.0f + 25.0f * d2[i] / r2[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(d2.size()));
}
BENCHMARK(BM_ScalarAttenuationLoop);

static const char* const kPaths[] = { "m_Color.r", "m_Intensity", "m_Shadows.m_NormalBias", "m_SpotAngle" };

static void BM_EngineCRC32(benchmark::State& state)
{
    uint32_t sum = 0;
    for (auto _ : state)
        for (const char* path : kPaths)
            sum += CRCDone(CRCFeed(CRCBegin(), path, strlen(path)));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_EngineCRC32);

static void BM_ZlibCRC32(benchmark::State& state)
{
    uint32_t sum = 0;
    for (auto _ : state)
        for (const char* path : kPaths)
            sum += uint32_t(crc32(0, reinterpret_cast<const Bytef*>(path), uInt(strlen(path))));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ZlibCRC32);
