// The glyph atlas of dynamic fonts: placement along anti-diagonals in a
// cell, rotation of wide glyphs, blank glyphs, growth and the cell rule,
// the uv and vertex rectangles, the size limit (uploads stay inside the
// texture), the rebuild refresh, control characters, and the atlas read
// back from the device against FreeType's own bitmaps.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "Runtime/TextRendering/GlyphAtlasComparisonTestSupport.h"
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    // Glyphs of given sizes, each texel (x + 3y + ch) & 0xFF, for the packing tests.
    struct FakeGlyph { uint32_t width, height; Rectf vert; float advance; };
    // Characters without an entry get an 8 x 8 glyph with an advance of 9. The table is global, so
    // SetUp clears it before every test.
    std::map<uint32_t, FakeGlyph> g_Glyphs;
    // Backs the pointer that FakeBitmap returns. The next call overwrites it, so texels must be
    // used before another glyph is asked for.
    std::vector<uint8_t> g_Bitmap;
    // Counts calls to FakeBitmap, blank glyphs included, which lets tests tell a cached glyph from
    // one rasterised again.
    int g_Rasterised = 0;

    // Stands in for the rasteriser and ignores the requested size and style, so a glyph's
    // dimensions depend only on its character. A blank glyph returns null, yet its rectangle and
    // advance are still filled in.
    const uint8_t* FakeBitmap(Font&, uint32_t& width, uint32_t& height, uint32_t& pitch, Rectf& vert, float& advance, uint32_t ch, int32_t,
                              float, uint32_t)
    {
        ++g_Rasterised;
        const auto found = g_Glyphs.find(ch);
        const FakeGlyph glyph = found != g_Glyphs.end() ? found->second : FakeGlyph{8, 8, Rectf(0, 8, 8, -8), 9.0f};
        width = glyph.width;
        height = glyph.height;
        pitch = glyph.width;
        vert = glyph.vert;
        advance = glyph.advance;
        g_Bitmap.assign(size_t(width) * height, 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                g_Bitmap[y * width + x] = uint8_t(x + 3 * y + ch);
        return width * height != 0 ? g_Bitmap.data() : nullptr;
    }

    // Goes up through the hook set in SetUp, when the font asks for existing text meshes to be
    // refreshed.
    int g_MeshRefreshes = 0;
    void CountRefresh() { ++g_MeshRefreshes; }

    // Tests use either FakeFont, where glyph sizes and texels are known exactly, or a real face.
    // They cache text, then check the character table, the packing state and the uploads the null
    // device recorded.
    class GlyphAtlasTest : public FontTest
    {
    protected:
        void SetUp() override
        {
            FontTest::SetUp();
            g_Glyphs.clear();
            g_Rasterised = 0;
            g_MeshRefreshes = 0;
            SetApplyToMeshesHook(&CountRefresh);
        }
        void TearDown() override
        {
            SetApplyToMeshesHook(nullptr);
            FontTest::TearDown();
        }
        // The bitmap source is replaced before the font exists, so every glyph it caches comes
        // from FakeBitmap. The face name does not affect the texels.
        Font& FakeFont(int size = 16)
        {
            SetGlyphBitmapSourceForTests(&FakeBitmap);
            return MakeDynamicFont(Names({"Liberation Sans"}), size);
        }
        // A size of 0 means the font's own size: glyphs cached this way from a size 16 font are
        // found under 16.
        static bool Cache(Font& font, const std::u16string& text, int size = 0)
        {
            return font.CacheFontForText(reinterpret_cast<const uint16_t*>(text.data()), int32_t(text.size()), size);
        }
        static Font::CharacterInfo Info(Font& font, uint32_t ch) { return FindGlyph(font, ch); }
        // Counts over all uploads the device has recorded so far, not just those since the last
        // call to Cache.
        int SubUploadsOfSize(int width, int height) const
        {
            int n = 0;
            for (const GfxDeviceNull::TextureSubUpload& upload : m_Device.GetTextureSubUploads())
                n += upload.width == width && upload.height == height ? 1 : 0;
            return n;
        }
    };
}

// Each 8 x 8 glyph takes a 10 x 10 slot. A goes to (0, 0) and frees (10, 0) and (0, 10); both sums
// are 10, so the smaller x wins and B goes to (0, 10), which frees (10, 10) and (0, 20).
TEST_F(GlyphAtlasTest, GlyphsArePlacedAlongAntiDiagonalsOfTheCell)
{
    Font& font = FakeFont();
    ASSERT_EQ(128u, font.GetPackingCellSize()) << "NextPowerOfTwo(8 x 16)";
    ASSERT_TRUE(Cache(font, u"AB"));
    const Font::CharacterInfo a = Info(font, 'A'), b = Info(font, 'B');
    // The uv rectangle starts at the slot's far edge and has a negative height: A covers rows 0 to
    // 10, so y is 10 and the height -10, over the texture size 256.
    EXPECT_EQ(Rectf(0.0f, 10.0f / 256, 10.0f / 256, -10.0f / 256), a.uv);
    EXPECT_EQ(Rectf(0.0f, 20.0f / 256, 10.0f / 256, -10.0f / 256), b.uv);
    std::vector<std::pair<int, int> > free;
    for (const Font::TexturePosition& p : font.GetFreePositions())
        free.push_back({p.x, p.y});
    // Equal sums order by x.
    const std::vector<std::pair<int, int> > expected = {{10, 0}, {0, 20}, {10, 10}};
    EXPECT_EQ(expected, free);
    // The vertex rectangle grows by the padding on every side.
    EXPECT_EQ(Rectf(-1, 9, 10, -10), a.vert);
    EXPECT_EQ(9.0f, a.advance);
    // The glyph's texels went to (x + P, y + P).
    EXPECT_EQ(2, SubUploadsOfSize(8, 8));
    const std::vector<uint8_t> atlas = ReadBackAtlas(*dynamic_pptr_cast<Texture2D*>(font.GetTexturePPtr()), 256, 256);
    EXPECT_EQ(uint8_t('A'), atlas[1 * 256 + 1]);
    // B's slot starts at row 10 and its texels at row 11, so row 12 holds the glyph's y = 1, where
    // the pattern gives 0 + 3 * 1 + 'B'.
    EXPECT_EQ(uint8_t('B' + 3), atlas[12 * 256 + 1]);
    // Texel (0, 0) lies in A's padding and must stay 0, or filtering at the glyph's edge would
    // pick up stray coverage.
    EXPECT_EQ(0, atlas[0]);
}

TEST_F(GlyphAtlasTest, WideGlyphsAreStoredRotatedAndBlankOnesTakeOnlyThePadding)
{
    g_Glyphs['W'] = FakeGlyph{20, 10, Rectf(0, 10, 20, -10), 21.0f};
    g_Glyphs[' '] = FakeGlyph{0, 0, Rectf(0, 0, 0, 0), 5.0f};
    Font& font = FakeFont();
    ASSERT_TRUE(Cache(font, u" W"));
    const Font::CharacterInfo w = Info(font, 'W');
    // The glyph is wider than it is high, so it is stored on its side, 10 wide and 20 high.
    EXPECT_TRUE(w.flipped);
    EXPECT_FLOAT_EQ(12.0f / 256, w.uv.width);   // 10 + 2P wide
    EXPECT_FLOAT_EQ(-22.0f / 256, w.uv.height);  // 20 + 2P high
    // W comes last in the text, so the latest upload is its bitmap. It holds the glyph without
    // padding, 10 bytes to a row; the glyph's texel (0, 0) ends up at (9, 19), the last byte.
    const GfxDeviceNull::TextureSubUpload& upload = m_Device.GetTextureSubUploads().back();
    ASSERT_EQ(10, upload.width);
    ASSERT_EQ(20, upload.height);
    // The new texel (h - 1 - j, w - 1 - i) is the old (i, j).
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(uint8_t(i + 3 * j + 'W'), upload.bytes[size_t(20 - 1 - i) * 10 + (10 - 1 - j)]) << i << "," << j;
    const Font::CharacterInfo space = Info(font, ' ');
    // A blank glyph still gets an entry, so its advance can be looked up. The padding turns its
    // empty rectangle into a 2 x 2 one.
    EXPECT_EQ(Rectf(-1, 1, 2, -2), space.vert);
    EXPECT_FLOAT_EQ(2.0f / 256, space.uv.width);
    EXPECT_EQ(5.0f, space.advance);
    // There are no texels to send for a blank glyph, so no empty upload may reach the device.
    EXPECT_EQ(0, SubUploadsOfSize(0, 0));
}

TEST_F(GlyphAtlasTest, GrowingDoublesOneSideAndTheCellFollows)
{
    Font& font = FakeFont();
    struct Step { uint32_t width, height; };
    // The texture starts at 256 x 256. The height doubles when the sides are equal and the width
    // when it lags behind, so the sides never differ by more than a factor of two.
    const Step steps[] = {{256, 512}, {512, 512}, {512, 1024}, {1024, 1024}};
    for (const Step& s : steps)
    {
        font.GrowTexture(16);
        EXPECT_EQ(s.width, font.GetTexWidth());
        EXPECT_EQ(s.height, font.GetTexHeight());
    }
    // Growing also picks a new cell size from the glyph size it is given, four times that size
    // rounded up to a power of two.
    font.GrowTexture(100);  // NextPowerOfTwo(400) = 512
    EXPECT_EQ(512u, font.GetPackingCellSize());
    font.GrowTexture(10000);  // capped at the width
    EXPECT_EQ(font.GetTexWidth(), font.GetPackingCellSize());
}

TEST_F(GlyphAtlasTest, CellsFillRowByRow)
{
    // With padding each glyph is 122 x 122, so a 128 cell holds exactly one and the 256 x 256
    // texture holds four.
    for (uint32_t ch = 'a'; ch <= 'd'; ++ch)
        g_Glyphs[ch] = FakeGlyph{120, 120, Rectf(0, 120, 120, -120), 120.0f};
    Font& font = FakeFont();
    ASSERT_TRUE(Cache(font, u"abcd"));
    const float expected[4][2] = {{0, 0}, {128, 0}, {0, 128}, {128, 128}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        const Font::CharacterInfo info = Info(font, 'a' + i);
        EXPECT_FLOAT_EQ(expected[i][0] / 256, info.uv.x) << i;
        // The uv y is the slot's far edge, hence the 122 added to the cell's origin.
        EXPECT_FLOAT_EQ((expected[i][1] + 122) / 256, info.uv.y) << i;
    }
    EXPECT_EQ(3u, font.GetPackingCellIndex());
    // The four glyphs fit without a rebuild, so no existing uv changed and no mesh needs
    // refreshing.
    EXPECT_EQ(0, g_MeshRefreshes);
}

TEST_F(GlyphAtlasTest, AFullAtlasIsRebuiltLargerAndTextMeshesRefreshed)
{
    // Eight glyphs, each filling a cell, are twice what the starting texture holds, so caching
    // them forces a rebuild.
    for (uint32_t ch = 'a'; ch <= 'h'; ++ch)
        g_Glyphs[ch] = FakeGlyph{120, 120, Rectf(0, 120, 120, -120), 120.0f};
    Font& font = FakeFont();
    ASSERT_TRUE(Cache(font, u"abcdefgh"));
    EXPECT_GT(uint64_t(font.GetTexWidth()) * font.GetTexHeight(), uint64_t(256) * 256);
    EXPECT_EQ(8u, font.GetCharacterRects().size());
    // The meshes are refreshed once for the whole call, not once per glyph. They must be, since a
    // rebuild moves glyphs that text may already use.
    EXPECT_EQ(1, g_MeshRefreshes);
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(font.GetTexturePPtr());
    // The font's idea of its size must match the real texture, because uv coordinates are divided
    // by the former and sampled from the latter.
    EXPECT_EQ(int(font.GetTexWidth()), texture->GetDataWidth());
    EXPECT_EQ(int(font.GetTexHeight()), texture->GetDataHeight());
    // A second pass over the same text rasterises nothing.
    const int rasterised = g_Rasterised;
    // The baseline is taken after the first call because a rebuild may rasterise glyphs again. The
    // reversed order shows that lookup does not depend on the order of caching.
    ASSERT_TRUE(Cache(font, u"hgfedcba"));
    EXPECT_EQ(rasterised, g_Rasterised);
}

TEST_F(GlyphAtlasTest, AnAtlasPastTheLimitIsRefusedAndUploadsStayInsideTheTexture)
{
    // The limit is lowered before the font is made. At 102 texels a slot, 512 has room for five
    // each way, so at most 25 of the 26 glyphs can fit.
    m_Caps->maxTextureSize = 512;
    for (uint32_t ch = 'a'; ch <= 'z'; ++ch)
        g_Glyphs[ch] = FakeGlyph{100, 100, Rectf(0, 100, 100, -100), 100.0f};
    // 26 slots of 102 x 102 need more than 512 x 512.
    Font& font = FakeFont(100);
    font.SetName("Huge");
    LogCapture log;
    EXPECT_FALSE(Cache(font, u"abcdefghijklmnopqrstuvwxyz"));
    EXPECT_NE(log.Text().find("Failed to update dynamic font (Huge) texture; all the needed characters do not fit onto a single texture "
                              "(max size 512). Try using less text or a smaller font size."),
              std::string::npos)
        << log.Text();
    // After the refusal the font must still report the texture it really has, or later glyphs
    // would be placed outside it.
    EXPECT_EQ(512u, font.GetTexWidth());
    EXPECT_EQ(512u, font.GetTexHeight());
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(font.GetTexturePPtr());
    EXPECT_EQ(512, texture->GetDataWidth());
    EXPECT_EQ(512, texture->GetDataHeight());
    // What fits after the refusal is placed inside the 512 x 512 texture.
    LogCapture after;
    EXPECT_TRUE(Cache(font, u"ab")) << after.Text() << font.GetPackingCellSize() << " " << font.GetTexWidth();
    ReadBackAtlas(*texture, 512, 512);
}

TEST_F(GlyphAtlasTest, ControlCharactersAreNeverRasterised)
{
    Font& font = FakeFont();
    // The literal is split because a hex escape takes every hex digit that follows, so "\x1fA"
    // would be read as one character. Caching still succeeds with control characters in the text.
    ASSERT_TRUE(Cache(font, u"\t\n\x1f" u"A"));
    EXPECT_EQ(1, g_Rasterised);
    EXPECT_EQ(1u, font.GetCharacterRects().size());
}

TEST_F(GlyphAtlasTest, MarkupSizesAndStylesAreCachedAsDrawn)
{
    Font& font = FakeFont();
    const UTF16String text("a<size=30>b</size><b>c</b>");
    dynamic_array<TextFormatChange> changes(kMemTempAlloc);
    GetFormatString(text, changes);
    // Each opening and closing tag is a change of its own, which makes four.
    ASSERT_EQ(4u, changes.size());
    // Size 0 and style 0 are the starting format. The changes then override them by position, so b
    // is cached at 30 and c at 16 in style 1.
    ASSERT_TRUE(font.CacheFontForText(text.text, text.length, 0, 1.0f, 0, &changes));
    EXPECT_TRUE(font.HasCharacterInTexture('a', 16, 0));
    EXPECT_TRUE(font.HasCharacterInTexture('b', 30, 0));
    EXPECT_TRUE(font.HasCharacterInTexture('c', 16, 1));
    EXPECT_FALSE(font.HasCharacterInTexture('<', 16, 0)) << "tag characters are skipped";
}

TEST_F(GlyphAtlasTest, TheAtlasOnTheDeviceHoldsFreeTypesOwnBitmaps)
{
    // These bytes back both the font and the reference face. They are declared before the faces
    // and so are destroyed after them, as OpenMemory requires.
    const dynamic_array<uint8_t> bold = ReadFile(std::string(kDejaVuFolder) + "DejaVuSans-Bold.ttf");
    Font& font = MakeDynamicFont(Names({"DemoFont"}), 16, &bold);
    const std::u16string text = u"Korvi 0123 \u4E2D";
    ASSERT_TRUE(Cache(font, text));
    Texture2D* texture = dynamic_pptr_cast<Texture2D*>(font.GetTexturePPtr());
    const std::vector<uint8_t> atlas = ReadBackAtlas(*texture, int(font.GetTexWidth()), int(font.GetTexHeight()));

    // FreeType's own rendering, face by face, at the same size and flags.
    ReferenceFaces faces;
    FT_Face dejaVu = faces.OpenMemory(bold.data(), bold.size());
    FT_Face wenQuanYi = faces.OpenFile(kWenQuanYiFile);
    int compared = 0;
    // The size must equal the font's own, since bitmaps are compared texel for texel. The CJK
    // character comes from another face because the font falls back to it for that one. The two
    // spaces are blank and not counted, which leaves ten.
    ExpectAtlasHoldsFreeTypeBitmaps(font, atlas, text, 16, [&](char16_t ch) { return ch == 0x4E2D ? wenQuanYi : dejaVu; }, compared);
    EXPECT_EQ(10, compared) << "K o r v i 0 1 2 3 and the CJK one";
}

// Lookups remember where they found a key; glyphs cached later move earlier
// entries, and each answer must still be the glyph asked for.
TEST_F(GlyphAtlasTest, LookupsFindEachGlyphAfterLaterGlyphsMoveItInTheCache)
{
    // The letters jump about the alphabet, so a new one often sorts before those already cached.
    // Each advance equals its character code, so a lookup that lands on the wrong entry gives a
    // wrong number.
    const std::u16string order = u"ZAMBYCXDLNWE";
    for (char16_t ch : order)
        g_Glyphs[ch] = FakeGlyph{4, 4, Rectf(0, 4, 4, -4), float(ch)};
    Font& font = FakeFont();
    std::u16string cached;
    for (char16_t ch : order)
    {
        ASSERT_TRUE(Cache(font, std::u16string(1, ch)));
        cached += ch;
        // Twice each: the second answer comes from what the first remembered.
        for (int pass = 0; pass < 2; ++pass)
            for (char16_t c = u'A'; c <= u'Z'; ++c)
            {
                // Letters not yet cached are asked for too and must give 0. A miss must not stick:
                // A gives 0 after Z is cached, and 65 one round later.
                const bool isCached = cached.find(c) != std::u16string::npos;
                EXPECT_EQ(isCached ? float(c) : 0.0f, font.GetCharacterAdvance(c, 16))
                    << char(c) << " after caching " << std::string(cached.begin(), cached.end()) << ", pass " << pass;
            }
    }
    // Other sizes are other keys, whatever a slot remembers.
    EXPECT_EQ(0.0f, font.GetCharacterAdvance('A', 17));
    // Asking for size 17 in between must not spoil the answer for size 16.
    EXPECT_EQ(float('A'), font.GetCharacterAdvance('A', 16));
}
