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
// "BaseMapIntegerBlend/4" and "/8": SplatDatabase::RecalculateBasemap of a
// 512 × 512 base map from 4 or 8 layers of 512 × 512 texels (once across
// the terrain) and their random weights, whole: weights read from the
// alphamaps, the blend, the specular/metallic map and both mip chains.
// "NaiveFloatBlend/4" and "/8": the baseline, the top level alone blended
// per texel and channel in floats from the same texels and weights, read by
// float texture coordinates; its bytes are checked equal to the base map's
// (the target is the engine's whole step at most half the baseline).
// "FillPatchVertices/0" and "/1": one patch's 289 positions, Sobel normals and
// texture coordinates, of an interior patch and of a patch on the terrain's
// border (normals clamped at the edge, no neighbour), into one interleaved
// 32-byte-stride buffer, against "PatchBytesMemcpy": a memcpy of its 9,248
// bytes (the target is at most 30 times the copy).
// "RenderSteps": the three steps of one camera's pass over 4 neighbouring
// 1025 × 1025 terrains (2 × 2, sine hills) for a camera standing still above
// their meeting corner, with the patch renderers queued and dropped each
// frame; the counter "refills" is the vertex and index buffers uploaded in
// one more such frame (a static camera should need none), "patches" the
// patches drawn. "PlainNodeLoop":
// the baseline, every quadtree node of the four terrains tested by its
// distance to the camera against its error (the target is the three steps
// at most half the loop).
// "TreeWindUpdate": SpeedTreeWindManager::Update of 100 global winds (one per
// wind asset) and 100 local winds (trees inside a spherical zone), all used
// since the last update, against "PlainWindAdvance": Advance of 200 winds
// with the same parameters in a plain loop (the target is at most 1.2 times).
// "WindForce/1" and "/10": WindManager::ComputeWindForce for 5,000 legacy
// trees with 1 or 10 directional zones listed, against "PlainZoneFormula/1"
// and "/10": the zones' pulse formula evaluated in a plain loop over copied
// zone settings (the target is at most 1.2 times).
// "DetailBuildMesh/25" and "/100": DetailDatabase::BuildMesh of one 16 x 16-
// cell patch of billboard grass, 4 objects a cell, at density 0.25 and 1.0.
// "DetailRenderMoving": one DetailRenderer::Render per iteration of a camera
// walking across a 16 x 16-patch terrain of mesh grass; the counters
// "built" and "entering" are the patches built per frame and the patches
// that came into the camera's range per frame (built should not exceed
// entering); both mesh modes count, billboards have no shader here.
// "TreeWalk/0" and "/1": TreeRenderer::RenderRecurse over 50,000 legacy
// trees on a 1000 x 1000 terrain, spread evenly (0) or in 50 clumps (1), from
// a camera at the centre (fade end 60 m, tree distance 400 m) whose frustum
// holds everything, with batch ageing around it; "/2" the spread trees in a
// 60-degree view along +z (leaves its sides cut are tested tree by tree);
// against "PlainTreeDistances/0" and "/1": the squared
// horizontal distance of every tree to the camera in a plain loop (the
// target is the walk at most 0.3 times the loop). "TreeBatchesMoving": the
// same walk as the camera moves back and forth along a straight line; the
// counters "rebuilt" (batches built per frame after the first frame; the
// target is 0, as far as leaves keep being drawn from far), "entering"
// (leaves drawn from far that were not the frame before: each needs a new
// batch, so rebuilt cannot go below it) and "draws" (billboard batches
// drawn per frame, one per visible far leaf).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/FloatConversion.h"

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

    // --- The base map ---

    const int kBaseMapSide = 512;

    struct BlendScene
    {
        TerrainData* data = nullptr;
        std::vector<std::vector<uint32_t> > layers;
        dynamic_array<uint8_t> weights = dynamic_array<uint8_t>(kMemDefault);
    };

    uint32_t NextRandom(uint32_t& state)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    BlendScene& Scene(int layerCount)
    {
        static BlendScene s_Scenes[2];
        BlendScene& scene = s_Scenes[layerCount > 4 ? 1 : 0];
        if (scene.data != nullptr)
            return scene;
        static const bool s_Engine = (InitializeEngineNoGraphics(), true);
        (void)s_Engine;
        scene.data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        scene.data->Reset();
        scene.data->GetHeightmap().SetResolution(33);
        scene.data->GetHeightmap().SetSize(Vector3f(100.0f, 10.0f, 100.0f));
        SplatDatabase& splats = scene.data->GetSplatDatabase();
        splats.Init(kBaseMapSide, kBaseMapSide);
        uint32_t random = 0x9E3779B9u + uint32_t(layerCount);
        std::vector<SplatPrototype> layers(static_cast<size_t>(layerCount));
        for (SplatPrototype& layer : layers)
        {
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            texture->Reset();
            texture->InitTexture(kBaseMapSide, kBaseMapSide, kTexFormatRGBA32, 0);
            ImageReference image;
            texture->GetWriteImageReference(&image, 0, 0);
            std::vector<uint32_t> texels(size_t(kBaseMapSide) * kBaseMapSide);
            for (uint32_t& texel : texels)
                texel = NextRandom(random);
            for (int r = 0; r < kBaseMapSide; ++r)
                std::memcpy(image.GetRowPtr(r), texels.data() + size_t(r) * kBaseMapSide, size_t(kBaseMapSide) * 4);
            scene.layers.push_back(texels);
            layer.texture = PPtr<Texture2D>(texture);
            layer.tileSize = Vector2f(100.0f, 100.0f);
        }
        splats.SetSplatPrototypes(layers);
        // Weights of each texel split at random between the layers, summing to 255.
        const int n = layerCount;
        std::vector<std::vector<ColorRGBA32> > alphamaps(size_t(splats.GetAlphamapTextureCount()),
            std::vector<ColorRGBA32>(size_t(kBaseMapSide) * kBaseMapSide, ColorRGBA32(0, 0, 0, 0)));
        for (size_t k = 0; k < size_t(kBaseMapSide) * kBaseMapSide; ++k)
        {
            int left = 255;
            for (int i = 0; i < n; ++i)
            {
                const int w = i == n - 1 ? left : int(NextRandom(random) % uint32_t(left + 1));
                left -= w;
                uint8_t* channels = &alphamaps[size_t(i / 4)][k].r;
                channels[i % 4] = uint8_t(w);
            }
        }
        for (size_t t = 0; t < alphamaps.size(); ++t)
            splats.GetAlphaTexture(int(t))->SetPixels32(0, alphamaps[t].data(), int64_t(alphamaps[t].size()));
        splats.GetAlphamaps(scene.weights, true);
        return scene;
    }

    // Per texel and layer: float coordinates into the layer, then each
    // channel times its weight over 256, floored, summed in floats.
    void NaiveBlend(const BlendScene& scene, std::vector<uint32_t>& out)
    {
        const int n = int(scene.layers.size());
        const int side = kBaseMapSide;
        out.resize(size_t(side) * side);
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c)
            {
                float sum[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
                const float u = (float(c) + 0.5f) / float(side), v = (float(r) + 0.5f) / float(side);
                for (int i = 0; i < n; ++i)
                {
                    const int tx = int(u * float(side)), tz = int(v * float(side));
                    const uint32_t p = scene.layers[size_t(i)][size_t(tz) * side + size_t(tx)];
                    const float w = float(scene.weights[(size_t(r) * side + size_t(c)) * size_t(n) + size_t(i)]);
                    for (int ch = 0; ch < 4; ++ch)
                        sum[ch] += std::floor(float((p >> (8 * ch)) & 0xFFu) * w / 256.0f);
                }
                uint32_t packed = 0;
                for (int ch = 0; ch < 4; ++ch)
                    packed |= (uint32_t(sum[ch]) & 0xFFu) << (8 * ch);
                out[size_t(r) * side + size_t(c)] = packed;
            }
    }

    void BaseMapIntegerBlend(benchmark::State& state)
    {
        BlendScene& scene = Scene(int(state.range(0)));
        SplatDatabase& splats = scene.data->GetSplatDatabase();
        for (auto _ : state)
            splats.RecalculateBasemap(false);
        std::vector<uint32_t> expected;
        NaiveBlend(scene, expected);
        std::vector<uint32_t> actual(expected.size());
        splats.GetBasemap()->GetPixels32(0, reinterpret_cast<ColorRGBA32*>(actual.data()), int64_t(actual.size()));
        if (actual != expected)
            state.SkipWithError("the base map differs from the naive blend");
        state.SetItemsProcessed(state.iterations() * kBaseMapSide * kBaseMapSide);
    }
    BENCHMARK(BaseMapIntegerBlend)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

    void NaiveFloatBlend(benchmark::State& state)
    {
        const BlendScene& scene = Scene(int(state.range(0)));
        std::vector<uint32_t> out;
        for (auto _ : state)
        {
            NaiveBlend(scene, out);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * kBaseMapSide * kBaseMapSide);
    }
    BENCHMARK(NaiveFloatBlend)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

    // --- Patch vertices ---

    const size_t kPatchStride = 32;
    const size_t kPatchBytes = 289 * kPatchStride;

    void FillPatchVertices(benchmark::State& state)
    {
        const Heightmap& map = Map(513);
        // 513 samples: 32 patches a side at level 0; patch 13 is interior, 0 on the border.
        const int patch = state.range(0) == 0 ? 13 : 0;
        std::vector<uint8_t> vertices(kPatchBytes);
        for (auto _ : state)
        {
            map.FillPatchVertices(StrideIterator<Vector3f>(vertices.data(), kPatchStride), StrideIterator<Vector3f>(vertices.data() + 12, kPatchStride),
                                  StrideIterator<Vector2f>(vertices.data() + 24, kPatchStride), patch, patch, 0, nullptr);
            benchmark::DoNotOptimize(vertices.data());
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPatchBytes));
    }
    BENCHMARK(FillPatchVertices)->Arg(0)->Arg(1);

    void PatchBytesMemcpy(benchmark::State& state)
    {
        std::vector<uint8_t> source(kPatchBytes, 7), target(kPatchBytes);
        for (auto _ : state)
        {
            std::memcpy(target.data(), source.data(), kPatchBytes);
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPatchBytes));
    }
    BENCHMARK(PatchBytesMemcpy);

    // --- The patch quadtree ---

    class BenchScreen : public HeadlessScreenManager
    {
    public:
        BenchScreen() { HeadlessScreenManager::SetResolutionImmediate(1280, 720, false, 0); }
    };

    struct Terrains
    {
        GfxDeviceNull* device = nullptr;
        Camera* camera = nullptr;
        Material* material = nullptr;
        std::vector<TerrainRenderer*> renderers;
    };

    Terrains& FourTerrains()
    {
        static Terrains s_Terrains;
        if (s_Terrains.camera != nullptr)
            return s_Terrains;
        static const bool s_Engine = (InitializeEngineNoGraphics(), true);
        (void)s_Engine;
        s_Terrains.device = new GfxDeviceNull();
        SetGfxDevice(s_Terrains.device);
        ShaderPassContextInitialize();
        ReleaseScreenManager();
        SetScreenManagerCreator([]() -> ScreenManager* { return new BenchScreen(); });
        InitScreenManager();
        const float side = 1024.0f;
        for (int i = 0; i < 4; ++i)
        {
            TerrainData* data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            data->Reset();
            Heightmap& map = data->GetHeightmap();
            map.SetResolution(1025);
            map.SetSize(Vector3f(side, 60.0f, side));
            const int n = map.GetWidth(), ox = (i & 1) * 1024, oz = (i >> 1) * 1024;
            std::vector<float> heights(size_t(n) * size_t(n));
            for (int z = 0; z < n; ++z)
                for (int x = 0; x < n; ++x)
                    heights[size_t(z) * size_t(n) + size_t(x)] = Hills(x + ox, z + oz);
            map.SetHeights(0, 0, n, n, heights.data(), false);
            s_Terrains.renderers.push_back(new TerrainRenderer(i + 1, PPtr<TerrainData>(data), Vector3f(float(ox), 0.0f, float(oz))));
        }
        std::vector<TerrainRenderer*>& r = s_Terrains.renderers;
        // 0 1 along x, 2 3 one row further along z; SetNeighbors(left, top, right, bottom).
        r[0]->SetNeighbors(nullptr, r[2], r[1], nullptr);
        r[1]->SetNeighbors(r[0], r[3], nullptr, nullptr);
        r[2]->SetNeighbors(nullptr, nullptr, r[3], r[0]);
        r[3]->SetNeighbors(r[2], nullptr, nullptr, r[1]);
        GameObject& gameObject = CreateGameObject("BenchCamera", "Transform", "Camera", nullptr);
        gameObject.GetComponentTransform().SetPosition(Vector3f(side, 80.0f, side));
        s_Terrains.camera = gameObject.QueryComponent<Camera>();
        s_Terrains.camera->SetFov(60.0f);
        s_Terrains.material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        return s_Terrains;
    }

    void PassOnce(Terrains& t, const dynamic_array<Material*>& materials)
    {
        for (TerrainRenderer* r : t.renderers)
            r->RenderStep1(t.camera, 0, 5.0f, 200.0f);
        for (TerrainRenderer* r : t.renderers)
            r->RenderStep2();
        for (TerrainRenderer* r : t.renderers)
            r->RenderStep3(t.camera, 0, false, 0, nullptr, materials, t.material);
        t.camera->ClearIntermediateRenderers();
    }

    void RenderSteps(benchmark::State& state)
    {
        Terrains& t = FourTerrains();
        dynamic_array<Material*> materials(kMemTempAlloc);
        materials.push_back(t.material);
        PassOnce(t, materials);
        for (auto _ : state)
            PassOnce(t, materials);
        t.device->ClearCalls();
        t.device->SetRecording(true);
        PassOnce(t, materials);
        t.device->SetRecording(false);
        const std::vector<std::string>& calls = t.device->GetCalls();
        state.counters["refills"] = double(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("UpdateBuffer", 0) == 0; }));
        int drawn = 0;
        for (TerrainRenderer* r : t.renderers)
            for (const QuadTreeNode& node : r->GetNodes())
                drawn += node.m_Visibility == QuadTreeNode::kDrawn ? 1 : 0;
        state.counters["patches"] = double(drawn);
        t.device->ClearCalls();
    }
    BENCHMARK(RenderSteps)->Unit(benchmark::kMicrosecond);

    void PlainNodeLoop(benchmark::State& state)
    {
        Terrains& t = FourTerrains();
        const Vector3f eye = t.camera->GetGameObject().GetComponentTransform().GetPosition();
        const float errorScale = t.renderers[0]->GetErrorScale() > 0.0f ? t.renderers[0]->GetErrorScale() : 124.708f;
        for (auto _ : state)
        {
            int split = 0;
            for (TerrainRenderer* r : t.renderers)
                for (const QuadTreeNode& node : r->GetNodes())
                {
                    const float error = node.m_MaxHeightError * errorScale;
                    split += CalculateSqrDistance(eye, node.m_Bounds) < error * error ? 1 : 0;
                }
            benchmark::DoNotOptimize(split);
        }
    }
    BENCHMARK(PlainNodeLoop)->Unit(benchmark::kMicrosecond);

    // --- Wind ---

    SpeedTreeWind::SParams BenchWindParams()
    {
        SpeedTreeWind::SParams params;
        for (int k = 0; k < SpeedTreeWind::kNumOscillationKinds; ++k)
            for (int level = 0; level < SpeedTreeWind::kNumWindLevels; ++level)
                params.m_afOscillation[k][level] = float(k + level) * 0.1f;
        return params;
    }

    struct WindScene
    {
        std::vector<SpeedTreeWindAsset*> assets;
        std::vector<SpeedTreeLocalWind*> locals;
        std::vector<AABB> trees;
        std::vector<GameObject*> zones;
    };

    WindScene& Winds()
    {
        static WindScene s_Scene;
        if (!s_Scene.assets.empty())
            return s_Scene;
        FourTerrains();
        for (int i = 0; i < 100; ++i)
        {
            SpeedTreeWindAsset* asset = static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            asset->Reset();
            asset->GetWind().SetParams(BenchWindParams());
            asset->AwakeFromLoad(kDefaultAwakeFromLoad);
            s_Scene.assets.push_back(asset);
        }
        GameObject& directional = CreateGameObject("BenchWind", "Transform", "WindZone", nullptr);
        directional.QueryComponent<WindZone>()->SetWindMain(0.6f);
        GameObject& spherical = CreateGameObject("BenchGust", "Transform", "WindZone", nullptr);
        spherical.GetComponentTransform().SetPosition(Vector3f(5000.0f, 0.0f, 5000.0f));
        spherical.QueryComponent<WindZone>()->SetMode(WindZone::kSpherical);
        spherical.QueryComponent<WindZone>()->SetRadius(100.0f);
        s_Scene.zones = { &directional, &spherical };
        s_Scene.locals.assign(100, nullptr);
        for (int i = 0; i < 100; ++i)
            s_Scene.trees.push_back(AABB(Vector3f(5000.0f + float(i % 10), 1.0f, 5000.0f + float(i / 10)), Vector3f(1.0f, 2.0f, 1.0f)));
        return s_Scene;
    }

    // Every wind used once, as renderers preparing their draws do.
    void TouchWinds(WindScene& scene)
    {
        SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
        const AABB away(Vector3f(-5000.0f, 0.0f, 0.0f), Vector3f::one);
        SpeedTreeLocalWind* none = nullptr;
        for (size_t i = 0; i < scene.assets.size(); ++i)
        {
            manager.GetWind(away, none, *scene.assets[i]);
            manager.GetWind(scene.trees[i], scene.locals[i], *scene.assets[i]);
        }
    }

    void TreeWindUpdate(benchmark::State& state)
    {
        WindScene& scene = Winds();
        SpeedTreeWindManager& manager = SpeedTreeWindManager::GetInstance();
        float time = 1.0f;
        for (auto _ : state)
        {
            state.PauseTiming();
            TouchWinds(scene);
            state.ResumeTiming();
            manager.Update(time);
            time += 0.016f;
        }
        state.counters["global"] = double(manager.GetGlobalWinds().size());
        state.counters["local"] = double(manager.GetLocalWinds().size());
    }
    BENCHMARK(TreeWindUpdate)->Unit(benchmark::kMicrosecond);

    void PlainWindAdvance(benchmark::State& state)
    {
        // Copies of the same 200 winds the manager advances: the assets'
        // winds and the local winds of the trees in the spherical zone.
        WindScene& scene = Winds();
        TouchWinds(scene);
        SpeedTreeWindManager::GetInstance().Update(1.0f);
        std::vector<SpeedTreeWind> winds;
        for (SpeedTreeWindAsset* asset : scene.assets)
            winds.push_back(asset->GetWind());
        for (SpeedTreeLocalWind* local : SpeedTreeWindManager::GetInstance().GetLocalWinds())
            winds.push_back(local->m_Wind);
        state.counters["winds"] = double(winds.size());
        double time = 1.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            state.ResumeTiming();
            for (SpeedTreeWind& wind : winds)
                wind.Advance(true, time);
            time += 0.016;
            benchmark::DoNotOptimize(winds.data());
        }
    }
    BENCHMARK(PlainWindAdvance)->Unit(benchmark::kMicrosecond);

    const int kLegacyTrees = 5000;

    std::vector<AABB> LegacyTrees()
    {
        std::vector<AABB> trees;
        for (int i = 0; i < kLegacyTrees; ++i)
            trees.push_back(AABB(Vector3f(float(i % 71) * 3.0f, 2.0f, float(i / 71) * 3.0f), Vector3f(1.0f, 2.0f, 1.0f)));
        return trees;
    }

    // Only n directional zones listed, for as long as the benchmark runs.
    struct ListedZones
    {
        explicit ListedZones(int n)
        {
            FourTerrains();
            WindManager::GetInstance().GetList().swap(m_Saved);
            for (int i = 0; i < n; ++i)
            {
                GameObject& zone = CreateGameObject("BenchZone", "Transform", "WindZone", nullptr);
                zone.GetComponentTransform().SetLocalEulerAngles(Vector3f(0.0f, float(i) * 30.0f, 0.0f));
                zone.QueryComponent<WindZone>()->SetWindPulseFrequency(0.01f + float(i) * 0.01f);
                m_Zones.push_back(&zone);
            }
        }
        ~ListedZones()
        {
            for (GameObject* zone : m_Zones)
                DestroyObjectHighLevel(zone, true);
            WindManager::GetInstance().GetList().swap(m_Saved);
        }
        WindManager::WindZoneList m_Saved;
        std::vector<GameObject*> m_Zones;
    };

    void WindForce(benchmark::State& state)
    {
        ListedZones zones(int(state.range(0)));
        const std::vector<AABB> trees = LegacyTrees();
        WindManager& manager = WindManager::GetInstance();
        for (auto _ : state)
        {
            Vector4f sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (const AABB& tree : trees)
            {
                const Vector4f f = manager.ComputeWindForce(tree, 3.0f);
                sum.x += f.x, sum.w += f.w;
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    BENCHMARK(WindForce)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

    void PlainZoneFormula(benchmark::State& state)
    {
        struct Zone { Vector3f direction; float main, turbulence, magnitude, frequency; };
        std::vector<Zone> zones;
        for (int i = 0; i < int(state.range(0)); ++i)
        {
            const float a = Deg2Rad(float(i) * 30.0f);
            zones.push_back(Zone{ Vector3f(std::sin(a), 0.0f, std::cos(a)), 1.0f, 1.0f, 0.5f, 0.01f + float(i) * 0.01f });
        }
        const std::vector<AABB> trees = LegacyTrees();
        for (auto _ : state)
        {
            Vector4f sum(0.0f, 0.0f, 0.0f, 0.0f);
            for (const AABB& tree : trees)
                for (const Zone& z : zones)
                {
                    const Vector3f& c = tree.GetCenter();
                    const float phase = c.x * 0.1f + 3.0f * kPI * z.frequency + c.z * 0.1f;
                    const float pulse = 1.0f + (std::cos(phase) + std::cos(phase * 0.375f) + std::cos(phase * 0.05f)) * 0.333f * z.magnitude;
                    sum.x += z.direction.x * z.main * pulse, sum.w += pulse * z.turbulence;
                }
            benchmark::DoNotOptimize(sum);
        }
    }
    BENCHMARK(PlainZoneFormula)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

    // --- Details ---

    TerrainData& DetailData(bool meshGrass)
    {
        static TerrainData* s_Data[2] = { nullptr, nullptr };
        TerrainData*& data = s_Data[meshGrass ? 1 : 0];
        if (data != nullptr)
            return *data;
        FourTerrains();
        data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        data->Reset();
        data->GetHeightmap().SetResolution(129);
        data->GetHeightmap().SetSize(Vector3f(256.0f, 20.0f, 256.0f));
        DetailPrototype prototype;
        if (meshGrass)
        {
            GameObject& tuft = CreateGameObject("BenchTuft", "Transform", "MeshFilter", "MeshRenderer", nullptr);
            Mesh* mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            mesh->Reset();
            const Vector3f vertices[3] = { Vector3f(-0.1f, 0, 0), Vector3f(0, 1, 0), Vector3f(0.1f, 0, 0) };
            const Vector2f uvs[3] = { Vector2f(0, 0), Vector2f(0.5f, 1), Vector2f(1, 0) };
            const uint16_t indices[3] = { 0, 1, 2 };
            mesh->SetVertices(vertices, 3);
            mesh->SetUv(0, uvs, 3);
            mesh->SetIndices(indices, 3, 0, kPrimitiveTriangles, true);
            tuft.QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
            tuft.QueryComponent<MeshRenderer>()->SetMaterialCount(1);
            tuft.QueryComponent<MeshRenderer>()->SetMaterial(PPtr<Material>(FourTerrains().material), 0);
            prototype.prototype = PPtr<GameObject>(&tuft);
            prototype.usePrototypeMesh = 1;
            prototype.renderMode = kDetailMeshGrass;
        }
        else
        {
            Texture2D* texture = static_cast<Texture2D*>(Object::Produce(Texture2D::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            texture->InitTexture(4, 4, kTexFormatRGBA32, 0);
            prototype.prototypeTexture = PPtr<Texture2D>(texture);
            prototype.renderMode = kDetailBillboard;
        }
        DetailDatabase& details = data->GetDetailDatabase();
        details.SetDetailPrototypes({ prototype });
        const int patches = meshGrass ? 16 : 1;
        details.SetDetailResolution(patches, 16);
        std::vector<int> counts(size_t(patches) * 16 * size_t(patches) * 16, meshGrass ? 1 : 4);
        details.SetLayer(0, 0, patches * 16, patches * 16, 0, counts.data());
        return *data;
    }

    void DetailBuildMesh(benchmark::State& state)
    {
        TerrainData& data = DetailData(false);
        const float density = float(state.range(0)) / 100.0f;
        int vertices = 0;
        for (auto _ : state)
        {
            Mesh* mesh = data.GetDetailDatabase().BuildMesh(0, 0, data.GetHeightmap().GetSize(), kDetailBillboard, density);
            vertices = mesh != nullptr ? int(mesh->GetVertexCount()) : 0;
            if (mesh != nullptr)
                DestroySingleObject(mesh);
        }
        state.counters["vertices"] = double(vertices);
    }
    BENCHMARK(DetailBuildMesh)->Arg(25)->Arg(100)->Unit(benchmark::kMicrosecond);

    void DetailRenderMoving(benchmark::State& state)
    {
        TerrainData& data = DetailData(true);
        Camera* camera = FourTerrains().camera;
        Transform& transform = camera->GetGameObject().GetComponentTransform();
        const Vector3f saved = transform.GetPosition();
        DetailRenderer renderer(PPtr<TerrainData>(&data), Vector3f::zero);
        const float viewDistance = 40.0f;
        int frames = 0, entering = 0;
        std::set<int> previous;
        float x = 0.0f;
        for (auto _ : state)
        {
            transform.SetPosition(Vector3f(x, 10.0f, 128.0f));
            renderer.Render(camera, viewDistance, 0, 1.0f, true);
            camera->ClearIntermediateRenderers();
            state.PauseTiming();
            std::set<int> now;
            for (const auto& entry : renderer.GetPatchCache(kDetailMeshGrass))
                now.insert(entry.first);
            for (int key : now)
                entering += previous.count(key) == 0 ? 1 : 0;
            previous.swap(now);
            frames++;
            x = x >= 256.0f ? 0.0f : x + 1.0f;
            state.ResumeTiming();
        }
        transform.SetPosition(saved);
        state.counters["built"] = double(renderer.GetBuildCount()) / double(frames) / 2.0;
        state.counters["entering"] = double(entering) / double(frames);
    }
    BENCHMARK(DetailRenderMoving)->Unit(benchmark::kMicrosecond);

    // --- Trees ---

    const int kBenchTrees = 50000;

    // 50,000 trees of one legacy prototype (analysed in code: a 2 x 8 x 2
    // box) on a 1000 x 20 x 1000 terrain, spread or in clumps.
    TerrainData& TreeData(bool clustered)
    {
        static TerrainData* s_Data[2] = { nullptr, nullptr };
        TerrainData*& data = s_Data[clustered ? 1 : 0];
        if (data != nullptr)
            return *data;
        FourTerrains();
        data = static_cast<TerrainData*>(Object::Produce(TerrainData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        data->Reset();
        data->GetHeightmap().SetResolution(129);
        data->GetHeightmap().SetSize(Vector3f(1000.0f, 20.0f, 1000.0f));
        TreeDatabase& trees = data->GetTreeDatabase();
        trees.GetTreePrototypes().resize(1);
        trees.GetPrototypes().resize(1);
        TreeDatabase::Prototype& prototype = trees.GetPrototypes()[0];
        prototype.kind = TreeDatabase::kTreeKindLegacyMesh;
        prototype.bounds = AABB(Vector3f(0, 4, 0), Vector3f(1, 4, 1));
        prototype.boundsHeight = 8.0f, prototype.boundsTop = 8.0f, prototype.billboardWidth = 1.9f, prototype.billboardAspect = 0.2375f;
        uint32_t seed = 12345;
        auto next = [&seed]() { seed = seed * 1664525u + 1013904223u; return float(seed >> 8) / float(1u << 24); };
        for (int i = 0; i < kBenchTrees; ++i)
        {
            TreeInstance tree;
            if (clustered)
            {
                const int clump = i % 50;
                const float cx = 0.1f + 0.8f * float(clump % 7) / 6.0f, cz = 0.1f + 0.8f * float(clump / 7) / 7.0f;
                tree.position = Vector3f(cx + (next() - 0.5f) * 0.03f, 0.2f, cz + (next() - 0.5f) * 0.03f);
            }
            else
                tree.position = Vector3f(next(), 0.2f, next());
            trees.GetInstances().push_back(tree);
        }
        return *data;
    }

    struct TreeWalkScene
    {
        explicit TreeWalkScene(bool clustered) : data(TreeData(clustered)), renderer(data.GetTreeDatabase(), Vector3f::zero) {}
        void Walk(const Vector3f& camera)
        {
            dynamic_array<unsigned> nearBillboards(kMemTempAlloc);
            renderer.BeginBatchFrame();
            renderer.RenderRecurse(renderer.m_TreeBinaryTree, planes, nearBillboards, camera, 60.0f * 60.0f, 400.0f * 400.0f);
            renderer.EndBatchFrame();
            benchmark::DoNotOptimize(nearBillboards.size());
        }
        TerrainData& data;
        TreeRenderer renderer;
        // Planes without a normal: every box is inside.
        Plane planes[6] = { Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f),
                            Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f) };
    };

    void TreeWalk(benchmark::State& state)
    {
        TreeWalkScene scene(state.range(0) == 1);
        const Vector3f camera(500.0f, 30.0f, 500.0f);
        if (state.range(0) == 2)
        {
            // A 60-degree view along +z: leaves cut by its sides are asked
            // tree by tree.
            Matrix4x4f worldToClip, view;
            worldToClip.SetPerspective(60.0f, 16.0f / 9.0f, 0.3f, 1000.0f);
            view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
            worldToClip *= view;
            view.SetTranslate(-camera);
            worldToClip *= view;
            ExtractProjectionPlanes(worldToClip, scene.planes);
        }
        scene.Walk(camera);
        for (auto _ : state)
            scene.Walk(camera);
        state.counters["draws"] = double(scene.renderer.m_BatchedNodes.size());
        state.counters["meshTrees"] = double(scene.renderer.m_MeshTrees.size());
    }
    BENCHMARK(TreeWalk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

    void PlainTreeDistances(benchmark::State& state)
    {
        const std::vector<TreeInstance>& trees = TreeData(state.range(0) != 0).GetTreeDatabase().GetInstances();
        const Vector3f size(1000.0f, 20.0f, 1000.0f), camera(500.0f, 30.0f, 500.0f);
        std::vector<float> distances(trees.size());
        for (auto _ : state)
        {
            for (size_t i = 0; i < trees.size(); ++i)
            {
                const float dx = trees[i].position.x * size.x - camera.x, dz = trees[i].position.z * size.z - camera.z;
                distances[i] = dx * dx + dz * dz;
            }
            benchmark::DoNotOptimize(distances.data());
        }
    }
    BENCHMARK(PlainTreeDistances)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

    void TreeBatchesMoving(benchmark::State& state)
    {
        TreeWalkScene scene(false);
        std::set<int> built;
        auto count = [&]() {
            int fresh = 0;
            for (TreeBinaryTree* node : scene.renderer.m_BatchedNodes)
                if (node->batchMesh != nullptr && built.insert(node->batchMesh->GetInstanceID()).second)
                    fresh++;
            return fresh;
        };
        // Leaves drawn from far this frame that were not the frame before:
        // each needs a batch (a batch lives while its leaf is drawn).
        std::set<const TreeBinaryTree*> previous;
        auto entering = [&]() {
            std::set<const TreeBinaryTree*> now(scene.renderer.m_BatchedNodes.begin(), scene.renderer.m_BatchedNodes.end());
            int fresh = 0;
            for (const TreeBinaryTree* node : now)
                fresh += previous.count(node) == 0 ? 1 : 0;
            previous.swap(now);
            return fresh;
        };
        // Back and forth along one line: no jump at the path's ends.
        float x = 300.0f, step = 0.5f;
        scene.Walk(Vector3f(x, 30.0f, 500.0f));
        count();
        entering();
        int frames = 0, rebuilt = 0, entered = 0;
        size_t draws = 0;
        for (auto _ : state)
        {
            if ((x + step > 700.0f && step > 0.0f) || (x + step < 300.0f && step < 0.0f))
                step = -step;
            x += step;
            scene.Walk(Vector3f(x, 30.0f, 500.0f));
            state.PauseTiming();
            rebuilt += count();
            entered += entering();
            draws += scene.renderer.m_BatchedNodes.size();
            frames++;
            state.ResumeTiming();
        }
        state.counters["rebuilt"] = double(rebuilt) / double(frames);
        state.counters["entering"] = double(entered) / double(frames);
        state.counters["draws"] = double(draws) / double(frames);
    }
    BENCHMARK(TreeBatchesMoving)->Unit(benchmark::kMicrosecond);
}
