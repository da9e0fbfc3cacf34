// The FreeType faces of dynamic fonts: the installed-font scan (folder
// order, extensions, style registration and replacement, collections), the
// face chosen per character with its fallbacks, the metrics and glyph
// figures of DejaVu Sans at 16 px, the load flags per mode, 1-bit coverage,
// the synthetic styles, embedded data and FreeType failing to start.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/TextRendering/TextRenderingTestSupport.h"
#include "Testing/LogCapture.h"

using namespace TextRenderingPrivate;
using namespace TextRenderingTests;

namespace
{
    // Fixture for the face tests: it builds fonts from real font files, renders single glyphs and
    // asks which face serves a character. The helpers use EXPECT because they return values, and
    // ASSERT only works in functions that return void.
    class FontFacesTest : public FontTest
    {
    protected:
        // Passes the bytes of the font file as embedded data next to the family name, so the
        // measured figures come from that one file.
        Font& DejaVu(int size = 16)
        {
            const dynamic_array<uint8_t> data = ReadFile(std::string(kDejaVuFolder) + "DejaVuSans.ttf");
            EXPECT_FALSE(data.empty());
            return MakeDynamicFont(Names({"DejaVu Sans"}), size, &data);
        }
        // Plain out-parameters of GetCharacterBitmap. The fields have no initial values, so what a
        // test reads from them was written by the call, also when no glyph was found.
        struct Bitmap
        {
            const uint8_t* bytes;
            uint32_t width, height, pitch;
            Rectf vert;
            float advance;
        };
        // Size 0 asks for the font's own size, so a 16 px font renders at 16 px. The scale is
        // fixed at 1.
        Bitmap Render(Font& font, uint32_t ch, uint32_t style = 0, int size = 0)
        {
            Bitmap b;
            b.bytes = font.GetCharacterBitmap(b.width, b.height, b.pitch, b.vert, b.advance, ch, size, 1.0f, style);
            return b;
        }
        // Asks for style 0. A missing face becomes the text "(none)", so a failed comparison
        // prints a family and does not dereference null.
        std::string FamilyFor(Font& font, uint32_t ch)
        {
            FT_Face face = font.GetDynamicData().GetFaceForCharacter(font.GetFontNames(), font.GetFallbackFonts(), 0, ch);
            return face != nullptr ? face->family_name : "(none)";
        }
        // Links a font file into the test's folder under a chosen name, so the scan sees names of
        // the test's choice without copies. symlink fails on a name that exists, so each link
        // needs a fresh one.
        std::string Make(const char* name, const std::string& from)
        {
            const std::string path = std::string(Path(name).c_str());
            EXPECT_EQ(0, symlink(from.c_str(), path.c_str()));
            return path;
        }
    };
}

TEST_F(FontFacesTest, DejaVuSansAt16PixelsHasTheMeasuredFigures)
{
    Font& font = DejaVu();
    // Ascent and line spacing keep their fractions, while the glyph advances below are whole
    // pixels.
    EXPECT_FLOAT_EQ(14.8515625f, font.GetAscent());
    EXPECT_FLOAT_EQ(18.625f, font.GetLineSpacing());
    const Bitmap a = Render(font, 'A');
    ASSERT_NE(nullptr, a.bytes);
    EXPECT_EQ(11u, a.width);
    EXPECT_EQ(12u, a.height);
    EXPECT_EQ(11.0f, a.advance);
    // The height is negative: the box starts 12 above the baseline and goes down to 12 - 12 = 0,
    // so 'A' stands on it.
    EXPECT_EQ(Rectf(0, 12, 11, -12), a.vert);
    const Bitmap space = Render(font, ' ');
    EXPECT_EQ(nullptr, space.bytes);
    EXPECT_EQ(5.0f, space.advance);
    // The product is 0 if either side is 0, so the test does not fix which of them an empty glyph
    // reports.
    EXPECT_EQ(0u, space.width * space.height);
    // Bold and italic on a regular face: the synthetic matrix widens it.
    const Bitmap boldItalic = Render(font, 'A', kStyleBoldAndItalic);
    // 3 pixels wider than the regular 11, at an unchanged height of 12.
    EXPECT_EQ(14u, boldItalic.width);
    EXPECT_EQ(12u, boldItalic.height);
    const Bitmap bold = Render(font, 'A', kStyleBold);
    EXPECT_GT(bold.width, a.width);
    // The slant leaves a triangle's box alone; an upright bar's widens.
    const Bitmap h = Render(font, 'H');
    const Bitmap italic = Render(font, 'H', kStyleItalic);
    EXPECT_GT(italic.width, h.width);
    EXPECT_EQ(h.height, italic.height);
}

TEST_F(FontFacesTest, RenderingModesSelectTheirLoadFlags)
{
    struct Case { int mode; int32_t flags; bool error; };
    // In FreeType's terms 2 is no hinting, 0 the default load and 0x20000 the mono target. Modes 0
    // and 3 share their flags, and values on either side of the range, 4 and -1, get those of mode
    // 0 plus an error.
    const Case cases[] = {{0, 2, false}, {1, 0, false}, {2, 0x20000, false}, {3, 2, false}, {4, 2, true}, {-1, 2, true}};
    for (const Case& c : cases)
    {
        // One capture per case, so the message of one mode cannot be counted for the next.
        LogCapture log;
        EXPECT_EQ(c.flags, GetLoadTarget(16, c.mode)) << c.mode;
        EXPECT_EQ(c.error, log.Text().find("Unknown font rendering mode.") != std::string::npos) << c.mode;
    }
}

TEST_F(FontFacesTest, OneBitGlyphsConvertToCoverageZeroOrFull)
{
    Font& font = DejaVu();
    // Set before the first render, so that 'A' is rasterised in 1-bit mode.
    font.SetFontRenderingMode(2);
    const Bitmap a = Render(font, 'A');
    ASSERT_NE(nullptr, a.bytes);
    EXPECT_GT(a.pitch, a.width) << "the converted rows are padded";
    int full = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x)
        {
            // Rows are addressed by pitch, not width, because of the padding. Stepping by width
            // would read padding bytes and shear the glyph.
            const uint8_t v = a.bytes[y * a.pitch + x];
            EXPECT_TRUE(v == 0 || v == 255) << int(v);
            full += v == 255 ? 1 : 0;
        }
    // An all-zero bitmap would pass the loop above, so some pixels must really be covered.
    EXPECT_GT(full, 10);
}

TEST_F(FontFacesTest, EmbeddedDataThatFreeTypeRefusesIsLoggedAndInstalledFontsServe)
{
    // 300 bytes counting up by 7 and wrapping at 256: 0, 7, 14 up to 252, then 3. They form no
    // font header.
    dynamic_array<uint8_t> garbage(kMemTempAlloc);
    for (int i = 0; i < 300; ++i)
        garbage.push_back(uint8_t(i * 7));
    // The capture has to exist before the font is made, since the refusal is logged while the data
    // is taken in.
    LogCapture log;
    Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16, &garbage);
    EXPECT_NE(log.Text().find("Failed to load font from memory"), std::string::npos);
    // The refused bytes do not block the name: the lookup goes on to the installed family.
    EXPECT_EQ("Liberation Sans", FamilyFor(font, 'A'));
    EXPECT_NE(nullptr, Render(font, 'A').bytes);
    EXPECT_GT(font.GetAscent(), 0.0f);
}

TEST_F(FontFacesTest, EmbeddedFacesServeTheirStyleAndRegular)
{
    const dynamic_array<uint8_t> bold = ReadFile(std::string(kLiberationFolder) + "LiberationSans-Bold.ttf");
    UseFontFolder(Path("empty"));  // nothing installed: only the embedded face
    Font& font = MakeDynamicFont(Names({"Embedded"}), 16, &bold);
    // One name went in and two come out, with the family read from the embedded face in front. The
    // size is asserted first because the next line indexes the array.
    ASSERT_EQ(2u, font.GetFontNames().size());
    EXPECT_EQ(core::string("Liberation Sans"), font.GetFontNames()[0]);
    // Style 0 is regular and 1 is bold. The only face is bold, and it must answer both requests,
    // as there is nothing else to serve the regular one.
    for (uint32_t style : {0u, 1u})
    {
        FT_Face face = font.GetDynamicData().GetFaceForFontRef(FontRef("Liberation Sans", int32_t(style)), font.GetFallbackFonts());
        ASSERT_NE(nullptr, face) << style;
        EXPECT_STREQ("Bold", face->style_name);
    }
}

TEST_F(FontFacesTest, FallbacksKeepTheirOrder)
{
    const dynamic_array<core::string>& fallbacks = GetFallbacks();
    // The order is part of the behaviour: when several fallbacks have a character, their place in
    // the list matters, so a new entry must be put in deliberately.
    const char* const expected[] = {"Arial", "Arial Unicode MS", "Helvetica Neue", "Microsoft Sans Serif", "Microsoft YaHei", "Gulim",
                                    "Malgun Gothic", "MS Gothic", "Nirmala UI", "Liberation Sans", "WenQuanYi Micro Hei", "LastResort"};
    // Asserted before the loop, which would otherwise index past the end of the expected names.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), fallbacks.size());
    for (size_t i = 0; i < fallbacks.size(); ++i)
        EXPECT_EQ(core::string(expected[i]), fallbacks[i]) << i;
}

TEST_F(FontFacesTest, EachCharacterFindsAFaceThatHasIt)
{
    Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16);
    // The named family has 'A' and serves it. It lacks the Chinese character 0x4E2D, which comes
    // from a family on the fallback list.
    EXPECT_EQ("Liberation Sans", FamilyFor(font, 'A'));
    EXPECT_EQ("WenQuanYi Micro Hei", FamilyFor(font, 0x4E2D));
    // A private-use character no face has: no bitmap, no metrics.
    EXPECT_EQ("(none)", FamilyFor(font, 0xF8FF));
    const Bitmap none = Render(font, 0xF8FF);
    EXPECT_EQ(nullptr, none.bytes);
    // Render leaves its struct uninitialised, so these zeros show that the call fills every output
    // even when it finds no face.
    EXPECT_EQ(0u, none.width);
    EXPECT_EQ(0.0f, none.advance);
    EXPECT_EQ(Rectf(0, 0, 0, 0), none.vert);
    // A bold name of a family installed only as regular: the regular face,
    // emboldened.
    Font& dejaVuBold = MakeDynamicFont(Names({"DejaVu Sans Bold"}), 16);
    EXPECT_EQ("DejaVu Sans", FamilyFor(dejaVuBold, 'A'));
    Font& dejaVu = MakeDynamicFont(Names({"DejaVu Sans"}), 16);
    EXPECT_GT(Render(dejaVuBold, 'A').width, Render(dejaVu, 'A').width);
}

TEST_F(FontFacesTest, TheScanTakesFontFilesOfOneLevelInSortedOrder)
{
    const std::string regular = std::string(kLiberationFolder) + "LiberationSans-Regular.ttf";
    ASSERT_EQ(0, mkdir(Path("scan").c_str(), 0755));
    ASSERT_EQ(0, mkdir(Path("scan/nested").c_str(), 0755));
    // Linked before a.ttf on purpose: the expected winner depends on the sorted names, not on the
    // order in which the files were made.
    Make("scan/b.TTF", regular);                                              // upper-case extension
    Make("scan/a.ttf", regular);
    Make("scan/c.txt", std::string(kDejaVuFolder) + "DejaVuSans.ttf");         // not a font name
    Make("scan/nested/d.ttf", std::string(kDejaVuFolder) + "DejaVuSans.ttf");  // not scanned
    Make("scan/DejaVuSans-ExtraLight.ttf", std::string(kDejaVuFolder) + "DejaVuSans-ExtraLight.ttf");
    Make("scan/DejaVuSans.ttf", std::string(kDejaVuFolder) + "DejaVuSans.ttf");
    Make("scan/wqy.ttc", kWenQuanYiFile);
    UseFontFolder(Path("scan"));
    const DynamicFontMap& map = DynamicFontMap::Get();
    // Six links at the top level give four keys: two files share Liberation Sans, two share DejaVu
    // Sans, the collection adds two families and the .txt adds none.
    ASSERT_EQ(4u, map.size());
    // Both "Regular": the later file replaces the earlier.
    EXPECT_EQ(std::string(Path("scan/b.TTF").c_str()), map.at(FontRef("Liberation Sans", 0)).path.c_str());
    // "ExtraLight" sorts first; "Book" is no canonical name and does not replace it.
    EXPECT_NE(std::string::npos, std::string(map.at(FontRef("DejaVu Sans", 0)).path.c_str()).find("ExtraLight"));
    // The index is the face's place inside the collection file; both families come from the same
    // .ttc.
    EXPECT_EQ(0, map.at(FontRef("WenQuanYi Micro Hei", 0)).index);
    EXPECT_EQ(1, map.at(FontRef("WenQuanYi Micro Hei Mono", 0)).index);
}

TEST_F(FontFacesTest, OSFontNamesListFourStylesInOrder)
{
    dynamic_array<core::string> names(kMemTempAlloc);
    Font::GetOSFontNames(names);
    std::vector<std::string> liberation;
    for (const core::string& name : names)
        if (std::string(name.c_str()).find("Liberation Sans") == 0)
            liberation.push_back(name.c_str());
    // The whole vector is compared, so a duplicate, a missing style or another order fails as
    // well.
    const std::vector<std::string> expected = {"Liberation Sans", "Liberation Sans Bold", "Liberation Sans Italic", "Liberation Sans Bold Italic"};
    EXPECT_EQ(expected, liberation);
    bool mono = false;
    for (const core::string& name : names)
        mono = mono || name == "WenQuanYi Micro Hei Mono";
    EXPECT_TRUE(mono) << "the collection's second face";
}

TEST_F(FontFacesTest, FreeTypeThatCannotStartIsLoggedAndDrawsNothing)
{
    Font::CleanupClass();
    // The hook is read when the class is initialised, so the class is cleaned up first and started
    // again below. A non-zero FT_Error means failure. This test uses EXPECT only, since a failed
    // ASSERT would return before the library is restored.
    SetFreeTypeInitForTests([](FT_Library*) -> FT_Error { return 1; });
    {
        LogCapture log;
        Font::InitializeClass();
        EXPECT_NE(log.Text().find("Could not initialize FreeType"), std::string::npos);
    }
    EXPECT_EQ(nullptr, GetFreeTypeLibrary());
    {
        Font& font = MakeDynamicFont(Names({"Liberation Sans"}), 16);
        EXPECT_EQ(nullptr, Render(font, 'A').bytes);
        const uint16_t text[] = {'A'};
        // Caching still reports success without a library; the missing glyph shows up only as a
        // null bitmap and an advance of 0.
        EXPECT_TRUE(font.CacheFontForText(text, 1));
        EXPECT_EQ(0.0f, font.GetCharacterAdvance('A'));
    }
    // The same order in reverse: clean up, remove the hook, start again, so that later tests find
    // a working library.
    Font::CleanupClass();
    SetFreeTypeInitForTests(nullptr);
    Font::InitializeClass();
    EXPECT_NE(nullptr, GetFreeTypeLibrary());
}
