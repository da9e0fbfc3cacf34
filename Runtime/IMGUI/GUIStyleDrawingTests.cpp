// Styles measuring content through the text module (a static font of
// 10-pixel boxes, line spacing 20, so every size is known), choosing the
// state that draws, placing image and text, and the clip rectangle and
// texture the GUI shaders cut with.
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/GfxDevice/BuiltinShaderParamValues.h"
#include "Runtime/Camera/CameraUtil.h"
#include "Runtime/Interfaces/ITextRendering.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

// Checks style measuring, state choice, image and text placement and GUI clipping against values
// worked out by hand. The fixture readies the text module and GUI state 0, then gives its style a
// box font, so sizes follow from the letter count. The drawing-state test builds its own styles
// and feeds flags through state 0, which may outlive the test. The clip test instead reads back
// the device's matrix and the clip texture's bytes.
class GUIStyleMeasure : public TextRenderingTests::FontTest
{
protected:
    void SetUp() override
    {
        TextRenderingTests::FontTest::SetUp();
        // The module may already be running. Only a fixture that started it shuts it down again,
        // and the same goes for GUI state 0 below.
        if (TextRendering::GetITextRendering() == nullptr)
        {
            InitializeTextRenderingModule();
            m_StartedTextModule = true;
        }
        m_OwnState = GetSpecificGUIStatePtr(0) == nullptr;
        if (m_OwnState)
            InitGUIState(0);
        font = &MakeBoxFont();
        style.m_Font = font;
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: GUI state, text module, then the base fixture.
        if (m_OwnState)
            CleanupGUIState(0);
        if (m_StartedTextModule)
            CleanupTextRenderingModule();
        TextRenderingTests::FontTest::TearDown();
    }
    // The pixels are left unfilled, since the state test only needs a texture to refer to as a
    // background.
    Texture2D& MakeTexture(int w, int h)
    {
        Texture2D& t = Make<Texture2D>();
        t.InitTexture(w, h, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1);
        return t;
    }

    TextRenderingPrivate::Font* font = nullptr;
    // googletest builds a new fixture for each test, so tests change this style freely and put
    // nothing back.
    GUIStyle style;
    bool m_OwnState = false;
    bool m_StartedTextModule = false;
};

TEST_F(GUIStyleMeasure, SizesAreTheTextsPlusPaddingUnlessFixed)
{
    style.m_Padding = RectOffset(1, 2, 3, 4);
    GUIContent text("ABC");
    const Vector2f size = style.CalcSize(text);
    // Three letters of 10 pixels make 30, plus left 1 and right 2. The height adds top 3 and
    // bottom 4 to the text.
    EXPECT_EQ(30.0F + 3.0F, size.x);
    EXPECT_EQ(16.0F + 7.0F, size.y) << "one line of 16-pixel glyph boxes";
    EXPECT_EQ(16.0F + 7.0F, style.CalcHeight(text, 1000.0F));

    GUIContent empty("");
    // Empty text takes the font's line spacing of 20, not the 16 of a glyph box.
    EXPECT_EQ(20.0F + 7.0F, style.CalcSize(empty).y) << "no content: one line high";

    struct Case { float fixedWidth, fixedHeight; Vector2f expected; };
    // Zero means not fixed, and each axis is decided alone. A fixed size replaces text and padding
    // together, while the free axis keeps its measured 33 or 23.
    const Case cases[] = {{50, 60, Vector2f(50, 60)}, {50, 0, Vector2f(50, 23)}, {0, 60, Vector2f(33, 60)}};
    for (const Case& c : cases)
    {
        style.m_FixedWidth = c.fixedWidth;
        style.m_FixedHeight = c.fixedHeight;
        EXPECT_EQ(c.expected, style.CalcSize(text)) << c.fixedWidth << " " << c.fixedHeight;
    }
    // Both fixed: no layout at all, not even a font.
    style.m_Font = PPtr<Object>();
    style.m_FixedWidth = 7;
    style.m_FixedHeight = 8;
    // The count is taken after the flush, so an unchanged count after CalcSize shows that no new
    // layout was cached.
    TextRenderingPrivate::TextMeshGenerator::Flush();
    const size_t cached = TextRenderingPrivate::TextMeshGenerator::GetCacheSize();
    EXPECT_EQ(Vector2f(7, 8), style.CalcSize(text));
    EXPECT_EQ(cached, TextRenderingPrivate::TextMeshGenerator::GetCacheSize());
}

TEST_F(GUIStyleMeasure, MinAndMaxWidthsAndTheLineHeight)
{
    GUIContent wide("ABCDEFGHIJ");
    float minWidth = 0, maxWidth = 0;
    style.m_Padding = RectOffset(2, 3, 0, 0);
    style.CalcMinMaxWidth(wide, &minWidth, &maxWidth);
    // Ten letters make 100, plus padding 2 and 3. Without wrapping the minimum equals the maximum.
    EXPECT_EQ(105.0F, minWidth);
    EXPECT_EQ(105.0F, maxWidth);
    style.m_WordWrap = true;
    style.CalcMinMaxWidth(wide, &minWidth, &maxWidth);
    EXPECT_EQ(32.0F + 5.0F, minWidth) << "a wrapping style can be as narrow as 32";
    EXPECT_EQ(105.0F, maxWidth);

    struct Case { int fontSize; float lineHeight; };
    // Size 0 keeps the font's own spacing. Others scale it by size / 16, so 32 gives 20 * 2 = 40.
    // Sizes stop at 500, so 800 also gives 500 / 16 * 20 = 625.
    const Case cases[] = {{0, 20.0F}, {16, 20.0F}, {32, 40.0F}, {500, 625.0F}, {800, 625.0F}};
    for (const Case& c : cases)
    {
        style.m_FontSize = c.fontSize;
        EXPECT_FLOAT_EQ(c.lineHeight, style.GetLineHeight()) << c.fontSize;
    }
    GUIStyle noFont;
    LogCapture quiet;
    // The zero height holds only when there is no built-in font to fall back on, so the check is
    // skipped otherwise.
    if (GUIStyle::GetBuiltinFont() == nullptr)
    {
        EXPECT_EQ(0.0F, noFont.GetLineHeight());
    }
}

TEST_F(GUIStyleMeasure, TheDrawingStateFollowsHoverActiveFocusOnAndEnabled)
{
    Texture2D& t = MakeTexture(4, 4);
    GUIState& state = GetSpecificGUIState(0);
    struct Case { const char* name; int usable; bool hover, active, on, focus, enabled; GUIStyleState GUIStyle::*expected; };
    // usable: bit n = state n has a background (normal, hover, active, focused, on normal, on hover, on active, on focused).
    const Case cases[] = {
        {"hover", 0x03, true, false, false, false, true, &GUIStyle::m_Hover},
        {"hover without its background", 0x01, true, false, false, false, true, &GUIStyle::m_Normal},
        {"focus without a focused background shows hover", 0x03, false, false, false, true, true, &GUIStyle::m_Hover},
        {"focus", 0x0B, false, false, false, true, true, &GUIStyle::m_Focused},
        {"pressed", 0x07, true, true, false, false, true, &GUIStyle::m_Active},
        {"disabled uses normal", 0x07, true, true, false, true, false, &GUIStyle::m_Normal},
        {"on", 0x11, false, false, true, false, true, &GUIStyle::m_OnNormal},
        {"on hover", 0x31, true, false, true, false, true, &GUIStyle::m_OnHover},
        {"on without on backgrounds", 0x01, true, false, true, false, true, &GUIStyle::m_Normal},
    };
    for (const Case& c : cases)
    {
        GUIStyle s;
        // All eight backgrounds are set or cleared from the mask: 0x0B is binary 1011, giving
        // normal, hover and focused one and leaving active without.
        for (int i = 0; i < 8; i++)
            s.GetStyleStateAt(i).m_Background = (c.usable & (1 << i)) ? PPtr<Object>(&t) : PPtr<Object>();
        state.m_OnGUIState.m_Enabled = c.enabled ? 1 : 0;
        // Compares addresses, so the result must be the very member of this style and not an equal
        // state elsewhere.
        EXPECT_EQ(&(s.*c.expected), s.GetGUIStyleState(state, c.hover, c.active, c.on, c.focus)) << c.name;
    }
    // State 0 can be one the fixture did not create, so it is left enabled for whoever uses it
    // next.
    state.m_OnGUIState.m_Enabled = 1;
}

TEST_F(GUIStyleMeasure, ImageAndTextArePlacedByPositionAndAlignment)
{
    // Alignment counts row by row from upper left: 2 is upper right, 4 the middle, 8 lower right.
    struct Case { const char* name; int position; int alignment; Vector2f image; Vector2f text; Rectf imageRect; Rectf textRect; };
    const Rectf c(0, 0, 100, 50);
    const Case cases[] = {
        {"left of the text, upper left", 0, 0, Vector2f(20, 10), Vector2f(30, 20), Rectf(0, 5, 20, 10), Rectf(21, 0, 30, 20)},
        {"left of the text, middle centre", 0, 4, Vector2f(20, 10), Vector2f(30, 20), Rectf(25, 20, 20, 10), Rectf(46, 15, 30, 20)},
        {"above, lower right", 1, 8, Vector2f(20, 10), Vector2f(30, 20), Rectf(75, 20, 20, 10), Rectf(70, 30, 30, 20)},
        {"image only, scaled to fit", 2, 0, Vector2f(200, 100), Vector2f(30, 20), Rectf(0, 0, 100, 50), Rectf(0, 0, 0, 0)},
        {"text only", 3, 2, Vector2f(20, 10), Vector2f(30, 20), Rectf(0, 0, 0, 0), Rectf(70, 0, 30, 20)},
    };
    for (const Case& k : cases)
    {
        Rectf imageRect, textRect;
        float w = 0, h = 0;
        // Side by side, the block is 20 + 1 + 30 = 51 wide. Centred in 100 it would start at 24.5,
        // which lands on 25, so the text starts at 25 + 21 = 46. Stacked, there is no gap: 10 + 20
        // = 30 high, with the image centred over the wider text. A part that is not shown gets a
        // zero rectangle.
        style.CalcContentRects(c, k.image, k.text, imageRect, textRect, w, h, k.position, k.alignment, Vector2f(0, 0));
        EXPECT_EQ(k.imageRect, imageRect) << k.name;
        EXPECT_EQ(k.textRect, textRect) << k.name;
    }
}

TEST_F(GUIStyleMeasure, TheClipRectangleMapsOntoTheOpaqueInsideOfTheClipTexture)
{
    GUIStyle::SetGUIClipRect(Rectf(100, 50, 200, 100));
    EXPECT_EQ(Rectf(100, 50, 200, 100), GUIStyle::GetGUIClipRect());
    const int index = GetBuiltinMatrixIndex("korvi_GUIClipTextureMatrix");
    // Stops here on a negative index, which would otherwise read outside the matrix array.
    ASSERT_GE(index, 0);
    const Matrix4x4f& m = GetGfxDevice().GetBuiltinParamValues().matrices[index];
    // The rect's corners land on 1/16 and 15/16.
    const Vector3f a = m.MultiplyPoint3(Vector3f(100, 50, 0)), b = m.MultiplyPoint3(Vector3f(300, 150, 0));
    // One texel of 16 is 0.0625, so the rectangle spans the 14 opaque texels and anything beyond
    // its edges falls on the transparent border.
    EXPECT_FLOAT_EQ(0.0625F, a.x);
    EXPECT_FLOAT_EQ(0.0625F, a.y);
    EXPECT_FLOAT_EQ(0.9375F, b.x);
    EXPECT_FLOAT_EQ(0.9375F, b.y);

    InitializeGUIClipTexture();
    Texture2D* clip = GUIStyle::GetClipTexture();
    ASSERT_NE(nullptr, clip);
    EXPECT_EQ(16, clip->GetDataWidth());
    EXPECT_STREQ("KorviGUIClip", clip->GetName());
    // One byte per texel, with rows of 16 bytes packed without gaps, which the index y * 16 + x
    // relies on.
    const uint8_t* texels = clip->GetTextureData()->GetData();
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ASSERT_EQ((x == 0 || y == 0 || x == 15 || y == 15) ? 0 : 255, texels[y * 16 + x]) << x << "," << y;
}
