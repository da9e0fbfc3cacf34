// GUIText on the box font (pixel scale 0.1, letters 10 wide, 16 high): the
// screen rectangle and draw matrix in both modes, alignment offsets, the
// fallback to the built-in font and its material, and the stored form with
// damaged fields.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/GUIText.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    // Each test builds labels with MakeText, sets fields on them, and checks either the matrix
    // from MatrixOf or the rectangle from GetScreenRect. Both depend on the 1280 x 720 screen made
    // in SetUp, so the pixel numbers in the tests change if that resolution does.
    class GUITextTest : public FontTest
    {
    protected:
        // The screen manager is rebuilt so that no resolution carries over from an earlier test.
        // The text-mesh cache is shared by all labels, so it is flushed here as well as in
        // TearDown.
        void SetUp() override
        {
            FontTest::SetUp();
            ReleaseScreenManager();
            InitScreenManager();
            GetScreenManager().SetResolutionImmediate(1280, 720, false, 60);
            TextMeshGenerator::Flush();
        }
        // The built-in font is a global override, so it is cleared here to keep one test's
        // fallback font out of the next. The base fixture is torn down last, after the cache and
        // the labels are gone.
        void TearDown() override
        {
            TextMeshGenerator::Flush();
            SetBuiltinFontForTests(nullptr);
            for (GameObject* gameObject : m_GameObjects)
                DestroyObjectHighLevel(gameObject);
            FontTest::TearDown();
        }
        // The game object owns the returned label, and TearDown destroys both, so the reference
        // holds until the end of the test. Only text, font and position are set; a new label is
        // pixel-correct, which the first test relies on.
        GUIText& MakeText(const char* text, Font& font, const Vector3f& position)
        {
            GameObject& gameObject = CreateGameObject("Label", "Transform", "GUIText", nullptr);
            m_GameObjects.push_back(&gameObject);
            gameObject.QueryComponent<Transform>()->SetPosition(position);
            GUIText& label = *gameObject.QueryComponent<GUIText>();
            label.SetText(text);
            label.SetFont(PPtr<Font>(&font));
            return label;
        }
        // Lays the text out and asks for its view matrix, as drawing would on the test screen. The
        // font is passed in directly, so the fallback to the built-in font plays no part, and the
        // projection is dropped because the tests check only the view.
        static Matrix4x4f MatrixOf(GUIText& label, Font& font)
        {
            Vector2f offset;
            TextMeshGenerator* generator = label.Generate(font, offset);
            Matrix4x4f projection;
            return label.GetTextMatrix(Rectf(0, 0, 1280, 720), font, *generator, offset, projection);
        }
        std::vector<GameObject*> m_GameObjects;
    };
}

TEST_F(GUITextTest, PixelCorrectTextSitsAtItsViewportPositionInPixels)
{
    Font& font = MakeBoxFont();
    GUIText& label = MakeText("AB", font, Vector3f(0.5f, 0.5f, 0.0f));
    const Matrix4x4f view = MatrixOf(label, font);
    // The viewport position times the screen size: 0.5 * 1280 = 640 and 0.5 * 720 = 360.
    EXPECT_EQ(640.0f, view.Get(0, 3));
    EXPECT_EQ(360.0f, view.Get(1, 3));
    EXPECT_EQ(-1.0f, view.Get(1, 1));  // layout y runs down, screen y up
    // The box: the text hangs below the point, W 20, H 16.
    EXPECT_EQ(Rectf(640, 344, 20, 16), label.GetScreenRect(Rectf(0, 0, 1, 1)));

    label.SetPixelOffset(Vector2f(3.4f, -2.6f));
    // The result lands on whole pixels: 640 + 3.4 gives 643, and 360 - 2.6 = 357.4 gives 357, less
    // the height 16 is 341. The argument is an empty rectangle this time and the answer is still
    // in screen pixels, so it does not come from the argument.
    EXPECT_EQ(Rectf(643, 341, 20, 16), label.GetScreenRect(Rectf()));

    label.SetText("");
    // Empty text gives a rectangle of zeros, not an empty one at the label's position.
    EXPECT_EQ(Rectf(0, 0, 0, 0), label.GetScreenRect(Rectf()));
    label.RenderGUIElement(Rectf(0, 0, 1280, 720));  // nothing to draw, nothing drawn
}

TEST_F(GUITextTest, CentredAndRightAlignedTextMovesByItsWidth)
{
    Font& font = MakeBoxFont();
    // The position is 0, so the matrix's translation holds nothing but the alignment shift. The
    // letter takes 10 and the space 5.
    GUIText& label = MakeText("A ", font, Vector3f(0.0f, 0.0f, 0.0f));  // 15 wide
    struct Case { short alignment; bool pixelCorrect; float shift; };
    // Half of 15 is 7.5. Pixel-correct text rounds that to 8 to stay on whole pixels, while
    // viewport text keeps the fraction.
    const Case cases[] = {
        {kLeft, true, 0.0f}, {kCenter, true, 8.0f}, {kRight, true, 15.0f},
        {kCenter, false, 7.5f}, {kRight, false, 15.0f},
    };
    for (const Case& c : cases)
    {
        label.SetAlignment(c.alignment);
        label.SetPixelCorrect(c.pixelCorrect);
        const Matrix4x4f view = MatrixOf(label, font);
        // The layout put the line's centre or right edge at 0: the shift brings it back.
        const float scale = c.pixelCorrect ? 1.0f : 0.1f * 0.05f;
        // In viewport mode the shift is scaled like the text: 7.5 * 0.1 * 0.05 = 0.0375 for
        // centred text.
        EXPECT_FLOAT_EQ(c.shift * scale, view.Get(0, 3)) << c.alignment << " " << c.pixelCorrect;
    }
}

TEST_F(GUITextTest, ViewportTextScalesByTheFontsPixelScaleAndTheTransform)
{
    Font& font = MakeBoxFont();
    GUIText& label = MakeText("AB", font, Vector3f(0.25f, 0.75f, 0.0f));
    label.SetPixelCorrect(false);
    struct Case { Vector3f scale; float sx, sy; };
    // The base factor is the pixel scale 0.1 times 0.05, which is 0.005. The transform's scale
    // multiplies it per axis, so (2, 3) gives 0.01 and -0.015, with y negative because the layout
    // runs downwards.
    for (const Case& c : {Case{Vector3f(1, 1, 1), 0.005f, -0.005f}, Case{Vector3f(2, 3, 1), 0.01f, -0.015f}})
    {
        label.GetGameObject().QueryComponent<Transform>()->SetLocalScale(c.scale);
        const Matrix4x4f view = MatrixOf(label, font);
        EXPECT_FLOAT_EQ(c.sx, view.Get(0, 0));
        EXPECT_FLOAT_EQ(c.sy, view.Get(1, 1));
        EXPECT_FLOAT_EQ(0.25f, view.Get(0, 3));
        EXPECT_FLOAT_EQ(0.75f, view.Get(1, 3));
        const Rectf box = label.GetScreenRect(Rectf());
        // At scale 1 the box is x 320, width 20 * 0.005 * 1280 = 128, height 16 * 0.005 * 720 =
        // 57.6 and y 540 - 57.6 = 482.4. Unlike pixel-correct text it is not rounded.
        EXPECT_FLOAT_EQ(0.25f * 1280.0f, box.x);
        EXPECT_FLOAT_EQ(20.0f * c.sx * 1280.0f, box.width);
        EXPECT_FLOAT_EQ(16.0f * -c.sy * 720.0f, box.height);
        EXPECT_FLOAT_EQ(0.75f * 720.0f - box.height, box.y);
    }
    // A font whose pixel scale is no positive number scales as 1.
    label.GetGameObject().QueryComponent<Transform>()->SetLocalScale(Vector3f(1, 1, 1));
    font.SetPixelScale(0.0f);
    EXPECT_FLOAT_EQ(0.05f, MatrixOf(label, font).Get(0, 0));
}

TEST_F(GUITextTest, MissingFontsAndMaterialsComeFromTheBuiltInFont)
{
    Font& font = MakeBoxFont();
    GUIText& label = MakeText("AB", font, Vector3f(0.5f, 0.5f, 0.0f));
    Font* usedFont = nullptr;
    Material* usedMaterial = nullptr;
    {
        LogCapture log;
        // The label has its own font but no material, and there is no built-in font to supply one.
        // The call then fails as a whole and nulls the font too.
        EXPECT_FALSE(label.GetFontAndMaterial(usedFont, usedMaterial));
        EXPECT_EQ(1u, log.Count("Couldn't load default font!"));
        EXPECT_EQ(nullptr, usedFont);
        label.RenderGUIElement(Rectf(0, 0, 1280, 720));
    }
    Font& builtin = MakeBoxFont();
    SetBuiltinFontForTests(&builtin);
    {
        LogCapture log;
        // With a built-in font that has no material the call still fails, but the message names
        // the material. The fresh LogCapture keeps the two counts apart.
        EXPECT_FALSE(label.GetFontAndMaterial(usedFont, usedMaterial));
        EXPECT_EQ(1u, log.Count("Couldn't load default font material!"));
    }
    Material& builtinMaterial = Make<Material>();
    builtin.SetMaterial(PPtr<Material>(&builtinMaterial));
    ASSERT_TRUE(label.GetFontAndMaterial(usedFont, usedMaterial));
    EXPECT_EQ(&font, usedFont);  // the element's own font, the built-in material
    EXPECT_EQ(&builtinMaterial, usedMaterial);

    Material& own = Make<Material>();
    font.SetMaterial(PPtr<Material>(&own));
    // The order of choice is the label's own material, then its font's, then the built-in font's.
    // Each step here adds a source that ranks higher and expects it to win.
    EXPECT_EQ(&own, label.GetMaterial());
    Material& chosen = Make<Material>();
    label.SetMaterial(&chosen);
    EXPECT_EQ(&chosen, label.GetMaterial());

    label.SetFont(PPtr<Font>());
    EXPECT_EQ(&builtin, label.GetFont());
}

TEST_F(GUITextTest, StoredGUITextsRoundTripAndDamagedFieldsReadAsDefaults)
{
    GUIText& source = Make<GUIText>();
    source.SetText("frame 12");
    source.SetAnchor(kLowerRight);
    source.SetAlignment(kCenter);
    source.SetPixelOffset(Vector2f(-8, 6));
    source.SetFontSize(24);
    source.SetFontStyle(1);
    source.SetColor(ColorRGBA32(10, 20, 30, 40));
    source.SetPixelCorrect(false);
    source.SetRichText(false);
    for (const bool trees : {false, true})
        for (const bool big : {false, true})
        {
            if (big && trees)
                continue;  // the type-tree reader reads native files
            GUIText& read = RoundTrip(source, trees, big);
            EXPECT_EQ("frame 12", std::string(read.GetText().c_str())) << trees << big;
            EXPECT_EQ(kLowerRight, read.GetAnchor());
            EXPECT_EQ(kCenter, read.GetAlignment());
            EXPECT_EQ(-8.0f, read.GetPixelOffset().x);
            EXPECT_EQ(24, read.GetFontSize());
            EXPECT_EQ(1, read.GetFontStyle());
            EXPECT_EQ(30, read.GetColor().b);
            EXPECT_FALSE(read.GetPixelCorrect());
            EXPECT_FALSE(read.GetRichText());
        }
    GUIText& damaged = Make<GUIText>();
    // The setters store values unchecked, so the damage reaches the stored form and is mended only
    // when it is read back.
    damaged.SetAnchor(-1);
    damaged.SetAlignment(9);
    // Both components read as 0, so the finite but huge 1e30 is not kept either.
    damaged.SetPixelOffset(Vector2f(NAN, 1e30f));
    damaged.SetLineSpacing(NAN);
    damaged.SetTabSize(INFINITY);
    damaged.SetFontSize(-7);
    damaged.SetFontStyle(0x7F);
    for (const bool trees : {false, true})
    {
        GUIText& read = RoundTrip(damaged, trees);
        EXPECT_EQ(kUpperLeft, read.GetAnchor());
        EXPECT_EQ(kLeft, read.GetAlignment());
        EXPECT_EQ(0.0f, read.GetPixelOffset().x);
        EXPECT_EQ(0.0f, read.GetPixelOffset().y);
        EXPECT_EQ(1.0f, read.GetLineSpacing());
        EXPECT_EQ(4.0f, read.GetTabSize());
        EXPECT_EQ(0, read.GetFontSize());
        // Style 0x7F comes back as 3, not as the default 0.
        EXPECT_EQ(3, read.GetFontStyle());
    }
}
