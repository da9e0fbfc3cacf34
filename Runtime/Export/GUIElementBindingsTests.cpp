// The legacy screen-space GUI and edge offsets from C#, over the real
// runtime: RectOffset arithmetic and the record a second Cleanup must not
// free again, the half-open hit test of an element against the screen or a
// camera, the layer's hit test, and the border a GUI texture hands out as a
// copy.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Export/ScriptApiTestFixture.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Camera/CameraTestSupport.h"

namespace
{
    class GUIElementBindingsTest : public ScriptObjectsTest
    {
    protected:
        GUIElementBindingsTest() : ScriptObjectsTest("GUIScripts") {}

        // Hit tests measure against the screen: a fixed one of 200 x 100.
        void SetUp() override
        {
            ScriptObjectsTest::SetUp();
            m_HadScreen = GetScreenManagerPtr() != nullptr;
            ReleaseScreenManager();
            SetScreenManagerCreator([]() -> ScreenManager* { return new CameraTestScreen(200, 100); });
            InitScreenManager();
        }
        void TearDown() override
        {
            ScriptObjectsTest::TearDown();
            ReleaseScreenManager();
            SetScreenManagerCreator(nullptr);
            if (m_HadScreen)
                InitScreenManager();
        }

        // A texture element whose screen rectangle is its pixel inset
        // (scale 0 at the origin), or shifted by half the camera width.
        GUITexture& MakeElement(const char* name, const Rectf& inset, float x = 0)
        {
            GameObject& gameObject = CreateGameObject(name, "Transform", "GUITexture", nullptr);
            m_Objects.push_back(gameObject.GetInstanceID());
            Transform& transform = gameObject.GetComponentTransform();
            transform.SetLocalScale(Vector3f(0, 0, 0));
            transform.SetPosition(Vector3f(x, 0, 0));
            GUITexture& texture = *gameObject.QueryComponent<GUITexture>();
            texture.SetPixelInset(inset);
            return texture;
        }
        std::string Hit(GUIElement& element, Camera* camera, float x, float y)
        {
            return CallString("GUIHit", {Wrap(&element), Wrap(camera), &x, &y});
        }

        bool m_HadScreen = false;
    };
}

TEST_F(GUIElementBindingsTest, AnOffsetGrowsAndShrinksARectangleByItsFourEdges)
{
    int left = 2, right = 3, top = 4, bottom = 5;
    EXPECT_EQ("5 9 | 8 6 105 109 | 12 14 95 91", CallString("RectOffsetArithmetic", {&left, &right, &top, &bottom}));
}

TEST_F(GUIElementBindingsTest, ASecondCleanupOfAGradientOrOffsetFreesNothingAndLaterCallsMeetNull)
{
    // Under the address sanitizer a second free or a later read would fail
    // the run; the collector then finalizes many more of both.
    int count = 200;
    EXPECT_EQ("NullReferenceException: GetRef / NullReferenceException: GetRef", CallString("CleanupTwiceThenCollect", {&count}));
}

TEST_F(GUIElementBindingsTest, AnElementIsHitInsideItsHalfOpenScreenRectangleForTheScreenOrACamera)
{
    GUITexture& element = MakeElement("Element", Rectf(10, 20, 30, 40));
    struct Case
    {
        float x, y;
        const char* hit;
    };
    const Case cases[] = {
        {10, 20, "True"}, {39.9f, 59.9f, "True"}, {40, 30, "False"}, {20, 60, "False"}, {9.9f, 30, "False"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        EXPECT_EQ(std::string(c.hit) + " 10 20 30 40", Hit(element, nullptr, c.x, c.y));
    }
    // Without a camera the screen is the rectangle the position scales by;
    // with one, the camera's own pixel rectangle.
    const float width = float(GetScreenManager().GetWidth());
    GUITexture& shifted = MakeElement("Shifted", Rectf(10, 20, 30, 40), 0.5f);
    EXPECT_EQ("True " + std::to_string(int(10 + width / 2)) + " 20 30 40", Hit(shifted, nullptr, 10 + width / 2, 20));
    GameObject& cameraObject = CreateGameObject("Eye", "Transform", "Camera", nullptr);
    m_Objects.push_back(cameraObject.GetInstanceID());
    Camera& camera = *cameraObject.QueryComponent<Camera>();
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    const float cameraWidth = camera.GetCameraRect(true).width;
    EXPECT_EQ("True " + std::to_string(int(10 + cameraWidth / 2)) + " 20 30 40", Hit(shifted, &camera, 10 + cameraWidth / 2, 20));
}

TEST_F(GUIElementBindingsTest, TheLayerAnswersTheElementUnderAPointAndNullOutsideItsCamerasViewport)
{
    ASSERT_NE(nullptr, GUILayer::ms_GUIElements);
    GameObject& cameraObject = CreateGameObject("Eye", "Transform", "Camera", "GUILayer", nullptr);
    m_Objects.push_back(cameraObject.GetInstanceID());
    GUILayer& layer = *cameraObject.QueryComponent<GUILayer>();
    MakeElement("Back", Rectf(10, 20, 30, 40));
    GUITexture& front = MakeElement("Front", Rectf(20, 30, 30, 40));
    front.GetGameObject().GetComponentTransform().SetLocalPosition(Vector3f(0, 0, 1));
    // What the layer's next render would do first.
    GUILayer::ms_GUIElements->apply_delayed();
    struct Case
    {
        float x, y;
        const char* hit;
    };
    const Case cases[] = {{15, 25, "Back"}, {25, 35, "Front"}, {5, 5, "null"}, {-1, 25, "null"}, {15, -0.5f, "null"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y);
        float x = c.x, y = c.y;
        EXPECT_EQ(c.hit, CallString("LayerHit", {Wrap(&layer), &x, &y}));
    }
}

TEST_F(GUIElementBindingsTest, TheBorderIsACopyUntilWrittenBackAndTheOtherSettingsAreStored)
{
    GUITexture& element = MakeElement("Element", Rectf(0, 0, 1, 1));
    element.SetBorders(1, 2, 3, 4);
    bool writeBack = false;
    EXPECT_EQ("1 2 3 4 | 1 | 1", CallString("Border", {Wrap(&element), &writeBack}));
    writeBack = true;
    EXPECT_EQ("1 2 3 4 | 1 | 40", CallString("Border", {Wrap(&element), &writeBack}));
    EXPECT_EQ(40, element.GetLeftBorder());
    EXPECT_EQ(4, element.GetBottomBorder());
    EXPECT_EQ(0u, CallString("SetNullBorder", {Wrap(&element)}).find("NullReferenceException"));

    Texture2D* image = ProduceForTests<Texture2D>();
    EXPECT_EQ("0.5 True 1 2 3 4", CallString("GUITextureLook", {Wrap(&element), Wrap(image)}));
    EXPECT_EQ(image, element.GetTexture());
    EXPECT_EQ(Rectf(1, 2, 3, 4), element.GetPixelInset());
    DestroySingleObject(image);
}
