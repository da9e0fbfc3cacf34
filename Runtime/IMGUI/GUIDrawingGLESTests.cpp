// GUI drawing on Mesa's real GL device with the GUI shaders the built-in
// resource file holds: inside a group, a box whose rectangle reaches out of
// the group over its top left corner and a label whose text runs out over
// its right edge, read back from the frame. The box fills exactly its
// rectangle cut by the group; the label's glyphs (a font of solid boxes)
// show left of the group's edge, cut there in the middle of a glyph, and
// nothing of either is drawn outside. The expected pixels are the rects'
// arithmetic, computed here. The built-in skin's window texture, stretched
// by its borders, lands where the nine-slice arithmetic puts each texel.
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>
#include "Runtime/GfxDevice/opengles/GLESSceneTestSupport.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureTestSupport.h"
#include "Runtime/IMGUI/GUIContent.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/IMGUI/GUIStyle.h"
#include "Runtime/IMGUI/GUIStyleDrawing.h"
#include "Runtime/Interfaces/ITextRendering.h"
#include "Runtime/Misc/InputEvent.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/TextMeshGenerator.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Testing/EngineTestSupport.h"
#include "Tools/korvi-gamefolder/BuiltinGUIShaders.h"
#include "Tools/korvi-gamefolder/BuiltinGameSkin.h"

namespace
{
    // Exact in 8 bits.
    const ColorRGBAf kClear(0.2f, 0.4f, 0.6f, 1.0f);

    void FullCoverage(uint8_t* texel, int, int, int, int) { *texel = 255; }

    class GUIDrawingGLESTest : public GLESSceneTest
    {
    protected:
        void SetUp() override
        {
            StartObjectSystemForTests();
            GLESDeviceTest::SetUp();
            ASSERT_FALSE(HasFatalFailure());
            StartScene({kBuiltinGUIClipShaderName, kBuiltinGUIClipTextShaderName});
            if (TextRendering::GetITextRendering() == nullptr)
            {
                InitializeTextRenderingModule();
                m_StartedTextModule = true;
            }
            CleanupGlobalGUIState();
            InitGUIState(0);
        }
        void TearDown() override
        {
            TextRenderingPrivate::TextMeshGenerator::Flush();
            CleanupGUIState(0);
            CleanupGlobalGUIState();
            GUIStyle::CleanupGUIStyleResources();
            if (m_StartedTextModule)
                CleanupTextRenderingModule();
            StopScene();
        }

        // A 16 px font whose 'A'..'Z' draw solid 8 x 10 boxes and advance 10.
        TextRenderingPrivate::Font& MakeBoxFont()
        {
            using TextRenderingPrivate::Font;
            Font& font = *Keep(ProduceForTests<Font>());
            font.SetFontSize(16);
            font.SetAscent(12.0f);
            font.SetDescent(-4.0f);
            font.SetLineSpacing(20.0f);
            for (uint32_t ch = 0; ch <= 'Z'; ++ch)
            {
                Font::CharacterInfo info;
                info.index = ch;
                if (ch >= 'A')
                {
                    info.advance = 10.0f;
                    info.vert = Rectf(0, 10, 8, -10);
                    info.uv = Rectf(0.25f, 0.25f, 0.5f, 0.5f);
                }
                font.GetCharacterRects().push_back(info);
            }
            font.CacheRects();
            Texture2D* atlas = Keep(builtintex::BuildTexture("BoxAtlas", 16, 16, kTexFormatAlpha8, &FullCoverage, 0, false));
            font.SetTexture(PPtr<Texture>(atlas));
            return font;
        }
        Texture2D& MakeTexture(const ColorRGBA32& color)
        {
            Texture2D* texture = Keep(NewTexture2D());
            EXPECT_TRUE(texture->InitTexture(8, 8, kTexFormatRGBA32, Texture2D::kNoMipmap, 1, -1));
            texture->SetFilterMode(kTexFilterNearest);
            std::vector<ColorRGBA32> pixels(64, color);
            texture->SetPixels32(0, pixels.data(), int64_t(pixels.size()));
            texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
            return *texture;
        }
        // The frame's pixel at GUI position (x, y) (GUI rows run downwards).
        ColorRGBA32 At(const std::vector<uint8_t>& frame, int x, int y) const
        {
            const uint8_t* p = &frame[(size_t(m_Height - 1 - y) * m_Width + x) * 4];
            return ColorRGBA32(p[0], p[1], p[2], p[3]);
        }

        bool m_StartedTextModule = false;
    };

    bool IsRed(const ColorRGBA32& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
    bool IsGreen(const ColorRGBA32& c) { return c.g > 200 && c.r < 60 && c.b < 60; }
    bool Inside(int x, int y, int x0, int y0, int x1, int y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; }
}

TEST_F(GUIDrawingGLESTest, ABoxAndALabelInAGroupDrawAtTheirRectsCutByTheGroup)
{
    ASSERT_GE(m_Width, 200);
    ASSERT_GE(m_Height, 120);
    TextRenderingPrivate::Font& font = MakeBoxFont();
    GUIStyle box;
    box.m_Normal.m_Background = &MakeTexture(ColorRGBA32(0, 255, 0, 255));
    GUIStyle label;
    label.m_Font = &font;
    label.m_Normal.m_TextColor = ColorRGBAf(1, 0, 0, 1);

    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, m_Width, m_Height));
    m_Device->Clear(kGfxClearAll, kClear, 1.0f, 0);
    GUIState& state = GetSpecificGUIState(0);
    state.m_CurrentEvent->Init(0);
    state.m_CurrentEvent->type = InputEvent::kRepaint;
    state.m_CanvasGUIState.BeginOnGUI(*state.m_CurrentEvent);
    // The group covers (40, 30) .. (140, 90) on the screen.
    state.m_CanvasGUIState.Push(*state.m_CurrentEvent, Rectf(40, 30, 100, 60), Vector2f(0, 0), Vector2f(0, 0), false);
    GUIContent nothing("");
    box.Draw(state, Rectf(-20, -10, 60, 30), nothing, false, false, false, false);
    // Four glyphs from x 106 on the screen: 106, 116, 126 and 136 (cut at 140).
    GUIContent text("AAAA");
    label.Draw(state, Rectf(66, 20, 200, 20), text, false, false, false, false);
    state.m_CanvasGUIState.Pop(*state.m_CurrentEvent);
    state.m_CanvasGUIState.EndOnGUI(*state.m_CurrentEvent);
    m_Device->EndFrame();

    std::vector<uint8_t> frame(size_t(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

    int wrongBox = 0, redOutside = 0, red = 0, redAt139 = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const ColorRGBA32 c = At(frame, x, y);
            // The box's (20, 20) .. (80, 50) cut to the group: (40, 30) .. (80, 50).
            if (IsGreen(c) != Inside(x, y, 40, 30, 80, 50))
                ++wrongBox;
            if (IsRed(c))
            {
                ++red;
                if (!Inside(x, y, 106, 50, 140, 70))
                    ++redOutside;
                if (x == 139)
                    ++redAt139;
            }
            else if (!IsGreen(c) && !(c == ColorRGBA32(kClear)) && !Inside(x, y, 106, 50, 140, 70))
                ++redOutside;
        }
    EXPECT_EQ(0, wrongBox) << "the box fills exactly its rect inside the group";
    EXPECT_EQ(0, redOutside) << "the label draws nothing outside its line inside the group";
    // Three whole glyphs and the fourth's first four columns: 3 x 80 + 4 x 10.
    EXPECT_EQ(3 * 80 + 4 * 10, red);
    EXPECT_EQ(10, redAt139) << "the last glyph is cut at the group's edge, not dropped";
}

// The built-in skin's window texture (Tools/korvi-gamefolder/BuiltinGameSkin.h)
// stretched over a window rect by the window style's borders: its clear
// corner texels leave the frame's colour, its one-texel edge runs round the
// rect, its title bar fills the top 18 rows under the top edge (the
// texture's top rows are the rect's top) and its body the rest, each
// pixel as the nine-slice arithmetic computed here puts it.
TEST_F(GUIDrawingGLESTest, TheSkinsWindowTextureStretchesByItsBordersWithItsTitleBarOnTop)
{
    ASSERT_GE(m_Width, 200);
    ASSERT_GE(m_Height, 120);
    const int64_t windowID = BuiltinGameSkinTextureFileID("GameSkin/window.png");
    ASSERT_NE(0, windowID);
    Texture2D* texture = Keep(MakeBuiltinGameSkinTexture(windowID));
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    int texWidth = 0, texHeight = 0;
    ASSERT_TRUE(BuiltinGameSkinTextureSize(windowID, &texWidth, &texHeight));
    GUIStyle window;
    window.m_Normal.m_Background = texture;
    window.m_Border = RectOffset(8, 8, kBuiltinGameSkinWindowTitleRows, 8);

    m_Device->BeginFrame();
    m_Device->SetViewport(RectInt(0, 0, m_Width, m_Height));
    m_Device->Clear(kGfxClearAll, kClear, 1.0f, 0);
    GUIState& state = GetSpecificGUIState(0);
    state.m_CurrentEvent->Init(0);
    state.m_CurrentEvent->type = InputEvent::kRepaint;
    state.m_CanvasGUIState.BeginOnGUI(*state.m_CurrentEvent);
    const int x0 = 40, y0 = 30, w = 120, h = 60;
    GUIContent nothing("");
    window.Draw(state, Rectf(x0, y0, w, h), nothing, false, false, false, false);
    state.m_CanvasGUIState.EndOnGUI(*state.m_CurrentEvent);
    m_Device->EndFrame();

    std::vector<uint8_t> frame(size_t(m_Width) * m_Height * 4);
    Api().BindFramebuffer(gl::kReadFramebuffer, 0);
    Api().glReadPixels(0, 0, m_Width, m_Height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

    // The texel a pixel shows: borders one to one, the middle stretched
    // (rows counted from the top in the GUI, from the bottom in the texture).
    auto texelOf = [](int p, int size, int before, int after, int texSize) {
        if (p < before)
            return p;
        if (p >= size - after)
            return texSize - (size - p);
        const int inner = texSize - before - after;
        return before + (p - before) * inner / (size - before - after);
    };
    auto close = [](const ColorRGBA32& a, const ColorRGBA32& b) {
        return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
    };
    int wrong = 0, title = 0;
    for (int y = y0 - 2; y < y0 + h + 2; ++y)
        for (int x = x0 - 2; x < x0 + w + 2; ++x)
        {
            ColorRGBA32 expected = ColorRGBA32(kClear);
            if (Inside(x, y, x0, y0, x0 + w, y0 + h))
            {
                const int tx = texelOf(x - x0, w, 8, 8, texWidth);
                const int rowFromTop = texelOf(y - y0, h, kBuiltinGameSkinWindowTitleRows, 8, texHeight);
                const ColorRGBA32 texel = BuiltinGameSkinTexturePixel(windowID, tx, texHeight - 1 - rowFromTop);
                if (texel.a != 0)
                    expected = texel;
            }
            const ColorRGBA32 got = At(frame, x, y);
            if (!close(got, expected))
                ++wrong;
            if (close(got, BuiltinGameSkinWindowTitleColor(false)))
                ++title;
        }
    EXPECT_EQ(0, wrong) << "every pixel of the window and around it as the borders map the texture";
    EXPECT_EQ((w - 2) * (kBuiltinGameSkinWindowTitleRows - 1), title) << "the title bar fills the rows under the top edge";
}
