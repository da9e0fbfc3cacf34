// Canvas: the rect transform it drives in each render mode, the list
// rebuild with nested canvases and pop records, the batch build (a group at
// alpha 0 draws nothing), the setters' clamps and forwarding, the manager's
// draw order, and the stored form through both writers and the safe reader
// with damaged values.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTestSupport.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasClassesTestSupport.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

using namespace UI;

namespace
{
    // The fixture for the canvas tests. Node, CanvasNode and Image build small hierarchies,
    // m_Roots and m_Owned record what must be destroyed afterwards, and the screen size set in
    // SetUp is the one behind the expected sizes and positions in the tests.
    class CanvasTest : public CameraTestBase
    {
    protected:
        void SetUp() override
        {
            // The order matters: the base environment comes first, then the canvas classes that
            // the nodes are made from, then the screen. 1280 x 720 is fixed here because tests
            // compare against numbers derived from it, such as 640 x 360 at scale factor 2.
            CameraTestBase::SetUp();
            m_Classes.reset(new CanvasClassesForTests());
            UseScreen(1280, 720);
        }
        void TearDown() override
        {
            // The reverse of SetUp. The game objects go first because their renderers still refer
            // to the meshes and materials in m_Owned; the classes go only once no object of them
            // is left, and the base last.
            for (GameObject* gameObject : m_Roots)
                DestroyObjectHighLevel(gameObject);
            for (Object* o : m_Owned)
                DestroySingleObject(o);
            m_Classes.reset();
            CameraTestBase::TearDown();
        }
        // Makes a game object with a RectTransform and up to two more components. The class names
        // form a list ended by nullptr, so a null c1 or c2 simply ends it early. A node without a
        // parent is recorded in m_Roots; a child is not, because it is destroyed together with its
        // root.
        GameObject& Node(const char* name, GameObject* parent, const char* c1 = nullptr, const char* c2 = nullptr)
        {
            GameObject& gameObject = CreateGameObject(name, "RectTransform", c1, c2, nullptr);
            if (parent != nullptr)
                gameObject.GetComponentTransform().SetParent(&parent->GetComponentTransform());
            else
                m_Roots.push_back(&gameObject);
            return gameObject;
        }
        // The query result is dereferenced without a check because Node has just added the
        // component by that name.
        Canvas& CanvasNode(const char* name, GameObject* parent = nullptr) { return *Node(name, parent, "Canvas").QueryComponent<Canvas>(); }
        // An image: a renderer with one quad.
        CanvasRenderer& Image(const char* name, GameObject* parent)
        {
            // The renderer gets no material here. Tests that count batches by material add one
            // with SetMaterialCount and SetMaterial.
            CanvasRenderer& r = *Node(name, parent, "CanvasRenderer").QueryComponent<CanvasRenderer>();
            // One quad serves every image of a test. It is made on first use and handed to
            // m_Owned, so it outlives the renderers that draw it and is destroyed once.
            if (m_Quad == nullptr)
            {
                m_Quad = NewMesh();
                m_Owned.push_back(m_Quad);
                // The vertices are sized before the indices are set, since the indices 0 to 3
                // refer to them. The two triangles 0,1,2 and 2,3,0 share the edge between vertices
                // 0 and 2.
                m_Quad->ResizeVertices(4, MeshTestMasks::kPos);
                const uint16_t quad[6] = {0, 1, 2, 2, 3, 0};
                m_Quad->SetIndicesComplex(quad, 6, 0, kPrimitiveTriangles, kIndicesSource16Bit);
            }
            r.SetMesh(m_Quad);
            return r;
        }
        static RectTransform& Rect(Canvas& c) { return *c.GetRectTransform(); }

        // Held by pointer so that its lifetime can be set by hand: it is built after the base
        // SetUp has run and released before the base TearDown.
        std::unique_ptr<CanvasClassesForTests> m_Classes;
        // Only parentless nodes are listed. A test that destroys its roots itself must also clear
        // this list, or TearDown would destroy them a second time.
        std::vector<GameObject*> m_Roots;
        std::vector<Object*> m_Owned;
        Mesh* m_Quad = nullptr;
    };
}

// Goes through world space, overlay and camera mode on one canvas, so each step also shows that
// the new mode replaces the values left by the one before it.
TEST_F(CanvasTest, RenderModesDriveTheRectTransform)
{
    Canvas& canvas = CanvasNode("canvas");
    EXPECT_EQ(canvas.GetRenderMode(), Canvas::kWorldSpace) << "a canvas made in code";
    // A size that no screen mode would give here, so a canvas that wrongly drove its rect
    // transform in world space would show.
    Rect(canvas).SetSizeDelta(Vector2f(10, 20));
    canvas.UpdateCanvasRectTransform(true);
    EXPECT_EQ(Rect(canvas).GetSizeDelta(), Vector2f(10, 20)) << "world space leaves the rect transform alone";

    canvas.SetScaleFactor(2);
    canvas.SetRenderMode(Canvas::kScreenSpaceOverlay);
    // The size is the screen divided by the scale factor: 1280 / 2 by 720 / 2. The position is the
    // screen's centre in pixels, 1280 / 2 by 720 / 2, which is not divided by the scale factor;
    // the two agree here only because the factor is 2.
    EXPECT_EQ(Rect(canvas).GetSizeDelta(), Vector2f(640, 360));
    EXPECT_EQ(Rect(canvas).GetAnchoredPosition(), Vector2f(640, 360));
    EXPECT_EQ(Rect(canvas).GetLocalScale(), Vector3f(2, 2, 1));
    EXPECT_EQ(Rect(canvas).GetPivot(), Vector2f(0.5F, 0.5F));
    EXPECT_EQ(Rect(canvas).GetAnchorMin(), Vector2f(0, 0));

    Camera& camera = MakeCamera();
    camera.SetFov(60);
    // A position off the origin with three different coordinates, so that a canvas placed without
    // regard to the camera cannot pass.
    camera.GetGameObject().GetComponentTransform().SetPosition(Vector3f(1, 2, 3));
    canvas.SetScaleFactor(1);
    canvas.SetCamera(PPtr<Camera>(&camera));
    canvas.SetRenderMode(Canvas::kScreenSpaceCamera);
    EXPECT_EQ(canvas.GetRenderMode(), Canvas::kScreenSpaceCamera);
    // The world size of one pixel at the plane distance of 100. With a field of view of 60 degrees
    // the view is 2 * 100 * tan(30), about 115.47 units high there; spread over 720 pixels that is
    // about 0.1604 units each.
    const float u = 2 * 100 * std::tan(Deg2Rad(30)) / 720;
    EXPECT_NEAR(Rect(canvas).GetLocalScale().x, u, 1e-6F);
    EXPECT_NEAR(Rect(canvas).GetLocalScale().z, u, 1e-6F);
    EXPECT_EQ(Rect(canvas).GetSizeDelta(), Vector2f(1280, 720));
    // The camera stands at (1, 2, 3) and is not rotated, so the canvas keeps its x of 1 and lies
    // at z = 3 + 100 = 103.
    const Vector3f p = Rect(canvas).GetPosition();
    EXPECT_NEAR(p.x, 1, 1e-4F);
    EXPECT_NEAR(p.z, 103, 1e-4F) << "the plane distance in front of the camera";
    canvas.SetScaleFactor(2);
    // The scale factor multiplies the size of a pixel, so each canvas unit now covers two pixels,
    // about 0.3208 world units.
    EXPECT_NEAR(Rect(canvas).GetLocalScale().x, 2 * u, 1e-6F);
    // The canvas still holds its reference to the destroyed camera. The effective mode is worked
    // out from whether that camera exists, so it changes without any call on the canvas.
    Destroy(camera);
    EXPECT_EQ(canvas.GetRenderMode(), Canvas::kScreenSpaceOverlay) << "camera mode without a camera";
}

// Two different rules for a nested canvas are covered: the scale factor set on it goes to the
// root, while its sorting order is dropped unless it overrides sorting.
TEST_F(CanvasTest, SettersClampAndForwardToTheRoot)
{
    Canvas& root = CanvasNode("root");
    Canvas& nested = CanvasNode("nested", root.GetGameObjectPtr());
    ASSERT_EQ(nested.GetParentCanvas(), &root);
    nested.SetScaleFactor(0.00001F);
    EXPECT_EQ(root.GetScaleFactor(), 0.0001F) << "forwarded to the root and raised";
    // The value stays at 0.0001 from the call before, which tells an ignored NaN apart from one
    // replaced by a default such as 1.
    root.SetScaleFactor(NAN);
    EXPECT_EQ(root.GetScaleFactor(), 0.0001F) << "not a number is ignored";
    // The range ends at 1, so 3 is lowered to it; 0 becomes 0.1 below.
    root.SetSortingBucketNormalizedSize(3);
    EXPECT_EQ(root.GetSortingBucketNormalizedSize(), 1);
    root.SetSortingBucketNormalizedSize(0);
    EXPECT_EQ(root.GetSortingBucketNormalizedSize(), 0.1F) << "0 reads as the default";
    nested.SetSortingOrder(7);
    EXPECT_EQ(nested.GetSortingOrder(), 0) << "a nested canvas without override sorting keeps its parent's";
    nested.SetOverrideSorting(true);
    // The order is given again because the first call had no effect: the 7 passed before
    // overriding was not remembered.
    nested.SetSortingOrder(7);
    EXPECT_EQ(nested.GetSortingOrder(), 7);
    EXPECT_EQ(GetCanvasManager()->GetRenderOrder(&nested), 1) << "an overriding canvas sorts on its own";
    // This setter saturates, so 100000 becomes 32767. It does not wrap: keeping the low 16 bits,
    // as the script binding's Low16 does, would turn the same number into -31072.
    root.SetSortingOrder(100000);
    EXPECT_EQ(root.GetSortingOrder(), 32767) << "saturated to 16 bits";
    root.SetRenderMode(Canvas::kScreenSpaceCamera);
    root.SetSortingLayerID(12345);
    EXPECT_EQ(root.GetSortingLayerID(), 0) << "an unknown layer is the default one";
    root.SetRenderMode(Canvas::kScreenSpaceOverlay);
    EXPECT_EQ(root.GetSortingLayerID(), 0) << "overlay resets to Default";
}

// Checks two numberings at once: the relative depth counts the records of one canvas, and the
// absolute depth counts the elements across nested canvases.
TEST_F(CanvasTest, TheListRebuildPlacesNestedCanvasesAndPopRecordsInHierarchyOrder)
{
    Canvas& root = CanvasNode("root");
    GameObject* r = root.GetGameObjectPtr();
    CanvasRenderer& first = Image("first", r);
    Canvas& placed = CanvasNode("placed", r);
    Image("inside", placed.GetGameObjectPtr());
    Canvas& empty = CanvasNode("empty", r);
    CanvasRenderer& mask = Image("mask", r);
    // A renderer with a pop instruction takes two records: its own before its descendants and a
    // second one after them.
    mask.SetHasPopInstruction(true);
    CanvasRenderer& masked = Image("masked", mask.GetGameObjectPtr());
    root.UpdateBatches(false);

    const CanvasData& data = root.GetCanvasData();
    // The five records by index: 0 first, 1 the placeholder for the canvas placed, 2 mask, 3
    // masked, 4 the pop of mask. The canvas empty takes none, since it has no renderer below it.
    ASSERT_EQ(data.instructions.size(), 5u) << "first, placeholder, mask, masked, mask's pop";
    EXPECT_TRUE(data.instructions[1].nestedCanvas);
    EXPECT_EQ(first.GetRelativeDepth(), 0);
    EXPECT_EQ(mask.GetRelativeDepth(), 2);
    EXPECT_EQ(masked.GetRelativeDepth(), 3);
    EXPECT_EQ(mask.GetHandle(CanvasRenderer::kPopInstruction).instructionIndex, 4) << "the pop record follows the descendants";
    EXPECT_EQ(placed.GetOrderInParent(), 0);
    EXPECT_EQ(empty.GetOrderInParent(), -1) << "no renderer below: no placeholder";
    ASSERT_EQ(root.GetNestedCanvases().size(), 2u);
    EXPECT_EQ(root.GetNestedCanvases()[0], &placed);
    EXPECT_EQ(root.GetNestedCanvases()[1], &empty) << "an unplaced canvas sorts after the placed ones";
    EXPECT_EQ(placed.GetCanvasData().instructions.size(), 1u);
    EXPECT_EQ(first.GetAbsoluteDepth(), 0);
    // Counted across canvases, first is 0, the image inside the nested canvas is 1 and mask is 2.
    // It equals the relative depth only because the nested canvas holds exactly one element, the
    // same as its one placeholder.
    EXPECT_EQ(mask.GetAbsoluteDepth(), 2) << "the nested canvas's element is numbered in between";
    EXPECT_GT(root.GetBatches().batches.size(), 0u);
    // UpdateBatches has to leave both flags cleared; if one stayed set, the work would be repeated
    // at the next update.
    EXPECT_FALSE(data.IsDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty));
}

// The group sits on a game object above the canvas, so this also shows that the canvas's alpha
// takes in groups outside its own hierarchy.
TEST_F(CanvasTest, AGroupAtAlphaZeroBuildsNoBatches)
{
    GameObject& holder = Node("holder", nullptr, "CanvasGroup");
    Canvas& canvas = CanvasNode("canvas", &holder);
    CanvasRenderer& image = Image("image", canvas.GetGameObjectPtr());
    Material* material = ProduceForTests<Material>();
    m_Owned.push_back(material);
    image.SetMaterialCount(1);
    image.SetMaterial(material, 0);
    canvas.UpdateBatches(false);
    // The count of 1 first proves that the image would draw, so that the 0 below can only come
    // from the alpha.
    EXPECT_EQ(canvas.GetBatches().batches.size(), 1u);
    holder.QueryComponent<CanvasGroup>()->SetAlpha(0);
    // Marked by hand so that the next UpdateBatches is sure to build again with the new alpha and
    // does not keep the batch from before.
    canvas.GetCanvasData().SetDirty(kCanvasDataBatchesDirty);
    EXPECT_FLOAT_EQ(canvas.CalculateCanvasAlpha(), 0);
    canvas.UpdateBatches(false);
    EXPECT_EQ(canvas.GetBatches().batches.size(), 0u);
    canvas.UnloadFromGfxDevice();
    EXPECT_TRUE(canvas.GetCanvasData().IsDirty(kCanvasDataBatchesDirty | kCanvasDataInstructionsDirty)) << "rebuilt next frame";
}

TEST_F(CanvasTest, TheManagerDrawsOverlaysByOrderAndCameraCanvasesFarthestFirst)
{
    Camera& camera = MakeCamera();
    Canvas& world = CanvasNode("world");
    Canvas& five = CanvasNode("five");
    Canvas& one = CanvasNode("one");
    Canvas& near = CanvasNode("near");
    Canvas& far = CanvasNode("far");
    Canvas& tie = CanvasNode("tie");
    // The canvas world is left out and keeps the world space mode of a canvas made in code; the
    // expected order places it after the overlay and camera canvases.
    for (Canvas* c : {&five, &one, &tie})
        c->SetRenderMode(Canvas::kScreenSpaceOverlay);
    five.SetSortingOrder(5);
    one.SetSortingOrder(1);
    tie.SetSortingOrder(1);
    for (Canvas* c : {&near, &far})
    {
        c->SetCamera(PPtr<Camera>(&camera));
        c->SetRenderMode(Canvas::kScreenSpaceCamera);
    }
    near.SetPlaneDistance(10);
    far.SetPlaneDistance(100);
    CanvasManager& manager = *GetCanvasManager();
    manager.SortList();
    // one and tie have the same sorting order of 1, so the instance ID decides. Which of them has
    // the lower ID is read here and not taken from the order of creation.
    Canvas* lower = one.GetInstanceID() < tie.GetInstanceID() ? &one : &tie;
    Canvas* higher = lower == &one ? &tie : &one;
    const std::vector<Canvas*> expected = {lower, higher, &five, &far, &near, &world};
    EXPECT_EQ(manager.GetCanvases(), expected);
    // Both directions are checked because a sort needs a strict order: exactly one of the two
    // calls may be true, or the result could depend on where the elements started.
    EXPECT_TRUE(CompareFunc(lower, higher)) << "ties by instance ID";
    EXPECT_FALSE(CompareFunc(higher, lower));
    one.SetEnabled(false);
    // The index of a canvas that is not in the list is the list's size. Five canvases remain with
    // indices 0 to 4, so 5 means absent; later tests compare with the size in the same way.
    EXPECT_EQ(manager.GetRenderOrder(&one), 5) << "a disabled canvas leaves the list";
    EXPECT_EQ(manager.GetCanvases().size(), 5u);
    Destroy(camera);
}

// Covers two ways of becoming an overlay: setting the mode, and losing the camera while in camera
// mode. The second calls no mode setter, yet the list must be put in order again.
TEST_F(CanvasTest, ACanvasTurnedOverlayWhilePlayingDrawsByItsSortingOrder)
{
    // Overlays draw in list order: a canvas whose effective mode becomes
    // overlay must take its place among them by its sorting order.
    Camera& camera = MakeCamera();
    Canvas& top = CanvasNode("top");
    Canvas& viaCamera = CanvasNode("viaCamera");
    Canvas& bottom = CanvasNode("bottom");
    top.SetSortingOrder(10);
    viaCamera.SetSortingOrder(5);
    viaCamera.SetCamera(PPtr<Camera>(&camera));
    viaCamera.SetRenderMode(Canvas::kScreenSpaceCamera);
    bottom.SetRenderMode(Canvas::kScreenSpaceOverlay);
    CanvasManager& manager = *GetCanvasManager();
    EXPECT_LT(manager.GetRenderOrder(&bottom), manager.GetRenderOrder(&viaCamera)) << "overlays before camera canvases";
    top.SetRenderMode(Canvas::kScreenSpaceOverlay);
    EXPECT_LT(manager.GetRenderOrder(&bottom), manager.GetRenderOrder(&top)) << "order 10 draws over order 0";
    // An empty reference turns viaCamera into an overlay of order 5, which belongs between bottom
    // with 0 and top with 10. If it kept its old place among the camera canvases it would come
    // after top.
    viaCamera.SetCamera(PPtr<Camera>());
    ASSERT_EQ(viaCamera.GetRenderMode(), Canvas::kScreenSpaceOverlay) << "camera mode without a camera draws as an overlay";
    const std::vector<Canvas*> expected = {&bottom, &viaCamera, &top};
    EXPECT_EQ(manager.GetCanvases(), expected);
    Destroy(camera);
}

namespace
{
    // A stand-alone record with the field names of a stored Canvas, written under that class name
    // so that Canvas can read it. Being plain data, it can hold values that the setters of a real
    // canvas would refuse. Several defaults differ from the fallbacks, such as a plane distance of
    // 50 against 100, so a field that was not read shows up.
    struct StoredCanvas
    {
        DECLARE_SERIALIZE(Canvas)
        PPtr<GameObject> gameObject;
        uint8_t enabled = 1;
        int renderMode = 0;
        PPtr<Camera> camera;
        float planeDistance = 50;
        bool pixelPerfect = true, receivesEvents = true, overrideSorting = false, overridePixelPerfect = false;
        float bucket = 0.5F;
        int sortingLayerID = 0;
        int16_t sortingOrder = -3;
        int8_t targetDisplay = 1;
    };

    template<class T>
    void StoredCanvas::Transfer(T& transfer)
    {
        // The names and the order make up the stored layout and must stay in step with what Canvas
        // reads. The Align after the single byte of enabled puts the following int on an aligned
        // position.
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(renderMode, "m_RenderMode");
        transfer.Transfer(camera, "m_Camera");
        transfer.Transfer(planeDistance, "m_PlaneDistance");
        transfer.Transfer(pixelPerfect, "m_PixelPerfect");
        transfer.Transfer(receivesEvents, "m_ReceivesEvents");
        transfer.Transfer(overrideSorting, "m_OverrideSorting");
        transfer.Transfer(overridePixelPerfect, "m_OverridePixelPerfect");
        transfer.Transfer(bucket, "m_SortingBucketNormalizedSize");
        transfer.Align();
        transfer.Transfer(sortingLayerID, "m_SortingLayerID");
        transfer.Transfer(sortingOrder, "m_SortingOrder");
        transfer.Transfer(targetDisplay, "m_TargetDisplay");
    }

    class CanvasStoredFormTest : public ObjectStoredFormTest {};
}

// First a record with sound values is read, then the resulting canvas is written and read again,
// and last come records with values out of range.
TEST_F(CanvasStoredFormTest, StoredCanvasesRoundTripAndDamagedValuesReadClamped)
{
    StoredCanvas stored;
    const Canvas& read = ReadBack<Canvas>(WriteValue(Canvas::GetClassIDStatic(), stored, "Canvas"));
    // The mode as stored, not the effective one. GetRenderMode would give overlay for a camera
    // mode without a camera and so hide what was read.
    EXPECT_EQ(read.GetOwnRenderMode(), Canvas::kScreenSpaceOverlay);
    EXPECT_EQ(read.GetPlaneDistance(), 50);
    EXPECT_TRUE(read.GetPixelPerfect());
    EXPECT_EQ(read.GetSortingOrder(), -3);
    EXPECT_EQ(read.GetTargetDisplay(), 1);
    EXPECT_EQ(read.GetSortingBucketNormalizedSize(), 0.5F);
    // The const is cast away because RoundTrip is given the canvas that ReadBack returned as a
    // const reference.
    Canvas& source = const_cast<Canvas&>(read);
    // Three combinations run: no type trees in either byte order, and type trees in the file's own
    // order.
    for (const bool trees : {false, true})
        for (const bool big : {false, true})
        {
            if (big && trees)
                continue; // the type-tree reader is tested in the file's own byte order
            Canvas& again = RoundTrip(source, trees, big);
            EXPECT_EQ(again.GetSortingOrder(), -3) << trees << big;
            EXPECT_EQ(again.GetPlaneDistance(), 50);
            EXPECT_EQ(again.GetTargetDisplay(), 1);
            EXPECT_TRUE(again.GetPixelPerfect());
        }
    // Each row gives the stored mode, bucket size and plane distance, then what they must read as.
    // Modes outside the range (7, -1) become world space. A bucket of 4 is lowered to 1, while NaN
    // and -2 become 0.1. A plane distance that is not finite becomes 100. The last row shows that
    // a valid mode and distance survive next to a bad bucket.
    struct Case { int mode; float bucket, plane; int readMode; float readBucket, readPlane; } cases[] = {
        {7, NAN, NAN, Canvas::kWorldSpace, 0.1F, 100}, {-1, 4, INFINITY, Canvas::kWorldSpace, 1, 100}, {1, -2, 5, 1, 0.1F, 5}};
    for (const Case& c : cases)
    {
        StoredCanvas damaged;
        damaged.renderMode = c.mode;
        damaged.bucket = c.bucket;
        damaged.planeDistance = c.plane;
        const Canvas& r = ReadBack<Canvas>(WriteValue(Canvas::GetClassIDStatic(), damaged, "Canvas"));
        EXPECT_EQ(r.GetOwnRenderMode(), c.readMode) << c.mode;
        EXPECT_EQ(r.GetSortingBucketNormalizedSize(), c.readBucket) << c.bucket;
        EXPECT_EQ(r.GetPlaneDistance(), c.readPlane) << c.plane;
    }
}

TEST(CanvasDrawing, SortKeysPutTheLayerValueAboveTheOrderBothOffset)
{
    // Each half is offset by 32768 so that negative values compare correctly as unsigned numbers.
    // Layer 2 gives 0x8002 and order -5 gives 32763, which is 0x7FFB; together they make
    // 0x80027FFB. The last two rows are the ends of both ranges, where the key reaches 0 and its
    // maximum without one half carrying into the other.
    struct Case { int layer, order; uint32_t key; } cases[] = {
        {2, -5, 0x80027FFBu}, {-1, 0, 0x7FFF8000u}, {0, 0, 0x80008000u}, {-32768, -32768, 0x00000000u}, {32767, 32767, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        EXPECT_EQ(Canvas::CalculateSortingKey(c.layer, c.order), c.key) << c.layer << "," << c.order;
}

namespace
{
    // A null device that notes the flags of each clear and the depth of the last one, after
    // passing the call on to its base.
    class ClearRecordingDevice : public GfxDeviceNull
    {
    public:
        void Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil) override
        {
            GfxDeviceNull::Clear(clearFlags, color, depth, stencil);
            clears.push_back(clearFlags);
            clearDepth = depth;
        }
        std::vector<unsigned> clears;
        // Starts at a value the test does not expect, so a clear that never came is not mistaken
        // for one with depth 1.
        float clearDepth = -1;
    };

    // Reads the value last left in the shared pass context. It gives -1 if the property is not
    // there, which matches neither of the values the tests expect.
    float GUIZTestMode()
    {
        const int index = g_SharedPassContext->properties.FindPropertyIndex(Prismel::FastPropertyName("korvi_GUIZTestMode"),
                                                                             ShaderPropertySheet::kPropertyFloat);
        return index >= 0 ? g_SharedPassContext->properties.GetFloatValueInsRGBSpace(index) : -1;
    }
}

// The seven are the six in the array and RenderCanvasOverlays43, which is checked by itself.
TEST_F(CanvasTest, TheManagerFillsItsSevenSlotsAndEmptiesOnlyItsOwn)
{
    PlayerLoopCallbacks::Callback* slots[] = {&gPlayerLoopCallbacks.CanvasUI6, &gPlayerLoopCallbacks.CanvasUI30,
                                             &gPlayerLoopCallbacks.CanvasUpdate39, &gPlayerLoopCallbacks.CanvasUpdate40,
                                             &gPlayerLoopCallbacks.CanvasGeometry41, &gPlayerLoopCallbacks.CanvasGeometry42};
    for (PlayerLoopCallbacks::Callback* slot : slots)
        EXPECT_NE(*slot, nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.RenderCanvasOverlays43, nullptr);
    CleanupCanvasManager();
    EXPECT_EQ(GetCanvasManager(), nullptr);
    for (PlayerLoopCallbacks::Callback* slot : slots)
        EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.RenderCanvasOverlays43, nullptr);
    // The slots still run without a manager.
    InitializeCanvasManager();
    // A lambda without captures converts to a plain function pointer, so the slot can be compared
    // with it afterwards. It stands for a function that some other module put into the slot after
    // the manager had filled it.
    PlayerLoopCallbacks::Callback other = []() {};
    gPlayerLoopCallbacks.CanvasUI6 = other;
    CleanupCanvasManager();
    EXPECT_EQ(gPlayerLoopCallbacks.CanvasUI6, other) << "another module's function stays";
    // Emptied by hand, because the clean-up has just left the foreign function in place. The
    // manager is then started again so that the fixture's teardown finds the state that SetUp
    // made.
    gPlayerLoopCallbacks.CanvasUI6 = nullptr;
    InitializeCanvasManager();
}

// The class registry runs post-initialisation after every class's
// initialisation, at start-up: the manager (and its slots) must outlive it
// and go only with the class's clean-up.
TEST_F(CanvasTest, TheManagerLivesFromClassInitialisationToClassCleanUp)
{
    ASSERT_NE(GetCanvasManager(), nullptr);
    // A class need not have a post-initialise callback, so its absence is fine here; what counts
    // is that running one does not take the manager away.
    if (ClassCallbackFunction* postInitialize = GetPostInitializeClassCallback(Canvas::GetClassIDStatic()))
        postInitialize();
    EXPECT_NE(GetCanvasManager(), nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.CanvasUpdate40, nullptr);
    ClassCallbackFunction* cleanup = GetCleanupClassCallback(Canvas::GetClassIDStatic());
    ASSERT_NE(cleanup, nullptr);
    // Called through the registry's callback, so the test also proves that the clean-up is
    // registered for the class and not merely that the function works.
    cleanup();
    EXPECT_EQ(GetCanvasManager(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.CanvasUpdate40, nullptr);
    InitializeCanvasManager();
}

// Two overlays on different displays are set up and only display 0 is rendered, so exactly one
// clear may arrive.
TEST_F(CanvasTest, RenderOverlaysClearsTheStencilAndDrawsOnlyItsDisplay)
{
    ClearRecordingDevice device;
    SetGfxDevice(&device);
    Canvas& zero = CanvasNode("zero");
    Canvas& one = CanvasNode("one");
    zero.SetRenderMode(Canvas::kScreenSpaceOverlay);
    one.SetRenderMode(Canvas::kScreenSpaceOverlay);
    one.SetTargetDisplay(1);
    EXPECT_EQ(one.GetTargetDisplay(), 1);
    // The display is stored in a signed byte, hence the limit of 127. Without the limit, the low 8
    // bits of 300 would give 44.
    zero.SetTargetDisplay(300);
    EXPECT_EQ(zero.GetTargetDisplay(), 127) << "saturated";
    zero.SetTargetDisplay(0);
    // The batches are built before they are drawn: WillRenderCanvases comes ahead of
    // RenderOverlays here as it does in a frame.
    GetCanvasManager()->WillRenderCanvases();
    GetCanvasManager()->RenderOverlays(0);
    ASSERT_EQ(device.clears.size(), 1u);
    EXPECT_EQ(device.clears[0], 4u) << "the stencil only";
    EXPECT_EQ(device.clearDepth, 1);
    EXPECT_EQ(GUIZTestMode(), 8);
    // At scale factor 1 the canvas is 1280 x 720 units around its centre, so its corners are (640,
    // 360) and (-640, -360), and they must land on 1 and -1.
    const Matrix4x4f projection = zero.GetProjectionMatrix();
    // Vertices are in canvas space, whose origin is the display's centre.
    const Vector3f corner = projection.MultiplyPoint3(Vector3f(640, 360, 0));
    EXPECT_NEAR(corner.x, 1, 1e-5F) << "the display's far corner";
    EXPECT_NEAR(corner.y, 1, 1e-5F);
    const Vector3f origin = projection.MultiplyPoint3(Vector3f(-640, -360, 0));
    EXPECT_NEAR(origin.x, -1, 1e-5F);
    EXPECT_NEAR(origin.y, -1, 1e-5F);
    // Emitting world geometry has to replace the mode left by the overlays; if the 8 stayed in the
    // shared context, world canvases would be drawn with it.
    GetCanvasManager()->EmitWorldGeometry();
    EXPECT_EQ(GUIZTestMode(), 4);
    UnloadAllCanvasesFromGfxDevice();
    EXPECT_TRUE(zero.GetCanvasData().IsDirty(kCanvasDataBatchesDirty)) << "a device reset rebuilds every canvas";
    EXPECT_TRUE(one.GetCanvasData().IsDirty(kCanvasDataBatchesDirty));
    // The recording device is a local of this test, so the fixture's own device goes back before
    // the local is destroyed and the teardown uses the device.
    SetGfxDevice(&m_Device);
}

TEST_F(CanvasTest, AWorldCanvasIsQueuedForEveryEnabledCameraWithItsSortingKey)
{
    Camera& first = MakeCamera("first");
    Camera& second = MakeCamera("second");
    Canvas& canvas = CanvasNode("world");
    CanvasRenderer& image = Image("image", canvas.GetGameObjectPtr());
    Material* material = ProduceForTests<Material>();
    m_Owned.push_back(material);
    image.SetMaterialCount(1);
    image.SetMaterial(material, 0);
    canvas.SetSortingOrder(-5);
    CanvasManager& manager = *GetCanvasManager();
    manager.WillRenderCanvases();
    ASSERT_EQ(canvas.GetBatches().batches.size(), 1u);

    // The counter goes through both calls and grows by one for each queued batch: one batch for
    // each of two cameras makes 2.
    uint16_t counter = 0;
    canvas.EmitWorldGeometry(&first, counter, false);
    canvas.EmitWorldGeometry(&second, counter, false);
    EXPECT_EQ(counter, 2) << "one counter across the cameras";
    for (Camera* camera : {&first, &second})
    {
        IntermediateRenderers& queued = camera->GetIntermediateRenderers();
        ASSERT_EQ(queued.GetRendererCount(), 1);
        // Layer 0 is offset to 0x8000 and order -5 to 0x7FFB, which gives the key 0x80007FFB.
        EXPECT_EQ(queued.GetSceneNodes()[0].renderer->GetSortingKey(), 0x80007FFBu);
        queued.Clear();
    }
    second.SetEnabled(false);
    canvas.EmitWorldGeometry(&second, counter, false);
    EXPECT_EQ(second.GetIntermediateRenderers().GetRendererCount(), 0) << "a disabled camera gets nothing";
    // The canvas's own call skips a disabled camera, but this one is made for a camera that
    // renders at that moment, so the enabled state must not stop it.
    manager.EmitGeometryForCamera(&second);
    EXPECT_EQ(second.GetIntermediateRenderers().GetRendererCount(), 1) << "unless it renders on demand";
    second.GetIntermediateRenderers().Clear();
    Destroy(first);
    Destroy(second);
}

// A nested canvas's placeholder splits its parent's batches: records of one
// material before and after it stay two batches, and the nested canvas's
// own batch is queued between them, in hierarchy order, with one counter.
TEST_F(CanvasTest, AnOverlayEnabledLaterTakesItsPlaceAmongTheOverlaysOnly)
{
    // Overlays draw in list order. Camera canvases share the list, and a
    // camera canvas's sorting order does not re-sort it: an overlay enabled
    // later must be placed by the other overlays' orders alone.
    Camera& camera = MakeCamera();
    CanvasManager& manager = *GetCanvasManager();
    Canvas& viaCamera = CanvasNode("viaCamera");
    viaCamera.SetCamera(PPtr<Camera>(&camera));
    viaCamera.SetRenderMode(Canvas::kScreenSpaceCamera);
    // The overlay is disabled before its mode and order are set, so it enters the list only
    // through SetEnabled(true), already carrying its final order.
    auto disabledOverlay = [&](int order) -> Canvas& {
        Canvas& overlay = CanvasNode("overlay");
        overlay.SetEnabled(false);
        overlay.SetRenderMode(Canvas::kScreenSpaceOverlay);
        overlay.SetSortingOrder(order);
        return overlay;
    };
    Canvas& seven = disabledOverlay(7);
    for (int order : {3, 5})
        disabledOverlay(order).SetEnabled(true);
    // Raised only after 3 and 5 are in place, so the list then holds a camera canvas whose order
    // is above that of the overlay still to come.
    viaCamera.SetSortingOrder(10);
    seven.SetEnabled(true);
    std::vector<int> drawn;
    // Only the overlays are collected: the test fixes their order among themselves and not the
    // position of the camera canvas.
    for (Canvas* c : manager.GetCanvases())
        if (c->GetRenderMode() == Canvas::kScreenSpaceOverlay)
            drawn.push_back(c->GetSortingOrder());
    EXPECT_EQ(drawn, std::vector<int>({3, 5, 7}));
    Destroy(camera);
}

TEST_F(CanvasTest, OverrideSortingSetWhileDisabledTakesEffectWhenEnabled)
{
    // A pop-up set up before it shows: its canvas knows no parent while it
    // is disabled or inactive.
    Canvas& root = CanvasNode("root");
    // Disabling the component and deactivating the game object are separate paths to the same
    // state, so both run with the same setters in between.
    for (const bool deactivate : {false, true})
    {
        SCOPED_TRACE(deactivate ? "game object inactive" : "canvas disabled");
        Canvas& popup = CanvasNode("popup", root.GetGameObjectPtr());
        GameObject& popupObject = *popup.GetGameObjectPtr();
        if (deactivate)
            popupObject.Deactivate();
        else
            popup.SetEnabled(false);
        popup.SetOverrideSorting(true);
        popup.SetSortingOrder(5);
        if (deactivate)
            popupObject.Activate();
        else
            popup.SetEnabled(true);
        ASSERT_EQ(popup.GetParentCanvas(), &root);
        EXPECT_TRUE(popup.GetOverrideSorting());
        EXPECT_EQ(popup.GetSortingOrder(), 5);
        CanvasManager& manager = *GetCanvasManager();
        // An index below the list's size means that the manager holds the pop-up. The parent must
        // not list it as well, or it would be drawn twice.
        EXPECT_LT(manager.GetRenderOrder(&popup), int(manager.GetCanvases().size())) << "sorts on its own";
        EXPECT_FALSE(root.NestedCanvasListContains(&popup));
        // The pop-up is a child and not in m_Roots, so destroying it here leads to no second
        // destruction, and the next round starts with an empty root.
        DestroyObjectHighLevel(&popupObject);
    }
    root.SetOverrideSorting(true);
    EXPECT_FALSE(root.GetOverrideSorting()) << "a root canvas has nothing to override";
}

TEST_F(CanvasTest, ACanvasDestroyedAloneHandsItsNestedCanvasesToTheCanvasAbove)
{
    // The canvas component goes, its game object and the canvases below stay.
    struct Row
    {
        bool withOuter;
        bool overrideSorting;
        bool disabledFirst;
    };
    // The rows in turn: no canvas above, so inner becomes a root; a canvas above that takes it
    // over; the same with inner sorting on its own; and middle disabled before it is destroyed.
    const Row rows[] = {{false, false, false}, {true, false, false}, {true, true, false}, {true, false, true}};
    Material* material = ProduceForTests<Material>();
    m_Owned.push_back(material);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << "outer " << row.withOuter << " override " << row.overrideSorting << " disabled "
                                          << row.disabledFirst);
        Canvas* outer = row.withOuter ? &CanvasNode("outer") : nullptr;
        Canvas& middle = CanvasNode("middle", outer != nullptr ? outer->GetGameObjectPtr() : nullptr);
        GameObject* middleObject = middle.GetGameObjectPtr();
        Canvas& inner = CanvasNode("inner", middleObject);
        CanvasRenderer& image = Image("image", inner.GetGameObjectPtr());
        image.SetMaterialCount(1);
        image.SetMaterial(material, 0);
        if (row.overrideSorting)
            inner.SetOverrideSorting(true);
        ASSERT_EQ(inner.GetParentCanvas(), &middle);
        if (row.disabledFirst)
            middle.SetEnabled(false);
        // The component is passed and not its game object, so the object and everything below it
        // survive.
        DestroyObjectHighLevel(&middle);
        ASSERT_EQ(middleObject->QueryComponent<Canvas>(), nullptr);
        EXPECT_EQ(inner.GetParentCanvas(), outer) << "the canvas above the destroyed one";
        CanvasManager& manager = *GetCanvasManager();
        // inner belongs in the manager's list if it has become a root or overrides sorting;
        // otherwise the outer canvas lists it. The checks below require exactly one of the two.
        const bool sortsAlone = outer == nullptr || row.overrideSorting;
        EXPECT_EQ(manager.GetRenderOrder(&inner) < int(manager.GetCanvases().size()), sortsAlone);
        if (outer != nullptr)
            EXPECT_EQ(outer->NestedCanvasListContains(&inner), !row.overrideSorting);
        manager.WillRenderCanvases();
        EXPECT_EQ(inner.GetBatches().batches.size(), 1u) << "the inner canvas still draws its image";
        // Disabling must find inner in whichever list it was moved to. An entry left behind would
        // show as an index below the size or as a hit in outer.
        inner.SetEnabled(false);
        EXPECT_EQ(manager.GetRenderOrder(&inner), int(manager.GetCanvases().size()));
        if (outer != nullptr)
            EXPECT_FALSE(outer->NestedCanvasListContains(&inner));
        // Each row starts from an empty scene. The list is cleared as well because TearDown goes
        // through it again; the material stays in m_Owned for the next row.
        for (GameObject* root : m_Roots)
            DestroyObjectHighLevel(root);
        m_Roots.clear();
    }
}

TEST_F(CanvasTest, ADisabledCanvasDestroyedAloneLeavesNoRendererNamingIt)
{
    Material* material = ProduceForTests<Material>();
    m_Owned.push_back(material);
    Canvas& outer = CanvasNode("outer");
    Canvas& disabled = CanvasNode("disabled", outer.GetGameObjectPtr());
    disabled.SetEnabled(false);
    // Placed below the disabled canvas: the renderer names it as its canvas.
    CanvasRenderer& image = Image("image", disabled.GetGameObjectPtr());
    image.SetMaterialCount(1);
    image.SetMaterial(material, 0);
    ASSERT_EQ(image.GetParentCanvas(), &disabled);
    GetCanvasManager()->WillRenderCanvases();
    EXPECT_EQ(outer.GetBatches().batches.size(), 0u) << "nothing below a disabled canvas draws";
    DestroyObjectHighLevel(&disabled);
    // The renderer must drop the pointer to its canvas at once. It finds the new canvas only at
    // the next rebuild, so null is a normal state in between.
    EXPECT_EQ(image.GetParentCanvas(), nullptr);
    // A change made while the renderer has no canvas: the setter must cope with the null and must
    // not reach for the destroyed one.
    image.SetColor(ColorRGBAf(1, 0, 0, 1));
    GetCanvasManager()->WillRenderCanvases();
    EXPECT_EQ(image.GetParentCanvas(), &outer) << "the canvas above draws it";
    EXPECT_EQ(outer.GetBatches().batches.size(), 1u);
}

TEST_F(CanvasTest, ABatchANestedCanvasAndABatchDrawInHierarchyOrder)
{
    Camera& camera = MakeCamera();
    Material* shared = ProduceForTests<Material>();
    Material* inner = ProduceForTests<Material>();
    m_Owned.push_back(shared);
    m_Owned.push_back(inner);
    Canvas& root = CanvasNode("root");
    GameObject* r = root.GetGameObjectPtr();
    struct Row
    {
        const char* name;
        bool nested;
        Material* material;
    };
    // The rows are in hierarchy order, and the expected queue is read from the same table. Both
    // outer images share a material, so only the nested canvas between them keeps them apart.
    const Row rows[] = {{"before", false, shared}, {"nested", true, inner}, {"after", false, shared}};
    Canvas* nested = nullptr;
    for (const Row& row : rows)
    {
        GameObject* parent = r;
        if (row.nested)
        {
            nested = &CanvasNode(row.name, r);
            parent = nested->GetGameObjectPtr();
        }
        CanvasRenderer& image = Image(row.nested ? "inside" : row.name, parent);
        image.SetMaterialCount(1);
        image.SetMaterial(row.material, 0);
    }
    ASSERT_NE(nested, nullptr);
    GetCanvasManager()->WillRenderCanvases();

    const dynamic_array<Batch>& batches = root.GetBatches().batches;
    ASSERT_EQ(batches.size(), 3u) << "batch 1, the nested canvas, batch 2";
    EXPECT_FALSE(batches[0].nestedCanvas);
    EXPECT_TRUE(batches[1].nestedCanvas);
    EXPECT_FALSE(batches[2].nestedCanvas);
    EXPECT_EQ(batches[0].material, PPtr<Material>(shared));
    EXPECT_EQ(batches[2].material, PPtr<Material>(shared)) << "the same material does not merge across the nested canvas";
    ASSERT_EQ(nested->GetBatches().batches.size(), 1u);

    uint16_t counter = 0;
    // The parent emits the nested canvas's batch when it reaches the placeholder, so one call on
    // the root queues all three and brings the counter to 3.
    root.EmitWorldGeometry(&camera, counter, false);
    EXPECT_EQ(counter, 3);
    IntermediateRenderers& queued = camera.GetIntermediateRenderers();
    ASSERT_EQ(queued.GetRendererCount(), 3);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(queued.GetSceneNodes()[i].renderer->GetMaterial(0), PPtr<Material>(rows[i].material)) << "queued " << i;
    queued.Clear();

    // Overriding sorting takes the nested canvas out of its parent's order:
    // the parent's two records of one material become one batch.
    nested->SetOverrideSorting(true);
    GetCanvasManager()->WillRenderCanvases();
    ASSERT_EQ(root.GetBatches().batches.size(), 1u);
    EXPECT_EQ(root.GetBatches().batches[0].material, PPtr<Material>(shared));
    EXPECT_EQ(GetCanvasManager()->GetRenderOrder(nested), 1) << "sorted by the manager after its former parent";
    Destroy(camera);
}
