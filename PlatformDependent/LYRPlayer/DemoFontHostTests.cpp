// The demo font end to end: the game-folder tool writes level0 with
// "DemoFont", a dynamic font holding DejaVu Sans Bold's bytes whose names
// list Liberation Sans and WenQuanYi Micro Hei after the embedded face, and
// Game_Main runs it in this test's own process at ES 2.0 on Mesa, with the
// installed fonts read from the two packages' folders. Once the scene is
// loaded the test caches "Korvi 0123 中" in the font: the Latin glyphs come
// from the embedded face, the CJK one from the installed collection. The
// atlas is read back from the GL texture texel by texel, written as a PNG,
// and every glyph box in it is compared with FreeType's own rendering of
// that character from the face it should have come from.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "PlatformDependent/LYRPlayer/HostRunTestSupport.h"
#include "PlatformDependent/LYRPlayer/LYRPlayerMain.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GLESObjectsTestSupport.h"
#include "Runtime/GfxDevice/opengles/TextureSamplingTestSupport.h"
#include "Runtime/Graphics/ImageDecoding.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/PlayerGameFolderTestSupport.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/TextRendering/DynamicFontData.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/TextRendering/GlyphAtlasComparisonTestSupport.h"
#include "Testing/LogCapture.h"
#include "Tools/korvi-gamefolder/DemoText.h"

using TextRenderingPrivate::Font;

namespace
{
    const char* const kWenQuanYiFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    const std::u16string kCachedText = u"Korvi 0123 \u4E2D";

    struct DemoFontFrame
    {
        std::string failure;
        bool checked = false;
        bool cached = false;
        std::vector<std::string> names;
        int atlasWidth = 0, atlasHeight = 0;
        std::vector<uint8_t> atlas;  // coverage, rows from the bottom
        std::string pngPath;
        bool pngWritten = false;
        int compared = 0;
        std::vector<uint8_t> fontData;
    };
    DemoFontFrame s_DemoFont;

    void CacheAndReadBackTheDemoFont(bool before)
    {
        DemoFontFrame& state = s_DemoFont;
        if (!before || state.checked)
            return;
        Font* font = FindLoadedObjectNamed<Font>(kDemoFontName);
        if (font == nullptr)
            return;  // the scene comes after the splash
        state.checked = true;
        Quit();
        if (GetGfxThreadingMode() != kGfxThreadingModeDirect)
        {
            state.failure = "the player does not render directly through the GL device";
            return;
        }
        for (const core::string& name : font->GetFontNames())
            state.names.push_back(name.c_str());
        state.cached = font->CacheFontForText(reinterpret_cast<const uint16_t*>(kCachedText.data()), int32_t(kCachedText.size()));
        Texture2D* texture = dynamic_pptr_cast<Texture2D*>(font->GetTexturePPtr());
        if (texture == nullptr)
        {
            state.failure = "the font has no atlas texture";
            return;
        }
        state.atlasWidth = int(font->GetTexWidth());
        state.atlasHeight = int(font->GetTexHeight());
        GfxDeviceGLES& device = static_cast<GfxDeviceGLES&>(GetRealGfxDevice());
        sampling::SamplerProgramGLES program(device, sampling::SamplerProgramGLES::k2D);
        std::vector<uint8_t> rgba;
        if (!program.IsValid())
            state.failure = "sampling program: " + program.Error();
        else if (!program.ReadTexture2D(GLTextureOf(texture->GetTextureID()), state.atlasWidth, state.atlasHeight, rgba))
            state.failure = "GL error reading the atlas back";
        if (!state.failure.empty())
            return;
        // The atlas is alpha only: its coverage is what the shader reads as alpha.
        state.atlas.resize(rgba.size() / 4);
        std::vector<uint8_t> grey(rgba.size());
        for (size_t i = 0; i < state.atlas.size(); ++i)
        {
            state.atlas[i] = rgba[i * 4 + 3];
            grey[i * 4 + 0] = grey[i * 4 + 1] = grey[i * 4 + 2] = rgba[i * 4 + 3];
            grey[i * 4 + 3] = 255;
        }
        state.pngWritten = WriteRGBA32BottomUpAsPNGFile(grey.data(), state.atlasWidth, state.atlasHeight, state.pngPath.c_str());

        // FreeType's own rendering from the faces the glyphs should come from.
        TextRenderingTests::ReferenceFaces faces;
        FT_Face dejaVu = faces.OpenMemory(state.fontData.data(), state.fontData.size());
        FT_Face wenQuanYi = faces.OpenFile(kWenQuanYiFile);
        TextRenderingTests::ExpectAtlasHoldsFreeTypeBitmaps(*font, state.atlas, kCachedText, kDemoFontSize,
                                                            [&](char16_t ch) { return ch == 0x4E2D ? wenQuanYi : dejaVu; }, state.compared);
    }

    // The installed fonts of this run: the two packages' folders; the
    // platform's setting is put back at scope end.
    class ScopedInstalledFontFolders
    {
    public:
        ScopedInstalledFontFolders() : m_Saved(TextRenderingPrivate::GetFontFolders())
        {
            dynamic_array<core::string> folders(kMemTempAlloc);
            folders.push_back("/usr/share/fonts/truetype/liberation2");
            folders.push_back("/usr/share/fonts/truetype/wqy");
            TextRenderingPrivate::SetFontFolders(folders);
            TextRenderingPrivate::DynamicFontMap::StaticDestroy();
        }
        ~ScopedInstalledFontFolders()
        {
            TextRenderingPrivate::SetFontFolders(m_Saved);
            TextRenderingPrivate::DynamicFontMap::StaticDestroy();
        }
        ScopedInstalledFontFolders(const ScopedInstalledFontFolders&) = delete;
        ScopedInstalledFontFolders& operator=(const ScopedInstalledFontFolders&) = delete;

    private:
        dynamic_array<core::string> m_Saved;
    };
}

TEST(DemoFontFreshProcessTest, TheDemoFontsAtlasOnTheDeviceHoldsFreeTypesOwnGlyphsFromTheEmbeddedFaceAndTheFallback)
{
    HostGameFolder folder("--text --no-game-scripts --screen 256x144");
    ASSERT_EQ(folder.Written().status, 0) << folder.Written().output;
    s_DemoFont = DemoFontFrame();
    s_DemoFont.pngPath = folder.Persistent() + "/demo-font-atlas.png";
    std::string error;
    ASSERT_TRUE(ReadDemoFontData(s_DemoFont.fontData, &error)) << error;
    LogCapture log;
    int exitCode = 0;
    {
        const ScopedInstalledFontFolders fonts;
        exitCode = RunPlayerInThisProcess(folder, "300", &CacheAndReadBackTheDemoFont);
    }
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(s_DemoFont.checked) << "the demo font was never loaded";
    ASSERT_EQ("", s_DemoFont.failure);
    // The embedded face's family goes first, before the font's own list.
    EXPECT_EQ((std::vector<std::string>{"DejaVu Sans", "Liberation Sans", "WenQuanYi Micro Hei"}), s_DemoFont.names);
    EXPECT_TRUE(s_DemoFont.cached);
    EXPECT_EQ(10, s_DemoFont.compared) << "K o r v i 0 1 2 3 and the CJK one";
    EXPECT_EQ(log.Count("Failed to update dynamic font"), 0u) << log.Text();
    EXPECT_EQ(log.Count("Failed to load font from memory"), 0u) << log.Text();

    // The PNG holds the atlas as read back, rows from the top.
    ASSERT_TRUE(s_DemoFont.pngWritten) << s_DemoFont.pngPath;
    std::vector<uint8_t> topDown;
    int width = 0, height = 0;
    ASSERT_TRUE(ReadHostScreenshot(s_DemoFont.pngPath, topDown, width, height)) << s_DemoFont.pngPath;
    ASSERT_EQ(s_DemoFont.atlasWidth, width);
    ASSERT_EQ(s_DemoFont.atlasHeight, height);
    int differing = 0, covered = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t stored = s_DemoFont.atlas[size_t(height - 1 - y) * width + x];
            differing += topDown[(size_t(y) * width + x) * 4] != stored ? 1 : 0;
            covered += stored != 0 ? 1 : 0;
        }
    EXPECT_EQ(0, differing);
    EXPECT_GT(covered, 0) << "the atlas is empty";
}
