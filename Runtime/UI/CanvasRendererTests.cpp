// CanvasRenderer: what each setter marks, the order and reach of a sync
// (preserved batches when only the canvas moved), the material index
// errors, the sub-mesh and vertex limits with their one-time warnings, the
// pop record's doubled potential counts, inactive renderers, and the stored
// form through both writers and the safe reader.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Testing/LogCapture.h"

using namespace UI;

namespace
{
    // A mesh of subMeshes quads of four vertices each, one sub-mesh per quad.
    Mesh* QuadsMesh(uint32_t subMeshes, uint32_t verticesPerSubMesh = 4)
    {
        Mesh* mesh = NewMesh();
        mesh->ResizeVertices(subMeshes * verticesPerSubMesh, MeshTestMasks::kPos);
        mesh->SetSubMeshCount(subMeshes, false);
        for (uint32_t s = 0; s < subMeshes; s++)
        {
            // Each quad has its own vertices. With four per quad, s = 1 gives b = 4 and the
            // indices 4, 5, 6, 6, 7, 4. The casts to 16 bits need the highest vertex index to stay
            // within 65535.
            const uint16_t b = uint16_t(s * verticesPerSubMesh);
            const uint16_t quad[6] = {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 3), b};
            mesh->SetIndicesComplex(quad, 6, s, kPrimitiveTriangles, kIndicesSource16Bit);
        }
        return mesh;
    }

    // Sets up a canvas object with one child element whose main record is attached and synced, so
    // each test starts with no pending changes. Tests change the renderer, read its flags, then
    // call Sync and read the record in the canvas data.
    class CanvasRendererTest : public ObjectStoredFormTest
    {
    protected:
        void SetUp() override
        {
            ObjectStoredFormTest::SetUp();
            // The message tables are global, so the present ones are put aside here and given back
            // in TearDown. The class initialisers below run after the identifiers are set up and
            // before the handlers are built; keep that order.
            m_SavedTables = GameObject::DetachMessageTables();
            GameObject::InitializeMessageIdentifiers();
            CanvasRenderer::InitializeClass();
            Canvas::InitializeClass();
            GameObject::InitializeMessageHandlers();
            m_CanvasObject = &CreateGameObject("canvas", "Transform", "Canvas", nullptr);
            m_ElementObject = &CreateGameObject("element", "Transform", "CanvasRenderer", nullptr);
            m_ElementObject->GetComponentTransform().SetParent(&m_CanvasObject->GetComponentTransform());
            canvas = m_CanvasObject->QueryComponent<Canvas>();
            renderer = m_ElementObject->QueryComponent<CanvasRenderer>();
            // Attaches by hand, as a rebuild of the canvas's instruction list would, so that the
            // handle points at a record before Main is used.
            renderer->AttachToCanvas(fence, canvas, CanvasRenderer::kMainInstruction);
            Sync();
        }
        void TearDown() override
        {
            for (Object* o : m_Owned)
                DestroySingleObject(o);
            DestroyObjectHighLevel(m_CanvasObject);
            GameObject::RestoreMessageTables(m_SavedTables);
            CleanupCanvasManager();
            ObjectStoredFormTest::TearDown();
        }
        CanvasData& Data() { return canvas->GetCanvasData(); }
        // Looks the record up through the handle on each call, because clearing and attaching
        // again can move it. A reference kept across a rebuild could dangle.
        UIInstruction& Main() { return Data().instructions[renderer->GetHandle(CanvasRenderer::kMainInstruction).instructionIndex]; }
        // The frame's sync, as the canvas runs it; the dirty bits start clean.
        void Sync()
        {
            GetCanvasManager()->UpdateDirtyRenderers(fence, canvas);
            Data().dirty = 0;
        }
        template<class T> T* Own(T* object) { m_Owned.push_back(object); return object; }

        GameObject::MessageTables m_SavedTables;
        JobFence fence;
        Canvas* canvas = nullptr;
        CanvasRenderer* renderer = nullptr;
        GameObject* m_CanvasObject = nullptr;
        GameObject* m_ElementObject = nullptr;
        std::vector<Object*> m_Owned;
    };
}

TEST_F(CanvasRendererTest, SettersMarkTheirKindsAndQueueTheRendererOnce)
{
    EXPECT_EQ(renderer->GetSyncFlags(), 0) << "attaching marked everything and the sync cleared it";
    renderer->SetColor(ColorRGBAf(1, 0, 0, 1));
    renderer->SetColor(ColorRGBAf(0, 0, 1, 0.5F));
    EXPECT_TRUE(GetCanvasManager()->IsDirty(canvas, renderer));
    // 0x840 is kSyncColor (0x040) with kSyncBatch (0x800). The second SetColor adds no new bit.
    EXPECT_EQ(renderer->GetSyncFlags(), 0x840);
    Sync();
    EXPECT_EQ(Main().color.b, 1) << "one sync with the last colour";
    EXPECT_EQ(Main().color.a, 0.5F);
    EXPECT_FALSE(GetCanvasManager()->IsDirty(canvas, renderer));

    // The cases run in order on one renderer, and the "same" rows depend on the row before them.
    // The flags are sums of kinds: 0xA00 is culling and batch, 0x825 is batch, vertex data, bounds
    // and world rect. Clear gives 0xC6D, which is batch, cleared, colour, vertex data, material,
    // bounds and world rect. Setting a null mesh marks its kinds even though no mesh was set
    // before.
    struct Case { const char* what; void (*change)(CanvasRenderer&); uint16_t flags; } cases[] = {
        {"cull", [](CanvasRenderer& r) { r.SetShouldCull(true); }, 0xA00},
        {"same cull", [](CanvasRenderer& r) { r.SetShouldCull(true); }, 0},
        {"clip on", [](CanvasRenderer& r) { r.EnableRectClipping(Rectf(0, 0, 5, 5)); }, 0x810},
        {"same clip", [](CanvasRenderer& r) { r.EnableRectClipping(Rectf(0, 0, 5, 5)); }, 0},
        {"clip off", [](CanvasRenderer& r) { r.DisableRectClipping(); }, 0x810},
        {"mesh", [](CanvasRenderer& r) { r.SetMesh(nullptr); }, 0x825},
        {"material count", [](CanvasRenderer& r) { r.SetMaterialCount(2); }, 0x808},
        {"same count", [](CanvasRenderer& r) { r.SetMaterialCount(2); }, 0},
        {"null texture", [](CanvasRenderer& r) { r.SetTexture(nullptr); }, 0},
        {"clear", [](CanvasRenderer& r) { r.Clear(); }, 0xC6D},
    };
    for (const Case& c : cases)
    {
        c.change(*renderer);
        EXPECT_EQ(renderer->GetSyncFlags(), c.flags) << c.what;
        // Clears the flags, so the next row sees only the bits of its own change.
        Sync();
    }
}

TEST_F(CanvasRendererTest, MaterialIndicesOutOfRangeLogAndChangeNothing)
{
    Material* a = Own(ProduceForTests<Material>());
    Material* b = Own(ProduceForTests<Material>());
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(a, 0);
    renderer->SetMaterial(b, 1);
    Sync();
    LogCapture log;
    // With two materials the valid indices are 0 and 1, so these three fail. The pop call below is
    // the fourth failure, since the pop list is still empty. The messages are counted before the
    // getters run, so the count covers the setters alone.
    for (int index : {3, 2, -1})
        renderer->SetMaterial(a, index);
    renderer->SetPopMaterial(a, 0);
    EXPECT_EQ(log.Count("Failed setting material. Index is out of bounds."), 4u);
    EXPECT_EQ(renderer->GetSyncFlags(), 0) << "nothing changed";
    EXPECT_EQ(renderer->GetMaterial(1), b);
    EXPECT_EQ(renderer->GetMaterial(2), nullptr);
    EXPECT_EQ(renderer->GetMaterial(-1), nullptr);
    renderer->SetMaterial(b, 1);
    EXPECT_EQ(renderer->GetSyncFlags(), 0) << "the same material is no change";
}

TEST_F(CanvasRendererTest, TenSubMeshesWarnOncePerSetMeshAndDrawEight)
{
    Mesh* mesh = Own(QuadsMesh(10));
    // Twelve materials and ten sub-meshes both exceed the limit, so the 8 expected below can come
    // from neither count. Eight quads of 4 vertices and 6 indices give the 32 and 48.
    renderer->SetMaterialCount(12);
    LogCapture log;
    renderer->SetMesh(mesh);
    Sync();
    // A second sync with nothing changed must not repeat the warning.
    Sync();
    EXPECT_EQ(log.Count("Mesh '"), 1u) << log.Text();
    EXPECT_EQ(log.Count("has more than the 8 submeshes. Extra submeshes will be ignored."), 1u);
    EXPECT_EQ(Main().materialCount, 8);
    EXPECT_EQ(Data().potentialVertexCount, 32) << "the first eight sub-meshes only";
    EXPECT_EQ(Data().potentialIndexCount, 48);
    EXPECT_EQ(Main().vertexData, &mesh->GetSharedMeshData());
    // Setting the same mesh again is not skipped as unchanged, so the sub-mesh warning comes back.
    // The warning about too many vertices differs: it is given once in a renderer's life.
    renderer->SetMesh(mesh);
    EXPECT_EQ(log.Count("has more than the 8 submeshes"), 2u) << "again for the next SetMesh";
    renderer->SetMesh(nullptr);
    Sync();
    EXPECT_EQ(Main().vertexData, nullptr) << "the reference is given back";
    EXPECT_EQ(Data().potentialVertexCount, 0);
}

TEST_F(CanvasRendererTest, AnUndrawableMeshWarnsOncePerRenderer)
{
    Mesh* big = NewMesh();
    Own(big);
    big->ResizeVertices(70000, MeshTestMasks::kPos);
    const uint16_t tri[3] = {0, 1, 2};
    // The triangle uses only three vertices, so the whole-range flag is what brings the sub-mesh's
    // vertex count up to the mesh's 70000. The assertion below stops the test if that precondition
    // does not hold.
    big->SetIndicesComplex(tri, 3, 0, kPrimitiveTriangles, kIndicesSource16Bit | kIndicesWholeMeshRange);
    ASSERT_GT(big->GetSubMesh(0).vertexCount, 65535u);
    LogCapture log;
    renderer->SetMesh(big);
    Sync();
    renderer->SetColor(ColorRGBAf(1, 1, 1, 1));
    // Marks the vertex data by hand, so the next sync handles the same mesh again without a
    // SetMesh call.
    renderer->DirtySyncTypeFlag(CanvasRenderer::kSyncVertexData);
    Sync();
    renderer->SetMesh(big);
    Sync();
    EXPECT_EQ(log.Count("more than 65535 vertices"), 1u) << "a text re-made every frame must not flood the log: " << log.Text();
    EXPECT_EQ(Data().potentialVertexCount, 70000) << "the room is still counted; the batches leave the record out";
}

TEST_F(CanvasRendererTest, ACanvasMoveResyncsWithoutTouchingBatchesUnlessItSnapsToPixels)
{
    // 0x013 is world rect, transform and clip rect, the kinds in kSyncMoved; 0x813 adds
    // kSyncBatch. Pixel perfect costs the batches in the overlay mode but not in world space. The
    // last row moves the element itself, so the batch bit is set although the canvas announced the
    // change.
    struct Case { int mode; bool pixelPerfect; int flags; uint16_t expected; } cases[] = {
        {Canvas::kWorldSpace, true, kChangedThroughParent, 0x013},
        {Canvas::kScreenSpaceOverlay, false, kChangedThroughParent, 0x013},
        {Canvas::kScreenSpaceOverlay, true, kChangedThroughParent, 0x813},
        {Canvas::kWorldSpace, false, kPositionChanged, 0x813},
    };
    for (const Case& c : cases)
    {
        canvas->SetRenderMode(c.mode);
        canvas->SetPixelPerfect(c.pixelPerfect);
        // The announcement is made afresh for each row, so no row depends on whether the one
        // before used it up.
        renderer->SetNextTransformChangedTriggeredByCanvas();
        renderer->OnTransformChanged(c.flags);
        EXPECT_EQ(renderer->GetSyncFlags(), c.expected) << c.mode << c.pixelPerfect;
        Sync();
    }
    // A real move of the canvas: the element stays where it was in canvas space.
    canvas->SetRenderMode(Canvas::kWorldSpace);
    // Here the transform system sends the change, so the canvas has to announce it to its
    // renderers without help from the test.
    m_CanvasObject->GetComponentTransform().SetPosition(Vector3f(5, 0, 0));
    EXPECT_EQ(renderer->GetSyncFlags(), 0x013) << "the canvas marked its renderers as moved by it";
    Sync();
    EXPECT_FLOAT_EQ(Main().transform.MultiplyPoint3(Vector3f(0, 0, 0)).x, 0);
    m_ElementObject->GetComponentTransform().SetPosition(Vector3f(7, 0, 0));
    EXPECT_EQ(renderer->GetSyncFlags(), 0x813) << "a move of its own";
    // Calls the manager directly because Sync would zero the dirty bits that are checked below.
    // The canvas stands at 5 and the element at 7, so its x in canvas space is 2.
    GetCanvasManager()->UpdateDirtyRenderers(fence, canvas);
    EXPECT_FLOAT_EQ(Main().transform.MultiplyPoint3(Vector3f(0, 0, 0)).x, 2);
    EXPECT_TRUE(Data().IsDirty(kCanvasDataBatchesDirty));
    Data().dirty = 0;
    // Marks the same kinds as the move above but without the batch bit, so the two results differ
    // only through that bit.
    renderer->DirtySyncTypeFlagPreservingBatch(CanvasRenderer::kSyncMoved);
    GetCanvasManager()->UpdateDirtyRenderers(fence, canvas);
    EXPECT_FALSE(Data().IsDirty(kCanvasDataBatchesDirty)) << "a sync that cannot alter batches keeps them";
}

TEST_F(CanvasRendererTest, SiblingOrderAndParentingMarkTheListForRebuild)
{
    // A new sibling order changes which record comes first, not what a record holds. So the
    // instruction list is marked, and the renderer's own flags stay at zero.
    renderer->OnTransformChanged(kSiblingOrderChanged);
    EXPECT_TRUE(Data().IsDirty(kCanvasDataInstructionsDirty));
    EXPECT_EQ(renderer->GetSyncFlags(), 0) << "the rebuild re-syncs everything anyway";
    Data().dirty = 0;
    // Out from under the canvas: the old list must drop the record.
    m_ElementObject->GetComponentTransform().SetParent(nullptr);
    EXPECT_EQ(renderer->GetParentCanvas(), nullptr);
    EXPECT_TRUE(Data().IsDirty(kCanvasDataInstructionsDirty));
    // No call to SetParentCanvas is made here; the change of parent alone must lead the renderer
    // back to its canvas.
    m_ElementObject->GetComponentTransform().SetParent(&m_CanvasObject->GetComponentTransform());
    EXPECT_EQ(renderer->GetParentCanvas(), canvas);
}

TEST_F(CanvasRendererTest, APopRecordDoublesThePotentialCountsAndSyncsBothRecords)
{
    Mesh* mesh = Own(QuadsMesh(2));
    renderer->SetMesh(mesh);
    Sync();
    EXPECT_EQ(Data().potentialVertexCount, 8);
    renderer->SetHasPopInstruction(true);
    EXPECT_TRUE(Data().IsDirty(kCanvasDataInstructionsDirty)) << "the list rebuild attaches the pop record";
    // What the rebuild does, in order: the main record, the descendants, the pop record.
    ClearCanvasData(fence, Data());
    // The order fixes the indices used below: the main record becomes instruction 0 and the pop
    // record instruction 1.
    renderer->AttachToCanvas(fence, canvas, CanvasRenderer::kMainInstruction);
    renderer->AttachToCanvas(fence, canvas, CanvasRenderer::kPopInstruction);
    EXPECT_EQ(renderer->GetSyncFlag(), CanvasRenderer::kSyncBoth);
    Sync();
    // Both records draw the same mesh, so each needs its own room: 2 quads give 8 vertices and 12
    // indices, doubled to 16 and 24.
    EXPECT_EQ(Data().potentialVertexCount, 16);
    EXPECT_EQ(Data().potentialIndexCount, 24);
    ASSERT_EQ(Data().instructions.size(), 2u);
    renderer->SetColor(ColorRGBAf(0, 1, 0, 1));
    Sync();
    EXPECT_EQ(Data().instructions[0].color.g, 1);
    EXPECT_EQ(Data().instructions[1].color.g, 1);
    EXPECT_EQ(Data().instructions[1].depth, 1);
    // Culling must take back the room of both records, so the count falls from 16 to 0 and not to
    // 8.
    renderer->SetShouldCull(true);
    Sync();
    EXPECT_EQ(Data().potentialVertexCount, 0) << "a culled element needs no room";
}

TEST_F(CanvasRendererTest, AnInactiveRendererSyncsOnlyWhenCleared)
{
    Mesh* mesh = Own(QuadsMesh(1));
    renderer->SetMesh(mesh);
    Sync();
    m_ElementObject->Deactivate();
    renderer->SetColor(ColorRGBAf(0, 0, 0, 1));
    const uint16_t pending = renderer->GetSyncFlags();
    // Calls the renderer directly, so the result shows its own refusal to sync while inactive. The
    // record keeps its red of 1, where the waiting colour has 0.
    renderer->SyncDirtyElements(fence);
    EXPECT_EQ(renderer->GetSyncFlags(), pending) << "the change waits for the renderer";
    EXPECT_EQ(Main().color.r, 1);
    // Clear adds kSyncCleared, the bit that lets a sync run on an inactive renderer. It also
    // replaces the waiting colour, so the red of 0 never reaches the record.
    renderer->Clear();
    renderer->SyncDirtyElements(fence);
    EXPECT_EQ(renderer->GetSyncFlags(), 0);
    EXPECT_EQ(Main().vertexData, nullptr) << "a cleared record empties even while inactive";
    EXPECT_EQ(Main().color.r, 1) << "Clear resets the colour";
}

TEST_F(CanvasRendererTest, StoredRenderersRoundTripThroughBothWritersAndTheSafeReader)
{
    CanvasRenderer& source = Make<CanvasRenderer>();
    // Three of the four combinations run: both byte orders without type trees, and one order with
    // them.
    for (const bool trees : {false, true})
        for (const bool big : {false, true})
        {
            if (big && trees)
                continue; // the type-tree reader is tested in the file's own byte order
            CanvasRenderer& read = RoundTrip(source, trees, big);
            EXPECT_EQ(read.GetClassID(), CanvasRenderer::GetClassIDStatic());
            // A renderer that was just read has no canvas yet and so nothing to sync; loading
            // alone must not leave flags pending.
            EXPECT_EQ(read.GetSyncFlags(), 0);
            EXPECT_EQ(read.GetParentCanvas(), nullptr);
        }
}
