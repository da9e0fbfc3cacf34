// The heightmap's hot queries and its patch errors, on a 513 × 513 grid of
// sine hills (2049 × 2049 for the larger error scan).
//
// "InterpolatedHeight": 10^6 Heightmap::GetInterpolatedHeight at points
// spread over the terrain. "PlainBilinearLoop": the baseline, a hand-written
// bilinear interpolation of the four raw samples around the same points
// (no clamping, no triangle split), in the same run.
// "PrecomputeError/513" and "/2049": the full error and height-range scan a
// load or SetSize makes (every level scans the whole grid).
// "SetHeights33Delayed" against "SetHeights33": a 33 × 33 rectangle of new
// heights with the patch errors only marked, against the errors computed at
// once (the target is a delayed edit at most a fifth of the immediate one).
#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Terrain/Heightmap.h"

namespace
{
    struct Started
    {
        Started() { RuntimeInitialize(); }
    };
    const Started s_Started;

    float Hills(int x, int z) { return 0.5f + 0.2f * std::sin(float(x) * 0.021f) + 0.2f * std::cos(float(z) * 0.017f); }

    Heightmap& Map(int resolution)
    {
        static Heightmap* s_Maps[2] = { nullptr, nullptr };
        Heightmap*& map = s_Maps[resolution > 513 ? 1 : 0];
        if (map == nullptr)
        {
            map = new Heightmap(nullptr);
            map->SetResolution(resolution);
            map->SetSize(Vector3f(float(resolution - 1), 50.0f, float(resolution - 1)));
            const int n = map->GetWidth();
            std::vector<float> heights(size_t(n) * size_t(n));
            for (int z = 0; z < n; ++z)
                for (int x = 0; x < n; ++x)
                    heights[size_t(z) * size_t(n) + size_t(x)] = Hills(x, z);
            map->SetHeights(0, 0, n, n, heights.data(), false);
        }
        return *map;
    }

    const int kQueries = 1000000;

    std::vector<float> QueryPoints()
    {
        std::vector<float> uv(size_t(kQueries) * 2);
        for (int i = 0; i < kQueries; ++i)
        {
            uv[size_t(i) * 2] = std::fmod(float(i) * 0.6180339f, 0.999f);
            uv[size_t(i) * 2 + 1] = std::fmod(float(i) * 0.7548776f, 0.999f);
        }
        return uv;
    }

    void InterpolatedHeight(benchmark::State& state)
    {
        const Heightmap& map = Map(513);
        const std::vector<float> uv = QueryPoints();
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (int i = 0; i < kQueries; ++i)
                sum += map.GetInterpolatedHeight(uv[size_t(i) * 2], uv[size_t(i) * 2 + 1]);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kQueries);
    }
    BENCHMARK(InterpolatedHeight)->Unit(benchmark::kMillisecond);

    void PlainBilinearLoop(benchmark::State& state)
    {
        const Heightmap& map = Map(513);
        const std::vector<float> uv = QueryPoints();
        const int16_t* samples = map.GetHeightSamples().data();
        const int n = map.GetWidth();
        const float scale = map.GetScale().y / 32766.0f;
        for (auto _ : state)
        {
            float sum = 0.0f;
            for (int i = 0; i < kQueries; ++i)
            {
                const float fx = uv[size_t(i) * 2] * float(n - 1), fz = uv[size_t(i) * 2 + 1] * float(n - 1);
                const int x = int(fx), z = int(fz);
                const float a = fx - float(x), c = fz - float(z);
                const int16_t* row = samples + size_t(x) * size_t(n) + size_t(z);
                const float h00 = row[0], h01 = row[1], h10 = row[n], h11 = row[n + 1];
                sum += ((h00 * (1.0f - a) + h10 * a) * (1.0f - c) + (h01 * (1.0f - a) + h11 * a) * c) * scale;
            }
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kQueries);
    }
    BENCHMARK(PlainBilinearLoop)->Unit(benchmark::kMillisecond);

    void PrecomputeError(benchmark::State& state)
    {
        Heightmap& map = Map(int(state.range(0)));
        for (auto _ : state)
            map.PrecomputeError(0, 0, map.GetWidth(), map.GetHeight(), false);
    }
    BENCHMARK(PrecomputeError)->Arg(513)->Arg(2049)->Unit(benchmark::kMillisecond);

    void SetHeights33(benchmark::State& state, bool delayed)
    {
        Heightmap& map = Map(513);
        std::vector<float> patch(33 * 33);
        int round = 0;
        for (auto _ : state)
        {
            const float level = 0.25f + 0.5f * float(round++ & 1);
            for (float& h : patch)
                h = level;
            map.SetHeights(200, 240, 33, 33, patch.data(), delayed);
        }
        dynamic_array<int> recomputed(kMemTempAlloc);
        map.RecomputeInvalidPatches(recomputed);
    }
    void SetHeights33Delayed(benchmark::State& state) { SetHeights33(state, true); }
    void SetHeights33Immediate(benchmark::State& state) { SetHeights33(state, false); }
    BENCHMARK(SetHeights33Delayed)->Unit(benchmark::kMicrosecond);
    BENCHMARK(SetHeights33Immediate)->Unit(benchmark::kMicrosecond);
}
