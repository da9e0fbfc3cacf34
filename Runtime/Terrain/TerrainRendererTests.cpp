// The terrain's patch quadtree on the recording null device: the level of
// detail a camera gets (fov 60, 720 pixels high), the transitions kept
// within one level (across a terrain border too), the edge masks, the patch
// renderers queued per material with their buffer references, the index
// lists of the sixteen edge masks and the buffers' recycling and refill
// after a device loss.
#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/GfxDeviceNull.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"
#include "Runtime/Terrain/TerrainIndexGenerator.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TerrainTestSupport.h"

namespace terrain_renderer_tests
{
// The caller owns the material: the tests that make one destroy it with DestroySingleObject at
// their end, since the fixture keeps no record of it.
Material* MakeMaterial()
{
    return static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

// The camera pieces the passes need (a device, the pass context, a 1280 x 720
// screen), without rebuilding the message tables the collider tests rely on.
class TerrainRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A failed fatal assertion here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(StartEngineClassesOnce());
        // The device comes first because the steps below may need one. It is a member of the
        // fixture, and gtest builds a new fixture for each test, so the recorded calls start empty
        // every time.
        SetGfxDevice(&m_Device);
        ShaderPassContextInitialize();
        // The screen manager already in place has to go before the creator is swapped and
        // InitScreenManager runs again. The 720 pixel height is an input of the error scale the
        // first test checks.
        ReleaseScreenManager();
        SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(1280, 720); });
        InitScreenManager();
    }
    void TearDown() override
    {
        // The lists are emptied while the cameras still exist; after DestroyAll the pointers in
        // m_Cameras dangle. A test's own TerrainRenderer is already gone by now, being a local of
        // the test body, so tests that queue patches clear the camera themselves before they
        // return.
        for (Camera* camera : m_Cameras)
            camera->ClearIntermediateRenderers();
        objects.DestroyAll();
        // The creator is reset between the release and the new init, so that later tests do not
        // get the 1280 x 720 screen of this fixture.
        ReleaseScreenManager();
        SetScreenManagerCreator(nullptr);
        InitScreenManager();
        ShaderPassContextCleanup();
        // The device is unset last, after the objects and the pass context that were made while it
        // was current.
        SetGfxDevice(nullptr);
    }
    Camera& MakeCameraAt(const Vector3f& position)
    {
        Camera& camera = *objects.MakeGameObject("Camera", position, "Camera").QueryComponent<Camera>();
        camera.SetFov(60.0f);
        m_Cameras.push_back(&camera);
        return camera;
    }
    // Sine hills of 2^levels patches a side over size.
    TerrainData& MakeData(int levels, const Vector3f& size = Vector3f(64.0f, 8.0f, 64.0f))
    {
        // Adjacent patches share their border samples, hence the one extra: 2 levels give 16 * 4 +
        // 1 = 65 samples a side, which is 4 x 4 patches at level 0 and a single root patch at
        // level 2.
        TerrainData& data = objects.MakeTerrainData((16 << levels) + 1, size);
        FillHeights(data.GetHeightmap(), SineHills);
        return data;
    }
    // Matches by prefix, so a recorded call may carry arguments after its name. The count runs
    // from the start of the test; to measure one step, take the difference of two counts.
    int CountCalls(const char* name) const
    {
        const std::vector<std::string>& calls = m_Device.GetCalls();
        return int(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(name, 0) == 0; }));
    }
    // Writes every renderer the camera was given into a queue, as culling
    // would, and cleans the nodes up again when asked.
    int WriteNodes(Camera& camera, RenderNodeQueue& queue)
    {
        IntermediateRenderers& list = camera.GetIntermediateRenderers();
        // The queue gets one slot per renderer up front, because each renderer is told to write at
        // its own index i.
        queue.Resize(size_t(list.GetRendererCount()));
        PerThreadPageAllocator pages(queue.GetPageAllocator());
        int written = 0;
        for (int i = 0; i < list.GetRendererCount(); ++i)
        {
            DeprecatedSourceData source = { list.GetSceneNodes()[i].renderer, -1.0f, i, &pages };
            // A renderer that wrote its node returns the index it was given; one with nothing to
            // draw returns -1 and is not counted. The nodes written stay in the queue, with their
            // buffer references, until the caller runs queue.Cleanup().
            if (list.GetSceneNodes()[i].renderer->AddAsRenderNode(queue, source) == i)
                ++written;
        }
        return written;
    }
    // Every node's visibility 0, then the given ones.
    static void SetVisibility(TerrainRenderer& renderer, std::initializer_list<std::array<int, 4> > nodes)
    {
        // Clearing first makes the given list the complete state of the tree, whatever an earlier
        // pass left behind.
        for (QuadTreeNode& node : renderer.GetNodes())
            node.m_Visibility = QuadTreeNode::kNotDrawn;
        // Each entry is x, z, level, visibility, with 0 not drawn, 1 split and 2 drawn. The result
        // of GetNode is used without a check, so the coordinates must lie inside the tree: at
        // level L of a tree with root level R, x and z run from 0 to 2^(R-L) - 1.
        for (const std::array<int, 4>& n : nodes)
            renderer.GetNode(n[0], n[1], n[2])->m_Visibility = n[3];
    }
    static std::map<int, int> DrawnPerLevel(TerrainRenderer& renderer)
    {
        // A level without a drawn patch gets no entry. The map is sorted by level and level 0 is
        // the finest, so the first key is the finest level drawn.
        std::map<int, int> levels;
        for (QuadTreeNode& node : renderer.GetNodes())
            if (node.m_Visibility == QuadTreeNode::kDrawn)
                levels[node.m_Level]++;
        return levels;
    }

    // Declared before the objects, so it is destroyed after them.
    GfxDeviceNull m_Device;
    TerrainTestObjects objects;
    // Not owned: the cameras belong to the game objects that objects destroys. The list exists so
    // that TearDown can clear their intermediate renderers first.
    std::vector<Camera*> m_Cameras;
};

TEST_F(TerrainRendererTest, ErrorScaleFollowsScreenHeightFieldOfViewAndPixelError)
{
    TerrainData& data = MakeData(2);
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    Camera& camera = MakeCameraAt(Vector3f(32.0f, 100.0f, 32.0f));
    renderer.RenderStep1(&camera, 0, 5.0f, 1000.0f);
    // The scale is the screen height over twice the tangent of half the field of view, divided by
    // the pixel error: 720 / (2 * tan 30°) = 623.54, and 623.54 / 5 = 124.708. Multiplied by a
    // patch's height error it gives the distance from which that error stays within 5 pixels.
    EXPECT_NEAR(renderer.GetErrorScale(), 124.708f, 0.01f);
    // A patch whose error is 0.5 is drawn whole beyond 0.5 * 124.708 ≈ 62.35.
    struct Case { float distance; int rootVisibility; };
    // The distances 62.0 and 62.8 sit closely on either side of the 62.35 threshold, so a small
    // error in the scale or in the distance measure flips one of them.
    const Case cases[] = { { 60.0f, QuadTreeNode::kSplit }, { 62.0f, QuadTreeNode::kSplit }, { 62.8f, QuadTreeNode::kDrawn }, { 90.0f, QuadTreeNode::kDrawn } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.distance);
        // Fixed errors take the shape of the hills out of the result, leaving the camera distance
        // as the one thing that differs between the cases.
        for (QuadTreeNode& node : renderer.GetNodes())
            node.m_MaxHeightError = node.m_Level == 0 ? 0.0f : 0.5f;
        QuadTreeNode& root = *renderer.GetRoot();
        // The camera hangs over the middle of the 64 x 64 terrain, so the nearest point of the
        // root's bounds is straight below it and its distance to the box is exactly c.distance.
        const float top = root.m_Bounds.GetMax().y;
        camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(32.0f, top + c.distance, 32.0f));
        renderer.RenderStep1(&camera, 0, 5.0f, 1000.0f);
        EXPECT_EQ(root.m_Visibility, c.rootVisibility);
    }
}

TEST_F(TerrainRendererTest, MaximumLodBoundsTheFinestLevelAndACameraInsideSplitsToIt)
{
    // Five levels give 513 samples and 32 x 32 patches at level 0, each 16 units wide; the root is
    // level 5.
    TerrainData& data = MakeData(5, Vector3f(512.0f, 40.0f, 512.0f));
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    // Inside the bounds of the patches below it (the hills reach 36 high).
    Camera& camera = MakeCameraAt(Vector3f(100.0f, 20.0f, 100.0f));
    struct Case { int maximumLod; int finest; };
    // The requested level is clamped to the levels that exist: -3 becomes 0, and 9 becomes 5,
    // where only the root can be drawn.
    const Case cases[] = { { 0, 0 }, { -3, 0 }, { 2, 2 }, { 9, 5 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.maximumLod);
        renderer.RenderStep1(&camera, c.maximumLod, 1.0f, 1000.0f);
        EXPECT_EQ(renderer.GetMaximumLodLevel(), c.finest);
        const std::map<int, int> levels = DrawnPerLevel(renderer);
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.begin()->first, c.finest) << "no level finer than the maximum is drawn";
        // The patch the camera is in is drawn at the finest level.
        const int span = 16 << c.finest;
        // A patch of level L covers 16 << L units here, so integer division turns the camera's
        // position 100 into its patch: 100 / 16 = 6 at level 0, 100 / 64 = 1 at level 2 and 100 /
        // 512 = 0 at level 5.
        const QuadTreeNode* under = renderer.GetNode(100 / span, 100 / span, c.finest);
        ASSERT_NE(under, nullptr);
        EXPECT_EQ(under->m_Visibility, QuadTreeNode::kDrawn);
    }
}

TEST_F(TerrainRendererTest, TransitionsSplitAPatchTwoLevelsCoarserOnceAndSetTheEdgeMask)
{
    // Three levels give 8 x 8 patches at level 0, with the root at level 3. Visibilities are set
    // by hand and step 1 is left out, so step 2 starts from a known tree.
    TerrainData& data = MakeData(3);
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    // Level 2 (0, 0) drawn whole; right of it (1, 0) split down to level 0 at (4, 0).
    SetVisibility(renderer, { { 0, 0, 3, 1 }, { 0, 0, 2, 2 }, { 1, 0, 2, 1 }, { 0, 1, 2, 2 }, { 1, 1, 2, 2 },
                              { 2, 0, 1, 1 }, { 3, 0, 1, 2 }, { 2, 1, 1, 2 }, { 3, 1, 1, 2 },
                              { 4, 0, 0, 2 }, { 5, 0, 0, 2 }, { 4, 1, 0, 2 }, { 5, 1, 0, 2 } });
    // The -x neighbour of (4, 0) at level 0 would be (3, 0), which lies inside the drawn level 2
    // patch (0, 0), since 3 >> 2 = 0. That is two levels coarser, one more than step 2 allows.
    QuadTreeNode& fine = *renderer.GetNode(4, 0, 0);
    renderer.RenderStep2();
    EXPECT_EQ(renderer.GetNode(0, 0, 2)->m_Visibility, QuadTreeNode::kSplit) << "the coarse patch split once";
    // This level 1 patch covers x 2 to 3 at level 0, so it is now the drawn patch left of the fine
    // one, a single level coarser.
    EXPECT_EQ(renderer.GetNode(1, 0, 1)->m_Visibility, QuadTreeNode::kDrawn);
    // The split shows up in the whole set of children: this one does not touch the fine patch but
    // has to be drawn too, or the area of its former parent would have a hole.
    EXPECT_EQ(renderer.GetNode(0, 0, 1)->m_Visibility, QuadTreeNode::kDrawn);
    EXPECT_EQ(renderer.GetNode(3, 0, 0)->m_Visibility, QuadTreeNode::kNotDrawn) << "not split further";
    // Bit 1 << direction stands for one edge, with 1 for -x, 2 for +x, 4 for +z and 8 for -z. A
    // set bit keeps the edge at full detail; a clear bit stitches it to a coarser neighbour.
    const int mask = renderer.CalculateEdgeMask(fine);
    EXPECT_EQ(mask & 1, 0) << "the -x edge is stitched to the coarser neighbour";
    EXPECT_EQ(mask & 8, 8) << "the terrain's -z border has no neighbour";
    EXPECT_EQ(mask & 2, 2) << "a neighbour at the same level";
}

TEST_F(TerrainRendererTest, BorderEdgesAreStitchedOnlyToACoarserNeighbourTerrain)
{
    TerrainData& leftData = MakeData(2);
    TerrainData& rightData = MakeData(2);
    TerrainRenderer left(1, PPtr<TerrainData>(&leftData), Vector3f::zero);
    TerrainRenderer right(2, PPtr<TerrainData>(&rightData), Vector3f(64.0f, 0.0f, 0.0f));
    SetVisibility(left, { { 0, 0, 2, 1 }, { 0, 0, 1, 2 }, { 1, 0, 1, 2 }, { 0, 1, 1, 2 }, { 1, 1, 1, 2 } });
    SetVisibility(right, { { 0, 0, 2, 2 } });
    // The level 1 patch (1, 0) touches the +x border of the left terrain, with the right terrain's
    // root, one level coarser, drawn beyond it.
    QuadTreeNode& border = *left.GetNode(1, 0, 1);
    EXPECT_EQ(left.CalculateEdgeMask(border) & 2, 2) << "no right neighbour: not stitched";
    // The arguments run left, top, right, bottom. A renderer stores only its own links, so both
    // sides have to be set.
    left.SetNeighbors(nullptr, nullptr, &right, nullptr);
    right.SetNeighbors(&left, nullptr, nullptr, nullptr);
    TerrainRenderer* owner = nullptr;
    // The lookup returns the node of the same level across the border, although that node is not
    // drawn itself: its parent, the root, is. The owner comes back as well, because the node lives
    // in the other renderer's tree.
    EXPECT_EQ(left.FindNeighborAndRenderer(border, TerrainRenderer::kDirectionPlusX, owner), right.GetNode(0, 0, 1));
    EXPECT_EQ(owner, &right);
    left.RenderStep2();
    right.RenderStep2();
    EXPECT_EQ(left.CalculateEdgeMask(border) & 2, 0) << "the coarser terrain across the border";
    EXPECT_EQ(right.GetRoot()->m_Visibility, QuadTreeNode::kDrawn) << "one level apart: nothing forced";
}

TEST_F(TerrainRendererTest, StepThreeQueuesOneRendererPerMaterialAndRefillsNothingTheSecondTime)
{
    TerrainData& data = MakeData(2);
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    Camera& camera = MakeCameraAt(Vector3f(32.0f, 200.0f, 32.0f));
    Material* materials[3] = { MakeMaterial(), MakeMaterial(), MakeMaterial() };
    dynamic_array<Material*> splat(kMemTempAlloc);
    splat.assign(materials, materials + 3);
    // The splat distance of 1000 reaches well past the camera's height of 200, so the drawn
    // patches take the splat materials and step 3 can be given a null base material.
    renderer.RenderStep1(&camera, 0, 5.0f, 1000.0f);
    renderer.RenderStep2();
    const std::map<int, int> levels = DrawnPerLevel(renderer);
    int drawn = 0;
    for (const auto& l : levels)
        drawn += l.second;
    ASSERT_GT(drawn, 0);

    renderer.RenderStep3(&camera, 0, false, 0, nullptr, splat, nullptr);
    EXPECT_EQ(camera.GetIntermediateRenderers().GetRendererCount(), drawn * 3);
    // Counted after step 3, so the uploads measured below are those made while the render nodes
    // are written. Step 3 itself only queues the patch renderers.
    const int before = CountCalls("UpdateBuffer");
    RenderNodeQueue queue(kMemTempAlloc);
    EXPECT_EQ(WriteNodes(camera, queue), drawn * 3);
    const int filled = CountCalls("UpdateBuffer") - before;
    // A lower bound, because index buffers are uploaded too, and how many depends on the number of
    // different edge masks among the drawn patches.
    EXPECT_GE(filled, drawn) << "one vertex upload per drawn patch at least";
    // Three nodes of one patch hold the same two buffers, a reference each.
    const QuadTreeNodeRenderData* first = static_cast<const QuadTreeNodeRenderData*>(queue.GetNode(0).rendererData);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->stride, 32);
    // The patch is drawn as a triangle list, so its index count is a whole number of triangles.
    EXPECT_EQ(first->indexCount % 3, 0);
    // One reference belongs to the quadtree node and one to each of the three render nodes. Those
    // extra references keep the buffer from being refilled while a queued draw still needs it.
    EXPECT_EQ(first->vertexBuffer->GetRefCount(), 4);
    queue.Cleanup();
    QuadTreeNode* drawnNode = nullptr;
    // The loop ends with the last drawn node; which one it is does not matter, as the cleanup
    // released the render nodes' references on them all.
    for (QuadTreeNode& node : renderer.GetNodes())
        if (node.m_Visibility == QuadTreeNode::kDrawn)
            drawnNode = &node;
    ASSERT_NE(drawnNode, nullptr);
    EXPECT_EQ(drawnNode->m_VertexBuffer->GetRefCount(), 1) << "only the node's own after cleanup";
    camera.ClearIntermediateRenderers();

    // Again without a step 1: the same patches, no buffer refilled.
    renderer.RenderStep3(&camera, 0, false, 0, nullptr, splat, nullptr);
    // The baseline is read after step 3, so an upload during the second round of node writing
    // would show as a difference.
    const int again = CountCalls("UpdateBuffer");
    RenderNodeQueue second(kMemTempAlloc);
    EXPECT_EQ(WriteNodes(camera, second), drawn * 3);
    EXPECT_EQ(CountCalls("UpdateBuffer"), again);
    second.Cleanup();
    // Must happen before the test returns: the queued patch renderers point to nodes of the local
    // TerrainRenderer, which is destroyed before TearDown gets to the cameras.
    camera.ClearIntermediateRenderers();

    // A renderer without a node writes none.
    QuadTreeNodeRenderer* lone = new QuadTreeNodeRenderer();
    // Initialize sets only the common renderer state and attaches no quadtree node, so
    // AddAsRenderNode has nothing to write and returns -1.
    lone->Initialize(Matrix4x4f::identity, AABB(), PPtr<Material>(), 0, kShadowCastingOff, false);
    RenderNodeQueue third(kMemTempAlloc);
    third.Resize(1);
    PerThreadPageAllocator pages(third.GetPageAllocator());
    DeprecatedSourceData source = { lone, -1.0f, 0, &pages };
    EXPECT_EQ(lone->AddAsRenderNode(third, source), -1);
    // Deleted by hand, because this renderer was never given to a camera.
    delete lone;
    for (Material* material : materials)
        DestroySingleObject(material);
}

TEST_F(TerrainRendererTest, PatchBuffersAreRecycledOldestFirstReplacedWhileReferencedAndRefilledAfterALoss)
{
    TerrainData& data = MakeData(2);
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    EXPECT_EQ(renderer.GetPatchVertexStride(), 32);
    SharedGfxBuffer* a = nullptr;
    SharedGfxBuffer* b = nullptr;
    renderer.GetPatchVertexStream(0, 0, 0, &a);
    renderer.GetPatchVertexStream(1, 0, 0, &b);
    ASSERT_NE(a, nullptr);
    // 289 vertices of 32 bytes make 9248.
    EXPECT_EQ(a->GetBuffer()->GetBufferSize(), 9248u);
    // Reclaiming a before b fixes the order of the pool, which the next request must follow by
    // taking a and leaving b as the only free buffer.
    renderer.ReclaimPatchVertexBuffer(a);
    renderer.ReclaimPatchVertexBuffer(b);
    SharedGfxBuffer* c = nullptr;
    renderer.GetPatchVertexStream(2, 0, 0, &c);
    EXPECT_EQ(c, a) << "the oldest free buffer first";
    // One a queued draw still holds is not refilled: a new one replaces it.
    b->AddRef();
    SharedGfxBuffer* d = nullptr;
    renderer.GetPatchVertexStream(3, 0, 0, &d);
    EXPECT_NE(d, b);
    EXPECT_EQ(b->GetRefCount(), 1) << "the pool's reference dropped";
    // This was the last reference to b, as the pool dropped its own when it found the buffer in
    // use.
    b->Release();
    renderer.ReclaimPatchVertexBuffer(c);
    renderer.ReclaimPatchVertexBuffer(d);

    SharedGfxBuffer* indices = renderer.GetPatchIndexBuffer(15);
    // Mask 15 stitches nothing: 16 * 16 quads * 2 triangles * 3 = 1536 indices of two bytes each.
    EXPECT_EQ(indices->GetBuffer()->GetBufferSize(), 1536u * 2);
    EXPECT_EQ(renderer.GetPatchIndexBuffer(31), indices) << "the mask modulo 16";
    // Mask 0 stitches all four edges, at 8 triangles fewer each: (512 - 32) * 3 = 1440 indices.
    EXPECT_EQ(renderer.GetPatchIndexBuffer(0)->GetBuffer()->GetBufferSize(), 1440u * 2);

    // A device loss: the next draw refills every vertex and index buffer.
    Camera& camera = MakeCameraAt(Vector3f(32.0f, 200.0f, 32.0f));
    dynamic_array<Material*> none(kMemTempAlloc);
    Material* base = MakeMaterial();
    // No splat distance: every patch draws once, with the base material.
    renderer.RenderStep1(&camera, 0, 5.0f, 0.0f);
    renderer.RenderStep2();
    renderer.RenderStep3(&camera, 0, false, 0, nullptr, none, base);
    RenderNodeQueue queue(kMemTempAlloc);
    const int nodes = WriteNodes(camera, queue);
    ASSERT_GT(nodes, 0);
    queue.Cleanup();
    camera.ClearIntermediateRenderers();
    // A set, because patches with the same edge mask share one index buffer. Counting it once per
    // patch would expect more uploads than a refill makes.
    std::set<GfxBufferNull*> used;
    for (QuadTreeNode& node : renderer.GetNodes())
        if (node.m_Visibility == QuadTreeNode::kDrawn)
        {
            used.insert(static_cast<GfxBufferNull*>(node.m_VertexBuffer->GetBuffer()));
            used.insert(static_cast<GfxBufferNull*>(node.m_IndexBuffer->GetBuffer()));
        }
    // Only the device buffers are marked lost; the nodes' dirty flags are not touched. The refill
    // therefore has to come from PrepareBuffers noticing the lost state.
    for (GfxBufferNull* buffer : used)
        buffer->SetLost();
    renderer.RenderStep3(&camera, 0, false, 0, nullptr, none, base);
    // Read after step 3, since the refill happens when the nodes are written.
    const int before = CountCalls("UpdateBuffer");
    RenderNodeQueue again(kMemTempAlloc);
    EXPECT_EQ(WriteNodes(camera, again), nodes);
    again.Cleanup();
    camera.ClearIntermediateRenderers();
    EXPECT_EQ(CountCalls("UpdateBuffer") - before, int(used.size())) << "every vertex and index buffer drawn";
    for (QuadTreeNode& node : renderer.GetNodes())
        if (node.m_Visibility == QuadTreeNode::kDrawn)
        {
            EXPECT_FALSE(node.m_VertexBuffer->GetBuffer()->IsLost());
            EXPECT_FALSE(node.m_IndexBuffer->GetBuffer()->IsLost());
        }
    DestroySingleObject(base);
}

TEST_F(TerrainRendererTest, ATerrainDroppedBetweenCullingAndDrawingDrawsNothingAndIsFreedLater)
{
    TerrainData& data = MakeData(2);
    Terrain& terrain = objects.MakeTerrain(&data);
    Camera& camera = MakeCameraAt(Vector3f(32.0f, 200.0f, 32.0f));
    Material* base = MakeMaterial();
    dynamic_array<Material*> none(kMemTempAlloc);
    // The entry belongs to the terrain and must not be used after the Flush below, which drops the
    // renderer it holds.
    Terrain::Renderer* entry = terrain.GetRenderer(&camera, true);
    ASSERT_NE(entry, nullptr);
    entry->terrain->RenderStep1(&camera, 0, 5.0f, 0.0f);
    entry->terrain->RenderStep2();
    entry->terrain->RenderStep3(&camera, 0, false, 0, nullptr, none, base);
    ASSERT_GT(camera.GetIntermediateRenderers().GetRendererCount(), 0);
    // The count is static, shared by all terrains, so the check after the Flush compares against
    // this value and not against zero.
    const size_t before = Terrain::GetRetiredRendererCount();

    // A camera script disables the terrain (or swaps its data) before the camera draws.
    terrain.Flush();
    EXPECT_EQ(Terrain::GetRetiredRendererCount(), before + 1) << "kept while the queued patches point into it";
    // With false, a renderer dropped in the current frame is kept, as a camera may still have
    // patches of it queued. With true, as below, it is freed at once.
    Terrain::FreeRetiredRenderers(false);
    EXPECT_EQ(Terrain::GetRetiredRendererCount(), before + 1) << "not within the frame it was dropped in";
    RenderNodeQueue queue(kMemTempAlloc);
    // The camera's list is still full here; the patches see that their terrain renderer is retired
    // and decline to write a node.
    EXPECT_EQ(WriteNodes(camera, queue), 0) << "its patches write no node";
    queue.Cleanup();
    // The list goes before the forced free, because its patch renderers still point into the
    // retired terrain renderer.
    camera.ClearIntermediateRenderers();
    Terrain::FreeRetiredRenderers(true);
    EXPECT_EQ(Terrain::GetRetiredRendererCount(), 0u);
    DestroySingleObject(base);
}

TEST_F(TerrainRendererTest, MeshPatchesAreTheLevelZeroPatchesNamedByTheirXThenZ)
{
    TerrainData& data = MakeData(2);
    data.SetName("T");
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    dynamic_array<Mesh*> meshes(kMemTempAlloc);
    ASSERT_TRUE(renderer.CreateMeshPatches(meshes));
    // Two levels give 4 x 4 patches at level 0, so n is 4: entry 4 is x 0, z 1, and entry 5 is x
    // 1, z 1.
    ASSERT_EQ(meshes.size(), 16u);
    EXPECT_STREQ(meshes[0]->GetName(), "T[0][0]");
    EXPECT_STREQ(meshes[1]->GetName(), "T[1][0]") << "out[z * n + x], x first in the name";
    EXPECT_STREQ(meshes[4]->GetName(), "T[0][1]");
    EXPECT_STREQ(meshes[15]->GetName(), "T[3][3]");
    EXPECT_EQ(meshes[5]->GetVertexCount(), 289u);
    EXPECT_EQ(meshes[5]->GetHideFlags(), 61);
    // The patch (1, 1) sits where its heightmap patch does.
    const AABB expected = data.GetHeightmap().CalculateBounds(1, 1, 0);
    // Only x and z are compared, which is enough to show that x and z were not swapped or offset.
    EXPECT_NEAR(meshes[5]->GetLocalAABB().GetCenter().x, expected.GetCenter().x, 1e-3f);
    EXPECT_NEAR(meshes[5]->GetLocalAABB().GetCenter().z, expected.GetCenter().z, 1e-3f);
    // CreateMeshPatches hands the meshes over, so the test destroys them.
    for (Mesh* mesh : meshes)
        DestroySingleObject(mesh);
}

TEST_F(TerrainRendererTest, SharedMeshDataPatchesAreTheLevelZeroPatchesMeetingTheBoundsAsPositionsAndOneStrip)
{
    TerrainData& data = MakeData(2);
    TerrainRenderer renderer(1, PPtr<TerrainData>(&data), Vector3f::zero);
    unsigned int stripCount = 0;
    // Mask 15 is the strip without stitching, which the patches below are expected to carry
    // unchanged.
    const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(15, stripCount);
    const AABB patch11 = data.GetHeightmap().CalculateBounds(1, 1, 0);
    const AABB patch32 = data.GetHeightmap().CalculateBounds(3, 2, 0);
    const AABB whole = data.GetHeightmap().CalculateBounds();
    const AABB far(Vector3f(-1000.0f, 0.0f, -1000.0f), Vector3f(1.0f, 1.0f, 1.0f));
    // A small box inside one patch finds it alone; the whole terrain all 16; far off none.
    const struct { AABB bounds; size_t count; } cases[] = {
        { AABB(patch11.GetCenter(), Vector3f(0.01f, 1000.0f, 0.01f)), 1 }, { whole, 16 }, { far, 0 } };
    for (const auto& c : cases)
    {
        dynamic_array<SharedMeshData*> out(kMemTempAlloc);
        // True means that the terrain data was there, not that a patch was found: the far box also
        // returns true, with an empty list.
        ASSERT_TRUE(renderer.CreateSharedMeshDataPatches(out, c.bounds));
        EXPECT_EQ(out.size(), c.count);
        // Each returned mesh carries a reference owned by the caller.
        for (SharedMeshData* mesh : out)
            mesh->Release(kMemVertexData);
    }
    dynamic_array<SharedMeshData*> out(kMemTempAlloc);
    ASSERT_TRUE(renderer.CreateSharedMeshDataPatches(out, AABB(patch32.GetCenter(), Vector3f(0.01f, 1000.0f, 0.01f))));
    ASSERT_EQ(out.size(), 1u);
    const SharedMeshData& mesh = *out[0];
    EXPECT_EQ(mesh.GetVertexCount(), 289u);
    EXPECT_EQ(mesh.m_VertexData.GetChannelMask(), 1u << kShaderChannelVertex) << "positions only";
    ASSERT_EQ(mesh.GetIndexCount(), stripCount);
    EXPECT_EQ(std::memcmp(mesh.m_IndexBuffer.data(), strip, stripCount * sizeof(uint16_t)), 0);
    ASSERT_EQ(mesh.m_SubMeshes.size(), 1u);
    EXPECT_EQ(mesh.m_SubMeshes[0].topology, kPrimitiveTriangleStrip);
    EXPECT_EQ(mesh.m_SubMeshes[0].indexCount, stripCount);
    EXPECT_EQ(mesh.m_SubMeshes[0].vertexCount, 289u);
    // The positions are those of patch (3, 2): every one inside its bounds.
    StrideIterator<Vector3f> positions = mesh.m_VertexData.MakeStrideIterator<Vector3f>(kShaderChannelVertex);
    // The small margin absorbs rounding between the stored positions and the computed bounds.
    const Vector3f lo = patch32.GetMin() - Vector3f(1e-3f, 1e-3f, 1e-3f), hi = patch32.GetMax() + Vector3f(1e-3f, 1e-3f, 1e-3f);
    // Failures are summed and checked once, so a wrong patch gives one message and not up to 289.
    int outside = 0;
    for (int v = 0; v < 289; ++v, ++positions)
    {
        const Vector3f p = *positions;
        outside += p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z || p.z > hi.z;
    }
    EXPECT_EQ(outside, 0);
    out[0]->Release(kMemVertexData);
}

// --- Index lists ---

struct ListFacts
{
    int triangles = 0;
    double area = 0.0;
    bool allClockwise = true;
    bool oddOnStitchedEdge = false;
    std::vector<int> quadCover = std::vector<int>(256, 0);
};

// Takes a plain triangle list over the 17 x 17 vertices of a patch, numbered x * 17 + z: index 18
// is x 1, z 1. A clear bit in the mask marks a stitched edge.
ListFacts Examine(int mask, const uint32_t* indices, size_t count)
{
    ListFacts facts;
    const bool stitched[4] = { (mask & 1) == 0, (mask & 2) == 0, (mask & 4) == 0, (mask & 8) == 0 };
    for (size_t i = 0; i + 2 < count + 0; i += 3)
    {
        int x[3], z[3];
        for (int k = 0; k < 3; ++k)
            x[k] = int(indices[i + k]) / 17, z[k] = int(indices[i + k]) % 17;
        // Twice the signed area in the x, z plane, negative for clockwise. Indices 0, 1, 17 are
        // the points (0, 0), (0, 1), (1, 0) and give 0 * 0 - 1 * 1 = -1, an area of 0.5.
        const double cross = double(x[1] - x[0]) * (z[2] - z[0]) - double(z[1] - z[0]) * (x[2] - x[0]);
        // The comparison is strict, so a triangle without area fails as well.
        facts.allClockwise &= cross < 0.0;
        facts.area += std::fabs(cross) * 0.5;
        facts.triangles++;
        for (int k = 0; k < 3; ++k)
        {
            // A coarser neighbour has a vertex only at every second position of the shared edge. A
            // vertex at, say, z 3 on a stitched x 0 edge would meet the middle of the neighbour's
            // segment and could open a crack. The corners, 0 and 16, are even and never count.
            const bool odd = (x[k] % 2 == 1 && ((stitched[3] && z[k] == 0) || (stitched[2] && z[k] == 16))) ||
                             (z[k] % 2 == 1 && ((stitched[0] && x[k] == 0) || (stitched[1] && x[k] == 16)));
            facts.oddOnStitchedEdge |= odd;
        }
        // The quad holding the centroid, weighted by area in half-quads.
        const double cx = (x[0] + x[1] + x[2]) / 3.0, cz = (z[0] + z[1] + z[2]) / 3.0;
        facts.quadCover[size_t(int(cz) * 16 + int(cx))] += int(std::lround(std::fabs(cross)));
    }
    return facts;
}

TEST(TerrainPatchIndices, EveryMaskCoversThePatchClockwiseAndStitchesOnEvenVertices)
{
    for (int mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE(mask);
        dynamic_array<uint32_t> list(kMemTempAlloc);
        TerrainIndexGenerator::BuildTriangleList(mask, list);
        int stitchedEdges = 0;
        for (int bit = 0; bit < 4; ++bit)
            stitchedEdges += (mask & (1 << bit)) == 0;
        // 16 * 16 quads make 512 triangles. With one stitched edge that leaves 504, or 1512
        // indices.
        EXPECT_EQ(list.size(), size_t(3 * (512 - 8 * stitchedEdges))) << "8 triangles fewer per stitched edge";
        const ListFacts facts = Examine(mask, list.data(), list.size());
        EXPECT_TRUE(facts.allClockwise);
        // An exact comparison works here, because the areas are multiples of 0.5 and add up
        // without rounding.
        EXPECT_DOUBLE_EQ(facts.area, 256.0) << "the 16 x 16 quads, each once";
        EXPECT_FALSE(facts.oddOnStitchedEdge);

        // The strip keeps the triangles and their winding.
        unsigned int count = 0;
        const uint16_t* strip = TerrainIndexGenerator::GetOptimizedIndexStrip(mask, count);
        ASSERT_NE(strip, nullptr);
        dynamic_array<uint32_t> back(kMemTempAlloc);
        // Turning the strip back into a list must give the same number of indices, so the
        // triangles without area that a strip uses to join its runs may not remain.
        Destripify(strip, count, back);
        EXPECT_EQ(back.size(), list.size());
        const ListFacts again = Examine(mask, back.data(), back.size());
        EXPECT_TRUE(again.allClockwise);
        EXPECT_DOUBLE_EQ(again.area, 256.0);
    }
    EXPECT_EQ(3 * 512, 1536);
}

TEST(TerrainPatchIndices, StripsAreCachedPerMaskModuloSixteen)
{
    unsigned int first = 0, second = 0, wrapped = 0;
    const uint16_t* a = TerrainIndexGenerator::GetOptimizedIndexStrip(1, first);
    const uint16_t* b = TerrainIndexGenerator::GetOptimizedIndexStrip(1, second);
    const uint16_t* c = TerrainIndexGenerator::GetOptimizedIndexStrip(17, wrapped);
    // The pointers are compared, not the contents: a second request must return the cached strip
    // itself.
    EXPECT_EQ(a, b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(c, a) << "mask 17 is entry 1";
    // The count is written on a cached request as well, and for the wrapped mask.
    EXPECT_EQ(wrapped, first);
}
}
