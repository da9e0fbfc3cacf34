// The forward render loop on the recording null device (recording off):
// scenes of 100, 1,000 and 10,000 of the demo's cubes in a grid in front of
// the demo's camera (the game folder written by the game-folder tool, the
// player started on it as it starts), each frame culled, extracted, sorted
// and drawn through the forward loop, against a hand-written loop issuing
// the same SetWorldMatrixAndType + DrawBuffers per cube to the same device.
// The difference per cube is the engine's own cost per object; "draws" is
// the device's draw count per frame (it must equal the cube count).
// Sorting: 20,000 render passes over the 10,000-cube scene's nodes ordered
// with the opaque comparator, by the engine's introsort against std::sort
// (both copy the same unsorted passes first).
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/RenderLoops/ForwardShaderRenderLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshFilter.h"
#include "Runtime/Graphics/Mesh/MeshRenderer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/QSort.h"
#include "Runtime/VirtualFileSystem/FileSystem.h"
#include "bench/DemoPlayerStart.h"

namespace
{
    // The lookup by name runs once, in StartPlayerOnce, before any copies exist. ArrangeCubes
    // gives its copies this same name, so a later search could return a copy that the next
    // arrangement destroys.
    const char* const kCubeName = "Cube";
    const char* const kCameraName = "Main Camera";
    // Grid spacing and distance: every cube of the largest scene in view.
    const float kSpacing = 0.4f;
    const float kDistance = 60.0f;

    // State shared by every benchmark in this file, because the player is started only once per
    // process. The camera pointer doubles as the success flag: it stays null on every early return
    // of StartPlayerOnce.
    struct Player
    {
        bool started = false;
        std::string folder;
        Camera* camera = nullptr;
        GameObject* cube = nullptr;
        // Only the copies made by ArrangeCubes. The scene's own cube is never put here, so it
        // survives each rearrangement and can go on serving as the source of mesh and material.
        std::vector<GameObject*> extra;
    };
    Player s_Player;

    bool StartPlayerOnce()
    {
        if (s_Player.started)
            return s_Player.camera != nullptr;
        // Set before the steps that can fail, so a failed start is not tried again: later calls
        // find the camera null and each benchmark skips itself.
        s_Player.started = true;
        s_Player.folder = demo_player_start::WriteDemoFolder("korvi-renderloop-bench");
        if (!demo_player_start::StartNullDevicePlayer(s_Player.folder))
            return false;
        GameObject* camera = demo_player_start::FindNamedGameObject(kCameraName);
        s_Player.cube = demo_player_start::FindNamedGameObject(kCubeName);
        if (camera == nullptr || s_Player.cube == nullptr || GetNullGfxDevice() == nullptr)
            return false;
        s_Player.camera = camera->QueryComponent<Camera>();
        GetNullGfxDevice()->SetRecording(false);
        return true;
    }

    // The scene's cube and count - 1 copies on its mesh and material, in a
    // square grid facing the camera.
    void ArrangeCubes(int count)
    {
        // The copies of the previous arrangement go first. Without this a run with 100 cubes after
        // one with 10,000 would still cull and draw the old ones, and the draw count would no
        // longer match.
        for (GameObject* o : s_Player.extra)
            DestroyObjectHighLevel(o, true);
        s_Player.extra.clear();
        const MeshFilter& filter = *s_Player.cube->QueryComponent<MeshFilter>();
        const MeshRenderer& renderer = *s_Player.cube->QueryComponent<MeshRenderer>();
        // The smallest square that holds the count: 1,000 cubes give a side of 32, with 31 full
        // rows and 8 cubes in the last one.
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
        for (int i = 0; i < count; i++)
        {
            // Index 0 reuses the scene's cube and only the others are created, so the total is
            // exactly count.
            GameObject* cube = s_Player.cube;
            if (i > 0)
            {
                cube = &CreateGameObject(kCubeName, "Transform", "MeshFilter", "MeshRenderer", nullptr);
                s_Player.extra.push_back(cube);
                cube->QueryComponent<MeshFilter>()->SetSharedMesh(filter.GetSharedMesh());
                MeshRenderer& copy = *cube->QueryComponent<MeshRenderer>();
                copy.SetMaterialCount(1);
                copy.SetMaterial(renderer.GetMaterial(0), 0);
            }
            // Integer arithmetic centres the grid to within one cell. For 10,000 cubes the side is
            // 100, columns run from -50 to 49 and x from -20 to 19.6; cube 250 is in column 50 and
            // row 2, so it lands at x = 0 and y = -19.2.
            const float x = (i % side - side / 2) * kSpacing;
            const float y = (i / side - side / 2) * kSpacing;
            cube->GetComponentTransform().SetPosition(Vector3f(x, y, kDistance));
        }
    }

    // Cull, extract, build the lists, sort and draw through the forward loop.
    void EngineFrame(Camera& camera, RenderLoop& loop)
    {
        // Local to the frame, so every iteration pays for culling and scene extraction afresh. The
        // shared scene comes from these results and the loop's context is set up on it, so they
        // must live until the cleanup below.
        CullResults results;
        camera.Cull(results);
        // Making the shared scene extracts the node queue (and its per-object lights).
        SharedRendererScene* scene = results.GetOrCreateSharedRendererScene();
        InitializeRenderLoopContext(&camera, *scene, &loop);
        ShadowMapCache shadowMaps;
        DoRenderLoop(loop, kRenderPathForward, results, shadowMaps, false);
        // The same loop object serves every iteration, so each frame's context is cleaned up here,
        // while the cull results still exist.
        CleanupAfterRenderLoop(loop);
    }

    void ForwardLoopFrame(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        const int count = static_cast<int>(state.range(0));
        ArrangeCubes(count);
        RenderLoop* loop = CreateRenderLoop(*s_Player.camera);
        GfxDeviceNull& device = *GetNullGfxDevice();
        // The device's count runs on across benchmarks, so the draws of this run are taken as a
        // difference and divided by the iterations.
        const int drawsBefore = device.GetDrawCount();
        for (auto _ : state)
            EngineFrame(*s_Player.camera, *loop);
        state.counters["draws"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
        // The rate is count times iterations over time, and the inversion turns it into time per
        // cube: 1,000 cubes in a 2 ms frame show as 2 microseconds.
        state.counters["per_cube"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        DeleteRenderLoop(loop);
    }

    // Uses only the device of the started player. The scene's cubes play no part, so nothing is
    // arranged here and count merely sets the number of matrices and draws.
    void HandWrittenLoopFrame(benchmark::State& state)
    {
        if (!StartPlayerOnce())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        const int count = static_cast<int>(state.range(0));
        GfxDeviceNull& device = *GetNullGfxDevice();
        GfxBuffer* indices = device.CreateIndexBuffer();
        GfxBuffer* vertices = device.CreateVertexBuffer();
        // Zero-filled vertex data for one cube: 24 vertices of 16 bytes, 384 bytes in all. The
        // index upload borrows the first 72 bytes of the same array, which is 36 indices of two
        // bytes.
        std::vector<uint8_t> bytes(24 * 16);
        device.UpdateBuffer(vertices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, unsigned(bytes.size()), bytes.data(), 0);
        device.UpdateBuffer(indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 72, bytes.data(), 0);
        VertexStreamSource stream = {};
        stream.buffer = vertices;
        stream.stride = 16;
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.indexCount = 36;
        range.vertexCount = 24;
        VertexDeclaration* declaration = device.GetVertexDeclaration(VertexChannelsInfo());
        ChannelAssigns channels;
        // Built before the timing, so that the measured loop holds nothing but the two device
        // calls per cube.
        std::vector<Matrix4x4f> matrices(static_cast<size_t>(count));
        for (int i = 0; i < count; i++)
            matrices[size_t(i)].SetTranslate(Vector3f(float(i % 100) * kSpacing, float(i / 100) * kSpacing, kDistance));
        const int drawsBefore = device.GetDrawCount();
        for (auto _ : state)
            for (int i = 0; i < count; i++)
            {
                device.SetWorldMatrixAndType(matrices[size_t(i)], kNoScaleTransform);
                device.DrawBuffers(indices, &stream, 1, &range, 1, declaration, channels);
            }
        state.counters["draws"] = double(device.GetDrawCount() - drawsBefore) / double(state.iterations());
        state.counters["per_cube"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        device.DeleteBuffer(indices);
        device.DeleteBuffer(vertices);
    }
}

BENCHMARK(ForwardLoopFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(HandWrittenLoopFrame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

namespace
{
    // Twice the number of cubes. Each pass gets an object of its own, and the objects pick their
    // nodes at random, so several can share one node.
    const int kSortedPasses = 20000;
    const int kSortSceneCubes = 10000;

    // The scene's nodes under a forward loop whose objects and passes are
    // random over them: few distinct queues, materials and distances, so
    // that the later criteria of the comparator decide often.
    struct SortScene
    {
        // This struct owns both pointers. They stay null until Make reaches them, which lets the
        // destructor run after a Make that stopped early.
        RenderLoop* loop = nullptr;
        ForwardShaderRenderLoop* forward = nullptr;
        // Members are destroyed after the destructor's body, so the scene made from these results
        // outlasts the cleanup of the loop that refers to it.
        CullResults results;
        std::vector<RenderPassData> passes;

        bool Make()
        {
            if (!StartPlayerOnce())
                return false;
            ArrangeCubes(kSortSceneCubes);
            loop = CreateRenderLoop(*s_Player.camera);
            s_Player.camera->Cull(results);
            SharedRendererScene* scene = results.GetOrCreateSharedRendererScene();
            const uint32_t nodes = scene->queue.GetRendererNodeCount();
            // The count is the divisor in pick below, so an empty scene has to stop here.
            if (nodes == 0)
                return false;
            InitializeRenderLoopContext(s_Player.camera, *scene, loop);
            // Built from the loop's context, so it has to come after the context is initialised on
            // the line above.
            forward = new ForwardShaderRenderLoop(*loop->m_Context);
            Shader* shader = s_Player.cube->QueryComponent<MeshRenderer>()->GetMaterial(0)->GetShader();
            // A fixed seed: each of the two sorting benchmarks makes its own scene, and with equal
            // node counts both get the same passes in the same order.
            std::mt19937 random(7);
            auto pick = [&](uint32_t n) { return random() % n; };
            for (int i = 0; i < kSortedPasses; i++)
            {
                RenderObjectData object = {};
                object.shader = shader;
                object.nodeIndex = int32_t(pick(nodes));
                object.queueIndex = int16_t(2000 + pick(3));
                object.materialKey = int32_t(pick(8));
                object.materialIndex = 0;
                // One of 1,000 distances from 0 to 249.75, so about 20 objects share each value
                // and the comparison often has to go on to another criterion.
                object.distance = float(pick(1000)) * 0.25f;
                object.batchKey = MakeRenderObjectBatchKey(int32_t(pick(4)), 0);
                forward->m_Objects.push_back(object);
                RenderPassData pass;
                pass.pass = nullptr;
                // Passes name their object by index, so exactly one object must be added per turn
                // for entry i to be the one just pushed.
                pass.objectIndex = i;
                pass.data = pick(2) | (pick(2) ? uint32_t(RenderPassData::kFirstPassBit) : 0u);
                passes.push_back(pass);
            }
            return true;
        }
        ~SortScene()
        {
            // The reverse of the order in Make: the forward loop, built on the context, is
            // released before that context is cleaned up and the loop deleted.
            if (forward != nullptr)
                forward->Release();
            if (loop != nullptr)
            {
                CleanupAfterRenderLoop(*loop);
                DeleteRenderLoop(loop);
            }
        }
    };

    template<class Sort>
    void SortPasses(benchmark::State& state, Sort sort)
    {
        SortScene scene;
        if (!scene.Make())
        {
            state.SkipWithError("the player did not start on the demo's game folder");
            return;
        }
        // Needs the complete object list, so it follows Make, and it stays outside the timing for
        // both sorts. The comparator keeps a pointer to the forward loop, which must therefore
        // outlive the sorting.
        scene.forward->PrepareSortKeys();
        const ForwardShaderRenderLoop::RenderObjectSorter<true> less{ scene.forward, true };
        std::vector<RenderPassData> work(scene.passes.size());
        for (auto _ : state)
        {
            // Restores the unsorted order; otherwise every iteration after the first would sort
            // sorted input. The copy is timed, equally for both sorts, and work already has its
            // full size, so nothing is allocated.
            std::copy(scene.passes.begin(), scene.passes.end(), work.begin());
            sort(work.begin(), work.end(), less);
            benchmark::DoNotOptimize(work.data());
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * kSortedPasses);
    }

    void QSortOpaquePasses(benchmark::State& state)
    {
        // QSort is wrapped in a lambda because a function template cannot be handed over as an
        // argument without fixing its types.
        SortPasses(state, [](std::vector<RenderPassData>::iterator b, std::vector<RenderPassData>::iterator e,
                             const ForwardShaderRenderLoop::RenderObjectSorter<true>& less) { qsort_internal::QSort(b, e, less); });
    }

    void StdSortOpaquePasses(benchmark::State& state)
    {
        // std::sort is not stable, so passes the comparator finds equal may end up in another
        // order than with QSort. The results are not compared, only the times.
        SortPasses(state, [](std::vector<RenderPassData>::iterator b, std::vector<RenderPassData>::iterator e,
                             const ForwardShaderRenderLoop::RenderObjectSorter<true>& less) { std::sort(b, e, less); });
    }
}

// The library may call a benchmark function several times to settle its iteration count, and each
// call rebuilds the 10,000-cube scene, so the run takes far longer than the reported times
// suggest.
BENCHMARK(QSortOpaquePasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(StdSortOpaquePasses)->Unit(benchmark::kMicrosecond);
