// One-frame renderers: what initialisation fixes (layer clamping, placement,
// flags), how a list owns and clears its renderers, and how cameras see
// them: a camera's own list only by that camera and until its render, the
// scene's list by every camera of the frame until it is cleared, each
// visible renderer writing its node through AddAsRenderNode.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Graphics/DrawUtil.h"
#include "Runtime/Interfaces/TerrainManagerTestSupport.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Utilities/MemoryPool.h"

namespace
{
    // The smallest concrete renderer: it fills in the pure virtual OnAssetDeleted and reports
    // through two ints owned by the test, so a test can still read the counts after a list has
    // deleted the object. Either pointer may be null, and that event is then not counted.
    class CountingIntermediateRenderer : public IntermediateRenderer
    {
    public:
        // The counters outlive the renderer: lists destroy their renderers.
        explicit CountingIntermediateRenderer(int* destroyed = nullptr, int* added = nullptr) : m_Destroyed(destroyed), m_Added(added) {}
        // Lists delete through an IntermediateRenderer pointer; the virtual destructor is what
        // brings that delete here to be counted.
        ~CountingIntermediateRenderer() override
        {
            if (m_Destroyed != nullptr)
                ++*m_Destroyed;
        }
        void OnAssetDeleted() override {}
        // Counts the call before forwarding it, so the count is of requests for a node, whatever
        // index the base class returns.
        int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override
        {
            if (m_Added != nullptr)
                ++*m_Added;
            return IntermediateRenderer::AddAsRenderNode(queue, source);
        }

    private:
        int* m_Destroyed;
        int* m_Added;
    };

    // Returns a renderer the caller owns until it passes it to a list. The matrix only translates
    // and the local box is centred on the origin, so the world box is centred exactly at position
    // with an extent of 0.5 on each axis.
    CountingIntermediateRenderer* MakeAt(const Vector3f& position, int layer = 0, int* destroyed = nullptr, int* added = nullptr)
    {
        CountingIntermediateRenderer* renderer = new CountingIntermediateRenderer(destroyed, added);
        Matrix4x4f matrix;
        matrix.SetTranslate(position);
        renderer->Initialize(matrix, AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f)), PPtr<Material>(), layer, kShadowCastingOff, false);
        return renderer;
    }

    class IntermediateRendererTest : public RendererTestBase
    {
    protected:
        // Empties the scene's list before the base fixture is torn down. This runs after the test
        // body has returned and its locals are gone, so a test that gives scene renderers a
        // counter has to clear them itself before it ends.
        void TearDown() override
        {
            GetRendererScene().ClearIntermediateRenderers();
            RendererTestBase::TearDown();
        }
        // The number of renderers in one list that survived culling; list is one of the renderer
        // list indices, such as kCameraIntermediateRenderers.
        static int VisibleCount(const CullResults& results, int list) { return results.sceneCullingOutput.visible[list].size; }
    };
}

TEST_F(IntermediateRendererTest, InitialisationFixesPlacementFlagsAndLayer)
{
    struct Case { int layer; int expectedLayer; uint32_t expectedMask; };
    // Covers both ends of the valid range, 0 and 31, and the values just outside it, -1 and 32.
    // The shift is made on an unsigned 1 because layer 31 sets the top bit of the mask.
    const Case cases[] = { { 0, 0, 1u }, { 5, 5, 1u << 5 }, { 31, 31, 1u << 31 }, { -1, 0, 1u }, { 32, 0, 1u }, { 40, 0, 1u } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layer);
        int destroyed = 0;
        CountingIntermediateRenderer* renderer = new CountingIntermediateRenderer(&destroyed);
        Matrix4x4f matrix;
        matrix.SetTRS(Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(2, 2, 2));
        renderer->Initialize(matrix, AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)), PPtr<Material>(), c.layer, kShadowCastingTwoSided, true);
        EXPECT_EQ(renderer->GetLayer(), c.expectedLayer);
        EXPECT_EQ(renderer->GetLayerMask(), c.expectedMask);
        EXPECT_EQ(renderer->GetRendererType(), kRendererIntermediate);
        EXPECT_EQ(renderer->GetRendererInstanceID(), 0);
        EXPECT_EQ(renderer->GetMaterialCount(), 1);
        EXPECT_EQ(renderer->GetFlags().GetShadowCastingMode(), int(kShadowCastingTwoSided));
        EXPECT_TRUE(renderer->GetFlags().GetReceiveShadows());
        EXPECT_FALSE(renderer->GetFlags().GetMotionVectors());
        EXPECT_FALSE(renderer->GetFlags().GetSkinnedMotionVectors());
        EXPECT_TRUE(renderer->GetFlags().GetVisibleInScene());
        // UpdateTransformInfo does nothing for these renderers, so no later step would fill in the
        // placement: it has to be complete and clean once Initialize returns, which is also what
        // makes the no-update getter below valid.
        EXPECT_FALSE(renderer->IsTransformInfoDirty());
        const TransformInfo& info = renderer->GetTransformInfoNoUpdate();
        // Boxes are given as centre and extent. The local centre (1, 0, 0) scaled by 2 is (2, 0,
        // 0), moved by (1, 2, 3) it is (3, 2, 3); the extent of 1 doubles to 2.
        EXPECT_EQ(info.worldAABB, AABB(Vector3f(3, 2, 3), Vector3f(2, 2, 2)));
        EXPECT_EQ(info.localAABB, AABB(Vector3f(1, 0, 0), Vector3f(1, 1, 1)));
        EXPECT_NE(info.transformType, 0) << "a scaled matrix is not a plain one";
        // No list has taken this renderer, so the test deletes it itself.
        delete renderer;
        EXPECT_EQ(destroyed, 1);
    }
}

TEST_F(IntermediateRendererTest, AListOwnsItsRenderersAndClearsFromAnIndex)
{
    // Declared before the lists so that it outlives them: their destructors may still delete
    // renderers that write to it.
    int destroyed = 0;
    IntermediateRenderers list;
    // Plain pointers for comparing identities; the list owns the objects, and after a Clear the
    // entries for the destroyed ones must not be followed.
    std::vector<CountingIntermediateRenderer*> renderers;
    for (int i = 0; i < 5; ++i)
    {
        // Each renderer asks for its own index as layer, except number 3, which asks for 40. Its
        // scene node must show 0, the layer the renderer settled on and not the one requested.
        renderers.push_back(MakeAt(Vector3f(float(i), 0, 0), i == 3 ? 40 : i, &destroyed));
        list.Add(renderers.back());
    }
    ASSERT_EQ(list.GetRendererCount(), 5);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const SceneNode& node = list.GetSceneNodes()[i];
        EXPECT_EQ(node.renderer, renderers[size_t(i)]);
        EXPECT_EQ(node.layer, i == 3 ? 0 : i);
        EXPECT_EQ(node.occlusionIndex, -1);
        EXPECT_EQ(node.lodIndexMask, 0u);
        EXPECT_FALSE(node.needsCullCallback || node.dirtyAABB || node.disable);
        EXPECT_EQ(list.GetBoundingBoxes()[i], AABB(Vector3f(float(i), 0, 0), Vector3f(0.5f, 0.5f, 0.5f)));
    }
    // Destroys renderers 3 and 4 and keeps 0 to 2, so the index is the first one to go, not a
    // number to remove.
    list.Clear(3);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(list.GetRendererCount(), 3);
    list.Clear(7);
    EXPECT_EQ(destroyed, 2) << "a start past the end destroys nothing";
    list.Clear(0);
    // The two destroyed earlier plus the remaining three.
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(list.GetRendererCount(), 0);

    // The list's destructor frees what is left.
    {
        IntermediateRenderers scoped;
        scoped.Add(MakeAt(Vector3f::zero, 0, &destroyed));
    }
    EXPECT_EQ(destroyed, 6);
}

TEST_F(IntermediateRendererTest, CamerasSeeTheirOwnListAndTheScenesList)
{
    Camera& first = MakeCamera("First");
    Camera& second = MakeCamera("Second");
    int firstOnly = 0, everyone = 0, behind = 0, destroyed = 0;
    // The three placements separate the cases: one in front in the first camera's own list, one in
    // front in the scene's list, and one in the scene's list at z = -10, behind both cameras.
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed, &firstOnly), &first);
    AddIntermediateRenderer(MakeAt(Vector3f(1, 0, 10), 0, &destroyed, &everyone), nullptr);
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, -10), 0, &destroyed, &behind), nullptr);
    // The renderer given to the first camera is not counted here, since it never enters the
    // scene's list.
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 2);

    // Culling on its own writes no node and empties no list: the counters checked after the render
    // hold the render's writes alone, and the render still finds all the renderers.
    CullResults a, b;
    first.Cull(a);
    second.Cull(b);
    EXPECT_EQ(VisibleCount(a, kCameraIntermediateRenderers), 1);
    EXPECT_EQ(VisibleCount(a, kSceneIntermediateRenderers), 1) << "the renderer behind the camera is culled";
    EXPECT_EQ(VisibleCount(b, kCameraIntermediateRenderers), 0);
    EXPECT_EQ(VisibleCount(b, kSceneIntermediateRenderers), 1);

    // A frame: each camera writes a node for each renderer it sees, then
    // drops its own list; the scene's list lasts until the frame is over.
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(firstOnly, 1) << "culled and written by its camera only";
    // One node write for each of the two cameras.
    EXPECT_EQ(everyone, 2);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(destroyed, 1) << "the camera's own list is gone after its render";
    EXPECT_EQ(first.GetIntermediateRenderers().GetRendererCount(), 0);
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 2);
    GetRendererScene().ClearIntermediateRenderers();
    // The camera's own renderer went during the render; the scene's two, including the one that
    // was never visible, go now.
    EXPECT_EQ(destroyed, 3);
}

// A terrain module takes part in every cull: it culls its patches, hands
// the camera its trees as the fifth renderer list, and fills its trees' LOD
// managers; without one the list stays empty.
TEST_F(IntermediateRendererTest, ACullAsksATerrainModuleForItsPatchesTreesAndLODManagers)
{
    Camera& camera = MakeCamera("Camera");
    CullResults without;
    camera.Cull(without);
    EXPECT_EQ(without.sceneCullParameters.renderers[kTreeRenderers].rendererCount, 0);

    // Created only after the first cull: from its construction on, culls reach this manager
    // without a further call, so the cull above had to come first to show the empty list.
    RecordingTerrainManagerForTests terrains;
    // Nodes and bounds are parallel arrays, so both need the same length; the tree count of 2
    // comes from here.
    terrains.treeNodes.resize(2);
    terrains.treeBounds = { AABB(Vector3f(0, 0, 10), Vector3f(1, 1, 1)), AABB(Vector3f(2, 0, 10), Vector3f(1, 1, 1)) };
    CullResults with;
    camera.Cull(with);
    const RendererCullData& trees = with.sceneCullParameters.renderers[kTreeRenderers];
    ASSERT_EQ(trees.rendererCount, 2);
    EXPECT_EQ(trees.bounds[1].GetCenter(), Vector3f(2, 0, 10));
    // An assertion that stops the test, because the lines below index into the calls.
    ASSERT_EQ(terrains.calls.size(), 3u) << testing::PrintToString(terrains.calls);
    EXPECT_EQ(terrains.calls[0], "cull");
    EXPECT_EQ(terrains.calls[1], "trees");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the recorded text open.
    EXPECT_EQ(terrains.calls[2].rfind("lod managers ", 0), 0u) << terrains.calls[2];

    // Forgets the earlier cull's calls, otherwise its "cull" entry would be counted below.
    terrains.calls.clear();
    camera.SetCullingMask(0);
    CullResults nothingShown;
    camera.Cull(nothingShown);
    EXPECT_EQ(std::count(terrains.calls.begin(), terrains.calls.end(), "cull"), 0) << "a camera that shows no layer culls no terrain";
}

TEST_F(IntermediateRendererTest, ADeviceResetDropsEveryList)
{
    Camera& camera = MakeCamera();
    int destroyed = 0;
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), &camera);
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), nullptr);
    // A static call that needs no camera or scene passed in: it empties both the camera's list and
    // the scene's, destroying one renderer in each.
    RenderManager::RemoveAllIntermediateRenderers();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRendererCount(), 0);
    EXPECT_EQ(GetRendererScene().GetIntermediateObjectCount(), 0);

    // A camera leaving the render manager drops its list too.
    AddIntermediateRenderer(MakeAt(Vector3f(0, 0, 10), 0, &destroyed), &camera);
    // Nothing is rendered or cleared by hand here, so the third destruction comes from disabling
    // the camera.
    camera.SetEnabled(false);
    EXPECT_EQ(destroyed, 3);
}

namespace
{

    // Writes the renderer's node into a one-node queue: its index or -1.
    int WriteNode(IntermediateRenderer& renderer, RenderNodeQueue& queue)
    {
        // Makes slot 0 the only slot, so a renderer that writes its node returns 0. Callers read
        // the node's data after the local page allocator is gone, so the queue must stay alive and
        // not be cleaned up until they have finished.
        queue.Resize(1);
        PerThreadPageAllocator pages(queue.GetPageAllocator());
        DeprecatedSourceData source = { &renderer, -1.0f, 0, &pages };
        return renderer.AddAsRenderNode(queue, source);
    }
}

TEST_F(IntermediateRendererTest, MeshRenderersTakeAValidSubMeshAndWriteAMeshNode)
{
    Mesh* mesh = MakeTriangleMesh(2);
    struct Case { int requested; int used; };
    // The mesh has two sub-meshes, so 0 and 1 are kept while -1, 2 and 40 fall back to 0; 2 is the
    // first index past the end.
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { -1, 0 }, { 2, 0 }, { 40, 0 } };
    Camera& camera = MakeCamera();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.requested);
        MeshIntermediateRenderer* renderer =
            AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, PPtr<Material>(), 0, kShadowCastingOff, false, c.requested, &camera);
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->GetSubsetIndex(0), c.used);
        EXPECT_EQ(renderer->GetMesh(), mesh);
        EXPECT_EQ(renderer->GetTransformInfoNoUpdate().localAABB, mesh->GetLocalAABB()) << "the mesh's bounds without explicit ones";
        RenderNodeQueue queue(kMemTempAlloc);
        ASSERT_EQ(WriteNode(*renderer, queue), 0);
        const RenderNodeQueue::Node& node = queue.GetNode(0);
        EXPECT_EQ(node.GetRendererType(), kRendererIntermediate);
        EXPECT_EQ(node.materialCount, 1);
        ASSERT_NE(node.subsetIndices, nullptr);
        // One material means one entry in this array, and it must hold the corrected index, not
        // the requested one.
        EXPECT_EQ(node.subsetIndices[0], c.used);
        EXPECT_EQ(node.geometryID, int32_t(mesh->GetInternalMeshID()));
        EXPECT_NE(node.rendererData, nullptr);
        EXPECT_EQ(node.renderCallback, &DrawUtil::DrawMeshRawFromNodeQueue);
        EXPECT_EQ(node.rendererSpecificFlags, uint32_t(kRenderNodeBatchable | kRenderNodeNotStaticBatched));
        queue.Cleanup();
    }
    // No camera has rendered, so the list still holds one renderer from each pass of the loop.
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRendererCount(), int(std::size(cases)));
    camera.ClearIntermediateRenderers();
    DestroySingleObject(mesh);
}

TEST_F(IntermediateRendererTest, NullAndDeletedMeshesWriteNoNodeAndCreationBoundsStay)
{
    // A null mesh: zero bounds at the origin, the sub-mesh index as given.
    MeshIntermediateRenderer* empty =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, nullptr, PPtr<Material>(), 0, kShadowCastingOff, false, -1, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetTransformInfoNoUpdate().localAABB, AABB(Vector3f::zero, Vector3f::zero));
    // Without a mesh there is no sub-mesh count to check against, so the index stays at -1 instead
    // of becoming 0.
    EXPECT_EQ(empty->GetSubsetIndex(0), -1);
    RenderNodeQueue queue(kMemTempAlloc);
    EXPECT_EQ(WriteNode(*empty, queue), -1);

    Mesh* mesh = MakeTriangleMesh(1);
    // Deliberately unlike the mesh's own bounds, so the check below can tell which of the two the
    // renderer kept.
    const AABB given(Vector3f(5, 0, 0), Vector3f(1, 1, 1));
    MeshIntermediateRenderer* renderer =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, given, PPtr<Material>(), 0, kShadowCastingOff, false, 0, nullptr);
    ASSERT_NE(renderer, nullptr);
    // Moves the mesh's vertices after the request. The temporary vector lives until the end of
    // this statement, which covers the call that reads its data.
    mesh->SetVertices(std::vector<Vector3f>(3, Vector3f(9, 9, 9)).data(), 3);
    EXPECT_EQ(renderer->GetTransformInfoNoUpdate().localAABB, given) << "the bounds of the request are kept";
    // Deleting the mesh first: the renderer draws nothing and never reads it again.
    DestroySingleObject(mesh);
    // The renderer joined the mesh's users when it was initialised, so the deletion reaches its
    // OnAssetDeleted, which clears the pointer. The renderer itself stays in the scene's list
    // until the clear below.
    EXPECT_EQ(renderer->GetMesh(), nullptr);
    EXPECT_EQ(WriteNode(*renderer, queue), -1);
    queue.Cleanup();
    GetRendererScene().ClearIntermediateRenderers();
}

TEST_F(IntermediateRendererTest, PooledRenderersReuseTheirBlocks)
{
    Mesh* mesh = MakeTriangleMesh(1);
    MeshIntermediateRenderer* first =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, PPtr<Material>(), 0, kShadowCastingOff, false, 0, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % MeshIntermediateRenderer::kPoolAlignment, 0u);
    // Clearing deletes the renderer, and the class's own operator delete returns the block to the
    // pool.
    GetRendererScene().ClearIntermediateRenderers();
    MeshIntermediateRenderer* second =
        AddMeshIntermediateRenderer(Matrix4x4f::identity, mesh, PPtr<Material>(), 0, kShadowCastingOff, false, 0, nullptr);
    // Only the address held in first is compared; the object it pointed to is already destroyed.
    EXPECT_EQ(second, first) << "the freed block is handed out again";
    ASSERT_NE(MeshIntermediateRenderer::s_PoolAllocator, nullptr);
    // The block size is the object size rounded up to a multiple of 16, for example 200 becomes
    // 208, which keeps consecutive blocks aligned.
    EXPECT_EQ(MeshIntermediateRenderer::s_PoolAllocator->GetAllocationSize(), MeshIntermediateRenderer::GetPoolBlockSize());
    GetRendererScene().ClearIntermediateRenderers();
    DestroySingleObject(mesh);
}

TEST_F(IntermediateRendererTest, ACanvasBatchDrawsEachSubBatchFromTheSharedBuffersAndItsNodeOutlivesIt)
{
    // The test canvas: one vertex and one index buffer, three sub-batches.
    SharedGfxBuffer* vertices = SharedGfxBuffer::Create(m_Device.CreateVertexBuffer());
    // The test keeps the creation reference of both buffers until the releases at the end; the
    // renderer and its node add references of their own.
    SharedGfxBuffer* indices = SharedGfxBuffer::Create(m_Device.CreateIndexBuffer());
    // Takes the place of a canvas: just the user list through which the renderer hears of the
    // deletion. It stays in scope until the renderer has been cleared.
    IntermediateUsers canvas;
    ShaderPropertySheet* sheets[3];
    for (ShaderPropertySheet*& sheet : sheets)
        sheet = new ShaderPropertySheet(kMemTempAlloc);
    CanvasBatchIntermediateRenderer* renderer = AddCanvasIntermediateRenderer(&canvas, vertices, nullptr, 24, indices, Matrix4x4f::identity, 7,
        AABB(Vector3f::zero, Vector3f(1, 1, 1)), PPtr<Material>(), 5, kShadowCastingOff, false, nullptr);
    ASSERT_NE(renderer, nullptr);
    for (int i = 0; i < 3; i++)
    {
        DrawBuffersRange range;
        // Six indices take 12 bytes at two bytes each, so the ranges start at bytes 0, 12 and 24
        // and follow one another without a gap.
        range.firstIndexByte = uint32_t(i * 12);
        range.indexCount = 6;
        renderer->AddSubBatch(range, sheets[i]);
    }
    // One reference is the test's and one the renderer's; the node written next takes a third.
    EXPECT_EQ(sheets[0]->GetRefCount(), 2);
    EXPECT_EQ(vertices->GetRefCount(), 2);

    RenderNodeQueue queue(kMemTempAlloc);
    ASSERT_EQ(WriteNode(*renderer, queue), 0);
    const RenderNodeQueue::Node& node = queue.GetNode(0);
    EXPECT_EQ(node.canvasSortIndex, 7) << "the draw order is the comparators' last key";
    EXPECT_EQ(node.batchRenderCallback, nullptr);
    EXPECT_EQ(node.rendererSpecificFlags, 0u);
    ASSERT_EQ(node.renderCallback, &CanvasBatchIntermediateRenderer_Render);

    // The canvas goes away before the node is drawn: the node still holds its own references.
    canvas.Notify(kAssetDeleted);
    EXPECT_EQ(renderer->GetSubBatchCount(), 0);
    // This resizes the same queue to the same single slot and writes nothing into it, so the node
    // reference taken earlier still describes the full batch and can be drawn below.
    EXPECT_EQ(WriteNode(*renderer, queue), -1) << "a batch without sub-batches writes no node";
    m_Device.ClearCalls();
    // Calls the node's draw function directly. The renderer has already let go of its buffers and
    // sheets, so what is drawn comes from the node's own data.
    node.renderCallback(queue, 0, ChannelAssigns(), 0);
    size_t draws = 0;
    for (const std::string& call : m_Device.GetCalls())
        draws += call.compare(0, 11, "DrawBuffers") == 0;
    EXPECT_EQ(draws, 3u);
    queue.Cleanup();
    // The count went from 1 to 2 with the renderer and 3 with the node, back to 2 when the canvas
    // was deleted, and to 1 now that the node is cleaned up.
    EXPECT_EQ(sheets[0]->GetRefCount(), 1);
    EXPECT_EQ(vertices->GetRefCount(), 1);
    GetRendererScene().ClearIntermediateRenderers();
    for (ShaderPropertySheet* sheet : sheets)
        sheet->Release();
    vertices->Release();
    indices->Release();
}

TEST_F(IntermediateRendererTest, CustomPropertiesAreCopiedOnWriteAndAnEqualContentSkipsTheCopy)
{
    // This renderer never enters a list, so the test owns and deletes it.
    std::unique_ptr<CountingIntermediateRenderer> renderer(MakeAt(Vector3f::zero));
    const Prismel::FastPropertyName tint("_Tint");
    ShaderPropertySheet* block = new ShaderPropertySheet(kMemRenderer);
    block->SetFloat(tint, 1.0f);
    // The copy decides by comparing hashes and does not compute the source's, so the hash has to
    // be refreshed after each change and before each copy.
    block->ComputeHash();

    renderer->CopyCustomPropertiesFrom(*block);
    const ShaderPropertySheet* own = renderer->GetOwnProperties();
    ASSERT_NE(nullptr, own);
    EXPECT_NE(block, own) << "the renderer keeps a copy, not the caller's block";
    EXPECT_EQ(own, renderer->GetCustomProperties()) << "and its nodes carry that copy";

    struct Case { const char* what; float value; bool heldByNode; bool expectSameSheet; };
    // The order matters: each case starts from the sheet the previous one left, with the value
    // going from 1 to 1, then 2, then 3.
    const Case cases[] = {
        { "the same content: nothing is copied", 1.0f, false, true },
        { "new content, no other holder: written in place", 2.0f, false, true },
        { "new content while a node still holds the sheet: a fresh copy", 3.0f, true, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The cast is needed to take and drop a reference as a node would. In the last case that
        // extra reference also keeps the old sheet alive once the renderer has moved to a new one.
        ShaderPropertySheet* before = const_cast<ShaderPropertySheet*>(renderer->GetOwnProperties());
        if (c.heldByNode)
            before->AddRef();
        block->SetFloat(tint, c.value);
        block->ComputeHash();
        renderer->CopyCustomPropertiesFrom(*block);
        EXPECT_EQ(c.expectSameSheet, renderer->GetOwnProperties() == before);
        EXPECT_EQ(renderer->GetOwnProperties(), renderer->GetCustomProperties());
        EXPECT_EQ(block->GetHash(), renderer->GetOwnProperties()->GetHash());
        if (c.heldByNode)
        {
            // The renderer refers to its sheet twice, as its own and as the one its nodes carry.
            // Both must have moved to the new copy for the count to fall to 1.
            EXPECT_EQ(1, before->GetRefCount()) << "the node's reference is the only one left on the old sheet";
            before->Release();
        }
    }
    block->Release();
}
