// The GUI layer and GUI textures: pixel snapping, the draw box from
// position, scale and inset, the sampling scale of padded textures, the
// nine-slice geometry a GUITexture draws, the layer's drawing order and hit
// tests (depth, layer 2, registrations not yet applied, edges, elements
// destroyed since the last render) and the screen-space DrawGUITexture, on
// the recording null device; and the GUITexture stored form.
#include <gtest/gtest.h>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/PostLayerTestSupport.h"
#include "Runtime/Camera/RenderLayers/GUILayer.h"
#include "Runtime/Camera/RenderLayers/GUITexture.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Testing/LogCapture.h"

namespace
{
    // Gives each test a 640x480 screen, a camera whose game object carries a GUILayer, and a 64x64
    // texture without mipmaps. Draws land in m_Jobs, where firstVertices holds the first vertex of
    // each draw, so its size is the draw count and its order is the drawing order.
    class GUITest : public PostLayerTest
    {
    protected:
        void SetUp() override
        {
            // m_Camera and m_Kept come from the base fixture, so its set-up has to run before they
            // are used here.
            PostLayerTest::SetUp();
            UseScreen(640, 480);
            AddComponents(m_Camera->GetGameObject(), "GUILayer", nullptr);
            m_Layer = m_Camera->GetGameObject().QueryComponent<GUILayer>();
            m_Texture = ProduceForTests<Texture2D>();
            m_Kept.push_back(m_Texture);
            m_Texture->InitTexture(64, 64, kTexFormatRGBA32, Texture2D::kNoMipmap, 1);
        }
        void TearDown() override
        {
            // The base tear-down goes first so that the removals it causes are already queued when
            // apply_delayed runs. The registry is static, so anything left in the queue would
            // carry over into the next test.
            PostLayerTest::TearDown();
            // Elements destroyed with the test leave their removals queued.
            if (GUILayer::ms_GUIElements != nullptr)
                GUILayer::ms_GUIElements->apply_delayed();
        }
        // Puts an element at the centre of the viewport with zero x and y scale, so its box is
        // just the inset moved by (320, 240). The element is only queued for registration when
        // this returns; a test that wants it hit must call RenderGUILayer first.
        GUITexture& MakeElement(const Rectf& inset, float z = 0.0f, int layer = 0)
        {
            GameObject& gameObject = CreateGameObject("Element", "Transform", "GUITexture", nullptr);
            // The fixture keeps the object in its list; a test that destroys the object itself
            // must take it out of the list first.
            m_Objects.push_back(&gameObject);
            gameObject.SetLayer(uint32_t(layer));
            Transform& transform = *gameObject.QueryComponentTransform();
            transform.SetPosition(Vector3f(0.5f, 0.5f, z));
            transform.SetLocalScale(Vector3f(0, 0, 1));
            GUITexture& element = *gameObject.QueryComponent<GUITexture>();
            element.SetTexture(m_Texture);
            element.SetPixelInset(inset);
            return element;
        }
        GUIElement* Hit(float x, float y) { return m_Layer->HitTest(Vector2f(x, y)); }

        GUILayer* m_Layer = nullptr;
        Texture2D* m_Texture = nullptr;
    };

    // Under MakeElement's transform this box covers x 288 to 352 and y 208 to 272 on the 640x480
    // screen, the numbers used throughout the tests.
    const Rectf kCentreBox(-32, -32, 64, 64);
}

TEST_F(GUITest, GUIPixelsSnapToTheNearestWholePixelWithHalvesGoingUp)
{
    struct Case { float x, snapped; };
    // The -0.5 case tells rounding halves up from rounding halves away from zero, which would give
    // -1.
    const Case cases[] = { { -0.5f, 0 }, { -0.6f, -1 }, { 2.5f, 3 }, { 2.49f, 2 }, { 0.0f, 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(c.snapped, GUIPixelRound(c.x)) << c.x;
}

TEST_F(GUITest, GUITextureBoxComesFromPositionScaleAndInset)
{
    struct Case { Vector3f position, scale; Rectf inset, box; };
    // Third case in x: the centre is 0.25 * 640 = 160 and the half extent 0.25 * 640 = 160, so the
    // scaled span is 0 to 320. The inset moves the left edge by 10 and the right edge by 10 + 20,
    // giving 10 to 350, a width of 340.
    const Case cases[] = {
        { Vector3f(0.5f, 0.5f, 0), Vector3f(0, 0, 1), kCentreBox, Rectf(288, 208, 64, 64) },
        { Vector3f(0.5f, 0.5f, 0), Vector3f(1, 1, 1), Rectf(0, 0, 0, 0), Rectf(0, 0, 640, 480) },
        { Vector3f(0.25f, 0.75f, 0), Vector3f(0.5f, 0.5f, 1), Rectf(10, -10, 20, 30), Rectf(10, 230, 340, 270) },
    };
    for (const Case& c : cases)
    {
        // No render is needed here, because GetScreenRect works from the transform and inset alone
        // and does not depend on registration.
        GUITexture& element = MakeElement(c.inset);
        Transform& transform = *element.GetGameObject().QueryComponentTransform();
        transform.SetPosition(c.position);
        transform.SetLocalScale(c.scale);
        EXPECT_EQ(c.box, element.GetScreenRect(Rectf(0, 0, 640, 480)));
    }
}

TEST_F(GUITest, PaddedTexturesSampleOnlyTheirDataPart)
{
    struct Case { int dataW, dataH, gpuW, gpuH, shift; bool padded; Vector2f scale; };
    // First case: 100 / 128 = 0.78125 and 60 / 64 = 0.9375. In the last one 4 >> 3 is 0, so the
    // scale falls back to 1 instead of dividing by zero.
    const Case cases[] = {
        { 100, 60, 128, 64, 0, true, Vector2f(0.78125f, 0.9375f) },
        { 100, 60, 128, 64, 0, false, Vector2f(1, 1) },
        { 100, 60, 128, 64, 1, true, Vector2f(50.0f / 64.0f, 30.0f / 32.0f) },
        { 3, 3, 4, 4, 3, true, Vector2f(1, 1) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.scale, CalculateGUITextureScale(c.dataW, c.dataH, c.gpuW, c.gpuH, c.shift, c.padded)) << c.dataW << "x" << c.dataH;
    EXPECT_EQ(Vector2f(1, 1), CalculateGUITextureScale(*m_Texture)) << "a power-of-two texture";
}

TEST_F(GUITest, GUITextureDrawsANineSliceBoxWithItsBordersInPixels)
{
    GUITexture& element = MakeElement(kCentreBox);
    element.SetBorders(10, 10, 10, 10);
    // Called directly, not through the layer, so the element need not be registered yet.
    element.RenderGUIElement(Rectf(0, 0, 640, 480));
    ASSERT_EQ(1u, m_Jobs.firstVertices.size()) << "one pass, one draw";
    const DynamicVBO& vbo = m_Jobs.GetDynamicVBO();
    // A 4 by 4 grid of corners has 16 vertices and 3 * 3 cells; at 6 indices a cell that makes 54
    // indices.
    ASSERT_EQ(16u, vbo.GetChunkRecords().back().actualVertices);
    ASSERT_EQ(54u, vbo.GetChunkRecords().back().actualIndices);
    const PostLayerVertex* v = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
    const uint16_t* indices = vbo.GetIndexData();
    const float xs[4] = { 288, 298, 342, 352 }, ys[4] = { 208, 218, 262, 272 };
    // One table serves both axes because the texture is square and all four borders are 10: the
    // inner coordinates are 10 / 64 and (64 - 10) / 64.
    const float uv[4] = { 0, 10.0f / 64.0f, 54.0f / 64.0f, 1 };
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const PostLayerVertex& vertex = v[r * 4 + c];
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_EQ(Vector3f(xs[c], ys[r], 0), vertex.position);
            EXPECT_FLOAT_EQ(uv[c], vertex.u);
            EXPECT_FLOAT_EQ(uv[r], vertex.v);
            EXPECT_EQ(ColorRGBA32(128, 128, 128, 128), vertex.color) << "the default colour 0.5";
        }
    // The last cell is row 2, column 2, so its lower left vertex is 2 * 4 + 2 = 10. It is the
    // ninth cell, so its indices start at 8 * 6 = 48.
    const uint16_t firstCell[6] = { 0, 4, 1, 1, 4, 5 }, lastCell[6] = { 10, 14, 11, 11, 14, 15 };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(firstCell[i], indices[i]);
        EXPECT_EQ(lastCell[i], indices[48 + i]);
    }
}

TEST_F(GUITest, LayerDrawsLowerDepthFirstAndTheGreatestDepthTakesTheHit)
{
    // The deeper element is made first, so drawing in creation order would fail the test. The
    // insets differ by 2 pixels so that the first vertex tells which box was drawn.
    GUITexture& deep = MakeElement(Rectf(-32, -32, 64, 64), 2.0f);
    GUITexture& shallow = MakeElement(Rectf(-30, -30, 64, 64), 1.0f);
    m_Layer->RenderGUILayer();
    ASSERT_EQ(2u, m_Jobs.firstVertices.size());
    EXPECT_EQ(290.0f, m_Jobs.firstVertices[0].position.x) << "z 1 first";
    EXPECT_EQ(288.0f, m_Jobs.firstVertices[1].position.x) << "then z 2";
    EXPECT_EQ(&deep, Hit(300, 220));
    // The z 2 box ends at (352, 272) and the z 1 box at (354, 274), so this point lies in the
    // second one only.
    EXPECT_EQ(&shallow, Hit(353, 273)) << "only the z 1 box is there";

    shallow.GetGameObject().QueryComponentTransform()->SetPosition(Vector3f(0.5f, 0.5f, 2.0f));
    // The expected winner is worked out from the IDs themselves, so the test does not depend on
    // whether later objects get higher or lower ones.
    GUIElement* lower = deep.GetInstanceID() < shallow.GetInstanceID() ? static_cast<GUIElement*>(&deep) : &shallow;
    EXPECT_EQ(lower, Hit(300, 220)) << "equal depth: the lower instance ID";
}

TEST_F(GUITest, ElementsOnLayerTwoAreDrawnButNeverHit)
{
    MakeElement(kCentreBox, 0.0f, 2);
    m_Layer->RenderGUILayer();
    EXPECT_EQ(1u, m_Jobs.firstVertices.size());
    EXPECT_EQ(nullptr, Hit(300, 220));
    // Clears bit 2 alone, so every other layer stays visible to the camera.
    m_Camera->SetCullingMask(~(1u << 2));
    // The recorded draws pile up over renders; without this the draw from the first render would
    // still be in the list.
    m_Jobs.firstVertices.clear();
    m_Layer->RenderGUILayer();
    EXPECT_TRUE(m_Jobs.firstVertices.empty()) << "a layer the camera leaves out is not drawn";
}

TEST_F(GUITest, RegistrationsReachTheLayerAtItsNextRender)
{
    GUITexture& element = MakeElement(kCentreBox);
    EXPECT_EQ(nullptr, Hit(300, 220)) << "enabled since the last render";
    m_Layer->RenderGUILayer();
    EXPECT_EQ(&element, Hit(300, 220));
    // Disabling only queues the removal, so the registry still holds the element and the next hit
    // finds it.
    element.SetEnabled(false);
    EXPECT_EQ(&element, Hit(300, 220)) << "still registered until the next render";
    m_Layer->RenderGUILayer();
    EXPECT_EQ(nullptr, Hit(300, 220));
}

TEST_F(GUITest, HitTestSkipsElementsDestroyedSinceTheLastRender)
{
    // This element has the greater depth and the same box, so it would take the hit if it were
    // still considered.
    GUITexture& gone = MakeElement(kCentreBox, 5.0f);
    GUITexture& stays = MakeElement(kCentreBox, 1.0f);
    m_Layer->RenderGUILayer();
    GameObject* gameObject = gone.GetGameObjectPtr();
    // Taken out before the destruction so that the fixture is not left with a pointer to a dead
    // object.
    m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), gameObject), m_Objects.end());
    DestroyObjectHighLevel(gameObject);
    // No render has come between, so the registry still holds the reference to the destroyed
    // element.
    EXPECT_EQ(&stays, Hit(300, 220));
}

TEST_F(GUITest, HitTestTakesTheLeftAndBottomEdgesButNotTheRightAndTop)
{
    GUITexture& element = MakeElement(kCentreBox);
    m_Layer->RenderGUILayer();
    struct Case { float x, y; bool hit; };
    // The box is 288 to 352 by 208 to 272. The last two points lie outside the 640 pixel wide
    // viewport as well as outside the box.
    const Case cases[] = { { 288, 208, true }, { 351.9f, 271.9f, true }, { 352, 240, false }, { 300, 272, false }, { 287.9f, 240, false },
                           { -5, 240, false }, { 700, 240, false } };
    for (const Case& c : cases)
        EXPECT_EQ(c.hit ? &element : nullptr, Hit(c.x, c.y)) << c.x << "," << c.y;
}

TEST_F(GUITest, DrawGUITextureBuildsAQuadOrANineSliceWithYDownwards)
{
    {
        LogCapture log;
        DrawGUITexture(Rectf(0, 0, 10, 10), nullptr, ColorRGBA32(255, 255, 255, 255), nullptr);
        EXPECT_NE(std::string::npos, log.Text().find("DrawGUITexture: texture is null"));
        EXPECT_TRUE(m_Jobs.firstVertices.empty());
    }
    // The null material selects the built-in one. The source rectangle spans u 0.25 to 0.75 and v
    // 0.5 to 0.75.
    DrawGUITexture(Rectf(10.4f, 20.5f, 30, 40), m_Texture, Rectf(0.25f, 0.5f, 0.5f, 0.25f), 0, 0, 0, 0, ColorRGBA32(1, 2, 3, 4), nullptr);
    ASSERT_EQ(1u, m_Jobs.firstVertices.size());
    const DynamicVBO& vbo = m_Jobs.GetDynamicVBO();
    ASSERT_EQ(4u, vbo.GetChunkRecords().back().actualVertices);
    const PostLayerVertex* v = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
    // x 10.4 -> 10, 40.4 -> 40; y 20.5 -> 21 (top), 60.5 -> 61 (bottom).
    EXPECT_EQ(Vector3f(10, 61, 0), v[0].position);
    EXPECT_EQ(Vector3f(40, 61, 0), v[1].position);
    EXPECT_EQ(Vector3f(10, 21, 0), v[2].position);
    EXPECT_EQ(Vector3f(40, 21, 0), v[3].position);
    EXPECT_EQ(0.25f, v[0].u);
    EXPECT_EQ(0.75f, v[1].u);
    // Vertex 0 is at the bottom of the box and takes the lower v; vertex 2 is at the top and takes
    // 0.5 + 0.25.
    EXPECT_EQ(0.5f, v[0].v);
    EXPECT_EQ(0.75f, v[2].v);
    EXPECT_EQ(ColorRGBA32(1, 2, 3, 4), v[3].color);
    const uint16_t* indices = vbo.GetIndexData();
    const uint16_t expected[6] = { 0, 2, 1, 1, 2, 3 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(expected[i], indices[i]);

    DrawGUITexture(Rectf(0, 0, 64, 64), m_Texture, 8, 8, 4, 4, ColorRGBA32(1, 2, 3, 4), nullptr);
    ASSERT_EQ(16u, vbo.GetChunkRecords().back().actualVertices);
    const PostLayerVertex* n = reinterpret_cast<const PostLayerVertex*>(vbo.GetVertexData());
    // Vertex 5 is row 1, column 1: x is 0 + 8 for the left border, y is 64 - 4 for the bottom
    // border, since y grows downwards.
    EXPECT_EQ(Vector3f(8, 60, 0), n[5].position) << "rows from the bottom: the bottom border goes up";
    EXPECT_FLOAT_EQ(8.0f / 64.0f, n[5].u);
    EXPECT_FLOAT_EQ(4.0f / 64.0f, n[5].v);
}

namespace
{
    using GUIStoredFormTest = ObjectStoredFormTest;
}

TEST_F(GUIStoredFormTest, GUITextureVersionOneRoundTrips)
{
    GUITexture& source = Make<GUITexture>();
    EXPECT_EQ(ColorRGBAf(0.5f, 0.5f, 0.5f, 0.5f), source.GetColor());
    source.SetColor(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f));
    source.SetPixelInset(Rectf(1, 2, 3, 4));
    // Four different values, so that two borders swapped in the stored form would show.
    source.SetBorders(5, 6, 7, 8);
    // The object is written and read back both without and with type trees.
    for (bool trees : { false, true })
    {
        const GUITexture& read = RoundTrip(source, trees);
        EXPECT_EQ(ColorRGBAf(0.1f, 0.2f, 0.3f, 0.4f), read.GetColor());
        EXPECT_EQ(Rectf(1, 2, 3, 4), read.GetPixelInset());
        EXPECT_EQ(5, read.GetLeftBorder());
        EXPECT_EQ(6, read.GetRightBorder());
        EXPECT_EQ(7, read.GetTopBorder());
        EXPECT_EQ(8, read.GetBottomBorder());
    }
}

TEST_F(GUITest, CameraRenderDrawsItsEnabledGUILayerLast)
{
    MakeElement(kCentreBox);
    for (bool enabled : { true, false })
    {
        m_Layer->SetEnabled(enabled);
        CullResults results;
        m_Camera->Cull(results);
        m_Jobs.firstVertices.clear();
        m_Camera->Render(results, *g_SharedPassContext, Camera::kRenderFlagSetRenderTarget);
        // Looking at the last recorded draw checks the order too: the GUI box must come after
        // whatever else the camera drew.
        const bool drawn = !m_Jobs.firstVertices.empty() && m_Jobs.firstVertices.back().position == Vector3f(288, 208, 0);
        EXPECT_EQ(enabled, drawn) << (enabled ? "an enabled GUI layer draws its elements" : "a disabled one draws nothing");
    }
}
