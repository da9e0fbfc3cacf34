// The Font asset: the glyph key and character mapping, the lookups and
// their override rule on static fonts, the width fitting, the font-name
// texts, and the stored form through both readers, both byte orders and
// the old forms (a grid font, the first glyph form, no descent), with the
// stored values that would overflow or allocate without bound.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
#include "Testing/LogCapture.h"

using TextRenderingPrivate::Font;
using namespace TextRenderingTests;

namespace
{
    // Fills just the four key fields; the tests set the advance and the box themselves where they
    // need them.
    Font::CharacterInfo Glyph(uint32_t index, int32_t size, uint32_t style, float scale)
    {
        Font::CharacterInfo info;
        info.index = index;
        info.size = size;
        info.style = style;
        info.scale = scale;
        return info;
    }

    // A glyph of the first form: its advance was called "width".
    struct CharacterInfoV1
    {
        // Declared under the name of the current glyph type, because that is the type name an old
        // file carries.
        DECLARE_SERIALIZE(CharacterInfo)
        uint32_t index = 0;
        Rectf uv = Rectf(0, 0, 0, 0);
        // The box is 7 wide while the stored "width" is 3. The two differ so that the upgrade test
        // can tell which one the advance was taken from.
        Rectf vert = Rectf(0, 0, 7, -9);
        float width = 3.0f;
        bool flipped = false;
    };
    template<class T>
    void CharacterInfoV1::Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(width, "width");
        transfer.Transfer(flipped, "flipped");
        // The bool takes one byte, and the padding after it brings the next glyph back to a 4-byte
        // boundary.
        transfer.Align();
    }

    struct KerningPairV3
    {
        // Stored as a plain "pair", a character code and its factor.
        DECLARE_SERIALIZE(pair)
        int32_t first = 0;
        float second = 0.0f;
    };
    template<class T>
    void KerningPairV3::Transfer(T& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }

    // The stored font of versions 1 to 4: a grid part up to version 3 and
    // no descent up to version 4.
    struct FontOld
    {
        // Written as "Font", so the real Font reads these bytes as its own older form.
        DECLARE_SERIALIZE(Font)
        int version = 3;
        core::string name = "Old";
        int32_t asciiStartOffset = 0;
        // The defaults are chosen for the upgrade sums: with the ascent of 15 below, a spacing of
        // 20 gives a descent of 15 - 20 = -5.
        float tracking = 1.0f, lineSpacing = 20.0f;
        int32_t characterSpacing = 0, characterPadding = 1, convertCase = 0;
        PPtr<Material> material;
        dynamic_array<CharacterInfoV1> rects{kMemTempAlloc};
        PPtr<Texture> texture;
        std::map<std::pair<uint16_t, uint16_t>, float> kerning;
        float pixelScale = 0.1f;
        bool gridFont = false;
        int32_t countX = 16, countY = 16;
        dynamic_array<KerningPairV3> perCharacterKerning{kMemTempAlloc};
        dynamic_array<uint8_t> data{kMemTempAlloc};
        float fontSize = 16.0f, ascent = 15.0f;
        uint32_t defaultStyle = 0;
        dynamic_array<core::string> names{kMemTempAlloc};
        dynamic_array<PPtr<Font> > fallbacks{kMemTempAlloc};
        int32_t renderingMode = 0;
    };
    template<class T>
    void FontOld::Transfer(T& transfer)
    {
        // The version decides which branches below are written, so each test sets it before
        // WriteValue. The order of the calls is the stored layout and has to match what the reader
        // of that version expects.
        transfer.SetVersion(version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(tracking, "m_Tracking");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        transfer.Transfer(characterSpacing, "m_CharacterSpacing");
        transfer.Transfer(characterPadding, "m_CharacterPadding");
        transfer.Transfer(convertCase, "m_ConvertCase");
        transfer.Transfer(material, "m_DefaultMaterial");
        transfer.Transfer(rects, "m_CharacterRects");
        transfer.Transfer(texture, "m_Texture");
        transfer.Transfer(kerning, "m_KerningValues");
        transfer.Transfer(pixelScale, "m_PixelScale");
        if (version <= 3)
        {
            // The flag is always stored in these versions, but the counts and the kerning follow
            // only when it is set. The Align pads the single byte of the flag.
            transfer.Transfer(gridFont, "m_GridFont");
            transfer.Align();
            if (gridFont)
            {
                transfer.Transfer(countX, "m_FontCountX");
                transfer.Transfer(countY, "m_FontCountY");
                transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
            }
        }
        transfer.Align();
        transfer.Transfer(data, "m_FontData");
        transfer.Align();
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(ascent, "m_Ascent");
        // Lets the same struct write version 5, which the font size test uses to reach the current
        // layout.
        if (version >= 5)
        {
            float descent = 0;
            transfer.Transfer(descent, "m_Descent");
        }
        transfer.Transfer(defaultStyle, "m_DefaultStyle");
        transfer.Transfer(names, "m_FontNames");
        transfer.Transfer(fallbacks, "m_FallbackFonts");
        transfer.Align();
        transfer.Transfer(renderingMode, "m_FontRenderingMode");
    }

    // Fixture for the asset tests. Its static font needs no font file: the glyphs are written by
    // hand, so widths can be worked out on paper.
    class FontAssetTest : public FontTest
    {
    protected:
        // A static font of 16 px whose glyphs 'A' (65) and 'B' are 10 wide.
        Font& MakeStaticFont()
        {
            Font& font = Make<Font>();
            font.SetFontSize(16);
            for (uint32_t ch : {65u, 66u, 97u})
            {
                // Size 0 and style 0 in the key: a static glyph belongs to no particular size and
                // answers for the font's own.
                Font::CharacterInfo info = Glyph(ch, 0, 0, 1.0f);
                info.advance = 10.0f;
                info.vert = Rectf(0, 0, 8, -12);
                font.GetCharacterRects().push_back(info);
            }
            // The glyphs were pushed straight into the rect table; this call brings them into the
            // cache that the lookups go through.
            font.CacheRects();
            return font;
        }
    };
}

TEST(FontGlyphKey, OrdersByIndexSizeGreaterStyleFirstThenScale)
{
    struct Case { Font::CharacterInfo a, b; bool aFirst; };
    // Each case differs from its neighbour in the first field that should decide. In the first one
    // index 1 beats index 2 although its size of 20 is larger.
    const Case cases[] = {
        {Glyph(1, 20, 0, 1), Glyph(2, 10, 0, 1), true},
        {Glyph(5, 10, 0, 1), Glyph(5, 12, 0, 1), true},
        {Glyph(5, 10, 3, 1), Glyph(5, 10, 1, 1), true},   // the greater style first
        {Glyph(5, 10, 0, 1), Glyph(5, 10, 2, 1), false},
        {Glyph(5, 10, 1, 0.5f), Glyph(5, 10, 1, 2.0f), true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.aFirst, c.a < c.b) << c.a.index << " " << c.a.size << " " << c.a.style;
        // For two different keys exactly one direction may hold. Both holding, or neither, would
        // break a sorted container.
        EXPECT_EQ(!c.aFirst, c.b < c.a);
    }
    EXPECT_TRUE(Glyph(5, 10, 1, 1).SameKey(Glyph(5, 10, 1, 1)));
    // A key is not less than itself, as a strict ordering requires.
    EXPECT_FALSE(Glyph(5, 10, 1, 1) < Glyph(5, 10, 1, 1));
}

TEST_F(FontAssetTest, ConvertCaseFoldsTheLowByteAndSubtractsTheStartOffset)
{
    struct Case { int convertCase; int offset; uint32_t ch; int32_t glyph; };
    // Case 1 folds to upper case and 2 to lower case, then the offset comes off: 'a' is 97,
    // becomes 65, and with offset 32 gives 33. Folding looks at the low byte, so 0x141 (low byte
    // 0x41) becomes 'a'. Modes 0 and -2 keep the full code, and the offset still applies in mode
    // 0: 97 - 10 = 87.
    const Case cases[] = {
        {1, 0, 'a', 'A'}, {1, 32, 'a', 'A' - 32}, {1, 0, 'A', 'A'}, {1, 0, 0x161, 'A'},  // 0x161: low byte 'a'
        {2, 0, 'A', 'a'}, {2, 0, 'z', 'z'}, {2, 0, 0x141, 'a'},
        {-2, 0, 0x4E2D, 0x4E2D}, {0, 0, 0x4E2D, 0x4E2D}, {0, 10, 'a', 'a' - 10},
    };
    for (const Case& c : cases)
    {
        Font& font = Make<Font>();
        font.SetConvertCase(c.convertCase);
        font.SetAsciiStartOffset(c.offset);
        EXPECT_EQ(c.glyph, font.GetGlyphNo(c.ch)) << c.convertCase << " " << c.ch;
    }
}

TEST_F(FontAssetTest, StaticFontOverridesWarnAndAnswerForTheFontsOwnSize)
{
    Font& font = MakeStaticFont();
    struct Case { int size; uint32_t style; bool warns; };
    // Size 0 and the font's own 16 are no override. Every other size, or a style, only adds the
    // warning: the glyph is still found with its advance of 10.
    const Case cases[] = {{0, 0, false}, {16, 0, false}, {20, 0, true}, {16, 1, true}, {700, 0, true}};
    for (const Case& c : cases)
    {
        LogCapture log;
        EXPECT_TRUE(font.HasCharacterInTexture('A', c.size, c.style));
        EXPECT_EQ(10.0f, font.GetCharacterAdvance('A', c.size, c.style));
        const bool warned = log.Text().find("Font size and style overrides are only supported for dynamic fonts.") != std::string::npos;
        EXPECT_EQ(c.warns, warned) << c.size << " " << c.style;
    }
    Rectf vert, uv;
    // Starts as true so that the false below proves the call wrote it for a missing glyph.
    bool flipped = true;
    font.GetCharacterRenderInfo('C', 0, 0, 1.0f, vert, uv, flipped);
    EXPECT_EQ(Rectf(0, 0, 0, 0), vert);
    EXPECT_FALSE(flipped);
    EXPECT_EQ(0.0f, font.GetCharacterAdvance('C'));
    font.SetTracking(1.5f);
    // Tracking is a factor on the advance: 10 x 1.5 = 15.
    EXPECT_EQ(15.0f, font.GetCharacterAdvance('A'));
    // The size cap: a request above 500 looks for 500.
    Font& dynamic = Make<Font>();
    dynamic.SetConvertCase(TextRenderingPrivate::kDynamicFont);
    dynamic.SetFontSize(16);
    // Stored under size 500 exactly. The request for 900 is cut to 500 and finds it, while 499 is
    // below the cap, stays as it is and finds nothing: no nearby size steps in.
    Font::CharacterInfo big = Glyph('A', 500, 0, 1.0f);
    big.advance = 3.0f;
    dynamic.AddRectToCache(big);
    EXPECT_EQ(3.0f, dynamic.GetCharacterAdvance('A', 900, 0, 1.0f));
    EXPECT_EQ(0.0f, dynamic.GetCharacterAdvance('A', 499, 0, 1.0f));
}

TEST_F(FontAssetTest, CharactersThatFitWithinAWidth)
{
    Font& font = MakeStaticFont();
    struct Case { const char* text; float width; int fits; };
    // Each glyph is 10 wide and counts when its right edge is within the width, edge included: at
    // 19.9 'B' would end at 20 and is left out, at 20 it fits. A character without an advance
    // makes the whole answer -1, even though 'A' before it fits.
    const Case cases[] = {
        {"AB", 0.0f, 0}, {"AB", 10.0f, 1}, {"AB", 19.9f, 1}, {"AB", 20.0f, 2}, {"AB", 100.0f, 2},
        {"ACB", 100.0f, -1},  // 'C' has no advance
        {"", 5.0f, 0},
    };
    for (const Case& c : cases)
    {
        const UTF16String text(c.text);
        EXPECT_EQ(c.fits, font.GetNumCharactersThatFitWithinWidth(text, c.width, 0, 0)) << c.text << " " << c.width;
    }
}

TEST_F(FontAssetTest, FontNameTexts)
{
    Font& staticFont = MakeStaticFont();
    {
        LogCapture log;
        // Refused on a static font: the list must still be empty afterwards.
        staticFont.SetFontNames(Names({"Liberation Sans"}));
        EXPECT_NE(log.Text().find("Font.names can only be set for dynamic fonts."), std::string::npos);
        EXPECT_TRUE(staticFont.GetFontNames().empty());
    }
    {
        LogCapture log;
        Font& font = MakeDynamicFont(Names({}), 16);
        EXPECT_NE(log.Text().find("Font does not contain font names!"), std::string::npos);
        // An empty list is replaced by one default name, so the font still has a name to look up.
        ASSERT_EQ(1u, font.GetFontNames().size());
        EXPECT_EQ(core::string("Arial"), font.GetFontNames()[0]);
    }
    // The same names do not reset the atlas; other names do.
    Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    const uint16_t text[] = {'A'};
    ASSERT_TRUE(font.CacheFontForText(text, 1));
    // Setting equal names has to be a no-op, as a reset would throw away glyphs that are already
    // drawn.
    font.SetFontNames(Names({"Liberation Sans"}));
    EXPECT_TRUE(font.HasCharacterInTexture('A', 0, 0));
    font.SetFontNames(Names({"DejaVu Sans"}));
    // Glyphs drawn with the old face must not be shown under the new name, so the atlas has to
    // start empty.
    EXPECT_FALSE(font.HasCharacterInTexture('A', 0, 0));
}

TEST_F(FontAssetTest, TheStoredFormRoundTripsInBothByteOrdersAndReaders)
{
    Font& source = MakeStaticFont();
    source.SetName("Static");
    source.SetLineSpacing(18.5f);
    source.SetAscent(14.0f);
    // Kerning is keyed by the pair of character codes; the entry checks that the map survives the
    // trip too.
    source.GetKerningValues()[std::make_pair(uint16_t('A'), uint16_t('V'))] = -1.5f;
    source.SetFontRenderingMode(2);
    for (bool trees : {false, true})
        for (bool bigEndian : {false, true})
        {
            // Three of the four combinations run.
            if (bigEndian && trees)
                continue;  // the type-tree reader reads native files
            Font& read = RoundTrip(source, trees, bigEndian);
            // Loading alone gives the stored fields; the glyph cache checked below is looked at
            // only after this call.
            read.AwakeFromLoad(kDidLoadFromDisk);
            EXPECT_EQ(16, read.GetFontSize());
            EXPECT_EQ(18.5f, read.GetLineSpacing());
            EXPECT_EQ(14.0f, read.GetAscent());
            EXPECT_EQ(2, read.GetFontRenderingMode());
            ASSERT_EQ(3u, read.GetGlyphCache().size()) << trees << bigEndian;
            EXPECT_EQ(10.0f, read.GetCharacterAdvance('B'));
            EXPECT_EQ(-1.5f, read.GetKerningValues()[std::make_pair(uint16_t('A'), uint16_t('V'))]);
        }
    // The glyph's stored form is 44 bytes.
    Font& one = Make<Font>();
    Font& two = Make<Font>();
    two.GetCharacterRects().push_back(Glyph(1, 0, 0, 1));
    // The difference of two fonts cancels everything but the glyph: 4 for the index, 16 each for
    // uv and vert, 4 for the advance and 1 for the flag padded to 4, which makes 44.
    EXPECT_EQ(44u, StoredBytesForTests(two).size() - StoredBytesForTests(one).size());
}

TEST_F(FontAssetTest, ADynamicFontReloadsWithEmptyRects)
{
    Font& source = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    const uint16_t text[] = {'H', 'i'};
    ASSERT_TRUE(source.CacheFontForText(text, 2));
    // Makes sure the source had glyphs, so the empty table after loading comes from the stored
    // form and not from an empty source.
    ASSERT_FALSE(source.GetCharacterRects().empty());
    for (bool trees : {false, true})
    {
        Font& read = RoundTrip(source, trees);
        EXPECT_TRUE(read.GetCharacterRects().empty()) << trees;
        EXPECT_EQ(16, read.GetFontSize());
    }
}

TEST_F(FontAssetTest, StoredFontSizesSaturate)
{
    struct Case { float stored; int size; };
    // The fraction is cut off, not rounded: 16.9 gives 16. NaN and anything negative give 0, and
    // large values stop at 500. Converting such floats to int directly would be undefined
    // behaviour, so the limit has to come before the cast.
    const Case cases[] = {{16.9f, 16}, {NAN, 0}, {1e30f, 500}, {-1e30f, 0}, {-3.0f, 0}};
    for (const Case& c : cases)
    {
        FontOld old;
        old.version = 5;
        old.fontSize = c.stored;
        Font& read = ReadBack<Font>(WriteValue(128, old, "Font"));
        EXPECT_EQ(c.size, read.GetFontSize()) << c.stored;
    }
}

TEST_F(FontAssetTest, OldFormsAreUpgraded)
{
    // Version 1: the line spacing gains 1, the glyph's advance is its width.
    {
        FontOld old;
        old.version = 1;
        old.rects.push_back(CharacterInfoV1());
        Font& read = ReadBack<Font>(WriteValue(128, old, "Font"));
        EXPECT_EQ(21.0f, read.GetLineSpacing());
        ASSERT_EQ(1u, read.GetCharacterRects().size());
        // 7 is the width of the glyph's box, not the 3 stored in its "width" field.
        EXPECT_EQ(7.0f, read.GetCharacterRects()[0].advance);
        // 15 - (20 + 1) = -6, so the spacing must be raised before the descent is worked out from
        // it.
        EXPECT_EQ(-6.0f, read.GetDescent()) << "the ascent less the raised spacing";
    }
    // Version 4: no descent stored; it is the ascent less the spacing.
    {
        FontOld old;
        old.version = 4;
        Font& read = ReadBack<Font>(WriteValue(128, old, "Font"));
        EXPECT_EQ(-5.0f, read.GetDescent());
        EXPECT_EQ(20.0f, read.GetLineSpacing());
    }
}

TEST_F(FontAssetTest, AVersion3GridFontBecomesAGlyphTable)
{
    Texture2D& texture = Make<Texture2D>();
    // 256 pixels over the default 16 columns and rows give cells of 16 x 16, the unit behind the
    // numbers below.
    ASSERT_TRUE(texture.InitTexture(256, 256, kTexFormatAlpha8));
    FontOld old;
    old.version = 3;
    old.gridFont = true;
    old.lineSpacing = 2.0f;
    KerningPairV3 pair;
    // The only pair: 'A' gets the factor 0.5, and characters without a pair keep 1.0.
    pair.first = 65;
    pair.second = 0.5f;
    old.perCharacterKerning.push_back(pair);
    Font& read = ReadBack<Font>(WriteValue(128, old, "Font"));
    // Reading leaves a negative scale of -16 in place. The conversion to glyphs waits for
    // AwakeFromLoad, because it needs the texture's size, so the texture has to be set between the
    // two.
    EXPECT_EQ(-16.0f, read.GetPixelScale());
    read.SetTexture(PPtr<Texture>(&texture));
    read.AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(256u, read.GetCharacterRects().size());
    EXPECT_FLOAT_EQ(1.0f / 16.0f, read.GetPixelScale());
    // 65 = 4 x 16 + 1, so 'A' lies in row 4, column 1, counted from the top left.
    const Font::CharacterInfo& a = read.GetCharacterRects()[65];
    EXPECT_EQ(65u, a.index);
    EXPECT_EQ(Rectf(0, 0, 16, -16), a.vert);
    EXPECT_FLOAT_EQ(8.0f, a.advance);          // 0.5 x 16
    EXPECT_FLOAT_EQ(16.0f, read.GetCharacterRects()[66].advance);  // 1.0 x 16
    EXPECT_FLOAT_EQ(1.0f / 16.0f, a.uv.x);      // column 1
    // v runs upwards while the rows run down, so the lower edge of row 4 is 1 - 5/16 = 0.6875.
    EXPECT_FLOAT_EQ(1.0f - 5.0f / 16.0f, a.uv.y);  // row 4
    EXPECT_FLOAT_EQ(1.0f / 16.0f, a.uv.width);
    // The old spacing counted in cells: 2 x 16 pixels.
    EXPECT_FLOAT_EQ(32.0f, read.GetLineSpacing());
}

TEST_F(FontAssetTest, GridCountsOutsideTheRangeGiveNoGlyphs)
{
    struct Case { int x, y; size_t glyphs; };
    // The limit holds for each count, not for the product: 257 x 1 is small but refused, and 256 x
    // 256 is the largest grid. 65536 x 65536 would wrap to 0 in 32 bits, so a check on the product
    // alone could be fooled.
    const Case cases[] = {{0, 16, 0}, {16, -1, 0}, {257, 1, 0}, {65536, 65536, 0}, {1, 1, 1}, {256, 256, 65536}};
    for (const Case& c : cases)
    {
        FontOld old;
        old.gridFont = true;
        old.countX = c.x;
        old.countY = c.y;
        // Keeps messages from the refused grids out of the test output.
        LogCapture quiet;
        Font& read = ReadBack<Font>(WriteValue(128, old, "Font"));
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(c.glyphs, read.GetCharacterRects().size()) << c.x << " x " << c.y;
        if (c.glyphs > 0)
            EXPECT_EQ(1.0f, read.GetPixelScale()) << "no texture: scale 1";
    }
}

TEST_F(FontAssetTest, DamagedStoredDataGivesAnEmptyFont)
{
    Font& source = MakeStaticFont();
    // Cut into the glyph table's bytes: the reader must stop, not run past.
    for (size_t cut : {size_t(8), size_t(40), size_t(80)})
    {
        dynamic_array<uint8_t> bytes = StoredBytesForTests(source);
        // Checked before the subtraction, since an unsigned size would wrap to a huge number.
        ASSERT_GT(bytes.size(), cut);
        bytes.resize_uninitialized(bytes.size() - cut);
        Font& read = Make<Font>();
        LogCapture quiet;
        EXPECT_FALSE(ReadObjectFromVector(read, bytes)) << cut;
        // A font that was only partly read is still woken up, which must work with whatever fields
        // arrived.
        read.AwakeFromLoad(kDidLoadFromDisk);
        // The source had three glyphs, so a larger cache would mean entries made up from damaged
        // bytes.
        EXPECT_LE(read.GetGlyphCache().size(), 3u);
    }
}

TEST_F(FontAssetTest, TheModuleInterfaceExistsWhileTheModuleIsInitialised)
{
    // Torn down first to see both the interface and the device callback disappear, then
    // initialised again, which also restores the state for the tests that follow.
    CleanupTextRenderingModule();
    EXPECT_EQ(nullptr, TextRendering::GetITextRendering());
    EXPECT_FALSE(GfxDevice::InitializeGfxDeviceResourcesCallbacks.IsRegistered(&Font::LoadAllFonts));
    InitializeTextRenderingModule();
    TextRendering::ITextRendering* module = TextRendering::GetITextRendering();
    ASSERT_NE(nullptr, module);
    EXPECT_TRUE(GfxDevice::InitializeGfxDeviceResourcesCallbacks.IsRegistered(&Font::LoadAllFonts));
    Font& font = MakeStaticFont();
    // The same fitting rule through the interface: 'A' ends at 10 and fits in 15, 'B' would end at
    // 20.
    EXPECT_EQ(1, module->FontGetNumCharactersThatFitWithinWidth(&font, UTF16String("AB"), 15.0f, 0, 0));
    // Re-created device resources rebuild every dynamic font's atlas.
    Font& dynamic = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    const uint16_t text[] = {'A'};
    ASSERT_TRUE(dynamic.CacheFontForText(text, 1));
    // Called directly, so no device has to be re-created. The static font keeps its glyphs,
    // because there is no face to draw them from again.
    Font::LoadAllFonts();  // what the registered callback runs
    EXPECT_FALSE(dynamic.HasCharacterInTexture('A', 0, 0));
    EXPECT_TRUE(font.HasCharacterInTexture('A', 0, 0));
}
