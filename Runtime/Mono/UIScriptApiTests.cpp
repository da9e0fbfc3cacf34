// The canvas UI's script calls on the real runtime, driven from the C# of
// UIScriptApi.cs: canvas settings that come from the root or the nearest
// canvas overriding sorting, the 16-bit sorting order and the int sorting
// grid size as they cross, the default materials, the camera by reference,
// and the canvas group's clamped alpha.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Mono/CanvasScriptTestSupport.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Runtime/Graphics/RectTransform/RectTransform.h"
#include "Runtime/UI/UIMaterials.h"
#include "Testing/LogCapture.h"

namespace
{
    // Drives canvases, groups, renderers and UI vertex streams through script methods called by
    // name, and compares the returned strings with literals or with values worked out natively.
    // NestedUnder builds the chains of canvases whose settings come from a canvas further up.
    // Tests on dead objects take the wrapper first and destroy the native object after, which
    // leaves the script holding a reference to something gone. The last tests need no component:
    // they pass sizes or index arrays, made by Ints, and check how split streams are filled,
    // reused and rebuilt.
    class UIScriptApiTest : public CanvasScriptTest
    {
    protected:
        UIScriptApiTest() : CanvasScriptTest("UIScriptApi") {}

        // A canvas under parent's game object, linked to it as nested.
        UI::Canvas& NestedUnder(UI::Canvas& parent)
        {
            UI::Canvas& canvas = MakeWith<UI::Canvas>("Canvas");
            canvas.GetGameObject().GetComponentTransform().SetParent(&parent.GetGameObject().GetComponentTransform());
            // Refreshes the canvas's link to its parent canvas from the transform hierarchy, so it
            // has to come after SetParent.
            canvas.SyncTransformParent();
            return canvas;
        }
    };
}

TEST_F(UIScriptApiTest, ANestedCanvasReadsTheSortingOrderOfTheNearestOverridingCanvasOrTheRoot)
{
    UI::Canvas& root = MakeWith<UI::Canvas>("Canvas");
    UI::Canvas& mid = NestedUnder(root);
    UI::Canvas& leaf = NestedUnder(mid);
    // Asserted, not just expected: with a broken chain the sorting results below would say nothing
    // about overriding.
    ASSERT_EQ(leaf.GetParentCanvas(), &mid);
    ASSERT_EQ(mid.GetParentCanvas(), &root);
    bool overrides = true;
    // With the middle canvas overriding, it and the leaf read its 9 and the root keeps 5.
    EXPECT_EQ(CallString("SortingThroughChain", {Wrap(&root), Wrap(&mid), Wrap(&leaf), &overrides}), "9 9 5 True False True");
    overrides = false;
    // The same three canvases are used again, so this also shows that the 9 stops counting once
    // the override is off and all three read the root's 5.
    EXPECT_EQ(CallString("SortingThroughChain", {Wrap(&root), Wrap(&mid), Wrap(&leaf), &overrides}), "5 5 5 True False True");
}

TEST_F(UIScriptApiTest, ARootCanvasTakesTheLow16BitsOfTheSortingOrderAndTheGridSizeAsAFloat)
{
    UI::Canvas& root = MakeWith<UI::Canvas>("Canvas");
    UI::Canvas& nested = NestedUnder(root);
    // Sorting orders wrap to a signed 16-bit value: 40000 - 65536 = -25536, 65536 + 12 leaves 12,
    // and -1 stays -1. Grid sizes cross as ints and are then clamped, so 7 reads 1 and -3 reads 0.
    struct Case
    {
        int sortingOrder;
        int gridSize;
        float pixelsPerUnit;
        const char* read;
    };
    // The canvas keeps the grid size within 0..1 and at least 0.0001 pixels per unit.
    const Case cases[] = {
        {40000, 7, 64, "-25536 1 64 64 12.5 3 ScreenSpaceOverlay ScreenSpaceOverlay"},
        {-1, 0, 0, "-1 0 0.0001 0.0001 12.5 3 ScreenSpaceOverlay ScreenSpaceOverlay"},
        {65536 + 12, -3, 100, "12 0 100 100 12.5 3 ScreenSpaceOverlay ScreenSpaceOverlay"},
    };
    for (const Case& c : cases)
    {
        int order = c.sortingOrder, grid = c.gridSize;
        float ppu = c.pixelsPerUnit;
        EXPECT_EQ(CallString("RootSettings", {Wrap(&root), Wrap(&nested), &order, &grid, &ppu}), c.read) << c.sortingOrder;
    }
    // Depends on the last case of the table being the last one applied; the native getter shows
    // that the wrapped 12 is what was stored.
    EXPECT_EQ(root.GetSortingOrder(), 12);
}

TEST_F(UIScriptApiTest, TheWorldCameraIsHeldByReferenceAndReadsNullOnceDestroyed)
{
    UI::Canvas& canvas = MakeWith<UI::Canvas>("Canvas");
    Camera& camera = MakeWith<Camera>("Camera");
    camera.GetGameObject().SetName("Eye");
    EXPECT_EQ(CallString("Camera", {Wrap(&canvas), Wrap(&camera)}), "Eye");
    // Destroying the game object takes its camera component with it, while the canvas still refers
    // to that camera.
    DestroyObjectHighLevel(&camera.GetGameObject(), true);
    // Passes the canvas alone, so nothing is assigned again and the null comes from the reference
    // the canvas already had.
    EXPECT_EQ(CallString("CameraAfterDestroy", {Wrap(&canvas)}), "null");
    EXPECT_EQ(CallString("Camera", {Wrap(&canvas), nullptr}), "null");
}

TEST_F(UIScriptApiTest, BothDefaultCanvasMaterialsAreOneObject)
{
    // No script mapper here: both materials are made from the engine's default shader.
    Shader* saved = Shader::GetDefaultOrNull();
    Shader* shader = static_cast<Shader*>(Object::Produce(Shader::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // The default shader is global state. The test puts its own in place for the script call and
    // has to give back the saved one, which may be null.
    Shader::SetDefaultShaderForTests(shader);
    EXPECT_EQ(CallString("DefaultMaterials", {}), "True True True False");
    for (Material* m : {UI::GetDefaultUIMaterial(), UI::GetETC1SupportedCanvasMaterial()})
        if (m != nullptr)
            DestroySingleObject(m);
    // The saved default goes back before the test's shader is destroyed, so the global is not left
    // pointing at a dead object.
    Shader::SetDefaultShaderForTests(saved);
    DestroySingleObject(shader);
}

TEST_F(UIScriptApiTest, AGroupClampsItsAlphaAndStoresItsFlags)
{
    UI::CanvasGroup& group = MakeWith<UI::CanvasGroup>("CanvasGroup");
    // One value above the range, one below it and one inside: 1.5 reads 1, -2 reads 0 and 0.25 is
    // kept. The flags must read the same whatever the alpha.
    const std::pair<float, const char*> cases[] = {{1.5f, "1 False False True"}, {-2.0f, "0 False False True"}, {0.25f, "0.25 False False True"}};
    for (const auto& c : cases)
    {
        float alpha = c.first;
        EXPECT_EQ(CallString("Group", {Wrap(&group), &alpha}), c.second) << c.first;
    }
}

TEST_F(UIScriptApiTest, ADestroyedCanvasOrGroupRaisesTheNullObjectException)
{
    UI::Canvas& canvas = MakeWith<UI::Canvas>("Canvas");
    UI::CanvasGroup& group = MakeWith<UI::CanvasGroup>("CanvasGroup");
    void* canvasWrapper = Wrap(&canvas);
    void* groupWrapper = Wrap(&group);
    DestroyObjectHighLevel(&canvas, true);
    DestroyObjectHighLevel(&group, true);
    // One call tries both objects and joins the two results with a bar. Each message is empty, so
    // nothing follows the colon and space.
    EXPECT_EQ(CallString("DeadCanvasAndGroup", {canvasWrapper, groupWrapper}), "NullReferenceException: |NullReferenceException: ");
}

TEST_F(UIScriptApiTest, TheObsoleteMaskFlagRaisesNothingEvenOnADestroyedRenderer)
{
    UI::CanvasRenderer& renderer = MakeWith<UI::CanvasRenderer>("CanvasRenderer");
    void* wrapper = Wrap(&renderer);
    DestroyObjectHighLevel(&renderer, true);
    // A destroyed canvas or group raises in the test above; a plain False here shows that this
    // flag does not need the native renderer.
    EXPECT_EQ(CallString("MaskOnDead", {wrapper}), "False");
}

TEST_F(UIScriptApiTest, TheRendererForwardsClippingPopMaterialsAndCullAndReadsMinusOneDepthsOffCanvas)
{
    UI::CanvasRenderer& renderer = MakeWith<UI::CanvasRenderer>("CanvasRenderer");
    Material* material = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    material->SetName("PopMaterial");
    Material* destroyed = static_cast<Material*>(Object::Produce(Material::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    // Taken before the destroy, so that the script can hand the renderer a material that no longer
    // exists.
    void* destroyedWrapper = Wrap(destroyed);
    DestroySingleObject(destroyed);
    LogCapture capture;
    EXPECT_EQ(CallString("DriveRendererFurther", {Wrap(&renderer), Wrap(material), destroyedWrapper}),
              "False False True False True 2 [null,PopMaterial,null,null] True -1 -1 | 0 2 1,1,1,1");
    // Checked ahead of the later script call, so the silence covers just the drive above,
    // including its use of the destroyed material.
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(renderer.GetMaterialCount(), 0) << "a clear drops the materials, not the pop materials";
    EXPECT_TRUE(renderer.GetShouldCull());
    // The expected word is taken from the native renderer, so this checks that the value crosses
    // intact and not which value it is.
    EXPECT_EQ(CallString("HasMoved", {Wrap(&renderer)}), renderer.HasMoved() ? "True" : "False");
    DestroySingleObject(material);
}

TEST_F(UIScriptApiTest, PixelAdjustmentSnapsToTheRootScaleAndPassesWithoutACanvas)
{
    // The component names are a variable argument list that ends at nullptr; without it the call
    // would read past its arguments.
    GameObject& canvasObject = CreateGameObject("Canvas", "RectTransform", "Canvas", nullptr);
    // Only the canvas object is registered with the fixture; the element created below becomes its
    // child.
    m_Objects.push_back(canvasObject.GetInstanceID());
    UI::Canvas& canvas = *canvasObject.QueryComponent<UI::Canvas>();
    canvas.SetRenderMode(UI::Canvas::kScreenSpaceOverlay);
    canvas.SetScaleFactor(2);
    GameObject& element = CreateGameObject("Element", "RectTransform", nullptr);
    element.GetComponentTransform().SetParent(&canvasObject.GetComponentTransform(), Transform::kLocalPositionStays);
    UI::RectTransform& elementRect = static_cast<UI::RectTransform&>(element.GetComponentTransform());
    elementRect.SetSizeDelta(Vector2f(10.3f, 4.2f));
    ASSERT_NE(canvas.GetRectTransform(), nullptr);
    // The element sits at the canvas's origin, so the snap works on the
    // canvas's own coordinates: x' = (floor(s x - rx + 0.5) + rx) / s.
    const Rectf canvasRect = canvas.GetRectTransform()->GetRect();
    const Vector3f at = elementRect.GetLocalPosition();
    // The 2 is the scale factor set on the canvas above and must change with it. With an origin of
    // 0, 10.3 gives floor(20.6 + 0.5) = 21 and so 10.5, and -3.1 gives floor(-6.2 + 0.5) = -6 and
    // so -3.
    auto snap = [](float v, float origin) { return (std::floor(2 * v - origin + 0.5f) + origin) / 2; };
    // The element's position is taken off here and added back inside the snap, so the point that
    // gets snapped is 10.3, -3.1 in canvas coordinates.
    float x = 10.3f - at.x, y = -3.1f - at.y;
    const float ex = snap(x + at.x, canvasRect.x) - at.x, ey = snap(y + at.y, canvasRect.y) - at.y;
    char expected[64];
    snprintf(expected, sizeof expected, "%.9g %.9g", ex, ey);
    const std::string got = CallString("AdjustPoint", {Wrap(&element.GetComponentTransform()), Wrap(&canvas), &x, &y});
    float gx = 0, gy = 0;
    ASSERT_EQ(sscanf(got.c_str(), "%f %f", &gx, &gy), 2) << got;
    // Compared with a tolerance because the engine may round at other steps than the formula
    // above.
    EXPECT_NEAR(gx, ex, 1e-4f) << expected;
    EXPECT_NEAR(gy, ey, 1e-4f) << expected;

    // The literal holds only while the element's local position is zero, since x and y had that
    // position subtracted.
    EXPECT_EQ(CallString("AdjustPoint", {Wrap(&element.GetComponentTransform()), nullptr, &x, &y}), "10.3 -3.1") << "no canvas: unchanged";
    // The canvas is still passed in the next call, so it is the render mode alone that turns the
    // snapping off.
    canvas.SetRenderMode(UI::Canvas::kWorldSpace);
    EXPECT_EQ(CallString("AdjustPoint", {Wrap(&element.GetComponentTransform()), Wrap(&canvas), &x, &y}), "10.3 -3.1") << "world space";
    // A null rect transform gives a zero rect and no exception, even with a canvas present.
    EXPECT_EQ(CallString("AdjustRect", {nullptr, Wrap(&canvas)}), "0 0 0 0");
    const Rectf r = elementRect.GetRect();
    char unchanged[96];
    snprintf(unchanged, sizeof unchanged, "%s", CallString("AdjustRect", {Wrap(&elementRect), nullptr}).c_str());
    float rx = 0, ry = 0, rw = 0, rh = 0;
    ASSERT_EQ(sscanf(unchanged, "%f %f %f %f", &rx, &ry, &rw, &rh), 4);
    // Exact equality is meant: without a canvas the rect must come back as it was, with no
    // snapping to allow for.
    EXPECT_EQ(Rectf(rx, ry, rw, rh), r);
    float origin = 0;
    EXPECT_EQ(CallString("Contains", {nullptr, &origin, &origin}), "False") << "a null rect transform contains nothing";
}

TEST_F(UIScriptApiTest, SplittingNoVerticesEmptiesEveryStreamButKeepsItsArray)
{
    // Even with nothing to split the call has work to do: elements left from earlier use must go,
    // while the arrays behind the streams stay for the next fill.
    EXPECT_EQ(CallString("EmptySplit", {}), "0000000 111 True");
}

TEST_F(UIScriptApiTest, SplitStreamsKeepALongEnoughArrayAndRecreateTheSameVertices)
{
    struct Case
    {
        int vertices;
        int capacity;
        const char* read;
    };
    // Four vertices fit into 8 places, so the array and its capacity stay. Six into 0 and 300 into
    // 16 do not, and the new array then has exactly the length needed. The text for 300 stops
    // early because the whole index list would be too long to write out.
    const Case cases[] = {
        {4, 8, "4 True 8 [0,1,2,3] True"},
        {6, 0, "6 False 6 [0,1,2,3,4,5] True"},
        {300, 16, "300 False 300 [0,1,2,"},
    };
    for (const Case& c : cases)
    {
        int n = c.vertices, capacity = c.capacity;
        const std::string got = CallString("SplitAndRecreate", {&n, &capacity});
        EXPECT_EQ(got.substr(0, strlen(c.read)), c.read) << c.vertices;
        // Looked at from the end of the string, because the expected text of the 300 case stops
        // before the final True.
        EXPECT_EQ(got.substr(got.size() - 5), " True") << "recreated the same vertices";
    }
}

namespace
{
    MonoArray* Ints(std::initializer_list<int> values)
    {
        // An empty list gives an array of length 0, not a null one, which is what the empty case
        // below relies on.
        MonoArray* array = mono_array_new(mono_domain_get(), mono_get_int32_class(), values.size());
        int i = 0;
        for (int v : values)
            mono_array_set(array, int32_t, i++, v);
        return array;
    }
}

TEST_F(UIScriptApiTest, IndicesPickTheStreamElementsAndOneOutsideAnyStreamRaises)
{
    struct Case
    {
        // The numbers behind each list live as long as the cases array that is initialised with
        // them; a Case copied out to outlive that array would point at freed storage.
        std::initializer_list<int> order;
        const char* read;
    };
    // The streams hold four elements, so 3 is the last valid index and 4 the first to raise. The
    // failing cases all end in the same 1 9, although two of them start with a valid index, so
    // what remains after a failure does not depend on the indices before the bad one.
    const Case cases[] = {
        {{0, 1, 2, 2, 3, 0}, "ok 6 0 1 2 2 3 0"},
        {{}, "ok 0"},
        {{0, 4}, "IndexOutOfRangeException: Index out of bounds. 1 9"},
        {{-1}, "IndexOutOfRangeException: Index out of bounds. 1 9"},
        {{3, 2147483647}, "IndexOutOfRangeException: Index out of bounds. 1 9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallString("CreateFrom", {Ints(c.order)}), c.read) << c.read;
}

TEST_F(UIScriptApiTest, ANullStreamListRaisesBeforeAnythingIsWritten)
{
    // Here the message is the literal text (null), unlike the empty message that a destroyed
    // canvas gives.
    const std::string raised = "NullReferenceException: (null)";
    EXPECT_EQ(CallString("NullStreams", {}), raised + "|" + raised + "|" + raised + "|" + raised);
}
