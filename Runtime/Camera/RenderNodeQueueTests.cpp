// Render-node extraction and flattening: the main-thread pass, shadow-caster
// extraction, the combine that fills the gaps jobs left, queue cleanup, and
// what a flattened node carries (materials through the material seam,
// probe usage, instance IDs) including a full page allocator.
#include <gtest/gtest.h>
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/BuildWriter/LightProbesWriter.h"

namespace
{
    // Lists of renderers as culling would hand them over: list 1 only.
    struct ExtractionScene
    {
        // The lists hold raw pointers into the caller's renderers and into this object's own
        // vectors. The renderers vector must therefore be complete before the scene is built and
        // must not grow afterwards, and a copied scene would still point at the arrays of the one
        // it was copied from.
        explicit ExtractionScene(std::vector<PlainTestRenderer>& renderers)
        {
            for (size_t i = 0; i < renderers.size(); ++i)
            {
                SceneNode node;
                node.renderer = &renderers[i];
                nodes.push_back(node);
                bounds.push_back(AABB());
                // Every renderer is visible, so position i in the visible list names scene node i.
                // Tests can compare positions and renderer indices directly.
                visible.push_back(uint32_t(i));
            }
            // Set only after the loop, because push_back may move the arrays while they grow. A
            // test may still change a node in place afterwards, since the list points at the
            // vector's own storage.
            lists[kDynamicRenderers] = { bounds.data(), nodes.data(), int32_t(nodes.size()) };
            output.visible[kDynamicRenderers] = IndexList(visible.data(), int32_t(visible.size()), int32_t(visible.size()));
        }
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        std::vector<uint32_t> visible;
        RendererCullData lists[kVisibleListCount];
        CullingOutput output;
    };

    class RenderNodeExtraction : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(StartEngineClassesOnce());
            // The access table is process-wide and one test replaces it with fakes, so the
            // installed one is kept here for TearDown to put back.
            m_MaterialAccess = GetRendererMaterialAccess();
        }
        void TearDown() override
        {
            // Registration outlives a test. Clearing the entry returns particle renderers to the
            // default main-thread path, which the tests that register nothing depend on.
            RegisterPrepareRenderNodesCallback(kRendererParticleSystem, nullptr, nullptr, nullptr, nullptr);
            SetRenderNodeExtractionWorkerCount(-1);
            // TearDown runs after the test body's locals are destroyed, so a queue filled with
            // fake material pointers is gone before the engine's own access is back.
            SetRendererMaterialAccess(m_MaterialAccess);
        }
        const RendererMaterialAccess* m_MaterialAccess = nullptr;
        // Runs begin and end in one step without LOD data. The result tells whether the node count
        // changed, and a null context from an empty scene is accepted too.
        static bool Extract(RenderNodeQueue& queue, ExtractionScene& scene, uint32_t flags)
        {
            return EndRenderQueueExtraction(BeginRenderQueueExtraction(queue, scene.lists, scene.output, nullptr, flags));
        }
    };

    // The job function of the combine test: every renderer marked by its
    // layer 1 goes to the main thread, the others get a node in the job.
    void PrepareInJobExceptLayerOne(RenderNodeQueuePrepareThreadContext& context, void*)
    {
        // One call takes as many consecutive renderers as it can. It must leave currentPosition
        // behind the last one it handled, because that is the only record of its progress.
        while (context.currentPosition < context.endPosition)
        {
            BaseRenderer* renderer = GetRendererAtIndex(context, unsigned(context.currentPosition));
            // A renderer of another type ends the run without being consumed, so currentPosition
            // still names it when the function returns.
            if (renderer->GetRendererType() != kRendererParticleSystem)
                break;
            // Queueing gets only the context, so currentPosition must still name this renderer
            // here; the increment has to come after it. No slot is used up, which leaves the job's
            // nodes dense and its range short at the end.
            if (renderer->GetLayer() == 1)
                QueuePrepareNodeToMainThread(context);
            else
            {
                // The slot index moves on only when a node is really written. With renderers 10
                // and 50 deferred, renderer 126 lands in slot 124.
                RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot++];
                // From a job the transform is read with the variant that does not update it; the
                // main-thread function below uses GetTransformInfo instead.
                BaseRenderer::FlattenCommonData(*renderer, renderer->GetTransformInfoNoUpdate(), -1.0f, node);
            }
            context.currentPosition++;
        }
    }

    void PrepareOnMainThreadWithAddAsRenderNode(RenderNodeQueuePrepareThreadContext& context)
    {
        // Unlike the job function this handles a single renderer per call. The slot is left to
        // AddSceneNodeAsRenderNode, because a renderer may turn out to write no node, but the
        // position advances in either case.
        AddSceneNodeAsRenderNode(context, GetSceneNodeAtIndex(context, unsigned(context.currentPosition)));
        context.currentPosition++;
    }

    // Flattens each renderer's probe data from the extraction's probe
    // context, as the mesh renderers' prepare functions do.
    void PrepareOnMainThreadWithProbeData(RenderNodeQueuePrepareThreadContext& context)
    {
        BaseRenderer& renderer = *GetRendererAtIndex(context, unsigned(context.currentPosition));
        RenderNodeQueue::Node& node = context.nodes[context.nextNodeSlot++];
        BaseRenderer::FlattenCommonData(renderer, renderer.GetTransformInfo(), -1.0f, node);
        // The probe context belongs to the whole extraction and is reached through the thread
        // context's back pointer, so every renderer is looked up in the same probe data.
        BaseRenderer::FlattenProbeData(renderer, renderer.GetTransformInfo(), context.context->lightProbeContext, node);
        context.currentPosition++;
    }
}

// A renderer that draws nothing is still asked once, but its slot is given to the next renderer.
// Four renderers thus give three nodes without a hole, and renderer 3 ends up in slot 2.
TEST_F(RenderNodeExtraction, TheMainThreadPassWritesOneNodePerRendererThatDraws)
{
    std::vector<PlainTestRenderer> renderers(4);
    renderers[2].drawsNothing = true;
    ExtractionScene scene(renderers);
    RenderNodeQueue queue;
    EXPECT_TRUE(Extract(queue, scene, kExtractionNone));
    ASSERT_EQ(queue.GetRendererNodeCount(), 3u);
    EXPECT_EQ(queue.GetNodeCount(), 3u);
    for (const PlainTestRenderer& r : renderers)
        EXPECT_EQ(r.added, 1);
    std::vector<BaseRenderer*> drawn;
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        drawn.push_back(queue.GetNode(i).renderer);
    EXPECT_EQ(drawn, (std::vector<BaseRenderer*>{ &renderers[0], &renderers[1], &renderers[3] }));
}

TEST_F(RenderNodeExtraction, DeferredRunsOfMixedTypesKeepTheirOrderOnTheMainThread)
{
    // Types without prepare functions all go to the main thread; a node
    // pending removal is not deferred and splits the deferred positions.
    const RendererType types[] = { kRendererParticleSystem, kRendererBillboard, kRendererBillboard, kRendererParticleSystem,
                                   kRendererParticleSystem, kRendererBillboard, kRendererParticleSystem, kRendererBillboard };
    // All renderers are added before the scene takes their addresses, since emplace_back may move
    // the earlier ones.
    std::vector<PlainTestRenderer> renderers;
    for (RendererType type : types)
        renderers.emplace_back(type);
    // Two ways to end up without a node: renderer 4 is asked and writes nothing, renderer 6 is
    // skipped before being asked. Eight renderers therefore give six nodes, while the call count
    // is 0 for renderer 6 alone.
    renderers[4].drawsNothing = true;
    ExtractionScene scene(renderers);
    scene.nodes[6].disable = true;
    RenderNodeQueue queue;
    EXPECT_TRUE(Extract(queue, scene, kExtractionNone));
    std::vector<BaseRenderer*> drawn;
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        drawn.push_back(queue.GetNode(i).renderer);
    EXPECT_EQ(drawn, (std::vector<BaseRenderer*>{ &renderers[0], &renderers[1], &renderers[2], &renderers[3], &renderers[5], &renderers[7] }));
    for (size_t i = 0; i < renderers.size(); ++i)
        EXPECT_EQ(renderers[i].added, i == 6 ? 0 : 1) << "renderer " << i;
}

TEST_F(RenderNodeExtraction, RenderersBlendingProbesFindTheirCellInTheScenesProbes)
{
    // The scene's baked probes: a box around the renderers at the origin.
    LightmapSettings* lightmaps = ProduceForTests<LightmapSettings>();
    RenderSettings* render = ProduceForTests<RenderSettings>();
    LightProbes* probes = ProduceForTests<LightProbes>();
    const LightProbes::LightProbeData data = MakeBoxLightProbeData(Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    probes->SetLightProbeData(data);
    // Coefficients and occlusion are given one entry per probe position, so both arrays take their
    // size from the positions.
    const std::vector<SphericalHarmonicsL2> sh(data.m_Positions.size(), SphericalHarmonicsL2());
    probes->SetBakedCoefficients(sh.data(), int(sh.size()));
    const std::vector<LightProbeOcclusion> occlusion(data.m_Positions.size());
    probes->SetBakedLightOcclusion(occlusion.data(), int(occlusion.size()));
    lightmaps->SetLightProbes(probes);
    {
        // The slots are filled only inside this block, so they no longer name the settings objects
        // when those are destroyed below.
        const ManagerSlotScope lightmapSlot(ManagerContext::kLightmapSettings, lightmaps);
        const ManagerSlotScope renderSlot(ManagerContext::kRenderSettings, render);
        ASSERT_TRUE(lightmaps->AreLightProbesBaked());
        RegisterPrepareRenderNodesCallback(kRendererParticleSystem, &PrepareOnMainThreadWithProbeData, nullptr, nullptr, nullptr);
        std::vector<PlainTestRenderer> renderers(2);
        renderers[0].GetFlags().SetLightProbeUsage(kLightProbeUsageBlendProbes);
        renderers[1].GetFlags().SetLightProbeUsage(kLightProbeUsageOff);
        ExtractionScene scene(renderers);
        RenderNodeQueue queue;
        // The probe flag is needed here: the prepare function reads the light-probe context of the
        // extraction.
        Extract(queue, scene, kExtractionProbes);
        ASSERT_EQ(queue.GetNodeCount(), 2u);
        const LightProbeSamplingCoordinates& blending = queue.GetNode(0).lightProbeCoordinates;
        // The index names the tetrahedron of probes around the renderer, and a negative one means
        // none was found. The four weights are barycentric coordinates in it, hence the sum of 1
        // within rounding.
        EXPECT_GE(blending.tetrahedronIndex, 0) << "a renderer blending probes samples the scene's probes";
        EXPECT_NEAR(blending.weights.x + blending.weights.y + blending.weights.z + blending.weights.w, 1.0f, 1e-5f);
        EXPECT_GE(renderers[0].GetLightProbeHint(), 0) << "and keeps its cell for the next frame";
        EXPECT_EQ(renderers[1].GetLightProbeHint(), -1) << "probes off: no cell";
    }
    DestroySingleObject(probes);
    DestroySingleObject(lightmaps);
    DestroySingleObject(render);
}

// The filter works before the renderer is asked, so its call count stays 0. This differs from a
// renderer that draws nothing, which is asked and then writes no node.
TEST_F(RenderNodeExtraction, ShadowCasterExtractionSkipsRenderersThatCastNoShadows)
{
    std::vector<PlainTestRenderer> renderers(3);
    renderers[1].GetFlags().SetShadowCastingMode(kShadowCastingOff);
    ExtractionScene scene(renderers);
    RenderNodeQueue queue;
    Extract(queue, scene, kExtractionShadowCastersOnly);
    EXPECT_EQ(queue.GetNodeCount(), 2u);
    EXPECT_EQ(renderers[1].added, 0);
}

TEST_F(RenderNodeExtraction, NothingVisibleExtractsNothing)
{
    std::vector<PlainTestRenderer> renderers;
    ExtractionScene scene(renderers);
    RenderNodeQueue queue;
    // Null is a normal result and not an error, even with the camera flags that ask for projectors
    // and probes. Ending a null context must work and report no change, so callers can chain the
    // two calls without a test.
    EXPECT_EQ(BeginRenderQueueExtraction(queue, scene.lists, scene.output, nullptr, kExtractionCamera), nullptr);
    EXPECT_FALSE(EndRenderQueueExtraction(nullptr));
    EXPECT_EQ(queue.GetNodeCount(), 0u);
}

TEST_F(RenderNodeExtraction, TheCombineFillsGapsWithTheLastNodesOfLaterJobs)
{
    // Both functions are needed: the job function is used only together with a main-thread one,
    // which here flattens the three renderers the job defers.
    RegisterPrepareRenderNodesCallback(kRendererParticleSystem, &PrepareOnMainThreadWithAddAsRenderNode, &PrepareInJobExceptLayerOne, nullptr, nullptr);
    SetRenderNodeExtractionWorkerCount(1);
    // 256 renderers make two jobs of 128; the first queues 3 to the main thread.
    std::vector<PlainTestRenderer> renderers(256);
    // The positions cover the inside of the first job's range and its very last element, 127.
    for (int i : { 10, 50, 127 })
        renderers[size_t(i)].layer = 1;
    ExtractionScene scene(renderers);
    RenderNodeQueue queue;
    Extract(queue, scene, kExtractionNone);
    ASSERT_EQ(queue.GetNodeCount(), 256u);
    // Turns the node in a slot back into its renderer's index by pointer difference, which works
    // because all renderers lie in one vector.
    auto at = [&](uint32_t slot) { return static_cast<const PlainTestRenderer*>(queue.GetNode(slot).renderer) - renderers.data(); };
    // Job 1 wrote 125 nodes; slots 125-127 take the last three of job 2.
    EXPECT_EQ(at(124), 126);
    EXPECT_EQ(at(125), 255);
    EXPECT_EQ(at(126), 254);
    EXPECT_EQ(at(127), 253);
    // Job 2 wrote slots 128 to 255, and three of its nodes moved forward. The dense part now ends
    // at slot 252, whose node never moved, and 253 is the first free slot.
    EXPECT_EQ(at(252), 252);
    // The main-thread nodes follow at the end, in queue order.
    EXPECT_EQ(at(253), 10);
    EXPECT_EQ(at(254), 50);
    EXPECT_EQ(at(255), 127);
    std::vector<int> seen(256, 0);
    // The checks above sample single slots; this count shows that no renderer was lost or copied
    // twice while nodes were moved.
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        seen[size_t(at(i))]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256);
}

TEST_F(RenderNodeExtraction, ExtractionOnTwoWorkersWritesEveryNodeOnce)
{
    RegisterPrepareRenderNodesCallback(kRendererParticleSystem, &PrepareOnMainThreadWithAddAsRenderNode, &PrepareInJobExceptLayerOne, nullptr, nullptr);
    SetRenderNodeExtractionWorkerCount(2);
    TwoWorkerJobs workers;
    std::vector<PlainTestRenderer> renderers(1000);
    // Marks 0, 37, 74 and so on up to 999, which makes 28 deferred renderers spread over the whole
    // range, so gaps arise in more than one place.
    for (size_t i = 0; i < renderers.size(); i += 37)
        renderers[i].layer = 1;
    ExtractionScene scene(renderers);
    RenderNodeQueue queue;
    Extract(queue, scene, kExtractionNone);
    ASSERT_EQ(queue.GetNodeCount(), 1000u);
    // Only completeness is checked, not order: gap filling moves nodes, and where they go depends
    // on how the range was split.
    std::vector<int> seen(renderers.size(), 0);
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
        seen[size_t(static_cast<const PlainTestRenderer*>(queue.GetNode(i).renderer) - renderers.data())]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000);
    queue.Cleanup();
}

namespace
{
    int gCleanups[4];
    // Counts per node index, so it fits only queues of at most four nodes.
    void CountCleanup(RenderNodeQueue&, uint32_t nodeIndex) { gCleanups[nodeIndex]++; }
}

TEST_F(RenderNodeExtraction, CleanupRunsEachNodesCleanupOnceAndReleasesItsProperties)
{
    ShaderPropertySheet* sheet = new ShaderPropertySheet(kMemShader);
    {
        RenderNodeQueue queue;
        for (int i = 0; i < 4; ++i)
        {
            RenderNodeQueue::Node node;
            node.cleanupCallback = &CountCleanup;
            node.sharedData.customProperties = sheet;
            // The node takes over this reference, as AddNode adds none of its own: one from the
            // creation and four from the nodes make 5.
            sheet->AddRef();
            queue.AddNode(node);
        }
        EXPECT_EQ(sheet->GetRefCount(), 5);
        queue.Cleanup();
        EXPECT_EQ(queue.GetNodeCount(), 0u);
        // A second Cleanup must find nothing left to do. If it or the queue's destructor ran the
        // callbacks or released the sheet again, the counts below would be off.
        queue.Cleanup();
    }
    for (int count : gCleanups)
        EXPECT_EQ(count, 1);
    EXPECT_EQ(sheet->GetRefCount(), 1);
    sheet->Release();
}

namespace
{
    // Only the addresses of these two integers matter. They stand in for shared material data and
    // must not be dereferenced, which is why the fake Release merely counts.
    int gDefaultMaterialToken;
    int gMaterialToken;
    int gReleased;
    SharedMaterialData* AcquireOnMainThread(int, int32_t& queue) { queue = 3000; return reinterpret_cast<SharedMaterialData*>(&gMaterialToken); }
    // Material 1 is the only one a job can get. Any other ID is refused with null data, like a
    // material whose data is not ready.
    bool AcquireFromJob(int id, SharedMaterialData*& data, int32_t& queue)
    {
        data = id == 1 ? reinterpret_cast<SharedMaterialData*>(&gMaterialToken) : nullptr;
        queue = 3000;
        return id == 1;
    }
    SharedMaterialData* AcquireDefault() { return reinterpret_cast<SharedMaterialData*>(&gDefaultMaterialToken); }
    void Release(SharedMaterialData*) { ++gReleased; }
    const RendererMaterialAccess kTestMaterialAccess = { &AcquireOnMainThread, &AcquireFromJob, &AcquireDefault, &Release, nullptr, nullptr };
}

TEST_F(RenderNodeExtraction, FlattenedNodesCarryMaterialsWithTheDefaultForEmptySlots)
{
    SetRendererMaterialAccess(&kTestMaterialAccess);
    PlainTestRenderer renderer(kRendererIntermediate);
    // ID 1 goes through the access table and gets queue 3000. ID 0 is an empty slot, which takes
    // the default material and keeps -1, the shader's own queue.
    renderer.materials = { 1, 0 };
    renderer.GetFlags().SetLightProbeUsage(kLightProbeUsageProxyVolume);
    RenderNodeQueue queue;
    queue.Resize(1);
    PerThreadPageAllocator pages(queue.GetPageAllocator());
    ASSERT_EQ(BaseRenderer::FlattenToRenderQueue(queue, DeprecatedSourceData{ &renderer, 0.5f, 0, &pages }), 0);
    const RenderNodeQueue::Node& node = queue.GetNode(0);
    ASSERT_EQ(node.materialCount, 2);
    EXPECT_EQ(node.materials[0].sharedMaterialData, reinterpret_cast<SharedMaterialData*>(&gMaterialToken));
    EXPECT_EQ(node.materials[0].customRenderQueue, 3000);
    EXPECT_EQ(node.materials[1].sharedMaterialData, reinterpret_cast<SharedMaterialData*>(&gDefaultMaterialToken));
    EXPECT_EQ(node.materials[1].customRenderQueue, -1);
    // Without static batching each material slot draws the sub-mesh of the same number.
    EXPECT_EQ(node.subsetIndices[1], 1);
    EXPECT_EQ(node.sharedData.flags.GetLightProbeUsage(), kLightProbeUsageBlendProbes) << "no proxy volume: blend probes";
    EXPECT_EQ(node.instanceID, 0) << "intermediate renderers have no instance ID";
    EXPECT_EQ(node.lodFade, 0.5f);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(node.materials) % alignof(std::max_align_t), 0u);

    // The job form fails on a material that is not resident and releases what it took.
    renderer.materials = { 1, 7 };
    // Material 1 is acquired before 7 is refused, so exactly one reference has to be given back.
    // Otherwise every retry on the main thread would leak one.
    RenderNodeQueue::Node jobNode;
    gReleased = 0;
    EXPECT_FALSE(BaseRenderer::FlattenSharedMaterialData<true>(renderer, pages, jobNode));
    EXPECT_EQ(gReleased, 1);
    // No materials counts as success, not as a refusal: the node gets a null array and a count of
    // 0, and nothing needs to go to the main thread.
    renderer.materials.clear();
    EXPECT_TRUE(BaseRenderer::FlattenSharedMaterialData<true>(renderer, pages, jobNode));
    EXPECT_EQ(jobNode.materials, nullptr);
    EXPECT_EQ(jobNode.materialCount, 0);
}

// The engine's own material access: a node holds one reference on the
// material's shared data (the material copies before it changes), and jobs
// never take data the main thread has not built.
TEST_F(RenderNodeExtraction, NodesHoldTheMaterialsSharedDataAndJobsTakeOnlyBuiltData)
{
    ASSERT_NE(m_MaterialAccess, nullptr) << "the material class registers its access at start-up";
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->Reset();
    material->SetCustomRenderQueue(2450);
    PlainTestRenderer renderer;
    renderer.materials = { material->GetInstanceID() };
    RenderNodeQueue queue;
    queue.Resize(2);
    PerThreadPageAllocator allocator(queue.GetPageAllocator());
    PerThreadPageAllocator* pages = &allocator;

    RenderNodeQueue::Node fromJob;
    // The order matters: the job form is tried before the main-thread form below has created the
    // shared data.
    EXPECT_FALSE(BaseRenderer::FlattenSharedMaterialData<true>(renderer, *pages, fromJob)) << "not built yet: left for the main thread";

    RenderNodeQueue::Node node;
    ASSERT_TRUE(BaseRenderer::FlattenSharedMaterialData<false>(renderer, *pages, node));
    ASSERT_EQ(node.materialCount, 1);
    SharedMaterialData* held = node.materials[0].sharedMaterialData;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(node.materials[0].customRenderQueue, 2450);
    EXPECT_EQ(held->GetRefCount(), 2) << "the material's and the node's";

    // This process has no shaders, so the data never becomes built; jobs keep
    // leaving the material to the main thread rather than building it.
    ASSERT_FALSE(held->PropertiesValid());
    EXPECT_FALSE(BaseRenderer::FlattenSharedMaterialData<true>(renderer, *pages, fromJob));
    EXPECT_EQ(held->GetRefCount(), 2) << "a refused job takes no reference";

    // A write while the node holds the data goes to a private copy.
    material->SetFloat(Prismel::FastPropertyName("_Glossiness"), 0.25f);
    EXPECT_EQ(held->GetRefCount(), 1) << "the node alone holds the old data";
    // This node is a local that was not added to the queue, so no Cleanup will release its
    // reference. It must go before the node is flattened again below, which overwrites the array
    // pointer.
    ReleaseRenderNodeMaterialData(held);

    // An instance ID that names no material gives no data.
    renderer.materials = { renderer.materials[0] + 1000000 };
    ASSERT_TRUE(BaseRenderer::FlattenSharedMaterialData<false>(renderer, *pages, node));
    EXPECT_EQ(node.materials[0].sharedMaterialData, nullptr);
    DestroySingleObject(material);
}

TEST_F(RenderNodeExtraction, AFullPageAllocatorWritesNoNodeAndSaysSoOnce)
{
    PlainTestRenderer renderer;
    // One slot, even an empty one, makes flattening ask for page storage. A renderer without
    // materials gets a null array instead.
    renderer.materials = { 0 };
    RenderNodeQueue queue;
    queue.Resize(2);
    // The limit is on the number of pages, so small requests exhaust it as well as large ones.
    for (int i = 0; i < AtomicPageAllocator::kMaxPages; ++i)
        ASSERT_NE(queue.GetPageAllocator().AllocatePage(16), nullptr);
    LogCapture console;
    PerThreadPageAllocator pages(queue.GetPageAllocator());
    EXPECT_EQ(BaseRenderer::FlattenToRenderQueue(queue, DeprecatedSourceData{ &renderer, -1.0f, 0, &pages }), -1);
    // The second attempt fails in the same way but must not log again; the search below starts one
    // character after the first match to find a repeat.
    EXPECT_EQ(BaseRenderer::FlattenToRenderQueue(queue, DeprecatedSourceData{ &renderer, -1.0f, 1, &pages }), -1);
    const std::string text = console.Text();
    const std::string message = "RenderNodeQueue Page Allocator out of memory. Maximum allowed memory: 256.0 MB";
    ASSERT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(text.find(message, text.find(message) + 1), std::string::npos) << "logged once until the pages are cleared";
}

// Extraction grows the node array without filling it, so flattening must
// write every field a later step may leave: a slot of garbage bytes and a
// default node flatten to the same node.
TEST_F(RenderNodeExtraction, FlatteningIntoARawSlotWritesEveryFieldADefaultNodeWouldHold)
{
    PlainTestRenderer renderer;
    renderer.materials = { 0 };
    RenderNodeQueue filled, raw;
    filled.Resize(1);
    // The two queues differ only in what the slot held before: node defaults in one, raw memory in
    // the other.
    raw.ResizeWithoutFilling(1);
    ASSERT_EQ(raw.GetNodeCount(), 1u);
    // The pattern makes a forgotten field visible, as fresh memory might happen to be zero. The
    // cast is there because Node is not a trivial type.
    memset(static_cast<void*>(raw.GetNodes()), 0xAB, sizeof(RenderNodeQueue::Node));
    PerThreadPageAllocator filledPages(filled.GetPageAllocator()), rawPages(raw.GetPageAllocator());
    ASSERT_EQ(BaseRenderer::FlattenToRenderQueue(filled, DeprecatedSourceData{ &renderer, -1.0f, 0, &filledPages }), 0);
    ASSERT_EQ(BaseRenderer::FlattenToRenderQueue(raw, DeprecatedSourceData{ &renderer, -1.0f, 0, &rawPages }), 0);
    const RenderNodeQueue::Node& a = filled.GetNode(0);
    const RenderNodeQueue::Node& b = raw.GetNode(0);
    EXPECT_EQ(b.perTypeWord, a.perTypeWord);
    EXPECT_EQ(b.layer, a.layer);
    EXPECT_EQ(b.materialCount, a.materialCount);
    EXPECT_EQ(b.geometryID, a.geometryID);
    EXPECT_EQ(b.staticBatchIndex, a.staticBatchIndex);
    EXPECT_EQ(b.lodFade, a.lodFade);
    EXPECT_EQ(b.reserved, a.reserved);
    EXPECT_EQ(b.sortingFudge, a.sortingFudge);
    EXPECT_EQ(b.customPropertiesIdentity[0], a.customPropertiesIdentity[0]);
    EXPECT_EQ(b.customPropertiesIdentity[1], a.customPropertiesIdentity[1]);
    EXPECT_EQ(b.lightProbeProxyVolumeHandle, a.lightProbeProxyVolumeHandle);
    EXPECT_EQ(b.canvasSortIndex, a.canvasSortIndex);
    EXPECT_EQ(b.reflectionProbeIndex[0], a.reflectionProbeIndex[0]);
    EXPECT_EQ(b.reflectionProbeIndex[1], a.reflectionProbeIndex[1]);
    EXPECT_EQ(b.reflectionProbeBounds.GetCenter(), a.reflectionProbeBounds.GetCenter());
    EXPECT_EQ(b.reflectionProbeBounds.GetExtent(), a.reflectionProbeBounds.GetExtent());
    EXPECT_EQ(b.lightProbeCoordinates.tetrahedronIndex, a.lightProbeCoordinates.tetrahedronIndex);
    EXPECT_EQ(b.lightProbeCoordinates.weights, a.lightProbeCoordinates.weights);
    // Pointers are compared with null rather than with the other node. The material arrays are
    // left out, since each queue has them in its own pages at a different address.
    EXPECT_EQ(b.rendererData, nullptr);
    EXPECT_EQ(b.renderCallback, nullptr);
    EXPECT_EQ(b.renderMotionVectorsCallback, nullptr);
    EXPECT_EQ(b.batchRenderCallback, nullptr);
    EXPECT_EQ(b.cleanupCallback, nullptr);
    EXPECT_EQ(b.rendererSpecificFlags, a.rendererSpecificFlags);
    EXPECT_EQ(b.instanceID, a.instanceID);
    EXPECT_EQ(b.renderer, a.renderer);
    // Compared byte by byte, so even a difference in the sign of a zero would show.
    EXPECT_EQ(memcmp(&b.sharedData.transformInfo.worldMatrix, &a.sharedData.transformInfo.worldMatrix, sizeof(Matrix4x4f)), 0);
    filled.Cleanup();
    // Also part of the check: Cleanup follows the callback, property sheet and material pointers
    // of the slot, and would run into the garbage pattern if flattening had left one of them
    // unwritten.
    raw.Cleanup();
}

TEST_F(RenderNodeExtraction, AddingACopyOfTheQueuesOwnNodeSurvivesTheArrayGrowing)
{
    RenderNodeQueue queue;
    RenderNodeQueue::Node node;
    node.layer = 7;
    node.geometryID = 42;
    queue.AddNode(node);
    for (int i = 0; i < 40; ++i)
        queue.AddNode(queue.GetNode(uint32_t(i)));
    ASSERT_EQ(queue.GetNodeCount(), 41u);
    for (uint32_t i = 0; i < queue.GetNodeCount(); ++i)
    {
        EXPECT_EQ(queue.GetNode(i).layer, 7) << i;
        EXPECT_EQ(queue.GetNode(i).geometryID, 42) << i;
    }
    // Slots are plain bytes reinterpreted as nodes, so the array must keep the node's alignment
    // through each growth.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(queue.GetNodes()) % alignof(RenderNodeQueue::Node), 0u);
    queue.Cleanup();
}
