// The per-object forward light choice against a plain bucketing loop, the
// four-lane attenuation against a scalar loop, the probe walk from a warm and
// a cold start against a brute-force search, a 32 x 32 x 32 proxy-volume
// blend against a plain loop over the same walks, and the CRC-32 of the light
// animation paths against zlib's.
//
// Measured side by side in one run (build/bench, Release, x86_64, pinned,
// medians of 5 with --benchmark_enable_random_interleaving=true, which lets
// both sides of a pair share the machine's load; six runs at load 6-10): the
// forward light choice 50-55 ns an object, 1.00x-1.07x the plain bucketing
// that lights the same SH (aim 1.5x); the per-object light lists 1.01x-1.05x
// the brute-force loop (aim 1.2x). Earlier (load about 1.5): the four-lane
// attenuation 0.76 ns an attenuation against 1.72 ns in the loop kept scalar,
// 0.44x (aim 0.5x), and 1.75x the compiler's vectorised loop. Earlier (load about 6, the
// least of 6 repetitions): the warm probe walk 0.002x the brute-force search;
// the 32^3 proxy-volume blend 3.7 ms, 1.05x the plain loop, 1.52 steps (2.52
// cells evaluated) per probe; the engine's CRC-32 of the paths as fast as
// zlib's, 15 ns a path.
//
// Culling: CullAllPerObjectLights over 10k nodes and 8 point lights against
// a brute-force loop of sphere-box tests that builds the same sorted lists;
// shadow-caster culling of 100k nodes for one directional and four spot
// lights against a plain loop of the same caster-plane tests; and
// CullAllVisibleLights of 256 point and spot lights against a loop of
// sphere-frustum tests over their spheres.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include <zlib.h>
#include <algorithm>
#include <random>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/LightProbeContext.h"
#include "Runtime/Camera/LightProbeProxyVolume.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Camera/LightUtil.h"
#include "Runtime/Camera/PerObjectLightCulling.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/CRC.h"
#include "Tools/BuildWriter/LightProbesWriter.h"

namespace
{
    // Every object lists all eight lights. BM_PlainLightBuckets depends on that number: one main
    // light, two pixel and four vertex lights leave exactly one for the SH.
    const int kObjects = 10000, kLights = 8;

    // Input shared by the engine's forward light choice and the plain bucketing. Light 0 is
    // directional and lights 1 to 7 are point lights; the objects stand on a 100 x 100 grid with
    // 0.1 between neighbours.
    struct Scene
    {
        ActiveLights active;
        // Flat storage: object o owns the entries from o * kLights up to (o + 1) * kLights, so the
        // lists need no offset table.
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
                // The remainder picks the column and the integer division the row: object 250 gets
                // x = 5.0 and z = 0.2.
                object.worldAABB = AABB(Vector3f(float(o % 100) * 0.1f, 0, float(o / 100) * 0.1f), Vector3f(0.5f, 0.5f, 0.5f));
                objects.push_back(object);
                // Importance falls with the light index, so each list is already sorted with the
                // strongest light first. Object 3 gets 8.03, 7.03 and so on down to 1.03. The
                // per-object part is the same for its eight lights and cannot change their order.
                for (int l = 0; l < kLights; ++l)
                    lists.push_back(CulledLight{ l, float(kLights - l) + float(o % 7) * 0.01f });
            }
        }
    };
    const Scene& GetScene()
    {
        // Both sides must use this one instance: the check at the end of BM_PlainLightBuckets
        // compares pointers into active.lights, which would differ between two copies.
        static const Scene s_Scene;
        return s_Scene;
    }
}

static void BM_FindForwardLightsForObject(benchmark::State& state)
{
    const Scene& scene = GetScene();
    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    ForwardLightsParams params;
    // Has to agree with the pixel limit of 2 written into the plain loop, and with the parameters
    // of the check after it.
    params.pixelLightCount = 2;
    for (auto _ : state)
    {
        // Starts each iteration with an empty buffer, so the blocks of earlier iterations do not
        // pile up.
        buffer.resize_uninitialized(0);
        for (int o = 0; o < kObjects; ++o)
            FindForwardLightsForObject(buffer, &scene.lists[size_t(o) * kLights], kLights, scene.active, scene.objects[size_t(o)], true, params);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_FindForwardLightsForObject);

// The same lights put into main, pixel, vertex and SH buckets by importance,
// without blending. A light folded into the SH is lit as the engine lights it
// (the direction from the object's centre, attenuated by distance), so both
// sides compute the same SH; and like the engine it writes the SH and the
// pointers in place in the buffer, since copying a block just written field
// by field waits for those writes to land, a stall only this side would pay.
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
            const ForwardLightsObject& object = scene.objects[size_t(o)];
            // The block's start is kept as an offset, because the resize on the next line may move
            // the storage and a pointer taken before it would dangle.
            const size_t at = buffer.size();
            // Makes room for the largest possible block, the SH, the main-light pointer and all
            // eight lights, before anything is written. No resize happens while sh and pointers
            // are in use; the surplus is cut off after the light loop.
            buffer.resize_uninitialized(at + sizeof(SphericalHarmonicsL2) + sizeof(const ActiveLight*) * size_t(1 + kLights), true);
            SphericalHarmonicsL2& sh = *new (buffer.data() + at) SphericalHarmonicsL2();
            // Skips the main light's slot, which is filled after the loop, once it is known
            // whether a directional light was found.
            uint8_t* const pointers = buffer.data() + at + sizeof(SphericalHarmonicsL2) + sizeof(const ActiveLight*);
            const ActiveLight* main = nullptr;
            int pixel = 0, vertex = 0;
            // With this scene's lists, light 0 becomes the main light, lights 1 and 2 go to pixel,
            // 3 to 6 to vertex, and light 7 finds six slots taken and is folded into the SH.
            for (int l = 0; l < kLights; ++l)
            {
                const ActiveLight* light = &scene.active.lights[size_t(list[l].lightIndex)];
                if (main == nullptr && light->lightType == kLightDirectional)
                    main = light;
                else if (pixel + vertex < 6)
                {
                    // Pixel and vertex pointers share one array. The pixel count fills up first,
                    // so the pixel lights come out ahead of the vertex lights without a second
                    // pass. The size copied is that of the pointer, not of the light.
                    memcpy(pointers + sizeof(light) * size_t(pixel + vertex), &light, sizeof(light));
                    (pixel < 2 ? pixel : vertex)++;
                }
                else if (light->lightType == kLightDirectional)
                    sh.AddDirectionalLight(-light->direction, light->linearColor);
                else
                {
                    const Vector3f toLight = light->position - object.worldAABB.GetCenter();
                    // The attenuation below uses at least the squared half-diagonal of the box,
                    // 0.75 for extents of 0.5, so a light close to the centre does not grow
                    // brighter without bound. The direction is divided by the true distance, which
                    // is at least 1 here because the lights sit at y = 1 and the centres at y = 0.
                    const float distanceSquared = SqrMagnitude(toLight);
                    const float attenuation = LightAttenuateApproxScalar(std::max(distanceSquared, SqrMagnitude(object.worldAABB.GetExtent())),
                                                                         light->range * light->range);
                    ColorRGBAf color = light->linearColor;
                    color *= attenuation;
                    sh.AddDirectionalLight(toLight / std::sqrt(distanceSquared), color);
                }
            }
            memcpy(buffer.data() + at + sizeof(SphericalHarmonicsL2), &main, sizeof(main));
            // Gives back the unused slots so the next block follows directly. With 2 pixel and 4
            // vertex lights, seven pointers remain, counting the main light's.
            buffer.resize_uninitialized(at + sizeof(SphericalHarmonicsL2) + sizeof(const ActiveLight*) * size_t(1 + pixel + vertex));
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);

    // The comparison holds only while both sides light the SH alike.
    dynamic_array<uint8_t> engine(kMemTempAlloc);
    ForwardLightsParams params;
    params.pixelLightCount = 2;
    // Seven pointers are the main light plus six others. A fixed stride works because every
    // object's list fills the same number of slots; lists of differing lengths would need the
    // start of each block recorded.
    const size_t plainBlockSize = sizeof(SphericalHarmonicsL2) + sizeof(const ActiveLight*) * 7;
    for (int o = 0; o < kObjects; ++o)
    {
        engine.resize_uninitialized(0);
        FindForwardLightsForObject(engine, &scene.lists[size_t(o) * kLights], kLights, scene.active, scene.objects[size_t(o)], true, params);
        const ForwardLightsBlock& block = *reinterpret_cast<const ForwardLightsBlock*>(engine.data());
        // Reads the blocks left by the last timed iteration, in object order, and compares them
        // with a block the engine builds afresh for the same object.
        const uint8_t* plain = buffer.data() + size_t(o) * plainBlockSize;
        // A bitwise comparison, so even a rounding difference in the SH counts as a mismatch. It
        // covers the SH and the main light; the pixel and vertex pointers are not compared.
        if (memcmp(&block.ambientSH, plain, sizeof(SphericalHarmonicsL2)) != 0 ||
            memcmp(&block.mainLight, plain + sizeof(SphericalHarmonicsL2), sizeof(block.mainLight)) != 0)
        {
            state.SkipWithError("the plain buckets' SH or main light differ from the engine's");
            break;
        }
    }
}
BENCHMARK(BM_PlainLightBuckets);

static void BM_LightAttenuateApproxFourLanes(benchmark::State& state)
{
    // 4096 is a multiple of four, so the last group, 4092 to 4095, ends exactly at the end of the
    // arrays. The squared range of 100 stands for a range of 10, and the squared distances 0 to
    // 199 fall on both sides of it.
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
        // The exact form of the falloff: 1 at distance 0, 0.5 where the squared distance is 4 (25
        // * 4 / 100 = 1), and 1/26 at the edge of the range.
        for (size_t i = 0; i < d2.size(); ++i)
            out[i] = 1.0f / (1.0f + 25.0f * d2[i] / r2[i]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(d2.size()));
}
BENCHMARK(BM_ScalarAttenuationLoop);

// The same loop kept scalar: one lane per step, as the four-lane form is
// meant to beat. (The loop above is vectorised by the compiler, which makes
// it a four-lane loop with exact division.)
__attribute__((optimize("no-tree-vectorize"))) static void BM_ScalarAttenuationLoopNotVectorised(benchmark::State& state)
{
    // Uses the same sizes and values as the two benchmarks above, so the time per item can be
    // compared directly.
    std::vector<float> d2(4096), r2(4096, 100.0f), out(4096);
    for (size_t i = 0; i < d2.size(); ++i)
        d2[i] = float(i % 200);
    for (auto _ : state)
    {
        for (size_t i = 0; i < d2.size(); ++i)
        {
            out[i] = 1.0f / (1.0f + 25.0f * d2[i] / r2[i]);
            // Makes the compiler treat memory as changed after each store, so neighbouring steps
            // cannot be merged or the stores held back.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(d2.size()));
}
BENCHMARK(BM_ScalarAttenuationLoopNotVectorised);

// --- the light-probe walk: 1,000 probes (a 10 x 10 x 10 grid, about 5,300
// cells with the outer ones), positions along a path through the grid.

namespace
{
    const LightProbes::LightProbeData& ProbeGrid()
    {
        // Built on first use. The walk benchmarks fetch it before their timed loops, so
        // construction is not measured, and ProxyVolumeScene uses the same probes.
        static const LightProbes::LightProbeData s_Grid = MakeGridLightProbeData(Vector3f(0, 0, 0), Vector3f(1, 1, 1), 10, 10, 10);
        return s_Grid;
    }
    // A straight diagonal of 1000 points about 0.014 units apart, so neighbours mostly share a
    // cell. It starts at (0.5, 0.3, 8.7) and ends near (9.59, 7.57, 0.97). From i = 935 on, x
    // passes 9, the last plane of probes, so the final 65 points lie outside the grid.
    std::vector<Vector3f> WalkPath()
    {
        std::vector<Vector3f> path;
        for (int i = 0; i < 1000; ++i)
        {
            const float s = float(i) * 0.0091f;
            path.push_back(Vector3f(0.5f + s, 0.3f + 0.8f * s, 8.7f - 0.85f * s));
        }
        return path;
    }
}

static void BM_ProbeWalkWarmStart(benchmark::State& state)
{
    const LightProbes::LightProbeData& grid = ProbeGrid();
    const std::vector<Vector3f> path = WalkPath();
    for (auto _ : state)
    {
        // Declared outside the loop over the path: the cell found for one point is the start for
        // the next, which is what makes the walk warm. Setting it to 0 once per iteration gives
        // each pass the same first walk instead of one from the previous path's end.
        int cell = 0;
        Vector4f w;
        float t;
        for (const Vector3f& p : path)
            grid.GetLightProbeInterpolationWeights(p, cell, w, t);
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(path.size()));
}
BENCHMARK(BM_ProbeWalkWarmStart);

static void BM_ProbeWalkColdStart(benchmark::State& state)
{
    const LightProbes::LightProbeData& grid = ProbeGrid();
    const std::vector<Vector3f> path = WalkPath();
    for (auto _ : state)
    {
        Vector4f w;
        float t;
        for (const Vector3f& p : path)
        {
            // Reset for every point, so each walk has to cross the grid from cell 0 and gains
            // nothing from the point before.
            int cell = 0;
            grid.GetLightProbeInterpolationWeights(p, cell, w, t);
        }
        benchmark::DoNotOptimize(w);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(path.size()));
}
BENCHMARK(BM_ProbeWalkColdStart);

// Every inner cell's barycentric weights until one holds the position.
static void BM_ProbeBruteForce(benchmark::State& state)
{
    const LightProbes::LightProbeData& grid = ProbeGrid();
    const std::vector<Vector3f> path = WalkPath();
    const dynamic_array<Tetrahedron>& cells = grid.m_Tetrahedralization.m_Tetrahedra;
    for (auto _ : state)
    {
        // Sums the indices of the cells found, so the result depends on every search and none can
        // be dropped.
        int found = 0;
        for (const Vector3f& p : path)
            for (size_t c = 0; c < cells.size(); ++c)
            {
                const Tetrahedron& cell = cells[c];
                // A negative fourth index marks an outer cell, which has no fourth probe. It must
                // be skipped before the index is used to read a position below.
                if (cell.indices[3] < 0)
                    continue;
                // The cell's matrix turns the offset from its fourth probe into the weights of the
                // other three; the fourth weight is what they leave of 1. At the fourth probe
                // itself the offset is zero, giving the weights 0, 0, 0 and 1.
                const Vector3f d = p - grid.m_Positions[cell.indices[3]];
                float w[3];
                for (int r = 0; r < 3; ++r)
                    w[r] = cell.matrix.Get(r, 0) * d.x + cell.matrix.Get(r, 1) * d.y + cell.matrix.Get(r, 2) * d.z;
                // The point is inside when all four weights are non-negative. Zero counts as
                // inside, so a point on a shared face goes to the cell with the lower index.
                // Points beyond the grid match no inner cell and cost a full scan.
                if (w[0] >= 0 && w[1] >= 0 && w[2] >= 0 && 1.0f - w[0] - w[1] - w[2] >= 0)
                {
                    found += int(c);
                    break;
                }
            }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(path.size()));
}
BENCHMARK(BM_ProbeBruteForce);

// The item counts of the two CRC benchmarks are written as 4, so a path added here must be counted
// there too.
static const char* const kPaths[] = { "m_Color.r", "m_Intensity", "m_Shadows.m_NormalBias", "m_SpotAngle" };

static void BM_EngineCRC32(benchmark::State& state)
{
    // Accumulates over all iterations and is consumed after the loop, which keeps the calls alive.
    // Unsigned wrap-around does no harm, since the value is not checked.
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
    // As in BM_EngineCRC32, the strlen of each path lies inside the timed loop, so both sides
    // carry that cost.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_ZlibCRC32);

// --- culling

namespace
{
    // The culling and proxy-volume scenes call this before they are constructed, because their
    // members and objects are created through the engine. The flag lets whichever benchmark runs
    // first do the start-up, and later calls do nothing.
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

    // The least a renderer must provide to be a shadow caster. The non-zero casting mode matters:
    // the plain loop rejects nodes whose mode is 0, so without it no caster would be counted
    // there.
    class BenchCaster : public BaseRenderer
    {
    public:
        BenchCaster() : BaseRenderer(kRendererParticleSystem) { GetFlags().SetShadowCastingMode(1); }
        int GetLayer() const override { return 0; }
        int GetMaterialCount() const override { return 1; }
        PPtr<Material> GetMaterial(int) const override { return PPtr<Material>(); }
        void UpdateTransformInfo() override {}
    };

    // Sets the culling volume to a cube around the origin. The normals point inwards, so each
    // plane keeps the side that holds the origin: with halfSize 30, the first keeps x >= -30 and
    // the second x <= 30.
    void SetBoxPlanes(CullingParameters& p, float halfSize)
    {
        const Vector3f normals[kCameraPlaneCount] = { Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                                      Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1) };
        Plane planes[kCameraPlaneCount];
        for (int i = 0; i < kCameraPlaneCount; ++i)
            planes[i] = Plane(normals[i], halfSize);
        SetCullingPlanes(p, planes, kCameraPlaneCount);
    }

    const int kCullNodes = 10000, kCullLights = 8;

    // Nodes and lights spread evenly over a cube from -20 to 20, with a fixed seed so that
    // repeated runs of one build see the same scene. A range of 12 lets a light reach part of the
    // nodes, so the lists differ in length.
    struct PerObjectScene
    {
        RenderNodeQueue queue{ kMemDefault };
        ActiveLights active;
        PerObjectScene()
        {
            std::mt19937 random(64);
            std::uniform_real_distribution<float> position(-20.0f, 20.0f);
            for (int n = 0; n < kCullNodes; ++n)
            {
                RenderNodeQueue::Node node;
                const Vector3f p(position(random), position(random), position(random));
                // The matrix, the local box and the world box must describe the same placement.
                // For p = (3, 0, 0) the unit box at the origin becomes a world box from 2.5 to 3.5
                // in x.
                node.sharedData.transformInfo.worldMatrix.SetTranslate(p);
                node.sharedData.transformInfo.localAABB = AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
                node.sharedData.transformInfo.worldAABB = AABB(p, Vector3f(0.5f, 0.5f, 0.5f));
                queue.AddNode(node);
            }
            for (int l = 0; l < kCullLights; ++l)
            {
                ActiveLight light;
                light.lightType = kLightPoint;
                light.position = Vector3f(position(random), position(random), position(random));
                light.range = 12.0f;
                // Luminances from 1 to 8 make the score depend on more than distance, so a far
                // bright light can sort ahead of a near dim one.
                light.luminance = 1.0f + float(l);
                // The half-size of the bounds equals the range of 12, so the box encloses the
                // light's sphere. Change the two together.
                light.bounds = AABB(light.position, Vector3f(12, 12, 12));
                active.lights.push_back(light);
            }
            // The count per kind is kept apart from the array and has to match what was added:
            // eight point lights.
            active.numLights[ActiveLights::kOnScreenPoint] = kCullLights;
        }
    };
    PerObjectScene& GetPerObjectScene()
    {
        static PerObjectScene* s_Scene = nullptr;
        if (s_Scene == nullptr)
        {
            StartEngineOnce();
            s_Scene = new PerObjectScene();
        }
        return *s_Scene;
    }
}

static void BM_CullAllPerObjectLights(benchmark::State& state)
{
    PerObjectScene& scene = GetPerObjectScene();
    for (auto _ : state)
    {
        PerObjectLightCullingOutput output;
        // Output is new in each iteration, so allocating its lists is part of the time, as it is
        // for the arrays of the brute-force side.
        CullAllPerObjectLights(1, scene.queue, scene.active, output);
        // The call may return while its jobs are still writing. Waiting here puts their work
        // inside the measurement and ensures the lists are complete before they are read and
        // destroyed.
        SyncFence(output.fence);
        benchmark::DoNotOptimize(output.lights.data());
    }
    state.SetItemsProcessed(state.iterations() * kCullNodes * kCullLights);
}
BENCHMARK(BM_CullAllPerObjectLights)->Unit(benchmark::kMicrosecond);

// The same lists by a sphere-box test per node and light, scored and sorted.
static void BM_BruteForcePerObjectLights(benchmark::State& state)
{
    PerObjectScene& scene = GetPerObjectScene();
    // One function for the timed loop and the later check, so what is checked is what was
    // measured.
    auto build = [&scene](dynamic_array<CulledLight>& lights, dynamic_array<uint32_t>& offsets) {
        // Five lights per node is an estimate to save regrowth, not a limit, as push_back can
        // still extend the array. The offsets need one entry more than there are nodes, for the
        // closing end.
        lights.reserve(size_t(kCullNodes) * 5);
        offsets.reserve(size_t(kCullNodes) + 1);
        for (uint32_t n = 0; n < uint32_t(kCullNodes); ++n)
        {
            const RenderNode& node = scene.queue.GetNode(n);
            const size_t before = lights.size();
            // Node n owns the lights from offsets[n] up to offsets[n + 1]. If node 0 has two
            // lights and node 1 none, the offsets begin 0, 2, 2, so an empty list needs no special
            // case.
            offsets.push_back(uint32_t(before));
            const AABB& bounds = node.sharedData.transformInfo.worldAABB;
            for (int l = 0; l < kCullLights; ++l)
            {
                const ActiveLight& light = scene.active.lights[size_t(l)];
                if (!IntersectAABBSphere(bounds, Sphere(light.position, light.range)))
                    continue;
                // The test above uses the box, while the score uses the distance from its centre.
                // The terms have to follow the engine's arithmetic exactly, because the check
                // below compares the scores bit by bit.
                const float score = light.luminance * LightAttenuateApproxScalar(SqrMagnitude(bounds.GetCenter() - light.position), light.range * light.range);
                lights.push_back(CulledLight{ l, score });
            }
            // Sorts just the entries added for this node, strongest first, and leaves earlier
            // nodes alone. std::sort sets no order between equal scores, so a scene with ties
            // could fail the check even though both lists were valid.
            std::sort(lights.begin() + before, lights.end(), [](const CulledLight& a, const CulledLight& b) { return a.importance > b.importance; });
        }
        offsets.push_back(uint32_t(lights.size()));
    };
    for (auto _ : state)
    {
        dynamic_array<CulledLight> lights(kMemTempAlloc);
        dynamic_array<uint32_t> offsets(kMemTempAlloc);
        build(lights, offsets);
        benchmark::DoNotOptimize(lights.data());
    }
    state.SetItemsProcessed(state.iterations() * kCullNodes * kCullLights);

    // The comparison holds only while both sides build the same lists.
    dynamic_array<CulledLight> lights(kMemTempAlloc);
    dynamic_array<uint32_t> offsets(kMemTempAlloc);
    build(lights, offsets);
    PerObjectLightCullingOutput output;
    CullAllPerObjectLights(1, scene.queue, scene.active, output);
    SyncFence(output.fence);
    // The sizes are compared first: memcmp reads as many entries from the engine's arrays as the
    // brute-force ones hold, and the short-circuit keeps it from running past a shorter array.
    if (output.lights.size() != lights.size() || output.offsets.size() != offsets.size() ||
        memcmp(output.lights.data(), lights.data(), sizeof(CulledLight) * lights.size()) != 0 ||
        memcmp(output.offsets.data(), offsets.data(), sizeof(uint32_t) * offsets.size()) != 0)
        state.SkipWithError("the brute-force lists differ from the engine's");
}
BENCHMARK(BM_BruteForcePerObjectLights)->Unit(benchmark::kMicrosecond);

namespace
{
    const int kCasterNodes = 100000;

    // Casters spread over a cube from -60 to 60 while the camera volume reaches from -30 to 30, so
    // about one centre in eight lies in view. Light 0 is the sun and lights 1 to 4 are spots, an
    // order the benchmark's calls rely on.
    struct CasterScene
    {
        BenchCaster caster;
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        SceneCullingParameters camera;
        ShadowCullData data;
        ActiveLights lights;
        CasterScene()
        {
            std::mt19937 random(123);
            std::uniform_real_distribution<float> position(-60.0f, 60.0f);
            // Sized in full before their addresses are handed to the camera below. Growing either
            // vector later would leave those raw pointers dangling.
            nodes.resize(kCasterNodes);
            bounds.resize(kCasterNodes);
            for (int i = 0; i < kCasterNodes; ++i)
            {
                // All nodes share one renderer, so they differ in their bounds alone and the
                // renderer's flags stay in cache on both sides.
                nodes[size_t(i)].renderer = &caster;
                nodes[size_t(i)].layer = 0;
                bounds[size_t(i)] = AABB(Vector3f(position(random), position(random), position(random)), Vector3f(0.5f, 0.5f, 0.5f));
            }
            SetBoxPlanes(camera, 30.0f);
            camera.renderers[kDynamicRenderers].nodes = nodes.data();
            camera.renderers[kDynamicRenderers].bounds = bounds.data();
            camera.renderers[kDynamicRenderers].rendererCount = kCasterNodes;
            camera.renderPath = 1;
            // Derives the shadow data from the camera, so the planes and node lists have to be set
            // by now. The two values after it are assigned last so that this call cannot replace
            // them.
            SetupShadowCullDataFromParameters(camera, data);
            data.projectionFar = 60.0f;
            data.shadowFarFraction = 1.0f;
            ActiveLight sun;
            sun.lightType = kLightDirectional;
            // Divided by its length, about 0.995, to give a unit direction.
            sun.direction = Vector3f(0.3f, -0.9f, 0.3f) / Magnitude(Vector3f(0.3f, -0.9f, 0.3f));
            lights.lights.push_back(sun);
            for (int s = 0; s < 4; ++s)
            {
                ActiveLight spot;
                spot.lightType = kLightSpot;
                spot.position = Vector3f(float(s) * 10.0f - 15.0f, 20.0f, 0.0f);
                spot.range = 40.0f;
                // A cotangent of 1 is a half angle of 45 degrees, a cone 90 degrees wide.
                spot.cotanHalfSpotAngle = 1.0f;
                // Looking down -y.
                spot.worldToLocal.SetIdentity();
                // Together these entries make local y the world z, and local z the depth below the
                // light, 20 - y: a point at world y = 5 is 15 deep. The 20 repeats the light's
                // height and must change with it.
                spot.worldToLocal.Get(1, 1) = 0.0f;
                spot.worldToLocal.Get(1, 2) = 1.0f;
                spot.worldToLocal.Get(2, 1) = -1.0f;
                spot.worldToLocal.Get(2, 2) = 0.0f;
                spot.worldToLocal.Get(1, 3) = 0.0f;
                spot.worldToLocal.Get(2, 3) = 20.0f;
                lights.lights.push_back(spot);
            }
            // These counts must agree with the lights added above, one directional and four spots.
            lights.numLights[ActiveLights::kDirectional] = 1;
            lights.numLights[ActiveLights::kOnScreenSpot] = 4;
        }
    };
    CasterScene& GetCasterScene()
    {
        static CasterScene* s_Scene = nullptr;
        if (s_Scene == nullptr)
        {
            StartEngineOnce();
            s_Scene = new CasterScene();
        }
        return *s_Scene;
    }
}

static void BM_CullShadowCasters(benchmark::State& state)
{
    CasterScene& scene = GetCasterScene();
    size_t casters = 0;
    for (auto _ : state)
    {
        CullResults results;
        results.sceneCullParameters = scene.camera;
        // Each CullResults gets its own copy, so the shared scene data stays as it was for the
        // next iteration and for the plain loop. The copy is constructed in place in 16-byte
        // aligned memory from the job allocator.
        results.shadowCullData = new (malloc_internal(sizeof(ShadowCullData), 16, kMemTempJobAlloc, 0, __FILE__, __LINE__)) ShadowCullData(scene.data);
        // Comes before the shadowed lights are added, since these refer to the copied lights by
        // index: 0 for the sun, 1 to 4 for the spots.
        CopyActiveLights(scene.lights, results.activeLights);
        for (int l = 0; l < 5; ++l)
            results.shadowedLights.emplace_back().activeLightIndex = l;
        CullDirectionalShadowCasters(1, results.sceneCullParameters, results);
        CullLocalLightShadowCasters(1, 5, true, results);
        // The caster counts are read from the jobs' output and results is destroyed at the end of
        // the iteration, so both have to wait for the jobs to finish.
        SyncFenceCullResults(results);
        for (const ShadowedLight& light : results.shadowedLights)
            casters += size_t(light.cullingOutput.visible[kDynamicRenderers].size);
    }
    benchmark::DoNotOptimize(casters);
    // Five lights times 100,000 nodes: one item is one node tested for one light, as in the plain
    // loop.
    state.SetItemsProcessed(state.iterations() * kCasterNodes * 5);
}
BENCHMARK(BM_CullShadowCasters)->Unit(benchmark::kMicrosecond);

// The same caster planes tested node by node with the casting-mode check.
static void BM_PlainShadowCasterPlaneLoop(benchmark::State& state)
{
    CasterScene& scene = GetCasterScene();
    ShadowCasterCull culls[5];
    for (int l = 0; l < 5; ++l)
    {
        // The planes are worked out here, ahead of the timed loop, so the loop measures the tests
        // alone. The sun is described by its direction and the spots by their position, both
        // passed through the same parameter.
        const ActiveLight& light = scene.lights.lights[size_t(l)];
        CalculateShadowCasterCull(scene.data.orthographic, scene.data.shadowCullPlanes, scene.data.clipToWorld, scene.data.cameraPosition, 1.0f,
                                  scene.data.shadowFarFraction, light.lightType, light.lightType == kLightDirectional ? light.direction : light.position,
                                  culls[l], nullptr);
    }
    // Room for every node, so the loop can write through count without a bounds check or growth.
    std::vector<uint32_t> list(kCasterNodes);
    size_t casters = 0;
    for (auto _ : state)
        for (int l = 0; l < 5; ++l)
        {
            // Restarts for each light, so the list is overwritten from its start and the total is
            // kept in casters.
            size_t count = 0;
            for (int i = 0; i < kCasterNodes; ++i)
                if (scene.nodes[size_t(i)].renderer->GetFlags().GetShadowCastingMode() != 0 &&
                    IntersectAABBPlaneBounds(scene.bounds[size_t(i)], culls[l].planes, culls[l].count))
                    list[count++] = uint32_t(i);
            casters += count;
        }
    benchmark::DoNotOptimize(casters);
    state.SetItemsProcessed(state.iterations() * kCasterNodes * 5);
}
BENCHMARK(BM_PlainShadowCasterPlaneLoop)->Unit(benchmark::kMicrosecond);

namespace
{
    const int kVisibleLights = 256;

    // 256 lights, alternately point and spot, in a cube from -60 to 60 with a view volume from -30
    // to 30. The objects go through the real components, while spheres holds the same lights
    // reduced to what the plain loop needs.
    struct LightScene
    {
        std::vector<GameObject*> objects;
        SceneCullingParameters parameters;
        std::vector<Vector4f> spheres;
        LightScene()
        {
            std::mt19937 random(256);
            std::uniform_real_distribution<float> position(-60.0f, 60.0f);
            for (int i = 0; i < kVisibleLights; ++i)
            {
                GameObject& gameObject = CreateGameObject("Light", "Transform", "Light", nullptr);
                objects.push_back(&gameObject);
                Light& light = *gameObject.QueryComponent<Light>();
                light.SetType(i % 2 == 0 ? kLightPoint : kLightSpot);
                light.SetRange(8.0f);
                const Vector3f p(position(random), position(random), position(random));
                gameObject.GetComponentTransform().SetPosition(p);
                // Setting the position only changes the transform; this passes the change on to
                // the components that follow it, so it must come before the first culling.
                gameObject.GetComponentTransform().SendTransformChangedToModifiedTransforms();
                // The fourth component is the radius. For a spot the sphere is centred on the tip,
                // and the rim of the cone's flat base is farther away than the range: at a half
                // angle of 60 degrees the radius would be 8 * 2 = 16.
                spheres.push_back(Vector4f(p, light.GetLightData().m_Type == kLightPoint ? 8.0f : 8.0f * light.GetLightData().m_InvCosHalfSpotAngle));
            }
            SetBoxPlanes(parameters, 30.0f);
        }
    };
    LightScene& GetLightScene()
    {
        static LightScene* s_Scene = nullptr;
        if (s_Scene == nullptr)
        {
            StartEngineOnce();
            s_Scene = new LightScene();
        }
        return *s_Scene;
    }
}

static void BM_CullAllVisibleLights(benchmark::State& state)
{
    LightScene& scene = GetLightScene();
    size_t active = 0;
    for (auto _ : state)
    {
        CullResults results;
        results.sceneCullParameters = scene.parameters;
        // Reads the planes from the copy inside results, so the parameters and the output belong
        // to the same object for the length of the call.
        CullAllVisibleLights(results.sceneCullParameters, results);
        active += results.activeLights.lights.size();
    }
    benchmark::DoNotOptimize(active);
    state.SetItemsProcessed(state.iterations() * kVisibleLights);
}
BENCHMARK(BM_CullAllVisibleLights)->Unit(benchmark::kMicrosecond);

// The lights' spheres against the same planes.
static void BM_SphereFrustumLoop(benchmark::State& state)
{
    LightScene& scene = GetLightScene();
    size_t visible = 0;
    for (auto _ : state)
        for (const Vector4f& s : scene.spheres)
        {
            const float sphere[4] = { s.x, s.y, s.z, s.w };
            // Takes the planes in the form SetCullingPlanes stored for the scene, the same ones
            // the engine's side copies into its results.
            visible += IntersectSpherePlaneBoundsOptimized(sphere, scene.parameters.optimizedPlanes, scene.parameters.cullingPlaneCount) ? 1 : 0;
        }
    benchmark::DoNotOptimize(visible);
    state.SetItemsProcessed(state.iterations() * kVisibleLights);
}
BENCHMARK(BM_SphereFrustumLoop)->Unit(benchmark::kMicrosecond);

// --- a proxy volume of 32 x 32 x 32 cells (32,768 probes) blended from the
// same 1,000 probes, through the manager's update as a frame does it (jobs of
// 64 probes, the upload to the null device included), against a plain loop
// that walks and interpolates the same positions in the same order.

namespace
{
    const uint32_t kVolumeResolution = 32;

    // Sets up the global state a volume needs before it can blend: device abilities, settings
    // objects, probes with coefficients, and the volume itself. The plain loop reuses the same
    // settings and the list of cell centres.
    struct ProxyVolumeScene
    {
        LightmapSettings* lightmaps = nullptr;
        RenderSettings* render = nullptr;
        LightProbes* probes = nullptr;
        LightProbeProxyVolume* volume = nullptr;
        std::vector<Vector3f> positions;   // the cells' centres, z slowest
        ProxyVolumeScene()
        {
            // Volumes blend only on a device that can sample them.
            GraphicsCaps& caps = GetGraphicsCaps();
            caps.supports3DTextures = true;
            caps.supportsTextureFormat[kTexFormatARGBFloat] = true;
            caps.shaderLevel = 50;
            lightmaps = static_cast<LightmapSettings*>(Object::Produce(LightmapSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            render = static_cast<RenderSettings*>(Object::Produce(RenderSettings::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            probes = static_cast<LightProbes*>(Object::Produce(LightProbes::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            lightmaps->Reset();
            render->Reset();
            probes->Reset();
            // The probe positions and cells go in before the coefficients, which are sized by the
            // number of probes in the same grid.
            probes->SetLightProbeData(ProbeGrid());
            std::vector<SphericalHarmonicsL2> sh(size_t(ProbeGrid().GetNumProbes()));
            // The values change from probe to probe, so a blend depends on the weights. Probe 20
            // with c = 1 and k = 2 gets 0.03 * 3 = 0.09; the pattern repeats every 17 probes,
            // which does not line up with the rows of 10.
            for (size_t i = 0; i < sh.size(); ++i)
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 9; ++k)
                        sh[i].GetPtr(c)[k] = float(c + k) * 0.01f * float(i % 17);
            probes->SetBakedCoefficients(sh.data(), int(sh.size()));
            lightmaps->SetLightProbes(probes);
            // Makes these the current settings for code that looks them up through the context,
            // whereas the plain loop is handed them directly.
            SetManagerPtrInContext(ManagerContext::kLightmapSettings, lightmaps);
            SetManagerPtrInContext(ManagerContext::kRenderSettings, render);

            // A custom 9-unit box over the probes' grid, refreshed every frame.
            GameObject& go = CreateGameObject("ProxyVolume", "Transform", "LightProbeProxyVolume", nullptr);
            volume = go.QueryComponent<LightProbeProxyVolume>();
            volume->SetBoundingBoxMode(LightProbeProxyVolume::kBoundingBoxCustom);
            // A size of 9 around the centre 4.5 covers 0 to 9 on each axis, the span of ten probes
            // one unit apart.
            volume->SetBoundingBoxSize(Vector3f(9, 9, 9));
            volume->SetBoundingBoxOrigin(Vector3f(4.5f, 4.5f, 4.5f));
            volume->SetResolutionMode(LightProbeProxyVolume::kResolutionCustom);
            volume->SetCustomResolution(kVolumeResolution, kVolumeResolution, kVolumeResolution);
            // Without this, later updates might find nothing to refresh, and the loop would time
            // idle calls.
            volume->SetRefreshMode(LightProbeProxyVolume::kRefreshEveryFrame);
            // The centre of cell x is 9 * (x + 0.5) / 32, from 0.140625 for the first to 8.859375
            // for the last, so all positions lie inside the grid. With x fastest, neighbours in
            // the list are neighbours in space, which keeps the walks short.
            for (uint32_t z = 0; z < kVolumeResolution; ++z)
                for (uint32_t y = 0; y < kVolumeResolution; ++y)
                    for (uint32_t x = 0; x < kVolumeResolution; ++x)
                        positions.push_back(Vector3f(9.0f * (float(x) + 0.5f), 9.0f * (float(y) + 0.5f), 9.0f * (float(z) + 0.5f)) /
                                            float(kVolumeResolution));
        }
    };
    ProxyVolumeScene& GetProxyVolumeScene()
    {
        static ProxyVolumeScene* s_Scene = nullptr;
        if (s_Scene == nullptr)
        {
            StartEngineOnce();
            s_Scene = new ProxyVolumeScene();
        }
        return *s_Scene;
    }
}

static void BM_ProxyVolumeBlend32(benchmark::State& state)
{
    // Not just a reference for the statistics: the first call creates the volume that the
    // manager's update works on.
    ProxyVolumeScene& scene = GetProxyVolumeScene();
    LightProbeProxyVolumeManager& manager = GetLightProbeProxyVolumeManager();
    for (auto _ : state)
        manager.Update();
    // Describes the last update. A count other than 32,768 means the volume was skipped or
    // resized, and the time would not be that of the blend.
    const LightProbeProxyVolume::BlendStatistics& blend = scene.volume->GetLastBlendStatistics();
    if (blend.probes != kVolumeResolution * kVolumeResolution * kVolumeResolution)
        state.SkipWithError("the volume did not blend its 32 x 32 x 32 cells");
    state.counters["probes"] = double(blend.probes);
    state.counters["jobs"] = double(blend.jobs);
    // A walk evaluates its start cell and one more per step it takes.
    const double cells = blend.probes != 0 ? double(blend.cellsEvaluated) / double(blend.probes) : 0.0;
    // With 65,536 cells evaluated for 32,768 probes this reads 2 cells and 1 step per probe. The
    // plain loop reports the same counters, so differing times can be told apart from differing
    // walks.
    state.counters["cells_per_probe"] = cells;
    state.counters["steps_per_probe"] = cells - 1.0;
}
BENCHMARK(BM_ProxyVolumeBlend32)->Unit(benchmark::kMillisecond);

// The same positions walked from the previous one and interpolated in one loop.
static void BM_PlainProbeWalkAndInterpolate32(benchmark::State& state)
{
    ProxyVolumeScene& scene = GetProxyVolumeScene();
    LightProbeContext context;
    context.Init(*scene.lightmaps, *scene.render);
    // Twelve floats per position, four for each of the three colour channels.
    std::vector<float> texels(scene.positions.size() * 12);
    uint64_t evaluated = 0;
    for (auto _ : state)
    {
        // Reset in each pass, so after the loop it holds the cells of one pass and can be divided
        // by the number of positions.
        evaluated = 0;
        // Each pass begins without a cell to start from. Within the pass the hint carries on from
        // one position to the next, including across the ends of rows, where the walk is longer.
        int32_t hint = -1;
        for (size_t i = 0; i < scene.positions.size(); ++i)
        {
            int cells = 0;
            const LightProbeSamplingCoordinates coordinates = CalculateLightProbeSamplingCoordinates(context, scene.positions[i], hint, &cells);
            evaluated += uint64_t(cells);
            SphericalHarmonicsL2 sh;
            context.InterpolateLightProbeCoefficients(coordinates, sh);
            for (int c = 0; c < 3; ++c)
            {
                const float* k = sh.GetPtr(c);
                // Position i, channel c begins at i * 12 + c * 4, so position 2, channel 1 begins
                // at 28.
                float* out = &texels[i * 12 + size_t(c) * 4];
                // Reduces nine coefficients to the four a texel holds: the three linear ones,
                // reordered, then the constant one less coefficient 6. Channel 0 of probe 1 holds
                // k * 0.01, which gives 0.03, 0.01, 0.02 and -0.06.
                out[0] = k[3], out[1] = k[1], out[2] = k[2], out[3] = k[0] - k[6];
            }
        }
        benchmark::DoNotOptimize(texels.data());
    }
    const double cells = double(evaluated) / double(scene.positions.size());
    state.counters["cells_per_probe"] = cells;
    state.counters["steps_per_probe"] = cells - 1.0;
}
BENCHMARK(BM_PlainProbeWalkAndInterpolate32)->Unit(benchmark::kMillisecond);
