// The canvas batch build for 2,000 images with 4 materials and random
// overlaps, on the null device, side by side in one run:
//
// "SortForBatching": the grid depth sort; "ReferenceSort": the same records
// through the plain O(n^2) comparison of every earlier record (the set-up
// checks that both give the same order). "ScheduleUIJobs": the whole chain
// (split, combine, sort, batches, geometry) as a canvas runs it each time
// its instructions changed. "GeometryJob": the geometry job's vertex writes
// alone for the built records, against "MemcpyVertices", a memcpy of the
// same number of 60-byte vertices (the floor). Items processed are vertices
// for the last two, so their rates compare directly.
//
// "CanvasOneColorChange": a world canvas of the same 2,000 images, each a
// canvas renderer of its own, one of which changes colour before each
// frame's will-render pass (its sync, then the canvas's whole job chain);
// "CanvasIdleFrame": the same pass with nothing changed. Both compare with
// "ScheduleUIJobs", the chain alone.
//
// The machine is shared: pin the run to one core (taskset -c N) and compare
// figures of one run only.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/UI/DepthSort.h"
#include "Runtime/UI/UIJobs.h"

namespace
{
    // At 4 vertices an image this makes 8,000 vertices, which 16-bit indices can address.
    constexpr int kImages = 2000;

    // Gives the draw order as indices into in. A record that overlaps no earlier one has depth 0;
    // otherwise it takes the largest depth among those it overlaps, plus one where the two cannot
    // share a batch. If B overlaps A and breaks the batch, and C overlaps B alone and does not,
    // the depths are 0, 1, 1, so B and C can be drawn together.
    std::vector<int> ReferenceSort(const std::vector<UI::RenderableUIInstruction>& in)
    {
        std::vector<int> depths(in.size());
        for (size_t i = 0; i < in.size(); i++)
        {
            int depth = 0;
            // Earlier records are finished when i is reached, so one forward pass is enough.
            for (size_t j = 0; j < i; j++)
                if (in[j].canvasRect.Overlaps(in[i].canvasRect))
                    depth = std::max(depth, depths[j] + (UI::BreaksBatch(in[j], in[i]) ? 1 : 0));
            depths[i] = depth;
        }
        std::vector<int> order(in.size());
        for (size_t i = 0; i < in.size(); i++)
            order[i] = int(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            // The index as last key makes each key unique. Without it std::sort, which is not
            // stable, could order equal records differently from the grid sort and fail the check
            // in Scene.
            return std::make_tuple(depths[a], in[a].material.GetInstanceID(), in[a].texture.m_ID, a) <
                   std::make_tuple(depths[b], in[b].material.GetInstanceID(), in[b].texture.m_ID, b);
        });
        return order;
    }

    struct Scene
    {
        // Starts the runtime and the engine before anything is produced, then puts the null device
        // in place. The quad and materials made here are also used by CanvasScene.
        Scene() : instructions(kMemDefault)
        {
            RuntimeInitialize();
            InitializeEngineNoGraphics();
            device = new GfxDeviceNull();
            device->SetRecording(false);
            SetGfxDevice(device);
            mesh = static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            mesh->ResizeVertices(4, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
            // The corners run (0, 0), (0, 1), (1, 1), (1, 0). As the quad is one unit wide and
            // high, an image's scale is its size.
            for (int c = 0; c < 4; c++)
                mesh->GetWritableVertexData().MakeStrideIterator<Vector3f>(kShaderChannelVertex)[c] =
                    Vector3f(c >= 2 ? 1.0F : 0.0F, c == 1 || c == 2 ? 1.0F : 0.0F, 0);
            const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
            // With its sub-mesh, which the canvas renderers read.
            mesh->SetIndicesComplex(quad, 6, 0, kPrimitiveTriangles, kIndicesSource16Bit);
            // Taken once the vertices and indices are in place; the instructions all refer to this
            // one quad.
            quadData = mesh->AcquireSharedMeshData();
            dynamic_array<SubMesh> subMeshes(kMemDefault);
            SubMesh sm;
            sm.vertexCount = 4;
            sm.indexCount = 6;
            subMeshes.push_back(sm);
            for (Material*& m : materials)
            {
                m = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                m->Reset();
            }
            // A fixed seed, so that repeated runs of a build sort the same overlaps and their
            // figures can be compared.
            std::mt19937 random(7);
            std::uniform_real_distribution<float> position(0, 1240), size(8, 120);
            for (int i = 0; i < kImages; i++)
            {
                UI::UIInstruction& in = instructions.emplace_back();
                dynamic_array<PPtr<Material> > material(kMemDefault);
                // Four materials against three textures give 12 pairs: image 12 is the first to
                // repeat the pair of image 0.
                material.push_back(PPtr<Material>(materials[i % 4]));
                UI::DoSyncMaterials(in, material, subMeshes, TextureID(1 + i % 3), TextureID(), Vector4f(1, 1, 1, 1), false);
                UI::DoSyncVertexData(in, subMeshes, quadData, material);
                UI::DoSyncBounds(in, MinMaxAABB(Vector3f(0, 0, 0), Vector3f(1, 1, 0)));
                Matrix4x4f m = Matrix4x4f::identity;
                const float w = size(random), h = size(random);
                // Scale on the diagonal and translation in the last column. With w = 100, h = 50
                // and a position of (200, 110) the unit quad covers 200 to 300 by 110 to 160.
                m.Get(0, 0) = w;
                m.Get(1, 1) = h;
                m.Get(0, 3) = position(random);
                m.Get(1, 3) = position(random) * 0.55F;
                UI::DoSyncTransform(in, m);
                // Last of the sync steps: it is given nothing but the instruction, so it depends
                // on what the calls before it have stored there.
                UI::DoSyncWorldRect(in);
                UI::RenderableUIInstruction record;
                UI::BuildRenderableInstruction(record, in, 0, true);
                // The check below compares this index with the positions ReferenceSort returns, so
                // it has to be the record's place in records.
                record.index = i;
                records.push_back(record);
            }
            std::vector<UI::RenderableUIInstruction> out(records.size());
            // Uses the same last argument as the timed SortForBatching, so the order checked here
            // is the one measured there.
            UI::SortForBatching(records.data(), int(records.size()), out.data(), 128);
            const std::vector<int> expected = ReferenceSort(records);
            for (size_t k = 0; k < out.size(); k++)
                if (out[k].index != expected[k])
                {
                    fprintf(stderr, "UIBench: the grid sort and the reference disagree at %zu\n", k);
                    abort();
                }
            // The geometry records of one build, for the geometry job alone.
            geometry.resize(records.size());
            UI::Batches batches;
            // Works on the sorted records, so geometry ends up in draw order rather than in the
            // order the images were made.
            UI::PrepareBatches(batches, out.data(), geometry.data(), int(out.size()), ColorRGBAf(1, 1, 1, 1), false);
        }

        GfxDeviceNull* device = nullptr;
        Mesh* mesh = nullptr;
        Material* materials[4] = {};
        SharedMeshData* quadData = nullptr;
        dynamic_array<UI::UIInstruction> instructions;
        std::vector<UI::RenderableUIInstruction> records;
        std::vector<UI::TransformGeometryInstruction> geometry;
    };

    // The first benchmark to ask for the scene builds it, ahead of its timed loop.
    Scene& GetScene()
    {
        static Scene s_Scene;
        return s_Scene;
    }

    void SortForBatching(benchmark::State& state)
    {
        Scene& scene = GetScene();
        // Allocated once outside the loop, so the time is that of the sort and not of making room
        // for its result.
        std::vector<UI::RenderableUIInstruction> out(scene.records.size());
        for (auto _ : state)
        {
            UI::SortForBatching(scene.records.data(), int(scene.records.size()), out.data(), 128);
            benchmark::DoNotOptimize(out.data());
        }
        state.SetItemsProcessed(state.iterations() * kImages);
    }
    BENCHMARK(SortForBatching)->Unit(benchmark::kMicrosecond);

    void ReferenceSortBaseline(benchmark::State& state)
    {
        Scene& scene = GetScene();
        // A call tests each pair of records once, 2000 * 1999 / 2 = 1,999,000 overlaps, and its
        // time includes allocating the two vectors.
        for (auto _ : state)
            benchmark::DoNotOptimize(ReferenceSort(scene.records));
        state.SetItemsProcessed(state.iterations() * kImages);
    }
    BENCHMARK(ReferenceSortBaseline)->Unit(benchmark::kMicrosecond);

    void ScheduleUIJobs(benchmark::State& state)
    {
        Scene& scene = GetScene();
        // Kept across iterations, so later turns build into a Batches that has been used before,
        // as a canvas does from frame to frame.
        UI::Batches batches;
        UI::CanvasJobData job = {true, 0.1F, 1};
        // The totals passed are 8,000 vertices and 12,000 indices, from 4 and 6 per quad.
        for (auto _ : state)
            UI::ScheduleUIJobsForInstructions(batches, kImages, scene.instructions.data(), 1, kImages * 4, kImages * 6, &job);
        state.SetItemsProcessed(state.iterations() * kImages);
    }
    BENCHMARK(ScheduleUIJobs)->Unit(benchmark::kMicrosecond);

    void GeometryJob(benchmark::State& state)
    {
        Scene& scene = GetScene();
        // Room for exactly the vertices and indices of all images; WriteGeometry is told the same
        // two counts below.
        std::vector<uint8_t> vertices(size_t(kImages) * 4 * UI::kUIVertexStride);
        std::vector<uint16_t> indices(size_t(kImages) * 6);
        for (auto _ : state)
        {
            // Starts from zero each turn, so no count carries over from the previous one.
            uint64_t written = 0;
            UI::WriteGeometry(scene.geometry.data(), int(scene.geometry.size()), false, vertices.data(), kImages * 4, indices.data(),
                              kImages * 6, written);
            benchmark::DoNotOptimize(vertices.data());
        }
        state.SetItemsProcessed(state.iterations() * kImages * 4);
    }
    BENCHMARK(GeometryJob)->Unit(benchmark::kMicrosecond);

    void MemcpyVertices(benchmark::State& state)
    {
        // Both buffers are filled here, so their memory has been touched before the first timed
        // copy.
        std::vector<uint8_t> source(size_t(kImages) * 4 * UI::kUIVertexStride, 1), target(source.size());
        for (auto _ : state)
        {
            std::memcpy(target.data(), source.data(), source.size());
            benchmark::DoNotOptimize(target.data());
            // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy or
            // do it just once.
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations() * kImages * 4);
    }
    BENCHMARK(MemcpyVertices)->Unit(benchmark::kMicrosecond);

    struct CanvasScene
    {
        // GetScene has to come first: it starts the engine that CreateGameObject needs and owns
        // the mesh and materials used below.
        CanvasScene()
        {
            Scene& scene = GetScene();
            root = &CreateGameObject("BenchCanvas", "RectTransform", "Canvas", nullptr);
            canvas = root->QueryComponent<UI::Canvas>();
            std::mt19937 random(7);
            std::uniform_real_distribution<float> position(0, 1240), size(8, 120);
            for (int i = 0; i < kImages; i++)
            {
                GameObject& image = CreateGameObject("BenchImage", "RectTransform", "CanvasRenderer", nullptr);
                UI::RectTransform& rect = *image.QueryComponent<UI::RectTransform>();
                // Places the image under the canvas object, which is what makes it part of this
                // canvas.
                rect.SetParent(&root->GetComponentTransform());
                const float w = size(random), h = size(random);
                rect.SetLocalScale(Vector3f(w, h, 1));
                rect.SetLocalPosition(Vector3f(position(random), position(random) * 0.55F, 0));
                UI::CanvasRenderer& renderer = *image.QueryComponent<UI::CanvasRenderer>();
                renderer.SetMesh(scene.mesh);
                renderer.SetMaterialCount(1);
                // Materials cycle as in Scene, but no texture is set, so the images differ by
                // material alone.
                renderer.SetMaterial(scene.materials[i % 4], 0);
                renderers.push_back(&renderer);
            }
            // Runs one full pass up front, so the first build of 2,000 images stays out of the
            // timed loops. The batches are read only after the wait, and an empty result aborts,
            // since the benchmarks would then time a canvas that draws nothing.
            UI::GetCanvasManager()->WillRenderCanvases();
            canvas->WaitOnBatchGeneration();
            if (canvas->GetBatches().batches.size() == 0)
            {
                fprintf(stderr, "UIBench: the bench canvas built no batches\n");
                abort();
            }
        }

        GameObject* root = nullptr;
        UI::Canvas* canvas = nullptr;
        std::vector<UI::CanvasRenderer*> renderers;
    };

    CanvasScene& GetCanvasScene()
    {
        static CanvasScene s_Scene;
        return s_Scene;
    }

    void CanvasOneColorChange(benchmark::State& state)
    {
        CanvasScene& scene = GetCanvasScene();
        int frame = 0;
        for (auto _ : state)
        {
            const float shade = (frame++ & 1) != 0 ? 0.5F : 1.0F;
            scene.renderers[size_t(frame) % scene.renderers.size()]->SetColor(ColorRGBAf(shade, 1, 1, 1));
            UI::GetCanvasManager()->WillRenderCanvases();
            // Waiting inside the loop counts the batch jobs towards the frame that started them
            // and keeps frames from overlapping.
            scene.canvas->WaitOnBatchGeneration();
        }
        state.SetItemsProcessed(state.iterations() * kImages);
    }
    BENCHMARK(CanvasOneColorChange)->Unit(benchmark::kMicrosecond);

    void CanvasIdleFrame(benchmark::State& state)
    {
        CanvasScene& scene = GetCanvasScene();
        for (auto _ : state)
        {
            UI::GetCanvasManager()->WillRenderCanvases();
            scene.canvas->WaitOnBatchGeneration();
        }
        // Counts all images although none is touched, so the rate lines up with
        // CanvasOneColorChange and ScheduleUIJobs.
        state.SetItemsProcessed(state.iterations() * kImages);
    }
    BENCHMARK(CanvasIdleFrame)->Unit(benchmark::kMicrosecond);
}
